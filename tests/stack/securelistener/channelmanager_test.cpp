/* The secure listener's channel and policy managers: counted references,
 * lookups, the expiry timer tick by tick (its callback called directly) and
 * policy answers. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "opcua_securelistener_channelmanager.h"
#include "opcua_utilities.h"
#include "stack/securechannel/secure_pair.h"

namespace channelmanager_test {

namespace {

using SecureTest::StackScope;

struct Removed {
    std::vector<OpcUa_UInt32> ids;
    std::vector<OpcUa_UInt32> closedConnections;
    static OpcUa_Void onRemoved(OpcUa_SecureChannel* channel, OpcUa_Void* data)
    {
        static_cast<Removed*>(data)->ids.push_back(channel->SecureChannelId);
    }
    static OpcUa_Void onClose(OpcUa_SecureChannel* channel, OpcUa_Void* data)
    {
        static_cast<Removed*>(data)->closedConnections.push_back(channel->SecureChannelId);
        channel->TransportConnection = OpcUa_Null;
    }
};

class ChannelManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stack.ok());
        ASSERT_EQ(OpcUa_SecureListener_ChannelManager_Create(&Removed::onRemoved, &removed, &manager), OpcUa_Good);
        manager->ConnectionCloser = &Removed::onClose;
        manager->ConnectionCloserData = &removed;
    }
    void TearDown() override { OpcUa_SecureListener_ChannelManager_Delete(&manager); }

    OpcUa_SecureChannel* add(OpcUa_UInt32 id, OpcUa_Handle connection = OpcUa_Null)
    {
        OpcUa_SecureChannel* channel = nullptr;
        EXPECT_EQ(OpcUa_TcpSecureChannel_Create(&channel), OpcUa_Good);
        channel->SecureChannelId = id;
        channel->TransportConnection = connection;
        EXPECT_EQ(OpcUa_SecureListener_ChannelManager_AddChannel(manager, channel), OpcUa_Good);
        return channel;
    }
    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            OpcUa_SecureListener_ChannelManager_TimerCallback(manager, nullptr, 10000);
        }
    }
    bool present(OpcUa_UInt32 id)
    {
        OpcUa_SecureChannel* found = nullptr;
        if (OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(manager, id, &found) != OpcUa_Good) {
            return false;
        }
        OpcUa_SecureListener_ChannelManager_ReleaseChannel(manager, &found);
        return true;
    }

    StackScope stack;
    Removed removed;
    OpcUa_SecureListener_ChannelManager* manager = nullptr;
};

TEST_F(ChannelManagerTest, LookupsCountReferencesAndReleaseBelowZeroIsRefused)
{
    int connectionA = 0;
    int connectionB = 0;
    OpcUa_SecureChannel* first = add(0, &connectionA);
    OpcUa_SecureChannel* second = add(5, &connectionB);

    OpcUa_SecureChannel* found = reinterpret_cast<OpcUa_SecureChannel*>(1);
    /* Id 0 is never a valid lookup, even while a new channel carries it. */
    EXPECT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(manager, 0, &found),
              OpcUa_BadSecureChannelIdInvalid);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(manager, 6, &found),
              OpcUa_BadSecureChannelIdInvalid);
    /* A null connection never matches a channel without one. */
    OpcUa_SecureListener_ChannelManager_SetTransportConnection(manager, first, OpcUa_Null);
    EXPECT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(manager, OpcUa_Null, &found),
              OpcUa_BadNotFound);

    ASSERT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(manager, 5, &found), OpcUa_Good);
    EXPECT_EQ(found, second);
    OpcUa_SecureChannel* again = nullptr;
    ASSERT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(manager, &connectionB, &again),
              OpcUa_Good);
    EXPECT_EQ(again, second);
    EXPECT_EQ(second->ReferenceCount, 2u);
    EXPECT_EQ(OpcUa_SecureListener_ChannelManager_ReleaseChannel(manager, &found), OpcUa_Good);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(OpcUa_SecureListener_ChannelManager_ReleaseChannel(manager, &again), OpcUa_Good);

    OpcUa_SecureChannel* stale = second;
    EXPECT_EQ(OpcUa_SecureListener_ChannelManager_ReleaseChannel(manager, &stale), OpcUa_BadInvalidState);
    EXPECT_EQ(stale, second);
    EXPECT_EQ(second->ReferenceCount, 0u);
    EXPECT_EQ(second->Release != nullptr, true);
}

