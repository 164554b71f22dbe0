#include "opcua_queuedresponses.h"

#include <cstring>
#include <strings.h>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

/* Made on first use and never destroyed, so that a connection freed while
 * the process ends still finds it. */
struct Registry
{
    std::mutex lock;
    std::unordered_map<std::string, OpcUa_PeerQueue> accounts;
};

Registry& registry()
{
    static Registry* instance = new Registry();
    return *instance;
}

OpcUa_UInt64 g_total = 0;

/* The host of a peer text, with or without a scheme ("opc.tcp://", as the
 * listeners hand a connection's peer up, or the bare "host:port" of the
 * socket), an IPv4 client of a dual-stack listener ("::ffff:a.b.c.d") as
 * its IPv4 address: one address is one account whoever names it. */
std::string hostOf(const OpcUa_CharA* sPeerInfo)
{
    const char* scheme = strstr(sPeerInfo, "://");
    if (scheme != nullptr) {
        sPeerInfo = scheme + 3;
    }
    const char* colon = strrchr(sPeerInfo, ':');
    std::string host =
        colon != nullptr ? std::string(sPeerInfo, static_cast<size_t>(colon - sPeerInfo)) : std::string(sPeerInfo);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.size() > 7 && strncasecmp(host.c_str(), "::ffff:", 7) == 0 && host.find('.') != std::string::npos) {
        host.erase(0, 7);
    }
    return host;
}

}  // namespace

OpcUa_PeerQueue* OpcUa_PeerQueue_Acquire(const OpcUa_CharA* sPeerInfo)
{
    if (sPeerInfo == OpcUa_Null || sPeerInfo[0] == '\0') {
        return OpcUa_Null;
    }
    try {
        const std::string host = hostOf(sPeerInfo);
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        /* the map's nodes stay where they are while others come and go */
        auto found = r.accounts.emplace(host, OpcUa_PeerQueue{0, 0, 0, OpcUa_Null}).first;
        OpcUa_PeerQueue* account = &found->second;
        account->Key = const_cast<std::string*>(&found->first);
        ++account->Holders;
        return account;
    } catch (...) {
        return OpcUa_Null;
    }
}

OpcUa_Void OpcUa_PeerQueue_Release(OpcUa_PeerQueue** ppQueue)
{
    if (ppQueue == OpcUa_Null || *ppQueue == OpcUa_Null) {
        return;
    }
    OpcUa_PeerQueue* account = *ppQueue;
    *ppQueue = OpcUa_Null;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (--account->Holders == 0) {
        /* a copy: the key is the node's own, freed by the erase */
        const std::string host = *static_cast<const std::string*>(account->Key);
        r.accounts.erase(host);
    }
}

OpcUa_Void OpcUa_PeerQueue_Move(OpcUa_PeerQueue* pQueue, OpcUa_UInt64 uBefore, OpcUa_UInt64 uAfter)
{
    if (uAfter == uBefore) {
        return;
    }
    if (uAfter > uBefore) {
        __atomic_add_fetch(&g_total, uAfter - uBefore, __ATOMIC_RELAXED);
        if (pQueue != OpcUa_Null) {
            __atomic_add_fetch(&pQueue->Queued, uAfter - uBefore, __ATOMIC_RELAXED);
        }
    } else {
        __atomic_sub_fetch(&g_total, uBefore - uAfter, __ATOMIC_RELAXED);
        if (pQueue != OpcUa_Null) {
            __atomic_sub_fetch(&pQueue->Queued, uBefore - uAfter, __ATOMIC_RELAXED);
        }
    }
}

const OpcUa_CharA* OpcUa_PeerQueue_Host(const OpcUa_PeerQueue* pQueue)
{
    return pQueue != OpcUa_Null ? static_cast<const std::string*>(pQueue->Key)->c_str() : "";
}

OpcUa_UInt64 OpcUa_QueuedResponses_Total(void)
{
    return __atomic_load_n(&g_total, __ATOMIC_RELAXED);
}

OpcUa_UInt32 OpcUa_QueuedResponses_Peers(void)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return static_cast<OpcUa_UInt32>(r.accounts.size());
}
