/*
 * Walks one event record through creation for a receiver, destruction and reuse, watching the
 * receiver's reference count and what the record's free function gets to see. The test runs first
 * between Statics::init and Statics::uninit, where a destroyed record goes idle in the event
 * server, and then once more with the statics down. The free function reports through two
 * file-level variables, which are read after the destroy call.
 */
#include <gtest/gtest.h>

#include "core/application/qxevent.h"
#include "qx_statics.h"

namespace qxevent_test {

namespace {

class Receiver : public IEventReceiver {
public:
    void addRefInterface() const override { ++references; }
    void releaseInterface() const override { --references; }
    void processEvent(QxEvent*) override {}
    // Mutable because the interface declares its reference methods const, yet they have to count
    // here.
    mutable int references = 0;
};

uint32_t g_freedType = 0;
uint64_t g_freedArgument = 0;
void recordFree(QxEvent* event) {
    g_freedType = event->m_typeCode;
    g_freedArgument = event->m_argument1;
}

void expectCleared(const QxEvent& event) {
    EXPECT_EQ(event.m_typeCode, 0u);
    EXPECT_EQ(event.m_argument1, 0u);
    EXPECT_EQ(event.m_argument2, 0u);
    EXPECT_EQ(event.m_argument3, 0u);
    EXPECT_EQ(event.m_freeFunction, nullptr);
    EXPECT_EQ(event.m_pNext, nullptr);
    EXPECT_EQ(event.m_pPrevious, nullptr);
}

}  // namespace

TEST(QxEvent, RecordsComeFromThePoolBoundToTheirReceiver) {
    ASSERT_EQ(static_cast<unsigned int>(Statics::init()), OpcUa_Good);
    Receiver receiver;
    EXPECT_EQ(QxEvent::createEvent(nullptr), nullptr);
    QxEvent::destroyEvent(nullptr);

    QxEvent* event = QxEvent::createEvent(&receiver);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->getEventReceiver(), &receiver);
    // The record holds one reference on its receiver from creation until destroyEvent, which
    // brings the count back to 0.
    EXPECT_EQ(receiver.references, 1);
    expectCleared(*event);
    event->m_typeCode = 5;
    event->m_argument1 = 0x80AF0000u;
    event->m_freeFunction = recordFree;

    QxEvent::destroyEvent(event);
    EXPECT_EQ(receiver.references, 0);
    // The free function still saw what the record carried.
    EXPECT_EQ(g_freedType, 5u);
    EXPECT_EQ(g_freedArgument, 0x80AF0000u);
    EXPECT_EQ(s_EventServer->idleCount(), 1u);

    QxEvent* again = QxEvent::createEvent(&receiver);
    // The same address shows that the idle record was reused, so the type 5, the argument and the
    // free function set above must be gone from it.
    EXPECT_EQ(again, event);
    expectCleared(*again);
    QxEvent::destroyEvent(again);
    EXPECT_EQ(Statics::uninit(), static_cast<tagEnumStatusCode>(OpcUa_Good));

    // With the statics down records are made and freed directly.
    g_freedType = 0;
    QxEvent* direct = QxEvent::createEvent(&receiver);
    ASSERT_NE(direct, nullptr);
    direct->m_typeCode = 9;
    direct->m_freeFunction = recordFree;
    QxEvent::destroyEvent(direct);
    EXPECT_EQ(g_freedType, 9u);
    EXPECT_EQ(receiver.references, 0);
}

}  // namespace qxevent_test
