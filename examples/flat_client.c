/* OstrikUA's example client written in C against the flat interface alone
 * (ostrikua/capi.h):
 *
 *   flat_client --url URL --policy None|Basic128Rsa15|Basic256|Basic256Sha256
 *               --mode None|Sign|SignAndEncrypt --pki DIR [--accept-all]
 *               [--user U --password W] [--ns N]
 *
 * It starts the library, runs the library's application as a client (its
 * certificate and key DIR/own.der and DIR/own_key.pem, made with the openssl
 * command when absent; server certificates trusted when their DER file is in
 * DIR/trusted, refused ones land in DIR/rejected; --accept-all trusts every
 * server certificate), registers its own common table and the six client
 * tables, and drives one session through the Demo namespace of the example
 * servers (index N, else the namespace whose URI ends in "demo"): Read of the
 * NamespaceArray and ServerStatus, Write of Demo.Int32 read back, Browse of
 * Objects with BrowseNext, Call of Demo.Add(2, 3), and a 100 ms subscription
 * on Demo.Double that must deliver at least 5 values within 3 s. Then it
 * disconnects, stops, uninitialises and ends the library.
 *
 * One JSON line per step on standard output: "step", "status" ("0x%08X"),
 * "text" (the status's name) and what the step found. A failed step still
 * leads to the disconnect and the library's end. Exit 0 when every step is
 * Good, 1 otherwise, 2 for a usage error.
 *
 * The library hands the application the core objects' handles; the example's
 * own records stand for its session, subscription and item (registered as
 * their twins). The library takes and lets go of a twin through the common
 * table's lock and unlock slots, which the example counts per record: every
 * lock must have been matched by an unlock when the session is gone. */
#define _POSIX_C_SOURCE 200809L

#include <ostrikua/capi.h>

#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define APPLICATION_URI "urn:ostrik:flat_client"
#define POLICY_PREFIX "http://opcfoundation.org/UA/SecurityPolicy#"


/* The subscription step: values wanted, and how long they may take. */
#define WANTED_CHANGES 5
#define CHANGE_WAIT_MS 3000
/* A server that keeps handing out continuation points is not followed forever. */
#define MAX_BROWSE_CALLS 10000

/* ------------------------------------------------------------ the example's objects */

/* The example's record of a core object: the core's handle, and how many
 * locks of the library the record holds at the moment. */
struct Twin {
    const char* what;
    void* core;
    atomic_long held;
};

static struct Twin g_session = {"session", NULL, 0};
static struct Twin g_subscription = {"subscription", NULL, 0};
static struct Twin g_item = {"item", NULL, 0};

/* What the library's up-calls reported, counted on its threads. */
static struct {
    atomic_long locks, unlocks, unknownTwins, unregisterAll;
    atomic_long sessionStates, sessionErrors, subscriptionStates, subscriptionErrors, itemStates, itemErrors;
    atomic_long changes, goodChanges, strangers;
    _Atomic double lastValue;
} g_heard;

static int IsBad(uint32_t status) { return (status & 0x80000000u) != 0; }

static int IsOurs(const void* twin) {
    return twin == &g_session || twin == &g_subscription || twin == &g_item;
}

/* ------------------------------------------------------------ the common table */

/* The library holds a twin from its lock to its unlock; both run under the
 * library's lifetime lock, so they only count. */
static void LockObject(void* twin) {
    atomic_fetch_add(&g_heard.locks, 1);
    if (IsOurs(twin)) atomic_fetch_add(&((struct Twin*)twin)->held, 1);
    else atomic_fetch_add(&g_heard.unknownTwins, 1);
}

static void UnlockObject(void* twin) {
    atomic_fetch_add(&g_heard.unlocks, 1);
    if (IsOurs(twin)) atomic_fetch_sub(&((struct Twin*)twin)->held, 1);
    else atomic_fetch_add(&g_heard.unknownTwins, 1);
}

/* The example makes its twins itself: a core object it has not registered
 * gets none, and the library then drops the up-call for it. */
static void* CreateApiObject(void* coreObject, const QxNodeId* nodeId, const QxNodeId* typeDefinitionId,
                             const QxByteString* extension) {
    (void)coreObject, (void)nodeId, (void)typeDefinitionId, (void)extension;
    return NULL;
}

/* The records are static: the library's wish to keep one alive asks nothing of them. */
static void KeepObject(void* twin) { (void)twin; }

static void UnregisterAll(void) { atomic_fetch_add(&g_heard.unregisterAll, 1); }

/* ------------------------------------------------------------ the client tables */

static void SessionError(void* session, QxStatusCode status) {
    (void)session, (void)status;
    atomic_fetch_add(&g_heard.sessionErrors, 1);
}

static void SessionState(void* session, bool connected) {
    (void)session, (void)connected;
    atomic_fetch_add(&g_heard.sessionStates, 1);
}

static void SubscriptionError(void* subscription, QxStatusCode status) {
    (void)subscription, (void)status;
    atomic_fetch_add(&g_heard.subscriptionErrors, 1);
}

static void SubscriptionState(void* subscription, bool connected) {
    (void)subscription, (void)connected;
    atomic_fetch_add(&g_heard.subscriptionStates, 1);
}

static void ItemError(void* item, QxStatusCode status) {
    (void)item, (void)status;
    atomic_fetch_add(&g_heard.itemErrors, 1);
}

static void ItemState(void* item, bool connected) {
    (void)item, (void)connected;
    atomic_fetch_add(&g_heard.itemStates, 1);
}

/* Values of the subscription's items, on the session's work thread. Each
 * value record belongs to this function from the call on: it is cleared here
 * (the library frees only the array). An entry without an item (a client
 * handle the subscription does not know) is skipped with its value. */
