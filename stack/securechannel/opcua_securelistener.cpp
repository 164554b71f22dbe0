#include "opcua_securelistener.h"
#include "opcua_securechannel_shared.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "nalto_log.h"
#include "opcua_binaryencoder.h"
#include "opcua_crypto.h"
#include "opcua_datetime.h"
#include "opcua_memory.h"
#include "opcua_mutex.h"
#include "opcua_platform_access.h"
#include "opcua_proxystub.h"
#include "opcua_record_handle.h"
#include "opcua_securestream.h"
#include "opcua_standardstatus.h"
#include "opcua_tcplistener.h"
#include "opcua_types.h"
#include "opcua_utilities.h"

namespace {

using NaltoUtil::TraceGroup::Stack;
using NaltoUtil::TraceLevel::Error;
using NaltoUtil::TraceLevel::Warning;

/* A refusal of received data: one record naming the failed check. */
#define SECURELISTENER_REFUSE(status, ...)    \
    do {                                      \
        NALTO_LOG(Error, Stack, __VA_ARGS__); \
        return (status);                      \
    } while (0)

OpcUa_StatusCode masked(OpcUa_StatusCode status)
{
    return OpcUa_IsBad(status) ? status : (status & 0xFFFF0000u);
}

/* The listener's record and what only this file reads of it, in one block
 * (the record first: a pointer to it is a pointer to the block). */
struct ListenerRecord {
    OpcUa_SecureListener record;
    /* The channel of the last request chunk, under the listener's mutex,
     * holding no reference: the next chunk of the same channel on the same
     * connection takes its reference here instead of looking the channel up
     * under the channel list's mutex. A UA TCP connection keeps its channel
     * in its own record instead (carriedChannelOf), under the same rules, so
     * that many connections taking turns each find theirs; this one serves
     * transports of other kinds. Invariant: while set, the channel still
     * has the connection it had then. Every detach of a channel's connection
     * runs under the listener's mutex and forgets the channel here
     * (detachConnection), and the channel manager deletes a channel that has
     * a connection only after the closer this listener installs detached it,
     * so the channel lives while it is set. Only marked channels
     * (opcua_securechannel_shared.h), which are this listener's own. */
    OpcUa_SecureChannel* lastChannel;
    /* The queued bytes of all channels that have a connection: the sum of
     * their QueuedByteCount, changed atomically by each channel under its
     * own write mutex (OpcUa_SecureChannel_CountQueuedBytesIn, set when the
     * channel gets its connection and cleared when it loses it). No lock of
     * its own. */
    OpcUa_UInt64 queuedBytes;
};

OpcUa_SecureChannel*& lastChannelOf(OpcUa_SecureListener* sl)
{
    return reinterpret_cast<ListenerRecord*>(sl)->lastChannel;
}

/* The connection's slot of the channel it carries (UA TCP only, see
 * OpcUa_TcpListener_Connection::pCarriedChannel), under the listener's
 * mutex; null for a transport of another kind. The slot follows the
 * invariant of the last channel (ListenerRecord): set only to a marked
 * channel that has this connection, cleared by every detach of it. */
OpcUa_SecureChannel** carriedChannelOf(OpcUa_SecureListener* sl, OpcUa_Handle connection)
{
    if (connection == OpcUa_Null || sl->TransportListener == OpcUa_Null ||
        sl->TransportListener->AddToSendQueue != OpcUa_TcpListener_AddToSendQueue) {
        return OpcUa_Null;
    }
    return &static_cast<OpcUa_TcpListener_Connection*>(connection)->pCarriedChannel;
}

OpcUa_UInt64* queuedBytesOf(OpcUa_SecureListener* sl)
{
    return &reinterpret_cast<ListenerRecord*>(sl)->queuedBytes;
}

OpcUa_SecureListener* recordOf(OpcUa_Listener* listener)
{
    return OpcUaRecordHandle::of<OpcUa_SecureListener>(listener, OPCUA_SECURELISTENER_SANITY_CHECK);
}

/* The record when the generic record's slot holds the function called. */
template <typename Slot>
OpcUa_SecureListener* ownSlot(OpcUa_Listener* listener, Slot* OpcUa_Listener::*slot, Slot* own)
{
    return OpcUaRecordHandle::ownSlot<OpcUa_SecureListener>(listener, slot, own, OPCUA_SECURELISTENER_SANITY_CHECK);
}

OpcUa_SecureStream* secureStreamOf(OpcUa_Stream* stream)
{
    return OpcUaRecordHandle::of<OpcUa_SecureStream>(stream, OPCUA_SECURESTREAM_SANITY_CHECK);
}

bool isNoneUri(const OpcUa_String* uri)
{
    static const char none[] = OpcUa_SecurityPolicy_None;
    return OpcUa_String_StrSize(uri) == sizeof(none) - 1 &&
           memcmp(OpcUa_String_GetRawString(uri), none, sizeof(none) - 1) == 0;
}

bool sameString(const OpcUa_String* a, const OpcUa_String* b)
{
    const OpcUa_UInt32 length = OpcUa_String_StrSize(a);
    return length == OpcUa_String_StrSize(b) &&
           (length == 0 || memcmp(OpcUa_String_GetRawString(a), OpcUa_String_GetRawString(b), length) == 0);
}

bool sameBytes(const OpcUa_ByteString* a, const OpcUa_ByteString* b)
{
    const OpcUa_Int32 la = a->Length > 0 ? a->Length : 0;
    const OpcUa_Int32 lb = b->Length > 0 ? b->Length : 0;
    return la == lb && (la == 0 || memcmp(a->Data, b->Data, static_cast<size_t>(la)) == 0);
}

OpcUa_UInt16 modeBit(OpcUa_UInt32 mode)
{
    switch (mode) {
    case OpcUa_SecureChannel_Mode_None:
        return OPCUA_ENDPOINT_MESSAGESECURITYMODE_NONE;
    case OpcUa_SecureChannel_Mode_Sign:
        return OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGN;
    case OpcUa_SecureChannel_Mode_SignAndEncrypt:
        return OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    default:
        return 0;
    }
}

void notifyChannel(OpcUa_SecureListener* sl, OpcUa_UInt32 channelId, eOpcUa_SecureChannel_Event event,
                   OpcUa_StatusCode status, OpcUa_ByteString* certificate, OpcUa_String* uri, OpcUa_UInt16 modes)
{
    if (sl->SecureChannelCallback != OpcUa_Null) {
        sl->SecureChannelCallback(channelId, event, status, certificate, uri, modes, sl->SecureChannelCallbackData);
    }
}

/* A channel event found under the listener's mutex, told once the mutex is
 * left: the application's callback must not stall every chunk of the
 * endpoint, nor deadlock when it calls back into the listener. What the
 * callback is told is copied here, not read from the channel, which may be
 * gone by then. */
struct ChannelNotice {
    bool due = false;
    OpcUa_UInt32 channelId = 0;
    eOpcUa_SecureChannel_Event event = eOpcUa_SecureChannel_Event_Closed;
    OpcUa_StatusCode status = OpcUa_Good;
};

/* Tells a gathered event; no lock of the listener's held. */
void tellChannelNotice(OpcUa_SecureListener* sl, const ChannelNotice& notice)
{
    if (notice.due) {
        notifyChannel(sl, notice.channelId, notice.event, notice.status, OpcUa_Null, OpcUa_Null, 0);
    }
}

void releaseChannel(OpcUa_SecureListener* sl, OpcUa_SecureChannel** channel)
{
    if (*channel != OpcUa_Null) {
        OpcUa_SecureListener_ChannelManager_ReleaseChannel(sl->ChannelManager, channel);
        *channel = OpcUa_Null;
    }
}

/* Runs work on the listener's channel of the id, held by a reference of its
 * own meanwhile: BadInvalidArgument for another kind of listener, the look-up's
 * status for an unknown channel. */
template <class Work>
OpcUa_StatusCode withChannel(OpcUa_Listener* pListener, OpcUa_UInt32 uSecureChannelId, Work work)
{
    OpcUa_SecureListener* sl = recordOf(pListener);
    if (sl == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_SecureChannel* channel = OpcUa_Null;
    const OpcUa_StatusCode status =
        OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(sl->ChannelManager, uSecureChannelId, &channel);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    work(channel);
    releaseChannel(sl, &channel);
    return OpcUa_Good;
}

/* Detaches the channel's connection, and forgets the channel as the last
 * chunk's (see ListenerRecord) and as the one its connection carries, unless
 * the connection is gone already (connectionGone: the transport's Close
 * freed its records); what the channel still has queued leaves
 * the listener's total (no connection is held for it any more, and the
 * channel may outlive the count's use). Under the listener's mutex and the
 * channel's write mutex. */
void detachConnection(OpcUa_SecureListener* sl, OpcUa_SecureChannel* channel, bool connectionGone = false)
{
    if (lastChannelOf(sl) == channel) {
        lastChannelOf(sl) = OpcUa_Null;
    }
    OpcUa_SecureChannel** carried = connectionGone ? OpcUa_Null : carriedChannelOf(sl, channel->TransportConnection);
    if (carried != OpcUa_Null && *carried == channel) {
        *carried = OpcUa_Null;
    }
    OpcUa_SecureChannel_CountQueuedBytesIn(channel, OpcUa_Null);
    OpcUa_SecureListener_ChannelManager_SetTransportConnection(sl->ChannelManager, channel, OpcUa_Null);
}

void freeQueue(OpcUa_BufferList* element)
{
    while (element != OpcUa_Null) {
        OpcUa_BufferList* next = element->pNext;
        OpcUa_Buffer_Clear(&element->Buffer);
        OpcUa_Memory_Free(element);
        element = next;
    }
}

/* Hands the channel's queued output to the connection's send queue. Under
 * the channel's write mutex. */
void handQueuedOutput(OpcUa_SecureListener* sl, OpcUa_SecureChannel* channel, OpcUa_UInt32 flags)
{
    OpcUa_BufferList* queued = channel->QueuedOutput;
    channel->QueuedOutput = OpcUa_Null;
    OpcUa_SecureChannel_ForgetQueuedOutput(channel);
    if (queued == OpcUa_Null && flags == 0) {
        return;
    }
    OpcUa_StatusCode status = OpcUa_BadNotConnected;
    if (channel->TransportConnection != OpcUa_Null) {
        status = OpcUa_Listener_AddToSendQueue(sl->TransportListener, channel->TransportConnection, queued, flags);
    }
    if (OpcUa_IsBad(status)) {
        freeQueue(queued);
    }
}

/* Detaches the connection from the channel and closes it with the status
 * (an ERR first unless it is BadDisconnect). Under the write mutex. */
void closeConnectionOf(OpcUa_SecureListener* sl, OpcUa_SecureChannel* channel, OpcUa_StatusCode status)
{
    handQueuedOutput(sl, channel, 0);
    channel->OutputBlocked = OpcUa_False;
    OpcUa_Handle connection = channel->TransportConnection;
    detachConnection(sl, channel);
    if (connection != OpcUa_Null && sl->TransportListener->CloseConnection != OpcUa_Null) {
        sl->TransportListener->CloseConnection(sl->TransportListener, connection, status);
    }
}

/* The transport's unsent bytes of the channel's connection (UA TCP only).
 * Under the write mutex, which keeps the connection alive; the transport
 * reads its flag without the connection's mutex (see
 * OpcUa_TcpListener_SendPending for why a snapshot is enough). */
OpcUa_Boolean transportSendPending(OpcUa_SecureChannel* channel)
{
    auto* sl = static_cast<OpcUa_SecureListener*>(channel->SendPendingData);
    if (sl == OpcUa_Null || channel->TransportConnection == OpcUa_Null ||
        sl->TransportListener->AddToSendQueue != OpcUa_TcpListener_AddToSendQueue) {
        return OpcUa_False;
    }
    return OpcUa_TcpListener_SendPending(channel->TransportConnection);
}

OpcUa_UInt32 configuredOr(OpcUa_Int32 configured, OpcUa_UInt32 fallback)
{
    return configured > 0 ? static_cast<OpcUa_UInt32>(configured) : fallback;
}

/* The transport's unsent bytes of the channel's connection (UA TCP only),
 * as transportSendPending: under the write mutex, a snapshot. */
OpcUa_UInt32 transportQueuedBytes(OpcUa_SecureChannel* channel)
{
    auto* sl = static_cast<OpcUa_SecureListener*>(channel->SendPendingData);
    if (sl == OpcUa_Null || channel->TransportConnection == OpcUa_Null ||
        sl->TransportListener->AddToSendQueue != OpcUa_TcpListener_AddToSendQueue) {
        return 0;
    }
    return OpcUa_TcpListener_QueuedBytes(channel->TransportConnection);
}

/* What all connections of the listener have waiting to be sent: their
 * channels' queues and, over UA TCP, the transport's send queues. Two
 * atomic loads, no lock: a snapshot. */
OpcUa_UInt64 listenerQueuedBytes(OpcUa_SecureListener* sl)
{
    OpcUa_UInt64 bytes = __atomic_load_n(queuedBytesOf(sl), __ATOMIC_RELAXED);
    if (sl->TransportListener != OpcUa_Null &&
        sl->TransportListener->AddToSendQueue == OpcUa_TcpListener_AddToSendQueue) {
        bytes += OpcUa_TcpListener_QueuedBytesTotal(sl->TransportListener);
    }
    return bytes;
}

/* Whether the listener's connections together have more than
 * iTcpListener_MaxQueuedBytesTotal waiting. A connection that queues a
 * response then is held as one past its own bound: not read until its own
 * queue is out. The hold is lifted by the connection's own queue draining
 * alone, whatever the others hold, so a client that reads its answers is
 * read again as soon as it has them (slowed while the total is over,
 * never shut out), and one whose answers go to
 * the socket without queueing is not checked at all; a connection that
 * queues nothing is read and answered as ever. Each connection adds at most
 * the response that found the total over (and any answered on other
 * threads meanwhile, as for its own bound). Under the channel's write
 * mutex; the setting is read here. The first time a channel is held for it
 * it is logged. */
bool totalTooLarge(OpcUa_SecureChannel* channel)
{
    auto* sl = static_cast<OpcUa_SecureListener*>(channel->SendPendingData);
    if (sl == OpcUa_Null) {
        return false;
    }
    const OpcUa_UInt32 bound = configuredOr(OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxQueuedBytesTotal,
                                            OPCUA_TCPLISTENER_DEFAULT_MAX_QUEUED_BYTES_TOTAL);
    const OpcUa_UInt64 total = listenerQueuedBytes(sl);
    if (total <= bound) {
        return false;
    }
    if (!channel->QueueTotalReported) {
        channel->QueueTotalReported = OpcUa_True;
        NALTO_LOG(Warning, Stack,
                  "secure listener: the connections of the listener have "
                      << total << " bytes of responses waiting to be sent, more than "
                                  "iTcpListener_MaxQueuedBytesTotal ("
                      << bound << "): no request is read from the connection of secure channel "
                      << channel->SecureChannelId
                      << " until its own are out (reported once per channel)");
    }
    return true;
}

/* Whether the channel's queued output is past a bound, so that handing it
 * on also stops reading the connection until the transport has sent it
 * all: more than OPCUA_SECURELISTENER_MAX_QUEUED_MESSAGES messages, more
 * than iTcpListener_MaxQueuedBytes bytes waiting in the channel and the
 * transport together (a response larger than the bound still goes: it is
 * sent whole while nothing more is read), or more than
 * iTcpListener_MaxQueuedBytesTotal waiting on all the listener's
 * connections (totalTooLarge). Under the write mutex; the settings are read
 * here, where they are used. The first time a channel passes the byte
 * bound it is logged. */
bool queueTooLong(OpcUa_SecureChannel* channel)
{
    if (channel->QueuedMessageCount > OPCUA_SECURELISTENER_MAX_QUEUED_MESSAGES) {
        return true;
    }
    const OpcUa_UInt32 bound = configuredOr(OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxQueuedBytes,
                                            OPCUA_TCPLISTENER_DEFAULT_MAX_QUEUED_BYTES);
    const OpcUa_UInt32 own = channel->QueuedByteCount;
    const OpcUa_UInt32 transport = transportQueuedBytes(channel);
    const OpcUa_UInt32 bytes = transport > 0xFFFFFFFFu - own ? 0xFFFFFFFFu : own + transport;
    if (bytes <= bound) {
        return totalTooLarge(channel);
    }
    if (!channel->QueueBoundReported) {
        channel->QueueBoundReported = OpcUa_True;
        NALTO_LOG(Warning, Stack,
                  "secure listener: secure channel " << channel->SecureChannelId << " has " << bytes
                                                     << " bytes of responses waiting to be sent, more than "
                                                        "iTcpListener_MaxQueuedBytes ("
                                                     << bound
                                                     << "): no request is read from its connection until they are "
                                                        "out (reported once per channel)");
    }
    return true;
}

/* The channel's MessageQueued hook: a response's last chunk went into its
 * queue, on whichever thread answered. Past a bound, the queue goes to the
 * transport at once with reading held, so that a client that sends
 * requests without reading the answers cannot make the connection hold
 * more than the bound and the message that passed it, whether its requests
 * are answered at once or later on other threads. The queue is not empty
 * here: the transport's queue it goes to is drained by its write handler,
 * which lifts the hold. Under the write mutex. */
OpcUa_Void messageQueued(OpcUa_SecureChannel* channel)
{
    auto* sl = static_cast<OpcUa_SecureListener*>(channel->SendPendingData);
    if (sl != OpcUa_Null && channel->QueuedOutput != OpcUa_Null && queueTooLong(channel)) {
        handQueuedOutput(sl, channel, OPCUA_LISTENER_NO_RCV_UNTIL_DONE);
    }
}

/* Frees the message a channel was still assembling. Its connection is
 * gone: no chunk can finish it, and its bytes stay counted in the
 * transport's assembly budget only until the connection is deleted, so
 * keeping it until the channel's timer runs would hold memory the budget no
 * longer sees. Under the listener's mutex, which every chunk takes. */
void dropPendingMessage(OpcUa_SecureChannel* channel)
{
    if (channel->PendingInputStream != OpcUa_Null) {
        OpcUa_Stream_Close(channel->PendingInputStream);
        OpcUa_Stream_Delete(&channel->PendingInputStream);
        channel->PendingInputStream = OpcUa_Null;
    }
}

/* Closes the connection of a channel from another thread than the
 * connection's own, with an ERR of the status first. The caller holds a
 * reference or keeps the channel listed: a close reported meanwhile
 * (connectionClosed) finds it and detaches the connection under the write
 * mutex, which leaves nothing here. */
void shutdownConnectionOf(OpcUa_SecureListener* sl, OpcUa_SecureChannel* channel, OpcUa_StatusCode status,
                          const char* why)
{
    OpcUa_Mutex_Lock(sl->Mutex);
    dropPendingMessage(channel);
    channel->LockWriteMutex(channel);
    OpcUa_Handle connection = channel->TransportConnection;
    detachConnection(sl, channel);
    freeQueue(channel->QueuedOutput);
    channel->QueuedOutput = OpcUa_Null;
    OpcUa_SecureChannel_ForgetQueuedOutput(channel);
    if (connection != OpcUa_Null && sl->TransportListener->CloseConnection != OpcUa_Null) {
        NALTO_LOG(Error, Stack, "secure listener: secure channel " << channel->SecureChannelId << " " << why
                                                                   << "; its connection is closed");
        if (sl->TransportListener->AddToSendQueue == OpcUa_TcpListener_AddToSendQueue) {
            /* Not the socket's thread: the transport frees the connection
             * on its own thread once the socket reports the close. */
            OpcUa_TcpListener_ShutdownConnection(sl->TransportListener, connection, status);
        } else {
            sl->TransportListener->CloseConnection(sl->TransportListener, connection, status);
        }
    }
    channel->UnlockWriteMutex(channel);
    OpcUa_Mutex_Unlock(sl->Mutex);
}

/* The timer removes a channel that still has a connection: close it, so the
 * client learns the channel is gone instead of waiting forever. */
OpcUa_Void closeRemovedChannelConnection(OpcUa_SecureChannel* channel, OpcUa_Void* data)
{
    OpcUa_SecureListener* sl = static_cast<OpcUa_SecureListener*>(data);
    /* The connection is attached and detached under the listener's mutex
     * (a closing transport detaches it meanwhile): read it under that, the
     * channel's own state under the channel's, in the listener's order. */
    OpcUa_Mutex_Lock(sl->Mutex);
    OpcUa_Mutex_Lock(channel->Mutex);
    const bool silent = OpcUa_SecureListener_IsSilentWithoutSession(channel, OpcUa_GetTickCount(),
                                                                     OpcUa_SecureListener_SessionlessTimeout()) !=
                        OpcUa_False;
    OpcUa_Mutex_Unlock(channel->Mutex);
    OpcUa_Mutex_Unlock(sl->Mutex);
    /* the client learns the same why as from a newcomer's sweep */
    shutdownConnectionOf(sl, channel,
                         silent ? OpcUa_BadTimeout : OpcUa_BadSecureChannelClosed,
                         silent ? "was silent without a session" : "expired");
}

/* The host part of a peer text ("opc.tcp://host:port"): its length without
 * the port. */
OpcUa_UInt32 peerHostLength(const OpcUa_String* peer)
{
    const OpcUa_CharA* text = OpcUa_String_GetRawString(peer);
    OpcUa_UInt32 length = OpcUa_String_StrSize(peer);
    if (text == OpcUa_Null) {
        return 0;
    }
    while (length > 0 && text[length - 1] != ':') {
        --length;
    }
    return length;
}

bool samePeerHost(const OpcUa_String* peer, const std::string& host)
{
    const OpcUa_UInt32 length = peerHostLength(peer);
    return length != 0 && length == host.size() && memcmp(OpcUa_String_GetRawString(peer), host.data(), length) == 0;
}

/* A UA TCP channel that bounds may close, with why and with which status. */
struct Eviction {
    OpcUa_SecureChannel* channel;
    OpcUa_StatusCode status;
    const char* why;
};

/* The channels of a listener that still have their connection, as one look
 * at them when a new connection arrives (the newcomer among them). */
struct ChannelCensus {
    OpcUa_UInt32 connections = 0;
    OpcUa_UInt32 unopened = 0;
    OpcUa_UInt32 sessionless = 0;
    OpcUa_UInt32 sessionlessOfPeer = 0;
    OpcUa_SecureChannel* oldestUnopened = OpcUa_Null;
    /* idle longest, the newcomer left out */
    OpcUa_SecureChannel* idlest = OpcUa_Null;
    OpcUa_UInt32 idlestSilence = 0;
    OpcUa_SecureChannel* idlestOfPeer = OpcUa_Null;
    OpcUa_UInt32 idlestOfPeerSilence = 0;
    std::vector<OpcUa_SecureChannel*> silent;
};

/* Counts the channels under the list lock; a channel's state, session and
 * activity are read under its mutex (an OPN or a session may change them on
 * another socket thread). */
void takeCensus(OpcUa_List* list, const OpcUa_SecureChannel* newcomer, const std::string& newcomerHost,
                OpcUa_UInt32 now, OpcUa_UInt32 timeout, ChannelCensus& census)
{
    OpcUa_List_ResetCurrent(list);
    /* newest first: the last unopened one found is the oldest */
    auto* channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_GetCurrentElement(list));
    for (; channel != OpcUa_Null; channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_GetNextElement(list))) {
        if (channel->RemovalStage != OpcUa_SecureChannelRemoval_None || channel->EvictionChosen != OpcUa_False) {
            continue;
        }
        OpcUa_Mutex_Lock(channel->Mutex);
        const bool connected = channel->TransportConnection != OpcUa_Null;
        const bool unopened = channel->State == OpcUa_SecureChannelState_New;
        const bool closed = channel->State == OpcUa_SecureChannelState_Closed;
        const bool sessionless = channel->ActiveSessions == 0;
        const OpcUa_UInt32 silence = OpcUa_SecureListener_SilenceOf(channel, now);
        const bool silent = OpcUa_SecureListener_IsSilentWithoutSession(channel, now, timeout) != OpcUa_False;
        OpcUa_Mutex_Unlock(channel->Mutex);
        if (!connected || closed) {
            continue;
        }
        ++census.connections;
        if (unopened) {
            ++census.unopened;
            census.oldestUnopened = channel;
        }
        if (!sessionless) {
            continue;
        }
        const bool ofPeer = samePeerHost(&channel->PeerInfo, newcomerHost);
        ++census.sessionless;
        census.sessionlessOfPeer += ofPeer ? 1 : 0;
        if (channel == newcomer) {
            continue;
        }
        if (silent) {
            census.silent.push_back(channel);
        }
        if (census.idlest == OpcUa_Null || silence > census.idlestSilence) {
            census.idlest = channel;
            census.idlestSilence = silence;
        }
        if (ofPeer && (census.idlestOfPeer == OpcUa_Null || silence > census.idlestOfPeerSilence)) {
            census.idlestOfPeer = channel;
            census.idlestOfPeerSilence = silence;
        }
    }
}

