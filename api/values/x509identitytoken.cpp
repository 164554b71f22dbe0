#include "api/values/x509identitytoken.h"

#include "capi/QxIdentityTokenApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {

/* The key is read through the stack adapter's PKI provider; on failure the
 * token keeps an empty key record and the provider's status comes back (the
 * adapter logs the file). */
#define VELQUIN_X509IDENTITYTOKEN_OPERATIONS(C)                                                              \
    tagEnumStatusCode C::loadPrivateKey(const std::string& privateKeyFile, const std::string& password) {  \
        unsigned int status = OpcUa_BadInternalError;                                                      \
        QxX509IdentityTokenLoadPrivateKey(record(), privateKeyFile.c_str(), password.c_str(), &status);    \
        return QxStatus(status);                                                                           \
    }

VELQUIN_X509IDENTITYTOKEN_OPERATIONS(X509IdentityToken)
VELQUIN_X509IDENTITYTOKEN_OPERATIONS(InnerX509IdentityToken)

}  // namespace Velquin