TEST_F(ChannelManagerTest, ChannelIdsInUseOrZeroAreInvalid)
{
    add(1);
    add(3);
    EXPECT_EQ(OpcUa_SecureListener_ChannelManager_IsValidChannelID(manager, 0), OpcUa_BadSecureChannelIdInvalid);
    EXPECT_EQ(OpcUa_SecureListener_ChannelManager_IsValidChannelID(manager, 1), OpcUa_BadSecureChannelIdInvalid);
    EXPECT_EQ(OpcUa_SecureListener_ChannelManager_IsValidChannelID(manager, 2), OpcUa_Good);
    EXPECT_EQ(OpcUa_SecureListener_ChannelManager_IsValidChannelID(manager, 0xFFFFFFFFu), OpcUa_Good);
}

TEST_F(ChannelManagerTest, UnrenewedOpenChannelGoesAtTheSeventySixthTick)
{
    int connection = 0;
    OpcUa_SecureChannel* channel = add(9, &connection);
    channel->State = OpcUa_SecureChannelState_Open;
    channel->LifetimeTicks = 600000 / 10000;
    channel->GraceTicks = 600000 / 40000;
    tick(75);
    EXPECT_TRUE(present(9));
    EXPECT_TRUE(removed.ids.empty());
    tick();
    EXPECT_FALSE(present(9));
    EXPECT_EQ(removed.ids, std::vector<OpcUa_UInt32>({9}));
    /* It still had its connection: the owner was asked to close it. */
    EXPECT_EQ(removed.closedConnections, std::vector<OpcUa_UInt32>({9}));
}

TEST_F(ChannelManagerTest, ExpiryFollowsStateTicksAndReferences)
{
    /* A new connection's channel: grace 1, gone at the second tick. */
    OpcUa_SecureChannel* fresh = add(0);
    fresh->GraceTicks = 1;
    /* A channel that lost its connection: ticks zeroed, gone at the next. */
    OpcUa_SecureChannel* lost = add(2);
    lost->State = OpcUa_SecureChannelState_Open;
    /* A referenced open channel that ran out is closed, not removed. */
    OpcUa_SecureChannel* held = add(3);
    held->State = OpcUa_SecureChannelState_Open;
    held->ReferenceCount = 1;
    /* A closed unreferenced channel goes without report. */
    add(4)->State = OpcUa_SecureChannelState_Closed;

    tick();
    EXPECT_EQ(removed.ids, std::vector<OpcUa_UInt32>({2}));
    EXPECT_EQ(held->State, static_cast<OpcUa_UInt32>(OpcUa_SecureChannelState_Closed));
    EXPECT_FALSE(present(4));
    EXPECT_TRUE(present(3));
    OpcUa_UInt32 count = 0;
    OpcUa_List_GetNumberOfElements(manager->SecureChannels, &count);
    EXPECT_EQ(count, 2u); /* fresh and held */

    tick();
    EXPECT_EQ(removed.ids, std::vector<OpcUa_UInt32>({2, 0}));
    (void)fresh;

    /* The closed one lingers while referenced, then goes silently. */
    tick(3);
    EXPECT_TRUE(present(3));
    held->ReferenceCount = 0;
    tick();
    EXPECT_FALSE(present(3));
    EXPECT_EQ(removed.ids, std::vector<OpcUa_UInt32>({2, 0}));
}

