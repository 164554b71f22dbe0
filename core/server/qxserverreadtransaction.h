/* One Read call: a transaction with one request per ReadValueId, in the order
 * of the call. The application puts a data value into each request and
 * completes it; the last completion hands the transaction to the stack
 * adapter's serverEndRead. */
#ifndef QXSERVERREADTRANSACTION_H_
#define QXSERVERREADTRANSACTION_H_

#include <atomic>
#include <new>
#include <mutex>
#include <type_traits>
#include <vector>

#include "core/types/datavaluestruct.h"
#include "core/types/servicestructs.h"
#include "qx_enumerations.h"
#include "qxserverdatatransaction.h"
#include "requestlistgate.h"
#include "transactionroom.h"

class QxServerBaseNode;
class QxServerReadRequest;
struct _OpcUa_ReadValueId;
struct _OpcUa_NodeId;

class OSTRIK_EXPORT QxServerReadTransaction : public QxServerDataTransaction {
public:
    // The room for the list and its allocator (transactionroom.h).
    using ListRoom = TransactionListRoom;
    template <class T>
    using RoomAllocator = TransactionRoomAllocator<T>;
    using RequestList = std::vector<KwCmnPointer<QxServerReadRequest>, RoomAllocator<KwCmnPointer<QxServerReadRequest>>>;

    QxServerReadTransaction(tagEnumTimestampsToReturn timestampsToReturn, double maxAge, QxServerSession* session,
                            void* endpointHandle, void* stackContext, unsigned int requestHandle,
                            const char* auditEntryId, unsigned int returnDiagnostics, unsigned int timeoutHint);
    explicit QxServerReadTransaction(void* twin);
    ~QxServerReadTransaction() override;

