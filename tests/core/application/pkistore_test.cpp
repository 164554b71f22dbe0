/*
 * Runs the application's PKI settings against a generated set of test certificates and folders:
 * storing and refusing store configurations, recording file paths, validating certificates,
 * deriving store flags, and handing out a signature and software certificates. Tests of the
 * PkiStore fixture share a running stack, a test PKI and an application object, built anew for
 * each test. Table rows are turned into configurations, passed to the application, and judged by
 * status code and by the Error records captured during the call. State left in the application is
 * then read back through its getter or its info object. The flag computation is a static call and
 * needs none of this.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/structhelpers.h"
#include "opcua_memory.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "utils/test_pki.h"
#include "test_status.h"

namespace pkistore_test {

namespace {

// Re-exports getInfo as public, so that tests can read and change the application's info object
// directly.
class PkiApplication : public QxApplication {
public:
    using QxApplication::getInfo;
};

// A configuration of owned texts; null stays null.
PkiStoreConfigurationStruct makeConfiguration(const char* trust, const char* issuers, const char* revocation,
                                              const char* rejected, int options) {
    // Fields not named in the parameters, such as the suppressed checks and the URL match switch,
    // keep their defaults; tests that need them set them on the returned value.
    PkiStoreConfigurationStruct c;
    StructHelpers::CopyString(c.m_certificateTrustListLocation, trust);
    StructHelpers::CopyString(c.m_issuerCertificateListLocation, issuers);
    StructHelpers::CopyString(c.m_certificateRevocationListLocation, revocation);
    StructHelpers::CopyString(c.m_rejectedCertificateLocation, rejected);
    c.m_revocationCheckOptions = options;
    return c;
}

// The system's text of ENOENT, which the records of a missing folder or file end with.
const std::string kNoSuchFile = "No such file or directory";

// Keeps the messages of Error records in the order logged and drops other levels. Comparing the
// result with a one-element vector therefore demands exactly one Error, while warnings or traces
// do not disturb the test.
std::vector<std::string> errors(LogCapture& log) {
    std::vector<std::string> texts;
    for (const CapturedRecord& r : log.records())
        if (r.level == NaltoUtil::TraceLevel::Error) texts.push_back(r.message);
    return texts;
}

// Fixture whose members depend on their order: the stack comes up first and, as members are
// destroyed in reverse, goes down last, after the application and the PKI files. TearDown runs
// before any of these destructors.
class PkiStore : public testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against an incomplete
    // set of files.
    void SetUp() override { ASSERT_TRUE(m_pki.ok()); }
    // The adapter's crypto providers go while the stack is still up.
    void TearDown() override {
        FoundationStack::instance()->terminatePKI();
        // The pointer is static and would outlive the fixture; resetting it keeps the next test
        // from picking up an adapter whose PKI part has been terminated.
        FoundationStack::m_instance = nullptr;
    }
    std::string p(const std::string& name) const { return m_pki.path(name); }
    // Loads a file of the test PKI as a byte string. The vector ends with this function, so the
    // result is only usable because the byte string does not depend on it afterwards.
    ByteStringStruct certificate(const std::string& name) const {
        const std::vector<unsigned char> bytes = m_pki.bytes(name);
        return ByteStringStruct(static_cast<unsigned int>(bytes.size()), bytes.data());
    }

    // Must stay the first member, so that the application is both created and released while the
    // stack is up.
    StackTest::StackUp m_stack;
    TestPki m_pki;
    KwCmnPointer<PkiApplication> m_app{new PkiApplication()};
};

// Feeds one configuration after another to the same application and reads the stored one back each
// time, so a refusal that overwrote even part of the earlier settings would show up.
TEST_F(PkiStore, StoreConfigurationsAreCheckedAndRefusalsKeepTheStoredOne) {
    // The table below holds only c_str() pointers into these strings, so they must stay alive and
    // unchanged while it is used.
    const std::string trusted = p("trusted"), issuers = p("issuers"), crlDir = p("crl"), crlFile = p("ca.crl"),
                      missing = p("missing"), trustedFile = p("leaf.der"),
                      notAFolder = trustedFile + "/trusted";
    // Stored before the table runs, so that the refusals, which come first, have a known
    // configuration to leave untouched.
    const PkiStoreConfigurationStruct first = makeConfiguration(trusted.c_str(), nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(code(m_app->setPkiStoreConfiguration_API(&first)), OpcUa_Good);
    struct Case {
        const char* trust;
        const char* issuers;
        const char* revocation;
        const char* rejected;
        int options;
        std::string refusal;  // empty: taken; the record names the folder refused
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, 0, "Certificate trust list location was not specified"},
        {"", nullptr, nullptr, nullptr, 0, "Certificate trust list location does not exist (''): no path given"},
        {missing.c_str(), nullptr, nullptr, nullptr, 0,
         "Certificate trust list location does not exist ('" + missing + "'): " + kNoSuchFile},
        {trusted.c_str(), missing.c_str(), nullptr, nullptr, 0,
         "Issuer certificate list location does not exist ('" + missing + "'): " + kNoSuchFile},
        {trusted.c_str(), nullptr, missing.c_str(), nullptr, 0x600,
         "Certificate revocation list must be specified if CRL check is enabled ('" + missing + "'): " + kNoSuchFile},
        {trusted.c_str(), nullptr, missing.c_str(), nullptr, 0x200,
         "Certificate revocation list must be specified if CRL check is enabled ('" + missing + "'): " + kNoSuchFile},
        {trusted.c_str(), nullptr, nullptr, missing.c_str(), 0,
         "Couldn't find the folder for the rejected certificate list. ('" + missing + "'): " + kNoSuchFile},
        // A folder on the way that is a file: the system's own reason, not "no such file".
        {notAFolder.c_str(), nullptr, nullptr, nullptr, 0,
         "Certificate trust list location does not exist ('" + notAFolder + "'): Not a directory"},
        {trusted.c_str(), nullptr, missing.c_str(), nullptr, 0, ""},  // not looked at without a check
        {trusted.c_str(), nullptr, nullptr, nullptr, 0x600, ""},
        {trusted.c_str(), "", "", "", 0x600, ""},
        {trusted.c_str(), issuers.c_str(), crlFile.c_str(), issuers.c_str(), 0x200, ""},
        {trusted.c_str(), issuers.c_str(), crlDir.c_str(), nullptr, 0x400, ""},
    };
    // Mirrors what the application should hold: it moves on only when a row is taken. The order of
    // rows is therefore free, and a refusal placed after a taken row is compared with that row's
    // configuration.
    PkiStoreConfigurationStruct stored = first;
    for (const Case& c : cases) {
        SCOPED_TRACE(!c.refusal.empty() ? c.refusal : "taken");
        // A fresh capture for each row keeps the records of earlier rows out of the comparison.
        LogCapture log;
        const PkiStoreConfigurationStruct configuration =
            makeConfiguration(c.trust, c.issuers, c.revocation, c.rejected, c.options);
        EXPECT_EQ(code(m_app->setPkiStoreConfiguration_API(&configuration)),
                  !c.refusal.empty() ? OpcUa_BadInvalidArgument : OpcUa_Good);
        if (!c.refusal.empty()) {
            EXPECT_EQ(errors(log), std::vector<std::string>{c.refusal});
        } else {
            EXPECT_TRUE(errors(log).empty());
            stored = configuration;
        }
        // Read back after refusals as well as successes; this is the check that a refused call
        // changed nothing.
        PkiStoreConfigurationStruct out;
        ASSERT_EQ(code(m_app->getPkiStoreConfiguration_API(&out)), OpcUa_Good);
        EXPECT_EQ(out, stored);
    }
    LogCapture log;
    EXPECT_EQ(code(m_app->setPkiStoreConfiguration_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_app->getPkiStoreConfiguration_API(nullptr)), OpcUa_BadInvalidArgument);
    // Stricter than the checks in the loop: a null argument must leave no record of any level, not
    // just no Error.
    EXPECT_TRUE(log.records().empty());
}

/* A file that does not exist is refused with BadInvalidArgument (the path is
 * kept all the same) and one Error record that names the file, what it was
 * for and the system's reason. */
