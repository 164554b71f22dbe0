/*
 * Checks the PKI provider from the slots its factory fills, through opening a store and judging
 * certificate chains, to loading and saving certificate files. The store tests put fixture
 * certificates and revocation lists into the directories of a test configuration, create a
 * provider whose Handle is that configuration, and call through the provider. Files normally have
 * to be in place before the store is opened, because an open store keeps what it read; the
 * trusted-member check is the exception and reads the trust list again. The certificate cache
 * limits and the decoding counter outlive a single test, so tests compare counter differences and
 * put the default limits back.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crypto_test_support.h"
#include "opcua_p_openssl_pki.h"
#include "opcua_p_openssl_x509.h"
#include "opcua_p_pkifactory.h"
#include "pki_test_support.h"

namespace pki_test {

using CryptoTest::Bytes;
using CryptoTest::OwnedBytes;
using CryptoTest::TempDir;
using PkiTest::fixtures;
using PkiTest::Provider;
using PkiTest::Store;
using PkiTest::TestCertificate;

namespace {

// The type is a plain integer so that a test can also pass values the factory refuses, such as 0
// and 4. The empty initializer leaves the locations null until a test sets them.
OpcUa_P_PKI_StoreConfig configOfType(OpcUa_UInt32 type, OpcUa_UInt32 flags = 0, OpcUa_Void* override = nullptr)
{
    OpcUa_P_PKI_StoreConfig config = {};
    config.PkiType = static_cast<OpcUa_P_PKI_Types>(type);
    config.Flags = flags;
    config.Override = override;
    return config;
}

// Serves as a recognisable address: the factory test compares the provider's slot with it and does
// not call it.
OpcUa_StatusCode replacementValidate(OpcUa_PKIProvider*, OpcUa_ByteString*, OpcUa_Void*, OpcUa_Int32*)
{
    return OpcUa_Good;
}

/* A store opened over a test configuration's directories, closed at scope
 * end, with the provider's file operations at hand. */
struct Opened {
    // The order of these members matters. They are initialised as declared, and the provider takes
    // the address of the configuration inside the store, so the store has to come first.
    Store store;
    Provider provider{&store.config};
    OpcUa_Void* handle = nullptr;

    // Leaves the store unopened, so a test can still add files to the directories before it calls
    // open().
    explicit Opened(OpcUa_UInt32 flags = 0) : store(flags) {}
    // The body runs before the members are destroyed, so the configuration and the provider still
    // exist while the store is closed. If open() was not called or failed, the handle is null,
    // which the close operation accepts.
    ~Opened() { OpcUa_PKIProvider_CloseCertificateStore(provider.get(), &handle); }
    OpcUa_StatusCode open() { return OpcUa_PKIProvider_OpenCertificateStore(provider.get(), &handle); }
    // Takes the certificate by value, which gives bytesOver a buffer of its own that lives until
    // the provider has returned.
    OpcUa_StatusCode validate(Bytes certificate, OpcUa_Int32* code)
    {
        OpcUa_ByteString bytes = CryptoTest::bytesOver(certificate);
        return OpcUa_PKIProvider_ValidateCertificate(provider.get(), &bytes, handle, code);
    }
    // The provider's interface takes a mutable char pointer for the name, hence the cast here and
    // in save().
    OpcUa_StatusCode load(const std::string& file, OwnedBytes& out)
    {
        return OpcUa_PKIProvider_LoadCertificate(provider.get(), const_cast<char*>(file.c_str()), handle, out.ptr());
    }
    // The pointer goes to the provider unchanged, so a test can pass null to check how the
    // provider itself answers.
    OpcUa_StatusCode save(OpcUa_ByteString* certificate, const std::string& file)
    {
        return OpcUa_PKIProvider_SaveCertificate(provider.get(), certificate, handle, const_cast<char*>(file.c_str()));
    }
    std::string path(const std::string& name) const { return store.dir().path(name); }
};

/* ---- factory ---------------------------------------------------------- */

