/* Test helper: an RSA private key (PKCS#1 DER bytes) put into a key record
 * in stack memory, as the application keeps its own key once loaded. */
#ifndef TESTS_UTILS_PRIVATE_KEY_H_
#define TESTS_UTILS_PRIVATE_KEY_H_

#include <cstring>
#include <vector>

#include "opcua_crypto.h"
#include "opcua_memory.h"

inline void SetPrivateKey(OpcUa_Key& key, const std::vector<unsigned char>& bytes) {
    OpcUa_Key_Clear(&key);
    key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes.size())));
    if (key.Key.Data == nullptr) return;
    memcpy(key.Key.Data, bytes.data(), bytes.size());
    key.Key.Length = static_cast<OpcUa_Int32>(bytes.size());
}

#endif
