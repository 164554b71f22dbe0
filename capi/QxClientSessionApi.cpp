/* The flat functions of the plain client session: construction, connect and
 * disconnect, settings and accessors. */
#include "capi/QxClientSessionApi.h"

#include <new>
#include <string>

#include "capi/QxClientTrace.h"
#include "capi/QxHandles.h"
#include "capi/QxInit.h"
#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsessionapicallbackproxy.h"
#include "core/types/qxdatatypedescription.h"
#include "core/types/qxstringtable.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_workitemprocessor.h"

namespace {

// Serves as the code given to the handle refusal, as the answer to a null status or connected
// out-parameter, and as the answer for a null data type id.
constexpr unsigned int cInternalClientSessionApi = OpcUa_BadInternalError;
// Answer of the getters for a null out-pointer. QxCSessionGetDiagnosticInfo also uses it, in place
// of BadInternalError, as the code given to the handle refusal.
constexpr unsigned int cInvalidArgumentClientSessionApi = OpcUa_BadInvalidArgument;
constexpr unsigned int cOutOfMemoryClientSessionApi = OpcUa_BadOutOfMemory;

// The live client session behind a handle; null for a null, freed or other handle.
QxClientSession* sessionOfClientSessionApi(void* handle) { return QxHandles::as<QxClientSession>(handle); }
// To be called once the lookup has answered null. It takes the original handle because the
// lookup's null no longer tells a null handle from a freed or foreign one.
unsigned int refusedClientSessionApi(const void* handle) { return QxHandles::refusal(handle, cInternalClientSessionApi); }

unsigned int codeClientSessionApi(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

/* A setter, or an untraced call that answers a status (errorText null): the
 * handle test, the core's status, the error record on a bad one. */
template <typename F>
unsigned int setterClientSessionApi(void* handle, const char* errorText, F call) {
    // The callable runs only with a session that was found, and before this function returns. The
    // lambdas below rely on both: they dereference their argument untested and capture the
    // caller's parameters by reference.
    QxClientSession* session = sessionOfClientSessionApi(handle);
    // Returns before the error record, so a handle without a session leaves no record from the
    // setters, even where an error text is given.
    if (session == nullptr) return refusedClientSessionApi(handle);
    const unsigned int status = codeClientSessionApi(call(session));
    return errorText == nullptr ? status : QxClientTrace::onBad(errorText, status);
}

// A getter of one value: the handle test, the value, 0.
template <typename T, typename F>
unsigned int getterClientSessionApi(void* handle, T* out, F call) {
    // The handle is tested before the out-pointer, so when both are bad the caller gets the
    // handle's code. In either case nothing is written and the core is not called.
    QxClientSession* session = sessionOfClientSessionApi(handle);
    if (session == nullptr) return refusedClientSessionApi(handle);
    if (out == nullptr) return cInvalidArgumentClientSessionApi;
    *out = call(session);
    return 0;
}

// A copy of the text for the caller; BadOutOfMemory and null when it cannot be had.
unsigned int handOutClientSessionApi(const std::string& text, char** out) {
    *out = allocString(text.c_str());
    // The out-parameter has been written by now, even on failure, so a failed copy leaves null
    // there and not the caller's old value. The copy is made from c_str() and therefore ends at
    // the first zero byte of the text.
    return *out == nullptr ? cOutOfMemoryClientSessionApi : 0;
}

// A string getter: the handle test and a copy of the core's text.
template <typename F>
unsigned int textGetterClientSessionApi(void* handle, char** out, F call) {
    QxClientSession* session = sessionOfClientSessionApi(handle);
    if (session == nullptr) return refusedClientSessionApi(handle);
    if (out == nullptr) return cInvalidArgumentClientSessionApi;
    // A temporary string made from the core's answer lives until this whole expression ends, so
    // its characters stay valid while they are copied for the caller.
    return handOutClientSessionApi(call(session), out);
}

}  // namespace

void* QxCSession_Internal_Construct(void* twin, bool addReference) {
    if (!QxHandles::libraryRunning()) return nullptr;  // nothing made that no QxExit would take down
    // Fetched only after the running test above, so a call made while the library is not running
    // does not reach the processor.
    WorkItemProcessor* processor = ServerWorkItemProcessor::instance();
    // The nothrow form turns a failed allocation into a null pointer, which the next line passes
    // on as a null handle.
    QxClientSession* session = new (std::nothrow) QxClientSession(&s_QxClientSessionApiCallbacks, processor);
    if (session == nullptr) return nullptr;
    // The twin is set before the handle is returned, so a caller never holds a session from here
    // whose twin has not been passed on.
    session->setApiObject(twin);
    // The extra reference is taken only on request. Without it the count stays as the steps above
    // left it.
    if (addReference) session->addRef();
    // The conversion to the base must come before the one to void*: a base part can lie at another
    // address than the whole object, and a void* can no longer be adjusted.
    return static_cast<ApiObject*>(session);
}

// The outcome travels in the status out-parameter. The return value is 0 even when connecting
// fails, and differs only when that out-parameter is null, so a caller has to read both.
unsigned int QxCSessionConnect(void* session, bool connectSubscriptions, unsigned int* outStatus) {
    static const char* const cText = "Session::connect(...) ";
    QxClientTrace::entry(cText);
    if (outStatus == nullptr) return cInternalClientSessionApi;
    QxClientSession* target = sessionOfClientSessionApi(session);
    // A null session is answered below, unless the library is not running at all.
    if (target == nullptr && (session != nullptr || !QxHandles::libraryRunning())) {
        *outStatus = QxClientTrace::unlessGood(cText, refusedClientSessionApi(session));
        return 0;
    }
    // Stays false for a null session. Example: null handle, library running: the test above does
    // not hold, the lookup in the application is skipped, the error is logged and the status is
    // BadInternalError.
    bool held = false;
    {
        // The inner block ends the life of this application pointer before connect_API runs. The
        // tests run left to right, so hasSession is reached only with a session and an application
        // that are both present.
        KwCmnPointer<QxApplication> application = QxApplication::instance();
        held = target != nullptr && !application.isNull() && application->hasSession(target);
    }
    // This value remains the answer when the session does not belong to the application, since
    // only the other branch replaces it.
    unsigned int status = cInternalClientSessionApi;
    if (!held) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "CApi",
                      "Trying to connect a session that has not been added to the application.");
    } else {
        // The flag can be true only when the target is not null, so the dereference needs no
        // further test.
        status = codeClientSessionApi(target->connect_API(connectSubscriptions, false));
    }
    *outStatus = QxClientTrace::unlessGood(cText, status);
    return 0;
}

