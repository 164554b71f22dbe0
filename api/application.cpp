/*
 * Implements Application as a C++ layer over the core's flat C functions: arguments become core
 * handles, C strings and raw records on the way in, and statuses, arrays and records become API
 * objects on the way out. Statuses pass through action or st, object lists through twinsOf, string
 * lists through TextArray, and blocks of descriptions through takeRecords, so those helpers carry
 * most of the ownership rules. Setting up also involves state beyond the core object:
 * initializeWith prepares the static nodes and, for server types, the address space root, and
 * uninitialize removes both around the core's own shutdown.
 */
#include "api/application.h"

#include <new>

#include "api/applicationinternal.h"
#include "api/client/session.h"
#include "api/clientupcalls.h"
#include "api/server/addressspaceroot.h"
#include "api/server/endpoint.h"
#include "api/server/session.h"
#include "api/server/standins.h"
#include "api/serverupcalls.h"
#include "api/statics.h"
#include "api/stringtransfer.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxApplicationSettings.h"
#include "capi/QxRecords.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/servicestructs.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace Velquin {

namespace {

tagEnumStatusCode st(unsigned int status) { return static_cast<tagEnumStatusCode>(status); }
// Tests the top bit alone, so an uncertain status such as 0x40000000 is not bad here and the
// callers carry on with it.
bool isBad(unsigned int status) { return (status & 0x80000000u) != 0; }
// Tests the top two bits, so both 0x40000000 (uncertain) and 0x80000000 (bad) count. Use this one
// where only a good status may continue.
bool isBadOrUncertain(unsigned int status) { return (status & 0xC0000000u) != 0; }

// The status a flat action wrote: the call's own when it failed before the core was reached.
template <class Call>
tagEnumStatusCode action(Call call) {
    // Starts as good, so a call that returns 0 without writing a status is reported as success.
    unsigned int status = 0;
    const unsigned int result = call(&status);
    return st(result != 0 ? result : status);
}

// Type 2 is server and client at once: it passes here and also passes the client test in
// initializeWith.
bool isServerType(unsigned int type) { return type == 0 || type == 2; }

/* The twins of a list of core objects that the flat list function handed
 * out, each with one core reference that QxGetApiHandle drops. */
template <class T, class Pointer>
std::vector<Pointer> twinsOf(unsigned int status, unsigned int count, void** objects) {
    // The result can be shorter than count, because objects without a twin, or with a twin of
    // another type than T, are left out. Uncertain statuses still deliver their objects; only a
    // bad one takes the branch that gives the references back.
    std::vector<Pointer> twins;
    if (!isBad(status) && objects != nullptr) {
        twins.reserve(count);
        for (unsigned int i = 0; i < count; ++i) {
            Base* twin = static_cast<Base*>(QxGetApiHandle(objects[i], true));
            if (twin == nullptr) continue;
            T* typed = dynamic_cast<T*>(twin);
            if (typed != nullptr) twins.push_back(Pointer(typed));
            // Gives back the reference that came with QxGetApiHandle. It has to follow the
            // construction of the Pointer, which by then keeps the twin alive by itself, and it
            // also has to run when the cast failed, or that twin would leak.
            twin->release();
        }
    } else if (objects != nullptr) {
        // A refused list hands out nothing, but the references of whatever came are given back.
        for (unsigned int i = 0; i < count; ++i) QxBRelease(objects[i]);
    }
    // Frees only the array. The references of its elements were settled in one of the two branches
    // above.
    QxFreeMemory(objects);
    return twins;
}

/* A temporary array of the texts of strings (the texts stay the caller's);
 * null for an empty list, and ok false when it cannot be allocated. */
struct TextArray {
    explicit TextArray(const std::vector<std::string>& strings) {
        // An empty list leaves texts null with ok still true, so callers have to test ok, not
        // texts, to detect a failed allocation.
        if (strings.empty()) return;
        texts = static_cast<const char**>(QxAllocateMemoryInitialized(sizeof(const char*) * strings.size()));
        if (texts == nullptr) {
            ok = false;
            return;
        }
        // The pointers come from c_str, so the vector and its strings must stay alive and
        // unchanged for as long as the array is in use.
        for (size_t i = 0; i < strings.size(); ++i) texts[i] = strings[i].c_str();
    }
    ~TextArray() { QxFreeMemory(static_cast<void*>(texts)); }
    // A copy would hold the same array pointer, and both destructors would then free it.
    TextArray(const TextArray&) = delete;
    TextArray& operator=(const TextArray&) = delete;
    const char** texts = nullptr;
    bool ok = true;
};

}  // namespace

