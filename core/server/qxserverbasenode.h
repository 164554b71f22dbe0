/* The base of the server's address space nodes. What exists of it so far is
 * the process-wide type hierarchy: g_TypesDependencyMap, from a type's NodeId
 * to its parent type's NodeId, guarded by m_typeDependencyMapSync. The map
 * holds the pointers and owns no NodeId. */
#ifndef QXSERVERBASENODE_H_
#define QXSERVERBASENODE_H_

#include <map>

#include "core/types/nodeidstruct.h"
#include "nalto_sync.h"
#include "ostrik_export.h"

typedef std::map<const NodeIdStruct*, const NodeIdStruct*, NodeIdStruct_less> TypesDependencyMap;

extern OSTRIK_EXPORT TypesDependencyMap* g_TypesDependencyMap;

class OSTRIK_EXPORT QxServerBaseNode {
public:
    // Guards g_TypesDependencyMap (also taken by NodeId generation).
    static NaltoUtil::Sync* m_typeDependencyMapSync;
};

#endif
