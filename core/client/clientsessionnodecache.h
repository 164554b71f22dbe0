/* The client session's cache of reference type names: what a reference name
 * in a relative path text ("<HasChild>") resolves to. Built for a session,
 * it browses the server's reference type hierarchy from References along
 * HasSubtype; the text parsers only look names up. */
#ifndef CLIENTSESSIONNODECACHE_H_
#define CLIENTSESSIONNODECACHE_H_

#include <map>
#include <set>
#include <vector>

#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "ostrik_export.h"

class QxClientSession;

class OSTRIK_EXPORT ClientSessionNodeCache {
public:
    ClientSessionNodeCache() {}
    /* With a session: ("References", 0) -> i=31, then every reference type
     * below it along HasSubtype (i=45), depth first in the server's order.
     * With null the cache stays empty. The walk is bounded by the session's
     * node cache limits: a node already browsed is not browsed again (a
     * cycle in the server's answers ends there), a branch deeper than the
     * depth limit and browses beyond the count limit are not made, and no
     * more names are cached than one beyond that count (each limit logged
     * once per walk). Of an answer the walk keeps only the ids of the nodes
     * it will browse, no more than its browses left, and frees the answer
     * before it browses them. */
    explicit ClientSessionNodeCache(QxClientSession* session);
    virtual ~ClientSessionNodeCache() {}
    ClientSessionNodeCache(const ClientSessionNodeCache&) = delete;
    ClientSessionNodeCache& operator=(const ClientSessionNodeCache&) = delete;

    /* Clears nodeId; Good with the node id of the reference type known by
     * that browse name, BadNodeIdUnknown when the name is not cached. */
    virtual tagEnumStatusCode findNode(const QualifiedNameStruct& browseName, NodeIdStruct& nodeId) const;

    // Records (or replaces) the node id of a reference type's browse name.
    tagEnumStatusCode addReferenceType(const QualifiedNameStruct& browseName, const NodeIdStruct& nodeId);
    // Records the name unless it is cached already: the first id found for a name stays. Good in both cases.
    tagEnumStatusCode addNode(const QualifiedNameStruct& browseName, const NodeIdStruct& nodeId);
    /* Caches every node below parent along referenceType (forward, subtypes
     * included), depth first. The status of parent's Browse; a null parent
     * is Good with nothing browsed. */
    tagEnumStatusCode addNodeBranch(const NodeIdStruct& parent, const NodeIdStruct& referenceType);
    void clear() { m_referenceTypes.clear(); }
    size_t size() const { return m_referenceTypes.size(); }
    // How many Browse calls the walk made.
    unsigned int browseCount() const { return m_browses; }
    /* The most records the walk held at once: the references of the answer
     * looked at and the node ids still to browse. */
    size_t mostHeld() const { return m_mostHeld; }

private:
    // Whether node, at that depth below the walk's start, may be browsed; then it counts as browsed.
    bool claim(const NodeIdStruct& node, unsigned int depth);
    /* One Browse of parent: caches the names answered and appends to
     * children the nodes to browse next (claimed), the last due first. */
    tagEnumStatusCode browse(const NodeIdStruct& parent, const NodeIdStruct& referenceType, unsigned int depth,
                             std::vector<NodeIdStruct>& children);
    void hold(size_t records);

    std::map<QualifiedNameStruct, NodeIdStruct> m_referenceTypes;
    QxClientSession* m_session = nullptr;  // not counted
    std::set<NodeIdStruct, NodeIdStruct_less> m_browsed;  // browsed or due to be
    unsigned int m_maxDepth = 0;
    unsigned int m_maxBrowses = 0;
    unsigned int m_browses = 0;
    bool m_full = false;     // the names cached reached the browse limit (logged once)
    bool m_tooDeep = false;  // a branch went past the depth limit (logged once)
    bool m_tooMany = false;  // a node went past the browse limit (logged once)
    size_t m_held = 0;
    size_t m_mostHeld = 0;
};

#endif