namespace ApplicationInternal {
AdviseFunctions& advise() {
    // Built on the first call and shared from then on. The reference is not const, so an entry
    // replaced before initializeWith runs is the one that gets called.
    static AdviseFunctions functions = {globals_server_advise, globals_client_advise};
    return functions;
}
}  // namespace ApplicationInternal

Application::Application(bool) {}

// Answers with the bare bad severity bit, whatever nodes and changes are passed in.
tagEnumStatusCode Application::handleMonitoringChange(const std::vector<Server::BaseNode*>&,
                                                      const std::vector<Server::MonitoringChange>&) {
    return st(0x80000000u);
}

// ---------------------------------------------------------------- life cycle

ApplicationDescriptionStruct* Application::getDescriptionRecord() const {
    // The result is null without a core handle, and initializeWith relies on that by testing it
    // before reading the type.
    return getCoreHandle() == nullptr ? nullptr : QxBApplicationGetDescriptionHandle(getCoreHandle());
}

tagEnumStatusCode Application::initialize(const IApplicationDescription* description) {
    // A null description is passed on as null. That differs from the overload without arguments,
    // which passes the record already held by the core.
    return initializeWith(description == nullptr
                              ? nullptr
                              : static_cast<const ApplicationDescriptionStruct*>(description->getInternHandle()));
}

// Uses the core's present description as the input, so the type in that record decides which
// advise functions run and whether translations are defined.
tagEnumStatusCode Application::initialize() { return initializeWith(getDescriptionRecord()); }

tagEnumStatusCode Application::initializeWith(const ApplicationDescriptionStruct* description) {
    // Without a description the type becomes 0xFFFFFFFF, which matches neither the server test nor
    // the client test, so no advise function is called although the core is still initialized.
    const unsigned int type = description == nullptr ? 0xFFFFFFFFu : static_cast<unsigned int>(description->m_applicationType);
    ApplicationInternal::AdviseFunctions& advise = ApplicationInternal::advise();
    // The advise functions and the static nodes come before the core's initialize call, so they
    // are in place while it runs. Type 0 calls only the server function, type 1 only the client
    // function, and type 2 both, server first.
    if (isServerType(type)) advise.server();
    if (type == 1 || type == 2) advise.client();
    initStaticNodes();
    const tagEnumStatusCode status =
        action([&](unsigned int* s) { return QxBApplicationInitialize(getCoreHandle(), description, s); });
    // Only a bad status ends here, before an address space root is created; an uncertain one goes
    // on as a success.
    if (isBad(status)) return status;
    // The core keeps the description: its type is read again from there.
    const ApplicationDescriptionStruct* kept = getDescriptionRecord();
    // Falls back to the type of the argument when the core has no record to show. For a null
    // argument and a kept record of type 0, type is 0xFFFFFFFF but keptType is 0, so the root is
    // still created.
    const unsigned int keptType = kept == nullptr ? type : static_cast<unsigned int>(kept->m_applicationType);
    if (isServerType(keptType)) Server::AddressSpaceRoot::create();
    // This test looks at the type of the argument, not the kept one, so a null description gets a
    // root without defineTranslations. Suppressing the address space creation skips only this
    // step; the root itself has been created above.
    if (isServerType(type) && !getSuppressAddresspaceCreation()) {
        ObjectPointer<Server::AddressSpaceRoot> root = Server::AddressSpaceRoot::instance();
        if (root.get() != nullptr) root->defineTranslations();
    }
    return status;
}

tagEnumStatusCode Application::start() {
    return action([&](unsigned int* s) { return QxBApplicationStart(getCoreHandle(), s); });
}

tagEnumStatusCode Application::stop() {
    return action([&](unsigned int* s) { return QxBApplicationStop(getCoreHandle(), s); });
}