TEST(PkiFactory, FillsTheSlotsByType)
{
    // Apart from the validation slot everything here is null. The expected row for the override
    // type shows that a null slot falls back to the OpenSSL operation rather than being copied.
    OpcUa_PKIProvider replacement = {};
    replacement.ValidateCertificate = replacementValidate;
    struct Case {
        OpcUa_UInt32 type;
        OpcUa_Void* override;
        OpcUa_StatusCode status;
        // For a refused type the row holds an empty record, so each slot is expected to be null
        // after the call.
        OpcUa_PKIProvider slots; /* Handle unused */
    } cases[] = {
        {OpcUa_P_PKI_Type_OpenSSL, nullptr, OpcUa_Good,
         {nullptr, OpcUa_P_OpenSSL_PKI_ValidateCertificate, OpcUa_P_OpenSSL_RSA_LoadPrivateKeyFromFile,
          OpcUa_P_OpenSSL_PKI_OpenCertificateStore, OpcUa_P_OpenSSL_PKI_SaveCertificate,
          OpcUa_P_OpenSSL_PKI_LoadCertificate, OpcUa_P_OpenSSL_PKI_CloseCertificateStore,
          OpcUa_P_OpenSSL_PKI_ExtractCertificateData}},
        /* only the replaced slot differs from the OpenSSL operations */
        {OpcUa_P_PKI_Type_Override, &replacement, OpcUa_Good,
         {nullptr, replacementValidate, OpcUa_P_OpenSSL_RSA_LoadPrivateKeyFromFile,
          OpcUa_P_OpenSSL_PKI_OpenCertificateStore, OpcUa_P_OpenSSL_PKI_SaveCertificate,
          OpcUa_P_OpenSSL_PKI_LoadCertificate, OpcUa_P_OpenSSL_PKI_CloseCertificateStore,
          OpcUa_P_OpenSSL_PKI_ExtractCertificateData}},
        {OpcUa_P_PKI_Type_None, nullptr, OpcUa_Good,
         {nullptr, OpcUa_P_OpenSSL_PKI_NoSecurity_ValidateCertificate,
          OpcUa_P_OpenSSL_PKI_NoSecurity_LoadPrivateKeyFromFile, OpcUa_P_OpenSSL_PKI_NoSecurity_OpenCertificateStore,
          OpcUa_P_OpenSSL_PKI_NoSecurity_SaveCertificate, OpcUa_P_OpenSSL_PKI_NoSecurity_LoadCertificate,
          OpcUa_P_OpenSSL_PKI_NoSecurity_CloseCertificateStore,
          OpcUa_P_OpenSSL_PKI_NoSecurity_ExtractCertificateData}},
        {OpcUa_P_PKI_Type_Override, nullptr, OpcUa_BadInvalidArgument, {}},
        {0, nullptr, OpcUa_BadNotSupported, {}},
        {4, nullptr, OpcUa_BadNotSupported, {}},
    };
    for (const Case& c : cases) {
        // Adds the type to failure messages, since the slot comparisons below do not say which row
        // they belong to.
        SCOPED_TRACE(c.type);
        OpcUa_P_PKI_StoreConfig config = configOfType(c.type, 0, c.override);
        OpcUa_PKIProvider provider = {};
        EXPECT_EQ(OpcUa_P_PKIFactory_CreatePKIProvider(&config, &provider), c.status);
        // The provider refers to the caller's configuration by address, so the configuration has
        // to outlive the provider.
        EXPECT_EQ(provider.Handle, &config) << "set even when the type is refused";
        EXPECT_EQ(provider.ValidateCertificate, c.slots.ValidateCertificate);
        EXPECT_EQ(provider.LoadPrivateKeyFromFile, c.slots.LoadPrivateKeyFromFile);
        EXPECT_EQ(provider.OpenCertificateStore, c.slots.OpenCertificateStore);
        EXPECT_EQ(provider.SaveCertificate, c.slots.SaveCertificate);
        EXPECT_EQ(provider.LoadCertificate, c.slots.LoadCertificate);
        EXPECT_EQ(provider.CloseCertificateStore, c.slots.CloseCertificateStore);
        EXPECT_EQ(provider.ExtractCertificateData, c.slots.ExtractCertificateData);

        // Deleting is expected to succeed for refused types too, because creation has set the
        // Handle even then.
        EXPECT_EQ(OpcUa_P_PKIFactory_DeletePKIProvider(&provider), OpcUa_Good);
        const OpcUa_PKIProvider empty = {};
        // Compares the whole record with a zeroed one, so a Handle or slot left behind by the
        // deletion would show.
        EXPECT_EQ(std::memcmp(&provider, &empty, sizeof(provider)), 0);
        EXPECT_EQ(config.PkiType, static_cast<OpcUa_P_PKI_Types>(c.type)) << "the configuration is not touched";
    }
    OpcUa_P_PKI_StoreConfig config = configOfType(OpcUa_P_PKI_Type_OpenSSL);
    OpcUa_PKIProvider provider = {};
    EXPECT_EQ(OpcUa_P_PKIFactory_CreatePKIProvider(nullptr, &provider), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_PKIFactory_CreatePKIProvider(&config, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_PKIFactory_DeletePKIProvider(nullptr), OpcUa_BadInvalidArgument);
}

TEST(PkiFactory, ProviderWithoutSecurityRefusesEverything)
{
    OpcUa_P_PKI_StoreConfig config = configOfType(OpcUa_P_PKI_Type_None);
    Provider provider(&config);
    ASSERT_EQ(provider.status(), OpcUa_Good);
    OpcUa_PKIProvider* p = provider.get();
    OpcUa_Void* store = nullptr;
    OpcUa_Int32 code = 0;
    // Length -1 with no data is the null byte string. Together with the null store it shows that
    // the refusal does not depend on usable arguments: the status is BadNotSupported, not
    // BadInvalidArgument.
    OpcUa_ByteString bytes = {-1, nullptr};
    char name[] = "x";
    EXPECT_EQ(OpcUa_PKIProvider_OpenCertificateStore(p, &store), OpcUa_BadNotSupported);
    EXPECT_EQ(OpcUa_PKIProvider_ValidateCertificate(p, &bytes, store, &code), OpcUa_BadNotSupported);
    EXPECT_EQ(OpcUa_PKIProvider_LoadCertificate(p, name, store, &bytes), OpcUa_BadNotSupported);
    EXPECT_EQ(OpcUa_PKIProvider_SaveCertificate(p, &bytes, store, name), OpcUa_BadNotSupported);
    // Closing is refused as well, and since opening was refused before, there is no store left to
    // release.
    EXPECT_EQ(OpcUa_PKIProvider_CloseCertificateStore(p, &store), OpcUa_BadNotSupported);
    // This slot and the next are called directly on the provider record, without an
    // OpcUa_PKIProvider function in front.
    EXPECT_EQ(p->LoadPrivateKeyFromFile(name, OpcUa_Crypto_Encoding_DER, nullptr, &bytes), OpcUa_BadNotSupported);
    EXPECT_EQ(p->ExtractCertificateData(&bytes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              OpcUa_BadNotSupported);
}

TEST(PkiFactory, DiffieHellmanParameterFileName)
{
    char file[] = "dh.pem";
    char otherFile[] = "other.pem";
    // For the override type the configuration's Override points to a provider record, and the file
    // name is taken from that record's Handle. For the OpenSSL type Override is the file name
    // itself.
    OpcUa_PKIProvider overrideRecord = {};
    overrideRecord.Handle = otherFile;
    struct Case {
        OpcUa_UInt32 type;
        OpcUa_UInt32 flags;
        OpcUa_Void* override;
        // A char pointer, so the comparison below is by address: the function has to return the
        // caller's own buffer and not a copy with the same text.
        const char* expected;
    } cases[] = {
        {OpcUa_P_PKI_Type_OpenSSL, OpcUa_P_PKI_Flag_DhParamFile, file, file},
        {OpcUa_P_PKI_Type_OpenSSL, 0, file, nullptr},
        {OpcUa_P_PKI_Type_Override, OpcUa_P_PKI_Flag_DhParamFile, &overrideRecord, otherFile},
        {OpcUa_P_PKI_Type_Override, OpcUa_P_PKI_Flag_DhParamFile, nullptr, nullptr},
        {OpcUa_P_PKI_Type_Override, 0, &overrideRecord, nullptr},
        {OpcUa_P_PKI_Type_None, OpcUa_P_PKI_Flag_DhParamFile, file, nullptr},
    };
    // A name comes back when the flag is set and the type can carry one. The same file without the
    // flag gives null, as does type None with the flag, or an override type that has no record.
    for (const Case& c : cases) {
        OpcUa_P_PKI_StoreConfig config = configOfType(c.type, c.flags, c.override);
        EXPECT_EQ(OpcUa_P_PKIFactory_GetDHParamFileName(&config), c.expected) << c.type << " " << c.flags;
    }
    EXPECT_EQ(OpcUa_P_PKIFactory_GetDHParamFileName(nullptr), nullptr);
}

/* ---- directories ------------------------------------------------------ */

std::vector<std::string> baseNames(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const std::string& path : paths) {
        names.push_back(path.substr(path.rfind('/') + 1));
    }
    return names;
}

/* Subjects of the certificates in a store, sorted. */
std::vector<std::string> subjectsIn(OpcUa_Void* store)
{
    std::vector<std::string> subjects;
    // The handle of an opened store is an OpenSSL X509_STORE. The returned stack still belongs to
    // it, so neither the stack nor its objects are freed here.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(static_cast<X509_STORE*>(store));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        // A store can hold revocation lists next to certificates, and for those
        // X509_OBJECT_get0_X509 returns null.
        if (certificate != nullptr) {
            // With a null buffer X509_NAME_oneline allocates the text, which the caller has to
            // release with OPENSSL_free once it has been copied into the vector.
            char* text = X509_NAME_oneline(X509_get_subject_name(certificate), nullptr, 0);
            subjects.push_back(text);
            OPENSSL_free(text);
        }
    }
    // Sorting frees the expected values from the order in which OpenSSL keeps its objects.
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

// Of the six files two count: the extension is matched without regard to case, while a leading
// dot, a further suffix, another extension or a name without a dot excludes a file. Byte order
// puts "B.DER" before "a.der", because upper-case letters have smaller codes than lower-case ones.
TEST(PkiStore, TrustListTakesDerFilesInByteOrder)
{
    const auto& f = fixtures();
    Store store;
    store.addTrusted("a.der", f.ca);
    store.addTrusted("B.DER", f.selfSigned);
    // The excluded files hold a real certificate of another authority, so a wrongly accepted one
    // would appear among the subjects below and would also make that authority's leaf trusted.
    store.addTrusted(".hidden.der", f.otherCa);
    store.addTrusted("c.der.bak", f.otherCa);
    store.addTrusted("d.pem", f.otherCa);
    store.addTrusted("der", f.otherCa);
    std::vector<std::string> paths;
    ASSERT_EQ(OpcUaPki::listDirectory(store.trust().c_str(), OpcUa_P_PKI_DerFileFilter, paths), OpcUa_Good);
    EXPECT_EQ(baseNames(paths), (std::vector<std::string>{"B.DER", "a.der"}));
    // The listing returns full paths, ready to be opened, and not bare file names.
    EXPECT_EQ(paths.front(), store.trust("B.DER"));

    Provider provider(&store.config);
    OpcUa_Void* handle = nullptr;
    ASSERT_EQ(OpcUa_PKIProvider_OpenCertificateStore(provider.get(), &handle), OpcUa_Good);
    EXPECT_EQ(subjectsIn(handle), (std::vector<std::string>{"/O=OstrikUA Tests/CN=Test Application",
                                                             "/O=OstrikUA Tests/CN=Test CA"}));
    EXPECT_EQ(OpcUa_PKIProvider_CloseCertificateStore(provider.get(), &handle), OpcUa_Good);

    /* a store is a snapshot: a file added later needs a store opened later */
    OpcUa_Int32 code = 0;
    // The same configuration is used for both calls. The first finds no issuer for the leaf; the
    // second sees the added authority, because validate() works on a newly opened store and not on
    // the handle closed above.
    EXPECT_EQ(store.validate(f.leafOfOtherCa.der(), &code), OpcUa_BadCertificateUntrusted);
    store.addTrusted("other.der", f.otherCa);
    EXPECT_EQ(store.validate(f.leafOfOtherCa.der(), &code), OpcUa_Good);
}

// Calls the two filters without a directory. They return 1 to keep an entry and 0 to drop it, and
// a name is kept by one of them at most.
TEST(PkiStore, RevocationFilesAndFilters)
{
    struct Case {
        const char* name;
        int der;
        int crl;
    } cases[] = {
        {"a.der", 1, 0}, {"A.Der", 1, 0}, {"x.crl", 0, 1}, {"x.CRL", 0, 1}, {".x.crl", 0, 0},
        {"x.crl.old", 0, 0}, {"crl", 0, 0}, {"x.pem", 0, 0}, {"x.", 0, 0}, {"x.derr", 0, 0},
    };
    for (const Case& c : cases) {
        // The other fields of the entry stay zero, so the result has to come from the name alone.
        struct dirent entry = {};
        std::snprintf(entry.d_name, sizeof(entry.d_name), "%s", c.name);
        EXPECT_EQ(OpcUa_P_PKI_DerFileFilter(&entry), c.der) << c.name;
        EXPECT_EQ(OpcUa_P_PKI_CrlFileFilter(&entry), c.crl) << c.name;
    }
}

TEST(PkiStore, OverlongEntryPathFailsTheWholeScan)
{
    TempDir base;
    /* Nested folders until the path is exactly 500 bytes long. */
    std::string path = base.path("");
    // Drops the trailing slash, because the loop puts one in front of each folder it adds.
    path.pop_back();
    while (path.size() < 500) {
        // What is left up to 500 once the separating slash is counted. Starting at 20 bytes, the
        // path grows to 20 + 1 + 200 = 221, then 422, and the last folder gets 500 - 422 - 1 = 77
        // letters. The cap of 200 keeps each folder name below the usual limit of 255 bytes for
        // one name.
        const size_t room = 500 - path.size() - 1;
        path += "/" + std::string(std::min<size_t>(room, 200), 'p');
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path.size();
    }
    ASSERT_EQ(path.size(), 500u);
    OpcUa_P_PKI_StoreConfig config = configOfType(OpcUa_P_PKI_Type_OpenSSL);
    // The configuration holds a pointer into this string, so the path must not change or go away
    // while the provider is in use.
    config.CertificateTrustListLocation = &path[0];
    Provider provider(&config);
    const Bytes der = fixtures().ca.der();

    struct Case {
        const char* name;
        OpcUa_StatusCode status;
    } cases[] = {
        {"abcdef.der", OpcUa_Good},                /* 500 + 1 + 10 + 1 = 512 */
        {"abcdefg.der", OpcUa_BadInvalidArgument}, /* 513 */
    };
    for (const Case& c : cases) {
        const std::string file = path + "/" + c.name;
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(der.data(), 1, der.size(), out);
        std::fclose(out);
        // Starts with a value that is not null, so the check below can tell whether a failed open
        // has reset the handle.
        OpcUa_Void* handle = reinterpret_cast<OpcUa_Void*>(1);
        EXPECT_EQ(OpcUa_PKIProvider_OpenCertificateStore(provider.get(), &handle), c.status) << c.name;
        // One comparison covers both outcomes: a failed open has to leave null, a successful one a
        // store.
        EXPECT_EQ(handle == nullptr, OpcUa_IsBad(c.status));
        OpcUa_PKIProvider_CloseCertificateStore(provider.get(), &handle);
        // Removes the file so that the next case scans a directory holding just its own entry.
        unlink(file.c_str());
    }
}

TEST(PkiStore, OpenErrors)
{
    /* A store that opens trusts nothing here: the authority is untrusted. */
    const OpcUa_StatusCode opened = OpcUa_BadCertificateUntrusted;
    // The locations are on by default, and a false takes one away. The rows show that a location
    // is required once a flag makes use of it: the trust list unless it is skipped, the issuer
    // list when it is loaded, and the revocation lists for each of the three checking modes.
    struct Case {
        OpcUa_UInt32 flags;
        bool trust, issuer, crl; /* whether the location is configured */
        OpcUa_StatusCode status;
    } cases[] = {
        {0, false, true, true, OpcUa_Bad},
        {OpcUa_P_PKI_Flag_SkipTrustList, false, false, false, opened},
        {OpcUa_P_PKI_Flag_LoadIssuerList, true, false, true, OpcUa_Bad},
        {OpcUa_P_PKI_Flag_CrlCheckOnlyLeaf, true, true, false, OpcUa_Bad},
        {OpcUa_P_PKI_Flag_CrlCheckAllExceptSelfSigned, true, true, false, OpcUa_Bad},
        {OpcUa_P_PKI_Flag_CrlCheckAll, true, true, false, OpcUa_Bad},
        /* without a revocation check the location is never looked at */
        {0, true, true, false, opened},
        {OpcUa_P_PKI_Flag_DefaultLocations | OpcUa_P_PKI_Flag_CheckSelfSignedSignature |
             OpcUa_P_PKI_Flag_AllowProxyCertificates,
         true, true, true, opened},
    };
    for (const Case& c : cases) {
        Store store(c.flags);
        char empty[] = "";
        if (!c.trust) store.config.CertificateTrustListLocation = empty;
        if (!c.issuer) store.config.IssuerCertificateListLocation = nullptr;
        if (!c.crl) store.config.CertificateRevocationListLocation = nullptr;
        OpcUa_Int32 code = 0;
        // A failure to open comes back as the status of validate(), so one call tells a refused
        // configuration (OpcUa_Bad) from a store that opened and then found the certificate
        // untrusted.
        EXPECT_EQ(store.validate(fixtures().ca.der(), &code), c.status) << "flags " << c.flags;
    }

    OpcUa_P_PKI_StoreConfig config = configOfType(OpcUa_P_PKI_Type_OpenSSL);
    Provider provider(&config);
    OpcUa_Void* handle = nullptr;
    EXPECT_EQ(OpcUa_P_OpenSSL_PKI_OpenCertificateStore(nullptr, &handle), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_PKI_OpenCertificateStore(provider.get(), nullptr), OpcUa_BadInvalidArgument);
    // A copy of the record with its Handle cleared. The original keeps its configuration and can
    // still be used for the close calls below.
    OpcUa_PKIProvider withoutConfig = *provider.get();
    withoutConfig.Handle = nullptr;
    EXPECT_EQ(OpcUa_P_OpenSSL_PKI_OpenCertificateStore(&withoutConfig, &handle), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_PKI_CloseCertificateStore(provider.get(), &handle), OpcUa_Good) << "null store";
    // Closing tolerates both a null store and a null pointer to one, which lets cleanup code call
    // it without checking first.
    EXPECT_EQ(OpcUa_P_OpenSSL_PKI_CloseCertificateStore(provider.get(), nullptr), OpcUa_Good);
}

/* ---- validation ------------------------------------------------------- */

enum Files : unsigned {
    TrustCa = 1u << 0,
    TrustSelfSigned = 1u << 1,
    IssuerIntermediate = 1u << 2,
    IssuerCa = 1u << 3,
    CaCrl = 1u << 4,
    CaExpiredCrl = 1u << 5,
    IntermediateCrl = 1u << 6,
    HashedIssuerCa = 1u << 7,
    HashedCaCrl = 1u << 8,
    CrlFile = 1u << 9, /* one file holding the authority's and the intermediate's lists */
    TrustWeakRoot = 1u << 10,
    TrustMd5SelfSigned = 1u << 11,
};

// One row of the verdict table: the files on disk, the configuration's flags and the bytes sent,
// then the expected status and verification code. The code is 0 when the chain itself verified,
// which can still go with a bad status, as in the row where a trusted member is required but
// missing.
struct ValidationCase {
    const char* what;
    unsigned files;
    OpcUa_UInt32 flags;
    std::vector<const TestCertificate*> certificate; /* the certificate, then its chain */
    OpcUa_StatusCode status;
    OpcUa_Int32 code;
};

// Turns the bits into files in the trust, issuer and revocation directories. It has to run before
// the validation, which reads those directories when it opens its store.
void prepare(const Store& store, unsigned files)
{
    const auto& f = fixtures();
    if (files & TrustCa) store.addTrusted("ca.der", f.ca);
    if (files & TrustSelfSigned) store.addTrusted("app.der", f.selfSigned);
    if (files & IssuerIntermediate) store.addIssuer("intermediate.der", f.intermediate);
    if (files & IssuerCa) store.addIssuer("ca.der", f.ca);
    if (files & CaCrl) store.addCrl("ca.crl", f.crl);
    if (files & CaExpiredCrl) store.addCrl("ca.crl", f.expiredCrl);
    if (files & IntermediateCrl) store.addCrl("intermediate.crl", f.intermediateCrl);
    // OpenSSL finds files in a hashed directory by a name derived from the subject or issuer name,
    // so these two files cannot have freely chosen names.
    if (files & HashedIssuerCa) store.addIssuer(PkiTest::hashedName(f.ca), f.ca);
    if (files & HashedCaCrl) store.addCrl(PkiTest::hashedCrlName(f.ca), f.crl);
    // The intermediate's list comes first. The row that uses this file expects a certificate
    // revoked by the authority, so the reader has to go on past the first list.
    if (files & CrlFile) store.addCrl("all.pem", f.intermediateCrl + f.crl);
    if (files & TrustWeakRoot) store.addTrusted("weak.der", f.weakRoot);
    if (files & TrustMd5SelfSigned) store.addTrusted("md5app.der", f.md5SelfSigned);
}

TEST(PkiValidation, VerdictsAndTheirStatusCodes)
{
    const auto& f = fixtures();
    // The three checking modes differ in which certificates need a list. This one asks for the
    // leaf's; allCrl asks for the intermediate's as well, so a chain without that list fails with
    // code 3; exceptSelf lets a self-signed certificate pass with no list at all.
    const OpcUa_UInt32 leafCrl = OpcUa_P_PKI_Flag_CrlCheckOnlyLeaf;
    const OpcUa_UInt32 allCrl = OpcUa_P_PKI_Flag_CrlCheckAll;
    const OpcUa_UInt32 exceptSelf = OpcUa_P_PKI_Flag_CrlCheckAllExceptSelfSigned;
    const OpcUa_UInt32 issuers = OpcUa_P_PKI_Flag_LoadIssuerList;
    // Asks for more than a chain that verifies: a member of it has to be in the trust list. A root
    // found just in the issuer list completes the chain but does not meet this, hence
    // BadCertificateUntrusted with code 0.
    const OpcUa_UInt32 trustedMember = OpcUa_P_PKI_Flag_RequireTrustedChainMember;
    // Neighbouring rows change one thing at a time. The leaf of the other authority, for instance,
    // gives BadCertificateUntrusted with code 20 when sent alone, but BadCertificateInvalid with
    // code 19 when its untrusted root is sent along. Keep such pairs together, since the contrast
    // between them is what is being tested.
    const ValidationCase cases[] = {
        {"issued by a trusted authority", TrustCa, 0, {&f.leaf}, OpcUa_Good, 0},
        {"trusted self-signed", TrustSelfSigned, 0, {&f.selfSigned}, OpcUa_Good, 0},
        {"untrusted self-signed", TrustCa, 0, {&f.selfSigned}, OpcUa_BadCertificateUntrusted, 18},
        {"unknown issuer", TrustCa, 0, {&f.leafOfOtherCa}, OpcUa_BadCertificateUntrusted, 20},
        {"untrusted root sent along", TrustCa, 0, {&f.leafOfOtherCa, &f.otherCa}, OpcUa_BadCertificateInvalid, 19},
        {"expired", TrustCa, 0, {&f.expired}, OpcUa_BadCertificateTimeInvalid, 10},
        {"expired, validity check suppressed", TrustCa, OpcUa_P_PKI_Flag_SuppressCertificateValidityPeriodCheck,
         {&f.expired}, OpcUa_Good, 0},
        {"not yet valid", TrustCa, 0, {&f.notYetValid}, OpcUa_BadCertificateTimeInvalid, 9},
        {"forged signature", TrustCa, 0, {&f.forged}, OpcUa_BadSecurityChecksFailed, 7},
        /* key sizes and digests are left to the security policies */
        {"SHA-1 signature over a 1024-bit key", TrustCa, 0, {&f.legacy}, OpcUa_Good, 0},
        /* anything weaker is refused anywhere in the chain, trusted or not
         * (66: leaf key too small, 67: authority key too small, 68: digest
         * too weak) */
        {"MD5 signature by a 512-bit trusted root", TrustWeakRoot, 0, {&f.md5LeafOfWeakRoot},
         OpcUa_BadCertificateInvalid, 68},
        {"issued by a 512-bit trusted root", TrustWeakRoot, 0, {&f.leafOfWeakRoot}, OpcUa_BadCertificateInvalid, 67},
        {"512-bit intermediate sent along", TrustCa, 0, {&f.leafOfWeakIntermediate, &f.weakIntermediate},
         OpcUa_BadCertificateInvalid, 67},
        {"MD5 signature by a trusted authority", TrustCa, 0, {&f.md5Leaf}, OpcUa_BadCertificateInvalid, 68},
        {"512-bit key issued by a trusted authority", TrustCa, 0, {&f.weakLeaf}, OpcUa_BadCertificateInvalid, 66},
        {"trusted self-signed with MD5", TrustMd5SelfSigned, 0, {&f.md5SelfSigned}, OpcUa_BadCertificateInvalid,
         68},
        {"MD5 signature, validity checks suppressed", TrustCa,
         OpcUa_P_PKI_Flag_SuppressCertificateValidityPeriodCheck | OpcUa_P_PKI_Flag_SuppressCrlNotFoundError,
         {&f.md5Leaf}, OpcUa_BadCertificateInvalid, 68},
        /* chains */
        {"intermediate sent along", TrustCa, 0, {&f.leafOfIntermediate, &f.intermediate}, OpcUa_Good, 0},
        {"intermediate missing", TrustCa, 0, {&f.leafOfIntermediate}, OpcUa_BadCertificateUntrusted, 20},
        {"intermediate in the issuer list, list not loaded", TrustCa | IssuerIntermediate, 0,
         {&f.leafOfIntermediate}, OpcUa_BadCertificateUntrusted, 20},
        {"intermediate in the issuer list", TrustCa | IssuerIntermediate, issuers, {&f.leafOfIntermediate},
         OpcUa_Good, 0},
        {"root only in the issuer list", IssuerCa, issuers, {&f.leaf}, OpcUa_Good, 0},
        {"root only in the issuer list, trusted member required", IssuerCa, issuers | trustedMember, {&f.leaf},
         OpcUa_BadCertificateUntrusted, 0},
        {"root in the trust list, trusted member required", TrustCa | IssuerIntermediate, issuers | trustedMember,
         {&f.leafOfIntermediate}, OpcUa_Good, 0},
        {"hashed issuer directory", HashedIssuerCa, issuers | OpcUa_P_PKI_Flag_IssuerListHashed, {&f.leaf},
         OpcUa_Good, 0},
        /* revocation */
        {"revoked, no revocation check", TrustCa | CaCrl, 0, {&f.revoked}, OpcUa_Good, 0},
        {"revoked", TrustCa | CaCrl, leafCrl, {&f.revoked}, OpcUa_BadCertificateRevoked, 23},
        {"not revoked", TrustCa | CaCrl, leafCrl, {&f.leaf}, OpcUa_Good, 0},
        {"revoked, whole chain", TrustCa | CaCrl, allCrl, {&f.revoked}, OpcUa_BadCertificateRevoked, 23},
        {"whole chain, list of the intermediate missing", TrustCa | CaCrl, allCrl,
         {&f.leafOfIntermediate, &f.intermediate}, OpcUa_BadCertificateInvalid, 3},
        {"whole chain, every list there", TrustCa | CaCrl | IntermediateCrl, allCrl,
         {&f.leafOfIntermediate, &f.intermediate}, OpcUa_Good, 0},
        {"no list", TrustCa, leafCrl, {&f.leaf}, OpcUa_BadCertificateInvalid, 3},
        {"no list, missing list suppressed", TrustCa, leafCrl | OpcUa_P_PKI_Flag_SuppressCrlNotFoundError, {&f.leaf},
         OpcUa_Good, 0},
        {"expired list", TrustCa | CaExpiredCrl, leafCrl, {&f.leaf}, OpcUa_BadCertificateTimeInvalid, 12},
        {"expired list, list validity suppressed", TrustCa | CaExpiredCrl,
         leafCrl | OpcUa_P_PKI_Flag_SuppressCrlValidityPeriodCheck, {&f.leaf}, OpcUa_Good, 0},
        {"except self-signed, self-signed", TrustSelfSigned, exceptSelf, {&f.selfSigned}, OpcUa_Good, 0},
        {"except self-signed, issued", TrustCa, exceptSelf, {&f.leaf}, OpcUa_BadCertificateInvalid, 3},
        {"except self-signed, revoked", TrustCa | CaCrl, exceptSelf, {&f.revoked}, OpcUa_BadCertificateRevoked, 23},
        {"lists in one file", TrustCa | CrlFile, leafCrl | OpcUa_P_PKI_Flag_RevocationListFile, {&f.revoked},
         OpcUa_BadCertificateRevoked, 23},
        {"lists in a hashed directory", TrustCa | HashedCaCrl, leafCrl | OpcUa_P_PKI_Flag_RevocationListHashed,
         {&f.revoked}, OpcUa_BadCertificateRevoked, 23},
        /* hostile chains */
        {"issuers that issue each other", 0, 0, {&f.leafOfLoop, &f.loopX, &f.loopY}, OpcUa_BadCertificateUntrusted,
         20},
    };
    for (const ValidationCase& c : cases) {
        // Each row gets new directories, so files of an earlier row cannot affect its verdict.
        Store store(c.flags);
        prepare(store, c.files);
        // Declared outside the condition because the configuration keeps a bare pointer to the
        // text, which has to stay valid until the validation is done.
        std::string crlFile = store.crl("all.pem");
        // With this flag the location names a single file in place of a directory.
        if ((c.flags & OpcUa_P_PKI_Flag_RevocationListFile) != 0) {
            store.config.CertificateRevocationListLocation = &crlFile[0];
        }
        // No row expects -1, so a validation that forgets to write the code fails the check, even
        // where 0 is expected.
        OpcUa_Int32 code = -1;
        // The certificate and its chain travel as one byte string, encoded one after the other
        // with the certificate first.
        EXPECT_EQ(store.validate(PkiTest::join(c.certificate), &code), c.status) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
    }
}

TEST(PkiValidation, TrustedMemberCheckReadsTheTrustListAgain)
{
    // Uses one handle for both validations, unlike the table above, so that a change on disk can
    // be told from what the open store remembers.
    Opened opened(OpcUa_P_PKI_Flag_LoadIssuerList | OpcUa_P_PKI_Flag_RequireTrustedChainMember);
    opened.store.addTrusted("ca.der", fixtures().ca);
    ASSERT_EQ(opened.open(), OpcUa_Good);
    OpcUa_Int32 code = -1;
    EXPECT_EQ(opened.validate(fixtures().leaf.der(), &code), OpcUa_Good);
    ASSERT_EQ(unlink(opened.store.trust("ca.der").c_str()), 0);
    /* the store still holds the authority; the trust list no longer does */
    EXPECT_EQ(opened.validate(fixtures().leaf.der(), &code), OpcUa_BadCertificateUntrusted);
    // The chain still verifies against the authority held in memory, so the code stays 0; the
    // refusal comes from the membership check that follows.
    EXPECT_EQ(code, 0);
}

/* A certificate validated a moment ago (as a client's is at its channel's
 * opening and again at its session's creation) is not decoded again, nor
 * are the trust list's certificates; yet every check runs again on it, and
 * a trust list, revocation list or flag changed in between decides the
 * next verdict. */
TEST(PkiValidation, AValidationAgainDecodesNothingAndSeesEveryChange)
{
    const auto& f = fixtures();
    // Tolerating a missing list lets the revoked certificate pass in the second step, so that
    // adding the list in the third is what changes its verdict.
    Store store(OpcUa_P_PKI_Flag_CrlCheckOnlyLeaf | OpcUa_P_PKI_Flag_SuppressCrlNotFoundError);
    store.addTrusted("ca.der", f.ca);
    store.addTrusted("app.der", f.selfSigned);
    // The steps share one store and build on each other: a list, flag or deletion from one step
    // stays in force for the later ones. Their order therefore belongs to the expected results.
    struct Step {
        const char* what;
        // Runs before both validations of its step. An ASSERT inside such a function leaves just
        // that function, so the loop carries on after recording the failure.
        std::function<void()> change;
        const TestCertificate* certificate;
        OpcUa_StatusCode status;
    } steps[] = {
        {"issued by a trusted authority", [] {}, &f.leaf, OpcUa_Good},
        {"revoked, no list yet", [] {}, &f.revoked, OpcUa_Good},
        {"the authority's list added", [&] { store.addCrl("ca.crl", f.crl); }, &f.revoked,
         OpcUa_BadCertificateRevoked},
        {"the list allows the other", [] {}, &f.leaf, OpcUa_Good},
        {"expired", [] {}, &f.expired, OpcUa_BadCertificateTimeInvalid},
        {"validity no longer checked",
         [&] { store.config.Flags |= OpcUa_P_PKI_Flag_SuppressCertificateValidityPeriodCheck; }, &f.expired,
         OpcUa_Good},
        {"the authority no longer trusted", [&] { ASSERT_EQ(unlink(store.trust("ca.der").c_str()), 0); }, &f.leaf,
         OpcUa_BadCertificateUntrusted},
        {"a self-signed one still trusted", [] {}, &f.selfSigned, OpcUa_Good},
    };
    for (const Step& step : steps) {
        step.change();
        OpcUa_Int32 code = -1;
        /* The first validation may decode what no earlier test did. */
        EXPECT_EQ(store.validate(step.certificate->der(), &code), step.status) << step.what;
        // The counter keeps running across tests, so the check uses the difference around the
        // second validation and not the total.
        const OpcUa_UInt64 before = OpcUa_P_OpenSSL_X509_CertificateDecodings();
        EXPECT_EQ(store.validate(step.certificate->der(), &code), step.status) << step.what << ", again";
        // Holds for refused certificates too: a bad verdict must come from checks made again,
        // without decoding the certificate again.
        EXPECT_EQ(OpcUa_P_OpenSSL_X509_CertificateDecodings() - before, 0u) << step.what;
    }
}

/* Validations on several threads share the decoded certificates (the
 * trust list's and the ones validated) while the smallest cache drops them
 * under their feet: each still gets its own verdict, and a certificate in
 * use outlives its entry. */
TEST(PkiValidation, ConcurrentValidationsShareDecodedCertificatesWhileTheyAreDropped)
{
    const auto& f = fixtures();
    Store store(OpcUa_P_PKI_Flag_CrlCheckOnlyLeaf);
    store.addTrusted("ca.der", f.ca);
    store.addCrl("ca.crl", f.crl);
    // Both encodings are made before the threads start, which then only read them.
    const Bytes leaf = f.leaf.der(), revoked = f.revoked.der();
    // With room for one entry, the leaf, the revoked certificate and the authority keep pushing
    // each other out. The second pass repeats the work with the default limit.
    for (OpcUa_UInt32 entries : {1u, OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries}) {
        OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(entries, OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultBytes);
        // Atomic because four threads may add to it; the total is checked once, on the main
        // thread.
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The thread number is captured by value since the loop goes on to change it. The rest
            // is captured by reference, which is valid because the threads are joined before those
            // variables go out of scope.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 8; ++i) {
                    // Neighbouring threads start with different certificates and each one
                    // alternates: in round 0 threads 0 and 2 send the leaf while 1 and 3 send the
                    // revoked one, and round 1 swaps them. Of the 4 * 8 = 32 validations 16 should
                    // succeed and 16 should report a revocation.
                    const bool good = (t + i) % 2 == 0;
                    OpcUa_Int32 code = -1;
                    const OpcUa_StatusCode status = store.validate(good ? leaf : revoked, &code);
                    if (status != (good ? OpcUa_Good : OpcUa_BadCertificateRevoked)) ++wrong;
                }
            });
        }
        // Joining has to come before the counter is read and before the captured variables are
        // destroyed.
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(wrong.load(), 0) << entries << " entries";
    }
    // The limits apply beyond this test, so the defaults are put back for the tests that follow.
    OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries,
                                                 OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultBytes);
}

