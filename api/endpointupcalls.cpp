/*
 * Turns plain C calls from the core into C++ method calls on the API objects that stand for its
 * endpoints and sessions. Each entry point runs its work as a lambda inside a guard, looks up the
 * twin of its first argument, converts the raw arguments and then calls one operation on that
 * twin. Slots with a result go through the status guard and answer with a status code, while the
 * others go through the notification guard and drop the call when the twin is missing. Views and
 * twin references live on the lambda's stack, so they end with the up-call. A delete-session
 * request is the exception to simple dropping, because it has to be completed even when the
 * application was not reached.
 */
#include "api/endpointupcalls.h"
#include "core/types/nodeidstruct.h"
#include "core/types/signaturedatastruct.h"

#include <exception>
#include <string>
#include <vector>

#include "api/server/endpoint.h"
#include "api/server/session.h"
#include "api/server/transactions.h"
#include "api/upcallframe.h"
#include "api/values/bytestring.h"
#include "api/values/applicationdescription.h"
#include "api/values/nodeid.h"
#include "api/values/signaturedata.h"
#include "api/values/signedsoftwarecertificate.h"
#include "api/values/useridentitytoken.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerTransactionApi.h"
#include "core/types/bytestringstruct.h"
#include "nalto_log.h"
#include "nalto_stringstream.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"

namespace {

/* The twin of a core object as class T, with the one reference
 * QxGetApiHandle handed out, given back when the up-call ends (declared
 * first, released last). A twin of another class than T counts as none. */
template <class T>
class TwinEndpointUpcalls : private Velquin::UpcallFrame::TwinReference {
public:
    explicit TwinEndpointUpcalls(void* coreObject) : TwinReference(coreObject) {}
    // The pointer is borrowed: it stays valid only as long as this object lives. It is null when
    // there is no twin or the twin is of another class, so callers test it before use or pass the
    // null on deliberately.
    T* get() const { return as<T>(); }
};

// The caller supplies the end of the sentence because the outcome differs from slot to slot: a
// refusal, a status answer or a dropped notification.
void logNoTwinEndpointUpcalls(const char* upcall, const char* object, const char* consequence) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                  upcall << ": the core " << object << " has no public twin of the expected class; " << consequence);
}

// Runs body, the application's operation inside; an exception becomes an Error record and BadUnexpectedError.
template <class Body>
unsigned int statusCallEndpointUpcalls(const char* upcall, Body body) {
    // The lambda's own result becomes the slot's answer when it ends normally, so an early return
    // inside the body, such as BadInternalError for a missing twin, reaches the core unchanged.
    return Velquin::UpcallFrame::guardedStatus(upcall, body);
}

// Runs a body that has no status to give. The result is false when an exception cut the body
// short; an early return inside the body still counts as a normal end, so a caller that must know
// whether the application was reached needs a flag of its own.
template <class Body>
bool notificationEndpointUpcalls(const char* upcall, Body body) {
    return Velquin::UpcallFrame::guarded(upcall, ".", body);
}

// A notification to the twin of class T; without one it is dropped with an Error record.
template <class T, class Call>
void noticeEndpointUpcalls(const char* upcall, void* core, const char* object, Call call) {
    // The twin look-up and the argument conversion inside call run under the guard too, so an
    // exception from building a string or a vector is held back from the core just like one from
    // the application. The result is ignored, since a notification has no way to report failure.
    notificationEndpointUpcalls(upcall, [&]() {
        TwinEndpointUpcalls<T> twin(core);  // declared first, released last
        if (twin.get() == nullptr) {
            logNoTwinEndpointUpcalls(upcall, object, "the notification is dropped.");
            return;
        }
        call(*twin.get());
    });
}

// Constructing a std::string from a null pointer is undefined, hence the test. The application
// cannot tell an absent text from an empty one.
std::string textEndpointUpcalls(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

// A copy of the core's certificate; absent or unreadable bytes give an empty one.
void copyCertificateEndpointUpcalls(const char* upcall, const ByteStringStruct* record, Velquin::ByteString& copy) {
    // Leaves copy as the caller constructed it, so a null record, a zero length and a missing data
    // pointer all look the same to the application, and no record is logged for them.
    if (record == nullptr || record->getLength() == 0 || record->getData() == nullptr) return;
    if (!copy.init(record->getLength(), record->getData()))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                      upcall << ": no memory for a copy of the " << record->getLength()
                             << "-byte certificate; the application is handed an empty one.");
}

