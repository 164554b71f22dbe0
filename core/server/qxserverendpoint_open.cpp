/* Opening and closing of a server endpoint at the stack, the store for user
 * certificates that an open endpoint keeps, and the stack records that live
 * while it is open. */
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <cstring>

#include <strings.h>

#include "core/application/qxapplication.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/pkistorecopy.h"
#include "core/types/uahelper.h"
#include "nalto_log.h"
#include "opcua_crypto.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "opcua_utilities.h"

using NaltoUtil::SyncLock;

namespace {

// Opens a server endpoint at the stack and closes it again, and checks user certificates against a
// store that lives as long as the endpoint is open. Opening runs as a chain in which each step
// needs the result so far to be good: policies, user store, key, certificate, policy array, stack
// endpoint, registration; a failure after the members are initialised falls through to one common
// cleanup. m_openCloseSync serialises opening and closing, m_configSync guards the configured
// policies, and m_sync guards the open flag, the stack handles, the sessions and the user store.
// Closing stops the stack endpoint first, then deletes the sessions and waits for them, and only
// then deletes the stack endpoint.
const char* const cSource = "QxServerEndpoint";

// The level is pasted behind NaltoUtil::TraceLevel::, so callers pass a bare name such as Error,
// not an expression.
#define EP_LOG(level, ...) NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSource, __VA_ARGS__)

std::string StatusName(tagEnumStatusCode status) { return QxGetEnumStatusCodeString(status); }

// A text in stack memory (null for the empty text); the caller frees it with OpcUa_Memory_Free.
tagEnumStatusCode CopyLocation(char*& target, const std::string& text) {
    // Set before anything can return, so the target is null rather than indeterminate for an empty
    // text.
    target = nullptr;
    if (text.empty()) return QxStatus(OpcUa_Good);
    return UaHelper::SetUtf8OpcUa_StringA(target, text);
}

}  // namespace

/* The provider keeps a pointer to its configuration, so both live in one
 * object, shared by the endpoint while open and by every validation running
 * on it; the last of them to let go deletes the provider. */
struct QxServerEndpoint::UserCertificateStore : PkiStoreCopy {};

namespace {
// Atomic because it is set and read without any lock, possibly while validations run on other
// threads.
std::atomic<QxServerEndpoint::UserCertificateCheckHook> s_userCertificateCheckHook{nullptr};
}  // namespace

// A null hook switches the call off. A validation that has already loaded the earlier hook may
// still call it after this returns.
void QxServerEndpoint::setUserCertificateCheckHook(UserCertificateCheckHook hook) { s_userCertificateCheckHook = hook; }

// Overwrites the three members without releasing what they held, so it may only run when the
// endpoint holds no key, certificate or stack handle. open_API calls it after its check for an
// open endpoint for this reason.
void QxServerEndpoint::initOpcUaData() {
    OpcUa_ByteString_Initialize(&m_certificate);
    OpcUa_Key_Initialize(&m_privateKey);
    m_stackHandle = nullptr;
}

void QxServerEndpoint::clearOpcUaData() {
    OpcUa_ByteString_Clear(&m_certificate);
    OpcUa_Key_Clear(&m_privateKey);
    // Deletes the stack endpoint only if the member still names it. Callers that delete the handle
    // themselves must reset m_stackHandle first, or it would be deleted twice.
    if (m_stackHandle != nullptr) FoundationStack::stackDeleteEndpoint(&m_stackHandle);
    m_stackHandle = nullptr;
    // Declared outside the locked block so that the reference is dropped after this function's own
    // lock is released; deleting the provider then does not lengthen that lock. When close calls
    // this, it holds m_sync itself, so there the release still happens under the lock.
    std::shared_ptr<UserCertificateStore> store;
    {
        SyncLock guard(m_sync);
        store.swap(m_userStore);
    }  // a validation still running keeps its own reference
}