tagEnumStatusCode Application::uninitialize() {
    // The order mirrors initializeWith backwards: the root goes while the core is still
    // initialized, and the static nodes go only after the core has shut down. Both are removed
    // whatever status the core reports, and that status is what the caller gets.
    Server::AddressSpaceRoot::destroy();
    const tagEnumStatusCode status =
        action([&](unsigned int* s) { return QxBApplicationUninitialize(getCoreHandle(), s); });
    deleteStaticNodes();
    return status;
}

// ---------------------------------------------------------------- sessions and endpoints

namespace {
// Turns an empty pointer into a null core handle instead of dereferencing it. The add and remove
// methods below therefore leave it to the core to answer for a missing object.
template <class T>
void* coreOf(const ObjectPointer<T>& object) {
    return object.get() == nullptr ? nullptr : object->getCoreHandle();
}
}  // namespace

tagEnumStatusCode Application::addSession(ObjectPointer<Client::Session> session) {
    return action([&](unsigned int* s) { return QxBApplicationAddSession(getCoreHandle(), coreOf(session), s); });
}
tagEnumStatusCode Application::removeSession(ObjectPointer<Client::Session> session) {
    return action([&](unsigned int* s) { return QxBApplicationRemoveSession(getCoreHandle(), coreOf(session), s); });
}
tagEnumStatusCode Application::addRedundantSession(ObjectPointer<Client::RedundantSession> session) {
    return action(
        [&](unsigned int* s) { return QxBApplicationAddRedundantSession(getCoreHandle(), coreOf(session), s); });
}
tagEnumStatusCode Application::removeRedundantSession(ObjectPointer<Client::RedundantSession> session) {
    return action(
        [&](unsigned int* s) { return QxBApplicationRemoveRedundantSession(getCoreHandle(), coreOf(session), s); });
}
tagEnumStatusCode Application::addEndpoint(ObjectPointer<Server::Endpoint> endpoint) {
    return action([&](unsigned int* s) { return QxBApplicationAddEndpoint(getCoreHandle(), coreOf(endpoint), s); });
}
tagEnumStatusCode Application::removeEndpoint(ObjectPointer<Server::Endpoint> endpoint) {
    return action(
        [&](unsigned int* s) { return QxBApplicationRemoveEndpoint(getCoreHandle(), coreOf(endpoint), s); });
}

// Generates two overloads per list, one giving pointers to Type and one, for a const Application,
// giving pointers to const Type. Both ask the core anew on each call and return a fresh vector.
// The status is not passed on, so an empty result can mean either no objects or a refused call.
// The locals start as 0 and null, so a function that writes nothing also yields an empty list.
#define VELQUIN_LIST_GETTER(Name, Flat, Type)                                                      \
    std::vector<ObjectPointer<Type>> Application::Name() {                                         \
        unsigned int count = 0;                                                                    \
        void** objects = nullptr;                                                                  \
        const unsigned int status = Flat(getCoreHandle(), &count, &objects);                       \
        return twinsOf<Type, ObjectPointer<Type>>(status, count, objects);                         \
    }                                                                                              \
    std::vector<ObjectPointer<const Type>> Application::Name() const {                             \
        unsigned int count = 0;                                                                    \
        void** objects = nullptr;                                                                  \
        const unsigned int status = Flat(getCoreHandle(), &count, &objects);                       \
        return twinsOf<Type, ObjectPointer<const Type>>(status, count, objects);                   \
    }
// The getEndpoints generated from this list returns the endpoint objects of this application. The
// overload further down with the same name takes a server URL and returns descriptions instead.
VELQUIN_LIST_GETTER(getSessions, QxBApplicationGetSessions, Client::Session)
VELQUIN_LIST_GETTER(getRedundantSessions, QxBApplicationGetRedundantSessions, Client::RedundantSession)
VELQUIN_LIST_GETTER(getEndpoints, QxBApplicationGetEndpoints, Server::Endpoint)
#undef VELQUIN_LIST_GETTER

// ---------------------------------------------------------------- certificates

