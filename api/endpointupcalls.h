/* Slots 1 to 12 of the server callback table: the up-calls through which
 * the core reaches the twins of its endpoints and sessions. They follow the
 * frame of api/serverupcalls.h: the twin of the first argument (and of the
 * further core objects) through QxGetApiHandle, one virtual operation, every
 * reference given back, no lock held while the application runs. Records
 * go in as views for the call, certificates as ByteString copies, texts as
 * strings (null as ""). An exception of the application's operation is
 * caught with an Error record: BadUnexpectedError (0x80010000) where the
 * slot answers a status. Without a twin of the expected class a status slot
 * answers BadInternalError (0x80020000) with an Error record, and a request
 * the slot was handed is completed so that its call does not hang. */
#ifndef VELQUIN_ENDPOINTUPCALLS_H_
#define VELQUIN_ENDPOINTUPCALLS_H_

#include "ostrik_export.h"

class ApplicationDescriptionStruct;
class ByteStringStruct;
class NodeIdStruct;
class SignatureDataStruct;
class SignedSoftwareCertificateStruct;
class UserIdentityTokenStruct;

OSTRIK_BEGIN_EXTERN_C

/* Slot 1: Endpoint::onAuthenticateUser with views on the records (a null
 * record as a null pointer), the session's twin and the core's out-pointer
 * of the user group index; its status decides the activation. */
OSTRIK_EXPORT unsigned int _QxSEndpointAuthenticate(void* endpoint, UserIdentityTokenStruct* token,
                                                    SignatureDataStruct* signature, void* session,
                                                    ApplicationDescriptionStruct* clientDescription,
                                                    unsigned int* userGroupIndex);
// Slot 2: Endpoint::onCreateSession with the session's twin; its status decides the CreateSession.
OSTRIK_EXPORT unsigned int _QxSEndpointOnCreateSession(void* endpoint, void* session);
/* Slot 3: Endpoint::handleDeleteSession with the request's twin; its status
 * is dropped. When the application cannot be asked (no twin) or its
 * operation throws, the request is completed here. */
OSTRIK_EXPORT void _QxSEndpointHandleDeleteSession(void* endpoint, void* request);
// Slot 4: Endpoint::onInvalidCertificate; its status is passed back (the core does not act on it).
OSTRIK_EXPORT unsigned int _QxSEndpointOnInvalidCertificate(void* endpoint, unsigned int status,
                                                            const ByteStringStruct* certificate,
                                                            const char* securityPolicyUri, unsigned int securityMode);
// Slot 5: Endpoint::onSecureChannelOpened.
OSTRIK_EXPORT void _QxSEndpointOnSecureChannelOpened(void* endpoint, unsigned int status, const char* secureChannelId,
                                                     const ByteStringStruct* clientCertificate, const char* thumbprint,
                                                     unsigned int requestType, const char* securityPolicyUri,
                                                     unsigned int securityMode, double requestedLifetime);
// Slot 6: Endpoint::onSessionCreated with the two texts in the order received and the session's twin.
OSTRIK_EXPORT void _QxSEndpointOnSessionCreated(void* endpoint, unsigned int status, const char* clientAuditEntryId,
                                                const char* secureChannelId, const ByteStringStruct* clientCertificate,
                                                const char* thumbprint, void* session);
// Slot 7: as slot 6, with the endpoint URL the client asked for last.
OSTRIK_EXPORT void _QxSEndpointOnUrlMismatch(void* endpoint, unsigned int status, const char* clientAuditEntryId,
                                             const char* secureChannelId, const ByteStringStruct* clientCertificate,
                                             const char* thumbprint, void* session, const char* endpointUrl);
/* Slot 8: Endpoint::onSessionActivated with a view on the session id, one
 * view per software certificate in array order and a view on the token. */
OSTRIK_EXPORT void _QxSEndpointOnSessionActivated(void* endpoint, unsigned int status, const NodeIdStruct* sessionId,
                                                  const char* clientAuditEntryId, unsigned int certificateCount,
                                                  SignedSoftwareCertificateStruct* certificates,
                                                  UserIdentityTokenStruct* token);
// Slot 9: Session::onDeleteContinuationPoint with the point's twin.
OSTRIK_EXPORT void _QxSSessionOnDeleteContinuationPoint(void* session, unsigned int type, void* continuationPoint);
// Slots 10 and 11: Session::onRegisterNodes / onUnregisterNodes with NodeId copies in array order.
OSTRIK_EXPORT unsigned int _QxSSessionOnRegisterNodes(void* session, unsigned int count, const NodeIdStruct* nodeIds);
OSTRIK_EXPORT unsigned int _QxSSessionOnUnregisterNodes(void* session, unsigned int count,
                                                        const NodeIdStruct* nodeIds);
// Slot 12: Session::onTransactionCancelled.
OSTRIK_EXPORT void _QxSSessionOnRequestCancelled(void* session, unsigned int status, unsigned int requestHandle,
                                                 const char* clientAuditEntryId);

OSTRIK_END_EXTERN_C

#endif