tagEnumStatusCode QxServerEndpoint::setupUserAuthentication() {
    EP_LOG(Debug, "Setting up user authentication certificate store.");
    {
        SyncLock guard(m_sync);
        // The check here and the assignment at the end are two separate locked sections. What
        // keeps two set-ups from interleaving is m_openCloseSync, which open_API holds around the
        // call.
        if (m_userStore) {
            EP_LOG(Error, "User authentication has already been set-up.");
            return QxStatus(OpcUa_BadInvalidState);
        }
    }
    const std::string trust = getUserCertificateTrustListLocation_API();
    const std::string revocation = getUserCertificateRevocationListLocation_API();
    const std::string issuers = getUserCertificateIssuerListLocation_API();
    // No location at all means that user certificates are not configured: this succeeds without a
    // store, and validateUserCertificate_API then answers BadInvalidState.
    if (trust.empty() && revocation.empty() && issuers.empty()) return QxStatus(OpcUa_Good);
    /* A store without trusted certificates would refuse every user
     * certificate while the endpoint looked configured: it is refused. */
    if (trust.empty()) {
        EP_LOG(Warning, "Certificate trust list location has not been set.");
        return QxStatus(OpcUa_Bad);
    }
    // Held by the shared pointer from the start, so every early return below releases the
    // half-filled store.
    std::shared_ptr<UserCertificateStore> made(new (std::nothrow) UserCertificateStore());
    if (!made) return QxStatus(OpcUa_BadOutOfMemory);
    // A reference into the shared object, not a copy: createProvider has to find the locations and
    // flags written through it.
    OpcUa_P_PKI_StoreConfig& store = made->config;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (!revocation.empty()) {
        status = CopyLocation(store.CertificateRevocationListLocation, revocation);
        if (QxStatusIsBad(status)) EP_LOG(Warning, "Failed to set certificate revocation list.");
        // The revocation check is switched on only together with a location for the lists. With a
        // trust list alone, this function adds no flags at all.
        store.Flags |= OpcUa_P_PKI_Flag_CrlCheckAllExceptSelfSigned;
    }
    if (!QxStatusIsBad(status)) {
        status = CopyLocation(store.CertificateTrustListLocation, trust);
        if (QxStatusIsBad(status)) EP_LOG(Warning, "Failed to set trust list location.");
    }
    if (!QxStatusIsBad(status) && !issuers.empty()) {
        status = CopyLocation(store.IssuerCertificateListLocation, issuers);
        if (QxStatusIsBad(status)) EP_LOG(Warning, "Failed to set certificate issuer list.");
        // The issuer flags follow the same pattern. With all three locations set, the store ends
        // up with the revocation flag and both issuer flags, because each step adds its bits with
        // an or.
        store.Flags |= OpcUa_P_PKI_Flag_LoadIssuerList | OpcUa_P_PKI_Flag_RequireTrustedChainMember;
    }
    if (QxStatusIsBad(status)) return status;
    store.PkiType = OpcUa_P_PKI_Type_OpenSSL;
    // Must come after the type, locations and flags are complete, since the provider works from
    // this configuration.
    status = QxStatus(made->createProvider());
    if (QxStatusIsBad(status)) {
        EP_LOG(Error, "Failed to create PKI provider.");
        return status;
    }
    SyncLock guard(m_sync);
    // Published only once the provider exists, so a validation on another thread sees either no
    // store or a finished one.
    m_userStore = made;
    return status;
}

