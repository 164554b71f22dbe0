/*
 * Exercises event nodes, conditions and node-less notifications, together with the registry that
 * finds conditions by EventId. Tests build nodes through the fixture, set fields, report them, and
 * then compare status codes, field values, reference counts and the registry map. A reported base
 * event carries a 16-byte EventId and stays out of the registry, while a reported condition takes
 * the next number of the registry's sequence and is entered under it. The registry is one shared
 * instance, so the expected numbers depend on how many events drew from it earlier in the test.
 * Numbers and EventId bytes convert least significant byte first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/server/qxserverchangeevents.h"
#include "core/server/qxcontentfilterevaluator.h"
#include "core/types/filterstructs.h"
#include "event_fixture.h"
#include "filter_builder.h"
#include "qx_memory.h"

namespace baseevent_test {

namespace {

using EventFieldList = QxServerEventMonitoredItem::EventFieldList;

// Gives an empty vector for a value of another type, for an array and for a ByteString without
// data, so an empty result alone does not tell these apart. Callers that expect bytes compare the
// size or the content as well.
std::vector<unsigned char> Bytes(const ValueStruct& value) {
    if (value.getDataType() != ValueStruct::DataTypeByteString || value.getArrayType() != ValueStruct::ArrayTypeScalar)
        return {};
    const ByteStringStruct* bytes = static_cast<const ByteStringStruct*>(value.getScalarRecord());
    if (bytes == nullptr || bytes->getData() == nullptr) return {};
    return std::vector<unsigned char>(bytes->getData(), bytes->getData() + bytes->getLength());
}

// Takes the text and drops the locale, so comparisons made through it hold for the wording alone.
std::string TextOf(const LocalizedTextStruct& text) {
    std::string out, locale;
    text.getTranslation(out, locale);
    return out;
}

// A condition that says when it is freed.
class WatchedCondition : public QxServerCondition {
public:
    // Runs when the last counted reference goes, which makes a leaked reference visible to the
    // test. The flag it writes must outlive the condition, so a test declares the flag before the
    // pointer.
    ~WatchedCondition() override {
        if (m_gone != nullptr) *m_gone = true;
    }
    // Not owned. While it is null the destructor reports nothing.
    bool* m_gone = nullptr;
};

// Adds the event types to what EventTest prepares. gtest calls SetUp before each test body, so
// each test starts with the types in place and can create events at once.
class BaseEvents : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        buildEventTypes();
    }

    // A condition whose EventId holds the number, entered in the registry.
    KwCmnPointer<QxServerCondition> registered(unsigned int number) {
        // The node id is offset by 1000 so that it stays apart from the small ids the tests pick
        // themselves. Two calls with the same number would ask for the same node id. The EventId
        // has to be written before addEvent, because the registry takes its key from it and
        // refuses an event whose EventId is empty or 0.
        KwCmnPointer<QxServerCondition> c = eventNode<QxServerCondition>(1000 + number, "Registered");
        EXPECT_EQ(code(EventRegistry::setEventId(c.get(), number)), OpcUa_Good);
        EXPECT_TRUE(EventRegistry::instance()->addEvent(c.get())) << number;
        return c;
    }

    // Writes straight to the variable and so goes around the typed setters. Tests use it to plant
    // a value of the wrong type or shape and then see the typed getters refuse it.
    static tagEnumStatusCode writeRaw(QxServerVariable* variable, const ValueStruct& value) {
        DataValueStruct data;
        data.m_value.set(value, false);
        return variable->setDataValue_API(&data);
    }
};

}  // namespace

// The sequence hands out the number after the last one and steps over those in use. With 5 and 6
// registered and 4 as the last number, the answers are 7 and 8. Past 0xFFFFFFFF it answers 0 once,
// a number addEvent refuses, and then goes on from 1, or from 3 when 1 and 2 are registered.
TEST_F(BaseEvents, EventNumbersSkipRegisteredOnesAndWrapOnce) {
    struct Case {
        const char* name;
        std::vector<unsigned int> registered;
        // The number the sequence is told it gave last; 0 leaves the counter of the new registry
        // as it is.
        unsigned int last;
        std::vector<unsigned int> answers;
    } cases[] = {
        {"a new registry", {}, 0, {1, 2}},
        {"past registered numbers", {5, 6}, 4, {7, 8}},
        {"the wrap answers 0 once", {}, 0xFFFFFFFFu, {0, 1, 2}},
        {"after the wrap, past registered numbers", {1, 2}, 0xFFFFFFFEu, {0xFFFFFFFFu, 0, 3}},
    };
    for (const Case& c : cases) {
        // Each case needs a new counter and an empty map, otherwise the numbers drawn by the case
        // before would shift the answers. The instance is fetched again below for the same reason.
        EventRegistry::destroy();
        std::vector<KwCmnPointer<QxServerCondition>> held;
        for (unsigned int number : c.registered) held.push_back(registered(number));
        EventRegistry* registry = EventRegistry::instance();
        // Set after the conditions are registered and before the first draw, so the first
        // candidate is the number right after this one.
        if (c.last != 0) registry->setLastEventId(c.last);
        for (unsigned int expected : c.answers) EXPECT_EQ(registry->getNextFreeEventId(), expected) << c.name;
        for (auto& h : held) h->clear();
    }
}

// An event gets in when its EventId is exactly four bytes, not zero, not in use, and the event is
// not registered yet. Each refusal must leave both sides alone: the map keeps its single entry and
// the refused event keeps the registered number 0.
TEST_F(BaseEvents, AConditionIsEnteredOnlyUnderAFreeFourByteEventIdOfItsOwn) {
    KwCmnPointer<QxServerCondition> first = registered(9);
    EventRegistry* registry = EventRegistry::instance();
    KwCmnPointer<QxServerCondition> bare(new QxServerCondition());  // no EventId variable at all
    KwCmnPointer<QxServerCondition> sameNumber = eventNode<QxServerCondition>(2, "Same");
    ASSERT_EQ(code(EventRegistry::setEventId(sameNumber.get(), 9)), OpcUa_Good);
    // The first four of these sixteen bytes would read as 0x04030201, a free number other than 0.
    // The refusal therefore has to come from the length and not from the number.
    KwCmnPointer<QxServerCondition> guid = eventNode<QxServerCondition>(3, "Guid");
    const unsigned char sixteen[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(code(guid->setEventId_API(16, sixteen)), OpcUa_Good);
    // Its EventId variable exists but is left without a value, unlike the bare condition above,
    // which has no such variable.
    KwCmnPointer<QxServerCondition> empty = eventNode<QxServerCondition>(4, "Empty");
    KwCmnPointer<QxServerCondition> zero = eventNode<QxServerCondition>(5, "Zero");
    ASSERT_EQ(code(EventRegistry::setEventId(zero.get(), 0)), OpcUa_Good);
    struct Case {
        const char* name;
        QxServerBaseEvent* event;
    } cases[] = {{"no EventId variable", bare.get()}, {"a 16-byte EventId", guid.get()},
                 {"an empty EventId", empty.get()},   {"the number 0", zero.get()},
                 {"registered already", first.get()}, {"the number is taken", sameNumber.get()},
                 {"null", nullptr}};
    for (const Case& c : cases) {
        EXPECT_FALSE(registry->addEvent(c.event)) << c.name;
        EXPECT_EQ(registry->getEventMap().size(), 1u) << c.name;
        // The first condition is left out because it rightly keeps its number 9, checked after the
        // loop, and the null case has no object to ask.
        if (c.event != nullptr && c.event != first.get()) {
            EXPECT_EQ(c.event->getRegisteredEventNumber(), 0u) << c.name;
        }
    }
    EXPECT_EQ(first->getRegisteredEventNumber(), 9u);
    EXPECT_EQ(registry->getEvent(9u).get(), first.get());
    // Removal leaves the EventId as it is; a second removal finds nothing.
    EXPECT_TRUE(registry->removeEvent(first.get()));
    // The event is no longer known to the registry although its EventId still holds 9, so
    // membership is not judged by the EventId alone.
    EXPECT_FALSE(registry->removeEvent(first.get()));
    EXPECT_EQ(first->getEventIdInt(), 9u);
    EXPECT_TRUE(registry->getEvent(9u).isNull());
}

// The number 0x04030201 is stored as the bytes 1, 2, 3, 4, so a look-up by exactly these bytes
// finds the condition. Reading an EventId as a number is more lenient than looking it up: it
// accepts other lengths too.
TEST_F(BaseEvents, LookUpByEventIdAndTheEventIdAsANumber) {
    KwCmnPointer<QxServerCondition> c = registered(0x04030201);
    // Taken before the look-up, so that the difference of one below is the reference held by the
    // returned pointer. That reference keeps a found event alive for its caller.
    const long before = c->getRefCount();
    const unsigned char four[4] = {1, 2, 3, 4};
    ByteStringStruct id(4, four);
    KwCmnPointer<QxServerBaseEvent> found = EventRegistry::instance()->getEvent(&id);
    EXPECT_EQ(found.get(), c.get());
    EXPECT_EQ(c->getRefCount(), before + 1);
    found = nullptr;

    const unsigned char other[4] = {1, 2, 3, 5};
    const unsigned char sixteen[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Two of these share bytes with the registered EventId: one is its first three bytes, the
    // other is sixteen bytes long and begins with all four. Both must miss, so a match needs the
    // full length and not a common beginning.
    ByteStringStruct unknown(4, other), three(3, four), guid(16, sixteen), empty;
    for (const ByteStringStruct* miss : {&unknown, &three, &guid, &empty, static_cast<ByteStringStruct*>(nullptr)})
        EXPECT_TRUE(EventRegistry::instance()->getEvent(miss).isNull());

    // At most the first four bytes count, the first being the lowest: {1, 2} gives 1 + 2 * 256 =
    // 513, and sixteen bytes give the same number as their first four. No bytes give 0. The number
    // alone therefore does not show that an EventId has the four-byte form.
    struct Case {
        std::vector<unsigned char> bytes;
        unsigned int number;
    } cases[] = {{{1, 2}, 513u},
                 {{1, 2, 3, 4}, 0x04030201u},
                 {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 0x04030201u},
                 {{}, 0u}};
    KwCmnPointer<QxServerBaseEvent> e = eventNode<QxServerBaseEvent>(7, "Event");
    for (const Case& k : cases) {
        ASSERT_EQ(code(e->setEventId_API(static_cast<unsigned int>(k.bytes.size()), k.bytes.data())), OpcUa_Good);
        EXPECT_EQ(e->getEventIdInt(), k.number) << k.bytes.size();
    }
    // Four characters have the right length, but a String is not a ByteString, so both ways of
    // reading the number answer 0.
    ValueStruct text;
    text.setString("abcd");
    ASSERT_EQ(code(writeRaw(e->getEventIdVar().get(), text)), OpcUa_Good);
    EXPECT_EQ(e->getEventIdInt(), 0u);
    EXPECT_EQ(EventRegistry::getEventId(e.get()), 0u);
}

// The registry holds a counted reference: taking the node out of the address space must let the condition go.
TEST_F(BaseEvents, ClearAndNodeRemovalTakeTheConditionOutOfTheRegistry) {
    // Declared ahead of the pointer, so it still exists whenever the condition's destructor writes
    // to it.
    bool gone = false;
    KwCmnPointer<WatchedCondition> watched(new WatchedCondition());
    watched->m_gone = &gone;
    watched->m_nodeId.setNumeric_API(2, 60);
    ASSERT_EQ(code(watched->init_API(nullptr)), OpcUa_Good);
    // Reporting is what draws a number for the condition and enters it; before that it has no
    // entry.
    ASSERT_EQ(code(watched->report_API(m_server.get())), OpcUa_Good);
    // Kept in a local because the removal resets the condition's own copy to 0, and the look-up
    // afterwards still needs the old number.
    const unsigned int number = watched->getRegisteredEventNumber();
    ASSERT_NE(number, 0u);
    // The pointer returned here is a temporary that ends with the statement. Holding it in a
    // variable would keep the condition alive and spoil the check of the flag below.
    ASSERT_EQ(EventRegistry::instance()->getEvent(number).get(), watched.get());

    ASSERT_EQ(code(watched->remove_API(false)), OpcUa_Good);
    EXPECT_TRUE(EventRegistry::instance()->getEvent(number).isNull());
    EXPECT_EQ(watched->getRegisteredEventNumber(), 0u);
    EXPECT_TRUE(EventRegistry::instance()->getEventMap().empty());
    // Gives up the test's own reference. The destructor runs at this point provided that neither
    // the registry nor the address space kept one.
    watched = nullptr;
    EXPECT_TRUE(gone) << "the registry still holds the removed condition";

    // clear_API does the same; on an event that was never reported it changes nothing.
    KwCmnPointer<QxServerCondition> other = eventNode<QxServerCondition>(61, "Other");
    KwCmnPointer<QxServerCondition> kept = eventNode<QxServerCondition>(62, "Kept");
    // Stays unreported, so clearing it must leave the two registered conditions where they are.
    KwCmnPointer<QxServerCondition> silent = eventNode<QxServerCondition>(64, "Silent");
    ASSERT_EQ(code(kept->report_API(nullptr)), OpcUa_Good);
    ASSERT_EQ(code(other->report_API(nullptr)), OpcUa_Good);
    silent->clear_API();
    EXPECT_EQ(EventRegistry::instance()->getEventMap().size(), 2u);
    other->clear_API();
    EXPECT_EQ(EventRegistry::instance()->getEventMap().size(), 1u);
    EXPECT_EQ(EventRegistry::instance()->getEventMap().begin()->second.get(), kept.get());

    // A registry torn down while it holds a condition lets it go too.
    const long count = kept->getRefCount();
    // Destroying the registry drops its one reference to the condition and sets the condition's
    // registered number back to 0. The condition itself lives on through the test's pointer.
    EventRegistry::destroy();
    EXPECT_EQ(kept->getRefCount(), count - 1);
    EXPECT_EQ(kept->getRegisteredEventNumber(), 0u);
}

/* The base node's one look-up by browse path that the event properties and
 * the registry's EventId both go through: a variable is read and written
 * whole; anything else there (an Object, a node of the Variable class that
 * is not a variable, nothing) answers BadInvalidState and hands out and
 * writes nothing. */
