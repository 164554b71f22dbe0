/*
 * Refuses filters that go beyond the application's limits on operands, browse path lengths and
 * encoded size. Each public check takes the limits once, tests the counts first and measures the
 * encoding last, and stops at the first excess with a log record. The event filter check adds the
 * paths of the select clauses to the where clause checks both share. bytes is the measured size on
 * success and 0 on every refusal.
 */
#include "core/server/qxfilterbounds.h"

#include "core/application/qxapplication.h"
#include "nalto_log.h"
#include "opcua_binaryencoder.h"
#include "opcua_encoder.h"
#include "opcua_memorystream.h"
#include "opcua_messagecontext.h"
#include "opcua_statuscodes.h"
#include "opcua_stringtable.h"

namespace {

const char* const cFilterBoundsSource = "QxFilterBounds";
// These two ids decide which struct OperandPathElementCount casts an operand's body to, so each
// must stay paired with its own type.
constexpr unsigned int cBoundsAttributeOperandTypeId = 598;
constexpr unsigned int cBoundsSimpleAttributeOperandTypeId = 601;

// The limits as they stood when a check began, so one filter is judged by the same values
// throughout. They are held in 64 bits to match the counts and sums they are compared with.
struct BoundLimits {
    unsigned long long operandsPerElement;
    unsigned long long operandsPerFilter;
    unsigned long long pathElements;
    unsigned long long bytes;
};

BoundLimits CurrentBoundLimits() {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    // Without an application object the built-in defaults apply, so a filter is bounded in either
    // case.
    if (application.isNull())
        return BoundLimits{QxApplication::cDefaultMaxFilterOperandsPerElement, QxApplication::cDefaultMaxFilterOperandsPerFilter,
                      QxApplication::cDefaultMaxFilterBrowsePathElements, QxApplication::cDefaultMaxFilterBytes};
    return BoundLimits{application->getMaxFilterOperandsPerElement_API(), application->getMaxFilterOperandsPerFilter_API(),
                  application->getMaxFilterBrowsePathElements_API(), application->getMaxFilterBytes_API()};
}

// Every refusal gives the client the same status; which bound was passed is told only by the log
// record.
tagEnumStatusCode RefuseBeyondBound() { return QxStatus(OpcUa_BadTooManyOperations); }

// Turns a signed count and its array into a loop bound. A count of -1, or a count of 5 with a null
// array, gives 0. Cast without the test, -1 would become an enormous unsigned number and the loops
// would run past the array.
unsigned long long CountOf(OpcUa_Int32 count, const void* array) {
    return array != nullptr && count > 0 ? static_cast<unsigned long long>(count) : 0;
}

// The path elements of an Attribute or SimpleAttribute operand; 0 for any other operand.
unsigned long long OperandPathElementCount(const OpcUa_ExtensionObject& operand) {
    // Only a decoded body has fields to count; an operand held in any other form gives 0.
    if (operand.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject) return 0;
    const OpcUa_EncodeableType* type = operand.Body.EncodeableObject.Type;
    const void* body = operand.Body.EncodeableObject.Object;
    // A type id is unique only within its namespace. A null NamespaceUri marks the standard types,
    // so a foreign type that happens to have the number 601 is not cast to SimpleAttributeOperand.
    if (type == nullptr || body == nullptr || type->NamespaceUri != nullptr) return 0;
    if (type->TypeId == cBoundsSimpleAttributeOperandTypeId) {
        const OpcUa_SimpleAttributeOperand& simple = *static_cast<const OpcUa_SimpleAttributeOperand*>(body);
        return CountOf(simple.NoOfBrowsePath, simple.BrowsePath);
    }
    if (type->TypeId == cBoundsAttributeOperandTypeId) {
        // An AttributeOperand wraps its path in a RelativePath, so the count is one level deeper
        // than in the simple operand.
        const OpcUa_RelativePath& path = static_cast<const OpcUa_AttributeOperand*>(body)->BrowsePath;
        return CountOf(path.NoOfElements, path.Elements);
    }
    return 0;
}

// A path exactly at the limit passes: with a limit of 10, 10 elements are accepted and 11 refused.
// where only names the place in the log record.
tagEnumStatusCode CheckBoundedPath(unsigned long long elements, const BoundLimits& limits, const char* where) {
    if (elements <= limits.pathElements) return QxStatus(OpcUa_Good);
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cFilterBoundsSource,
                  "Filter refused: " << where << " has a browse path of " << elements
                                     << " elements, beyond MaxFilterBrowsePathElements (" << limits.pathElements
                                     << ")");
    return RefuseBeyondBound();
}

// The operand counts and the operands' paths of a where clause.
tagEnumStatusCode CheckBoundedWhere(const OpcUa_ContentFilter& filter, const BoundLimits& limits) {
    const unsigned long long elements = CountOf(filter.NoOfElements, filter.Elements);
    unsigned long long total = 0;
    for (unsigned long long i = 0; i < elements; ++i) {
        const OpcUa_ContentFilterElement& element = filter.Elements[i];
        const unsigned long long operands = CountOf(element.NoOfFilterOperands, element.FilterOperands);
        // Tested before the operands are looked at, so the path loop below never runs more often
        // per element than the limit allows.
        if (operands > limits.operandsPerElement) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cFilterBoundsSource,
                          "Filter refused: element " << i << " has " << operands
                                                     << " operands, beyond MaxFilterOperandsPerElement ("
                                                     << limits.operandsPerElement << ")");
            return RefuseBeyondBound();
        }
        total += operands;
        // The running sum is tested after each element, so an oversized filter is left early. With
        // a limit of 100, elements of 40, 40 and 30 operands are refused at the third, when the
        // sum reaches 110, before that element's paths are examined.
        if (total > limits.operandsPerFilter) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cFilterBoundsSource,
                          "Filter refused: its where clause has more than " << limits.operandsPerFilter
                                                                            << " operands, beyond "
                                                                               "MaxFilterOperandsPerFilter");
            return RefuseBeyondBound();
        }
        // Operands without a browse path count as 0 elements and pass under any limit.
        for (unsigned long long k = 0; k < operands; ++k) {
            const tagEnumStatusCode path =
                CheckBoundedPath(OperandPathElementCount(element.FilterOperands[k]), limits, "a where clause operand");
            if (path != OpcUa_Good) return path;
        }
    }
    return QxStatus(OpcUa_Good);
}

