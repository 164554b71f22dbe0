/*
 * Turns C calls on an application handle into calls on the QxApplication behind it. Most
 * operations go through outStatusApplicationApi, which resolves the handle, runs a lambda holding
 * the core call, stores the status and traces it. The list getters use listGetter, which returns
 * the status directly, and the remaining functions spell out their own steps. A caller fetches the
 * handle first, and must initialize the application before asking it to trust all certificates.
 */
#include "capi/QxApplicationApi.h"

#include "capi/QxApiTrace.h"
#include "capi/QxHandles.h"
#include "core/application/qxapplication.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientsession.h"
#include "core/server/qxserverendpoint.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace {

// Printed before the method name, so a start call is traced as "Application::start(...) ".
constexpr const char* cClassApplicationApi = "Application";

// The result must be tested for null before use. On null, the callers that answer a status hand
// the original handle to QxHandles::refusal to obtain it.
QxApplication* applicationOfApplicationApi(void* handle) { return QxHandles::as<QxApplication>(handle); }

// Answered for a missing out-pointer, and passed to QxHandles::refusal along with a handle that
// gave no application.
constexpr unsigned int cInternalApplicationApi = OpcUa_BadInternalError;

/* A traced operation in out-status form: the entry record, the core's status
 * (BadInternalError for a null handle or when an out-pointer the core writes
 * through is missing) into the status out, the error record for a bad one. */
template <typename F>
unsigned int outStatusApplicationApi(const char* method, void* handle, unsigned int* status, bool outsGiven, F call) {
    // Traced before any check, so a refused call still leaves its entry line.
    QxApiTrace::entry(cClassApplicationApi, method);
    // With no place for the status the core is not called; the return value is the one channel
    // left, and no error record is written.
    if (status == nullptr) return OpcUa_BadInternalError;
    // The handle is judged before the out-pointers, so a call with both wrong gets the refusal's
    // status. The core call is the last branch and runs only when both checks pass; the lambdas
    // that dereference out-pointers depend on this order.
    QxApplication* application = applicationOfApplicationApi(handle);
    *status = application == nullptr ? QxHandles::refusal(handle, cInternalApplicationApi)
              : !outsGiven           ? cInternalApplicationApi
                                     : static_cast<unsigned int>(call(application));
    // Called for its error record; the answer is already in *status. Refusals pass through here as
    // well, so a bad one is logged just like a failure of the core.
    QxApiTrace::result(cClassApplicationApi, method, *status);
    // Zero says only that *status was written. A failed start also returns 0, so callers must look
    // at *status for the outcome.
    return 0;
}

// A list getter: the entry record and the core's status.
template <typename F>
unsigned int listGetter(const char* method, void* handle, bool outsGiven, F call) {
    // No error record is written in this helper; a failure is reported through the return value
    // alone.
    QxApiTrace::entry(cClassApplicationApi, method);
    QxApplication* application = applicationOfApplicationApi(handle);
    if (application == nullptr) return QxHandles::refusal(handle, cInternalApplicationApi);
    // Tested after the handle, as in outStatusApplicationApi. If either pointer is missing the
    // core is not called and the other one is left unwritten.
    if (!outsGiven) return cInternalApplicationApi;
    return static_cast<unsigned int>(call(application));
}

}  // namespace

void* QxBApplicationGetHandle(bool addReference) {
    // Before the library starts and after it ends no application is made.
    if (!QxHandles::libraryRunning()) return nullptr;
    // One look-up: the caller's reference goes to the very object handed out.
    KwCmnPointer<QxApplication> application = QxApplication::existingInstance();
    if (application.isNull()) return nullptr;
    // With addReference false no reference is taken for the caller, who then has nothing to give
    // back through QxBApplicationReleaseHandle.
    if (addReference) application->addCoreRef();
    return QxHandles::handleOf(application.get());
}

// Each call drops one core reference, so it must be paired with one QxBApplicationGetHandle(true).
// Releasing a handle fetched with false would drop a reference that belongs to someone else. A
// handle that yields no application is ignored, with no trace record.
void QxBApplicationReleaseHandle(void* application) {
    QxApplication* target = applicationOfApplicationApi(application);
    if (target != nullptr) target->releaseCoreRef();
}