TEST_F(BaseEvents, ChildVariableValuesByBrowsePath) {
    // Builds one target for each outcome: a variable directly under the event, a variable two
    // steps down, an Object, and a node that has the Variable class without being a variable.
    // Reads and writes must agree on the status for every path.
    KwCmnPointer<QxServerBaseEvent> e = eventNode<QxServerBaseEvent>(80, "Event");
    KwCmnPointer<QxServerObject> folder = object(2, 81, "Folder");
    ASSERT_EQ(link(e.get(), 47, folder.get()), OpcUa_Good);
    KwCmnPointer<QxServerVariable> deep(new QxServerVariable());
    deep->m_nodeId.setNumeric_API(2, 82);
    QualifiedNameStruct deepName("Deep", 2);
    deep->setBrowseName_API(&deepName);
    ASSERT_EQ(code(m_root->addNode(deep.get())), OpcUa_Good);
    ASSERT_EQ(link(folder.get(), 46, deep.get()), OpcUa_Good);
    KwCmnPointer<QxServerBaseNode> fake = node(QxNodeClass::Variable, 83, "Fake");
    ASSERT_EQ(link(e.get(), 47, fake.get()), OpcUa_Good);

    // A step is written as namespace index, colon and name, with a slash between steps; without an
    // index the namespace is 0. The last path has an empty step in the middle and is refused,
    // although its first step does name a variable.
    struct Case {
        const char* path;
        unsigned int status;
    } cases[] = {
        {"Severity", OpcUa_Good},           // a property, namespace 0 by default
        {"2:Folder/2:Deep", OpcUa_Good},    // two steps, the second below an Object
        {"2:Folder", OpcUa_BadInvalidState},  // an Object
        {"2:Fake", OpcUa_BadInvalidState},    // of the Variable class, but no variable
        {"2:Severity", OpcUa_BadInvalidState},  // the right name in another namespace
        {"Nothing", OpcUa_BadInvalidState},
        {"Severity//x", OpcUa_BadInvalidState},
    };
    // Each case writes a number of its own, from 1001 upwards, so a value left by an earlier case
    // cannot pass for the one just written.
    unsigned int next = 1000;
    for (const Case& c : cases) {
        DataValueStruct written;
        // Severity accepts a UInt32 here although its typed accessors work with a 16-bit number.
        // This route stores the value as given, without converting it to the type the property
        // normally has.
        written.m_value.setUInt32(++next);
        // A status other than Good shows that the whole data value travels, status included, and
        // not just the value.
        written.m_statusCode = QxStatus(OpcUa_UncertainInitialValue);
        written.m_sourceTimestamp = DateTimeStruct(0x01D0000000000000ull);  // the server timestamp is left zero
        EXPECT_EQ(code(e->setVariableValue(std::string(c.path), written)), c.status) << c.path;
        DataValueStruct read;
        // Seeded with a String, which differs from the UInt32 that is written. If the type is
        // still String after a refused read, nothing was handed out.
        read.m_value.setString("untouched");
        EXPECT_EQ(code(e->getVariableValue(std::string(c.path), read)), c.status) << c.path;
        if (c.status != OpcUa_Good) {
            EXPECT_EQ(read.m_value.getDataType(), ValueStruct::DataTypeString) << c.path;
            continue;
        }
        ASSERT_EQ(read.m_value.getDataType(), ValueStruct::DataTypeUInt32) << c.path;
        EXPECT_EQ(read.m_value.getUInt32(), next) << c.path;
        EXPECT_EQ(code(read.m_statusCode), OpcUa_UncertainInitialValue) << c.path;
        EXPECT_EQ(read.m_sourceTimestamp, written.m_sourceTimestamp) << c.path;
        EXPECT_NE(read.m_serverTimestamp.getValue(), 0u) << c.path << ": the write stamps a zero server time";
    }
    // Deep is the second case, so it was given 1002. The refused writes that followed, 1003 to
    // 1007, did not reach it.
    EXPECT_EQ(deep->getDataValue().m_value.getUInt32(), 1002u);

    // The same by one QualifiedName, for the generic event operations.
    QualifiedNameStruct severity("Severity", 0), folderName("Folder", 2), other("Severity", 2);
    const struct {
        const char* name;
        const QualifiedNameStruct* qualified;
        unsigned int status;
    } names[] = {{"Severity", &severity, OpcUa_Good},
                 {"an Object", &folderName, OpcUa_BadInvalidState},
                 {"another namespace", &other, OpcUa_BadInvalidState},
                 {"null", nullptr, OpcUa_BadInvalidState}};
    for (const auto& n : names) {
        DataValueStruct written;
        // Puts a UInt16 back into Severity, which held a UInt32 from the loop above; the typed
        // getter further down would refuse the other type.
        written.m_value.setUInt16(600);
        EXPECT_EQ(code(e->setVariableValue(n.qualified, written)), n.status) << n.name;
        DataValueStruct read;
        EXPECT_EQ(code(e->getVariableValue(n.qualified, read)), n.status) << n.name;
        if (n.status == OpcUa_Good) {
            unsigned short value = 0;
            EXPECT_EQ(code(e->getSeverity_API(&value)), OpcUa_Good);
            EXPECT_EQ(value, 600);
        }
    }
    // The registry reads and writes the EventId through the same look-up: a node without one has none.
    EXPECT_EQ(code(EventRegistry::setEventId(folder.get(), 5)), OpcUa_BadInvalidState);
    // The answer 0 means that there is no usable EventId. It is the same for a node without the
    // variable and for a null node, and 0 is also a number that cannot be registered.
    EXPECT_EQ(EventRegistry::getEventId(folder.get()), 0u);
    EXPECT_EQ(code(EventRegistry::setEventId(nullptr, 5)), OpcUa_BadInvalidState);
    EXPECT_EQ(EventRegistry::getEventId(nullptr), 0u);
    ASSERT_EQ(code(EventRegistry::setEventId(e.get(), 0x01020304u)), OpcUa_Good);
    EXPECT_EQ(EventRegistry::getEventId(e.get()), 0x01020304u);
    NodeIdStruct source = Id(2, 30), read;
    ASSERT_EQ(code(EventRegistry::setSourceNode(e.get(), source)), OpcUa_Good);
    ASSERT_EQ(code(e->getSourceNode_API(&read)), OpcUa_Good);
    EXPECT_EQ(read, source);
    // The folder has no SourceNode variable beneath it, so the write is refused in the same way as
    // the EventId above.
    EXPECT_EQ(code(EventRegistry::setSourceNode(folder.get(), source)), OpcUa_BadInvalidState);
}

