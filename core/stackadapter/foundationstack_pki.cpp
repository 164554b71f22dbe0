/* The adapter's certificate store at work: validation of peer
 * certificates, their thumbprints, the folder of rejected certificates and
 * the answer to software certificates. */
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/types/aggregateconfigurationstruct.h"
#include "foundationstack.h"
#include "nalto_filesystem.h"
#include "nalto_log.h"
#include "opcua_memory.h"
#include "qx_enumerations.h"

namespace {
const char* const cSourceFoundationPki = "FoundationStack";

// A name the folder's bound counts: hexadecimal digits (a thumbprint) and ".der".
bool IsStoredName(const std::string& name) {
    // The last four characters are split off: "ab12.der" has 8, so digits is 4. Shorter names and
    // a bare ".der" give 0 and are refused. The first character outside the lower-case hexadecimal
    // set must then be the dot itself, so an upper-case digit also disqualifies a name.
    const size_t digits = name.size() >= 4 ? name.size() - 4 : 0;
    return digits > 0 && name.compare(digits, 4, ".der") == 0 &&
           name.find_first_not_of("0123456789abcdef") == digits;
}

struct StoredFile {
    long long modified;  // nanoseconds
    std::string name;
    unsigned long long size;
};

// The stored certificates of the folder, oldest first.
std::vector<StoredFile> StoredFiles(const std::string& folder) {
    std::vector<StoredFile> files;
    DIR* dir = opendir(folder.c_str());
    // A folder that can't be opened counts as empty, so the caller finds nothing to evict rather
    // than an error.
    if (dir == nullptr) return files;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info;
        // Other files, entries gone since readdir and anything that isn't a regular file are
        // passed over, so they neither count towards the bounds nor get removed by the eviction.
        if (!IsStoredName(name) || stat(NaltoUtil::FileSystem::filePath(folder, name).c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        // Seconds and nanoseconds join into one number for the sort: 2 s and 5 ns become
        // 2000000005.
        files.push_back({static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec, name,
                         static_cast<unsigned long long>(info.st_size)});
    }
    closedir(dir);
    std::sort(files.begin(), files.end(), [](const StoredFile& a, const StoredFile& b) {
        // The name breaks ties, so files with the same modification time still leave in a fixed
        // order.
        return std::tie(a.modified, a.name) < std::tie(b.modified, b.name);
    });
    return files;
}

// The steady clock keeps a change of the system time from stretching or cutting short the write
// window.
unsigned long long SteadyMs() {
    return static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
}  // namespace

// A zero field takes the default for that field alone; the others keep the values passed in.
void FoundationStack::setRejectedCertificateLimits(const RejectedCertificateLimits& limits) {
    const RejectedCertificateLimits defaults;
    std::lock_guard<std::mutex> guard(m_rejectedMutex);
    m_rejectedLimits.maxFiles = limits.maxFiles != 0 ? limits.maxFiles : defaults.maxFiles;
    m_rejectedLimits.maxBytes = limits.maxBytes != 0 ? limits.maxBytes : defaults.maxBytes;
    m_rejectedLimits.maxWrites = limits.maxWrites != 0 ? limits.maxWrites : defaults.maxWrites;
    m_rejectedLimits.windowMs = limits.windowMs != 0 ? limits.windowMs : defaults.windowMs;
    // New limits open a new window. Start, count and log flag are reset together, so writes made
    // under the old limits are not charged to the new ones.
    m_rejectedWindowStart = SteadyMs();
    m_rejectedWrites = 0;
    m_rejectedRateLogged = false;
}

FoundationStack::RejectedCertificateLimits FoundationStack::getRejectedCertificateLimits() {
    std::lock_guard<std::mutex> guard(m_rejectedMutex);
    // The copy is made under the lock, so its four values belong to the same call of the setter.
    return m_rejectedLimits;
}

// Gives the thumbprint as lower-case hexadecimal pairs with spaces between them: the bytes 0x0A
// 0xFF become "0a ff". An empty string means there is none, whether for an empty certificate, a
// missing provider or a failed extraction.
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
    // Reached after a failed extraction too, which the initialisation above makes harmless.
    OpcUa_ByteString_Clear(&thumbprint);
    return text;
}

// Checks run from cheap to costly: thumbprint, duplicate, size, write rate, and only then the scan
// of the folder. A duplicate or oversized certificate therefore uses up none of the window's
// writes.
void FoundationStack::storeRejectedCertificate(const OpcUa_ByteString* certificate) {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull()) return;
    PkiStoreConfigurationStruct configuration;
    if (QxStatusIsBad(application->getPkiStoreConfiguration_API(&configuration))) return;
    const std::string folder =
        configuration.m_rejectedCertificateLocation != nullptr ? configuration.m_rejectedCertificateLocation : "";
    if (folder.empty()) return;
    // A null certificate yields an empty name, and the return for an empty name is what keeps
    // certificate->Length below from dereferencing null.
    std::string name = getCertificateThumbPrint(certificate);
    // Without the spaces the name has the form IsStoredName accepts; with them the stored file
    // would escape the count and the eviction.
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    /* A certificate without a thumbprint would become a file named ".der",
     * each one replacing the last: nothing is stored then. */
    if (name.empty()) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSourceFoundationPki,
                      "Rejected certificate not stored: no thumbprint");
        return;
    }
    const std::string path = NaltoUtil::FileSystem::filePath(folder, name + ".der");
    const unsigned long long size = certificate->Length > 0 ? static_cast<unsigned long long>(certificate->Length) : 0;
    // Taken only after getCertificateThumbPrint has released m_pkiMutex, so the two locks are not
    // nested here. It is held until the file is written, so two threads can't scan and evict at
    // the same time.
    std::lock_guard<std::mutex> guard(m_rejectedMutex);
    struct stat info;
    // The existing file is left untouched and keeps its modification time, so its place in the
    // eviction order does not move when the same certificate is rejected again.
    if (stat(path.c_str(), &info) == 0) return;  // stored already: the name is its thumbprint
    const RejectedCertificateLimits limits = m_rejectedLimits;
    // A certificate larger than the whole bound could not fit even in an empty folder. Refusing it
    // here keeps the loop below from removing every stored certificate in vain.
    if (size > limits.maxBytes) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSourceFoundationPki,
                      "Rejected certificate not stored: its " << size << " bytes exceed the folder's bound of "
                                                              << limits.maxBytes << " bytes");
        return;
    }
    const unsigned long long now = SteadyMs();
    // The window restarts with the first attempt after it has run out, not on a timer. With
    // windowMs 1000 and a start at 5000, an attempt at 5999 still counts in the old window and one
    // at 6000 opens the next.
    if (now - m_rejectedWindowStart >= limits.windowMs) {
        m_rejectedWindowStart = now;
        m_rejectedWrites = 0;
        m_rejectedRateLogged = false;
    }
    if (m_rejectedWrites >= limits.maxWrites) {
        // The flag limits this warning to one per window, so a flood of rejected certificates does
        // not become a flood of log lines.
        if (!m_rejectedRateLogged)
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSourceFoundationPki,
                          "Rejected certificates not stored: " << limits.maxWrites << " were written in "
                                                               << limits.windowMs << " ms");
        m_rejectedRateLogged = true;
        return;
    }
    // Counted before the eviction and the opening of the file, so an attempt that fails there uses
    // up a write as well.
    ++m_rejectedWrites;
    // Room for this one: the oldest stored certificates leave first.
    std::vector<StoredFile> stored = StoredFiles(folder);
    unsigned long long bytes = 0;
    for (const StoredFile& file : stored) bytes += file.size;
    size_t oldest = 0;
    if (stored.size() + 1 > limits.maxFiles || bytes + size > limits.maxBytes)
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSourceFoundationPki,
                      "Rejected certificate folder '" << folder << "' holds " << stored.size() << " certificates of "
                                                      << bytes << " bytes, its bound is " << limits.maxFiles
                                                      << " certificates or " << limits.maxBytes
                                                      << " bytes: the oldest are removed");
    // The 1 and size stand for the incoming file. With maxBytes 1000, stored sizes 400, 300 and
    // 200 and a new one of 350, 900 + 350 is too much; removing the first leaves 500 + 350, which
    // fits, so one file goes. Since size is at most maxBytes, the byte test can't hold once
    // everything is gone.
    while (oldest < stored.size() && (stored.size() - oldest + 1 > limits.maxFiles || bytes + size > limits.maxBytes)) {
        const std::string old = NaltoUtil::FileSystem::filePath(folder, stored[oldest].name);
        if (::remove(old.c_str()) != 0) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceFoundationPki,
                          "Failed to remove rejected certificate: '" << old << "'");
            // Giving up here keeps the folder from growing past its bound; files already removed
            // in this pass stay removed.
            return;
        }
        bytes -= stored[oldest].size;
        ++oldest;
    }
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSourceFoundationPki,
                  "Dumping certificate to: '" << path << "'");
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceFoundationPki,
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
    // The outputs are already empty at this point, so a zero or negative count returns Good with a
    // null array.
    if (count <= 0) return QxStatus(OpcUa_Good);
    // Keeps the byte count within a positive 32-bit value: with status codes of 4 bytes the
    // largest count allowed is 536870911.
    if (static_cast<size_t>(count) > 0x7FFFFFFFu / sizeof(OpcUa_StatusCode)) return QxStatus(OpcUa_BadOutOfMemory);
    // The array passes to the caller, who frees it with OpcUa_Memory_Free. Diagnostics stay at
    // zero and null.
    OpcUa_StatusCode* array =
        static_cast<OpcUa_StatusCode*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * sizeof(OpcUa_StatusCode))));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (OpcUa_Int32 i = 0; i < count; ++i) array[i] = OpcUa_Good;
    *resultCount = count;
    *results = array;
    return QxStatus(OpcUa_Good);
}
