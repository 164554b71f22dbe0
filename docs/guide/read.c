/* A plain synchronous client in C: read, write and call on a server, with
 * nothing but the flat interface. No callback table, no registration of the
 * session, no certificate: an application initialised as a client, one
 * session over None, and the synchronous service calls, each of which
 * blocks until the server answered.
 *
 *   read <url> <namespace index of the Plant nodes>
 *
 * Built from the installed prefix by the ctest install_consumer (docs/guide.md). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ostrikua/capi.h>

static int IsBad(uint32_t status) { return (status & 0xC0000000u) != 0; }

/* An operation answers 0 and writes its outcome into *status; a bad answer
 * means the call itself was refused and *status was not written. Either way
 * *status then holds the outcome. */
static uint32_t Outcome(uint32_t answer, uint32_t* status) {
    if (answer != QxStatusCode_Good) *status = answer;
    return *status;
}

/* Reads the Value attribute of ns=<ns>;s=<id>: the status, and the value into *value. */
static uint32_t ReadValue(void* session, uint16_t ns, const char* id, QxDataValue* value) {
    QxReadValueId item;
    QxDataValue* values = NULL;
    QxDiagnosticInfo* infos = NULL;
    uint32_t count = 0, infoCount = 0, serviceStatus = QxStatusCode_Good, i;
    uint32_t status;
    memset(&item, 0, sizeof(item));
    QxNodeIdSetString(&item.nodeId, ns, id);
    item.attributeId = QxAttributeId_Value;
    status = QxCSessionRead(session, 0, QxTimestampsToReturn_Both, 1, &item, 0.0, NULL, NULL, &count, &values,
                            &infoCount, &infos, &serviceStatus);
    if (!IsBad(status)) status = serviceStatus;
    if (!IsBad(status) && count == 1) {
        status = values[0].statusCode;
        QxDataValueSet(value, &values[0]);
    }
    /* What the library handed out goes back: each record emptied, then the array freed. */
    for (i = 0; i < count; ++i) QxDataValueClear(&values[i]);
    QxFreeMemory(values);
    for (i = 0; i < infoCount; ++i) QxDiagnosticInfoClear(&infos[i]);
    QxFreeMemory(infos);
    QxNodeIdClear(&item.nodeId);
    return status;
}

/* Writes a Double into ns=<ns>;s=<id>: the item's status. */
static uint32_t WriteDouble(void* session, uint16_t ns, const char* id, double number) {
    QxWriteValue item;
    uint32_t* results = NULL;
    QxDiagnosticInfo* infos = NULL;
    uint32_t count = 0, infoCount = 0, serviceStatus = QxStatusCode_Good, i;
    uint32_t status;
    memset(&item, 0, sizeof(item));
    QxNodeIdSetString(&item.nodeId, ns, id);
    item.attributeId = QxAttributeId_Value;
    QxValueSetDouble(&item.value.value, number);
    status = QxCSessionWrite(session, 0, 1, &item, NULL, NULL, &count, &results, &infoCount, &infos, &serviceStatus);
    if (!IsBad(status)) status = serviceStatus;
    if (!IsBad(status) && count == 1) status = results[0];
    QxFreeMemory(results);
    for (i = 0; i < infoCount; ++i) QxDiagnosticInfoClear(&infos[i]);
    QxFreeMemory(infos);
    QxDataValueClear(&item.value);
    QxNodeIdClear(&item.nodeId);
    return status;
}

/* Calls Plant.Add(a, b) on Plant: the method's status, the sum into *sum. */
static uint32_t CallAdd(void* session, uint16_t ns, double a, double b, double* sum) {
    QxNodeId object, method;
    QxValue inputs[2];
    QxValue* outputs = NULL;
    uint32_t* inputResults = NULL;
    QxDiagnosticInfo* inputInfos = NULL;
    QxDiagnosticInfo methodInfo;
    uint32_t outputCount = 0, resultCount = 0, infoCount = 0, methodStatus = QxStatusCode_Good;
    uint32_t serviceStatus = QxStatusCode_Good, i, status;
    memset(&object, 0, sizeof(object));
    memset(&method, 0, sizeof(method));
    memset(inputs, 0, sizeof(inputs));
    memset(&methodInfo, 0, sizeof(methodInfo));
    QxNodeIdSetString(&object, ns, "Plant");
    QxNodeIdSetString(&method, ns, "Plant.Add");
    QxValueSetDouble(&inputs[0], a);
    QxValueSetDouble(&inputs[1], b);
    status = QxCSessionCallMethod(session, 0, &object, &method, 2, inputs, NULL, NULL, &outputCount, &outputs,
                                  &resultCount, &inputResults, &infoCount, &inputInfos, &methodInfo, &methodStatus,
                                  &serviceStatus);
    if (!IsBad(status)) status = serviceStatus;
    if (!IsBad(status)) status = methodStatus;
    if (!IsBad(status) && outputCount == 1 && outputs[0].dataType == QxDataTypeId_Double) {
        *sum = outputs[0].content.doubleValue;
    }
    for (i = 0; i < outputCount; ++i) QxValueClear(&outputs[i]);
    QxFreeMemory(outputs);
    QxFreeMemory(inputResults);
    for (i = 0; i < infoCount; ++i) QxDiagnosticInfoClear(&inputInfos[i]);
    QxFreeMemory(inputInfos);
    QxDiagnosticInfoClear(&methodInfo);
    QxValueClear(&inputs[0]);
    QxValueClear(&inputs[1]);
    QxNodeIdClear(&object);
    QxNodeIdClear(&method);
    return status;
}

