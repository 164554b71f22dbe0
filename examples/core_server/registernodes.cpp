/* The stand-in application's part in RegisterNodes and UnregisterNodes: the
 * library records the registrations of existing nodes and hands the ids back
 * unchanged; the application is told of the ids newly registered and of
 * those released, and has nothing to prepare for them here. */
#include "examples/core_server/core_server.h"

namespace {

unsigned int onRegisterNodes(void*, unsigned int, const NodeIdStruct*) { return OpcUa_Good; }
unsigned int onUnregisterNodes(void*, unsigned int, const NodeIdStruct*) { return OpcUa_Good; }

void installRegisterNodesSlots(QxServerCallbackFunctions& table) {
    table.m_QxSSessionOnRegisterNodes = &onRegisterNodes;
    table.m_QxSSessionOnUnregisterNodes = &onUnregisterNodes;
}

}  // namespace

CORE_SERVER_SLOTS(installRegisterNodesSlots);
