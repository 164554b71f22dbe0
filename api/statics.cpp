#include "api/statics.h"

#include <new>

#include "api/values/nodeid.h"

namespace Velquin {

namespace Statics {
#define STATIC_NODE(family, name, id) NodeId* family##_##name = nullptr;
#include "api/staticnodes.def"
#undef STATIC_NODE
}  // namespace Statics

void initStaticNodes() {
    // An initialize without uninitialize before must neither leak nor keep the old set.
    deleteStaticNodes();
#define STATIC_NODE(family, name, id)                          \
    Statics::family##_##name = new (std::nothrow) NodeId();    \
    if (Statics::family##_##name != nullptr) Statics::family##_##name->setNumeric(0, id);
#include "api/staticnodes.def"
#undef STATIC_NODE
}

void deleteStaticNodes() {
#define STATIC_NODE(family, name, id)  \
    delete Statics::family##_##name;   \
    Statics::family##_##name = nullptr;
#include "api/staticnodes.def"
#undef STATIC_NODE
}

}  // namespace Velquin
