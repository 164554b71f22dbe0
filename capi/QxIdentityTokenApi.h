/* The flat functions of the user identity tokens: the record functions of the
 * four tokens, of the holder of any one of them (UserIdentityToken) and of a
 * client session's configured identity (UserAuthenticationToken); locked and
 * unlocked text and byte string accessors; the kind switches of both holders;
 * and the load of an X.509 token's private key.
 *
 * Each takes a pointer to the caller's core record. Texts and byte strings
 * handed out come from the installed allocator (freed with QxFreeMemory); a
 * Copy hands out one zero-filled block of it, which the receiver empties with
 * the Clear function and frees. Every copy reports its outcome: a text, byte
 * string or token that could not be copied answers BadOutOfMemory and leaves
 * its target without it (a token emptied), so that no session activates with
 * credentials it does not hold. No function reads a password or a holder's
 * kind: callers reach these members in place.
 *
 * Locks: the record functions (but Set and Compare of a record with itself)
 * and the locked text accessors hold s_structAccessSync, while it exists, for
 * their one operation; Copy allocates before it. The QxB accessors, the kind
 * switches and the key load take none: the caller keeps other threads off
 * the record. The key load holds no lock of this layer while it reads the
 * file, and never writes the password into a record. */
#ifndef QX_IDENTITY_TOKEN_API_H_
#define QX_IDENTITY_TOKEN_API_H_

#include <stdint.h>

#include "core/types/useridentitytokenstruct.h"
#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

#define QX_IDENTITY_RECORD_FUNCTIONS(Name)                                                                  \
    OSTRIK_EXPORT unsigned int Qx##Name##Clear(Name##Struct* record);                                      \
    OSTRIK_EXPORT unsigned int Qx##Name##Set(Name##Struct* target, const Name##Struct* source);            \
    OSTRIK_EXPORT int32_t Qx##Name##Compare(const Name##Struct* first, const Name##Struct* second);        \
    OSTRIK_EXPORT unsigned int Qx##Name##Copy(const Name##Struct* source, Name##Struct** copy);
QX_IDENTITY_RECORD_FUNCTIONS(AnonymousIdentityToken)
QX_IDENTITY_RECORD_FUNCTIONS(UserNameIdentityToken)
QX_IDENTITY_RECORD_FUNCTIONS(X509IdentityToken)
QX_IDENTITY_RECORD_FUNCTIONS(IssuedIdentityToken)
QX_IDENTITY_RECORD_FUNCTIONS(UserIdentityToken)
QX_IDENTITY_RECORD_FUNCTIONS(UserAuthenticationToken)
#undef QX_IDENTITY_RECORD_FUNCTIONS

#define QX_IDENTITY_TEXT(Prefix, Name, Field)                                                         \
    OSTRIK_EXPORT unsigned int Prefix##Name##Get##Field(const Name##Struct* record, char** text);      \
    OSTRIK_EXPORT unsigned int Prefix##Name##Set##Field(Name##Struct* record, const char* text);
QX_IDENTITY_TEXT(Qx, AnonymousIdentityToken, PolicyId)
QX_IDENTITY_TEXT(Qx, UserNameIdentityToken, UserName)
QX_IDENTITY_TEXT(Qx, UserNameIdentityToken, EncryptionAlgorithm)
QX_IDENTITY_TEXT(Qx, UserNameIdentityToken, PolicyId)
QX_IDENTITY_TEXT(Qx, X509IdentityToken, PolicyId)
QX_IDENTITY_TEXT(Qx, IssuedIdentityToken, EncryptionAlgorithm)
QX_IDENTITY_TEXT(Qx, IssuedIdentityToken, PolicyId)
QX_IDENTITY_TEXT(QxB, UserAuthenticationToken, PolicyId)
QX_IDENTITY_TEXT(QxB, UserAuthenticationToken, SecurityPolicyUri)
QX_IDENTITY_TEXT(QxB, UserAuthenticationToken, IssuedTokenType)
QX_IDENTITY_TEXT(QxB, UserAuthenticationToken, IssuerEndpointUrl)
#undef QX_IDENTITY_TEXT