// Unlike connecting, this does not ask whether the application holds the session; a handle that
// yields a session is enough. The refusal code passes through the error trace too, which the
// setter template does not do.
unsigned int QxCSessionDisconnect(void* session, unsigned int* outStatus) {
    static const char* const cText = "Session::disconnect(...) ";
    QxClientTrace::entry(cText);
    if (outStatus == nullptr) return cInternalClientSessionApi;
    QxClientSession* target = sessionOfClientSessionApi(session);
    *outStatus = QxClientTrace::onBad(cText, target == nullptr ? refusedClientSessionApi(session) : codeClientSessionApi(target->disconnect_API()));
    return 0;
}

// The handle's error comes back as the return value here, not through a status out-parameter. The
// out-pointer is tested before the handle, the reverse of the getter template, and a null one
// gives BadInternalError.
unsigned int QxCSessionIsConnected(void* session, bool* outConnected) {
    QxClientTrace::entry("Session::isConnected(...) ");
    if (outConnected == nullptr) return cInternalClientSessionApi;
    QxClientSession* target = sessionOfClientSessionApi(session);
    if (target == nullptr) {
        *outConnected = false;
        // The flag was set to false first, so a caller that ignores the return value reads "not
        // connected" and not an uninitialised value.
        return refusedClientSessionApi(session);
    }
    *outConnected = target->isConnected_API();
    return 0;
}