static void DataChange(void* subscription, uint32_t count, void** items, uint32_t valueCount, QxDataValue* values) {
    uint32_t i;
    (void)subscription;
    for (i = 0; i < count && i < valueCount; ++i) {
        QxDataValue* value = &values[i];
        void* twin = items != NULL && items[i] != NULL ? QxGetApiHandle(items[i], false) : NULL;
        if (twin == &g_item) {
            atomic_fetch_add(&g_heard.changes, 1);
            if (!IsBad(value->statusCode) && value->value.arrayType == 0 && value->value.dataType == QxDataTypeId_Double) {
                atomic_store(&g_heard.lastValue, value->value.content.doubleValue);
                atomic_fetch_add(&g_heard.goodChanges, 1);
            }
        } else {
            atomic_fetch_add(&g_heard.strangers, 1);
        }
        if (twin != NULL) {
            uint32_t released = QxStatusCode_Good;
            QxReleaseApiRef(items[i], &released);
        }
    }
    for (i = 0; i < valueCount; ++i) QxDataValueClear(&values[i]);
}

/* ------------------------------------------------------------ output */

static int g_failed = 0;

/* text as the inside of a JSON string, cut to fit size: what a server sends
 * may hold anything, and only plain printable characters other than the
 * quote and the backslash pass unchanged ('?' stands for the others). */
static const char* JsonText(const char* text, char* out, size_t size) {
    size_t n = 0;
    for (; text != NULL && *text != '\0' && n + 1 < size; ++text)
        out[n++] = *text >= 0x20 && *text < 0x7F && *text != '"' && *text != '\\' ? *text : '?';
    out[n] = '\0';
    return out;
}

/* One step's line; fields is the JSON after the status (",\"name\":value..." or ""). */
static void Report(const char* step, uint32_t status, const char* fields) {
    char text[256];
    printf("{\"step\":\"%s\",\"status\":\"0x%08X\",\"text\":\"%s\"%s}\n", step, (unsigned int)status,
           JsonText(QxGetErrorText(status), text, sizeof(text)), fields != NULL ? fields : "");
    fflush(stdout);
    if (status != QxStatusCode_Good) g_failed = 1;
}

/* The outcome of a flat function that writes its status: its return when
 * that is not Good, else what it wrote (read here, after the call). */
static uint32_t Out(uint32_t answer, const uint32_t* status) { return answer != QxStatusCode_Good ? answer : *status; }

/* The library's records of Warning and above on standard error (standard
 * output holds the JSON lines): a failure whose status says little is told
 * there with its reason, the address or file and what the system answered. */
static void ShowLibraryRecords(void) {
    void* trace = QxBTraceGetHandle(false);
    uint32_t status = QxStatusCode_Good;
    if (trace == NULL) return;
    QxBTraceEnableTraceLevel(trace, QxTraceGroup_All, QxTraceLevel_WarningAndHigher);
    QxBTraceEnableStdErrLogging(trace, &status);
}

/* ------------------------------------------------------------ command line */

struct Options {
    const char* url;
    const char* policy;
    uint32_t mode; /* 1 None, 2 Sign, 3 SignAndEncrypt */
    const char* pki;
    int acceptAll;
    const char* user;
    const char* password;
    long ns; /* -1: found by its URI */
    int quiet; /* no library records on standard error */
};

static const char* const kUsage =
    "usage: %s --url URL --policy None|Basic128Rsa15|Basic256|Basic256Sha256\n"
    "          --mode None|Sign|SignAndEncrypt --pki DIR [--accept-all]\n"
    "          [--user U --password W] [--ns N] [--quiet]\n"
    "OstrikUA's example client, written in C: reads, writes, browses, calls and\n"
    "subscribes in the Demo namespace of the example servers, one JSON line per step.\n"
    "  --url URL      the server's endpoint, opc.tcp://host:port\n"
    "  --policy P     security policy: None, Basic128Rsa15, Basic256 or Basic256Sha256\n"
    "  --mode M       None (with policy None only), Sign or SignAndEncrypt\n"
    "  --pki DIR      own certificate DIR/own.der and key DIR/own_key.pem (made when\n"
    "                 absent); server certificates trusted from DIR/trusted, refused\n"
    "                 ones kept in DIR/rejected\n"
    "  --accept-all   trust every server certificate\n"
    "  --user U       a user name token instead of an anonymous session (with --password)\n"
    "  --password W   the user's password\n"
    "  --ns N         the Demo namespace's index (default: the one whose URI ends in \"demo\")\n"
    "  --quiet        show no library records on standard error (by default those of\n"
    "                 Warning and above go there, with the reason of a failure)\n"
    "  --help, -h     print this and exit\n";