tagEnumStatusCode QxServerEndpoint::getSecurityConfigArray(unsigned int& count,
                                                           OpcUa_Endpoint_SecurityPolicyConfiguration*& array) {
    // The outputs are cleared first and set again only on full success. The caller can therefore
    // pass them to freeSecurityConfigArray whatever the status was.
    count = 0;
    array = nullptr;
    // Held until the array is filled, so that the number of entries and their contents belong to
    // the same configuration.
    SyncLock guard(m_configSync);
    const size_t total = m_securityConfigurations.size();
    if (total == 0) return QxStatus(OpcUa_Good);
    // Up to 65535 entries are accepted; 65536 is refused before the size is calculated and
    // narrowed to 32 bits.
    if (total > 0xFFFFu) return QxStatus(OpcUa_BadOutOfMemory);
    OpcUa_Endpoint_SecurityPolicyConfiguration* built = static_cast<OpcUa_Endpoint_SecurityPolicyConfiguration*>(
        OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(total * sizeof(OpcUa_Endpoint_SecurityPolicyConfiguration))));
    if (built == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // All entries are initialised before the first one is filled. If entry 1 of 3 fails, the
    // cleanup clears all three strings, including the one at index 2 that was never reached.
    for (size_t i = 0; i < total; ++i) {
        OpcUa_String_Initialize(&built[i].sSecurityPolicyUri);
        built[i].pbsClientCertificate = nullptr;
        built[i].uMessageSecurityModes = 0;
    }
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    for (size_t i = 0; i < total && !QxStatusIsBad(status); ++i) {
        // Translates the mode number into a bit mask: modes 1, 2 and 3 become the bits 1, 2 and 4,
        // so mode 3 must not be passed through as 3, which would mean modes 1 and 2 together. Mode
        // 0 sets no bit, and any other number fails the whole array.
        switch (static_cast<unsigned int>(m_securityConfigurations[i].mode)) {
            case 0: built[i].uMessageSecurityModes = 0; break;
            case 1: built[i].uMessageSecurityModes = 1; break;
            case 2: built[i].uMessageSecurityModes = 2; break;
            case 3: built[i].uMessageSecurityModes = 4; break;
            default: status = QxStatus(OpcUa_BadInvalidArgument); break;
        }
        if (!QxStatusIsBad(status))
            status = UaHelper::SetUtf8OpcUa_String(&built[i].sSecurityPolicyUri, m_securityConfigurations[i].policyUri);
    }
    if (QxStatusIsBad(status)) {
        freeSecurityConfigArray(static_cast<unsigned int>(total), built);
        return status;
    }
    count = static_cast<unsigned int>(total);
    array = built;
    return status;
}

// The count must be the number of entries allocated, as each string is cleared. The client
// certificate pointers need no release because getSecurityConfigArray leaves them null.
void QxServerEndpoint::freeSecurityConfigArray(unsigned int count, OpcUa_Endpoint_SecurityPolicyConfiguration* array) {
    if (array == nullptr) return;
    for (unsigned int i = 0; i < count; ++i) OpcUa_String_Clear(&array[i].sSecurityPolicyUri);
    OpcUa_Memory_Free(array);
}

