/*
 * Holds the process-wide stack adapter and its certificate work: the PKI configuration, the
 * providers made from it, certificate validation, key and certificate loading, certificate
 * signatures, and URI and URL checks. initializePKI or initializeTrustAllPKI fills m_pkiConfig and
 * lets createPkiProvider build two things from it, m_pkiProvider and a shared validation store
 * with its own copy of the configuration. m_pkiMutex guards this state and is recursive, because
 * both initializers call terminatePKI while holding it. Validation takes a reference to the store
 * under that lock and works without it, so a concurrent terminatePKI does not pull the store away.
 * The singleton itself has a separate mutex.
 */
#include "foundationstack.h"
#include "securechannel.h"
#include "core/stackadapter/pkistorecopy.h"

#include <mutex>
#include <new>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/types/bytestringstruct.h"
#include "core/types/uahelper.h"
#include "nalto_log.h"
#include "opcua_clientapi.h"
#include "opcua_datetime.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "opcua_p_memory.h"
#include "opcua_p_openssl.h"
#include "opcua_p_openssl_x509.h"
#include "opcua_p_utilities.h"
#include "opcua_types.h"
#include "opcua_utilities.h"
#include "qx_enumerations.h"

// Read and exchanged under g_foundationStackInstanceMutex; callers get a smart pointer copied
// while that lock is held, so a replacement at the same moment cannot hand out a half-changed
// pointer.
KwCmnPointer<FoundationStack> FoundationStack::m_instance;

namespace {
// Threads may end at the same time; each must find the same singleton.
std::mutex g_foundationStackInstanceMutex;
}  // namespace

// Starts with no PKI at all; the service table is the only thing built here, and the destructor
// frees it again.
FoundationStack::FoundationStack()
    : m_pkiInitialized(false),
      m_checkUrlMatch(false),
      m_pPlatformCallTable(nullptr),
      m_platformLayerInitialized(false),
      m_proxyStubInitialized(false),
      m_maxParallelChannels(0),
      m_pWorkItemProcessor(nullptr) {
    // Zeroed, the configuration has PkiType 0 and null locations. clientPkiStore reads that type
    // as "no store configured", and clearPkiConfig finds nothing to free.
    memset(&m_pkiConfig, 0, sizeof(m_pkiConfig));
    memset(&m_pkiProvider, 0, sizeof(m_pkiProvider));
    buildServiceTable();
}

// The PKI goes first, while the whole object is still intact; the qualified call names this
// class's own version, since no derived part exists any more during destruction.
FoundationStack::~FoundationStack() {
    FoundationStack::terminatePKI();
    freeServiceTable();
    // An adapter released without terminate must not leave its thread running on freed memory.
    if (m_pWorkItemProcessor != nullptr) {
        // The wait follows only a stop that was accepted; after a refused stop it might never
        // return.
        if (!QxStatusIsBad(m_pWorkItemProcessor->stop())) m_pWorkItemProcessor->wait(0xFFFFFFFFu);
        delete m_pWorkItemProcessor;
        m_pWorkItemProcessor = nullptr;
    }
}

// Creates the adapter on first use. The allocation does not throw, so the result is null when
// memory is short and callers have to test isNull().
KwCmnPointer<FoundationStack> FoundationStack::instance() {
    std::lock_guard<std::mutex> guard(g_foundationStackInstanceMutex);
    if (m_instance.isNull()) m_instance = new (std::nothrow) FoundationStack();
    return m_instance;
}

// Unlike instance(), this creates nothing: the result is null as long as no adapter has been made
// or installed.
KwCmnPointer<FoundationStack> FoundationStack::installedInstance() {
    std::lock_guard<std::mutex> guard(g_foundationStackInstanceMutex);
    return m_instance;
}

// Returns the new adapter, not the old one. Passing null uninstalls the current adapter, and the
// next instance() call then makes a fresh one.
KwCmnPointer<FoundationStack> FoundationStack::replaceInstance(FoundationStack* next) {
    // Locals are destroyed in reverse order, so the guard declared below unlocks before this
    // reference goes. If it is the last one, the destructor may wait for the work item thread, and
    // a thread that calls instance() while ending would block for good if the mutex were still
    // held.
    KwCmnPointer<FoundationStack> replaced;  // released after the lock
    std::lock_guard<std::mutex> guard(g_foundationStackInstanceMutex);
    replaced = m_instance;
    m_instance = next;
    return m_instance;
}

void FoundationStack::cleanupThreadState() {
    /* The platform layer's function is called directly, not through the
     * stack's call table, so the thread's state is freed whether or not the
     * stack is initialised: a thread ending while the stack is down does not
     * keep its error queue. */
    OpcUa_P_OpenSSL_Thread_Cleanup();
}

