/*
 * Flat calls on a server endpoint pass through here: a void* handle is resolved to a live
 * QxServerEndpoint, pointers are checked, one core method runs, and its result goes back as a
 * number, a byte or a copied text. Two templates carry the traced work. outStatusServerEndpointApi
 * writes the operation's status through the last parameter and returns 0, while
 * setterServerEndpointApi returns the status itself. The getters, the certificate validation and
 * close spell out their own steps, since they differ in what they record or hand out. The code
 * keeps no state of its own between calls; what lasts is held by the endpoint.
 */
#include "capi/QxServerEndpointApi.h"

#include <string>

#include "capi/QxApiTrace.h"
#include "capi/QxHandles.h"
#include "capi/QxInit.h"
#include "core/server/qxserverendpoint.h"
#include "opcua_statuscodes.h"

namespace {

// The class part of the trace calls below, so a change here alters the trace output of all of them
// together.
constexpr const char* cClassServerEndpointApi = "Endpoint";

// The live endpoint behind a handle; null for a null, freed or other handle.
QxServerEndpoint* endpointOf(void* handle) { return QxHandles::as<QxServerEndpoint>(handle); }

// A copy of text for the caller: Good, or BadOutOfMemory with null written.
unsigned int handOutServerEndpointApi(const std::string& text, char** out) {
    *out = allocString(text.c_str());
    // The copy is made from c_str(), so it ends at the first NUL inside text. A null from
    // allocString is taken as the sign of failure, and the caller then finds null in *out as well
    // as the bad return code.
    return *out == nullptr ? static_cast<unsigned int>(OpcUa_BadOutOfMemory) : static_cast<unsigned int>(OpcUa_Good);
}

// Shape of the calls that answer through status. The entry record comes first, so a refused call
// leaves one too. call runs at most once, with a non-null endpoint, and before this function
// returns, which is what lets the lambdas below capture their arguments by reference.
template <typename F>
unsigned int outStatusServerEndpointApi(const char* method, void* handle, unsigned int* status, F call) {
    QxApiTrace::entry(cClassServerEndpointApi, method);
    // With nowhere to write the status, the code goes out as the return value. A nonzero return
    // therefore means that the operation was not tried, and no result record follows.
    if (status == nullptr) return OpcUa_BadInternalError;
    QxServerEndpoint* endpoint = endpointOf(handle);
    *status = endpoint == nullptr ? QxHandles::refusal(handle, OpcUa_BadInternalError)
                                  : static_cast<unsigned int>(call(endpoint));
    QxApiTrace::result(cClassServerEndpointApi, method, *status);
    // 0 says that *status was written, not that the operation went well: a refused handle also
    // ends here, with its code in *status.
    return 0;
}

// Shape of the setters: the status is the return value, so there is no out-pointer to check. A
// handle that does not resolve returns before setterResult, which sees just the calls that reached
// the core.
template <typename F>
unsigned int setterServerEndpointApi(const char* method, void* handle, F call) {
    QxServerEndpoint* target = endpointOf(handle);
    if (target == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    return QxApiTrace::setterResult(cClassServerEndpointApi, method, call(target));
}

}  // namespace

unsigned int QxSEndpointGetUrl(void* endpoint, char** url) {
    QxServerEndpoint* target = endpointOf(endpoint);
    // The handle is judged before the out-pointer, so a call with both wrong gets the refusal
    // code. Either early return leaves *url as the caller had it; past them it is written, with
    // the copy or with null.
    if (target == nullptr) return QxHandles::refusal(endpoint, OpcUa_BadInternalError);
    if (url == nullptr) return OpcUa_BadInternalError;
    return handOutServerEndpointApi(target->getUrl_API(), url);
}

// The answer is narrowed to a byte of exactly 1 or 0. The qualified call runs QxServerEndpoint's
// own getIsOpen_API, even for an object of a derived class that overrides it.
unsigned int QxSEndpointGetIsOpen(void* endpoint, unsigned char* isOpen) {
    QxServerEndpoint* target = endpointOf(endpoint);
    if (target == nullptr) return QxHandles::refusal(endpoint, OpcUa_BadInternalError);
    if (isOpen == nullptr) return OpcUa_BadInternalError;
    *isOpen = target->QxServerEndpoint::getIsOpen_API() ? 1 : 0;
    return OpcUa_Good;
}

// Two results come back: the return value tells whether the validation ran, and *status holds its
// verdict. A rejected certificate thus returns Good with a bad code in *status, so a caller has to
// read both.
unsigned int QxSEndpointValidateUserCertificate(void* endpoint, const ByteStringStruct* certificate,
                                                unsigned int* status) {
    QxServerEndpoint* target = endpointOf(endpoint);
    if (target == nullptr) return QxHandles::refusal(endpoint, OpcUa_BadInternalError);
    if (status == nullptr) return OpcUa_BadInternalError;
    *status = target->QxServerEndpoint::validateUserCertificate_API(certificate);
    return OpcUa_Good;
}

unsigned int QxSEndpointGetUserCertificateRevocationListLocation(void* endpoint, char** location) {
    QxServerEndpoint* target = endpointOf(endpoint);
    if (target == nullptr) return QxHandles::refusal(endpoint, OpcUa_BadInternalError);
    if (location == nullptr) return OpcUa_BadInternalError;
    // As with the URL, the caller receives its own copy, which a later change of the location in
    // the endpoint does not touch.
    return handOutServerEndpointApi(target->getUserCertificateRevocationListLocation_API(), location);
}

unsigned int QxSEndpointGetUserCertificateTrustListLocation(void* endpoint, char** location) {
    QxServerEndpoint* target = endpointOf(endpoint);
    if (target == nullptr) return QxHandles::refusal(endpoint, OpcUa_BadInternalError);
    if (location == nullptr) return OpcUa_BadInternalError;
    return handOutServerEndpointApi(target->getUserCertificateTrustListLocation_API(), location);
}

unsigned int QxSEndpointGetUserCertificateIssuerListLocation(void* endpoint, char** location) {
    QxServerEndpoint* target = endpointOf(endpoint);
    if (target == nullptr) return QxHandles::refusal(endpoint, OpcUa_BadInternalError);
    if (location == nullptr) return OpcUa_BadInternalError;
    return handOutServerEndpointApi(target->getUserCertificateIssuerListLocation_API(), location);
}

unsigned int QxSEndpointOpen(void* endpoint, unsigned int* status) {
    // Naming the class in the call switches off virtual dispatch, so an override in a derived
    // class is not run from here. Close does the same.
    return outStatusServerEndpointApi("open", endpoint, status, [](QxServerEndpoint* e) { return e->QxServerEndpoint::open_API(); });
}

// Written out instead of using outStatusServerEndpointApi because one status has to skip the
// result record. The order of the checks is the same, and a refused handle is still traced.
unsigned int QxSEndpointClose(void* endpoint, unsigned int* status) {
    static const char* const cMethod = "close";
    QxApiTrace::entry(cClassServerEndpointApi, cMethod);
    if (status == nullptr) return OpcUa_BadInternalError;
    QxServerEndpoint* target = endpointOf(endpoint);
    if (target == nullptr) {
        *status = QxHandles::refusal(endpoint, OpcUa_BadInternalError);
        QxApiTrace::result(cClassServerEndpointApi, cMethod, *status);
        return 0;
    }
    *status = static_cast<unsigned int>(target->QxServerEndpoint::close_API());
    /* BadInvalidState: the endpoint was not open (its open failed, or it was
     * never asked to). The caller learns so from the status; a close that
     * had nothing to close is no fault to record. */
    if (*status != OpcUa_BadInvalidState) QxApiTrace::result(cClassServerEndpointApi, cMethod, *status);
    return 0;
}

unsigned int QxSEndpointAddSecurityConfiguration(void* endpoint, unsigned int messageSecurityMode,
                                                 const char* securityPolicyUri, unsigned int* status) {
    return outStatusServerEndpointApi("addSecurityConfiguration", endpoint, status, [&](QxServerEndpoint* e) {
        // The number is cast to the enum without a range test, so a value outside the enum reaches
        // the core, and the core's status is the answer to it.
        return e->addSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(messageSecurityMode),
                                               securityPolicyUri);
    });
}