TEST_F(PkiStore, MissingFilesAreNamedInTheirRecord) {
    const std::string absent = p("absent.der");
    // The three setters share one signature, so a pointer to member lets one loop cover them. The
    // text in the first field is the start of the expected record, for instance "Diffie-Hellman
    // parameter file" followed by " was not specified" for null.
    const struct {
        const char* what;
        tagEnumStatusCode (QxApplication::*set)(const char*);
    } setters[] = {
        {"Application instance certificate file", &QxApplication::loadCertificate_API},
        {"Discovery server certificate file", &QxApplication::loadDiscoveryServerCertificate_API},
        {"Diffie-Hellman parameter file", &QxApplication::setDhParamFileLocation_API},
    };
    for (const auto& setter : setters) {
        SCOPED_TRACE(setter.what);
        LogCapture log;
        EXPECT_EQ(code((m_app.get()->*setter.set)(absent.c_str())), OpcUa_BadInvalidArgument);
        EXPECT_EQ(errors(log), std::vector<std::string>{std::string(setter.what) + " does not exist ('" + absent +
                                                        "'): " + kNoSuchFile});
        // Without clearing, the record of the previous call would still be counted and the
        // one-element comparison would fail.
        log.clear();
        EXPECT_EQ(code((m_app.get()->*setter.set)(nullptr)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(errors(log), std::vector<std::string>{std::string(setter.what) + " was not specified"});
        log.clear();
        // The same certificate file is accepted by all three setters, even as Diffie-Hellman
        // parameters: at this point the path has to exist, but the content is not judged.
        EXPECT_EQ(code((m_app.get()->*setter.set)(p("leaf.der").c_str())), OpcUa_Good);
        EXPECT_TRUE(errors(log).empty());
    }
    // Handled outside the loop because this call takes a password as second argument and does not
    // fit the pointer type of the table.
    LogCapture log;
    EXPECT_EQ(code(m_app->loadPrivateKey_API(absent.c_str(), "")), OpcUa_BadInvalidArgument);
    EXPECT_EQ(errors(log), std::vector<std::string>{"Application private key file does not exist ('" + absent +
                                                    "'): " + kNoSuchFile});
}

// Follows each path into the info object. A refusal status does not mean the old value survives,
// which is the opposite of how store configurations behave.
TEST_F(PkiStore, FilePathsAreStoredWhetherOrNotTheyExist) {
    const std::string present = p("leaf.der"), absent = p("absent.der");
    EXPECT_EQ(code(m_app->loadCertificate_API(absent.c_str())), OpcUa_BadInvalidArgument);
    EXPECT_EQ(m_app->getInfo().m_instanceCertificateFile, absent);
    EXPECT_EQ(code(m_app->loadCertificate_API(present.c_str())), OpcUa_Good);
    EXPECT_EQ(m_app->getInfo().m_instanceCertificateFile, present);
    EXPECT_EQ(code(m_app->loadDiscoveryServerCertificate_API(absent.c_str())), OpcUa_BadInvalidArgument);
    EXPECT_EQ(m_app->getInfo().m_discoveryServerCertificateFile, absent);
    EXPECT_EQ(code(m_app->setDhParamFileLocation_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(m_app->getInfo().m_dhParamFileLocation, "");
    EXPECT_EQ(code(m_app->loadPrivateKey_API(p("leaf.key").c_str(), "secret")), OpcUa_Good);
    EXPECT_EQ(m_app->getInfo().m_privateKeyFile, p("leaf.key"));
    EXPECT_EQ(m_app->getInfo().m_privateKeyPassword, "secret");
    // Comes after a call that set a password, so the checks below would catch a key path or
    // password left over from it.
    EXPECT_EQ(code(m_app->loadPrivateKey_API(absent.c_str(), nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(m_app->getInfo().m_privateKeyFile, absent);
    EXPECT_EQ(m_app->getInfo().m_privateKeyPassword, "");
    // Only the path: nothing is read.
    EXPECT_EQ(m_app->getInfo().m_instanceCertificate.getLength(), 0u);
}

// Passes the store with the call instead of storing it in the application first, so each row
// depends on its own configuration alone. Checks are stricter here than when storing: a missing
// revocation path is refused even with options 0, and a revocation check without a list, which can
// be stored, fails on validation.
TEST_F(PkiStore, ValidationAgainstAGivenStore) {
    const std::string trusted = p("trusted"), issuers = p("issuers"), crlDir = p("crl"), crlFile = p("ca.crl"),
                      missing = p("missing");
    const ByteStringStruct leaf = certificate("leaf.der"), expired = certificate("expired.der"), empty;
    // A verdict on the certificate itself (untrusted, expired, wrong URI) is reported by status
    // alone, as is an empty certificate. An unusable store or a missing URI also leaves an Error
    // record. The untrusted row simply uses the issuer folder as trust list, and the two expired
    // rows differ only in 0x40, which turns the period check off.
    struct Case {
        const char* name;
        const char* trust;
        const char* issuers;
        const char* revocation;
        int options;
        unsigned int suppressed;
        bool urlMatch;
        const ByteStringStruct* certificate;
        const char* uri;
        unsigned int status;
        const char* error;  // the one Error record, or null for none
    } cases[] = {
        {"trusted leaf", trusted.c_str(), nullptr, nullptr, 0, 0, false, &leaf, nullptr, OpcUa_Good, nullptr},
        {"URI matches", trusted.c_str(), nullptr, nullptr, 0, 0, true, &leaf, "URN:test:leaf", OpcUa_Good, nullptr},
        {"URI differs", trusted.c_str(), nullptr, nullptr, 0, 0, true, &leaf, "urn:other", OpcUa_BadCertificateUriInvalid,
         nullptr},
        {"URI needed", trusted.c_str(), nullptr, nullptr, 0, 0, true, &leaf, nullptr, OpcUa_BadInvalidArgument,
         "No application description given for URL match."},
        {"no trust list", nullptr, nullptr, nullptr, 0, 0, false, &leaf, nullptr, OpcUa_BadInvalidArgument,
         "Certificate trust list location has not been set."},
        {"empty certificate", trusted.c_str(), nullptr, nullptr, 0, 0, false, &empty, nullptr,
         OpcUa_BadInvalidArgument, nullptr},
        {"untrusted", issuers.c_str(), nullptr, nullptr, 0, 0, false, &leaf, nullptr, OpcUa_BadCertificateUntrusted,
         nullptr},
        {"expired", trusted.c_str(), nullptr, nullptr, 0, 0, false, &expired, nullptr,
         OpcUa_BadCertificateTimeInvalid, nullptr},
        {"expired, period check off", trusted.c_str(), nullptr, nullptr, 0, 0x40, false, &expired, nullptr,
         OpcUa_Good, nullptr},
        {"CRL check without list", trusted.c_str(), nullptr, nullptr, 0x200, 0, false, &leaf, nullptr,
         OpcUa_BadInvalidArgument, "Failed to open the revocation list location ''"},
        {"CRL folder", trusted.c_str(), nullptr, crlDir.c_str(), 0x600, 0, false, &leaf, nullptr, OpcUa_Good, nullptr},
        {"CRL file", trusted.c_str(), nullptr, crlFile.c_str(), 0x200, 0, false, &leaf, nullptr, OpcUa_Good, nullptr},
        {"missing CRL", trusted.c_str(), nullptr, missing.c_str(), 0, 0, false, &leaf, nullptr,
         OpcUa_BadInvalidArgument, "Certificate revocation list location does not exist"},
        {"missing trust list", missing.c_str(), nullptr, nullptr, 0, 0, false, &leaf, nullptr,
         OpcUa_BadInvalidArgument, "Certificate trust list location does not exist"},
        {"missing issuers", trusted.c_str(), missing.c_str(), nullptr, 0, 0, false, &leaf, nullptr,
         OpcUa_BadInvalidArgument, "Certificate issuer certificates list location does not exist"},
        {"issuer folder", trusted.c_str(), issuers.c_str(), nullptr, 0, 0, false, &leaf, nullptr, OpcUa_Good, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PkiStoreConfigurationStruct configuration = makeConfiguration(c.trust, c.issuers, c.revocation, nullptr, c.options);
        // These two are not parameters of makeConfiguration and have to be set before the call.
        configuration.m_suppressedCertificateChecks = c.suppressed;
        configuration.m_checkUrlMatch = c.urlMatch ? 1 : 0;
        LogCapture log;
        EXPECT_EQ(code(m_app->validateCertificate_API(&configuration, c.certificate, c.uri)), c.status);
        // An exact comparison both ways: a row without an expected text fails if any Error is
        // logged.
        EXPECT_EQ(errors(log), c.error != nullptr ? std::vector<std::string>{c.error} : std::vector<std::string>());
    }
    EXPECT_EQ(code(m_app->validateCertificate_API(nullptr, &leaf, nullptr)), OpcUa_BadInvalidArgument);
}

// Builds one configuration up step by step, so each expected value is the previous one plus the
// bits of the switch just set. The second argument tells whether the revocation list is a file.
TEST(PkiStoreFlags, ChecksOrOptionsPlusTheSwitches) {
    PkiStoreConfigurationStruct c;
    EXPECT_EQ(QxApplication::getValidationStoreFlags(c, true), 0u);  // a file counts only with a check
    c.m_suppressedCertificateChecks = 0x40 | 0x100;
    c.m_revocationCheckOptions = 0x400;
    // Both sources are merged: 0x40 and 0x100 from the suppressed checks plus 0x400 from the
    // revocation options give 0x540.
    EXPECT_EQ(QxApplication::getValidationStoreFlags(c, false), 0x540u);
    // The file case adds 0x20 now that a revocation option is set; with no option, above, the same
    // argument gave 0.
    EXPECT_EQ(QxApplication::getValidationStoreFlags(c, true), 0x560u);
    StructHelpers::CopyString(c.m_issuerCertificateListLocation, "/x");
    // Giving an issuer location brings in two bits at once, 0x1000 and 0x4.
    EXPECT_EQ(QxApplication::getValidationStoreFlags(c, false), 0x540u | 0x1004u);
    c.m_checkSelfSignedSignature = 1;
    EXPECT_EQ(QxApplication::getValidationStoreFlags(c, false), 0x540u | 0x1004u | 0x800u);
    c.m_allowProxyCertificates = 1;
    EXPECT_EQ(QxApplication::getValidationStoreFlags(c, false), 0x540u | 0x1004u | 0x800u | 0x2000u);
    // Bits outside the two masks never reach the store (0x2 would skip the trust list).
    PkiStoreConfigurationStruct hostile;
    // All bits are set in both fields, -1 being all ones as an int. What passes is 0x40, 0x80,
    // 0x100, 0x200 and 0x400, together 0x7C0; the bits that the switches and the issuer location
    // control, such as 0x800 or 0x2000, cannot be smuggled in this way.
    hostile.m_suppressedCertificateChecks = 0xFFFFFFFFu;
    hostile.m_revocationCheckOptions = -1;
    EXPECT_EQ(QxApplication::getValidationStoreFlags(hostile, false), 0x7C0u);
}

// Works on the info object directly, without going through the file setters, and covers the C
// structures that the caller receives and has to release.
TEST_F(PkiStore, InstanceCertificateSignatureAndSoftwareCertificates) {
    ApplicationInfo& info = m_app->getInfo();
    OpcUa_SignatureData signature;
    // A stack structure starts with indeterminate contents; initializing it gives the calls and
    // the later Clear a defined state to work on.
    OpcUa_SignatureData_Initialize(&signature);
    // No instance certificate is set yet, so there is nothing to make a signature for and the call
    // must fail.
    EXPECT_EQ(code(info.getApplicationInstanceCertificateSignature(OpcUa_SecurityPolicy_Basic256, signature)),
              OpcUa_BadInternalError);
    info.m_instanceCertificate = certificate("leaf.der");
    ASSERT_EQ(code(info.getApplicationInstanceCertificateSignature(OpcUa_SecurityPolicy_Basic256, signature)),
              OpcUa_Good);
    EXPECT_EQ(signature.Signature.Length, 256);
    // Releases the signature buffer, which belongs to the caller after a successful call.
    OpcUa_SignatureData_Clear(&signature);

    int count = -1;
    // Count and pointer start with deliberately wrong values, so the checks for 0 and null prove
    // that the call writes both outputs even when the list is empty. The pointer is never
    // dereferenced.
    OpcUa_SignedSoftwareCertificate* array = reinterpret_cast<OpcUa_SignedSoftwareCertificate*>(&count);
    ASSERT_EQ(code(info.getSignedSoftwareCertificates(count, array)), OpcUa_Good);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(array, nullptr);
    info.m_signedSoftwareCertificates.push_back(new SignedSoftwareCertificateStruct());
    info.m_signedSoftwareCertificates.back()->m_certificateData.setUtf8FromString("cert");
    // One null entry must fail the whole call, although the entry before it is valid: the caller
    // gets count 0 and a null array, not a partial list.
    info.m_signedSoftwareCertificates.push_back(nullptr);
    EXPECT_EQ(code(info.getSignedSoftwareCertificates(count, array)), OpcUa_BadInternalError);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(array, nullptr);
    // Replaces the null entry in place, so the list now has two usable elements, the second with
    // default contents.
    info.m_signedSoftwareCertificates.back() = new SignedSoftwareCertificateStruct();
    ASSERT_EQ(code(info.getSignedSoftwareCertificates(count, array)), OpcUa_Good);
    ASSERT_EQ(count, 2);
    // The four bytes of "cert" set on the first entry, counted without a terminating zero.
    EXPECT_EQ(array[0].CertificateData.Length, 4);
    // Release takes two steps in this order: Clear frees what each element holds, then the block
    // containing the elements is freed. Freeing the block first would lose the pointers to the
    // members.
    for (int i = 0; i < count; ++i) OpcUa_SignedSoftwareCertificate_Clear(&array[i]);
    OpcUa_Memory_Free(array);
}

}  // namespace

}  // namespace pkistore_test
