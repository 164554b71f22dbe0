#include "api/values/timezone.h"
#include "core/types/timezonestruct.h"

namespace Velquin {

namespace {
/* The order of other relative to mine: 1 when other's offset is greater,
 * -1 when smaller; with equal offsets -1 when only mine has daylight saving
 * in it, 1 when only other's has. The reverse of the other value classes,
 * kept because callers sort time zones by it. */
int compareZones(const TimeZoneStruct* mine, const TimeZoneStruct* other) {
    if (other == nullptr) return -1;
    if (mine == nullptr) return 1;
    if (mine->m_offset != other->m_offset) return mine->m_offset > other->m_offset ? -1 : 1;
    const bool a = mine->m_daylightSavingInOffset != 0;
    const bool b = other->m_daylightSavingInOffset != 0;
    if (a == b) return 0;
    return a ? -1 : 1;
}
}  // namespace

int TimeZone::compare(const ITimeZone* other) const {
    if (other == nullptr) return -1;
    return compareZones(record(), static_cast<const TimeZoneStruct*>(other->getInternHandle()));
}

int InnerTimeZone::compare(const ITimeZone* other) const {
    if (other == nullptr) return -1;
    return compareZones(record(), static_cast<const TimeZoneStruct*>(other->getInternHandle()));
}

}  // namespace Velquin