tagEnumStatusCode Application::loadCertificate(const std::string& path) const {
    return action([&](unsigned int* s) { return QxBApplicationLoadCertificate(getCoreHandle(), path.c_str(), s); });
}
tagEnumStatusCode Application::loadPrivateKey(const std::string& path, const std::string& password) const {
    return action([&](unsigned int* s) {
        return QxBApplicationLoadPrivateKey(getCoreHandle(), path.c_str(), password.c_str(), s);
    });
}
tagEnumStatusCode Application::setInstanceCertificate(const std::string& certificatePath, const std::string& keyPath,
                                                      const std::string& password) {
    const tagEnumStatusCode status = loadCertificate(certificatePath);
    // The key is tried only after a fully good certificate load. An uncertain status such as
    // 0x40000000 stops here too, whereas a plain isBad test would let it through.
    if (isBadOrUncertain(status)) return status;
    return loadPrivateKey(keyPath, password);
}
tagEnumStatusCode Application::loadDiscoveryServerCertificate(const std::string& path) const {
    return action([&](unsigned int* s) {
        return QxBApplicationLoadDiscoveryServerCertificate(getCoreHandle(), path.c_str(), s);
    });
}
tagEnumStatusCode Application::setDhParamFileLocation(const std::string& path) const {
    // The flat function has no separate status argument: its return value is the status, so st is
    // enough. Calls that take a trailing status pointer need action, which merges the two values.
    return st(QxSApplicationSetDhParamFileLocation(getCoreHandle(), path.c_str()));
}

tagEnumStatusCode Application::setPkiStoreConfiguration(const IPkiStoreConfiguration* configuration) {
    // Refused before the call because getInternHandle is invoked on the pointer. Compare
    // setAccessPattern, where null is a value that is passed on to the core.
    if (configuration == nullptr) return st(OpcUa_BadInvalidArgument);
    return st(QxSApplicationSetPkiStoreConfiguration(
        getCoreHandle(), static_cast<const PkiStoreConfigurationStruct*>(configuration->getInternHandle())));
}
PkiStoreConfiguration Application::getPkiStoreConfiguration() const {
    PkiStoreConfiguration configuration;
    // The core writes straight into the record inside the local object, which is then returned by
    // value. The status is dropped, so the caller sees only the resulting configuration.
    QxSApplicationGetPkiStoreConfiguration(getCoreHandle(),
                                           static_cast<PkiStoreConfigurationStruct*>(configuration.getInternHandle()));
    return configuration;
}
tagEnumStatusCode Application::validateCertificate(const IPkiStoreConfiguration* store, const IByteString* certificate,
                                                   const std::string* urlToMatch) const {
    // Store and certificate are both required, while urlToMatch is optional: a null there reaches
    // the core as a null string.
    if (store == nullptr || certificate == nullptr) return st(OpcUa_BadInvalidArgument);
    return st(QxBApplicationValidateCertificate(
        getCoreHandle(), static_cast<const PkiStoreConfigurationStruct*>(store->getInternHandle()),
        static_cast<const ByteStringStruct*>(certificate->getInternHandle()),
        urlToMatch == nullptr ? nullptr : urlToMatch->c_str()));
}

// ---------------------------------------------------------------- discovery

namespace {
/* Takes over a block of records the flat interface handed out: each
 * record's contents are copied into a new value object of the output, the
 * record is cleared and the block freed. */
template <class Owning, class Record, class Set, class Clear>
void takeRecords(Record* block, unsigned int count, std::vector<Owning>& out, Set set, Clear clear) {
    // Appends to out and does not empty it, so a caller that wants only the new records clears the
    // vector first. Without a block there is nothing to copy or free, and count is then ignored.
    if (block == nullptr) return;
    out.reserve(out.size() + count);
    for (unsigned int i = 0; i < count; ++i) {
        out.emplace_back();
        set(static_cast<Record*>(out.back().getInternHandle()), &block[i]);
        // Runs after set, when the record inside the new object has its contents; called earlier
        // it would see the empty record.
        out.back().initMembers();
        // The output holds its own copy by now, so the source record's contents can be released.
        // Freeing the block alone would leak whatever the record points to.
        clear(&block[i]);
    }
    QxFreeMemory(block);
}
}  // namespace

