/* The two switches of the server's diagnostics in the address space: the
 * standard EnabledFlag property of the ServerDiagnostics object (ns=0;i=2294)
 * and the library's UpdateInterval property of the same object. A client's
 * write of the Value goes to QxServerDiagnostics (setEnabled_API,
 * setUpdateInterval_API); a refused switch answers its status and stores
 * nothing. Every other attribute, and a Value of another type or shape,
 * answers BadTypeMismatch. */
#ifndef QXSERVERDIAGNOSTICSVARIABLES_H_
#define QXSERVERDIAGNOSTICSVARIABLES_H_

#include <atomic>

#include "core/server/qxservervariable.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxServerDiagnosticsEnabledFlagVariable : public QxServerVariable {
public:
    QxServerDiagnosticsEnabledFlagVariable() : QxServerVariable(ApiClassType_ServerVariable) {}
    // The type given, or ns=0;i=2294 when none is.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    /* Only a scalar Boolean Value: it switches the diagnostics (rate-limited,
     * QxServerDiagnostics::setEnabledByClient), then is stored. */
    tagEnumStatusCode setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value, bool flag) override;
    /* Switching diagnostics off stops them for every client: a user may write
     * the flag only when the application granted it through an access group
     * on this variable. */
    bool writeNeedsGrant() const override { return true; }
};

/* A variable that holds one diagnostics record of a session or a
 * subscription (SessionDiagnostics, SessionSecurityDiagnostics, a
 * subscription's SubscriptionDiagnostics): the refresh writes the record to
 * it, and its components (one variable per field of the record, as its type
 * declares them) are built only when a walk first needs them
 * (buildDeferredMembers: a Browse of its forward references, a browse path
 * through it, findNode). Most sessions' records are never browsed: their
 * variables then hold no component nodes, which were most of a session's
 * diagnostics memory. Built components take the NodeIds, names,
 * references and attributes that the type gives (the same as when they were
 * made with the variable: a member's NodeId follows from its parent's and
 * its BrowseName) and their values from the record the variable holds, with
 * its status and timestamps; from then on the refresh writes them as
 * before, and they go with the variable.
 *
 * Locks: the pending mark is changed under the lifetime lock; its first
 * look is an atomic load without it. */
class OSTRIK_EXPORT QxServerDiagnosticsRecordVariable : public QxServerVariable {
public:
    QxServerDiagnosticsRecordVariable() : QxServerVariable(ApiClassType_ServerVariable) {}
    /* As init_API, without the members: the node enters the address space
     * with its HasTypeDefinition, and its members wait for the first walk. */
    tagEnumStatusCode initDeferringMembers(const NodeIdStruct& typeId);
    /* Builds the components when they still wait: see QxBuildDeferredMembers.
     * Takes the lifetime lock and then s_structAccessSync (inline when held). */
    void buildDeferredMembers() const;
    // Whether the members still wait for their first walk.
    bool membersDeferred() const { return m_membersDeferred.load(std::memory_order_acquire); }

private:
    mutable std::atomic<bool> m_membersDeferred{false};
};

/* Called before a walk of the node's forward references that a client or
 * the application asked for (Browse, the browse path searches, findNode,
 * findNodes, the reference iterator): a record variable whose components
 * still wait builds them here, so that every such walk meets them. The
 * walks of the store itself (removal, copies, the refresh's writes) do not
 * call it. Call it holding no lock that comes after the lifetime lock.
 * Nothing for every other node. */
inline void QxBuildDeferredMembers(const QxServerBaseNode* node) {
    if (node == nullptr || !node->isVariableObject()) return;
    const QxServerDiagnosticsRecordVariable* record = dynamic_cast<const QxServerDiagnosticsRecordVariable*>(node);
    if (record != nullptr) record->buildDeferredMembers();
}

/* A session's SessionSecurityDiagnostics variable: it knows its session (by
 * the session number, the numeric identifier of the session id), whose own
 * user may read it (others only when granted, see
 * QxServerDiagnostics::checkSecurityDiagnosticsRead). */
class OSTRIK_EXPORT QxServerSessionSecurityVariable : public QxServerDiagnosticsRecordVariable {
public:
    explicit QxServerSessionSecurityVariable(unsigned int sessionNumber) : m_sessionNumber(sessionNumber) {}
    unsigned int getSessionNumber() const { return m_sessionNumber; }

private:
    const unsigned int m_sessionNumber;
};

class OSTRIK_EXPORT QxServerDiagnosticsUpdateIntervalVariable : public QxServerVariable {
public:
    QxServerDiagnosticsUpdateIntervalVariable() : QxServerVariable(ApiClassType_ServerVariable) {}
    /* The type given, or PropertyType (ns=0;i=68); then DataType UInt32 and
     * the property's names and description. */
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    // Only a scalar UInt32 Value: it becomes the update interval, then is stored.
    tagEnumStatusCode setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value, bool flag) override;
};

#endif
