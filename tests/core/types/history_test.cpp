/* History read records: details and history data taken only from decoded
 * bodies of the types they know (logged refusals), the unsupported kinds,
 * the holders' copies and orders, and results, events and read value ids
 * through the stack's records and back under the counting allocators. */
#include <gtest/gtest.h>

#include <string>

#include "core/types/historystructs.h"
#include "core/types/recordlist.h"
#include "opcua_encodeableobject.h"
#include "tests/core/types/counting_allocator.h"
#include "tests/utils/log_capture.h"
#include "test_status.h"

namespace history_test {

namespace {

// Adds nothing of its own to the base fixture; it gives the tests below a common group, so each of
// them runs with the counting allocators around it.
class History : public CountingAllocator::Fixture {};

// The index range's text through its stack form (the record's own layout may change).
std::string RangeText(const NumericRangeStruct& range) {
    // The local string owns what get() puts into it, and the raw pointer points into that string.
    // The text is therefore copied into a std::string before the clear. A null raw pointer becomes
    // "<null>", because a std::string cannot be built from null.
    OpcUa_String text;
    OpcUa_String_Initialize(&text);
    range.get(text);
    const char* raw = OpcUa_String_GetRawString(&text);
    const std::string result = raw != nullptr ? raw : "<null>";
    OpcUa_String_Clear(&text);
    return result;
}

// A decoded body of the type in a fresh extension object.
void Decoded(OpcUa_ExtensionObject& object, OpcUa_EncodeableType& type, void** body = nullptr) {
    // The helper returns void because ASSERT_ macros need that, so the body comes back through an
    // optional out pointer. That pointer is only borrowed: the body belongs to the extension
    // object and goes when the caller clears it.
    OpcUa_ExtensionObject_Initialize(&object);
    void* created = nullptr;
    ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&type, &object, &created), OpcUa_Good);
    if (body != nullptr) *body = created;
}

// Builds two field lists from one array of three values: the first list takes "Overheat" and 700,
// the second starts at fields + 2 and takes only -1.5. The lists differ in length and value types,
// so a mix-up between them shows in a comparison. EXPECT_ is used because ASSERT_ cannot return
// from a function with a result.
HistoryEventStruct TwoEvents() {
    HistoryEventStruct events;
    HistoryEventFieldListStruct lists[2];
    ValueStruct fields[3];
    fields[0].setString("Overheat");
    fields[1].setUInt16(700);
    fields[2].setDouble(-1.5);
    // The lambda tells CopyAll how to copy one element, since the value's set() takes a second
    // argument. The lists of events further down need no such help.
    EXPECT_EQ(code(RecordList::CopyAll(lists[0].m_noOfEventFields, lists[0].m_eventFields, 2, fields,
                                       [](ValueStruct& t, const ValueStruct& s) { return t.set(s, false); })),
              OpcUa_Good);
    EXPECT_EQ(code(RecordList::CopyAll(lists[1].m_noOfEventFields, lists[1].m_eventFields, 1, fields + 2,
                                       [](ValueStruct& t, const ValueStruct& s) { return t.set(s, false); })),
              OpcUa_Good);
    // The events record must hold copies here, as the local lists and values are destroyed when
    // this function returns.
    EXPECT_EQ(code(RecordList::CopyAll(events.m_noOfEvents, events.m_events, 2, lists)), OpcUa_Good);
    return events;
}

