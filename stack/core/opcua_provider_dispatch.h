/* Internal: the one dispatch rule of the crypto and PKI providers.
 * A missing provider is a caller error (BadInvalidArgument); an empty slot
 * means the provider does not offer the operation (BadNotSupported);
 * otherwise the slot's operation answers. */
#ifndef OPCUA_PROVIDER_DISPATCH_H_
#define OPCUA_PROVIDER_DISPATCH_H_

#include "opcua_platformdefs.h"

namespace OpcUaProviderDispatch {

template <typename Provider, typename Operation, typename... Args>
inline OpcUa_StatusCode call(Provider* provider, Operation* Provider::*slot, Args... args)
{
    if (provider == nullptr) {
        return OpcUa_BadInvalidArgument;
    }
    Operation* operation = provider->*slot;
    if (operation == nullptr) {
        return OpcUa_BadNotSupported;
    }
    return operation(provider, args...);
}

}  // namespace OpcUaProviderDispatch

#endif
