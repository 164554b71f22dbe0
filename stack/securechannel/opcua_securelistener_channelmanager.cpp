/*
 * Tracks the secure channels of a listener and the security policies it accepts. Channels sit in a
 * mutex-guarded list, with a hash index beside it that is changed under the same mutex. Lookups go
 * through the index and hand out a counted reference, which the holder gives back without that
 * mutex. A periodic timer ages each channel, takes expired ones out under the mutex, and reports,
 * closes and deletes them after leaving it. The policy part is separate: a locked list of policy
 * URIs with mode bits, searched from the front.
 */
#include "opcua_securelistener_channelmanager.h"
#include "opcua_securechannel_shared.h"

#include <string.h>

#include <new>
#include <unordered_map>
#include <vector>

#include "nalto_log.h"
#include "opcua_memory.h"
#include "opcua_mutex.h"
#include "opcua_proxystub.h"
#include "opcua_utilities.h"

namespace {

using NaltoUtil::TraceGroup::Stack;
using NaltoUtil::TraceLevel::Error;

// Bad codes pass through whole, while other codes lose their low 16 bits, so callers of the public
// functions get the bare code. For example 0x00000003 becomes 0, and 0x80000003 stays as it is.
OpcUa_StatusCode masked(OpcUa_StatusCode status)
{
    return OpcUa_IsBad(status) ? status : (status & 0xFFFF0000u);
}

/* The release slot of a managed channel: secure streams give their
 * reference back through it. */
OpcUa_Void releaseFromStream(OpcUa_Handle hChannelManager, OpcUa_SecureChannel** ppChannel)
{
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(
        static_cast<OpcUa_SecureListener_ChannelManager*>(hChannelManager), ppChannel);
}

/* The channels of the list by connection and by id, and the keys each one
 * is filed under (its fields may be written directly, as the tests' closer
 * does, so removal goes by the recorded keys, never by the fields). Used
 * only under the list mutex. A lookup checks the found channel's field
 * against the key as the list walk did, so a channel whose field moved
 * without the manager is not handed out under its old key. */
struct ChannelIndex {
    // What the maps hold for the channel right now. A null connection or an id of 0 means that the
    // channel has no entry in that map.
    struct Keys {
        OpcUa_Handle connection;
        OpcUa_UInt32 id;
        /* the channel's place in the list's order: higher is newer */
        OpcUa_UInt64 added;
    };
    // Multimaps, because the index does not refuse a second channel under the same key. Entries
    // are therefore told apart by the channel pointer, and lookups have to choose among them.
    std::unordered_multimap<OpcUa_Handle, OpcUa_SecureChannel*> byConnection;
    std::unordered_multimap<OpcUa_UInt32, OpcUa_SecureChannel*> byId;
    std::unordered_map<OpcUa_SecureChannel*, Keys> keys;
    // Only grows, so a channel keeps its place in the order however often it is refiled under
    // other keys.
    OpcUa_UInt64 nextAdded = 0;
};

// The manager holds the index as an untyped pointer. Initialize sets it and Clear deletes it, so
// the result is usable only between those two calls.
ChannelIndex* indexOf(OpcUa_SecureListener_ChannelManager* manager)
{
    return static_cast<ChannelIndex*>(manager->Index);
}

// Erases the one entry that pairs this key with this channel and leaves other channels under the
// same key alone. It returns right after the erase because the iterator is no longer valid then. A
// missing entry is not an error.
template <typename Map, typename Key>
void eraseEntry(Map& map, const Key& key, OpcUa_SecureChannel* channel)
{
    auto range = map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == channel) {
            map.erase(it);
            return;
        }
    }
}

/* Files the channel under a new connection and id (null and 0 file it under
 * none of them). False when memory ran out: then the channel is under no
 * key at all, found by none. */
bool fileChannel(ChannelIndex* index, OpcUa_SecureChannel* channel, OpcUa_Handle connection, OpcUa_UInt32 id)
{
    // Refiling takes the channel out from under both old keys first and then enters it under both
    // new ones, even if only one changed. A channel under connection A and id 7 that moves to
    // connection B loses the entries for A and 7, then gets entries for B and 7. Callers must
    // therefore pass both current values.
    auto known = index->keys.find(channel);
    if (known != index->keys.end()) {
        if (known->second.connection != OpcUa_Null) {
            eraseEntry(index->byConnection, known->second.connection, channel);
        }
        if (known->second.id != 0) {
            eraseEntry(index->byId, known->second.id, channel);
        }
        // Reset before the inserts below, so that the record never names an entry that has just
        // been erased.
        known->second.connection = OpcUa_Null;
        known->second.id = 0;
    }
    try {
        if (known == index->keys.end()) {
            /* a new channel: listed first */
            known = index->keys.emplace(channel, ChannelIndex::Keys{OpcUa_Null, 0, index->nextAdded++}).first;
        }
        // Each key is recorded only after its map entry exists. If the insert throws, the record
        // does not claim an entry that was never made, and unfileChannel still works on it.
        if (connection != OpcUa_Null) {
            index->byConnection.emplace(connection, channel);
            known->second.connection = connection;
        }
        if (id != 0) {
            index->byId.emplace(id, channel);
            known->second.id = id;
        }
    } catch (const std::bad_alloc&) {
        // The exception stops here, since the callers are functions with C linkage that report
        // failures by status.
        NALTO_LOG(Error, Stack, "secure listener: out of memory filing secure channel " << id << " for lookup");
        return false;
    }
    return true;
}

/* Of the channels filed under one key that pass the check, the newest, as
 * the first one met walking the list (normally there is only one). */
