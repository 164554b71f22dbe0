/*
 * Flat C entry points over the address space root singleton: they turn an opaque handle back into
 * the core object, refuse a null one, call the matching core method and turn its result into a
 * status code or a new handle. The first four functions manage the lifetime of the singleton; the
 * others go through the small templates below or the shared shapes of QxFlat, which differ in what
 * they trace and where the status ends up. A caller obtains the root handle first and passes it to
 * the later calls. Begin and end of a semantics or model change have to be paired by the caller,
 * since no state about an open change is kept here.
 */
#include "capi/QxServerAddressSpaceRootApi.h"

#include "core/server/qxserveraddressspaceroot.h"

#include <new>
#include <vector>

#include "capi/QxFlatShapes.h"
#include "core/types/qxstringtable.h"

// With addReference false the reference count is unchanged on return, so such a handle must not be
// passed to QxSAddressSpaceRootReleaseHandle, and it may dangle once the root is destroyed.
void* QxSAddressSpaceRootGetHandle(bool addReference) {
    // Before the library starts and after it ends no root is made.
    if (!QxFlat::libraryRunning()) return nullptr;
    /* One look-up: the caller's reference goes to the very root handed out,
     * which the pointer keeps alive meanwhile even when a destroy runs. */
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    // The look-up can come back empty when the root could not be made, and addCoreRef must not run
    // on that.
    if (root.isNull()) return nullptr;
    if (addReference) root->addCoreRef();
    // Otherwise the singleton's own reference keeps the root while the caller uses the handle.
    return QxFlat::handle(root.get());
}

// Balances one handle taken with addReference true. libraryRunning is not asked here, so a
// reference can still be given back after the library has ended.
void QxSAddressSpaceRootReleaseHandle(void* root) {
    QxServerAddressSpaceRoot* r = QxFlat::core<QxServerAddressSpaceRoot>(root);
    if (r != nullptr) r->releaseCoreRef();
}

// Silently does nothing while the library is not running. A caller that needs to know whether
// there is a root asks for the handle and tests it for null.
void QxSAddressSpaceRootCreate(void) {
    if (QxFlat::libraryRunning()) QxServerAddressSpaceRoot::create();
}

// Not tied to libraryRunning, unlike creation. References that callers took for themselves are not
// dropped here; each still needs its own release.
unsigned int QxSAddressSpaceRootDestroy(void) { return QxServerAddressSpaceRoot::destroy(); }

// ---------------------------------------------------------------- the root's functions

namespace {

constexpr const char* cClassServerAddressSpaceRootApi = "AddressSpaceRoot";
typedef QxServerAddressSpaceRoot RootServerAddressSpaceRootApi;

// For the functions that choose their own answer to a bad handle. The result has to be tested for
// null before use, and the original handle kept, because QxHandles::refusal is given that handle
// and not the converted pointer.
RootServerAddressSpaceRootApi* rootOf(void* handle) { return QxFlat::core<RootServerAddressSpaceRootApi>(handle); }

// A node (or null) for the caller, with the reference the core took for it.
template <typename F>
unsigned int handOutNode(void* root, void** out, F get) {
    RootServerAddressSpaceRootApi* r = rootOf(root);
    if (r == nullptr) return QxHandles::refusal(root, OpcUa_BadInternalError);
    // Tested before get runs: get returns a node that already carries a reference, which would be
    // lost with no place to store it.
    if (out == nullptr) return OpcUa_BadInternalError;
    *out = QxFlat::handle(get(r));
    // Good is also the answer when get returned no node, so the caller has to test the node itself
    // for null.
    return OpcUa_Good;
}

// The getters of a table: entry record, then the null answers.
template <typename F>
unsigned int handOutTable(const char* method, void* root, void** table, F get) {
    // Written before the handle is tested, so refused calls show up in the trace as well.
    QxApiTrace::entry(cClassServerAddressSpaceRootApi, method);
    RootServerAddressSpaceRootApi* r = rootOf(root);
    if (r == nullptr) return QxHandles::refusal(root, OpcUa_BadInternalError);
    // Comes before get for the same reason as in handOutNode: a table fetched without a place to
    // put it would keep its reference for good.
    if (table == nullptr) return OpcUa_BadInternalError;
    *table = QxFlat::handle(get(r));
    return OpcUa_Good;
}

// The bracket functions: entry record, a null root BadInternalError, else Good.
template <typename F>
unsigned int bracket(const char* method, void* root, F call) {
    QxApiTrace::entry(cClassServerAddressSpaceRootApi, method);
    RootServerAddressSpaceRootApi* r = rootOf(root);
    if (r == nullptr) return QxHandles::refusal(root, OpcUa_BadInternalError);
    // Any result of call is dropped, so Good only says that the root was accepted and the core
    // function ran.
    call(r);
    return OpcUa_Good;
}

}  // namespace

