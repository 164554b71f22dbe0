// Sessions of our stack client with node-opcua's server (ua_server.js with
// its user names, trusted user certificates and Test namespace), the peer
// that the client session's tests rely on: every user token policy the peer
// offers on None and on the six secured policy and mode pairs, with good and
// bad credentials; and the Test namespace's nodes (write and read back, the
// method, the changing value, the 50 variables, the history).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "interop/node_server.h"
#include "opcua_clientapi.h"
#include "opcua_datetime.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "opcua_p_pkifactory.h"
#include "opcua_string.h"
#include "stack/core/stack_test_support.h"
#include "utils/temp_dir.h"

namespace node_server_sessions_interop_test {

namespace {

using Bytes = std::vector<OpcUa_Byte>;
using NodePeer::ClientIdentity;
using NodePeer::NodeServer;

// connect puts this prefix before a policy name, and createSession compares endpoints with it and
// strips it again. In between, the fixture works with short names such as "Basic256".
const std::string kPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";
const char* const kClientUri = "urn:ostrik:interop:client";  // the URI in ClientIdentity's certificate

// A null string and an empty one both come back as "". createSession relies on this for token
// policies that name no security policy of their own.
std::string Text(const OpcUa_String& s)
{
    const char* raw = OpcUa_String_GetRawString(&s);
    return raw != nullptr ? raw : "";
}

// The bytes are copied, so the result outlives the clearing of the response that held b. A null
// ByteString (length -1) and an empty one both give an empty vector.
Bytes BytesOf(const OpcUa_ByteString& b)
{
    return b.Length > 0 ? Bytes(b.Data, b.Data + b.Length) : Bytes();
}

// A ByteString in the stack's memory, for a record that the stack clears.
OpcUa_ByteString StackCopy(const Bytes& bytes)
{
    // Length -1 with no data is the null ByteString. An empty input stays null, so an empty
    // password would be sent as null rather than as zero bytes.
    OpcUa_ByteString copy{-1, nullptr};
    if (!bytes.empty())
    {
        // The record's Clear function frees this buffer, so it has to come from the stack's own
        // allocator and not from new or a vector.
        copy.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes.size())));
        std::memcpy(copy.Data, bytes.data(), bytes.size());
        copy.Length = static_cast<OpcUa_Int32>(bytes.size());
    }
    return copy;
}

// The result points into the vector: the vector must outlive its use and must not be resized
// meanwhile, and the result must never be cleared by the stack. An empty vector gives the null
// ByteString.
OpcUa_ByteString Lent(Bytes& bytes)
{
    return bytes.empty() ? OpcUa_ByteString{-1, nullptr}
                         : OpcUa_ByteString{static_cast<OpcUa_Int32>(bytes.size()), bytes.data()};
}

/* The asymmetric algorithms of a security policy (its name after '#'). */
struct Algorithms
{
    // No asymmetric algorithm applies: activate then sends a password as it is, or leaves out the
    // application's signature, depending on which of its two sets has this flag.
    bool none;
    bool oaep;     // RSA-OAEP (SHA-1) encryption, else PKCS#1 v1.5
    bool sha256;   // RSA PKCS#1 v1.5 signatures over SHA-256, else SHA-1
    const char* encryptionUri;
    const char* signatureUri;
};

// Takes the short name, without the URI prefix. Any name other than the three below falls through
// to the last return and counts as None.
Algorithms AlgorithmsOf(const std::string& policy)
{
    if (policy == "Basic128Rsa15")
    {
        // The only policy here that encrypts with PKCS#1 v1.5 padding; the other two use OAEP.
        return {false, false, false, "http://www.w3.org/2001/04/xmlenc#rsa-1_5",
                "http://www.w3.org/2000/09/xmldsig#rsa-sha1"};
    }
    if (policy == "Basic256")
    {
        // Same encryption as Basic256Sha256, but signatures still use SHA-1, so the two flags have
        // to be kept apart.
        return {false, true, false, "http://www.w3.org/2001/04/xmlenc#rsa-oaep",
                "http://www.w3.org/2000/09/xmldsig#rsa-sha1"};
    }
    if (policy == "Basic256Sha256")
    {
        return {false, true, true, "http://www.w3.org/2001/04/xmlenc#rsa-oaep",
                "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"};
    }
    return {true, false, false, "", ""};
}

// plain encrypted with the public key of a DER certificate (one block).
Bytes Encrypt(const Bytes& certificate, const Bytes& plain, bool oaep)
{
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a copy and not the
    // vector's own pointer.
    const unsigned char* p = certificate.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    // Each step runs only if the one before gave an object. A certificate that cannot be parsed
    // therefore ends in an empty result, which the caller checks.
    EVP_PKEY* key = x509 != nullptr ? X509_get_pubkey(x509) : nullptr;
    Bytes out;
    EVP_PKEY_CTX* ctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    size_t length = 0;
    // The last call has no output buffer and only asks for the size needed. One RSA block limits
    // the input: with a 2048 bit key, OAEP with SHA-1 takes at most 256 - 42 = 214 bytes, PKCS#1
    // v1.5 at most 256 - 11 = 245.
    if (ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_encrypt(ctx, nullptr, &length, plain.data(), plain.size()) == 1)
    {
        out.resize(length);
        // length goes in as the buffer's size and comes back as the bytes really written, hence
        // the second resize.
        if (EVP_PKEY_encrypt(ctx, out.data(), &length, plain.data(), plain.size()) == 1)
        {
            out.resize(length);
        }
        else
        {
            out.clear();
        }
    }
    // These free functions accept null, so this one exit serves success and every failure above.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    X509_free(x509);
    return out;
}