// Completes a delete-session request that the application could not be handed; its deletion would wait for ever.
void completeUnhandledEndpointUpcalls(const char* upcall, void* request) {
    unsigned int status = 0;
    // Two results come back: the return value says whether the completion call itself worked, and
    // status is filled through the pointer. The log names the first when it is nonzero and
    // otherwise the second, so a failed call is not hidden behind a status still at 0.
    const unsigned int call = QxSDataRequestComplete(request, &status);
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                  upcall << ": the delete-session request was completed without the application (completion "
                         << QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(call != 0 ? call : status))
                         << ").");
}

// Shared body of the register and unregister slots. The operation is a template argument, so the
// two differ only in the member pointer they name, and the call through that pointer still reaches
// an application's override of a virtual method.
template <tagEnumStatusCode (Velquin::Server::Session::*Operation)(const std::vector<Velquin::NodeId>&)>
unsigned int nodesCallEndpointUpcalls(const char* upcall, void* session, unsigned int count, const NodeIdStruct* nodeIds) {
    return statusCallEndpointUpcalls(upcall, [&]() -> unsigned int {
        TwinEndpointUpcalls<Velquin::Server::Session> twin(session);
        if (twin.get() == nullptr) {
            logNoTwinEndpointUpcalls(upcall, "session", "the call is answered with BadInternalError.");
            return OpcUa_BadInternalError;
        }
        // A null array is accepted when count is 0: the loop is then skipped and the application
        // is called with an empty vector. Only a positive count without an array is refused,
        // before anything is read from it.
        if (count > 0 && nodeIds == nullptr) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                          upcall << ": " << count << " node ids announced without an array; the call is answered "
                                 << "with BadInvalidArgument.");
            return OpcUa_BadInvalidArgument;
        }
        std::vector<Velquin::NodeId> ids(count);
        for (unsigned int i = 0; i < count; ++i) {
            Velquin::InnerNodeId view;
            // The view only wraps the core's record so that set() can read it; the cast is needed
            // because initInner takes a non-const pointer. The application gets the copies in ids,
            // not the core's memory.
            view.initInner(const_cast<NodeIdStruct*>(&nodeIds[i]));
            const tagEnumStatusCode copied = ids[i].set(&view);
            // The top two bits of an OPC UA status carry its severity, so both uncertain and bad
            // results stop the loop. For example, 0x80020000 masked with 0xC0000000 gives
            // 0x80000000, which is nonzero, while a good code gives 0. If the third of five ids
            // fails, the application is not called at all and sees no partial list.
            if ((static_cast<unsigned int>(copied) & 0xC0000000u) != 0) {
                NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                              upcall << ": node id " << i << " could not be copied ("
                                     << QxGetEnumStatusCodeString(copied) << "); the call is answered with it.");
                return static_cast<unsigned int>(copied);
            }
        }
        // Reached only with a complete list: ids[i] matches nodeIds[i], so order and duplicates
        // are kept as the core sent them.
        return static_cast<unsigned int>((twin.get()->*Operation)(ids));
    });
}

}  // namespace

unsigned int _QxSEndpointAuthenticate(void* endpoint, UserIdentityTokenStruct* token, SignatureDataStruct* signature,
                                      void* session, ApplicationDescriptionStruct* clientDescription,
                                      unsigned int* userGroupIndex) {
    static const char* const upcall = "_QxSEndpointAuthenticate";
    return statusCallEndpointUpcalls(upcall, [&]() -> unsigned int {
        // The views are set up even for null records, but the call below tests the original
        // pointers and passes null instead of the view. The application can thus tell a missing
        // token, signature or client description from an empty one.
        Velquin::InnerUserIdentityToken tokenView;
        tokenView.initInner(token);
        Velquin::InnerSignatureData signatureView;
        signatureView.initInner(signature);
        TwinEndpointUpcalls<Velquin::Server::Endpoint> twin(endpoint);
        if (twin.get() == nullptr) {
            logNoTwinEndpointUpcalls(upcall, "endpoint", "the activation is refused with BadInternalError.");
            return OpcUa_BadInternalError;
        }
        // A missing session twin does not refuse the activation here: unlike the endpoint's twin
        // it is not checked, and the application receives a null session pointer.
        TwinEndpointUpcalls<Velquin::Server::Session> sessionTwin(session);
        Velquin::InnerApplicationDescription clientView;
        clientView.initInner(clientDescription);
        // The out-pointer for the group index goes through untouched, so whatever the application
        // writes lands directly in the core's variable. The views are valid only during this call,
        // and an application that needs the data later must copy it.
        return static_cast<unsigned int>(twin.get()->onAuthenticateUser(
            token != nullptr ? &tokenView : nullptr, signature != nullptr ? &signatureView : nullptr, sessionTwin.get(),
            clientDescription != nullptr ? &clientView : nullptr, userGroupIndex));
    });
}