TEST(PkiValidation, MissingTrustListTrustsNothing)
{
    Store store;
    // The location is configured but the directory does not exist. That is not an error in
    // opening, unlike a location that is not configured, and the verdicts are those of an empty
    // trust list. The string has to outlive the validations, as the configuration points into it.
    const std::string missing = store.trust("missing");
    store.config.CertificateTrustListLocation = const_cast<char*>(missing.c_str());
    OpcUa_Int32 code = -1;
    EXPECT_EQ(store.validate(fixtures().selfSigned.der(), &code), OpcUa_BadCertificateUntrusted);
    EXPECT_EQ(code, 18);
    EXPECT_EQ(store.validate(fixtures().leaf.der(), &code), OpcUa_BadCertificateUntrusted);
    EXPECT_EQ(code, 20);
}

TEST(PkiValidation, BytesThatAreNoCertificate)
{
    const auto& f = fixtures();
    Store store;
    store.addTrusted("ca.der", f.ca);
    const Bytes leaf = f.leaf.der();
    // One byte short, so the length stated in the encoding reaches past the end of the data.
    Bytes truncated(leaf.begin(), leaf.end() - 1);
    Bytes withGarbage = leaf;
    // The first certificate is complete and issued by the trusted authority, yet bytes after it
    // that form no further certificate make the whole input fail.
    withGarbage.insert(withGarbage.end(), {0x30, 0x82, 0xFF, 0xFF, 0x01});
    Bytes tooLongChain = leaf;
    // Yields 1 + 101 = 102 certificates. Each can be decoded on its own, so it is the length of
    // the chain that gets this input refused.
    for (int i = 0; i < 101; ++i) {
        Bytes ca = f.ca.der();
        tooLongChain.insert(tooLongChain.end(), ca.begin(), ca.end());
    }
    const Bytes cases[] = {Bytes(), Bytes{0x30}, Bytes(64, 0x41), truncated, withGarbage, tooLongChain};
    for (const Bytes& bytes : cases) {
        OpcUa_Int32 code = -1;
        // Input that cannot be taken as a chain gives plain OpcUa_Bad and not one of the
        // certificate verdicts. The code is left unchecked here.
        EXPECT_EQ(store.validate(bytes, &code), OpcUa_Bad) << bytes.size();
    }

    Opened opened;
    ASSERT_EQ(opened.open(), OpcUa_Good);
    OpcUa_PKIProvider* provider = opened.provider.get();
    Bytes der = f.leaf.der();
    OpcUa_ByteString bytes = CryptoTest::bytesOver(der);
    OpcUa_Int32 code = 0;
    // Calls the OpenSSL operation directly, so that the answer is its own argument check. Each of
    // the four calls makes one argument null and keeps the others valid.
    EXPECT_EQ(OpcUa_P_OpenSSL_PKI_ValidateCertificate(nullptr, &bytes, opened.handle, &code), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_PKI_ValidateCertificate(provider, nullptr, opened.handle, &code),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_PKI_ValidateCertificate(provider, &bytes, nullptr, &code), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_PKI_ValidateCertificate(provider, &bytes, opened.handle, nullptr),
              OpcUa_BadInvalidArgument);
}