// Out parameters are mostly seeded with something other than the default, so a getter that answers
// Good without writing would be caught.
TEST_F(BaseEvents, InitialisationGivesTheDefaultFields) {
    // Taken before the event is created, which makes it a lower bound for the Time the
    // initialisation sets.
    const DateTimeStruct before = DateTimeStruct::utcNow();
    KwCmnPointer<QxServerBaseEvent> e = eventNode<QxServerBaseEvent>(10, "Event");
    EXPECT_EQ(e->getApiObjectType(), ApiClassType_ServerBaseEvent);
    EXPECT_TRUE(e->isOfType(ApiClassType_ServerObject));
    EXPECT_TRUE(e->isOfType(ApiClassType_ServerBaseEvent));
    EXPECT_FALSE(e->isOfType(ApiClassType_ServerCondition));
    EXPECT_EQ(e->getEventNode(), e.get());

    NodeIdStruct type, source;
    EXPECT_EQ(code(e->getEventType_API(&type)), OpcUa_Good);
    EXPECT_EQ(type, Id(0, 2041));
    EXPECT_EQ(code(e->getTypeDefinitionId(&type)), OpcUa_Good);
    EXPECT_EQ(type, Id(0, 2041));
    EXPECT_EQ(code(e->getSourceNode_API(&source)), OpcUa_Good);
    EXPECT_EQ(source, Id(0, 2253));
    // The getter allocates the string and the caller frees it with QxFreeMemory. An empty name
    // comes back as an allocated empty string and not as null.
    char* name = nullptr;
    EXPECT_EQ(code(e->getSourceName_API(&name)), OpcUa_Good);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "");
    QxFreeMemory(name);
    unsigned short severity = 0;
    EXPECT_EQ(code(e->getSeverity_API(&severity)), OpcUa_Good);
    EXPECT_EQ(severity, 1);
    unsigned int length = 99;
    // A non-null pointer that is no heap block. The getter must overwrite it with null for an
    // empty EventId and must not free what it finds there, unlike the SourceName getter, which
    // frees the old string.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&length);
    EXPECT_EQ(code(e->getEventId_API(&length, &bytes)), OpcUa_Good);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(bytes, nullptr);
    LocalizedTextStruct message("not empty");
    EXPECT_EQ(code(e->getMessage_API(&message)), OpcUa_Good);
    EXPECT_EQ(message, LocalizedTextStruct());
    TimeZoneStruct zone;
    zone.setOffset(60);
    EXPECT_EQ(code(e->getLocalTime_API(&zone)), OpcUa_Good);
    EXPECT_EQ(zone, TimeZoneStruct());
    DateTimeStruct time, receiveTime;
    EXPECT_EQ(code(e->getTime_API(&time)), OpcUa_Good);
    EXPECT_EQ(code(e->getReceiveTime_API(&receiveTime)), OpcUa_Good);
    // Both fields hold the same instant after initialisation, not two separate readings of the
    // clock.
    EXPECT_EQ(time, receiveTime);
    EXPECT_GE(time.getValue(), before.getValue());

    // A condition is a base event of ConditionType by default.
    KwCmnPointer<QxServerCondition> c = eventNode<QxServerCondition>(11, "Condition");
    // The condition answers to its own type and to both types it builds on, whereas the plain
    // event above denies being a condition.
    for (tagEnumApiClassType t : {ApiClassType_ServerObject, ApiClassType_ServerBaseEvent, ApiClassType_ServerCondition})
        EXPECT_TRUE(c->isOfType(t)) << t;
    EXPECT_EQ(code(c->getEventType_API(&type)), OpcUa_Good);
    EXPECT_EQ(type, Id(0, 2782));
    EXPECT_FALSE(c->getSeverityVar().isNull());
    // The factory makes a base event for BaseEventType.
    NodeIdStruct baseEventType = Id(0, 2041);
    KwCmnPointer<QxServerObject> made;
    // The created object arrives through a counted pointer to the general object type, so its real
    // class is checked by the API type it reports.
    ASSERT_EQ(code(QxServerBaseNode::createObjectInstance(&baseEventType, &made, false)), OpcUa_Good);
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(made->getApiObjectType(), ApiClassType_ServerBaseEvent);
}