// Goes through instance(), so a thread that ends before any adapter exists causes one to be made;
// null remains only when that allocation fails.
void QxCleanupThreadInternal() {
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (!stack.isNull()) stack->cleanupThreadState();
}

namespace {

// A zero-terminated copy in stack memory; null when it cannot be allocated.
char* StackCopy(const std::string& text) {
    // The allocator takes a 32-bit size and one byte is added for the terminator: a text of
    // 0xFFFFFFFF bytes would wrap to a request for 0 bytes, while 0xFFFFFFFE still fits.
    if (text.size() >= 0xFFFFFFFFu) return nullptr;
    char* copy = static_cast<char*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(text.size() + 1)));
    if (copy != nullptr) memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

/* Why a certificate or key file could not be read, in the system's words
 * ("No such file or directory", "Permission denied", "not a regular file"),
 * or what else was wrong with it once it reads: a load's status alone
 * (BadInvalidArgument) does not say which. Opened without blocking, so that
 * a FIFO in its place does not hang the check. */
std::string FileProblem(const std::string& path, const char* content) {
    if (path.empty()) return "no file given";
    // O_CLOEXEC keeps the descriptor out of a program started by another thread in the meantime.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        char text[128];
        // Saved at once, because a later library call may overwrite errno.
        const int number = errno;
        // The returned pointer is used, not the buffer: the GNU form may answer with a constant
        // text and leave the buffer untouched. The conversion to std::string copies it before the
        // buffer goes out of scope.
        return ::strerror_r(number, text, sizeof text);
    }
    struct stat info;
    // A directory can be opened read-only without an error, so only the file type tells it apart
    // from a real key or certificate file.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) return "not a regular file";
    return std::string("it reads, but holds no ") + content;
}

/* " (<FileProblem>)" for a load that failed on the file; nothing for one
 * that failed for want of a provider or memory, which the status names. */
std::string FileReason(tagEnumStatusCode status, const std::string& path, const char* content) {
    // The upper 16 bits of a status name the condition and the lower 16 carry detail flags, so the
    // flags are masked off before comparing.
    const unsigned int code = static_cast<unsigned int>(status) & 0xFFFF0000u;
    if (code == OpcUa_BadNotSupported || code == OpcUa_BadOutOfMemory) return "";
    return " (" + FileProblem(path, content) + ")";
}

// Accepts null, so callers can pass copies that were never made. The text must be zero-terminated
// when it is secret, since the wipe runs up to the terminator.
void FreeStackCopy(char* copy, bool secret) {
    if (copy == nullptr) return;
    if (secret) {
        // Writes through a volatile pointer have to be carried out; plain writes to memory that is
        // freed right afterwards could be optimised away and leave the password in the heap.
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
    // The provider reads the configuration's texts, which terminatePKI frees.
    std::lock_guard<std::recursive_mutex> pkiGuard(m_pkiMutex);
    const OpcUa_StatusCode created = OpcUa_PKIProvider_Create(&m_pkiConfig, &provider);
    if (OpcUa_IsBad(created)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Failed to create PKI provider");
        OpcUa_PKIProvider_Delete(&provider);
        return QxStatus(created);
    }
    // Both copies are made before either is tested; if one fails, the status stays BadOutOfMemory
    // and the other is still freed at the end.
    char* path = StackCopy(fileName);
    char* secret = StackCopy(password);
    tagEnumStatusCode status = QxStatus(OpcUa_BadOutOfMemory);
    if (path != nullptr && secret != nullptr) {
        // An operation slot of a provider may be empty, so it is tested before the call. The
        // resulting BadNotSupported also keeps the retry loop below from calling through the null
        // pointer.
        status = provider.LoadPrivateKeyFromFile == nullptr
                     ? QxStatus(OpcUa_BadNotSupported)
                     : QxStatus(provider.LoadPrivateKeyFromFile(path, OpcUa_Crypto_Encoding_PEM, secret, &key.Key));
        /* A file that opens but holds no PEM key may be DER or PKCS#12; the
         * PEM answer stands when neither reads either. */
        if (QxStatusIsBad(status) && static_cast<unsigned int>(status) != OpcUa_BadInvalidArgument &&
            static_cast<unsigned int>(status) != OpcUa_BadNotSupported) {
            for (OpcUa_P_FileFormat format : {OpcUa_Crypto_Encoding_DER, OpcUa_Crypto_Encoding_PKCS12}) {
                // Drops whatever the previous attempt left in the key before the next one writes
                // to it. The status is not touched here, which is how the PEM answer survives when
                // both other formats fail.
                OpcUa_ByteString_Clear(&key.Key);
                if (!OpcUa_IsBad(provider.LoadPrivateKeyFromFile(path, format, secret, &key.Key))) {
                    status = QxStatus(OpcUa_Good);
                    break;
                }
            }
            if (QxStatusIsBad(status)) OpcUa_ByteString_Clear(&key.Key);
        }
        if (static_cast<unsigned int>(status) != OpcUa_Good) {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Failed to load private key: '"
                          << fileName << "'" << ", error: " << QxGetEnumStatusCodeString(status)
                          << FileReason(status, fileName,
                                        "RSA private key in PEM, DER or PKCS#12 form readable with the password "
                                        "given"));
        } else {
            key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        }
    }
    FreeStackCopy(path, false);
    FreeStackCopy(secret, true);
    OpcUa_PKIProvider_Delete(&provider);
    return status;
}