// data signed with a DER private key (RSA PKCS#1 v1.5).
Bytes Sign(const Bytes& derKey, const Bytes& data, bool sha256)
{
    const unsigned char* p = derKey.data();
    // The key's type is recognised from the DER data itself. As in Encrypt, the parser advances p,
    // which is why it is a separate pointer.
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(derKey.size()));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    Bytes out;
    size_t length = 0;
    // EVP_DigestSign is called twice: without a buffer it reports the largest signature size, with
    // one it signs. For an RSA key its default padding is PKCS#1 v1.5, so none is set here.
    if (key != nullptr && EVP_DigestSignInit(md, nullptr, sha256 ? EVP_sha256() : EVP_sha1(), nullptr, key) == 1 &&
        EVP_DigestSign(md, nullptr, &length, data.data(), data.size()) == 1)
    {
        out.resize(length);
        // The data is hashed and signed in this one call, and length becomes the signature's real
        // size. On failure the half-filled buffer is dropped, so that an empty result always means
        // no signature.
        if (EVP_DigestSign(md, out.data(), &length, data.data(), data.size()) == 1)
        {
            out.resize(length);
        }
        else
        {
            out.clear();
        }
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    return out;
}

/* A loopback port that was free a moment ago, chosen below the kernel's
 * ephemeral range where it can: a port handed back from that range may be
 * given to any process's next outgoing connection before the peer listens on
 * it (EADDRINUSE, seen in a loaded run). */
int FreePort()
{
    // Tries to bind the port on loopback and returns the port really bound, or 0 when that fails.
    // Port 0 asks the kernel to pick one.
    auto bindable = [](int port) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
        {
            return 0;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t length = sizeof(address);
        int bound = 0;
        // getsockname is what reveals the number when the kernel picked the port; for a given port
        // it just returns the same number.
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            bound = ntohs(address.sin_port);
        }
        // Closing gives the port back, so that the peer can bind it. From here on nothing reserves
        // it, which is why SetUpTestSuite is ready to try another.
        close(s);
        return bound;
    };
    int low = 0;
    // Only the first number, the lower end of the range, is read. Where the file does not exist,
    // low stays 0 and the kernel's choice below is used.
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    // The draw reaches 10000 ports below low, so this bound keeps it above port 1024. With low =
    // 32768 the candidates are 22768 to 32767; with low = 11025 they would start at 1025.
    if (low > 11024)
    {
        std::random_device seed;
        std::mt19937 pick(seed());
        std::uniform_int_distribution<int> below(low - 10000, low - 1);
        // A port in use makes bindable return 0 and another is drawn. After 50 misses the kernel
        // chooses instead.
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            const int port = bindable(below(pick));
            if (port > 0)
            {
                return port;
            }
        }
    }
    // The fallback may come from the ephemeral range, or be 0 if even this bind fails.
    return bindable(0);
}

/* The user of one activation. */
struct User
{
    // A default User is thus an anonymous one, as openAnonymous and the credentials test use it.
    OpcUa_UserTokenType type = OpcUa_UserTokenType_Anonymous;
    std::string name;
    std::string password;
    const ClientIdentity* certificate = nullptr;  // the X509 token's certificate
    const ClientIdentity* signer = nullptr;       // whose key signs it (normally the same)
};

/* A user token policy an endpoint offers. */
struct TokenPolicy
{
    std::string id;
    OpcUa_UserTokenType type;
    // activate replaces "" by the policy of the channel when it looks up the algorithms.
    std::string securityPolicy;  // the name after '#' ("" : the endpoint's)
};

/* The peer with users, user certificates and the Test namespace, one for the
 * whole suite; the stack up for every case. */