// QxFlat::set is given no method name, so this call cannot be named in a trace record, unlike
// those that pass one to QxFlat::setter.
unsigned int QxSAddressSpaceRootUpdateNamespacesArrayNode(void* root) {
    return QxFlat::set<RootServerAddressSpaceRootApi>(root, [](RootServerAddressSpaceRootApi* r) { return r->updateNamespaceArrayNode_API(); });
}

unsigned int QxSAddressSpaceRootUpdateServerArrayNode(void* root) {
    return QxFlat::set<RootServerAddressSpaceRootApi>(root, [](RootServerAddressSpaceRootApi* r) { return r->updateServerArrayNode_API(); });
}

unsigned int QxSAddressSpaceRootGetOstrikNamespaceIndex(void* root, unsigned short* index) {
    RootServerAddressSpaceRootApi* r = rootOf(root);
    // One test serves both pointers, which is why a null root gets BadInvalidArgument here and not
    // the BadInternalError of the neighbouring getters.
    if (r == nullptr || index == nullptr) return QxHandles::refusal(root, OpcUa_BadInvalidArgument);
    *index = r->getOstrikNamespaceIndex_API();
    return OpcUa_Good;
}

unsigned int QxSAddressSpaceRootGetRoot(void* root, void** node) {
    return handOutNode(root, node, [](RootServerAddressSpaceRootApi* r) { return r->getRoot_API(); });
}

unsigned int QxSAddressSpaceRootGetObjectsFolder(void* root, void** node) {
    return handOutNode(root, node, [](RootServerAddressSpaceRootApi* r) { return r->getObjectsFolder_API(); });
}

unsigned int QxSAddressSpaceRootGetServerObject(void* root, void** node) {
    return handOutNode(root, node, [](RootServerAddressSpaceRootApi* r) { return r->getServerObject_API(); });
}

unsigned int QxSAddressSpaceRootValidate(void* root) {
    return QxFlat::set<RootServerAddressSpaceRootApi>(root, [](RootServerAddressSpaceRootApi* r) { return r->validateAddressSpace_API(); });
}

unsigned int QxSAddressSpaceRootRemoveNodesWithoutChecking(void* root, unsigned int count, void** nodes) {
    RootServerAddressSpaceRootApi* r = rootOf(root);
    if (r == nullptr) return QxHandles::refusal(root, OpcUa_BadInternalError);
    // A null array is accepted only together with count 0; the core is then called with an empty
    // list.
    if (count != 0 && nodes == nullptr) return OpcUa_BadInvalidArgument;
    std::vector<QxServerBaseNode*> list;
    // An exception must not leave a C function, so a failed allocation becomes a status. The list
    // is complete before the core is called, so running out of memory here removes no node.
    try {
        list.reserve(count);
        // The caller's array holds handles while the core wants node pointers. The converted
        // pointers go into a list of their own, which leaves the caller's array unchanged.
        for (unsigned int i = 0; i < count; ++i) list.push_back(QxFlat::core<QxServerBaseNode>(nodes[i]));
    } catch (const std::bad_alloc&) {
        return OpcUa_BadOutOfMemory;
    }
    // For count 0 list.data() may be null, so count alone says how much may be read.
    return QxFlat::code(r->removeNodesWithoutChecking_API(count, list.data()));
}

unsigned int QxSAddressSpaceRootGetNamespaces(void* root, void** table) {
    return handOutTable("getNamespaces", root, table, [](RootServerAddressSpaceRootApi* r) { return r->getNamespaces_API(); });
}

