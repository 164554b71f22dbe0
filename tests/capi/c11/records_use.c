/* A C application's use of the structure records: it fills records in place
 * through the C header alone, and the library appends to, copies, compares
 * and clears them. The library runs with the application's allocator, so the
 * copy it hands out goes back through the application's own free. */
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
    char uri[] = "urn:ostrik:c";
    QxBrowsePathResult result;
    QxBrowsePathTarget target;
    QxBrowsePathResult* copy = NULL;
    uint32_t i;

    if (QxInit(malloc, realloc, free) != 0) return 2;
    memset(&result, 0, sizeof(result));
    memset(&target, 0, sizeof(target));
    result.statusCode = 0x00A80000u;
    target.targetId.nodeId.namespaceIndex = 2;
    target.targetId.nodeId.identifierType = 0;
    target.targetId.namespaceUri = uri; /* only read: the append copies it */
    for (i = 0; i < 3; ++i) {
        target.targetId.nodeId.identifier.numeric = 100 + i;
        target.remainingPathIndex = i;
        CHECK(QxBrowsePathResult_AddTarget(&result, &target) == 0);
    }
    CHECK(result.targetCount == 3);
    for (i = 0; i < result.targetCount && result.targets != NULL; ++i) {
        CHECK(result.targets[i].targetId.nodeId.identifier.numeric == 100 + i);
        CHECK(result.targets[i].remainingPathIndex == i);
        CHECK(result.targets[i].targetId.namespaceUri != uri);
        CHECK(strcmp(result.targets[i].targetId.namespaceUri, uri) == 0);
    }

    CHECK(QxBrowsePathResultCopy(&result, &copy) == 0);
    CHECK(copy != NULL);
    if (copy != NULL) {
        CHECK(QxBrowsePathResultCompare(copy, &result) == 0);
        CHECK(QxBrowsePathResultClear(&result) == 0);
        CHECK(result.targetCount == 0 && result.targets == NULL);
        CHECK(copy->statusCode == 0x00A80000u && copy->targetCount == 3);
        CHECK(copy->targetCount == 3 && copy->targets[2].remainingPathIndex == 2);
        CHECK(QxBrowsePathResultCompare(copy, &result) != 0);
        CHECK(QxBrowsePathResultClear(copy) == 0);
        free(copy);
    }
    CHECK(QxBrowsePathResultClear(&result) == 0);
    CHECK(QxExit() == 0);
    return failures == 0 ? 0 : 1;
}
