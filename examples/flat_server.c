/* OstrikUA's example server written in C against the flat interface alone
 * (ostrikua/capi.h): the same command line, Demo namespace and services as
 * examples/core_server, every slot handler made of exported functions.
 *
 * The first line of standard output is the endpoint URL, the second "ns=N"
 * with the Demo namespace's index. Offers None, and Basic128Rsa15, Basic256
 * and Basic256Sha256 each with Sign and SignAndEncrypt; the user name token's
 * policy is Basic256Sha256. Client certificates are trusted when their DER
 * file lies in PKI/trusted. A failure to start prints one line on standard
 * error and ends with exit code 1; a wrong option ends with exit code 2.
 * Stops on SIGINT and SIGTERM (or after --seconds). */
#define _POSIX_C_SOURCE 200809L

#include <ostrikua/capi.h>

#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

/* The certificate's subjectAltName and the application description both take this URI, so the two
   agree. A certificate already lying in the PKI folder is not made again when the URI changes.
   MakeOwnCertificate joins it to string literals, so it must stay a literal. */
#define APPLICATION_URI "urn:ostrik:core_server"
#define DEMO_NAMESPACE_URI "urn:ostrik:core_server:demo"
/* ConfigureEndpoint joins this literal to "%s" to form a snprintf format, so it must hold no
   percent sign of its own. */
#define POLICY_PREFIX "http://opcfoundation.org/UA/SecurityPolicy#"

/* The write bit goes to the variables a client may change. Demo.Double gets the other mask,
   without CurrentWrite, because the ticker in this program sets its value. */
static const uint8_t kReadWrite = QxAccessLevel_CurrentRead | QxAccessLevel_CurrentWrite;
static const uint8_t kReadAndHistory = QxAccessLevel_CurrentRead | QxAccessLevel_HistoryRead;


/* Demo.Double keeps its last minute: one value every 100 ms. */
#define HISTORY_DEPTH 600
/* The most averages one processed history answer carries; the rest follow through a continuation
   point. A range of 60 s at 500 ms has 120 intervals, so the first answer holds 100 and the second
   20. */
#define INTERVALS_PER_READ 100
#define MAX_USERS 64
/* HandleHistoryProcessed compares the requested aggregate with this numeric id in namespace 0 and
   refuses any other one with BadAggregateNotSupported. */
#define AVERAGE_AGGREGATE 2342
#define TICKS_PER_MS 10000ull

/* The signal handler writes this flag and the loop in Serve reads it. The type makes the store
   indivisible, and volatile makes the loop read it afresh on each pass. */
static volatile sig_atomic_t g_stop = 0;

/* Only the flag is set here, since little else may be called from a signal handler. Closing the
   endpoint and stopping the library is left to Serve and main, on the ordinary path. */
static void OnSignal(int signal) {
    (void)signal;
    g_stop = 1;
}

/* Both strings are copies made by ParseUsers and freed at the end of main. The password may be
   empty, the name may not. */
struct User {
    char* name;
    char* password;
};

/* The strings point into argv or are null, so nothing here is freed. Port 0 asks for a free port,
   and seconds 0 means no time limit. */
struct Options {
    unsigned int port;
    const char* host; /* null: this machine's name */
    const char* pki;
    const char* users;
    int anonymous;
    double seconds;
    int help;
    int quiet; /* no library records on standard error */
};

/* The time is a QxDateTime folded into one 64-bit number by TimeValue, so that samples can be
   compared and searched with plain arithmetic. */
struct Sample {
    uint64_t time;
    double value;
};

/* State shared by the handlers and the main loop. The users are filled in before the library
   starts, and ns and addId before the endpoint opens; handlers only read them. The three history
   fields change while clients are served and are touched only under historyLock. */
static struct {
    uint16_t ns;
    struct User users[MAX_USERS];
    unsigned int userCount;
    void* demoDouble; /* the variable the ticker changes */
    QxNodeId addId;   /* Demo.Add */
    pthread_mutex_t historyLock;
    struct Sample history[HISTORY_DEPTH];
    /* The history is a ring: historyStart is the slot of the oldest sample, and the i-th oldest
       lies at (historyStart + i) % HISTORY_DEPTH. */
    unsigned int historyStart, historyCount;
} g_server = {0, {{0, 0}}, 0, 0, {0, 0, 0, {0}}, PTHREAD_MUTEX_INITIALIZER, {{0, 0}}, 0, 0};

/* The top bit of an OPC UA status marks it as bad. Good (0x00000000) and uncertain (0x40000000)
   statuses both pass as not bad, so code that needs exactly Good compares with QxStatusCode_Good
   instead. */
static int IsBad(uint32_t status) { return (status & 0x80000000u) != 0; }

/* The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined. A
   time of {0, 0} becomes 0, which the history code reads as "not given". */
static uint64_t TimeValue(const QxDateTime* time) { return ((uint64_t)time->high << 32) | time->low; }

static QxDateTime TimeOf(uint64_t value) {
    QxDateTime time;
    time.low = (uint32_t)(value & 0xFFFFFFFFu);
    time.high = (uint32_t)(value >> 32);
    return time;
}

/* Makes a numeric id in namespace 0, where the standard's own nodes live. A numeric id owns no
   string, so callers use the result without clearing it. */
static QxNodeId Standard(uint32_t id) {
    QxNodeId node;
    memset(&node, 0, sizeof(node));
    QxNodeIdSetNumeric(&node, 0, id);
    return node;
}

/* The library's records of Warning and above on standard error (standard
 * output holds the URL and the guide): a failure whose status says little is
 * told there with its reason, the address or file and what the system
 * answered. */
static void ShowLibraryRecords(void) {
    void* trace = QxBTraceGetHandle(false);
    uint32_t status = QxStatusCode_Good;
    /* Without a trace object the server runs on, just without records on standard error. */
    if (trace == NULL) return;
    QxBTraceEnableTraceLevel(trace, QxTraceGroup_All, QxTraceLevel_WarningAndHigher);
    QxBTraceEnableStdErrLogging(trace, &status);
}

/* ------------------------------------------------------------ command line */

static const char* const kUsage =
    "usage: %s [options]\nOstrikUA's example OPC UA server with a Demo namespace, written in C.\n"
    "  --port N        the opc.tcp port (default 0: a free one)\n"
    "  --host NAME     the host name in the endpoint URL (default: this machine's name)\n"
    "  --pki DIR       own certificate (DIR/own.der) and key (DIR/own_key.pem), made when\n"
    "                  absent; trusted client certificates (DER) go into DIR/trusted, refused\n"
    "                  ones land in DIR/rejected (default: /tmp/ostrik_flat_server_<uid>, kept)\n"
    "  --users LIST    users allowed with user name and password: u1:p1[,u2:p2...]\n"
    "  --no-anonymous  refuse anonymous sessions\n"
    "  --seconds S     serve S seconds (default 0: until Ctrl-C or SIGTERM)\n"
    "  --quiet         show no library records on standard error (by default those of\n"
    "                  Warning and above go there, with the reason of a failure)\n"
    "  --help          print this and exit\n";

/* Accepts a plain decimal number from 0 to most and leaves *value untouched on refusal. With most
   65535, "4840" passes, while "70000", "80x" and "" are refused. */
static int ParseNumber(const char* text, unsigned long most, unsigned int* value) {
    char* end = NULL;
    unsigned long number;
    /* strtoul would skip blanks and take a sign, turning "-1" into a huge number, so the first
       character has to be a digit. */
    if (text == NULL || *text < '0' || *text > '9') return 0;
    /* strtoul reports an overflow through errno but does not reset it on success, so an old error
       would otherwise look like a new one. */
    errno = 0;
    number = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || number > most) return 0;
    *value = (unsigned int)number;
    return 1;
}

/* Lets through letters, digits, dots and hyphens, which covers host names and IPv4 addresses; an
   IPv6 address fails on its colons and "my_pc" on its underscore. HostName relies on this check to
   keep quotes and blanks out of the openssl command line. */
static int HostNameFits(const char* name) {
    const char* c;
    if (name == NULL || *name == '\0') return 0;
    for (c = name; *c != '\0'; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.' ||
              *c == '-'))
            return 0;
    return 1;
}

/* Why the command line is refused, or null when it is accepted. */
static const char* Parse(int argc, char** argv, struct Options* options) {
    int i;
    for (i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        /* The next argument is looked up before it is known whether this option wants it; it is
           null for the last one. */
        const char* value = i + 1 < argc ? argv[i + 1] : NULL;
        const int takesValue = strcmp(arg, "--port") == 0 || strcmp(arg, "--host") == 0 ||
                               strcmp(arg, "--pki") == 0 || strcmp(arg, "--users") == 0 ||
                               strcmp(arg, "--seconds") == 0;
        /* Checked ahead of the branches below, so that those using value can rely on it not being
           null. */
        if (takesValue && value == NULL) return "an option needs a value";
        /* The value is stepped over whatever it looks like, so "--pki --help" names a folder
           called "--help" and does not ask for help. */
        if (takesValue) ++i;
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            /* Parsing goes on after --help, so a wrong option later in the line still refuses the
               whole command line. */
            options->help = 1;
        } else if (strcmp(arg, "--port") == 0) {
            if (!ParseNumber(value, 65535, &options->port)) return "--port wants a number from 0 to 65535";
        } else if (strcmp(arg, "--host") == 0) {
            if (!HostNameFits(value)) return "--host wants a host name or an IPv4 address";
            options->host = value;
        } else if (strcmp(arg, "--pki") == 0) {
            options->pki = value;
        } else if (strcmp(arg, "--users") == 0) {
            options->users = value;
        } else if (strcmp(arg, "--quiet") == 0) {
            options->quiet = 1;
        } else if (strcmp(arg, "--no-anonymous") == 0) {
            options->anonymous = 0;
        } else if (strcmp(arg, "--seconds") == 0) {
            char* end = NULL;
            options->seconds = strtod(value, &end);
            /* An empty number or text after it is refused. The comparison is written as a negation
               so that NaN is refused too; "seconds < 0" would be false for NaN and let it through. */
            if (end == value || *end != '\0' || !(options->seconds >= 0)) return "--seconds wants a number of 0 or more";
        } else {
            return "unknown option";
        }
    }
    return NULL;
}

/* "user1:password1,user2:password2": 0 for an entry without a name or a colon, or too many. */
static int ParseUsers(const char* list) {
    const char* at = list;
    while (at != NULL && *at != '\0') {
        const char* end = strchr(at, ',');
        const char* colon;
        size_t length = end != NULL ? (size_t)(end - at) : strlen(at);
        struct User* user;
        /* The search stops at the end of this entry. In "u1,u2:p2" it must not find the colon that
           belongs to u2. */
        colon = memchr(at, ':', length);
        if (colon == NULL || colon == at || g_server.userCount == MAX_USERS) return 0;
        user = &g_server.users[g_server.userCount++];
        user->name = strndup(at, (size_t)(colon - at));
        user->password = strndup(colon + 1, length - (size_t)(colon - at) - 1);
        if (user->name == NULL || user->password == NULL) return 0;
        at = end != NULL ? end + 1 : NULL;
    }
    return 1;
}

/* Anything stat can reach counts, after following links. A path that cannot be examined, for
   instance for lack of permission, counts as absent. */
static int Exists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0;
}

/* The names a client may reach this machine by, for the certificate. */
static void HostName(char* name, size_t size) {
    /* When the machine's name cannot be had or has characters HostNameFits refuses, the loopback
       address stands in, which works both in the URL and for the certificate. */
    if (gethostname(name, size - 1) != 0 || !HostNameFits(name)) snprintf(name, size, "127.0.0.1");
    name[size - 1] = '\0';
}