tagEnumStatusCode QxServerEndpoint::open_API() {
    // Held for the whole open, so a close or a second open waits until this one has succeeded or
    // cleaned up.
    SyncLock openGuard(m_openCloseSync);
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    ByteStringStruct certificate;
    if (!application.isNull()) application->getInstanceCertificate(certificate);
    const std::string url = getUrl_API();
    // Also true when there is no application, because the certificate then stays as it was
    // constructed.
    const bool noCertificateLoaded = certificate.getData() == nullptr || certificate.getLength() == 0;
    /* The first policy that signs or encrypts with the application's key
     * (empty: none does, the endpoint can open without certificate and key). */
    std::string keyedPolicy;
    {
        SyncLock guard(m_configSync);
        std::vector<std::string> policies;
        for (const SecurityConfiguration& configuration : m_securityConfigurations)
            policies.push_back(configuration.policyUri);
        // Marks where the endpoint's own policies end and those of the user token policies begin.
        // With two configurations and one token policy that names its own URI it is 2, so the
        // check below passes true for indexes 0 and 1 and false for index 2.
        const size_t endpointPolicies = policies.size();
        for (const auto& entry : m_userTokenPolicies)
            if (entry.second->m_securityPolicyUri != nullptr && entry.second->m_securityPolicyUri[0] != '\0')
                policies.push_back(entry.second->m_securityPolicyUri);
        for (const std::string& policy : policies)
            if (keyedPolicy.empty() && !policy.empty() && policy != OpcUa_SecurityPolicy_None) keyedPolicy = policy;
        // An https address needs a key even if every policy is None. The scheme is compared
        // without regard to case, so "HTTPS:" counts too, and a policy already found keeps its
        // place in the message.
        if (keyedPolicy.empty() && url.size() >= 6 && strncasecmp(url.c_str(), "https:", 6) == 0)
            keyedPolicy = "HTTPS (its TLS)";
        if (!keyedPolicy.empty() && noCertificateLoaded) {
            EP_LOG(Error, "Cannot open the endpoint " << url << ": its security policy " << keyedPolicy
                                                      << " needs the application instance certificate and private key, "
                                                         "and the application has none (none was loaded when it "
                                                         "started: see loadCertificate and loadPrivateKey); an endpoint "
                                                         "offering only the security policy None needs neither");
            EP_LOG(Error, "Endpoint security policy " << keyedPolicy
                                                      << " is not supported by application instance certificate");
            return QxStatus(OpcUa_BadConfigurationError);
        }
        // Every collected policy is checked, including None and empty ones, and the first refusal
        // ends the open. Returning directly is fine up to here, as nothing has been acquired yet
        // that needs the cleanup at the end.
        for (size_t i = 0; i < policies.size(); ++i) {
            const tagEnumStatusCode checked =
                FoundationStack::checkSecurityConfiguration(url, certificate, policies[i], i < endpointPolicies);
            if (QxStatusIsBad(checked)) {
                EP_LOG(Error, "Endpoint security policy " << policies[i]
                                                          << " is not supported by application instance certificate");
                return checked;
            }
        }
    }
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    if (!diagnostics.isNull()) diagnostics->createOstrikSpecificVariables();
    // Has to return before initOpcUaData and must not reach the common cleanup: the first would
    // overwrite the key, certificate and handle of the running endpoint, the second would mark it
    // closed and release them.
    if (getIsOpen_API()) {
        EP_LOG(Error, "Endpoint is already open.");
        return QxStatus(OpcUa_BadInvalidState);
    }
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    bool withoutPolicy;
    {
        SyncLock guard(m_configSync);
        withoutPolicy = m_userTokenPolicies.empty();
    }
    if (withoutPolicy) {
        EP_LOG(Error, "Reject to open Endpoint because no UserIdentityToken is configured.");
        result = QxStatus(OpcUa_BadConfigurationError);
    }
    // From here on a failure is kept in result instead of being returned, so that control reaches
    // the cleanup at the end.
    initOpcUaData();
    OpcUa_Endpoint* handle = nullptr;
    unsigned int count = 0;
    OpcUa_Endpoint_SecurityPolicyConfiguration* array = nullptr;
    // Tested even if the token policies were already found missing, so both causes are logged;
    // BadInvalidState then replaces the earlier status. The later uses of application rely on this
    // test, since they run only while result is not bad.
    if (application.isNull() || !application->isStarted()) {
        EP_LOG(Error,
               "Application has not yet been started. Endpoints can only be opened after an application is started.");
        result = QxStatus(OpcUa_BadInvalidState);
    }
    if (!QxStatusIsBad(result)) result = setupUserAuthentication();
    bool noKey = false;
    if (!QxStatusIsBad(result)) {
        // The key goes into the member, not a local, because the stack is given a pointer to it
        // below.
        const tagEnumStatusCode key = application->copyPrivateKey(m_privateKey);
        // BadInvalidState: the application holds no key.
        noKey = key == QxStatus(OpcUa_BadInvalidState) || (!QxStatusIsBad(key) && m_privateKey.Key.Length == 0);
        if (QxStatusIsBad(key) && !noKey) {
            EP_LOG(Error, "Failed to get the private key: " << StatusName(key));
            result = key;
        }
    }
    bool noCertificate = false;
    if (!QxStatusIsBad(result)) {
        const tagEnumStatusCode copied = certificate.get(m_certificate);
        if (QxStatusIsBad(copied)) {
            EP_LOG(Error, "Failed to get the application instance certificate: " << StatusName(copied));
            result = copied;
        }
        // Can only be true here when keyedPolicy is empty: a keyed policy without a certificate
        // has already been refused above.
        noCertificate = !QxStatusIsBad(copied) && m_certificate.Length <= 0;
    }
    /* Without a key only the security policy None can be served: a policy
     * that signs or decrypts is refused here, naming what is missing. An
     * endpoint of None alone goes on with neither; its endpoint descriptions
     * then carry no certificate, and the stack's listener takes the empty
     * key. Not a fault, so no Error or Warning record. */
    if (!QxStatusIsBad(result) && noKey && !keyedPolicy.empty()) {
        EP_LOG(Error, "Cannot open the endpoint " << url << ": its security policy " << keyedPolicy
                                                  << " needs the application's private key, and the application has "
                                                     "none (none was loaded when it started: see loadPrivateKey)");
        result = QxStatus(OpcUa_BadConfigurationError);
    } else if (!QxStatusIsBad(result) && noKey && !noCertificate) {
        EP_LOG(Warning, "The endpoint " << url << " opens with the application instance certificate but without "
                                                  "its private key (none was loaded): it offers only the security "
                                                  "policy None, and its endpoint descriptions carry the certificate");
    } else if (!QxStatusIsBad(result) && noCertificate) {
        EP_LOG(Info, "The endpoint " << url << " opens without an application instance certificate: it offers only "
                                               "the security policy None, and its endpoint descriptions carry none");
    }
    /* A certificate that is not the public half of the key fails every
     * secured connection later, at the peer's first signature check: refused
     * here, naming both files. A certificate out of its validity is only
     * written down (peers decide whether they accept it). */
    if (!QxStatusIsBad(result) && !noKey && !noCertificate) {
        FoundationStack::OwnCertificateCheck check;
        const tagEnumStatusCode checked = FoundationStack::checkOwnCertificate(m_certificate, m_privateKey, check);
        std::string certificateFile, keyFile;
        application->getCertificateFiles(certificateFile, keyFile);
        const std::string files = "the application instance certificate ('" + certificateFile +
                                  "') and the private key ('" + keyFile + "')";
        // A check that could not be carried out does not stop the open; only a definite mismatch
        // does.
        if (QxStatusIsBad(checked)) {
            EP_LOG(Warning, "The endpoint " << url << " could not check whether " << files
                                            << " belong together: " << StatusName(checked));
        } else if (!check.keyMatches) {
            EP_LOG(Error, "Cannot open the endpoint " << url << ": " << files
                                                      << " do not belong together (the key is not the private half "
                                                         "of the certificate's public key); every secured connection "
                                                         "would fail");
            result = QxStatus(OpcUa_BadConfigurationError);
        } else if (check.validity != 0) {
            EP_LOG(Warning, "The endpoint " << url << " opens with an application instance certificate ('"
                                            << certificateFile << "') that is "
                                            << (check.validity < 0 ? "not yet valid" : "no longer valid")
                                            << ": valid from " << check.notBefore << " to " << check.notAfter
                                            << "; peers that check its dates refuse it");
        }
    }
    if (!QxStatusIsBad(result)) {
        result = getSecurityConfigArray(count, array);
        if (QxStatusIsBad(result))
            EP_LOG(Error, "Failed to get the array of security configurations : " << StatusName(result));
    }
    if (!QxStatusIsBad(result)) {
        result = FoundationStack::stackCreateEndpoint(&handle);
        if (QxStatusIsBad(result)) EP_LOG(Error, "Failed to create the stack endpoint : " << StatusName(result));
    }
    if (!QxStatusIsBad(result)) {
        const bool allInterfaces = !isRestrictedToSingleInterface_API();
        result = FoundationStack::stackOpenEndpoint(handle, url.c_str(), allInterfaces, &m_certificate, &m_privateKey,
                                                    count, array);
        // The address tried, so that a port in use (or a host not of this machine) shows which.
        if (QxStatusIsBad(result))
            EP_LOG(Error, "Failed to open the stack endpoint : "
                              << StatusName(result) << " (listening for " << url
                              << (allInterfaces ? " on every interface" : " on its host's address")
                              << (result == QxStatus(OpcUa_BadCommunicationError)
                                      ? " failed: is its port in use by another program?)"
                                      : ")"));
        else
            EP_LOG(Info, "Endpoint has been opened: " << url);
    }
    // Runs on success and failure alike, as the array serves only the call that opens the stack
    // endpoint. If it was never built, it is null and nothing happens.
    freeSecurityConfigArray(count, array);
    if (!QxStatusIsBad(result)) {
        void* ownHandle;
        {
            SyncLock guard(m_sync);
            // Remembers the value the field had before the open, so that a failed registration can
            // put it back.
            ownHandle = m_stackEndpoint;
            m_isOpen = true;
            m_stackEndpoint = handle;
            m_stackHandle = handle;
        }
        // Called after the handle is stored, because the registry identifies the endpoint by it,
        // and after m_sync is released, because the application is not called under that lock.
        result = application->addOpenEndpoint(this);
        // Leaves the key, certificate and user store in place; they are released by clearOpcUaData
        // when the endpoint closes.
        if (!QxStatusIsBad(result)) return result;
        EP_LOG(Error, "Failed to register open endpoint in application: " << StatusName(result));
        SyncLock guard(m_sync);
        m_stackEndpoint = ownHandle;
        // Reset so that clearOpcUaData below does not delete the handle again after the next block
        // has closed and deleted it.
        m_stackHandle = nullptr;
    }
    // Null if a step before stackCreateEndpoint failed. A handle that was created but could not be
    // opened is also closed and deleted here.
    if (handle != nullptr) {
        FoundationStack::stackCloseEndpoint(handle);
        FoundationStack::stackDeleteEndpoint(&handle);
    }
    {
        SyncLock guard(m_sync);
        m_isOpen = false;
    }
    clearOpcUaData();
    return result;
}