unsigned int QxSEndpointAddUserTokenPolicy(void* endpoint, const UserTokenPolicyStruct* policy, unsigned int* status) {
    return outStatusServerEndpointApi("addUserTokenPolicy", endpoint, status,
                     [&](QxServerEndpoint* e) { return e->addUserTokenPolicy_API(policy); });
}

unsigned int QxSEndpointSetRestrictToSingleInterface(void* endpoint, bool restrictToInterface,
                                                     unsigned int* status) {
    return outStatusServerEndpointApi("setRestrictToSingleInterface", endpoint, status,
                     [&](QxServerEndpoint* e) { return e->setRestrictToSingleInterface_API(restrictToInterface); });
}

unsigned int QxSEndpointGetSessions(void* endpoint, unsigned int* count, void*** sessions) {
    QxApiTrace::entry(cClassServerEndpointApi, "getSessions");
    QxServerEndpoint* target = endpointOf(endpoint);
    if (target == nullptr) return QxHandles::refusal(endpoint, OpcUa_BadInternalError);
    if (count == nullptr) return OpcUa_BadInternalError;
    // The core's status is returned directly, without a result record, so here a bad code arrives
    // as the return value and not through an out-parameter.
    return target->getSessions_API(count, sessions);
}

unsigned int QxSEndpointIsRestrictedToSingleInterface(void* endpoint, unsigned char* restricted) {
    // This trace name starts with a capital letter, unlike the other method names here, which
    // matters to anything that searches the trace by text.
    QxApiTrace::entry(cClassServerEndpointApi, "IsRestrictedToSingleInterface");
    QxServerEndpoint* target = endpointOf(endpoint);
    if (target == nullptr) return QxHandles::refusal(endpoint, OpcUa_BadInternalError);
    if (restricted == nullptr) return OpcUa_BadInternalError;
    *restricted = target->isRestrictedToSingleInterface_API() ? 1 : 0;
    return OpcUa_Good;
}

unsigned int QxSEndpointSetUrl(void* endpoint, const char* url) {
    // url goes to the core without a test here, so the answer to a null text is whatever status
    // setUrl_API gives. The three location setters below pass their path on in the same way.
    return setterServerEndpointApi("setUrl", endpoint, [&](QxServerEndpoint* e) { return e->setUrl_API(url); });
}

unsigned int QxSEndpointSetUserCertificateRevocationListLocation(void* endpoint, const char* path) {
    return setterServerEndpointApi("setUserCertificateRevocationListLocation", endpoint,
                  [&](QxServerEndpoint* e) { return e->setUserCertificateRevocationListLocation_API(path); });
}

unsigned int QxSEndpointSetUserCertificateTrustListLocation(void* endpoint, const char* path) {
    return setterServerEndpointApi("setUserCertificateTrustListLocation", endpoint,
                  [&](QxServerEndpoint* e) { return e->setUserCertificateTrustListLocation_API(path); });
}

unsigned int QxSEndpointSetUserCertificateIssuerListLocation(void* endpoint, const char* path) {
    return setterServerEndpointApi("setUserCertificateIssuerListLocation", endpoint,
                  [&](QxServerEndpoint* e) { return e->setUserCertificateIssuerListLocation_API(path); });
}