unsigned int QxCSessionGetDiagnosticInfo(void* session, unsigned int* outConnectCount) {
    QxClientTrace::entry("Session::getDiagnosticInformation(...) ");
    QxClientSession* target = sessionOfClientSessionApi(session);
    if (target == nullptr) return QxHandles::refusal(session, cInvalidArgumentClientSessionApi);
    // The out-pointer goes to the core as given, and the core's status is the return value.
    return codeClientSessionApi(target->getDiagnosticInformation(outConnectCount));
}

unsigned int QxCSessionGetUrl(void* session, char** outUrl) {
    return textGetterClientSessionApi(session, outUrl, [](QxClientSession* s) { return s->getUrl_API(); });
}

// A null url is turned into an empty string before it reaches the core. The setters for the name
// and the security policies pass their pointer on unchanged, null included.
unsigned int QxCSessionSetUrl(void* session, const char* url) {
    return setterClientSessionApi(session, "Session::setUrl() ",
                  [&](QxClientSession* s) { return s->setUrl_API(url == nullptr ? "" : url); });
}

unsigned int QxCSessionGetSessionTimeout(void* session, double* outTimeout) {
    return getterClientSessionApi(session, outTimeout, [](QxClientSession* s) { return s->getSessionTimeout_API(); });
}

unsigned int QxCSessionSetSessionTimeout(void* session, double timeout) {
    return setterClientSessionApi(session, "Session::setSessionTimeout() ",
                  [&](QxClientSession* s) { return s->setSessionTimeout_API(timeout); });
}

// Reads a different core value from QxCSessionGetSessionTimeout. In OPC UA a server may grant
// another timeout than the one requested, so the two need not be equal.
unsigned int QxCSessionGetRevisedSessionTimeout(void* session, double* outTimeout) {
    return getterClientSessionApi(session, outTimeout, [](QxClientSession* s) { return s->getRevisedSessionTimeout_API(); });
}

unsigned int QxCSessionGetMessageSecurityMode(void* session, unsigned int* outMode) {
    return getterClientSessionApi(session, outMode,
                  [](QxClientSession* s) { return static_cast<unsigned int>(s->getMessageSecurityMode_API()); });
}

// The cast does not test the number; the caller gets whatever status the core answers for it.
unsigned int QxCSessionSetMessageSecurityMode(void* session, unsigned int mode) {
    return setterClientSessionApi(session, "Session::setMessageSecurityMode() ", [&](QxClientSession* s) {
        return s->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(mode));
    });
}

unsigned int QxCSessionGetSecurityPolicy(void* session, char** outPolicyUri) {
    return textGetterClientSessionApi(session, outPolicyUri, [](QxClientSession* s) { return s->getSecurityPolicy_API(); });
}

unsigned int QxCSessionSetSecurityPolicy(void* session, const char* policyUri) {
    return setterClientSessionApi(session, "Session::setSecurityPolicy() ",
                  [&](QxClientSession* s) { return s->setSecurityPolicy_API(policyUri); });
}

// Mode and policy go to the core in one call, so one status covers the pair. This follows the
// pattern of the operations, with an entry record and a status out-parameter, and returns 0
// whenever that pointer is given.
unsigned int QxCSessionSetSecurityConfiguration(void* session, unsigned int mode, const char* policyUri,
                                                unsigned int* outStatus) {
    static const char* const cText = "Session::setSecurityConfiguration(...) ";
    QxClientTrace::entry(cText);
    if (outStatus == nullptr) return cInternalClientSessionApi;
    QxClientSession* target = sessionOfClientSessionApi(session);
    const unsigned int status =
        target == nullptr ? refusedClientSessionApi(session)
                          : codeClientSessionApi(target->setSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(mode),
                                                                      policyUri));
    *outStatus = QxClientTrace::onBad(cText, status);
    return 0;
}

// The null error text means that a bad status is returned without an error record. The same holds
// for the other calls below that pass null there.
unsigned int QxCSessionSetUserAuthenticationInfo(void* session, const UserAuthenticationTokenStruct* token) {
    return setterClientSessionApi(session, nullptr, [&](QxClientSession* s) { return s->setUserAuthenticationInfo_API(token); });
}

