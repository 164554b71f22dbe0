/* The application singleton's public face: configuration, the life cycle
 * of the library as a server, a client or both, the client sessions and
 * server endpoints it holds, certificates, access patterns and the
 * monitoring change callback.
 *
 * Almost every operation is one flat call on the core application; a
 * getter answers the value the flat getter wrote (0 when it wrote nothing),
 * a setter or an action the flat status. The class takes no lock of its
 * own; the core application serialises its state. */
#ifndef VELQUIN_APPLICATION_H_
#define VELQUIN_APPLICATION_H_

#include <string>
#include <vector>

#include "server/monitoringchange.h"
#include "values/accesspattern.h"
#include "values/applicationdescription.h"
#include "values/bytestring.h"
#include "values/datetime.h"
#include "values/endpointdescription.h"
#include "values/pkistoreconfiguration.h"
#include "velquinbase.h"
#include "common.h"
#include <ostrikua/types.h>

class ApplicationDescriptionStruct;

class ApplicationDescriptionStruct;

namespace Velquin {

namespace Client {
class RedundantSession;
class Session;
}  // namespace Client
namespace Server {
class BaseNode;
class Endpoint;
}  // namespace Server

class OSTRIK_EXPORT Application : public Base {
public:
    /* Both take the core application, put this object into the application
     * cell (releasing the one held) and register it as the core
     * application's twin; the handle is ignored. The library must be loaded. */
    Application();
    explicit Application(void* handle);
    /* An empty object: no core application, no cell, no registration; its
     * operations reach the flat functions with a null handle. */
    explicit Application(bool);
    ~Application() override;

    /* Monitored items were created, changed or deleted: changes[i] happened
     * on nodes[i] (null for a node without twin). The library's version
     * does nothing and answers Bad (0x80000000); the answer is not used. */
    virtual tagEnumStatusCode handleMonitoringChange(const std::vector<Server::BaseNode*>& nodes,
                                                     const std::vector<Server::MonitoringChange>& changes);

    /* The singleton from its cell, made through the Creator in force when
     * empty; empty when the library is not loaded or the Creator made none. */
    static ObjectPointer<Application> instance();
    static ObjectPointer<const Application> constInstance();

    // ---- Life cycle
    /* Registers the up-call tables of the description's application type
     * (0 server: the server table; 1 client: the client tables; 2 both:
     * server then client; 3 discovery server: none), makes the standard
     * NodeId constants and initialises the core with the description. When
     * the core answers Good for a server type, the address space root is
     * made through the Creator and, unless address space creation is
     * suppressed, its defineTranslations called once. A bad core status is
     * answered at once: tables and constants stay, no root is made. A null
     * description reaches the core, which refuses it. */
    tagEnumStatusCode initialize(const IApplicationDescription* description);
    // The same with the application's own description (getDescription()), filled in place.
    tagEnumStatusCode initialize();
    tagEnumStatusCode start();
    tagEnumStatusCode stop();
    // Destroys the address space root, uninitialises the core, deletes the NodeId constants.
    tagEnumStatusCode uninitialize();
    // The core application's description record, which initialize() uses; null for an empty object.
    ApplicationDescriptionStruct* getDescriptionRecord() const;
    // The view on the core application's description (unbound for an empty object).
    const IApplicationDescription* getDescription() const { return &m_description; }
    IApplicationDescription* getDescription() { return &m_description; }

    // ---- Client sessions and server endpoints (an empty pointer passes null)
    // A session must be added before it connects.
    tagEnumStatusCode addSession(ObjectPointer<Client::Session> session);
    tagEnumStatusCode removeSession(ObjectPointer<Client::Session> session);
    tagEnumStatusCode addRedundantSession(ObjectPointer<Client::RedundantSession> session);
    tagEnumStatusCode removeRedundantSession(ObjectPointer<Client::RedundantSession> session);
    tagEnumStatusCode addEndpoint(ObjectPointer<Server::Endpoint> endpoint);
    tagEnumStatusCode removeEndpoint(ObjectPointer<Server::Endpoint> endpoint);
    /* The public twins of the core's current lists (made through the
     * Creator when a core object has none yet); empty on a bad status. */
    std::vector<ObjectPointer<Client::Session>> getSessions();
    std::vector<ObjectPointer<const Client::Session>> getSessions() const;
    std::vector<ObjectPointer<Client::RedundantSession>> getRedundantSessions();
    std::vector<ObjectPointer<const Client::RedundantSession>> getRedundantSessions() const;
    std::vector<ObjectPointer<Server::Endpoint>> getEndpoints();
    std::vector<ObjectPointer<const Server::Endpoint>> getEndpoints() const;

