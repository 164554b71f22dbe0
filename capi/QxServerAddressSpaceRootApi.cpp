#include "capi/QxServerAddressSpaceRootApi.h"

#include "core/server/qxserveraddressspaceroot.h"

#include <new>
#include <vector>

#include "capi/QxFlatShapes.h"
#include "core/types/qxstringtable.h"

void* QxSAddressSpaceRootGetHandle(bool addReference) {
    // Before the library starts and after it ends no root is made.
    if (!QxFlat::libraryRunning()) return nullptr;
    /* One look-up: the caller's reference goes to the very root handed out,
     * which the pointer keeps alive meanwhile even when a destroy runs. */
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return nullptr;
    if (addReference) root->addCoreRef();
    // Otherwise the singleton's own reference keeps the root while the caller uses the handle.
    return QxFlat::handle(root.get());
}

void QxSAddressSpaceRootReleaseHandle(void* root) {
    QxServerAddressSpaceRoot* r = QxFlat::core<QxServerAddressSpaceRoot>(root);
    if (r != nullptr) r->releaseCoreRef();
}

void QxSAddressSpaceRootCreate(void) {
    if (QxFlat::libraryRunning()) QxServerAddressSpaceRoot::create();
}

unsigned int QxSAddressSpaceRootDestroy(void) { return QxServerAddressSpaceRoot::destroy(); }

// ---------------------------------------------------------------- the root's functions

namespace {

constexpr const char* cClass = "AddressSpaceRoot";
typedef QxServerAddressSpaceRoot Root;

Root* rootOf(void* handle) { return QxFlat::core<Root>(handle); }

// A node (or null) for the caller, with the reference the core took for it.
template <typename F>
unsigned int handOutNode(void* root, void** out, F get) {
    Root* r = rootOf(root);
    if (r == nullptr) return QxHandles::refusal(root, OpcUa_BadInternalError);
    if (out == nullptr) return OpcUa_BadInternalError;
    *out = QxFlat::handle(get(r));
    return OpcUa_Good;
}

// The getters of a table: entry record, then the null answers.
template <typename F>
unsigned int handOutTable(const char* method, void* root, void** table, F get) {
    QxApiTrace::entry(cClass, method);
    Root* r = rootOf(root);
    if (r == nullptr) return QxHandles::refusal(root, OpcUa_BadInternalError);
    if (table == nullptr) return OpcUa_BadInternalError;
    *table = QxFlat::handle(get(r));
    return OpcUa_Good;
}

// The bracket functions: entry record, a null root BadInternalError, else Good.
template <typename F>
unsigned int bracket(const char* method, void* root, F call) {
    QxApiTrace::entry(cClass, method);
    Root* r = rootOf(root);
    if (r == nullptr) return QxHandles::refusal(root, OpcUa_BadInternalError);
    call(r);
    return OpcUa_Good;
}

}  // namespace

unsigned int QxSAddressSpaceRootUpdateNamespacesArrayNode(void* root) {
    return QxFlat::set<Root>(root, [](Root* r) { return r->updateNamespaceArrayNode_API(); });
}

unsigned int QxSAddressSpaceRootUpdateServerArrayNode(void* root) {
    return QxFlat::set<Root>(root, [](Root* r) { return r->updateServerArrayNode_API(); });
}

unsigned int QxSAddressSpaceRootGetOstrikNamespaceIndex(void* root, unsigned short* index) {
    Root* r = rootOf(root);
    if (r == nullptr || index == nullptr) return QxHandles::refusal(root, OpcUa_BadInvalidArgument);
    *index = r->getOstrikNamespaceIndex_API();
    return OpcUa_Good;
}

unsigned int QxSAddressSpaceRootGetRoot(void* root, void** node) {
    return handOutNode(root, node, [](Root* r) { return r->getRoot_API(); });
}

unsigned int QxSAddressSpaceRootGetObjectsFolder(void* root, void** node) {
    return handOutNode(root, node, [](Root* r) { return r->getObjectsFolder_API(); });
}

unsigned int QxSAddressSpaceRootGetServerObject(void* root, void** node) {
    return handOutNode(root, node, [](Root* r) { return r->getServerObject_API(); });
}

unsigned int QxSAddressSpaceRootValidate(void* root) {
    return QxFlat::set<Root>(root, [](Root* r) { return r->validateAddressSpace_API(); });
}

unsigned int QxSAddressSpaceRootRemoveNodesWithoutChecking(void* root, unsigned int count, void** nodes) {
    Root* r = rootOf(root);
    if (r == nullptr) return QxHandles::refusal(root, OpcUa_BadInternalError);
    if (count != 0 && nodes == nullptr) return OpcUa_BadInvalidArgument;
    std::vector<QxServerBaseNode*> list;
    try {
        list.reserve(count);
        for (unsigned int i = 0; i < count; ++i) list.push_back(QxFlat::core<QxServerBaseNode>(nodes[i]));
    } catch (const std::bad_alloc&) {
        return OpcUa_BadOutOfMemory;
    }
    return QxFlat::code(r->removeNodesWithoutChecking_API(count, list.data()));
}

unsigned int QxSAddressSpaceRootGetNamespaces(void* root, void** table) {
    return handOutTable("getNamespaces", root, table, [](Root* r) { return r->getNamespaces_API(); });
}

