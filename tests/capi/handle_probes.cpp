/*
 * Makes core objects, live or already freed, passes them out as plain void* handles and takes them
 * back. Each handle is converted through ApiObject* on the way out and on the way in, so the
 * address always fits the cast. A live one carries one reference owned by the caller, which the
 * matching drop function releases. The service objects form an ordered list whose later entries
 * may point to earlier ones, and their teardown depends on that order.
 */
#include "handle_probes.h"

#include "core/application/ApiObject.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxservercontinuationpoint.h"
#include "core/server/qxservercreatemonitoreditemstransaction.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxservermodifymonitoreditemstransaction.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/qxserversession.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
#include "core/server/qxserverwritetransaction.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace handle_probes {

namespace {

// A core object of no class a flat function works on: code 0, no class test passes.
class Foreign : public ApiObject {
public:
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_None; }
};

}  // namespace

// The reference taken here belongs to the caller and is given back by dropForeign.
void* makeForeign() {
    Foreign* foreign = new Foreign();
    foreign->addRef();
    // Goes to the base class before void*: a base may lie at another address than the whole
    // object, and the receiving side casts the void* straight back to ApiObject*.
    return static_cast<ApiObject*>(foreign);
}

// Releases the caller's only reference, so the handle must not be used as a live one afterwards.
void dropForeign(void* handle) { static_cast<ApiObject*>(handle)->release(); }

// Taking and releasing one reference sends the object through the library's own freeing instead of
// a plain delete. The result may be passed around and compared, but not dereferenced.
void* freedAddress() {
    Foreign* foreign = new Foreign();
    // Read while the object still exists; after the release the pointer could no longer be
    // converted.
    void* address = static_cast<ApiObject*>(foreign);
    foreign->addRef();
    foreign->release();
    return address;
}

namespace {

// T must derive from ApiObject, or the cast does not compile. The reference added is the one
// dropServiceObjects later releases.
template <typename T>
void* held(T* object) {
    object->addRef();
    return static_cast<ApiObject*>(object);
}

}  // namespace

