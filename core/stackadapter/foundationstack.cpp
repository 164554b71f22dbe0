#include "foundationstack.h"

#include <mutex>
#include <new>

#include <string.h>

#include "nalto_log.h"
#include "opcua_memory.h"
#include "opcua_p_openssl.h"
#include "opcua_utilities.h"
#include "qx_enumerations.h"

KwCmnPointer<FoundationStack> FoundationStack::m_instance;

namespace {
// Threads may end at the same time; each must find the same singleton.
std::mutex g_foundationStackInstanceMutex;
}  // namespace

FoundationStack::FoundationStack() { memset(&m_pkiConfig, 0, sizeof(m_pkiConfig)); }

FoundationStack::~FoundationStack() {
    // A session that never closed its channel: the channel goes with the adapter.
    while (!m_clientChannels.empty()) clientCloseSecureChannel(const_cast<QxClientSession*>(m_clientChannels.begin()->first));
}

KwCmnPointer<FoundationStack> FoundationStack::instance() {
    std::lock_guard<std::mutex> guard(g_foundationStackInstanceMutex);
    if (m_instance.isNull()) m_instance = new (std::nothrow) FoundationStack();
    return m_instance;
}

void FoundationStack::cleanupThreadState() {
    /* The platform layer's function is called directly, not through the
     * stack's call table, so the thread's state is freed whether or not the
     * stack is initialised: a thread ending while the stack is down does not
     * keep its error queue. */
    OpcUa_P_OpenSSL_Thread_Cleanup();
}

void QxCleanupThreadInternal() {
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (!stack.isNull()) stack->cleanupThreadState();
}

namespace {

// A zero-terminated copy in stack memory; null when it cannot be allocated.
char* StackCopy(const std::string& text) {
    if (text.size() >= 0xFFFFFFFFu) return nullptr;
    char* copy = static_cast<char*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(text.size() + 1)));
    if (copy != nullptr) memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void FreeStackCopy(char* copy, bool secret) {
    if (copy == nullptr) return;
    if (secret) {
        volatile char* p = copy;
        while (*p != '\0') *p++ = 0;
    }
    OpcUa_Memory_Free(copy);
}

}  // namespace

tagEnumStatusCode FoundationStack::loadPrivateKey(OpcUa_Key& key, const std::string& fileName,
                                                  const std::string& password) {
    NALTO_LOG(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "FoundationStack::loadPrivateKey");
    OpcUa_PKIProvider provider;
    memset(&provider, 0, sizeof(provider));
    const OpcUa_StatusCode created = OpcUa_PKIProvider_Create(&m_pkiConfig, &provider);
    if (OpcUa_IsBad(created)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Failed to create PKI provider");
        OpcUa_PKIProvider_Delete(&provider);
        return QxStatus(created);
    }
    char* path = StackCopy(fileName);
    char* secret = StackCopy(password);
    tagEnumStatusCode status = QxStatus(OpcUa_BadOutOfMemory);
    if (path != nullptr && secret != nullptr) {
        status = provider.LoadPrivateKeyFromFile == nullptr
                     ? QxStatus(OpcUa_BadNotSupported)
                     : QxStatus(provider.LoadPrivateKeyFromFile(path, OpcUa_Crypto_Encoding_PEM, secret, &key.Key));
        if (static_cast<unsigned int>(status) != OpcUa_Good) {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Failed to load private key: '" << fileName << "'" << ", error: "
                                                      << QxGetEnumStatusCodeString(status));
        } else {
            key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        }
    }
    FreeStackCopy(path, false);
    FreeStackCopy(secret, true);
    OpcUa_PKIProvider_Delete(&provider);
    return status;
}
