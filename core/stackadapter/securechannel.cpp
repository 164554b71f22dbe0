/* Client secure channels shared between sessions: the registry's matching,
 * attaching and detaching, the calls in flight, and the connection roads with
 * their events. */
#include "securechannel.h"

#include <new>
#include <sstream>
#include <vector>

#include <string.h>

#include "core/client/qxclientsession.h"
#include "core/types/bytestringstruct.h"
#include "foundationstack.h"
#include "opcua_standardstatus.h"
#include "nalto_log.h"
#include "opcua_crypto.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "qx_enumerations.h"

using NaltoUtil::Sync;
using NaltoUtil::SyncLock;

namespace {

const char* const cSource = "FoundationStack";

#define CHANNEL_LOG(level, text) NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSource, text)

// A deep copy of the record's bytes into a stack byte string; empty stays null.
void CopyInto(OpcUa_ByteString& target, const ByteStringStruct& source) {
    // Initialised first, so that an empty source and a failed allocation both leave a null string
    // of length 0. No status is returned; prepareConnection finds a missing value later through
    // HasBytes.
    OpcUa_ByteString_Initialize(&target);
    if (source.getData() == nullptr || source.getLength() == 0) return;
    target.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(source.getLength()));
    if (target.Data == nullptr) return;
    memcpy(target.Data, source.getData(), source.getLength());
    target.Length = static_cast<OpcUa_Int32>(source.getLength());
}

bool HasBytes(const OpcUa_ByteString& bytes) { return bytes.Data != nullptr && bytes.Length > 0; }

// Null data counts as empty on both sides, and so does a zero or negative length in the stack
// string. Two absent certificates are therefore equal, and memcmp is not reached with a null
// pointer.
bool SameBytes(const OpcUa_ByteString& a, const ByteStringStruct& b) {
    const unsigned int length = a.Data != nullptr && a.Length > 0 ? static_cast<unsigned int>(a.Length) : 0;
    const unsigned int other = b.getData() != nullptr ? b.getLength() : 0;
    return length == other && (length == 0 || memcmp(a.Data, b.getData(), length) == 0);
}

// The two halves of the registry lock are for open and close, which must let go of it in the
// middle of their work; where one scope is enough, SyncLock does it. Each way out after Lock has
// to call Unlock by hand. Without a sync object both do nothing.
void Lock() {
    if (FoundationStack::m_secureChannelSync != nullptr) FoundationStack::m_secureChannelSync->lock();
}
void Unlock() {
    if (FoundationStack::m_secureChannelSync != nullptr) FoundationStack::m_secureChannelSync->unlock();
}

}  // namespace

std::string SecureChannel::prefix() const {
    // The channel by its server's URL: addresses of objects tell a reader nothing.
    return "Secure channel to " + m_url + ": ";
}

std::string SecureChannel::describe(QxClientSession* session) {
    std::ostringstream text;
    text << session->getName() << " (" << static_cast<const void*>(session) << ")";
    return text.str();
}

// Base of the other constructor as well. The byte strings are stack structs that need an explicit
// initialisation, since the destructor clears them whether or not they were filled. Mode 1 is the
// value prepareConnection demands for policy None.
SecureChannel::SecureChannel()
    : m_serializerType(OpcUa_Channel_SerializerType_Binary),
      m_securityMode(static_cast<tagEnumMessageSecurityMode>(1)),
      m_networkTimeout(0),
      m_state(Created),
      m_channelHandle(nullptr),
      m_userCount(0),
      m_shared(false) {
    OpcUa_ByteString_Initialize(&m_serverCertificate);
    OpcUa_ByteString_Initialize(&m_clientCertificate);
    OpcUa_ByteString_Initialize(&m_clientPrivateKey);
}

// Takes a snapshot of the session's connection settings. matches compares later sessions with it,
// and connectAsync reads it without the lock, so these members must not change afterwards. A
// certificate or key the session cannot supply stays null, which prepareConnection refuses when
// the policy needs it.
SecureChannel::SecureChannel(KwCmnPointer<QxClientSession> session, tagEnumMessageSecurityMode mode,
                             std::string policy)
    : SecureChannel() {
    m_securityMode = mode;
    m_securityPolicy = policy;
    if (!session.isNull()) {
        m_url = session->getUrl_API();
        m_serializerType = session->getSerializerType();
        m_networkTimeout = session->getNetworkTimeout_API();
        m_shared = session->getChannelSharing();
        ByteStringStruct bytes;
        if (!QxStatusIsBad(session->getServerCertificate(bytes))) CopyInto(m_serverCertificate, bytes);
        bytes.clear();
        if (!QxStatusIsBad(session->getClientCertificate(bytes))) CopyInto(m_clientCertificate, bytes);
        bytes.clear();
        if (!QxStatusIsBad(session->getClientPrivateKey(bytes))) CopyInto(m_clientPrivateKey, bytes);
        // Overwrites the local copy of the private key before its buffer is let go; the channel
        // works from m_clientPrivateKey.
        if (bytes.getData() != nullptr) memset(bytes.getData(), 0, bytes.getLength());
    }
    CHANNEL_LOG(Info, prefix() << "constructor");
}

