#include <new>

#include "api/pelluxstate.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/server/diagnostics.h"
#include "api/values/nodeid.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerDiagnosticsApi.h"
#include "capi/QxServerNodeClassApi.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

namespace {
constexpr unsigned char cAccessLevelCurrentWrite = 0x02;
constexpr unsigned int cNodeClassVariableApiServerServer = 2;
// ServerDiagnostics' EnabledFlag in namespace 0.
constexpr unsigned int cEnabledFlag = 2294;

// The flat call's own refusal when it made one, else the status the core wrote.
tagEnumStatusCode refusalOrWritten(unsigned int returned, unsigned int written) {
    return QxStatus(QxStatusIsBad(QxStatus(returned)) ? returned : written);
}
}  // namespace

Diagnostics::Diagnostics() : Diagnostics(nullptr) {}

Diagnostics::Diagnostics(void* /*handle*/) {
    void* core = QxSDiagnosticsGetHandle(false);
    ObjectPointer<Diagnostics>* cell = PelluxState::diagnosticsCell();
    Diagnostics* old = cell != nullptr ? cell->get() : nullptr;
    if (old != nullptr && old->getCoreHandle() != nullptr) {
        /* The old handle lets go of the singleton now: its last release,
         * perhaps long after, would otherwise cut this handle's twin link. */
        void* oldCore = old->getCoreHandle();
        old->attachCore(nullptr);
        QxUnregisterApiObject(oldCore);
    }
    PelluxState::store(cell, this);
    attachCore(core);
    initMembers();
}

/* The core reference of the twin link went back with the last release,
 * which also cleared the handle; nothing is left to release here. */
Diagnostics::~Diagnostics() {}

void Diagnostics::initMembers() {}

ObjectPointer<const Diagnostics> Diagnostics::constInstance() {
    return ObjectPointer<const Diagnostics>(instance().get());
}

bool Diagnostics::isEnabled() const {
    bool enabled = false;
    QxSDiagnosticsIsEnabled(getCoreHandle(), &enabled);
    return enabled;
}

tagEnumStatusCode Diagnostics::setEnabled(bool enabled) {
    unsigned int written = OpcUa_BadInternalError;
    const unsigned int returned = QxSDiagnosticsSetEnabled(getCoreHandle(), enabled, &written);
    return refusalOrWritten(returned, written);
}

unsigned int Diagnostics::getUpdateInterval() const {
    unsigned int interval = 0;
    QxSDiagnosticsGetUpdateInterval(getCoreHandle(), &interval);
    return interval;
}

tagEnumStatusCode Diagnostics::setUpdateInterval(unsigned int milliseconds) {
    unsigned int written = OpcUa_BadInternalError;
    const unsigned int returned = QxSDiagnosticsSetUpdateInterval(getCoreHandle(), milliseconds, &written);
    return refusalOrWritten(returned, written);
}

tagEnumStatusCode Diagnostics::setUpdateIntervalWritable(bool writable) {
    return QxStatus(QxSDiagnosticsSetUpdateIntervalWritable(getCoreHandle(), writable));
}

tagEnumStatusCode Diagnostics::setEnabledFlagWritable(bool writable) {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    if (root.get() == nullptr) return QxStatus(OpcUa_BadInternalError);
    const NodeId enabledFlagId(0, cEnabledFlag);
    ObjectPointer<BaseNode> flag = root->getNode(&enabledFlagId);
    if (flag.get() == nullptr || static_cast<unsigned int>(flag->getNodeClass()) != cNodeClassVariableApiServerServer)
        return QxStatus(OpcUa_BadInternalError);
    unsigned char level = 0;
    const unsigned int read = QxSVariableGetAccessLevel(flag->getCoreHandle(), &level);
    if (QxStatusIsBad(QxStatus(read))) return QxStatus(read);
    level = writable ? static_cast<unsigned char>(level | cAccessLevelCurrentWrite)
                     : static_cast<unsigned char>(level & ~cAccessLevelCurrentWrite);
    return QxStatus(QxSVariableSetAccessLevel(flag->getCoreHandle(), level));
}

}  // namespace Server
}  // namespace Velquin