// ---------------------------------------------------------------- certificate store and certificates

namespace {

// Stack copy of a location; null for the empty text (not given).
char* LocationCopy(const std::string& text) { return text.empty() ? nullptr : StackCopy(text); }

// The URIs of the signature algorithms a certificate may carry, by the crypto library's number.
const char* SignatureAlgorithmUri(unsigned int nid) {
    switch (nid) {
        case 65:  // sha1WithRSAEncryption
            return "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
        case 668:  // sha256WithRSAEncryption
            return "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
        case 669:  // sha384WithRSAEncryption
            return "http://www.w3.org/2001/04/xmldsig-more#rsa-sha384";
        case 670:  // sha512WithRSAEncryption
            return "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512";
        case 671:  // sha224WithRSAEncryption
            return "http://www.w3.org/2001/04/xmldsig-more#rsa-sha224";
        default:
            return nullptr;
    }
}

// A stack byte string that refers to the record's bytes without owning them.
OpcUa_ByteString BorrowedBytes(const ByteStringStruct& bytes) {
    // The result is valid only while the record lives unchanged, and it must not be passed to a
    // clear function, which would free memory the record owns. Missing data becomes length -1, the
    // stack's form of a null byte string, as opposed to 0 for an empty one.
    OpcUa_ByteString borrowed;
    borrowed.Length = bytes.getData() != nullptr ? static_cast<OpcUa_Int32>(bytes.getLength()) : -1;
    borrowed.Data = const_cast<OpcUa_Byte*>(bytes.getData());
    return borrowed;
}

/* Bytes that the platform layer allocated itself go back to it directly, so
 * that they are freed whether or not the stack is up. */
void FreePlatformBytes(OpcUa_ByteString& bytes) {
    if (bytes.Data != nullptr) OpcUa_P_Memory_Free(bytes.Data);
    bytes.Data = nullptr;
    bytes.Length = -1;
}

}  // namespace

// Run this only after the provider made from the configuration is deleted, since the provider
// keeps a pointer to it. The final zeroing makes a second call harmless.
void FoundationStack::clearPkiConfig() {
    FreeStackCopy(m_pkiConfig.CertificateTrustListLocation, false);
    FreeStackCopy(m_pkiConfig.IssuerCertificateListLocation, false);
    FreeStackCopy(m_pkiConfig.CertificateRevocationListLocation, false);
    // Only for the OpenSSL type is the override slot a text copied by initializePKI. For the
    // override type it points to the static operation table of initializeTrustAllPKI, which must
    // not be freed.
    if (m_pkiConfig.PkiType == OpcUa_P_PKI_Type_OpenSSL)
        FreeStackCopy(static_cast<char*>(m_pkiConfig.Override), false);
    memset(&m_pkiConfig, 0, sizeof(m_pkiConfig));
}

/* A deep copy of the configuration (the provider keeps a pointer to it)
 * and a provider made from it; the last holder deletes both. */
struct FoundationStack::ValidationStore : PkiStoreCopy {
    // False when a text cannot be copied or the provider cannot be made.
    bool make(const OpcUa_P_PKI_StoreConfig& from) { return copyFrom(from) && OpcUa_IsGood(createProvider()); }
};

// Gives a client channel the shared store together with a pointer to the configuration inside it.
// The pointer stays valid only as long as the caller keeps the store reference.
OpcUa_StatusCode FoundationStack::clientPkiStore(std::shared_ptr<ValidationStore>& store, OpcUa_Void*& config) {
    std::lock_guard<std::recursive_mutex> guard(m_pkiMutex);
    store.reset();
    config = nullptr;
    // No configuration is a valid state and answers Good with a null config, so a caller has to
    // look at config as well as at the status.
    if (m_pkiConfig.PkiType == 0) return OpcUa_Good;
    // A type is set but there is no usable store, for instance because its creation failed; this
    // is reported as an error so that it cannot be mistaken for the unconfigured case above.
    if (!m_pkiInitialized || !m_validationStore) return OpcUa_BadInternalError;
    store = m_validationStore;
    config = &store->config;
    return OpcUa_Good;
}