/* The silence of a channel is read against a tick taken before the walk of
 * the channels (the timer's, a newcomer's look at the bounds). A chunk noted
 * after that tick is no silence of nearly 2^32 ms: a connecting client whose
 * channel has no session yet must not be closed as silent for it. */
TEST_F(ChannelManagerTest, AChunkNotedAfterTheCallersTickIsNoLongSilence)
{
    int connection = 0;
    OpcUa_SecureChannel* channel = add(8, &connection);
    channel->State = OpcUa_SecureChannelState_Open;
    const OpcUa_UInt32 timeout = 15000;
    struct Case {
        const char* what;
        OpcUa_UInt32 ticksBeforeTheNote; /* how long before the note the caller read its tick */
        OpcUa_UInt32 silenceBefore;      /* or how long the channel has been silent at that tick */
        bool silent;
    } cases[] = {
        {"tick read 1 ms before the note", 1, 0, false},
        {"tick read 900 ms before the note", 900, 0, false},
        {"silent just short of the timeout", 0, timeout - 1000, false},
        {"silent beyond the timeout", 0, timeout + 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpcUa_Mutex_Lock(channel->Mutex);
        const OpcUa_UInt32 noted = OpcUa_GetTickCount() - c.silenceBefore;
        channel->LastActivity = noted;
        const OpcUa_UInt32 callersTick = noted + c.silenceBefore - c.ticksBeforeTheNote;
        const OpcUa_UInt32 silence = OpcUa_SecureListener_SilenceOf(channel, callersTick);
        const bool silent = OpcUa_SecureListener_IsSilentWithoutSession(channel, callersTick, timeout) != OpcUa_False;
        OpcUa_Mutex_Unlock(channel->Mutex);
        EXPECT_LT(silence, c.silenceBefore + 60000u);
        EXPECT_EQ(silent, c.silent);
    }
    /* With a session the channel is never silent. */
    channel->ActiveSessions = 1;
    channel->LastActivity = OpcUa_GetTickCount() - (timeout + 1000);
    EXPECT_EQ(OpcUa_SecureListener_IsSilentWithoutSession(channel, OpcUa_GetTickCount(), timeout), OpcUa_False);
}

/* The timer retires a renewed channel's previous token once the token's
 * own lifetime and grace ran out (here a first token granted 0 ms, so at
 * the next tick; one of 600000 ms outlives the ticks), while the channel
 * lives on with its new token. */
TEST_F(ChannelManagerTest, TheTimerRetiresAPreviousTokenPastItsLifetime)
{
    const struct {
        OpcUa_UInt32 firstLifetime;
        OpcUa_StatusCode previousAfterTicks;
    } cases[] = {{0, OpcUa_BadSecureChannelTokenUnknown}, {600000, OpcUa_Good}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstLifetime);
        int connection = 0;
        OpcUa_SecureChannel* channel = add(9, &connection);
        for (OpcUa_UInt32 tokenId : {1u, 2u}) {
            OpcUa_ChannelSecurityToken token;
            OpcUa_ChannelSecurityToken_Initialize(&token);
            token.ChannelId = 9;
            token.TokenId = tokenId;
            token.RevisedLifetime = tokenId == 1 ? c.firstLifetime : 600000;
            OpcUa_SecurityKeyset *a = nullptr, *b = nullptr;
            ASSERT_EQ(OpcUa_SecureChannel_DeriveKeys(OpcUa_SecureChannel_Mode_None, nullptr, nullptr, nullptr, &a, &b),
                      OpcUa_Good);
            OpcUa_CryptoProvider* provider = SecureTest::makeProvider(OpcUa_SecurityPolicy_None);
            auto step = tokenId == 1 ? channel->Open : channel->Renew;
            ASSERT_EQ(step(channel, &connection, 1, nullptr, nullptr, a, token, b, provider), OpcUa_Good);
        }
        ASSERT_EQ(channel->GetSecuritySet(channel, 1, nullptr, nullptr, nullptr), OpcUa_Good);
        channel->ReleaseSecuritySet(channel, 1);
        tick(3);
        EXPECT_TRUE(present(9));
        EXPECT_EQ(channel->GetSecuritySet(channel, 1, nullptr, nullptr, nullptr), c.previousAfterTicks);
        if (c.previousAfterTicks == OpcUa_Good) {
            channel->ReleaseSecuritySet(channel, 1);
        }
        ASSERT_EQ(channel->GetSecuritySet(channel, 2, nullptr, nullptr, nullptr), OpcUa_Good);
        channel->ReleaseSecuritySet(channel, 2);
        /* the next case's channel takes the id */
        OpcUa_SecureChannel_Close(channel);
        channel->TransportConnection = OpcUa_Null;
        tick();
        ASSERT_FALSE(present(9));
    }
}