// Runs five extension objects through set() and then through get(), so each row checks both what
// the holder accepts and what it can wrap again afterwards.
TEST_F(History, DetailsComeOnlyFromKnownDecodedBodies) {
    LogCapture log;
    OpcUa_ExtensionObject atTime, raw, binary, untyped, other;
    void* body = nullptr;
    Decoded(atTime, OpcUa_ReadAtTimeDetails_EncodeableType);
    Decoded(raw, OpcUa_ReadRawModifiedDetails_EncodeableType, &body);
    static_cast<OpcUa_ReadRawModifiedDetails*>(body)->NumValuesPerNode = 12;
    // Writes 653 as the type id, yet the row for this object still expects Good and kind 1,
    // because the type of the decoded body decides. Wrapping the holder again later gives 649, not
    // this number.
    raw.TypeId.NodeId.Identifier.Numeric = 647 + 6;  // the object's own type id is not read
    Decoded(other, OpcUa_Range_EncodeableType);
    // Two objects without a usable body: one is marked as binary, that is not decoded, and the
    // other claims a decoded body but has no type, since initializing leaves that pointer null.
    OpcUa_ExtensionObject_Initialize(&binary);
    binary.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    OpcUa_ExtensionObject_Initialize(&untyped);
    untyped.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;

    // What each row expects: the status of set(), the kind and the presence of a record
    // afterwards, whether an error is logged, and the status of get() on the resulting holder.
    struct Case {
        OpcUa_ExtensionObject* object;
        unsigned int expected;
        int kind;
        bool record;
        bool logged;
        unsigned int wrapped;
    };
    // The first row differs from the last three. A known but unsupported type keeps its kind 3,
    // logs nothing and answers BadNotImplemented when wrapped. An unacceptable body leaves kind 0,
    // logs one error and answers BadInvalidState when wrapped.
    const Case cases[] = {
        {&atTime, OpcUa_BadHistoryOperationUnsupported, 3, false, false, OpcUa_BadNotImplemented},
        {&raw, OpcUa_Good, 1, true, false, OpcUa_Good},
        {&binary, OpcUa_BadHistoryOperationInvalid, 0, false, true, OpcUa_BadInvalidState},
        {&untyped, OpcUa_BadHistoryOperationInvalid, 0, false, true, OpcUa_BadInvalidState},
        {&other, OpcUa_BadHistoryOperationInvalid, 0, false, true, OpcUa_BadInvalidState},
    };
    for (const Case& c : cases) {
        // Drops the records of the previous row, so that the count below belongs to this set()
        // call alone.
        log.clear();
        HistoryReadDetailsStruct details;
        EXPECT_EQ(code(details.set(*c.object)), c.expected);
        EXPECT_EQ(details.m_kind, c.kind);
        EXPECT_EQ(details.m_pDetails != nullptr, c.record);
        const auto records = log.records();
        // Has to be an ASSERT_, because records[0] is read next and must exist.
        ASSERT_EQ(records.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(records[0].message, "Invalid extension object for HistoryRead provided");
            EXPECT_EQ(records[0].level, NaltoUtil::TraceLevel::Error);
            // rfind with position 0 is a prefix test, so the source may carry anything after the
            // class name.
            EXPECT_EQ(records[0].source.rfind("HistoryReadDetailsStruct", 0), 0u);
        }
        // Initialized before the call, so that a refused get() can be seen to leave the encoding
        // at None.
        OpcUa_ExtensionObject wrapped;
        OpcUa_ExtensionObject_Initialize(&wrapped);
        EXPECT_EQ(code(details.get(wrapped, {})), c.wrapped);
        if (c.record) {
            EXPECT_EQ(wrapped.TypeId.NodeId.Identifier.Numeric, 649u);
            ASSERT_EQ(wrapped.Body.EncodeableObject.Type, &OpcUa_ReadRawModifiedDetails_EncodeableType);
            EXPECT_EQ(static_cast<OpcUa_ReadRawModifiedDetails*>(wrapped.Body.EncodeableObject.Object)->NumValuesPerNode,
                      12u);
        } else {
            EXPECT_EQ(wrapped.Encoding, OpcUa_ExtensionObjectEncoding_None);
        }
        OpcUa_ExtensionObject_Clear(&wrapped);
    }
    for (OpcUa_ExtensionObject* e : {&atTime, &raw, &binary, &untyped, &other}) OpcUa_ExtensionObject_Clear(e);

    // Copies: the empty details holder copies (Good), so does an event details record.
    HistoryReadDetailsStruct empty, copy;
    // An empty details holder is a valid source for a copy, unlike the history data holder in the
    // next test, which refuses to copy without a record.
    EXPECT_EQ(code(copy.set(empty)), OpcUa_Good);
    HistoryReadDetailsStruct lent;
    ReadEventDetailsStruct events;
    events.m_numValuesPerNode = 4;
    lent.m_pDetails = &events;  // lent by the caller, taken back below
    EXPECT_EQ(code(copy.set(lent)), OpcUa_Good);
    EXPECT_TRUE(copy == lent);
    EXPECT_TRUE(empty < lent) << "no record before a record of the same kind";
    // The record is a local variable, so the holder must let go of it before its own destruction;
    // otherwise it would dispose of memory it does not own.
    lent.m_pDetails = nullptr;
}