class NodeServerSessions : public ::testing::Test
{
protected:
    // Without a peer the shared pointers stay null. SetUp therefore has REQUIRE_NODE_PEER ahead of
    // its first use of s_server.
    static void SetUpTestSuite()
    {
        if (!NodePeer::PeerMissing().empty())
        {
            return;
        }
        s_dir.reset(new TempDir());
        // Both users have a certificate and a key of their own, but only this one's certificate is
        // written to the directory that the peer gets as its user certificates.
        s_trustedUser.reset(new ClientIdentity("OstrikUA interop user"));
        s_otherUser.reset(new ClientIdentity("OstrikUA interop stranger"));
        const std::string users = s_dir->file("users");
        std::filesystem::create_directories(users);
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the peer is started.
        std::ofstream(users + "/user.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(s_trustedUser->certificate.data()),
                   static_cast<std::streamsize>(s_trustedUser->certificate.size()));
        NodeServer::Options options;
        options.users = true;
        options.userCertificates = users;
        options.testNamespace = true;
        // a chosen port, as a peer restarted on its old port is given; another
        // one should something have taken it before the peer listens
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            // The port is also kept in s_chosenPort, so that SetUp can check that the peer really
            // listens on it.
            options.port = s_chosenPort = FreePort();
            // The new peer is constructed before reset destroys the one of the failed attempt.
            // After three failures the last one stays, and SetUp reports its first line.
            s_server.reset(new NodeServer(s_dir->file("peer"), options));
            if (s_server->port() > 0)
            {
                break;
            }
        }
    }
    static void TearDownTestSuite()
    {
        // The peer goes first, because its directory and the user certificates it was given lie in
        // the temporary directory removed last.
        s_server.reset();
        s_trustedUser.reset();
        s_otherUser.reset();
        s_dir.reset();
    }

    void SetUp() override
    {
        REQUIRE_NODE_PEER();
        // A peer that failed to start fails each case here, with the line it printed, rather than
        // later with a connection error.
        ASSERT_GT(s_server->port(), 0) << s_server->firstLine();
        EXPECT_EQ(s_server->port(), s_chosenPort);
        // The same configuration, which names no certificate store, is handed to every connect of
        // the case.
        m_pki.PkiType = OpcUa_P_PKI_Type_None;
        ASSERT_EQ(OpcUa_Channel_Create(&m_channel, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
    }
    // googletest calls this even when SetUp failed or skipped, so the channel may not exist yet.
    void TearDown() override
    {
        if (m_channel != nullptr)
        {
            OpcUa_Channel_Disconnect(m_channel);
            OpcUa_Channel_Delete(&m_channel);
        }
        // Frees a token left by a case that ended without closeSession; after closeSession the
        // token is already null.
        OpcUa_NodeId_Clear(&m_token);
    }

    // Channel events need no handling here: the cases judge a connection by the status that each
    // call returns.
    static OpcUa_StatusCode Ignore(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode)
    {
        return OpcUa_Good;
    }

    // Also records policy and mode, which createSession uses to find the matching endpoint and
    // activate to choose the channel's algorithms. A channel connected before must be disconnected
    // first, as the credentials test does between its rounds.
    OpcUa_StatusCode connect(const std::string& policy, OpcUa_MessageSecurityMode mode)
    {
        m_policy = policy;
        m_mode = mode;
        OpcUa_String policyUri;
        OpcUa_String_Initialize(&policyUri);
        const std::string uri = kPolicyPrefix + policy;
        // Only attached, not copied: uri has to live until OpcUa_Channel_Connect returns.
        OpcUa_String_AttachReadOnly(&policyUri, uri.c_str());
        const bool secured = mode != OpcUa_MessageSecurityMode_None;
        // A None channel passes null for all three values. A secured one needs m_serverCertificate
        // filled beforehand, so fetchServerCertificate has to run first.
        m_clientCertificate = secured ? Lent(m_application.certificate) : OpcUa_ByteString{-1, nullptr};
        m_clientKey = secured ? Lent(m_application.key) : OpcUa_ByteString{-1, nullptr};
        m_channelServerCertificate = secured ? Lent(m_serverCertificate) : OpcUa_ByteString{-1, nullptr};
        return OpcUa_Channel_Connect(m_channel, s_server->url().c_str(), Ignore, nullptr, &m_clientCertificate,
                                     &m_clientKey, &m_channelServerCertificate, &m_pki, &policyUri, 600000, mode,
                                     15000);
    }

    // Builds the header for one request. It is returned by value and holds a shallow copy of the
    // session's token, so callers must not clear it, or m_token would point to freed memory.
    OpcUa_RequestHeader header()
    {
        OpcUa_RequestHeader h;
        OpcUa_RequestHeader_Initialize(&h);
        h.AuthenticationToken = m_token;  // lent, never cleared here
        // Counted up before use, so the first request of a case has handle 1. createSession also
        // mixes the number into its nonce.
        h.RequestHandle = ++m_handle;
        h.TimeoutHint = 15000;
        h.Timestamp = OpcUa_DateTime_UtcNow();
        return h;
    }

    /* CreateSession on the connected channel: the user token policies of
     * the endpoint the channel uses, the server's nonce and certificate. */
    OpcUa_StatusCode createSession(std::vector<TokenPolicy>* policies)
    {
        // Must come before header(): the CreateSession request then carries a null token and not
        // that of an earlier session.
        OpcUa_NodeId_Clear(&m_token);
        OpcUa_RequestHeader h = header();
        OpcUa_ApplicationDescription client;
        OpcUa_ApplicationDescription_Initialize(&client);
        // The literal is lent to the record, so client is not cleared afterwards.
        OpcUa_String_AttachReadOnly(&client.ApplicationUri, kClientUri);
        client.ApplicationType = OpcUa_ApplicationType_Client;
        OpcUa_String endpointUrl, name, serverUri;
        OpcUa_String_Initialize(&endpointUrl);
        OpcUa_String_Initialize(&name);
        OpcUa_String_Initialize(&serverUri);
        const std::string url = s_server->url();
        OpcUa_String_AttachReadOnly(&endpointUrl, url.c_str());
        OpcUa_String_AttachReadOnly(&name, "tokens");
        Bytes nonceBytes(32);
        for (size_t i = 0; i < nonceBytes.size(); ++i)
        {
            // header() has just raised m_handle, so successive sessions get different nonces. With
            // handle 1 the bytes run 1, 8, 15 up to 218; larger sums wrap at 256. Predictable
            // values are enough for a test.
            nonceBytes[i] = static_cast<OpcUa_Byte>(i * 7 + m_handle);
        }
        OpcUa_ByteString nonce = Lent(nonceBytes);
        // The certificate that connect chose: null on a None channel, the application's on a
        // secured one.
        OpcUa_ByteString certificate = m_clientCertificate;
        OpcUa_CreateSessionResponse created;
        OpcUa_CreateSessionResponse_Initialize(&created);
        OpcUa_StatusCode status = OpcUa_ClientApi_CreateSession(
            m_channel, &h, &client, &serverUri, &endpointUrl, &name, &nonce, &certificate, 30000, 0,
            &created.ResponseHeader, &created.SessionId, &created.AuthenticationToken,
            &created.RevisedSessionTimeout, &created.ServerNonce, &created.ServerCertificate,
            &created.NoOfServerEndpoints, &created.ServerEndpoints, &created.NoOfServerSoftwareCertificates,
            &created.ServerSoftwareCertificates, &created.ServerSignature, &created.MaxRequestMessageSize);
        // Two levels of failure: the call itself may fail, or it succeeds and the server answers
        // with a bad service result. Either one ends up in status.
        if (OpcUa_IsGood(status))
        {
            status = created.ResponseHeader.ServiceResult;
        }
        // Moves the token out of the response. The next line resets the response's copy, since
        // OpcUa_CreateSessionResponse_Clear would otherwise free what m_token now owns.
        m_token = created.AuthenticationToken;
        OpcUa_NodeId_Initialize(&created.AuthenticationToken);
        // Replaces the nonce of any earlier session; activate signs and encrypts with this one.
        m_serverNonce = BytesOf(created.ServerNonce);
        // A response without a certificate leaves the one known from before in place.
        if (created.ServerCertificate.Length > 0)
        {
            m_serverCertificate = BytesOf(created.ServerCertificate);
        }
        policies->clear();
        for (OpcUa_Int32 e = 0; e < created.NoOfServerEndpoints; ++e)
        {
            const OpcUa_EndpointDescription& endpoint = created.ServerEndpoints[e];
            // The response lists the server's other endpoints too. Policy and mode must both
            // match, because Sign and SignAndEncrypt share the same policy URI.
            if (Text(endpoint.SecurityPolicyUri) != kPolicyPrefix + m_policy || endpoint.SecurityMode != m_mode)
            {
                continue;
            }
            for (OpcUa_Int32 t = 0; t < endpoint.NoOfUserIdentityTokens; ++t)
            {
                const OpcUa_UserTokenPolicy& token = endpoint.UserIdentityTokens[t];
                const std::string uri = Text(token.SecurityPolicyUri);
                // rfind with position 0 tests for the prefix at the start. A URI ending in
                // "#Basic256" is stored as "Basic256"; a missing URI, or one with another prefix,
                // is stored as "".
                policies->push_back({Text(token.PolicyId), token.TokenType,
                                     uri.rfind(kPolicyPrefix, 0) == 0 ? uri.substr(kPolicyPrefix.size()) : ""});
            }
        }
        OpcUa_CreateSessionResponse_Clear(&created);
        return status;
    }

    /* ActivateSession as user under the token policy: the service result
     * (or the call's status when the call itself failed). */
    OpcUa_StatusCode activate(const TokenPolicy& policy, const User& user)
    {
        // The channel's algorithms and the token's are looked up apart because they can differ: on
        // a None channel a token policy may still name Basic256Sha256, and then the password is
        // encrypted although the channel is not.
        const Algorithms channel = AlgorithmsOf(m_policy);
        const Algorithms token = AlgorithmsOf(policy.securityPolicy.empty() ? m_policy : policy.securityPolicy);
        // Both the application and a certificate user sign the server's certificate followed by
        // its latest nonce, in this order. The nonce ties a signature to this one activation.
        Bytes signedData = m_serverCertificate;
        signedData.insert(signedData.end(), m_serverNonce.begin(), m_serverNonce.end());

        OpcUa_ExtensionObject identity;
        OpcUa_ExtensionObject_Initialize(&identity);
        void* body = nullptr;
        Bytes userSignature;
        if (user.type == OpcUa_UserTokenType_UserName)
        {
            // The extension object owns the body it creates, and clearing identity at the end
            // frees it. Everything put into the body below is therefore a copy in the stack's
            // memory, never lent.
            EXPECT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_UserNameIdentityToken_EncodeableType, &identity,
                                                             &body),
                      OpcUa_Good);
            auto* t = static_cast<OpcUa_UserNameIdentityToken*>(body);
            OpcUa_String_AttachCopy(&t->PolicyId, policy.id.c_str());
            OpcUa_String_AttachCopy(&t->UserName, user.name.c_str());
            Bytes password(user.password.begin(), user.password.end());
            // Under a None token policy the password goes out as plain bytes, and the encryption
            // algorithm stays null.
            if (!token.none)
            {
                // length (little endian), password, server nonce; encrypted for the server
                const uint32_t length = static_cast<uint32_t>(password.size() + m_serverNonce.size());
                // The length counts password and nonce but not its own four bytes. For "password1"
                // and a 32 byte nonce it is 9 + 32 = 41, so the bytes are 41, 0, 0, 0.
                Bytes plain = {static_cast<OpcUa_Byte>(length), static_cast<OpcUa_Byte>(length >> 8),
                               static_cast<OpcUa_Byte>(length >> 16), static_cast<OpcUa_Byte>(length >> 24)};
                plain.insert(plain.end(), password.begin(), password.end());
                plain.insert(plain.end(), m_serverNonce.begin(), m_serverNonce.end());
                // The public key comes from the server's certificate, so only the server can read
                // the password and check the nonce that follows it.
                password = Encrypt(m_serverCertificate, plain, token.oaep);
                EXPECT_FALSE(password.empty());
                OpcUa_String_AttachCopy(&t->EncryptionAlgorithm, token.encryptionUri);
            }
            t->Password = StackCopy(password);
        }
        else if (user.type == OpcUa_UserTokenType_Certificate)
        {
            EXPECT_EQ(
                OpcUa_EncodeableObject_CreateExtension(&OpcUa_X509IdentityToken_EncodeableType, &identity, &body),
                OpcUa_Good);
            auto* t = static_cast<OpcUa_X509IdentityToken*>(body);
            OpcUa_String_AttachCopy(&t->PolicyId, policy.id.c_str());
            t->CertificateData = StackCopy(user.certificate->certificate);
            // The certificate above comes from user.certificate but the key from user.signer. When
            // these are two identities, the peer gets a trusted certificate with a signature that
            // does not fit it.
            userSignature = Sign(user.signer->key, signedData, token.sha256);
            EXPECT_FALSE(userSignature.empty());
        }
        else
        {
            EXPECT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_AnonymousIdentityToken_EncodeableType,
                                                             &identity, &body),
                      OpcUa_Good);
            // An anonymous token carries nothing but the policy's identifier, which tells the
            // server which of its offers is meant.
            OpcUa_String_AttachCopy(&static_cast<OpcUa_AnonymousIdentityToken*>(body)->PolicyId, policy.id.c_str());
        }

        // The application proves it holds the channel's key (secured channels only).
        Bytes clientSignature;
        OpcUa_SignatureData signature, tokenSignature;
        OpcUa_SignatureData_Initialize(&signature);
        OpcUa_SignatureData_Initialize(&tokenSignature);
        // On a None channel the signature record stays as initialized, with neither algorithm nor
        // bytes.
        if (!channel.none)
        {
            clientSignature = Sign(m_application.key, signedData, channel.sha256);
            OpcUa_String_AttachReadOnly(&signature.Algorithm, channel.signatureUri);
            // Lent from clientSignature, which lives to the end of this method; for that reason
            // the signature records are never cleared.
            signature.Signature = Lent(clientSignature);
        }
        // Only a certificate user has filled this. For the other kinds of user the token signature
        // is sent empty.
        if (!userSignature.empty())
        {
            OpcUa_String_AttachReadOnly(&tokenSignature.Algorithm, token.signatureUri);
            tokenSignature.Signature = Lent(userSignature);
        }
        OpcUa_ActivateSessionResponse activated;
        OpcUa_ActivateSessionResponse_Initialize(&activated);
        OpcUa_RequestHeader h = header();
        OpcUa_StatusCode status = OpcUa_ClientApi_ActivateSession(
            m_channel, &h, &signature, 0, nullptr, 0, nullptr, &identity, &tokenSignature, &activated.ResponseHeader,
            &activated.ServerNonce, &activated.NoOfResults, &activated.Results, &activated.NoOfDiagnosticInfos,
            &activated.DiagnosticInfos);
        if (OpcUa_IsGood(status))
        {
            status = activated.ResponseHeader.ServiceResult;
        }
        // The server hands out a new nonce with each activation, and a further activation of this
        // session would have to use it. If the answer has none, the old one is kept.
        if (activated.ServerNonce.Length > 0)
        {
            m_serverNonce = BytesOf(activated.ServerNonce);
        }
        OpcUa_ActivateSessionResponse_Clear(&activated);
        // identity belongs to this method also after the call, and this frees the body with its
        // copied strings, password or certificate.
        OpcUa_ExtensionObject_Clear(&identity);
        return status;
    }

    // The OpcUa_True passed below asks the server to delete the session's subscriptions with it.
    OpcUa_StatusCode closeSession()
    {
        OpcUa_RequestHeader h = header();
        OpcUa_ResponseHeader response;
        OpcUa_ResponseHeader_Initialize(&response);
        OpcUa_StatusCode status = OpcUa_ClientApi_CloseSession(m_channel, &h, OpcUa_True, &response);
        if (OpcUa_IsGood(status))
        {
            status = response.ServiceResult;
        }
        OpcUa_ResponseHeader_Clear(&response);
        // The token is dropped whatever the server answered, so later requests no longer name this
        // session.
        OpcUa_NodeId_Clear(&m_token);
        return status;
    }

    // The server's certificate, from GetEndpoints on a None channel (left disconnected).
    void fetchServerCertificate()
    {
        // Only a None channel can be opened while the server's certificate is still unknown; the
        // secured connects need it.
        ASSERT_EQ(connect("None", OpcUa_MessageSecurityMode_None), OpcUa_Good);
        OpcUa_RequestHeader h = header();
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        const std::string text = s_server->url();
        OpcUa_String_AttachReadOnly(&url, text.c_str());
        OpcUa_GetEndpointsResponse response;
        OpcUa_GetEndpointsResponse_Initialize(&response);
        ASSERT_EQ(OpcUa_ClientApi_GetEndpoints(m_channel, &h, &url, 0, nullptr, 0, nullptr, &response.ResponseHeader,
                                               &response.NoOfEndpoints, &response.Endpoints),
                  OpcUa_Good);
        // Stops at the first endpoint that has a certificate. That one is used for every secured
        // channel of the case.
        for (OpcUa_Int32 i = 0; i < response.NoOfEndpoints && m_serverCertificate.empty(); ++i)
        {
            m_serverCertificate = BytesOf(response.Endpoints[i].ServerCertificate);
        }
        OpcUa_GetEndpointsResponse_Clear(&response);
        // Leaves m_channel ready for another connect with a different policy and mode.
        OpcUa_Channel_Disconnect(m_channel);
        // An assertion in a helper only returns from the helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_FALSE(m_serverCertificate.empty());
    }

    // An anonymous session on a None channel.
    void openAnonymous()
    {
        ASSERT_EQ(connect("None", OpcUa_MessageSecurityMode_None), OpcUa_Good);
        std::vector<TokenPolicy> policies;
        ASSERT_EQ(createSession(&policies), OpcUa_Good);
        for (const TokenPolicy& p : policies)
        {
            if (p.type == OpcUa_UserTokenType_Anonymous)
            {
                // The first anonymous policy offered is taken, and a default User is all it needs.
                ASSERT_EQ(activate(p, User()), OpcUa_Good);
                return;
            }
        }
        FAIL() << "no anonymous token offered";
    }

    static OpcUa_NodeId NamespaceArray()
    {
        OpcUa_NodeId node;
        OpcUa_NodeId_Initialize(&node);
        // An initialized NodeId is numeric and in namespace 0, so setting the number is enough to
        // name this standard node of the server.
        node.Identifier.Numeric = 2255;
        return node;
    }

    // A node of the Test namespace by its string identifier (the text is lent).
    static OpcUa_NodeId TestNode(const char* identifier)
    {
        OpcUa_NodeId node;
        OpcUa_NodeId_Initialize(&node);
        node.IdentifierType = OpcUa_IdentifierType_String;
        // The index is the one the running peer reported and not a constant, as a server assigns
        // namespace indexes itself.
        node.NamespaceIndex = static_cast<OpcUa_UInt16>(s_server->testNamespace());
        OpcUa_String_AttachReadOnly(&node.Identifier.String, identifier);
        return node;
    }

    /* Reads the value of node into value (cleared by the caller): the
     * call's status, else the service result, else the value's status. */
    OpcUa_StatusCode readValue(const OpcUa_NodeId& node, OpcUa_Variant* value)
    {
        OpcUa_ReadValueId id;
        OpcUa_ReadValueId_Initialize(&id);
        // A shallow copy of the caller's node, which may hold a lent string; id is therefore not
        // cleared.
        id.NodeId = node;
        // Attribute 13 is Value in the OPC UA numbering.
        id.AttributeId = 13;
        OpcUa_RequestHeader h = header();
        OpcUa_ReadResponse response;
        OpcUa_ReadResponse_Initialize(&response);
        OpcUa_StatusCode status = OpcUa_ClientApi_Read(m_channel, &h, 0, OpcUa_TimestampsToReturn_Both, 1, &id,
                                                       &response.ResponseHeader, &response.NoOfResults,
                                                       &response.Results, &response.NoOfDiagnosticInfos,
                                                       &response.DiagnosticInfos);
        if (OpcUa_IsGood(status))
        {
            status = response.ResponseHeader.ServiceResult;
        }
        if (OpcUa_IsGood(status))
        {
            // The count is checked before the first result is touched. Any other count than the
            // one node asked for is reported as an unexpected error.
            status = response.NoOfResults == 1 ? response.Results[0].StatusCode : OpcUa_BadUnexpectedError;
        }
        if (OpcUa_IsGood(status))
        {
            *value = response.Results[0].Value;
            // The value has just been handed to the caller. Resetting it here keeps the Clear
            // below from freeing it. When the read fails, the caller's variant is left untouched,
            // so it must be initialized beforehand.
            OpcUa_Variant_Initialize(&response.Results[0].Value);
        }
        OpcUa_ReadResponse_Clear(&response);
        return status;
    }

    static std::unique_ptr<TempDir> s_dir;
    static std::unique_ptr<ClientIdentity> s_trustedUser;
    static std::unique_ptr<ClientIdentity> s_otherUser;
    static std::unique_ptr<NodeServer> s_server;
    static int s_chosenPort;

    // Declared first, so the stack is up before the other members are constructed and goes down
    // after they are destroyed.
    StackTest::StackUp m_stack;
    // The client application's own identity, used for secured channels and for the signature of
    // each activation on them. It is separate from the users' identities.
    ClientIdentity m_application;
    OpcUa_P_PKI_StoreConfig m_pki{};
    OpcUa_Channel m_channel = nullptr;
    std::string m_policy;
    OpcUa_MessageSecurityMode m_mode = OpcUa_MessageSecurityMode_None;
    OpcUa_ByteString m_clientCertificate{-1, nullptr};
    OpcUa_ByteString m_clientKey{-1, nullptr};
    OpcUa_ByteString m_channelServerCertificate{-1, nullptr};
    // Filled by fetchServerCertificate and refreshed by createSession. It serves as the channel's
    // peer certificate, as the key for passwords and as the first part of the signed data.
    Bytes m_serverCertificate;
    // The server's latest nonce, from CreateSession or ActivateSession. An activation has to use
    // the current one.
    Bytes m_serverNonce;
    // The one owner of the session's authentication token; request headers only borrow it.
    OpcUa_NodeId m_token{};
    OpcUa_UInt32 m_handle = 0;
};

