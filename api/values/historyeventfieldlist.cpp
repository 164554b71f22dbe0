/*
 * Compares two lists by passing the other's interface pointer to the pointer overload.
 */
#include "api/values/historyeventfieldlist.h"

namespace Velquin {

int HistoryEventFieldList::compare(const HistoryEventFieldList& other) const {
    return compare(static_cast<const IHistoryEventFieldList*>(&other));
}

}  // namespace Velquin
