/* NodeIds of namespace-0 nodes as records, for the address space code that
 * compares with or searches for standard reference types and nodes. */
#ifndef STANDARDNODEIDS_H_
#define STANDARDNODEIDS_H_

#include "core/server/addressspaceids.h"
#include "core/types/nodeidstruct.h"

namespace QxIds {
// The namespace-0 NodeId with that number.
inline NodeIdStruct Numeric(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

// HasSubtype, made once.
inline const NodeIdStruct& HasSubtypeId() {
    static const NodeIdStruct id = Numeric(HasSubtype);
    return id;
}
}  // namespace QxIds

#endif
