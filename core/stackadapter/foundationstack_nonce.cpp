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
    nonce.Data = key.Key.Data;
    nonce.Length = length;
    return QxStatus(OpcUa_Good);
}

// ------------------------------------------------------------ faults and cancels of pending server calls


tagEnumStatusCode FoundationStack::serverEndResponseWithFault(unsigned int, QxServerSession*, void* endpointHandle,
                                                              void* stackContext, unsigned int requestHandle,
                                                              tagEnumStatusCode status) {
    OpcUa_Endpoint* endpoint = static_cast<OpcUa_Endpoint*>(endpointHandle);
    OpcUa_Handle context = stackContext;
    if (endpoint == nullptr || context == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    OpcUa_Void* response = nullptr;
    OpcUa_EncodeableType* responseType = nullptr;
    OpcUa_StatusCode result = OpcUa_Endpoint_BeginSendResponse(endpoint, context, &response, &responseType);
    if (OpcUa_IsBad(result)) {
        OpcUa_Endpoint_CancelSendResponse(endpoint, result, nullptr, &context);
        return QxStatus(result);
    }
    OpcUa_EncodeableObject_Delete(responseType, &response);
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    header.RequestHandle = requestHandle;
    OpcUa_Void* fault = nullptr;
    OpcUa_EncodeableType* faultType = nullptr;
    result = OpcUa_ServerApi_CreateFault(&header, static_cast<OpcUa_StatusCode>(status), nullptr, nullptr, nullptr,
                                         &fault, &faultType);
    OpcUa_RequestHeader_Clear(&header);
    if (OpcUa_IsBad(result)) {
        OpcUa_Endpoint_CancelSendResponse(endpoint, result, nullptr, &context);
        return QxStatus(result);
    }
    result = OpcUa_Endpoint_EndSendResponse(endpoint, &context, OpcUa_Good, fault, faultType);
    if (OpcUa_IsBad(result) && context != nullptr) OpcUa_Endpoint_CancelSendResponse(endpoint, result, nullptr, &context);
    OpcUa_EncodeableObject_Delete(faultType, &fault);
    return QxStatus(result);
}

tagEnumStatusCode FoundationStack::serverCancelSendResponse(unsigned int, QxServerSession*, void* endpointHandle,
                                                            void* stackContext, tagEnumStatusCode status) {
    OpcUa_Endpoint* endpoint = static_cast<OpcUa_Endpoint*>(endpointHandle);
    OpcUa_Handle context = stackContext;
    if (endpoint == nullptr || context == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return QxStatus(OpcUa_Endpoint_CancelSendResponse(endpoint, static_cast<OpcUa_StatusCode>(status), nullptr,
                                                      &context));
}
