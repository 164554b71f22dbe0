/* The composite view operations of a client session (one node browsed to
 * the end, browse paths given as texts or records), the refresh of the
 * namespace table and the look-ups of data type descriptions.
 *
 * Locks: no lock of the session is held over a round trip (the session's
 * timers take the state lock on threads every session shares); the settings
 * and the tables below are read under m_lock, which comes after m_stateLock. The
 * description look-up takes s_dataTypeLock after both and never calls the
 * server while holding it. */
#include <stdint.h>
#include <string.h>

#include <new>

#include "core/client/clientsessioninternal.h"
#include "core/client/clientsessionnodecache.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/qxstringtable.h"
#include "core/types/recordheapbytes.h"
#include "core/types/recordlist.h"
#include "core/types/servicestructs.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"
#include "qx_memory.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;

namespace {

const unsigned int cNamespaceArrayClientSessionBrowsePaths = 2255;
const unsigned int cValueAttributeClientSessionBrowsePaths = 13;
// The namespace read below uses the value and its status and nothing else, so the request asks the
// server for neither timestamp.
const tagEnumTimestampsToReturn cNeither = static_cast<tagEnumTimestampsToReturn>(3);

tagEnumStatusCode GoodClientSessionBrowsePaths() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode InvalidArgumentClientSessionBrowsePaths() { return QxStatus(OpcUa_BadInvalidArgument); }
// The adapter takes counts as int. A count above 2147483647 would turn negative in that cast, so
// both translate methods refuse it before they allocate or send.
bool TooLargeClientSessionBrowsePaths(unsigned int count) { return count > static_cast<unsigned int>(INT32_MAX); }
// The adapter reports counts as signed numbers. A negative one is taken as 0; cast directly, -1
// would become 4294967295 records to walk on release.
unsigned int NonNegativeClientSessionBrowsePaths(int count) { return count > 0 ? static_cast<unsigned int>(count) : 0; }

// What one Browse or BrowseNext answered: released when it goes.
struct BrowseAnswer {
    ~BrowseAnswer() { release(); }
    // Called between the rounds of browseNode_API and again by the destructor, so it has to leave
    // both counts and pointers empty for the next round or a second release.
    void release() {
        RecordList::Release(resultCount, results);
        RecordList::Release(diagnosticsCount, diagnostics);
    }
    // The counts the adapter gave, for arrays it gave.
    void take(int n, int m) {
        // The adapter writes its arrays straight into the members but its counts into the caller's
        // ints, so this must follow each call, a failed one too, or the release would work with a
        // count that does not belong to the array. With n = 5 and no array the count becomes 0.
        resultCount = results != nullptr ? NonNegativeClientSessionBrowsePaths(n) : 0;
        diagnosticsCount = diagnostics != nullptr ? NonNegativeClientSessionBrowsePaths(m) : 0;
    }
    unsigned int resultCount = 0;
    BrowseResultStruct* results = nullptr;
    unsigned int diagnosticsCount = 0;
    DiagnosticInfoStruct* diagnostics = nullptr;
};

/* The references collected over the rounds: each page is moved to the end
 * of one array of the installed allocator (the records are moved as bytes,
 * the page's array freed without clearing them). */
class CollectedReferencesClientSessionBrowsePaths {
public:
    ~CollectedReferencesClientSessionBrowsePaths() { RecordList::Release(m_count, m_items); }
    // On success the references change owner and the page is left with none, so the release of its
    // answer does not free them a second time. On failure the page and the collection both keep
    // what they had, and their destructors free it.
    tagEnumStatusCode append(BrowseResultStruct& page) {
        const unsigned int n = page.m_noOfReferences;
        if (n == 0 || page.m_references == nullptr) return GoodClientSessionBrowsePaths();
        // Keeps the byte size of the array within 32 bits. The subtraction cannot wrap, because
        // m_count passed this same test when it grew. If the array could hold 100 records and 90
        // are there, a page of 10 fits and one of 11 is refused.
        if (n > UINT32_MAX / sizeof(ReferenceDescriptionStruct) - m_count) return QxStatus(OpcUa_BadOutOfMemory);
        const size_t total = static_cast<size_t>(m_count) + n;
        // The result goes into a local first: on null, m_items still names the old block and the
        // destructor can release it. For the first page m_items is null, so the allocator has to
        // treat a null block as a new allocation.
        void* grown = QxReallocateMemory(m_items, total * sizeof(ReferenceDescriptionStruct));
        if (grown == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        m_items = static_cast<ReferenceDescriptionStruct*>(grown);
        memcpy(static_cast<void*>(m_items + m_count), static_cast<const void*>(page.m_references),
               n * sizeof(ReferenceDescriptionStruct));
        m_count = static_cast<unsigned int>(total);
        QxFreeMemory(page.m_references);
        page.m_references = nullptr;
        page.m_noOfReferences = 0;
        return GoodClientSessionBrowsePaths();
    }
    unsigned int count() const { return m_count; }
    // The caller becomes the owner of the array. The members are emptied so that the destructor,
    // which runs right after in browseNode_API, frees nothing the caller now holds. A browse
    // without references hands out 0 and null.
    void handOut(unsigned int* count, ReferenceDescriptionStruct** references) {
        *count = m_count;
        *references = m_items;
        m_count = 0;
        m_items = nullptr;
    }

private:
    unsigned int m_count = 0;
    ReferenceDescriptionStruct* m_items = nullptr;
};

// The browse path records of one text translation and the pointers to those that parsed.
struct ParsedPaths {
    // Any of the three allocations can fail and the constructor cannot report it, so allocated()
    // has to be asked before an array is touched. The destructor copes with a partly built object.
    explicit ParsedPaths(unsigned int n) : count(n) {
        records = RecordList::Allocate<BrowsePathStruct>(n);
        pointers = static_cast<const BrowsePathStruct**>(QxAllocateMemoryInitialized(n * sizeof(void*)));
        statuses = static_cast<tagEnumStatusCode*>(QxAllocateMemoryInitialized(n * sizeof(tagEnumStatusCode)));
    }
    ~ParsedPaths() {
        // Without the record array the count must be 0 for the release, since count itself still
        // says how many were asked for. The copy is needed because the helper wants a variable of
        // its own to work on.
        unsigned int n = records != nullptr ? count : 0;
        RecordList::Release(n, records);
        QxFreeMemory(pointers);
        QxFreeMemory(statuses);
    }
    bool allocated() const { return records != nullptr && pointers != nullptr && statuses != nullptr; }
    unsigned int count;
    BrowsePathStruct* records;
    // Packed without gaps, because the adapter takes a plain array of pointers to send. With three
    // paths of which the second did not parse, it holds the addresses of records 0 and 2, while
    // statuses stays in the caller's order. The pointers own nothing.
    const BrowsePathStruct** pointers;
    tagEnumStatusCode* statuses;
};

// The entries as a string table of their own, each at its position; null without memory.
KwCmnPointer<QxStringTable> Snapshot(const std::vector<std::string>& entries) {
    KwCmnPointer<QxStringTable> table(new (std::nothrow) QxStringTable());
    // An empty list gives an empty table and not null, so callers can read null as a lack of
    // memory.
    if (table.isNull() || entries.empty()) return table;
    // These pointers borrow the text of the entries. They stay good until appendEntries returns
    // because the entries are not changed in between.
    std::vector<const char*> texts;
    for (const std::string& entry : entries) texts.push_back(entry.c_str());
    if (QxStatusIsBad(table->appendEntries(texts.data(), static_cast<unsigned int>(texts.size()))))
        return KwCmnPointer<QxStringTable>();
    return table;
}

}  // namespace

// ---------------------------------------------------------------- settings

void QxClientSession::setMaxBrowseNextRounds(unsigned int rounds) {
    SyncLock guard(m_lock);
    // A limit of 0 is stored as 1, here and in the setters below, so 0 does not mean unlimited.
    // One round still allows a single BrowseNext after the first Browse.
    m_maxBrowseNextRounds = rounds == 0 ? 1 : rounds;
}

unsigned int QxClientSession::getMaxBrowseNextRounds() {
    SyncLock guard(m_lock);
    return m_maxBrowseNextRounds;
}

void QxClientSession::setMaxBrowseReferences(unsigned int references) {
    SyncLock guard(m_lock);
    m_maxBrowseReferences = references == 0 ? 1 : references;
}

unsigned int QxClientSession::getMaxBrowseReferences() {
    SyncLock guard(m_lock);
    return m_maxBrowseReferences;
}

void QxClientSession::setMaxBrowseBytes(unsigned long long bytes) {
    SyncLock guard(m_lock);
    m_maxBrowseBytes = bytes == 0 ? 1 : bytes;
}

unsigned long long QxClientSession::getMaxBrowseBytes() {
    SyncLock guard(m_lock);
    return m_maxBrowseBytes;
}

void QxClientSession::setNodeCacheLimits(unsigned int maxDepth, unsigned int maxBrowses) {
    // Both limits are written under one hold of the lock, and the getter reads them the same way,
    // so a reader cannot get the depth of one call together with the browse count of another.
    SyncLock guard(m_lock);
    m_maxNodeCacheDepth = maxDepth == 0 ? 1 : maxDepth;
    m_maxNodeCacheBrowses = maxBrowses == 0 ? 1 : maxBrowses;
}

void QxClientSession::getNodeCacheLimits(unsigned int& maxDepth, unsigned int& maxBrowses) {
    SyncLock guard(m_lock);
    maxDepth = m_maxNodeCacheDepth;
    maxBrowses = m_maxNodeCacheBrowses;
}

// ---------------------------------------------------------------- one node browsed to the end

tagEnumStatusCode QxClientSession::browseNode_API(ViewDescriptionStruct* view, BrowseDescriptionStruct* node,
                                                  unsigned int* count, ReferenceDescriptionStruct** references) {
    // Tested before the outputs are cleared. From then on a return before the end of the method
    // leaves the caller with 0 and null, and only the last return hands anything out.
    if (count == nullptr || references == nullptr) return InvalidArgumentClientSessionBrowsePaths();
    *count = 0;
    *references = nullptr;
    if (node == nullptr) return InvalidArgumentClientSessionBrowsePaths();
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // The three limits are copied once, each under a short hold of m_lock. A setter called during
    // the browse therefore counts for the next one, and the lock is free during the round trips.
    const unsigned int maxRounds = getMaxBrowseNextRounds();
    const unsigned int maxReferences = getMaxBrowseReferences();
    const unsigned long long maxBytes = getMaxBrowseBytes();
    ViewDescriptionStruct defaultView;
    const ViewDescriptionStruct* browseView = view != nullptr ? view : &defaultView;

    BrowseAnswer answer;
    int n = 0, m = 0;
    tagEnumStatusCode status = stack->clientSyncBrowse(this, 0, browseView, 0, 1, node, nullptr, nullptr, &n,
                                                       &answer.results, &m, &answer.diagnostics);
    // Taken before the status is looked at, so that arrays which came with a failed call are
    // released as well when answer goes out of scope.
    answer.take(n, m);
    if (QxStatusIsBad(status)) return status;
    // One node was sent, so exactly one result must come back. The code below reads results[0]
    // without a further test and depends on this.
    if (answer.resultCount != 1) {
        SESSION_LOG(Error, "Browse returned more than one or zero browse results but exactly one was expected");
        return InvalidArgumentClientSessionBrowsePaths();
    }
    if (answer.diagnosticsCount != 0) {
        SESSION_LOG(Error, "Browse returned DiagnosticInfos but none were requested");
        return InvalidArgumentClientSessionBrowsePaths();
    }
    // The service can succeed while the browse of this one node fails, for example on an unknown
    // node id. The result's own status is then the answer to the caller.
    if (QxStatusIsBad(QxStatus(answer.results[0].m_statusCode))) return QxStatus(answer.results[0].m_statusCode);

    CollectedReferencesClientSessionBrowsePaths collected;
    ByteStringStruct point;
    // A copy, because the answer that holds the original is released before the point is sent back
    // with BrowseNext.
    status = point.set(answer.results[0].m_continuationPoint);
    if (QxStatusIsBad(status)) return status;
    /* The bytes of the pages taken so far. A server sizes every name and id
     * of a reference up to the message, so the count alone lets few pages of
     * few references hold gigabytes; each page is counted before it joins. */
    unsigned long long collectedBytes = 0;
    auto pageBytes = [](const BrowseResultStruct& page) {
        return BrowseResultHeapBytes(page) + BrowseResultTextBytes(page);
    };
    // Past a bound: the server's point (if any) is given back and nothing handed out.
    auto releasePoint = [&]() {
        // An empty point means the server keeps nothing for this browse, so no call is made. The
        // outcome of the releasing call is not looked at: the caller gets BadTooManyMatches either
        // way.
        if (point.getLength() > 0) {
            BrowseAnswer released;
            stack->clientSyncBrowseNext(this, 0, 1, &point, true, nullptr, nullptr, &n, &released.results, &m,
                                        &released.diagnostics);
            released.take(n, m);
        }
        return QxStatus(OpcUa_BadTooManyMatches);
    };
    auto refuseTooMany = [&](unsigned int more) {
        SESSION_LOG(Error, "Browse of " << node->m_nodeId.toString().c_str() << " answered more than " << maxReferences
                                        << " references (" << collected.count() << " and " << more
                                        << " more), the session's setMaxBrowseReferences; nothing is handed out");
        return releasePoint();
    };
    auto refuseTooLarge = [&](unsigned long long more) {
        SESSION_LOG(Error, "Browse of " << node->m_nodeId.toString().c_str() << " answered more than " << maxBytes
                                        << " bytes of references (" << collectedBytes << " and " << more
                                        << " more), the session's setMaxBrowseBytes; nothing is handed out");
        return releasePoint();
    };
    // The order for a page is count, bytes, then append, so a page past a limit does not join the
    // collection. The first page is compared with the whole limits because nothing has been
    // collected yet.
    if (answer.results[0].m_noOfReferences > maxReferences) return refuseTooMany(answer.results[0].m_noOfReferences);
    const unsigned long long firstBytes = pageBytes(answer.results[0]);
    if (firstBytes > maxBytes) return refuseTooLarge(firstBytes);
    collectedBytes = firstBytes;
    status = collected.append(answer.results[0]);
    if (QxStatusIsBad(status)) return status;
    // The next round writes new arrays into answer. Without this release their addresses would
    // replace those of the first page, and its remaining memory would be lost.
    answer.release();
    unsigned int rounds = 0;
    while (point.getLength() > 0 && !QxStatusIsBad(status)) {
        // Tested before the call is made. With a limit of 1 the first pass sends one BrowseNext;
        // if that page carries a point again, the second pass finds rounds = 1, gives the point
        // back and returns BadUnknownResponse with nothing handed out.
        if (rounds >= maxRounds) {
            // A server that never ends would hold the session for ever: give its point back and refuse the answer.
            SESSION_LOG(Error, "Browse of " << node->m_nodeId.toString().c_str()
                                            << " still has a continuation point after " << rounds
                                            << " BrowseNext rounds; the point is released");
            stack->clientSyncBrowseNext(this, 0, 1, &point, true, nullptr, nullptr, &n, &answer.results, &m,
                                        &answer.diagnostics);
            answer.take(n, m);
            return QxStatus(OpcUa_BadUnknownResponse);
        }
        ++rounds;
        status = stack->clientSyncBrowseNext(this, 0, 1, &point, false, nullptr, nullptr, &n, &answer.results, &m,
                                             &answer.diagnostics);
        answer.take(n, m);
        // The point just sent has been used. It is set again further down from the new page, so an
        // empty point there ends the loop.
        point.clear();
        if (QxStatusIsBad(status)) break;
        if (answer.resultCount != 1) {
            SESSION_LOG(Error, "BrowseNext returned " << answer.resultCount
                                                      << " browse results but exactly one was expected");
            status = QxStatus(OpcUa_BadUnknownResponse);
            break;
        }
        BrowseResultStruct& page = answer.results[0];
        if (QxStatusIsBad(QxStatus(page.m_statusCode))) {
            status = QxStatus(page.m_statusCode);
            break;
        }
        // Set before the limits are tested, because refuseTooMany and refuseTooLarge give back
        // whatever point holds. It must be this page's point by then and not the one already used.
        status = point.set(page.m_continuationPoint);
        if (QxStatusIsBad(status)) break;
        // Compares with the room that is left instead of adding, so nothing can overflow; earlier
        // pages passed the same test, hence count() is at most the limit. With a limit of 1000 and
        // 900 collected, 100 more fit and 101 are refused.
        if (page.m_noOfReferences > maxReferences - collected.count()) return refuseTooMany(page.m_noOfReferences);
        const unsigned long long bytes = pageBytes(page);
        if (bytes > maxBytes - collectedBytes) return refuseTooLarge(bytes);
        collectedBytes += bytes;
        status = collected.append(page);
        answer.release();
    }
    // Also reached when a later round failed. The caller then gets the pages collected before it
    // together with the Bad status, and has to release them just as after a success.
    collected.handOut(count, references);
    return status;
}

// ---------------------------------------------------------------- browse paths

tagEnumStatusCode QxClientSession::translateBrowsePathToNodeIds_API(
    unsigned int returnDiagnostics, unsigned int pathCount, const char** relativePaths, unsigned int startCount,
    const char** startingNodes, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
    unsigned int* resultCount, BrowsePathResultStruct** results, unsigned int* diagnosticsCount,
    DiagnosticInfoStruct** diagnostics) {
    // The two text arrays are read in pairs, so their counts must agree. The outputs are still
    // untouched when this refuses; diagnosticsCount is required even if the caller passes no
    // diagnostics array.
    if (resultCount == nullptr || diagnosticsCount == nullptr || pathCount != startCount || TooLargeClientSessionBrowsePaths(pathCount))
        return InvalidArgumentClientSessionBrowsePaths();
    *resultCount = 0;
    *diagnosticsCount = 0;
    if (pathCount == 0 || relativePaths == nullptr || startingNodes == nullptr) {
        SESSION_LOG(Warning, "Service called without any BrowsePath elements.");
        return QxStatus(OpcUa_BadNothingToDo);
    }
    if (results == nullptr) return InvalidArgumentClientSessionBrowsePaths();
    *results = nullptr;
    if (diagnostics != nullptr) *diagnostics = nullptr;
    const unsigned int count = pathCount;
    ParsedPaths paths(count);
    if (!paths.allocated()) return QxStatus(OpcUa_BadOutOfMemory);

    /* Only a reference type's name ("<HasChild>x") is looked up in the cache,
     * and the cache costs a Browse of each reference type the server has (40
     * or so on a standard server): paths without one are parsed with an
     * empty cache and make none. A '<' escaped in a name ("&<") builds it
     * too, which costs the Browses and changes nothing else. */
    bool namesReferenceTypes = false;
    for (unsigned int i = 0; i < count && !namesReferenceTypes; ++i)
        namesReferenceTypes = relativePaths[i] != nullptr && strchr(relativePaths[i], '<') != nullptr;

    unsigned int parsed = 0;
    {
        // The block limits the cache to the parsing, so it is gone before the translate call is
        // sent.
        ClientSessionNodeCache cache(namesReferenceTypes ? this : nullptr);
        for (unsigned int i = 0; i < count; ++i) {
            // A null text is parsed as an empty one. Whether that is acceptable is left to the
            // parser, and a refusal ends up in the result of this path alone.
            const char* start = startingNodes[i] != nullptr ? startingNodes[i] : "";
            const char* relative = relativePaths[i] != nullptr ? relativePaths[i] : "";
            tagEnumStatusCode status = NodeIdStruct::parse(start, paths.records[i].m_startingNode);
            // The relative path is parsed only after a good starting node, so the status kept for
            // a path is that of its first failure.
            if (QxStatusIsBad(status)) {
                SESSION_LOG(Error, "Unable to parse the starting node: " << start);
            } else {
                status = RelativePathStruct::parse(relative, paths.records[i].m_relativePath, &cache);
                if (QxStatusIsBad(status)) SESSION_LOG(Error, "Unable to parse the relative path: " << relative);
            }
            // Whatever is not Bad is stored as plain Good. The merge below can then split the
            // paths by Bad alone, and a failed path keeps the parser's own status.
            paths.statuses[i] = QxStatusIsBad(status) ? status : GoodClientSessionBrowsePaths();
            if (!QxStatusIsBad(status)) paths.pointers[parsed++] = &paths.records[i];
        }
    }

    BrowsePathResultStruct* translated = nullptr;
    unsigned int translatedCount = 0;
    // When no path parsed, nothing is sent. The merge then fills one result per path from the
    // parse statuses and the method still returns Good.
    if (parsed > 0) {
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
        int n = 0, m = 0;
        const tagEnumStatusCode status =
            stack->clientTranslateBrowsePathsToNodeIds(this, returnDiagnostics, static_cast<int>(parsed), paths.pointers,
                                                       stringTable, serviceDiagnostics, &n, &translated, &m, diagnostics);
        translatedCount = translated != nullptr ? NonNegativeClientSessionBrowsePaths(n) : 0;
        const unsigned int diagnosticsGiven = diagnostics != nullptr && *diagnostics != nullptr ? NonNegativeClientSessionBrowsePaths(m) : 0;
        if (QxStatusIsBad(status)) {
            RecordList::Release(translatedCount, translated);
            return status;
        }
        *diagnosticsCount = diagnosticsGiven;
        // The results carry no path of their own and are matched by position. A different number
        // than was sent could not be assigned, so the whole answer is refused.
        if (translatedCount != parsed) {
            SESSION_LOG(Error, "Server returned a wrong number of BrowseResults!");
            RecordList::Release(translatedCount, translated);
            return QxStatus(OpcUa_BadUnknownResponse);
        }
        // When all paths parsed, the server's array already has the caller's order and length. It
        // is handed out as it is, without a second array.
        if (parsed == count) {
            *results = translated;
            *resultCount = count;
            return GoodClientSessionBrowsePaths();
        }
    }

    // Some paths failed to parse: one result per path, in the caller's order, and so are the server's
    // diagnostics, one per path it was sent (an empty record for a path that was not sent).
    BrowsePathResultStruct* merged = RecordList::Allocate<BrowsePathResultStruct>(count);
    const unsigned int serverDiagnostics = diagnostics != nullptr && *diagnostics != nullptr ? *diagnosticsCount : 0;
    DiagnosticInfoStruct* mergedDiagnostics =
        serverDiagnostics > 0 ? RecordList::Allocate<DiagnosticInfoStruct>(count) : nullptr;
    // After a failed allocation the server's results and diagnostics are both released and the
    // diagnostics count goes back to 0, so the caller is not left with half an answer to free.
    if (merged == nullptr || (serverDiagnostics > 0 && mergedDiagnostics == nullptr)) {
        RecordList::Release(translatedCount, translated);
        unsigned int allocated = count;
        if (merged != nullptr) RecordList::Release(allocated, merged);
        if (diagnostics != nullptr) RecordList::Release(*diagnosticsCount, *diagnostics);
        *diagnosticsCount = 0;
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // Zero-filled records would name the string table's first entries: each starts as the empty record.
    if (mergedDiagnostics != nullptr)
        for (unsigned int i = 0; i < count; ++i) mergedDiagnostics[i].initialize_API();
    // Index into the server's results, while i follows the caller's paths. With three paths of
    // which the second failed, i = 0 takes translated[0], i = 1 takes its parse status, and i = 2
    // takes translated[1].
    unsigned int next = 0;
    for (unsigned int i = 0; i < count; ++i) {
        if (QxStatusIsBad(paths.statuses[i])) {
            merged[i].m_statusCode = static_cast<unsigned int>(paths.statuses[i]);
            continue;
        }
        // Moved as bytes; the server's records are left empty.
        memcpy(static_cast<void*>(&merged[i]), static_cast<const void*>(&translated[next]),
               sizeof(BrowsePathResultStruct));
        memset(static_cast<void*>(&translated[next]), 0, sizeof(BrowsePathResultStruct));
        // The server may send fewer diagnostics than results. Paths beyond its count keep the
        // empty record they were given above.
        if (next < serverDiagnostics) {
            memcpy(static_cast<void*>(&mergedDiagnostics[i]), static_cast<const void*>(&(*diagnostics)[next]),
                   sizeof(DiagnosticInfoStruct));
            memset(static_cast<void*>(&(*diagnostics)[next]), 0, sizeof(DiagnosticInfoStruct));
        }
        ++next;
    }
    // By now next has reached translatedCount and the records have been moved out and zeroed. This
    // frees the array and nothing the merged results point to.
    RecordList::Release(translatedCount, translated);
    if (serverDiagnostics > 0) {
        unsigned int given = serverDiagnostics;
        RecordList::Release(given, *diagnostics);
        *diagnostics = mergedDiagnostics;
        *diagnosticsCount = count;
    }
    *results = merged;
    *resultCount = count;
    // Good speaks for the call as a whole. A path that failed shows it only in the m_statusCode of
    // its own result, so callers have to check each one.
    return GoodClientSessionBrowsePaths();
}

// The variant for records that are already parsed: nothing can fail before the send, so no merge
// is needed. The counts handed out are those the server answered, and a caller should go by
// resultCount and not by the count it passed.
tagEnumStatusCode QxClientSession::translateBrowsePathToNodeIds2_API(
    unsigned int returnDiagnostics, unsigned int count, const BrowsePathStruct** paths, QxStringTable* stringTable,
    DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount, BrowsePathResultStruct** results,
    unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics) {
    if (resultCount == nullptr || diagnosticsCount == nullptr) return InvalidArgumentClientSessionBrowsePaths();
    *resultCount = 0;
    *diagnosticsCount = 0;
    if (count == 0 || paths == nullptr) {
        SESSION_LOG(Warning, "Service called without any BrowsePath elements.");
        return QxStatus(OpcUa_BadNothingToDo);
    }
    if (results == nullptr || TooLargeClientSessionBrowsePaths(returnDiagnostics) || TooLargeClientSessionBrowsePaths(count)) return InvalidArgumentClientSessionBrowsePaths();
    *results = nullptr;
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    int n = 0, m = 0;
    BrowsePathResultStruct* translated = nullptr;
    const tagEnumStatusCode status =
        stack->clientTranslateBrowsePathsToNodeIds(this, returnDiagnostics, static_cast<int>(count), paths, stringTable,
                                                   serviceDiagnostics, &n, &translated, &m, diagnostics);
    unsigned int translatedCount = translated != nullptr ? NonNegativeClientSessionBrowsePaths(n) : 0;
    *diagnosticsCount = diagnostics != nullptr && *diagnostics != nullptr ? NonNegativeClientSessionBrowsePaths(m) : 0;
    if (QxStatusIsBad(status)) {
        RecordList::Release(translatedCount, translated);
        return status;
    }
    *resultCount = translatedCount;
    *results = translated;
    return status;
}

// ---------------------------------------------------------------- namespace table

tagEnumStatusCode QxClientSession::updateNamespaceTable_API() {
    ReadValueIdStruct node;
    node.m_nodeId.setNumeric_API(0, cNamespaceArrayClientSessionBrowsePaths);
    node.m_attributeId = cValueAttributeClientSessionBrowsePaths;
    unsigned int n = 0, m = 0;
    DataValueStruct* values = nullptr;
    DiagnosticInfoStruct* infos = nullptr;
    tagEnumStatusCode status = read_API(0, cNeither, 1, &node, 0, nullptr, nullptr, &n, &values, &m, &infos, 0);
    // The counts are made to agree with the arrays first. After this n == 1 also means that
    // values[0] exists, and the two releases at the end match what was given.
    if (values == nullptr) n = 0;
    if (infos == nullptr) m = 0;
    if (!QxStatusIsBad(status)) {
        const DataValueStruct* value = n == 1 ? &values[0] : nullptr;
        if (value == nullptr) {
            SESSION_LOG(Error, "The Read of the NamespaceArray returned " << n << " values but exactly one was expected");
            status = QxStatus(OpcUa_BadUnexpectedError);
        } else if ((static_cast<unsigned int>(value->m_statusCode) & 0xC0000000u) != 0) {
            // The mask keeps the two severity bits, which are 00 for Good. A value marked
            // Uncertain (0x40000000) is therefore refused like a Bad one (0x80000000): its status
            // is returned and the old table stays.
            status = value->m_statusCode;
        } else if (value->m_value.getArrayType() != ValueStruct::ArrayTypeArray ||
                   value->m_value.getDataType() != ValueStruct::DataTypeString) {
            SESSION_LOG(Error, "The NamespaceArray is no array of String (array kind "
                                   << static_cast<unsigned int>(value->m_value.getArrayType()) << ", data type "
                                   << static_cast<unsigned int>(value->m_value.getDataType()) << ")");
            status = QxStatus(OpcUa_BadUnexpectedError);
        } else {
            const int length = value->m_value.getArrayLength();
            const char* const* texts = static_cast<const char* const*>(value->m_value.getElements());
            std::vector<std::string> table;
            // A namespace index is a position in this list. A null element is kept as an empty
            // text, because skipping it would move every later namespace down by one.
            for (int i = 0; i < length; ++i) table.push_back(texts != nullptr && texts[i] != nullptr ? texts[i] : "");
            status = value->m_statusCode;
            SyncLock guard(m_lock);
            // The swap keeps the time under the lock short. The old entries end up in table, which
            // was declared before the guard and is destroyed after the lock has been released.
            m_namespaceTable.swap(table);
        }
    }
    RecordList::Release(n, values);
    RecordList::Release(m, infos);
    return status;
}

QxStringTable* QxClientSession::getNamespaceTable_API() {
    // m_stateLock comes first because getNamespaceTable takes m_lock inside it, which is the order
    // the session keeps.
    SyncLock machine(m_stateLock);
    KwCmnPointer<QxStringTable> table = Snapshot(getNamespaceTable());
    if (table.isNull()) return nullptr;
    // The local pointer drops its reference on return, so one is added for the caller, who has to
    // release it. The table is a snapshot and does not follow later updates of the session.
    table->addRef();
    return table.get();
}

// ---------------------------------------------------------------- data type descriptions

tagEnumStatusCode QxClientSession::addDataTypeDictionary(const KwCmnPointer<QxDictionary>& dictionary) {
    if (dictionary.isNull()) return InvalidArgumentClientSessionBrowsePaths();
    SyncLock guard(m_lock);
    // Duplicates are not looked for. The look-ups walk the list from the front, so of two
    // dictionaries that describe the same type the one added first is used.
    m_dictionaries.push_back(dictionary);
    return GoodClientSessionBrowsePaths();
}

KwCmnPointer<QxDataTypeDescription> QxClientSession::getDataTypeDescription(const NodeIdStruct* dataTypeId) {
    KwCmnPointer<QxDataTypeDescription> found;
    if (dataTypeId == nullptr) return found;
    SyncLock machine(m_stateLock);
    std::vector<KwCmnPointer<QxDictionary>> dictionaries;
    {
        SyncLock guard(m_lock);
        // The list is copied so that m_lock is free again before s_dataTypeLock is taken. The
        // counted pointers keep the dictionaries alive even if the session's list changes
        // meanwhile.
        dictionaries = m_dictionaries;
    }
    if (dictionaries.empty()) return found;
    KwCmnPointer<QxStringTable> table = Snapshot(getNamespaceTable());
    if (table.isNull()) return found;
    SyncLock types(s_dataTypeLock);
    std::string uri;
    // The index in the id has a meaning only in this session's namespace table, so it is turned
    // into the URI first. An index the table does not have ends the search with a null result.
    if (QxStatusIsBad(table->getEntry_API(dataTypeId->m_namespaceIndex, uri))) return found;
    const KwCmnPointer<const QxStringTable> constTable(table.get());
    for (const KwCmnPointer<QxDictionary>& dictionary : dictionaries) {
        if (dictionary->getNamespaceUri() != uri) continue;
        KwCmnPointer<QxDataTypeDescription> description;
        // Several dictionaries may share one URI. One that does not know the type, or fails on it,
        // lets the search go on to the next.
        if (!QxStatusIsBad(dictionary->getDataTypeDescription(*dataTypeId, constTable, description)) &&
            !description.isNull())
            return description;
    }
    return found;
}

QxDataTypeDescription* QxClientSession::getDataTypeDescription_API(const NodeIdStruct* dataTypeId) {
    KwCmnPointer<QxDataTypeDescription> found = getDataTypeDescription(dataTypeId);
    if (found.isNull()) return nullptr;
    found->addRef();
    return found.get();
}

tagEnumStatusCode QxClientSession::getDataTypeDescriptions(
    std::map<NodeIdStruct, KwCmnPointer<QxDataTypeDescription>, NodeIdStruct_less>& out) {
    out.clear();
    std::vector<KwCmnPointer<QxDictionary>> dictionaries;
    {
        SyncLock guard(m_lock);
        dictionaries = m_dictionaries;
    }
    const std::vector<std::string> table = getNamespaceTable();
    for (const KwCmnPointer<QxDictionary>& dictionary : dictionaries) {
        QxDataTypeDescriptionList descriptions;
        std::string uri;
        {
            SyncLock types(s_dataTypeLock);
            descriptions = dictionary->getDataTypeDescriptions();
            uri = dictionary->getNamespaceUri();
        }
        // Stays in place when the dictionary's URI is not in the session's table, so its types are
        // still listed, under this marker. The loop stops below the marker, which keeps a real
        // position from being mistaken for it.
        unsigned short index = QxDataTypeDescription::NoNamespaceIndex;
        for (size_t i = 0; i < table.size() && i < QxDataTypeDescription::NoNamespaceIndex; ++i) {
            if (table[i] != uri) continue;
            index = static_cast<unsigned short>(i);
            break;
        }
        for (const KwCmnPointer<QxDataTypeDescription>& description : descriptions) {
            NodeIdStruct key;
            // The id is copied before its index is changed, because the description is shared and
            // its own id must stay as the dictionary wrote it. A failed copy returns with the
            // entries found so far still in out.
            const tagEnumStatusCode status = key.set(description->getDataTypeId());
            if (QxStatusIsBad(status)) return status;
            key.m_namespaceIndex = index;
            // An existing entry is kept, so the first dictionary wins here just as in the look-up
            // of a single type.
            if (out.find(key) == out.end()) out[key] = description;
        }
    }
    return GoodClientSessionBrowsePaths();
}

tagEnumStatusCode QxClientSession::getDataTypeDescriptionNodeIds_API(NodeIdStruct** ids, unsigned long long* count) {
    if (ids == nullptr || count == nullptr) return InvalidArgumentClientSessionBrowsePaths();
    *ids = nullptr;
    *count = 0;
    std::map<NodeIdStruct, KwCmnPointer<QxDataTypeDescription>, NodeIdStruct_less> all;
    const tagEnumStatusCode status = getDataTypeDescriptions(all);
    if (QxStatusIsBad(status)) return status;
    // No descriptions is a success: the caller gets Good with null and 0, and nothing to free.
    if (all.empty()) return GoodClientSessionBrowsePaths();
    if (all.size() > UINT32_MAX) return QxStatus(OpcUa_BadOutOfMemory);
    unsigned int n = static_cast<unsigned int>(all.size());
    NodeIdStruct* keys = RecordList::Allocate<NodeIdStruct>(n);
    if (keys == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    unsigned int i = 0;
    for (const auto& entry : all) {
        // The ids come out in the order of the map, that is sorted by NodeIdStruct_less. The
        // caller owns the array and the copies in it.
        const tagEnumStatusCode copied = keys[i++].set(entry.first);
        if (QxStatusIsBad(copied)) {
            RecordList::Release(n, keys);
            return copied;
        }
    }
    *ids = keys;
    *count = n;
    return GoodClientSessionBrowsePaths();
}