tagEnumStatusCode Application::findServers(const std::string& discoveryUrl, const std::string& securityPolicyUri,
                                           tagEnumMessageSecurityMode mode, const std::vector<std::string>& serverUris,
                                           std::vector<ApplicationDescription>& servers) const {
    // Cleared before the first check, so a call rejected for its arguments or for lack of memory
    // leaves an empty list, not results of an earlier search.
    servers.clear();
    // The flat function takes a 32-bit count. Without this check a 64-bit size of 0x100000001
    // would be cut to 1 by the cast below.
    if (serverUris.size() > 0xFFFFFFFFu) return st(OpcUa_BadInvalidArgument);
    TextArray uris(serverUris);
    if (!uris.ok) return st(OpcUa_BadOutOfMemory);
    unsigned int count = 0;
    ApplicationDescriptionStruct* found = nullptr;
    const tagEnumStatusCode status = action([&](unsigned int* s) {
        return QxBApplicationFindServers(getCoreHandle(), discoveryUrl.c_str(), securityPolicyUri.c_str(),
                                         static_cast<unsigned int>(mode), static_cast<unsigned int>(serverUris.size()),
                                         uris.texts, &count, &found, s);
    });
    // Called whatever the status is, because a block that came back has to be freed even after a
    // failure. Unlike twinsOf, this also delivers records that accompany a bad status.
    takeRecords(found, count, servers, QxApplicationDescriptionSet, QxApplicationDescriptionClear);
    return status;
}

tagEnumStatusCode Application::getEndpointsFromServer(const std::string& serverUrl,
                                                      const std::vector<std::string>& profileUris,
                                                      std::vector<EndpointDescription>& endpoints) const {
    // Follows the same pattern as findServers: the output is emptied first, the profile URIs are
    // lent to the core for the one call, and a returned block is consumed whatever the status.
    endpoints.clear();
    if (profileUris.size() > 0xFFFFFFFFu) return st(OpcUa_BadInvalidArgument);
    TextArray uris(profileUris);
    if (!uris.ok) return st(OpcUa_BadOutOfMemory);
    unsigned int count = 0;
    EndpointDescriptionStruct* found = nullptr;
    const tagEnumStatusCode status = action([&](unsigned int* s) {
        return QxBApplicationGetEndpointsFromServer(getCoreHandle(), serverUrl.c_str(),
                                                    static_cast<unsigned int>(profileUris.size()), uris.texts, &count,
                                                    &found, s);
    });
    takeRecords(found, count, endpoints, QxEndpointDescriptionSet, QxEndpointDescriptionClear);
    return status;
}

tagEnumStatusCode Application::getEndpoints(const std::string& serverUrl, const std::vector<std::string>& profileUris,
                                            std::vector<EndpointDescription>& endpoints) const {
    return getEndpointsFromServer(serverUrl, profileUris, endpoints);
}

// ---------------------------------------------------------------- discovery registration

tagEnumStatusCode Application::enableServerRegistration(const std::string& discoveryServerUrl,
                                                        const std::string& securityPolicyUri,
                                                        tagEnumMessageSecurityMode mode,
                                                        unsigned int refreshInterval) {
    return action([&](unsigned int* s) {
        return QxBApplicationEnableServerRegistration(getCoreHandle(), discoveryServerUrl.c_str(),
                                                      securityPolicyUri.c_str(), static_cast<unsigned int>(mode),
                                                      refreshInterval, s);
    });
}
tagEnumStatusCode Application::disableServerRegistration() {
    return action([&](unsigned int* s) { return QxBApplicationDisableServerRegistration(getCoreHandle(), s); });
}

// ---------------------------------------------------------------- access patterns

tagEnumStatusCode Application::setAccessPattern(const IAccessPattern* pattern) {
    // A null pattern is allowed and becomes a null record, so the core decides what to answer.
    const AccessPatternStruct* record =
        pattern == nullptr ? nullptr : static_cast<const AccessPatternStruct*>(pattern->getInternHandle());
    return action([&](unsigned int* s) { return QxBApplicationSetAccessGroup(getCoreHandle(), record, s); });
}
tagEnumStatusCode Application::setAccessGroup(const IAccessPattern* pattern) { return setAccessPattern(pattern); }

