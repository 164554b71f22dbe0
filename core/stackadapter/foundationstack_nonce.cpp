/*
 * Fills a caller's byte string with freshly generated key material from a short-lived crypto
 * provider. The provider is created, asked for one key and deleted on every path, and the key's
 * buffer then becomes the nonce itself. A failure leaves the nonce empty, since it is cleared
 * first and assigned only at the end.
 */
#include <cstring>

#include "core/stackadapter/foundationstack.h"
#include "opcua_crypto.h"
#include "opcua_encodeableobject.h"
#include "opcua_endpoint.h"
#include "opcua_servicetable.h"
#include "opcua_servicetypes.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_utilities.h"

namespace {
const char* const cNonceSourcePolicy = "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15";
const OpcUa_Int32 cMinimumNonceLength = 32;
}  // namespace

tagEnumStatusCode FoundationStack::generateNonce(OpcUa_ByteString& nonce) {
    OpcUa_ByteString_Clear(&nonce);
    /* A provider of its own, made and deleted here: the cached providers live
     * until the PKI goes, and a nonce may be asked for outside that span. */
    OpcUa_CryptoProvider provider;
    memset(&provider, 0, sizeof(provider));
    char uri[sizeof("http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15")];
    memcpy(uri, cNonceSourcePolicy, sizeof(uri));
    OpcUa_StatusCode result = OpcUa_CryptoProvider_Create(uri, &provider);
    if (OpcUa_IsBad(result) || provider.GenerateKey == nullptr) {
        OpcUa_CryptoProvider_Delete(&provider);
        return QxStatus(OpcUa_IsBad(result) ? result : OpcUa_BadInternalError);
    }
    // The provider's key length is raised to at least 32 bytes: a length of 16 gives 32, one of 48
    // stays 48.
    const OpcUa_Int32 length =
        provider.SymmetricKeyLength > cMinimumNonceLength ? provider.SymmetricKeyLength : cMinimumNonceLength;
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length)));
    if (key.Key.Data == nullptr) {
        OpcUa_CryptoProvider_Delete(&provider);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    key.Key.Length = length;
    result = provider.GenerateKey(&provider, length, &key);
    OpcUa_CryptoProvider_Delete(&provider);
    if (OpcUa_IsBad(result) || key.Key.Length != length) {
        OpcUa_Memory_Free(key.Key.Data);
        return QxStatus(OpcUa_IsBad(result) ? result : OpcUa_BadInternalError);
    }
    // The buffer passes to the caller without a copy, so it must not be freed here; the caller
    // releases it with OpcUa_ByteString_Clear.
    nonce.Data = key.Key.Data;
    nonce.Length = length;
    return QxStatus(OpcUa_Good);
}