std::unique_ptr<TempDir> NodeServerSessions::s_dir;
std::unique_ptr<ClientIdentity> NodeServerSessions::s_trustedUser;
std::unique_ptr<ClientIdentity> NodeServerSessions::s_otherUser;
std::unique_ptr<NodeServer> NodeServerSessions::s_server;
int NodeServerSessions::s_chosenPort = 0;

}  // namespace

/* Every user token policy of None and of the six secured pairs: anonymous,
 * user1 with its password and with a wrong one, the trusted user
 * certificate, a certificate the peer does not trust, and the trusted
 * certificate with a signature of another key. */
TEST_F(NodeServerSessions, EveryUserTokenPolicyWithGoodAndBadCredentials)
{
    // The table below includes secured channels, and connect can open those only once the server's
    // certificate is known.
    ASSERT_NO_FATAL_FAILURE(fetchServerCertificate());
    struct Channel
    {
        const char* policy;
        OpcUa_MessageSecurityMode mode;
    } channels[] = {{"None", OpcUa_MessageSecurityMode_None},
                    {"Basic128Rsa15", OpcUa_MessageSecurityMode_Sign},
                    {"Basic128Rsa15", OpcUa_MessageSecurityMode_SignAndEncrypt},
                    {"Basic256", OpcUa_MessageSecurityMode_Sign},
                    {"Basic256", OpcUa_MessageSecurityMode_SignAndEncrypt},
                    {"Basic256Sha256", OpcUa_MessageSecurityMode_Sign},
                    {"Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt}};
    User anonymous;
    User user1;
    user1.type = OpcUa_UserTokenType_UserName;
    user1.name = "user1";
    user1.password = "password1";
    User wrongPassword = user1;
    wrongPassword.password = "password2";
    User trusted;
    trusted.type = OpcUa_UserTokenType_Certificate;
    trusted.certificate = trusted.signer = s_trustedUser.get();
    // The stranger signs with the key of its own certificate, so the signature is valid and only
    // the missing trust can be the reason for the rejection.
    User stranger = trusted;
    stranger.certificate = stranger.signer = s_otherUser.get();
    User forged = trusted;
    // The reverse of the stranger: the certificate is trusted, but the signature comes from the
    // other key, so the peer has to notice it in the signature check.
    forged.signer = s_otherUser.get();
    struct Case
    {
        const char* what;
        const User* user;
        // Each bad credential has its own status, so a refusal for the wrong reason fails the case
        // as well.
        OpcUa_StatusCode expected;
    } cases[] = {{"anonymous", &anonymous, OpcUa_Good},
                 {"user1", &user1, OpcUa_Good},
                 {"wrong password", &wrongPassword, OpcUa_BadUserAccessDenied},
                 {"trusted certificate", &trusted, OpcUa_Good},
                 {"untrusted certificate", &stranger, OpcUa_BadIdentityTokenRejected},
                 {"trusted certificate, another key", &forged, OpcUa_BadUserSignatureInvalid}};

    // Counted because the loops run over what the peer offers: a policy that went missing would
    // otherwise only shorten the test. The sum at the end is 16 for None plus 6 * 6 for the
    // secured pairs, 52 in all.
    int activations = 0;
    for (const Channel& c : channels)
    {
        SCOPED_TRACE(std::string(c.policy) + " mode " + std::to_string(c.mode));
        ASSERT_EQ(connect(c.policy, c.mode), OpcUa_Good);
        std::vector<TokenPolicy> policies;
        // This first session serves only to learn the token policies, and it is closed without
        // being activated.
        ASSERT_EQ(createSession(&policies), OpcUa_Good);
        ASSERT_EQ(closeSession(), OpcUa_Good);
        // the peer offers each kind of token on every endpoint
        for (OpcUa_UserTokenType type : {OpcUa_UserTokenType_Anonymous, OpcUa_UserTokenType_UserName,
                                         OpcUa_UserTokenType_Certificate})
        {
            bool offered = false;
            for (const TokenPolicy& p : policies)
            {
                offered = offered || p.type == type;
            }
            EXPECT_TRUE(offered) << "token type " << type;
        }
        for (const TokenPolicy& policy : policies)
        {
            for (const Case& k : cases)
            {
                // Each policy meets only the cases of its own kind: one for anonymous, two for a
                // user name, three for a certificate.
                if (k.user->type != policy.type)
                {
                    continue;
                }
                SCOPED_TRACE(policy.id + ": " + k.what);
                std::vector<TokenPolicy> again;
                // Each case gets a fresh session, so that no earlier activation, good or refused,
                // can affect the result. The policies are the same as before, so again is not
                // looked at.
                ASSERT_EQ(createSession(&again), OpcUa_Good);
                EXPECT_EQ(activate(policy, *k.user), k.expected);
                // only an activated session reads
                OpcUa_Variant value;
                OpcUa_Variant_Initialize(&value);
                // Read right after the activation and before the session is closed, so the result
                // shows whether the activation took effect.
                const OpcUa_StatusCode read = readValue(NamespaceArray(), &value);
                OpcUa_Variant_Clear(&value);
                if (k.expected == OpcUa_Good)
                {
                    EXPECT_EQ(read, OpcUa_Good);
                }
                else
                {
                    // Only that the read fails matters here; the exact status is printed but not
                    // fixed.
                    EXPECT_TRUE(OpcUa_IsBad(read)) << std::hex << read;
                }
                // a session whose activation failed is closed as well: the peer's session count stays low
                closeSession();
                ++activations;
            }
        }
        // The next round connects the same m_channel object with another policy or mode.
        OpcUa_Channel_Disconnect(m_channel);
    }
    /* None offers a user name and a certificate policy per secured policy,
     * the secured endpoints one each */
    EXPECT_EQ(activations, (1 + 3 * 2 + 3 * 3) + 6 * (1 + 2 + 3));
}

/* The Test namespace as the client session's tests use it. */
TEST_F(NodeServerSessions, TestNamespaceNodes)
{
    ASSERT_NO_FATAL_FAILURE(openAnonymous());

    // its index is the one the peer printed
    {
        OpcUa_Variant value;
        OpcUa_Variant_Initialize(&value);
        ASSERT_EQ(readValue(NamespaceArray(), &value), OpcUa_Good);
        const int index = s_server->testNamespace();
        std::string uri;
        // Type, array form and length are checked before the array is indexed. If one of them is
        // wrong, uri stays empty and the comparison below fails with the index in its message.
        if (value.Datatype == OpcUaType_String && value.ArrayType == OpcUa_VariantArrayType_Array && index >= 0 &&
            value.Value.Array.Length > index)
        {
            uri = Text(value.Value.Array.Value.StringArray[index]);
        }
        // Text has copied the string, so uri stays valid after the variant is cleared.
        OpcUa_Variant_Clear(&value);
        EXPECT_EQ(uri, "urn:ostrik:test") << "namespace " << index;
    }

    // the writable Int32 reads back what was written
    const OpcUa_Int32 written = 1000 + static_cast<OpcUa_Int32>(std::time(nullptr) % 100000);
    {
        OpcUa_WriteValue write;
        OpcUa_WriteValue_Initialize(&write);
        write.NodeId = TestNode("Test.Int32");
        write.AttributeId = 13;
        write.Value.Value.Datatype = OpcUaType_Int32;
        // The value follows the clock and lies between 1000 and 100999; a remainder of 123 gives
        // 1123. A value the node held before will hardly match it by chance.
        write.Value.Value.Value.Int32 = written;
        OpcUa_RequestHeader h = header();
        OpcUa_WriteResponse response;
        OpcUa_WriteResponse_Initialize(&response);
        ASSERT_EQ(OpcUa_ClientApi_Write(m_channel, &h, 1, &write, &response.ResponseHeader, &response.NoOfResults,
                                        &response.Results, &response.NoOfDiagnosticInfos,
                                        &response.DiagnosticInfos),
                  OpcUa_Good);
        // Three levels are checked: the call above, the service result here and the result for the
        // single node below. A server can accept the request and still refuse the node.
        EXPECT_EQ(response.ResponseHeader.ServiceResult, OpcUa_Good);
        ASSERT_EQ(response.NoOfResults, 1);
        EXPECT_EQ(response.Results[0], OpcUa_Good);
        OpcUa_WriteResponse_Clear(&response);
        OpcUa_Variant value;
        OpcUa_Variant_Initialize(&value);
        ASSERT_EQ(readValue(TestNode("Test.Int32"), &value), OpcUa_Good);
        EXPECT_EQ(value.Datatype, OpcUaType_Int32);
        EXPECT_EQ(value.Value.Int32, written);
        OpcUa_Variant_Clear(&value);
    }

    // the method answers the sum of its two Doubles
    {
        OpcUa_Variant inputs[2];
        OpcUa_Variant_Initialize(&inputs[0]);
        OpcUa_Variant_Initialize(&inputs[1]);
        // 1.5, 2.25 and their sum 3.75 are exact in binary, so the result can be compared with
        // plain equality.
        inputs[0].Datatype = inputs[1].Datatype = OpcUaType_Double;
        inputs[0].Value.Double = 1.5;
        inputs[1].Value.Double = 2.25;
        OpcUa_CallMethodRequest call;
        OpcUa_CallMethodRequest_Initialize(&call);
        call.ObjectId = TestNode("Test");
        call.MethodId = TestNode("Test.Add");
        call.NoOfInputArguments = 2;
        // Points to the local array, so call must not be cleared: the stack would try to free
        // memory it did not allocate.
        call.InputArguments = inputs;
        OpcUa_RequestHeader h = header();
        OpcUa_CallResponse response;
        OpcUa_CallResponse_Initialize(&response);
        ASSERT_EQ(OpcUa_ClientApi_Call(m_channel, &h, 1, &call, &response.ResponseHeader, &response.NoOfResults,
                                       &response.Results, &response.NoOfDiagnosticInfos, &response.DiagnosticInfos),
                  OpcUa_Good);
        EXPECT_EQ(response.ResponseHeader.ServiceResult, OpcUa_Good);
        ASSERT_EQ(response.NoOfResults, 1);
        EXPECT_EQ(response.Results[0].StatusCode, OpcUa_Good);
        // Asserted and not just expected, because the next lines read the first output argument.
        ASSERT_EQ(response.Results[0].NoOfOutputArguments, 1);
        EXPECT_EQ(response.Results[0].OutputArguments[0].Datatype, OpcUaType_Double);
        EXPECT_EQ(response.Results[0].OutputArguments[0].Value.Double, 3.75);
        OpcUa_CallResponse_Clear(&response);
    }

    // the changing Double changes within a few of its 100 ms periods
    {
        OpcUa_Variant first;
        OpcUa_Variant_Initialize(&first);
        ASSERT_EQ(readValue(TestNode("Test.Changing"), &first), OpcUa_Good);
        ASSERT_EQ(first.Datatype, OpcUaType_Double);
        bool changed = false;
        // A steady clock is not moved by changes of the system time. Five seconds is only the
        // upper limit for a slow peer; the loop ends at the first change.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!changed && std::chrono::steady_clock::now() < end)
        {
            // Longer than one 100 ms period, so the first read after the pause will normally see a
            // new value already.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            OpcUa_Variant later;
            OpcUa_Variant_Initialize(&later);
            ASSERT_EQ(readValue(TestNode("Test.Changing"), &later), OpcUa_Good);
            changed = later.Datatype == OpcUaType_Double && later.Value.Double != first.Value.Double;
            OpcUa_Variant_Clear(&later);
        }
        EXPECT_TRUE(changed);
    }

    // the folder holds 50 variables
    {
        OpcUa_BrowseDescription browse;
        OpcUa_BrowseDescription_Initialize(&browse);
        browse.NodeId = TestNode("Test.Variables");
        browse.BrowseDirection = OpcUa_BrowseDirection_Forward;
        browse.ReferenceTypeId.Identifier.Numeric = 33;  // HierarchicalReferences
        // Needed because HierarchicalReferences is abstract: the folder's real references are of
        // its subtypes, and without this flag none would match.
        browse.IncludeSubtypes = OpcUa_True;
        browse.NodeClassMask = 2;  // Variable
        // All fields of each reference are asked for.
        browse.ResultMask = 63;
        OpcUa_ViewDescription view;
        // A null view browses the whole address space.
        OpcUa_ViewDescription_Initialize(&view);
        OpcUa_RequestHeader h = header();
        OpcUa_BrowseResponse response;
        OpcUa_BrowseResponse_Initialize(&response);
        ASSERT_EQ(OpcUa_ClientApi_Browse(m_channel, &h, &view, 0, 1, &browse, &response.ResponseHeader,
                                         &response.NoOfResults, &response.Results, &response.NoOfDiagnosticInfos,
                                         &response.DiagnosticInfos),
                  OpcUa_Good);
        ASSERT_EQ(response.NoOfResults, 1);
        EXPECT_EQ(response.Results[0].StatusCode, OpcUa_Good);
        EXPECT_EQ(response.Results[0].NoOfReferences, 50);
        // A null continuation point has length -1 and an empty one 0. Either means there is no
        // further page, so the 50 references are the complete answer.
        EXPECT_LE(response.Results[0].ContinuationPoint.Length, 0);
        OpcUa_BrowseResponse_Clear(&response);
    }

    // the historized Double holds its six values in time order
    {
        OpcUa_ExtensionObject details;
        OpcUa_ExtensionObject_Initialize(&details);
        void* body = nullptr;
        ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_ReadRawModifiedDetails_EncodeableType, &details,
                                                         &body),
                  OpcUa_Good);
        auto* raw = static_cast<OpcUa_ReadRawModifiedDetails*>(body);
        const OpcUa_DateTime now = OpcUa_DateTime_UtcNow();
        // The time comes as two 32 bit halves of a count of 100 ns ticks. They are joined first,
        // so that the subtraction can borrow from the high half.
        const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        // One hour is 3600 * 10,000,000 = 36,000,000,000 ticks, more than 32 bits hold, hence the
        // ull constants.
        const uint64_t hourAgo = ticks - 3600ull * 10000000ull;
        // The cast keeps the low 32 bits; the shift on the next line gives the high ones.
        raw->StartTime.dwLowDateTime = static_cast<OpcUa_UInt32>(hourAgo);
        raw->StartTime.dwHighDateTime = static_cast<OpcUa_UInt32>(hourAgo >> 32);
        // With the start before the end, the server returns the values oldest first, which the
        // comparison at the end depends on.
        raw->EndTime = now;
        OpcUa_HistoryReadValueId node;
        OpcUa_HistoryReadValueId_Initialize(&node);
        node.NodeId = TestNode("Test.History");
        OpcUa_RequestHeader h = header();
        OpcUa_HistoryReadResponse response;
        OpcUa_HistoryReadResponse_Initialize(&response);
        ASSERT_EQ(OpcUa_ClientApi_HistoryRead(m_channel, &h, &details, OpcUa_TimestampsToReturn_Both, OpcUa_False, 1,
                                              &node, &response.ResponseHeader, &response.NoOfResults,
                                              &response.Results, &response.NoOfDiagnosticInfos,
                                              &response.DiagnosticInfos),
                  OpcUa_Good);
        // Only the request needed the details, so they are freed before anything is checked.
        OpcUa_ExtensionObject_Clear(&details);
        // Results are first copied into locals and the response is cleared before the expectations
        // run.
        const OpcUa_StatusCode serviceResult = response.ResponseHeader.ServiceResult;
        OpcUa_StatusCode result = OpcUa_BadUnexpectedError;
        std::vector<double> values;
        if (response.NoOfResults == 1)
        {
            result = response.Results[0].StatusCode;
            const OpcUa_ExtensionObject& data = response.Results[0].HistoryData;
            // The stack decodes the body only for a type it knows. Encoding and type are both
            // checked before the cast below, and otherwise values stays empty.
            if (data.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
                data.Body.EncodeableObject.Type->TypeId == OpcUa_HistoryData_EncodeableType.TypeId)
            {
                const auto* history = static_cast<const OpcUa_HistoryData*>(data.Body.EncodeableObject.Object);
                for (OpcUa_Int32 i = 0; i < history->NoOfDataValues; ++i)
                {
                    // A value of another type is recorded as -1, which is not among the expected
                    // numbers, so it fails the comparison instead of being skipped.
                    values.push_back(history->DataValues[i].Value.Datatype == OpcUaType_Double
                                         ? history->DataValues[i].Value.Value.Double
                                         : -1);
                }
            }
        }
        OpcUa_HistoryReadResponse_Clear(&response);
        EXPECT_EQ(serviceResult, OpcUa_Good);
        EXPECT_EQ(result, OpcUa_Good);
        // Compares count, order and values at once; whole numbers are exact as doubles.
        EXPECT_EQ(values, (std::vector<double>{9, 10, 11, 12, 13, 14}));
    }
    // Here the result counts, unlike in the credentials test: an activated session has to close
    // without error.
    EXPECT_EQ(closeSession(), OpcUa_Good);
}

}  // namespace node_server_sessions_interop_test
