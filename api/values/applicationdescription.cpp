/*
 * Reads and replaces the list of discovery URLs held in an application description record. Reading
 * copies the strings into a vector while the lock is held, so the caller gets data of its own.
 * Writing builds the new array first, swaps pointer and count in one locked step and frees the old
 * array last, so a reader holding the lock never meets a half-built list. Both public classes
 * reach the same two helpers through a macro.
 */
#include "api/values/applicationdescription.h"
#include "core/types/applicationdescriptionstruct.h"

#include <cstdint>

#include "api/stringtransfer.h"
#include "capi/QxApiObjectRegistry.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace Velquin {

namespace {

/* The core copies descriptions (the application's own among them) under the
 * struct-access lock; the list is read and swapped under it too, and built
 * and freed outside it. */
class StructLock {
public:
    StructLock() { QxLockStructSemaphore(); }
    // Runs on each way out of the scope, so an exception thrown while readUrls copies strings also
    // gives the lock back.
    ~StructLock() { QxUnlockStructSemaphore(); }
    // A copy would release the lock a second time when it is destroyed.
    StructLock(const StructLock&) = delete;
    StructLock& operator=(const StructLock&) = delete;
};

void freeUrls(char** urls, unsigned int count) {
    if (urls == nullptr) return;
    for (unsigned int i = 0; i < count; ++i) QxFreeMemory(urls[i]);
    QxFreeMemory(urls);
}

std::vector<std::string> readUrls(const ApplicationDescriptionStruct* record) {
    std::vector<std::string> urls;
    if (record == nullptr) return urls;
    StructLock lock;
    if (record->m_discoveryUrls == nullptr) return urls;
    urls.reserve(record->m_noOfDiscoveryUrls);
    for (unsigned int i = 0; i < record->m_noOfDiscoveryUrls; ++i) {
        const char* url = record->m_discoveryUrls[i];
        urls.emplace_back(url == nullptr ? "" : url);
    }
    return urls;
}

/* Replaces the list; an empty URL is stored as none. When a copy cannot be
 * made the record is left without URLs and BadOutOfMemory answered. */
tagEnumStatusCode writeUrls(ApplicationDescriptionStruct* record, const std::vector<std::string>& urls) {
    if (record == nullptr) return QxStatus(OpcUa_BadInternalError);
    if (urls.size() > UINT32_MAX) return QxStatus(OpcUa_BadInvalidArgument);
    const auto count = static_cast<unsigned int>(urls.size());
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    char** fresh = nullptr;
    if (count != 0) {
        fresh = static_cast<char**>(QxAllocateMemoryInitialized(sizeof(char*) * count));
        if (fresh == nullptr) status = QxStatus(OpcUa_BadOutOfMemory);
        for (unsigned int i = 0; fresh != nullptr && i < count; ++i) {
            fresh[i] = allocateQxBString(urls[i]);
            // A null result counts as a failure only for a non-empty URL, since an empty one is
            // stored as null. If the third of three URLs fails, i is 2, so freeUrls releases
            // entries 0 and 1 and then the array.
            if (fresh[i] == nullptr && !urls[i].empty()) {
                freeUrls(fresh, i);
                fresh = nullptr;
                status = QxStatus(OpcUa_BadOutOfMemory);
            }
        }
    }
    char** old = nullptr;
    unsigned int oldCount = 0;
    {
        StructLock lock;
        old = record->m_discoveryUrls;
        oldCount = record->m_noOfDiscoveryUrls;
        record->m_discoveryUrls = fresh;
        // Pointer and count must agree. After a failed copy fresh is null while count still holds
        // the requested size, so 0 is stored instead.
        record->m_noOfDiscoveryUrls = fresh == nullptr ? 0 : count;
    }
    freeUrls(old, oldCount);
    return status;
}

}  // namespace

#define VELQUIN_APPLICATIONDESCRIPTION_OPERATIONS(C)                                                      \
    std::string C::getServerId() const { return getApplicationUri(); }                                  \
    std::vector<std::string> C::getDiscoveryUrls() const { return readUrls(record()); }                  \
    tagEnumStatusCode C::setDiscoveryUrls(const std::vector<std::string>& urls) {                        \
        return writeUrls(record(), urls);                                                                \
    }

VELQUIN_APPLICATIONDESCRIPTION_OPERATIONS(ApplicationDescription)
VELQUIN_APPLICATIONDESCRIPTION_OPERATIONS(InnerApplicationDescription)

}  // namespace Velquin