/* ---- certificate files ------------------------------------------------ */

TEST(PkiFiles, LoadAndSaveSeveralCertificates)
{
    const auto& f = fixtures();
    Opened opened;
    ASSERT_EQ(opened.open(), OpcUa_Good);
    // Loading has to return all three certificates in file order, byte for byte, and saving has to
    // write them back the same way.
    const Bytes three = PkiTest::join({&f.leafOfIntermediate, &f.intermediate, &f.ca});
    opened.store.dir().write("three.der", three);
    OwnedBytes loaded;
    ASSERT_EQ(opened.load(opened.path("three.der"), loaded), OpcUa_Good);
    EXPECT_EQ(loaded.bytes(), three);
    EXPECT_EQ(opened.save(loaded.ptr(), opened.path("copy.der")), OpcUa_Good);
    EXPECT_EQ(opened.store.dir().read("copy.der"), three);

    /* reading stops where the certificates stop */
    Bytes withTail = f.ca.der();
    // Loading is more lenient than validation: the tail is dropped and the certificate before it
    // returned, whereas a validation refuses input with such a tail.
    withTail.insert(withTail.end(), {1, 2, 3});
    opened.store.dir().write("tail.der", withTail);
    OwnedBytes one;
    ASSERT_EQ(opened.load(opened.path("tail.der"), one), OpcUa_Good);
    EXPECT_EQ(one.bytes(), f.ca.der());

    /* empty bytes make an empty file */
    OpcUa_ByteString empty = {0, nullptr};
    // The file still holds the three certificates written above, so reading nothing back also
    // shows that the old content was removed.
    EXPECT_EQ(opened.save(&empty, opened.path("copy.der")), OpcUa_Good);
    EXPECT_TRUE(opened.store.dir().read("copy.der").empty());
}

