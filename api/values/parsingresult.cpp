/*
 * Reads and replaces the record's data status codes as a whole. Block and count are passed by
 * address, so that set can exchange both under one lock.
 */
#include "api/values/parsingresult.h"
#include "core/types/servicestructs.h"

#include "api/values/statuscodearray.h"

namespace Velquin {

std::vector<tagEnumStatusCode> ParsingResult::getDataStatusCodes() const {
    return StatusCodeArray::get(&record()->m_dataStatusCodes, &record()->m_noOfDataStatusCodes);
}

tagEnumStatusCode ParsingResult::setDataStatusCodes(const std::vector<tagEnumStatusCode>& codes) {
    return StatusCodeArray::set(&record()->m_dataStatusCodes, &record()->m_noOfDataStatusCodes, codes);
}

}  // namespace Velquin
