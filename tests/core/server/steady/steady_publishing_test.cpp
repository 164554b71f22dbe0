/* A running subscription builds and frees its messages without allocating
 * per notification: the records come from the pools and go back to them.
 * This program replaces the global operator new to count the allocations
 * of the calling thread while a test asks it to, which is why it stands
 * apart from the other server tests. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "core/server/subscription_fixture.h"

namespace {
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;

void* Allocate(std::size_t size) noexcept {
    if (t_counting) ++t_allocations;
    return std::malloc(size != 0 ? size : 1);
}
}  // namespace

void* operator new(std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

class SteadyPublishing : public PublishingCycle {};

// One publishing period with a message of the queued values, counting the allocations on this thread.
size_t CountedRound(QxServerSubscription* s) {
    t_allocations = 0;
    t_counting = true;
    EXPECT_EQ(s->publishingTimerExpired(), QxServerSubscription::ReadyToPublish);
    KwCmnPointer<ServerNotificationMessage> message;
    bool more = false;
    EXPECT_EQ(code(s->publish(message, more)), OpcUa_Good);
    const uint64_t notifications = message.isNull() ? 0 : message->getNotificationCount();
    message = nullptr;  // the last reference: the records go back to their pools
    t_counting = false;
    EXPECT_GT(notifications, 0u);
    return t_allocations;
}

TEST_F(SteadyPublishing, MessagesOfOneOrFortyValuesAllocateAlike) {
    KwCmnPointer<QxServerSubscription> s = cycling();
    std::vector<KwCmnPointer<HandleItem>> items;
    for (unsigned int i = 0; i < 4; ++i) items.push_back(item(s.get(), 100 + i));
    // Log records are formatted per message; they are not what is measured here.
    NaltoUtil::Logger::instance()->disableTraceLevel(NaltoUtil::TraceGroup::Core, NaltoUtil::TraceLevel::All);

    auto round = [&](int values) {
        for (const KwCmnPointer<HandleItem>& i : items)
            for (int v = 0; v < values; ++v) queue(i.get(), v);
        return CountedRound(s.get());
    };
    for (int warm = 0; warm < 3; ++warm) round(10);  // the pools grow to what a message needs
    const size_t one = round(1);
    const size_t forty = round(10);
    const size_t again = round(1);
    EXPECT_EQ(forty, one);
    EXPECT_EQ(again, one);
    // Per message: the message object itself, nothing per value.
    EXPECT_LE(one, 2u);
    RecordProperty("AllocationsPerMessage", static_cast<int>(one));
}

}  // namespace