// The same as clientPkiStore for callers that do not know the store's type. The shared pointer to
// void keeps the original deleter, so the last holder still destroys a complete ValidationStore.
OpcUa_StatusCode FoundationStack::clientPkiStoreHold(std::shared_ptr<void>& store, OpcUa_Void*& config) {
    std::shared_ptr<ValidationStore> held;
    const OpcUa_StatusCode status = clientPkiStore(held, config);
    store = held;
    return status;
}

namespace {
// Atomic because a hook may be set or removed while other threads are validating.
std::atomic<FoundationStack::CertificateCheckHook> s_certificateCheckHook{nullptr};
}  // namespace

void FoundationStack::setCertificateCheckHook(CertificateCheckHook hook) { s_certificateCheckHook = hook; }

// Opens the store, validates and closes it again for each certificate. Only the validation's
// status is returned; the detailed validation code is not passed on.
tagEnumStatusCode FoundationStack::validateCertificate(const OpcUa_ByteString* certificate) {
    std::shared_ptr<ValidationStore> held;
    {
        std::lock_guard<std::recursive_mutex> guard(m_pkiMutex);
        if (!m_pkiInitialized) return QxStatus(OpcUa_BadInternalError);
        // From here the local reference keeps the provider and its configuration alive. The lock
        // ends with this block, so a slow validation does not hold up other PKI calls, and
        // terminatePKI may run meanwhile.
        held = m_validationStore;
    }
    if (!held) return QxStatus(OpcUa_BadInternalError);
    if (certificate == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Loaded once into a local: testing and then calling the atomic itself could find it set the
    // first time and null the second. The hook runs without the PKI lock and has no say in the
    // result.
    const CertificateCheckHook hook = s_certificateCheckHook.load();
    if (hook != nullptr) hook(*certificate);
    OpcUa_PKIProvider* provider = &held->provider;
    OpcUa_Void* store = nullptr;
    OpcUa_StatusCode status = provider->OpenCertificateStore != nullptr
                                  ? provider->OpenCertificateStore(provider, &store)
                                  : OpcUa_BadNotSupported;
    if (OpcUa_IsBad(status)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "FoundationStack",
                      "Failed to open certificate store.");
        return QxStatus(status);
    }
    OpcUa_Int32 validationCode = 0;
    status = provider->ValidateCertificate != nullptr
                 ? provider->ValidateCertificate(provider, const_cast<OpcUa_ByteString*>(certificate), store,
                                                 &validationCode)
                 : OpcUa_BadNotSupported;
    // A failed close is only logged, because the verdict on the certificate has already been
    // reached.
    if (provider->CloseCertificateStore == nullptr || OpcUa_IsBad(provider->CloseCertificateStore(provider, &store)))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "FoundationStack",
                      "Failed to close certificate store");
    return QxStatus(status);
}

// Expects m_pkiMutex to be held and m_pkiConfig to be filled. On failure the configuration is
// cleared too, which leaves the same state as after terminatePKI.
tagEnumStatusCode FoundationStack::createPkiProvider() {
    const OpcUa_StatusCode created = OpcUa_PKIProvider_Create(&m_pkiConfig, &m_pkiProvider);
    if (OpcUa_IsBad(created)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Failed to create PKI provider: " << QxGetEnumStatusCodeString(QxStatus(created)));
        OpcUa_PKIProvider_Delete(&m_pkiProvider);
        memset(&m_pkiProvider, 0, sizeof(m_pkiProvider));
        clearPkiConfig();
        return QxStatus(created);
    }
    // Validation gets a separate provider with a deep copy of the configuration, so that a
    // validation in progress does not depend on m_pkiProvider or m_pkiConfig, which terminatePKI
    // deletes and clears.
    std::shared_ptr<ValidationStore> store(new (std::nothrow) ValidationStore());
    if (!store || !store->make(m_pkiConfig)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Failed to create the PKI provider for certificate validation");
        store.reset();
    }
    // May be null here, and the call still succeeds: key loading and URI checks then work, while
    // validateCertificate and clientPkiStore answer BadInternalError, so no certificate is
    // accepted by default.
    m_validationStore = store;
    m_pkiInitialized = true;
    return QxStatus(OpcUa_Good);
}