TEST_F(History, HistoryDataHolder) {
    LogCapture log;
    HistoryDataExtensionObjectStruct holder;
    // A refused init() leaves the holder as it was, at kind 0 without a record. Kind 1 is known
    // but not implemented, while 9 is no kind at all, hence the two different statuses.
    EXPECT_EQ(code(holder.init(1)), OpcUa_BadNotImplemented);
    EXPECT_EQ(holder.m_kind, 0);
    EXPECT_EQ(holder.m_pData, nullptr);
    EXPECT_EQ(code(holder.init(9)), OpcUa_BadInvalidArgument);
    HistoryDataExtensionObjectStruct copy;
    EXPECT_EQ(code(copy.set(holder)), OpcUa_BadInvalidArgument) << "nothing to copy";
    EXPECT_EQ(copy.m_pData, nullptr);

    OpcUa_ExtensionObject binary, modified, other;
    OpcUa_ExtensionObject_Initialize(&binary);
    binary.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    Decoded(modified, OpcUa_HistoryModifiedData_EncodeableType);
    Decoded(other, OpcUa_ReadRawModifiedDetails_EncodeableType);
    // Forgets what the calls above may have logged. The snapshot is then taken right after the two
    // refused objects, so it must hold exactly their two messages, in call order.
    log.clear();
    EXPECT_EQ(code(holder.set(binary, 0)), OpcUa_BadEncodingError);
    EXPECT_EQ(code(holder.set(other, 0)), OpcUa_BadEncodingError);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Invalid encodeable object in history data.");
    EXPECT_EQ(records[1].message, "Invalid history data type.");
    // Unlike init(1) above, set() with a modified data body does move the holder to kind 1, though
    // it still creates no record. Code that reads the holder must check the record and not rely on
    // the kind.
    EXPECT_EQ(code(holder.set(modified, 0)), OpcUa_BadNotImplemented);
    EXPECT_EQ(holder.m_kind, 1);
    EXPECT_EQ(holder.m_pData, nullptr);
    for (OpcUa_ExtensionObject* e : {&binary, &modified, &other}) OpcUa_ExtensionObject_Clear(e);

    // Two holders of kind 0: the one without a record sorts first, both ways.
    HistoryDataExtensionObjectStruct withRecord;
    ASSERT_EQ(code(withRecord.init(0)), OpcUa_Good);
    HistoryDataExtensionObjectStruct without;
    EXPECT_LT(without.compare(&withRecord), 0);
    EXPECT_GT(withRecord.compare(&without), 0);
}

TEST_F(History, ResultsAndEventsThroughTheStack) {
    const std::vector<std::string> locales;
    // Events: two field lists there and back, through the result's extension object.
    HistoryReadResultStruct result;
    result.m_statusCode = OpcUa_GoodMoreData;
    const unsigned char point[] = {9, 8};
    result.m_continuationPoint.init(2, point);
    // The kind passed to init() decides the type of the record behind m_pData: 2 makes an event
    // record and 0 a data record. The static_casts in this test are valid only because they match
    // that kind.
    ASSERT_EQ(code(result.m_historyData.init(2)), OpcUa_Good);
    ASSERT_EQ(code(static_cast<HistoryEventStruct*>(result.m_historyData.m_pData)->set(TwoEvents())), OpcUa_Good);

    OpcUa_HistoryReadResult stack;
    OpcUa_HistoryReadResult_Initialize(&stack);
    ASSERT_EQ(code(result.get(stack, locales)), OpcUa_Good);
    EXPECT_EQ(stack.StatusCode, static_cast<OpcUa_StatusCode>(OpcUa_GoodMoreData));
    EXPECT_EQ(stack.HistoryData.TypeId.NodeId.Identifier.Numeric, 661u);
    HistoryReadResultStruct back;
    ASSERT_EQ(code(back.set(stack, 0)), OpcUa_Good);
    EXPECT_TRUE(back == result);
    const HistoryEventStruct* events = static_cast<const HistoryEventStruct*>(back.m_historyData.m_pData);
    // Stops the test if the count is wrong, since the first list is indexed directly afterwards.
    ASSERT_EQ(events->m_noOfEvents, 2u);
    EXPECT_STREQ(events->m_events[0].m_eventFields[0].getString(), "Overheat");
    // Frees the event content and resets the stack record, which is used again for the data
    // values.
    OpcUa_HistoryReadResult_Clear(&stack);

    // Data values likewise.
    HistoryReadResultStruct data;
    ASSERT_EQ(code(data.m_historyData.init(0)), OpcUa_Good);
    HistoryDataStruct* values = static_cast<HistoryDataStruct*>(data.m_historyData.m_pData);
    DataValueStruct samples[3];
    for (int i = 0; i < 3; ++i) {
        samples[i].m_value.setInt32(i * 10);
        samples[i].m_sourceTimestamp.setValue(1000 + i);
    }
    HistoryDataStruct source;
    // The source borrows the local samples without copying them. Once values->set() has made its
    // own copy, pointer and count are both reset, so that the source does not try to free an array
    // on the stack.
    source.m_dataValues = samples;
    source.m_noOfDataValues = 3;
    ASSERT_EQ(code(values->set(source)), OpcUa_Good);
    source.m_dataValues = nullptr;  // lent
    source.m_noOfDataValues = 0;
    ASSERT_EQ(code(data.get(stack, locales)), OpcUa_Good);
    EXPECT_EQ(stack.HistoryData.TypeId.NodeId.Identifier.Numeric, 658u);
    // The same target held two events until now, so this also checks that set() replaces a record
    // of kind 2 with one of kind 0.
    ASSERT_EQ(code(back.set(stack, 0)), OpcUa_Good);
    EXPECT_TRUE(back == data);
    OpcUa_HistoryReadResult_Clear(&stack);

    // A holder without a record cannot be wrapped: the stack result is left cleared.
    HistoryReadResultStruct bare;
    bare.m_statusCode = OpcUa_Good;
    // Sets the kind by hand without init(), which gives a holder that names a kind but has no
    // record.
    bare.m_historyData.m_kind = 2;
    EXPECT_EQ(code(bare.get(stack, locales)), OpcUa_BadInvalidState);
    EXPECT_EQ(stack.StatusCode, 0u);

    // Orders: the status first, then the continuation point.
    HistoryReadResultStruct a, b;
    // The points are {9, 8} and {9}, so with equal statuses the longer one sorts after the
    // shorter. Giving b status 1 then turns the result round, although the points have not
    // changed.
    a.m_continuationPoint.init(2, point);
    b.m_continuationPoint.init(1, point);
    EXPECT_GT(a.compare(&b), 0);
    b.m_statusCode = 1;
    EXPECT_LT(a.compare(&b), 0);
}