template <typename Map, typename Key, typename Check>
OpcUa_SecureChannel* newestUnder(const ChannelIndex* index, const Map& map, const Key& key, Check check)
{
    // With two passing channels that were added as number 3 and number 8, number 8 is returned
    // whichever the map yields first. Returns null if no channel under the key passes. The result
    // carries no reference; the caller takes one before it leaves the list mutex.
    OpcUa_SecureChannel* found = OpcUa_Null;
    OpcUa_UInt64 foundAdded = 0;
    auto range = map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        OpcUa_SecureChannel* channel = it->second;
        if (!check(channel)) {
            continue;
        }
        // at() relies on every filed channel having a record: fileChannel creates the record
        // before the map entries, and unfileChannel erases it after them.
        const OpcUa_UInt64 added = index->keys.at(channel).added;
        if (found == OpcUa_Null || added > foundAdded) {
            found = channel;
            foundAdded = added;
        }
    }
    return found;
}

/* The channel leaves the index (it leaves the list). */
void unfileChannel(ChannelIndex* index, OpcUa_SecureChannel* channel)
{
    // Works from the recorded keys, and does nothing for a channel without a record, so it can
    // also be called after a failed filing. It must run before the channel is deleted, or lookups
    // would meet a dangling pointer.
    auto known = index->keys.find(channel);
    if (known == index->keys.end()) {
        return;
    }
    if (known->second.connection != OpcUa_Null) {
        eraseEntry(index->byConnection, known->second.connection, channel);
    }
    if (known->second.id != 0) {
        eraseEntry(index->byId, known->second.id, channel);
    }
    index->keys.erase(known);
}

// What the timer does with a channel after a visit. Both removal verdicts end in deletion; they
// differ in whether ChannelRemovedCallback is told.
enum class Verdict { Keep, RemoveReported, RemoveSilently };

/* One timer visit of a channel, under its mutex. A channel without an active
 * session that stayed silent too long expires at once. A previous token past
 * its lifetime and grace no longer secures what the client sends. */
Verdict visit(OpcUa_SecureChannel* channel, OpcUa_UInt32 now, OpcUa_UInt32 sessionlessTimeout)
{
    // The counters are in timer ticks, one step per visit, while silence is measured in
    // milliseconds. The silence check comes before the switch so that its effect shows in the same
    // visit. The caller holds the list mutex too, so no lookup can add a reference between the
    // reference check here and the removal.
    OpcUa_TcpSecureChannel_AgePreviousToken(channel, now);
    if (channel->State != OpcUa_SecureChannelState_Closed &&
        OpcUa_SecureListener_IsSilentWithoutSession(channel, now, sessionlessTimeout)) {
        // Logged only while there are ticks left to cancel. A silent channel that is kept because
        // of a reference has both counters at 0 on the next visit and is not logged again.
        if (channel->LifetimeTicks != 0 || channel->GraceTicks != 0) {
            NALTO_LOG(Error, Stack,
                      "secure listener: secure channel " << channel->SecureChannelId << " silent for "
                                                         << OpcUa_SecureListener_SilenceOf(channel, now)
                                                         << " ms without a session, beyond "
                                                            "iSecureListener_SessionlessTimeout ("
                                                         << sessionlessTimeout << " ms); it is closed");
        }
        // With both counters at 0 an open channel skips its countdown below and goes straight to
        // the reference check.
        channel->LifetimeTicks = 0;
        channel->GraceTicks = 0;
    }
    switch (channel->State) {
    case OpcUa_SecureChannelState_Closed:
        // A closed channel does not wait for its grace to run out: the first visit that finds no
        // reference removes it. The grace only counts down while somebody still holds the channel.
        if (OpcUa_SecureChannel_References(channel) == 0) {
            return Verdict::RemoveSilently;
        }
        if (channel->GraceTicks > 0) {
            --channel->GraceTicks;
        }
        return Verdict::Keep;
    case OpcUa_SecureChannelState_Open:
        // The lifetime is used up first, then the grace. With LifetimeTicks 2, GraceTicks 1 and no
        // references, visits one and two lower the lifetime, visit three lowers the grace, and
        // visit four returns RemoveReported.
        if (channel->LifetimeTicks > 0) {
            --channel->LifetimeTicks;
            return Verdict::Keep;
        }
        if (channel->GraceTicks > 0) {
            --channel->GraceTicks;
            return Verdict::Keep;
        }
        // An expired channel still in use cannot be deleted, so it is only marked closed. A later
        // visit then takes the Closed branch and removes it silently once the references are gone.
        if (OpcUa_SecureChannel_References(channel) > 0) {
            OpcUa_SecureChannel_SetState(channel, OpcUa_SecureChannelState_Closed);
            return Verdict::Keep;
        }
        return Verdict::RemoveReported;
    default:
        // In the remaining states the lifetime is not looked at: only the grace counts down. A
        // referenced channel keeps its state and is looked at again on the next tick.
        if (channel->GraceTicks > 0) {
            --channel->GraceTicks;
            return Verdict::Keep;
        }
        if (OpcUa_SecureChannel_References(channel) > 0) {
            return Verdict::Keep;
        }
        return Verdict::RemoveReported;
    }
}