unsigned int _QxSEndpointOnCreateSession(void* endpoint, void* session) {
    static const char* const upcall = "_QxSEndpointOnCreateSession";
    return statusCallEndpointUpcalls(upcall, [&]() -> unsigned int {
        TwinEndpointUpcalls<Velquin::Server::Endpoint> twin(endpoint);
        if (twin.get() == nullptr) {
            logNoTwinEndpointUpcalls(upcall, "endpoint", "the session is refused with BadInternalError.");
            return OpcUa_BadInternalError;
        }
        // The session's twin may be null here and is passed on as such; only a missing endpoint
        // twin refuses the session outright.
        TwinEndpointUpcalls<Velquin::Server::Session> sessionTwin(session);
        return static_cast<unsigned int>(twin.get()->onCreateSession(sessionTwin.get()));
    });
}

void _QxSEndpointHandleDeleteSession(void* endpoint, void* request) {
    static const char* const upcall = "_QxSEndpointHandleDeleteSession";
    // Without a request there is nothing to ask about and nothing to complete, so the slot ends
    // before any look-up or log record.
    if (request == nullptr) return;
    // Two flags are needed because the body can end early in two ways. With a missing twin the
    // body returns normally, so returned is true but handed stays false; with a throwing
    // application handed is true but returned is false. Either one leads to the completion at the
    // end.
    bool handed = false;
    const bool returned = notificationEndpointUpcalls(upcall, [&]() {
        TwinEndpointUpcalls<Velquin::Server::Endpoint> twin(endpoint);
        if (twin.get() == nullptr) {
            logNoTwinEndpointUpcalls(upcall, "endpoint", "the application cannot be asked about the session.");
            return;
        }
        TwinEndpointUpcalls<Velquin::Server::DeleteSessionRequest> requestTwin(request);
        if (requestTwin.get() == nullptr) {
            logNoTwinEndpointUpcalls(upcall, "delete-session request", "the application cannot be asked about the session.");
            return;
        }
        // Set before the call, not after it: from here on the request counts as handed over, and a
        // throw is recognised by the guard's result alone.
        handed = true;
        // The ObjectPointer holds a reference of its own, so the application may keep the request
        // and complete it after this up-call has returned. The returned status is not read: once
        // the operation ends without an exception, completing the request is the application's
        // task, even if it answered with a bad status.
        twin.get()->handleDeleteSession(Velquin::ObjectPointer<Velquin::Server::DeleteSessionRequest>(requestTwin.get()));
    });
    /* An application that threw may not have completed the request: the
     * deletion must not wait for ever. Completing one that was completed
     * already changes nothing. */
    if (!handed || !returned) completeUnhandledEndpointUpcalls(upcall, request);
}

unsigned int _QxSEndpointOnInvalidCertificate(void* endpoint, unsigned int status, const ByteStringStruct* certificate,
                                              const char* securityPolicyUri, unsigned int securityMode) {
    static const char* const upcall = "_QxSEndpointOnInvalidCertificate";
    return statusCallEndpointUpcalls(upcall, [&]() -> unsigned int {
        TwinEndpointUpcalls<Velquin::Server::Endpoint> twin(endpoint);
        if (twin.get() == nullptr) {
            logNoTwinEndpointUpcalls(upcall, "endpoint", "the call is answered with BadInternalError.");
            return OpcUa_BadInternalError;
        }
        Velquin::ByteString copy;
        // The copy is passed even when the core gave no certificate; the application then sees an
        // empty ByteString.
        copyCertificateEndpointUpcalls(upcall, certificate, copy);
        return static_cast<unsigned int>(
            twin.get()->onInvalidCertificate(static_cast<tagEnumStatusCode>(status), copy, textEndpointUpcalls(securityPolicyUri),
                                             static_cast<tagEnumMessageSecurityMode>(securityMode)));
    });
}

