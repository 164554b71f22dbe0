/* The records of HistoryRead: the holder of one history read details
 * record, the holder of one history data record, the history data and
 * event records, the read result and the read value id. A holder owns its
 * record on the ordinary heap, or is lent one by a caller who takes it back
 * (sets the pointer to null) before the holder goes. */
#ifndef HISTORYSTRUCTS_H_
#define HISTORYSTRUCTS_H_

#include "bytestringstruct.h"
#include "datavaluestruct.h"
#include "numericrangestruct.h"
#include "qualifiednamestruct.h"
#include "relativepathstruct.h"
#include "nodeidstruct.h"
#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "recordvalue.h"
#include "servicestructs.h"
#include "valuestruct.h"

/* Kind 0 ReadEventDetailsStruct, 1 ReadRawModifiedDetailsStruct, 2
 * ReadProcessedDetailsStruct, 3 ReadAtTimeDetails (held without a record:
 * not supported). The empty holder has kind 0 and no record. */
class OSTRIK_EXPORT HistoryReadDetailsStruct {
public:
    enum : int { KindEvent = 0, KindRawModified = 1, KindProcessed = 2, KindAtTime = 3 };
    HistoryReadDetailsStruct() : m_pDetails(nullptr), m_kind(KindEvent) {}
    SERVICE_RECORD_VALUE(HistoryReadDetailsStruct)
    SERVICE_RECORD_ORDER(HistoryReadDetailsStruct)
    /* From a decoded details body, chosen by the body's type: the kind and
     * the record's conversion status. Undecoded, untyped or unknown bodies
     * are BadHistoryOperationInvalid with an Error record; at-time details
     * kind 3 and BadHistoryOperationUnsupported. */
    tagEnumStatusCode set(const OpcUa_ExtensionObject& source);
    // The held record wrapped; BadInvalidState without one, BadNotImplemented for kind 3.
    tagEnumStatusCode get(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const;

    void* m_pDetails;
    int m_kind;
};

class OSTRIK_EXPORT HistoryDataStruct {
public:
    static constexpr unsigned int EncodingId = 658;
    HistoryDataStruct() : m_noOfDataValues(0), m_dataValues(nullptr) {}
    SERVICE_RECORD_VALUE(HistoryDataStruct)
    SERVICE_RECORD_ORDER(HistoryDataStruct)
    tagEnumStatusCode set(const OpcUa_HistoryData& source, unsigned int number);
    tagEnumStatusCode get(OpcUa_HistoryData& target, const PreferredLocales& locales) const;

    unsigned int m_noOfDataValues;
    DataValueStruct* m_dataValues;  // ordinary heap, constructed elements
};

class OSTRIK_EXPORT HistoryEventFieldListStruct {
public:
    static constexpr unsigned int EncodingId = 922;
    HistoryEventFieldListStruct() : m_noOfEventFields(0), m_eventFields(nullptr) {}
    SERVICE_RECORD_VALUE(HistoryEventFieldListStruct)
    SERVICE_RECORD_ORDER(HistoryEventFieldListStruct)
    tagEnumStatusCode set(const OpcUa_HistoryEventFieldList& source, unsigned int number);
    tagEnumStatusCode get(OpcUa_HistoryEventFieldList& target, const PreferredLocales& locales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const;

    unsigned int m_noOfEventFields;
    ValueStruct* m_eventFields;
};

class OSTRIK_EXPORT HistoryEventStruct {
public:
    static constexpr unsigned int EncodingId = 661;
    HistoryEventStruct() : m_noOfEvents(0), m_events(nullptr) {}
    SERVICE_RECORD_VALUE(HistoryEventStruct)
    SERVICE_RECORD_ORDER(HistoryEventStruct)
    tagEnumStatusCode set(const OpcUa_HistoryEvent& source, unsigned int number);
    tagEnumStatusCode get(OpcUa_HistoryEvent& target, const PreferredLocales& locales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const;

    unsigned int m_noOfEvents;
    HistoryEventFieldListStruct* m_events;
};

// The kinds of history data (EnumHistoryDataType).
enum EnumHistoryDataType : int { HistoryDataType_Data = 0, HistoryDataType_ModifiedData = 1, HistoryDataType_Event = 2 };

/* Kind 0 HistoryDataStruct, 1 modified data (never a record: not
 * supported), 2 HistoryEventStruct. The empty holder has kind 0 and no
 * record. */
class OSTRIK_EXPORT HistoryDataExtensionObjectStruct {
public:
    HistoryDataExtensionObjectStruct() : m_pData(nullptr), m_kind(HistoryDataType_Data) {}
    SERVICE_RECORD_VALUE(HistoryDataExtensionObjectStruct)
    SERVICE_RECORD_ORDER(HistoryDataExtensionObjectStruct)
    // An empty record of kind 0 or 2; kind 1 BadNotImplemented, others BadInvalidArgument (the empty holder).
    tagEnumStatusCode init(int kind);
    tagEnumStatusCode set(const OpcUa_ExtensionObject& source, unsigned int number);
    tagEnumStatusCode get(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const;

    void* m_pData;
    int m_kind;
};

class OSTRIK_EXPORT HistoryReadResultStruct {
public:
    HistoryReadResultStruct() : m_statusCode(0) {}
    SERVICE_RECORD_VALUE(HistoryReadResultStruct)
    SERVICE_RECORD_ORDER(HistoryReadResultStruct)
    tagEnumStatusCode set(const OpcUa_HistoryReadResult& source, unsigned int number);
    tagEnumStatusCode get(OpcUa_HistoryReadResult& target, const PreferredLocales& locales) const;

    unsigned int m_statusCode;
    ByteStringStruct m_continuationPoint;
    HistoryDataExtensionObjectStruct m_historyData;
};

class OSTRIK_EXPORT HistoryReadValueIdStruct {
public:
    static constexpr unsigned int EncodingId = 637;
    HistoryReadValueIdStruct() {}
    SERVICE_RECORD_VALUE(HistoryReadValueIdStruct)
    SERVICE_RECORD_ORDER(HistoryReadValueIdStruct)
    // Not cleared first: a stack record without an index range keeps the one held.
    tagEnumStatusCode set(const OpcUa_HistoryReadValueId& source);
    tagEnumStatusCode get(OpcUa_HistoryReadValueId& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;

    NodeIdStruct m_nodeId;
    NumericRangeStruct m_indexRange;
    QualifiedNameStruct m_dataEncoding;
    ByteStringStruct m_continuationPoint;
};

#endif