void addEviction(std::vector<Eviction>& evictions, OpcUa_SecureChannel* channel, OpcUa_StatusCode status,
                 const char* why)
{
    if (channel == OpcUa_Null) {
        return;
    }
    for (const Eviction& each : evictions) {
        if (each.channel == channel) {
            return;
        }
    }
    OpcUa_SecureChannel_AddReference(channel);
    evictions.push_back(Eviction{channel, status, why});
}

/* A new UA TCP connection arrived: the bounds on channels that hold a socket
 * without an active session are applied, so that silent or idle peers
 * cannot take every socket and lock out new clients. Closed are:
 * - the channels without a session that stayed silent for
 *   iSecureListener_SessionlessTimeout (the timer closes them too, but only
 *   every 10 s);
 * - beyond iTcpListener_MaxUnestablishedConnections connections without an
 *   OPN yet, the oldest of them;
 * - beyond iSecureListener_MaxSessionlessPerPeer channels without a session
 *   from the newcomer's address, that address's one idle longest;
 * - beyond iSecureListener_MaxSessionlessChannels channels without a session,
 *   or when the connections leave fewer sockets free than new clients may
 *   need before they open a channel, the one idle longest.
 * Called without locks; the newcomer is only compared with, never read (it
 * may be gone already). */
void enforceChannelBounds(OpcUa_SecureListener* sl, const OpcUa_SecureChannel* newcomer, const std::string& newcomerHost)
{
    if (sl->TransportListener->AddToSendQueue != OpcUa_TcpListener_AddToSendQueue) {
        return;
    }
    const OpcUa_ProxyStubConfiguration& config = OpcUa_ProxyStub_g_Configuration;
    const OpcUa_UInt32 maxUnopened =
        configuredOr(config.iTcpListener_MaxUnestablishedConnections, OPCUA_TCPLISTENER_DEFAULT_MAX_UNESTABLISHED);
    const OpcUa_UInt32 maxSessionless =
        configuredOr(config.iSecureListener_MaxSessionlessChannels, OPCUA_SECURELISTENER_DEFAULT_MAX_SESSIONLESS);
    const OpcUa_UInt32 maxOfPeer = configuredOr(config.iSecureListener_MaxSessionlessPerPeer,
                                                OPCUA_SECURELISTENER_DEFAULT_MAX_SESSIONLESS_PER_PEER);
    /* Sockets without a HEL are bounded apart (by the same count): that many
     * and one more stay free for newcomers. */
    const OpcUa_UInt32 capacity = OpcUa_TcpListener_MaxConnections(sl->TransportListener);
    const OpcUa_UInt32 usable = capacity > maxUnopened + 1 ? capacity - maxUnopened - 1 : 1;
    const OpcUa_UInt32 timeout = OpcUa_SecureListener_SessionlessTimeout();

    ChannelCensus census;
    std::vector<Eviction> evictions;
    OpcUa_List* list = sl->ChannelManager->SecureChannels;
    OpcUa_List_Enter(list);
    takeCensus(list, newcomer, newcomerHost, OpcUa_GetTickCount(), timeout, census);
    for (OpcUa_SecureChannel* silent : census.silent) {
        addEviction(evictions, silent, OpcUa_BadTimeout, "was silent without a session");
    }
    if (census.unopened > maxUnopened) {
        addEviction(evictions, census.oldestUnopened, OpcUa_BadTcpNotEnoughResources, "never opened");
    }
    if (census.sessionlessOfPeer > maxOfPeer) {
        addEviction(evictions, census.idlestOfPeer, OpcUa_BadTcpNotEnoughResources,
                    "idled longest without a session of its address");
    }
    if (census.sessionless > maxSessionless || census.connections > usable) {
        addEviction(evictions, census.idlest, OpcUa_BadTcpNotEnoughResources, "idled longest without a session");
    }
    // Chosen under the list mutex: the next newcomer's count passes over them (EvictionChosen).
    for (Eviction& each : evictions) {
        each.channel->EvictionChosen = OpcUa_True;
    }
    OpcUa_List_Leave(list);
    if (!evictions.empty()) {
        NALTO_LOG(Error, Stack,
                  "secure listener: " << census.connections << " connections, " << census.unopened
                                      << " without an open secure channel (iTcpListener_MaxUnestablishedConnections "
                                      << maxUnopened << "), " << census.sessionless
                                      << " without a session (iSecureListener_MaxSessionlessChannels "
                                      << maxSessionless << "), " << census.sessionlessOfPeer
                                      << " of them from the new one's address (iSecureListener_MaxSessionlessPerPeer "
                                      << maxOfPeer << "), " << capacity << " served at most");
    }
    for (Eviction& each : evictions) {
        shutdownConnectionOf(sl, each.channel, each.status, each.why);
        OpcUa_Mutex_Lock(each.channel->Mutex);
        each.channel->LifetimeTicks = 0;
        each.channel->GraceTicks = 0;
        OpcUa_Mutex_Unlock(each.channel->Mutex);
        releaseChannel(sl, &each.channel);
    }
}