void _QxSEndpointOnSecureChannelOpened(void* endpoint, unsigned int status, const char* secureChannelId,
                                       const ByteStringStruct* clientCertificate, const char* thumbprint,
                                       unsigned int requestType, const char* securityPolicyUri,
                                       unsigned int securityMode, double requestedLifetime) {
    static const char* const upcall = "_QxSEndpointOnSecureChannelOpened";
    noticeEndpointUpcalls<Velquin::Server::Endpoint>(upcall, endpoint, "endpoint", [&](Velquin::Server::Endpoint& object) {
        Velquin::ByteString copy;
        copyCertificateEndpointUpcalls(upcall, clientCertificate, copy);
        // The address of the local copy is never null, so a missing certificate shows as an empty
        // ByteString rather than a null pointer. The copy is destroyed when the lambda ends, so an
        // application must not keep the pointer.
        object.onSecureChannelOpened(static_cast<tagEnumStatusCode>(status), textEndpointUpcalls(secureChannelId), &copy,
                                     textEndpointUpcalls(thumbprint), static_cast<tagEnumOpenRequest>(requestType),
                                     textEndpointUpcalls(securityPolicyUri), static_cast<tagEnumMessageSecurityMode>(securityMode),
                                     requestedLifetime);
    });
}

void _QxSEndpointOnSessionCreated(void* endpoint, unsigned int status, const char* clientAuditEntryId,
                                  const char* secureChannelId, const ByteStringStruct* clientCertificate,
                                  const char* thumbprint, void* session) {
    static const char* const upcall = "_QxSEndpointOnSessionCreated";
    noticeEndpointUpcalls<Velquin::Server::Endpoint>(upcall, endpoint, "endpoint", [&](Velquin::Server::Endpoint& object) {
        // Held for the length of the lambda so that the raw session pointer stays valid during the
        // call. A session without a twin does not drop the notification; the application gets null
        // in its place.
        TwinEndpointUpcalls<Velquin::Server::Session> sessionTwin(session);
        Velquin::ByteString copy;
        copyCertificateEndpointUpcalls(upcall, clientCertificate, copy);
        object.onSessionCreated(static_cast<tagEnumStatusCode>(status), textEndpointUpcalls(clientAuditEntryId), textEndpointUpcalls(secureChannelId),
                                &copy, textEndpointUpcalls(thumbprint), sessionTwin.get());
    });
}

void _QxSEndpointOnUrlMismatch(void* endpoint, unsigned int status, const char* clientAuditEntryId,
                               const char* secureChannelId, const ByteStringStruct* clientCertificate,
                               const char* thumbprint, void* session, const char* endpointUrl) {
    static const char* const upcall = "_QxSEndpointOnUrlMismatch";
    noticeEndpointUpcalls<Velquin::Server::Endpoint>(upcall, endpoint, "endpoint", [&](Velquin::Server::Endpoint& object) {
        TwinEndpointUpcalls<Velquin::Server::Session> sessionTwin(session);
        Velquin::ByteString copy;
        copyCertificateEndpointUpcalls(upcall, clientCertificate, copy);
        // Both status and URL are handed on as received, and nothing is returned: the application
        // can observe the mismatch here but cannot decide about it.
        object.onUrlMismatch(static_cast<tagEnumStatusCode>(status), textEndpointUpcalls(clientAuditEntryId), textEndpointUpcalls(secureChannelId),
                             &copy, textEndpointUpcalls(thumbprint), sessionTwin.get(), textEndpointUpcalls(endpointUrl));
    });
}