// Replaces whatever configuration was there. The old one is torn down first, so a failure does not
// bring it back but leaves the adapter without PKI.
tagEnumStatusCode FoundationStack::initializePKI(const std::string& trustListLocation,
                                                 const std::string& issuerListLocation,
                                                 const std::string& revocationListLocation, unsigned int pkiType,
                                                 unsigned int flags, bool checkUrlMatch,
                                                 const std::string& dhParamFile) {
    std::lock_guard<std::recursive_mutex> guard(m_pkiMutex);
    FoundationStack::terminatePKI();
    m_pkiConfig.PkiType = static_cast<OpcUa_P_PKI_Types>(pkiType);
    m_pkiConfig.Flags = flags;
    m_pkiConfig.CertificateTrustListLocation = LocationCopy(trustListLocation);
    m_pkiConfig.IssuerCertificateListLocation = LocationCopy(issuerListLocation);
    m_pkiConfig.CertificateRevocationListLocation = LocationCopy(revocationListLocation);
    // A null copy has two meanings, location not given or out of memory; comparing with the source
    // text tells them apart, so an empty location is no error.
    bool copied = (trustListLocation.empty() || m_pkiConfig.CertificateTrustListLocation != nullptr) &&
                  (issuerListLocation.empty() || m_pkiConfig.IssuerCertificateListLocation != nullptr) &&
                  (revocationListLocation.empty() || m_pkiConfig.CertificateRevocationListLocation != nullptr);
    // Only the OpenSSL store reads a file name from the override slot.
    if (copied && pkiType == OpcUa_P_PKI_Type_OpenSSL && !dhParamFile.empty()) {
        m_pkiConfig.Override = StackCopy(dhParamFile);
        // The flag tells the store that the override slot holds a file name; it is set together
        // with the slot, and clearPkiConfig resets both if the copy failed.
        m_pkiConfig.Flags |= OpcUa_P_PKI_Flag_DhParamFile;
        copied = m_pkiConfig.Override != nullptr;
    }
    if (!copied) {
        clearPkiConfig();
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "initializePKI failed: BadOutOfMemory");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    const tagEnumStatusCode created = createPkiProvider();
    if (QxStatusIsBad(created)) return created;
    // Set only after the provider exists; after a failure it keeps the false that terminatePKI
    // gave it.
    m_checkUrlMatch = checkUrlMatch;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "FoundationStack",
                  "Secure channel: Reset number of max parallel channels");
    m_maxParallelChannels = 0;
    return QxStatus(OpcUa_Good);
}

// Accepts every peer certificate by putting its own open, validate and close operations in the
// place of the store's. It carries two things over from the previous configuration, the trust list
// location and the URI check setting.
tagEnumStatusCode FoundationStack::initializeTrustAllPKI() {
    // Only the slots set here replace the OpenSSL operations; the record outlives every provider made from it.
    static OpcUa_PKIProvider s_trustAll = [] {
        OpcUa_PKIProvider p;
        memset(&p, 0, sizeof(p));
        p.OpenCertificateStore = [](OpcUa_PKIProvider*, OpcUa_Void** store) -> OpcUa_StatusCode {
            // Its address serves merely as a non-null store handle; nothing reads or writes the
            // integer.
            static int s_store = 0;
            if (store != nullptr) *store = &s_store;
            return OpcUa_Good;
        };
        p.ValidateCertificate = [](OpcUa_PKIProvider*, OpcUa_ByteString*, OpcUa_Void*,
                                   OpcUa_Int32* code) -> OpcUa_StatusCode {
            if (code != nullptr) *code = 0;
            return OpcUa_Good;
        };
        p.CloseCertificateStore = [](OpcUa_PKIProvider*, OpcUa_Void** store) -> OpcUa_StatusCode {
            if (store != nullptr) *store = nullptr;
            return OpcUa_Good;
        };
        return p;
    }();
    std::lock_guard<std::recursive_mutex> guard(m_pkiMutex);
    // The trust list location stays: secured endpoints are only opened with a configured store.
    const std::string trust =
        m_pkiConfig.CertificateTrustListLocation != nullptr ? m_pkiConfig.CertificateTrustListLocation : "";
    // Trusting every certificate says nothing about whose it is: the application URI check stays as it was.
    const bool checkUrlMatch = m_checkUrlMatch;
    // Frees the trust list text and resets the URI check flag, which is why both were copied to
    // locals beforehand.
    FoundationStack::terminatePKI();
    m_checkUrlMatch = checkUrlMatch;
    m_pkiConfig.PkiType = OpcUa_P_PKI_Type_Override;
    m_pkiConfig.Override = &s_trustAll;
    m_pkiConfig.CertificateTrustListLocation = LocationCopy(trust);
    if (!trust.empty() && m_pkiConfig.CertificateTrustListLocation == nullptr) {
        clearPkiConfig();
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    const tagEnumStatusCode created = createPkiProvider();
    if (QxStatusIsBad(created)) return created;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, "FoundationStack",
                  "Every peer certificate is trusted");
    return QxStatus(OpcUa_Good);
}

