/*
 * Connects the core's server callbacks to virtual operations of the public C++ objects. The core
 * calls a C function with a raw core pointer; the function takes the public twin through a scoped
 * TwinReference, checks its class, calls one operation and turns an exception into a log record
 * and, where the slot has a result, a status. The transaction functions share one template, while
 * the two address space root functions also translate their arguments. globals_server_advise
 * collects these functions, the endpoint and session ones and those of adviseSubscriptionUpcalls
 * in one static table and registers it with the core.
 */
#include "api/serverupcalls.h"

#include <exception>
#include <vector>

#include "api/creator.h"
#include "api/endpointupcalls.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/server/standins.h"
#include "api/server/transactions.h"
#include "api/upcallframe.h"
#include "api/values/nodeid.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxCallbackTables.h"
#include "nalto_log.h"
#include "nalto_stringstream.h"
#include "opcua_statuscodes.h"

namespace {

using Velquin::UpcallFrame::TwinReference;

// A null what stands for an exception that is not a std::exception and so has no text to log.
void logThrown(const char* upcall, const char* what) {
    Velquin::UpcallFrame::logThrown(upcall, what, Velquin::UpcallFrame::cAnsweredUnexpected);
}

// Transaction is the public class the twin must have. It appears in no parameter, so each caller
// names it explicitly.
template <class Transaction>
unsigned int handleRequests(const char* upcall, void* transaction) {
    try {
        // The reference lives in the try block: the twin is released after handleRequests has
        // returned its status, or, on a throw, during unwinding and so before the catch block
        // logs.
        TwinReference twin(transaction, false);
        Transaction* publicTransaction = twin.as<Transaction>();
        // Null covers two cases, no twin at all or a twin of another class; twin.get() tells them
        // apart in the log record.
        if (publicTransaction == nullptr) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                          upcall << ": the core transaction has no public twin of the expected class"
                                 << (twin.get() == nullptr ? " (none was made)" : "")
                                 << "; the call is answered with BadInternalError.");
            return OpcUa_BadInternalError;
        }
        return static_cast<unsigned int>(publicTransaction->handleRequests());
    } catch (const std::exception& e) {
        logThrown(upcall, e.what());
    } catch (...) {
        logThrown(upcall, nullptr);
    }
    // Reached from the two catch blocks only; the other paths return inside the try block.
    return OpcUa_BadUnexpectedError;
}

}  // namespace

using namespace Velquin::Server;

// The string is the name shown in log records, so it has to follow a renaming of the function. The
// same holds for the transaction functions below.
unsigned int _QxSReadTransactionHandleRequests(void* t) {
    return handleRequests<ReadTransaction>("_QxSReadTransactionHandleRequests", t);
}
unsigned int _QxSWriteTransactionHandleRequests(void* t) {
    return handleRequests<WriteTransaction>("_QxSWriteTransactionHandleRequests", t);
}
unsigned int _QxSHistoryReadRawTransactionHandleRequests(void* t) {
    return handleRequests<HistoryReadRawTransaction>("_QxSHistoryReadRawTransactionHandleRequests", t);
}
unsigned int _QxSHistoryReadProcessedTransactionHandleRequests(void* t) {
    return handleRequests<HistoryReadProcessedTransaction>("_QxSHistoryReadProcessedTransactionHandleRequests", t);
}
unsigned int _QxSHistoryReadEventTransactionHandleRequests(void* t) {
    return handleRequests<HistoryReadEventTransaction>("_QxSHistoryReadEventTransactionHandleRequests", t);
}
unsigned int _QxSMethodCallTransactionHandleRequests(void* t) {
    return handleRequests<MethodCallTransaction>("_QxSMethodCallTransactionHandleRequests", t);
}
unsigned int _QxSBrowseTransactionHandleRequests(void* t) {
    return handleRequests<BrowseTransaction>("_QxSBrowseTransactionHandleRequests", t);
}
unsigned int _QxSBrowseNextTransactionHandleRequests(void* t) {
    return handleRequests<BrowseNextTransaction>("_QxSBrowseNextTransactionHandleRequests", t);
}
unsigned int _QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests(void* t) {
    return handleRequests<TranslateBrowsePathsToNodeIdsTransaction>(
        "_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests", t);
}

// The slot has no result, so a missing root twin ends the call with neither a status nor a log
// record.
void _QxSAddressSpaceRootOnIncrementNodeVersion(void* root, unsigned int count, void** nodes) {
    try {
        TwinReference rootTwin(root, false);
        AddressSpaceRoot* publicRoot = rootTwin.as<AddressSpaceRoot>();
        if (publicRoot == nullptr) return;
        // held owns the references, twins carries the raw pointers taken from them; index i in
        // both belongs to nodes[i].
        std::vector<TwinReference*> held;
        std::vector<BaseNode*> twins;
        // Declared after held, the releaser is destroyed before it, so its destructor still finds
        // the vector intact. It runs on a normal return and on an exception alike; the root's
        // twin, taken first, is released last.
        struct Releaser {
            std::vector<TwinReference*>& held;
            ~Releaser() {
                for (TwinReference* t : held) delete t;
            }
        } releaser{held};
        // A null array gives an empty list, whatever count says.
        for (unsigned int i = 0; nodes != nullptr && i < count; ++i) {
            held.push_back(new TwinReference(nodes[i], false));
            // A node without a BaseNode twin adds a null entry instead of being skipped: with
            // three nodes, the second without a twin, the operation gets three entries and the
            // second is null.
            twins.push_back(held.back()->as<BaseNode>());
        }
        publicRoot->onIncrementNodeVersion(twins);
    } catch (const std::exception& e) {
        logThrown("_QxSAddressSpaceRootOnIncrementNodeVersion", e.what());
    } catch (...) {
        logThrown("_QxSAddressSpaceRootOnIncrementNodeVersion", nullptr);
    }
}

