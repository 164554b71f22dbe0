#include "api/values/readrawdetails.h"

#include "capi/QxRecords.h"

namespace Velquin {

/* The record's own clear resets the two times only; the details are empty
 * again only with the flag, the count and the bounds reset too. */
void ReadRawDetails::clear() {
    QxReadRawModifiedDetailsClear(record());
    record()->m_isReadModified = 0;
    record()->m_numValuesPerNode = 0;
    record()->m_returnBounds = 0;
    initMembers();
}

}  // namespace Velquin