unsigned int QxBApplicationInitialize(void* application, const ApplicationDescriptionStruct* description,
                                      unsigned int* status) {
    // The lambda may capture the parameters by reference because the helper calls it before
    // returning and does not keep it. The same holds for the other capturing lambdas here.
    return outStatusApplicationApi("initialize", application, status, true, [&](QxApplication* a) {
        // Outside QxInit/QxExit nothing is made that no QxExit would take down.
        if (!QxHandles::libraryRunning()) return QxStatus(OpcUa_BadInvalidState);
        // The cast drops the const of the flat signature, so the promise to the caller rests on
        // initialize_API not writing through the pointer. A null description is passed on
        // unchecked.
        return a->initialize_API(const_cast<ApplicationDescriptionStruct*>(description));
    });
}

// Unlike initialize and start, uninitialize and stop do not ask libraryRunning, so they reach the
// core whenever the handle resolves.
unsigned int QxBApplicationUninitialize(void* application, unsigned int* status) {
    return outStatusApplicationApi("uninitialize", application, status, true, [](QxApplication* a) { return a->uninitialize_API(); });
}

unsigned int QxBApplicationStart(void* application, unsigned int* status) {
    return outStatusApplicationApi("start", application, status, true, [](QxApplication* a) {
        // The refusal is returned from inside the lambda, so it lands in *status and is logged
        // like a status of the core.
        if (!QxHandles::libraryRunning()) return QxStatus(OpcUa_BadInvalidState);
        return a->start_API();
    });
}

unsigned int QxBApplicationStop(void* application, unsigned int* status) {
    return outStatusApplicationApi("stop", application, status, true, [](QxApplication* a) { return a->stop_API(); });
}

unsigned int QxBApplicationAddSession(void* application, void* session, unsigned int* status) {
    return outStatusApplicationApi("addSession", application, status, true, [&](QxApplication* a) {
        QxClientSession* other = nullptr;
        // A false answer ends the call before the core is reached. No null test follows, so a null
        // that optional() accepts goes on to addSession_API.
        if (!QxHandles::optional(session, other)) return QxStatus(OpcUa_BadInvalidArgument);
        return a->addSession_API(other);
    });
}

// The session handle is resolved inside the lambda, after the application handle. If both are
// wrong, the caller sees the status for the application, not BadInvalidArgument.
unsigned int QxBApplicationRemoveSession(void* application, void* session, unsigned int* status) {
    return outStatusApplicationApi("removeSession", application, status, true, [&](QxApplication* a) {
        QxClientSession* other = nullptr;
        if (!QxHandles::optional(session, other)) return QxStatus(OpcUa_BadInvalidArgument);
        return a->removeSession_API(other);
    });
}

unsigned int QxBApplicationAddRedundantSession(void* application, void* session, unsigned int* status) {
    return outStatusApplicationApi("addRedundantSession", application, status, true, [&](QxApplication* a) {
        // The type of this variable decides what the handle is resolved as. Plain and redundant
        // sessions therefore need their own add and remove functions, although both arrive as
        // void*.
        QxClientRedundantSession* other = nullptr;
        if (!QxHandles::optional(session, other)) return QxStatus(OpcUa_BadInvalidArgument);
        return a->addRedundantSession_API(other);
    });
}

unsigned int QxBApplicationRemoveRedundantSession(void* application, void* session, unsigned int* status) {
    return outStatusApplicationApi("removeRedundantSession", application, status, true, [&](QxApplication* a) {
        QxClientRedundantSession* other = nullptr;
        if (!QxHandles::optional(session, other)) return QxStatus(OpcUa_BadInvalidArgument);
        return a->removeRedundantSession_API(other);
    });
}

unsigned int QxBApplicationAddEndpoint(void* application, void* endpoint, unsigned int* status) {
    return outStatusApplicationApi("addEndpoint", application, status, true, [&](QxApplication* a) {
        QxServerEndpoint* other = nullptr;
        if (!QxHandles::optional(endpoint, other)) return QxStatus(OpcUa_BadInvalidArgument);
        return a->addEndpoint_API(other);
    });
}

unsigned int QxBApplicationRemoveEndpoint(void* application, void* endpoint, unsigned int* status) {
    return outStatusApplicationApi("removeEndpoint", application, status, true, [&](QxApplication* a) {
        // Must stay the same type as in QxBApplicationAddEndpoint, so that a handle is resolved
        // alike for adding and removing.
        QxServerEndpoint* other = nullptr;
        if (!QxHandles::optional(endpoint, other)) return QxStatus(OpcUa_BadInvalidArgument);
        return a->removeEndpoint_API(other);
    });
}