    /* The same transaction with room for count requests and for the list of
     * them in its own memory: makeRequests of at most count places them
     * there, and a list of newList holds them there, so that a call's
     * transaction, its requests and their list take one allocation. Null
     * without memory (or for a count too large to have room made). A call of
     * a few items (cSpareRoom or fewer) gets room for cSpareRoom, in a block
     * that a gone transaction of such a call left as a spare when there is
     * one (releaseMemory): most calls then allocate nothing here. */
    __attribute__((visibility("hidden"))) static QxServerReadTransaction* makeWithRoom(
        size_t count, tagEnumTimestampsToReturn timestampsToReturn, double maxAge, QxServerSession* session,
        void* endpointHandle, void* stackContext, unsigned int requestHandle, const char* auditEntryId,
        unsigned int returnDiagnostics, unsigned int timeoutHint);
    // The room of a transaction made for a call of a few items, whose block is kept as a spare.
    static const size_t cSpareRoom = 4;
    /* A transaction whose block is of the spare size is destroyed in place
     * and its block kept in a free spare slot (the slots are process-wide and
     * few, so idle memory stays bounded), else freed; any other is deleted. */
    void releaseMemory() const override;
    // Every transaction of this class and of derived ones is allocated as one object.
    static void* operator new(size_t size) { return ::operator new(size); }
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ::operator new(size, std::nothrow); }
    static void operator delete(void* memory) noexcept { ::operator delete(memory); }
    static void operator delete(void* memory, const std::nothrow_t&) noexcept { ::operator delete(memory); }

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerReadTransaction; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerReadTransaction; }
    tagEnumStatusCode complete_API(tagEnumStatusCode status) override;
    tagEnumStatusCode start() override;
    void onRequestCompleted() override;

    virtual double getMaxAge_API() const { return m_maxAge; }
    virtual tagEnumTimestampsToReturn getTimestampToReturn_API() const { return m_timestampsToReturn; }
    /* The requests with one reference each, in an array of the installed
     * allocator; the caller releases each and frees the array. Without
     * requests: 0, null and Good; without memory: 0, null and BadOutOfMemory;
     * a null pointer: BadInvalidArgument. */
    virtual tagEnumStatusCode getRequests_API(unsigned int* count, QxServerReadRequest*** requests);
    /* Stamps the data value as the call asked (Source, Server, Both, Neither);
     * a timestamp already set is never overwritten, and an attribute other
     * than Value gets no source timestamp. A null record: BadInvalidArgument.
     * The clock is read once per call, at its first stamping: every item of
     * one Read carries the same time. */
    virtual tagEnumStatusCode updateTimeStamps_API(DataValueStruct* dataValue, unsigned int attributeId);
    /* Ends the transaction: serverEndRead once, then the requests are
     * released. Virtual so that a derived transaction may consume the
     * results itself. */
    virtual tagEnumStatusCode complete();

    // Building, on the adapter's thread before start.
    void reserve(size_t count) { m_requests.reserve(count); }
    /* Makes count requests of this transaction in one block of memory and
     * appends them to out (not to the transaction: addRequests does that).
     * The block belongs to the transaction, which each of its requests holds
     * until it is gone; a request may outlive the transaction's end as any
     * other does. Once per transaction: false when a block was made before,
     * count is 0, or there is no memory (out then unchanged). */
    bool makeRequests(size_t count, RequestList& out);
    // An empty list for makeRequests and addRequests: its storage is the room made for it, if any.
    RequestList newList() { return RequestList(RoomAllocator<KwCmnPointer<QxServerReadRequest>>(&m_listRoom)); }
    void addRequest(QxServerReadRequest* request);
    /* Appends every request of the list, emptying the list; before start, on
     * the thread that builds the transaction (no lock is taken). A list of
     * newList hands its storage over. */
    void addRequests(RequestList& requests);
    /* Serves in place, on the calling thread, every request of the call that
     * nobody has completed yet: each is claimed as its complete_API claims it
     * (a later completion of its handle answers BadNothingToDo, as a second
     * one does), handed to serve(QxServerReadRequest&) to fill its data value
     * (valueId(), dataValue(), getCheckedNode()), and its value charged
     * against the call's bound as complete_API charges it; the completions
     * are counted at once after the last, and when they were the last ones
     * the call ends here (serverEndRead). Nothing is handed out: no array, no
     * reference and no live handle per request, no call through a pointer but
     * serve's own. Requests handed out before stay their holders' to
     * complete, on any thread. The caller holds a reference to the
     * transaction (the start slot's caller does). serve runs under no lock;
     * it must not complete its own request (it is claimed); should it end
     * the call (complete_API(status)), the requests are let go once the
     * batch is through, and an addRequest meanwhile on this thread is
     * refused. Returns the number of requests served. */
    template <class Serve>
    size_t serveInPlace(Serve serve) {
        return serveInPlace([](const QxServerReadRequest&) { return true; }, serve);
    }
    /* The same for the requests that select(const QxServerReadRequest&)
     * picks, looking at the item only (valueId(), getCheckedNode(), fixed
     * once the call started): the others are left open, for an application
     * that answers some items itself (on any thread, through their handles)
     * and lets the default handling serve the rest. */
    template <class Select, class Serve>
    size_t serveInPlace(Select select, Serve serve);
    /* One more request completed; true when it was the last one and the
     * caller must end the transaction (complete()). Takes no lock. */
    bool countOneCompletion() { return countCompletion(m_requestCount.load(std::memory_order_acquire)); }
    // Lets go of every request; for a call that never started.
    void clear() { releaseAllRequests(); }
    /* Counts the value of an item just completed against the call's bound
     * (boundHeldBytes): past it the value is given up and the item reads
     * BadResponseTooLarge (chargeHeldBytes). */
    void chargeValue(DataValueStruct& value);
    // The list as it is; for the adapter once every request is complete.
    const RequestList& getRequests() const { return m_requests; }

protected:
    // For a derived transaction's own end: the requests let go, the list emptied.
    void releaseAllRequests();

