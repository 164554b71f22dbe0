// The certificates a peer sends after its own, and the files a PKI store and
// an application's key are read from: every byte may be hostile. The harness
// makes a small authority when it starts (a root, an intermediate it issued,
// a leaf of each, a leaf of the intermediate that the intermediate revoked,
// and the revocation lists of both), keeps the root in the trust list of a
// store on a temporary folder, and composes each input's chain from those
// certificates and the input's bytes, so that the seeds hold no certificate
// or key of their own. The first input byte picks the road:
//   0  an OPN to a secure listener that offers Basic256Sha256 over that store
//      (revocation checked for the whole chain): the chain is the OPN's
//      sender certificate, so the listener validates it as it would a
//      client's. With bit 2 of the first byte set the OPN is signed and
//      encrypted with the leaf's key, as a real client makes it, so that a
//      chain that passes opens the channel; else the chunk's body is the
//      input's and fails behind the check.
//   1  the store's own files: pieces of the input become the trust list,
//      the issuer list and the revocation list, read by a store that then
//      validates the chains of two and three certificates.
//   2  the private key and certificate files an application loads: PEM,
//      DER and PKCS#12, with or without the right password.
//   3  the chain validated directly with a store whose flags the input picks.
// A chain is [composition][mode][rest]: the composition picks certificates of
// the authority in an order (a chain of two is leaf and root, of three leaf,
// intermediate and root); the mode appends the rest (0), patches the
// composition with the rest's (offset high, offset low, xor) triples (1),
// puts the rest after the first certificate (2) or takes the first
// certificate and the rest alone (3). A file piece is [mode][rest]: the rest
// as it is (mode even) or the road's generated file patched with the rest's
// triples (mode odd). Pieces are separated by a two-byte length each.
//
// Any crash, leak or sanitizer report is a finding; so is a chain with a
// revoked member, a root nobody trusts or a broken signature that the store
// accepts, and a channel opened on one.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "opcua_p_openssl_pki.h"
#include "opcua_p_openssl_x509.h"
#include "fuzz_certificates.h"
#include "tests/stack/securelistener/listener_harness.h"

namespace {

using SecureTest::Bytes;

using namespace FuzzCertificates;

const char* const kPassword = "fuzz";

// The authority, its files and the stores, made once per process; the
// folder goes when the process ends.
struct Authority {
    Bytes root, intermediate, leafOfRoot, leafOfIntermediate, revokedLeaf;
    Bytes rootCrl, intermediateCrl;
    Bytes leafKeyDer, leafKeyPem, leafKeyPemEncrypted, leafPkcs12, leafPem;
    std::string folder, trust, issuer, crl, files, filesTrust, filesIssuer, filesCrl, keyFile;

    Authority() {
        EVP_PKEY* rootKey = newKey();
        EVP_PKEY* intermediateKey = newKey();
        EVP_PKEY* leafKey = newKey();
        X509* rootCertificate = makeCertificate("Fuzz Root", rootKey, nullptr, nullptr, 1, true);
        X509* intermediateCertificate =
            makeCertificate("Fuzz Intermediate", intermediateKey, rootCertificate, rootKey, 2, true);
        X509* leaf2 = makeCertificate("Fuzz Leaf Of Root", leafKey, rootCertificate, rootKey, 3, false);
        X509* leaf3 =
            makeCertificate("Fuzz Leaf Of Intermediate", leafKey, intermediateCertificate, intermediateKey, 4, false);
        X509* revoked = makeCertificate("Fuzz Revoked Leaf", leafKey, intermediateCertificate, intermediateKey, 5, false);
        root = derOf(rootCertificate);
        intermediate = derOf(intermediateCertificate);
        leafOfRoot = derOf(leaf2);
        leafOfIntermediate = derOf(leaf3);
        revokedLeaf = derOf(revoked);
        rootCrl = makeCrl(rootCertificate, rootKey, {99});
        intermediateCrl = makeCrl(intermediateCertificate, intermediateKey, {5});
        leafKeyDer = privateKeyDer(leafKey);
        leafKeyPem = pemOf([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, leafKey, nullptr, nullptr, 0, nullptr, nullptr); });
        leafKeyPemEncrypted = pemOf([&](BIO* bio) {
            PEM_write_bio_PrivateKey(bio, leafKey, EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char*>(kPassword));
        });
        leafPem = pemOf([&](BIO* bio) { PEM_write_bio_X509(bio, leaf3); });
        PKCS12* p12 = PKCS12_create(kPassword, "fuzz", leafKey, leaf3, nullptr, 0, 0, 0, 0, 0);
        if (p12 == nullptr) abort();
        leafPkcs12 = pemOf([&](BIO* bio) { i2d_PKCS12_bio(bio, p12); });
        PKCS12_free(p12);
        for (X509* c : {rootCertificate, intermediateCertificate, leaf2, leaf3, revoked}) X509_free(c);
        for (EVP_PKEY* k : {rootKey, intermediateKey, leafKey}) EVP_PKEY_free(k);

