/* The two switches of the server's diagnostics in the address space: the
 * standard EnabledFlag property of the ServerDiagnostics object (ns=0;i=2294)
 * and the library's UpdateInterval property of the same object. A client's
 * write of the Value goes to QxServerDiagnostics (setEnabled_API,
 * setUpdateInterval_API); a refused switch answers its status and stores
 * nothing. Every other attribute, and a Value of another type or shape,
 * answers BadTypeMismatch. */
#ifndef QXSERVERDIAGNOSTICSVARIABLES_H_
#define QXSERVERDIAGNOSTICSVARIABLES_H_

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

/* A session's SessionSecurityDiagnostics variable: it knows its session (by
 * the session number, the numeric identifier of the session id), whose own
 * user may read it (others only when granted, see
 * QxServerDiagnostics::checkSecurityDiagnosticsRead). */
class OSTRIK_EXPORT QxServerSessionSecurityVariable : public QxServerVariable {
public:
    explicit QxServerSessionSecurityVariable(unsigned int sessionNumber)
        : QxServerVariable(ApiClassType_ServerVariable), m_sessionNumber(sessionNumber) {}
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