// Takes a chain of elements that are already out of the list and the index, and frees both the
// elements and their channels. Must run without the list mutex, as the callback is foreign code.
// An empty chain is a null head and does nothing.
void finishRemoval(OpcUa_SecureListener_ChannelManager* manager, OpcUa_ListElement* head, bool report)
{
    while (head != OpcUa_Null) {
        OpcUa_ListElement* element = head;
        // Read before the element is deleted below.
        head = element->NextElement;
        auto* channel = static_cast<OpcUa_SecureChannel*>(element->Data);
        if (report && manager->ChannelRemovedCallback != OpcUa_Null) {
            // The callback comes before the deletion, so it still gets a live channel; the pointer
            // is no good to it after it returns.
            manager->ChannelRemovedCallback(channel, manager->ChannelRemovedCallbackData);
        }
        /* Only channels without a connection (or without a closer) come
         * here: nobody can reach a connection through them any more. */
        OpcUa_ListElement_Delete(&element);
        OpcUa_TcpSecureChannel_Delete(&channel);
    }
}

/* Expired channels that still had a connection. They stay in the list while
 * their connection is closed, so that a close reported by the transport
 * meanwhile finds them and detaches the connection before the transport frees
 * it; they leave the list once detached and unreferenced. */
void closeAndRemove(OpcUa_SecureListener_ChannelManager* manager, std::vector<OpcUa_SecureChannel*>& closing)
{
    // Handles the channels one by one: report, close the connection, then take the list mutex
    // briefly to decide on removal. The callback and the closer run outside that mutex, so that a
    // close reported by the transport can get at the list meanwhile.
    OpcUa_List* list = manager->SecureChannels;
    for (OpcUa_SecureChannel* channel : closing) {
        /* Stage Closing: no other timer run removes the channel, so the
         * pointer stays good without the list mutex. */
        if (channel->RemovalReported && manager->ChannelRemovedCallback != OpcUa_Null) {
            manager->ChannelRemovedCallback(channel, manager->ChannelRemovedCallbackData);
        }
        // Called without a null check, because the timer puts a channel into this vector only when
        // a closer is set.
        manager->ConnectionCloser(channel, manager->ConnectionCloserData);
        bool remove = false;
        OpcUa_List_Enter(list);
        // Set only after the closer has returned. From this stage on a timer run may remove the
        // channel, so the stage change and the check below belong in the same hold of the list
        // mutex.
        OpcUa_SecureChannel_SetRemovalStage(channel, OpcUa_SecureChannelRemoval_Closed);
        if (channel->TransportConnection == OpcUa_Null && OpcUa_SecureChannel_References(channel) == 0) {
            // Only a channel that this call itself took out of the list is deleted by it. The
            // result is kept in a local, because once the mutex is left a channel that stayed
            // listed may be deleted by another timer run and must not be read.
            remove = OpcUa_IsGood(OpcUa_List_DeleteElement(list, channel));
            if (remove) {
                unfileChannel(indexOf(manager), channel);
            }
        }
        OpcUa_List_Leave(list);
        /* Otherwise a later tick removes it, once the last reference went. */
        if (remove) {
            OpcUa_TcpSecureChannel_Delete(&channel);
        }
    }
}

} // namespace

OPCUA_BEGIN_EXTERN_C

OpcUa_UInt32 OpcUa_SecureListener_SessionlessTimeout(OpcUa_Void)
{
    // A configured value of 0 or below does not switch the timeout off; it selects the default.
    const OpcUa_Int32 configured = OpcUa_ProxyStub_g_Configuration.iSecureListener_SessionlessTimeout;
    return configured > 0 ? static_cast<OpcUa_UInt32>(configured) : OPCUA_SECURELISTENER_DEFAULT_SESSIONLESS_TIMEOUT;
}

// Milliseconds since the last noted activity. The unsigned subtraction stays right when the tick
// counter wraps: noted at 0xFFFFFFFB and asked at 5 gives 10.
OpcUa_UInt32 OpcUa_SecureListener_SilenceOf(const OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uNow)
{
    const OpcUa_UInt32 noted = OpcUa_SecureChannel_LastActivity(pChannel);
    OpcUa_UInt32 silence = uNow - noted;
    // A difference in the upper half of the range is read as activity later than uNow. With uNow
    // 1000 and activity at 1003 the result is 0xFFFFFFFD, so the clock is read again; at 1010 the
    // silence is 7. Without this a channel that has just been active would look silent for weeks.
    if (silence > 0x7FFFFFFFu) {
        /* Noted after uNow was read (a walk of thousands of channels, or a
         * wait for the list, takes a while); a true silence that long stays
         * as long with the later tick. */
        silence = OpcUa_GetTickCount() - noted;
    }
    return silence;
}

// Needs all three: a connection, no active session, and a silence of at least the timeout, the
// limit itself included. A channel without a connection is never silent in this sense and expires
// by its tick counters alone.
OpcUa_Boolean OpcUa_SecureListener_IsSilentWithoutSession(const OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uNow,
                                                          OpcUa_UInt32 uTimeout)
{
    return pChannel->TransportConnection != OpcUa_Null && pChannel->ActiveSessions == 0 &&
                   OpcUa_SecureListener_SilenceOf(pChannel, uNow) >= uTimeout
               ? OpcUa_True
               : OpcUa_False;
}