/* The same through the timer, in the order the server met it: the timer
 * reads its tick and waits for the list while a connection thread notes a
 * chunk on a channel without a session (its client is creating one). The
 * channel stays; before, it was closed as silent for 4294967 s. */
TEST_F(ChannelManagerTest, TheTimerKeepsAChannelThatSpokeWhileItWaitedForTheList)
{
    int connection = 0;
    OpcUa_SecureChannel* channel = add(9, &connection);
    channel->State = OpcUa_SecureChannelState_Open;
    channel->LifetimeTicks = 60;
    channel->GraceTicks = 15;
    OpcUa_List_Enter(manager->SecureChannels);
    std::thread timer([this] { tick(); });
    /* The timer has read its tick by now (generously): the note is later. */
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    OpcUa_Mutex_Lock(channel->Mutex);
    channel->LastActivity = OpcUa_GetTickCount();
    OpcUa_Mutex_Unlock(channel->Mutex);
    OpcUa_List_Leave(manager->SecureChannels);
    timer.join();
    EXPECT_TRUE(present(9));
    EXPECT_TRUE(removed.closedConnections.empty());
    EXPECT_EQ(channel->LifetimeTicks, 59u);
}

/* The transport reports a close between the timer taking an expired channel
 * and its closer: the close must still find the channel by its connection
 * (and detach it), or the transport frees a connection the closer then uses. */
struct CloseDuringRemoval {
    OpcUa_SecureListener_ChannelManager* manager = nullptr;
    OpcUa_Handle connection = nullptr;
    OpcUa_StatusCode lookup = OpcUa_Good;
    OpcUa_SecureChannel* held = nullptr;
    bool keepReference = false;
    std::vector<OpcUa_Handle> closerSaw;

    static OpcUa_Void onRemoved(OpcUa_SecureChannel*, OpcUa_Void* data)
    {
        auto* self = static_cast<CloseDuringRemoval*>(data);
        /* What the secure listener's connectionClosed does. */
        self->lookup = OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(
            self->manager, self->connection, &self->held);
        if (OpcUa_IsGood(self->lookup)) {
            OpcUa_SecureListener_ChannelManager_SetTransportConnection(self->manager, self->held, OpcUa_Null);
            if (!self->keepReference) {
                OpcUa_SecureListener_ChannelManager_ReleaseChannel(self->manager, &self->held);
            }
        }
    }
    static OpcUa_Void onClose(OpcUa_SecureChannel* channel, OpcUa_Void* data)
    {
        static_cast<CloseDuringRemoval*>(data)->closerSaw.push_back(channel->TransportConnection);
    }
};

