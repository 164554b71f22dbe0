#include "api/values/parsingresult.h"

#include "api/values/statuscodearray.h"

namespace Velquin {

std::vector<tagEnumStatusCode> ParsingResult::getDataStatusCodes() const {
    return StatusCodeArray::get(&m_record.m_dataStatusCodes, &m_record.m_noOfDataStatusCodes);
}

tagEnumStatusCode ParsingResult::setDataStatusCodes(const std::vector<tagEnumStatusCode>& codes) {
    return StatusCodeArray::set(&m_record.m_dataStatusCodes, &m_record.m_noOfDataStatusCodes, codes);
}

}  // namespace Velquin
