/* Internal: how the stack's wrappers reach the platform call table. Before
 * the stack is initialised there is no table, and a wrapper answers what it
 * gives for "unavailable" instead of calling anything. */
#ifndef OPCUA_PLATFORM_ACCESS_H_
#define OPCUA_PLATFORM_ACCESS_H_

#include "opcua_proxystub.h"

namespace OpcUaPlatform {

template <typename Result, typename Call>
inline Result call(Result unavailable, Call&& use)
{
    OpcUa_Port_CallTable* table = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return table != nullptr ? use(*table) : unavailable;
}

/* For services without a result. */
template <typename Call>
inline void run(Call&& use)
{
    OpcUa_Port_CallTable* table = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (table != nullptr) {
        use(*table);
    }
}

}  // namespace OpcUaPlatform

#endif