TEST_F(ChannelManagerTest, ACloseDuringRemovalFindsTheChannelAndTheCloserSeesNoConnection)
{
    for (const bool keepReference : {false, true}) {
        SCOPED_TRACE(keepReference ? "reference kept over the tick" : "reference given back at once");
        int connection = 0;
        CloseDuringRemoval order;
        order.manager = manager;
        order.connection = &connection;
        order.keepReference = keepReference;
        manager->ChannelRemovedCallback = &CloseDuringRemoval::onRemoved;
        manager->ChannelRemovedCallbackData = &order;
        manager->ConnectionCloser = &CloseDuringRemoval::onClose;
        manager->ConnectionCloserData = &order;

        OpcUa_SecureChannel* channel = add(7, &connection);
        channel->State = OpcUa_SecureChannelState_Open;
        tick();
        EXPECT_EQ(order.lookup, OpcUa_Good);
        /* The closer ran, but the connection was no longer the channel's. */
        EXPECT_EQ(order.closerSaw, std::vector<OpcUa_Handle>({nullptr}));
        /* Neither handed out by id nor found again by its connection. */
        EXPECT_FALSE(present(7));
        OpcUa_SecureChannel* again = nullptr;
        EXPECT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(manager, &connection, &again),
                  OpcUa_BadNotFound);
        OpcUa_UInt32 count = 0;
        OpcUa_List_GetNumberOfElements(manager->SecureChannels, &count);
        EXPECT_EQ(count, keepReference ? 1u : 0u);
        if (keepReference) {
            /* It waits for the last reference and goes without a second report. */
            tick();
            OpcUa_List_GetNumberOfElements(manager->SecureChannels, &count);
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(OpcUa_SecureListener_ChannelManager_ReleaseChannel(manager, &order.held), OpcUa_Good);
            order.lookup = OpcUa_BadUnexpectedError;
            tick();
            OpcUa_List_GetNumberOfElements(manager->SecureChannels, &count);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(order.lookup, OpcUa_BadUnexpectedError);
            EXPECT_EQ(order.closerSaw.size(), 1u);
        }
    }
}

/* Lookups go through an index kept beside the list. A channel renamed or
 * moved to another connection is found under the new key only; a channel
 * removed by any path of the timer leaves no trace, so that a new channel
 * whose connection object reuses the old address, or that is given the old
 * id, is the one found (a stale entry would hand out the deleted channel). */