OSTRIK_EXPORT unsigned int QxBX509IdentityTokenGetCertificate(const X509IdentityTokenStruct* record, uint32_t* length,
                                                              uint8_t** bytes);
OSTRIK_EXPORT unsigned int QxBX509IdentityTokenSetCertificate(X509IdentityTokenStruct* record, uint32_t length,
                                                              const uint8_t* bytes);
OSTRIK_EXPORT unsigned int QxBIssuedIdentityTokenGetData(const IssuedIdentityTokenStruct* record, uint32_t* length,
                                                         uint8_t** bytes);
OSTRIK_EXPORT unsigned int QxBIssuedIdentityTokenSetData(IssuedIdentityTokenStruct* record, uint32_t length,
                                                         const uint8_t* bytes);
OSTRIK_EXPORT unsigned int QxBIssuedIdentityTokenGetEncryptionAlgorithm(const IssuedIdentityTokenStruct* record,
                                                                        char** text);
OSTRIK_EXPORT unsigned int QxBIssuedIdentityTokenSetEncryptionAlgorithm(IssuedIdentityTokenStruct* record,
                                                                        const char* text);

OSTRIK_EXPORT unsigned int QxBUserAuthenticationTokenGetType(const UserAuthenticationTokenStruct* token,
                                                             uint32_t* kind);
OSTRIK_EXPORT unsigned int QxBUserAuthenticationTokenSetAnonymousToken(UserAuthenticationTokenStruct* token,
                                                                       unsigned int* status);
OSTRIK_EXPORT unsigned int QxBUserAuthenticationTokenSetUsernameToken(UserAuthenticationTokenStruct* token,
                                                                      const UserNameIdentityTokenStruct* source,
                                                                      unsigned int* status);
OSTRIK_EXPORT unsigned int QxBUserAuthenticationTokenSetX509Token(UserAuthenticationTokenStruct* token,
                                                                  const X509IdentityTokenStruct* source,
                                                                  unsigned int* status);
OSTRIK_EXPORT unsigned int QxBUserAuthenticationTokenSetIssuedToken(UserAuthenticationTokenStruct* token,
                                                                    const IssuedIdentityTokenStruct* source,
                                                                    unsigned int* status);
OSTRIK_EXPORT unsigned int QxBUserAuthenticationTokenGetUsernameToken(const UserAuthenticationTokenStruct* token,
                                                                      UserNameIdentityTokenStruct* target);
OSTRIK_EXPORT unsigned int QxBUserAuthenticationTokenGetX509Token(const UserAuthenticationTokenStruct* token,
                                                                  X509IdentityTokenStruct* target);
OSTRIK_EXPORT unsigned int QxBUserAuthenticationTokenGetIssuedToken(const UserAuthenticationTokenStruct* token,
                                                                    IssuedIdentityTokenStruct* target);

OSTRIK_EXPORT unsigned int QxUserIdentityTokenSetAnonymousIdentityToken(UserIdentityTokenStruct* token,
                                                                        const AnonymousIdentityTokenStruct* source);
OSTRIK_EXPORT unsigned int QxUserIdentityTokenSetUserNameIdentityToken(UserIdentityTokenStruct* token,
                                                                       const UserNameIdentityTokenStruct* source);
OSTRIK_EXPORT unsigned int QxUserIdentityTokenSetX509IdentityToken(UserIdentityTokenStruct* token,
                                                                   const X509IdentityTokenStruct* source);
OSTRIK_EXPORT unsigned int QxUserIdentityTokenSetIssuedIdentityToken(UserIdentityTokenStruct* token,
                                                                     const IssuedIdentityTokenStruct* source);

OSTRIK_EXPORT unsigned int QxX509IdentityTokenLoadPrivateKey(X509IdentityTokenStruct* token, const char* filePath,
                                                             const char* password, unsigned int* status);

OSTRIK_END_EXTERN_C

#endif