unsigned int QxSAddressSpaceRootAddNamespace(void* root, const char* uri, unsigned short* index,
                                             unsigned int* status) {
    return QxFlat::operation<RootServerAddressSpaceRootApi>(cClassServerAddressSpaceRootApi, "addNamespace", root, status, [&](RootServerAddressSpaceRootApi* r) {
        // The refusal goes to *status, not to the return value, and no namespace is added whose
        // index the caller could not learn. QxStatus gives the constant the same type as the
        // core's result, which the lambda needs for its two returns.
        if (index == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        return r->addNamespace_API(uri, index);
    });
}

unsigned int QxSAddressSpaceRootModifyNamespace(void* root, unsigned short index, const char* uri,
                                                unsigned int* status) {
    return QxFlat::operation<RootServerAddressSpaceRootApi>(cClassServerAddressSpaceRootApi, "modifyNamespace", root, status,
                                   [&](RootServerAddressSpaceRootApi* r) { return r->modifyNamespace_API(index, uri); });
}

unsigned int QxSAddressSpaceRootGetServerUris(void* root, void** table) {
    return handOutTable("getServerUris", root, table, [](RootServerAddressSpaceRootApi* r) { return r->getServerUris_API(); });
}

unsigned int QxSAddressSpaceRootAddServerUri(void* root, const char* uri, unsigned short* index,
                                             unsigned int* status) {
    QxApiTrace::entry(cClassServerAddressSpaceRootApi, "addServerUri");
    // Refused before the handle is even looked at, because there is nowhere to report anything
    // else. This is the only path with a return value other than 0.
    if (status == nullptr) return OpcUa_BadInternalError;
    RootServerAddressSpaceRootApi* r = rootOf(root);
    // The root is judged before index, so when both are bad the status is the one for the root.
    if (r == nullptr)
        *status = QxFlat::refused(root);
    else if (index == nullptr)
        *status = OpcUa_BadInvalidArgument;
    else
        *status = QxFlat::code(r->addServerUri_API(uri, index));
    // Uncertain statuses are reported too.
    QxApiTrace::errorUnlessGood(cClassServerAddressSpaceRootApi, "addServerUri", *status);
    // The outcome is in *status alone: a null index, for example, gives BadInvalidArgument there
    // and still 0 here.
    return 0;
}

unsigned int QxSAddressSpaceRootGetNode(void* root, const NodeIdStruct* nodeId, void** node) {
    return QxFlat::listGetter<RootServerAddressSpaceRootApi>(cClassServerAddressSpaceRootApi, "getNode", root, node, [&](RootServerAddressSpaceRootApi* r) {
        *node = QxFlat::handle(r->getNode_API(nodeId));
        // An unknown id is no error: the call answers 0 and *node is null.
        return 0u;
    });
}

unsigned int QxSAddressSpaceRootGetNodesFromNamespaces(void* root, const char** uris, unsigned long long uriCount,
                                                       void*** nodes, unsigned long long* nodeCount) {
    QxApiTrace::entry(cClassServerAddressSpaceRootApi, "getNodesFromNamespaces");
    // The out-parameters are written before any check: the caller never keeps what they held.
    if (nodes != nullptr) *nodes = nullptr;
    if (nodeCount != nullptr) *nodeCount = 0;
    RootServerAddressSpaceRootApi* r = rootOf(root);
    unsigned int status;
    if (r == nullptr) {
        status = QxFlat::refused(root);
    } else {
        // The core fills locals, so the caller's pair stays null and 0 until every entry is
        // converted. The count also needs its own variable because unsigned long and the caller's
        // unsigned long long are different types.
        unsigned long count = 0;
        void** array = nullptr;
        status = QxFlat::code(r->getNodesFromNamespaces_API(uris, static_cast<unsigned long>(uriCount),
                                                           nodes == nullptr ? nullptr : &array,
                                                           nodeCount == nullptr ? nullptr : &count));
        // Only the top bit marks a bad status. An uncertain 0x40000000 passes and delivers the
        // array, while 0x80000000 leaves null and 0 with the caller.
        if ((status & 0x80000000u) == 0) {
            // Converts in place. The cast from void* must name the exact type the core stored,
            // QxServerBaseNode, before handle can find the part to hand out.
            for (unsigned long i = 0; i < count; ++i) array[i] = QxFlat::handle(static_cast<QxServerBaseNode*>(array[i]));
            *nodes = array;
            *nodeCount = count;
        }
    }
    return QxApiTrace::setterResult(cClassServerAddressSpaceRootApi, "getNodesFromNamespaces", status);
}

unsigned int QxSAddressSpaceRootGetEvent(void* root, const ByteStringStruct* eventId, void** event) {
    return QxFlat::listGetter<RootServerAddressSpaceRootApi>(cClassServerAddressSpaceRootApi, "getEvent", root, event, [&](RootServerAddressSpaceRootApi* r) {
        *event = QxFlat::handle(r->getEvent_API(eventId));
        // As with getNode, an event that is not found is a null *event with the answer 0.
        return 0u;
    });
}

unsigned int QxSAddressSpaceRootBeginSemanticsChange(void* root) {
    return bracket("beginSemanticsChange", root, [](RootServerAddressSpaceRootApi* r) { r->beginSemanticsChange_API(); });
}

unsigned int QxSAddressSpaceRootEndSemanticsChange(void* root, const LocalizedTextStruct* message,
                                                   unsigned short severity) {
    return bracket("endSemanticsChange", root, [&](RootServerAddressSpaceRootApi* r) { r->endSemanticsChange_API(message, severity); });
}

unsigned int QxSAddressSpaceRootBeginModelChange(void* root) {
    return bracket("beginModelChange", root, [](RootServerAddressSpaceRootApi* r) { r->beginModelChange_API(); });
}

unsigned int QxSAddressSpaceRootEndModelChange(void* root, const LocalizedTextStruct* message,
                                               unsigned short severity) {
    QxApiTrace::entry(cClassServerAddressSpaceRootApi, "endModelChange");
    RootServerAddressSpaceRootApi* r = rootOf(root);
    if (r == nullptr) return QxHandles::refusal(root, OpcUa_BadInternalError);
    // This test is why the function does not use bracket, which cannot refuse an argument. After
    // this refusal endModelChange_API has not run, so the change begun earlier is still to be
    // ended.
    if (message == nullptr) return OpcUa_BadInternalError;
    r->endModelChange_API(message, severity);
    return OpcUa_Good;
}

unsigned int QxSAddressSpaceSetVariableDataValues(void* root, unsigned int count, const NodeIdStruct** nodeIds,
                                                  const DataValueStruct** values, unsigned int** results) {
    return QxFlat::setter<RootServerAddressSpaceRootApi>(cClassServerAddressSpaceRootApi, "setVariableDataValues", root, [&](RootServerAddressSpaceRootApi* r) {
        return r->setVariableDataValues_API(count, nodeIds, values, results);
    });
}

unsigned int QxSAddressSpaceSetVariableDataValuesByVar(void* root, unsigned int count, void** variables,
                                                       const DataValueStruct** values, unsigned int** results) {
    return QxFlat::setter<RootServerAddressSpaceRootApi>(cClassServerAddressSpaceRootApi, "setVariableDataValuesByVar_API", root, [&](RootServerAddressSpaceRootApi* r) {
        // The array is read in this function, so it is tested here; values and results are passed
        // on for the core to judge.
        if (count != 0 && variables == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        std::vector<QxServerBaseNode*> list;
        try {
            list.reserve(count);
            for (unsigned int i = 0; i < count; ++i) list.push_back(QxFlat::core<QxServerBaseNode>(variables[i]));
        } catch (const std::bad_alloc&) {
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        // The list only has to live for the duration of this call. Its order is that of variables,
        // so entry i still belongs to values[i].
        return r->setVariableDataValuesByVar_API(count, list.data(), values, results);
    });
}

unsigned int QxSAddressSpaceRootSetStandardObjectValues(void* root) {
    return QxFlat::setter<RootServerAddressSpaceRootApi>(cClassServerAddressSpaceRootApi, "setStandardObjectValues", root,
                                [](RootServerAddressSpaceRootApi* r) { return r->setStandardObjectValues(); });
}