private:
    /* The batch of serveInPlace: in the list's gate for the whole batch (a
     * write or the end waits until it is out; false when the call has ended
     * and there is nothing to serve), with this thread marked as serving
     * this transaction (outer: the transaction it served before, restored at
     * the end). endServing leaves the gate, lets the requests go when serve
     * ended the call, else counts the served completions. */
    bool beginServing(const QxServerReadTransaction*& outer);
    void endServing(size_t served, const QxServerReadTransaction* outer);

private:
    /* The list's readers (the hand-out, complete_API(status)) and its end
     * (the first releaseAllRequests) pass this gate without m_requestsLock;
     * addRequest writes through it under the lock (requestlistgate.h).
     * addRequests (before start, on the building thread) needs neither. */
    RequestListGate m_listGate;
    /* Guards m_requests for addRequest, for readers that find the gate
     * closed or written, and for every release after the first; a leaf:
     * nothing else is locked under it. The states and the count of
     * completions are atomics and need no lock. */
    std::mutex m_requestsLock;
    // Before the list: the list's storage goes back to it when the list goes.
    ListRoom m_listRoom;
    RequestList m_requests;
    // The number of requests added; read by every completion without the list's lock.
    std::atomic<size_t> m_requestCount;
    // The storage of the requests made by makeRequests; freed with the transaction.
    void* m_requestBlock;
    // The requests that fit into this object's own memory (makeWithRoom); 0 for any other.
    size_t m_room = 0;
    // Made by makeWithRoom in a block of the spare size: the block may be kept for the next call.
    bool m_spareBlock = false;
    double m_maxAge;
    tagEnumTimestampsToReturn m_timestampsToReturn;
    /* The time the call's items are stamped with (updateTimeStamps_API),
     * read from the clock at the first stamping; 0 until then. Several
     * threads may stamp at once: the first value stored is the one used. */
    std::atomic<unsigned long long> m_stampTime{0};
    // The call was ended by serve on a thread serving it in place: the requests go when its batch is through.
    std::atomic<bool> m_releaseAfterServing{false};
};

