/* A C application's use of the field accessors and identity tokens through
 * the C header alone: a wider value is cut to the field's width by the
 * call, texts come back through the application's free, and a token's kind
 * and data are reached in place. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ostrikua/capi.h"

static int failures;

#define CHECK(condition)                                                    \
    do {                                                                    \
        if (!(condition)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                     \
        }                                                                   \
    } while (0)

int main(void) {
    QxDataValue value;
    QxTimeZone zone, *copy = NULL;
    QxUserAuthenticationToken token;
    QxUserNameIdentityToken user;
    const uint32_t wide = 70000;
    uint16_t picoseconds = 0;
    char* text = NULL;
    uint32_t status = 1;

    if (QxInit(malloc, realloc, free) != 0) return 2;
    memset(&value, 0, sizeof(value));
    CHECK(QxBDataValueSetSourcePicoseconds(&value, wide) == 0);
    CHECK(value.sourcePicoseconds == 4464);
    CHECK(QxBDataValueGetSourcePicoseconds(&value, &picoseconds) == 0 && picoseconds == 4464);
    CHECK(QxBDataValueGetSourcePicoseconds(NULL, &picoseconds) == 0x80020000u);

    memset(&zone, 0, sizeof(zone));
    CHECK(QxBTimeZoneSetOffset(&zone, -90) == 0);
    CHECK(QxTimeZoneCopy(&zone, &copy) == 0 && copy != NULL && copy->offset == -90);
    CHECK(QxTimeZoneCompare(&zone, copy) == 0);
    free(copy);

    memset(&token, 0, sizeof(token));
    memset(&user, 0, sizeof(user));
    CHECK(QxUserNameIdentityTokenSetUserName(&user, "operator") == 0);
    CHECK(QxBUserAuthenticationTokenSetUsernameToken(&token, &user, &status) == 0 && status == 0);
    CHECK(token.kind == 1 && token.tokenData != NULL);
    CHECK(strcmp(((const QxUserNameIdentityToken*)token.tokenData)->userName, "operator") == 0);
    CHECK(QxBUserAuthenticationTokenGetPolicyId(&token, &text) == 0 && text != NULL && text[0] == '\0');
    free(text);
    CHECK(QxUserAuthenticationTokenClear(&token) == 0 && token.kind == 1 && token.tokenData == NULL);
    CHECK(QxUserNameIdentityTokenClear(&user) == 0 && user.userName == NULL);

    QxExit();
    return failures == 0 ? 0 : 1;
}