std::vector<ServiceObject> makeServiceObjects() {
    const tagEnumTimestampsToReturn both = static_cast<tagEnumTimestampsToReturn>(2);
    QxServerSession* session = new QxServerSession();
    std::vector<ServiceObject> out;
    // First in the list and so released last, since most of the transactions below are built with
    // this session.
    out.push_back({"QxServerSession (made by hand)", held(session)});

    // The number 1 goes up by one with each transaction made below, to 11 for the modify
    // transaction, so no two share it.
    QxServerReadTransaction* read = new QxServerReadTransaction(both, 0.0, session, nullptr, nullptr, 1, nullptr, 0, 0);
    // A transaction is held before a request is built on it, so it already has a reference of its
    // own when the request receives the pointer.
    out.push_back({"QxServerReadTransaction", held(read)});
    out.push_back({"QxServerReadRequest", held(new QxServerReadRequest(read))});
    QxServerWriteTransaction* write = new QxServerWriteTransaction(session, nullptr, nullptr, 2, nullptr, 0, 0);
    out.push_back({"QxServerWriteTransaction", held(write)});
    out.push_back({"QxServerWriteRequest", held(new QxServerWriteRequest(write))});
    QxServerMethodCallTransaction* call = new QxServerMethodCallTransaction(session, nullptr, nullptr, 3, nullptr, 0, 0);
    out.push_back({"QxServerMethodCallTransaction", held(call)});
    // Unlike the read and write requests, this one also takes the call's description, here a
    // default-constructed one.
    out.push_back({"QxServerMethodCallRequest", held(new QxServerMethodCallRequest(call, CallMethodRequestStruct()))});

    QxServerBrowseTransaction* browse = new QxServerBrowseTransaction(session, nullptr, nullptr, 4, nullptr, 0, 0);
    out.push_back({"QxServerBrowseTransaction", held(browse)});
    out.push_back({"QxServerBrowseRequest", held(new QxServerBrowseRequest(browse))});
    QxServerBrowseNextTransaction* next = new QxServerBrowseNextTransaction(session, nullptr, nullptr, 5, nullptr, 0, 0);
    out.push_back({"QxServerBrowseNextTransaction", held(next)});
    out.push_back({"QxServerBrowseNextRequest", held(new QxServerBrowseNextRequest(next))});
    QxServerTranslateBrowsePathsToNodeIdsTransaction* translate =
        new QxServerTranslateBrowsePathsToNodeIdsTransaction(session, nullptr, nullptr, 6, nullptr, 0, 0);
    out.push_back({"QxServerTranslateBrowsePathsToNodeIdsTransaction", held(translate)});
    out.push_back({"QxServerTranslateBrowsePathsToNodeIdsRequest",
                   held(new QxServerTranslateBrowsePathsToNodeIdsRequest(translate))});

    QxServerHistoryReadRawTransaction* raw =
        new QxServerHistoryReadRawTransaction(both, false, session, nullptr, nullptr, 7, nullptr, 0, 0);
    out.push_back({"QxServerHistoryReadRawTransaction", held(raw)});
    out.push_back({"QxServerHistoryReadRawRequest", held(new QxServerHistoryReadRawRequest(raw))});
    QxServerHistoryReadProcessedTransaction* processed =
        new QxServerHistoryReadProcessedTransaction(both, false, session, nullptr, nullptr, 8, nullptr, 0, 0);
    out.push_back({"QxServerHistoryReadProcessedTransaction", held(processed)});
    out.push_back({"QxServerHistoryReadProcessedRequest", held(new QxServerHistoryReadProcessedRequest(processed))});
    QxServerHistoryReadEventTransaction* events =
        new QxServerHistoryReadEventTransaction(both, false, session, nullptr, nullptr, 9, nullptr, 0, 0);
    out.push_back({"QxServerHistoryReadEventTransaction", held(events)});
    out.push_back({"QxServerHistoryReadEventRequest", held(new QxServerHistoryReadEventRequest(events))});

    QxServerCreateMonitoredItemsTransaction* create =
        new QxServerCreateMonitoredItemsTransaction(session, nullptr, nullptr, 10, nullptr, 0, 0);
    out.push_back({"QxServerCreateMonitoredItemsTransaction", held(create)});
    // Built with a null transaction, so it is not tied to the one made just before; the modify and
    // delete requests below are made the same way or with no argument.
    out.push_back({"QxServerCreateMonitoredItemRequest", held(new QxServerCreateMonitoredItemRequest(nullptr))});
    QxServerModifyMonitoredItemsTransaction* modify =
        new QxServerModifyMonitoredItemsTransaction(session, nullptr, nullptr, 11, nullptr, 0, 0);
    out.push_back({"QxServerModifyMonitoredItemsTransaction", held(modify)});
    out.push_back({"QxServerModifyMonitoredItemRequest", held(new QxServerModifyMonitoredItemRequest(nullptr))});
    // For the delete services only the requests are made, without transactions.
    out.push_back({"QxServerDeleteMonitoredItemRequest", held(new QxServerDeleteMonitoredItemRequest(nullptr))});
    out.push_back({"QxServerDeleteSubscriptionRequest", held(new QxServerDeleteSubscriptionRequest())});
    out.push_back({"QxServerDeleteSessionRequest", held(new QxServerDeleteSessionRequest(nullptr))});

    // The continuation points and monitored items stand alone: none is given the session or a
    // transaction, only empty details where the constructor asks for them.
    out.push_back({"QxServerBrowseContinuationPoint", held(new QxServerBrowseContinuationPoint())});
    out.push_back({"QxServerHistoryReadRawContinuationPoint",
                   held(new QxServerHistoryReadRawContinuationPoint(ReadRawModifiedDetailsStruct(), both))});
    out.push_back({"QxServerHistoryReadProcessedContinuationPoint",
                   held(new QxServerHistoryReadProcessedContinuationPoint(ReadProcessedDetailsStruct(), nullptr, both))});
    out.push_back({"QxServerHistoryReadEventContinuationPoint",
                   held(new QxServerHistoryReadEventContinuationPoint(ReadEventDetailsStruct(), both))});

    out.push_back({"QxServerDataChangeMonitoredItem", held(new QxServerDataChangeMonitoredItem())});
    out.push_back({"QxServerEventMonitoredItem", held(new QxServerEventMonitoredItem())});
    return out;
}

// Works in two passes: every open transaction is completed before any reference is released, so
// none loses its requests while still open.
void dropServiceObjects(const std::vector<ServiceObject>& objects) {
    for (const ServiceObject& object : objects) {
        // Asked before the cast below, because dynamic_cast reads the object and would touch freed
        // memory if it were gone.
        if (!ApiObject::isLive(object.handle)) continue;
        // A void* can't be the source of a dynamic_cast, hence the step through ApiObject*. The
        // result is null for the session, requests, continuation points and monitored items.
        QxServerDataTransaction* transaction = dynamic_cast<QxServerDataTransaction*>(static_cast<ApiObject*>(object.handle));
        if (transaction != nullptr) transaction->complete_API(QxStatus(OpcUa_BadShutdown));
    }
    // The last made first: a request goes before the transaction it names.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) static_cast<ApiObject*>(it->handle)->release();
}

// Also used on pointers that a swept function returned, which need not be objects at all.
bool isLive(void* handle) { return ApiObject::isLive(handle); }

// Runs only the statics' set-up, not the whole of QxInit. Success means exactly Good; any other
// status gives false.
bool startStatics() { return Statics::init() == QxStatus(OpcUa_Good); }

// Ends what startStatics began; handles still held should be dropped first, while the statics
// exist.
void stopStatics() { Statics::uninit(); }

}  // namespace handle_probes