/* Why the command line is refused, or null when it is accepted. */
static const char* Parse(int argc, char** argv, struct Options* options, int* help) {
    int i;
    const char* mode = NULL;
    for (i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : NULL;
        const int takesValue = strcmp(arg, "--url") == 0 || strcmp(arg, "--policy") == 0 ||
                               strcmp(arg, "--mode") == 0 || strcmp(arg, "--pki") == 0 ||
                               strcmp(arg, "--user") == 0 || strcmp(arg, "--password") == 0 ||
                               strcmp(arg, "--ns") == 0;
        if (takesValue && value == NULL) return "an option needs a value";
        if (takesValue) ++i;
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            *help = 1;
        } else if (strcmp(arg, "--url") == 0) {
            options->url = value;
        } else if (strcmp(arg, "--policy") == 0) {
            options->policy = value;
        } else if (strcmp(arg, "--mode") == 0) {
            mode = value;
        } else if (strcmp(arg, "--pki") == 0) {
            options->pki = value;
        } else if (strcmp(arg, "--accept-all") == 0) {
            options->acceptAll = 1;
        } else if (strcmp(arg, "--quiet") == 0) {
            options->quiet = 1;
        } else if (strcmp(arg, "--user") == 0) {
            options->user = value;
        } else if (strcmp(arg, "--password") == 0) {
            options->password = value;
        } else if (strcmp(arg, "--ns") == 0) {
            char* end = NULL;
            errno = 0;
            options->ns = strtol(value, &end, 10);
            if (*value < '0' || *value > '9' || errno != 0 || *end != '\0' || options->ns > 65535)
                return "--ns wants a number from 0 to 65535";
        } else {
            return "unknown option";
        }
    }
    if (*help) return NULL;
    if (options->url == NULL || options->policy == NULL || mode == NULL || options->pki == NULL)
        return "--url, --policy, --mode and --pki are needed";
    if (strncmp(options->url, "opc.tcp://", 10) != 0) return "--url wants an opc.tcp:// URL";
    if (strcmp(options->policy, "None") != 0 && strcmp(options->policy, "Basic128Rsa15") != 0 &&
        strcmp(options->policy, "Basic256") != 0 && strcmp(options->policy, "Basic256Sha256") != 0)
        return "--policy wants None, Basic128Rsa15, Basic256 or Basic256Sha256";
    if (strcmp(mode, "None") == 0) options->mode = QxMessageSecurityMode_None;
    else if (strcmp(mode, "Sign") == 0) options->mode = QxMessageSecurityMode_Sign;
    else if (strcmp(mode, "SignAndEncrypt") == 0) options->mode = QxMessageSecurityMode_SignAndEncrypt;
    else return "--mode wants None, Sign or SignAndEncrypt";
    if ((options->mode == QxMessageSecurityMode_None) != (strcmp(options->policy, "None") == 0))
        return "the policy None goes with the mode None, and only with it";
    if ((options->user == NULL) != (options->password == NULL)) return "--user and --password go together";
    if (strchr(options->pki, '\'') != NULL) return "--pki wants a folder name without a quote";
    return NULL;
}

/* ------------------------------------------------------------ time */

static long long NowMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void SleepMs(long ms) {
    const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* ------------------------------------------------------------ the application */

static int Exists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0;
}

static int MakeFolder(const char* path) { return mkdir(path, 0700) == 0 || errno == EEXIST; }

/* A self-signed certificate naming the application's URI, and its key, made
 * with the openssl command (the folder name holds no quote: Parse refused it). */
static int MakeOwnCertificate(const char* dir) {
    const size_t size = 4 * strlen(dir) + 1024;
    char* command = malloc(size);
    int result;
    if (command == NULL) return 0;
    snprintf(command, size,
             "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 365 -keyout '%s/own_key.pem.new'"
             " -out '%s/own.pem' -subj '/CN=OstrikUA flat client/O=OstrikUA'"
             " -addext 'subjectAltName=URI:" APPLICATION_URI ",DNS:localhost'"
             " -addext 'keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment'"
             " -addext 'extendedKeyUsage=serverAuth,clientAuth' 2>/dev/null"
             " && openssl x509 -in '%s/own.pem' -outform DER -out '%s/own.der.new'",
             dir, dir, dir, dir);
    result = system(command) == 0;
    /* Put in place only when both are made, so that a run that stopped half
     * way leaves no certificate without its key. */
    if (result) {
        snprintf(command, size, "mv -f '%s/own_key.pem.new' '%s/own_key.pem' && mv -f '%s/own.der.new' '%s/own.der'",
                 dir, dir, dir, dir);
        result = system(command) == 0;
    }
    free(command);
    return result;
}

/* The library's application as a client: certificate store, certificate and
 * key, description, every server trusted on request, started. */
static uint32_t StartApplication(void* application, const struct Options* options) {
    char trusted[4200], rejected[4200], own[4200], key[4200];
    QxPkiStoreConfiguration store;
    QxApplicationDescription description;
    uint32_t status = QxStatusCode_Good;
    snprintf(trusted, sizeof(trusted), "%s/trusted", options->pki);
    snprintf(rejected, sizeof(rejected), "%s/rejected", options->pki);
    snprintf(own, sizeof(own), "%s/own.der", options->pki);
    snprintf(key, sizeof(key), "%s/own_key.pem", options->pki);
    if (!MakeFolder(options->pki) || !MakeFolder(trusted) || !MakeFolder(rejected)) {
        fprintf(stderr, "flat_client: cannot make the folders of %s: %s\n", options->pki, strerror(errno));
        return QxStatusCode_BadConfigurationError;
    }
    if ((!Exists(own) || !Exists(key)) && !MakeOwnCertificate(options->pki)) {
        fprintf(stderr, "flat_client: cannot make the certificate in %s (is the openssl command installed?)\n",
                options->pki);
        return QxStatusCode_BadConfigurationError;
    }
    memset(&store, 0, sizeof(store));
    store.certificateTrustListLocation = trusted;
    store.rejectedCertificateLocation = rejected;
    memset(&description, 0, sizeof(description));
    description.applicationUri = (char*)APPLICATION_URI;
    description.productUri = (char*)"urn:ostrik";
    description.applicationType = 1; /* Client */
    status = QxLocalizedTextDefineTranslation(&description.applicationName, "OstrikUA flat client", "en");
    if (!IsBad(status)) status = QxSApplicationSetPkiStoreConfiguration(application, &store);
    if (!IsBad(status)) status = Out(QxBApplicationLoadCertificate(application, own, &status), &status);
    if (!IsBad(status)) status = Out(QxBApplicationLoadPrivateKey(application, key, "", &status), &status);
    if (!IsBad(status)) status = Out(QxBApplicationInitialize(application, &description, &status), &status);
    if (!IsBad(status) && options->acceptAll)
        status = Out(QxBApplicationTrustAllCertificates(application, &status), &status);
    if (!IsBad(status)) status = Out(QxBApplicationStart(application, &status), &status);
    QxLocalizedTextClear(&description.applicationName);
    return status;
}

