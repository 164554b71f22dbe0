/* A client secure channel: one stack channel to one server endpoint, shared
 * by the client sessions whose connection settings agree. It counts the
 * sessions attached to it and the service calls in flight, and deletes the
 * stack channel and leaves the adapter's registry when neither remains.
 *
 * Every change of the state, the handle, the call count and the session maps
 * happens under FoundationStack::m_secureChannelSync. The stack's connection
 * events are only queued by the stack thread and applied one after another
 * on the adapter's own work-item thread. */
#ifndef SECURECHANNEL_H_
#define SECURECHANNEL_H_

#include <map>
#include <memory>
#include <string>

#include "nalto_workitem.h"
#include "opcua_channel.h"
#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"
#include "refcounted.h"

class QxClientSession;

enum EnumSecureChannelNotification : unsigned int {
    SecureChannelNotification_Connected = 1,            // the stack channel has connected
    SecureChannelNotification_Disconnected = 2,         // closed, lost or failed to connect
    SecureChannelNotification_SessionConnected = 3,     // a session joined a connected channel
    SecureChannelNotification_SessionDisconnected = 4,  // a session left a channel others keep
};

class OSTRIK_EXPORT SecureChannel : public Refcounted {
public:
    enum State : int { Created = 0, Connecting = 1, Connected = 2, Disconnecting = 3, Disconnected = 4 };
    // The security token lifetime asked for every channel.
    static constexpr OpcUa_Int32 cRequestedLifetime = 600000;

    SecureChannel();
    // A channel for the session's URL, network timeout, serializer, certificates and key.
    SecureChannel(KwCmnPointer<QxClientSession> session, tagEnumMessageSecurityMode mode, std::string policy);
    ~SecureChannel() override;
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    // Whether a service call is in flight on the stack channel.
    bool isChannelInUse();
    // Counts one call in flight and answers the stack channel (null, uncounted, without one).
    OpcUa_Channel occupyChannel();
    /* Ends the call that holds *handle (nulling it, so a second release does
     * nothing) and deletes the channel if unused. BadInvalidArgument for a
     * null address. */
    tagEnumStatusCode releaseChannel(OpcUa_Channel* handle);
    /* Without sessions and calls: disconnects a connected stack channel,
     * deletes it and leaves the registry. Always Good. */
    tagEnumStatusCode deleteChannelIfUnused();
    OpcUa_Channel getChannelHandle() const { return m_channelHandle; }
    /* Whether the session may share this channel: not closing or closed,
     * shared (or without sessions), and equal URL (case matters), policy,
     * mode, network timeout, serializer and expected server certificate. */
    bool matches(KwCmnPointer<QxClientSession> session, tagEnumMessageSecurityMode mode, std::string policy);
    // Caller holds the registry lock. BadInvalidArgument for null, BadInvalidState when attached.
    tagEnumStatusCode addSession(KwCmnPointer<QxClientSession> session);
    /* Detaches the session (its channel reference is cleared even when it
     * was not attached: BadInvalidState) and deletes the channel if unused. */
    tagEnumStatusCode removeSession(KwCmnPointer<QxClientSession> session, bool logFailure);

    /* Connects for the session and waits at most the network timeout. The
     * registry lock is not held by the caller. */
    tagEnumStatusCode open(KwCmnPointer<QxClientSession> session);
    /* Starts connecting, joins a connection under way, or tells the session
     * of a connected channel on the adapter's thread. The caller holds the
     * registry lock since getSecureChannel. */
    tagEnumStatusCode openAsync(KwCmnPointer<QxClientSession> session);
    tagEnumStatusCode close(KwCmnPointer<QxClientSession> session);
    /* The last session disconnects the stack channel; any other one only
     * leaves it and is told so on the adapter's thread. */
    tagEnumStatusCode closeAsync(KwCmnPointer<QxClientSession> session);

    // The stack's callback: only queues the change on the adapter's work-item thread.
    static OpcUa_StatusCode onConnectionStateChanged(OpcUa_Channel handle, OpcUa_Void* callbackData,
                                                     OpcUa_Channel_Event event, OpcUa_StatusCode status);
    // Applies a change on the adapter's work-item thread and tells the sessions concerned.
    void onClientConnectionChanged(void* handle, EnumSecureChannelNotification notification,
                                   tagEnumStatusCode status);

    class SecureChannelConnectionChangedWorkItem : public NaltoUtil::WorkItem {
    public:
        SecureChannelConnectionChangedWorkItem(const KwCmnPointer<SecureChannel>& channel, void* handle,
                                               EnumSecureChannelNotification notification, tagEnumStatusCode status);
        ~SecureChannelConnectionChangedWorkItem() override;
        void execute() override;

    private:
        KwCmnPointer<SecureChannel> m_channel;
        EnumSecureChannelNotification m_notification;
        void* m_handle;
        tagEnumStatusCode m_status;
    };

    // For tests and diagnostics, read under the registry lock.
    int getState();
    size_t getSessionCount();
    int getUserCount();

protected:
    // The stack channel; tests give one over a fake connection.
    virtual OpcUa_StatusCode createStackChannel(OpcUa_Channel* handle);

private:
    typedef std::map<KwCmnPointer<QxClientSession>, KwCmnPointer<QxClientSession>> SessionMap;

    // Checks and creates the stack channel; the URL and policy go to the out-parameters.
    tagEnumStatusCode prepareConnection(bool async, OpcUa_String& policy);
    // Queues a notification on the adapter's work-item thread.
    void post(EnumSecureChannelNotification notification, void* handle, tagEnumStatusCode status);
    std::string prefix() const;
    static std::string describe(QxClientSession* session);

    unsigned int m_serializerType;
    std::string m_url;
    tagEnumMessageSecurityMode m_securityMode;
    std::string m_securityPolicy;
    unsigned int m_networkTimeout;
    OpcUa_ByteString m_serverCertificate;
    OpcUa_ByteString m_clientCertificate;
    OpcUa_ByteString m_clientPrivateKey;
    int m_state;
    OpcUa_Channel m_channelHandle;
    int m_userCount;
    bool m_shared;
    SessionMap m_sessions;
    SessionMap m_disconnectingSessions;
    SessionMap m_connectingSessions;
    // The certificate store the stack channel validates with (none: null), held while the channel lives.
    std::shared_ptr<void> m_pkiStore;
    OpcUa_Void* m_pkiConfig = nullptr;
};

#endif