// The content has to be checked before the file is opened for writing, as opening it would already
// empty it. The existing certificate is therefore read back after each refused save.
TEST(PkiFiles, BadInputLeavesAnExistingFileAlone)
{
    const auto& f = fixtures();
    Opened opened;
    ASSERT_EQ(opened.open(), OpcUa_Good);
    const std::string file = opened.path("kept.der");
    opened.store.dir().write("kept.der", f.ca.der());

    Bytes certificateThenGarbage = f.leaf.der();
    // Starts with a complete certificate, so checking just the first one would let this input
    // through.
    certificateThenGarbage.push_back(0x30);
    Bytes garbage(40, 0x55);
    for (Bytes* bytes : {&certificateThenGarbage, &garbage}) {
        OpcUa_ByteString input = CryptoTest::bytesOver(*bytes);
        EXPECT_EQ(opened.save(&input, file), OpcUa_Bad);
        EXPECT_EQ(opened.store.dir().read("kept.der"), f.ca.der());
    }
    Bytes der = f.ca.der();
    OpcUa_ByteString input = CryptoTest::bytesOver(der);
    // Saving does not create missing folders; the caller has to make them first.
    EXPECT_EQ(opened.save(&input, opened.path("no/such/dir.der")), OpcUa_BadInvalidArgument);
    EXPECT_EQ(opened.save(nullptr, file), OpcUa_BadInvalidArgument);
    OpcUa_PKIProvider* provider = opened.provider.get();
    EXPECT_EQ(OpcUa_PKIProvider_SaveCertificate(provider, &input, nullptr, const_cast<char*>(file.c_str())),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_PKIProvider_SaveCertificate(provider, &input, opened.handle, nullptr), OpcUa_BadInvalidArgument);
}