static uint32_t Advise(void) {
    QxCommonCallbackTable common;
    QxClientSessionCallbackTable session;
    QxClientSubscriptionCallbackTable subscription;
    QxClientMonitoredItemCallbackTable item;
    /* Redundant sessions are not used here: their tables stay empty, so the
     * library calls none of their slots. */
    QxClientRedundantSessionCallbackTable redundantSession;
    QxClientRedundantSubscriptionCallbackTable redundantSubscription;
    QxClientRedundantMonitoredItemCallbackTable redundantItem;
    uint32_t status;
    memset(&common, 0, sizeof(common));
    common.m_QxLockObject = LockObject;
    common.m_QxUnlockObject = UnlockObject;
    common.m_QxCreateApiObject = CreateApiObject;
    common.m_QxRegisterApiObject = KeepObject;
    common.m_QxUnregisterApiObject = KeepObject;
    common.m_QxUnregisterAll = UnregisterAll;
    memset(&session, 0, sizeof(session));
    session.onError = SessionError;
    session.onStateChange = SessionState;
    memset(&subscription, 0, sizeof(subscription));
    subscription.onDataChange = DataChange;
    subscription.onError = SubscriptionError;
    subscription.onStateChange = SubscriptionState;
    memset(&item, 0, sizeof(item));
    item.onError = ItemError;
    item.onStatusChange = ItemState;
    memset(&redundantSession, 0, sizeof(redundantSession));
    memset(&redundantSubscription, 0, sizeof(redundantSubscription));
    memset(&redundantItem, 0, sizeof(redundantItem));
    status = QxCommonAdvise(&common);
    if (!IsBad(status))
        status = QxClientAdvise(&session, &subscription, &item, &redundantSession, &redundantSubscription,
                                &redundantItem);
    return status;
}

/* ------------------------------------------------------------ the session */

/* The user name token of the endpoint of the chosen policy and mode (any
 * endpoint's when that one has none): its policy id, and the security policy
 * that encrypts the password. */
static uint32_t SetUser(void* application, void* session, const struct Options* options, const char* policyUri) {
    uint32_t count = 0, status = QxStatusCode_Good, i, t;
    QxEndpointDescription* endpoints = NULL;
    const QxUserTokenPolicy* chosen = NULL;
    const char* tokenPolicy = NULL;
    int pass;
    status = Out(QxBApplicationGetEndpointsFromServer(application, options->url, 0, NULL, &count, &endpoints,
                                                      &status), &status);
    for (pass = 0; pass < 2 && !IsBad(status) && chosen == NULL; ++pass) {
        for (i = 0; i < count && chosen == NULL; ++i) {
            const QxEndpointDescription* e = &endpoints[i];
            if (pass == 0 && ((uint32_t)e->securityMode != options->mode || e->securityPolicyUri == NULL ||
                              strcmp(e->securityPolicyUri, policyUri) != 0))
                continue;
            for (t = 0; t < e->userIdentityTokenCount && chosen == NULL; ++t) {
                if (e->userIdentityTokens[t].tokenType != QxUserTokenType_UserName) continue;
                chosen = &e->userIdentityTokens[t];
                tokenPolicy = chosen->securityPolicyUri != NULL && chosen->securityPolicyUri[0] != '\0'
                                  ? chosen->securityPolicyUri
                                  : e->securityPolicyUri;
            }
        }
    }
    if (!IsBad(status) && chosen == NULL) status = QxStatusCode_BadIdentityTokenInvalid;
    if (!IsBad(status)) {
        QxUserNameIdentityToken name;
        QxUserIdentityToken token;
        const size_t length = strlen(options->password);
        memset(&name, 0, sizeof(name));
        memset(&token, 0, sizeof(token));
        status = QxUserNameIdentityTokenSetUserName(&name, options->user);
        if (!IsBad(status)) status = QxUserNameIdentityTokenSetPolicyId(&name, chosen->policyId);
        /* The password is the record's own bytes, freed by its Clear. */
        if (!IsBad(status) && length > 0) {
            name.password.data = QxAllocateMemory(length);
            if (name.password.data == NULL) status = QxStatusCode_BadOutOfMemory;
            else memcpy(name.password.data, options->password, length), name.password.length = (uint32_t)length;
        }
        if (!IsBad(status) && tokenPolicy != NULL && strcmp(tokenPolicy, POLICY_PREFIX "None") != 0)
            status = QxUserNameIdentityTokenSetEncryptionAlgorithm(
                &name, strcmp(tokenPolicy, POLICY_PREFIX "Basic128Rsa15") == 0
                           ? "http://www.w3.org/2001/04/xmlenc#rsa-1_5"
                           : "http://www.w3.org/2001/04/xmlenc#rsa-oaep");
        if (!IsBad(status)) status = QxUserIdentityTokenSetUserNameIdentityToken(&token, &name);
        if (!IsBad(status)) status = QxCSessionSetUserIdentityToken(session, &token);
        if (!IsBad(status) && tokenPolicy != NULL) status = QxCSessionSetUserSecurityPolicy(session, tokenPolicy);
        QxUserIdentityTokenClear(&token);
        QxUserNameIdentityTokenClear(&name);
    }
    for (i = 0; i < count; ++i) QxEndpointDescriptionClear(&endpoints[i]);
    QxFreeMemory(endpoints);
    return status;
}