tagEnumStatusCode QxServerEndpoint::openWithoutStack() {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // Registered first and marked open only on success, so a refused registration leaves the
    // endpoint closed. No stack handle is set, which is how close recognises this case.
    const tagEnumStatusCode status = application->addOpenEndpoint(this);
    if (!QxStatusIsBad(status)) setOpenState(true);
    return status;
}

tagEnumStatusCode QxServerEndpoint::close() {
    SyncLock openGuard(m_openCloseSync);
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    OpcUa_Endpoint* handle;
    bool open;
    {
        // Handle and flag are read together, and the lock is released before the stack is asked to
        // close.
        SyncLock guard(m_sync);
        handle = m_stackHandle;
        open = m_isOpen;
    }
    if (!open) {
        // Nothing is open, yet a stack endpoint left over from a failed open would leak.
        if (handle != nullptr) clearOpcUaData();
        // An entry that a concurrent open without the stack made must not outlive the endpoint's close.
        if (!application.isNull()) application->removeOpenEndpoint(this);
        return QxStatus(OpcUa_BadInvalidState);
    }
    // An endpoint put into the open state without the stack has no stack endpoint to stop.
    const tagEnumStatusCode result =
        handle != nullptr ? FoundationStack::stackCloseEndpoint(handle) : QxStatus(OpcUa_Good);
    struct Deletion {
        KwCmnPointer<QxServerDeleteSessionTransaction> transaction;
        NaltoUtil::Event* event;
    };
    std::vector<Deletion> deletions;
    /* The endpoint leaves the application's open registry (found by its stack
     * handle, which the block below resets) before m_sync is taken: the
     * application is never called under m_sync. */
    if (!application.isNull()) application->removeOpenEndpoint(this);
    {
        SyncLock guard(m_sync);
        // The locks nest in the order m_openCloseSync, m_sync, session lock; code that takes a
        // session's lock first must not then wait for m_sync.
        for (auto& entry : m_sessions) {
            QxServerSession* session = entry.second.get();
            SyncLock sessionGuard(session->getLock());
            // Open requests are aborted even for a session already scheduled for removal. Such a
            // session gets no second deletion, and close does not wait for the one under way.
            session->abortOpenRequests(nullptr);
            if (session->isScheduledForRemoval()) continue;
            NaltoUtil::Event* event = new (std::nothrow) NaltoUtil::Event();
            if (event != nullptr && !event->create(true, false)) {
                delete event;
                event = nullptr;
            }
            // Without an event the deletion is still made; close then does not wait for it.
            KwCmnPointer<QxServerDeleteSessionTransaction> transaction(
                new (std::nothrow) QxServerDeleteSessionTransaction(session, true, event));
            if (transaction.isNull()) {
                // No transaction took over the event, so it is deleted here. The session is left
                // out of this round while the others continue.
                delete event;
                EP_LOG(Error, "Could not create the deletion of session " << entry.first);
                continue;
            }
            deletions.push_back({transaction, event});
        }
        m_isOpen = false;
        // The field takes the object's own address, so it no longer refers to the stack endpoint
        // that is about to be deleted.
        m_stackEndpoint = this;
        // Reset before clearOpcUaData so that the stack endpoint survives until the sessions are
        // gone; the local handle is what the last step deletes. The call also locks m_sync again
        // while it is held here, so it depends on a lock that its holder may take twice.
        m_stackHandle = nullptr;
        clearOpcUaData();
    }
    // Started only after m_sync is released, and all of them before the first wait.
    for (Deletion& deletion : deletions) deletion.transaction->start();
    for (Deletion& deletion : deletions) {
        // Waits without a time limit while m_openCloseSync is held, so a session deletion that
        // does not finish holds up every later open and close as well. The event may be deleted
        // only after this wait, because the transaction was given a plain pointer to it.
        if (deletion.event != nullptr) deletion.event->waitFor(NaltoUtil::Event::Infinite);
        deletion.transaction = nullptr;
        delete deletion.event;
    }
    FoundationStack::stackDeleteEndpoint(&handle);
    return result;
}

