/* Test support: application slots 27 and 28 that let the core answer every
 * Browse and BrowseNext request from the address space
 * (FoundationStack::serverBrowseRequest) and complete it at once. */
#ifndef TESTS_UTILS_CORE_BROWSE_SLOTS_H_
#define TESTS_UTILS_CORE_BROWSE_SLOTS_H_

#include "capi/QxCallbackTables.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/stackadapter/foundationstack.h"

namespace CoreBrowseSlots {

template <class Transaction>
unsigned int BrowseEach(void* handle) {
    Transaction* transaction = static_cast<Transaction*>(handle);
    for (const auto& request : transaction->getRequestArray()) {
        FoundationStack::serverBrowseRequest(request.get());
        request->complete_API();
    }
    return OpcUa_Good;
}

inline void install() {
    s_QxServerCallbacks.m_QxSBrowseTransactionHandleRequests = &BrowseEach<QxServerBrowseTransaction>;
    s_QxServerCallbacks.m_QxSBrowseNextTransactionHandleRequests = &BrowseEach<QxServerBrowseNextTransaction>;
}

}  // namespace CoreBrowseSlots

#endif
