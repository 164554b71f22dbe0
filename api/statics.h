/* Ready-made NodeIds of the standard type nodes of namespace 0, named after
 * their family and browse name (Velquin::Statics::DataTypeId_Double). They
 * exist from initStaticNodes (Application::initialize) to deleteStaticNodes
 * (Application::uninitialize); outside that time each pointer is null. */
#ifndef VELQUIN_STATICS_H_
#define VELQUIN_STATICS_H_

#include "common.h"
#include <ostrikua/types.h>

namespace Velquin {

class NodeId;

namespace Statics {
#define STATIC_NODE(family, name, id) extern OSTRIK_EXPORT NodeId* family##_##name;
#include "staticnodes.def"
#undef STATIC_NODE
}  // namespace Statics

/* Makes every constant anew; constants still there from an earlier call are
 * deleted first. A constant that cannot be made stays null. */
OSTRIK_EXPORT void initStaticNodes();
// Deletes every constant and sets its pointer to null; a second call does nothing.
OSTRIK_EXPORT void deleteStaticNodes();

}  // namespace Velquin

#endif
