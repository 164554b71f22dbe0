/*
 * Checks value classes for certificate store settings, signatures, software certificates,
 * applications, endpoints and user token policies, each of them wrapping one C record. A test
 * fills an object through its setters and reads it back through its getters, through an Inner view
 * bound to the same record by initInner, or straight from the struct behind getInternHandle. Other
 * tests let allocations fail one after another through EveryFailure and look at what the object
 * holds afterwards. Two more use threads to check that the list of discovery URLs changes under
 * the struct lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/values/applicationdescription.h"
#include "api/values/endpointdescription.h"
#include "api/values/pkistoreconfiguration.h"
#include "api/values/signaturedata.h"
#include "api/values/signedsoftwarecertificate.h"
#include "api/values/usertokenpolicy.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxRecords.h"
#include "capi/nth_allocation.h"
#include "opcua_statuscodes.h"
#include "test_status.h"

namespace descriptionvalueclasses_test {

using namespace Velquin;

const unsigned int Good = OpcUa_Good;
const unsigned int BadInternalError = OpcUa_BadInternalError;
const unsigned int BadInvalidArgument = OpcUa_BadInvalidArgument;
const unsigned int BadOutOfMemory = OpcUa_BadOutOfMemory;

// The installed allocator counts (nothing may be left) and fails on demand; the struct lock exists.
class Descriptions : public NthAllocation::Fixture {};

// ---------------------------------------------------------------- PkiStoreConfiguration

TEST_F(Descriptions, PkiStoreConfigurationFieldsAndOrder) {
    // Left untouched through the whole test, as the value that a cleared object has to equal at
    // the end.
    PkiStoreConfiguration fresh;
    EXPECT_EQ(fresh.getCertificateTrustListLocation(), "");
    EXPECT_EQ(fresh.getIssuerCertificateListLocation(), "");
    EXPECT_EQ(fresh.getCertificateRevocationListLocation(), "");
    EXPECT_EQ(fresh.getRejectedCertificateLocation(), "");
    EXPECT_EQ(fresh.getSuppressedCertificateChecks(), 0u);
    EXPECT_EQ(fresh.getRevocationCheckOptions(), 0u);
    EXPECT_FALSE(fresh.areProxyCertificatesAllowed());
    EXPECT_FALSE(fresh.isSelfSignedSignatureChecked());
    EXPECT_FALSE(fresh.isUrlMatchChecked());
    EXPECT_TRUE(fresh == PkiStoreConfiguration());

    PkiStoreConfiguration low, high;
    low.setSuppressedCertificateChecks(64);
    high.setSuppressedCertificateChecks(256);
    // The masks compare as numbers, 64 before 256, since no other field is set yet.
    EXPECT_LT(low.compare(high), 0);
    // Now the two fields disagree: high has the larger mask but the smaller path. The order turns
    // round, which shows that the location is looked at first.
    high.setCertificateTrustListLocation("/a");
    low.setCertificateTrustListLocation("/b");
    EXPECT_LT(high.compare(low), 0) << "a location orders before the mask";

    PkiStoreConfiguration set;
    // Two bits are combined, 64 + 256 = 320, and the getter returns the same sum.
    set.setSuppressedCertificateChecks(64 + 256);
    // The setter takes an enum, so the number needs a cast; it comes back unchanged.
    set.setRevocationCheckOptions(static_cast<tagEnumCrlCheckOption>(1536));
    set.allowProxyCertificates(true);
    set.checkUrlMatch(true);
    EXPECT_EQ(set.getSuppressedCertificateChecks(), 320u);
    EXPECT_EQ(set.getRevocationCheckOptions(), 1536u);
    EXPECT_TRUE(set.areProxyCertificatesAllowed());
    // This flag is left off between two that are on, so a getter reading its neighbour's field
    // would be noticed.
    EXPECT_FALSE(set.isSelfSignedSignatureChecked());
    EXPECT_TRUE(set.isUrlMatchChecked());
    PkiStoreConfiguration copy(set);
    EXPECT_TRUE(copy == set);
    EXPECT_EQ(code(copy.set(nullptr)), BadInvalidArgument);
    // clear brings every compared field back to its initial value, whatever was set before.
    copy.clear();
    EXPECT_TRUE(copy == fresh);
}

// ---------------------------------------------------------------- SignatureData, SignedSoftwareCertificate

TEST_F(Descriptions, SignatureDataCopiesAreIndependent) {
    SignatureData signature;
    const unsigned char bytes[] = {1, 2, 3};
    ASSERT_EQ(code(signature.setSignature(ByteString(3, bytes))), Good);
    signature.setAlgorithm("http://www.w3.org/2000/09/xmldsig#rsa-sha1");
    ByteString out = signature.getSignature();
    ASSERT_EQ(out.getSize(), 3u);
    // The write goes into the buffer of the returned object. Asking the signature again must still
    // give 1 as the first byte.
    out.getDataPointer()[0] = 9;
    EXPECT_EQ(signature.getSignature().getDataPointer()[0], 1) << "the getter hands out a copy";

    InnerSignatureData view;
    view.initInner(static_cast<SignatureDataStruct*>(signature.getInternHandle()));
    EXPECT_EQ(view.getSignature().getSize(), 3u);
    EXPECT_EQ(view.getAlgorithm(), "http://www.w3.org/2000/09/xmldsig#rsa-sha1");
    // The view replaces three bytes by four, so size and content both change in the record, and
    // the owning object reads the new ones.
    ASSERT_EQ(code(view.setSignature(ByteString("four"))), Good);
    EXPECT_EQ(signature.getSignature().getStringFromUtf8(), "four");

    // Without a record the getters answer with empty values, while the setter reports an error,
    // because there is nowhere to store the bytes.
    InnerSignatureData unbound;
    EXPECT_EQ(unbound.getSignature().getSize(), 0u);
    EXPECT_EQ(unbound.getAlgorithm(), "");
    EXPECT_EQ(code(unbound.setSignature(ByteString("x"))), BadInternalError);

    SignatureData copy(signature);
    EXPECT_TRUE(copy == signature);
    // The copy has its own bytes, so a new signature there leaves the first object at "four".
    copy.setSignature(ByteString("five!"));
    EXPECT_EQ(signature.getSignature().getStringFromUtf8(), "four");
}

TEST_F(Descriptions, SoftwareCertificateViewsShowTheRecord) {
    SignedSoftwareCertificate certificate;
    // The view is taken before any data is set. It has to follow both the single setter and the
    // later set of the whole certificate, so callers may keep the pointer while the certificate
    // lives.
    const IByteString* data = certificate.getCertificateData();
    ASSERT_EQ(code(certificate.setCertificateData(ByteString("first"))), Good);
    EXPECT_EQ(data->getStringFromUtf8(), "first");
    SignedSoftwareCertificate other;
    other.setCertificateData(ByteString("second"));
    other.setSignature(ByteString("b"));
    ASSERT_EQ(code(certificate.set(other)), Good);
    EXPECT_EQ(data->getStringFromUtf8(), "second");
    EXPECT_EQ(certificate.getSignature()->getStringFromUtf8(), "b");

    SignedSoftwareCertificate copy(certificate);
    EXPECT_TRUE(copy == certificate);
    copy.setSignature(ByteString("a"));
    // The certificate data is the same in both, so the comparison goes on to the signature, where
    // "a" orders before "b".
    EXPECT_LT(copy.compare(certificate), 0) << "only the signature differs";
    // The cast selects the overload that takes a pointer; a ByteString is passed by reference
    // elsewhere.
    EXPECT_EQ(code(copy.setSignature(static_cast<const IByteString*>(nullptr))), BadInvalidArgument);
}

// ---------------------------------------------------------------- ApplicationDescription

TEST_F(Descriptions, ApplicationDescriptionFieldsAndUrls) {
    ApplicationDescription description;
    EXPECT_EQ(description.getApplicationType(), 0u);
    EXPECT_TRUE(description.getDiscoveryUrls().empty());
    EXPECT_EQ(description.getApplicationUri(), "");
    EXPECT_EQ(description.getGatewayServerUri(), "");
    description.setApplicationUri("urn:host:server");
    // The server id is answered from the application URI; nothing else was set that could supply
    // it.
    EXPECT_EQ(description.getServerId(), "urn:host:server");

    ASSERT_EQ(code(description.setDiscoveryUrls({"opc.tcp://host:4840", "https://host:4843"})), Good);
    EXPECT_EQ(description.getDiscoveryUrls(), (std::vector<std::string>{"opc.tcp://host:4840", "https://host:4843"}));
    ASSERT_EQ(code(description.setDiscoveryUrls({})), Good);
    EXPECT_TRUE(description.getDiscoveryUrls().empty());
    // The record stays at one address while the setters change its fields, so this pointer also
    // serves the checks further down.
    const auto* record = static_cast<ApplicationDescriptionStruct*>(description.getInternHandle());
    EXPECT_EQ(record->m_noOfDiscoveryUrls, 0u);
    // An empty list is stored as a null array with count 0, not as an allocated array without
    // elements.
    EXPECT_EQ(record->m_discoveryUrls, nullptr);

    ASSERT_EQ(code(description.setDiscoveryUrls({"a", "", "c"})), Good);
    ASSERT_EQ(record->m_noOfDiscoveryUrls, 3u);
    // The null entry still counts, so the list keeps its three positions, and the getter turns it
    // back into an empty string.
    EXPECT_EQ(record->m_discoveryUrls[1], nullptr) << "an empty URL is stored as none";
    EXPECT_EQ(description.getDiscoveryUrls(), (std::vector<std::string>{"a", "", "c"}));

    // The count of URLs orders first, then the first URL that differs.
    ApplicationDescription one, two;
    one.setDiscoveryUrls({"z"});
    two.setDiscoveryUrls({"a", "b"});
    // One URL orders before two, even though "z" is greater than "a".
    EXPECT_LT(one.compare(two), 0);
    // Now both lists have two entries and share the first, so the second decides: "c" is greater
    // than "b".
    one.setDiscoveryUrls({"a", "c"});
    EXPECT_GT(one.compare(two), 0);

    // The view writes the same record; unbound it reads nothing and writes nothing.
    InnerApplicationDescription view;
    // The record was just viewed as const above; the description itself is not const, so writing
    // through this pointer is allowed.
    view.initInner(const_cast<ApplicationDescriptionStruct*>(record));
    ASSERT_EQ(code(view.setDiscoveryUrls({"opc.tcp://other:4840"})), Good);
    EXPECT_EQ(description.getDiscoveryUrls(), (std::vector<std::string>{"opc.tcp://other:4840"}));
    view.setApplicationType(static_cast<tagEnumApplicationType>(1));
    EXPECT_EQ(description.getApplicationType(), 1u);
    // The name is a record inside the description's record. Equal handles show that both objects
    // lead to that one place and that neither holds a copy.
    EXPECT_EQ(view.getApplicationName()->getInternHandle(), description.getApplicationName()->getInternHandle());
    EXPECT_EQ(view.getServerId(), "urn:host:server");
    InnerApplicationDescription unbound;
    EXPECT_EQ(code(unbound.setDiscoveryUrls({"x"})), BadInternalError);
    EXPECT_TRUE(unbound.getDiscoveryUrls().empty());
    EXPECT_EQ(code(description.setApplicationName(nullptr)), BadInvalidArgument);
}

TEST_F(Descriptions, DiscoveryUrlsFailedCopyIsReported) {
    ApplicationDescription description;
    ASSERT_EQ(code(description.setDiscoveryUrls({"old"})), Good);
    // EveryFailure repeats the call in the second lambda with a later allocation failing each time
    // and reports each run to the first lambda. The flag exhausted marks the runs in which an
    // allocation failed.
    const int runs = EveryFailure(
        [&](bool exhausted, unsigned int status, long n) {
            if (!exhausted) return;
            EXPECT_EQ(status, BadOutOfMemory) << "allocation " << n;
            // A failed change does not keep the old list: after BadOutOfMemory the description has
            // no URLs, not even "old", and no partly filled list.
            EXPECT_TRUE(description.getDiscoveryUrls().empty()) << "allocation " << n;
        },
        [&]() { return code(description.setDiscoveryUrls({"opc.tcp://host:4840", "", "https://host:4843"})); });
    // The empty URL is stored as null and needs no allocation, so three URLs cost three
    // allocations and not four.
    EXPECT_EQ(runs, 3) << "the array and the two texts";
    // The last run had all its memory, so the complete list is in place.
    EXPECT_EQ(description.getDiscoveryUrls(), (std::vector<std::string>{"opc.tcp://host:4840", "", "https://host:4843"}));
}

/* The core copies descriptions under the struct-access lock (the
 * application's own among them); the list is swapped under it, so a writer
 * waits for a thread that holds it. */