unsigned int QxCSessionSetUserIdentityToken(void* session, const UserIdentityTokenStruct* token) {
    return setterClientSessionApi(session, nullptr, [&](QxClientSession* s) { return s->setUserIdentityToken_API(token); });
}

// There is no status here: null is the answer for a handle without a session. Otherwise the core's
// pointer is returned as it is, without the copy that the text getters make.
UserIdentityTokenStruct* QxCSessionGetUserIdentityTokenHandle(void* session) {
    QxClientSession* target = sessionOfClientSessionApi(session);
    return target == nullptr ? nullptr : target->getUserIdentityTokenHandle_API();
}

unsigned int QxCSessionGetUserSecurityPolicy(void* session, char** outPolicyUri) {
    return textGetterClientSessionApi(session, outPolicyUri, [](QxClientSession* s) { return s->getUserSecurityPolicy_API(); });
}

unsigned int QxCSessionSetUserSecurityPolicy(void* session, const char* policyUri) {
    return setterClientSessionApi(session, "Session::setUserSecurityPolicy() ",
                  [&](QxClientSession* s) { return s->setUserSecurityPolicy_API(policyUri); });
}

unsigned int QxCSessionImpersonateDifferentUser(void* session, const UserIdentityTokenStruct* token,
                                                const char* userPolicyUri, unsigned int localeCount,
                                                const char** locales) {
    // The last argument is fixed to false, so callers of this function have no say in it.
    return setterClientSessionApi(session, nullptr, [&](QxClientSession* s) {
        return s->impersonateDifferentUser_API(token, userPolicyUri, localeCount, locales, false);
    });
}

// Follows the identity token getter: null for a handle without a session, otherwise the core's own
// pointer and no copy.
NodeIdStruct* QxCSessionGetSessionIdHandle(void* session) {
    QxClientSession* target = sessionOfClientSessionApi(session);
    return target == nullptr ? nullptr : target->getSessionIdHandle_API();
}

unsigned int QxCSessionGetName(void* session, char** outName) {
    return textGetterClientSessionApi(session, outName, [](QxClientSession* s) {
        // getName_API fills a string passed by reference, while the text getter expects a returned
        // value. The local string bridges the two.
        std::string name;
        s->getName_API(name);
        return name;
    });
}

unsigned int QxCSessionSetName(void* session, const char* name) {
    return setterClientSessionApi(session, "Session::setName() ", [&](QxClientSession* s) { return s->setName_API(name); });
}

// The core fills length and bytes in one call, which the single-value getter cannot express. A
// return of 0 says only that the handle yielded a session.
unsigned int QxCSessionGetServerCertificate(void* session, unsigned int* outLength, unsigned char** outBytes) {
    QxClientSession* target = sessionOfClientSessionApi(session);
    if (target == nullptr) return refusedClientSessionApi(session);
    target->getServerCertificate_API(outLength, outBytes);
    return 0;
}

unsigned int QxCSessionSetServerCertificate(void* session, unsigned int length, const unsigned char* bytes) {
    return setterClientSessionApi(session, "Session::setServerCertificate() ",
                  [&](QxClientSession* s) { return s->setServerCertificate_API(length, bytes); });
}

unsigned int QxCSessionGetNetworkTimeout(void* session, unsigned int* outTimeout) {
    return getterClientSessionApi(session, outTimeout, [](QxClientSession* s) { return s->getNetworkTimeout_API(); });
}

unsigned int QxCSessionSetNetworkTimeout(void* session, unsigned int timeout) {
    return setterClientSessionApi(session, "Session::setNetworkTimeout() ",
                  [&](QxClientSession* s) { return s->setNetworkTimeout_API(timeout); });
}

unsigned int QxCSessionGetAutoReconnectInterval(void* session, unsigned int* outInterval) {
    return getterClientSessionApi(session, outInterval, [](QxClientSession* s) { return s->getAutoReconnectInterval_API(); });
}

