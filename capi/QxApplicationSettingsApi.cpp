/* The getters and setters of the application's settings whose values are
 * not single numbers or flags: the description, texts, the build date, the
 * preferred locales, the service timeouts and groups, the redundant
 * servers, the certificate store, the Diffie-Hellman file and the address
 * space suppression. Declared with the generated ones in
 * capi/QxApplicationSettings.h; a null handle answers BadInternalError, a freed
 * or other one BadInvalidArgument (the description getter null for both) and
 * writes no record. */
#include <string>

#include "capi/QxApiTrace.h"
#include "capi/QxApplicationSettings.h"
#include "capi/QxHandles.h"
#include "capi/QxInit.h"
#include "core/application/qxapplication.h"
#include "core/application/qxservicetypes.h"
#include "opcua_statuscodes.h"

namespace {

// Class name handed to QxApiTrace::setterResult. Only the setters for the manufacturer name, the
// build date and the preferred locales use it; the others return the core's status directly.
constexpr const char* cClassApplicationSettingsApi = "Application";

// Turns the caller's opaque handle into the core object. Null is the only sign of failure, so each
// function below tests the result before using it and, where it returns a status, leaves the
// choice of code to QxHandles::refusal.
QxApplication* applicationOfApplicationSettingsApi(void* handle) { return QxHandles::as<QxApplication>(handle); }

// The core answers with the enum while the C interface returns a plain unsigned int. The cast
// keeps the 32-bit code as it is, so BadInvalidArgument stays 0x80AB0000 for the caller.
unsigned int codeApplicationSettingsApi(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

}  // namespace

// There is no status to return here, so the pointer carries the whole answer. It is the core's own
// handle, passed on without a copy.
ApplicationDescriptionStruct* QxBApplicationGetDescriptionHandle(void* handle) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    return application == nullptr ? nullptr : application->getDescriptionHandle_API();
}

// On success the caller receives a separate copy of the text through name. On each failing path
// *name keeps the value it had, so a caller must look at the status before using the pointer.
unsigned int QxBApplicationGetManufacturerName(void* handle, char** name) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    // The handle is judged before the output pointer, so a null handle together with a null name
    // answers BadInternalError. The raw handle goes to refusal because application is null in
    // either case and no longer tells a null handle from a freed one.
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    if (name == nullptr) return OpcUa_BadInvalidArgument;
    // Copying within this one statement keeps the text valid even if the core returns a temporary
    // string, which would die at the semicolon. The copy is made from c_str(), so a text with an
    // embedded zero is handed over only up to that zero.
    char* copy = allocString(application->getManufacturerName_API().c_str());
    // Tested before *name is written, so a failed allocation does not overwrite the caller's
    // pointer with null.
    if (copy == nullptr) return OpcUa_BadOutOfMemory;
    *name = copy;
    return OpcUa_Good;
}

unsigned int QxBApplicationSetManufacturerName(void* handle, const char* name) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    // The name goes to the core untested, null included. The inner call runs first; setterResult
    // then receives the class, the setter's name and the resulting code, and what it returns is
    // the answer.
    return QxApiTrace::setterResult(cClassApplicationSettingsApi, "setManufacturerName", codeApplicationSettingsApi(application->setManufacturerName_API(name)));
}

unsigned int QxBApplicationGetBuildDate(void* handle, DateTimeStruct* date) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    if (date == nullptr) return OpcUa_BadInvalidArgument;
    // The caller owns the structure and the core fills it in place. The call's result is not
    // examined, so Good means that the handle and the pointer were usable.
    application->getBuildDate_API(date);
    return OpcUa_Good;
}

unsigned int QxBApplicationSetBuildDate(void* handle, const DateTimeStruct* date) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    // As with the manufacturer name, a refused handle returns earlier, so setterResult sees only
    // calls that reached the core.
    return QxApiTrace::setterResult(cClassApplicationSettingsApi, "setBuildDate", codeApplicationSettingsApi(application->setBuildDate_API(date)));
}

unsigned int QxBApplicationGetPreferredLocales(void* handle, uint32_t* count, char*** locales) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    // Neither output pointer is tested here, unlike in the getters that write through the pointer
    // themselves; the core's status is the whole answer.
    return codeApplicationSettingsApi(application->getPreferredLocales_API(count, locales));
}