void _QxSEndpointOnSessionActivated(void* endpoint, unsigned int status, const NodeIdStruct* sessionId,
                                    const char* clientAuditEntryId, unsigned int certificateCount,
                                    SignedSoftwareCertificateStruct* certificates, UserIdentityTokenStruct* token) {
    static const char* const upcall = "_QxSEndpointOnSessionActivated";
    noticeEndpointUpcalls<Velquin::Server::Endpoint>(upcall, endpoint, "endpoint", [&](Velquin::Server::Endpoint& object) {
        Velquin::InnerNodeId sessionIdView;
        sessionIdView.initInner(const_cast<NodeIdStruct*>(sessionId));
        Velquin::InnerUserIdentityToken tokenView;
        tokenView.initInner(token);
        // Setting the count to 0 lets the rest run as for an empty list, so the activation is
        // still reported, only without certificates. The count is the slot's own by-value
        // parameter captured by reference, so the core's value is not changed.
        if (certificates == nullptr && certificateCount > 0) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                          upcall << ": " << certificateCount
                                 << " software certificates announced without an array; none is handed on.");
            certificateCount = 0;
        }
        // Created at full size and never resized afterwards, because pointers stores the addresses
        // of its elements and a reallocation would leave them dangling. With three certificates,
        // pointers[0] to pointers[2] refer to views[0] to views[2] in array order.
        std::vector<Velquin::InnerSignedSoftwareCertificate> views(certificateCount);
        std::vector<const Velquin::ISignedSoftwareCertificate*> pointers;
        pointers.reserve(certificateCount);
        for (unsigned int i = 0; i < certificateCount; ++i) {
            views[i].initInner(&certificates[i]);
            pointers.push_back(&views[i]);
        }
        object.onSessionActivated(static_cast<tagEnumStatusCode>(status), textEndpointUpcalls(clientAuditEntryId),
                                  sessionId != nullptr ? &sessionIdView : nullptr, pointers,
                                  token != nullptr ? &tokenView : nullptr);
    });
}

void _QxSSessionOnDeleteContinuationPoint(void* session, unsigned int type, void* continuationPoint) {
    static const char* const upcall = "_QxSSessionOnDeleteContinuationPoint";
    noticeEndpointUpcalls<Velquin::Server::Session>(upcall, session, "session", [&](Velquin::Server::Session& object) {
        // Declared before the release guard below, so it is destroyed after it: the twin is still
        // referenced when the guard's destructor touches it.
        TwinEndpointUpcalls<Velquin::Server::ContinuationPoint> point(continuationPoint);
        struct IteratorRelease {
            Velquin::Server::ContinuationPoint* point;
            // A Browse point leaving its session lets go of its iterator, also when an override kept it.
            ~IteratorRelease() {
                // The cast gives null both for a null point and for a point of another kind, so
                // only Browse points are affected. As this sits in a destructor, it runs after the
                // application's operation has returned and also while an exception from it
                // unwinds.
                Velquin::Server::BrowseContinuationPoint* browse = dynamic_cast<Velquin::Server::BrowseContinuationPoint*>(point);
                if (browse != nullptr) browse->releaseReferenceIterator();
            }
        } release{point.get()};
        // A point without a twin is handed on as an empty ObjectPointer and the type is still
        // reported, so an override has to test the pointer before using it.
        object.onDeleteContinuationPoint(static_cast<tagEnumContinuationPointType>(type),
                                         Velquin::ObjectPointer<Velquin::Server::ContinuationPoint>(point.get()));
    });
}

unsigned int _QxSSessionOnRegisterNodes(void* session, unsigned int count, const NodeIdStruct* nodeIds) {
    // The returned status is either the application's own or one set before it was reached: a
    // missing twin, a missing array or a failed id copy.
    return nodesCallEndpointUpcalls<&Velquin::Server::Session::onRegisterNodes>("_QxSSessionOnRegisterNodes", session, count, nodeIds);
}

unsigned int _QxSSessionOnUnregisterNodes(void* session, unsigned int count, const NodeIdStruct* nodeIds) {
    return nodesCallEndpointUpcalls<&Velquin::Server::Session::onUnregisterNodes>("_QxSSessionOnUnregisterNodes", session, count, nodeIds);
}

void _QxSSessionOnRequestCancelled(void* session, unsigned int status, unsigned int requestHandle,
                                   const char* clientAuditEntryId) {
    static const char* const upcall = "_QxSSessionOnRequestCancelled";
    noticeEndpointUpcalls<Velquin::Server::Session>(upcall, session, "session", [&](Velquin::Server::Session& object) {
        // The request handle is passed on unchanged as the number the core gave, with no twin
        // look-up; only the session is resolved to an object.
        object.onTransactionCancelled(static_cast<tagEnumStatusCode>(status), requestHandle, textEndpointUpcalls(clientAuditEntryId));
    });
}
