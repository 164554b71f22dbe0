/* Names in place of numbers, as a C application writes them: status codes,
 * enumeration values, security policy URIs and the NodeIds of namespace 0,
 * all from the installed headers, compiled -Wall -Wextra -pedantic -Werror
 * and without a cast. Prints "names: Good" when every name has the value,
 * and takes the part, that the library gives it. */
#include <stdio.h>
#include <string.h>

#include <ostrikua/capi.h>

/* The rows that name the same node agree; the checks the compiler can make. */
_Static_assert(QxDataTypeId_Double == QxNodeId_Double, "a data type's id is its NodeId");
_Static_assert(QxReferenceTypeId_Organizes == QxNodeId_Organizes, "a reference type's id is its NodeId");
_Static_assert(QxNodeId_ObjectsFolder == 85 && QxNodeId_Server == 2253, "the standard's numbers");
_Static_assert(QxStatusCode_BadNodeIdUnknown == 0x80340000u, "a status code keeps its value");
_Static_assert((QxAccessLevel_CurrentRead | QxAccessLevel_CurrentWrite) == 3, "access bits combine");

static int failures = 0;

static void Expect(int ok, const char* what) {
    if (!ok) {
        printf("wrong: %s\n", what);
        ++failures;
    }
}

/* A status code's kind, from a switch over its names. */
static const char* Kind(uint32_t status) {
    switch (status) {
    case QxStatusCode_Good:
        return "good";
    case QxStatusCode_BadNodeIdUnknown:
    case QxStatusCode_BadNodeIdInvalid:
        return "no such node";
    default:
        return "other";
    }
}

/* The text of the standard NodeId number in namespace 0. */
static int NodeIdReads(uint32_t number, const char* expected) {
    QxNodeId nodeId;
    char* text = NULL;
    int same = 0;
    memset(&nodeId, 0, sizeof(nodeId));
    if (QxNodeIdSetNumeric(&nodeId, 0, number) != QxStatusCode_Good) return 0;
    text = QxNodeIdToString(&nodeId);
    same = text != NULL && strcmp(text, expected) == 0;
    QxFreeMemory(text);
    QxNodeIdClear(&nodeId);
    return same;
}

int main(void) {
    void* trace = NULL;
    QxNodeId parsed;
    QxUserTokenPolicy anonymous = {"anonymous", QxUserTokenType_Anonymous, NULL, NULL, NULL};
    uint32_t status = QxInit(NULL, NULL, NULL);
    if (status != QxStatusCode_Good) return 1;

    Expect(strcmp(QxGetErrorText(QxStatusCode_BadNodeIdUnknown),
                  "The node id refers to a node that does not exist in the server address space.") == 0,
           "the text of QxStatusCode_BadNodeIdUnknown");
    Expect(strcmp(QxGetErrorText(QxStatusCode_BadUserAccessDenied),
                  "User does not have permission to perform the requested operation.") == 0,
           "the text of QxStatusCode_BadUserAccessDenied");
    memset(&parsed, 0, sizeof(parsed));
    Expect(strcmp(Kind(QxNodeIdParse("ns=1;s=Motor", &parsed)), "good") == 0, "a good parse is Good");
    QxNodeIdClear(&parsed);
    Expect(strcmp(Kind(QxStatusCode_BadNodeIdUnknown), "no such node") == 0, "a switch over status names");
    Expect(NodeIdReads(QxNodeId_ObjectsFolder, "i=85"), "QxNodeId_ObjectsFolder is i=85");
    Expect(NodeIdReads(QxNodeId_Server_ServerStatus_CurrentTime, "i=2258"), "the server's current time is i=2258");
    Expect(NodeIdReads(QxObjectTypeId_FolderType, "i=61"), "QxObjectTypeId_FolderType is i=61");
    Expect(strcmp(QxSecurityPolicyUri_Basic256Sha256, "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256") == 0,
           "the URI of Basic256Sha256");
    Expect(anonymous.tokenType == 0 && QxMessageSecurityMode_SignAndEncrypt == 3 && QxAttributeId_Value == 13 &&
               QxMonitoringMode_Reporting == 2 && QxTimestampsToReturn_Both == 2 && QxNodeClass_Variable == 2,
           "the enumerations' values");

    /* The application's own records: a user group at a level the masks pass. */
    trace = QxBTraceGetHandle(false);
    Expect(QxBTraceEnableTraceLevel(trace, QxTraceGroup_User1, QxTraceLevel_InfoAndHigher) == QxStatusCode_Good,
           "enable User1 at Info and higher");
    Expect(QxBTraceWriteLine(trace, QxTraceLevel_Info, QxTraceGroup_User1, "named", "names.c") == QxStatusCode_Good,
           "write a User1 record");

    status = QxExit();
    Expect(status == QxStatusCode_Good, "QxExit");
    if (failures != 0) return 1;
    printf("names: Good\n");
    return 0;
}