/* A session of the example's own, registered as the core session's twin,
 * added to the application and set up for the server. */
static uint32_t MakeSession(void* application, const struct Options* options) {
    char policyUri[128];
    uint32_t status = QxStatusCode_Good;
    snprintf(policyUri, sizeof(policyUri), POLICY_PREFIX "%s", options->policy);
    g_session.core = QxCSession_Internal_Construct(NULL, false);
    if (g_session.core == NULL) return QxStatusCode_BadOutOfMemory;
    /* The registration holds the core session's reference from here on. */
    QxRegisterApiObject(g_session.core, &g_session);
    status = Out(QxBApplicationAddSession(application, g_session.core, &status), &status);
    if (!IsBad(status)) status = QxCSessionSetUrl(g_session.core, options->url);
    if (!IsBad(status)) status = QxCSessionSetName(g_session.core, "flat_client");
    if (!IsBad(status)) status = QxCSessionSetNetworkTimeout(g_session.core, 15000);
    if (!IsBad(status))
        status = Out(QxCSessionSetSecurityConfiguration(g_session.core, options->mode, policyUri, &status), &status);
    if (!IsBad(status) && options->user != NULL) status = SetUser(application, g_session.core, options, policyUri);
    return status;
}

static void FreeDiagnostics(QxDiagnosticInfo* infos, uint32_t count) {
    uint32_t i;
    for (i = 0; infos != NULL && i < count; ++i) QxDiagnosticInfoClear(&infos[i]);
    QxFreeMemory(infos);
}

static void FreeValues(QxDataValue* values, uint32_t count) {
    uint32_t i;
    for (i = 0; values != NULL && i < count; ++i) QxDataValueClear(&values[i]);
    QxFreeMemory(values);
}

/* The Value attributes of count nodes, each Good: the values (count of them). */
static uint32_t ReadValues(const QxNodeId* nodes, uint32_t count, QxDataValue** values) {
    QxReadValueId items[4];
    QxDiagnosticInfo* diagnostics = NULL;
    uint32_t n = 0, m = 0, status = QxStatusCode_Good, i;
    memset(items, 0, sizeof(items));
    for (i = 0; i < count && !IsBad(status); ++i) {
        status = QxNodeIdSet(&items[i].nodeId, &nodes[i]);
        items[i].attributeId = QxAttributeId_Value;
    }
    if (!IsBad(status))
        status = Out(QxCSessionRead(g_session.core, 0, QxTimestampsToReturn_Both, count, items, 0, NULL, NULL, &n, values, &m,
                                    &diagnostics, &status), &status);
    if (!IsBad(status) && n != count) status = QxStatusCode_BadUnknownResponse;
    for (i = 0; i < n && !IsBad(status); ++i)
        if (IsBad((*values)[i].statusCode)) status = (*values)[i].statusCode;
    if (IsBad(status)) {
        FreeValues(*values, n);
        *values = NULL;
    }
    for (i = 0; i < count; ++i) QxReadValueIdClear(&items[i]);
    FreeDiagnostics(diagnostics, m);
    return status;
}

static QxNodeId Numeric(uint16_t ns, uint32_t id) {
    QxNodeId node;
    memset(&node, 0, sizeof(node));
    QxNodeIdSetNumeric(&node, ns, id);
    return node;
}

/* ------------------------------------------------------------ the steps */

/* NamespaceArray and ServerStatus: the namespace count, the
 * server's state, and the Demo namespace when it was not given. */
static uint32_t ReadStep(long* ns, char* fields, size_t size) {
    QxNodeId nodes[2];
    QxDataValue* values = NULL;
    uint32_t status;
    nodes[0] = Numeric(0, QxNodeId_Server_NamespaceArray);
    nodes[1] = Numeric(0, QxNodeId_Server_ServerStatus);
    status = ReadValues(nodes, 2, &values);
    if (!IsBad(status)) {
        const QxValue* table = &values[0].value;
        const QxValue* serverStatus = &values[1].value;
        int32_t length = table->arrayType == 1 && table->dataType == QxDataTypeId_String ? table->content.arrayLength : -1;
        if (length < 1 || serverStatus->arrayType != 0 || serverStatus->dataType != QxDataTypeId_ServerStatusDataType ||
            serverStatus->content.record == NULL) {
            status = QxStatusCode_BadTypeMismatch;
        } else {
            const QxServerStatusDataType* state = (const QxServerStatusDataType*)serverStatus->content.record;
            char* const* uris = (char* const*)table->elements;
            char product[64];
            int32_t i;
            for (i = length - 1; *ns < 0 && i >= 0; --i) {
                const size_t n = uris[i] != NULL ? strlen(uris[i]) : 0;
                if (n >= 4 && strcmp(uris[i] + n - 4, "demo") == 0) *ns = i;
            }
            snprintf(fields, size, ",\"namespaces\":%d,\"state\":%d,\"product\":\"%s\",\"ns\":%ld", (int)length,
                     (int)state->state, JsonText(state->buildInfo.productName, product, sizeof(product)), *ns);
            if (state->state != 0) status = QxStatusCode_BadInvalidState; /* not Running */
        }
    }
    FreeValues(values, 2);
    return status;
}

