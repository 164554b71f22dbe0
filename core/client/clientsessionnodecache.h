/* The client session's cache of reference type names: what a reference name
 * in a relative path text ("<HasChild>") resolves to. The client session
 * fills it by browsing the reference type hierarchy; the text parsers only
 * look names up. */
#ifndef CLIENTSESSIONNODECACHE_H_
#define CLIENTSESSIONNODECACHE_H_

#include <map>

#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT ClientSessionNodeCache {
public:
    ClientSessionNodeCache() {}
    virtual ~ClientSessionNodeCache() {}
    ClientSessionNodeCache(const ClientSessionNodeCache&) = delete;
    ClientSessionNodeCache& operator=(const ClientSessionNodeCache&) = delete;

    /* Clears nodeId; Good with the node id of the reference type known by
     * that browse name, BadNodeIdUnknown when the name is not cached. */
    virtual tagEnumStatusCode findNode(const QualifiedNameStruct& browseName, NodeIdStruct& nodeId) const;

    // Records (or replaces) the node id of a reference type's browse name.
    tagEnumStatusCode addReferenceType(const QualifiedNameStruct& browseName, const NodeIdStruct& nodeId);
    void clear() { m_referenceTypes.clear(); }

private:
    std::map<QualifiedNameStruct, NodeIdStruct> m_referenceTypes;
};

#endif