/* A chunk arrived on the channel. */
void touchChannel(OpcUa_SecureChannel* channel)
{
    OpcUa_SecureChannel_NoteActivity(channel, OpcUa_GetTickCount());
}

OpcUa_StatusCode newProvider(const OpcUa_String* uri, OpcUa_CryptoProvider** provider)
{
    *provider = static_cast<OpcUa_CryptoProvider*>(OpcUa_Memory_Alloc(sizeof(OpcUa_CryptoProvider)));
    if (*provider == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    memset(*provider, 0, sizeof(OpcUa_CryptoProvider));
    char text[OpcUa_SecureStream_MaxPolicyUriLength + 1];
    const OpcUa_UInt32 length = OpcUa_String_StrSize(uri);
    memcpy(text, OpcUa_String_GetRawString(uri), length);
    text[length] = '\0';
    OpcUa_CryptoProvider* record = *provider;
    const OpcUa_StatusCode status = OpcUaPlatform::call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& table) {
        return table.CreateCryptoProvider != OpcUa_Null ? table.CreateCryptoProvider(text, record)
                                                        : OpcUa_BadInvalidState;
    });
    if (OpcUa_IsBad(status)) {
        OpcUa_Memory_Free(*provider);
        *provider = OpcUa_Null;
        SECURELISTENER_REFUSE(status, "secure listener: no crypto provider for the requested policy: "
                                          << OpcUa_StatusCode_Text(status));
    }
    return OpcUa_Good;
}

/* The codes a secure channel callback learns in full while the client only
 * hears BadSecurityChecksFailed. */
bool hiddenCertificateCode(OpcUa_StatusCode status)
{
    return status == OpcUa_BadCertificateUntrusted || status == OpcUa_BadCertificateRevocationUnknown ||
           status == OpcUa_BadCertificateIssuerRevocationUnknown || status == OpcUa_BadCertificateRevoked ||
           status == OpcUa_BadCertificateIssuerRevoked;
}

OpcUa_StatusCode validateCertificate(OpcUa_SecureListener* sl, OpcUa_UInt32 channelId, OpcUa_ByteString* certificate,
                                     OpcUa_String* uri)
{
    OpcUa_Void* store = OpcUa_Null;
    OpcUa_StatusCode status = OpcUa_PKIProvider_OpenCertificateStore(sl->PKIProvider, &store);
    if (status == OpcUa_Bad) {
        notifyChannel(sl, channelId, eOpcUa_SecureChannel_Event_Opened, OpcUa_BadSecurityConfig, certificate, uri,
                      OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGNANDENCRYPT);
        SECURELISTENER_REFUSE(OpcUa_BadSecurityConfig, "secure listener: the certificate store does not open");
    }
    if (OpcUa_IsGood(status)) {
        OpcUa_Int32 code = 0;
        status = OpcUa_PKIProvider_ValidateCertificate(sl->PKIProvider, certificate, store, &code);
        OpcUa_PKIProvider_CloseCertificateStore(sl->PKIProvider, &store);
    }
    if (OpcUa_IsBad(status)) {
        notifyChannel(sl, channelId, eOpcUa_SecureChannel_Event_Opened, status, certificate, uri,
                      OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGNANDENCRYPT);
        NALTO_LOG(Error, Stack, "secure listener: client certificate refused: " << OpcUa_StatusCode_Text(status));
        if (sl->SecureChannelCallback != OpcUa_Null && hiddenCertificateCode(status)) {
            return OpcUa_BadSecurityChecksFailed;
        }
        return status;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode generateNonce(OpcUa_CryptoProvider* provider, OpcUa_ByteString* nonce)
{
    OpcUa_ByteString_Initialize(nonce);
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    OpcUa_StatusCode status = OpcUa_Crypto_GenerateKey(provider, -1, &key);
    if (OpcUa_IsGood(status) && (key.Key.Length <= 0 || key.Key.Length > 512)) {
        status = OpcUa_BadUnexpectedError;
    }
    const OpcUa_Int32 length = key.Key.Length;
    if (OpcUa_IsGood(status)) {
        key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length)));
        status = key.Key.Data == OpcUa_Null ? OpcUa_BadOutOfMemory : OpcUa_Crypto_GenerateKey(provider, length, &key);
    }
    if (OpcUa_IsBad(status)) {
        OpcUa_Memory_Free(key.Key.Data);
        SECURELISTENER_REFUSE(status, "secure listener: no server nonce: " << OpcUa_StatusCode_Text(status));
    }
    nonce->Data = key.Key.Data;
    nonce->Length = length;
    return OpcUa_Good;
}

OpcUa_StatusCode thumbprintOf(OpcUa_CryptoProvider* provider, OpcUa_ByteString* certificate,
                              OpcUa_ByteString* thumbprint)
{
    OpcUa_ByteString_Initialize(thumbprint);
    OpcUa_ByteString query = {-1, OpcUa_Null};
    OpcUa_StatusCode status = OpcUa_Crypto_GetCertificateThumbprint(provider, certificate, &query);
    if (OpcUa_IsGood(status) && (query.Length <= 0 || query.Length > 64)) {
        status = OpcUa_Bad;
    }
    if (OpcUa_IsGood(status)) {
        query.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(query.Length)));
        status = query.Data == OpcUa_Null ? OpcUa_BadOutOfMemory
                                          : OpcUa_Crypto_GetCertificateThumbprint(provider, certificate, &query);
    }
    if (OpcUa_IsBad(status)) {
        OpcUa_Memory_Free(query.Data);
        SECURELISTENER_REFUSE(status, "secure listener: no thumbprint of the client certificate");
    }
    *thumbprint = query;
    return OpcUa_Good;
}

