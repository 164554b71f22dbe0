/* A server endpoint as the application's registries see it: a core object
 * with a public twin, keyed in the application's open endpoint map by the
 * protocol stack's endpoint handle. What exists of it so far is that handle,
 * its URL, the open state and the open and close operations with their
 * bookkeeping in the application; the listener, the security settings and
 * the sessions arrive with the server's session layer. */
#ifndef QXSERVERENDPOINT_H_
#define QXSERVERENDPOINT_H_

#include <string>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/types/bytestringstruct.h"
#include "nalto_sync.h"
#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT QxServerEndpoint : public ApiObject {
public:
    // Closed; the handle is this object's own address until the stack gives one.
    QxServerEndpoint();
    ~QxServerEndpoint() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    // The stack's endpoint handle: the key of the application's open endpoint map.
    void* getEndpointHandle() const;
    void setEndpointHandle(void* handle);

    /* The URL the endpoint listens on. While open: BadInvalidState and no
     * change; otherwise stored (null as empty), Good. */
    tagEnumStatusCode setUrl_API(const char* url);
    // A copy of the URL, so that a later change cannot pull the text away from a reader.
    std::string getUrl_API();

    /* Opens the endpoint: BadInvalidState unless the application is started;
     * otherwise enters it into the application's open endpoint map and
     * answers that status (the endpoint stays closed when it is refused). */
    virtual tagEnumStatusCode open_API();
    // Closes the endpoint and takes it out of the open endpoint map.
    virtual void close();
    // close(); Good.
    virtual tagEnumStatusCode close_API();
    virtual bool getIsOpen_API();

    /* ---- Security configuration and descriptions, as far as the stack
     * adapter needs them until the server's session layer arrives. */

    // One offered pair of security policy and message security mode (1 None, 2 Sign, 3 SignAndEncrypt).
    struct SecurityConfiguration {
        std::string policyUri;
        unsigned int mode;
    };
    // One user token policy the endpoint announces (token type 0 anonymous, 1 user name, 2 certificate, 3 issued).
    struct UserTokenPolicy {
        std::string policyId;
        unsigned int tokenType;
        std::string securityPolicyUri;
    };
    /* Adds an offered pair; BadInvalidState while open, BadInvalidArgument for
     * an empty policy or a mode other than 1 to 3. */
    tagEnumStatusCode addSecurityConfiguration(const std::string& policyUri, unsigned int mode);
    std::vector<SecurityConfiguration> getSecurityConfigurations();
    // BadInvalidState while open, BadInvalidArgument for an empty policy id or a token type above 3.
    tagEnumStatusCode addUserTokenPolicy(const UserTokenPolicy& policy);

    /* Appends one new description (stack memory, the caller frees it) per
     * offered pair, in order: the endpoint URL with the client's host, the
     * application's description in the locales, its instance certificate,
     * the mode and policy, the user token policies, the transport profile
     * and the security level. On a failure the records it added are freed
     * and the status returned. */
    virtual tagEnumStatusCode getEndpointDescriptions(const OpcUa_String* requestUrl,
                                                      std::vector<OpcUa_EndpointDescription*>& descriptions,
                                                      const std::vector<std::string>& localeIds);

    /* The stack's secure channel events on this endpoint. An opening with a
     * bad status is logged with policy and mode, and the client certificate,
     * when there is one, is stored with the rejected certificates. */
    virtual tagEnumStatusCode onSecureChannelOpened(OpcUa_UInt32 channelId, OpcUa_StatusCode status,
                                                    const OpcUa_ByteString* certificate, const OpcUa_String* policyUri,
                                                    OpcUa_UInt16 mode);
    virtual tagEnumStatusCode onCloseSecureChannel(OpcUa_UInt32 channelId, OpcUa_StatusCode status,
                                                   const OpcUa_ByteString* certificate, const OpcUa_String* policyUri,
                                                   OpcUa_UInt16 mode);
    virtual tagEnumStatusCode onRenewSecureChannel(OpcUa_UInt32 channelId, OpcUa_StatusCode status,
                                                   const OpcUa_ByteString* certificate, const OpcUa_String* policyUri,
                                                   OpcUa_UInt16 mode);
    // The number of secure channels this endpoint was told are open.
    unsigned int getOpenSecureChannelCount();

    // The security level of a pair: 40, 30, 20 or 10 by policy plus the mode.
    static unsigned char getSecurityLevel(const std::string& policyUri, unsigned int mode);

private:
    mutable NaltoUtil::Sync m_lock;  // the handle, the URL and the open state
    void* m_endpointHandle;
    std::string m_url;
    bool m_isOpen;
    std::vector<SecurityConfiguration> m_securityConfigurations;
    std::vector<UserTokenPolicy> m_userTokenPolicies;
    unsigned int m_openSecureChannels = 0;
};

#endif
