/*
 * Converts history read details, value ids and results between the stack's structures and the
 * program's own records, and copies, compares and clears them. Two holders keep a record of
 * varying type behind a void* with a kind beside it; the kind decides how the pointer is cast,
 * copied and deleted, so the two must stay in step. A result from the stack goes through
 * HistoryReadResultStruct to the data holder, which picks data or events by the body's type and
 * fills the nested lists. Conversions into the stack's history structures clear a partly filled
 * target when they fail.
 */
#include "historystructs.h"

#include <new>

#include "nalto_log.h"
#include "recordlist.h"
#include "structcompare.h"
#include "uahelper.h"

namespace {

tagEnumStatusCode GoodHistoryStructs() { return QxStatus(OpcUa_Good); }

const char* const kDetailsSource = "HistoryReadDetailsStruct";
const char* const kDataSource = "HistoryDataExtensionObjectStruct";
const char* const kDetailsRefused = "Invalid extension object for HistoryRead provided";

// The type id of a decoded body's own type, 0 for none or a type of another namespace.
unsigned int BodyTypeId(const OpcUa_ExtensionObject& source) {
    // The encodeable object is one arm of the union in Body, so the caller has to check Encoding
    // first; both callers do. A null object answers 0 as well, and since 0 matches no case in
    // their switches, the bodies cast there are not null.
    const OpcUa_EncodeableType* type = source.Body.EncodeableObject.Type;
    if (type == nullptr || type->NamespaceUri != nullptr || source.Body.EncodeableObject.Object == nullptr) return 0;
    return type->TypeId;
}

template <typename T>
void DeleteAs(void*& record) {
    // The cast supplies the type a void* lacks; T must be the class the record was created as, or
    // the wrong destructor runs. The pointer is taken by reference so that the holder's own member
    // becomes null.
    delete static_cast<T*>(record);
    record = nullptr;
}

// Holders: the kinds first, then no record before a record, then the records' own order.
template <typename Compare>
int CompareHolders(int kindA, const void* a, int kindB, const void* b, Compare compare) {
    // Unlike kinds are decided before the records are looked at, so compare is called with two
    // non-null records of the same kind. With equal kinds and a missing record on the left the
    // answer is -1, with the sides swapped 1, and with both missing 0.
    if (kindA != kindB) return kindA < kindB ? -1 : 1;
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    return compare(a, b);
}

}  // namespace

// ---- HistoryReadDetailsStruct -----------------------------------------------

void HistoryReadDetailsStruct::clear() {
    // The kind must be read before it is reset below, because it names the class to delete. Kinds
    // outside these three get no record from the set functions, so dropping the pointer is enough.
    switch (m_kind) {
    case KindEvent: DeleteAs<ReadEventDetailsStruct>(m_pDetails); break;
    case KindRawModified: DeleteAs<ReadRawModifiedDetailsStruct>(m_pDetails); break;
    case KindProcessed: DeleteAs<ReadProcessedDetailsStruct>(m_pDetails); break;
    default: m_pDetails = nullptr; break;
    }
    // A cleared holder is kind KindEvent without a record, so the kind alone does not tell that
    // details are present; check m_pDetails too.
    m_kind = KindEvent;
}