// One loop takes every typed property through the same steps: set and read back, check status and
// timestamps, plant a wrong type, then repeat on an event that has no members. A new property
// needs just one more row in the table.
TEST_F(BaseEvents, TypedAccessorsWriteGoodWithBothTimestampsAndRefuseWhatIsNotThere) {
    KwCmnPointer<QxServerBaseEvent> e = eventNode<QxServerBaseEvent>(20, "Event");
    NodeIdStruct someType = Id(2, 77), someNode = Id(2, 78);
    // Six bytes are neither the four of a condition nor the sixteen of a base event: the accessors
    // store an EventId of another length as it is, and the length rule belongs to the registry.
    const unsigned char idBytes[6] = {9, 8, 7, 6, 5, 4};
    // A fixed instant in the past for the values of Time and ReceiveTime. It differs from the
    // timestamps on the variables, which come from the moment of the write.
    DateTimeStruct stamp(0x01D0000000000000ull);
    TimeZoneStruct zone;
    zone.setOffset(-120);
    LocalizedTextStruct text("tick 3");
    // The closures hide the different value types from the loop. Each readBack starts from a local
    // that differs from the expected value, so it answers false when the getter refuses and leaves
    // that local alone.
    struct Property {
        const char* name;
        std::function<tagEnumStatusCode(QxServerBaseEvent&)> set;
        std::function<bool(QxServerBaseEvent&, tagEnumStatusCode&)> readBack;  // true when the set value came back
        std::function<KwCmnPointer<QxServerVariable>(QxServerBaseEvent&)> variable;
    } properties[] = {
        {"EventId", [&](QxServerBaseEvent& x) { return x.setEventId_API(6, idBytes); },
         [&](QxServerBaseEvent& x, tagEnumStatusCode& s) {
             unsigned int n = 0;
             unsigned char* b = nullptr;
             s = x.getEventId_API(&n, &b);
             // Length and pointer are tested before memcmp, so a refused read, which leaves no
             // bytes, does not lead to reading through null.
             const bool same = n == 6 && b != nullptr && memcmp(b, idBytes, 6) == 0;
             QxFreeMemory(b);
             return same;
         },
         [](QxServerBaseEvent& x) { return x.getEventIdVar(); }},
        {"EventType", [&](QxServerBaseEvent& x) { return x.setEventType_API(&someType); },
         [&](QxServerBaseEvent& x, tagEnumStatusCode& s) {
             NodeIdStruct out;
             s = x.getEventType_API(&out);
             return out == someType;
         },
         [](QxServerBaseEvent& x) { return x.getEventTypeVar(); }},
        {"SourceNode", [&](QxServerBaseEvent& x) { return x.setSourceNode_API(&someNode); },
         [&](QxServerBaseEvent& x, tagEnumStatusCode& s) {
             NodeIdStruct out;
             s = x.getSourceNode_API(&out);
             return out == someNode;
         },
         [](QxServerBaseEvent& x) { return x.getSourceNodeVar(); }},
        {"SourceName", [](QxServerBaseEvent& x) { return x.setSourceName_API("Pump 7"); },
         [](QxServerBaseEvent& x, tagEnumStatusCode& s) {
             char* out = static_cast<char*>(QxAllocateMemory(4));  // replaced, and freed by the getter
             memcpy(out, "old", 4);
             s = x.getSourceName_API(&out);
             // The status comes first, so the text is looked at only after the getter reported
             // success.
             const bool same = !QxStatusIsBad(s) && out != nullptr && std::string(out) == "Pump 7";
             QxFreeMemory(out);
             return same;
         },
         [](QxServerBaseEvent& x) { return x.getSourceNameVar(); }},
        {"Time", [&](QxServerBaseEvent& x) { return x.setTime_API(&stamp); },
         [&](QxServerBaseEvent& x, tagEnumStatusCode& s) {
             DateTimeStruct out;
             s = x.getTime_API(&out);
             return out == stamp;
         },
         [](QxServerBaseEvent& x) { return x.getTimeVar(); }},
        {"ReceiveTime", [&](QxServerBaseEvent& x) { return x.setReceiveTime_API(&stamp); },
         [&](QxServerBaseEvent& x, tagEnumStatusCode& s) {
             DateTimeStruct out;
             s = x.getReceiveTime_API(&out);
             return out == stamp;
         },
         [](QxServerBaseEvent& x) { return x.getReceiveTimeVar(); }},
        {"LocalTime", [&](QxServerBaseEvent& x) { return x.setLocalTime_API(&zone); },
         [&](QxServerBaseEvent& x, tagEnumStatusCode& s) {
             TimeZoneStruct out;
             s = x.getLocalTime_API(&out);
             return out == zone;
         },
         [](QxServerBaseEvent& x) { return x.getLocalTimeVar(); }},
        {"Message", [&](QxServerBaseEvent& x) { return x.setMessage_API(&text); },
         [&](QxServerBaseEvent& x, tagEnumStatusCode& s) {
             LocalizedTextStruct out;
             s = x.getMessage_API(&out);
             return TextOf(out) == "tick 3";
         },
         [](QxServerBaseEvent& x) { return x.getMessageVar(); }},
        {"Severity", [](QxServerBaseEvent& x) { return x.setSeverity_API(700); },
         [](QxServerBaseEvent& x, tagEnumStatusCode& s) {
             unsigned short out = 0;
             s = x.getSeverity_API(&out);
             return out == 700;
         },
         [](QxServerBaseEvent& x) { return x.getSeverityVar(); }},
    };

    // An event without members: every accessor refuses, nothing is handed out.
    KwCmnPointer<QxServerBaseEvent> bare(new QxServerBaseEvent());
    bare->m_nodeId.setNumeric_API(2, 21);
    ASSERT_EQ(code(m_root->addNode(bare.get())), OpcUa_Good);
    // A child Object under a property's name is not the property.
    KwCmnPointer<QxServerObject> notAVariable = object(2, 22, "Severity");
    QualifiedNameStruct severityName("Severity", 0);
    notAVariable->setBrowseName_API(&severityName);
    // With this link the name Severity is found under the bare event, but what is found is an
    // Object. The Severity row thus tests a wrong kind of node, the other rows a missing one.
    ASSERT_EQ(link(bare.get(), 47, notAVariable.get()), OpcUa_Good);

    for (const Property& p : properties) {
        const DateTimeStruct before = DateTimeStruct::utcNow();
        EXPECT_EQ(code(p.set(*e)), OpcUa_Good) << p.name;
        // Seeded with Bad, so the Good expected after the read has to come from the getter.
        tagEnumStatusCode status = QxStatus(OpcUa_Bad);
        EXPECT_TRUE(p.readBack(*e, status)) << p.name;
        EXPECT_EQ(code(status), OpcUa_Good) << p.name;
        KwCmnPointer<QxServerVariable> variable = p.variable(*e);
        ASSERT_FALSE(variable.isNull()) << p.name;
        // A copy, made before the wrong value is planted further down, so the checks see what the
        // setter wrote.
        const DataValueStruct written = variable->getDataValue();
        EXPECT_EQ(code(written.m_statusCode), OpcUa_Good) << p.name;
        // The setter uses one reading of the clock for both timestamps; two readings could differ.
        EXPECT_EQ(written.m_sourceTimestamp, written.m_serverTimestamp) << p.name;
        EXPECT_GE(written.m_sourceTimestamp.getValue(), before.getValue()) << p.name;
        QxServerVariable* handed = nullptr;
        // Already includes the reference held by the local pointer, so the one extra reference
        // seen below is the one that getSeverityVar_API adds. That call returns a plain pointer,
        // and its caller has to release it.
        const long count = variable->getRefCount();
        if (std::string(p.name) == "Severity") handed = e->getSeverityVar_API();
        if (handed != nullptr) {
            EXPECT_EQ(handed, variable.get());
            EXPECT_EQ(variable->getRefCount(), count + 1);
            handed->release();
        }

        // Of another type (an Int32), or an array of the right one: refused.
        ValueStruct wrong;
        // None of the properties is an Int32. The number 700 equals the Severity that was set, so
        // a getter that converted types would succeed here; the refusal must rest on the data
        // type.
        wrong.setInt32(700);
        ASSERT_EQ(code(writeRaw(variable.get(), wrong)), OpcUa_Good);
        EXPECT_FALSE(p.readBack(*e, status)) << p.name;
        EXPECT_EQ(code(status), OpcUa_BadInvalidState) << p.name;

        EXPECT_EQ(code(p.set(*bare)), OpcUa_BadInvalidState) << p.name;
        EXPECT_FALSE(p.readBack(*bare, status)) << p.name;
        EXPECT_EQ(code(status), OpcUa_BadInvalidState) << p.name;
        EXPECT_TRUE(p.variable(*bare).isNull()) << p.name;
    }
    // The element type is right and the array shape is wrong, which the scalar getter refuses too.
    // At this point the loop has left an Int32 in each property of the event.
    const unsigned short severities[2] = {1, 2};
    ValueStruct array;
    ASSERT_EQ(code(array.setUInt16Array(severities, 2)), OpcUa_Good);
    ASSERT_EQ(code(writeRaw(e->getSeverityVar().get(), array)), OpcUa_Good);
    unsigned short severity = 0;
    EXPECT_EQ(code(e->getSeverity_API(&severity)), OpcUa_BadInvalidState);
    EXPECT_EQ(bare->getSeverityVar_API(), nullptr);

    // The generic operations: the same lookup; removal never.
    ValueStruct value;
    // This write replaces the array planted above with a scalar, so the read that follows finds a
    // UInt16 again.
    value.setUInt16(500);
    EXPECT_EQ(code(e->setProperty_API(&severityName, &value)), OpcUa_Good);
    ValueStruct read;
    EXPECT_EQ(code(e->getProperty_API(&severityName, &read)), OpcUa_Good);
    EXPECT_EQ(read.getDataType(), ValueStruct::DataTypeUInt16);
    EXPECT_EQ(code(bare->setProperty_API(&severityName, &value)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(bare->getProperty_API(&severityName, &read)), OpcUa_BadInvalidState);
    QualifiedNameStruct absent("Nothing", 0);
    EXPECT_EQ(code(e->getProperty_API(&absent, &read)), OpcUa_BadInvalidState);
    // An existing name, an unknown one and null all get the same refusal, and the Severity
    // variable is still there afterwards.
    for (const QualifiedNameStruct* name : {&severityName, &absent, static_cast<QualifiedNameStruct*>(nullptr)})
        EXPECT_EQ(code(e->removeProperty_API(name)), OpcUa_BadInvalidState);
    EXPECT_FALSE(e->getSeverityVar().isNull());
}

// Pump has two notifiers, Area 1 and Area 2; only the second is below the Server object.
TEST_F(BaseEvents, ABaseEventRisesThroughBothNotifiersAndKeepsItsGuid) {
    // The event climbs from Pump through both areas. Area 1 has no link to the Server object, so
    // the server item can be reached through Area 2 alone and must see each report once.
    KwCmnPointer<QxServerObject> pump = object(2, 30, "Pump");
    KwCmnPointer<QxServerObject> area1 = object(2, 31, "Area 1");
    KwCmnPointer<QxServerObject> area2 = object(2, 32, "Area 2");
    ASSERT_EQ(link(area1.get(), 48, pump.get()), OpcUa_Good);
    ASSERT_EQ(link(area2.get(), 48, pump.get()), OpcUa_Good);
    ASSERT_EQ(link(m_server.get(), 48, area2.get()), OpcUa_Good);
    auto a1 = watch(area1.get(), "area 1");
    auto a2 = watch(area2.get(), "area 2");
    auto server = watch(m_server.get(), "server");
    // Room for both reports on each item, and for the third one the server item receives at the
    // end.
    for (auto* item : {a1.get(), a2.get(), server.get()}) ASSERT_EQ(code(item->setQueueSize(10)), OpcUa_Good);
    KwCmnPointer<QxServerBaseEvent> e = eventNode<QxServerBaseEvent>(33, "Tick");
    ASSERT_EQ(code(e->setSourceNode_API(&pump->getNodeId())), OpcUa_Good);
    ASSERT_EQ(code(e->setSeverity_API(700)), OpcUa_Good);

    ASSERT_EQ(code(e->report_API(pump.get())), OpcUa_Good);
    ASSERT_EQ(code(e->report_API(pump.get())), OpcUa_Good);
    // Each report visits Area 1, Area 2 and then the server, and the second report repeats this
    // order in full. A server entry directly after Area 1 would mean that the event rose by a link
    // that does not exist.
    EXPECT_EQ(seenBy(), (std::vector<std::string>{"area 1", "area 2", "server", "area 1", "area 2", "server"}));
    // Copied out of the first record, so the bytes outlive the clearing of the list below. All six
    // records must carry them: a second report of a base event keeps the EventId, whereas
    // conditions are renumbered.
    const std::vector<unsigned char> id = Bytes(m_seen[0].eventId);
    EXPECT_EQ(id.size(), 16u);
    for (const SeenEvent& seen : m_seen) EXPECT_EQ(Bytes(seen.eventId), id) << seen.item;
    // The helper yields bytes for a scalar ByteString alone, so the empty vector shows that this
    // field does not hold a filled one.
    EXPECT_EQ(Bytes(m_seen[0].eventType), std::vector<unsigned char>());
    // Not a condition: nothing in the registry, its first four bytes name nothing.
    EXPECT_TRUE(EventRegistry::instance()->getEventMap().empty());
    EXPECT_EQ(e->getRegisteredEventNumber(), 0u);
    // Cuts the EventId to the four-byte form that the registry accepts as a key, so the miss comes
    // from the absent entry and not from the length.
    ByteStringStruct head(4, id.data());
    EXPECT_TRUE(EventRegistry::instance()->getEvent(&head).isNull());

    // Without a node it goes to the Server object alone.
    m_seen.clear();
    // The SourceNode field still names Pump, yet neither area sees this report. The route follows
    // the node passed to report_API and not the field.
    ASSERT_EQ(code(e->report_API(nullptr)), OpcUa_Good);
    EXPECT_EQ(seenBy(), (std::vector<std::string>{"server"}));
}

// A notification keeps its fields in itself and has no node behind it. Its defaults match those of
// an event node, but its generic operations answer with other status codes.
TEST_F(BaseEvents, NotificationFields) {
    const DateTimeStruct before = DateTimeStruct::utcNow();
    KwCmnPointer<QxServerBaseEventNotification> n(new QxServerBaseEventNotification());
    EXPECT_EQ(n->getApiObjectType(), ApiClassType_ServerBaseEventNotification);
    EXPECT_TRUE(n->isOfType(ApiClassType_ServerBaseEventNotification));
    EXPECT_EQ(n->getEventNode(), nullptr);
    NodeIdStruct node;
    EXPECT_EQ(code(n->getEventType(&node)), OpcUa_Good);
    EXPECT_EQ(node, Id(0, 2041));
    EXPECT_EQ(code(n->getSourceNode(&node)), OpcUa_Good);
    EXPECT_EQ(node, Id(0, 2253));
    std::string name = "x";
    EXPECT_EQ(code(n->getSourceName(name)), OpcUa_Good);
    EXPECT_EQ(name, "");
    unsigned short severity = 0;
    EXPECT_EQ(code(n->getSeverity(&severity)), OpcUa_Good);
    EXPECT_EQ(severity, 1);
    DateTimeStruct time, receiveTime;
    EXPECT_EQ(code(n->getTime(&time)), OpcUa_Good);
    EXPECT_EQ(code(n->getReceiveTime(&receiveTime)), OpcUa_Good);
    EXPECT_EQ(time, receiveTime);
    EXPECT_GE(time.getValue(), before.getValue());
    TimeZoneStruct zone;
    EXPECT_EQ(code(n->getLocalTime(&zone)), OpcUa_Good);
    unsigned int length = 5;
    unsigned char* bytes = nullptr;
    EXPECT_EQ(code(n->getEventId(&length, &bytes)), OpcUa_Good);
    // A plain notification starts without an EventId; the refresh notifications in the next test
    // bring one of their own.
    EXPECT_EQ(length, 0u);

    // setReceiveTime changes ReceiveTime alone.
    const DateTimeStruct later(receiveTime.getValue() + 10000000ull);
    ASSERT_EQ(code(n->setReceiveTime(later)), OpcUa_Good);
    DateTimeStruct t2, r2;
    n->getTime(&t2);
    n->getReceiveTime(&r2);
    EXPECT_EQ(t2, time);
    EXPECT_EQ(r2, later);

    // One entry per name, the last value kept.
    const size_t fields = n->getFieldCount();
    QualifiedNameStruct custom("Pressure", 2);
    ValueStruct one, two;
    one.setDouble(1.5);
    two.setDouble(2.5);
    EXPECT_EQ(code(n->setProperty_API(&custom, &one)), OpcUa_Good);
    EXPECT_EQ(code(n->setProperty_API(&custom, &two)), OpcUa_Good);
    EXPECT_EQ(n->getFieldCount(), fields + 1);
    ValueStruct read;
    EXPECT_EQ(code(n->getProperty_API(&custom, &read)), OpcUa_Good);
    EXPECT_EQ(read.getDouble(), 2.5);

    // Errors of the generic operations.
    QualifiedNameStruct absent("Absent", 0);
    // Null arguments answer BadInvalidArgument and an unknown name answers Bad. An event node
    // answers BadInvalidState for an unknown name, so callers cannot treat the two alike.
    EXPECT_EQ(code(n->setProperty_API(nullptr, &one)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(n->setProperty_API(&custom, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(n->getProperty_API(nullptr, &read)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(n->getProperty_API(&custom, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(n->getProperty_API(&absent, &read)), OpcUa_Bad);
    EXPECT_EQ(code(n->removeProperty_API(&absent)), OpcUa_Bad);
    EXPECT_EQ(code(n->removeProperty_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(n->removeProperty_API(&custom)), OpcUa_Good);
    EXPECT_EQ(n->getFieldCount(), fields);

    // The content filter target: one name with the Value attribute, or nothing is written.
    QualifiedNameStruct path[2] = {QualifiedNameStruct("Severity", 0), QualifiedNameStruct("Severity", 0)};
    // An unsupported path or attribute still answers Good and leaves the target untouched, so the
    // status alone does not tell a caller that a value was delivered. An unknown field name,
    // tested after the loop, answers Bad.
    struct Case {
        const char* name;
        unsigned int count;
        unsigned int attribute;
        unsigned int status;
        bool written;
    } cases[] = {{"two elements", 2, 13, OpcUa_Good, false},
                 {"the NodeId attribute", 1, 1, OpcUa_Good, false},
                 {"one element, Value", 1, 13, OpcUa_Good, true}};
    for (const Case& c : cases) {
        ValueStruct out;
        // Seeded with a UInt32, while Severity is a UInt16. The data type after the call therefore
        // tells whether the target was written.
        out.setUInt32(42);
        EXPECT_EQ(code(n->getAttributeValue(path, c.count, static_cast<tagEnumAttributeId>(c.attribute), &out)),
                  c.status)
            << c.name;
        EXPECT_EQ(out.getDataType(), c.written ? ValueStruct::DataTypeUInt16 : ValueStruct::DataTypeUInt32) << c.name;
    }
    EXPECT_EQ(code(n->getAttributeValue(&absent, 1, static_cast<tagEnumAttributeId>(13), &read)), OpcUa_Bad);
    EXPECT_EQ(code(n->getAttributeValue(path, 1, static_cast<tagEnumAttributeId>(13), nullptr)),
              OpcUa_BadInvalidArgument);

    // The typed getters refuse an absent field and one of another type.
    ValueStruct wrong;
    // The generic setter accepts any type for a known field; the mismatch surfaces when the typed
    // getter reads it.
    wrong.setInt32(700);
    ASSERT_EQ(code(n->setProperty_API(&path[0], &wrong)), OpcUa_Good);
    EXPECT_EQ(code(n->getSeverity(&severity)), OpcUa_BadInvalidState);
    QualifiedNameStruct eventType("EventType", 0);
    // Removing this one field makes both the event type and the type definition unavailable, since
    // a notification answers both from it.
    ASSERT_EQ(code(n->removeProperty_API(&eventType)), OpcUa_Good);
    EXPECT_EQ(code(n->getEventType(&node)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(n->getTypeDefinitionId(&node)), OpcUa_BadInvalidState);
    // init_API without a type leaves EventType absent.
    EXPECT_EQ(code(n->init_API(nullptr)), OpcUa_Good);
    EXPECT_EQ(code(n->getTypeDefinitionId(&node)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(n->getSeverity(&severity)), OpcUa_Good);
}

// Each refresh notification uses up one number of the sequence that conditions share, but is not
// registered, so a look-up by its EventId finds nothing. The numbers stay distinct from those of
// conditions all the same.
TEST_F(BaseEvents, RefreshNotificationsDrawFromTheConditionsSequenceWithoutEnteringIt) {
    struct Case {
        const char* name;
        std::function<QxServerBaseEventNotification*()> make;
        tagEnumApiClassType code;
        unsigned int type;
        const char* message;
    } cases[] = {
        {"RefreshStart", [] { return new QxServerRefreshStartEvent(); }, ApiClassType_ServerRefreshStartEvent, 2787,
         "Refresh start"},
        {"RefreshEnd", [] { return new QxServerRefreshEndEvent(); }, ApiClassType_ServerRefreshEndEvent, 2788,
         "Refresh end"},
        {"RefreshRequired", [] { return new QxServerRefreshRequiredEvent(); },
         ApiClassType_ServerRefreshRequiredEvent, 2789, "Refresh required"},
    };
    KwCmnPointer<QxServerCondition> condition = eventNode<QxServerCondition>(40, "Condition");
    // Holds the next number due. It starts at 1 because nothing has drawn from the sequence yet:
    // creating the condition above takes no number, reporting it does.
    unsigned int expected = 1;
    for (const Case& c : cases) {
        // Numbers follow the order of construction, so the first must be made before the second
        // for the checks in the inner loop to match.
        KwCmnPointer<QxServerBaseEventNotification> first(c.make());
        KwCmnPointer<QxServerBaseEventNotification> second(c.make());
        EXPECT_EQ(first->getApiObjectType(), c.code) << c.name;
        EXPECT_TRUE(first->isOfType(c.code)) << c.name;
        EXPECT_TRUE(first->isOfType(ApiClassType_ServerBaseEventNotification)) << c.name;
        EXPECT_FALSE(first->isOfType(ApiClassType_ServerBaseEvent)) << c.name;
        NodeIdStruct node;
        EXPECT_EQ(code(first->getEventType(&node)), OpcUa_Good) << c.name;
        EXPECT_EQ(node, Id(0, c.type)) << c.name;
        EXPECT_EQ(code(first->getSourceNode(&node)), OpcUa_Good) << c.name;
        EXPECT_EQ(node, Id(0, 2253)) << c.name;
        LocalizedTextStruct message;
        EXPECT_EQ(code(first->getMessage(&message)), OpcUa_Good) << c.name;
        EXPECT_EQ(TextOf(message), c.message) << c.name;
        unsigned short severity = 0;
        EXPECT_EQ(code(first->getSeverity(&severity)), OpcUa_Good) << c.name;
        EXPECT_EQ(severity, 1) << c.name;
        DateTimeStruct time, receiveTime;
        first->getTime(&time);
        first->getReceiveTime(&receiveTime);
        EXPECT_EQ(time, receiveTime) << c.name;
        for (const auto& n : {first, second}) {
            unsigned int length = 0;
            unsigned char* bytes = nullptr;
            ASSERT_EQ(code(n->getEventId(&length, &bytes)), OpcUa_Good) << c.name;
            // Has to stop the test on failure, because the next lines read four bytes.
            ASSERT_EQ(length, 4u) << c.name;
            ByteStringStruct id(4, bytes);
            // Puts the number together with the first byte lowest, the reverse of how the registry
            // writes it into an EventId.
            const unsigned int number = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24);
            QxFreeMemory(bytes);
            EXPECT_EQ(number, expected++) << c.name;
            EXPECT_TRUE(EventRegistry::instance()->getEvent(&id).isNull()) << c.name;
        }
    }
    EXPECT_TRUE(EventRegistry::instance()->getEventMap().empty());
    // A condition reported next takes the following number.
    ASSERT_EQ(code(condition->report_API(nullptr)), OpcUa_Good);
    // Three kinds with two notifications each took the numbers 1 to 6, so the condition receives
    // 7.
    EXPECT_EQ(condition->getEventIdInt(), expected);
}

/* Reports renumber conditions, a second thread removes them from the address
 * space, a third looks them up by EventId and uses what it finds; everything
 * runs under the locks production takes. At the end only the conditions
 * still in the address space are registered, each under its EventId. */
TEST_F(BaseEvents, ReportsRemovalsAndLookUpsOnThreeThreads) {
    // Twelve conditions, of which the six with an even index are removed while reports and
    // look-ups go on. The test's own pointers keep all twelve alive to the end, so even a removed
    // condition can still be called.
    const unsigned int count = 12;
    std::vector<KwCmnPointer<QxServerCondition>> conditions;
    for (unsigned int i = 0; i < count; ++i) conditions.push_back(eventNode<QxServerCondition>(100 + i, "Racer"));
    // Plain pointers for comparison alone; they stay valid because the vector of counted pointers
    // outlives the threads.
    std::vector<QxServerBaseEvent*> known;
    for (const auto& c : conditions) known.push_back(c.get());
    std::atomic<bool> reporting{true};
    std::atomic<unsigned int> found{0};
    const unsigned int removed = count / 2;

    std::thread reporter([&] {
        for (unsigned int round = 0; round < 60; ++round)
            for (const auto& c : conditions) c->report_API(nullptr);  // a removed one fails, which is fine
        // Set after the last report has returned, which tells the looking thread that the registry
        // no longer gains entries from this side.
        reporting = false;
    });
    std::thread remover([&] {
        for (unsigned int i = 0; i < removed; ++i) {
            std::this_thread::yield();
            // Takes the indexes 0, 2, 4, 6, 8 and 10, so removed conditions and remaining ones
            // alternate in the reporting order.
            EXPECT_EQ(code(conditions[i * 2]->remove_API(false)), OpcUa_Good);
        }
    });
    std::thread looker([&] {
        EventRegistry* registry = EventRegistry::instance();
        // One pass at least after the reports ended, when every condition left in place is registered.
        bool last = false;
        while (!last) {
            // Read before the pass and not after it. If reporting has already ended here, the
            // whole pass runs on the final reports and the loop may stop; if it ends during the
            // pass, one more pass follows.
            last = !reporting;
            for (const auto& c : conditions) {
                // The condition may be renumbered or removed between this read and the look-up, so
                // a miss is a normal outcome and is skipped. For the same reason, a hit is checked
                // against all known conditions and not against this one.
                const unsigned int number = c->getEventIdInt();
                const unsigned char bytes[4] = {static_cast<unsigned char>(number & 0xFF),
                                                static_cast<unsigned char>((number >> 8) & 0xFF),
                                                static_cast<unsigned char>((number >> 16) & 0xFF),
                                                static_cast<unsigned char>((number >> 24) & 0xFF)};
                ByteStringStruct id(4, bytes);
                // Holds its own reference, so the event stays alive while it is used, whatever the
                // other threads do to its registry entry.
                KwCmnPointer<QxServerBaseEvent> event = registry->getEvent(&id);
                if (event.isNull()) continue;
                EXPECT_NE(std::find(known.begin(), known.end(), event.get()), known.end());
                // The event stays usable after the registry's lock is gone, even if it was renumbered meanwhile.
                event->getEventIdInt();
                ++found;
            }
        }
    });
    // All threads must end before the checks, and before the locals they captured by reference go
    // out of scope.
    reporter.join();
    remover.join();
    looker.join();
    EXPECT_GT(found.load(), 0u);

    // The map is handed out by reference, so the lock is held for as long as the test walks it.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const EventRegistry::EventMap& map = EventRegistry::instance()->getEventMap();
    // 12 - 6 = 6 entries must be left. A larger number would mean that a report put a condition
    // back after its removal.
    EXPECT_EQ(map.size(), count - removed);
    for (const auto& entry : map) {
        // The map key, the number kept in the condition and the number in its EventId must agree.
        // Renumbering has to change all three, or a look-up would miss the condition or find it
        // under an old number.
        EXPECT_EQ(entry.second->getRegisteredEventNumber(), entry.first);
        EXPECT_EQ(entry.second->getEventIdInt(), entry.first);
    }
    for (unsigned int i = 0; i < removed; ++i) EXPECT_EQ(conditions[i * 2]->getRegisteredEventNumber(), 0u);
}

// A real event item reads a node's fields through the node: its properties by browse name, its type definition.
TEST_F(BaseEvents, AnEventItemFiltersABaseEventNodeByItsProperties) {
    // Selects EventId, Severity and Message and lets through events with a Severity of at least
    // 500. Unlike the tests that watch through the fixture, this one reads the item's own queue.
    EventFilterStruct filter;
    for (const char* name : {"EventId", "Severity", "Message"}) {
        const FilterOperandStruct field = fb::Field(name);
        SimpleAttributeOperandStruct clause;
        clause.set(*static_cast<const SimpleAttributeOperandStruct*>(field.m_pOperand));
        ASSERT_EQ(code(filter.addSelectClause(clause)), OpcUa_Good);
    }
    filter.m_whereClause.set(fb::Filter(
        {fb::Element(EnumFilterOperator_GreaterThanOrEqual, {fb::Field("Severity"), fb::Lit(fb::UInt16(500))})}));
    OpcUa_ExtensionObject encoded, result;
    OpcUa_ExtensionObject_Initialize(&encoded);
    OpcUa_ExtensionObject_Initialize(&result);
    // setFilter takes the filter in its encoded form, so it is converted first. The second object
    // receives the filter result and, like the first, has to be cleared at the end.
    ASSERT_EQ(code(filter.getOpcUaExtensionObject(encoded, PreferredLocales())), OpcUa_Good);
    KwCmnPointer<QxServerEventMonitoredItem> item(new QxServerEventMonitoredItem());
    ASSERT_EQ(code(item->attachToNode(m_server.get())), OpcUa_Good);
    EXPECT_EQ(code(item->setFilter(encoded, result)), OpcUa_Good);
    ASSERT_EQ(code(item->setQueueSize(10)), OpcUa_Good);

    KwCmnPointer<QxServerBaseEvent> e = eventNode<QxServerBaseEvent>(50, "Tick");
    const LocalizedTextStruct message("tick");
    ASSERT_EQ(code(e->setMessage_API(&message)), OpcUa_Good);
    // One node is reported three times with changing values: 700 and 900 pass the filter and 100
    // is dropped. The queued entries must keep the values of their own report, otherwise both
    // would show the last one.
    for (unsigned short severity : {700, 100, 900}) {
        ASSERT_EQ(code(e->setSeverity_API(severity)), OpcUa_Good);
        ASSERT_EQ(code(e->report_API(nullptr)), OpcUa_Good);
    }
    std::vector<unsigned int> severities;
    std::vector<size_t> idLengths;
    // Walks the queue from the first entry, so the severities are collected in the order of the
    // reports.
    for (const EventFieldList* entry = item->getFirstQueuedEvent(); entry != nullptr; entry = entry->m_pNext) {
        for (const ValueReport* field = entry->fields().first(); field != nullptr; field = field->m_pNext) {
            // Fields are told apart by data type: of the three selected ones, Severity is the
            // UInt16 and EventId the ByteString, while Message matches neither and is passed over.
            if (field->m_value.getDataType() == ValueStruct::DataTypeUInt16)
                severities.push_back(*static_cast<const unsigned short*>(field->m_value.getElements()));
            if (field->m_value.getDataType() == ValueStruct::DataTypeByteString)
                idLengths.push_back(Bytes(field->m_value).size());
        }
    }
    EXPECT_EQ(severities, (std::vector<unsigned int>{700, 900}));
    // One EventId for each event that passed, both in the sixteen-byte form of a base event.
    EXPECT_EQ(idLengths, (std::vector<size_t>{16, 16}));
    // The item is detached from the Server object before it is cleared, so the node no longer
    // refers to it when its contents go.
    item->disconnectFromNode();
    item->clear();
    OpcUa_ExtensionObject_Clear(&encoded);
    OpcUa_ExtensionObject_Clear(&result);
}

}  // namespace baseevent_test
