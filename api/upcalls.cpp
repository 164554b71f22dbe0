/*
 * Receives calls from the core and passes them to the object interface. For a node version change
 * it finds the public twin of the root and of each node, then calls the root twin's virtual
 * method. TwinOf makes a missing twin through the Creator set by install and stores it in the core
 * object, so later calls find the same one. The Creator owns the twins it made and deletes them in
 * its destructor.
 */
#include "api/upcalls.h"

#include <atomic>
#include <new>
#include <vector>

#include "api/velquinserver.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "nalto_stringstream.h"
#include "qx_statics.h"

using NaltoUtil::StringUtils;

void _QxTraceLogMessage(QxTraceCallback callback, const char* time, const char* level, unsigned int threadId,
                        const char* group, const char* source, const char* message) {
    if (callback == nullptr) return;
    const std::string timeText(StringUtils::nullToEmpty(time));
    const std::string levelText(StringUtils::nullToEmpty(level));
    const std::string groupText(StringUtils::nullToEmpty(group));
    const std::string sourceText(StringUtils::nullToEmpty(source));
    const std::string messageText(StringUtils::nullToEmpty(message));
    callback(timeText, levelText, threadId, groupText, sourceText, messageText);
}

// ---------------------------------------------------------------- server twins

namespace {
std::atomic<Velquin::Creator*> g_creator{nullptr};

// The look-up, the making and the storing happen under one lock, so two threads cannot both make a
// twin for the same core object. The class of a stored twin is not checked: Twin must match what
// was stored.
template <class Twin, class Make>
Twin* TwinOf(ApiObject* core, Make make) {
    if (core == nullptr) return nullptr;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (core->getApiObject() == nullptr) {
        Velquin::Creator* creator = g_creator.load();
        if (creator == nullptr) return nullptr;
        Twin* twin = make(*creator, core);
        if (twin == nullptr) return nullptr;
        core->setApiObject(twin);
    }
    return static_cast<Twin*>(core->getApiObject());
}
}  // namespace

Velquin::Server::BaseNode::~BaseNode() {}
Velquin::Server::AddressSpaceRoot::~AddressSpaceRoot() {}
void Velquin::Server::AddressSpaceRoot::onIncrementNodeVersion(const std::vector<BaseNode*>&) {}
Velquin::Creator::~Creator() {
    // Twins made here live no longer than their Creator, so their pointers must not be used after
    // it is gone.
    for (Server::BaseNode* node : m_nodes) delete node;
    for (Server::AddressSpaceRoot* root : m_roots) delete root;
}
Velquin::Server::BaseNode* Velquin::Creator::createBaseNode(void* coreNode) {
    Server::BaseNode* node = new (std::nothrow) Server::BaseNode(coreNode);
    if (node != nullptr) m_nodes.push_back(node);
    return node;
}
Velquin::Server::AddressSpaceRoot* Velquin::Creator::createAddressSpaceRoot(void* coreRoot) {
    Server::AddressSpaceRoot* root = new (std::nothrow) Server::AddressSpaceRoot(coreRoot);
    if (root != nullptr) m_roots.push_back(root);
    return root;
}
void Velquin::Creator::install(Creator* creator) { g_creator.store(creator); }
Velquin::Creator* Velquin::Creator::installed() { return g_creator.load(); }

void _QxSAddressSpaceRootOnIncrementNodeVersion(void* root, unsigned int count, void** nodes) {
    QxServerAddressSpaceRoot* coreRoot = static_cast<QxServerAddressSpaceRoot*>(root);
    Velquin::Server::AddressSpaceRoot* publicRoot = TwinOf<Velquin::Server::AddressSpaceRoot>(
        coreRoot, [](Velquin::Creator& creator, ApiObject* core) { return creator.createAddressSpaceRoot(core); });
    if (publicRoot == nullptr) return;
    std::vector<Velquin::Server::BaseNode*> twins;
    // A null array reserves nothing, whatever count says; the root is then called with an empty
    // list.
    twins.reserve(nodes == nullptr ? 0 : count);
    for (unsigned int i = 0; nodes != nullptr && i < count; ++i) {
        QxServerBaseNode* node = static_cast<QxServerBaseNode*>(nodes[i]);
        // A node without a twin is entered as null instead of being skipped, so twins[i] still
        // belongs to nodes[i].
        twins.push_back(TwinOf<Velquin::Server::BaseNode>(
            node, [](Velquin::Creator& creator, ApiObject* core) { return creator.createBaseNode(core); }));
    }
    publicRoot->onIncrementNodeVersion(twins);
}
