/* The flat functions of server endpoints: URL, restriction, security
 * configurations, user token policies and user certificate locations while
 * closed; open and close; the endpoint's sessions. Each forwards to one
 * QxServerEndpoint operation, called as the endpoint class defines it.
 *
 * Texts are handed out as copies from the installed allocator (freed with
 * QxFreeMemory). The traced operations answer in out-status form (status in
 * the last parameter, 0 returned; a null status pointer returns
 * BadInternalError). A null endpoint handle, or a null out-pointer, answers
 * BadInternalError everywhere, never a dereference. */
#ifndef QX_SERVER_ENDPOINT_API_H_
#define QX_SERVER_ENDPOINT_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

class ByteStringStruct;
class UserTokenPolicyStruct;

OSTRIK_BEGIN_EXTERN_C

OSTRIK_EXPORT unsigned int QxSEndpointGetUrl(void* endpoint, char** url);
OSTRIK_EXPORT unsigned int QxSEndpointGetIsOpen(void* endpoint, unsigned char* isOpen);
// Good with the validation's status written; a null status pointer: BadInternalError.
OSTRIK_EXPORT unsigned int QxSEndpointValidateUserCertificate(void* endpoint, const ByteStringStruct* certificate,
                                                              unsigned int* status);
OSTRIK_EXPORT unsigned int QxSEndpointGetUserCertificateRevocationListLocation(void* endpoint, char** location);
OSTRIK_EXPORT unsigned int QxSEndpointGetUserCertificateTrustListLocation(void* endpoint, char** location);
OSTRIK_EXPORT unsigned int QxSEndpointGetUserCertificateIssuerListLocation(void* endpoint, char** location);

OSTRIK_EXPORT unsigned int QxSEndpointOpen(void* endpoint, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSEndpointClose(void* endpoint, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSEndpointAddSecurityConfiguration(void* endpoint, unsigned int messageSecurityMode,
                                                               const char* securityPolicyUri, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSEndpointAddUserTokenPolicy(void* endpoint, const UserTokenPolicyStruct* policy,
                                                         unsigned int* status);
OSTRIK_EXPORT unsigned int QxSEndpointSetRestrictToSingleInterface(void* endpoint, bool restrictToInterface,
                                                                   unsigned int* status);

/* Entry record only: the sessions in ascending id order (installed
 * allocator), one core reference each; and the restriction flag. */
OSTRIK_EXPORT unsigned int QxSEndpointGetSessions(void* endpoint, unsigned int* count, void*** sessions);
OSTRIK_EXPORT unsigned int QxSEndpointIsRestrictedToSingleInterface(void* endpoint, unsigned char* restricted);

// Traced setters: the core's status, the error record for a bad one.
OSTRIK_EXPORT unsigned int QxSEndpointSetUrl(void* endpoint, const char* url);
OSTRIK_EXPORT unsigned int QxSEndpointSetUserCertificateRevocationListLocation(void* endpoint, const char* path);
OSTRIK_EXPORT unsigned int QxSEndpointSetUserCertificateTrustListLocation(void* endpoint, const char* path);
OSTRIK_EXPORT unsigned int QxSEndpointSetUserCertificateIssuerListLocation(void* endpoint, const char* path);

OSTRIK_END_EXTERN_C

#endif
