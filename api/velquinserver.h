/* The public twins the object interface gives the server's core objects, as
 * far as the core's up-calls need them so far: a node, the address space root
 * with its overridable notifications, and the creator that makes twins for
 * core objects that have none yet. */
#ifndef VELQUINSERVER_H_
#define VELQUINSERVER_H_

#include <vector>

#include "ostrik_export.h"

namespace Velquin {
namespace Server {

class OSTRIK_EXPORT BaseNode {
public:
    // The twin of a core node (its handle).
    explicit BaseNode(void* coreNode) : m_coreNode(coreNode) {}
    virtual ~BaseNode();
    void* getCoreHandle() const { return m_coreNode; }

private:
    void* m_coreNode;
};

class OSTRIK_EXPORT AddressSpaceRoot {
public:
    explicit AddressSpaceRoot(void* coreRoot) : m_coreRoot(coreRoot) {}
    virtual ~AddressSpaceRoot();
    void* getCoreHandle() const { return m_coreRoot; }
    /* Before a GeneralModelChangeEvent goes out: the changed nodes, null for
     * one that has left the address space. The application advances their
     * NodeVersion here; the library expects nothing back. Does nothing. */
    virtual void onIncrementNodeVersion(const std::vector<BaseNode*>& nodes);

private:
    void* m_coreRoot;
};

}  // namespace Server

/* Makes the twins of core objects. The installed creator owns what it makes
 * and must outlive the core objects that carry them. */
class OSTRIK_EXPORT Creator {
public:
    virtual ~Creator();
    virtual Server::BaseNode* createBaseNode(void* coreNode);
    virtual Server::AddressSpaceRoot* createAddressSpaceRoot(void* coreRoot);

    // Installs the creator (null: none); the caller keeps it alive while installed.
    static void install(Creator* creator);
    static Creator* installed();

private:
    // What the default makers made, deleted with the creator.
    std::vector<Server::BaseNode*> m_nodes;
    std::vector<Server::AddressSpaceRoot*> m_roots;
};

}  // namespace Velquin

#endif
