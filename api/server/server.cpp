#include <new>

#include "api/pelluxstate.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/server/diagnostics.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

Diagnostics::Diagnostics(void* handle) { attachCore(handle); }
Diagnostics::~Diagnostics() {}

}  // namespace Server
}  // namespace Velquin