        folder = makeStoreFolder("certificate_chain");
        trust = folder + "/trust";
        issuer = folder + "/issuer";
        crl = folder + "/crl";
        files = folder + "/files";
        filesTrust = files + "/trust";
        filesIssuer = files + "/issuer";
        filesCrl = files + "/crl";
        keyFile = folder + "/key";
        for (const std::string* dir : {&files, &filesTrust, &filesIssuer, &filesCrl})
            if (mkdir(dir->c_str(), 0700) != 0) abort();
        writeFile(trust + "/root.der", root);
        writeFile(crl + "/root.crl", rootCrl);
        writeFile(crl + "/intermediate.crl", intermediateCrl);
    }
    ~Authority() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    OpcUa_P_PKI_StoreConfig config(std::string& trustDir, std::string& issuerDir, std::string& crlDir,
                                   OpcUa_UInt32 flags) const {
        OpcUa_P_PKI_StoreConfig c{};
        c.PkiType = OpcUa_P_PKI_Type_OpenSSL;
        c.CertificateTrustListLocation = &trustDir[0];
        c.IssuerCertificateListLocation = &issuerDir[0];
        c.CertificateRevocationListLocation = &crlDir[0];
        c.Flags = flags;
        c.Override = nullptr;
        return c;
    }
};

struct World {
    SecureTest::StackScope stack;
    Authority authority;
    ListenerTest::Identity serverIdentity = ListenerTest::makeIdentity("Ostrik fuzz chain server");
    OpcUa_P_PKI_StoreConfig listenerPki =
        authority.config(authority.trust, authority.issuer, authority.crl, OpcUa_P_PKI_Flag_CrlCheckAll);
    ListenerTest::Server server{serverIdentity, &listenerPki, false};
    World() {
        if (!stack.ok() || server.status != OpcUa_Good) abort();
    }
};