// The out pointer is nulled before anything can fail, so after an error the caller holds null,
// except when the out pointer itself was null. The caller owns the result and gives it back
// through OpcUa_SecureListener_ChannelManager_Delete.
OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_Create(
    OpcUa_SecureListener_ChannelManager_PfnChannelRemoved* pfnChannelRemovedCallback, OpcUa_Void* pCallbackData,
    OpcUa_SecureListener_ChannelManager** ppChannelManager)
{
    if (ppChannelManager == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppChannelManager = OpcUa_Null;
    auto* manager = static_cast<OpcUa_SecureListener_ChannelManager*>(
        OpcUa_Memory_Alloc(sizeof(OpcUa_SecureListener_ChannelManager)));
    if (manager == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    const OpcUa_StatusCode status =
        OpcUa_SecureListener_ChannelManager_Initialize(pfnChannelRemovedCallback, pCallbackData, manager);
    if (OpcUa_IsBad(status)) {
        // Initialize has already undone its own steps, so only the bare memory is left to free.
        OpcUa_Memory_Free(manager);
        return status;
    }
    *ppChannelManager = manager;
    return OpcUa_Good;
}

// Builds the list, then the index, then the timer, and undoes all of them if one fails.
// ConnectionCloser is left null here; until one is set, the timer deletes expired channels without
// closing a connection.
OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_Initialize(
    OpcUa_SecureListener_ChannelManager_PfnChannelRemoved* pfnChannelRemovedCallback, OpcUa_Void* pCallbackData,
    OpcUa_SecureListener_ChannelManager* pChannelManager)
{
    if (pChannelManager == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    // The zeroed fields let the failure path below tell which steps were reached.
    memset(pChannelManager, 0, sizeof(*pChannelManager));
    OpcUa_StatusCode status = OpcUa_List_Create(&pChannelManager->SecureChannels);
    if (OpcUa_IsGood(status)) {
        pChannelManager->Index = new (std::nothrow) ChannelIndex();
        if (pChannelManager->Index == OpcUa_Null) {
            status = OpcUa_BadOutOfMemory;
        }
    }
    if (OpcUa_IsGood(status)) {
        // Created last, because its callback gets the manager and works on both the list and the
        // index.
        status = OpcUa_Timer_Create(&pChannelManager->Timer, OPCUA_SECURELISTENER_CHANNELTIMER_INTERVAL,
                                    OpcUa_SecureListener_ChannelManager_TimerCallback,
                                    OpcUa_SecureListener_ChannelManager_TimerKillCallback, pChannelManager);
    }
    if (OpcUa_IsBad(status)) {
        NALTO_LOG(Error, Stack, "secure listener: channel manager not created: status " << status);
        if (pChannelManager->Timer != OpcUa_Null) {
            OpcUa_Timer_Delete(&pChannelManager->Timer);
        }
        // Deleting a null index is harmless, so this also covers a list that could not be created.
        delete indexOf(pChannelManager);
        pChannelManager->Index = OpcUa_Null;
        OpcUa_List_Delete(&pChannelManager->SecureChannels);
        memset(pChannelManager, 0, sizeof(*pChannelManager));
        return status;
    }
    pChannelManager->ChannelRemovedCallback = pfnChannelRemovedCallback;
    pChannelManager->ChannelRemovedCallbackData = pCallbackData;
    return OpcUa_Good;
}

// Tears down in the reverse order of use: the timer first, as its callback walks the list, then
// the channels, the index and the list. The memory of the manager itself stays with the caller.
OpcUa_Void OpcUa_SecureListener_ChannelManager_Clear(OpcUa_SecureListener_ChannelManager* pChannelManager)
{
    if (pChannelManager == OpcUa_Null) {
        return;
    }
    if (pChannelManager->Timer != OpcUa_Null) {
        OpcUa_Timer_Delete(&pChannelManager->Timer);
    }
    if (pChannelManager->SecureChannels != OpcUa_Null) {
        OpcUa_List_Enter(pChannelManager->SecureChannels);
        auto* channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_RemoveFirstElement(pChannelManager->SecureChannels));
        // Channels are deleted whatever their reference count, with neither ChannelRemovedCallback
        // nor the closer called. Nobody may hold or release a channel of this manager after this
        // point.
        while (channel != OpcUa_Null) {
            unfileChannel(indexOf(pChannelManager), channel);
            OpcUa_TcpSecureChannel_Delete(&channel);
            channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_RemoveFirstElement(pChannelManager->SecureChannels));
        }
        OpcUa_List_Leave(pChannelManager->SecureChannels);
        delete indexOf(pChannelManager);
        pChannelManager->Index = OpcUa_Null;
        OpcUa_List_Delete(&pChannelManager->SecureChannels);
    }
    // Leaves null pointers behind, so that a second Clear does nothing and the functions that
    // check SecureChannels refuse the manager.
    memset(pChannelManager, 0, sizeof(*pChannelManager));
}

OpcUa_Void OpcUa_SecureListener_ChannelManager_Delete(OpcUa_SecureListener_ChannelManager** ppChannelManager)
{
    if (ppChannelManager == OpcUa_Null || *ppChannelManager == OpcUa_Null) {
        return;
    }
    OpcUa_SecureListener_ChannelManager_Clear(*ppChannelManager);
    OpcUa_Memory_Free(*ppChannelManager);
    *ppChannelManager = OpcUa_Null;
}

// On success the channel belongs to the manager, which deletes it from the timer or in Clear. On
// failure it is neither listed nor filed and stays with the caller. No reference is taken for the
// caller.
OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_AddChannel(OpcUa_SecureListener_ChannelManager* pChannelManager,
                                                               OpcUa_SecureChannel* pChannel)
{
    if (pChannelManager == OpcUa_Null || pChannel == OpcUa_Null || pChannelManager->SecureChannels == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_List_Enter(pChannelManager->SecureChannels);
    /* not listed yet: nobody else reaches the count */
    pChannel->ReferenceCount = 0;
    // Both links are set before the channel can be found, so whoever gets it from a lookup can
    // also release it.
    pChannel->ChannelManager = pChannelManager;
    pChannel->Release = releaseFromStream;
    /* a new channel's silence counts from here */
    OpcUa_SecureChannel_NoteActivity(pChannel, OpcUa_GetTickCount());
    // Stands as the result when filing fails, since fileChannel only tells that memory ran out.
    OpcUa_StatusCode status = OpcUa_BadOutOfMemory;
    if (fileChannel(indexOf(pChannelManager), pChannel, pChannel->TransportConnection, pChannel->SecureChannelId)) {
        status = OpcUa_List_AddElement(pChannelManager->SecureChannels, pChannel);
    }
    if (OpcUa_IsBad(status)) {
        // Needed even when filing itself failed, because a record without keys may have been left
        // behind. It would outlive a channel that the caller is free to delete.
        unfileChannel(indexOf(pChannelManager), pChannel);
        pChannel->ChannelManager = OpcUa_Null;
        pChannel->Release = OpcUa_Null;
    }
    OpcUa_List_Leave(pChannelManager->SecureChannels);
    return masked(status);
}

// On success the caller holds a reference and must give it back through ReleaseChannel. On failure
// a valid out pointer is null.
OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(
    OpcUa_SecureListener_ChannelManager* pChannelManager, OpcUa_UInt32 uSecureChannelId, OpcUa_SecureChannel** ppChannel)
{
    if (pChannelManager == OpcUa_Null || ppChannel == OpcUa_Null || pChannelManager->SecureChannels == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppChannel = OpcUa_Null;
    // Id 0 marks a channel without an id and is never filed, so it is turned away before the mutex
    // is taken.
    if (uSecureChannelId == 0) {
        return OpcUa_BadSecureChannelIdInvalid;
    }
    OpcUa_StatusCode status = OpcUa_BadSecureChannelIdInvalid;
    OpcUa_List_Enter(pChannelManager->SecureChannels);
    const ChannelIndex* index = indexOf(pChannelManager);
    /* An expired channel being removed is not handed out again. */
    OpcUa_SecureChannel* channel =
        newestUnder(index, index->byId, uSecureChannelId, [uSecureChannelId](const OpcUa_SecureChannel* each) {
            return each->SecureChannelId == uSecureChannelId && each->RemovalStage == OpcUa_SecureChannelRemoval_None;
        });
    if (channel != OpcUa_Null) {
        // Counted while the list mutex is still held. The timer checks for zero references under
        // the same mutex, so the channel cannot be removed between being found and being counted.
        OpcUa_SecureChannel_AddReference(channel);
        *ppChannel = channel;
        status = OpcUa_Good;
    }
    OpcUa_List_Leave(pChannelManager->SecureChannels);
    return status;
}

// Finds the newest channel on a connection and hands it out with a reference, like the lookup by
// id.
OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(
    OpcUa_SecureListener_ChannelManager* pChannelManager, OpcUa_Handle hTransportConnection,
    OpcUa_SecureChannel** ppChannel)
{
    if (pChannelManager == OpcUa_Null || ppChannel == OpcUa_Null || pChannelManager->SecureChannels == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppChannel = OpcUa_Null;
    if (hTransportConnection == OpcUa_Null) {
        return OpcUa_BadNotFound;
    }
    OpcUa_StatusCode status = OpcUa_BadNotFound;
    OpcUa_List_Enter(pChannelManager->SecureChannels);
    const ChannelIndex* index = indexOf(pChannelManager);
    // RemovalStage is deliberately not checked here, unlike in the lookup by id: a channel whose
    // connection is being closed must still be found, so that the connection can be detached from
    // it.
    OpcUa_SecureChannel* channel = newestUnder(
        index, index->byConnection, hTransportConnection,
        [hTransportConnection](const OpcUa_SecureChannel* each) { return each->TransportConnection == hTransportConnection; });
    if (channel != OpcUa_Null) {
        OpcUa_SecureChannel_AddReference(channel);
        *ppChannel = channel;
        status = OpcUa_Good;
    }
    OpcUa_List_Leave(pChannelManager->SecureChannels);
    return status;
}

// Gives back one reference and nulls the caller's pointer, so that it cannot be released twice
// through the same variable. The channel is never deleted here, even with the last reference; that
// is left to the timer. Without a reference to drop, the pointer stays as it was and
// BadInvalidState is returned.
OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_ReleaseChannel(OpcUa_SecureListener_ChannelManager* pChannelManager,
                                                                   OpcUa_SecureChannel** ppChannel)
{
    if (pChannelManager == OpcUa_Null || pChannelManager->SecureChannels == OpcUa_Null || ppChannel == OpcUa_Null ||
        *ppChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    /* Without the list's mutex (see OpcUa_SecureChannel_DropReference): the
     * channel is not read after the decrement, which may let the timer
     * delete it at once. Its id is read before, for the log. */
    OpcUa_SecureChannel* channel = *ppChannel;
    const OpcUa_UInt32 channelId = channel->SecureChannelId;
    if (OpcUa_SecureChannel_DropReference(channel)) {
        *ppChannel = OpcUa_Null;
        return OpcUa_Good;
    }
    NALTO_LOG(Error, Stack, "secure listener: release of secure channel " << channelId << " without a reference");
    return OpcUa_BadInvalidState;
}

// Good means that no listed channel carries the id, so it is free for a new one;
// BadSecureChannelIdInvalid means that it is taken, or 0. Channels under removal count as taken,
// since they are still listed and RemovalStage is not looked at.
OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_IsValidChannelID(OpcUa_SecureListener_ChannelManager* pChannelManager,
                                                                     OpcUa_UInt32 uSecureChannelId)
{
    if (pChannelManager == OpcUa_Null || pChannelManager->SecureChannels == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (uSecureChannelId == 0) {
        return OpcUa_BadSecureChannelIdInvalid;
    }
    OpcUa_StatusCode status = OpcUa_Good;
    OpcUa_List_Enter(pChannelManager->SecureChannels);
    auto range = indexOf(pChannelManager)->byId.equal_range(uSecureChannelId);
    for (auto it = range.first; it != range.second; ++it) {
        // The field is compared as well as the key, so a channel whose id was changed directly
        // does not block its old id.
        if (it->second->SecureChannelId == uSecureChannelId) {
            status = OpcUa_BadSecureChannelIdInvalid;
            break;
        }
    }
    OpcUa_List_Leave(pChannelManager->SecureChannels);
    return status;
}

// Changes the field and the index in one hold of the list mutex, so lookups see either the old id
// or the new one. Id 0 takes the channel out of the lookup by id. Null arguments are accepted and
// change nothing.
OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_SetSecureChannelID(OpcUa_SecureListener_ChannelManager* pChannelManager,
                                                                       OpcUa_SecureChannel* pChannel,
                                                                       OpcUa_UInt32 uSecureChannelId)
{
    if (pChannelManager == OpcUa_Null || pChannel == OpcUa_Null || pChannelManager->SecureChannels == OpcUa_Null) {
        return OpcUa_Good;
    }
    OpcUa_List_Enter(pChannelManager->SecureChannels);
    pChannel->SecureChannelId = uSecureChannelId;
    /* a channel not (or no longer) listed is filed by AddChannel, or never */
    if (indexOf(pChannelManager)->keys.count(pChannel) != 0) {
        fileChannel(indexOf(pChannelManager), pChannel, pChannel->TransportConnection, uSecureChannelId);
    }
    OpcUa_List_Leave(pChannelManager->SecureChannels);
    return OpcUa_Good;
}

// The counterpart for the connection. A null handle detaches the channel: it is no longer found by
// connection, and a channel in stage Closed can then be removed as soon as it has no references.
OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_SetTransportConnection(
    OpcUa_SecureListener_ChannelManager* pChannelManager, OpcUa_SecureChannel* pChannel,
    OpcUa_Handle hTransportConnection)
{
    if (pChannelManager == OpcUa_Null || pChannel == OpcUa_Null || pChannelManager->SecureChannels == OpcUa_Null) {
        return OpcUa_Good;
    }
    OpcUa_List_Enter(pChannelManager->SecureChannels);
    pChannel->TransportConnection = hTransportConnection;
    // Only listed channels have a record. Filing any other would leave the index with a pointer
    // that no removal from the list ever clears.
    if (indexOf(pChannelManager)->keys.count(pChannel) != 0) {
        fileChannel(indexOf(pChannelManager), pChannel, hTransportConnection, pChannel->SecureChannelId);
    }
    OpcUa_List_Leave(pChannelManager->SecureChannels);
    return OpcUa_Good;
}

// Works in two phases. Under the list mutex it visits the channels and sorts the expired ones into
// three groups; after leaving the mutex it reports, closes and deletes them. Callbacks and closers
// can thus use the manager without meeting a held list.
OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_TimerCallback(OpcUa_Void* pvCallbackData, OpcUa_Timer hTimer,
                                                                  OpcUa_UInt32 msecElapsed)
{
    (void)hTimer;
    (void)msecElapsed;
    auto* manager = static_cast<OpcUa_SecureListener_ChannelManager*>(pvCallbackData);
    if (manager == OpcUa_Null || manager->SecureChannels == OpcUa_Null) {
        return OpcUa_Good;
    }
    // Two chains of elements taken out of the list, one to be reported and one not. The third
    // group stays in the list, so only its pointers are collected.
    OpcUa_ListElement* reportedHead = OpcUa_Null;
    OpcUa_ListElement* reportedTail = OpcUa_Null;
    OpcUa_ListElement* silentHead = OpcUa_Null;
    OpcUa_ListElement* silentTail = OpcUa_Null;

    std::vector<OpcUa_SecureChannel*> closing;

    // One clock reading serves the whole walk. Activity noted after it is handled in
    // OpcUa_SecureListener_SilenceOf.
    const OpcUa_UInt32 now = OpcUa_GetTickCount();
    const OpcUa_UInt32 sessionlessTimeout = OpcUa_SecureListener_SessionlessTimeout();
    OpcUa_List* list = manager->SecureChannels;
    OpcUa_List_Enter(list);
    OpcUa_List_ResetCurrent(list);
    auto* channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_GetCurrentElement(list));
    while (channel != OpcUa_Null) {
        if (channel->RemovalStage != OpcUa_SecureChannelRemoval_None) {
            /* Already reported; it goes once its connection is detached and
             * the last reference is given back. */
            if (channel->RemovalStage == OpcUa_SecureChannelRemoval_Closed &&
                channel->TransportConnection == OpcUa_Null && OpcUa_SecureChannel_References(channel) == 0) {
                // Unfiled in the same hold of the mutex in which it leaves the list, so no lookup
                // finds a channel that is about to be deleted. It goes to the silent chain because
                // any report was made before its connection was closed.
                unfileChannel(indexOf(manager), channel);
                OpcUa_List_EnQueueCurrentElement(list, &silentHead, &silentTail);
                channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_GetCurrentElement(list));
            } else {
                channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_GetNextElement(list));
            }
            continue;
        }
        // The list mutex is taken before the channel's mutex. Code that already holds a channel's
        // mutex must not wait for the list, or the two could block each other.
        OpcUa_Mutex_Lock(channel->Mutex);
        const Verdict verdict = visit(channel, now, sessionlessTimeout);
        OpcUa_Mutex_Unlock(channel->Mutex);
        if (verdict == Verdict::Keep) {
            channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_GetNextElement(list));
            continue;
        }
        if (channel->TransportConnection != OpcUa_Null && manager->ConnectionCloser != OpcUa_Null) {
            // The stage keeps later timer runs from visiting the channel again, and keeps the
            // lookup by id from handing it out while its connection is closed.
            OpcUa_SecureChannel_SetRemovalStage(channel, OpcUa_SecureChannelRemoval_Closing);
            // The verdict is lost after the walk, so it is stored in the channel for
            // closeAndRemove.
            channel->RemovalReported = verdict == Verdict::RemoveReported ? OpcUa_True : OpcUa_False;
            closing.push_back(channel);
            channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_GetNextElement(list));
            continue;
        }
        /* Dequeuing moves the cursor to the next channel. */
        unfileChannel(indexOf(manager), channel);
        if (verdict == Verdict::RemoveReported) {
            OpcUa_List_EnQueueCurrentElement(list, &reportedHead, &reportedTail);
        } else {
            OpcUa_List_EnQueueCurrentElement(list, &silentHead, &silentTail);
        }
        channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_GetCurrentElement(list));
    }
    OpcUa_List_Leave(list);

    /* Closed channels are deleted without report; expired ones are reported
     * first. Neither runs under the list mutex. */
    finishRemoval(manager, silentHead, false);
    finishRemoval(manager, reportedHead, true);
    // Runs last, so slow closes do not hold up the deletion of channels that need none.
    closeAndRemove(manager, closing);
    return OpcUa_Good;
}