unsigned int QxCSessionSetAutoReconnectInterval(void* session, unsigned int interval) {
    // The text of this record ends in "_API()", as does the one of the connection monitoring
    // interval, unlike the other setters. Searches in a trace need this exact spelling.
    return setterClientSessionApi(session, "Session::setAutoReconnectInterval_API() ",
                  [&](QxClientSession* s) { return s->setAutoReconnectInterval_API(interval); });
}

unsigned int QxCSessionGetConnectionMonitoringInterval(void* session, unsigned int* outInterval) {
    return getterClientSessionApi(session, outInterval, [](QxClientSession* s) { return s->getConnectionMonitoringInterval_API(); });
}

unsigned int QxCSessionSetConnectionMonitoringInterval(void* session, unsigned int interval) {
    return setterClientSessionApi(session, "Session::setConnectionMonitoringInterval_API() ",
                  [&](QxClientSession* s) { return s->setConnectionMonitoringInterval_API(interval); });
}

// A getter that runs through the setter template, because the core answers a status and receives
// both out-pointers itself.
unsigned int QxCSessionGetPreferredLocales(void* session, unsigned int* outCount, char*** outLocales) {
    return setterClientSessionApi(session, nullptr, [&](QxClientSession* s) { return s->getPreferredLocales_API(outCount, outLocales); });
}

unsigned int QxCSessionSetPreferredLocales(void* session, unsigned int count, const char** locales) {
    return setterClientSessionApi(session, "Session::setPreferredLocales() ",
                  [&](QxClientSession* s) { return s->setPreferredLocales_API(count, locales); });
}

// The table goes through handleOf, so the out-parameter receives a handle and not the core's own
// pointer. It is left unwritten when the function returns an error.
unsigned int QxCSessionGetNamespaceTable(void* session, void** outTable) {
    QxClientSession* target = sessionOfClientSessionApi(session);
    if (target == nullptr) return refusedClientSessionApi(session);
    if (outTable == nullptr) return cInvalidArgumentClientSessionApi;
    *outTable = QxHandles::handleOf(target->getNamespaceTable_API());
    return 0;
}

unsigned int QxCSessionUpdateNamespaceTable(void* session) {
    return setterClientSessionApi(session, nullptr, [](QxClientSession* s) { return s->updateNamespaceTable_API(); });
}

// The order of the out-parameters differs: count first here, ids first in the core call. The count
// is 64 bits wide, while the locale count above is an unsigned int.
unsigned int QxCSessionGetDataTypeNodeIds(void* session, unsigned long long* outCount, NodeIdStruct** outIds) {
    return setterClientSessionApi(session, nullptr,
                  [&](QxClientSession* s) { return s->getDataTypeDescriptionNodeIds_API(outIds, outCount); });
}

unsigned int QxCSessionGetDataTypeDescription(void* session, const NodeIdStruct* dataTypeId, void** outDescription) {
    QxClientSession* target = sessionOfClientSessionApi(session);
    if (target == nullptr) return refusedClientSessionApi(session);
    // The order of the tests decides the code: with a live session, a null id and a null
    // out-pointer together give BadInternalError, and a null out-pointer alone gives
    // BadInvalidArgument.
    if (dataTypeId == nullptr) return cInternalClientSessionApi;
    if (outDescription == nullptr) return cInvalidArgumentClientSessionApi;
    *outDescription = QxHandles::handleOf(target->getDataTypeDescription_API(dataTypeId));
    // Returned whatever the lookup yielded, so the caller has to look at the handle itself and not
    // only at this value.
    return 0;
}

unsigned int QxCSessionSetServiceTimeout(void* session, unsigned int group, unsigned int timeout) {
    return setterClientSessionApi(session, nullptr, [&](QxClientSession* s) {
        return s->setServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(group), timeout);
    });
}

// The core's value is returned without a status, so for a live session and a given out-pointer the
// answer is 0 for whatever group number is passed.
unsigned int QxCSessionGetServiceTimeout(void* session, unsigned int group, unsigned int* outTimeout) {
    return getterClientSessionApi(session, outTimeout,
                  [&](QxClientSession* s) { return s->getServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(group)); });
}