World& world() {
    static World w;
    return w;
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    Bytes rest() {
        Bytes out(m_data + m_at, m_data + m_size);
        m_at = m_size;
        return out;
    }
    // The next piece of a two-byte length (cut at the end).
    Bytes piece() {
        size_t length = byte();
        length |= static_cast<size_t>(byte()) << 8;
        if (length > m_size - m_at) length = m_size - m_at;
        Bytes out(m_data + m_at, m_data + m_at + length);
        m_at += length;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

void patch(Bytes& bytes, const Bytes& triples) {
    if (bytes.empty()) return;
    for (size_t i = 0; i + 2 < triples.size(); i += 3) {
        const size_t offset = ((static_cast<size_t>(triples[i]) << 8) | triples[i + 1]) % bytes.size();
        bytes[offset] ^= triples[i + 2];
    }
}

// The base file patched (odd mode) or the piece's bytes as they are.
Bytes material(const Bytes& base, const Bytes& piece) {
    if (piece.empty()) return base;
    Bytes rest(piece.begin() + 1, piece.end());
    if ((piece[0] & 1) == 0) return rest;
    Bytes out = base;
    patch(out, rest);
    return out;
}

// What a composition should give: true when the chain it names leads to the
// root with no revoked member (the input's bytes may still break it).
Bytes composeChain(Input& in, bool* sound) {
    const Authority& a = world().authority;
    const uint8_t composition = in.byte();
    const uint8_t mode = in.byte() & 3;
    const Bytes& leaf3 = (composition & 8) != 0 ? a.revokedLeaf : a.leafOfIntermediate;
    std::vector<const Bytes*> parts;
    switch (composition & 7) {
    case 0: parts = {&a.leafOfRoot}; break;
    case 1: parts = {&a.leafOfRoot, &a.root}; break;
    case 2: parts = {&leaf3, &a.intermediate}; break;
    case 3: parts = {&leaf3, &a.intermediate, &a.root}; break;
    case 4: parts = {&leaf3, &a.root, &a.intermediate}; break;
    case 5: parts = {&leaf3}; break;
    case 6: parts = {&a.intermediate, &leaf3}; break;
    default: parts = {&leaf3, &a.intermediate, &a.intermediate, &a.root}; break;
    }
    const uint8_t kind = composition & 7;
    *sound = kind <= 4 && (kind < 2 || (composition & 8) == 0);
    Bytes chain;
    const Bytes rest = in.rest();
    switch (mode) {
    case 0:
        for (const Bytes* part : parts) append(chain, *part);
        append(chain, rest);
        if (!rest.empty()) *sound = false;
        break;
    case 1:
        for (const Bytes* part : parts) append(chain, *part);
        patch(chain, rest);
        if (!rest.empty()) *sound = false;
        break;
    case 2:
        append(chain, *parts[0]);
        append(chain, rest);
        for (size_t i = 1; i < parts.size(); ++i) append(chain, *parts[i]);
        if (!rest.empty()) *sound = false;
        break;
    default:
        append(chain, *parts[0]);
        append(chain, rest);
        *sound = false;
        break;
    }
    return chain;
}

OpcUa_StatusCode validate(OpcUa_P_PKI_StoreConfig& config, const Bytes& chain) {
    OpcUa_PKIProvider provider{};
    if (OpcUa_P_PKIFactory_CreatePKIProvider(&config, &provider) != OpcUa_Good) abort();
    OpcUa_Void* store = nullptr;
    OpcUa_StatusCode status = OpcUa_PKIProvider_OpenCertificateStore(&provider, &store);
    if (OpcUa_IsGood(status)) {
        Bytes copy = chain;
        copy.push_back(0);
        OpcUa_ByteString bytes{static_cast<OpcUa_Int32>(chain.size()), copy.data()};
        OpcUa_Int32 code = 0;
        status = OpcUa_PKIProvider_ValidateCertificate(&provider, &bytes, store, &code);
        OpcUa_PKIProvider_CloseCertificateStore(&provider, &store);
    }
    OpcUa_P_PKIFactory_DeletePKIProvider(&provider);
    return status;
}

// ---------------------------------------------------------------- road 0: the chain in an OPN

void putUInt32(Bytes& out, OpcUa_UInt32 value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putBytes(Bytes& out, const Bytes& bytes) {
    putUInt32(out, static_cast<OpcUa_UInt32>(bytes.size()));
    append(out, bytes);
}

Bytes sha1(const Bytes& data) {
    Bytes digest(20);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr);
    return digest;
}

// An OPN chunk of the chain and a body of 256 bytes (one cipher block) that
// fails its decryption: only the header's checks and the validation run.
Bytes headerOnlyOpn(const Bytes& chain) {
    World& w = world();
    Bytes chunk = {'O', 'P', 'N', 'F', 0, 0, 0, 0};
    putUInt32(chunk, 0);
    const std::string uri = ListenerTest::kSha256;
    putBytes(chunk, Bytes(uri.begin(), uri.end()));
    putBytes(chunk, chain);
    putBytes(chunk, sha1(w.serverIdentity.certificate));
    chunk.resize(chunk.size() + 256, 0x5A);
    const OpcUa_UInt32 size = static_cast<OpcUa_UInt32>(chunk.size());
    for (int i = 0; i < 4; ++i) chunk[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    return chunk;
}

void opnRoad(bool signedOpn, Input& in) {
    World& w = world();
    bool sound = false;
    const Bytes chain = composeChain(in, &sound);
    int connection = 0;
    w.server.inner.sent.clear();
    w.server.inner.closed.clear();
    w.server.channelEvents.clear();
    w.server.event(OpcUa_ListenerEvent_ConnectionOpened, &connection);
    bool opened = false;
    {
        ListenerTest::Identity own{chain, w.authority.leafKeyDer};
        ListenerTest::Client client(w.server, &connection, ListenerTest::kSha256,
                                    OpcUa_SecureChannel_Mode_SignAndEncrypt, &own, &w.serverIdentity);
        Bytes chunk = signedOpn ? client.opn() : Bytes();
        if (chunk.empty()) chunk = headerOnlyOpn(chain);
        w.server.deliver(&connection, chunk);
        auto& sent = w.server.inner.sent[&connection];
        opened = signedOpn && !sent.empty() && client.acceptOpn(sent.back()) == OpcUa_Good;
    }
    // A sound chain opens the channel, as a real client's would; a chain the
    // store refuses never does.
    if (signedOpn && sound && !opened) {
        fprintf(stderr, "certificate_chain: a sound chain did not open the channel\n");
        abort();
    }
    if (opened && !sound && validate(w.listenerPki, chain) != OpcUa_Good) {
        fprintf(stderr, "certificate_chain: a channel opened on a chain the store refuses\n");
        abort();
    }
    w.server.event(OpcUa_ListenerEvent_ConnectionClosed, &connection);
    w.server.tick(2);
    OpcUa_UInt32 left = 1;
    OpcUa_List_GetNumberOfElements(w.server.record()->ChannelManager->SecureChannels, &left);
    if (left != 0) {
        fprintf(stderr, "certificate_chain: %u channels left after the connection closed\n", left);
        abort();
    }
    w.server.inner.sent.clear();
}

// ---------------------------------------------------------------- road 1: the store's files

void filesRoad(Input& in) {
    World& w = world();
    Authority& a = w.authority;
    const uint8_t choice = in.byte();
    const Bytes trustFile = material(a.root, in.piece());
    const Bytes issuerFile = material(a.intermediate, in.piece());
    Bytes lists = a.intermediateCrl;
    append(lists, a.rootCrl);
    const Bytes crlFile = material(lists, in.piece());
    writeFile(a.filesTrust + "/trusted.der", trustFile);
    writeFile(a.filesIssuer + "/issuer.der", issuerFile);
    writeFile(a.filesCrl + "/list.crl", crlFile);
    static const OpcUa_UInt32 kFlags[] = {
        OpcUa_P_PKI_Flag_LoadIssuerList | OpcUa_P_PKI_Flag_CrlCheckAll,
        OpcUa_P_PKI_Flag_LoadIssuerList | OpcUa_P_PKI_Flag_CrlCheckOnlyLeaf,
        OpcUa_P_PKI_Flag_LoadIssuerList | OpcUa_P_PKI_Flag_CrlCheckAllExceptSelfSigned |
            OpcUa_P_PKI_Flag_SuppressCrlNotFoundError,
        OpcUa_P_PKI_Flag_LoadIssuerList | OpcUa_P_PKI_Flag_CrlCheckAll | OpcUa_P_PKI_Flag_RevocationListFile,
        OpcUa_P_PKI_Flag_LoadIssuerList | OpcUa_P_PKI_Flag_RequireTrustedChainMember,
        OpcUa_P_PKI_Flag_CrlCheckAll | OpcUa_P_PKI_Flag_SuppressCrlValidityPeriodCheck,
        OpcUa_P_PKI_Flag_LoadIssuerList,
        OpcUa_P_PKI_Flag_SkipTrustList | OpcUa_P_PKI_Flag_LoadIssuerList | OpcUa_P_PKI_Flag_CrlCheckAll};
    std::string crlLocation = (kFlags[choice & 7] & OpcUa_P_PKI_Flag_RevocationListFile) != 0
                                  ? a.filesCrl + "/list.crl"
                                  : a.filesCrl;
    OpcUa_P_PKI_StoreConfig config = a.config(a.filesTrust, a.filesIssuer, crlLocation, kFlags[choice & 7]);
    const OpcUa_StatusCode three = validate(config, a.leafOfIntermediate);
    validate(config, a.leafOfRoot);
    validate(config, a.revokedLeaf);
    // Revoked by the generated list, which the input left as it was: never good.
    if ((choice & 7) == 0 && crlFile == lists && issuerFile == a.intermediate && trustFile == a.root &&
        validate(config, a.revokedLeaf) == OpcUa_Good) {
        fprintf(stderr, "certificate_chain: the store accepts a revoked certificate\n");
        abort();
    }
    if ((choice & 7) == 0 && crlFile == lists && issuerFile == a.intermediate && trustFile == a.root &&
        three != OpcUa_Good) {
        fprintf(stderr, "certificate_chain: the store refuses the sound chain of three: 0x%08X\n", three);
        abort();
    }
    // The trust list's file read back as the certificates it holds.
    OpcUa_PKIProvider provider{};
    if (OpcUa_P_PKIFactory_CreatePKIProvider(&config, &provider) != OpcUa_Good) abort();
    OpcUa_Void* store = nullptr;
    if (OpcUa_IsGood(OpcUa_PKIProvider_OpenCertificateStore(&provider, &store))) {
        std::string path = a.filesTrust + "/trusted.der";
        OpcUa_ByteString loaded{-1, nullptr};
        if (OpcUa_PKIProvider_LoadCertificate(&provider, &path[0], store, &loaded) == OpcUa_Good &&
            (loaded.Length <= 0 || static_cast<size_t>(loaded.Length) > trustFile.size()))
            abort();
        OpcUa_ByteString_Clear(&loaded);
        OpcUa_PKIProvider_CloseCertificateStore(&provider, &store);
    }
    OpcUa_P_PKIFactory_DeletePKIProvider(&provider);
}

// ---------------------------------------------------------------- road 2: key and certificate files

void keysRoad(Input& in) {
    Authority& a = world().authority;
    const uint8_t format = in.byte();
    const uint8_t passwordChoice = in.byte();
    static const char* const kPasswords[] = {nullptr, "", kPassword, "wrong"};
    char password[16] = {0};
    const char* chosen = kPasswords[passwordChoice & 3];
    if (chosen != nullptr) std::snprintf(password, sizeof(password), "%s", chosen);
    char* passwordArgument = chosen != nullptr ? password : nullptr;
    const Bytes piece = in.piece();
    std::string path = a.keyFile;
    OpcUa_ByteString out{-1, nullptr};
    switch (format % 7) {
    case 0:
        writeFile(path, material(a.leafKeyPem, piece));
        OpcUa_P_OpenSSL_RSA_LoadPrivateKeyFromFile(&path[0], OpcUa_Crypto_Encoding_PEM, passwordArgument, &out);
        break;
    case 1:
        writeFile(path, material(a.leafKeyPemEncrypted, piece));
        OpcUa_P_OpenSSL_RSA_LoadPrivateKeyFromFile(&path[0], OpcUa_Crypto_Encoding_PEM, passwordArgument, &out);
        break;
    case 2:
        writeFile(path, material(a.leafPkcs12, piece));
        OpcUa_P_OpenSSL_RSA_LoadPrivateKeyFromFile(&path[0], OpcUa_Crypto_Encoding_PKCS12, passwordArgument, &out);
        break;
    case 3:
        writeFile(path, material(a.leafKeyDer, piece));
        OpcUa_P_OpenSSL_RSA_LoadPrivateKeyFromFile(&path[0], OpcUa_Crypto_Encoding_DER, passwordArgument, &out);
        break;
    case 4:
        writeFile(path, material(a.leafPem, piece));
        OpcUa_P_OpenSSL_X509_LoadFromFile(&path[0], OpcUa_Crypto_Encoding_PEM, passwordArgument, &out);
        break;
    case 5:
        writeFile(path, material(a.leafPkcs12, piece));
        OpcUa_P_OpenSSL_X509_LoadFromFile(&path[0], OpcUa_Crypto_Encoding_PKCS12, passwordArgument, &out);
        break;
    default: {
        writeFile(path, material(a.leafPkcs12, piece));
        OpcUa_CryptoProvider* provider = SecureTest::makeProvider(ListenerTest::kSha256);
        OpcUa_Key key;
        OpcUa_Key_Initialize(&key);
        if (OpcUa_P_OpenSSL_X509_GetPrivateKey(provider, &path[0], passwordArgument, &key) == OpcUa_Good &&
            key.Key.Length > 0 && key.Key.Length < (1 << 20)) {
            std::vector<OpcUa_Byte> buffer(static_cast<size_t>(key.Key.Length));
            key.Key.Data = buffer.data();
            OpcUa_P_OpenSSL_X509_GetPrivateKey(provider, &path[0], passwordArgument, &key);
            key.Key.Data = nullptr;
        }
        OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
        break;
    }
    }
    OpcUa_ByteString_Clear(&out);
}

// ---------------------------------------------------------------- road 3: the chain checked directly

void directRoad(Input& in) {
    World& w = world();
    Authority& a = w.authority;
    const uint8_t choice = in.byte();
    static const OpcUa_UInt32 kFlags[] = {
        OpcUa_P_PKI_Flag_CrlCheckAll,
        OpcUa_P_PKI_Flag_CrlCheckOnlyLeaf,
        OpcUa_P_PKI_Flag_CrlCheckAllExceptSelfSigned,
        OpcUa_P_PKI_Flag_CrlCheckAll | OpcUa_P_PKI_Flag_RequireTrustedChainMember,
        0,
        OpcUa_P_PKI_Flag_CrlCheckAll | OpcUa_P_PKI_Flag_SuppressCertificateValidityPeriodCheck,
        OpcUa_P_PKI_Flag_CrlCheckAll | OpcUa_P_PKI_Flag_CheckSelfSignedSignature,
        OpcUa_P_PKI_Flag_CrlCheckAll | OpcUa_P_PKI_Flag_AllowProxyCertificates};
    OpcUa_P_PKI_StoreConfig config = a.config(a.trust, a.issuer, a.crl, kFlags[choice & 7]);
    bool sound = false;
    const Bytes chain = composeChain(in, &sound);
    const OpcUa_StatusCode status = validate(config, chain);
    if (sound && status != OpcUa_Good) {
        fprintf(stderr, "certificate_chain: a sound chain was refused: 0x%08X\n", status);
        abort();
    }
    // The revoked leaf, listed by its issuer, never passes a check of the whole chain.
    if (chain.size() >= a.revokedLeaf.size() && std::equal(a.revokedLeaf.begin(), a.revokedLeaf.end(), chain.begin()) &&
        (kFlags[choice & 7] & OpcUa_P_PKI_Flag_CrlCheckAll) == OpcUa_P_PKI_Flag_CrlCheckAll && status == OpcUa_Good) {
        fprintf(stderr, "certificate_chain: a revoked leaf passed\n");
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return -1;
    world();
    Input in(data, size);
    const uint8_t road = in.byte();
    switch (road & 3) {
    case 0: opnRoad((road & 4) != 0, in); break;
    case 1: filesRoad(in); break;
    case 2: keysRoad(in); break;
    default: directRoad(in); break;
    }
    return 0;
}