// Nothing to free: the timer's data is the manager itself, which has its own owner.
OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_TimerKillCallback(OpcUa_Void*, OpcUa_Timer, OpcUa_UInt32)
{
    return OpcUa_Good;
}

/* The policy manager. */

namespace {

// One accepted policy. The entry owns its copy of the URI; Modes is a bit mask. It is allocated as
// raw memory without a constructor, so Uri has to be initialised by hand.
struct PolicyEntry {
    OpcUa_String Uri;
    OpcUa_UInt16 Modes;
};

// Compares byte by byte, so case matters. Sizes are compared first, which also bounds the memcmp.
// Two empty URIs are equal, and their raw pointers are not touched.
bool sameUri(const OpcUa_String* a, const OpcUa_String* b)
{
    const OpcUa_UInt32 la = OpcUa_String_StrSize(a);
    const OpcUa_UInt32 lb = OpcUa_String_StrSize(b);
    if (la != lb) {
        return false;
    }
    return la == 0 || memcmp(OpcUa_String_GetRawString(a), OpcUa_String_GetRawString(b), la) == 0;
}

// Also used for an entry that never reached the list. Uri must have been initialised, though the
// copy into it may have failed.
void freeEntry(PolicyEntry* entry)
{
    OpcUa_String_Clear(&entry->Uri);
    OpcUa_Memory_Free(entry);
}

} // namespace