tagEnumStatusCode QxServerEndpoint::close_API() { return close(); }

tagEnumStatusCode QxServerEndpoint::validateUserCertificate_API(const ByteStringStruct* certificate) {
    if (certificate == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    std::shared_ptr<UserCertificateStore> userStore;
    {
        SyncLock guard(m_sync);
        // The copied reference keeps provider and configuration alive for the rest of the call,
        // even if close drops the endpoint's own reference meanwhile. Validation itself then runs
        // without m_sync.
        userStore = m_userStore;
    }
    if (!userStore) return QxStatus(OpcUa_BadInvalidState);
    // Loaded once, so the null test and the call use the same value. The hook runs before the
    // certificate is copied and has no say in the result.
    const UserCertificateCheckHook hook = s_userCertificateCheckHook.load();
    if (hook != nullptr) hook(*certificate);
    OpcUa_ByteString bytes;
    OpcUa_ByteString_Initialize(&bytes);
    tagEnumStatusCode status = certificate->get(bytes);
    if (QxStatusIsBad(status)) {
        OpcUa_ByteString_Clear(&bytes);
        return status;
    }
    OpcUa_PKIProvider* provider = &userStore->provider;
    void* store = nullptr;
    // The store is opened and closed for each validation, so concurrent calls share the provider
    // but not a store handle.
    status = QxStatus(OpcUa_PKIProvider_OpenCertificateStore(provider, &store));
    if (!QxStatusIsBad(status)) {
        OpcUa_Int32 validationCode = 0;
        status = QxStatus(OpcUa_PKIProvider_ValidateCertificate(provider, &bytes, store, &validationCode));
        // A failure to close is only logged: the caller still gets the verdict of the validation.
        // The separate validation code is not passed on, only the status.
        if (OpcUa_IsBad(OpcUa_PKIProvider_CloseCertificateStore(provider, &store)))
            EP_LOG(Error, "An error occurred while closing the certificate store for user certificates");
    }
    OpcUa_ByteString_Clear(&bytes);
    return status;
}