SecureChannel::~SecureChannel() {
    CHANNEL_LOG(Info, prefix() << "destructor");
    // A channel dropped with its stack channel (its sessions never closed it) takes that along.
    if (m_channelHandle != nullptr) OpcUa_Channel_Delete(&m_channelHandle);
    OpcUa_ByteString_Clear(&m_serverCertificate);
    OpcUa_ByteString_Clear(&m_clientCertificate);
    // The key's bytes do not linger in freed memory.
    if (m_clientPrivateKey.Data != nullptr && m_clientPrivateKey.Length > 0)
        memset(m_clientPrivateKey.Data, 0, static_cast<size_t>(m_clientPrivateKey.Length));
    OpcUa_ByteString_Clear(&m_clientPrivateKey);
}

int SecureChannel::getState() {
    SyncLock guard(FoundationStack::m_secureChannelSync);
    return m_state;
}

size_t SecureChannel::getSessionCount() {
    SyncLock guard(FoundationStack::m_secureChannelSync);
    return m_sessions.size();
}

int SecureChannel::getUserCount() {
    SyncLock guard(FoundationStack::m_secureChannelSync);
    return m_userCount;
}

// ---------------------------------------------------------------- sharing and calls in flight

bool SecureChannel::isChannelInUse() {
    SyncLock guard(FoundationStack::m_secureChannelSync);
    return m_userCount != 0;
}

// Takes a hold on the stack channel for the time of a call. While m_userCount is above 0,
// deleteChannelIfUnused leaves the handle alone, even after the last session has left. Without a
// stack channel nothing is counted and null comes back, which releaseChannel accepts too.
OpcUa_Channel SecureChannel::occupyChannel() {
    SyncLock guard(FoundationStack::m_secureChannelSync);
    if (m_channelHandle != nullptr) ++m_userCount;
    return m_channelHandle;
}

