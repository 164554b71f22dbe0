/* The records of the view, query, attribute, method, monitored item,
 * history read details and model change services, and two records of the
 * application's own (an access group and a monitoring state change).
 * Attribute ids and enumerations compare as signed numbers; status codes,
 * masks, counts, indexes, versions, keys and node classes as unsigned ones. */
#ifndef SERVICESTRUCTS_H_
#define SERVICESTRUCTS_H_

#include <string>
#include <vector>

#include "bytestringstruct.h"
#include "datavaluestruct.h"
#include "datetimestruct.h"
#include "diagnosticinfostruct.h"
#include "filterstructs.h"
#include "numericrangestruct.h"
#include "qualifiednamestruct.h"
#include "relativepathstruct.h"
#include "localizedtextstruct.h"
#include "nodeidstruct.h"
#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "recordvalue.h"
#include "refcounted.h"
#include "valuestruct.h"

class QxServerBaseNode;

// The stack record's conversions without and with preferred locales.
#define SERVICE_RECORD_STACK(T, S, Id)                                     \
    static constexpr unsigned int EncodingId = Id;                         \
    tagEnumStatusCode set(const S& source);                                \
    tagEnumStatusCode get(S& target) const;                                \
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
#define SERVICE_RECORD_STACK_LOCALES(T, S, Id)                                       \
    static constexpr unsigned int EncodingId = Id;                                   \
    tagEnumStatusCode set(const S& source);                                          \
    tagEnumStatusCode get(S& target, const PreferredLocales& locales) const;         \
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const;

// One access group of the application; no stack record.
class OSTRIK_EXPORT AccessPatternStruct {
public:
    AccessPatternStruct() : m_key(0), m_name(nullptr) {}
    SERVICE_RECORD_VALUE(AccessPatternStruct)
    SERVICE_RECORD_ORDER(AccessPatternStruct)
    tagEnumStatusCode setAccessField(unsigned int length, const unsigned char* bytes);
    // A copy in memory of the installed allocator that the receiver frees; an empty field yields 0 and null.
    tagEnumStatusCode getAccessField(unsigned int& length, unsigned char*& bytes) const;
    tagEnumStatusCode setName(const char* name);

    ByteStringStruct m_accessField;
    unsigned int m_key;
    char* m_name;
};

class OSTRIK_EXPORT BrowseDescriptionStruct {
public:
    BrowseDescriptionStruct() : m_browseDirection(0), m_includeSubtypes(0), m_nodeClassMask(0), m_resultMask(0) {}
    SERVICE_RECORD_VALUE(BrowseDescriptionStruct)
    SERVICE_RECORD_ORDER(BrowseDescriptionStruct)
    SERVICE_RECORD_STACK(BrowseDescriptionStruct, OpcUa_BrowseDescription, 516)

    NodeIdStruct m_nodeId;
    int m_browseDirection;  // tagEnumBrowseDirection
    NodeIdStruct m_referenceTypeId;
    unsigned char m_includeSubtypes;
    unsigned int m_nodeClassMask;
    unsigned int m_resultMask;
};

class OSTRIK_EXPORT BrowsePathTargetStruct {
public:
    BrowsePathTargetStruct() : m_remainingPathIndex(0) {}
    SERVICE_RECORD_VALUE(BrowsePathTargetStruct)
    SERVICE_RECORD_ORDER(BrowsePathTargetStruct)
    SERVICE_RECORD_STACK(BrowsePathTargetStruct, OpcUa_BrowsePathTarget, 548)

    ExpandedNodeIdStruct m_targetId;
    unsigned int m_remainingPathIndex;
};

class OSTRIK_EXPORT BrowsePathResultStruct {
public:
    BrowsePathResultStruct() : m_statusCode(0), m_noOfTargets(0), m_targets(nullptr) {}
    SERVICE_RECORD_VALUE(BrowsePathResultStruct)
    SERVICE_RECORD_ORDER(BrowsePathResultStruct)
    SERVICE_RECORD_STACK(BrowsePathResultStruct, OpcUa_BrowsePathResult, 551)
    tagEnumStatusCode addTarget(const BrowsePathTargetStruct& target);