int main(int argc, char** argv) {
    void* application = NULL;
    void* session = NULL;
    QxApplicationDescription description;
    QxDataValue value;
    uint32_t status, step = QxStatusCode_Good;
    uint16_t ns;
    double sum = 0.0;
    const int quiet = argc > 1 && strcmp(argv[1], "--quiet") == 0;
    if (quiet) --argc, ++argv;
    if (argc != 3) {
        fprintf(stderr, "usage: read [--quiet] <url> <namespace index>\n"
                        "  --quiet  show no library records on standard error (by default those of\n"
                        "           Warning and above go there, with the reason of a failure)\n");
        return 2;
    }
    ns = atoi(argv[2]); /* the number the server printed */

    /* 1. The library, and the application as a client. */
    status = QxInit(NULL, NULL, NULL);
    if (IsBad(status)) return 1;
    /* The library's records of Warning and above on standard error: a failure
     * whose status says little is told there with its reason. --quiet: none. */
    if (!quiet) {
        void* trace = QxBTraceGetHandle(false);
        QxBTraceEnableTraceLevel(trace, QxTraceGroup_All, QxTraceLevel_WarningAndHigher);
        QxBTraceEnableStdErrLogging(trace, &status);
    }
    application = QxBApplicationGetHandle(true);
    memset(&description, 0, sizeof(description));
    description.applicationUri = "urn:example:guide:read";
    description.productUri = "urn:example:guide";
    description.applicationType = QxApplicationType_Client;
    QxLocalizedTextDefineTranslation(&description.applicationName, "guide read", "en");
    Outcome(QxBApplicationInitialize(application, &description, &status), &status);
    if (!IsBad(status)) Outcome(QxBApplicationStart(application, &status), &status);
    QxLocalizedTextClear(&description.applicationName);

    /* 2. One session: made, given to the application, pointed at the server, connected. */
    if (!IsBad(status)) {
        session = QxCSession_Internal_Construct(NULL, true);
        if (session == NULL) status = QxStatusCode_BadOutOfMemory;
    }
    if (!IsBad(status)) Outcome(QxBApplicationAddSession(application, session, &status), &status);
    if (!IsBad(status)) status = QxCSessionSetUrl(session, argv[1]);
    if (!IsBad(status))
        Outcome(QxCSessionSetSecurityConfiguration(session, QxMessageSecurityMode_None, QxSecurityPolicyUri_None,
                                                   &status),
                &status);
    if (!IsBad(status)) Outcome(QxCSessionConnect(session, false, &status), &status);
    printf("connect: %s\n", QxGetErrorText(status));

    /* 3. Read, write, read again, call. */
    if (!IsBad(status)) {
        memset(&value, 0, sizeof(value));
        step = ReadValue(session, ns, "Plant.Temperature", &value);
        printf("read Plant.Temperature: %s, %g\n", QxGetErrorText(step),
               value.value.dataType == QxDataTypeId_Double ? value.value.content.doubleValue : -1.0);
        QxDataValueClear(&value);
        step = WriteDouble(session, ns, "Plant.Temperature", 42.5);
        printf("write Plant.Temperature = 42.5: %s\n", QxGetErrorText(step));
        step = ReadValue(session, ns, "Plant.Temperature", &value);
        printf("read Plant.Temperature: %s, %g\n", QxGetErrorText(step),
               value.value.dataType == QxDataTypeId_Double ? value.value.content.doubleValue : -1.0);
        QxDataValueClear(&value);
        step = CallAdd(session, ns, 2.0, 3.5, &sum);
        printf("call Plant.Add(2, 3.5): %s, %g\n", QxGetErrorText(step), sum);
        QxCSessionDisconnect(session, &step);
    }

    /* 4. Everything given back in reverse order. */
    if (session != NULL) {
        QxBApplicationRemoveSession(application, session, &step);
        QxBRelease(session);
    }
    QxBApplicationStop(application, &step);
    QxBApplicationUninitialize(application, &step);
    QxBApplicationReleaseHandle(application);
    QxExit();
    return IsBad(status) ? 1 : 0;
}