TEST(PkiFiles, LoadErrors)
{
    Opened opened;
    ASSERT_EQ(opened.open(), OpcUa_Good);
    opened.store.dir().write("garbage.der", Bytes(100, 0x30));
    opened.store.dir().write("empty.der", Bytes());
    /* a FIFO would block a reader that waits for a writer */
    ASSERT_EQ(mkfifo(opened.path("fifo.der").c_str(), 0600), 0);
    // The two statuses separate the causes: OpcUa_Bad for a file that was read but holds no
    // certificate, BadInvalidArgument for a path that is missing or is no regular file.
    struct Case {
        const char* file;
        OpcUa_StatusCode status;
    } cases[] = {
        {"garbage.der", OpcUa_Bad},
        {"empty.der", OpcUa_Bad},
        {"missing.der", OpcUa_BadInvalidArgument},
        {"fifo.der", OpcUa_BadInvalidArgument},
        {"", OpcUa_BadInvalidArgument}, /* the folder itself */
    };
    for (const Case& c : cases) {
        OwnedBytes loaded;
        EXPECT_EQ(opened.load(opened.path(c.file), loaded), c.status) << c.file;
        // A failed load hands out no data, so the caller has nothing to release.
        EXPECT_EQ(loaded.value.Data, nullptr);
    }
    OwnedBytes loaded;
    char name[] = "x.der";
    OpcUa_PKIProvider* provider = opened.provider.get();
    EXPECT_EQ(OpcUa_PKIProvider_LoadCertificate(provider, nullptr, opened.handle, loaded.ptr()),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_PKIProvider_LoadCertificate(provider, name, nullptr, loaded.ptr()), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_PKIProvider_LoadCertificate(provider, name, opened.handle, nullptr), OpcUa_BadInvalidArgument);

    /* a FIFO in the trust list is skipped, the store still opens */
    Opened again;
    // Has to happen before open(), which is when the trust list is scanned. A reader that waited
    // for a writer on this entry would hang the test here.
    ASSERT_EQ(mkfifo(again.store.trust("fifo.der").c_str(), 0600), 0);
    EXPECT_EQ(again.open(), OpcUa_Good);
}