    unsigned int m_statusCode;
    unsigned int m_noOfTargets;
    BrowsePathTargetStruct* m_targets;
};

class OSTRIK_EXPORT BrowsePathStruct {
public:
    BrowsePathStruct() {}
    SERVICE_RECORD_VALUE(BrowsePathStruct)
    SERVICE_RECORD_ORDER(BrowsePathStruct)
    SERVICE_RECORD_STACK(BrowsePathStruct, OpcUa_BrowsePath, 545)

    NodeIdStruct m_startingNode;
    RelativePathStruct m_relativePath;
};

class OSTRIK_EXPORT ReferenceDescriptionStruct {
public:
    static constexpr unsigned int EncodingId = 520;
    ReferenceDescriptionStruct() : m_isForward(0), m_nodeClass(0) {}
    SERVICE_RECORD_VALUE(ReferenceDescriptionStruct)
    SERVICE_RECORD_ORDER(ReferenceDescriptionStruct)
    // The number goes to the DisplayName's conversion.
    tagEnumStatusCode set(const OpcUa_ReferenceDescription& source, unsigned int number);
    tagEnumStatusCode get(OpcUa_ReferenceDescription& target, const PreferredLocales& locales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const;

    NodeIdStruct m_referenceTypeId;
    unsigned char m_isForward;
    ExpandedNodeIdStruct m_nodeId;
    QualifiedNameStruct m_browseName;
    LocalizedTextStruct m_displayName;
    unsigned int m_nodeClass;
    ExpandedNodeIdStruct m_typeDefinition;
};

class OSTRIK_EXPORT BrowseResultStruct {
public:
    static constexpr unsigned int EncodingId = 524;
    BrowseResultStruct() : m_statusCode(0), m_noOfReferences(0), m_references(nullptr) {}
    SERVICE_RECORD_VALUE(BrowseResultStruct)
    SERVICE_RECORD_ORDER(BrowseResultStruct)
    tagEnumStatusCode set(const OpcUa_BrowseResult& source, unsigned int number);
    tagEnumStatusCode get(OpcUa_BrowseResult& target, const PreferredLocales& locales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const;
    tagEnumStatusCode addReference(const ReferenceDescriptionStruct& reference);
    tagEnumStatusCode setContinuationPoint(unsigned int length, const unsigned char* bytes);
    tagEnumStatusCode getContinuationPoint(unsigned int& length, unsigned char*& bytes) const;

    unsigned int m_statusCode;
    ByteStringStruct m_continuationPoint;
    unsigned int m_noOfReferences;
    ReferenceDescriptionStruct* m_references;
};

class OSTRIK_EXPORT CallMethodRequestStruct {
public:
    CallMethodRequestStruct() : m_noOfInputArguments(0), m_inputArguments(nullptr) {}
    SERVICE_RECORD_VALUE(CallMethodRequestStruct)
    SERVICE_RECORD_ORDER(CallMethodRequestStruct)
    SERVICE_RECORD_STACK_LOCALES(CallMethodRequestStruct, OpcUa_CallMethodRequest, 706)
    tagEnumStatusCode addInputArgument(const ValueStruct& value);

