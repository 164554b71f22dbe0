/*
 * Sends the reference comparison to the pointer overload, so both agree.
 */
#include "api/values/issuedidentitytoken.h"

namespace Velquin {

int IssuedIdentityToken::compare(const IssuedIdentityToken& other) const {
    return compare(static_cast<const IIssuedIdentityToken*>(&other));
}

}  // namespace Velquin