OpcUa_StatusCode encodeMessage(OpcUa_SecureListener* sl, OpcUa_OutputStream* stream, OpcUa_Void* message,
                               OpcUa_EncodeableType* type)
{
    if (sl->Encoder == OpcUa_Null || sl->Encoder->Open == OpcUa_Null || sl->Encoder->WriteMessage == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = sl->NamespaceUris;
    context.KnownTypes = sl->KnownTypes;
    OpcUa_Handle handle = OpcUa_Null;
    OpcUa_StatusCode status = sl->Encoder->Open(sl->Encoder, stream, &context, &handle);
    if (OpcUa_IsGood(status)) {
        status = sl->Encoder->WriteMessage(handle, message, type);
        OpcUa_Encoder_Close(sl->Encoder, &handle);
    }
    OpcUa_MessageContext_Clear(&context);
    return status;
}

/* The RequestHandle of a response whose start is still in the stream's
 * chunk buffer: after the type's NodeId (two, four or seven bytes) and the
 * header's timestamp. 0 when it cannot be read. */
OpcUa_UInt32 requestHandleOf(const OpcUa_SecureStream* s)
{
    const OpcUa_Buffer* buffer = &s->Buffers[0];
    OpcUa_UInt32 at = s->HeaderSize;
    if (buffer->Data == OpcUa_Null || at >= buffer->EndOfData) {
        return 0;
    }
    switch (buffer->Data[at]) {
    case 0x00:
        at += 2;
        break;
    case 0x01:
        at += 4;
        break;
    case 0x02:
        at += 7;
        break;
    default:
        return 0;
    }
    at += 8;
    if (static_cast<unsigned long long>(at) + 4 > buffer->EndOfData) {
        return 0;
    }
    const OpcUa_Byte* p = buffer->Data + at;
    return static_cast<OpcUa_UInt32>(p[0]) | static_cast<OpcUa_UInt32>(p[1]) << 8 |
           static_cast<OpcUa_UInt32>(p[2]) << 16 | static_cast<OpcUa_UInt32>(p[3]) << 24;
}

/* A response refused for the receiver's limits (BadResponseTooLarge) or
 * one the encoder could not write within the serializer's limits (its
 * status): when nothing of it has gone out, a ServiceFault of that status
 * goes in its place; else an abort chunk tells the client why the rest
 * does not come. The stream is closed afterwards. Under the channel's
 * write mutex. */
OpcUa_StatusCode answerRefused(OpcUa_SecureListener* sl, OpcUa_SecureStream* s, OpcUa_OutputStream* stream,
                               OpcUa_StatusCode why)
{
    if (s->Closed) {
        return why;
    }
    if (s->ChunksSent == 0) {
        OpcUa_ServiceFault fault;
        OpcUa_ServiceFault_Initialize(&fault);
        fault.ResponseHeader.RequestHandle = requestHandleOf(s);
        fault.ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
        fault.ResponseHeader.ServiceResult = OpcUa_StatusCode_ToStandard(why);
        OpcUa_StatusCode status = OpcUa_SecureStream_RestartOutput(stream);
        if (OpcUa_IsGood(status)) {
            status = encodeMessage(sl, stream, &fault, &OpcUa_ServiceFault_EncodeableType);
        }
        OpcUa_ServiceFault_Clear(&fault);
        if (OpcUa_IsGood(status)) {
            status = OpcUa_Stream_Close(stream);
        }
        NALTO_LOG(Error, Stack, "secure listener: response of request " << s->RequestId
                                                                        << " beyond the limits, a ServiceFault "
                                                                        << OpcUa_StatusCode_Text(why) << " sent instead: "
                                                                        << OpcUa_StatusCode_Text(status));
        return status;
    }
    OpcUa_Buffer* buffer = &s->Buffers[0];
    if (buffer->Data == OpcUa_Null || buffer->EndOfData < OpcUa_SecureStream_SymmetricHeaderSize) {
        /* the next chunk's header could not be written (no memory for it):
         * written again here, or the abort cannot be sent */
        buffer->EndOfData = 0;
        buffer->Position = 0;
        if (OpcUa_IsBad(OpcUa_SecureStream_WriteHeader(stream)) || buffer->Data == OpcUa_Null) {
            NALTO_LOG(Error, Stack, "secure listener: response of request " << s->RequestId << " ("
                                                                            << OpcUa_StatusCode_Text(why) << ") after "
                                                                            << s->ChunksSent
                                                                            << " chunks: no memory for its abort");
            return OpcUa_BadOutOfMemory;
        }
    }
    buffer->EndOfData = OpcUa_SecureStream_SymmetricHeaderSize;
    buffer->Position = OpcUa_SecureStream_SymmetricHeaderSize;
    buffer->Data[3] = 'A';
    s->TooLarge = OpcUa_False;
    s->PeerMaxMessageSize = 0;
    OpcUa_String empty;
    OpcUa_String_Initialize(&empty);
    OpcUa_StatusCode status = OpcUa_UInt32_BinaryEncode(why, stream);
    if (OpcUa_IsGood(status)) {
        status = OpcUa_String_BinaryEncode(&empty, stream);
    }
    if (OpcUa_IsGood(status)) {
        status = OpcUa_Stream_Close(stream);
    }
    NALTO_LOG(Error, Stack, "secure listener: response of request " << s->RequestId << " beyond the limits (" << OpcUa_StatusCode_Text(why) << ") after "
                                                                    << s->ChunksSent << " chunks, aborted: "
                                                                    << OpcUa_StatusCode_Text(status));
    return status;
}

/* What the steps of an OPN chunk hand on to each other, and what the cleanup
 * frees. */
struct OpnState {
    OpcUa_UInt32 channelId = 0;
    OpcUa_String uri;
    OpcUa_ByteString certificate;
    OpcUa_ByteString thumbprint;
    OpcUa_ByteString serverNonce;
    OpcUa_ByteString clientThumbprint;
    OpcUa_SecureChannel* channel = OpcUa_Null;
    OpcUa_CryptoProvider* provider = OpcUa_Null;
    /* the provider once the channel owns it (not freed here) */
    OpcUa_CryptoProvider* channelProvider = OpcUa_Null;
    OpcUa_Stream* message = OpcUa_Null;
    OpcUa_OpenSecureChannelRequest* request = OpcUa_Null;
    OpcUa_ChannelSecurityToken* token = OpcUa_Null;
    /* derived, until the channel's Open or Renew takes them */
    OpcUa_SecurityKeyset* clientSet = OpcUa_Null;
    OpcUa_SecurityKeyset* serverSet = OpcUa_Null;
    bool renewal = false;
    bool hasCertificate = false;
    /* a renewed channel's mode, read under the listener's mutex */
    OpcUa_UInt32 channelMode = 0;
    /* the request's mode, and the mode bit the callback is told */
    OpcUa_UInt32 mode = 0;
    OpcUa_UInt16 reportedBit = 0;
    OpnState()
    {
        OpcUa_String_Initialize(&uri);
        OpcUa_ByteString_Initialize(&certificate);
        OpcUa_ByteString_Initialize(&thumbprint);
        OpcUa_ByteString_Initialize(&serverNonce);
        OpcUa_ByteString_Initialize(&clientThumbprint);
    }
};

/* An OPN's first step, under the listener's mutex: the security header, the
 * channel it issues or renews and what it may ask of that channel. The
 * channel is marked as having an OPN in progress: with the transports one
 * thread delivers a connection's chunks in turn, so no other chunk of the
 * channel comes meanwhile, and one that would is refused rather than
 * processed beside this OPN. */
OpcUa_StatusCode findOpnChannel(OpcUa_SecureListener* sl, OpcUa_Handle connection, OpcUa_InputStream** chunk,
                                OpnState& st)
{
    OpcUa_StatusCode status =
        OpcUa_SecureStream_DecodeAsymmetricSecurityHeader(*chunk, &st.channelId, &st.uri, &st.certificate,
                                                          &st.thumbprint);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    const bool hasCertificate = st.certificate.Length > 0;
    const bool hasThumbprint = st.thumbprint.Length > 0;
    if (hasCertificate != hasThumbprint) {
        SECURELISTENER_REFUSE(OpcUa_Bad, "secure listener: OPN with "
                                             << (hasCertificate ? "a certificate but no thumbprint"
                                                                : "a thumbprint but no certificate"));
    }
    st.hasCertificate = hasCertificate;
    const bool renewal = st.channelId != 0;
    st.renewal = renewal;

    if (!renewal) {
        status = OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(sl->ChannelManager, connection,
                                                                                    &st.channel);
        if (OpcUa_IsBad(status)) {
            SECURELISTENER_REFUSE(status, "secure listener: OPN on a connection without secure channel");
        }
        if (st.channel->SecureChannelId != 0) {
            SECURELISTENER_REFUSE(OpcUa_BadSecureChannelIdInvalid,
                                  "secure listener: OPN issue request on the connection of secure channel "
                                      << st.channel->SecureChannelId);
        }
    } else {
        status = OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(sl->ChannelManager, st.channelId,
                                                                                &st.channel);
        if (OpcUa_IsBad(status)) {
            SECURELISTENER_REFUSE(status, "secure listener: OPN renews unknown secure channel " << st.channelId);
        }
        if (st.channel->TransportConnection != connection) {
            SECURELISTENER_REFUSE(OpcUa_BadSecureChannelIdInvalid,
                                  "secure listener: OPN renews secure channel " << st.channelId
                                                                                << " from another connection");
        }
    }
    OpcUa_SecureChannel* channel = st.channel;
    if (channel->OpnInProgress) {
        SECURELISTENER_REFUSE(OpcUa_BadInvalidState, "secure listener: OPN for secure channel "
                                                         << channel->SecureChannelId
                                                         << " while another OPN of it is in progress");
    }
    touchChannel(channel);
    if (channel->PendingInputStream != OpcUa_Null) {
        OpcUa_Stream_Delete(&channel->PendingInputStream);
        channel->PendingInputStream = OpcUa_Null;
        SECURELISTENER_REFUSE(OpcUa_BadNotSupported, "secure listener: OPN while a message is still arriving");
    }

    OpcUa_Endpoint_SecurityPolicyConfiguration asked;
    memset(&asked, 0, sizeof(asked));
    asked.sSecurityPolicyUri = st.uri;
    if (OpcUa_IsBad(OpcUa_SecureListener_PolicyManager_IsValidSecurityPolicy(sl->PolicyManager, &asked))) {
        if (!renewal && OpcUa_String_StrSize(&channel->SecurityPolicyUri) == 0 && isNoneUri(&st.uri)) {
            /* None is not offered, but a client may still ask for the
             * endpoints: the channel serves discovery only. */
            channel->DiscoveryOnly = OpcUa_True;
        } else {
            SECURELISTENER_REFUSE(OpcUa_BadSecurityPolicyRejected,
                                  "secure listener: OPN names a security policy this endpoint does not offer");
        }
    }
    if (renewal) {
        if (!sameString(&st.uri, &channel->SecurityPolicyUri)) {
            SECURELISTENER_REFUSE(OpcUa_BadSecurityPolicyRejected,
                                  "secure listener: renewal of secure channel " << st.channelId
                                                                                << " names another policy");
        }
        if (!sameBytes(&st.certificate, &channel->ClientCertificate)) {
            SECURELISTENER_REFUSE(OpcUa_BadCertificateInvalid,
                                  "secure listener: renewal of secure channel " << st.channelId
                                                                                << " with another certificate");
        }
        st.channelMode = channel->MessageSecurityMode;
    } else {
        status = OpcUa_String_StrnCpy(&channel->SecurityPolicyUri, &st.uri, 0xFFFFFFFFu);
        if (OpcUa_IsBad(status)) {
            return status;
        }
    }
    channel->OpnInProgress = OpcUa_True;
    return OpcUa_Good;
}

/* An OPN's work on the peer's data, without the listener's mutex: the
 * certificate's validation (and the callback told of a refused one), the
 * chunk's decryption and signature check, the request's checks against the
 * channel, the server nonce and the keys. What it reads of the channel only
 * this OPN writes while the channel is marked. */
OpcUa_StatusCode checkOpn(OpcUa_SecureListener* sl, OpcUa_Handle connection, OpcUa_InputStream** chunk,
                          OpcUa_Boolean isFinal, OpnState& st)
{
    OpcUa_SecureChannel* channel = st.channel;
    const bool hasCertificate = st.hasCertificate;
    const OpcUa_UInt32 inputMode =
        hasCertificate ? OpcUa_SecureChannel_Mode_SignAndEncrypt : OpcUa_SecureChannel_Mode_None;
    const OpcUa_UInt16 headerBit =
        hasCertificate ? OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGNANDENCRYPT : OPCUA_ENDPOINT_MESSAGESECURITYMODE_NONE;

    OpcUa_StatusCode status = newProvider(&st.uri, &st.provider);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    if (hasCertificate) {
        status = validateCertificate(sl, st.channelId, &st.certificate, &st.uri);
        if (OpcUa_IsGood(status)) {
            status = generateNonce(st.provider, &st.serverNonce);
        }
        if (OpcUa_IsBad(status)) {
            return status;
        }
    }

    status = OpcUa_SecureStream_CreateOpenSecureChannelInput(st.provider, inputMode, sl->ServerCertificate,
                                                             &sl->ServerPrivateKey, &st.certificate, &st.thumbprint, 1,
                                                             &st.message);
    if (OpcUa_IsGood(status)) {
        secureStreamOf(st.message)->MaxCipherBlocks = OPCUA_SECURELISTENER_MAX_OPN_CIPHER_BLOCKS;
        status = OpcUa_SecureStream_AppendInput(*chunk, st.message, OpcUa_Null, OpcUa_Null, OpcUa_Null, st.provider,
                                                channel);
    }
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUa_SecureStream* input = secureStreamOf(st.message);
    input->SecureChannelId = st.channelId;
    input->TransportStream = OpcUa_Null; /* the transport keeps and drops its chunk stream */
    if (!isFinal) {
        SECURELISTENER_REFUSE(OpcUa_BadNotSupported, "secure listener: OPN message of more than one chunk");
    }

    OpcUa_EncodeableType* type = OpcUa_Null;
    status = OpcUa_SecureListener_ReadRequest(sl, st.message, OPCUA_SECURELISTENER_OPENSECURECHANNELREQUEST,
                                              reinterpret_cast<OpcUa_Void**>(&st.request), &type);
    if (channel->DiscoveryOnly &&
        (OpcUa_IsBad(status) || st.request->RequestHeader.AdditionalHeader.Encoding != OpcUa_ExtensionObjectEncoding_None)) {
        SECURELISTENER_REFUSE(OpcUa_BadServiceUnsupported,
                              "secure listener: discovery-only OPN refused (undecodable or with additional header)");
    }
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUa_OpenSecureChannelRequest* request = st.request;
    status = OpcUa_Listener_CheckProtocolVersion(sl->TransportListener, connection, request->ClientProtocolVersion);
    if (OpcUa_IsBad(status)) {
        SECURELISTENER_REFUSE(status, "secure listener: OPN protocol version " << request->ClientProtocolVersion
                                                                               << " differs from the HEL's");
    }
    const OpcUa_UInt32 mode = static_cast<OpcUa_UInt32>(request->SecurityMode);
    if (mode != OpcUa_SecureChannel_Mode_None && !hasCertificate) {
        SECURELISTENER_REFUSE(OpcUa_BadSecurityChecksFailed,
                              "secure listener: OPN asks for security mode " << mode << " without a certificate");
    }
    if ((mode == OpcUa_SecureChannel_Mode_Sign || mode == OpcUa_SecureChannel_Mode_SignAndEncrypt) &&
        request->ClientNonce.Length != st.serverNonce.Length) {
        /* Keys derived from a short nonce would be weak or unbalanced. */
        SECURELISTENER_REFUSE(OpcUa_BadNonceInvalid, "secure listener: client nonce of "
                                                         << request->ClientNonce.Length << " bytes, the policy needs "
                                                         << st.serverNonce.Length);
    }

    if (st.renewal) {
        if (request->RequestType != OpcUa_SecurityTokenRequestType_Renew) {
            SECURELISTENER_REFUSE(OpcUa_BadRequestTypeInvalid,
                                  "secure listener: OPN for secure channel " << st.channelId << " is no renewal");
        }
        if (mode != st.channelMode) {
            SECURELISTENER_REFUSE(OpcUa_BadSecurityPolicyRejected,
                                  "secure listener: renewal of secure channel " << st.channelId
                                                                                << " changes the security mode");
        }
        st.reportedBit = headerBit;
    } else {
        if (request->RequestType != OpcUa_SecurityTokenRequestType_Issue) {
            SECURELISTENER_REFUSE(OpcUa_BadRequestTypeInvalid, "secure listener: OPN on a new channel is no issue");
        }
        st.reportedBit = modeBit(mode);
        if (st.reportedBit == 0) {
            SECURELISTENER_REFUSE(OpcUa_BadSecurityModeRejected,
                                  "secure listener: OPN asks for unknown security mode " << mode);
        }
        if (!channel->DiscoveryOnly) {
            OpcUa_Endpoint_SecurityPolicyConfiguration asked;
            memset(&asked, 0, sizeof(asked));
            asked.sSecurityPolicyUri = st.uri;
            asked.uMessageSecurityModes = st.reportedBit;
            status = OpcUa_SecureListener_PolicyManager_IsValidSecurityPolicyConfiguration(sl->PolicyManager, &asked);
            if (OpcUa_IsBad(status)) {
                SECURELISTENER_REFUSE(status, "secure listener: OPN asks for security mode "
                                                  << mode << " this endpoint does not offer with its policy");
            }
        }
    }
    st.mode = mode;
    return OpcUa_SecureChannel_DeriveKeys(mode, st.provider, &request->ClientNonce, &st.serverNonce, &st.clientSet,
                                          &st.serverSet);
}

/* An OPN's commit, under the listener's mutex: the channel's id and token,
 * and its Open or Renew under the write mutex too (a response being
 * finished reads the sending keys under that mutex alone:
 * opcua_securechannel_shared.h). The channel may have lost its connection
 * while the OPN was checked (the bounds a newcomer applies and the
 * listener's close detach it under this mutex; the timer removes no channel
 * this OPN holds a reference to): it is not opened on a connection that may
 * be gone. */
OpcUa_StatusCode commitOpn(OpcUa_SecureListener* sl, OpcUa_Handle connection, OpnState& st)
{
    OpcUa_SecureChannel* channel = st.channel;
    OpcUa_OpenSecureChannelRequest* request = st.request;
    if (channel->TransportConnection != connection) {
        SECURELISTENER_REFUSE(OpcUa_BadNotConnected, "secure listener: the connection of secure channel "
                                                         << channel->SecureChannelId
                                                         << " went while its OPN was checked");
    }
    OpcUa_StatusCode status = OpcUa_Good;
    if (st.renewal) {
        status = OpcUa_SecureChannel_RenewSecurityToken(channel, &channel->CurrentToken, request->RequestedLifetime,
                                                        &st.token);
        if (OpcUa_IsGood(status)) {
            channel->LockWriteMutex(channel);
            status = OpcUa_SecureChannel_Renew(channel, connection, st.mode, &st.certificate, sl->ServerCertificate,
                                               st.clientSet, *st.token, st.serverSet, st.provider);
            channel->UnlockWriteMutex(channel);
            /* taken by the channel, or freed on its refusal */
            st.clientSet = OpcUa_Null;
            st.serverSet = OpcUa_Null;
        }
    } else {
        OpcUa_Mutex_Lock(channel->Mutex);
        channel->MessageSecurityMode = st.mode;
        OpcUa_Mutex_Unlock(channel->Mutex);
        OpcUa_SecureListener_ChannelManager_SetSecureChannelID(sl->ChannelManager, channel, sl->NextSecureChannelId);
        do {
            ++sl->NextSecureChannelId;
        } while (OpcUa_IsBad(
            OpcUa_SecureListener_ChannelManager_IsValidChannelID(sl->ChannelManager, sl->NextSecureChannelId)));
        status = OpcUa_SecureChannel_GenerateSecurityToken(channel, request->RequestedLifetime, &st.token);
        if (OpcUa_IsGood(status)) {
            channel->LockWriteMutex(channel);
            status = OpcUa_SecureChannel_Open(channel, connection, st.mode, &st.certificate, sl->ServerCertificate,
                                              st.clientSet, *st.token, st.serverSet, st.provider);
            channel->UnlockWriteMutex(channel);
            st.clientSet = OpcUa_Null;
            st.serverSet = OpcUa_Null;
        }
    }
    if (OpcUa_IsGood(status)) {
        st.channelProvider = st.provider;
        st.provider = OpcUa_Null;
    }
    return status;
}

/* An OPN's answer, without the listener's mutex: the callback learns of the
 * opened or renewed channel, then the response is encoded, signed and
 * encrypted under the channel's write mutex while the channel still has
 * this connection. */
OpcUa_StatusCode answerOpn(OpcUa_SecureListener* sl, OpcUa_Handle connection, OpnState& st)
{
    OpcUa_SecureChannel* channel = st.channel;
    OpcUa_CryptoProvider* provider = st.channelProvider;
    notifyChannel(sl, channel->SecureChannelId,
                  st.renewal ? eOpcUa_SecureChannel_Event_Renewed : eOpcUa_SecureChannel_Event_Opened, OpcUa_Good,
                  &st.certificate, &st.uri, st.reportedBit);

    OpcUa_StatusCode status = OpcUa_Good;
    if (st.hasCertificate) {
        status = thumbprintOf(provider, &st.certificate, &st.clientThumbprint);
        if (OpcUa_IsBad(status)) {
            return status;
        }
    }

    const OpcUa_UInt32 requestId = secureStreamOf(st.message)->RequestId;
    OpcUa_Stream_Close(st.message);
    OpcUa_OpenSecureChannelResponse response;
    OpcUa_OpenSecureChannelResponse_Initialize(&response);
    response.ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
    response.ResponseHeader.RequestHandle = st.request->RequestHeader.RequestHandle;
    response.ResponseHeader.ServiceResult = OpcUa_Good;
    response.ServerProtocolVersion = 0;
    response.SecurityToken = *st.token;
    response.ServerNonce = st.serverNonce;
    OpcUa_ByteString_Initialize(&st.serverNonce);

    channel->LockWriteMutex(channel);
    OpcUa_OutputStream* transport = OpcUa_Null;
    OpcUa_OutputStream* output = OpcUa_Null;
    status = channel->TransportConnection == connection
                 ? OpcUa_Listener_BeginSendResponse(sl->TransportListener, connection, OpcUa_Null, &transport)
                 : OpcUa_BadNotConnected;
    if (OpcUa_IsGood(status)) {
        const OpcUa_UInt32 outputMode =
            st.mode == OpcUa_SecureChannel_Mode_None ? OpcUa_SecureChannel_Mode_None
                                                     : OpcUa_SecureChannel_Mode_SignAndEncrypt;
        status = OpcUa_SecureStream_CreateOpenSecureChannelOutput(
            transport, channel, requestId, &st.uri, outputMode, provider, sl->ServerCertificate, &sl->ServerPrivateKey,
            &st.certificate, &st.clientThumbprint, &output);
    }
    if (OpcUa_IsGood(status)) {
        /* The output stream holds the channel reference from here on. */
        st.channel = OpcUa_Null;
        status = encodeMessage(sl, output, &response, &OpcUa_OpenSecureChannelResponse_EncodeableType);
        if (ownSlot(sl->Listener, &OpcUa_Listener::EndSendResponse, OpcUa_SecureListener_EndSendResponse) ==
            OpcUa_Null) {
            status = OpcUa_BadInvalidArgument;
        }
        if (OpcUa_IsGood(status)) {
            status = OpcUa_Stream_Close(output);
        }
        const OpcUa_StatusCode ended = OpcUa_Listener_EndSendResponse(sl->TransportListener, status, &transport);
        if (OpcUa_IsGood(status)) {
            status = ended;
        }
        OpcUa_Stream_Delete(&output);
    }
    if (transport != OpcUa_Null) {
        OpcUa_Stream_Delete(&transport);
    }
    channel->UnlockWriteMutex(channel);
    OpcUa_OpenSecureChannelResponse_Clear(&response);
    return status;
}

/* An OPN chunk; entered and left under the listener's mutex, which is left
 * while the OPN works on the peer's data and while it answers: a peer's
 * certificate check and RSA work, and the application's callback, stall no
 * other chunk of the endpoint. */
OpcUa_StatusCode processOpn(OpcUa_SecureListener* sl, OpcUa_Handle connection, OpcUa_InputStream** chunk,
                            OpcUa_Boolean isFinal, OpnState& st)
{
    OpcUa_StatusCode status = findOpnChannel(sl, connection, chunk, st);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUa_Mutex_Unlock(sl->Mutex);
    status = checkOpn(sl, connection, chunk, isFinal, st);
    OpcUa_Mutex_Lock(sl->Mutex);
    st.channel->OpnInProgress = OpcUa_False;
    if (OpcUa_IsGood(status)) {
        status = commitOpn(sl, connection, st);
    }
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUa_Mutex_Unlock(sl->Mutex);
    status = answerOpn(sl, connection, st);
    OpcUa_Mutex_Lock(sl->Mutex);
    return status;
}

void cleanOpn(OpcUa_SecureListener* sl, OpnState& st)
{
    if (st.request != OpcUa_Null) {
        OpcUa_EncodeableObject_Delete(&OpcUa_OpenSecureChannelRequest_EncodeableType,
                                      reinterpret_cast<OpcUa_Void**>(&st.request));
    }
    OpcUa_Stream_Delete(&st.message);
    OpcUa_Memory_Free(st.token);
    OpcUa_SecureChannel_DeleteKeyset(&st.clientSet);
    OpcUa_SecureChannel_DeleteKeyset(&st.serverSet);
    OpcUa_SecureChannel_DeleteCryptoProvider(&st.provider);
    releaseChannel(sl, &st.channel);
    OpcUa_String_Clear(&st.uri);
    OpcUa_ByteString_Clear(&st.certificate);
    OpcUa_ByteString_Clear(&st.thumbprint);
    OpcUa_ByteString_Clear(&st.serverNonce);
    OpcUa_ByteString_Clear(&st.clientThumbprint);
}

/* Looks up the channel of a MSG or CLO chunk and appends the chunk to its
 * message stream (the pending one or a new one). */
OpcUa_StatusCode appendSymmetric(OpcUa_SecureListener* sl, OpcUa_Handle connection, OpcUa_InputStream* chunk,
                                 OpcUa_SecureChannel** channelOut, OpcUa_Stream** messageOut)
{
    OpcUa_UInt32 channelId = 0;
    OpcUa_UInt32 tokenId = 0;
    OpcUa_StatusCode status = OpcUa_SecureStream_DecodeSymmetricSecurityHeader(chunk, &channelId, &tokenId);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    /* The channel the connection carries (UA TCP), or else the channel of
     * the last chunk, while it keeps its connection, is this
     * chunk's when the id and the connection match: its reference is added
     * here without the channel list's mutex. Why that is sound (see
     * OpcUa_SecureChannel_AddReference, which wants the list's mutex for a
     * count that may be 0): the manager deletes a channel that has a
     * connection only after the listener's closer detached it, under this
     * listener's mutex, which this thread holds, and reads the count again
     * under the list's mutex after that detach; so a reference added here
     * is seen by every removal that could follow. A channel the timer has
     * begun to remove (its stage) is looked up as before, and refused. */
    OpcUa_SecureChannel** carried = carriedChannelOf(sl, connection);
    OpcUa_SecureChannel* last = carried != OpcUa_Null ? *carried : lastChannelOf(sl);
    if (last != OpcUa_Null && last->SecureChannelId == channelId && last->TransportConnection == connection &&
        OpcUa_SecureChannel_RemovalStageNow(last) == OpcUa_SecureChannelRemoval_None) {
        OpcUa_SecureChannel_AddReference(last);
        *channelOut = last;
    } else {
        status = OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(sl->ChannelManager, channelId,
                                                                                channelOut);
        if (OpcUa_IsBad(status)) {
            SECURELISTENER_REFUSE(status, "secure listener: chunk for unknown secure channel " << channelId);
        }
        if ((*channelOut)->TransportConnection != connection) {
            SECURELISTENER_REFUSE(OpcUa_BadSecureChannelIdInvalid, "secure listener: chunk for secure channel "
                                                                       << channelId << " on another connection");
        }
        /* only a listener's own channels: the invariant needs its closer */
        if (OpcUa_TcpSecureChannel_KeysUnderListenerLocks(*channelOut)) {
            (carried != OpcUa_Null ? *carried : lastChannelOf(sl)) = *channelOut;
        }
    }
    OpcUa_SecureChannel* channel = *channelOut;
    if (channel->OpnInProgress) {
        /* its keys and received sequence number are the OPN's until it
         * commits (processOpn) */
        SECURELISTENER_REFUSE(OpcUa_BadInvalidState, "secure listener: chunk for secure channel "
                                                         << channelId << " while an OPN of it is in progress");
    }
    OpcUa_Stream* message = channel->PendingInputStream;
    channel->PendingInputStream = OpcUa_Null;
    OpcUa_SecurityKeyset* receiving = OpcUa_Null;
    OpcUa_CryptoProvider* provider = OpcUa_Null;
    /* A listener's channel changes its keys only under this listener's
     * mutex, which this thread holds: its set is read without the channel's
     * Mutex (opcua_securechannel_shared.h); any other takes the hold. */
    const bool held =
        !OpcUa_TcpSecureChannel_ReceivingSetUnheld(channel, tokenId, &receiving, &provider, &status);
    if (held) {
        status = channel->GetSecuritySet(channel, tokenId, &receiving, OpcUa_Null, &provider);
    }
    if (OpcUa_IsBad(status)) {
        touchChannel(channel);
        OpcUa_Stream_Delete(&message);
        return status;
    }
    /* A chunk arrived: noted for the timer's silence, atomically. */
    OpcUa_SecureChannel_NoteActivity(channel, OpcUa_GetTickCount());
    if (message == OpcUa_Null) {
        const OpcUa_UInt32 maxChunks = channel->DiscoveryOnly ? 1 : channel->MaxChunkCount;
        /* within the look-up's reference: the records may be a block the
         * channel kept */
        status = OpcUa_SecureStream_CreateChannelInput(provider, channel->MessageSecurityMode, maxChunks, channel,
                                                       &message);
        if (OpcUa_IsGood(status)) {
            secureStreamOf(message)->SecureChannelId = channelId;
        }
    }
    if (OpcUa_IsGood(status)) {
        /* the channel's own security set is a hold of its Mutex, within which
         * the chunk's sequence number is checked; without the hold (a
         * listener's channel) the received sequence number is this
         * listener's alone, under its mutex, so the check takes no hold
         * either */
        OpcUa_SecureStream* input = secureStreamOf(message);
        input->ChannelMutexHeld = !held || channel->GetSecuritySet == OpcUa_TcpSecureChannel_GetSecuritySet;
        status = OpcUa_SecureStream_AppendInput(chunk, message, &receiving->SigningKey, &receiving->EncryptionKey,
                                                &receiving->InitializationVector, provider, channel);
        input->TransportStream = OpcUa_Null;
        input->ChannelMutexHeld = OpcUa_False;
    }
    if (held) {
        channel->ReleaseSecuritySet(channel, tokenId);
    }
    if (OpcUa_IsBad(status)) {
        OpcUa_Stream_Delete(&message);
        return status;
    }
    *messageOut = message;
    return OpcUa_Good;
}

/* A CLO chunk, under the listener's mutex. The channel's Closed event is
 * only gathered (notice): the caller tells it once it has left the mutex.
 * A connection's chunks come in turn on one thread, so the channel's Opened
 * and Renewed, told by its OPNs on that thread, always came before; the timer
 * removes the closed channel silently, so no other Closed follows. */
OpcUa_StatusCode processClo(OpcUa_SecureListener* sl, OpcUa_Handle connection, OpcUa_InputStream** chunk,
                            OpcUa_Boolean isFinal, ChannelNotice& notice)
{
    OpcUa_SecureChannel* channel = OpcUa_Null;
    OpcUa_Stream* message = OpcUa_Null;
    OpcUa_StatusCode status = appendSymmetric(sl, connection, *chunk, &channel, &message);
    if (OpcUa_IsBad(status)) {
        releaseChannel(sl, &channel);
        return status;
    }
    if (!isFinal) {
        channel->PendingInputStream = message;
        releaseChannel(sl, &channel);
        return OpcUa_BadDisconnect;
    }
    OpcUa_Void* request = OpcUa_Null;
    status = OpcUa_SecureListener_ReadRequest(sl, message, OPCUA_SECURELISTENER_CLOSESECURECHANNELREQUEST, &request,
                                              OpcUa_Null);
    if (request != OpcUa_Null) {
        OpcUa_EncodeableObject_Delete(&OpcUa_CloseSecureChannelRequest_EncodeableType, &request);
    }
    if (OpcUa_IsGood(status)) {
        notice.due = true;
        notice.channelId = channel->SecureChannelId;
        notice.event = eOpcUa_SecureChannel_Event_Closed;
        notice.status = OpcUa_Good;
    }
    OpcUa_SecureChannel_Close(channel);
    OpcUa_Stream_Delete(&message);
    releaseChannel(sl, &channel);
    /* Whether the body decoded or not, a CLO ends the channel and the
     * connection without answer. */
    return OpcUa_BadDisconnect;
}

OpcUa_StatusCode validateDiscoveryChannel(OpcUa_SecureListener* sl, OpcUa_Stream* message)
{
    OpcUa_UInt32 position = 0;
    OpcUa_Stream_GetPosition(message, &position);
    OpcUa_Void* request = OpcUa_Null;
    OpcUa_EncodeableType* type = OpcUa_Null;
    OpcUa_StatusCode status = OpcUa_SecureListener_ReadRequest(sl, message, 0, &request, &type);
    bool accepted = false;
    if (OpcUa_IsGood(status) && type != OpcUa_Null &&
        (type->TypeId == OPCUA_SECURELISTENER_GETENDPOINTSREQUEST ||
         type->TypeId == OPCUA_SECURELISTENER_FINDSERVERSREQUEST)) {
        /* Both requests begin with their request header. */
        auto* header = static_cast<OpcUa_RequestHeader*>(request);
        accepted = header->AdditionalHeader.Encoding == OpcUa_ExtensionObjectEncoding_None;
    }
    if (request != OpcUa_Null) {
        OpcUa_EncodeableObject_Delete(type, &request);
    }
    if (!accepted) {
        SECURELISTENER_REFUSE(OpcUa_BadServiceUnsupported,
                              "secure listener: a discovery-only channel serves GetEndpoints and FindServers only");
    }
    return OpcUa_Stream_SetPosition(message, position);
}

/* Under the listener mutex, which is left while the endpoint handles a
 * complete request; after a request handled well the mutex is not taken
 * again (*unlocked is set): what is left, letting the message and the
 * channel's reference go, takes no lock. */
OpcUa_StatusCode processMsg(OpcUa_SecureListener* sl, OpcUa_Handle connection, OpcUa_InputStream** chunk,
                            OpcUa_Boolean isFinal, bool* unlocked)
{
    OpcUa_SecureChannel* channel = OpcUa_Null;
    OpcUa_Stream* message = OpcUa_Null;
    OpcUa_StatusCode status = appendSymmetric(sl, connection, *chunk, &channel, &message);
    if (OpcUa_IsBad(status)) {
        releaseChannel(sl, &channel);
        return status;
    }
    if (!isFinal) {
        channel->PendingInputStream = message;
        releaseChannel(sl, &channel);
        return OpcUa_Good;
    }
    OpcUa_SecureStream* s = secureStreamOf(message);
    s->SecureChannelId = channel->SecureChannelId;
    s->CurrentBuffer = 0;
    s->Buffers[0].Position = s->FirstBodyOffset;
    s->Position = 0;
    if (channel->DiscoveryOnly) {
        status = validateDiscoveryChannel(sl, message);
        if (OpcUa_IsBad(status)) {
            OpcUa_Stream_Delete(&message);
            releaseChannel(sl, &channel);
            return status;
        }
    }
    if (sl->Callback != OpcUa_Null) {
        /* The message carries a reference of its own, added to the one this
         * function holds (no list lock: see OpcUa_SecureChannel_AddReference),
         * which BeginSendResponse hands on to the response's stream instead
         * of looking the channel up again; a message deleted unanswered gives
         * it back. The bounds on the queued output are checked as each
         * response is queued (messageQueued), not here: a request answered
         * on another thread is queued after this returns. */
        if (channel->Release != OpcUa_Null) {
            OpcUa_SecureChannel_AddReference(channel);
            s->SecureChannel = channel;
        }
        OpcUa_Mutex_Unlock(sl->Mutex);
        status = sl->Callback(sl->Listener, sl->CallbackData, OpcUa_ListenerEvent_Request, connection, &message,
                              OpcUa_Good);
        if (OpcUa_IsGood(status)) {
            OpcUa_Stream_Delete(&message);
            releaseChannel(sl, &channel);
            *unlocked = true;
            return masked(status);
        }
        OpcUa_Mutex_Lock(sl->Mutex);
    }
    OpcUa_Stream_Delete(&message);
    releaseChannel(sl, &channel);
    return masked(status);
}

/* The listener mutex held by the caller; the step of every bad result. */
void failChunk(OpcUa_SecureListener* sl, OpcUa_Handle connection, OpcUa_StatusCode status, bool closeChannel)
{
    OpcUa_SecureChannel* channel = OpcUa_Null;
    OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(sl->ChannelManager, connection, &channel);
    if (channel == OpcUa_Null) {
        /* A connection without channel is closed too: its client would wait
         * for an answer that never comes. */
        if (sl->TransportListener->CloseConnection != OpcUa_Null) {
            sl->TransportListener->CloseConnection(sl->TransportListener, connection, status);
        }
        return;
    }
    if (closeChannel) {
        OpcUa_SecureChannel_Close(channel);
    }
    channel->LockWriteMutex(channel);
    closeConnectionOf(sl, channel, status);
    channel->UnlockWriteMutex(channel);
    OpcUa_Mutex_Lock(channel->Mutex);
    channel->LifetimeTicks = 0;
    channel->GraceTicks = 0;
    OpcUa_Mutex_Unlock(channel->Mutex);
    releaseChannel(sl, &channel);
}

OpcUa_StatusCode connectionOpened(OpcUa_SecureListener* sl, OpcUa_Handle connection)
{
    if (connection == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_SecureChannel* channel = OpcUa_Null;
    std::string host;
    OpcUa_StatusCode status = OpcUa_TcpSecureChannel_Create(&channel);
    if (OpcUa_IsGood(status)) {
        channel->TransportConnection = connection;
        channel->SecureChannelId = 0;
        channel->GraceTicks = 1;
        channel->SendPending = transportSendPending;
        channel->MessageQueued = messageQueued;
        channel->SendPendingData = sl;
        /* not shared yet: no write mutex needed */
        OpcUa_SecureChannel_CountQueuedBytesIn(channel, queuedBytesOf(sl));
        /* its Open and Renew run under this listener's mutex and the write
         * mutex (commitOpn) */
        OpcUa_TcpSecureChannel_MarkKeysUnderListenerLocks(channel);
        OpcUa_UInt32 size = 0;
        status = OpcUa_Listener_GetReceiveBufferSize(sl->TransportListener, connection, &size);
        if (OpcUa_IsGood(status)) {
            const OpcUa_Int32 configured = OpcUa_ProxyStub_g_Configuration.iSerializer_MaxMessageSize;
            const OpcUa_UInt32 maxMessage = configured > 0 ? static_cast<OpcUa_UInt32>(configured) : 16777216u;
            /* No transport takes chunks below 8192 bytes; a smaller answer
             * must not turn into a division by zero or a huge count. */
            if (size < 8192) {
                size = 8192;
            }
            channel->MaxChunkCount = maxMessage / size + 1;
            OpcUa_Listener_GetPeerInfo(sl->TransportListener, connection, &channel->PeerInfo);
            /* nothing queued yet: the account starts from nothing */
            channel->PeerQueue = OpcUa_PeerQueue_Acquire(OpcUa_String_GetRawString(&channel->PeerInfo));
            if (peerHostLength(&channel->PeerInfo) != 0) {
                host.assign(OpcUa_String_GetRawString(&channel->PeerInfo), peerHostLength(&channel->PeerInfo));
            }
            status = OpcUa_SecureListener_ChannelManager_AddChannel(sl->ChannelManager, channel);
        }
    }
    if (OpcUa_IsGood(status)) {
        enforceChannelBounds(sl, channel, host);
        return status;
    }
    if (OpcUa_IsBad(status)) {
        OpcUa_TcpSecureChannel_Delete(&channel);
        NALTO_LOG(Error, Stack, "secure listener: no secure channel for a new connection: " << OpcUa_StatusCode_Text(status));
        if (sl->TransportListener->CloseConnection != OpcUa_Null) {
            sl->TransportListener->CloseConnection(sl->TransportListener, connection, status);
        }
    }
    return status;
}

OpcUa_StatusCode connectionClosed(OpcUa_SecureListener* sl, OpcUa_Handle connection)
{
    OpcUa_Mutex_Lock(sl->Mutex);
    OpcUa_SecureChannel* channel = OpcUa_Null;
    OpcUa_StatusCode status =
        OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(sl->ChannelManager, connection, &channel);
    if (OpcUa_IsGood(status)) {
        dropPendingMessage(channel);
        /* Every other user of the connection holds the write mutex: once it
         * is ours and the connection detached, the transport may free it. */
        channel->LockWriteMutex(channel);
        if (channel->OutputBlocked) {
            handQueuedOutput(sl, channel, OPCUA_LISTENER_CLOSE_WHEN_DONE);
            channel->OutputBlocked = OpcUa_False;
        }
        detachConnection(sl, channel);
        channel->UnlockWriteMutex(channel);
        OpcUa_Mutex_Lock(channel->Mutex);
        channel->LifetimeTicks = 0;
        channel->GraceTicks = 0;
        OpcUa_Mutex_Unlock(channel->Mutex);
        releaseChannel(sl, &channel);
    }
    OpcUa_Mutex_Unlock(sl->Mutex);
    return status;
}

OpcUa_StatusCode sendQueueEmpty(OpcUa_SecureListener* sl, OpcUa_Handle connection)
{
    OpcUa_SecureChannel* channel = OpcUa_Null;
    OpcUa_StatusCode status =
        OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(sl->ChannelManager, connection, &channel);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    channel->LockWriteMutex(channel);
    const bool queued = channel->QueuedOutput != OpcUa_Null;
    if (queued) {
        handQueuedOutput(sl, channel, queueTooLong(channel) ? OPCUA_LISTENER_NO_RCV_UNTIL_DONE : 0);
    }
    channel->OutputBlocked = queued ? OpcUa_True : OpcUa_False;
    channel->UnlockWriteMutex(channel);
    releaseChannel(sl, &channel);
    return OpcUa_Good;
}

OpcUa_StatusCode requestAbort(OpcUa_SecureListener* sl, OpcUa_Handle connection, OpcUa_InputStream** chunk)
{
    if (chunk == OpcUa_Null || *chunk == OpcUa_Null || connection == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_UInt32 type = 0;
    OpcUa_UInt32 channelId = 0;
    OpcUa_UInt32 tokenId = 0;
    OpcUa_StatusCode status = OpcUa_SecureStream_CheckInputHeaderType(*chunk, &type);
    if (OpcUa_IsGood(status)) {
        status = OpcUa_SecureStream_DecodeSymmetricSecurityHeader(*chunk, &channelId, &tokenId);
    }
    OpcUa_Mutex_Lock(sl->Mutex);
    OpcUa_SecureChannel* channel = OpcUa_Null;
    OpcUa_Stream* message = OpcUa_Null;
    if (OpcUa_IsGood(status)) {
        status = OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(sl->ChannelManager, connection,
                                                                                    &channel);
    }
    if (OpcUa_IsGood(status) && channel->SecureChannelId != channelId) {
        status = OpcUa_BadSecureChannelIdInvalid;
    }
    if (OpcUa_IsGood(status)) {
        message = channel->PendingInputStream;
        if (message == OpcUa_Null) {
            NALTO_LOG(Error, Stack, "secure listener: abort chunk without a message in progress");
            status = OpcUa_BadInvalidState;
        }
    }
    if (OpcUa_IsGood(status)) {
        OpcUa_SecurityKeyset* receiving = OpcUa_Null;
        OpcUa_CryptoProvider* provider = OpcUa_Null;
        status = channel->GetSecuritySet(channel, tokenId, &receiving, OpcUa_Null, &provider);
        if (OpcUa_IsGood(status)) {
            status = OpcUa_SecureStream_AppendInput(*chunk, message, &receiving->SigningKey, &receiving->EncryptionKey,
                                                    &receiving->InitializationVector, provider, channel);
            secureStreamOf(message)->TransportStream = OpcUa_Null;
            channel->ReleaseSecuritySet(channel, tokenId);
        }
    }
    if (OpcUa_IsGood(status)) {
        channel->PendingInputStream = OpcUa_Null;
        OpcUa_Stream_Delete(&message);
    }
    releaseChannel(sl, &channel);
    OpcUa_Mutex_Unlock(sl->Mutex);
    if (OpcUa_IsBad(status)) {
        return OpcUa_SecureListener_OnConnectionError(sl->Listener, connection, status);
    }
    return OpcUa_Good;
}

void setClosedOnBadStatus(OpcUa_SecureListener* sl, OpcUa_StatusCode status)
{
    if (OpcUa_IsBad(status)) {
        OpcUa_Mutex_Lock(sl->Mutex);
        sl->State = OpcUa_SecureListenerState_Closed;
        OpcUa_Mutex_Unlock(sl->Mutex);
    }
}

} // namespace

OPCUA_BEGIN_EXTERN_C

OpcUa_SecureChannel* OpcUa_SecureListener_LastChunkChannel(OpcUa_SecureListener* pSecureListener)
{
    return pSecureListener != OpcUa_Null ? lastChannelOf(pSecureListener) : OpcUa_Null;
}

OpcUa_StatusCode OpcUa_SecureListener_Create(
    OpcUa_Listener* pInnerListener, OpcUa_Decoder* pDecoder, OpcUa_Encoder* pEncoder, OpcUa_StringTable* pNamespaceUris,
    OpcUa_EncodeableTypeTable* pKnownTypes, OpcUa_ByteString* pServerCertificate, OpcUa_Key* pServerPrivateKey,
    OpcUa_Void* pPKIConfig, OpcUa_UInt32 nPolicyCount, OpcUa_Endpoint_SecurityPolicyConfiguration* pPolicies,
    OpcUa_SecureListener_PfnSecureChannelCallback* pfSecureChannelCallback, OpcUa_Void* pSecureChannelCallbackData,
    OpcUa_Listener** ppListener)
{
    if (ppListener == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppListener = OpcUa_Null;
    if (pInnerListener == OpcUa_Null || pDecoder == OpcUa_Null || pEncoder == OpcUa_Null ||
        pNamespaceUris == OpcUa_Null || pKnownTypes == OpcUa_Null || pServerCertificate == OpcUa_Null ||
        pServerPrivateKey == OpcUa_Null || pPKIConfig == OpcUa_Null || (nPolicyCount > 0 && pPolicies == OpcUa_Null)) {
        return OpcUa_BadInvalidArgument;
    }
    /* Only a secured policy signs or decrypts with the key: a listener that
     * offers the policy None alone does without one (and without a
     * certificate); any other policy needs its bytes. */
    if (pServerPrivateKey->Key.Data == OpcUa_Null || pServerPrivateKey->Key.Length <= 0) {
        for (OpcUa_UInt32 i = 0; i < nPolicyCount; ++i) {
            const OpcUa_CharA* uri = OpcUa_String_GetRawString(&pPolicies[i].sSecurityPolicyUri);
            if (uri == OpcUa_Null || strcmp(uri, OpcUa_SecurityPolicy_None) != 0) {
                return OpcUa_BadInvalidArgument;
            }
        }
    }
    auto* sl = static_cast<OpcUa_SecureListener*>(OpcUa_Memory_Alloc(sizeof(ListenerRecord)));
    auto* listener = static_cast<OpcUa_Listener*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Listener)));
    auto* pki = static_cast<OpcUa_PKIProvider*>(OpcUa_Memory_Alloc(sizeof(OpcUa_PKIProvider)));
    if (sl == OpcUa_Null || listener == OpcUa_Null || pki == OpcUa_Null) {
        OpcUa_Memory_Free(sl);
        OpcUa_Memory_Free(listener);
        OpcUa_Memory_Free(pki);
        return OpcUa_BadOutOfMemory;
    }
    memset(sl, 0, sizeof(ListenerRecord));
    memset(listener, 0, sizeof(*listener));
    memset(pki, 0, sizeof(*pki));
    bool pkiCreated = false;
    OpcUa_StatusCode status =
        OpcUa_SecureListener_ChannelManager_Create(OpcUa_SecureListener_ChannelRemovedCallback, sl, &sl->ChannelManager);
    if (OpcUa_IsGood(status)) {
        sl->ChannelManager->ConnectionCloser = closeRemovedChannelConnection;
        sl->ChannelManager->ConnectionCloserData = sl;
        status = OpcUa_SecureListener_PolicyManager_Create(&sl->PolicyManager);
    }
    for (OpcUa_UInt32 i = 0; OpcUa_IsGood(status) && i < nPolicyCount; ++i) {
        OpcUa_SecureListener_PolicyManager_AddSecurityPolicyConfiguration(sl->PolicyManager, &pPolicies[i]);
    }
    if (OpcUa_IsGood(status)) {
        status = OpcUaPlatform::call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& table) {
            return table.CreatePKIProvider != OpcUa_Null ? table.CreatePKIProvider(pPKIConfig, pki)
                                                         : OpcUa_BadInvalidState;
        });
        pkiCreated = OpcUa_IsGood(status);
    }
    if (OpcUa_IsGood(status)) {
        status = OpcUa_Mutex_Create(&sl->Mutex);
    }
    if (OpcUa_IsBad(status)) {
        if (pkiCreated) {
            OpcUaPlatform::run([&](OpcUa_Port_CallTable& table) { table.DeletePKIProvider(pki); });
        }
        OpcUa_SecureListener_ChannelManager_Delete(&sl->ChannelManager);
        OpcUa_SecureListener_PolicyManager_Delete(&sl->PolicyManager);
        OpcUa_Memory_Free(pki);
        OpcUa_Memory_Free(listener);
        OpcUa_Memory_Free(sl);
        NALTO_LOG(Error, Stack, "secure listener not created: " << OpcUa_StatusCode_Text(status));
        return status;
    }
    sl->SanityCheck = OPCUA_SECURELISTENER_SANITY_CHECK;
    sl->TransportListener = pInnerListener;
    sl->SecureChannelCallback = pfSecureChannelCallback;
    sl->SecureChannelCallbackData = pSecureChannelCallbackData;
    sl->State = OpcUa_SecureListenerState_Closed;
    sl->PKIProvider = pki;
    sl->Decoder = pDecoder;
    sl->Encoder = pEncoder;
    sl->NamespaceUris = pNamespaceUris;
    sl->KnownTypes = pKnownTypes;
    sl->ServerCertificate = pServerCertificate;
    sl->ServerPrivateKey = *pServerPrivateKey;
    sl->NextSecureChannelId = 1;
    sl->Listener = listener;
    listener->Handle = sl;
    listener->Open = OpcUa_SecureListener_Open;
    listener->Close = OpcUa_SecureListener_Close;
    listener->BeginSendResponse = OpcUa_SecureListener_BeginSendResponse;
    listener->EndSendResponse = OpcUa_SecureListener_EndSendResponse;
    listener->AbortSendResponse = OpcUa_SecureListener_AbortSendResponse;
    listener->Delete = OpcUa_SecureListener_Delete;
    *ppListener = listener;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureListener_Open(OpcUa_Listener* pListener, OpcUa_String* pUrl,
                                           OpcUa_Boolean bListenOnAllInterfaces,
                                           OpcUa_Listener_PfnOnNotify* pfnCallback, OpcUa_Void* pCallbackData)
{
    OpcUa_SecureListener* sl = ownSlot(pListener, &OpcUa_Listener::Open, OpcUa_SecureListener_Open);
    if (sl == OpcUa_Null || pUrl == OpcUa_Null || pfnCallback == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(sl->Mutex);
    if (sl->State != OpcUa_SecureListenerState_Closed) {
        OpcUa_Mutex_Unlock(sl->Mutex);
        return OpcUa_BadInvalidState;
    }
    sl->Callback = pfnCallback;
    sl->CallbackData = pCallbackData;
    sl->State = OpcUa_SecureListenerState_Opening;
    OpcUa_Mutex_Unlock(sl->Mutex);
    /* The transport reports Opened from inside its Open: no lock held. */
    return masked(OpcUa_Listener_Open(sl->TransportListener, pUrl, bListenOnAllInterfaces,
                                      OpcUa_SecureListener_OnTransportEvent, pListener));
}

OpcUa_StatusCode OpcUa_SecureListener_Close(OpcUa_Listener* pListener)
{
    OpcUa_SecureListener* sl = ownSlot(pListener, &OpcUa_Listener::Close, OpcUa_SecureListener_Close);
    if (sl == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(sl->Mutex);
    if (sl->State != OpcUa_SecureListenerState_Open) {
        OpcUa_Mutex_Unlock(sl->Mutex);
        return OpcUa_BadInvalidState;
    }
    sl->State = OpcUa_SecureListenerState_Closed;
    OpcUa_Mutex_Unlock(sl->Mutex);
    const OpcUa_StatusCode status = OpcUa_Listener_Close(sl->TransportListener);

    /* The transport dropped its connections without events: no channel may
     * keep one. References first, so no lock is held against the order. */
    std::vector<OpcUa_SecureChannel*> channels;
    OpcUa_List* list = sl->ChannelManager->SecureChannels;
    OpcUa_List_Enter(list);
    OpcUa_List_ResetCurrent(list);
    auto* channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_GetCurrentElement(list));
    while (channel != OpcUa_Null) {
        OpcUa_SecureChannel_AddReference(channel);
        channels.push_back(channel);
        channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_GetNextElement(list));
    }
    OpcUa_List_Leave(list);
    OpcUa_Mutex_Lock(sl->Mutex);
    for (OpcUa_SecureChannel* held : channels) {
        held->LockWriteMutex(held);
        freeQueue(held->QueuedOutput);
        held->QueuedOutput = OpcUa_Null;
        OpcUa_SecureChannel_ForgetQueuedOutput(held);
        held->OutputBlocked = OpcUa_False;
        detachConnection(sl, held, true);
        held->UnlockWriteMutex(held);
        OpcUa_Mutex_Lock(held->Mutex);
        held->LifetimeTicks = 0;
        held->GraceTicks = 0;
        OpcUa_Mutex_Unlock(held->Mutex);
        OpcUa_SecureChannel* reference = held;
        releaseChannel(sl, &reference);
    }
    OpcUa_Mutex_Unlock(sl->Mutex);
    return masked(status);
}