TEST_F(ChannelManagerTest, AfterRenameOrRemovalOnlyTheCurrentHolderOfAConnectionOrIdIsFound)
{
    auto byConnection = [this](OpcUa_Handle connection) {
        OpcUa_SecureChannel* found = nullptr;
        if (OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(manager, connection, &found) !=
            OpcUa_Good) {
            return static_cast<OpcUa_SecureChannel*>(nullptr);
        }
        OpcUa_SecureChannel* reference = found;
        OpcUa_SecureListener_ChannelManager_ReleaseChannel(manager, &reference);
        return found;
    };
    auto byId = [this](OpcUa_UInt32 id) {
        OpcUa_SecureChannel* found = nullptr;
        if (OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(manager, id, &found) != OpcUa_Good) {
            return static_cast<OpcUa_SecureChannel*>(nullptr);
        }
        OpcUa_SecureChannel* reference = found;
        OpcUa_SecureListener_ChannelManager_ReleaseChannel(manager, &reference);
        return found;
    };

    int first = 0;
    int second = 0;
    OpcUa_SecureChannel* moved = add(0, &first);
    OpcUa_SecureListener_ChannelManager_SetSecureChannelID(manager, moved, 21);
    EXPECT_EQ(byId(21), moved);
    OpcUa_SecureListener_ChannelManager_SetSecureChannelID(manager, moved, 22);
    EXPECT_EQ(byId(21), nullptr);
    EXPECT_EQ(OpcUa_SecureListener_ChannelManager_IsValidChannelID(manager, 21), OpcUa_Good);
    EXPECT_EQ(byId(22), moved);
    OpcUa_SecureListener_ChannelManager_SetTransportConnection(manager, moved, &second);
    EXPECT_EQ(byConnection(&first), nullptr);
    EXPECT_EQ(byConnection(&second), moved);
    OpcUa_SecureListener_ChannelManager_SetTransportConnection(manager, moved, OpcUa_Null);
    EXPECT_EQ(byConnection(&second), nullptr);
    moved->State = OpcUa_SecureChannelState_Closed;
    tick();

    enum class Removal { ClosedAndDetached, ExpiredAndClosedByTheCloser, ExpiredAndLastReferenceGivenBack };
    const struct {
        Removal removal;
        const char* name;
    } cases[] = {
        {Removal::ClosedAndDetached, "closed, its connection detached"},
        {Removal::ExpiredAndClosedByTheCloser, "expired with its connection, closed by the closer"},
        {Removal::ExpiredAndLastReferenceGivenBack, "expired, removed once its last reference went"},
    };
    OpcUa_UInt32 id = 30;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ++id;
        int connection = 0;
        OpcUa_SecureChannel* old = add(id, &connection);
        ASSERT_EQ(byConnection(&connection), old);
        switch (each.removal) {
        case Removal::ClosedAndDetached:
            OpcUa_SecureListener_ChannelManager_SetTransportConnection(manager, old, OpcUa_Null);
            old->State = OpcUa_SecureChannelState_Closed;
            tick();
            break;
        case Removal::ExpiredAndClosedByTheCloser:
            old->State = OpcUa_SecureChannelState_Open;
            tick();
            break;
        case Removal::ExpiredAndLastReferenceGivenBack: {
            /* The closer's close is reported back while someone still holds
             * the channel: it goes at a later tick, after the release. */
            struct Holder {
                OpcUa_SecureListener_ChannelManager* manager;
                OpcUa_SecureChannel* held;
                static OpcUa_Void onClose(OpcUa_SecureChannel* channel, OpcUa_Void* data)
                {
                    auto* self = static_cast<Holder*>(data);
                    OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(
                        self->manager, channel->TransportConnection, &self->held);
                    OpcUa_SecureListener_ChannelManager_SetTransportConnection(self->manager, channel, OpcUa_Null);
                }
            } holder{manager, nullptr};
            manager->ConnectionCloser = &Holder::onClose;
            manager->ConnectionCloserData = &holder;
            old->State = OpcUa_SecureChannelState_Open;
            tick();
            manager->ConnectionCloser = &Removed::onClose;
            manager->ConnectionCloserData = &removed;
            ASSERT_EQ(holder.held, old);
            OpcUa_UInt32 listed = 0;
            OpcUa_List_GetNumberOfElements(manager->SecureChannels, &listed);
            EXPECT_EQ(listed, 1u);
            EXPECT_EQ(OpcUa_SecureListener_ChannelManager_ReleaseChannel(manager, &holder.held), OpcUa_Good);
            tick();
            break;
        }
        }
        OpcUa_UInt32 count = 0;
        OpcUa_List_GetNumberOfElements(manager->SecureChannels, &count);
        ASSERT_EQ(count, 0u) << "the old channel must be deleted before its address and id are reused";

        OpcUa_SecureChannel* fresh = add(id, &connection);
        EXPECT_EQ(byConnection(&connection), fresh);
        EXPECT_EQ(byId(id), fresh);
        EXPECT_EQ(OpcUa_SecureListener_ChannelManager_IsValidChannelID(manager, id), OpcUa_BadSecureChannelIdInvalid);
        /* The new one lets go of both keys: nothing is found under them. */
        OpcUa_SecureListener_ChannelManager_SetTransportConnection(manager, fresh, OpcUa_Null);
        OpcUa_SecureListener_ChannelManager_SetSecureChannelID(manager, fresh, 0);
        EXPECT_EQ(byConnection(&connection), nullptr);
        EXPECT_EQ(byId(id), nullptr);
        EXPECT_EQ(OpcUa_SecureListener_ChannelManager_IsValidChannelID(manager, id), OpcUa_Good);
        fresh->State = OpcUa_SecureChannelState_Closed;
        tick();
    }
}

/* Two listed channels may name the same connection or id for a while (a
 * channel on its way out still names a connection object whose address a
 * new connection reuses): a lookup hands out the newest, as a walk of the
 * list did, never the older one (whose chunks would close the newcomer's
 * connection). */