/* Demo.Int32 written and read back. */
static uint32_t WriteStep(long ns, char* fields, size_t size) {
    QxWriteValue write;
    uint32_t* results = NULL;
    QxDiagnosticInfo* diagnostics = NULL;
    QxDataValue* back = NULL;
    uint32_t n = 0, m = 0, status = QxStatusCode_Good;
    /* A value the node is unlikely to hold already. */
    const int32_t value = (int32_t)(NowMs() % 1000000) + 1;
    if (ns < 0) return QxStatusCode_BadNotFound;
    memset(&write, 0, sizeof(write));
    status = QxNodeIdSetString(&write.nodeId, (uint16_t)ns, "Demo.Int32");
    write.attributeId = QxAttributeId_Value;
    QxValueSetInt32(&write.value.value, value);
    if (!IsBad(status))
        status = Out(QxCSessionWrite(g_session.core, 0, 1, &write, NULL, NULL, &n, &results, &m, &diagnostics,
                                     &status), &status);
    if (!IsBad(status) && n != 1) status = QxStatusCode_BadUnknownResponse;
    if (!IsBad(status)) status = results[0];
    QxFreeMemory(results);
    FreeDiagnostics(diagnostics, m);
    if (!IsBad(status)) status = ReadValues(&write.nodeId, 1, &back);
    if (!IsBad(status)) {
        const QxValue* read = &back[0].value;
        if (read->arrayType != 0 || read->dataType != QxDataTypeId_Int32) status = QxStatusCode_BadTypeMismatch;
        else if (read->content.int32Value != value) status = QxStatusCode_BadUnexpectedError;
        snprintf(fields, size, ",\"written\":%d,\"read\":%d", (int)value,
                 read->dataType == QxDataTypeId_Int32 ? (int)read->content.int32Value : 0);
        FreeValues(back, 1);
    }
    QxWriteValueClear(&write);
    return status;
}

/* Objects (i=85) along hierarchical references, one reference per call, so
 * that every further reference comes through BrowseNext; the Server object
 * must be among them. */
static uint32_t BrowseStep(char* fields, size_t size) {
    QxViewDescription view;
    QxBrowseDescription objects;
    QxBrowseResult* results = NULL;
    QxDiagnosticInfo* diagnostics = NULL;
    uint32_t n = 0, m = 0, status = QxStatusCode_Good, references = 0, calls = 1, i;
    int server = 0;
    memset(&view, 0, sizeof(view));
    memset(&objects, 0, sizeof(objects));
    QxNodeIdSetNumeric(&objects.nodeId, 0, QxNodeId_ObjectsFolder);
    QxNodeIdSetNumeric(&objects.referenceTypeId, 0, QxReferenceTypeId_HierarchicalReferences);
    objects.browseDirection = QxBrowseDirection_Forward;
    objects.includeSubtypes = 1;
    objects.resultMask = QxResultMask_All;
    status = Out(QxCSessionBrowse(g_session.core, 0, &view, 1, &objects, 1, NULL, NULL, &n, &results, &m,
                                  &diagnostics, &status), &status);
    for (;;) {
        QxBrowseResult* next = NULL;
        uint32_t nextCount = 0;
        if (!IsBad(status) && n != 1) status = QxStatusCode_BadUnknownResponse;
        if (!IsBad(status) && IsBad(results[0].statusCode)) status = results[0].statusCode;
        if (!IsBad(status)) {
            references += results[0].referenceCount;
            for (i = 0; i < results[0].referenceCount; ++i) {
                const char* name = results[0].references[i].browseName.name;
                server |= name != NULL && strcmp(name, "Server") == 0;
            }
        }
        FreeDiagnostics(diagnostics, m);
        diagnostics = NULL;
        m = 0;
        if (!IsBad(status) && results[0].continuationPoint.length > 0) {
            if (calls >= MAX_BROWSE_CALLS) {
                status = QxStatusCode_BadTooManyOperations;
            } else {
                ++calls;
                status = Out(QxCSessionBrowseNext(g_session.core, 0, 1, &results[0].continuationPoint, false, NULL,
                                                  NULL, &nextCount, &next, &m, &diagnostics, &status), &status);
            }
        }
        for (i = 0; results != NULL && i < n; ++i) QxBrowseResultClear(&results[i]);
        QxFreeMemory(results);
        results = next;
        if (next == NULL) break;
        n = nextCount;
    }
    FreeDiagnostics(diagnostics, m);
    QxBrowseDescriptionClear(&objects);
    if (!IsBad(status) && !server) status = QxStatusCode_BadNotFound;
    snprintf(fields, size, ",\"references\":%u,\"calls\":%u,\"server\":%s", (unsigned int)references,
             (unsigned int)calls, server ? "true" : "false");
    return status;
}

/* Demo.Add(2.0, 3.0) on the object Demo: 5.0. */
static uint32_t CallStep(long ns, char* fields, size_t size) {
    QxNodeId object, method;
    QxValue inputs[2];
    QxValue* outputs = NULL;
    uint32_t* inputResults = NULL;
    QxDiagnosticInfo* inputDiagnostics = NULL;
    /* A DiagnosticInfo's empty form is not all zeros: the record is made one first. */
    QxDiagnosticInfo methodDiagnostic;
    uint32_t outputCount = 0, inputResultCount = 0, inputDiagnosticCount = 0, methodStatus = QxStatusCode_Good, status = QxStatusCode_Good;
    uint32_t i;
    double sum = 0;
    if (ns < 0) return QxStatusCode_BadNotFound;
    memset(&object, 0, sizeof(object));
    memset(&method, 0, sizeof(method));
    memset(inputs, 0, sizeof(inputs));
    QxDiagnosticInfoInitialize(&methodDiagnostic);
    status = QxNodeIdSetString(&object, (uint16_t)ns, "Demo");
    if (!IsBad(status)) status = QxNodeIdSetString(&method, (uint16_t)ns, "Demo.Add");
    QxValueSetDouble(&inputs[0], 2.0);
    QxValueSetDouble(&inputs[1], 3.0);
    if (!IsBad(status))
        status = Out(QxCSessionCallMethod(g_session.core, 0, &object, &method, 2, inputs, NULL, NULL, &outputCount,
                                          &outputs, &inputResultCount, &inputResults, &inputDiagnosticCount,
                                          &inputDiagnostics, &methodDiagnostic, &methodStatus, &status), &status);
    if (!IsBad(status)) status = methodStatus;
    if (!IsBad(status) && (outputCount != 1 || outputs[0].arrayType != 0 || outputs[0].dataType != QxDataTypeId_Double))
        status = QxStatusCode_BadTypeMismatch;
    if (!IsBad(status)) {
        sum = outputs[0].content.doubleValue;
        if (sum != 5.0) status = QxStatusCode_BadUnexpectedError;
    }
    snprintf(fields, size, ",\"sum\":%g", sum);
    for (i = 0; outputs != NULL && i < outputCount; ++i) QxValueClear(&outputs[i]);
    QxFreeMemory(outputs);
    QxFreeMemory(inputResults);
    FreeDiagnostics(inputDiagnostics, inputDiagnosticCount);
    QxDiagnosticInfoClear(&methodDiagnostic);
    QxValueClear(&inputs[0]);
    QxValueClear(&inputs[1]);
    QxNodeIdClear(&object);
    QxNodeIdClear(&method);
    return status;
}