    NodeIdStruct m_objectId;
    NodeIdStruct m_methodId;
    unsigned int m_noOfInputArguments;
    ValueStruct* m_inputArguments;
};

// The fields in this record's order (the input argument results before the status), which compare follows.
class OSTRIK_EXPORT CallMethodResultStruct {
public:
    CallMethodResultStruct()
        : m_noOfInputArgumentResults(0), m_inputArgumentResults(nullptr), m_noOfOutputArguments(0),
          m_outputArguments(nullptr), m_statusCode(0), m_noOfInputArgumentDiagnosticInfos(0),
          m_inputArgumentDiagnosticInfos(nullptr) {}
    SERVICE_RECORD_VALUE(CallMethodResultStruct)
    SERVICE_RECORD_ORDER(CallMethodResultStruct)
    SERVICE_RECORD_STACK_LOCALES(CallMethodResultStruct, OpcUa_CallMethodResult, 709)
    tagEnumStatusCode addOutputArgument(const ValueStruct& value);
    /* A copy that the receiver frees; no results yield 0 and null.
     * BadOutOfMemory gives null codes and leaves the count untouched. */
    tagEnumStatusCode getInputArgumentResults(unsigned int& count, unsigned int*& codes) const;

    unsigned int m_noOfInputArgumentResults;
    unsigned int* m_inputArgumentResults;
    unsigned int m_noOfOutputArguments;
    ValueStruct* m_outputArguments;
    unsigned int m_statusCode;
    unsigned int m_noOfInputArgumentDiagnosticInfos;
    DiagnosticInfoStruct* m_inputArgumentDiagnosticInfos;
};

// The event fields only: the stack's ClientHandle is ignored, and 0 on the way back.
class OSTRIK_EXPORT EventFieldListStruct {
public:
    EventFieldListStruct() : m_noOfEventFields(0), m_eventFields(nullptr) {}
    SERVICE_RECORD_VALUE(EventFieldListStruct)
    SERVICE_RECORD_ORDER(EventFieldListStruct)
    SERVICE_RECORD_STACK_LOCALES(EventFieldListStruct, OpcUa_EventFieldList, 919)
    tagEnumStatusCode addEventField(const ValueStruct& value);

    unsigned int m_noOfEventFields;
    ValueStruct* m_eventFields;
};

// The bits of a model change's Verb (tagEnumModelChangeStructureVerbMask).
enum tagEnumModelChangeStructureVerbMask : unsigned int {
    ModelChangeStructureVerbMask_NodeAdded = 1,
    ModelChangeStructureVerbMask_NodeDeleted = 2,
    ModelChangeStructureVerbMask_ReferenceAdded = 4,
    ModelChangeStructureVerbMask_ReferenceDeleted = 8,
    ModelChangeStructureVerbMask_DataTypeChanged = 16
};

class OSTRIK_EXPORT ModelChangeStructureDataTypeStruct {
public:
    ModelChangeStructureDataTypeStruct() : m_verb(0) {}
    SERVICE_RECORD_VALUE(ModelChangeStructureDataTypeStruct)
    SERVICE_RECORD_ORDER(ModelChangeStructureDataTypeStruct)
    SERVICE_RECORD_STACK(ModelChangeStructureDataTypeStruct, OpcUa_ModelChangeStructureDataType, 879)
    /* Fills Affected from the node, AffectedType from its type definition
     * for objects and variables that have one, and Verb; not cleared first. */
    tagEnumStatusCode set(const KwCmnPointer<QxServerBaseNode>& node, unsigned char verb);
    // 'Affected Node: i=85, Affected Type: i=61, Verb: NodeAdded ReferenceAdded '
    std::string toString() const;

    NodeIdStruct m_affected;
    NodeIdStruct m_affectedType;
    unsigned char m_verb;
};

class OSTRIK_EXPORT SemanticChangeStructureDataTypeStruct {
public:
    SemanticChangeStructureDataTypeStruct() {}
    SERVICE_RECORD_VALUE(SemanticChangeStructureDataTypeStruct)
    SERVICE_RECORD_ORDER(SemanticChangeStructureDataTypeStruct)
    SERVICE_RECORD_STACK(SemanticChangeStructureDataTypeStruct, OpcUa_SemanticChangeStructureDataType, 899)
    // 'Affected Node: i=85, Affected Type: i=61'
    std::string toString() const;