unsigned int QxBApplicationLoadCertificate(void* application, const char* path, unsigned int* status) {
    // The path is not checked here; a null one goes to the core, whose status is the answer. The
    // other load functions do the same.
    return outStatusApplicationApi("loadCertificate", application, status, true,
                     [&](QxApplication* a) { return a->loadCertificate_API(path); });
}

// The records written by this layer name the method but not its arguments, so neither path nor
// password appears in them.
unsigned int QxBApplicationLoadPrivateKey(void* application, const char* path, const char* password,
                                          unsigned int* status) {
    return outStatusApplicationApi("loadPrivateKey", application, status, true,
                     [&](QxApplication* a) { return a->loadPrivateKey_API(path, password); });
}

unsigned int QxBApplicationLoadDiscoveryServerCertificate(void* application, const char* path, unsigned int* status) {
    return outStatusApplicationApi("loadDiscoveryServerCertificate", application, status, true,
                     [&](QxApplication* a) { return a->loadDiscoveryServerCertificate_API(path); });
}

// Traced as "getEndpoints", the same name that QxBApplicationGetEndpoints uses. The two entry
// lines look alike in a log, but only this function adds an error record from this layer.
unsigned int QxBApplicationGetEndpointsFromServer(void* application, const char* serverUrl,
                                                  unsigned int profileUriCount, const char* const* profileUris,
                                                  unsigned int* endpointCount, EndpointDescriptionStruct** endpoints,
                                                  unsigned int* status) {
    // Both out-pointers are required; if one is missing the answer is BadInternalError and no
    // discovery call is made.
    return outStatusApplicationApi("getEndpoints", application, status, endpointCount != nullptr && endpoints != nullptr,
                     [&](QxApplication* a) {
                         return a->getEndpointsFromServer_API(serverUrl, profileUriCount, profileUris, endpointCount,
                                                              endpoints);
                     });
}

unsigned int QxBApplicationFindServers(void* application, const char* discoveryUrl, const char* securityPolicyUri,
                                       unsigned int messageSecurityMode, unsigned int serverUriCount,
                                       const char* const* serverUris, unsigned int* serverCount,
                                       ApplicationDescriptionStruct** servers, unsigned int* status) {
    return outStatusApplicationApi("findServers", application, status, serverCount != nullptr && servers != nullptr,
                     [&](QxApplication* a) {
                         // The security mode is cast without a range check, so a number outside
                         // the enumeration reaches the core as it came. The URI count is likewise
                         // not compared with the array.
                         return a->findServers_API(discoveryUrl, securityPolicyUri,
                                                   static_cast<tagEnumMessageSecurityMode>(messageSecurityMode),
                                                   serverUriCount, serverUris, serverCount, servers);
                     });
}

unsigned int QxBApplicationSetAccessGroup(void* application, const AccessPatternStruct* group, unsigned int* status) {
    // The flag is true because there is no out-pointer to check; group is input, and a null one is
    // passed on.
    return outStatusApplicationApi("setAccessGroup", application, status, true,
                     [&](QxApplication* a) { return a->setAccessGroup_API(group); });
}

unsigned int QxBApplicationGetAccessGroups(void* application, unsigned int* count, AccessPatternStruct** groups,
                                           unsigned int* status) {
    // The pointers are dereferenced inside the lambda, which runs only after both null tests.
    // Moving *count or *groups out of it would touch them before the check.
    return outStatusApplicationApi("getAccessGroups", application, status, count != nullptr && groups != nullptr,
                     [&](QxApplication* a) { return a->getAccessGroups_API(*count, *groups); });
}

unsigned int QxBApplicationGetUserAccessLevel(void* application, unsigned short key, unsigned int userGroupIndex,
                                              unsigned char* accessLevel, unsigned int* status) {
    // key and userGroupIndex are forwarded with no range check; the one thing tested here is that
    // accessLevel can be written through.
    return outStatusApplicationApi("getUserAccessLevel", application, status, accessLevel != nullptr,
                     [&](QxApplication* a) { return a->getUserAccessLevel_API(key, userGroupIndex, *accessLevel); });
}

unsigned int QxBApplicationEnableServerRegistration(void* application, const char* url, const char* securityPolicyUri,
                                                    unsigned int messageSecurityMode, unsigned int interval,
                                                    unsigned int* status) {
    return outStatusApplicationApi("enableServerRegistration", application, status, true, [&](QxApplication* a) {
        // The mode stays a plain number here, without the enumeration cast of findServers, and
        // interval is passed on without scaling or limits.
        return a->enableServerRegistration_API(url, securityPolicyUri, messageSecurityMode, interval);
    });
}