/* A subscription of 100 ms with one item on Demo.Double, sampled every 100
 * ms: at least WANTED_CHANGES values within CHANGE_WAIT_MS. The item and the
 * subscription are records of the example, registered as twins; they are
 * taken down again before the step's line. */
static uint32_t SubscribeStep(long ns, char* fields, size_t size) {
    QxNodeId node;
    uint32_t status = QxStatusCode_Good, taken = QxStatusCode_Good;
    long long started = 0, waited = 0;
    long changes = 0;
    /* The subscription's own counts: items, messages, data changes, events. */
    uint32_t counted[4] = {0, 0, 0, 0};
    bool added = false;
    if (ns < 0) return QxStatusCode_BadNotFound;
    memset(&node, 0, sizeof(node));
    g_subscription.core = QxCSubscription_Internal_Construct(NULL, false);
    g_item.core = QxCMonitoredItem_Internal_Construct(NULL, false);
    if (g_subscription.core != NULL) QxRegisterApiObject(g_subscription.core, &g_subscription);
    if (g_item.core != NULL) QxRegisterApiObject(g_item.core, &g_item);
    if (g_subscription.core == NULL || g_item.core == NULL) status = QxStatusCode_BadOutOfMemory;
    /* A new subscription's settings are all 0, publishing off included. */
    if (!IsBad(status)) status = QxCSubscriptionSetPublishingInterval(g_subscription.core, 100.0);
    if (!IsBad(status)) status = QxCSubscriptionSetMaxKeepAliveCount(g_subscription.core, 10);
    if (!IsBad(status)) status = QxCSubscriptionSetLifeTimeCount(g_subscription.core, 60);
    if (!IsBad(status)) status = QxCSubscriptionSetPublishingEnabled(g_subscription.core, true);
    if (!IsBad(status)) status = Out(QxCSessionAddSubscription(g_session.core, g_subscription.core, &status), &status);
    added = !IsBad(status);
    if (!IsBad(status)) status = QxNodeIdSetString(&node, (uint16_t)ns, "Demo.Double");
    if (!IsBad(status)) status = QxCMonitoredItemSetNodeId(g_item.core, &node);
    if (!IsBad(status)) status = QxCMonitoredItemSetAttributeId(g_item.core, QxAttributeId_Value);
    if (!IsBad(status)) status = QxCMonitoredItemSetSamplingInterval(g_item.core, 100.0);
    if (!IsBad(status)) status = QxCMonitoredItemSetQueueSize(g_item.core, 10);
    if (!IsBad(status)) status = QxCMonitoredItemSetMonitoringMode(g_item.core, QxMonitoringMode_Reporting);
    if (!IsBad(status))
        status = Out(QxCSubscriptionAddMonitoredItems(g_subscription.core, 1, &g_item.core, &status), &status);
    /* Deep: the subscription's items are made on the server with it. */
    if (!IsBad(status)) status = Out(QxCSubscriptionConnect(g_subscription.core, true, &status), &status);
    if (!IsBad(status)) {
        bool connected = false;
        status = QxCMonitoredItemIsConnected(g_item.core, &connected);
        if (!IsBad(status) && !connected) status = QxStatusCode_BadInvalidState;
    }
    if (!IsBad(status)) {
        started = NowMs();
        while ((changes = atomic_load(&g_heard.goodChanges)) < WANTED_CHANGES &&
               (waited = NowMs() - started) < CHANGE_WAIT_MS)
            SleepMs(10);
        waited = NowMs() - started;
        if (changes < WANTED_CHANGES) status = QxStatusCode_BadTimeout;
    }
    if (g_subscription.core != NULL)
        QxCSubscriptionGetDiagnosticInformation(g_subscription.core, &counted[0], &counted[1], &counted[2],
                                                &counted[3]);
    /* Taken down in any case: the server forgets both, the session lets go. */
    if (added) {
        taken = Out(QxCSubscriptionDisconnect(g_subscription.core, &taken), &taken);
        if (!IsBad(taken))
            taken = Out(QxCSubscriptionRemoveMonitoredItems(g_subscription.core, 1, &g_item.core, &taken), &taken);
        if (!IsBad(taken))
            taken = Out(QxCSessionRemoveSubscription(g_session.core, g_subscription.core, &taken), &taken);
        if (!IsBad(status)) status = taken;
    }
    if (g_item.core != NULL) QxUnregisterApiObject(g_item.core);
    if (g_subscription.core != NULL) QxUnregisterApiObject(g_subscription.core);
    QxNodeIdClear(&node);
    snprintf(fields, size,
             ",\"changes\":%ld,\"all\":%ld,\"ms\":%lld,\"last\":%g,\"strangers\":%ld,\"messages\":%u,"
             "\"dataChanges\":%u",
             atomic_load(&g_heard.goodChanges), atomic_load(&g_heard.changes), waited,
             (double)atomic_load(&g_heard.lastValue), atomic_load(&g_heard.strangers), (unsigned int)counted[1],
             (unsigned int)counted[2]);
    return status;
}