TEST_F(ChannelManagerTest, UnderAKeyTwoChannelsShareTheNewestIsFound)
{
    for (const bool byConnection : {true, false}) {
        SCOPED_TRACE(byConnection ? "by connection" : "by id");
        int connection = 0;
        int other = 0;
        std::vector<OpcUa_SecureChannel*> added;
        auto expectNewest = [&](const char* when) {
            OpcUa_SecureChannel* found = nullptr;
            ASSERT_EQ(byConnection
                          ? OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(manager, &connection, &found)
                          : OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(manager, 50, &found),
                      OpcUa_Good);
            EXPECT_EQ(found, added.back()) << when;
            OpcUa_SecureListener_ChannelManager_ReleaseChannel(manager, &found);
        };
        for (int i = 0; i < 4; ++i) {
            /* ids 40.., or one id over connections of their own */
            added.push_back(byConnection ? add(40 + i, &connection) : add(50, i == 0 ? &connection : &other));
            expectNewest("a channel added");
        }
        /* each older one filed again (a new token or connection files a
         * channel anew), which moves it within the index's entries */
        for (size_t older = 0; older + 1 < added.size(); ++older) {
            OpcUa_SecureListener_ChannelManager_SetSecureChannelID(manager, added[older], added[older]->SecureChannelId);
            expectNewest("an older channel filed again");
        }
        for (OpcUa_SecureChannel* each : added) {
            OpcUa_SecureListener_ChannelManager_SetTransportConnection(manager, each, OpcUa_Null);
            each->State = OpcUa_SecureChannelState_Closed;
        }
        tick();
    }
}

TEST_F(ChannelManagerTest, DeletingTheManagerDeletesChannelsWithoutReport)
{
    add(1);
    add(2)->State = OpcUa_SecureChannelState_Open;
    OpcUa_SecureListener_ChannelManager_Delete(&manager);
    EXPECT_EQ(manager, nullptr);
    EXPECT_TRUE(removed.ids.empty());
    EXPECT_TRUE(removed.closedConnections.empty());
}

TEST(PolicyManagerTest, WholeCaseSensitiveUrisAndSharedModeBits)
{
    StackScope stack;
    ASSERT_TRUE(stack.ok());
    OpcUa_SecureListener_PolicyManager* policies = nullptr;
    ASSERT_EQ(OpcUa_SecureListener_PolicyManager_Create(&policies), OpcUa_Good);
    const char* sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    OpcUa_Endpoint_SecurityPolicyConfiguration offered{};
    OpcUa_String_AttachReadOnly(&offered.sSecurityPolicyUri, sha256);
    offered.uMessageSecurityModes = 2 | 4;
    ASSERT_EQ(OpcUa_SecureListener_PolicyManager_AddSecurityPolicyConfiguration(policies, &offered), OpcUa_Good);

    struct Case {
        const char* uri;
        OpcUa_UInt16 modes;
        OpcUa_StatusCode policy;
        OpcUa_StatusCode configuration;
    } cases[] = {
        {sha256, 4, OpcUa_Good, OpcUa_Good},
        {sha256, 1 | 2, OpcUa_Good, OpcUa_Good},
        {sha256, 1, OpcUa_Good, OpcUa_BadSecurityModeRejected},
        {"http://opcfoundation.org/UA/SecurityPolicy#basic256sha256", 4, OpcUa_BadSecurityPolicyRejected,
         OpcUa_BadSecurityPolicyRejected},
        {"http://opcfoundation.org/UA/SecurityPolicy#Basic256", 4, OpcUa_BadSecurityPolicyRejected,
         OpcUa_BadSecurityPolicyRejected},
        {"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha2567", 4, OpcUa_BadSecurityPolicyRejected,
         OpcUa_BadSecurityPolicyRejected},
    };
    for (const Case& c : cases) {
        OpcUa_Endpoint_SecurityPolicyConfiguration asked{};
        OpcUa_String_AttachReadOnly(&asked.sSecurityPolicyUri, c.uri);
        asked.uMessageSecurityModes = c.modes;
        EXPECT_EQ(OpcUa_SecureListener_PolicyManager_IsValidSecurityPolicy(policies, &asked), c.policy) << c.uri;
        EXPECT_EQ(OpcUa_SecureListener_PolicyManager_IsValidSecurityPolicyConfiguration(policies, &asked),
                  c.configuration)
            << c.uri << " modes " << c.modes;
    }
    OpcUa_SecureListener_PolicyManager_Delete(&policies);
    EXPECT_EQ(policies, nullptr);
}