TEST_F(History, ReadValueIdKeepsItsRangeWithoutOne) {
    HistoryReadValueIdStruct id;
    id.m_nodeId.setNumeric_API(2, 42);
    OpcUa_String text;
    OpcUa_String_Initialize(&text);
    OpcUa_String_AttachCopy(&text, "2:4");
    ASSERT_EQ(code(id.m_indexRange.set(text)), OpcUa_Good);
    OpcUa_String_Clear(&text);
    id.m_dataEncoding.setNameAndIndex_API("Default Binary", 0);
    const unsigned char point[] = {1};
    id.m_continuationPoint.init(1, point);

    OpcUa_HistoryReadValueId stack;
    OpcUa_HistoryReadValueId_Initialize(&stack);
    ASSERT_EQ(code(id.get(stack)), OpcUa_Good);
    HistoryReadValueIdStruct back;
    // This first round trip also puts "2:4" into the target, which the second set() below relies
    // on.
    ASSERT_EQ(code(back.set(stack)), OpcUa_Good);
    EXPECT_TRUE(back == id);
    // Empties only the range and changes the node id from 42 to 43. The new id proves that the
    // second set() took effect, so the remaining range was kept on purpose and not because nothing
    // was copied.
    OpcUa_String_Clear(&stack.IndexRange);
    stack.NodeId.Identifier.Numeric = 43;
    ASSERT_EQ(code(back.set(stack)), OpcUa_Good);
    EXPECT_EQ(back.m_nodeId.getNumeric(), 43u);
    EXPECT_EQ(RangeText(back.m_indexRange), "2:4") << "no range in the stack record keeps the held one";
    OpcUa_HistoryReadValueId_Clear(&stack);

    OpcUa_ExtensionObject object;
    OpcUa_ExtensionObject_Initialize(&object);
    ASSERT_EQ(code(id.getOpcUaExtensionObject(object)), OpcUa_Good);
    EXPECT_EQ(object.TypeId.NodeId.Identifier.Numeric, 637u);
    OpcUa_ExtensionObject_Clear(&object);

    // Wraps the events directly, without a result around them, and expects the same type id 661 as
    // on the way through the result.
    HistoryEventStruct events = TwoEvents();
    ASSERT_EQ(code(events.getOpcUaExtensionObject(object, {})), OpcUa_Good);
    EXPECT_EQ(object.TypeId.NodeId.Identifier.Numeric, 661u);
    HistoryEventStruct eventsBack;
    ASSERT_EQ(code(eventsBack.set(*static_cast<OpcUa_HistoryEvent*>(object.Body.EncodeableObject.Object), 0)),
              OpcUa_Good);
    EXPECT_TRUE(eventsBack == events);
    OpcUa_ExtensionObject_Clear(&object);
}

}  // namespace

}  // namespace history_test