/* The record's size in the binary encoding, measured by the encoder in size
 * mode (nothing is written or allocated but the encoder itself). False when
 * the record cannot be measured. */
bool FilterEncodedSize(void* record, OpcUa_EncodeableType& type, unsigned long long& bytes) {
    OpcUa_MessageContext context;
    OpcUa_StringTable namespaces;
    OpcUa_MessageContext_Initialize(&context);
    OpcUa_StringTable_Initialize(&namespaces);
    // The encoder reaches the namespace table through the context, so both must live until the
    // encoder has been deleted.
    context.NamespaceUris = &namespaces;
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_OutputStream* stream = nullptr;
    OpcUa_Handle instance = nullptr;
    // Stays negative unless the encoder reports a size, which the final test takes as not
    // measured.
    OpcUa_Int32 size = -1;
    // Each step runs only if the one before succeeded. The first failure falls through to the
    // common cleanup, where pointers that were never set are still null and are skipped.
    OpcUa_StatusCode raw = OpcUa_BinaryEncoder_Create(&encoder);
    // Open needs a stream, but nothing is written to it, so its small size does not limit the
    // filters that can be measured.
    if (OpcUa_IsGood(raw)) raw = OpcUa_MemoryStream_CreateWriteable(64, 64, &stream);
    if (OpcUa_IsGood(raw)) raw = encoder->Open(encoder, stream, &context, &instance);
    if (OpcUa_IsGood(raw)) {
        raw = OpcUa_BinaryEncoder_WriteEncodeable(instance, nullptr, record, &type, &size);
        // Closed whether or not the measuring succeeded, because the Open before it did.
        encoder->Close(encoder, &instance);
    }
    // The encoder was opened on the stream and the context, so it is deleted before either of
    // them.
    if (encoder != nullptr) OpcUa_Encoder_Delete(&encoder);
    if (stream != nullptr) OpcUa_Stream_Delete(reinterpret_cast<OpcUa_Stream**>(&stream));
    OpcUa_StringTable_Clear(&namespaces);
    OpcUa_MessageContext_Clear(&context);
    if (OpcUa_IsBad(raw) || size < 0) return false;
    bytes = static_cast<unsigned long long>(size);
    return true;
}

tagEnumStatusCode CheckFilterBytes(void* record, OpcUa_EncodeableType& type, const BoundLimits& limits,
                             unsigned long long& bytes) {
    // A filter whose size is unknown is refused rather than let through, since it could not be
    // held to the byte limit.
    if (!FilterEncodedSize(record, type, bytes)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cFilterBoundsSource,
                      "Filter refused: its encoded size could not be measured against MaxFilterBytes");
        bytes = 0;
        return RefuseBeyondBound();
    }
    if (bytes <= limits.bytes) return QxStatus(OpcUa_Good);
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cFilterBoundsSource,
                  "Filter refused: " << bytes << " bytes encoded, beyond MaxFilterBytes (" << limits.bytes << ")");
    // bytes already holds the measured size, which the log record needed; it is reset only now so
    // that a refused filter reports 0.
    bytes = 0;
    return RefuseBeyondBound();
}

}  // namespace

tagEnumStatusCode QxFilterBounds::checkEventFilter(const OpcUa_EventFilter& filter, unsigned long long& bytes) {
    bytes = 0;
    const BoundLimits limits = CurrentBoundLimits();
    const unsigned long long clauses = CountOf(filter.NoOfSelectClauses, filter.SelectClauses);
    // The number of select clauses has no limit of its own here; it counts through the encoded
    // size measured at the end.
    for (unsigned long long i = 0; i < clauses; ++i) {
        const OpcUa_SimpleAttributeOperand& clause = filter.SelectClauses[i];
        const tagEnumStatusCode path = CheckBoundedPath(CountOf(clause.NoOfBrowsePath, clause.BrowsePath), limits, "a select clause");
        if (path != OpcUa_Good) return path;
    }
    const tagEnumStatusCode where = CheckBoundedWhere(filter.WhereClause, limits);
    if (where != OpcUa_Good) return where;
    // The encoder's interface takes a mutable record, hence the const_cast; measuring does not
    // change the filter. The size covers the select clauses and the where clause together.
    return CheckFilterBytes(const_cast<OpcUa_EventFilter*>(&filter), OpcUa_EventFilter_EncodeableType, limits, bytes);
}

// The check for a content filter that stands alone. It uses the same operand, path and byte limits
// as an event filter's where clause, but here the byte limit applies to the content filter by
// itself.
tagEnumStatusCode QxFilterBounds::checkContentFilter(const OpcUa_ContentFilter& filter, unsigned long long& bytes) {
    bytes = 0;
    const BoundLimits limits = CurrentBoundLimits();
    const tagEnumStatusCode where = CheckBoundedWhere(filter, limits);
    if (where != OpcUa_Good) return where;
    return CheckFilterBytes(const_cast<OpcUa_ContentFilter*>(&filter), OpcUa_ContentFilter_EncodeableType, limits, bytes);
}
