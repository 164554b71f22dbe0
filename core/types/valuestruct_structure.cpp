/* Structure values built from the field values of a structured data type
 * description or from ready binary bodies. Field values are checked against
 * the description before anything is built; every failure leaves the value
 * empty. */
#include <string>
#include <vector>

#include "nalto_log.h"
#include "qxextensionobject.h"
#include "qxstructureddatatypedescription.h"
#include "valuestruct.h"

namespace {

tagEnumStatusCode GoodValueStructStructure() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusValueStructStructure(OpcUa_StatusCode code) { return QxStatus(code); }

/* With dimensions: their product (in 64 bits, above 2147483647 refused)
 * must equal the number of structures; logged when it does not. */
bool DimensionsFitValueStructStructure(unsigned int dimensionCount, const unsigned int* dimensionLengths, unsigned long long count) {
    // No dimensions count as a fit, and dimensionLengths is not looked at. Callers that build a
    // matrix therefore have to refuse a zero dimensionCount themselves.
    if (dimensionCount == 0) return true;
    bool fits = dimensionLengths != nullptr;
    unsigned long long product = 1;
    // The limit is tested after each factor: the product so far is at most 2147483647 and a length
    // is below 2^32, so the next multiplication cannot overflow 64 bits. Lengths {2, 3} give 6 and
    // need six structures; {65536, 65536} gives 4294967296 and is refused, where 32 bits would
    // have wrapped to 0. With {0, 3} the product is 0, which fits only a count of 0.
    for (unsigned int i = 0; fits && i < dimensionCount; ++i) {
        product *= dimensionLengths[i];
        if (product > 2147483647ull) fits = false;
    }
    if (fits && product == count) return true;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ValueStruct",
                  "Array dimensions do not match number of values.");
    return false;
}

// compareDataTypeId reports a match as 0. The mismatch is logged with both sides because the
// callers answer it with the same BadInvalidArgument they use for null arguments.
bool DataTypeFits(const NodeIdStruct& dataTypeId, const QxStructuredDataTypeDescription& description) {
    if (description.compareDataTypeId(dataTypeId) == 0) return true;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ValueStruct",
                  "DataTypeId '" << dataTypeId.toString() << "' does not fit to the DataTypeDescription '"
                                 << description.getName() << "'.");
    return false;
}

NodeIdStruct EncodingIdOf(const NodeIdStruct& dataTypeId, const QxStructuredDataTypeDescription& description) {
    NodeIdStruct id;
    id.set(description.getEncodingId());
    // Written after set(), so the namespace index of the caller's data type id is the one that
    // remains, whatever index the description's encoding id carried.
    id.m_namespaceIndex = dataTypeId.getNamespaceIndex();
    return id;
}

}  // namespace

