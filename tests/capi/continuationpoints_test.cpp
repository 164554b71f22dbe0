/* The continuation point family: the context in its three forms (and the
 * bounds on what a context may claim), the kinds, the details copied from
 * the call that made a point, the browse getters' null answers, the node
 * hand-out and the client ids. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capi/QxServerContinuationPointApi.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "flat_nodes_fixture.h"
#include "nalto_sync.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "test_status.h"

namespace continuationpoints_test {

using flat_nodes_fixture::cInvalidArgument;
using flat_nodes_fixture::cUnset;
using flat_nodes_fixture::FlatNodes;
using flat_nodes_fixture::Numeric;

// The C functions report their statuses as unsigned int, so the stack's codes are typed the same
// way here and the comparisons below don't mix signed and unsigned values.
constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cInternal = OpcUa_BadInternalError;

// These two turn down any request, whatever its size, so the first copy a setter tries to make
// already fails.
void* FailingAllocate(size_t) { return nullptr; }
void* FailingReallocate(void*, size_t) { return nullptr; }

// The allocator of contexts and hand-outs fails while one lives.
class StarvedMemory {
public:
    // The real free is passed along with the failing pair, so a block obtained before this object
    // was built can still be given back while it lives.
    StarvedMemory() { EXPECT_EQ(QxInitializeMemorySystem(FailingAllocate, FailingReallocate, free), 0u); }
    // Tied to the scope, so the failing functions are taken out again however the block is left,
    // and the code after it runs with working memory.
    ~StarvedMemory() { QxUninitializeMemorySystem(); }
};

// Reads the opaque form and copies it. A null pointer must come with length 0; a non-null pointer
// with length 0 gives an empty vector as well, so an empty result does not tell the two apart.
std::vector<unsigned char> contextOf(void* point) {
    // Neither start value is a valid empty answer: the address is not null and the length is not
    // 0. A getter that returned 0 without writing them could not pass for a point with no context.
    const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
    uint32_t length = cUnset;
    EXPECT_EQ(QxSServerContinuationPointGetContext(point, &data, &length), 0u);
    if (data == nullptr) {
        EXPECT_EQ(length, 0u);
        return {};
    }
    // A copy rather than a view, because the bytes belong to the point and the next set may
    // replace them.
    return std::vector<unsigned char>(data, data + length);
}

// The call has two results: its return value, which stays 0 even when the bytes are refused, and
// the status in the out-parameter. This helper checks the first and returns the second. The length
// is taken from the vector, so tests of a false length or a null pointer call the API directly.
unsigned int setContext(void* point, std::vector<unsigned char> bytes) {
    unsigned int status = cUnset;
    EXPECT_EQ(QxSServerContinuationPointSetContext(point, bytes.data(), static_cast<uint32_t>(bytes.size()), &status),
              0u);
    return status;
}

// The functions of one history read kind, so that each case runs for all three.
struct HistoryKind {
    const char* name;
    // The number that make() takes to build the kind and that the API must report back as its
    // type.
    unsigned int type;
    // Unlike the opaque context calls, these return their status directly.
    unsigned int (*getTimestamp)(void*, DateTimeStruct*);
    unsigned int (*setTimestamp)(void*, const DateTimeStruct*);
    unsigned int (*getBytes)(void*, ByteStringStruct*);
    unsigned int (*setBytes)(void*, const ByteStringStruct*);
    // Hands out a pointer to the start time instead of filling a record; the tests read through it
    // and release nothing.
    unsigned int (*getStartTime)(void*, DateTimeStruct**);
    unsigned int (*getTimestamps)(void*, uint32_t*);
};

// The numbers have to match the branches in make(), which turns any number other than 1, 3 and 4
// into a browse point. Browse points have no row and are tested on their own with make(0).
const HistoryKind cKinds[] = {
    {"Raw", 1, QxSServerHistoryReadRawContinuationPointGetContextAsTimestamp,
     QxSServerHistoryReadRawContinuationPointSetContextFromTimestamp,
     QxSServerHistoryReadRawContinuationPointGetContextAsByteString,
     QxSServerHistoryReadRawContinuationPointSetContextFromByteString,
     QxSServerHistoryReadRawContinuationPointGetStartTimeHandle,
     QxSServerHistoryReadRawContinuationPointGetTimestampsToReturn},
    {"Processed", 3, QxSServerHistoryReadProcessedContinuationPointGetContextAsTimestamp,
     QxSServerHistoryReadProcessedContinuationPointSetContextFromTimestamp,
     QxSServerHistoryReadProcessedContinuationPointGetContextAsByteString,
     QxSServerHistoryReadProcessedContinuationPointSetContextFromByteString,
     QxSServerHistoryReadProcessedContinuationPointGetStartTimeHandle,
     QxSServerHistoryReadProcessedContinuationPointGetTimestampsToReturn},
    {"Event", 4, QxSServerHistoryReadEventContinuationPointGetContextAsTimestamp,
     QxSServerHistoryReadEventContinuationPointSetContextFromTimestamp,
     QxSServerHistoryReadEventContinuationPointGetContextAsByteString,
     QxSServerHistoryReadEventContinuationPointSetContextFromByteString,
     QxSServerHistoryReadEventContinuationPointGetStartTimeHandle,
     QxSServerHistoryReadEventContinuationPointGetTimestampsToReturn},
};

// Its eight bytes all differ, so a start time that was cut to 32 bits or had its halves exchanged
// would not compare equal.
constexpr unsigned long long cStart = 0x0123456789ABCDEFull;
// Handed to the processed point by address and later compared by value. At namespace scope it
// outlives the points, whether they copy it or not.
const NodeIdStruct cAverage = Numeric(0, 2342);

// Owns the points that make() builds until the fixture goes away, so the bare handles in a test
// stay valid to its end and the tests don't release them.
class ContinuationPoints : public FlatNodes {
protected:
    // A point of the kind as its request makes it, with the test's reference.
    void* make(unsigned int type) {
        QxServerContinuationPoint* point = nullptr;
        // Shared by the three history kinds; HistoryPointsKeepTheDetailsOfTheirCall expects this 2
        // back from each of them.
        const auto stamps = static_cast<tagEnumTimestampsToReturn>(2);
        if (type == 1) {
            ReadRawModifiedDetailsStruct details;
            details.m_startTime = DateTimeStruct(cStart);
            // The event branch uses 9 for its own limit, so a getter that answered for the wrong
            // kind would be noticed.
            details.m_numValuesPerNode = 7;
            details.m_returnBounds = 1;
            point = new QxServerHistoryReadRawContinuationPoint(details, stamps);
        } else if (type == 3) {
            ReadProcessedDetailsStruct details;
            details.m_startTime = DateTimeStruct(cStart);
            details.m_processingInterval = 1500.0;
            details.m_aggregateConfiguration.PercentDataBad = 80;
            point = new QxServerHistoryReadProcessedContinuationPoint(details, &cAverage, stamps);
        } else if (type == 4) {
            ReadEventDetailsStruct details;
            details.m_startTime = DateTimeStruct(cStart);
            details.m_numValuesPerNode = 9;
            // No select clauses are needed: the filter test checks the status of the call and
            // reads no field of the filter.
            details.m_filter.m_noOfSelectClauses = 0;
            point = new QxServerHistoryReadEventContinuationPoint(details, stamps);
        } else {
            // The values below are read back one by one in BrowsePointsKeepTheirDescription, so a
            // change here needs the same change there.
            ViewDescriptionStruct view;
            view.m_viewVersion = 5;
            BrowseDescriptionStruct description;
            // This node has to exist in the fixture's address space, because
            // TheNodeToBrowseIsLookedUpAndCounted resolves it to a real node.
            description.m_nodeId = Numeric(0, 85);
            description.m_browseDirection = 1;
            description.m_referenceTypeId = Numeric(0, 33);
            description.m_includeSubtypes = 1;
            description.m_nodeClassMask = 3;
            description.m_resultMask = 0x3F;
            // The 2 is the requested maximum of references per node.
            point = new QxServerBrowseContinuationPoint(view, 2, description);
        }
        m_points.emplace_back(point);
        // The API takes its handles as void* and they are read back as ApiObject*, so the
        // conversion has to go through that base. A derived pointer turned straight into void*
        // could carry a different address.
        return static_cast<ApiObject*>(point);
    }

    std::vector<KwCmnPointer<QxServerContinuationPoint>> m_points;
};

TEST_F(ContinuationPoints, ANewPointHasNoContextInAnyForm) {
    for (const HistoryKind& kind : cKinds) {
        SCOPED_TRACE(kind.name);
        void* point = make(kind.type);
        EXPECT_TRUE(contextOf(point).empty());
        // Starts at 7 so that the check after the refused read can show the record was not
        // written.
        DateTimeStruct time(7);
        EXPECT_EQ(kind.getTimestamp(point, &time), cInternal);
        EXPECT_EQ(time.getValue(), 7u);
        ByteStringStruct bytes;
        // The two typed forms refuse a missing context with different codes: an internal error for
        // the timestamp, an invalid argument for the ByteString.
        EXPECT_EQ(kind.getBytes(point, &bytes), cInvalidArgument);
        uint32_t type = cUnset;
        EXPECT_EQ(QxSServerContinuationPointGetType(point, &type), cGood);
        EXPECT_EQ(type, kind.type);
    }
    void* browse = make(0);
    ByteStringStruct bytes;
    EXPECT_EQ(QxSServerBrowseContinuationPointGetContextAsByteString(browse, &bytes), cInvalidArgument);
    uint32_t type = cUnset;
    EXPECT_EQ(QxSServerContinuationPointGetType(browse, &type), cGood);
    EXPECT_EQ(type, 0u);
}

TEST_F(ContinuationPoints, TheTimestampFormIsTheEightBytesLowHalfFirst) {
    for (const HistoryKind& kind : cKinds) {
        SCOPED_TRACE(kind.name);
        void* point = make(kind.type);
        // Traced through: the low half 0x55667788 is stored first as 88 77 66 55, then the high
        // half 0x11223344 as 44 33 22 11. With eight different bytes any other order shows.
        const DateTimeStruct time(0x1122334455667788ull);
        EXPECT_EQ(kind.setTimestamp(point, &time), cGood);
        EXPECT_EQ(contextOf(point), (std::vector<unsigned char>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
        DateTimeStruct back;
        EXPECT_EQ(kind.getTimestamp(point, &back), cGood);
        EXPECT_EQ(back.getValue(), 0x1122334455667788ull);
        // Eight opaque bytes read as a timestamp too; seven do not.
        EXPECT_EQ(setContext(point, {1, 0, 0, 0, 0, 0, 0, 0}), cGood);
        EXPECT_EQ(kind.getTimestamp(point, &back), cGood);
        EXPECT_EQ(back.getValue(), 1u);
        EXPECT_EQ(setContext(point, {1, 0, 0, 0, 0, 0, 0}), cGood);
        EXPECT_EQ(kind.getTimestamp(point, &back), cInternal);
        // Still the 1 of the read before: a refused read leaves the caller's record alone.
        EXPECT_EQ(back.getValue(), 1u);
    }
}

TEST_F(ContinuationPoints, TheByteStringFormCarriesItsLengthFirst) {
    void* browse = make(0);
    const unsigned char abc[] = {0x61, 0x62, 0x63};
    // Three bytes become a context of seven: the length as 03 00 00 00, low byte first, then 61 62
    // 63.
    const ByteStringStruct written(3, abc);
    EXPECT_EQ(QxSServerBrowseContinuationPointSetContextFromByteString(browse, &written), cGood);
    EXPECT_EQ(contextOf(browse), (std::vector<unsigned char>{3, 0, 0, 0, 0x61, 0x62, 0x63}));
    ByteStringStruct read;
    EXPECT_EQ(QxSServerBrowseContinuationPointGetContextAsByteString(browse, &read), cGood);
    ASSERT_EQ(read.getLength(), 3u);
    EXPECT_EQ(std::memcmp(read.getData(), abc, 3), 0);

    for (const HistoryKind& kind : cKinds) {
        SCOPED_TRACE(kind.name);
        void* point = make(kind.type);
        EXPECT_EQ(kind.setBytes(point, &written), cGood);
        DateTimeStruct time;
        // The context now holds 4 + 3 = 7 bytes, and a timestamp needs eight.
        EXPECT_EQ(kind.getTimestamp(point, &time), cInternal);
        ByteStringStruct back;
        EXPECT_EQ(kind.getBytes(point, &back), cGood);
        EXPECT_EQ(back.getLength(), 3u);
        // An empty ByteString is four bytes of length.
        const ByteStringStruct empty;
        EXPECT_EQ(kind.setBytes(point, &empty), cGood);
        // Not the same as having no context: these four zero bytes read back as an empty
        // ByteString with a good status, while a new point refuses the read.
        EXPECT_EQ(contextOf(point), (std::vector<unsigned char>{0, 0, 0, 0}));
        EXPECT_EQ(kind.getBytes(point, &back), cGood);
        EXPECT_EQ(back.getLength(), 0u);
    }
}

// A context written in another form may claim more than it holds: the read is refused, not over the end.
TEST_F(ContinuationPoints, AByteStringReadNeverGoesBeyondTheContext) {
    // The length counts only for rows with a good status; for the refused rows the loop checks the
    // untouched record instead.
    struct Case {
        const char* name;
        std::vector<unsigned char> context;
        unsigned int status;
        unsigned int length;
    };
    // Four bytes go to the length, so a context of six leaves two for data. Claiming 3 is one too
    // many, claiming 2 fits, and claiming 1 yields just 'a'. The first row claims 0xFFFFFFFF:
    // adding 4 to that in 32 bits gives 3, which would pass a check that compared the sum with the
    // size 6.
    const Case cases[] = {
        {"claims the most", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, cInvalidArgument, 0},
        {"claims one more", {3, 0, 0, 0, 'a', 'b'}, cInvalidArgument, 0},
        {"shorter than its length", {1, 0, 0}, cInvalidArgument, 0},
        {"exactly fits", {2, 0, 0, 0, 'a', 'b'}, cGood, 2},
        {"holds more than claimed", {1, 0, 0, 0, 'a', 'b'}, cGood, 1},
    };
    // Both points serve for the whole table, so each row also replaces the context left by the row
    // before.
    void* browse = make(0);
    void* raw = make(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (void* point : {browse, raw}) {
            EXPECT_EQ(setContext(point, c.context), cGood);
            // One byte beforehand gives the record length 1, which no refused row may change.
            const unsigned char keep[] = {9};
            ByteStringStruct read(1, keep);
            const unsigned int status =
                point == browse ? QxSServerBrowseContinuationPointGetContextAsByteString(point, &read)
                                : QxSServerHistoryReadRawContinuationPointGetContextAsByteString(point, &read);
            EXPECT_EQ(status, c.status);
            if (c.status == cGood)
                EXPECT_EQ(read.getLength(), c.length);
            else
                EXPECT_EQ(read.getLength(), 1u);  // a refused read leaves the record
        }
    }
}

TEST_F(ContinuationPoints, ContextsBeyondThirtyOneBitsAreRefused) {
    void* browse = make(0);
    void* event = make(4);
    const unsigned char few[] = {1, 2, 3};
    // The length is checked before a byte is read: these three bytes stand for far more.
    EXPECT_EQ(setContext(browse, {7}), cGood);
    unsigned int status = cUnset;
    // Called directly because the helper could only pass the true length. 0x80000000 is the first
    // length that no longer fits in 31 bits.
    EXPECT_EQ(QxSServerContinuationPointSetContext(browse, few, 0x80000000u, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    EXPECT_EQ(contextOf(browse), std::vector<unsigned char>{7});
    // With the four length bytes added in 32 bits, 0xFFFFFFFF becomes 3 and 0xFFFFFFFC becomes 0,
    // both looking harmless. 0x7FFFFFFC does not wrap but gives 0x80000000, the smallest total
    // past the limit.
    for (unsigned int length : {0xFFFFFFFFu, 0xFFFFFFFCu, 0x7FFFFFFCu}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(setContext(browse, {1, 2}), cGood);
        // n + 4 past 31 bits, wrapping in 32: no allocation, no copy, the context kept.
        ByteStringStruct huge;
        huge.m_length = length;
        huge.m_pData = const_cast<unsigned char*>(few);
        EXPECT_EQ(QxSServerBrowseContinuationPointSetContextFromByteString(browse, &huge), cInvalidArgument);
        EXPECT_EQ(QxSServerHistoryReadEventContinuationPointSetContextFromByteString(event, &huge), cInvalidArgument);
        // The record points at an array on the stack, so it is emptied before it goes out of scope
        // and cannot treat that array as its own buffer. The checks above are EXPECT, not ASSERT,
        // so this is reached even when one fails.
        huge.m_length = 0;
        huge.m_pData = nullptr;
        EXPECT_EQ(contextOf(browse), (std::vector<unsigned char>{1, 2}));
        EXPECT_TRUE(contextOf(event).empty());
    }
    // Bytes missing for a non-zero length: refused, nothing changed.
    EXPECT_EQ(QxSServerContinuationPointSetContext(browse, nullptr, 4, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    EXPECT_EQ(contextOf(browse), (std::vector<unsigned char>{1, 2}));
    // Null bytes are fine when the length is 0: this is how a context is cleared.
    EXPECT_EQ(QxSServerContinuationPointSetContext(browse, nullptr, 0, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_TRUE(contextOf(browse).empty());
}

TEST_F(ContinuationPoints, ExhaustedMemoryLeavesNoContext) {
    void* raw = make(1);
    // Eight bytes, so they would read as a timestamp. The failing read at the end of the test thus
    // proves that the context is gone.
    EXPECT_EQ(setContext(raw, {1, 2, 3, 4, 5, 6, 7, 8}), cGood);
    const unsigned char abc[] = {0x61, 0x62, 0x63};
    // Both values are built before memory runs out, so only the setters meet the failing
    // allocator.
    const ByteStringStruct written(3, abc);
    const DateTimeStruct time(5);
    {
        StarvedMemory starved;
        EXPECT_EQ(QxSServerHistoryReadRawContinuationPointSetContextFromByteString(raw, &written),
                  OpcUa_BadOutOfMemory);
        // Differs from a refused length, which keeps the old context: once the allocation fails,
        // the former eight bytes are gone too.
        EXPECT_TRUE(contextOf(raw).empty());
        EXPECT_EQ(QxSServerHistoryReadRawContinuationPointSetContextFromTimestamp(raw, &time), OpcUa_BadOutOfMemory);
        EXPECT_TRUE(contextOf(raw).empty());
        EXPECT_EQ(setContext(raw, {1}), OpcUa_BadOutOfMemory);
        EXPECT_TRUE(contextOf(raw).empty());
    }
    DateTimeStruct back;
    EXPECT_EQ(QxSServerHistoryReadRawContinuationPointGetContextAsTimestamp(raw, &back), cInternal);
}

TEST_F(ContinuationPoints, HistoryPointsKeepTheDetailsOfTheirCall) {
    for (const HistoryKind& kind : cKinds) {
        SCOPED_TRACE(kind.name);
        void* point = make(kind.type);
        DateTimeStruct* start = nullptr;
        EXPECT_EQ(kind.getStartTime(point, &start), cGood);
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->getValue(), cStart);
        uint32_t stamps = cUnset;
        EXPECT_EQ(kind.getTimestamps(point, &stamps), cGood);
        EXPECT_EQ(stamps, 2u);
    }
    void* raw = make(1);
    uint32_t values = cUnset;
    // Starts at 7, neither 0 nor 1, so the flag must really have been written.
    uint8_t bounds = 7;
    EXPECT_EQ(QxSServerHistoryReadRawContinuationPointGetMaxNumberOfValuesPerNode(raw, &values), cGood);
    EXPECT_EQ(values, 7u);
    EXPECT_EQ(QxSServerHistoryReadRawContinuationPointReturnBoundingValues(raw, &bounds), cGood);
    EXPECT_EQ(bounds, 1u);

    void* processed = make(3);
    double interval = 0;
    EXPECT_EQ(QxSServerHistoryReadProcessedContinuationPointGetProcessingInterval(processed, &interval), cGood);
    EXPECT_EQ(interval, 1500.0);
    AggregateConfigurationStruct* configuration = nullptr;
    EXPECT_EQ(QxSServerHistoryReadProcessedContinuationPointGetAggregateConfigurationHandle(processed, &configuration),
              cGood);
    ASSERT_NE(configuration, nullptr);
    EXPECT_EQ(configuration->m_percentDataBad, 80u);
    NodeIdStruct* aggregate = nullptr;
    EXPECT_EQ(QxSServerHistoryReadProcessedContinuationPointGetAggregateTypeHandle(processed, &aggregate), cGood);
    ASSERT_NE(aggregate, nullptr);
    EXPECT_TRUE(*aggregate == cAverage);

    void* event = make(4);
    EXPECT_EQ(QxSServerHistoryReadEventContinuationPointGetMaxNumberOfValuesPerNode(event, &values), cGood);
    EXPECT_EQ(values, 9u);
    EventFilterStruct filter;
    unsigned int status = cUnset;
    // This getter also returns 0 and reports through the status. A null filter is therefore told
    // in the status, while a null status leaves only the return value to carry the refusal.
    EXPECT_EQ(QxSServerHistoryReadEventContinuationPointGetFilter(event, &filter, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxSServerHistoryReadEventContinuationPointGetFilter(event, nullptr, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    EXPECT_EQ(QxSServerHistoryReadEventContinuationPointGetFilter(event, &filter, nullptr), cInvalidArgument);
    // The two refused calls count as well, since the entry record is written before the arguments
    // are checked.
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "HistoryReadEventContinuationPoint::getFilter(...) "), 3);
}

TEST_F(ContinuationPoints, BrowsePointsKeepTheirDescription) {
    void* browse = make(0);
    // These five getters return the value itself and have no way to report a status, which is why
    // a null point needs fixed answers further down.
    EXPECT_EQ(QxSServerBrowseContinuationPointGetRequestedMaxReferencesPerNode(browse), 2u);
    EXPECT_EQ(QxSServerBrowseContinuationPointGetBrowseDirection(browse), 1u);
    EXPECT_EQ(QxSServerBrowseContinuationPointGetIncludeSubtypes(browse), 1u);
    EXPECT_EQ(QxSServerBrowseContinuationPointGetNodeClassMask(browse), 3u);
    EXPECT_EQ(QxSServerBrowseContinuationPointGetResultMask(browse), 0x3Fu);
    ViewDescriptionStruct view;
    EXPECT_EQ(QxSServerBrowseContinuationPointGetView(browse, &view), cGood);
    EXPECT_EQ(view.m_viewVersion, 5u);
    NodeIdStruct id;
    EXPECT_EQ(QxSServerBrowseContinuationPointGetNodeIdToBrowse(browse, &id), cGood);
    EXPECT_TRUE(id == Numeric(0, 85));
    // The same record is used again, so the reference type has to replace the node id read just
    // before.
    EXPECT_EQ(QxSServerBrowseContinuationPointGetReferenceTypeId(browse, &id), cGood);
    EXPECT_TRUE(id == Numeric(0, 33));

    // The null point's direct values.
    EXPECT_EQ(QxSServerBrowseContinuationPointGetRequestedMaxReferencesPerNode(nullptr), 0u);
    // Not 0 like its neighbours, because 0 is a valid browse direction in OPC UA, namely forward.
    EXPECT_EQ(QxSServerBrowseContinuationPointGetBrowseDirection(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(QxSServerBrowseContinuationPointGetIncludeSubtypes(nullptr), 0u);
    EXPECT_EQ(QxSServerBrowseContinuationPointGetNodeClassMask(nullptr), 0u);
    EXPECT_EQ(QxSServerBrowseContinuationPointGetResultMask(nullptr), 0u);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "ServerBrowseContinuationPoint::getBrowseDirection(...) "), 2);
}

TEST_F(ContinuationPoints, TheNodeToBrowseIsLookedUpAndCounted) {
    void* browse = make(0);
    // Has to be null before the call, as the getter refuses an out-parameter that already holds
    // something.
    void* node = nullptr;
    EXPECT_EQ(QxSServerBrowseContinuationPointGetNodeToBrowse(browse, &node), cGood);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(flat_nodes_fixture::Core(node)->getNodeId() == Numeric(0, 85));
    // An out-parameter holding a node is refused and left as it was.
    void* held = node;
    EXPECT_EQ(QxSServerBrowseContinuationPointGetNodeToBrowse(browse, &held), cInvalidArgument);
    EXPECT_EQ(held, node);
    // One release for the one successful call; the refused call handed out nothing to give back.
    static_cast<ApiObject*>(node)->release();

    ViewDescriptionStruct view;
    BrowseDescriptionStruct gone;
    // An id that the address space does not hold. The point can still be made from it, because the
    // lookup waits until the node is asked for.
    gone.m_nodeId = Numeric(1, 424242);
    // Built by hand, since make() always browses the same existing node, and held by a pointer of
    // its own.
    KwCmnPointer<QxServerBrowseContinuationPoint> absent(new QxServerBrowseContinuationPoint(view, 0, gone));
    void* none = nullptr;
    EXPECT_EQ(QxSServerBrowseContinuationPointGetNodeToBrowse(static_cast<ApiObject*>(absent.get()), &none),
              OpcUa_BadNodeIdUnknown);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ContinuationPoints, NullPointsAndOutParametersAreRefusedAfterTheEntryRecord) {
    void* raw = make(1);
    // Passed as the out-parameter to several of the refused calls; the check further down shows
    // that none of them wrote to it.
    uint32_t value = cUnset;
    EXPECT_EQ(QxSServerContinuationPointGetType(nullptr, &value), cInvalidArgument);
    EXPECT_EQ(QxSServerContinuationPointGetType(raw, nullptr), cInvalidArgument);
    const uint8_t* data = nullptr;
    EXPECT_EQ(QxSServerContinuationPointGetContext(nullptr, &data, &value), cInvalidArgument);
    EXPECT_EQ(QxSServerContinuationPointGetContext(raw, nullptr, &value), cInvalidArgument);
    EXPECT_EQ(QxSServerContinuationPointGetContext(raw, &data, nullptr), cInvalidArgument);
    // Null data with length 0 is a valid way to clear a context, so only the null point can be the
    // reason for this refusal.
    EXPECT_EQ(QxSServerContinuationPointSetContext(nullptr, data, 0, &value), cInvalidArgument);
    EXPECT_EQ(QxSServerContinuationPointSetContext(raw, data, 0, nullptr), cInvalidArgument);
    EXPECT_EQ(value, cUnset);
    EXPECT_EQ(QxSServerHistoryReadRawContinuationPointSetContextFromTimestamp(raw, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSServerHistoryReadRawContinuationPointGetContextAsTimestamp(raw, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSServerHistoryReadRawContinuationPointSetContextFromByteString(raw, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSServerHistoryReadProcessedContinuationPointGetAggregateTypeHandle(nullptr, nullptr), cInvalidArgument);
    // The totals are exact and include the refused calls: three to getContext, two to setContext.
    // A further call in this test, also one through contextOf or setContext, would change them.
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "ServerContinuationPoint::getContext(...) "), 3);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "ServerContinuationPoint::setContext(...) "), 2);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "ServerHistoryReadProcessedContinuationPoint::getAggregateType(...) "),
              1);
    // The refusals must show up in the return values alone, without an error record in the log.
    for (const CapturedRecord& record : m_log.records())
        EXPECT_EQ(record.message.find("Error result from API call"), std::string::npos) << record.message;
}

TEST_F(ContinuationPoints, ClientIdsFollowOneAnotherAndSkipZero) {
    void* first = make(0);
    void* second = make(1);
    void* third = make(4);
    // Undoes the cast of make() in the reverse order, from void* to ApiObject* and then down to
    // the point.
    auto id = [](void* point) {
        return static_cast<QxServerContinuationPoint*>(static_cast<ApiObject*>(point))->getClientContinuationPoint();
    };
    // A browse, a raw and an event point get consecutive ids, so the kinds share one counter. Only
    // differences are compared, as the counter's value at the start of the test is not known.
    EXPECT_EQ(id(second), id(first) + 1);
    EXPECT_EQ(id(third), id(second) + 1);
    {
        // The counter is static and guarded by this lock. The block ends before the next point is
        // made, so the lock is not held while a constructor draws its id.
        NaltoUtil::SyncLock guard(QxServerContinuationPoint::s_sync);
        QxServerContinuationPoint::s_nextClientContinuationPoint = 0xFFFFFFFEu;
    }
    // From 0xFFFFFFFE the next id is 0xFFFFFFFF. One more step wraps to 0, which is skipped, so
    // the point after that gets 1.
    EXPECT_EQ(id(make(3)), 0xFFFFFFFFu);
    EXPECT_EQ(id(make(0)), 1u);
}

}  // namespace continuationpoints_test