TEST_F(Descriptions, DiscoveryUrlsWaitForTheStructLock) {
    ApplicationDescription description;
    std::atomic<bool> locked{false}, release{false};
    // A second thread takes the lock and keeps it until release is set, standing in for the core
    // while it copies.
    std::thread holder([&] {
        QxLockStructSemaphore();
        locked = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QxUnlockStructSemaphore();
    });
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // At this point the holder is known to have the lock, so the writer started next cannot get in
    // before it.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        EXPECT_EQ(code(description.setDiscoveryUrls({"opc.tcp://host:4840"})), Good);
        written = true;
    });
    // The pause gives the writer time to reach the lock. If it starts late, written is still
    // false, so a slow machine cannot make this check fail by mistake.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written) << "the list changed while another thread held the struct lock";
    // Has to come before the joins: the holder gives the lock back only after seeing this flag,
    // and the writer waits for the lock, so joining first would hang.
    release = true;
    holder.join();
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(description.getDiscoveryUrls().size(), 1u);
}

/* A thread that copies the description as the core does (the flat copy under
 * the struct lock) while the application replaces its URLs. */
TEST_F(Descriptions, DiscoveryUrlsReplacedWhileTheCoreCopies) {
    ApplicationDescription description;
    ASSERT_EQ(code(description.setDiscoveryUrls({"opc.tcp://host:4840"})), Good);
    const auto* record = static_cast<const ApplicationDescriptionStruct*>(description.getInternHandle());
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0};
    std::thread core([&] {
        // The loop runs until it is told to stop and has made at least ten copies, so copies are
        // made even if the 200 writes finish before this thread gets going.
        while (!stop || copies < 10) {
            ApplicationDescriptionStruct copy;
            EXPECT_EQ(QxApplicationDescriptionSet(&copy, record), Good);
            // The writer stores lists of one or two URLs, so a larger count would mean that the
            // copy was taken in the middle of a change.
            EXPECT_LE(copy.m_noOfDiscoveryUrls, 2u);
            // Each copy owns its memory and is cleared in the same round, since the fixture
            // expects nothing to be left.
            QxApplicationDescriptionClear(&copy);
            ++copies;
        }
    });
    for (int i = 0; i < 200; ++i) {
        // The port changes with each round, from 4840 to 5039, so each write brings a new text.
        // Even rounds store one URL and odd rounds two, so the array size changes as well.
        const std::string url = "opc.tcp://host:" + std::to_string(4840 + i);
        EXPECT_EQ(code(description.setDiscoveryUrls(i % 2 == 0 ? std::vector<std::string>{url}
                                                                : std::vector<std::string>{url, url})),
                  Good);
    }
    stop = true;
    core.join();
    // The last round is i = 199, an odd one, so two URLs remain.
    EXPECT_EQ(description.getDiscoveryUrls().size(), 2u);
}

