/* The choice of the redundant session's default onServiceLevelChanged,
 * apart from the switchover it asks for, so that it can be checked alone. */
#ifndef VELQUIN_CLIENT_SERVICELEVELPOLICY_H_
#define VELQUIN_CLIENT_SERVICELEVELPOLICY_H_

#include <vector>

#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class DataValue;

namespace Client {

/* The server that should be primary, given one ServiceLevel per server in
 * server order and the current primary: a level is usable when its status
 * is Good (neither top bit set) and its value a scalar Byte. The primary
 * stays while its level is usable and no other usable level is higher; else
 * the server with the highest usable level, the lower index on a tie;
 * 0xFFFFFFFE when no level is usable. */
OSTRIK_EXPORT unsigned int preferredServer(const std::vector<DataValue>& serviceLevels, unsigned int primaryIndex);

}  // namespace Client
}  // namespace Velquin

#endif
