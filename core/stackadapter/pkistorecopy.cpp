/*
 * Duplicates a PKI store configuration into stack memory and builds a provider on the duplicate.
 * copyFrom has to succeed before createProvider, which passes the address of config to the stack.
 * The destructor undoes both in reverse order and also copes with a copy that stopped halfway,
 * because every slot starts as null.
 */
#include "core/stackadapter/pkistorecopy.h"

#include <string.h>

#include "opcua_memory.h"
#include "opcua_utilities.h"

namespace {

void FreeText(char*& text) {
    if (text != nullptr) OpcUa_Memory_Free(text);
    text = nullptr;
}

bool CopyText(char*& target, const char* text) {
    target = nullptr;
    if (text == nullptr) return true;
    const size_t length = strlen(text);
    // The allocator takes a 32-bit size: 0xFFFFFFFF characters plus the terminator would wrap to
    // 0.
    if (length >= 0xFFFFFFFFu) return false;
    target = static_cast<char*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length + 1)));
    if (target == nullptr) return false;
    memcpy(target, text, length + 1);
    return true;
}

}  // namespace

PkiStoreCopy::PkiStoreCopy() {
    memset(&config, 0, sizeof(config));
    memset(&provider, 0, sizeof(provider));
}

PkiStoreCopy::~PkiStoreCopy() {
    if (created) OpcUa_PKIProvider_Delete(&provider);
    FreeText(config.CertificateTrustListLocation);
    FreeText(config.IssuerCertificateListLocation);
    FreeText(config.CertificateRevocationListLocation);
    // Only for this type was Override allocated by copyFrom; another type's record is not ours to
    // free.
    if (config.PkiType == OpcUa_P_PKI_Type_OpenSSL) {
        char* file = static_cast<char*>(config.Override);
        FreeText(file);
    }
}

bool PkiStoreCopy::copyFrom(const OpcUa_P_PKI_StoreConfig& from) {
    config.PkiType = from.PkiType;
    config.Flags = from.Flags;
    bool copied = CopyText(config.CertificateTrustListLocation, from.CertificateTrustListLocation) &&
                  CopyText(config.IssuerCertificateListLocation, from.IssuerCertificateListLocation) &&
                  CopyText(config.CertificateRevocationListLocation, from.CertificateRevocationListLocation);
    if (from.PkiType == OpcUa_P_PKI_Type_OpenSSL) {
        char* file = nullptr;
        // After an earlier failure nothing is copied here and Override stays null.
        copied = copied && CopyText(file, static_cast<const char*>(from.Override));
        config.Override = file;
    } else {
        config.Override = from.Override;
    }
    return copied;
}

OpcUa_StatusCode PkiStoreCopy::createProvider() {
    const OpcUa_StatusCode status = OpcUa_PKIProvider_Create(&config, &provider);
    if (OpcUa_IsBad(status)) {
        OpcUa_PKIProvider_Delete(&provider);
        memset(&provider, 0, sizeof(provider));
        return status;
    }
    created = true;
    return status;
}