OpcUa_Void OpcUa_SecureListener_Delete(OpcUa_Listener** ppListener)
{
    if (ppListener == OpcUa_Null || *ppListener == OpcUa_Null) {
        return;
    }
    OpcUa_SecureListener* sl = ownSlot(*ppListener, &OpcUa_Listener::Delete, OpcUa_SecureListener_Delete);
    if (sl == OpcUa_Null) {
        return;
    }
    OpcUa_Mutex_Lock(sl->Mutex);
    sl->SanityCheck = 0;
    lastChannelOf(sl) = OpcUa_Null;
    OpcUa_Mutex_Unlock(sl->Mutex);
    /* The timer's callback takes the listener mutex: the timer goes first,
     * outside it. */
    OpcUa_SecureListener_ChannelManager_Delete(&sl->ChannelManager);
    OpcUa_SecureListener_PolicyManager_Delete(&sl->PolicyManager);
    OpcUa_PKIProvider* pki = sl->PKIProvider;
    OpcUaPlatform::run([pki](OpcUa_Port_CallTable& table) {
        if (table.DeletePKIProvider != OpcUa_Null) {
            table.DeletePKIProvider(pki);
        }
    });
    OpcUa_Memory_Free(pki);
    OpcUa_Mutex_Delete(&sl->Mutex);
    OpcUa_Memory_Free(sl->Listener);
    OpcUa_Memory_Free(sl);
    *ppListener = OpcUa_Null;
}