/* A self-signed certificate and key made with the openssl command. */
static int MakeOwnCertificate(const char* dir) {
    char host[256];
    char dns[300] = "";
    char* command;
    size_t size;
    int written, result;
    HostName(host, sizeof(host));
    if (strcmp(host, "127.0.0.1") != 0 && strcmp(host, "localhost") != 0) snprintf(dns, sizeof(dns), ",DNS:%s", host);
    /* The folder goes into the command four times; a command cut short would
     * make the files elsewhere or not at all. */
    size = 4 * strlen(dir) + strlen(dns) + 1024;
    command = malloc(size);
    if (command == NULL) return 0;
    /* snprintf returns the length the full text needs, even when it had to cut it. That is what
       makes the comparison with size below a test for completeness. */
    written = snprintf(command, size,
             "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 365 -keyout '%s/own_key.pem' -out '%s/own.pem'"
             " -subj '/CN=OstrikUA flat server/O=OstrikUA'"
             " -addext 'subjectAltName=URI:" APPLICATION_URI ",IP:127.0.0.1,DNS:localhost%s'"
             " -addext 'keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign'"
             " -addext 'extendedKeyUsage=serverAuth,clientAuth' 2>/dev/null"
             " && openssl x509 -in '%s/own.pem' -outform DER -out '%s/own.der'",
             dir, dir, dns, dir, dir);
    /* The tests run from left to right, and system is reached only when the command is complete
       and the folder has no single quote. Such a quote would end the quoting around the path and
       change what the shell runs. */
    result = written > 0 && (size_t)written < size && strchr(dir, '\'') == NULL && system(command) == 0;
    free(command);
    return result;
}

/* A loopback TCP port free at this moment (the kernel's choice); released again, so another
 * program may take it before the endpoint listens on it. */
