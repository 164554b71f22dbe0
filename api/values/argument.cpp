#include "api/values/argument.h"

#include "capi/QxFields.h"

namespace Velquin {

/* Rank and dimensions change together through the flat setters, which keep
 * them consistent under the struct lock (a rank that no longer matches the
 * dimensions replaces them, dimensions that no longer match the rank set
 * it) and leave rank -1 without dimensions when memory runs out. */
tagEnumStatusCode Argument::setValueRank(int rank) { return QxStatus(QxArgumentSetValueRank(record(), rank)); }

std::vector<unsigned int> Argument::getArrayDimensions() const {
    const ArgumentStruct* r = record();
    if (r->m_arrayDimensions == nullptr) return {};
    return std::vector<unsigned int>(r->m_arrayDimensions, r->m_arrayDimensions + r->m_noOfArrayDimensions);
}

tagEnumStatusCode Argument::setArrayDimensions(const std::vector<unsigned int>& dimensions) {
    if (dimensions.size() > 0xFFFFFFFFu) return QxStatus(OpcUa_BadInvalidArgument);
    return QxStatus(QxArgumentSetArrayDimensions(record(), static_cast<uint32_t>(dimensions.size()),
                                                 dimensions.empty() ? nullptr : dimensions.data()));
}

}  // namespace Velquin