// ---------------------------------------------------------------- UserTokenPolicy, EndpointDescription

TEST_F(Descriptions, UserTokenPolicyOrderAndView) {
    UserTokenPolicy first, second;
    // Both policies have the same id, so the token type decides the order, 1 before 77.
    first.setPolicyId("p");
    second.setPolicyId("p");
    first.setTokenType(static_cast<tagEnumUserTokenType>(1));
    second.setTokenType(static_cast<tagEnumUserTokenType>(77));
    EXPECT_EQ(second.getTokenType(), 77u) << "any value is stored";
    EXPECT_LT(first.compare(second), 0);

    InnerUserTokenPolicy view;
    view.initInner(static_cast<UserTokenPolicyStruct*>(first.getInternHandle()));
    EXPECT_EQ(view.getTokenType(), 1u);
    view.setTokenType(static_cast<tagEnumUserTokenType>(2));
    view.setSecurityPolicyUri("http://opcfoundation.org/UA/SecurityPolicy#None");
    EXPECT_EQ(first.getTokenType(), 2u);
    EXPECT_EQ(first.getSecurityPolicyUri(), "http://opcfoundation.org/UA/SecurityPolicy#None");
    // The id was set through the owning object before the view was bound; the view reads it
    // because it shares the record.
    EXPECT_EQ(view.getPolicyId(), "p");
    InnerUserTokenPolicy unbound;
    EXPECT_EQ(unbound.getTokenType(), 0u);
    EXPECT_EQ(unbound.getIssuedTokenType(), "");
}

