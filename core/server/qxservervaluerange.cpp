/* Index ranges of Read and Write on a node's value (see the header). */
#include "qxservervaluerange.h"

#include <string.h>

#include "core/application/ApiObject.h"
#include "core/server/qxservervariable.h"
#include "nalto_log.h"
#include "nalto_sync.h"
#include "qx_statics.h"
#include "qx_enumeration_tables.h"

namespace QxServerValueRange {

namespace {

const char* const cSource = "QxServerValueRange";
constexpr unsigned int cValueAttribute = 13;

tagEnumStatusCode Refused(const NumericRangeStruct& range, tagEnumStatusCode status, const char* check) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSource,
                  "index range '" << range.toString() << "' refused: " << check << ": "
                                  << QxGetEnumStatusCodeString(status));
    return status;
}

// Structures: ExtensionObject and the record types the value holds decoded (ids above the built-in ones).
bool HoldsStructure(const ValueStruct& value) {
    const unsigned short type = value.getDataType();
    if (type == ValueStruct::DataTypeStructure) return true;
    return type > ValueStruct::DataTypeDiagnosticInfo && type != ValueStruct::DataTypeDuration &&
           type != ValueStruct::DataTypeUtcTime;
}

}  // namespace

tagEnumStatusCode applyDataEncoding(unsigned int attributeId, const QualifiedNameStruct& encoding,
                                    DataValueStruct& value) {
    const char* name = encoding.getName();
    if (name == nullptr || name[0] == '\0' || QxStatusIsBad(value.m_statusCode)) return value.m_statusCode;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (attributeId != cValueAttribute || !HoldsStructure(value.m_value))
        status = QxStatus(OpcUa_BadDataEncodingInvalid);
    else if (encoding.getNamespaceIndex() != 0 || strcmp(name, "Default Binary") != 0)
        status = QxStatus(OpcUa_BadDataEncodingUnsupported);
    if (!QxStatusIsBad(status)) return value.m_statusCode;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSource,
                  "data encoding '" << name << "' refused for attribute " << attributeId << ": "
                                    << QxGetEnumStatusCodeString(status));
    value.m_value.clear();
    value.m_statusCode = status;
    return status;
}

bool isRange(const NumericRangeStruct& range) {
    return range.getCount() > 0 || QxStatusIsBad(range.getParseStatus());
}

tagEnumStatusCode applyToRead(unsigned int attributeId, const NumericRangeStruct& range, DataValueStruct& value) {
    if (!isRange(range)) return value.m_statusCode;
    tagEnumStatusCode status = range.getParseStatus();
    if (QxStatusIsBad(status)) {
        Refused(range, status, "the text does not parse");
    } else if (attributeId != cValueAttribute) {
        status = Refused(range, QxStatus(OpcUa_BadIndexRangeNoData), "the attribute is not Value");
    } else if (!QxStatusIsBad(value.m_statusCode)) {
        ValueStruct subset;
        status = value.m_value.getSubset(&subset, &range);
        if (!QxStatusIsBad(status)) {
            value.m_value = subset;
            return value.m_statusCode;
        }
    } else {
        return value.m_statusCode;
    }
    value.m_value.clear();
    value.m_statusCode = status;
    return status;
}

tagEnumStatusCode mergeWrite(unsigned int attributeId, const NumericRangeStruct& range, const ValueStruct& current,
                             const ValueStruct& written, ValueStruct& merged) {
    tagEnumStatusCode status = range.getParseStatus();
    if (QxStatusIsBad(status)) return Refused(range, status, "the text does not parse");
    if (attributeId != cValueAttribute)
        return Refused(range, QxStatus(OpcUa_BadIndexRangeNoData), "the attribute is not Value");
    // The subset write refuses a written part of another length than the range's (BadIndexRangeInvalid).
    ValueStruct copy;
    status = copy.set(current, false);
    if (QxStatusIsBad(status)) return status;
    status = copy.setSubset(&written, &range);
    if (QxStatusIsBad(status)) return status;
    return merged.set(copy, false);
}

tagEnumStatusCode writeNode(QxServerBaseNode* node, unsigned int attributeId, const NumericRangeStruct& range,
                            DataValueStruct* written) {
    if (node == nullptr || written == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const tagEnumAttributeId attribute = static_cast<tagEnumAttributeId>(attributeId);
    /* A variable stamps a value without a server timestamp with the time of
     * the write; stamped here, in the caller's record, the variable need not
     * copy the value aside to stamp it (a copy under the struct access lock). */
    const unsigned int cValueAttribute = 13;
    if (attributeId == cValueAttribute && written->m_serverTimestamp.isNull() && written->m_serverPicoseconds == 0 &&
        node->getNodeClass_API() == QxNodeClass::Variable) {
        written->m_serverTimestamp = DateTimeStruct::utcNow();
        written->m_serverPicoseconds = 0;
    }
    if (!isRange(range)) return node->setAttribute_API(attribute, written, false);
    /* The read, the merge and the store in one hold of the lifetime lock: a
     * write of another thread cannot come between the read and the store and
     * be undone by it. The store's value-change callback and data-change
     * items run under that lock as for every store; the conditions it tells
     * (they call the application) wait until the lock is let go, and so do
     * twins let go meanwhile (declared before the lock: ended after it). */
    DeferredTwinRelease twins;
    QxServerVariable::DeferredConditionNotices notices;
    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    DataValueStruct current;
    tagEnumStatusCode status = node->getAttribute_API(attribute, &current);
    if (QxStatusIsBad(status)) return status;
    DataValueStruct merged;
    status = merged.set(*written);
    if (!QxStatusIsBad(status)) status = mergeWrite(attributeId, range, current.m_value, written->m_value, merged.m_value);
    if (QxStatusIsBad(status)) return status;
    return node->setAttribute_API(attribute, &merged, false);
}

}  // namespace QxServerValueRange