OpcUa_StatusCode OpcUa_SecureListener_PolicyManager_Create(OpcUa_SecureListener_PolicyManager** ppPolicyManager)
{
    if (ppPolicyManager == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppPolicyManager = OpcUa_Null;
    auto* manager =
        static_cast<OpcUa_SecureListener_PolicyManager*>(OpcUa_Memory_Alloc(sizeof(OpcUa_SecureListener_PolicyManager)));
    if (manager == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    const OpcUa_StatusCode status = OpcUa_SecureListener_PolicyManager_Initialize(manager);
    if (OpcUa_IsBad(status)) {
        OpcUa_Memory_Free(manager);
        return status;
    }
    *ppPolicyManager = manager;
    return OpcUa_Good;
}

// Does not release a list that is already there, so it is meant for a fresh manager or one that
// was cleared.
OpcUa_StatusCode OpcUa_SecureListener_PolicyManager_Initialize(OpcUa_SecureListener_PolicyManager* pPolicyManager)
{
    if (pPolicyManager == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    pPolicyManager->SecurityPolicyConfigurations = OpcUa_Null;
    return masked(OpcUa_List_Create(&pPolicyManager->SecurityPolicyConfigurations));
}

// Copies what it needs, so the configuration stays with the caller. Duplicates are not refused:
// the same URI may be added again with other modes, and the configuration check below considers
// all such entries.
OpcUa_StatusCode OpcUa_SecureListener_PolicyManager_AddSecurityPolicyConfiguration(
    OpcUa_SecureListener_PolicyManager* pPolicyManager, OpcUa_Endpoint_SecurityPolicyConfiguration* pConfiguration)
{
    if (pPolicyManager == OpcUa_Null || pConfiguration == OpcUa_Null ||
        pPolicyManager->SecurityPolicyConfigurations == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    auto* entry = static_cast<PolicyEntry*>(OpcUa_Memory_Alloc(sizeof(PolicyEntry)));
    if (entry == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_String_Initialize(&entry->Uri);
    entry->Modes = pConfiguration->uMessageSecurityModes;
    OpcUa_List_Enter(pPolicyManager->SecurityPolicyConfigurations);
    OpcUa_StatusCode status = OpcUa_String_StrnCpy(&entry->Uri, &pConfiguration->sSecurityPolicyUri, 0xFFFFFFFFu);
    if (OpcUa_IsGood(status)) {
        status = OpcUa_List_AddElement(pPolicyManager->SecurityPolicyConfigurations, entry);
    }
    OpcUa_List_Leave(pPolicyManager->SecurityPolicyConfigurations);
    // The entry is in the list only if both steps succeeded. Otherwise it is still owned here and
    // has to be freed.
    if (OpcUa_IsBad(status)) {
        freeEntry(entry);
    }
    return masked(status);
}

// Checks the URI alone; the modes in pConfiguration are ignored. The first match decides.
OpcUa_StatusCode OpcUa_SecureListener_PolicyManager_IsValidSecurityPolicy(
    OpcUa_SecureListener_PolicyManager* pPolicyManager, OpcUa_Endpoint_SecurityPolicyConfiguration* pConfiguration)
{
    if (pPolicyManager == OpcUa_Null || pConfiguration == OpcUa_Null ||
        pPolicyManager->SecurityPolicyConfigurations == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode status = OpcUa_BadSecurityPolicyRejected;
    OpcUa_List* list = pPolicyManager->SecurityPolicyConfigurations;
    OpcUa_List_Enter(list);
    // The list keeps a cursor of its own, so the whole walk has to stay within one Enter and
    // Leave; another walk in between would move it.
    OpcUa_List_ResetCurrent(list);
    auto* entry = static_cast<PolicyEntry*>(OpcUa_List_GetCurrentElement(list));
    while (entry != OpcUa_Null) {
        if (sameUri(&entry->Uri, &pConfiguration->sSecurityPolicyUri)) {
            status = OpcUa_Good;
            break;
        }
        entry = static_cast<PolicyEntry*>(OpcUa_List_GetNextElement(list));
    }
    OpcUa_List_Leave(list);
    return status;
}

// Tells two refusals apart: BadSecurityPolicyRejected if no entry has the URI,
// BadSecurityModeRejected if the URI is known but no entry for it allows a requested mode.
OpcUa_StatusCode OpcUa_SecureListener_PolicyManager_IsValidSecurityPolicyConfiguration(
    OpcUa_SecureListener_PolicyManager* pPolicyManager, OpcUa_Endpoint_SecurityPolicyConfiguration* pConfiguration)
{
    if (pPolicyManager == OpcUa_Null || pConfiguration == OpcUa_Null ||
        pPolicyManager->SecurityPolicyConfigurations == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode status = OpcUa_BadSecurityPolicyRejected;
    OpcUa_List* list = pPolicyManager->SecurityPolicyConfigurations;
    OpcUa_List_Enter(list);
    OpcUa_List_ResetCurrent(list);
    auto* entry = static_cast<PolicyEntry*>(OpcUa_List_GetCurrentElement(list));
    while (entry != OpcUa_Null) {
        if (sameUri(&entry->Uri, &pConfiguration->sSecurityPolicyUri)) {
            // One common bit is enough. With Modes 6, a request for 2 gives 2 and is accepted,
            // while a request for 1 gives 0.
            if ((entry->Modes & pConfiguration->uMessageSecurityModes) != 0) {
                status = OpcUa_Good;
                break;
            }
            // Remembered without ending the walk, because a later entry with the same URI may
            // still allow the mode.
            status = OpcUa_BadSecurityModeRejected;
        }
        entry = static_cast<PolicyEntry*>(OpcUa_List_GetNextElement(list));
    }
    OpcUa_List_Leave(list);
    return status;
}

// Frees the entries and then the list itself, so the manager takes no further policies until
// Initialize has created a new list.
OpcUa_Void
OpcUa_SecureListener_PolicyManager_ClearSecurityPolicyConfigurations(OpcUa_SecureListener_PolicyManager* pPolicyManager)
{
    if (pPolicyManager == OpcUa_Null || pPolicyManager->SecurityPolicyConfigurations == OpcUa_Null) {
        return;
    }
    OpcUa_List* list = pPolicyManager->SecurityPolicyConfigurations;
    OpcUa_List_Enter(list);
    auto* entry = static_cast<PolicyEntry*>(OpcUa_List_RemoveFirstElement(list));
    while (entry != OpcUa_Null) {
        freeEntry(entry);
        entry = static_cast<PolicyEntry*>(OpcUa_List_RemoveFirstElement(list));
    }
    // The mutex belongs to the list, so it has to be left before the list is deleted.
    OpcUa_List_Leave(list);
    OpcUa_List_Delete(&pPolicyManager->SecurityPolicyConfigurations);
}

OpcUa_Void OpcUa_SecureListener_PolicyManager_ClearAll(OpcUa_SecureListener_PolicyManager* pPolicyManager)
{
    OpcUa_SecureListener_PolicyManager_ClearSecurityPolicyConfigurations(pPolicyManager);
}

// Frees the entries, the list and the manager, then nulls the caller's pointer, so that a second
// call with the same variable does nothing.
OpcUa_Void OpcUa_SecureListener_PolicyManager_Delete(OpcUa_SecureListener_PolicyManager** ppPolicyManager)
{
    if (ppPolicyManager == OpcUa_Null || *ppPolicyManager == OpcUa_Null) {
        return;
    }
    OpcUa_SecureListener_PolicyManager_ClearAll(*ppPolicyManager);
    OpcUa_Memory_Free(*ppPolicyManager);
    *ppPolicyManager = OpcUa_Null;
}

OPCUA_END_EXTERN_C