namespace {
// Refuses 0 and then leaves the previous limit in force. Relaxed order is enough because each
// limit is a number on its own and no other data is published with it.
tagEnumStatusCode StoreLimit(std::atomic<unsigned int>& limit, unsigned int value, const char* name) {
    if (value == 0) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "FoundationStack",
                      "Refused the setting " << name << " = 0: BadInvalidArgument");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    limit.store(value, std::memory_order_relaxed);
    return QxStatus(OpcUa_Good);
}
}  // namespace

tagEnumStatusCode FoundationStack::setMaxUserSecretBlocks(unsigned int blocks) {
    return StoreLimit(m_maxUserSecretBlocks, blocks, "maximum user secret blocks");
}
tagEnumStatusCode FoundationStack::setActivationDeadline(unsigned int milliseconds) {
    return StoreLimit(m_activationDeadlineMs, milliseconds, "activation deadline");
}
tagEnumStatusCode FoundationStack::setMaxUnactivatedSessionsPerChannel(unsigned int count) {
    return StoreLimit(m_maxUnactivatedPerChannel, count, "maximum unactivated sessions per channel");
}
tagEnumStatusCode FoundationStack::setMaxUnactivatedSessions(unsigned int count) {
    return StoreLimit(m_maxUnactivated, count, "maximum unactivated sessions");
}

// Can be called at any time, also when nothing was initialized, and answers Good in each case. The
// order matters: the provider is deleted before clearPkiConfig frees the texts it points to.
tagEnumStatusCode FoundationStack::terminatePKI() {
    std::lock_guard<std::recursive_mutex> guard(m_pkiMutex);
    if (m_pkiInitialized) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "FoundationStack",
                      "Secure channel: The maximum number of parallel channels was " << m_maxParallelChannels);
        m_maxParallelChannels = 0;
    }
    if (m_pkiInitialized) OpcUa_PKIProvider_Delete(&m_pkiProvider);
    // Clears the operation slots as well, so that no pointer into the deleted provider is left
    // behind.
    memset(&m_pkiProvider, 0, sizeof(m_pkiProvider));
    m_validationStore.reset();  // a validation still running keeps its own reference
    m_pkiInitialized = false;
    m_checkUrlMatch = false;
    clearCryptoProviderMap();
    clearPkiConfig();
    return QxStatus(OpcUa_Good);
}

bool FoundationStack::getCheckUrlMatch() {
    std::lock_guard<std::recursive_mutex> guard(m_pkiMutex);
    return m_checkUrlMatch;
}

// Tries DER first and PEM second, and leaves the record empty on any failure. It calls the
// platform layer directly, and so the bytes go back through FreePlatformBytes and not through the
// stack's allocator.
tagEnumStatusCode FoundationStack::loadCertificate(ByteStringStruct& certificate, const std::string& path) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "FoundationStack",
                  "FoundationStack::loadCertificate");
    certificate.clear();
    char* file = const_cast<char*>(path.c_str());
    OpcUa_ByteString bytes;
    OpcUa_ByteString_Initialize(&bytes);
    OpcUa_StatusCode status = OpcUa_P_OpenSSL_X509_LoadFromFile(file, OpcUa_Crypto_Encoding_DER, nullptr, &bytes);
    // A file that opens but is not DER may be PEM.
    if (OpcUa_IsBad(status) && status != OpcUa_BadInvalidArgument) {
        FreePlatformBytes(bytes);
        if (OpcUa_IsGood(OpcUa_P_OpenSSL_X509_LoadFromFile(file, OpcUa_Crypto_Encoding_PEM, nullptr, &bytes)))
            status = OpcUa_Good;
    }
    tagEnumStatusCode result = QxStatus(status);
    if (OpcUa_IsBad(status)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "FoundationStack",
                      "Failed to load certificate: '" << path << "': " << QxGetEnumStatusCodeString(result)
                                                      << FileReason(result, path, "certificate in DER or PEM form"));
    } else {
        result = certificate.set(bytes);
        if (QxStatusIsBad(result)) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "FoundationStack",
                          "Failed to copy certificate: '" << path << "'");
        } else {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "FoundationStack",
                          "Certificate loaded: '" << path << "'");
        }
    }
    // The record has taken over the content through set() by now, so the loaded bytes are released
    // on success and failure alike.
    FreePlatformBytes(bytes);
    if (QxStatusIsBad(result)) certificate.clear();
    return result;
}