    // ---- Certificates and keys (file paths)
    tagEnumStatusCode loadCertificate(const std::string& path) const;
    tagEnumStatusCode loadPrivateKey(const std::string& path, const std::string& password) const;
    /* Loads the certificate and, only when that is neither bad nor
     * uncertain, the private key; the status of the last step. */
    tagEnumStatusCode setInstanceCertificate(const std::string& certificatePath, const std::string& keyPath,
                                             const std::string& password);
    tagEnumStatusCode loadDiscoveryServerCertificate(const std::string& path) const;
    tagEnumStatusCode setDhParamFileLocation(const std::string& path) const;
    // The core keeps a copy; null answers BadInvalidArgument.
    tagEnumStatusCode setPkiStoreConfiguration(const IPkiStoreConfiguration* configuration);
    PkiStoreConfiguration getPkiStoreConfiguration() const;
    /* Validates certificate against the store (with the URL to match, or
     * none); a null store or certificate answers BadInvalidArgument. */
    tagEnumStatusCode validateCertificate(const IPkiStoreConfiguration* store, const IByteString* certificate,
                                          const std::string* urlToMatch) const;

    // ---- Discovery (a temporary client session of the core); outputs emptied first
    // The servers a discovery server knows, filtered by serverUris when not empty.
    tagEnumStatusCode findServers(const std::string& discoveryUrl, const std::string& securityPolicyUri,
                                  tagEnumMessageSecurityMode mode, const std::vector<std::string>& serverUris,
                                  std::vector<ApplicationDescription>& servers) const;
    // The endpoints of a server, filtered by profileUris when not empty; getEndpoints is the same.
    tagEnumStatusCode getEndpointsFromServer(const std::string& serverUrl, const std::vector<std::string>& profileUris,
                                             std::vector<EndpointDescription>& endpoints) const;
    tagEnumStatusCode getEndpoints(const std::string& serverUrl, const std::vector<std::string>& profileUris,
                                   std::vector<EndpointDescription>& endpoints) const;

    // ---- Registration at a discovery server
    tagEnumStatusCode enableServerRegistration(const std::string& discoveryServerUrl,
                                               const std::string& securityPolicyUri,
                                               tagEnumMessageSecurityMode mode, unsigned int refreshInterval);
    tagEnumStatusCode disableServerRegistration();

    // ---- Access patterns (access groups); the application keeps a copy of a pattern set
    tagEnumStatusCode setAccessPattern(const IAccessPattern* pattern);
    tagEnumStatusCode setAccessGroup(const IAccessPattern* pattern);
    // Empties patterns, then appends the registered groups; the flat status.
    tagEnumStatusCode getAccessPatterns(std::vector<AccessPattern>& patterns) const;
    tagEnumStatusCode getAccessGroups(std::vector<AccessPattern>& patterns) const;
    tagEnumStatusCode getUserAccessLevel(unsigned short accessPatternKey, unsigned int userGroupIndex,
                                         unsigned char* accessLevel) const;

    // ---- Settings beyond the plain ones
    // Kept unless the flat getter answers Good.
    DateTime getBuildDate() const;
    tagEnumStatusCode setBuildDate(const DateTime& date);
    std::string getManufacturerName() const;
    tagEnumStatusCode setManufacturerName(const std::string& name);
    // Empties locales, then appends the core's list; the flat status.
    tagEnumStatusCode getPreferredLocales(std::vector<std::string>* locales) const;
    // An empty list clears the core's list.
    tagEnumStatusCode setPreferredLocales(const std::vector<std::string>& locales);
    /* The service timeout of a timeout group, ms; defaults View 5000, Query
     * 20000, DataAccess 5000, HistoricalAccess 10000, Methods 10000,
     * SubscriptionAndMonitoredItem 5000, Publish 60000, Session 5000. */
    unsigned int getServiceTimeout(tagEnumTimeoutGroup group) const;
    tagEnumStatusCode setServiceTimeout(tagEnumTimeoutGroup group, unsigned int milliseconds);
    /* Sets the service timeout of all eight timeout groups; every group is
     * tried, and the first bad status is answered (Good when none). */
    tagEnumStatusCode setDefaultRequestTimeoutHint(unsigned int milliseconds);
    // Always 0: the hint is not a setting of its own.
    unsigned int getDefaultRequestTimeoutHint() const;
    // Every service group is enabled by default.
    bool isServiceGroupEnabled(tagEnumServiceGroup group) const;
    tagEnumStatusCode setEnableServiceGroup(tagEnumServiceGroup group, bool enable);
    // The servers of a redundant set; servers is replaced only on a good status.
    tagEnumStatusCode getRedundantServerArray(std::vector<ApplicationDescription>& servers) const;
    tagEnumStatusCode setRedundantServerArray(const std::vector<ApplicationDescription>& servers);

#include "applicationsettings.gen.h"

private:
    tagEnumStatusCode initializeWith(const ApplicationDescriptionStruct* description);

    InnerApplicationDescription m_description;
};

}  // namespace Velquin

#endif