OpcUa_StatusCode OpcUa_SecureListener_OnTransportEvent(OpcUa_Listener* pInnerListener, OpcUa_Void* pCallbackData,
                                                       OpcUa_ListenerEvent eEvent, OpcUa_Handle hConnection,
                                                       OpcUa_InputStream** ppInputStream,
                                                       OpcUa_StatusCode uOperationStatus)
{
    auto* listener = static_cast<OpcUa_Listener*>(pCallbackData);
    OpcUa_SecureListener* sl = ownSlot(listener, &OpcUa_Listener::Open, OpcUa_SecureListener_Open);
    if (pInnerListener == OpcUa_Null || sl == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode result = OpcUa_Good;
    switch (eEvent) {
    case OpcUa_ListenerEvent_Opened:
        if (sl->Callback != OpcUa_Null) {
            sl->Callback(listener, sl->CallbackData, eEvent, hConnection, OpcUa_Null, uOperationStatus);
        }
        OpcUa_Mutex_Lock(sl->Mutex);
        sl->State = OpcUa_IsGood(uOperationStatus) ? OpcUa_SecureListenerState_Open : OpcUa_SecureListenerState_Closed;
        OpcUa_Mutex_Unlock(sl->Mutex);
        return OpcUa_Good;
    case OpcUa_ListenerEvent_Closed:
        if (sl->Callback != OpcUa_Null) {
            sl->Callback(listener, sl->CallbackData, eEvent, hConnection, OpcUa_Null, uOperationStatus);
        }
        break;
    case OpcUa_ListenerEvent_ConnectionOpened:
        result = connectionOpened(sl, hConnection);
        break;
    case OpcUa_ListenerEvent_ConnectionClosed:
        result = connectionClosed(sl, hConnection);
        break;
    case OpcUa_ListenerEvent_Request:
    case OpcUa_ListenerEvent_RequestPartial:
        if (OpcUa_IsBad(uOperationStatus)) {
            return OpcUa_SecureListener_OnConnectionError(listener, hConnection, uOperationStatus);
        }
        return OpcUa_SecureListener_ProcessMessage(listener, hConnection, ppInputStream,
                                                   eEvent == OpcUa_ListenerEvent_Request ? OpcUa_True : OpcUa_False);
    case OpcUa_ListenerEvent_RequestAbort:
        return requestAbort(sl, hConnection, ppInputStream);
    case OpcUa_ListenerEvent_SendQueueEmpty:
        result = sendQueueEmpty(sl, hConnection);
        break;
    default:
        break;
    }
    setClosedOnBadStatus(sl, uOperationStatus);
    return eEvent == OpcUa_ListenerEvent_ConnectionOpened ? result : masked(result == OpcUa_BadNotFound ? result : OpcUa_Good);
}

OpcUa_Void OpcUa_SecureListener_ChannelRemovedCallback(OpcUa_SecureChannel* pChannel, OpcUa_Void* pCallbackData)
{
    auto* sl = static_cast<OpcUa_SecureListener*>(pCallbackData);
    if (pChannel == OpcUa_Null || sl == OpcUa_Null) {
        return;
    }
    notifyChannel(sl, pChannel->SecureChannelId, eOpcUa_SecureChannel_Event_Closed, OpcUa_BadSecureChannelClosed,
                  OpcUa_Null, OpcUa_Null, 0);
}

OpcUa_StatusCode OpcUa_SecureListener_ProcessMessage(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                     OpcUa_InputStream** ppChunkStream, OpcUa_Boolean bIsFinal)
{
    if (pListener == OpcUa_Null || hConnection == OpcUa_Null || ppChunkStream == OpcUa_Null ||
        *ppChunkStream == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_SecureListener* sl = recordOf(pListener);
    if (sl == OpcUa_Null) {
        return OpcUa_BadInvalidState;
    }
    OpcUa_Mutex_Lock(sl->Mutex);
    bool unlocked = false;
    /* a channel event gathered under the mutex, told after it */
    ChannelNotice notice;
    OpcUa_UInt32 type = 0xFFFFFFFFu;
    OpcUa_StatusCode status = OpcUa_Good;
    if (sl->State != OpcUa_SecureListenerState_Open) {
        NALTO_LOG(Error, Stack, "secure listener: chunk refused, the listener is not open");
        status = OpcUa_BadShutdown;
    } else {
        status = OpcUa_SecureStream_CheckInputHeaderType(*ppChunkStream, &type);
    }
    if (OpcUa_IsGood(status)) {
        switch (type) {
        case OpcUa_SecureStream_HeaderType_Opn: {
            OpnState st;
            status = processOpn(sl, hConnection, ppChunkStream, bIsFinal, st);
            cleanOpn(sl, st);
            break;
        }
        case OpcUa_SecureStream_HeaderType_Clo:
            status = processClo(sl, hConnection, ppChunkStream, bIsFinal, notice);
            break;
        case OpcUa_SecureStream_HeaderType_Msg:
            status = processMsg(sl, hConnection, ppChunkStream, bIsFinal, &unlocked);
            break;
        default:
            status = OpcUa_Bad;
            break;
        }
    }
    if (OpcUa_IsGood(status)) {
        if (!unlocked) {
            OpcUa_Mutex_Unlock(sl->Mutex);
        }
        tellChannelNotice(sl, notice);
        return OpcUa_Good;
    }
    const bool closeChannel = type == OpcUa_SecureStream_HeaderType_Opn || type == OpcUa_SecureStream_HeaderType_Msg;
    failChunk(sl, hConnection, status, closeChannel);
    OpcUa_Mutex_Unlock(sl->Mutex);
    tellChannelNotice(sl, notice);
    return status;
}

OpcUa_StatusCode OpcUa_SecureListener_OnConnectionError(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                        OpcUa_StatusCode uStatus)
{
    OpcUa_SecureListener* sl = recordOf(pListener);
    if (sl == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(sl->Mutex);
    OpcUa_SecureChannel* channel = OpcUa_Null;
    OpcUa_StatusCode status =
        OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(sl->ChannelManager, hConnection, &channel);
    if (OpcUa_IsBad(status)) {
        /* Without channel the connection still goes. */
        if (hConnection != OpcUa_Null && sl->TransportListener->CloseConnection != OpcUa_Null) {
            sl->TransportListener->CloseConnection(sl->TransportListener, hConnection, uStatus);
        }
        OpcUa_Mutex_Unlock(sl->Mutex);
        return status;
    }
    dropPendingMessage(channel);
    channel->LockWriteMutex(channel);
    closeConnectionOf(sl, channel, uStatus);
    channel->UnlockWriteMutex(channel);
    OpcUa_Mutex_Lock(channel->Mutex);
    channel->LifetimeTicks = 0;
    channel->GraceTicks = 0;
    OpcUa_Mutex_Unlock(channel->Mutex);
    releaseChannel(sl, &channel);
    OpcUa_Mutex_Unlock(sl->Mutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureListener_ReadRequest(OpcUa_SecureListener* pSecureListener,
                                                  OpcUa_InputStream* pMessageStream, OpcUa_UInt32 uExpectedTypeId,
                                                  OpcUa_Void** ppRequest, OpcUa_EncodeableType** ppType)
{
    if (pSecureListener == OpcUa_Null || pMessageStream == OpcUa_Null || ppRequest == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppRequest = OpcUa_Null;
    if (ppType != OpcUa_Null) {
        *ppType = OpcUa_Null;
    }
    OpcUa_Decoder* decoder = pSecureListener->Decoder;
    if (decoder == OpcUa_Null || decoder->Open == OpcUa_Null || decoder->ReadMessage == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = pSecureListener->NamespaceUris;
    context.KnownTypes = pSecureListener->KnownTypes;
    OpcUa_Handle handle = OpcUa_Null;
    OpcUa_EncodeableType* type = OpcUa_Null;
    OpcUa_Void* request = OpcUa_Null;
    OpcUa_StatusCode status = decoder->Open(decoder, pMessageStream, &context, &handle);
    if (OpcUa_IsGood(status)) {
        status = decoder->ReadMessage(handle, &type, &request);
        OpcUa_Decoder_Close(decoder, &handle);
    }
    OpcUa_MessageContext_Clear(&context);
    if (OpcUa_IsGood(status) && (type == OpcUa_Null || request == OpcUa_Null)) {
        status = OpcUa_BadDecodingError;
    }
    if (OpcUa_IsGood(status) && uExpectedTypeId != 0 && type->TypeId != uExpectedTypeId) {
        NALTO_LOG(Error, Stack,
                  "secure listener: message of type " << type->TypeId << " where type " << uExpectedTypeId
                                                      << " was expected");
        status = OpcUa_BadUnexpectedError;
    }
    if (OpcUa_IsBad(status)) {
        if (request != OpcUa_Null && type != OpcUa_Null) {
            OpcUa_EncodeableObject_Delete(type, &request);
        }
        return status;
    }
    *ppRequest = request;
    if (ppType != OpcUa_Null) {
        *ppType = type;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureListener_BeginSendResponse(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                        OpcUa_InputStream** ppInputStream,
                                                        OpcUa_OutputStream** ppOutputStream)
{
    OpcUa_SecureListener* sl =
        ownSlot(pListener, &OpcUa_Listener::BeginSendResponse, OpcUa_SecureListener_BeginSendResponse);
    if (sl == OpcUa_Null || hConnection == OpcUa_Null || ppInputStream == OpcUa_Null || ppOutputStream == OpcUa_Null ||
        *ppInputStream == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppOutputStream = OpcUa_Null;
    OpcUa_SecureStream* input = secureStreamOf(*ppInputStream);
    if (input == OpcUa_Null || (*ppInputStream)->Type != OpcUa_StreamType_Input) {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_UInt32 requestId = input->RequestId;
    /* The request's message brought a reference to the channel from the
     * look-up of its chunk (processMsg): the response's stream adds one of its
     * own to it (a holder may, without the list's lock: see
     * OpcUa_SecureChannel_AddReference), and the message keeps its own until
     * it is deleted below, so that the channel keeps the message's block for
     * the next stream (OpcUa_TcpSecureChannel_KeepSpareStream). A message
     * made elsewhere has none: the channel is looked up by its id. */
    OpcUa_SecureChannel* channel = input->SecureChannel;
    OpcUa_StatusCode status = OpcUa_Good;
    if (channel == OpcUa_Null) {
        status = OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(sl->ChannelManager,
                                                                                input->SecureChannelId, &channel);
    } else {
        OpcUa_SecureChannel_AddReference(channel);
    }
    OpcUa_Stream_Close(*ppInputStream);
    /* With the channel's own IsOpen a snapshot of the state, without its
     * mutex (see OpcUa_SecureChannel_OpenNow): the chunks are refused within
     * the security set's hold if the channel closes after it. */
    if (OpcUa_IsGood(status) && !(channel->IsOpen == OpcUa_TcpSecureChannel_IsOpen
                                       ? OpcUa_SecureChannel_OpenNow(channel)
                                       : OpcUa_SecureChannel_IsOpen(channel))) {
        status = OpcUa_BadInvalidState;
    }
    OpcUa_OutputStream* transport = OpcUa_Null;
    if (OpcUa_IsGood(status)) {
        channel->LockWriteMutex(channel);
        /* The connection is used only while the write mutex keeps it. */
        if (channel->TransportConnection == OpcUa_Null) {
            status = OpcUa_BadNoCommunication;
        } else {
            status = OpcUa_Listener_BeginSendResponse(sl->TransportListener, channel->TransportConnection, OpcUa_Null,
                                                      &transport);
        }
        if (OpcUa_IsGood(status)) {
            /* within the write mutex's hold, which keeps the channel's
             * response shape */
            status = OpcUa_SecureStream_CreateResponseOutput(transport, requestId, channel, ppOutputStream);
        }
        if (OpcUa_IsGood(status) && sl->TransportListener->AddToSendQueue == OpcUa_TcpListener_AddToSendQueue) {
            /* the client's limits from its HEL, fixed since; the write
             * mutex keeps the connection */
            auto* connection = static_cast<OpcUa_TcpListener_Connection*>(channel->TransportConnection);
            OpcUa_SecureStream* output = secureStreamOf(*ppOutputStream);
            output->PeerMaxChunkCount = connection->MaxChunkCount;
            output->PeerMaxMessageSize = connection->MaxMessageSize;
        }
        channel->UnlockWriteMutex(channel);
    }
    if (OpcUa_IsBad(status)) {
        releaseChannel(sl, &channel);
        OpcUa_Stream_Delete(&transport);
        OpcUa_Stream_Delete(ppInputStream);
        return status;
    }
    /* The output stream holds the response's reference now; the message
     * gives its own back. */
    OpcUa_Stream_Delete(ppInputStream);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureListener_EndSendResponse(OpcUa_Listener* pListener, OpcUa_StatusCode uStatus,
                                                      OpcUa_OutputStream** ppOutputStream)
{
    OpcUa_SecureListener* sl = ownSlot(pListener, &OpcUa_Listener::EndSendResponse, OpcUa_SecureListener_EndSendResponse);
    if (sl == OpcUa_Null || ppOutputStream == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_SecureStream* s = secureStreamOf(*ppOutputStream);
    if (s == OpcUa_Null || (*ppOutputStream)->Type != OpcUa_StreamType_Output || s->SecureChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_SecureChannel* channel = s->SecureChannel;
    OpcUa_OutputStream* transport = s->TransportStream;
    OpcUa_StatusCode result = OpcUa_Good;
    bool unanswerable = false;
    channel->LockWriteMutex(channel);
    if (channel->TransportConnection == OpcUa_Null) {
        /* The client left: nothing is sent, but the streams still go. */
        result = OpcUa_BadNoCommunication;
        OpcUa_Stream_Delete(&transport);
    } else {
        /* The last chunk is finished within this hold: the stream takes it as
         * its own rather than taking the mutex again (unless it holds the
         * mutex already, after a chunk sent before). Only with the channel's
         * own lock functions: a replaced slot may do more than hold the mutex
         * (count, wait, check), so the stream calls it as before. */
        const bool lent = !s->HoldsWriteMutex && channel->LockWriteMutex == OpcUa_TcpSecureChannel_LockWriteMutex &&
                          channel->UnlockWriteMutex == OpcUa_TcpSecureChannel_UnlockWriteMutex;
        if (lent) {
            s->HoldsWriteMutex = OpcUa_True;
            s->WriteMutexLent = OpcUa_True;
        }
        OpcUa_StatusCode status = uStatus;
        if ((uStatus & 0xC0000000u) == 0) {
            status = OpcUa_Stream_Close(*ppOutputStream);
        }
        if (OpcUa_IsBad(status) && s->TooLarge) {
            /* the client hears why, instead of waiting for nothing */
            status = answerRefused(sl, s, *ppOutputStream, OpcUa_BadResponseTooLarge);
        } else if (uStatus == OpcUa_BadEncodingError || uStatus == OpcUa_BadEncodingLimitsExceeded) {
            /* The encoder could not write the response (a value past the
             * serializer's bounds): the client hears that too. Dropped, the
             * request would wait for its timeout and a client could take
             * the missing answer for an empty one. */
            status = answerRefused(sl, s, *ppOutputStream, uStatus);
        } else if (status == OpcUa_BadOutOfMemory) {
            /* The response, or one of its chunks, found no memory (the
             * encoder's write, a chunk's own block, its place in the queue):
             * a ServiceFault while nothing has gone out, else an abort
             * chunk. A stream broken by a chunk that failed half-way, or an
             * answer that finds no memory either, leaves the client nothing
             * but the end of its connection: better than a request that
             * waits for ever on a channel that seems to serve. */
            status = answerRefused(sl, s, *ppOutputStream, OpcUa_BadOutOfMemory);
            unanswerable = OpcUa_IsBad(status);
        }
        if (lent && s->WriteMutexLent) {
            /* no last chunk was finished: the hold stays this function's */
            s->WriteMutexLent = OpcUa_False;
            s->HoldsWriteMutex = OpcUa_False;
        }
        result = OpcUa_Listener_EndSendResponse(sl->TransportListener, status, &transport);
        if (transport != OpcUa_Null) {
            OpcUa_Stream_Delete(&transport);
        }
        if (unanswerable && channel->TransportConnection != OpcUa_Null) {
            NALTO_LOG(Error, Stack, "secure listener: response of request "
                                        << s->RequestId << " on secure channel " << channel->SecureChannelId
                                        << " could not be sent nor refused for want of memory (" << s->ChunksSent
                                        << " chunks sent); its connection is closed with BadOutOfMemory");
            /* The write mutex keeps the connection; not the socket's thread:
             * the transport frees the connection on its own thread once the
             * socket reports the close (a transport of another kind closes
             * it as it does). */
            if (sl->TransportListener->AddToSendQueue == OpcUa_TcpListener_AddToSendQueue) {
                OpcUa_TcpListener_ShutdownConnection(sl->TransportListener, channel->TransportConnection,
                                                     OpcUa_BadOutOfMemory);
            }
        }
    }
    channel->UnlockWriteMutex(channel);
    OpcUa_Stream_Delete(ppOutputStream);
    return OpcUa_IsBad(result) ? result : (unanswerable ? OpcUa_BadOutOfMemory : result);
}

OpcUa_StatusCode OpcUa_SecureListener_AbortSendResponse(OpcUa_Listener* pListener, OpcUa_StatusCode uStatus,
                                                        OpcUa_String* pReason, OpcUa_OutputStream** ppOutputStream)
{
    OpcUa_SecureListener* sl =
        ownSlot(pListener, &OpcUa_Listener::AbortSendResponse, OpcUa_SecureListener_AbortSendResponse);
    if (sl == OpcUa_Null || ppOutputStream == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_SecureStream* s = secureStreamOf(*ppOutputStream);
    if (s == OpcUa_Null || (*ppOutputStream)->Type != OpcUa_StreamType_Output || s->SecureChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_SecureChannel* channel = s->SecureChannel;
    OpcUa_OutputStream* transport = s->TransportStream;
    OpcUa_StatusCode result = OpcUa_Good;
    channel->LockWriteMutex(channel);
    if (!s->Closed && s->ChunksSent > 0 && OpcUa_IsBad(uStatus) && channel->TransportConnection != OpcUa_Null) {
        /* The client has part of the message: tell it why the rest does not
         * come, in an abort chunk of the same request. */
        OpcUa_Buffer* buffer = &s->Buffers[0];
        buffer->EndOfData = OpcUa_SecureStream_SymmetricHeaderSize;
        buffer->Position = OpcUa_SecureStream_SymmetricHeaderSize;
        buffer->Data[3] = 'A';
        OpcUa_String empty;
        OpcUa_String_Initialize(&empty);
        result = OpcUa_UInt32_BinaryEncode(uStatus, *ppOutputStream);
        if (OpcUa_IsGood(result)) {
            result = OpcUa_String_BinaryEncode(pReason != OpcUa_Null ? pReason : &empty, *ppOutputStream);
        }
        if (OpcUa_IsGood(result)) {
            result = OpcUa_Stream_Close(*ppOutputStream);
        }
    }
    channel->UnlockWriteMutex(channel);
    OpcUa_Listener_AbortSendResponse(sl->TransportListener, uStatus, pReason, &transport);
    if (transport != OpcUa_Null) {
        OpcUa_Stream_Delete(&transport);
    }
    OpcUa_Stream_Delete(ppOutputStream);
    return result;
}

OpcUa_StatusCode OpcUa_SecureListener_GetSecureChannelId(OpcUa_InputStream* pInputStream,
                                                         OpcUa_UInt32* puSecureChannelId)
{
    OpcUa_SecureStream* s = secureStreamOf(pInputStream);
    if (s == OpcUa_Null || puSecureChannelId == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *puSecureChannelId = s->SecureChannelId;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureListener_GetChannelId(OpcUa_Listener* pListener, OpcUa_InputStream* pInputStream,
                                                   OpcUa_UInt32* puSecureChannelId)
{
    if (recordOf(pListener) == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    return OpcUa_SecureListener_GetSecureChannelId(pInputStream, puSecureChannelId);
}

OpcUa_StatusCode OpcUa_SecureListener_GetSecureChannelSecurityPolicyConfiguration(
    OpcUa_Listener* pListener, OpcUa_UInt32 uSecureChannelId, OpcUa_Endpoint_SecurityPolicyConfiguration* pConfiguration)
{
    OpcUa_SecureListener* sl = recordOf(pListener);
    if (sl == OpcUa_Null || pConfiguration == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_SecureChannel* channel = OpcUa_Null;
    OpcUa_StatusCode status =
        OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(sl->ChannelManager, uSecureChannelId, &channel);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUa_Mutex_Lock(channel->Mutex);
    OpcUa_String_Initialize(&pConfiguration->sSecurityPolicyUri);
    if (channel->CurrentCryptoProvider != OpcUa_Null && channel->CurrentCryptoProvider->Name != OpcUa_Null) {
        OpcUa_String_AttachReadOnly(&pConfiguration->sSecurityPolicyUri, channel->CurrentCryptoProvider->Name);
    }
    pConfiguration->uMessageSecurityModes = modeBit(channel->MessageSecurityMode);
    pConfiguration->pbsClientCertificate = OpcUa_Null;
    OpcUa_Mutex_Unlock(channel->Mutex);
    releaseChannel(sl, &channel);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureListener_SetSessionActive(OpcUa_Listener* pListener, OpcUa_UInt32 uSecureChannelId,
                                                      OpcUa_Boolean bActive)
{
    return withChannel(pListener, uSecureChannelId, [bActive](OpcUa_SecureChannel* channel) {
        OpcUa_Mutex_Lock(channel->Mutex);
        if (bActive) {
            ++channel->ActiveSessions;
        } else if (channel->ActiveSessions > 0) {
            --channel->ActiveSessions;
        }
        OpcUa_SecureChannel_NoteActivity(channel, OpcUa_GetTickCount());
        OpcUa_Mutex_Unlock(channel->Mutex);
    });
}

OpcUa_StatusCode OpcUa_SecureListener_ChannelQueuedBytes(OpcUa_Listener* pListener, OpcUa_UInt32 uSecureChannelId,
                                                        OpcUa_UInt64* puBytes)
{
    if (puBytes == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *puBytes = 0;
    return withChannel(pListener, uSecureChannelId, [puBytes](OpcUa_SecureChannel* channel) {
        /* the write mutex keeps the connection from going while it is read */
        OpcUa_Mutex_Lock(channel->WriteMutex);
        *puBytes = (OpcUa_UInt64)OpcUa_SecureChannel_QueuedBytes(channel) + transportQueuedBytes(channel);
        OpcUa_Mutex_Unlock(channel->WriteMutex);
    });
}

OpcUa_UInt32* OpcUa_SecureListener_ChannelRequestHint(OpcUa_Listener* pListener, OpcUa_OutputStream* pOutputStream)
{
    if (recordOf(pListener) == OpcUa_Null || pOutputStream == OpcUa_Null ||
        pOutputStream->Type != OpcUa_StreamType_Output) {
        return OpcUa_Null;
    }
    OpcUa_SecureStream* s = secureStreamOf(pOutputStream);
    return s != OpcUa_Null && s->SecureChannel != OpcUa_Null ? &s->SecureChannel->RequestHint : OpcUa_Null;
}

OpcUa_UInt64 OpcUa_SecureListener_QueuedBytes(OpcUa_Listener* pListener)
{
    OpcUa_SecureListener* sl = ownSlot(pListener, &OpcUa_Listener::Open, OpcUa_SecureListener_Open);
    return sl != OpcUa_Null ? listenerQueuedBytes(sl) : 0;
}

OpcUa_StatusCode OpcUa_SecureListener_GetPeerInfo(OpcUa_Listener* pListener, OpcUa_UInt32 uSecureChannelId,
                                                  OpcUa_String* pPeerInfo)
{
    OpcUa_SecureListener* sl = recordOf(pListener);
    if (sl == OpcUa_Null || pPeerInfo == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_SecureChannel* channel = OpcUa_Null;
    OpcUa_StatusCode status =
        OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(sl->ChannelManager, uSecureChannelId, &channel);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    status = OpcUa_String_StrnCpy(pPeerInfo, &channel->PeerInfo, 0xFFFFFFFFu);
    releaseChannel(sl, &channel);
    return masked(status);
}

OPCUA_END_EXTERN_C