/* The session closed, out of the application and unregistered (its last
 * reference); every lock the library took of the example's records must have
 * been given back by now. */
static uint32_t DisconnectStep(void* application, int connected, char* fields, size_t size) {
    uint32_t status = QxStatusCode_Good, removed = QxStatusCode_Good;
    long held;
    if (g_session.core == NULL) return QxStatusCode_Good;
    status = Out(QxCSessionDisconnect(g_session.core, &status), &status);
    /* A session whose connect failed has nothing to close; the call still ends its attempts. */
    if (!connected) status = QxStatusCode_Good;
    removed = Out(QxBApplicationRemoveSession(application, g_session.core, &removed), &removed);
    if (!IsBad(status)) status = removed;
    QxUnregisterApiObject(g_session.core);
    g_session.core = NULL;
    held = atomic_load(&g_session.held) + atomic_load(&g_subscription.held) + atomic_load(&g_item.held);
    if (!IsBad(status) && (held != 0 || atomic_load(&g_heard.unknownTwins) != 0)) status = QxStatusCode_BadInternalError;
    snprintf(fields, size,
             ",\"locks\":%ld,\"unlocks\":%ld,\"held\":%ld,\"sessionStates\":%ld,\"sessionErrors\":%ld,"
             "\"subscriptionStates\":%ld,\"itemStates\":%ld",
             atomic_load(&g_heard.locks), atomic_load(&g_heard.unlocks), held, atomic_load(&g_heard.sessionStates),
             atomic_load(&g_heard.sessionErrors), atomic_load(&g_heard.subscriptionStates),
             atomic_load(&g_heard.itemStates));
    return status;
}

int main(int argc, char** argv) {
    struct Options options = {NULL, NULL, 0, NULL, 0, NULL, NULL, -1, 0};
    int help = 0;
    const char* refused = Parse(argc, argv, &options, &help);
    void* application = NULL;
    char fields[512];
    uint32_t status = QxStatusCode_Good;
    int connected = 0, running = 0, advised = 0;
    long ns;
    if (help && refused == NULL) {
        printf(kUsage, argv[0]);
        return 0;
    }
    if (refused != NULL) {
        fprintf(stderr, "flat_client: %s\n", refused);
        fprintf(stderr, kUsage, argv[0]);
        return 2;
    }
    ns = options.ns;

    /* The standard allocator: arrays the library hands out go back through QxFreeMemory. */
    status = QxInit(NULL, NULL, NULL);
    Report("init", status, "");
    if (IsBad(status)) return 1;
    if (!options.quiet) ShowLibraryRecords();

    application = QxBApplicationGetHandle(true);
    status = application != NULL ? StartApplication(application, &options) : QxStatusCode_BadInternalError;
    running = !IsBad(status);
    snprintf(fields, sizeof(fields), ",\"acceptAll\":%s", options.acceptAll ? "true" : "false");
    Report("application", status, fields);

    if (running) {
        status = Advise();
        Report("advise", status, "");
        advised = !IsBad(status);
    }
    if (advised) {
        status = MakeSession(application, &options);
        snprintf(fields, sizeof(fields), ",\"policy\":\"%s\",\"mode\":%u,\"user\":\"%s\"", options.policy,
                 (unsigned int)options.mode, options.user != NULL ? "named" : "anonymous");
        Report("session", status, fields);
        if (!IsBad(status)) {
            bool up = false;
            status = Out(QxCSessionConnect(g_session.core, false, &status), &status);
            if (!IsBad(status)) status = QxCSessionIsConnected(g_session.core, &up);
            if (!IsBad(status) && !up) status = QxStatusCode_BadInvalidState;
            Report("connect", status, "");
            connected = !IsBad(status);
        }
    }
    if (connected) {
        fields[0] = '\0';
        Report("read", ReadStep(&ns, fields, sizeof(fields)), fields);
        fields[0] = '\0';
        Report("write", WriteStep(ns, fields, sizeof(fields)), fields);
        fields[0] = '\0';
        Report("browse", BrowseStep(fields, sizeof(fields)), fields);
        fields[0] = '\0';
        Report("call", CallStep(ns, fields, sizeof(fields)), fields);
        fields[0] = '\0';
        Report("subscribe", SubscribeStep(ns, fields, sizeof(fields)), fields);
    }
    if (g_session.core != NULL) {
        fields[0] = '\0';
        Report("disconnect", DisconnectStep(application, connected, fields, sizeof(fields)), fields);
    }
    if (application != NULL) {
        if (running) {
            status = Out(QxBApplicationStop(application, &status), &status);
            Report("stop", status, "");
            status = Out(QxBApplicationUninitialize(application, &status), &status);
            Report("uninitialize", status, "");
        } else {
            /* Whatever part of the start went through is undone; the failed start has been reported. */
            QxBApplicationStop(application, &status);
            QxBApplicationUninitialize(application, &status);
        }
        QxBApplicationReleaseHandle(application);
    }
    status = QxExit();
    Report("exit", status, "");
    return g_failed ? 1 : 0;
}