/* References are given back without the list's mutex (a request's message
 * and a response's stream, on any thread) while look-ups take them under it
 * and the timer decides removals by the count under it. Holders on three
 * threads take a reference by look-up, add one as a holder does, use the
 * channel and give both back while the timer ticks; first with a reference
 * kept aside (the closed channel must stay), then without (it may go at any
 * tick, but never under a holder: AddressSanitizer would see the use after
 * its free). Once every holder stopped, the next tick removes it.
 * ThreadSanitizer reports a race here when the count is given back as a
 * plain field without the lock. */
TEST_F(ChannelManagerTest, ReferencesGivenBackWithoutTheListLockWhileTheTimerDecidesRemovals)
{
    OpcUa_SecureChannel* channel = add(7);
    channel->State = OpcUa_SecureChannelState_Closed;
    OpcUa_SecureChannel* kept = nullptr;
    ASSERT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(manager, 7, &kept), OpcUa_Good);

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<int> failures{0};
    auto holder = [&] {
        for (int i = 0; i < 1500 && !stop; ++i) {
            OpcUa_SecureChannel* found = nullptr;
            if (OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(manager, 7, &found) != OpcUa_Good) {
                return; /* removed: only once nothing was held */
            }
            OpcUa_SecureChannel_AddReference(found);
            OpcUa_SecureChannel* second = found;
            OpcUa_Mutex_Lock(found->Mutex);
            failures += found->SecureChannelId == 7 ? 0 : 1;
            OpcUa_Mutex_Unlock(found->Mutex);
            failures += OpcUa_SecureListener_ChannelManager_ReleaseChannel(manager, &found) == OpcUa_Good ? 0 : 1;
            OpcUa_Mutex_Lock(second->Mutex);
            failures += second->State == OpcUa_SecureChannelState_Closed ? 0 : 1;
            OpcUa_Mutex_Unlock(second->Mutex);
            failures += OpcUa_SecureListener_ChannelManager_ReleaseChannel(manager, &second) == OpcUa_Good ? 0 : 1;
            ++rounds;
        }
    };
    std::thread timer([&] {
        while (!stop) {
            tick();
        }
    });
    {
        std::vector<std::thread> holders;
        for (int i = 0; i < 3; ++i) {
            holders.emplace_back(holder);
        }
        for (std::thread& each : holders) {
            each.join();
        }
    }
    EXPECT_EQ(rounds.load(), 3 * 1500);
    EXPECT_TRUE(present(7));
    ASSERT_EQ(OpcUa_SecureListener_ChannelManager_ReleaseChannel(manager, &kept), OpcUa_Good);
    {
        std::vector<std::thread> holders;
        for (int i = 0; i < 3; ++i) {
            holders.emplace_back(holder);
        }
        for (std::thread& each : holders) {
            each.join();
        }
    }
    stop = true;
    timer.join();
    EXPECT_EQ(failures.load(), 0);
    tick();
    EXPECT_FALSE(present(7));
    OpcUa_UInt32 count = 1;
    OpcUa_List_GetNumberOfElements(manager->SecureChannels, &count);
    EXPECT_EQ(count, 0u);
}

} // namespace

}  // namespace channelmanager_test