static unsigned int FreePort(void) {
    struct sockaddr_in address;
    socklen_t length = sizeof(address);
    unsigned int port = 0;
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* sin_port is still 0 from the memset, which tells the kernel to choose. getsockname
       overwrites the address with the chosen port, in network byte order. */
    if (bind(s, (struct sockaddr*)&address, sizeof(address)) == 0 &&
        getsockname(s, (struct sockaddr*)&address, &length) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

/* Whether some socket holds the TCP port on any address (a bind to it fails with "address in use"). */
static int PortInUse(unsigned int port) {
    struct sockaddr_in address;
    int inUse;
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons((unsigned short)port);
    /* errno is read straight after the bind, before close can overwrite it. */
    inUse = bind(s, (struct sockaddr*)&address, sizeof(address)) != 0 && errno == EADDRINUSE;
    close(s);
    return inUse;
}

/* ------------------------------------------------------------ sessions */

static uint32_t Authenticate(void* endpoint, QxUserIdentityToken* token, QxSignatureData* signature, void* session,
                             QxApplicationDescription* client, uint32_t* group) {
    const QxUserNameIdentityToken* user;
    unsigned int i;
    (void)endpoint, (void)signature, (void)session, (void)client;
    if (token == NULL || group == NULL) return QxStatusCode_BadInvalidArgument;
    /* Kind 0 is the anonymous token and is let in with group 0. The --no-anonymous option is not
       looked at here: it acts in ConfigureEndpoint, which then does not offer the anonymous
       policy. */
    if (token->kind == 0) {
        *group = 0;
        return QxStatusCode_Good;
    }
    /* An unknown user and a wrong password get the same answer. */
    if (token->kind != 1 || token->token == NULL) return QxStatusCode_BadUserAccessDenied;
    /* The cast holds only because the kind was checked to be 1, the user name token, just before. */
    user = (const QxUserNameIdentityToken*)token->token;
    if (user->userName == NULL) return QxStatusCode_BadUserAccessDenied;
    /* The first entry with the name decides. With "u1:a,u1:b" the second entry is not reached, so
       only the password "a" works. */
    for (i = 0; i < g_server.userCount; ++i) {
        const size_t length = strlen(g_server.users[i].password);
        if (strcmp(g_server.users[i].name, user->userName) != 0) continue;
        /* The password arrives as bytes with a length and no terminator, so the lengths are
           compared first and then the bytes. With an empty password memcmp is left out, since the
           data pointer may then be null. */
        if (user->password.length != length ||
            (length != 0 && memcmp(user->password.data, g_server.users[i].password, length) != 0))
            return QxStatusCode_BadUserAccessDenied;
        *group = 1;
        return QxStatusCode_Good;
    }
    return QxStatusCode_BadUserAccessDenied;
}

/* Any session that got past authentication is accepted without further checks. */
static uint32_t AcceptSession(void* endpoint, void* session) {
    (void)endpoint, (void)session;
    return QxStatusCode_Good;
}

/* Answers the deletion of a session or of a subscription, where nothing of this program's own
   needs cleaning up. Unlike CompleteRequests, it does not release the request. */
static void CompleteRequest(void* owner, void* request) {
    uint32_t status = 0;
    (void)owner;
    QxSDataRequestComplete(request, &status);
}

/* Serves creating, modifying and deleting monitored items alike: each request is completed as it
   arrived and then released. The array itself is not freed here, unlike in EachRequest. */
static uint32_t CompleteRequests(void* subscription, uint32_t count, void** requests) {
    uint32_t i;
    (void)subscription;
    for (i = 0; i < count; ++i) {
        uint32_t status = 0;
        QxSDataRequestComplete(requests[i], &status);
        QxBRelease(requests[i]);
    }
    return QxStatusCode_Good;
}

/* Used for both creating and modifying a subscription; the values asked for are accepted
   unchanged. */
static uint32_t AcceptSubscription(void* subscription) {
    (void)subscription;
    return QxStatusCode_Good;
}

/* The library samples each new item's first value from its node. */
static uint32_t SampleFirstValues(void* subscription, uint32_t count, void** items, uint32_t* providers) {
    (void)subscription, (void)count, (void)items, (void)providers;
    return QxStatusCode_Good;
}

/* The library records registrations; nothing to prepare for them here. */
static uint32_t OnRegisterNodes(void* session, uint32_t count, const QxNodeId* ids) {
    (void)session, (void)count, (void)ids;
    return QxStatusCode_Good;
}

static uint32_t OnInvalidCertificate(void* endpoint, uint32_t status, const QxByteString* certificate,
                                     const char* policy, uint32_t mode) {
    (void)endpoint, (void)status, (void)certificate, (void)policy, (void)mode;
    return QxStatusCode_Good;
}

/* ------------------------------------------------------------ requests */

typedef uint32_t (*GetRequestsFunction)(void*, uint32_t*, void***);

/* The transaction's requests; when they cannot be handed out (no memory),
 * the whole transaction is answered with that status at once, so that no
 * call waits for requests nobody will complete. */
static int TakeRequests(void* transaction, GetRequestsFunction get, uint32_t* count, void*** requests) {
    uint32_t result = 0;
    /* On success the caller owns the array and a reference to each request: it must complete and
       release every request, then free the array. */
    const uint32_t status = get(transaction, count, requests);
    if (!IsBad(status)) return 1;
    *count = 0;
    *requests = NULL;
    QxSDataTransactionComplete(transaction, status, &result);
    return 0;
}

/* Hands every request of the transaction to handle, then completes and releases it. */
static void EachRequest(void* transaction, GetRequestsFunction get, void (*handle)(void*, void*)) {
    uint32_t count = 0, i;
    void** requests = NULL;
    if (!TakeRequests(transaction, get, &count, &requests)) return;
    /* The handler leaves its result inside the request, and completing the request afterwards
       sends it. A handler may therefore return early, for instance for a request already refused,
       and the client still gets an answer. */
    for (i = 0; i < count; ++i) {
        uint32_t status = 0;
        handle(transaction, requests[i]);
        QxSDataRequestComplete(requests[i], &status);
        QxBRelease(requests[i]);
    }
    /* free matches the allocator given to QxInit in main. */
    free(requests);
}

/* Fills the request's own data value in steps: the node's attribute, then the checks on the
   encoding, then the index range, then the timestamps. A step that fails clears what was read,
   leaves its status and ends the read. */
static void ReadOne(void* transaction, void* request) {
    QxDataValue* value = QxSReadRequestGetDataValueHandle(request);
    QxReadValueId* id = QxSReadRequestGetValueIdHandle(request);
    void* node = NULL;
    uint32_t status = 0;
    /* A status that is already bad was set before this handler ran and stays as the answer. */
    if (value == NULL || id == NULL || IsBad(value->statusCode)) return;
    if (QxSReadRequestGetNode(request, &node) != QxStatusCode_Good || node == NULL) return;
    QxSBaseNodeGetAttribute(node, id->attributeId, value, &status);
    QxBRelease(node);
    if (IsBad(status)) {
        /* The value is dropped so that a failed read carries no leftover data. The status is set
           after the clear so that the clear cannot take it away. */
        QxDataValueClear(value);
        value->statusCode = status;
        return;
    }
    /* An encoding is only for a structure in the Value attribute, and only the binary one is served. */
    if (id->dataEncoding.name != NULL && id->dataEncoding.name[0] != '\0') {
        /* A Double asked for as "Default Binary" gets BadDataEncodingInvalid, because it is no
           structure (type 22, an extension object). A structure asked for as "Default XML" gets
           BadDataEncodingUnsupported. */
        const uint32_t refusal =
            id->attributeId != QxAttributeId_Value || value->value.dataType != 22 ? QxStatusCode_BadDataEncodingInvalid
            : strcmp(id->dataEncoding.name, "Default Binary") != 0           ? QxStatusCode_BadDataEncodingUnsupported
                                                                              : QxStatusCode_Good;
        if (refusal != QxStatusCode_Good) {
            QxDataValueClear(value);
            value->statusCode = refusal;
            return;
        }
    }
    if (id->indexRange.count != 0) {
        /* The selected part is built in a value of its own, because it is read from the very value
           it replaces afterwards. */
        QxValue part;
        memset(&part, 0, sizeof(part));
        /* A range selects part of a Value only (the library refused a range
         * that does not parse before this handler). */
        status = id->attributeId != QxAttributeId_Value ? QxStatusCode_BadIndexRangeNoData
                                                    : QxValueGetSubset(&value->value, &part, &id->indexRange);
        if (IsBad(status)) {
            QxValueClear(&part);
            QxDataValueClear(value);
            value->statusCode = status;
            return;
        }
        QxValueSet(&value->value, &part);
        QxValueClear(&part);
    }
    /* Comes last, so only a read that succeeded gets here; the failed ones returned with a status
       and no value. */
    QxSReadTransactionUpdateTimeStamps(transaction, value, id->attributeId, &status);
}

/* The status returned concerns the transaction as a whole. Single reads that failed carry their
   own status in their requests, so Good is right here even then. */
static uint32_t HandleRead(void* transaction) {
    EachRequest(transaction, QxSReadTransactionGetRequests, ReadOne);
    return QxStatusCode_Good;
}

/* A value that passed the library's checks goes into its node, merged into
 * the index range's part of the current value when there is one. */
static void WriteOne(void* transaction, void* request) {
    QxWriteValue* item = QxSWriteRequestGetWriteValueHandle(request);
    uint32_t arrived = 0, status = 0;
    void* node = NULL;
    (void)transaction;
    /* A write that was already refused keeps its status, and the node is left untouched. */
    if (item == NULL || QxSWriteRequestGetStatusCode(request, &arrived) != QxStatusCode_Good || IsBad(arrived)) return;
    if (QxSWriteRequestGetNode(request, &node) != QxStatusCode_Good || node == NULL) return;
    if (item->indexRange.count == 0) {
        QxSBaseNodeSetAttribute(node, item->attributeId, &item->value, false, &status);
    } else {
        /* An index range is written by reading the current value, replacing the part and writing
           the whole back. With {1,2,3,4,5}, the range 1:2 and the new part {8,9}, the node ends up
           with {1,8,9,4,5}. */
        QxDataValue merged;
        memset(&merged, 0, sizeof(merged));
        if (item->attributeId != QxAttributeId_Value) status = QxStatusCode_BadIndexRangeNoData;
        else QxSBaseNodeGetAttribute(node, item->attributeId, &merged, &status);
        /* Each step runs only while the status is not bad, so a failed read or a part that does
           not fit leaves the node as it was. */
        if (!IsBad(status)) status = QxValueSetSubset(&merged.value, &item->value.value, &item->indexRange);
        if (!IsBad(status)) {
            /* Status and timestamps come from the client's item; without these lines the new value
               would go in with those of the old one. */
            merged.statusCode = item->value.statusCode;
            merged.sourceTimestamp = item->value.sourceTimestamp;
            merged.serverTimestamp = item->value.serverTimestamp;
            QxSBaseNodeSetAttribute(node, item->attributeId, &merged, false, &status);
        }
        QxDataValueClear(&merged);
    }
    QxBRelease(node);
    /* Reports the outcome of whichever branch ran, after the node has been released. */
    QxSWriteRequestSetStatusCode(request, status);
}

static uint32_t HandleWrite(void* transaction) {
    EachRequest(transaction, QxSWriteTransactionGetRequests, WriteOne);
    return QxStatusCode_Good;
}

/* Demo.Add: two Doubles in, their sum out, with its argument checks. */
static void Add(void* request) {
    /* The arguments come as a list ended by a null pointer, and counting them is how their number
       is found. The count is checked before inputs[0] and inputs[1] are used. */
    QxValue** inputs = QxSMethodCallRequestGetInputArgumentsHandle(request);
    unsigned int count = 0, i;
    uint32_t results[2];
    int mismatch = 0;
    QxValue sum;
    const QxValue* outputs[1];
    while (inputs != NULL && inputs[count] != NULL) ++count;
    if (count < 2) {
        QxSMethodCallRequestSetStatusCode(request, QxStatusCode_BadArgumentsMissing);
        return;
    }
    if (count > 2) {
        QxSMethodCallRequestSetStatusCode(request, QxStatusCode_BadTooManyArguments);
        return;
    }
    /* Both arguments are checked before answering, so the client learns about each. A Double with
       an Int32 gives {Good, BadTypeMismatch}, with BadInvalidArgument for the call as a whole.
       Nothing is converted, and an array of Doubles is refused as well. */
    for (i = 0; i < 2; ++i) {
        const int isDouble = inputs[i]->dataType == QxDataTypeId_Double && inputs[i]->arrayType == 0;
        results[i] = isDouble ? QxStatusCode_Good : QxStatusCode_BadTypeMismatch;
        mismatch = mismatch || !isDouble;
    }
    if (mismatch) {
        QxSMethodCallRequestSetInputReturns(request, 2, results);
        QxSMethodCallRequestSetStatusCode(request, QxStatusCode_BadInvalidArgument);
        return;
    }
    memset(&sum, 0, sizeof(sum));
    /* The content is read as a Double only now, after the type check, since another type would
       keep its value in a different member. */
    QxValueSetDouble(&sum, inputs[0]->content.doubleValue + inputs[1]->content.doubleValue);
    outputs[0] = &sum;
    /* The output list points at the local sum, which must therefore stay intact until this call
       returns. */
    QxSMethodCallRequestSetOutputArguments(request, 1, outputs);
    QxValueClear(&sum);
}

/* Demo.Add here; any other method goes to its node, so that the methods the
 * library answers itself (the Server's GetMonitoredItems) work. */
static uint32_t HandleCall(void* transaction) {
    uint32_t count = 0, i;
    void** requests = NULL;
    /* The handle to the address space is held for the whole transaction and released on both ways
       out, also when the requests could not be taken. */
    void* root = QxSAddressSpaceRootGetHandle(true);
    if (!TakeRequests(transaction, QxSMethodCallTransactionGetRequests, &count, &requests)) {
        QxSAddressSpaceRootReleaseHandle(root);
        return QxStatusCode_Good;
    }
    for (i = 0; i < count; ++i) {
        void* request = requests[i];
        /* done records that the node's own method completed the request, so that it is not
           completed a second time below. */
        uint32_t status = 0, done = 0;
        const QxNodeId* method = QxSMethodCallRequestGetMethodIdHandle(request);
        QxSMethodCallRequestGetStatusCode(request, &status);
        /* The ids are compared, not the nodes, so Demo.Add needs no lookup. Its id is stored by
           BuildDemoSpace. */
        if (!IsBad(status) && method != NULL && QxNodeIdAreEqual(method, &g_server.addId)) {
            Add(request);
        } else if (!IsBad(status) && method != NULL) {
            void* node = NULL;
            uint32_t nodeClass = 0;
            /* Class 4 is Method. The class is checked first because the execute call takes the
               node to be a method; a known node of another class gets BadMethodInvalid, just like
               an unknown id. */
            if (QxSAddressSpaceRootGetNode(root, method, &node) == QxStatusCode_Good && node != NULL &&
                QxSBaseNodeGetNodeClass(node, &nodeClass) == QxStatusCode_Good && nodeClass == 4) {
                /* The node's own answer completes the request. */
                QxSMethodExecuteRequest(node, transaction, request, &status);
                done = 1;
            } else {
                QxSMethodCallRequestSetStatusCode(request, QxStatusCode_BadMethodInvalid);
            }
            /* The lookup may have found a node of the wrong class, so the node is released on
               either branch. */
            if (node != NULL) QxBRelease(node);
        }
        /* Also reached by requests that arrived with a bad status: they are answered with it and
           no method runs. */
        if (!done) QxSDataRequestComplete(request, &status);
        QxBRelease(request);
    }
    free(requests);
    QxSAddressSpaceRootReleaseHandle(root);
    return QxStatusCode_Good;
}

/* ------------------------------------------------------------ view services */

/* What a browse continuation point holds: where to go on, and the masks the
 * point does not keep itself. */
struct BrowsePlace {
    /* The position in the node's sequence of matching references at which the next page begins,
       counted from 0. */
    uint32_t next;
    uint32_t nodeClassMask;
    uint32_t resultMask;
};

/* Answers the references of node from place->next on, at most max (0: all);
 * 1 when more are left, with place->next where they start. */
static int BrowsePage(void* request, void* node, uint32_t direction, const QxNodeId* referenceType,
                      bool includeSubtypes, struct BrowsePlace* place, uint32_t max, uint32_t* status) {
    void* iterator = NULL;
    QxReferenceDescription** found = NULL;
    uint32_t count = 0, index = 0, i;
    int more = 0;
    bool end = true;
    *status = QxSBaseNodeGetReferenceIterator(node, direction, referenceType, includeSubtypes, place->nodeClassMask,
                                              place->resultMask, &iterator);
    if (IsBad(*status) || iterator == NULL) return 0;
    /* Each page walks the references from the beginning and skips the first place->next. With 5
       references and max 2, the pages hold 2, 2 and 1, and next becomes 2, 4 and 5. This relies on
       the order staying the same between pages. */
    while (QxSReferenceIteratorIsEnd(iterator, &end) == QxStatusCode_Good && !end) {
        if (index >= place->next) {
            QxReferenceDescription** grown;
            QxReferenceDescription* copy = NULL;
            /* The page counts as unfinished only when a further reference is really there. With 4
               references and max 2, the second page ends the browse and no empty third one
               follows. */
            if (max != 0 && count == max) {
                more = 1;
                break;
            }
            /* The result goes into a second pointer first: when realloc fails, found still holds
               the old list, which is released below. */
            grown = realloc(found, (count + 1) * sizeof(*found));
            if (grown == NULL) {
                *status = QxStatusCode_BadOutOfMemory;
                break;
            }
            found = grown;
            /* The description is copied because the iterator moves on, and is released before the
               list is handed over. */
            if (IsBad(QxReferenceDescriptionCopy(QxSReferenceIteratorGetReferenceDescriptionHandle(iterator), &copy))) {
                *status = QxStatusCode_BadOutOfMemory;
                /* A failed copy may have left a partly filled description, so its contents and
                   then the structure itself are freed. */
                if (copy != NULL) {
                    QxReferenceDescriptionClear(copy);
                    free(copy);
                }
                break;
            }
            found[count++] = copy;
        }
        ++index;
        if (QxSReferenceIteratorMoveNext(iterator) != QxStatusCode_Good) break;
    }
    QxBRelease(iterator);
    /* A list cut short by lack of memory is not handed over; the caller reports the bad status
       instead. */
    if (!IsBad(*status)) *status = QxSBrowseBaseRequestSetReferences(request, count, (const QxReferenceDescription* const*)found);
    /* The copies belong to this function and are freed whether or not they were handed over. */
    for (i = 0; i < count; ++i) {
        QxReferenceDescriptionClear(found[i]);
        free(found[i]);
    }
    free(found);
    place->next = index;
    /* A failed page never counts as having more, so no continuation point is made or moved for it. */
    return more && !IsBad(*status);
}

/* Good when id names a node of the class given (a null id: any); bad otherwise. Sets *isAbstract from the node. */
static int IsNodeOfClass(const QxNodeId* id, uint32_t nodeClass, bool* isAbstract) {
    void* root;
    void* node = NULL;
    uint32_t found = 0;
    int fits;
    *isAbstract = false;
    /* A null view id means the whole address space, and a null reference type means any type; both
       pass with isAbstract false. */
    if (QxNodeIdIsNull(id)) return 1;
    root = QxSAddressSpaceRootGetHandle(true);
    /* Each step depends on the one before: the class is asked only of a node that was found. An
       unknown id and a node of the wrong class give the same result. */
    fits = QxSAddressSpaceRootGetNode(root, id, &node) == QxStatusCode_Good && node != NULL &&
           QxSBaseNodeGetNodeClass(node, &found) == QxStatusCode_Good && found == nodeClass;
    /* A node without an IsAbstract attribute, such as a view, gives a bad status and so counts as
       not abstract. */
    if (fits) {
        QxDataValue value;
        uint32_t status = 0;
        memset(&value, 0, sizeof(value));
        /* IsAbstract */
        QxSBaseNodeGetAttribute(node, QxAttributeId_IsAbstract, &value, &status);
        *isAbstract = !IsBad(status) && value.value.dataType == QxDataTypeId_Boolean && value.value.content.byteValue != 0;
        QxDataValueClear(&value);
    }
    if (node != NULL) QxBRelease(node);
    QxSAddressSpaceRootReleaseHandle(root);
    return fits;
}

static void BrowseOne(void* transaction, void* request) {
    uint32_t status = 0, max = 0, direction = 0;
    uint8_t subtypes = 0;
    QxNodeId referenceType;
    void* node = NULL;
    struct BrowsePlace place = {0, 0, 0};
    QxViewDescription view;
    bool isAbstract = false;
    /* Requests refused earlier keep their status. From here on, a request is answered with
       references, a bad status, or both references and a continuation point. */
    if (QxSBrowseBaseRequestGetStatusCode(request, &status) != QxStatusCode_Good || IsBad(status)) return;
    if (QxSBrowseRequestGetNodeToBrowse(request, &node) != QxStatusCode_Good || node == NULL) {
        QxSBrowseBaseRequestSetStatusCode(request, QxStatusCode_BadNodeIdUnknown);
        return;
    }
    memset(&referenceType, 0, sizeof(referenceType));
    /* max stays 0 when the client set no limit, and BrowsePage then returns everything at once. */
    QxSBrowseTransactionGetRequestedMaxReferencesPerNode(transaction, &max);
    QxSBrowseRequestGetBrowseDirection(request, &direction);
    QxSBrowseRequestGetReferenceTypeId(request, &referenceType);
    QxSBrowseRequestGetIncludeSubtypes(request, &subtypes);
    QxSBrowseRequestGetNodeClassMask(request, &place.nodeClassMask);
    QxSBrowseRequestGetResultMask(request, &place.resultMask);
    memset(&view, 0, sizeof(view));
    QxSBrowseTransactionGetViewDescription(transaction, &view);
    /* The checks form a chain, and the first one that fails sets the status. isAbstract is
       overwritten by the second check, so by the time it is used it describes the reference type
       and not the view. */
    if (!IsNodeOfClass(&view.viewId, QxNodeClass_View, &isAbstract)) {
        QxSBrowseBaseRequestSetStatusCode(request, QxStatusCode_BadViewIdUnknown);
    } else if (!IsNodeOfClass(&referenceType, QxNodeClass_ReferenceType, &isAbstract)) {
        QxSBrowseBaseRequestSetStatusCode(request, QxStatusCode_BadReferenceTypeIdInvalid);
    } else if (isAbstract && subtypes == 0) {
        /* An abstract type without its subtypes matches no reference. */
        QxSBrowseBaseRequestSetReferences(request, 0, NULL);
    } else if (BrowsePage(request, node, direction, &referenceType, subtypes != 0, &place, max, &status)) {
        void* point = NULL;
        if (QxSBrowseBaseRequestCreateContinuationPoint(request, &point) == QxStatusCode_Good && point != NULL) {
            uint32_t set = 0;
            /* The bytes of place are stored as the point's context. BrowseNextOne copies them back
               and checks their length, so both must use the same structure. */
            QxSServerContinuationPointSetContext(point, (const uint8_t*)&place, sizeof(place), &set);
            /* Without a working point the client could not fetch the rest, so it is told so and
               does not take a partial list for the whole. */
            if (IsBad(set) || QxSBrowseBaseRequestSetContinuationPoint(request, point) != QxStatusCode_Good)
                QxSBrowseBaseRequestSetStatusCode(request, QxStatusCode_BadNoContinuationPoints);
            /* Releases this function's own reference; the request was given the point before. */
            QxBRelease(point);
        } else {
            QxSBrowseBaseRequestSetStatusCode(request, QxStatusCode_BadNoContinuationPoints);
        }
    } else if (IsBad(status)) {
        QxSBrowseBaseRequestSetStatusCode(request, status);
    }
    /* Both were zeroed before being filled, so clearing them is right on every branch of the
       chain. */
    QxNodeIdClear(&referenceType);
    QxViewDescriptionClear(&view);
    QxBRelease(node);
}

static uint32_t HandleBrowse(void* transaction) {
    EachRequest(transaction, QxSBrowseTransactionGetRequests, BrowseOne);
    return QxStatusCode_Good;
}

/* Continues a browse from its continuation point. What the client asked for the first time comes
   from the point and from the BrowsePlace stored in it, and BrowsePage then does the same work as
   for the first page. */
static void BrowseNextOne(void* transaction, void* request) {
    uint32_t status = 0, length = 0;
    const uint8_t* data = NULL;
    void* point = NULL;
    void* node = NULL;
    QxNodeId referenceType;
    struct BrowsePlace place;
    (void)transaction;
    /* A point the session did not know (or a release) was answered already. */
    if (QxSBrowseBaseRequestGetStatusCode(request, &status) != QxStatusCode_Good || IsBad(status)) return;
    if (QxSBrowseBaseRequestGetContinuationPoint(request, &point) != QxStatusCode_Good || point == NULL) return;
    /* The context must be exactly one BrowsePlace and the browsed node must still be found.
       Otherwise the point is of no further use: it is deleted and the request gets
       BadContinuationPointInvalid. */
    if (QxSServerContinuationPointGetContext(point, &data, &length) != QxStatusCode_Good || length != sizeof(place) ||
        data == NULL || QxSServerBrowseContinuationPointGetNodeToBrowse(point, &node) != QxStatusCode_Good || node == NULL) {
        QxSBrowseBaseRequestDeleteContinuationPoint(request);
        QxSBrowseBaseRequestSetStatusCode(request, QxStatusCode_BadContinuationPointInvalid);
        QxBRelease(point);
        return;
    }
    /* The context is a run of bytes that need not be aligned for the structure, so it is copied
       and not read through a cast pointer. */
    memcpy(&place, data, sizeof(place));
    memset(&referenceType, 0, sizeof(referenceType));
    QxSServerBrowseContinuationPointGetReferenceTypeId(point, &referenceType);
    if (BrowsePage(request, node, QxSServerBrowseContinuationPointGetBrowseDirection(point), &referenceType,
                   QxSServerBrowseContinuationPointGetIncludeSubtypes(point) != 0, &place,
                   QxSServerBrowseContinuationPointGetRequestedMaxReferencesPerNode(point), &status)) {
        uint32_t set = 0;
        /* More is left, so the same point stays and only its position moves on. */
        QxSServerContinuationPointSetContext(point, (const uint8_t*)&place, sizeof(place), &set);
    } else {
        /* The last page was sent or the page failed; either way nothing can be continued, and the
           point is removed. */
        QxSBrowseBaseRequestDeleteContinuationPoint(request);
        if (IsBad(status)) QxSBrowseBaseRequestSetStatusCode(request, status);
    }
    QxNodeIdClear(&referenceType);
    QxBRelease(node);
    QxBRelease(point);
}

static uint32_t HandleBrowseNext(void* transaction) {
    EachRequest(transaction, QxSBrowseNextTransactionGetRequests, BrowseNextOne);
    return QxStatusCode_Good;
}

/* The targets of a relative path: each element's matches, from every node the one before found. */
static void TranslateOne(void* transaction, void* request) {
    /* Works level by level: current holds the nodes reached so far, and each path element replaces
       it with the nodes found from them. Every pointer in current carries a reference that must be
       released exactly once. */
    QxRelativePath path;
    void* start = NULL;
    void** current = NULL;
    uint64_t currentCount = 0, i;
    uint32_t status = 0, e;
    (void)transaction;
    if (QxSTranslateBrowsePathsToNodeIdsRequestGetStatusCode(request, &status) != QxStatusCode_Good || IsBad(status)) return;
    if (QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNode(request, &start) != QxStatusCode_Good || start == NULL) {
        QxSTranslateBrowsePathsToNodeIdsRequestSetStatusCode(request, QxStatusCode_BadNodeIdUnknown);
        return;
    }
    memset(&path, 0, sizeof(path));
    QxSTranslateBrowsePathsToNodeIdsRequestGetRelativePath(request, &path);
    /* The start node goes into a list of one, so the loop treats the first level like any other. */
    current = malloc(sizeof(void*));
    if (current == NULL) {
        QxBRelease(start);
        QxRelativePathClear(&path);
        QxSTranslateBrowsePathsToNodeIdsRequestSetStatusCode(request, QxStatusCode_BadOutOfMemory);
        return;
    }
    /* The reference to start now belongs to the list and is released with it, which is why start
       is not released again below. */
    current[0] = start;
    currentCount = 1;
    /* Stops as soon as a level finds nothing, since later elements then have nowhere to start
       from. A path without elements leaves the start node itself as the target. */
    for (e = 0; e < path.elementCount && currentCount != 0 && !IsBad(status); ++e) {
        const QxRelativePathElement* element = &path.elements[e];
        void** next = NULL;
        uint64_t nextCount = 0;
        /* Only the last element may leave its name empty (any name). */
        if (e + 1 < path.elementCount && (element->targetName.name == NULL || element->targetName.name[0] == '\0')) {
            status = QxStatusCode_BadBrowseNameInvalid;
            break;
        }
        for (i = 0; i < currentCount; ++i) {
            void** found = NULL;
            uint64_t foundCount = 0, f, k;
            void** grown;
            QxSBaseNodeFindNode(current[i], element->isInverse ? 1 : 0, &element->referenceTypeId,
                                element->includeSubtypes != 0, &element->targetName, &found, &foundCount);
            /* With nothing found the list stays as it is, which avoids a realloc to size 0. On
               lack of memory grown is null while next keeps the old list. */
            grown = foundCount == 0 ? next : realloc(next, (size_t)(nextCount + foundCount) * sizeof(void*));
            for (f = 0; f < foundCount; ++f) {
                /* A node reached twice is kept once, so that steps forward and back cannot multiply the list. */
                int seen = 0;
                /* Handles are compared as pointers. When two nodes of this level both lead to the
                   same node, the second handle is released and not stored. With grown null the
                   search is skipped and the found nodes are all released. */
                for (k = 0; grown != NULL && k < nextCount && !seen; ++k) seen = grown[k] == found[f];
                if (grown != NULL && !seen) grown[nextCount++] = found[f];
                else QxBRelease(found[f]);
            }
            if (grown != NULL) next = grown;
            else if (foundCount != 0) status = QxStatusCode_BadOutOfMemory;
            /* Only the array is freed; the nodes in it were either moved into the new list or
               released. */
            free(found);
        }
        /* The nodes of the old level are released only after the search from all of them is over.
           The new list then takes their place, and the old array is gone. */
        for (i = 0; i < currentCount; ++i) QxBRelease(current[i]);
        free(current);
        current = next;
        currentCount = nextCount;
    }
    if (IsBad(status)) {
        QxSTranslateBrowsePathsToNodeIdsRequestSetStatusCode(request, status);
    } else if (currentCount == 0) {
        QxSTranslateBrowsePathsToNodeIdsRequestSetStatusCode(request, QxStatusCode_BadNoMatch);
    } else {
        /* Two arrays are needed because the setter takes a list of pointers: targets holds the
           structures and list points at them. */
        QxBrowsePathTarget* targets = calloc((size_t)currentCount, sizeof(QxBrowsePathTarget));
        const QxBrowsePathTarget** list = calloc((size_t)currentCount, sizeof(QxBrowsePathTarget*));
        if (targets != NULL && list != NULL) {
            for (i = 0; i < currentCount; ++i) {
                QxNodeIdSet(&targets[i].targetId.nodeId, QxSBaseNodeGetNodeIdHandle(current[i]));
                /* The highest value means that the path was followed to its end, with no element
                   left for another server. */
                targets[i].remainingPathIndex = 0xFFFFFFFFu;
                list[i] = &targets[i];
            }
            QxSTranslateBrowsePathsToNodeIdsRequestSetTargets(request, (uint32_t)currentCount, list);
            /* The node ids were set as copies for this answer and are cleared once it has been
               handed over; the arrays are freed further down even if only one could be allocated. */
            for (i = 0; i < currentCount; ++i) QxNodeIdClear(&targets[i].targetId.nodeId);
        } else {
            QxSTranslateBrowsePathsToNodeIdsRequestSetStatusCode(request, QxStatusCode_BadOutOfMemory);
        }
        free(targets);
        free(list);
    }
    /* Releases the last level, or whatever level was current when an element failed. */
    for (i = 0; i < currentCount; ++i) QxBRelease(current[i]);
    free(current);
    QxRelativePathClear(&path);
}

static uint32_t HandleTranslate(void* transaction) {
    EachRequest(transaction, QxSTranslateBrowsePathsToNodeIdsTransactionGetRequests, TranslateOne);
    return QxStatusCode_Good;
}

/* ------------------------------------------------------------ history */

static void Remember(uint64_t time, double value) {
    pthread_mutex_lock(&g_server.historyLock);
    /* When the ring is full the oldest sample is given up. With start 0 and count 600, start
       becomes 1 and count 599, so the new sample lands in slot (1 + 599) % 600 = 0, where the
       oldest was. */
    if (g_server.historyCount == HISTORY_DEPTH) {
        g_server.historyStart = (g_server.historyStart + 1) % HISTORY_DEPTH;
        --g_server.historyCount;
    }
    g_server.history[(g_server.historyStart + g_server.historyCount) % HISTORY_DEPTH].time = time;
    g_server.history[(g_server.historyStart + g_server.historyCount) % HISTORY_DEPTH].value = value;
    /* The count goes up after both fields are written, because it is part of the index they are
       written to. */
    ++g_server.historyCount;
    pthread_mutex_unlock(&g_server.historyLock);
}

/* The kept values with times from 'from' up to 'to' (0: no end), oldest first; the caller frees them. */
static struct Sample* ValuesBetween(uint64_t from, uint64_t to, unsigned int* count) {
    /* Room for the full ring is taken before locking, so the number of matches need not be known
       and the lock is not held during the allocation. */
    struct Sample* out = malloc(HISTORY_DEPTH * sizeof(struct Sample));
    unsigned int i;
    *count = 0;
    if (out == NULL) return NULL;
    /* The matches are copied out, so the answer can be built without holding the lock and keeping
       the ticker waiting. */
    pthread_mutex_lock(&g_server.historyLock);
    for (i = 0; i < g_server.historyCount; ++i) {
        const struct Sample* s = &g_server.history[(g_server.historyStart + i) % HISTORY_DEPTH];
        /* Both ends are included. A read resumed at a certain time therefore starts with the
           sample of exactly that time. */
        if (s->time < from || (to != 0 && s->time > to)) continue;
        out[(*count)++] = *s;
    }
    pthread_mutex_unlock(&g_server.historyLock);
    return out;
}

/* History read functions of one kind (raw or processed). */
struct HistoryKind {
    /* The two kinds of request offer the same operations under different names. Calling them
       through this table lets StartOf and Answer serve both. */
    uint32_t (*getStatus)(void*, uint32_t*);
    uint32_t (*setStatus)(void*, uint32_t);
    uint32_t (*hasPoint)(void*, uint8_t*);
    uint32_t (*getPoint)(void*, void**);
    uint32_t (*createPoint)(void*, void**);
    uint32_t (*setPoint)(void*, void*);
    uint32_t (*deletePoint)(void*);
    /* A continuation point keeps just one time: where the next read goes on. For a backward raw
       read that is its newest end. */
    uint32_t (*getResume)(void*, QxDateTime*);
    uint32_t (*setResume)(void*, const QxDateTime*);
    uint32_t (*setValues)(void*, uint32_t, const QxDataValue* const*);
};

/* The entries are matched by position. Some members share a type, getPoint and createPoint for
   example, so the compiler would not notice if they were swapped. */
static const struct HistoryKind kRaw = {
    QxSHistoryReadRawRequestGetStatusCode,          QxSHistoryReadRawRequestSetStatusCode,
    QxSHistoryReadRawRequestHasContinuationPoint,   QxSHistoryReadRawRequestGetContinuationPoint,
    QxSHistoryReadRawRequestCreateContinuationPoint, QxSHistoryReadRawRequestSetContinuationPoint,
    QxSHistoryReadRawRequestDeleteContinuationPoint, QxSServerHistoryReadRawContinuationPointGetContextAsTimestamp,
    QxSServerHistoryReadRawContinuationPointSetContextFromTimestamp, QxSHistoryReadRawRequestSetDataValues};

/* Same order as kRaw, with the functions for processed reads. */
static const struct HistoryKind kProcessed = {
    QxSHistoryReadProcessedRequestGetStatusCode,
    QxSHistoryReadProcessedRequestSetStatusCode,
    QxSHistoryReadProcessedRequestHasContinuationPoint,
    QxSHistoryReadProcessedRequestGetContinuationPoint,
    QxSHistoryReadProcessedRequestCreateContinuationPoint,
    QxSHistoryReadProcessedRequestSetContinuationPoint,
    QxSHistoryReadProcessedRequestDeleteContinuationPoint,
    QxSServerHistoryReadProcessedContinuationPointGetContextAsTimestamp,
    QxSServerHistoryReadProcessedContinuationPointSetContextFromTimestamp,
    QxSHistoryReadProcessedRequestSetDataValues};

/* Where the request starts: its continuation point's time, or the call's
 * start. 0 (the request failed) for a point without a time. */
static int StartOf(const struct HistoryKind* kind, void* request, uint64_t callStart, uint64_t* from) {
    uint8_t held = 0;
    void* point = NULL;
    QxDateTime resume = {0, 0};
    *from = callStart;
    /* No point means this is the first read of the range, so it starts where the call says. */
    if (kind->hasPoint(request, &held) != QxStatusCode_Good || !held) return 1;
    if (kind->getPoint(request, &point) != QxStatusCode_Good || point == NULL || kind->getResume(point, &resume) != QxStatusCode_Good) {
        if (point != NULL) QxBRelease(point);
        /* An unusable point is removed from the request and the client is told that it is invalid,
           so it has to begin the read anew. */
        kind->deletePoint(request);
        kind->setStatus(request, QxStatusCode_BadContinuationPointInvalid);
        return 0;
    }
    /* Only this reference is released. The request still holds the point, and Answer later moves
       it on or deletes it. */
    QxBRelease(point);
    *from = TimeValue(&resume);
    return 1;
}

/* Hands the values to the request and resumes at 'next' (0: the read is done and its point goes). */
static void Answer(const struct HistoryKind* kind, void* request, QxDataValue* values, unsigned int count,
                   uint64_t next) {
    /* One extra entry keeps the size above zero: calloc may return null for a size of 0, and an
       empty answer would then look like lack of memory. */
    const QxDataValue** list = calloc(count + 1, sizeof(QxDataValue*));
    unsigned int i;
    uint8_t held = 0;
    void* point = NULL;
    QxDateTime resume;
    if (list == NULL) {
        kind->setStatus(request, QxStatusCode_BadOutOfMemory);
        return;
    }
    for (i = 0; i < count; ++i) list[i] = &values[i];
    /* The list only points at the values, which stay with the caller and are cleared there. */
    kind->setValues(request, count, list);
    free(list);
    kind->hasPoint(request, &held);
    if (next == 0) {
        if (held) kind->deletePoint(request);
        return;
    }
    resume = TimeOf(next);
    /* A follow-up read already has a point, which is moved to the new time and kept. Only a first
       read, or a point that cannot be had, goes on to create one. */
    if (held && kind->getPoint(request, &point) == QxStatusCode_Good && point != NULL) {
        kind->setResume(point, &resume);
        QxBRelease(point);
        return;
    }
    if (kind->createPoint(request, &point) != QxStatusCode_Good || point == NULL) {
        kind->setStatus(request, QxStatusCode_BadNoContinuationPoints);
        return;
    }
    /* The time is set before the point is attached, so the request does not get a point without a
       place to resume. */
    kind->setResume(point, &resume);
    if (kind->setPoint(request, point) != QxStatusCode_Good) kind->setStatus(request, QxStatusCode_BadNoContinuationPoints);
    QxBRelease(point);
}

/* count is the number of values that were filled in, which may be fewer than were allocated; the
   others are still zero and own nothing. */
static void ClearValues(QxDataValue* values, unsigned int count) {
    unsigned int i;
    for (i = 0; i < count; ++i) QxDataValueClear(&values[i]);
    free(values);
}

struct RawCall {
    uint64_t start, end;
    uint32_t limit, timestamps;
};

static uint32_t HandleHistoryRaw(void* transaction) {
    uint32_t count = 0, r;
    void** requests = NULL;
    QxDateTime start = {0, 0}, end = {0, 0};
    struct RawCall call = {0, 0, 0, 0};
    /* The range, the limit and the choice of timestamps belong to the transaction and hold for
       each of its requests. A time that was not given stays 0. */
    QxSHistoryReadRawTransactionGetStartTime(transaction, &start);
    QxSHistoryReadRawTransactionGetEndTime(transaction, &end);
    QxSHistoryReadRawTransactionGetMaxNumberOfValuesPerNode(transaction, &call.limit);
    QxSHistoryReadRawTransactionGetTimestampsToReturn(transaction, &call.timestamps);
    call.start = TimeValue(&start);
    call.end = TimeValue(&end);
    if (!TakeRequests(transaction, QxSHistoryReadRawTransactionGetRequests, &count, &requests)) return QxStatusCode_Good;
    for (r = 0; r < count; ++r) {
        void* request = requests[r];
        uint32_t status = 0, done = 0;
        /* A start after the end, or no start but an end, reads backwards: newest first. */
        const int backwards = call.end != 0 && (call.start == 0 || call.start > call.end);
        /* For a backward read, start 500 and end 100 give newest 500 and oldest 100; start 0 and
           end 100 give newest 100 and oldest 0, so everything kept up to 100. A forward read uses
           neither. */
        const uint64_t newest = call.start != 0 ? call.start : call.end;
        const uint64_t oldest = call.start != 0 ? call.end : 0;
        uint64_t from = 0, next = 0;
        if (kRaw.getStatus(request, &status) == QxStatusCode_Good && !IsBad(status) &&
            StartOf(&kRaw, request, backwards ? newest : call.start, &from)) {
            unsigned int n = 0, i;
            /* from is where this read begins: the upper end when going backwards, the lower end
               otherwise. The other bound is the same on every page. */
            struct Sample* samples = backwards ? ValuesBetween(oldest, from, &n) : ValuesBetween(from, call.end, &n);
            QxDataValue* values = calloc(n + 1, sizeof(QxDataValue));
            if (samples == NULL || values == NULL) {
                kRaw.setStatus(request, QxStatusCode_BadOutOfMemory);
            } else {
                if (backwards)
                    for (i = 0; i < n / 2; ++i) {
                        /* ValuesBetween returns the oldest first, so the ends are swapped towards
                           the middle. This must come before the limit is applied, or a backward
                           read would keep the oldest values and not the newest. */
                        const struct Sample swap = samples[i];
                        samples[i] = samples[n - 1 - i];
                        samples[n - 1 - i] = swap;
                    }
                /* The time of the first value left out becomes the place to resume. With 250
                   values and a limit of 100, the answers hold 100, 100 and 50, and the last one
                   leaves next at 0. */
                if (call.limit != 0 && n > call.limit) {
                    next = samples[call.limit].time;
                    n = call.limit;
                }
                for (i = 0; i < n; ++i) {
                    QxValueSetDouble(&values[i].value, samples[i].value);
                    /* Source, Server, Both or Neither. */
                    if (call.timestamps == QxTimestampsToReturn_Source || call.timestamps == QxTimestampsToReturn_Both)
                        values[i].sourceTimestamp = TimeOf(samples[i].time);
                    if (call.timestamps == QxTimestampsToReturn_Server || call.timestamps == QxTimestampsToReturn_Both)
                        values[i].serverTimestamp = TimeOf(samples[i].time);
                }
                Answer(&kRaw, request, values, n, next);
                done = 1;
            }
            /* Only a finished answer filled in values; in the other case there is just the array
               to free. */
            if (values != NULL) ClearValues(values, done ? n : 0);
            free(samples);
        }
        /* Reached by every request, whether it was answered, refused here or refused before. */
        QxSDataRequestComplete(request, &status);
        QxBRelease(request);
    }
    free(requests);
    return QxStatusCode_Good;
}

static uint32_t HandleHistoryProcessed(void* transaction) {
    uint32_t count = 0, r;
    void** requests = NULL;
    QxDateTime startTime = {0, 0}, endTime = {0, 0};
    double milliseconds = 0;
    uint64_t start, end, interval;
    QxSHistoryReadProcessedTransactionGetStartTime(transaction, &startTime);
    QxSHistoryReadProcessedTransactionGetEndTime(transaction, &endTime);
    QxSHistoryReadProcessedTransactionGetProcessingInterval(transaction, &milliseconds);
    start = TimeValue(&startTime);
    end = TimeValue(&endTime);
    /* Milliseconds become ticks of 100 ns: 500 ms gives 5,000,000. The upper bound keeps the
       product within 64 bits. NaN, zero, negative and too large intervals become 0, which is
       refused below. */
    interval = milliseconds > 0 && milliseconds < 1e12 ? (uint64_t)(milliseconds * (double)TICKS_PER_MS) : 0;
    if (!TakeRequests(transaction, QxSHistoryReadProcessedTransactionGetRequests, &count, &requests)) return QxStatusCode_Good;
    for (r = 0; r < count; ++r) {
        void* request = requests[r];
        uint32_t status = 0;
        uint64_t from = 0;
        QxNodeId aggregate;
        memset(&aggregate, 0, sizeof(aggregate));
        if (kProcessed.getStatus(request, &status) == QxStatusCode_Good && !IsBad(status) &&
            StartOf(&kProcessed, request, start, &from)) {
            QxSHistoryReadProcessedRequestGetAggregateType(request, &aggregate);
            /* The type of the identifier is checked before its number is read, because another
               type would keep different content there. */
            if (aggregate.namespaceIndex != 0 || aggregate.identifierType != 0 ||
                aggregate.identifier.numeric != AVERAGE_AGGREGATE) {
                kProcessed.setStatus(request, QxStatusCode_BadAggregateNotSupported);
            } else if (interval == 0 || end <= from) {
                /* Needs an interval and an end later than the start, so neither backward nor
                   open-ended ranges are served for averages. */
                kProcessed.setStatus(request, QxStatusCode_BadInvalidArgument);
            } else {
                unsigned int n = 0, made = 0, i;
                uint64_t t, next = 0;
                struct Sample* samples = ValuesBetween(from, end, &n);
                QxDataValue* averages = calloc(INTERVALS_PER_READ, sizeof(QxDataValue));
                if (samples == NULL || averages == NULL) {
                    kProcessed.setStatus(request, QxStatusCode_BadOutOfMemory);
                } else {
                    /* Each interval takes its start but not its end, so a sample on the border
                       counts once. For a range of 250 ms at 100 ms, intervals start at 0, 100 and
                       200, the last one holding only the samples up to the end of the range. */
                    for (t = from; t < end; t += interval) {
                        double sum = 0;
                        unsigned int inside = 0;
                        /* Tested before an interval is worked out, so a range of exactly 100
                           intervals ends the loop normally and leaves no continuation point. */
                        if (made == INTERVALS_PER_READ) {
                            /* The place to resume is the start of an interval, so the intervals of
                               the next answer continue the same grid. */
                            next = t;
                            break;
                        }
                        for (i = 0; i < n; ++i)
                            if (samples[i].time >= t && samples[i].time < t + interval) {
                                sum += samples[i].value;
                                ++inside;
                            }
                        /* The plain mean: samples 10 and 20 give 15. An interval without samples
                           gets BadNoData, so that it cannot be mistaken for an average of 0. */
                        if (inside != 0) QxValueSetDouble(&averages[made].value, sum / inside);
                        else averages[made].statusCode = QxStatusCode_BadNoData;
                        /* The average carries the time at which its interval starts; no server
                           time is set. */
                        averages[made].sourceTimestamp = TimeOf(t);
                        ++made;
                    }
                    Answer(&kProcessed, request, averages, made, next);
                }
                if (averages != NULL) ClearValues(averages, made);
                free(samples);
            }
        }
        QxNodeIdClear(&aggregate);
        QxSDataRequestComplete(request, &status);
        QxBRelease(request);
    }
    free(requests);
    return QxStatusCode_Good;
}

/* Nothing has an event history here; the library refused every item already. */
static void NoEvents(void* transaction, void* request) { (void)transaction, (void)request; }

/* The requests are completed with the status they already have. */
static uint32_t HandleHistoryEvents(void* transaction) {
    EachRequest(transaction, QxSHistoryReadEventTransactionGetRequests, NoEvents);
    return QxStatusCode_Good;
}

/* ------------------------------------------------------------ the Demo namespace */

/* Names a node of the Demo namespace (string id), initialises it and enters it below parent. */
static uint32_t Enter(void* node, const char* id, const char* browseName, uint16_t browseNamespace, void* parent,
                      uint32_t reference, const QxNodeId* type) {
    QxNodeId nodeId, referenceType = Standard(reference);
    QxQualifiedName name;
    QxLocalizedText display;
    uint32_t status = QxStatusCode_Good;
    memset(&nodeId, 0, sizeof(nodeId));
    memset(&display, 0, sizeof(display));
    name.name = (char*)browseName;
    name.namespaceIndex = browseNamespace;
    /* Callers may hand over a constructor's result unchecked: a null node comes back as
       BadOutOfMemory before anything has been allocated here. */
    if (node == NULL) return QxStatusCode_BadOutOfMemory;
    /* Each step runs only if those before it did not fail, so the status returned is that of the
       first failure and later calls do not hide it. */
    status = QxNodeIdSetString(&nodeId, g_server.ns, id);
    if (!IsBad(status)) status = QxSBaseNodeSetNodeId(node, &nodeId);
    if (!IsBad(status)) status = QxSBaseNodeSetBrowseName(node, &name);
    if (!IsBad(status)) status = QxLocalizedTextDefineTranslation(&display, browseName, "en");
    if (!IsBad(status)) status = QxSBaseNodeSetDisplayName(node, &display);
    if (!IsBad(status)) QxSBaseNodeInit(node, type, &status);
    /* The reference from the parent comes last, so a node whose setup failed does not appear in
       the address space. */
    if (!IsBad(status)) QxSBaseNodeAddReference(parent, &referenceType, node, &status);
    QxLocalizedTextClear(&display);
    QxNodeIdClear(&nodeId);
    return status;
}

static uint32_t AddVariable(void* parent, const char* name, uint32_t dataType, uint8_t accessLevel, QxValue* initial,
                            int32_t valueRank, uint32_t length, void** made) {
    char id[64];
    void* variable = QxSVariable_Internal_Construct(NULL, true, 11);
    const QxNodeId type = Standard(dataType);
    QxDataValue value;
    uint32_t status;
    snprintf(id, sizeof(id), "Demo.%s", name);
    status = Enter(variable, id, name, g_server.ns, parent, QxReferenceTypeId_HasComponent, NULL);
    if (!IsBad(status)) status = QxSVariableSetDataType(variable, &type, false);
    if (!IsBad(status)) status = QxSVariableSetValueRank(variable, valueRank);
    /* Only one-dimensional arrays (rank 1) have a length to state; scalars pass rank -1 and length
       0. */
    if (!IsBad(status) && valueRank == 1) status = QxSVariableSetArrayDimensions(variable, 1, &length);
    if (!IsBad(status)) status = QxSVariableSetAccessLevel(variable, accessLevel);
    memset(&value, 0, sizeof(value));
    /* This copies the structure but not what it points to, so value only borrows the content of
       initial. It is not cleared here for that reason; the caller clears the one it passed in. */
    value.value = *initial;
    QxDateTimeUtcNow(&value.sourceTimestamp);
    if (!IsBad(status)) QxSBaseNodeSetAttribute(variable, QxAttributeId_Value, &value, true, &status);
    /* The caller takes over the reference when it asked for the node and everything worked. In
       every other case it is released here, and *made is not written. */
    if (made != NULL && !IsBad(status)) *made = variable;
    else if (variable != NULL) QxBRelease(variable);
    return status;
}

static uint32_t AddArguments(void* method, const char* browseName, const char* const* names,
                             const char* const* descriptions, int count) {
    char id[64];
    /* Room for two arguments, so count must not be higher than 2. */
    QxArgument arguments[2];
    const QxNodeId propertyType = Standard(QxVariableTypeId_PropertyType), argumentType = Standard(QxDataTypeId_Argument);
    const uint32_t length = (uint32_t)count;
    void* property = QxSVariable_Internal_Construct(NULL, true, 11);
    QxDataValue value;
    uint32_t status;
    int i;
    snprintf(id, sizeof(id), "Demo.Add.%s", browseName);
    /* The browse name goes into namespace 0, where clients look for InputArguments and
       OutputArguments, while the node's id lies in the Demo namespace. */
    status = Enter(property, id, browseName, 0, method, QxReferenceTypeId_HasProperty, &propertyType);
    if (!IsBad(status)) status = QxSVariableSetDataType(property, &argumentType, false);
    if (!IsBad(status)) status = QxSVariableSetValueRank(property, 1);
    if (!IsBad(status)) status = QxSVariableSetArrayDimensions(property, 1, &length);
    if (!IsBad(status)) status = QxSVariableSetAccessLevel(property, QxAccessLevel_CurrentRead);
    /* Zeroed before the loop, because the cleanup below clears count descriptions even when an
       earlier failure kept the loop from running. */
    memset(arguments, 0, sizeof(arguments));
    memset(&value, 0, sizeof(value));
    for (i = 0; i < count && !IsBad(status); ++i) {
        QxNodeIdSetNumeric(&arguments[i].dataType, 0, QxDataTypeId_Double);
        arguments[i].name = (char*)names[i];
        arguments[i].valueRank = -1;
        status = QxLocalizedTextDefineTranslation(&arguments[i].description, descriptions[i], "en");
    }
    if (!IsBad(status)) status = QxValueSetArgumentArray(&value.value, arguments, count);
    if (!IsBad(status)) QxSBaseNodeSetAttribute(property, QxAttributeId_Value, &value, true, &status);
    /* Only the descriptions were allocated here. The names point to the caller's strings and the
       data type is a numeric id, so neither needs clearing. */
    for (i = 0; i < count; ++i) QxLocalizedTextClear(&arguments[i].description);
    QxDataValueClear(&value);
    if (property != NULL) QxBRelease(property);
    return status;
}

static uint32_t BuildDemoSpace(void) {
    void* root = QxSAddressSpaceRootGetHandle(true);
    void* objects = NULL;
    void* demo = NULL;
    void* add = NULL;
    QxValue value;
    uint32_t status = QxStatusCode_Good;
    const uint32_t elements[5] = {1, 2, 3, 4, 5};
    const int32_t signedElements[3] = {-1, 0, 1};
    const char* const texts[3] = {"one", "two", "three"};
    const char* const inputs[2] = {"a", "b"};
    const char* const inputTexts[2] = {"first addend", "second addend"};
    const char* const outputs[1] = {"sum"};
    const char* const outputTexts[1] = {"a + b"};
    if (root == NULL) return QxStatusCode_Bad;
    /* Must come first: it sets g_server.ns, which Enter puts into the ids of the nodes that
       follow. */
    QxSAddressSpaceRootAddNamespace(root, DEMO_NAMESPACE_URI, &g_server.ns, &status);
    if (!IsBad(status)) status = QxSAddressSpaceRootGetObjectsFolder(root, &objects);
    if (!IsBad(status)) {
        demo = QxSObject_Internal_Construct(NULL, true);
        status = Enter(demo, "Demo", "Demo", g_server.ns, objects, QxReferenceTypeId_Organizes, NULL);
    }
    memset(&value, 0, sizeof(value));
    QxValueSetInt32(&value, 0);
    if (!IsBad(status)) status = AddVariable(demo, "Int32", QxDataTypeId_Int32, kReadWrite, &value, -1, 0, NULL);
    /* The Int32 before it owns no memory, so the same value is reused without a clear. From the
       string on, each value is cleared before the next is set. */
    QxValueSetDouble(&value, 0.0);
    /* Readable with its history. */
    if (!IsBad(status))
        status = AddVariable(demo, "Double", QxDataTypeId_Double, kReadAndHistory, &value, -1, 0, &g_server.demoDouble);
    if (!IsBad(status)) status = QxSVariableSetIsHistorizing(g_server.demoDouble, true);
    if (!IsBad(status)) status = QxValueSetString(&value, "Hello from OstrikUA");
    if (!IsBad(status)) status = AddVariable(demo, "String", QxDataTypeId_String, kReadWrite, &value, -1, 0, NULL);
    QxValueClear(&value);
    if (!IsBad(status)) status = QxValueSetUInt32Array(&value, elements, 5);
    /* The length must match the number of elements set just before; the same goes for the two
       arrays of 3 below. */
    if (!IsBad(status)) status = AddVariable(demo, "UInt32Array", QxDataTypeId_UInt32, kReadWrite, &value, 1, 5, NULL);
    QxValueClear(&value);
    if (!IsBad(status)) status = QxValueSetInt32Array(&value, signedElements, 3);
    if (!IsBad(status)) status = AddVariable(demo, "Int32Array", QxDataTypeId_Int32, kReadWrite, &value, 1, 3, NULL);
    QxValueClear(&value);
    if (!IsBad(status)) status = QxValueSetStringArray(&value, texts, 3);
    if (!IsBad(status)) status = AddVariable(demo, "StringArray", QxDataTypeId_String, kReadWrite, &value, 1, 3, NULL);
    QxValueClear(&value);
    if (!IsBad(status)) {
        add = QxSMethod_Internal_Construct(NULL, true);
        status = Enter(add, "Demo.Add", "Add", g_server.ns, demo, QxReferenceTypeId_HasComponent, NULL);
    }
    if (!IsBad(status)) status = QxSMethodSetExecutable(add, true);
    if (!IsBad(status)) status = AddArguments(add, "InputArguments", inputs, inputTexts, 2);
    if (!IsBad(status)) status = AddArguments(add, "OutputArguments", outputs, outputTexts, 1);
    /* HandleCall recognises Demo.Add by this id. It is a string id that owns memory, and main
       clears it. */
    if (!IsBad(status)) status = QxNodeIdSetString(&g_server.addId, g_server.ns, "Demo.Add");
    /* The references from the constructors and the lookup are given back, whether or not a step
       failed. Demo.Double is the exception: g_server keeps its reference for the ticker until main
       ends. */
    if (add != NULL) QxBRelease(add);
    if (demo != NULL) QxBRelease(demo);
    if (objects != NULL) QxBRelease(objects);
    QxSAddressSpaceRootReleaseHandle(root);
    return status;
}

/* Demo.Double's next value, 100·sin(t) with t the seconds since 1970, kept as history too. */
static void TickDemoDouble(void) {
    struct timespec now;
    QxDataValue value;
    double seconds;
    /* Without the variable there is nothing to change, and no history is recorded either. */
    if (g_server.demoDouble == NULL) return;
    clock_gettime(CLOCK_REALTIME, &now);
    seconds = (double)now.tv_sec + (double)now.tv_nsec / 1e9;
    memset(&value, 0, sizeof(value));
    /* One wave lasts 2π seconds, about 6.28 s or 63 ticks, so the 600 samples kept show between
       nine and ten waves. */
    QxValueSetDouble(&value.value, 100.0 * sin(seconds));
    QxDateTimeUtcNow(&value.sourceTimestamp);
    /* Only a value the variable accepted goes into the history, with the same source time, so
       current and historical reads agree. */
    if (QxSVariableSetDataValue(g_server.demoDouble, &value) == QxStatusCode_Good)
        Remember(TimeValue(&value.sourceTimestamp), value.value.content.doubleValue);
    QxDataValueClear(&value);
}

/* ------------------------------------------------------------ start and run */

static void InstallSlots(void) {
    QxServerCallbackTable table;
    /* Slots that are not assigned below stay null. */
    memset(&table, 0, sizeof(table));
    table.m_QxSEndpointAuthenticate = Authenticate;
    table.m_QxSEndpointOnCreateSession = AcceptSession;
    table.m_QxSEndpointOnDeleteSession = CompleteRequest;
    table.m_QxSEndpointOnInvalidCertificate = OnInvalidCertificate;
    table.m_QxSSessionOnRegisterNodes = OnRegisterNodes;
    /* Registering and unregistering have the same parameters and neither needs any work, so one
       function takes both. */
    table.m_QxSSessionOnUnregisterNodes = OnRegisterNodes;
    table.m_QxSSubscriptionOnCreate = AcceptSubscription;
    table.m_QxSSubscriptionOnModify = AcceptSubscription;
    table.m_QxSSubscriptionHandleDelete = CompleteRequest;
    table.m_QxSSubscriptionOnProvideInitialValues = SampleFirstValues;
    /* One function takes all three changes to monitored items, since each only has to complete its
       requests. */
    table.m_QxSSubscriptionHandleCreateMonitoredItems = CompleteRequests;
    table.m_QxSSubscriptionHandleModifyMonitoredItems = CompleteRequests;
    table.m_QxSSubscriptionHandleDeleteMonitoredItems = CompleteRequests;
    table.m_QxSReadTransactionHandleRequests = HandleRead;
    table.m_QxSWriteTransactionHandleRequests = HandleWrite;
    table.m_QxSMethodCallTransactionHandleRequests = HandleCall;
    table.m_QxSBrowseTransactionHandleRequests = HandleBrowse;
    table.m_QxSBrowseNextTransactionHandleRequests = HandleBrowseNext;
    table.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests = HandleTranslate;
    table.m_QxSHistoryReadRawTransactionHandleRequests = HandleHistoryRaw;
    table.m_QxSHistoryReadProcessedTransactionHandleRequests = HandleHistoryProcessed;
    table.m_QxSHistoryReadEventTransactionHandleRequests = HandleHistoryEvents;
    QxServerAdvise(&table);
}

/* Returns 1 for a bad status after printing it, so that calls can be joined with || and the chain
   ends at the first failure. */
static int Failed(uint32_t status, const char* what) {
    if (!IsBad(status)) return 0;
    fprintf(stderr, "flat_server: %s failed: %s (0x%08X)\n", what, QxGetErrorText(status), (unsigned int)status);
    return 1;
}

/* The outcome of a flat operation: its answer when the call was refused, else
 * what it wrote into *status. The status goes in by pointer: the operation
 * writes it while the arguments are evaluated, so a copy taken as a second
 * argument could be the value from before the call. */
static uint32_t Call(uint32_t answer, const uint32_t* status) { return answer != QxStatusCode_Good ? answer : *status; }

/* The day this program was built, at midnight UTC (from the compiler's
 * __DATE__, "Mmm dd yyyy"), as 100 ns ticks since 1601-01-01. */
static QxDateTime BuildDate(void) {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    static const int daysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const char* date = __DATE__;
    char name[4] = {date[0], date[1], date[2], 0};
    const char* month = strstr(months, name);
    /* Each month name takes three letters, so its position divided by 3 is its index: "Mar" is at
       6, which gives 2. */
    const long m = month != NULL ? (long)(month - months) / 3 : 0;
    /* atol skips the blank in front of a one-digit day and stops at the blank after the day, so
       both numbers can be read in place. */
    const long day = atol(date + 4), year = atol(date + 7);
    /* Days since 1601-01-01 of the day's year, then of the day. */
    const long y = year - 1601;
    /* y full years lie before this one. Counting from 1601, the first year of a 400-year cycle,
       y/4 - y/100 + y/400 is the number of leap days in them. The day counts from 0, hence the -
       1. */
    long days = y * 365 + y / 4 - y / 100 + y / 400 + daysBefore[m] + day - 1;
    unsigned long long ticks;
    QxDateTime built;
    /* The table holds an ordinary year, so from March on (m of 2 or more) a leap year needs one
       day more. Its 1 March comes to 59 + 0 + 1 = 60 days after 1 January. */
    if (m >= 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) ++days;
    ticks = (unsigned long long)days * 86400ULL * 10000000ULL;
    built.low = (uint32_t)(ticks & 0xFFFFFFFFu);
    built.high = (uint32_t)(ticks >> 32);
    return built;
}

/* BuildInfo of the Server object as core_server fills it: the maker, the
 * library's version and build, and the day this demo was built. */
static uint32_t SetBuildInfo(void* application) {
    uint16_t major = 0, minor = 0, patch = 0;
    uint32_t build = 0;
    const QxDateTime built = BuildDate();
    /* The version and build number are read from the library and written back as the application's
       own. As in Enter, the first failure ends the work and is what is returned. */
    uint32_t status = QxBApplicationSetManufacturerName(application, "Ostrik");
    if (!IsBad(status)) status = QxBApplicationGetPelluxMajorVersion(application, &major);
    if (!IsBad(status)) status = QxBApplicationGetPelluxMinorVersion(application, &minor);
    if (!IsBad(status)) status = QxBApplicationGetPelluxPatchVersion(application, &patch);
    if (!IsBad(status)) status = QxBApplicationGetPelluxBuildNumber(application, &build);
    if (!IsBad(status)) status = QxBApplicationSetMajorVersion(application, major);
    if (!IsBad(status)) status = QxBApplicationSetMinorVersion(application, minor);
    if (!IsBad(status)) status = QxBApplicationSetPatchVersion(application, patch);
    if (!IsBad(status)) status = QxBApplicationSetBuildNumber(application, build);
    if (!IsBad(status)) status = QxBApplicationSetBuildDate(application, &built);
    return status;
}

/* Offers seven security configurations, None and three policies in two modes each, and then one or
   two kinds of user token. It has to run before the endpoint is opened. */
static uint32_t ConfigureEndpoint(void* endpoint, const char* url, int anonymous) {
    static const char* const kSecured[] = {"Basic128Rsa15", "Basic256", "Basic256Sha256"};
    char policy[128];
    uint32_t status = QxSEndpointSetUrl(endpoint, url), result = QxStatusCode_Good;
    int i, mode;
    if (!IsBad(status))
        status = Call(QxSEndpointAddSecurityConfiguration(endpoint, QxMessageSecurityMode_None, QxSecurityPolicyUri_None,
                                                          &result),
                      &result);
    for (i = 0; i < 3 && !IsBad(status); ++i)
        for (mode = QxMessageSecurityMode_Sign; mode <= QxMessageSecurityMode_SignAndEncrypt && !IsBad(status); ++mode) {
            /* The array bound, the loop count of 3 and kSecured belong together: a policy added to
               the list needs a higher count. */
            snprintf(policy, sizeof(policy), POLICY_PREFIX "%s", kSecured[i]);
            status = Call(QxSEndpointAddSecurityConfiguration(endpoint, (uint32_t)mode, policy, &result), &result);
        }
    if (anonymous && !IsBad(status)) {
        QxUserTokenPolicy token = {(char*)"anonymous", QxUserTokenType_Anonymous, NULL, NULL, NULL};
        status = Call(QxSEndpointAddUserTokenPolicy(endpoint, &token, &result), &result);
    }
    if (!IsBad(status)) {
        /* The token names its own policy, so that the password is encrypted even when the client
           connects with None. Without it the endpoint's policy would apply. */
        QxUserTokenPolicy token = {(char*)"username", QxUserTokenType_UserName, NULL, NULL,
                                   (char*)QxSecurityPolicyUri_Basic256Sha256};
        status = Call(QxSEndpointAddUserTokenPolicy(endpoint, &token, &result), &result);
    }
    return status;
}

/* Makes only the last folder of the path, open to this user alone. One that already exists is
   taken as it is, with the rights it has. */
static int MakeFolder(const char* path) {
    if (mkdir(path, 0700) == 0 || errno == EEXIST) return 1;
    fprintf(stderr, "flat_server: cannot make the folder %s: %s\n", path, strerror(errno));
    return 0;
}

/* The PKI folder without --pki: one per user, <TMPDIR or /tmp>/ostrik_flat_server_<uid>,
 * kept from run to run (its key, and the client certificates trusted in it,
 * stay). Only a folder of this user that no one else may write is taken: a
 * folder someone else made under that name is refused, not trusted. */
static int DefaultPki(char* pki, size_t size) {
    /* TMPDIR counts only as an absolute path; a relative one would move the folder with the
       directory the server is started from. */
    const char* tmp = getenv("TMPDIR");
    struct stat info;
    snprintf(pki, size, "%s/ostrik_flat_server_%lu", tmp != NULL && tmp[0] == '/' ? tmp : "/tmp",
             (unsigned long)getuid());
    /* An existing folder is no error here, since it is kept from run to run. Whether it is
       acceptable is decided below, for a new and an old folder alike. */
    if (mkdir(pki, 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, "flat_server: cannot make the PKI folder %s: %s\n", pki, strerror(errno));
        return 0;
    }
    /* lstat does not follow a symbolic link, so a link under this name fails the test for a
       folder. 022 covers the write bits of group and others: mode 0755 passes, 0775 does not. */
    if (lstat(pki, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 022) != 0) {
        fprintf(stderr, "flat_server: %s is not a private folder of this user; give a folder with --pki\n", pki);
        return 0;
    }
    return 1;
}

/* Sets up the PKI folder, the application, the nodes and the endpoint in that order, then runs the
   ticker until it is told to stop. Returns the exit code; main stops the application afterwards,
   also when a step here failed. */
static int Serve(const struct Options* options, void* application) {
    /* The path buffers are about a hundred bytes larger than pki, enough for the longest name
       appended, "/own_key.pem". */
    char pki[4096], trusted[4200], rejected[4200], own[4200], key[4200], url[512], host[256];
    QxPkiStoreConfiguration store;
    QxApplicationDescription description;
    void* endpoint = NULL;
    void* diagnostics;
    uint32_t status = QxStatusCode_Good;
    unsigned int port;
    int attempt;
    struct timespec started, now, nextTick;
    if (options->pki != NULL) {
        snprintf(pki, sizeof(pki), "%s", options->pki);
    } else if (!DefaultPki(pki, sizeof(pki))) {
        return 1;
    }
    snprintf(trusted, sizeof(trusted), "%s/trusted", pki);
    snprintf(rejected, sizeof(rejected), "%s/rejected", pki);
    snprintf(own, sizeof(own), "%s/own.der", pki);
    snprintf(key, sizeof(key), "%s/own_key.pem", pki);
    /* The PKI folder has to exist before the two folders inside it can be made. */
    if (!MakeFolder(pki) || !MakeFolder(trusted) || !MakeFolder(rejected)) return 1;
    /* The certificate and the key belong together, so if either is missing both are made anew. */
    if ((!Exists(own) || !Exists(key)) && !MakeOwnCertificate(pki)) {
        fprintf(stderr, "flat_server: cannot make the certificate in %s (is the openssl command installed?)\n", pki);
        return 1;
    }

    memset(&store, 0, sizeof(store));
    store.certificateTrustListLocation = trusted;
    store.rejectedCertificateLocation = rejected;
    store.checkUrlMatch = 1; /* a client certificate must name the client's application URI */
    memset(&description, 0, sizeof(description));
    description.applicationUri = (char*)APPLICATION_URI;
    description.productUri = (char*)"urn:ostrik";
    description.applicationType = 0; /* Server */
    QxLocalizedTextDefineTranslation(&description.applicationName, "OstrikUA flat server", "en");
    /* The order counts: the application is initialised last, after it has been given its store,
       certificate and key. The first failure ends the chain and the steps after it do not run. */
    if (Failed(SetBuildInfo(application), "setting the build information") ||
        Failed(QxSApplicationSetPkiStoreConfiguration(application, &store), "the certificate store") ||
        Failed(Call(QxBApplicationLoadCertificate(application, own, &status), &status), "loading own.der") ||
        Failed(Call(QxBApplicationLoadPrivateKey(application, key, "", &status), &status), "loading own_key.pem") ||
        Failed(Call(QxBApplicationInitialize(application, &description, &status), &status),
               "initialising the application")) {
        QxLocalizedTextClear(&description.applicationName);
        return 1;
    }
    QxLocalizedTextClear(&description.applicationName);
    /* The nodes and the handlers are in place before the application starts, so the first client
       finds both. */
    if (Failed(BuildDemoSpace(), "building the Demo namespace")) return 1;
    InstallSlots();
    /* Switched on before the start, which makes the diagnostics nodes. */
    diagnostics = QxSDiagnosticsGetHandle(false);
    if (diagnostics != NULL && Failed(Call(QxSDiagnosticsSetEnabled(diagnostics, true, &status), &status),
                                       "switching the diagnostics on"))
        return 1;
    if (Failed(Call(QxBApplicationStart(application, &status), &status), "starting the application")) return 1;

    if (options->host != NULL) snprintf(host, sizeof(host), "%s", options->host);
    else HostName(host, sizeof(host));
    /* Port 0: one the kernel picks, another one should a program take it before the endpoint listens. */
    for (attempt = 0; endpoint == NULL && attempt < (options->port != 0 ? 1 : 20); ++attempt) {
        port = options->port != 0 ? options->port : FreePort();
        /* No port could be found this time. The attempt is used up, which keeps the loop from
           running forever. */
        if (port == 0) continue;
        snprintf(url, sizeof(url), "opc.tcp://%s:%u", host, port);
        /* Each attempt makes a new endpoint, because the URL with the port is part of its
           configuration. */
        endpoint = QxSEndpoint_Internal_Construct(NULL, true);
        if (endpoint == NULL) return Failed(QxStatusCode_BadOutOfMemory, "making the endpoint");
        status = ConfigureEndpoint(endpoint, url, options->anonymous);
        if (!IsBad(status)) status = Call(QxBApplicationAddEndpoint(application, endpoint, &status), &status);
        if (Failed(status, "configuring the endpoint")) {
            QxBRelease(endpoint);
            return 1;
        }
        /* Call gets the address of status and not its value, because the operation writes status
           while the arguments are being evaluated. */
        status = Call(QxSEndpointOpen(endpoint, &status), &status);
        if (IsBad(status)) {
            fprintf(stderr, "flat_server: cannot open the endpoint %s: %s (0x%08X)%s\n", url, QxGetErrorText(status),
                    (unsigned int)status, PortInUse(port) ? " (address in use)" : "");
            /* Removed from the application before it is released, and set to null so that the loop
               condition allows another attempt. */
            QxBApplicationRemoveEndpoint(application, endpoint, &status);
            QxBRelease(endpoint);
            endpoint = NULL;
            /* A port nobody holds failed for the endpoint's own reasons. */
            if (!PortInUse(port)) return 1;
        }
    }
    /* Reached when a given port was taken, or when none of the 20 attempts with a chosen port
       succeeded. */
    if (endpoint == NULL) return 1;
    printf("%s\nns=%u\n", url, (unsigned int)g_server.ns);
    printf("Demo namespace %s has index %u; its nodes: ns=%u;s=Demo with Demo.Int32, Demo.Double (read-only,\n"
           "changes every 100 ms, with history), Demo.String, Demo.UInt32Array and the method Demo.Add\n",
           DEMO_NAMESPACE_URI, (unsigned int)g_server.ns, (unsigned int)g_server.ns);
    printf("Client certificates: trusted when their DER file is in %s\n", trusted);
    /* Only the first format uses the number; an argument the format does not need is ignored. */
    printf(options->seconds > 0 ? "Serving for %g s.\n" : "Serving until Ctrl-C.\n", options->seconds);
    /* Standard output is buffered in full when it goes to a pipe or a file. A program waiting for
       the URL would otherwise see nothing while the server runs. */
    fflush(stdout);

    /* The monotonic clock is used for the running time and the ticks, so setting the system time
       neither ends the server early nor stops the ticks. */
    clock_gettime(CLOCK_MONOTONIC, &started);
    nextTick = started;
    while (g_stop == 0) {
        /* A pass every 10 ms or so decides how quickly a signal, the end of the time or a due tick
           is noticed. */
        const struct timespec pause = {0, 10 * 1000 * 1000};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (options->seconds > 0 && (double)(now.tv_sec - started.tv_sec) +
                                            (double)(now.tv_nsec - started.tv_nsec) / 1e9 >= options->seconds)
            break;
        /* The first tick is due at once, because nextTick begins at the start time. At most one
           tick runs per pass. */
        if (now.tv_sec > nextTick.tv_sec || (now.tv_sec == nextTick.tv_sec && now.tv_nsec >= nextTick.tv_nsec)) {
            TickDemoDouble();
            /* The next tick is counted from the planned time and not from now, so delays do not
               add up. After a pause, the missed ticks follow on the next passes until the plan is
               caught up. */
            nextTick.tv_nsec += 100 * 1000 * 1000;
            /* Carries into the seconds to keep tv_nsec in range: 950 ms plus 100 ms becomes 50 ms
               of the next second. */
            if (nextTick.tv_nsec >= 1000 * 1000 * 1000) {
                nextTick.tv_nsec -= 1000 * 1000 * 1000;
                ++nextTick.tv_sec;
            }
        }
        nanosleep(&pause, NULL);
    }
    /* The endpoint is closed and released here, before main stops the application. */
    QxSEndpointClose(endpoint, &status);
    QxBRelease(endpoint);
    return 0;
}

int main(int argc, char** argv) {
    /* Anonymous sessions are allowed unless refused on the command line; the other fields start at
       zero or null. */
    struct Options options = {0, NULL, NULL, NULL, 1, 0, 0, 0};
    const char* refused = Parse(argc, argv, &options);
    struct sigaction action;
    void* application;
    uint32_t status = QxStatusCode_Good;
    int result;
    unsigned int i;
    if (refused == NULL && options.users != NULL && !ParseUsers(options.users))
        refused = "--users wants name:password entries separated by commas";
    /* Help is shown only for a command line that is otherwise right; with a wrong option the
       reason and the usage go to standard error with exit code 2. */
    if (options.help && refused == NULL) {
        printf(kUsage, argv[0]);
        return 0;
    }
    if (refused != NULL) {
        fprintf(stderr, "flat_server: %s\n", refused);
        fprintf(stderr, kUsage, argv[0]);
        return 2;
    }
    memset(&action, 0, sizeof(action));
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    /* Writing to a connection the client has closed would otherwise end the process. With the
       signal ignored, the write fails with an error instead. */
    signal(SIGPIPE, SIG_IGN);

    /* The library's memory comes from the C library, so that the arrays it hands out are freed with free(). */
    status = QxInit(malloc, realloc, free);
    if (IsBad(status)) {
        fprintf(stderr, "flat_server: the library could not start: %s (0x%08X)\n", QxGetErrorText(status), (unsigned int)status);
        return 1;
    }
    /* Switched on before the application is obtained, so that records from setting it up and
       starting it are shown as well. */
    if (!options.quiet) ShowLibraryRecords();
    application = QxBApplicationGetHandle(true);
    result = application != NULL ? Serve(&options, application) : 1;
    if (application != NULL) {
        QxServerCallbackTable none;
        /* Also runs after Serve gave up half way. The application is stopped before the handlers
           are taken away with an empty table, and before the data they use is released. */
        QxBApplicationStop(application, &status);
        QxBApplicationUninitialize(application, &status);
        memset(&none, 0, sizeof(none));
        QxServerAdvise(&none);
        /* Gives back the reference AddVariable handed over for the ticker, which no longer runs. */
        if (g_server.demoDouble != NULL) QxBRelease(g_server.demoDouble);
        QxBApplicationReleaseHandle(application);
    }
    /* The string in this id comes from the library, so it is cleared before QxExit. */
    QxNodeIdClear(&g_server.addId);
    QxExit();
    /* Authenticate reads these strings, so they are freed only after the library has ended. They
       were made with strndup and do not depend on it. */
    for (i = 0; i < g_server.userCount; ++i) {
        free(g_server.users[i].name);
        free(g_server.users[i].password);
    }
    return result;
}
