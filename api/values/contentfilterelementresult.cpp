/*
 * Reads and writes the operand status codes of a filter element result by handing the addresses of
 * the record's list and count to StatusCodeArray, which does the work for both classes.
 */
#include "api/values/contentfilterelementresult.h"
#include "core/types/filterstructs.h"

#include "api/values/statuscodearray.h"

namespace Velquin {

std::vector<tagEnumStatusCode> ContentFilterElementResult::getOperandStatusCodes() const {
    return StatusCodeArray::get(&record()->m_operandStatusCodes, &record()->m_noOfOperandStatusCodes);
}

tagEnumStatusCode ContentFilterElementResult::setOperandStatusCodes(const std::vector<tagEnumStatusCode>& codes) {
    return StatusCodeArray::set(&record()->m_operandStatusCodes, &record()->m_noOfOperandStatusCodes, codes);
}

std::vector<tagEnumStatusCode> InnerContentFilterElementResult::getOperandStatusCodes() const {
    // A view may have no record yet, and the field accesses below would then go through a null
    // pointer.
    if (m_record == nullptr) return std::vector<tagEnumStatusCode>();
    return StatusCodeArray::get(&m_record->m_operandStatusCodes, &m_record->m_noOfOperandStatusCodes);
}

tagEnumStatusCode InnerContentFilterElementResult::setOperandStatusCodes(const std::vector<tagEnumStatusCode>& codes) {
    if (m_record == nullptr) return QxStatus(OpcUa_BadInternalError);
    return StatusCodeArray::set(&m_record->m_operandStatusCodes, &m_record->m_noOfOperandStatusCodes, codes);
}

}  // namespace Velquin