// Returns one cached provider for each policy URI. The caller borrows it: the map keeps it, and
// terminatePKI clears the map, so the pointer must not be kept beyond that or deleted by the
// caller.
tagEnumStatusCode FoundationStack::getCryptoProvider(OpcUa_CryptoProvider*& provider,
                                                     const std::string& securityPolicyUri) {
    provider = nullptr;
    // Held across lookup, creation and insertion, so two threads asking for the same new policy
    // cannot both create a provider and lose one of them.
    std::lock_guard<std::recursive_mutex> guard(m_pkiMutex);
    const auto found = m_cryptoProviders.find(securityPolicyUri);
    if (found != m_cryptoProviders.end()) {
        provider = found->second;
        return QxStatus(OpcUa_Good);
    }
    OpcUa_CryptoProvider* made = nullptr;
    const tagEnumStatusCode status = createCryptoProvider(made, securityPolicyUri);
    // Only an exact Good is cached. An Uncertain status is not bad by itself and would look like
    // success to the caller without a provider, so it becomes BadInternalError.
    if (status != QxStatus(OpcUa_Good)) return QxStatusIsBad(status) ? status : QxStatus(OpcUa_BadInternalError);
    m_cryptoProviders[securityPolicyUri] = made;
    provider = made;
    return QxStatus(OpcUa_Good);
}

// Fills the signature record from the signature found in the certificate. The record is cleared on
// entry and again on failure, so it must be initialized before the call.
tagEnumStatusCode FoundationStack::getCertificateSignature(OpcUa_CryptoProvider* provider,
                                                           const ByteStringStruct& certificate,
                                                           OpcUa_SignatureData& signature) {
    OpcUa_SignatureData_Clear(&signature);
    if (provider == nullptr || certificate.getData() == nullptr || certificate.getLength() == 0)
        return QxStatus(OpcUa_BadInternalError);
    OpcUa_ByteString bytes = BorrowedBytes(certificate);
    OpcUa_Signature found;
    OpcUa_Signature_Initialize(&found);
    // First the length, then the bytes.
    if (OpcUa_IsBad(OpcUa_Crypto_GetSignatureFromCert(provider, &bytes, &found)) || found.Signature.Length <= 0)
        return QxStatus(OpcUa_BadInternalError);
    // Kept from the first pass and compared after the second, so that a length differing from the
    // allocated buffer is refused.
    const OpcUa_Int32 length = found.Signature.Length;
    found.Signature.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length)));
    if (found.Signature.Data == nullptr) {
        found.Signature.Length = -1;
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (OpcUa_IsBad(OpcUa_Crypto_GetSignatureFromCert(provider, &bytes, &found)) || found.Signature.Length != length)
        status = QxStatus(OpcUa_BadInternalError);
    const char* algorithm = SignatureAlgorithmUri(found.Algorithm);
    // An algorithm without a known URI is no error: the signature bytes are still delivered and
    // the algorithm text stays empty.
    if (!QxStatusIsBad(status) && algorithm != nullptr && OpcUa_IsBad(OpcUa_String_AttachCopy(&signature.Algorithm, algorithm)))
        status = QxStatus(OpcUa_BadOutOfMemory);
    if (QxStatusIsBad(status)) {
        OpcUa_Signature_Clear(&found);
        OpcUa_SignatureData_Clear(&signature);
        return status;
    }
    // The signature's buffer moves into the record.
    signature.Signature.Data = found.Signature.Data;
    // From here the caller's record owns the buffer, so found is deliberately not cleared;
    // clearing it would free the bytes just handed over.
    signature.Signature.Length = found.Signature.Length;
    return status;
}

tagEnumStatusCode FoundationStack::getCertificateSignature(const std::string& securityPolicyUri,
                                                           const ByteStringStruct& certificate,
                                                           OpcUa_SignatureData& signature) {
    OpcUa_CryptoProvider* provider = nullptr;
    const tagEnumStatusCode status = getCryptoProvider(provider, securityPolicyUri);
    if (QxStatusIsBad(status)) {
        // The other overload clears the record itself, but it is not reached on this path, and old
        // content must not remain next to a failure.
        OpcUa_SignatureData_Clear(&signature);
        return status;
    }
    return getCertificateSignature(provider, certificate, signature);
}

tagEnumStatusCode FoundationStack::matchUrl(const ByteStringStruct& certificate, const std::string& uri) {
    // Without a PKI provider nothing can vouch for the certificate's URI: the check never passes.
    OpcUa_PKIProvider_PfnExtractCertificateData* extract = nullptr;
    {
        // Only the function's address is taken under the lock; the extraction then runs without it
        // and no longer touches m_pkiProvider.
        std::lock_guard<std::recursive_mutex> guard(m_pkiMutex);
        if (m_pkiInitialized) extract = m_pkiProvider.ExtractCertificateData;
    }
    return matchUrl(extract, certificate, uri);
}