// The structure is assembled in a local object and put into this value only when that succeeded.
// Because clear() runs first, the list must not contain this value itself: it would be emptied
// before validateFieldValues reads it.
tagEnumStatusCode ValueStruct::setStructureFields(const NodeIdStruct* dataTypeId,
                                                  KwCmnPointer<const QxStructuredDataTypeDescription> description,
                                                  const std::vector<const ValueStruct*>& values) {
    clear();
    if (dataTypeId == nullptr || description.isNull()) return StatusValueStructStructure(OpcUa_BadInvalidArgument);
    if (!DataTypeFits(*dataTypeId, *description)) return StatusValueStructStructure(OpcUa_BadInvalidArgument);
    tagEnumStatusCode status = description->validateFieldValues(values);
    if (QxStatusIsBad(status)) return status;
    QxExtensionObject object;
    status = object.setFieldValues(EncodingIdOf(*dataTypeId, *description), description.get(), values);
    if (!QxStatusIsBad(status)) status = setExtensionObject(object, false);
    // One exit for both steps, so a failing setExtensionObject cannot leave partial content
    // behind.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode ValueStruct::setStructureFieldsArray(
    unsigned char arrayKind, const NodeIdStruct* dataTypeId,
    KwCmnPointer<const QxStructuredDataTypeDescription> description,
    const std::vector<std::vector<const ValueStruct*>>& valueLists, unsigned int dimensionCount,
    const unsigned int* dimensionLengths) {
    clear();
    // An empty list is refused here, whereas setComplexRawArray takes a count of 0.
    if (dataTypeId == nullptr || description.isNull() || valueLists.empty()) return StatusValueStructStructure(OpcUa_BadInvalidArgument);
    // The size is cast to int for setExtensionObjectArray below, so it has to fit in one.
    if (valueLists.size() > 2147483647u) return StatusValueStructStructure(OpcUa_BadInvalidArgument);
    if (!DimensionsFitValueStructStructure(dimensionCount, dimensionLengths, valueLists.size())) return StatusValueStructStructure(OpcUa_BadInvalidArgument);
    if (!DataTypeFits(*dataTypeId, *description)) return StatusValueStructStructure(OpcUa_BadInvalidArgument);
    // All lists are validated before the first object is built; a bad last list costs no building
    // work.
    for (const std::vector<const ValueStruct*>& list : valueLists) {
        const tagEnumStatusCode status = description->validateFieldValues(list);
        if (QxStatusIsBad(status)) return status;
    }
    const bool matrix = arrayKind != ArrayTypeArray;
    // A matrix cannot be shaped without dimensions, and the fit check above lets a dimensionCount
    // of 0 pass.
    if (matrix && (dimensionCount == 0 || dimensionLengths == nullptr)) return StatusValueStructStructure(OpcUa_BadInvalidArgument);
    const NodeIdStruct encodingId = EncodingIdOf(*dataTypeId, *description);
    std::vector<QxExtensionObject> objects(valueLists.size());
    tagEnumStatusCode status = GoodValueStructStructure();
    // The loop stops at the first failure and keeps its status, which then skips the hand-over
    // below.
    for (size_t i = 0; i < valueLists.size() && !QxStatusIsBad(status); ++i)
        status = objects[i].setFieldValues(encodingId, description.get(), valueLists[i]);
    if (!QxStatusIsBad(status)) {
        // Only the matrix call receives the dimensions; for an array they served just for the
        // check against the number of lists.
        status = matrix ? setExtensionObjectMatrix(objects.data(), dimensionCount, dimensionLengths, false)
                        : setExtensionObjectArray(objects.data(), static_cast<int>(objects.size()), false);
    }
    if (QxStatusIsBad(status)) clear();
    return status;
}

// Works like setStructureFieldsArray, but each element comes from a ready body under one shared
// encoding id, so there is no description to check against.
tagEnumStatusCode ValueStruct::setComplexRawArray(unsigned char arrayKind, const NodeIdStruct* encodingId,
                                                  unsigned int valueCount, ByteStringStruct** bodies,
                                                  unsigned int dimensionCount, const unsigned int* dimensionLengths) {
    clear();
    if (encodingId == nullptr) return StatusValueStructStructure(OpcUa_BadInvalidArgument);
    if (valueCount > 2147483647u) return StatusValueStructStructure(OpcUa_BadInvalidArgument);
    if (!DimensionsFitValueStructStructure(dimensionCount, dimensionLengths, valueCount)) return StatusValueStructStructure(OpcUa_BadInvalidArgument);
    const bool matrix = arrayKind != ArrayTypeArray;
    if (matrix && (dimensionCount == 0 || dimensionLengths == nullptr)) return StatusValueStructStructure(OpcUa_BadInvalidArgument);
    // A null bodies pointer is accepted only together with a count of 0.
    if (valueCount > 0 && bodies == nullptr) return StatusValueStructStructure(OpcUa_BadInvalidArgument);
    std::vector<QxExtensionObject> objects(valueCount);
    tagEnumStatusCode status = GoodValueStructStructure();
    // A single null entry fails the whole call, even when the entries before it were good.
    for (unsigned int i = 0; i < valueCount && !QxStatusIsBad(status); ++i)
        status = bodies[i] == nullptr ? StatusValueStructStructure(OpcUa_BadInvalidArgument) : objects[i].setRawData(*encodingId, *bodies[i]);
    if (!QxStatusIsBad(status)) {
        // With no elements a plain null is passed, since data() of an empty vector may or may not
        // be null. A matrix gets here empty with lengths such as {0, 3}.
        status = matrix ? setExtensionObjectMatrix(objects.empty() ? nullptr : objects.data(), dimensionCount,
                                                   dimensionLengths, false)
                        : setExtensionObjectArray(objects.empty() ? nullptr : objects.data(),
                                                  static_cast<int>(objects.size()), false);
    }
    if (QxStatusIsBad(status)) clear();
    return status;
}