/* A rejected certificate is kept as a DER file named by its thumbprint, with
 * the provider's own operations. */
TEST(PkiFiles, RejectedCertificateFileNamedByThumbprint)
{
    Opened opened;
    ASSERT_EQ(opened.open(), OpcUa_Good);
    Bytes der = fixtures().leafOfOtherCa.der();
    OpcUa_Int32 code = 0;
    ASSERT_EQ(opened.validate(der, &code), OpcUa_BadCertificateUntrusted);

    OpcUa_ByteString certificate = CryptoTest::bytesOver(der);
    OwnedBytes thumbprint;
    // Outputs passed as null are skipped, so the call asks for the thumbprint alone.
    ASSERT_EQ(opened.provider.get()->ExtractCertificateData(&certificate, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                            thumbprint.ptr(), nullptr, nullptr),
              OpcUa_Good);
    unsigned char sha1[20];
    // The thumbprint is the SHA-1 digest of the certificate's whole encoding, computed here
    // independently of the provider.
    SHA1(der.data(), der.size(), sha1);
    EXPECT_EQ(thumbprint.bytes(), Bytes(sha1, sha1 + 20));
    // Two hexadecimal digits for each of the 20 bytes give a name of 40 characters before the
    // extension.
    const std::string name = "rejected/" + CryptoTest::toHex(thumbprint.bytes()) + ".der";
    // The folder has to exist before the save, which would otherwise be refused.
    ASSERT_EQ(mkdir(opened.path("rejected").c_str(), 0700), 0);
    ASSERT_EQ(opened.save(&certificate, opened.path(name)), OpcUa_Good);
    EXPECT_EQ(opened.store.dir().read(name), der);
}

}  // namespace

}  // namespace pki_test