namespace {
// T and S are the program's and the stack's form of the same details, and kind must name T. The
// caller clears the holder first, since the old pointer is overwritten here. The kind is stored
// before the allocation: out of memory leaves it without a record, which get answers with
// BadInvalidState.
template <typename T, typename S>
tagEnumStatusCode NewDetails(HistoryReadDetailsStruct& holder, int kind, const void* body) {
    holder.m_kind = kind;
    T* record = new (std::nothrow) T();
    if (record == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // The holder owns the record before it is filled, so a conversion that fails halfway leaks
    // nothing; clear releases it later.
    holder.m_pDetails = record;
    return body == nullptr ? GoodHistoryStructs() : record->set(*static_cast<const S*>(body));
}
template <typename T>
tagEnumStatusCode CopyDetails(HistoryReadDetailsStruct& holder, const void* source) {
    T* record = new (std::nothrow) T();
    if (record == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    holder.m_pDetails = record;
    return record->set(*static_cast<const T*>(source));
}
}  // namespace

tagEnumStatusCode HistoryReadDetailsStruct::set(const HistoryReadDetailsStruct& other) {
    // Without this check clear would delete the record that is about to be copied.
    if (&other == this) return GoodHistoryStructs();
    clear();
    m_kind = other.m_kind;
    // A kind without a record is copied as it is and answers Good, which also covers a KindAtTime
    // left by a refused request.
    if (other.m_pDetails == nullptr) return GoodHistoryStructs();
    switch (other.m_kind) {
    case KindEvent: return CopyDetails<ReadEventDetailsStruct>(*this, other.m_pDetails);
    case KindRawModified: return CopyDetails<ReadRawModifiedDetailsStruct>(*this, other.m_pDetails);
    case KindProcessed: return CopyDetails<ReadProcessedDetailsStruct>(*this, other.m_pDetails);
    case KindAtTime: return QxStatus(OpcUa_BadNotImplemented);
    default: return QxStatus(OpcUa_BadInvalidArgument);
    }
}

tagEnumStatusCode HistoryReadDetailsStruct::set(const OpcUa_ExtensionObject& source) {
    clear();
    if (source.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject) {
        NALTO_LOG_AT(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, kDetailsSource, 121, kDetailsRefused);
        return QxStatus(OpcUa_BadHistoryOperationInvalid);
    }
    if (source.Body.EncodeableObject.Type == nullptr) {
        NALTO_LOG_AT(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, kDetailsSource, 113, kDetailsRefused);
        return QxStatus(OpcUa_BadHistoryOperationInvalid);
    }
    const void* body = source.Body.EncodeableObject.Object;
    // Only the body's own type decides how it is read.
    switch (BodyTypeId(source)) {
    // Each case ties three things together: the record class, the stack structure body is cast to
    // and the kind. A mismatch would compile, since body is a const void*, and read the wrong
    // layout.
    case 644: return NewDetails<ReadEventDetailsStruct, OpcUa_ReadEventDetails>(*this, KindEvent, body);
    case 647:
        return NewDetails<ReadRawModifiedDetailsStruct, OpcUa_ReadRawModifiedDetails>(*this, KindRawModified, body);
    case 650: return NewDetails<ReadProcessedDetailsStruct, OpcUa_ReadProcessedDetails>(*this, KindProcessed, body);
    case 653:
        // The kind is kept although nothing is read, so the caller can tell a recognised but
        // unsupported request from an invalid one; get later answers BadNotImplemented for it.
        m_kind = KindAtTime;
        return QxStatus(OpcUa_BadHistoryOperationUnsupported);
    default:
        NALTO_LOG_AT(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, kDetailsSource, 106, kDetailsRefused);
        return QxStatus(OpcUa_BadHistoryOperationInvalid);
    }
}

tagEnumStatusCode HistoryReadDetailsStruct::get(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const {
    // Clear releases what target holds, so the caller must have initialised it. Starting from an
    // empty object keeps a refusal from leaving old content behind.
    OpcUa_ExtensionObject_Clear(&target);
    tagEnumStatusCode status = QxStatus(OpcUa_BadInvalidArgument);
    if (m_kind == KindAtTime) {
        status = QxStatus(OpcUa_BadNotImplemented);
    } else if (m_kind >= KindEvent && m_kind <= KindProcessed && m_pDetails == nullptr) {
        status = QxStatus(OpcUa_BadInvalidState);
    } else if (m_kind == KindEvent) {
        status = static_cast<const ReadEventDetailsStruct*>(m_pDetails)->getOpcUaExtensionObject(target, locales);
    } else if (m_kind == KindRawModified) {
        status = static_cast<const ReadRawModifiedDetailsStruct*>(m_pDetails)->getOpcUaExtensionObject(target);
    } else if (m_kind == KindProcessed) {
        status = static_cast<const ReadProcessedDetailsStruct*>(m_pDetails)->getOpcUaExtensionObject(target);
    }
    if (QxStatusIsBad(status)) OpcUa_ExtensionObject_Clear(&target);
    return status;
}

int HistoryReadDetailsStruct::compare(const HistoryReadDetailsStruct* other) const {
    // A null other counts as smaller than a record, the opposite of GuidStruct::compare, which
    // answers -1.
    if (other == nullptr) return 1;
    const int kind = m_kind;
    // One captured kind serves both sides, as CompareHolders calls the lambda just when the kinds
    // are equal.
    return CompareHolders(m_kind, m_pDetails, other->m_kind, other->m_pDetails, [kind](const void* a, const void* b) {
        switch (kind) {
        case KindEvent:
            return static_cast<const ReadEventDetailsStruct*>(a)->compare(static_cast<const ReadEventDetailsStruct*>(b));
        case KindRawModified:
            return static_cast<const ReadRawModifiedDetailsStruct*>(a)->compare(
                static_cast<const ReadRawModifiedDetailsStruct*>(b));
        case KindProcessed:
            return static_cast<const ReadProcessedDetailsStruct*>(a)->compare(
                static_cast<const ReadProcessedDetailsStruct*>(b));
        default: return 0;
        }
    });
}

// ---- HistoryDataStruct ------------------------------------------------------

void HistoryDataStruct::clear() {
    delete[] m_dataValues;
    m_dataValues = nullptr;
    m_noOfDataValues = 0;
}

tagEnumStatusCode HistoryDataStruct::set(const HistoryDataStruct& other) {
    if (&other == this) return GoodHistoryStructs();
    clear();
    // A count without an array is treated as empty here, whereas the conversion from the stack
    // below refuses it.
    if (other.m_noOfDataValues == 0 || other.m_dataValues == nullptr) return GoodHistoryStructs();
    m_dataValues = new (std::nothrow) DataValueStruct[other.m_noOfDataValues];
    if (m_dataValues == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // The count is set once the array exists and before the elements are filled. A failing element
    // clears the whole list, so the caller sees either the full copy or an empty list.
    m_noOfDataValues = other.m_noOfDataValues;
    for (unsigned int i = 0; i < m_noOfDataValues; ++i) {
        const tagEnumStatusCode status = m_dataValues[i].set(other.m_dataValues[i]);
        if (QxStatusIsBad(status)) {
            clear();
            return status;
        }
    }
    return GoodHistoryStructs();
}

tagEnumStatusCode HistoryDataStruct::set(const OpcUa_HistoryData& source, unsigned int number) {
    clear();
    // The stack's count is signed, and -1 is its usual mark for a null array. So -1 or 0 gives an
    // empty list and Good, while 3 with a null array gives BadInvalidArgument. The test also has
    // to come before the cast to unsigned, which would turn -1 into 4294967295.
    if (source.NoOfDataValues <= 0) return GoodHistoryStructs();
    if (source.DataValues == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    m_dataValues = new (std::nothrow) DataValueStruct[static_cast<unsigned int>(source.NoOfDataValues)];
    if (m_dataValues == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    m_noOfDataValues = static_cast<unsigned int>(source.NoOfDataValues);
    for (unsigned int i = 0; i < m_noOfDataValues; ++i) {
        const tagEnumStatusCode status = m_dataValues[i].set(source.DataValues[i], number);
        if (QxStatusIsBad(status)) {
            clear();
            return status;
        }
    }
    return GoodHistoryStructs();
}

tagEnumStatusCode HistoryDataStruct::get(OpcUa_HistoryData& target, const PreferredLocales& locales) const {
    OpcUa_HistoryData_Clear(&target);
    const tagEnumStatusCode status = RecordList::ToStack(
        target.NoOfDataValues, target.DataValues, m_noOfDataValues, m_dataValues, OpcUa_DataValue_Initialize,
        [&](const DataValueStruct& v, OpcUa_DataValue& s) { return v.get(s, locales); });
    if (QxStatusIsBad(status)) OpcUa_HistoryData_Clear(&target);
    return status;
}

int HistoryDataStruct::compare(const HistoryDataStruct* other) const {
    if (other == nullptr) return 1;
    return RecordList::Compare(m_noOfDataValues, m_dataValues, other->m_noOfDataValues, other->m_dataValues);
}

// ---- HistoryEventFieldListStruct and HistoryEventStruct ---------------------

namespace {
// Brings ValueStruct::set into the two-argument form CopyAll calls. The false switches merging
// off, so the target's old value is replaced.
tagEnumStatusCode CopyValueHistoryStructs(ValueStruct& target, const ValueStruct& source) { return target.set(source, false); }
}  // namespace

void HistoryEventFieldListStruct::clear() { RecordList::Release(m_noOfEventFields, m_eventFields); }

tagEnumStatusCode HistoryEventFieldListStruct::set(const HistoryEventFieldListStruct& other) {
    if (&other == this) return GoodHistoryStructs();
    return RecordList::CopyAll(m_noOfEventFields, m_eventFields, other.m_noOfEventFields, other.m_eventFields, CopyValueHistoryStructs);
}

tagEnumStatusCode HistoryEventFieldListStruct::set(const OpcUa_HistoryEventFieldList& source, unsigned int number) {
    // number is captured because the converter is called with the target and the source alone; it
    // reaches the set of each variant unchanged.
    return RecordList::FromStack(m_noOfEventFields, m_eventFields, source.NoOfEventFields, source.EventFields, false,
                                 [number](ValueStruct& v, const OpcUa_Variant& s) { return v.set(s, number); });
}

tagEnumStatusCode HistoryEventFieldListStruct::get(OpcUa_HistoryEventFieldList& target,
                                                   const PreferredLocales& locales) const {
    OpcUa_HistoryEventFieldList_Clear(&target);
    const tagEnumStatusCode status =
        RecordList::ToStack(target.NoOfEventFields, target.EventFields, m_noOfEventFields, m_eventFields,
                            OpcUa_Variant_Initialize, [&](const ValueStruct& v, OpcUa_Variant& s) { return v.get(s, locales); });
    if (QxStatusIsBad(status)) OpcUa_HistoryEventFieldList_Clear(&target);
    return status;
}

tagEnumStatusCode HistoryEventFieldListStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                                                       const PreferredLocales& locales) const {
    // The record behind the void* is of the encodeable type named in the same call, which is what
    // makes the cast in the lambda valid. Changing one of the two without the other would write
    // through the wrong type.
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_HistoryEventFieldList_EncodeableType, [&](void* record) {
        return get(*static_cast<OpcUa_HistoryEventFieldList*>(record), locales);
    });
}

int HistoryEventFieldListStruct::compare(const HistoryEventFieldListStruct* other) const {
    if (other == nullptr) return 1;
    return RecordList::Compare(m_noOfEventFields, m_eventFields, other->m_noOfEventFields, other->m_eventFields);
}

void HistoryEventStruct::clear() { RecordList::Release(m_noOfEvents, m_events); }

tagEnumStatusCode HistoryEventStruct::set(const HistoryEventStruct& other) {
    if (&other == this) return GoodHistoryStructs();
    return RecordList::CopyAll(m_noOfEvents, m_events, other.m_noOfEvents, other.m_events);
}

tagEnumStatusCode HistoryEventStruct::set(const OpcUa_HistoryEvent& source, unsigned int number) {
    // Nested conversion: each event is a field list, whose own set runs FromStack again over its
    // variants. Two events of three fields thus lead to two calls of this lambda and six variant
    // conversions.
    return RecordList::FromStack(
        m_noOfEvents, m_events, source.NoOfEvents, source.Events, false,
        [number](HistoryEventFieldListStruct& e, const OpcUa_HistoryEventFieldList& s) { return e.set(s, number); });
}

tagEnumStatusCode HistoryEventStruct::get(OpcUa_HistoryEvent& target, const PreferredLocales& locales) const {
    OpcUa_HistoryEvent_Clear(&target);
    const tagEnumStatusCode status = RecordList::ToStack(
        target.NoOfEvents, target.Events, m_noOfEvents, m_events, OpcUa_HistoryEventFieldList_Initialize,
        [&](const HistoryEventFieldListStruct& e, OpcUa_HistoryEventFieldList& s) { return e.get(s, locales); });
    if (QxStatusIsBad(status)) OpcUa_HistoryEvent_Clear(&target);
    return status;
}

tagEnumStatusCode HistoryEventStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                                              const PreferredLocales& locales) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_HistoryEvent_EncodeableType, [&](void* record) {
        return get(*static_cast<OpcUa_HistoryEvent*>(record), locales);
    });
}

int HistoryEventStruct::compare(const HistoryEventStruct* other) const {
    if (other == nullptr) return 1;
    return RecordList::Compare(m_noOfEvents, m_events, other->m_noOfEvents, other->m_events);
}

// ---- HistoryDataExtensionObjectStruct ---------------------------------------

void HistoryDataExtensionObjectStruct::clear() {
    if (m_kind == HistoryDataType_Data) DeleteAs<HistoryDataStruct>(m_pData);
    else if (m_kind == HistoryDataType_Event) DeleteAs<HistoryEventStruct>(m_pData);
    m_pData = nullptr;
    // Data is the resting kind; the set from the stack relies on this for type 656 and does not
    // assign it again.
    m_kind = HistoryDataType_Data;
}

tagEnumStatusCode HistoryDataExtensionObjectStruct::init(int kind) {
    clear();
    if (kind == HistoryDataType_ModifiedData) return QxStatus(OpcUa_BadNotImplemented);
    if (kind != HistoryDataType_Data && kind != HistoryDataType_Event) return QxStatus(OpcUa_BadInvalidArgument);
    m_pData = kind == HistoryDataType_Data ? static_cast<void*>(new (std::nothrow) HistoryDataStruct())
                                           : static_cast<void*>(new (std::nothrow) HistoryEventStruct());
    if (m_pData == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // Assigned last, so a failure leaves the holder in the cleared state. The set functions store
    // the kind first and can end with a kind and no record.
    m_kind = kind;
    return GoodHistoryStructs();
}

tagEnumStatusCode HistoryDataExtensionObjectStruct::set(const HistoryDataExtensionObjectStruct& other) {
    if (&other == this) return GoodHistoryStructs();
    clear();
    m_kind = other.m_kind;
    if (m_kind != HistoryDataType_Data && m_kind != HistoryDataType_Event) return GoodHistoryStructs();
    // Differs from HistoryReadDetailsStruct::set, which accepts a missing record: copying a
    // cleared holder, kind Data and null, answers BadInvalidArgument here.
    if (other.m_pData == nullptr) return QxStatus(OpcUa_BadInvalidArgument);  // the kind stays, without a record
    if (m_kind == HistoryDataType_Data) {
        HistoryDataStruct* record = new (std::nothrow) HistoryDataStruct();
        if (record == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        m_pData = record;
        return record->set(*static_cast<const HistoryDataStruct*>(other.m_pData));
    }
    HistoryEventStruct* record = new (std::nothrow) HistoryEventStruct();
    if (record == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    m_pData = record;
    return record->set(*static_cast<const HistoryEventStruct*>(other.m_pData));
}

tagEnumStatusCode HistoryDataExtensionObjectStruct::set(const OpcUa_ExtensionObject& source, unsigned int number) {
    clear();
    if (source.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject) {
        NALTO_LOG_AT(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, kDataSource, 121,
                     "Invalid encodeable object in history data.");
        return QxStatus(OpcUa_BadEncodingError);
    }
    // Tested after Encoding, since Type may be read from Body once the encoding says that a
    // decoded object is in it.
    if (source.Body.EncodeableObject.Type == nullptr) {
        NALTO_LOG_AT(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, kDataSource, 114,
                     "Invalid history data type. (type = NULL)");
        return QxStatus(OpcUa_BadEncodingError);
    }
    const void* body = source.Body.EncodeableObject.Object;
    switch (BodyTypeId(source)) {
    case 659: {
        // Must be set along with the record: under the kind Data left by clear, the event record
        // would be deleted as a HistoryDataStruct.
        m_kind = HistoryDataType_Event;
        HistoryEventStruct* record = new (std::nothrow) HistoryEventStruct();
        if (record == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        m_pData = record;
        return record->set(*static_cast<const OpcUa_HistoryEvent*>(body), number);
    }
    case 11217:
        // The kind is remembered without a record, and get answers the same BadNotImplemented for
        // it.
        m_kind = HistoryDataType_ModifiedData;
        return QxStatus(OpcUa_BadNotImplemented);
    case 656: {
        HistoryDataStruct* record = new (std::nothrow) HistoryDataStruct();
        if (record == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        m_pData = record;
        return record->set(*static_cast<const OpcUa_HistoryData*>(body), number);
    }
    default:
        NALTO_LOG_AT(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, kDataSource, 107,
                     "Invalid history data type.");
        return QxStatus(OpcUa_BadEncodingError);
    }
}

tagEnumStatusCode HistoryDataExtensionObjectStruct::get(OpcUa_ExtensionObject& target,
                                                        const PreferredLocales& locales) const {
    // These refusals return with target untouched, in contrast to HistoryReadDetailsStruct::get,
    // which clears it first.
    if (m_kind == HistoryDataType_ModifiedData) return QxStatus(OpcUa_BadNotImplemented);
    if (m_kind != HistoryDataType_Data && m_kind != HistoryDataType_Event) return QxStatus(OpcUa_BadInvalidArgument);
    if (m_pData == nullptr) return QxStatus(OpcUa_BadInvalidState);
    if (m_kind == HistoryDataType_Data)
        return UaHelper::WrapEncodeable(target, HistoryDataStruct::EncodingId, OpcUa_HistoryData_EncodeableType,
                                        [&](void* record) {
                                            return static_cast<const HistoryDataStruct*>(m_pData)->get(
                                                *static_cast<OpcUa_HistoryData*>(record), locales);
                                        });
    return static_cast<const HistoryEventStruct*>(m_pData)->getOpcUaExtensionObject(target, locales);
}

int HistoryDataExtensionObjectStruct::compare(const HistoryDataExtensionObjectStruct* other) const {
    if (other == nullptr) return 1;
    const int kind = m_kind;
    return CompareHolders(m_kind, m_pData, other->m_kind, other->m_pData, [kind](const void* a, const void* b) {
        if (kind == HistoryDataType_Data)
            return static_cast<const HistoryDataStruct*>(a)->compare(static_cast<const HistoryDataStruct*>(b));
        if (kind == HistoryDataType_Event)
            return static_cast<const HistoryEventStruct*>(a)->compare(static_cast<const HistoryEventStruct*>(b));
        return 0;
    });
}

// ---- HistoryReadResultStruct ------------------------------------------------

void HistoryReadResultStruct::clear() {
    m_statusCode = 0;
    m_continuationPoint.clear();
    m_historyData.clear();
}

tagEnumStatusCode HistoryReadResultStruct::set(const HistoryReadResultStruct& other) {
    if (&other == this) return GoodHistoryStructs();
    // Members are taken over one after the other and the first failure ends the copy, so a bad
    // status can leave the new status code and continuation point beside history data that was not
    // copied.
    m_statusCode = other.m_statusCode;
    const tagEnumStatusCode status = m_continuationPoint.set(other.m_continuationPoint);
    if (QxStatusIsBad(status)) return status;
    return m_historyData.set(other.m_historyData);
}

tagEnumStatusCode HistoryReadResultStruct::set(const OpcUa_HistoryReadResult& source, unsigned int number) {
    m_statusCode = source.StatusCode;
    const tagEnumStatusCode status = m_continuationPoint.set(source.ContinuationPoint);
    if (QxStatusIsBad(status)) return status;
    return m_historyData.set(source.HistoryData, number);
}

tagEnumStatusCode HistoryReadResultStruct::get(OpcUa_HistoryReadResult& target, const PreferredLocales& locales) const {
    OpcUa_HistoryReadResult_Clear(&target);
    tagEnumStatusCode status = m_continuationPoint.get(target.ContinuationPoint);
    if (!QxStatusIsBad(status)) status = m_historyData.get(target.HistoryData, locales);
    if (QxStatusIsBad(status)) {
        OpcUa_HistoryReadResult_Clear(&target);
        return status;
    }
    // Written at the end, after the last point at which target may be cleared; a failure hands
    // back an empty result and the reason in the return value.
    target.StatusCode = m_statusCode;
    return status;
}

int HistoryReadResultStruct::compare(const HistoryReadResultStruct* other) const {
    if (other == nullptr) return 1;
    // The status code decides first; the continuation point and then the history data count while
    // what comes before them is equal.
    int result = StructCompare::Value(m_statusCode, other->m_statusCode);
    if (result == 0) result = m_continuationPoint.compare(&other->m_continuationPoint);
    return result != 0 ? result : m_historyData.compare(&other->m_historyData);
}

// ---- HistoryReadValueIdStruct -----------------------------------------------

void HistoryReadValueIdStruct::clear() {
    m_nodeId.clear();
    m_indexRange.clear();
    m_dataEncoding.clear();
    m_continuationPoint.clear();
}

tagEnumStatusCode HistoryReadValueIdStruct::set(const HistoryReadValueIdStruct& other) {
    if (&other == this) return GoodHistoryStructs();
    // Members after the first failing one stay empty because of this, instead of keeping values
    // from an earlier use.
    clear();
    tagEnumStatusCode status = m_nodeId.set(other.m_nodeId);
    if (QxStatusIsBad(status)) return status;
    if (QxStatusIsBad(status = m_indexRange.set(other.m_indexRange))) return status;
    if (QxStatusIsBad(status = m_dataEncoding.set(other.m_dataEncoding))) return status;
    return m_continuationPoint.set(other.m_continuationPoint);
}

tagEnumStatusCode HistoryReadValueIdStruct::set(const OpcUa_HistoryReadValueId& source) {
    tagEnumStatusCode status = m_nodeId.set(source.NodeId);
    if (QxStatusIsBad(status)) return status;
    if (!OpcUa_String_IsNull(&source.IndexRange) && QxStatusIsBad(status = m_indexRange.set(source.IndexRange)))
        return status;
    if (QxStatusIsBad(status = m_dataEncoding.set(source.DataEncoding))) return status;
    return m_continuationPoint.set(source.ContinuationPoint);
}

tagEnumStatusCode HistoryReadValueIdStruct::get(OpcUa_HistoryReadValueId& target) const {
    OpcUa_HistoryReadValueId_Clear(&target);
    // The later steps run while the status is not bad, so the first failure is the one returned,
    // and the clear below removes what had been converted by then.
    tagEnumStatusCode status = m_nodeId.get(target.NodeId);
    if (!QxStatusIsBad(status)) status = m_indexRange.get(target.IndexRange);
    if (!QxStatusIsBad(status)) status = m_dataEncoding.get(target.DataEncoding);
    if (!QxStatusIsBad(status)) status = m_continuationPoint.get(target.ContinuationPoint);
    if (QxStatusIsBad(status)) OpcUa_HistoryReadValueId_Clear(&target);
    return status;
}

tagEnumStatusCode HistoryReadValueIdStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_HistoryReadValueId_EncodeableType,
                                    [&](void* record) { return get(*static_cast<OpcUa_HistoryReadValueId*>(record)); });
}

int HistoryReadValueIdStruct::compare(const HistoryReadValueIdStruct* other) const {
    if (other == nullptr) return 1;
    // Ordered by node id, then index range, data encoding and continuation point: two reads of the
    // same node with different ranges are separated by the range, whatever their continuation
    // points are.
    int result = m_nodeId.compare(&other->m_nodeId);
    if (result == 0) result = m_indexRange.compare(&other->m_indexRange);
    if (result == 0) result = m_dataEncoding.compare(&other->m_dataEncoding);
    return result != 0 ? result : m_continuationPoint.compare(&other->m_continuationPoint);
}
