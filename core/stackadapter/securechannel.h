/* A client secure channel: one stack channel to one server endpoint, shared
 * by the client sessions whose connection settings agree. It counts the
 * sessions attached to it and the service calls in flight, and deletes the
 * stack channel and leaves the adapter's registry when neither remains.
 *
 * Every change of the state, the handle, the call count and the session maps
 * happens under FoundationStack::m_secureChannelSync. What may wait long runs
 * without it: the validation of the server certificate against the store and
 * the stack's connect, whose transport resolves the server's host name (a
 * connecting channel is marked Connecting and its handle held as a call in
 * flight meanwhile), and the blocking disconnect. The stack's connection
 * events are only queued by the stack thread and applied one after another
 * on the adapter's own work-item thread. */
#ifndef SECURECHANNEL_H_
#define SECURECHANNEL_H_

#include <map>
#include <memory>
#include <string>

#include "core/types/bytestringstruct.h"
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
    /* The security the channel was made with: set by the constructor and
     * fixed from then on, so read without a lock. The certificate is a copy
     * (empty when the channel has none). */
    tagEnumMessageSecurityMode getSecurityMode() const { return m_securityMode; }
    std::string getSecurityPolicy() const { return m_securityPolicy; }
    tagEnumStatusCode getServerCertificate(ByteStringStruct& certificate) const;
    // Caller holds the registry lock. BadInvalidArgument for null, BadInvalidState when attached.
    tagEnumStatusCode addSession(KwCmnPointer<QxClientSession> session);
    /* Detaches the session (its channel reference is cleared even when it
     * was not attached: BadInvalidState) and deletes the channel if unused. */
    tagEnumStatusCode removeSession(KwCmnPointer<QxClientSession> session, bool logFailure);

    /* Connects for the session and waits at most the network timeout. The
     * registry lock is not held by the caller. */
    tagEnumStatusCode open(KwCmnPointer<QxClientSession> session);
    /* Starts connecting, joins a connection under way, or tells the session
     * of a connected channel on the adapter's thread: attachAsync under the
     * registry lock, then connectAsync after this call let go of its hold.
     * A caller that holds the lock itself keeps the connect under it; the
     * adapter's road (FoundationStack::clientOpenSecureChannelAsync) calls
     * the two halves itself instead. */
    tagEnumStatusCode openAsync(KwCmnPointer<QxClientSession> session);
    /* The half of openAsync under the registry lock (the caller holds it
     * since getSecureChannel, so that the channel it found cannot go away
     * before the session is attached): attaches the session, which joins a
     * connection under way or is told of a connected channel on the adapter's
     * thread. For a channel not yet connecting it checks the settings, creates
     * the stack channel, marks the channel Connecting and hands its handle,
     * held as a call in flight, to *connecting; the caller then calls
     * connectAsync with it once it released the lock. *connecting stays
     * null otherwise (the answer is then the whole outcome). */
    tagEnumStatusCode attachAsync(KwCmnPointer<QxClientSession> session, OpcUa_Channel* connecting);
    /* The other half, called without the registry lock: validates the
     * server certificate against the store and starts the stack's connect
     * (the server's host name is resolved in there), then lets go of the
     * handle's hold. On failure the session leaves the channel and gets the
     * status as the answer, and the sessions that joined meanwhile are told
     * "disconnected" with it on the adapter's thread; no stack event follows
     * a failed start. */
    tagEnumStatusCode connectAsync(KwCmnPointer<QxClientSession> session, OpcUa_Channel connecting);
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

    /* Checks the settings, holds the certificate store and creates the stack
     * channel; under the registry lock (nothing in it waits on the network
     * or on the store's files). */
    tagEnumStatusCode prepareConnection(bool async);
    /* Validates the expected server certificate against the store (secure
     * policies) and fills the policy text for the connect; called without
     * the registry lock: the settings it reads are fixed once the channel is
     * made and the store once prepareConnection held it. */
    tagEnumStatusCode checkServerCertificate(OpcUa_String& policy);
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