tagEnumStatusCode Application::getAccessPatterns(std::vector<AccessPattern>& patterns) const {
    patterns.clear();
    unsigned int count = 0;
    AccessPatternStruct* groups = nullptr;
    const tagEnumStatusCode status =
        action([&](unsigned int* s) { return QxBApplicationGetAccessGroups(getCoreHandle(), &count, &groups, s); });
    // Done by hand instead of through takeRecords, since the contents change owner here and are
    // not copied. The status does not matter: a block that came back is moved over and freed in
    // either case.
    if (groups != nullptr) {
        patterns.reserve(count);
        for (unsigned int i = 0; i < count; ++i) {
            patterns.emplace_back();
            AccessPatternStruct* target = static_cast<AccessPatternStruct*>(patterns.back().getInternHandle());
            /* The record's contents move into the new (empty) object, which
             * then owns them; only the block is freed below. */
            target->m_key = groups[i].m_key;
            target->m_name = groups[i].m_name;
            // Length and data pointer form one byte string and have to move together. No clear may
            // follow on groups[i], as it would release the buffer that target now points to.
            target->m_accessField.m_length = groups[i].m_accessField.m_length;
            target->m_accessField.m_pData = groups[i].m_accessField.m_pData;
            // Must come after the fields are assigned, as in takeRecords, so that the object is
            // set up from its final record.
            patterns.back().initMembers();
        }
    }
    QxFreeMemory(groups);
    return status;
}
tagEnumStatusCode Application::getAccessGroups(std::vector<AccessPattern>& patterns) const {
    return getAccessPatterns(patterns);
}
tagEnumStatusCode Application::getUserAccessLevel(unsigned short accessPatternKey, unsigned int userGroupIndex,
                                                  unsigned char* accessLevel) const {
    return action([&](unsigned int* s) {
        return QxBApplicationGetUserAccessLevel(getCoreHandle(), accessPatternKey, userGroupIndex, accessLevel, s);
    });
}

// ---------------------------------------------------------------- settings beyond the table

DateTime Application::getBuildDate() const {
    DateTime date;
    DateTimeStruct record;
    // The core fills a separate local record, and the result takes it over only if the status is
    // not bad. After a failure the caller gets a default DateTime and no status.
    if (!isBad(QxBApplicationGetBuildDate(getCoreHandle(), &record)))
        *static_cast<DateTimeStruct*>(date.getInternHandle()) = record;
    return date;
}
tagEnumStatusCode Application::setBuildDate(const DateTime& date) {
    return st(QxBApplicationSetBuildDate(getCoreHandle(), static_cast<const DateTimeStruct*>(date.getInternHandle())));
}

std::string Application::getManufacturerName() const {
    // Starts as null, so the helper below gets a defined pointer even if the core writes nothing.
    // The buffer is passed on to that helper and must not be freed here as well.
    char* name = nullptr;
    QxBApplicationGetManufacturerName(getCoreHandle(), &name);
    return getStringFromAllocatedMemory(name);
}
tagEnumStatusCode Application::setManufacturerName(const std::string& name) {
    return st(QxBApplicationSetManufacturerName(getCoreHandle(), name.c_str()));
}

tagEnumStatusCode Application::getPreferredLocales(std::vector<std::string>* locales) const {
    // The output is optional. With a null pointer the method still makes the call, frees what came
    // back and returns the status.
    if (locales != nullptr) locales->clear();
    uint32_t count = 0;
    char** texts = nullptr;
    const unsigned int status = QxBApplicationGetPreferredLocales(getCoreHandle(), &count, &texts);
    if (texts != nullptr) {
        for (uint32_t i = 0; i < count; ++i) {
            // Null entries are skipped, so the list can be shorter than count: three entries with
            // a null in the middle give two locales. Under a bad status nothing is copied, but the
            // loop still runs to free the texts.
            if (!isBad(status) && locales != nullptr && texts[i] != nullptr) locales->emplace_back(texts[i]);
            QxFreeMemory(texts[i]);
        }
    }
    // The array is a separate allocation from its texts, so it is freed last, once the loop no
    // longer reads from it.
    QxFreeMemory(static_cast<void*>(texts));
    return st(status);
}
tagEnumStatusCode Application::setPreferredLocales(const std::vector<std::string>& locales) {
    if (locales.size() > 0xFFFFFFFFu) return st(OpcUa_BadInvalidArgument);
    // An empty vector is valid and reaches the core as count 0 with a null array.
    TextArray texts(locales);
    if (!texts.ok) return st(OpcUa_BadOutOfMemory);
    return st(QxBApplicationSetPreferredLocales(getCoreHandle(), static_cast<uint32_t>(locales.size()), texts.texts));
}

