/* The adapter's certificate store at work: validation of peer
 * certificates, their thumbprints, the folder of rejected certificates and
 * the answer to software certificates. */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "core/application/qxapplication.h"
#include "core/types/aggregateconfigurationstruct.h"
#include "foundationstack.h"
#include "nalto_filesystem.h"
#include "nalto_log.h"
#include "opcua_memory.h"
#include "qx_enumerations.h"

namespace {
const char* const cSource = "FoundationStack";
}  // namespace

tagEnumStatusCode FoundationStack::validateCertificate(const OpcUa_ByteString* certificate) {
    std::lock_guard<std::recursive_mutex> guard(m_pkiMutex);
    if (!m_pkiInitialized || m_pkiProvider.Handle == nullptr) return QxStatus(OpcUa_BadInternalError);
    if (certificate == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    OpcUa_Void* store = nullptr;
    OpcUa_StatusCode status = m_pkiProvider.OpenCertificateStore != nullptr
                                  ? m_pkiProvider.OpenCertificateStore(&m_pkiProvider, &store)
                                  : OpcUa_BadNotSupported;
    if (OpcUa_IsBad(status)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Failed to open certificate store.");
        return QxStatus(status);
    }
    OpcUa_Int32 validationCode = 0;
    status = m_pkiProvider.ValidateCertificate != nullptr
                 ? m_pkiProvider.ValidateCertificate(&m_pkiProvider, const_cast<OpcUa_ByteString*>(certificate),
                                                     store, &validationCode)
                 : OpcUa_BadNotSupported;
    if (m_pkiProvider.CloseCertificateStore == nullptr ||
        OpcUa_IsBad(m_pkiProvider.CloseCertificateStore(&m_pkiProvider, &store)))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Failed to close certificate store");
    return QxStatus(status);
}

std::string FoundationStack::getCertificateThumbPrint(const OpcUa_ByteString* certificate) {
    if (certificate == nullptr || certificate->Length <= 0 || certificate->Data == nullptr) return "";
    OpcUa_PKIProvider_PfnExtractCertificateData* extract = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_pkiMutex);
        if (m_pkiInitialized) extract = m_pkiProvider.ExtractCertificateData;
    }
    // Without a PKI provider there is no thumbprint (and so nothing is stored under one).
    if (extract == nullptr) return "";
    OpcUa_ByteString thumbprint;
    OpcUa_ByteString_Initialize(&thumbprint);
    const OpcUa_StatusCode status = extract(const_cast<OpcUa_ByteString*>(certificate), nullptr, nullptr, nullptr,
                                            nullptr, nullptr, &thumbprint, nullptr, nullptr);
    std::string text;
    if (status == OpcUa_Good && thumbprint.Data != nullptr) {
        for (OpcUa_Int32 i = 0; i < thumbprint.Length; ++i) {
            char digits[4];
            snprintf(digits, sizeof(digits), "%02x", thumbprint.Data[i]);
            if (i > 0) text += ' ';
            text += digits;
        }
    }
    OpcUa_ByteString_Clear(&thumbprint);
    return text;
}

void FoundationStack::storeRejectedCertificate(const OpcUa_ByteString* certificate) {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull()) return;
    PkiStoreConfigurationStruct configuration;
    if (QxStatusIsBad(application->getPkiStoreConfiguration_API(&configuration))) return;
    const std::string folder =
        configuration.m_rejectedCertificateLocation != nullptr ? configuration.m_rejectedCertificateLocation : "";
    if (folder.empty()) return;
    std::string name = getCertificateThumbPrint(certificate);
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    /* A certificate without a thumbprint would become a file named ".der",
     * each one replacing the last: nothing is stored then. */
    if (name.empty()) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSource,
                      "Rejected certificate not stored: no thumbprint");
        return;
    }
    const std::string path = NaltoUtil::FileSystem::filePath(folder, name + ".der");
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                  "Dumping certificate to: '" << path << "'");
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Failed to open trace file: '" << path << "'");
        return;
    }
    if (certificate->Length > 0 && certificate->Data != nullptr)
        fwrite(certificate->Data, 1, static_cast<size_t>(certificate->Length), file);
    fclose(file);
}

tagEnumStatusCode FoundationStack::validateSoftwareCertificates(OpcUa_Int32 count,
                                                                const OpcUa_SignedSoftwareCertificate* certificates,
                                                                OpcUa_Int32* resultCount, OpcUa_StatusCode** results,
                                                                OpcUa_Int32* diagnosticCount,
                                                                OpcUa_DiagnosticInfo** diagnostics) {
    (void)certificates;
    if (resultCount == nullptr || results == nullptr || diagnosticCount == nullptr || diagnostics == nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    *resultCount = 0;
    *results = nullptr;
    *diagnosticCount = 0;
    *diagnostics = nullptr;
    if (count <= 0) return QxStatus(OpcUa_Good);
    if (static_cast<size_t>(count) > 0x7FFFFFFFu / sizeof(OpcUa_StatusCode)) return QxStatus(OpcUa_BadOutOfMemory);
    OpcUa_StatusCode* array =
        static_cast<OpcUa_StatusCode*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * sizeof(OpcUa_StatusCode))));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (OpcUa_Int32 i = 0; i < count; ++i) array[i] = OpcUa_Good;
    *resultCount = count;
    *results = array;
    return QxStatus(OpcUa_Good);
}
