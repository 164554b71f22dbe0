// Certificates come from peers: every reader of certificate bytes must take
// any bytes without reading out of bounds, leaking or crashing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "opcua_p_cryptofactory.h"
#include "opcua_p_memory.h"
#include "opcua_p_openssl_x509.h"

namespace {

// The provider is made on the first call and kept for later inputs. If making it fails, every call
// returns null and the readers below run without a provider.
OpcUa_CryptoProvider* provider()
{
    static OpcUa_CryptoProvider p;
    static bool made = OpcUa_P_CryptoFactory_CreateCryptoProvider(
                           const_cast<char*>(OpcUa_SecurityPolicy_Basic256Sha256), &p) == OpcUa_Good;
    return made ? &p : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024) {
        return 0;
    }
    std::vector<OpcUa_Byte> bytes(data, data + size);
    bytes.push_back(0); /* a valid pointer even for empty input */
    // The length stays at size, so the appended zero is not part of the certificate. The 64 KiB
    // cap keeps the cast to OpcUa_Int32 in range.
    OpcUa_ByteString certificate = {static_cast<OpcUa_Int32>(size), bytes.data()};

    OpcUa_ByteString outputs[6];
    OpcUa_UInt32 hash = 0, length = 0;
    OpcUa_P_OpenSSL_PKI_ExtractCertificateData(&certificate, &outputs[0], &outputs[1], &outputs[2], &outputs[3],
                                               &outputs[4], &outputs[5], &hash, &length);
    for (OpcUa_ByteString& output : outputs) {
        OpcUa_P_Memory_Free(output.Data);
    }
    // A reported length beyond the input would send a caller past its buffer, so the trap turns it
    // into a finding.
    if (length > size) {
        __builtin_trap();
    }

    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    // Asked twice: the first call, on a freshly initialised key, yields the length, the second
    // gets a buffer of that size.
    if (OpcUa_P_OpenSSL_X509_GetPublicKey(provider(), &certificate, nullptr, &key) == OpcUa_Good &&
        key.Key.Length > 0) {
        // keyBytes owns the buffer, so key.Key.Data must not be used after this block.
        std::vector<OpcUa_Byte> keyBytes(static_cast<size_t>(key.Key.Length));
        key.Key.Data = keyBytes.data();
        OpcUa_P_OpenSSL_X509_GetPublicKey(provider(), &certificate, nullptr, &key);
    }

    OpcUa_Signature signature;
    OpcUa_Signature_Initialize(&signature);
    // The same two calls as for the key, first for the length and then for the bytes.
    if (OpcUa_P_OpenSSL_X509_GetSignature(provider(), &certificate, &signature) == OpcUa_Good &&
        signature.Signature.Length > 0) {
        std::vector<OpcUa_Byte> signatureBytes(static_cast<size_t>(signature.Signature.Length));
        signature.Signature.Data = signatureBytes.data();
        OpcUa_P_OpenSSL_X509_GetSignature(provider(), &certificate, &signature);
    }

    OpcUa_Byte thumbprintBytes[20];
    OpcUa_ByteString thumbprint = {20, thumbprintBytes};
    OpcUa_P_OpenSSL_X509_GetCertificateThumbprint(provider(), &certificate, &thumbprint);
    return 0;
}