unsigned int Application::getServiceTimeout(tagEnumTimeoutGroup group) const {
    // The status is not passed on, so a call that writes nothing is reported as 0 milliseconds.
    uint32_t milliseconds = 0;
    QxBApplicationGetServiceTimeout(getCoreHandle(), static_cast<uint32_t>(group), &milliseconds);
    return milliseconds;
}
tagEnumStatusCode Application::setServiceTimeout(tagEnumTimeoutGroup group, unsigned int milliseconds) {
    return st(QxBApplicationSetServiceTimeout(getCoreHandle(), static_cast<uint32_t>(group), milliseconds));
}

tagEnumStatusCode Application::setDefaultRequestTimeoutHint(unsigned int milliseconds) {
    // View, Query, DataAccess, HistoricalAccess, Methods, SubscriptionAndMonitoredItem, Publish, Session.
    static const unsigned int cGroups[] = {1, 2, 4, 8, 32, 64, 128, 256};
    // Holds the first bad status. A failing group does not end the loop, so the groups after it
    // still get their new timeout, and a bad result can mean that some groups were changed.
    unsigned int first = 0;
    for (unsigned int group : cGroups) {
        const unsigned int status = setServiceTimeout(static_cast<tagEnumTimeoutGroup>(group), milliseconds);
        // With results 0, 0x80010000, 0x80020000, the second sets first and the third no longer
        // replaces it, so 0x80010000 is returned. Uncertain results are not recorded, and the
        // method then reports 0.
        if (isBad(status) && !isBad(first)) first = status;
    }
    return st(first);
}
unsigned int Application::getDefaultRequestTimeoutHint() const { return 0; }

tagEnumStatusCode Application::getRedundantServerArray(std::vector<ApplicationDescription>& servers) const {
    uint32_t count = 0;
    ApplicationDescriptionStruct* block = nullptr;
    const unsigned int status = QxSApplicationGetRedundantServerArray(getCoreHandle(), &count, &block);
    // The old list is dropped only once the status is known not to be bad, in contrast to
    // findServers, which empties its output up front. It has to happen before takeRecords, which
    // appends.
    if (!isBad(status)) servers.clear();
    takeRecords(block, count, servers, QxApplicationDescriptionSet, QxApplicationDescriptionClear);
    return st(status);
}

tagEnumStatusCode Application::setRedundantServerArray(const std::vector<ApplicationDescription>& servers) {
    if (servers.size() > 0xFFFFFFFFu) return st(OpcUa_BadInvalidArgument);
    const ApplicationDescriptionStruct** records = nullptr;
    if (!servers.empty()) {
        // An array of pointers, not of records: each entry borrows the record inside an element of
        // servers, which stays its owner. An empty vector skips this and sends a null array with
        // count 0.
        records = static_cast<const ApplicationDescriptionStruct**>(
            QxAllocateMemoryInitialized(sizeof(ApplicationDescriptionStruct*) * servers.size()));
        if (records == nullptr) return st(OpcUa_BadOutOfMemory);
        for (size_t i = 0; i < servers.size(); ++i)
            records[i] = static_cast<const ApplicationDescriptionStruct*>(servers[i].getInternHandle());
    }
    const unsigned int status =
        QxSApplicationSetRedundantServerArray(getCoreHandle(), static_cast<uint32_t>(servers.size()), records);
    // Frees the pointer array alone. The records belong to the elements of servers and must not be
    // cleared here.
    QxFreeMemory(static_cast<void*>(records));
    return st(status);
}

bool Application::isServiceGroupEnabled(tagEnumServiceGroup group) const {
    // Starts as 0, so a call that fails without writing a value reads as a disabled group; the
    // status itself is not reported.
    uint8_t enabled = 0;
    QxSApplicationIsServiceGroupEnabled(getCoreHandle(), static_cast<uint32_t>(group), &enabled);
    return enabled != 0;
}
tagEnumStatusCode Application::setEnableServiceGroup(tagEnumServiceGroup group, bool enable) {
    return st(QxSApplicationSetEnableServiceGroup(getCoreHandle(), static_cast<unsigned int>(group), enable));
}

}  // namespace Velquin