    NodeIdStruct m_affected;
    NodeIdStruct m_affectedType;
};

// One change of a node's monitoring state; no stack record.
class OSTRIK_EXPORT MonitoringChangeStruct {
public:
    MonitoringChangeStruct() : m_minimumSamplingInterval(0), m_previousState(0), m_currentState(0), m_attributeId(0) {}
    SERVICE_RECORD_VALUE(MonitoringChangeStruct)
    SERVICE_RECORD_ORDER(MonitoringChangeStruct)

    double m_minimumSamplingInterval;  // milliseconds
    int m_previousState;               // tagEnumMonitoringState
    int m_currentState;                // tagEnumMonitoringState
    unsigned int m_attributeId;
};

class OSTRIK_EXPORT QueryDataDescriptionStruct {
public:
    QueryDataDescriptionStruct() : m_attributeId(0) {}
    SERVICE_RECORD_VALUE(QueryDataDescriptionStruct)
    SERVICE_RECORD_ORDER(QueryDataDescriptionStruct)
    SERVICE_RECORD_STACK(QueryDataDescriptionStruct, OpcUa_QueryDataDescription, 572)

    RelativePathStruct m_relativePath;
    unsigned int m_attributeId;
    NumericRangeStruct m_indexRange;
};

class OSTRIK_EXPORT NodeTypeDescriptionStruct {
public:
    NodeTypeDescriptionStruct() : m_includeSubTypes(0), m_noOfDataToReturn(0), m_dataToReturn(nullptr) {}
    SERVICE_RECORD_VALUE(NodeTypeDescriptionStruct)
    SERVICE_RECORD_ORDER(NodeTypeDescriptionStruct)
    SERVICE_RECORD_STACK(NodeTypeDescriptionStruct, OpcUa_NodeTypeDescription, 575)

    ExpandedNodeIdStruct m_typeDefinitionNode;
    unsigned char m_includeSubTypes;
    unsigned int m_noOfDataToReturn;
    QueryDataDescriptionStruct* m_dataToReturn;
};

class OSTRIK_EXPORT ParsingResultStruct {
public:
    ParsingResultStruct()
        : m_statusCode(0), m_noOfDataStatusCodes(0), m_dataStatusCodes(nullptr), m_noOfDataDiagnosticInfos(0),
          m_dataDiagnosticInfos(nullptr) {}
    SERVICE_RECORD_VALUE(ParsingResultStruct)
    SERVICE_RECORD_ORDER(ParsingResultStruct)
    SERVICE_RECORD_STACK(ParsingResultStruct, OpcUa_ParsingResult, 612)

    unsigned int m_statusCode;
    unsigned int m_noOfDataStatusCodes;
    unsigned int* m_dataStatusCodes;
    unsigned int m_noOfDataDiagnosticInfos;
    DiagnosticInfoStruct* m_dataDiagnosticInfos;
};

class OSTRIK_EXPORT QueryDataSetStruct {
public:
    QueryDataSetStruct() : m_noOfValues(0), m_values(nullptr) {}
    SERVICE_RECORD_VALUE(QueryDataSetStruct)
    SERVICE_RECORD_ORDER(QueryDataSetStruct)
    SERVICE_RECORD_STACK_LOCALES(QueryDataSetStruct, OpcUa_QueryDataSet, 579)

    ExpandedNodeIdStruct m_nodeId;
    ExpandedNodeIdStruct m_typeDefinitionNode;
    unsigned int m_noOfValues;
    ValueStruct* m_values;
};

class OSTRIK_EXPORT ReadEventDetailsStruct {
public:
    ReadEventDetailsStruct() : m_numValuesPerNode(0) {}
    SERVICE_RECORD_VALUE(ReadEventDetailsStruct)
    SERVICE_RECORD_ORDER(ReadEventDetailsStruct)
    SERVICE_RECORD_STACK_LOCALES(ReadEventDetailsStruct, OpcUa_ReadEventDetails, 646)