TEST_F(Descriptions, EndpointDescriptionPoliciesAndServer) {
    EndpointDescription endpoint;
    EXPECT_EQ(endpoint.getMessageSecurityMode(), 0u);
    EXPECT_EQ(endpoint.getSecurityLevel(), 0u);
    EXPECT_EQ(endpoint.getUserIdentityTokenCount(), 0u);
    EXPECT_TRUE(endpoint.getUserIdentityTokens().empty());

    UserTokenPolicy policy;
    policy.setPolicyId("anonymous");
    // The policy object is reused for several entries. Each add stores a copy, so the later
    // renaming to "changed later" does not reach the list.
    ASSERT_EQ(code(endpoint.addUserIdentityToken(&policy)), Good);
    policy.setPolicyId("username");
    policy.setTokenType(static_cast<tagEnumUserTokenType>(1));
    ASSERT_EQ(code(endpoint.addUserIdentityToken(&policy)), Good);
    policy.setPolicyId("changed later");
    ASSERT_EQ(endpoint.getUserIdentityTokenCount(), 2u);
    EXPECT_EQ(endpoint.getUserIdentityToken(1)->getPolicyId(), "username");
    // This list is returned by value as policies of their own, in the order they were added.
    const std::vector<UserTokenPolicy> policies = endpoint.getUserIdentityTokens();
    ASSERT_EQ(policies.size(), 2u);
    EXPECT_EQ(policies[0].getPolicyId(), "anonymous");
    EXPECT_EQ(policies[1].getPolicyId(), "username");
    EXPECT_EQ(policies[1].getTokenType(), 1u);

    endpoint.setEndpointUrl("opc.tcp://host:4840");
    ASSERT_EQ(code(endpoint.setServerCertificate(ByteString("der"))), Good);
    EXPECT_EQ(endpoint.getServerCertificate().getStringFromUtf8(), "der");
    // A snapshot with two policies and no server URI yet; it is what the set further down
    // restores.
    EndpointDescription before(endpoint);
    EXPECT_TRUE(before == endpoint);
    // The server is a view on the description inside the endpoint, so writing through it changes
    // the endpoint and makes it differ from the snapshot.
    IApplicationDescription* server = endpoint.getServer();
    server->setApplicationUri("urn:host:server");
    EXPECT_EQ(endpoint.getServer()->getApplicationUri(), "urn:host:server");
    EXPECT_TRUE(endpoint != before);
    ASSERT_EQ(code(endpoint.set(before)), Good);
    EXPECT_EQ(server, endpoint.getServer()) << "the server view keeps its address";
    // The same view object now shows the restored record, whose URI was still empty when the
    // snapshot was taken.
    EXPECT_EQ(server->getApplicationUri(), "");
    EXPECT_EQ(code(endpoint.setServer(nullptr)), BadInvalidArgument);
    // The policies came back with the snapshot, and the refused null server did not touch them.
    EXPECT_EQ(endpoint.getUserIdentityTokenCount(), 2u);
}

