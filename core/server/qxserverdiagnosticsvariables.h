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
    // Only a scalar Boolean Value: it switches the diagnostics, then is stored.
    tagEnumStatusCode setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value, bool flag) override;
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