unsigned int QxSAddressSpaceRootAddNamespace(void* root, const char* uri, unsigned short* index,
                                             unsigned int* status) {
    return QxFlat::operation<Root>(cClass, "addNamespace", root, status, [&](Root* r) {
        if (index == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        return r->addNamespace_API(uri, index);
    });
}

unsigned int QxSAddressSpaceRootModifyNamespace(void* root, unsigned short index, const char* uri,
                                                unsigned int* status) {
    return QxFlat::operation<Root>(cClass, "modifyNamespace", root, status,
                                   [&](Root* r) { return r->modifyNamespace_API(index, uri); });
}

unsigned int QxSAddressSpaceRootGetServerUris(void* root, void** table) {
    return handOutTable("getServerUris", root, table, [](Root* r) { return r->getServerUris_API(); });
}

unsigned int QxSAddressSpaceRootAddServerUri(void* root, const char* uri, unsigned short* index,
                                             unsigned int* status) {
    QxApiTrace::entry(cClass, "addServerUri");
    if (status == nullptr) return OpcUa_BadInternalError;
    Root* r = rootOf(root);
    if (r == nullptr)
        *status = QxFlat::refused(root);
    else if (index == nullptr)
        *status = OpcUa_BadInvalidArgument;
    else
        *status = QxFlat::code(r->addServerUri_API(uri, index));
    // Uncertain statuses are reported too.
    QxApiTrace::errorUnlessGood(cClass, "addServerUri", *status);
    return 0;
}

unsigned int QxSAddressSpaceRootGetNode(void* root, const NodeIdStruct* nodeId, void** node) {
    return QxFlat::listGetter<Root>(cClass, "getNode", root, node, [&](Root* r) {
        *node = QxFlat::handle(r->getNode_API(nodeId));
        return 0u;
    });
}

unsigned int QxSAddressSpaceRootGetNodesFromNamespaces(void* root, const char** uris, unsigned long long uriCount,
                                                       void*** nodes, unsigned long long* nodeCount) {
    QxApiTrace::entry(cClass, "getNodesFromNamespaces");
    // The out-parameters are written before any check: the caller never keeps what they held.
    if (nodes != nullptr) *nodes = nullptr;
    if (nodeCount != nullptr) *nodeCount = 0;
    Root* r = rootOf(root);
    unsigned int status;
    if (r == nullptr) {
        status = QxFlat::refused(root);
    } else {
        unsigned long count = 0;
        void** array = nullptr;
        status = QxFlat::code(r->getNodesFromNamespaces_API(uris, static_cast<unsigned long>(uriCount),
                                                           nodes == nullptr ? nullptr : &array,
                                                           nodeCount == nullptr ? nullptr : &count));
        if ((status & 0x80000000u) == 0) {
            for (unsigned long i = 0; i < count; ++i) array[i] = QxFlat::handle(static_cast<QxServerBaseNode*>(array[i]));
            *nodes = array;
            *nodeCount = count;
        }
    }
    return QxApiTrace::setterResult(cClass, "getNodesFromNamespaces", status);
}

unsigned int QxSAddressSpaceRootGetEvent(void* root, const ByteStringStruct* eventId, void** event) {
    return QxFlat::listGetter<Root>(cClass, "getEvent", root, event, [&](Root* r) {
        *event = QxFlat::handle(r->getEvent_API(eventId));
        return 0u;
    });
}

unsigned int QxSAddressSpaceRootBeginSemanticsChange(void* root) {
    return bracket("beginSemanticsChange", root, [](Root* r) { r->beginSemanticsChange_API(); });
}

unsigned int QxSAddressSpaceRootEndSemanticsChange(void* root, const LocalizedTextStruct* message,
                                                   unsigned short severity) {
    return bracket("endSemanticsChange", root, [&](Root* r) { r->endSemanticsChange_API(message, severity); });
}

unsigned int QxSAddressSpaceRootBeginModelChange(void* root) {
    return bracket("beginModelChange", root, [](Root* r) { r->beginModelChange_API(); });
}

unsigned int QxSAddressSpaceRootEndModelChange(void* root, const LocalizedTextStruct* message,
                                               unsigned short severity) {
    QxApiTrace::entry(cClass, "endModelChange");
    Root* r = rootOf(root);
    if (r == nullptr) return QxHandles::refusal(root, OpcUa_BadInternalError);
    if (message == nullptr) return OpcUa_BadInternalError;
    r->endModelChange_API(message, severity);
    return OpcUa_Good;
}

unsigned int QxSAddressSpaceSetVariableDataValues(void* root, unsigned int count, const NodeIdStruct** nodeIds,
                                                  const DataValueStruct** values, unsigned int** results) {
    return QxFlat::setter<Root>(cClass, "setVariableDataValues", root, [&](Root* r) {
        return r->setVariableDataValues_API(count, nodeIds, values, results);
    });
}

unsigned int QxSAddressSpaceSetVariableDataValuesByVar(void* root, unsigned int count, void** variables,
                                                       const DataValueStruct** values, unsigned int** results) {
    return QxFlat::setter<Root>(cClass, "setVariableDataValuesByVar_API", root, [&](Root* r) {
        if (count != 0 && variables == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        std::vector<QxServerBaseNode*> list;
        try {
            list.reserve(count);
            for (unsigned int i = 0; i < count; ++i) list.push_back(QxFlat::core<QxServerBaseNode>(variables[i]));
        } catch (const std::bad_alloc&) {
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        return r->setVariableDataValuesByVar_API(count, list.data(), values, results);
    });
}

unsigned int QxSAddressSpaceRootSetStandardObjectValues(void* root) {
    return QxFlat::setter<Root>(cClass, "setStandardObjectValues", root,
                                [](Root* r) { return r->setStandardObjectValues(); });
}