tagEnumStatusCode FoundationStack::matchUrl(OpcUa_PKIProvider_PfnExtractCertificateData* extract,
                                            const ByteStringStruct& certificate, const std::string& uri) {
    if (extract == nullptr || certificate.getData() == nullptr || certificate.getLength() <= 0)
        return QxStatus(OpcUa_BadCertificateUriInvalid);
    OpcUa_ByteString bytes = BorrowedBytes(certificate);
    OpcUa_ByteString subjectUri;
    OpcUa_ByteString_Initialize(&subjectUri);
    // The unused outputs are passed as null; the subject URI alone is asked for.
    const OpcUa_StatusCode status =
        extract(&bytes, nullptr, nullptr, &subjectUri, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The URI comes as a text counted with its terminator.
    bool equal = false;
    if (OpcUa_IsGood(status) && subjectUri.Data != nullptr && subjectUri.Length > 0) {
        // The bytes need not end in a terminator, so the search is bounded by their count. For
        // "urn:a:b" delivered with Length 8, strnlen gives 7, which equals the size of the
        // expected text; comparing 8 with 7 would refuse a matching URI.
        const size_t length = strnlen(reinterpret_cast<const char*>(subjectUri.Data), static_cast<size_t>(subjectUri.Length));
        equal = length == uri.size() &&
                strncasecmp(reinterpret_cast<const char*>(subjectUri.Data), uri.c_str(), length) == 0;
    }
    OpcUa_ByteString_Clear(&subjectUri);
    return equal ? QxStatus(status) : QxStatus(OpcUa_BadCertificateUriInvalid);
}

namespace {

// The parts of a URL: scheme (before "://"), host, port and path (after the authority's "/").
struct UrlParts {
    std::string scheme;
    std::string host;
    unsigned short port = 0;
    std::string path;
    bool slash = false;  // a '/' after the authority, even with an empty path
};

// Splits with the platform's parser, which gives host and port, and takes scheme and path from the
// text itself. With scheme "opc.tcp" the separator is at offset 7, and the path search starts at
// offset 10, so the two slashes of the separator are not taken for the path's.
OpcUa_StatusCode SplitUrl(const char* url, UrlParts& parts) {
    const char* separator = strstr(url, "://");
    if (separator == nullptr) return OpcUa_BadSyntaxError;
    const char* host = nullptr;
    OpcUa_UInt32 hostLength = 0;
    OpcUa_UInt16 port = 0;
    const OpcUa_StatusCode status = OpcUa_P_ParseUrl_Split(url, &host, &hostLength, &port);
    if (OpcUa_IsBad(status)) return status;
    if (hostLength == 0) return OpcUa_BadSyntaxError;
    // The parts are assigned only after every check has passed, so a refused URL leaves them
    // untouched.
    parts.scheme.assign(url, static_cast<size_t>(separator - url));
    parts.host.assign(host, hostLength);
    parts.port = port;
    const char* path = strchr(separator + 3, '/');
    parts.path = path != nullptr ? path + 1 : "";
    parts.slash = path != nullptr;
    return OpcUa_Good;
}

}  // namespace

// Builds the URL to connect to from the endpoint's scheme, port and path and the host of the
// request, for servers that announce a name the client cannot reach. A request to host "gate" on
// port 5000 and an endpoint "plant" on port 4840 with path "UA" give host "gate", port 4840, path
// "UA".
tagEnumStatusCode FoundationStack::patchHostInURL(const char* requestUrl, const std::string& endpointUrl,
                                                  std::string& url) {
    UrlParts endpoint;
    const OpcUa_StatusCode status = SplitUrl(endpointUrl.c_str(), endpoint);
    if (OpcUa_IsBad(status)) return QxStatus(status);
    UrlParts request;
    // Without a usable request URL there is no host to put in, so the endpoint's URL is passed on
    // unchanged. A bad endpoint URL, by contrast, is an error and leaves the output as it was.
    if (requestUrl == nullptr || OpcUa_IsBad(SplitUrl(requestUrl, request))) {
        url = endpointUrl;
        return QxStatus(OpcUa_Good);
    }
    // A host with a colon in it is an IPv6 literal; without brackets its colons could not be told
    // from the one before the port.
    const bool bracketed = request.host.find(':') != std::string::npos;
    url = endpoint.scheme + "://" + (bracketed ? "[" + request.host + "]" : request.host) + ":" +
          std::to_string(endpoint.port) + (endpoint.slash ? "/" + endpoint.path : std::string());
    return QxStatus(OpcUa_Good);
}