class OSTRIK_EXPORT QxServerReadRequest : public QxServerDataRequest {
public:
    // For a public object of the application: no parent.
    QxServerReadRequest();
    explicit QxServerReadRequest(QxServerReadTransaction* parent);
    ~QxServerReadRequest() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerReadRequest; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerReadRequest; }
    /* A request of its transaction's block is destroyed in place, its
     * transaction (and so the block) held until it is gone; any other is deleted. */
    void releaseMemory() const override;
    /* Marks the request Completed and counts it on its transaction, both
     * without a lock; the last one ends the transaction. BadNothingToDo when
     * it was completed before or has no transaction. From then on the data
     * value is the transaction's: the response takes the value over when the
     * last request completes (the request then holds a Null value with its
     * status and timestamps), so a handler reads its value before completing. */
    tagEnumStatusCode complete_API() override;
    KwCmnPointer<QxServerDataTransaction> getParentTransaction() override { return m_parent.get(); }

    virtual ReadValueIdStruct* getValueIdHandle_API() { return &m_readValueId; }
    virtual DataValueStruct* getDataValueHandle_API() { return &m_dataValue; }
    virtual tagEnumStatusCode setDataValue_API(const DataValueStruct* dataValue);
    virtual DiagnosticInfoStruct* getDiagnosticInfoHandle_API() { return &m_diagnosticInfo; }
    virtual DiagnosticInfoStruct* getDiagnosticInfo() { return &m_diagnosticInfo; }
    virtual tagEnumStatusCode setDiagnosticInfo_API(const DiagnosticInfoStruct* info);
    /* The node read, with one reference for the caller; null when there is
     * none. A request of a client's call carries the node that its check
     * found (still the node read if it has left the address space since:
     * the request's reference keeps it); any other request looks its NodeId
     * up. */
    virtual QxServerBaseNode* getNode_API();
    // The node the adapter's check found for this request; before start only.
    void setNode(QxServerBaseNode* node);
    // That node without a reference of its own (null: none found or none looked up).
    QxServerBaseNode* getCheckedNode() const { return m_node.get(); }
    /* The item and the data value of this class's own members, without the
     * virtual calls: for the adapter, which makes the requests itself. */
    ReadValueIdStruct& valueId() { return m_readValueId; }
    const ReadValueIdStruct& valueId() const { return m_readValueId; }
    DataValueStruct& dataValue() { return m_dataValue; }

    tagEnumStatusCode setReadValueId(const ReadValueIdStruct& valueId) { return m_readValueId.set(valueId); }
    tagEnumStatusCode setReadValueId(const _OpcUa_ReadValueId& valueId);
    /* As setReadValueId, but a string NodeId's text is taken from the
     * record instead of copied when the core and the stack share the heap
     * (the record's NodeId is then the null string; a text the decoder
     * carved from a shared block is held there); a refused attribute
     * leaves the record as it was. For the adapter, with a decoded record
     * that goes when the call's begin returns. */
    tagEnumStatusCode takeReadValueId(_OpcUa_ReadValueId& valueId);
    /* Its NodeId part, for any request that takes a string NodeId's text
     * from a decoded record (shared heap only: the caller checks): the text
     * moves into nodeId, and the record's becomes the null string. */
    __attribute__((visibility("hidden"))) static void takeNodeIdText(NodeIdStruct& nodeId, _OpcUa_NodeId& sent);
    /* A decoded record (a ReadValueId, a WriteValue) set into target with its
     * string NodeId's text taken as above, everything else copied; a refused
     * attribute leaves target as set does. */
    template <class Target, class Sent>
    __attribute__((visibility("hidden"))) static tagEnumStatusCode setTakingNodeIdText(Target& target, Sent& sent);
    /* Completed by the transaction with status: an empty data value of that
     * status, not counted. False (and nothing written) when the request was
     * completed before. */
    bool complete(tagEnumStatusCode status);
    /* A request of its transaction's block is made outside the set of live
     * objects (apiobjectlisting.h): the core's handling needs no handle.
     * The flat interface calls this as it hands the request's handle out,
     * before the handle leaves: the request enters the set once (a second
     * caller on another thread waits for the first) and stays until it is
     * destroyed. Any other request was listed when it was made. The caller
     * holds a reference. */
    void enterLiveSet();
    // Whether the request is in the set of live objects (for tests).
    bool inLiveSet() const { return m_listing.load(std::memory_order_acquire) == cListed; }

private:
    friend class QxServerReadTransaction;
    // A request of its transaction's block: made outside the set of live objects.
    struct InBlock {};
    QxServerReadRequest(QxServerReadTransaction* parent, InBlock);

    static const unsigned char cListed = 0;
    static const unsigned char cUnlisted = 1;
    static const unsigned char cEntering = 2;
    KwCmnPointer<QxServerReadTransaction> m_parent;
    KwCmnPointer<QxServerBaseNode> m_node;  // set before start, read-only after
    bool m_inBlock = false;                 // made in its transaction's block
    std::atomic<unsigned char> m_listing{cListed};
    ReadValueIdStruct m_readValueId;
    DataValueStruct m_dataValue;
    DiagnosticInfoStruct m_diagnosticInfo;
};

template <class Select, class Serve>
size_t QxServerReadTransaction::serveInPlace(Select select, Serve serve) {
    const QxServerReadTransaction* outer = nullptr;
    if (!beginServing(outer)) return 0;
    size_t served = 0;
    for (const KwCmnPointer<QxServerReadRequest>& request : m_requests) {
        if (!select(static_cast<const QxServerReadRequest&>(*request)) || !request->markCompleted()) continue;
        serve(*request);
        chargeValue(request->dataValue());
        ++served;
    }
    endServing(served, outer);
    return served;
}

#endif