// Gives back a hold from occupyChannel. The caller's handle is set to null, so a second release
// through the same variable takes nothing off the count. With two calls in flight the count goes
// 2, 1, 0, and only at 0 can the deletion check go through.
tagEnumStatusCode SecureChannel::releaseChannel(OpcUa_Channel* handle) {
    if (handle == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<SecureChannel> self(this);  // the deletion check may drop the registry's reference
    SyncLock guard(FoundationStack::m_secureChannelSync);
    if (*handle != nullptr) {
        if (m_userCount > 0) --m_userCount;
        *handle = nullptr;
    }
    deleteChannelIfUnused();
    return QxStatus(OpcUa_Good);
}

// Takes a channel out of service once it has neither a session nor a call in flight: the stack
// channel is deleted first, then the registry's reference is dropped. Several paths call it more
// than once, so it must stay harmless on a channel that is in use or already unregistered.
tagEnumStatusCode SecureChannel::deleteChannelIfUnused() {
    // Declared before the guard and so destroyed after it: what may be the last reference goes
    // only when this guard has been released.
    KwCmnPointer<SecureChannel> self(this);
    SyncLock guard(FoundationStack::m_secureChannelSync);
    if (!m_sessions.empty() || m_userCount != 0) return QxStatus(OpcUa_Good);
    if (m_channelHandle != nullptr) {
        // Only Connected needs a disconnect here: close does its own before it sets Disconnected,
        // and a failed connect leaves nothing to end.
        if (m_state == Connected) FoundationStack::s_clientStackApi.disconnect(m_channelHandle);
        OpcUa_Channel_Delete(&m_channelHandle);
    }
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (!stack.isNull()) stack->unregisterSecureChannel(self);
    return QxStatus(OpcUa_Good);
}

// Tells whether a session may ride this channel. getSecureChannel asks only for sessions that want
// sharing; the test on m_shared covers the other side, a channel made for a session that does not
// share, which can be had only while nobody is attached. A closing channel is refused because
// attachAsync would turn the session away.
bool SecureChannel::matches(KwCmnPointer<QxClientSession> session, tagEnumMessageSecurityMode mode,
                            std::string policy) {
    if (session.isNull()) return false;
    SyncLock guard(FoundationStack::m_secureChannelSync);
    if (m_state == Disconnecting || m_state == Disconnected) return false;
    if (!m_shared && !m_sessions.empty()) return false;
    if (m_url != session->getUrl_API() || m_securityPolicy != policy || m_securityMode != mode) return false;
    if (m_networkTimeout != session->getNetworkTimeout_API() || m_serializerType != session->getSerializerType())
        return false;
    /* A session rides only a channel whose server it has checked itself:
     * the server certificate it expects must be the channel's. */
    ByteStringStruct expected;
    if (QxStatusIsBad(session->getServerCertificate(expected))) return false;
    // When neither side has a certificate, the lengths are 0 and 0 and count as a match, so
    // sharing does not depend on a certificate being there.
    return SameBytes(m_serverCertificate, expected);
}

tagEnumStatusCode SecureChannel::getServerCertificate(ByteStringStruct& certificate) const {
    const bool has = HasBytes(m_serverCertificate);
    return certificate.init(has ? static_cast<unsigned int>(m_serverCertificate.Length) : 0,
                            has ? m_serverCertificate.Data : nullptr);
}

// Takes no lock itself: open and attachAsync call it with the registry lock held. A session can be
// attached only once; a second attempt gets BadInvalidState and leaves the map as it was. Setting
// the session's own link to the channel is left to the caller.
tagEnumStatusCode SecureChannel::addSession(KwCmnPointer<QxClientSession> session) {
    if (session.isNull()) {
        CHANNEL_LOG(Error, prefix() << "addSession failed: NULL session provided");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (m_sessions.count(session) != 0) {
        CHANNEL_LOG(Error, prefix() << "addSession failed: " << session->getName() << " ("
                                    << static_cast<const void*>(session.get()) << " to " << session->getUrl_API());
        return QxStatus(OpcUa_BadInvalidState);
    }
    CHANNEL_LOG(Info, prefix() << "add Session " << describe(session.get()) << " to " << session->getUrl_API() << " ["
                               << m_sessions.size() << "]");
    m_sessions[session] = session;
    return QxStatus(OpcUa_Good);
}

// Detaches one session and lets an unused channel go with it. The three maps and the session's
// link back are cleaned under one lock, so that nobody holding the lock finds a session half
// attached. The opening paths pass false for logFailure, because there the session may not be
// attached at all.
tagEnumStatusCode SecureChannel::removeSession(KwCmnPointer<QxClientSession> session, bool logFailure) {
    KwCmnPointer<SecureChannel> self(this);
    SyncLock guard(FoundationStack::m_secureChannelSync);
    if (session.isNull()) {
        if (logFailure) CHANNEL_LOG(Error, prefix() << "removeSession failed: NULL session provided");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    const auto found = m_sessions.find(session);
    if (found == m_sessions.end()) {
        if (logFailure)
            CHANNEL_LOG(Error, prefix() << "removeSession failed: " << describe(session.get()) << " to "
                                        << session->getUrl_API());
        // An unknown session loses its link too, but only if it points to this channel; it may
        // belong to another one by now.
        if (session->getSecureChannel().get() == this) session->setSecureChannel(KwCmnPointer<SecureChannel>());
        return QxStatus(OpcUa_BadInvalidState);
    }
    CHANNEL_LOG(Info, prefix() << "remove session " << describe(session.get()) << " to " << session->getUrl_API());
    if (session->getSecureChannel().get() == this) session->setSecureChannel(KwCmnPointer<SecureChannel>());
    // A session that left is in none of the maps: no later news of this channel reaches it.
    m_connectingSessions.erase(session);
    m_disconnectingSessions.erase(session);
    m_sessions.erase(found);
    deleteChannelIfUnused();
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- connecting

OpcUa_StatusCode SecureChannel::createStackChannel(OpcUa_Channel* handle) {
    return OpcUa_Channel_Create(handle, static_cast<OpcUa_Channel_SerializerType>(m_serializerType));
}

// Called by open and attachAsync under the registry lock while the state is Created. It checks
// that the settings fit together, takes hold of the PKI store and creates the stack channel, but
// connects nothing. async chooses the log text and the code for a missing certificate or key:
// BadCertificateInvalid when true, BadInvalidArgument when false.
tagEnumStatusCode SecureChannel::prepareConnection(bool async) {
    if (m_securityPolicy == OpcUa_SecurityPolicy_None) {
        if (static_cast<unsigned int>(m_securityMode) != 1) {
            CHANNEL_LOG(Fatal,
                        "Message security mode may not be set to other than None, if security policy is set to None");
            return QxStatus(OpcUa_BadInvalidArgument);
        }
    } else {
        const tagEnumStatusCode missing = QxStatus(async ? OpcUa_BadCertificateInvalid : OpcUa_BadInvalidArgument);
        if (!HasBytes(m_clientCertificate)) {
            CHANNEL_LOG(Error, "No application certificate has been set, when security policy is different from None");
            return missing;
        }
        if (!HasBytes(m_serverCertificate)) {
            CHANNEL_LOG(Error, "No server certificate has been set, when security policy is different from None");
            return missing;
        }
        if (!HasBytes(m_clientPrivateKey)) {
            CHANNEL_LOG(Error, "No private key has been set, when security policy is different from None");
            return missing;
        }
    }
    /* The channel's PKI provider points at a counted copy of the store for
     * as long as the channel lives, so that the application's PKI may be
     * torn down meanwhile without freeing anything under it. */
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull() && m_securityPolicy != OpcUa_SecurityPolicy_None) return QxStatus(OpcUa_BadOutOfMemory);
    if (!stack.isNull() && m_pkiConfig == nullptr) {
        const OpcUa_StatusCode store = stack->clientPkiStoreHold(m_pkiStore, m_pkiConfig);
        if (OpcUa_IsBad(store)) return QxStatus(store);
    }
    const OpcUa_StatusCode created = createStackChannel(&m_channelHandle);
    if (OpcUa_IsBad(created)) return QxStatus(created);
    // A good status must come with a handle, because openAsync reads a null handle as a sign that
    // it has no connect to start.
    if (m_channelHandle == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    CHANNEL_LOG(Info, prefix() << (async ? "opening async" : "opening sync"));
    CHANNEL_LOG(Debug, "Connection info url: " << m_url);
    CHANNEL_LOG(Debug, "Connection info securityPolicy: " << m_securityPolicy);
    CHANNEL_LOG(Debug, "Connection info client certificate length: " << (HasBytes(m_clientCertificate) ? m_clientCertificate.Length : 0));
    CHANNEL_LOG(Debug, "Connection info client key length: " << (HasBytes(m_clientPrivateKey) ? m_clientPrivateKey.Length : 0));
    CHANNEL_LOG(Debug, "Connection info server certificate length: " << (HasBytes(m_serverCertificate) ? m_serverCertificate.Length : 0));
    CHANNEL_LOG(Debug, "Connection info message security mode: " << static_cast<unsigned int>(m_securityMode));
    return QxStatus(OpcUa_Good);
}

// Called without the registry lock, since validation may take time. Policy None skips the
// validation. On success policy owns a copy of the text, which the caller has to clear; on an
// early error it is still as the caller initialised it, so clearing it is right in both cases.
tagEnumStatusCode SecureChannel::checkServerCertificate(OpcUa_String& policy) {
    if (m_securityPolicy != OpcUa_SecurityPolicy_None) {
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        if (stack.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
        // Without a certificate store the server certificate the session expects is the one trusted.
        const tagEnumStatusCode valid =
            m_pkiConfig == nullptr ? QxStatus(OpcUa_Good) : stack->validateCertificate(&m_serverCertificate);
        if (QxStatusIsBad(valid)) {
            CHANNEL_LOG(Error, "server certificate failed validation, when security policy is different from None");
            stack->storeRejectedCertificate(&m_serverCertificate);
            return valid;
        }
    }
    OpcUa_String_Initialize(&policy);
    if (OpcUa_IsBad(OpcUa_String_AttachCopy(&policy, m_securityPolicy.c_str())))
        return QxStatus(OpcUa_BadOutOfMemory);
    return QxStatus(OpcUa_Good);
}

// Opens the channel and waits for the result. The session is attached and the stack channel
// created under the lock, the certificate check and the connect run without it, and the outcome is
// written back under it. Only a channel in state Created can be opened this way; joining a
// connected one goes through openAsync.
tagEnumStatusCode SecureChannel::open(KwCmnPointer<QxClientSession> session) {
    KwCmnPointer<SecureChannel> self(this);
    OpcUa_String policy;
    OpcUa_String_Initialize(&policy);
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    Lock();
    if (session.isNull()) {
        status = QxStatus(OpcUa_BadInvalidArgument);
    } else {
        status = addSession(session);
        if (!QxStatusIsBad(status)) {
            session->setSecureChannel(self);
            if (m_state != Created)
                status = QxStatus(OpcUa_BadInvalidState);
            else
                status = prepareConnection(false);
        }
    }
    if (!QxStatusIsBad(status)) {
        OpcUa_Channel handle = m_channelHandle;
        // The store's validation and the connect (name resolution included) run without the registry lock.
        Unlock();
        status = checkServerCertificate(policy);
        if (!QxStatusIsBad(status))
            status = QxStatus(FoundationStack::s_clientStackApi.connect(
                handle, m_url.c_str(), onConnectionStateChanged, this, &m_clientCertificate, &m_clientPrivateKey,
                &m_serverCertificate, m_pkiConfig, &policy, cRequestedLifetime,
                static_cast<OpcUa_UInt32>(m_securityMode), m_networkTimeout));
        Lock();
        if (!QxStatusIsBad(status)) {
            m_state = Connected;
            OpcUa_String_Clear(&policy);
            session->setSecureChannel(self);
            Unlock();
            return status;
        }
    }
    Unlock();
    // The caller decides whether a failed open is worth a record of its own (a discovery probe is not).
    CHANNEL_LOG(Debug, prefix() << "Error opening secure channel " << QxGetEnumStatusCodeString(status));
    OpcUa_String_Clear(&policy);
    SyncLock guard(FoundationStack::m_secureChannelSync);
    removeSession(session, false);
    m_state = Disconnected;
    deleteChannelIfUnused();
    return status;
}

// Opens without waiting for the connection. attachAsync decides under the lock whether this caller
// has to start the connect; only then is connecting set, and connectAsync runs after the inner
// block has released the lock. For a session that joins, or on an error, the status of attachAsync
// is the answer.
tagEnumStatusCode SecureChannel::openAsync(KwCmnPointer<QxClientSession> session) {
    KwCmnPointer<SecureChannel> self(this);
    OpcUa_Channel connecting = nullptr;
    tagEnumStatusCode status;
    {
        SyncLock guard(FoundationStack::m_secureChannelSync);
        status = attachAsync(session, &connecting);
    }
    return connecting != nullptr ? connectAsync(session, connecting) : status;
}

// Attaches a session and goes by the state: Connecting means waiting for the connect already
// running, Connected gets a notice posted at once, and Created makes this caller the one that
// connects. The session enters m_connectingSessions before that, since this map decides who hears
// of the connected event.
tagEnumStatusCode SecureChannel::attachAsync(KwCmnPointer<QxClientSession> session, OpcUa_Channel* connecting) {
    KwCmnPointer<SecureChannel> self(this);
    SyncLock guard(FoundationStack::m_secureChannelSync);
    if (connecting != nullptr) *connecting = nullptr;
    tagEnumStatusCode status = session.isNull() || connecting == nullptr ? QxStatus(OpcUa_BadInvalidArgument)
                                                                          : addSession(session);
    if (!QxStatusIsBad(status)) {
        m_connectingSessions[session] = session;
        session->setSecureChannel(self);
        if (m_state == Connecting) {
            CHANNEL_LOG(Info, prefix() << "just connecting");
            return status;
        }
        if (m_state == Connected) {
            CHANNEL_LOG(Info, prefix() << "already connected");
            // One notice serves everybody waiting: if two sessions join before it is handled, the
            // first item tells both and empties the map, and the second finds no one to tell.
            post(SecureChannelNotification_SessionConnected, m_channelHandle, QxStatus(OpcUa_Good));
            return status;
        }
        if (m_state != Created) {
            status = QxStatus(OpcUa_BadInvalidState);  // a closing channel takes no new session
        } else {
            status = prepareConnection(true);
            if (!QxStatusIsBad(status)) {
                /* From here on the channel is Connecting: sessions that come
                 * now join it, calls find its handle as they would during
                 * any connect. The connect's own hold of the handle keeps it
                 * from being deleted until connectAsync is done with it. */
                m_state = Connecting;
                *connecting = occupyChannel();
                return QxStatus(OpcUa_Good);
            }
        }
    }
    CHANNEL_LOG(Error, prefix() << "Error opening secure channel");
    if (!session.isNull()) {
        m_connectingSessions.erase(session);
        removeSession(session, false);
    }
    deleteChannelIfUnused();
    return status;
}

// Second half of openAsync, for the caller that got a handle from attachAsync. It takes over the
// hold on that handle and gives it back whether the start succeeds or fails. A good status means
// only that the connect has been started.
tagEnumStatusCode SecureChannel::connectAsync(KwCmnPointer<QxClientSession> session, OpcUa_Channel handle) {
    KwCmnPointer<SecureChannel> self(this);
    OpcUa_String policy;
    OpcUa_String_Initialize(&policy);
    /* The URL, certificates, key, mode and store are fixed since the channel
     * was made (the store since prepareConnection), so they are read here
     * without the registry lock. */
    tagEnumStatusCode status = checkServerCertificate(policy);
    if (!QxStatusIsBad(status))
        status = QxStatus(FoundationStack::s_clientStackApi.beginConnect(
            handle, m_url.c_str(), &m_clientCertificate, &m_clientPrivateKey, &m_serverCertificate, m_pkiConfig,
            &policy, cRequestedLifetime, static_cast<OpcUa_UInt32>(m_securityMode), m_networkTimeout,
            onConnectionStateChanged, this));
    OpcUa_String_Clear(&policy);
    SyncLock guard(FoundationStack::m_secureChannelSync);
    if (QxStatusIsBad(status)) {
        /* A failed start brings no event: the opener hears of it from the
         * answer, the others from here. Its cause (a host name that does not
         * resolve, a certificate refused) has its record where it was found:
         * this one is for the trace of the steps only. */
        CHANNEL_LOG(Info, prefix() << "Error opening secure channel: " << OpcUa_StatusCode_Text(status));
        if (!session.isNull()) {
            m_connectingSessions.erase(session);
            removeSession(session, false);
        }
        // Checked again because the lock was free during the start, and the state may have changed
        // meanwhile.
        if (m_state == Connecting) {
            if (m_sessions.empty()) {
                m_state = Disconnected;
            } else {
                // Sessions that joined while it was connecting learn of the failure as of a lost connection.
                m_state = Disconnecting;
                // The state set above is Disconnecting and not Disconnected because
                // onClientConnectionChanged drops events once the state is Disconnected, and the
                // joined sessions would hear nothing. Handling this event sets the final state.
                post(SecureChannelNotification_Disconnected, handle, status);
            }
        }
    }
    releaseChannel(&handle);  // deletes the stack channel when nobody is left
    return QxStatusIsBad(status) ? status : QxStatus(OpcUa_Good);  // the outcome comes as an event
}

// Detaches a session and, if it was the last, disconnects and waits for that. When others remain,
// only this session leaves and the connection goes on. A bad status can come from the disconnect
// itself; the session has been removed by then all the same.
tagEnumStatusCode SecureChannel::close(KwCmnPointer<QxClientSession> session) {
    KwCmnPointer<SecureChannel> self(this);
    if (session.isNull()) {
        CHANNEL_LOG(Error, prefix() << "Error closing secure channel");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    Lock();
    CHANNEL_LOG(Info, prefix() << "finally disconnecting sync");
    /* The handle is held as a call in flight while the last session's
     * disconnect waits, so that nobody deletes it meanwhile; the registry
     * lock is not held during that wait. */
    OpcUa_Channel handle = m_sessions.size() == 1 && m_sessions.count(session) != 0 ? occupyChannel() : nullptr;
    // removeSession ends in deleteChannelIfUnused, and the hold just taken keeps that from
    // deleting the stack channel before the disconnect. With two sessions attached, handle is null
    // and the channel simply stays.
    tagEnumStatusCode status = removeSession(session, true);
    if (QxStatusIsBad(status)) {
        CHANNEL_LOG(Error, prefix() << "Error closing secure channel");
        releaseChannel(&handle);
        Unlock();
        return status;
    }
    if (handle != nullptr && m_sessions.empty() && m_state != Disconnecting && m_state != Disconnected) {
        // Set before the lock is let go, so that matches and attachAsync turn new sessions away
        // while the disconnect waits.
        m_state = Disconnecting;
        Unlock();
        status = QxStatus(FoundationStack::s_clientStackApi.disconnect(handle));
        Lock();
        // From here on a late stack event is dropped by onClientConnectionChanged, and
        // deleteChannelIfUnused makes no second disconnect.
        m_state = Disconnected;
    }
    releaseChannel(&handle);
    deleteChannelIfUnused();
    Unlock();
    return status;
}

// Starts the leaving of a session and returns. The session stays in m_sessions until the event for
// it is handled, which detaches it and tells it. One that is already waiting in
// m_disconnectingSessions is refused with BadInvalidState.
tagEnumStatusCode SecureChannel::closeAsync(KwCmnPointer<QxClientSession> session) {
    KwCmnPointer<SecureChannel> self(this);
    SyncLock guard(FoundationStack::m_secureChannelSync);
    if (session.isNull()) {
        CHANNEL_LOG(Error, prefix() << "Error closing secure channel");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    CHANNEL_LOG(Info, prefix() << "closing async for session " << describe(session.get()) << " to "
                               << session->getUrl_API());
    if (m_disconnectingSessions.count(session) != 0) {
        CHANNEL_LOG(Error, prefix() << "Error closing secure channel");
        return QxStatus(OpcUa_BadInvalidState);
    }
    // Holds when all the others are leaving already. With three sessions, two of them in
    // m_disconnectingSessions, 2 + 1 equals 3 and the connection itself is ended; with one of them
    // leaving, 1 + 1 is less than 3 and only this session goes.
    if (m_disconnectingSessions.size() + 1 == m_sessions.size()) {
        m_state = Disconnecting;
        CHANNEL_LOG(Info, prefix() << "finally disconnecting async");
        // Held over the begin call only. The sessions still in m_sessions keep the release from
        // deleting the channel; that is left to the handling of the disconnected event.
        OpcUa_Channel handle = occupyChannel();
        const tagEnumStatusCode status =
            QxStatus(FoundationStack::s_clientStackApi.beginDisconnect(handle, onConnectionStateChanged, this));
        releaseChannel(&handle);
        return status;
    }
    // Leaving before the connection is made: the connected news is no longer for it.
    m_connectingSessions.erase(session);
    m_disconnectingSessions[session] = session;
    post(SecureChannelNotification_SessionDisconnected, m_channelHandle, QxStatus(OpcUa_Good));
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- events

void SecureChannel::post(EnumSecureChannelNotification notification, void* handle, tagEnumStatusCode status) {
    // Changes are queued here and handled later in execute, not in the thread that reports them. A
    // missing adapter becomes a null processor and is reported together with the other failures.
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    WorkItemProcessor* processor = stack.isNull() ? nullptr : stack->getWorkItemProcessor();
    // The item's counted reference keeps the channel alive until the item is gone.
    SecureChannelConnectionChangedWorkItem* item =
        new (std::nothrow) SecureChannelConnectionChangedWorkItem(KwCmnPointer<SecureChannel>(this), handle, notification, status);
    // Without the adapter's thread or memory the change would never reach anyone: say so.
    if (item == nullptr || processor == nullptr || QxStatusIsBad(processor->addWorkItem(item))) {
        CHANNEL_LOG(Error, prefix() << "Failed to queue the connection change " << static_cast<unsigned int>(notification));
        delete item;
    }
}

// The callback given to the stack with connect, beginConnect and beginDisconnect; the channel
// itself is the callback data. It changes no state and takes no registry lock, but leaves both to
// the queued work item.
OpcUa_StatusCode SecureChannel::onConnectionStateChanged(OpcUa_Channel handle, OpcUa_Void* callbackData,
                                                         OpcUa_Channel_Event event, OpcUa_StatusCode status) {
    if (callbackData == nullptr) return OpcUa_BadInternalError;
    SecureChannel* channel = static_cast<SecureChannel*>(callbackData);
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                  "Secure channel: " << static_cast<const void*>(channel) << "(" << static_cast<const void*>(handle)
                                     << ") received stack callback (event " << static_cast<unsigned int>(event) << ")");
    // The stack's event number is cast as it is, so the notification values for connected and
    // disconnected have to agree with the stack's. A number the handler does not know ends in its
    // default branch and is ignored.
    channel->post(static_cast<EnumSecureChannelNotification>(event), handle, QxStatus(status));
    return OpcUa_BadInternalError;
}

// Brings the channel's state up to date for one event and passes the news on. Who is told and who
// is detached is settled under the lock; the sessions are called after that block, so that their
// handlers do not run inside this guard.
void SecureChannel::onClientConnectionChanged(void* /*handle*/, EnumSecureChannelNotification notification,
                                              tagEnumStatusCode status) {
    KwCmnPointer<SecureChannel> self(this);
    std::vector<KwCmnPointer<QxClientSession>> told;
    unsigned int event = 0;
    {
        SyncLock guard(FoundationStack::m_secureChannelSync);
        // Disconnected is final here: a late or repeated event must not set the channel back to
        // Connected or tell its sessions twice.
        if (m_state == Disconnected) return;
        // A copy is needed because removeSession erases from m_sessions and
        // m_disconnectingSessions; looping over those maps directly would leave the loop with an
        // invalid iterator.
        SessionMap detach;
        switch (notification) {
            case SecureChannelNotification_Connected:
                CHANNEL_LOG(Info, prefix() << "connection changed to connected");
                m_state = Connected;
                // A session that left through closeAsync before the connect was finished is no
                // longer in this map and is not told.
                for (auto& entry : m_connectingSessions) told.push_back(entry.first);
                m_connectingSessions.clear();
                event = 1;
                break;
            case SecureChannelNotification_Disconnected:
                CHANNEL_LOG(Info, prefix() << "connection changed to disconnected");
                m_state = Disconnected;
                // A lost connection concerns every attached session, whether it was waiting to
                // connect, in use or about to leave.
                for (auto& entry : m_sessions) told.push_back(entry.first);
                detach = m_sessions;
                m_disconnectingSessions.clear();
                m_connectingSessions.clear();
                event = 2;
                break;
            case SecureChannelNotification_SessionConnected:
                CHANNEL_LOG(Info, prefix() << "single session changed to connected");
                for (auto& entry : m_connectingSessions) told.push_back(entry.first);
                m_connectingSessions.clear();
                event = 1;
                break;
            case SecureChannelNotification_SessionDisconnected:
                CHANNEL_LOG(Info, prefix() << "disconnected for a single session");
                for (auto& entry : m_disconnectingSessions) told.push_back(entry.first);
                detach = m_disconnectingSessions;
                m_disconnectingSessions.clear();
                event = 2;
                break;
            default:
                return;
        }
        for (auto& entry : detach) removeSession(entry.first, true);
        // Covers events with nothing to detach, where no removeSession has made this check.
        deleteChannelIfUnused();
    }
    // told holds its own references, so the sessions just removed from the maps are still alive
    // here. Event 1 stands for connected, 2 for disconnected.
    for (auto& session : told) session->onClientConnectionChanged(event, status);
}

SecureChannel::SecureChannelConnectionChangedWorkItem::SecureChannelConnectionChangedWorkItem(
    const KwCmnPointer<SecureChannel>& channel, void* handle, EnumSecureChannelNotification notification,
    tagEnumStatusCode status)
    : m_channel(channel), m_notification(notification), m_handle(handle), m_status(status) {
    setName("SecureChannelConnectionChanged");
}

SecureChannel::SecureChannelConnectionChangedWorkItem::~SecureChannelConnectionChangedWorkItem() {}

void SecureChannel::SecureChannelConnectionChangedWorkItem::execute() {
    if (!m_channel.isNull()) m_channel->onClientConnectionChanged(m_handle, m_notification, m_status);
}

// ---------------------------------------------------------------- the adapter's registry

Sync* FoundationStack::m_secureChannelSync = nullptr;

// Finds a channel the session may share, or makes and registers a new one. It does not attach the
// session; open or openAsync does that. The list is walked without a lock taken here, while
// unregisterSecureChannel erases from it under the registry lock, so the caller needs to hold that
// lock.
tagEnumStatusCode FoundationStack::getSecureChannel(KwCmnPointer<SecureChannel>& channel,
                                                    KwCmnPointer<QxClientSession> session,
                                                    tagEnumMessageSecurityMode mode, std::string policy) {
    channel = nullptr;
    if (session.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    if (session->getChannelSharing()) {
        for (const KwCmnPointer<SecureChannel>& registered : m_secureChannels) {
            if (registered->matches(session, mode, policy)) {
                channel = registered;
                return QxStatus(OpcUa_Good);
            }
        }
    }
    channel = new (std::nothrow) SecureChannel(session, mode, policy);
    if (channel.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    const tagEnumStatusCode status = registerSecureChannel(channel);
    if (QxStatusIsBad(status)) CHANNEL_LOG(Error, "registerSecureChannel failed" << QxGetEnumStatusCodeString(status));
    return status;
}

// Takes no lock either. A channel may be listed only once: unregisterSecureChannel erases a single
// entry, and a second one would keep the channel alive.
tagEnumStatusCode FoundationStack::registerSecureChannel(KwCmnPointer<SecureChannel> channel) {
    if (channel.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    for (const KwCmnPointer<SecureChannel>& registered : m_secureChannels)
        if (registered.get() == channel.get()) return QxStatus(OpcUa_BadInvalidArgument);
    CHANNEL_LOG(Info, "Secure channel: " << static_cast<const void*>(channel.get()) << "("
                                         << static_cast<const void*>(channel->getChannelHandle()) << ") registered");
    m_secureChannels.push_back(channel);
    // A high-water mark that is only raised here: after sizes 1, 2, 1, 2, 3 it stands at 3.
    if (m_secureChannels.size() > m_maxParallelChannels) m_maxParallelChannels = m_secureChannels.size();
    return QxStatus(OpcUa_Good);
}

// Drops the registry's reference. A channel that is not listed gives BadInvalidArgument, which
// deleteChannelIfUnused ignores, so a repeated call does no harm.
tagEnumStatusCode FoundationStack::unregisterSecureChannel(KwCmnPointer<SecureChannel> channel) {
    SyncLock guard(m_secureChannelSync);
    for (auto entry = m_secureChannels.begin(); entry != m_secureChannels.end(); ++entry) {
        if (entry->get() != channel.get()) continue;
        CHANNEL_LOG(Info, "Secure channel: " << static_cast<const void*>(channel.get()) << "("
                                             << static_cast<const void*>(channel->getChannelHandle())
                                             << ") unregistered");
        // The erase invalidates entry, so the loop must be left at once; the channel parameter
        // still holds a reference meanwhile.
        m_secureChannels.erase(entry);
        return QxStatus(OpcUa_Good);
    }
    return QxStatus(OpcUa_BadInvalidArgument);
}

// Counts registered channels in any state, including those still connecting or closing.
size_t FoundationStack::getSecureChannelCount() {
    SyncLock guard(m_secureChannelSync);
    return m_secureChannels.size();
}