    unsigned int m_numValuesPerNode;
    DateTimeStruct m_startTime;
    DateTimeStruct m_endTime;
    EventFilterStruct m_filter;
};

/* AggregateConfiguration is held as the stack's record (numbers and flags
 * only, no memory of its own) until the core has a record of it. */
class OSTRIK_EXPORT ReadProcessedDetailsStruct {
public:
    ReadProcessedDetailsStruct() : m_processingInterval(0), m_noOfAggregateType(0), m_aggregateType(nullptr) {
        OpcUa_AggregateConfiguration_Initialize(&m_aggregateConfiguration);
    }
    SERVICE_RECORD_VALUE(ReadProcessedDetailsStruct)
    SERVICE_RECORD_ORDER(ReadProcessedDetailsStruct)
    SERVICE_RECORD_STACK(ReadProcessedDetailsStruct, OpcUa_ReadProcessedDetails, 652)

    DateTimeStruct m_startTime;
    DateTimeStruct m_endTime;
    double m_processingInterval;
    unsigned int m_noOfAggregateType;
    NodeIdStruct* m_aggregateType;
    OpcUa_AggregateConfiguration m_aggregateConfiguration;
};

// clear resets the two times only; the three scalars keep their values.
class OSTRIK_EXPORT ReadRawModifiedDetailsStruct {
public:
    ReadRawModifiedDetailsStruct() : m_isReadModified(0), m_numValuesPerNode(0), m_returnBounds(0) {}
    SERVICE_RECORD_VALUE(ReadRawModifiedDetailsStruct)
    SERVICE_RECORD_ORDER(ReadRawModifiedDetailsStruct)
    SERVICE_RECORD_STACK(ReadRawModifiedDetailsStruct, OpcUa_ReadRawModifiedDetails, 649)

    unsigned char m_isReadModified;
    DateTimeStruct m_startTime;
    DateTimeStruct m_endTime;
    unsigned int m_numValuesPerNode;
    unsigned char m_returnBounds;
};

/* From the stack: an AttributeId outside 1 to 22 is BadAttributeIdInvalid
 * (the record stays empty); then the DataEncoding is checked, keeping the
 * fields: namespace other than 0 BadDataEncodingUnsupported, no name Good,
 * a name with an attribute other than Value BadDataEncodingInvalid, a name
 * other than "Default Binary" BadDataEncodingUnsupported. */
class OSTRIK_EXPORT ReadValueIdStruct {
public:
    ReadValueIdStruct() : m_attributeId(0) {}
    SERVICE_RECORD_VALUE_OF_RECORDS(ReadValueIdStruct)
    SERVICE_RECORD_ORDER(ReadValueIdStruct)
    SERVICE_RECORD_STACK(ReadValueIdStruct, OpcUa_ReadValueId, 628)

    NodeIdStruct m_nodeId;
    unsigned int m_attributeId;
    NumericRangeStruct m_indexRange;
    QualifiedNameStruct m_dataEncoding;
};

class OSTRIK_EXPORT ViewDescriptionStruct {
public:
    ViewDescriptionStruct() : m_viewVersion(0) {}
    SERVICE_RECORD_VALUE(ViewDescriptionStruct)
    SERVICE_RECORD_ORDER(ViewDescriptionStruct)
    SERVICE_RECORD_STACK(ViewDescriptionStruct, OpcUa_ViewDescription, 513)

    NodeIdStruct m_viewId;
    DateTimeStruct m_timestamp;
    unsigned int m_viewVersion;
};

class OSTRIK_EXPORT WriteValueStruct {
public:
    WriteValueStruct() : m_attributeId(0) {}
    SERVICE_RECORD_VALUE(WriteValueStruct)
    SERVICE_RECORD_ORDER(WriteValueStruct)
    SERVICE_RECORD_STACK_LOCALES(WriteValueStruct, OpcUa_WriteValue, 670)

    NodeIdStruct m_nodeId;
    unsigned int m_attributeId;
    NumericRangeStruct m_indexRange;
    DataValueStruct m_value;
};

#undef SERVICE_RECORD_STACK
#undef SERVICE_RECORD_STACK_LOCALES

#endif
