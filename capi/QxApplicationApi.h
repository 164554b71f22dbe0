/* The flat functions of the application object: its handle, its life cycle,
 * its lists of client sessions, redundant client sessions and server
 * endpoints, its certificate paths, the discovery client calls, access
 * groups, discovery registration and the sharing switches.
 *
 * Each forwards to one operation of the one QxApplication and passes its
 * status on; the flat layer takes no lock and converts nothing. The traced
 * operations answer in out-status form: the status goes into the last
 * parameter and the function returns 0; a null status pointer returns
 * BadInternalError. A null application handle, or a null out-pointer that
 * the core would write through, answers BadInternalError as well (written
 * into the status where there is one), never a dereference. */
#ifndef QX_APPLICATION_API_H_
#define QX_APPLICATION_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

class AccessPatternStruct;
class ApplicationDescriptionStruct;
class ByteStringStruct;
class EndpointDescriptionStruct;
class PkiStoreConfigurationStruct;

OSTRIK_BEGIN_EXTERN_C

// The one application, with one core reference for the caller when asked.
OSTRIK_EXPORT void* QxBApplicationGetHandle(bool addReference);
// Gives back a reference of QxBApplicationGetHandle; null does nothing.
OSTRIK_EXPORT void QxBApplicationReleaseHandle(void* application);

OSTRIK_EXPORT unsigned int QxBApplicationInitialize(void* application, const ApplicationDescriptionStruct* description,
                                                    unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationUninitialize(void* application, unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationStart(void* application, unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationStop(void* application, unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationAddSession(void* application, void* session, unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationRemoveSession(void* application, void* session, unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationAddRedundantSession(void* application, void* session, unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationRemoveRedundantSession(void* application, void* session,
                                                                unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationAddEndpoint(void* application, void* endpoint, unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationRemoveEndpoint(void* application, void* endpoint, unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationLoadCertificate(void* application, const char* path, unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationLoadPrivateKey(void* application, const char* path, const char* password,
                                                        unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationLoadDiscoveryServerCertificate(void* application, const char* path,
                                                                        unsigned int* status);
/* The discovery client calls hand out a block of records (zero-filled,
 * installed allocator) that the caller clears record by record and frees
 * with QxFreeMemory; on failure the count is 0 and the block null. */
OSTRIK_EXPORT unsigned int QxBApplicationGetEndpointsFromServer(void* application, const char* serverUrl,
                                                                unsigned int profileUriCount,
                                                                const char* const* profileUris,
                                                                unsigned int* endpointCount,
                                                                EndpointDescriptionStruct** endpoints,
                                                                unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationFindServers(void* application, const char* discoveryUrl,
                                                     const char* securityPolicyUri, unsigned int messageSecurityMode,
                                                     unsigned int serverUriCount, const char* const* serverUris,
                                                     unsigned int* serverCount, ApplicationDescriptionStruct** servers,
                                                     unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationSetAccessGroup(void* application, const AccessPatternStruct* group,
                                                        unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationGetAccessGroups(void* application, unsigned int* count,
                                                         AccessPatternStruct** groups, unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationGetUserAccessLevel(void* application, unsigned short key,
                                                            unsigned int userGroupIndex, unsigned char* accessLevel,
                                                            unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationEnableServerRegistration(void* application, const char* url,
                                                                  const char* securityPolicyUri,
                                                                  unsigned int messageSecurityMode,
                                                                  unsigned int interval, unsigned int* status);
OSTRIK_EXPORT unsigned int QxBApplicationDisableServerRegistration(void* application, unsigned int* status);

/* Entry record, then the core's status: arrays of handles (installed
 * allocator), one core reference each, that the receiver gives back before
 * it frees the array. */
OSTRIK_EXPORT unsigned int QxBApplicationGetSessions(void* application, unsigned int* count, void*** sessions);
OSTRIK_EXPORT unsigned int QxBApplicationGetRedundantSessions(void* application, unsigned int* count,
                                                              void*** sessions);
OSTRIK_EXPORT unsigned int QxBApplicationGetEndpoints(void* application, unsigned int* count, void*** endpoints);

// Untraced; the validation's status.
OSTRIK_EXPORT unsigned int QxBApplicationValidateCertificate(void* application,
                                                             const PkiStoreConfigurationStruct* configuration,
                                                             const ByteStringStruct* certificate,
                                                             const char* urlToMatch);
OSTRIK_EXPORT unsigned int QxBApplicationSetChannelSharing(void* application, bool share);
OSTRIK_EXPORT unsigned int QxBApplicationGetChannelSharing(void* application, unsigned char* shared);
OSTRIK_EXPORT unsigned int QxSApplicationSetEnableServiceGroup(void* application, unsigned int serviceGroup,
                                                               bool enable);
/* Every peer certificate passes validation from now until the application is
 * uninitialised (the store set with the PKI settings is no longer asked); for
 * trying peers out, never for production. The application must be
 * initialised: initialising makes the store anew, so trusting before it would
 * be lost without notice, and is refused with BadInvalidState. */
OSTRIK_EXPORT unsigned int QxBApplicationTrustAllCertificates(void* application, unsigned int* status);

OSTRIK_END_EXTERN_C

#endif