void _QxSAddressSpaceRootOnValidateError(void* root, const NodeIdStruct* nodeId, unsigned short kind,
                                         const char* text) {
    try {
        TwinReference rootTwin(root, false);
        AddressSpaceRoot* publicRoot = rootTwin.as<AddressSpaceRoot>();
        if (publicRoot == nullptr) return;
        // The view is a local object, so the operation must not keep its address after the call.
        // The const_cast is there because initInner takes a pointer to non-const.
        Velquin::InnerNodeId view;
        view.initInner(const_cast<NodeIdStruct*>(nodeId));
        // A missing text arrives as an empty one, but a missing NodeId arrives as null, which the
        // operation has to check for.
        publicRoot->onValidateError(nodeId != nullptr ? &view : nullptr, kind, text != nullptr ? text : "");
    } catch (const std::exception& e) {
        logThrown("_QxSAddressSpaceRootOnValidateError", e.what());
    } catch (...) {
        logThrown("_QxSAddressSpaceRootOnValidateError", nullptr);
    }
}

unsigned int globals_server_advise(void) {
    // Static storage keeps the address given to QxServerAdvise valid after this function returns.
    static QxServerCallbackFunctions s_APIServerCallbacks;
    // Clears the slots to null, so one that is not assigned below stays null. This must come
    // before the assignments, those of adviseSubscriptionUpcalls included.
    s_APIServerCallbacks = QxServerCallbackFunctions{};
    s_APIServerCallbacks.m_QxSEndpointAuthenticate = _QxSEndpointAuthenticate;
    // The cast to the general slot type stops the compiler from comparing parameter lists, so a
    // changed signature must be matched by hand with the way the core calls the slot. Assignments
    // without a cast are still checked.
    s_APIServerCallbacks.m_QxSEndpointOnCreateSession =
        reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointOnCreateSession);
    s_APIServerCallbacks.m_QxSEndpointOnDeleteSession =
        reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointHandleDeleteSession);
    s_APIServerCallbacks.m_QxSEndpointOnInvalidCertificate =
        reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointOnInvalidCertificate);
    s_APIServerCallbacks.m_QxSEndpointOnSecureChannelOpened =
        reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointOnSecureChannelOpened);
    s_APIServerCallbacks.m_QxSEndpointOnSessionCreated =
        reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointOnSessionCreated);
    s_APIServerCallbacks.m_QxSEndpointOnUrlMismatch =
        reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointOnUrlMismatch);
    s_APIServerCallbacks.m_QxSEndpointOnSessionActivated =
        reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointOnSessionActivated);
    s_APIServerCallbacks.m_QxSSessionOnDeleteContinuationPoint = _QxSSessionOnDeleteContinuationPoint;
    s_APIServerCallbacks.m_QxSSessionOnRegisterNodes = _QxSSessionOnRegisterNodes;
    s_APIServerCallbacks.m_QxSSessionOnUnregisterNodes = _QxSSessionOnUnregisterNodes;
    s_APIServerCallbacks.m_QxSSessionOnRequestCancelled = _QxSSessionOnRequestCancelled;
    s_APIServerCallbacks.m_QxSReadTransactionHandleRequests = _QxSReadTransactionHandleRequests;
    s_APIServerCallbacks.m_QxSWriteTransactionHandleRequests = _QxSWriteTransactionHandleRequests;
    s_APIServerCallbacks.m_QxSHistoryReadRawTransactionHandleRequests = _QxSHistoryReadRawTransactionHandleRequests;
    s_APIServerCallbacks.m_QxSHistoryReadProcessedTransactionHandleRequests =
        _QxSHistoryReadProcessedTransactionHandleRequests;
    s_APIServerCallbacks.m_QxSHistoryReadEventTransactionHandleRequests =
        _QxSHistoryReadEventTransactionHandleRequests;
    s_APIServerCallbacks.m_QxSMethodCallTransactionHandleRequests = _QxSMethodCallTransactionHandleRequests;
    s_APIServerCallbacks.m_QxSBrowseTransactionHandleRequests = _QxSBrowseTransactionHandleRequests;
    s_APIServerCallbacks.m_QxSBrowseNextTransactionHandleRequests = _QxSBrowseNextTransactionHandleRequests;
    s_APIServerCallbacks.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests =
        _QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests;
    s_APIServerCallbacks.m_QxSAddressSpaceRootOnIncrementNodeVersion = _QxSAddressSpaceRootOnIncrementNodeVersion;
    s_APIServerCallbacks.m_QxSAddressSpaceRootOnValidateError = _QxSAddressSpaceRootOnValidateError;
    // Comes before the registration, so that the core receives a complete table.
    adviseSubscriptionUpcalls(s_APIServerCallbacks);
    return QxServerAdvise(&s_APIServerCallbacks);
}