// locales is read as an array of count text pointers. The two must agree, since nothing here can
// check the length of the array.
unsigned int QxBApplicationSetPreferredLocales(void* handle, uint32_t count, const char* const* locales) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    return QxApiTrace::setterResult(cClassApplicationSettingsApi, "setPreferredLocales_API",
                                    codeApplicationSettingsApi(application->setPreferredLocales_API(count, locales)));
}

unsigned int QxBApplicationGetServiceTimeout(void* handle, uint32_t group, uint32_t* milliseconds) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    // Needed because the result is stored through this pointer below; the core getter returns the
    // value and never sees the pointer.
    if (milliseconds == nullptr) return OpcUa_BadInvalidArgument;
    // The table is read under the application lock, as the services read it.
    *milliseconds = application->getServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(group));
    // Good does not confirm that group names a known timeout group: the number is cast without a
    // range check, and the core getter returns a value, not a status.
    return OpcUa_Good;
}

unsigned int QxBApplicationSetServiceTimeout(void* handle, uint32_t group, uint32_t milliseconds) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    // Here the core does return a status, so whatever it decides about group or milliseconds
    // reaches the caller unchanged. It does not pass through setterResult.
    return codeApplicationSettingsApi(application->setServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(group), milliseconds));
}

// The answer is written as a byte holding exactly 1 or 0, so callers in other languages need not
// know the size of a C++ bool. Like the timeout group, serviceGroup is cast without a range check.
unsigned int QxSApplicationIsServiceGroupEnabled(void* handle, uint32_t serviceGroup, uint8_t* enabled) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    if (enabled == nullptr) return OpcUa_BadInvalidArgument;
    *enabled = application->isServiceGroupEnabled_API(static_cast<tagEnumServiceGroup>(serviceGroup)) ? 1 : 0;
    return OpcUa_Good;
}

// Hands out one pointer through servers, typed as a run of ApplicationDescriptionStruct, with the
// number of entries in count. Both output pointers go to the core untested.
unsigned int QxSApplicationGetRedundantServerArray(void* handle, uint32_t* count,
                                                   ApplicationDescriptionStruct** servers) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    return codeApplicationSettingsApi(application->getRedundantServerArray_API(count, servers));
}

// Takes an array of pointers, not the contiguous structures that the getter hands out. To set
// three servers again after reading them, a caller must first build an array of three pointers,
// one to each structure.
unsigned int QxSApplicationSetRedundantServerArray(void* handle, uint32_t count,
                                                   const ApplicationDescriptionStruct* const* servers) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    return codeApplicationSettingsApi(application->setRedundantServerArray_API(count, servers));
}

unsigned int QxSApplicationGetPkiStoreConfiguration(void* handle, PkiStoreConfigurationStruct* configuration) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    // The structure belongs to the caller and is passed to the core as it came; the status is the
    // core's.
    return codeApplicationSettingsApi(application->getPkiStoreConfiguration_API(configuration));
}

unsigned int QxSApplicationSetPkiStoreConfiguration(void* handle, const PkiStoreConfigurationStruct* configuration) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    return codeApplicationSettingsApi(application->setPkiStoreConfiguration_API(configuration));
}

unsigned int QxSApplicationSetDhParamFileLocation(void* handle, const char* path) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    // A null path is turned into an empty text, so the core never receives a null pointer from
    // here and cannot tell the two apart.
    return codeApplicationSettingsApi(application->setDhParamFileLocation_API(path != nullptr ? path : ""));
}

// Reports the flag as a byte of 1 or 0, whereas the matching setter takes a bool.
unsigned int QxSApplicationGetSuppressAddresspaceCreation(void* handle, uint8_t* suppressed) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    if (suppressed == nullptr) return OpcUa_BadInternalError;
    *suppressed = application->getSuppressAddresspaceCreation_API() ? 1 : 0;
    return OpcUa_Good;
}

unsigned int QxSApplicationSetSuppressAddresspaceCreation(void* handle, bool suppress) {
    QxApplication* application = applicationOfApplicationSettingsApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    // The setter can be refused by the core, so its status is returned rather than a fixed Good.
    return codeApplicationSettingsApi(application->setSuppressAddresspaceCreation_API(suppress));
}