unsigned int QxBApplicationDisableServerRegistration(void* application, unsigned int* status) {
    return outStatusApplicationApi("disableServerRegistration", application, status, true,
                     [](QxApplication* a) { return a->disableServerRegistration_API(); });
}

// The status is the return value itself, unlike in the out-status functions, so callers must test
// it before using count and sessions.
unsigned int QxBApplicationGetSessions(void* application, unsigned int* count, void*** sessions) {
    return listGetter("getSessions", application, count != nullptr && sessions != nullptr,
                      [&](QxApplication* a) { return a->getSessions_API(count, sessions); });
}

unsigned int QxBApplicationGetRedundantSessions(void* application, unsigned int* count, void*** sessions) {
    return listGetter("getRedundantSessions", application, count != nullptr && sessions != nullptr,
                      [&](QxApplication* a) { return a->getRedundantSessions_API(count, sessions); });
}

unsigned int QxBApplicationGetEndpoints(void* application, unsigned int* count, void*** endpoints) {
    return listGetter("getEndpoints", application, count != nullptr && endpoints != nullptr,
                      [&](QxApplication* a) { return a->getEndpoints_API(count, endpoints); });
}

// The status is returned directly, and the three pointers are forwarded without null checks; only
// the application handle is tested here.
unsigned int QxBApplicationValidateCertificate(void* application, const PkiStoreConfigurationStruct* configuration,
                                               const ByteStringStruct* certificate, const char* urlToMatch) {
    QxApplication* a = applicationOfApplicationApi(application);
    if (a == nullptr) return QxHandles::refusal(application, cInternalApplicationApi);
    return a->validateCertificate_API(configuration, certificate, urlToMatch);
}

unsigned int QxBApplicationSetChannelSharing(void* application, bool share) {
    // The trace name differs from the function's own, so search a log for setEnableChannelSharing.
    QxApiTrace::entry(cClassApplicationApi, "setEnableChannelSharing");
    QxApplication* a = applicationOfApplicationApi(application);
    // This return bypasses result(), so a refused handle leaves the entry line without an error
    // line from this function.
    if (a == nullptr) return QxHandles::refusal(application, cInternalApplicationApi);
    return QxApiTrace::result(cClassApplicationApi, "setEnableChannelSharing", a->setEnableChannelSharing_API(share));
}

unsigned int QxBApplicationGetChannelSharing(void* application, unsigned char* shared) {
    QxApiTrace::entry(cClassApplicationApi, "getEnableChannelSharing");
    QxApplication* a = applicationOfApplicationApi(application);
    if (a == nullptr) return QxHandles::refusal(application, cInternalApplicationApi);
    // Past this check the byte becomes exactly 1 or 0 and the function answers Good, so no error
    // record is needed on that path.
    if (shared == nullptr) return cInternalApplicationApi;
    *shared = a->getEnableChannelSharing_API() ? 1 : 0;
    return OpcUa_Good;
}

// Writes no entry record. A bad status leaves one line in the setters' form,
// "Application::setEnableServiceGroup() " and the status name. The group number is cast without a
// range check.
unsigned int QxSApplicationSetEnableServiceGroup(void* application, unsigned int serviceGroup, bool enable) {
    QxApplication* a = applicationOfApplicationApi(application);
    if (a == nullptr) return QxHandles::refusal(application, cInternalApplicationApi);
    return QxApiTrace::setterResult(
        cClassApplicationApi, "setEnableServiceGroup",
        a->setEnableServiceGroup_API(static_cast<tagEnumServiceGroup>(serviceGroup), enable));
}

unsigned int QxBApplicationTrustAllCertificates(void* application, unsigned int* status) {
    return outStatusApplicationApi("trustAllCertificates", application, status, true, [](QxApplication* a) {
        // Initialising makes the certificate store anew: a trust given before it would be lost unnoticed.
        if (!a->isInitialized()) {
            // Written in addition to the error record that outStatusApplicationApi makes for the
            // returned status. QuietErrors does not silence this line, as it goes straight to the
            // log macro.
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "CApi",
                          "Trusting every certificate refused: the application is not initialized");
            return QxStatus(OpcUa_BadInvalidState);
        }
        // Fetched only after the initialized test has passed. If there is still no stack, the
        // caller gets the same BadInvalidState but without the explaining line above; otherwise
        // the status of initializeTrustAllPKI is passed on.
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        return stack.isNull() ? QxStatus(OpcUa_BadInvalidState) : stack->initializeTrustAllPKI();
    });
}