// A policy that cannot be appended leaves the list and its views as they were.
TEST_F(Descriptions, RefusedPolicyAppendLeavesTheList) {
    EndpointDescription endpoint;
    UserTokenPolicy policy;
    policy.setPolicyId("anonymous");
    // One policy is stored before the failures start, so a failed append has something it could
    // damage.
    ASSERT_EQ(code(endpoint.addUserIdentityToken(&policy)), Good);
    policy.setPolicyId("username");
    policy.setSecurityPolicyUri("http://opcfoundation.org/UA/SecurityPolicy#Basic256");
    const int runs = EveryFailure(
        [&](bool exhausted, unsigned int status, long n) {
            if (!exhausted) return;
            EXPECT_EQ(status, BadOutOfMemory) << "allocation " << n;
            // An ASSERT inside the lambda leaves just the lambda; here it keeps the next line from
            // reading an entry that is not there.
            ASSERT_EQ(endpoint.getUserIdentityTokenCount(), 1u) << "allocation " << n;
            EXPECT_EQ(endpoint.getUserIdentityToken(0)->getPolicyId(), "anonymous");
        },
        [&]() { return code(endpoint.addUserIdentityToken(&policy)); });
    // A lower bound and not an exact count, unlike in the URL test, so an append may need further
    // allocations.
    EXPECT_GE(runs, 3) << "the block and the two texts";
    // Exactly two: had a failed run left an entry behind, the final successful one would have made
    // it three or more.
    ASSERT_EQ(endpoint.getUserIdentityTokenCount(), 2u);
    EXPECT_EQ(endpoint.getUserIdentityToken(1)->getPolicyId(), "username");
}

}  // namespace descriptionvalueclasses_test
