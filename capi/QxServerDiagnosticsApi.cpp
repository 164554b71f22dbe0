/*
 * Gives flat access to the diagnostics singleton, a historical data configuration and a dictionary
 * variable. A diagnostics caller first obtains the handle, passes it to the other functions and
 * gives back its reference if it asked for one. Apart from the function that hands out the
 * singleton, the functions turn the handle into a core object and go on only when that object
 * exists. Settings and state live in the core objects, not here.
 */
#include "capi/QxServerDiagnosticsApi.h"

#include "capi/QxApiTrace.h"
#include "capi/QxFlatShapes.h"
#include "core/server/qxserveraggregates.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverdictionaryvariable.h"
#include "core/types/qxdictionary.h"
#include "opcua_statuscodes.h"

// ---------------------------------------------------------------- diagnostics

void* QxSDiagnosticsGetHandle(bool addReference) {
    // Before the library starts and after it ends no diagnostics object is made.
    if (!QxFlat::libraryRunning()) return nullptr;
    // One look-up: the caller's reference goes to the very object handed out.
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    // A running library does not settle it: the look-up itself may give no object, and the next
    // line would dereference it.
    if (diagnostics.isNull()) return nullptr;
    // Only this case obliges the caller to release. Without it no count was raised for the caller,
    // and a release would drop a reference that belongs to someone else.
    if (addReference) diagnostics->addCoreRef();
    // Otherwise the singleton's own reference keeps the object while the caller uses the handle.
    return QxFlat::handle(diagnostics.get());
}

// Call it once for each handle obtained with addReference set.
void QxSDiagnosticsReleaseHandle(void* diagnostics) {
    QxServerDiagnostics* target = QxFlat::core<QxServerDiagnostics>(diagnostics);
    if (target != nullptr) target->releaseCoreRef();
}

unsigned int QxSDiagnosticsIsEnabled(void* diagnostics, bool* enabled) {
    QxServerDiagnostics* target = QxFlat::core<QxServerDiagnostics>(diagnostics);
    // On refusal the out value is left unwritten, so the return value must be checked first.
    if (target == nullptr || enabled == nullptr) return QxHandles::refusal(diagnostics, OpcUa_BadInvalidArgument);
    *enabled = target->isEnabled_API();
    return OpcUa_Good;
}

unsigned int QxSDiagnosticsSetEnabled(void* diagnostics, bool enabled, unsigned int* status) {
    QxServerDiagnostics* target = QxFlat::core<QxServerDiagnostics>(diagnostics);
    // The status pointer is tested before the core call, so the setting does not change when its
    // result could not be reported.
    if (target == nullptr || status == nullptr) return QxHandles::refusal(diagnostics, OpcUa_BadInvalidArgument);
    *status = QxFlat::code(target->setEnabled_API(enabled));
    return OpcUa_Good;
}

unsigned int QxSDiagnosticsGetUpdateInterval(void* diagnostics, unsigned int* interval) {
    QxServerDiagnostics* target = QxFlat::core<QxServerDiagnostics>(diagnostics);
    if (target == nullptr || interval == nullptr) return QxHandles::refusal(diagnostics, OpcUa_BadInvalidArgument);
    *interval = target->getUpdateInterval_API();
    return OpcUa_Good;
}

unsigned int QxSDiagnosticsSetUpdateInterval(void* diagnostics, unsigned int interval, unsigned int* status) {
    QxServerDiagnostics* target = QxFlat::core<QxServerDiagnostics>(diagnostics);
    // Two answers are kept apart: the return value tells whether the call could be made, the
    // status whether the core took the value. An interval outside the limits returns Good with
    // BadInvalidArgument in the status.
    if (target == nullptr || status == nullptr) return QxHandles::refusal(diagnostics, OpcUa_BadInvalidArgument);
    *status = QxFlat::code(target->setUpdateInterval_API(interval));
    return OpcUa_Good;
}

unsigned int QxSDiagnosticsSetUpdateIntervalWritable(void* diagnostics, bool writable) {
    QxServerDiagnostics* target = QxFlat::core<QxServerDiagnostics>(diagnostics);
    if (target == nullptr) return QxHandles::refusal(diagnostics, OpcUa_BadInvalidArgument);
    // With no status parameter, the core's status is itself the return value, unlike in the two
    // setters above.
    return QxFlat::code(target->setUpdateIntervalWritable_API(writable));
}

// ---------------------------------------------------------------- historical data configuration

unsigned int QxSHistoricalDataConfigurationGetAggregateConfiguration(void* configuration,
                                                                     void** aggregateConfiguration) {
    QxServerHistoricalDataConfiguration* target = QxFlat::core<QxServerHistoricalDataConfiguration>(configuration);
    // The handle is judged before the out-pointer, and both failures use the general Bad code, not
    // the BadInvalidArgument of the other functions.
    if (target == nullptr) return QxHandles::refusal(configuration, OpcUa_Bad);
    if (aggregateConfiguration == nullptr) return OpcUa_Bad;
    *aggregateConfiguration = QxFlat::handle(target->getAggregateConfiguration_API());
    // Returned also when the configuration has no aggregate configuration, so callers must test
    // the pointer they receive.
    return OpcUa_Good;
}

// ---------------------------------------------------------------- dictionary variable

namespace {
// Used for the error record only. The entry records spell the class name out in their literals, so
// a change must be made in both places.
constexpr const char* cDictionaryVariableServerDiagnosticsApi = "DictionaryVariable";
}

unsigned int QxSDictionaryVariableRegisterDictionary(void* variable, unsigned int* status) {
    QxApiTrace::entryText("DictionaryVariable::registerDictionary()");
    QxServerDictionaryVariable* target = QxFlat::core<QxServerDictionaryVariable>(variable);
    // A refusal leaves the entry record but no error record, because the function returns before
    // the result is traced.
    if (target == nullptr || status == nullptr) return QxHandles::refusal(variable, OpcUa_BadInvalidArgument);
    *status = QxApiTrace::setterResultUnlessGood(cDictionaryVariableServerDiagnosticsApi, "registerDictionary",
                                                 QxFlat::code(target->registerDictionary_API()));
    // Means that registration was attempted, not that it succeeded: a second registration also
    // returns 0, with BadInvalidState in the status.
    return 0;
}

unsigned int QxSDictionaryVariableIsRegistered(void* variable, bool* registered) {
    QxApiTrace::entryText("DictionaryVariable::isRegistered()");
    QxServerDictionaryVariable* target = QxFlat::core<QxServerDictionaryVariable>(variable);
    // As in the registration, the entry record is already written when a null handle or pointer is
    // refused.
    if (target == nullptr || registered == nullptr) return QxHandles::refusal(variable, OpcUa_BadInvalidArgument);
    *registered = target->isRegistered_API();
    return OpcUa_Good;
}
