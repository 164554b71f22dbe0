/* Variables and the default Read and Write handling over a loaded server with
 * a small test address space: Read and Write calls made as the stack adapter
 * makes them go through the object interface's up-call to the default
 * transactions and on to the variables; the responses are recorded. Tables of
 * attribute, index range, access level, maximum age and timestamps against
 * item status, value and timestamps; the variable's attributes, its
 * ValueAsText maker and its value-change calls. */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/application.h"
#include "api/creator.h"
#include "api/server/addressspaceroot.h"
#include "api/server/condition.h"
#include "api/server/transactions.h"
#include "api/server/variable.h"
#include "api/serverupcalls.h"
#include "api/statics.h"
#include "api/values/applicationdescription.h"
#include "api/values/datavalue.h"
#include "api/values/numericrange.h"
#include "api/values/readvalueid.h"
#include "api/values/writevalue.h"
#include "capi/QxServerTransactionApi.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerHistoryReadApi.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/qxserversession.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxserverwritetransaction.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "tests/api/pellux_fixture.h"
#include "tests/utils/test_service_application.h"

namespace variable_test {

namespace {

using Velquin::DataValue;
using Velquin::DateTime;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::NumericRange;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
namespace S = Velquin::Server;

int g_pendingCall;  // its address stands for the stack's handle of a pending call

unsigned int sc(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }
tagEnumAttributeId attribute(unsigned int id) { return static_cast<tagEnumAttributeId>(id); }

constexpr unsigned int cValue = 13;
constexpr unsigned int cDisplayName = 4;
constexpr unsigned int cUserAccessLevel = 18;
constexpr unsigned int cUnknown = 5999;

// A server time stamp long past: 1 January 2000.
DateTime longAgo() {
    DateTime time;
    const unsigned long long ticks = 125911584000000000ull;
    time.setHighDateTime(static_cast<unsigned int>(ticks >> 32));
    time.setLowDateTime(static_cast<unsigned int>(ticks & 0xFFFFFFFFu));
    return time;
}

unsigned long long ticksOf(const Velquin::IDateTime* time) {
    return (static_cast<unsigned long long>(time->getHighDateTime()) << 32) | time->getLowDateTime();
}

unsigned int numberOf(const Velquin::INodeId* id) {
    unsigned int number = 0;
    id->getNumericIdentifier(&number);
    return number;
}

// A copy of a recorded result, to be read through the public classes.
DataValue copyOf(const DataValueStruct& record) {
    DataValue value;
    static_cast<DataValueStruct*>(value.getInternHandle())->set(record);
    value.initMembers();
    return value;
}

// Counts the calls that reach it, and the value changes with their threads.
class WatchedVariable : public S::Variable {
public:
    tagEnumStatusCode handleReadRequest(S::ReadTransaction* t, S::ReadRequest* r) override {
        ++reads;
        return S::Variable::handleReadRequest(t, r);
    }
    tagEnumStatusCode handleWriteRequest(S::WriteTransaction* t, S::WriteRequest* r) override {
        ++writes;
        return S::Variable::handleWriteRequest(t, r);
    }
    void onDataValueChanged(const Velquin::IDataValue* value) override {
        std::lock_guard<std::mutex> guard(mutex);
        changes.push_back(value->getValue()->getInt32());
        threads.push_back(std::this_thread::get_id());
    }
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::mutex mutex;
    std::vector<int> changes;
    std::vector<std::thread::id> threads;
};

// Notes each value change it is told of, and whether the lifetime lock was held meanwhile.
class WatchingCondition : public S::AcknowledgeableCondition {
public:
    void onVariableChanged(S::Variable*, const Velquin::IDataValue* value) override {
        if (s_LifeTimeSemaphore->isOwnedByCurrentThread()) ++underLock;
        const std::vector<int> numbers = value->getValue()->getInt32Array();
        last = numbers.size() > 1 ? numbers[1] : -1;
        ++calls;
    }
    std::atomic<int> calls{0};
    std::atomic<int> underLock{0};
    std::atomic<int> last{-1};
};

struct Item {
    unsigned int node;  // in namespace 1
    unsigned int attribute;
    const char* range;
    const char* encoding = "";  // the data encoding's name (namespace 0); "": none
};

/* The library loaded, an application initialised as a server (its root with
 * the standard model), responses recorded, the object interface's server
 * table and an activated session; variables made through their handles. */
class Variables : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        load();
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:variables");
        ASSERT_EQ(sc(m_app->initialize()), 0u);
        TestServiceApplication::install();  // the recording response sink
        ASSERT_EQ(globals_server_advise(), 0u);
        m_session = new QxServerSession();
        m_session->setSessionNumber(7);
        m_session->setActivated(true);
    }
    void TearDown() override {
        for (KwCmnPointer<QxServerDataTransaction>& made : m_made) made->complete_API(QxStatus(OpcUa_BadShutdown));
        m_made.clear();
        m_session = nullptr;
        TestServiceApplication::uninstall();
        m_app->uninitialize();
        m_app = nullptr;
        PelluxFixture::Loaded::TearDown();
    }

    // A variable in the address space, of the BaseDataVariableType, with that value and access level.
    template <class T = S::Variable>
    ObjectPointer<T> variable(unsigned int number, const DataValue& value, unsigned char accessLevel) {
        ObjectPointer<T> made(new T());
        EXPECT_EQ(sc(made->setNodeId(NodeId(1, number))), 0u);
        EXPECT_EQ(sc(made->setBrowseName(QualifiedName("V" + std::to_string(number), 1))), 0u);
        EXPECT_EQ(sc(made->setDisplayName(LocalizedText("V" + std::to_string(number), ""))), 0u);
        EXPECT_EQ(sc(made->init(Velquin::Statics::VariableTypeId_BaseDataVariableType)), 0u);
        EXPECT_EQ(sc(made->setAccessLevel(accessLevel)), 0u);
        EXPECT_EQ(sc(made->setDataValue(value)), 0u);
        return made;
    }
    static DataValue int32(int number) {
        DataValue value;
        value.getValue()->setInt32(number);
        value.setSourceTimestamp(longAgo());
        value.setServerTimestamp(longAgo());
        return value;
    }
    static DataValue int32s(const std::vector<int>& numbers) {
        DataValue value;
        value.getValue()->setInt32Array(numbers);
        value.setServerTimestamp(longAgo());
        return value;
    }

    // A Read call of the items, handled through the up-call; its recorded results.
    std::vector<DataValueStruct> read(const std::vector<Item>& items, double maxAge, unsigned int timestamps,
                                      const std::vector<unsigned int>& premarked = {}) {
        TestServiceApplication::reset();
        KwCmnPointer<QxServerReadTransaction> t(
            new QxServerReadTransaction(static_cast<tagEnumTimestampsToReturn>(timestamps), maxAge, m_session.get(),
                                        nullptr, &g_pendingCall, 42, "audit", 0, 0));
        m_session->onStartAsyncRequestProcessing(t.get());
        for (size_t i = 0; i < items.size(); ++i) {
            QxServerReadRequest* request = new QxServerReadRequest(t.get());
            Velquin::InnerReadValueId item;
            item.initInner(QxSReadRequestGetValueIdHandle(request));
            item.setNodeId(NodeId(1, items[i].node));
            item.setAttributeId(attribute(items[i].attribute));
            if (*items[i].range != '\0') item.setIndexRange(NumericRange(items[i].range));
            if (*items[i].encoding != '\0')
                QxSReadRequestGetValueIdHandle(request)->m_dataEncoding.setNameAndIndex_API(items[i].encoding, 0);
            if (i < premarked.size())
                request->getDataValueHandle_API()->m_statusCode = static_cast<tagEnumStatusCode>(premarked[i]);
            t->addRequest(request);
        }
        m_made.push_back(t.get());
        EXPECT_EQ(_QxSReadTransactionHandleRequests(static_cast<ApiObject*>(t.get())), 0u);
        const std::vector<ServerResponseRecord> sent = TestServiceApplication::records();
        EXPECT_EQ(sent.size(), 1u) << "every item completed, one response";
        return sent.empty() ? std::vector<DataValueStruct>() : sent[0].dataValues;
    }

    // A Write call of the items with their values, handled through the up-call; its recorded results.
    std::vector<unsigned int> write(const std::vector<Item>& items, const std::vector<DataValue>& values) {
        TestServiceApplication::reset();
        KwCmnPointer<QxServerWriteTransaction> t(
            new QxServerWriteTransaction(m_session.get(), nullptr, &g_pendingCall, 43, nullptr, 0, 0));
        m_session->onStartAsyncRequestProcessing(t.get());
        for (size_t i = 0; i < items.size(); ++i) {
            QxServerWriteRequest* request = new QxServerWriteRequest(t.get());
            Velquin::InnerWriteValue item;
            item.initInner(QxSWriteRequestGetWriteValueHandle(request));
            item.setNodeId(NodeId(1, items[i].node));
            item.setAttributeId(attribute(items[i].attribute));
            if (*items[i].range != '\0') item.setIndexRange(NumericRange(items[i].range));
            item.setValue(&values[i]);
            t->addRequest(request);
        }
        m_made.push_back(t.get());
        EXPECT_EQ(_QxSWriteTransactionHandleRequests(static_cast<ApiObject*>(t.get())), 0u);
        const std::vector<ServerResponseRecord> sent = TestServiceApplication::records();
        EXPECT_EQ(sent.size(), 1u) << "every item completed, one response";
        std::vector<unsigned int> results;
        if (!sent.empty())
            for (tagEnumStatusCode status : sent[0].statusCodes) results.push_back(sc(status));
        return results;
    }

    /* A Write call of one item with a range, handled through the up-call
     * on the calling thread; the item's result. Several threads may call it
     * at once (nothing of the fixture's is changed). */
    unsigned int writeRange(unsigned int node, const std::string& range, const DataValue& value) {
        KwCmnPointer<QxServerWriteTransaction> t(
            new QxServerWriteTransaction(m_session.get(), nullptr, &g_pendingCall, 44, nullptr, 0, 0));
        m_session->onStartAsyncRequestProcessing(t.get());
        KwCmnPointer<QxServerWriteRequest> request(new QxServerWriteRequest(t.get()));
        Velquin::InnerWriteValue item;
        item.initInner(QxSWriteRequestGetWriteValueHandle(request.get()));
        item.setNodeId(NodeId(1, node));
        item.setAttributeId(attribute(cValue));
        item.setIndexRange(NumericRange(range));
        item.setValue(&value);
        t->addRequest(request.get());
        EXPECT_EQ(_QxSWriteTransactionHandleRequests(static_cast<ApiObject*>(t.get())), 0u);
        return sc(request->getStatusCode_API());
    }

    /* A Read call of one Value item, handled through the up-call on the
     * calling thread; the item's status and Int32. Several threads may call
     * it at once (nothing of the fixture's is changed). */
    std::pair<unsigned int, int> readOne(unsigned int node, double maxAge) {
        KwCmnPointer<QxServerReadTransaction> t(new QxServerReadTransaction(
            static_cast<tagEnumTimestampsToReturn>(2), maxAge, m_session.get(), nullptr, &g_pendingCall, 45, "audit", 0, 0));
        m_session->onStartAsyncRequestProcessing(t.get());
        KwCmnPointer<QxServerReadRequest> request(new QxServerReadRequest(t.get()));
        Velquin::InnerReadValueId item;
        item.initInner(QxSReadRequestGetValueIdHandle(request.get()));
        item.setNodeId(NodeId(1, node));
        item.setAttributeId(attribute(cValue));
        t->addRequest(request.get());
        EXPECT_EQ(_QxSReadTransactionHandleRequests(static_cast<ApiObject*>(t.get())), 0u);
        DataValue result = copyOf(*request->getDataValueHandle_API());
        return {sc(result.getStatusCode()), result.getValue()->getInt32()};
    }

    static size_t nodeCount() { return QxServerAddressSpaceRoot::instance()->getNodeCount(); }

    ObjectPointer<Velquin::Application> m_app;
    KwCmnPointer<QxServerSession> m_session;
    std::vector<KwCmnPointer<QxServerDataTransaction>> m_made;
};

// ---------------------------------------------------------------- Read

/* One item per call: the attribute, range, access level and maximum age
 * against the item's status, its value and its time stamps. */
TEST_F(Variables, ReadTable) {
    ObjectPointer<S::Variable> scalar = variable(5001, int32(42), 3);
    ObjectPointer<S::Variable> array = variable(5002, int32s({1, 2, 3}), 3);
    ObjectPointer<S::Variable> writeOnly = variable(5003, int32(7), 2);
    const double infinity = std::numeric_limits<double>::infinity();
    enum Stamp { None, Old, Now };
    struct Case {
        const char* what;
        Item item;
        double maxAge;
        unsigned int timestamps;  // 0 Source, 1 Server, 2 Both, 3 Neither
        unsigned int status;
        std::vector<int> value;  // the Int32 (array) read; empty: not checked
        Stamp server, source;
    };
    const Case cases[] = {
        {"maxAge 0 re-stamps an old value with now", {5001, cValue, ""}, 0.0, 2, 0, {42}, Now, Old},
        {"a large maxAge returns the stored value", {5001, cValue, ""}, 1e12, 2, 0, {42}, Old, Old},
        {"maxAge 1e20 is larger than any age", {5001, cValue, ""}, 1e20, 2, 0, {42}, Old, Old},
        {"maxAge +Inf is larger than any age", {5001, cValue, ""}, infinity, 2, 0, {42}, Old, Old},
        {"Source only", {5001, cValue, ""}, 1e12, 0, 0, {42}, None, Old},
        {"Server only", {5001, cValue, ""}, 1e12, 1, 0, {42}, Old, None},
        {"Neither", {5001, cValue, ""}, 0.0, 3, 0, {42}, None, None},
        {"no CurrentRead", {5003, cValue, ""}, 0.0, 2, OpcUa_BadNotReadable, {}, Now, Now},
        {"a range selects a part", {5002, cValue, "1"}, 1e12, 2, 0, {2}, Old, Now},
        {"a range past the end", {5002, cValue, "5"}, 1e12, 2, OpcUa_BadIndexRangeNoData, {}, Old, Now},
        {"a reversed range", {5002, cValue, "2:1"}, 1e12, 2, OpcUa_BadIndexRangeInvalid, {}, Old, Now},
        {"a range on a scalar", {5001, cValue, "0"}, 1e12, 2, OpcUa_BadIndexRangeNoData, {}, Old, Old},
        {"a range on DisplayName", {5001, cDisplayName, "1"}, 0.0, 2, OpcUa_BadIndexRangeNoData, {}, None, None},
        {"Server on DisplayName: now, no source time", {5001, cDisplayName, ""}, 0.0, 1, 0, {}, Now, None},
        // A data encoding is for structured values only.
        {"an encoding of an Int32", {5001, cValue, "", "Default Binary"}, 1e12, 2, OpcUa_BadDataEncodingInvalid, {},
         Old, Old},
        {"no encoding", {5001, cValue, "", ""}, 1e12, 2, 0, {42}, Old, Old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sc(scalar->setDataValue(int32(42))), 0u);
        DataValue arrayValue = int32s({1, 2, 3});
        ASSERT_EQ(sc(array->setDataValue(arrayValue)), 0u);
        const std::vector<DataValueStruct> results = read({c.item}, c.maxAge, c.timestamps);
        ASSERT_EQ(results.size(), 1u);
        DataValue result = copyOf(results[0]);
        EXPECT_EQ(sc(result.getStatusCode()), c.status);
        if (c.value.size() == 1 && c.item.range[0] == '\0') {
            EXPECT_EQ(result.getValue()->getInt32(), c.value[0]);
        } else if (!c.value.empty()) {
            EXPECT_EQ(result.getValue()->getInt32Array(), c.value);
        }
        const DateTime stamp = longAgo();
        const unsigned long long old = ticksOf(&stamp);
        if (c.status == 0 || c.server != Now) {
            switch (c.server) {
            case None: EXPECT_TRUE(result.getServerTimestamp()->isNull()); break;
            case Old: EXPECT_EQ(ticksOf(result.getServerTimestamp()), old); break;
            case Now: EXPECT_GT(ticksOf(result.getServerTimestamp()), old); break;
            }
        }
        if (c.status == 0) {
            switch (c.source) {
            case None: EXPECT_TRUE(result.getSourceTimestamp()->isNull()); break;
            case Old: EXPECT_EQ(ticksOf(result.getSourceTimestamp()), old); break;
            case Now: EXPECT_GT(ticksOf(result.getSourceTimestamp()), old); break;
            }
        }
        if (c.server == Now && c.status == 0 && c.item.attribute == cValue) {
            EXPECT_GT(ticksOf(scalar->getDataValue()->getServerTimestamp()), old) << "stored re-stamped";
        }
    }
}

/* An unknown node among good ones: that item alone is BadNodeIdUnknown; an
 * item the adapter already refused keeps its status and its node is not
 * called; a range on DisplayName does not reach the node either;
 * UserAccessLevel is the session's user group's level as a Byte. */
TEST_F(Variables, ReadItemsAreServedOneByOne) {
    ObjectPointer<WatchedVariable> watched = variable<WatchedVariable>(5011, int32(5), 3);
    const std::vector<DataValueStruct> results =
        read({{5011, cValue, ""}, {cUnknown, cValue, ""}, {5011, cValue, ""}, {5011, cDisplayName, "1"},
              {5011, cUserAccessLevel, ""}},
             0.0, 2, {0, 0, OpcUa_BadNotReadable});
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].m_statusCode, 0u);
    EXPECT_EQ(copyOf(results[0]).getValue()->getInt32(), 5);
    EXPECT_EQ(results[1].m_statusCode, static_cast<unsigned int>(OpcUa_BadNodeIdUnknown));
    EXPECT_EQ(results[2].m_statusCode, static_cast<unsigned int>(OpcUa_BadNotReadable)) << "the adapter's verdict";
    EXPECT_EQ(results[3].m_statusCode, static_cast<unsigned int>(OpcUa_BadIndexRangeNoData));
    EXPECT_EQ(results[4].m_statusCode, 0u);
    EXPECT_EQ(copyOf(results[4]).getValue()->getDataType(), static_cast<unsigned int>(ValueStruct::DataTypeByte));
    EXPECT_EQ(copyOf(results[4]).getValue()->getUInt8(), 3u);
    EXPECT_EQ(watched->reads.load(), 2) << "only the first and the UserAccessLevel item reach the node";
}

/* The variable's own handler, called by an application's transaction: a
 * request that carries a bad status keeps it, a range on DisplayName is
 * BadIndexRangeNoData, a range that does not parse its parse status. */
TEST_F(Variables, TheVariablesOwnReadHandlerKeepsVerdictsAndRefusesRanges) {
    ObjectPointer<S::Variable> v = variable(5015, int32(5), 3);
    struct Case {
        const char* what;
        unsigned int attribute;
        const char* range;
        unsigned int arrived;
        unsigned int status;
    } cases[] = {
        {"a bad status stays", cValue, "", OpcUa_BadUserAccessDenied, OpcUa_BadUserAccessDenied},
        {"a range on DisplayName", cDisplayName, "1", 0, OpcUa_BadIndexRangeNoData},
        {"a range that does not parse, on DisplayName", cDisplayName, "x", 0, OpcUa_BadIndexRangeInvalid},
        {"a range that does not parse, on Value", cValue, "x", 0, OpcUa_BadIndexRangeInvalid},
        {"DisplayName goes to the base node", cDisplayName, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPointer<S::ReadRequest> request(new S::ReadRequest());
        Velquin::InnerReadValueId item;
        item.initInner(QxSReadRequestGetValueIdHandle(request->getCoreHandle()));
        item.setNodeId(NodeId(1, 5015));
        item.setAttributeId(attribute(c.attribute));
        if (*c.range != '\0') item.setIndexRange(NumericRange(c.range));
        DataValue arrived;
        arrived.setStatusCode(static_cast<tagEnumStatusCode>(c.arrived));
        ASSERT_EQ(sc(request->setDataValue(arrived)), 0u);
        EXPECT_EQ(sc(v->handleReadRequest(nullptr, request.get())), 0u);
        EXPECT_EQ(sc(request->getDataValue()->getStatusCode()), c.status);
    }
}

// ---------------------------------------------------------------- Write

/* Ranged writes of Value reach the variable and merge as the core's ranged
 * writes do; nothing changes on a refusal. */
TEST_F(Variables, WriteTable) {
    ObjectPointer<S::Variable> array = variable(5021, int32s({1, 2, 3, 4, 5}), 3);
    ASSERT_EQ(sc(array->setDataType(NodeId(0, 6))), 0u);
    ASSERT_EQ(sc(array->setValueRank(1)), 0u);
    DataValue hello;
    hello.getValue()->setString("Hello");
    ObjectPointer<S::Variable> text = variable(5022, hello, 3);
    ObjectPointer<S::Variable> readOnly = variable(5023, int32(1), 1);
    struct Case {
        const char* what;
        Item item;
        DataValue written;
        unsigned int status;
        std::vector<int> after;  // of the array
    };
    DataValue doubles;
    doubles.getValue()->setDoubleArray(std::vector<double>{2.0, 3.0});
    DataValue ell;
    ell.getValue()->setString("ELL");
    const Case cases[] = {
        {"\"1:2\" merges two elements", {5021, cValue, "1:2"}, int32s({20, 30}), 0, {1, 20, 30, 4, 5}},
        {"\"1\" changes only the second", {5021, cValue, "1"}, int32s({9}), 0, {1, 9, 3, 4, 5}},
        {"past the end", {5021, cValue, "5:6"}, int32s({9, 9}), OpcUa_BadIndexRangeNoData, {1, 2, 3, 4, 5}},
        {"reversed", {5021, cValue, "2:1"}, int32s({9, 9}), OpcUa_BadIndexRangeInvalid, {1, 2, 3, 4, 5}},
        {"a length unlike the range's", {5021, cValue, "1:2"}, int32s({9, 9, 9}), OpcUa_BadIndexRangeInvalid,
         {1, 2, 3, 4, 5}},
        {"another element type", {5021, cValue, "1:2"}, doubles, OpcUa_BadTypeMismatch, {1, 2, 3, 4, 5}},
        {"a range on DisplayName", {5021, cDisplayName, "1"}, int32s({9}), OpcUa_BadIndexRangeNoData,
         {1, 2, 3, 4, 5}},
        {"no range replaces the value", {5021, cValue, ""}, int32s({7}), 0, {7}},
        {"\"1:3\" of a String", {5022, cValue, "1:3"}, ell, 0, {1, 2, 3, 4, 5}},
        {"no CurrentWrite", {5023, cValue, ""}, int32(2), OpcUa_BadNotWritable, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sc(array->setDataValue(int32s({1, 2, 3, 4, 5}))), 0u);
        ASSERT_EQ(sc(text->setDataValue(hello)), 0u);
        EXPECT_EQ(write({c.item}, {c.written}), std::vector<unsigned int>{c.status});
        EXPECT_EQ(array->getDataValue()->getValue()->getInt32Array(), c.after);
        EXPECT_EQ(text->getDataValue()->getValue()->getString(), c.item.node == 5022 ? "HELLo" : "Hello");
        EXPECT_EQ(readOnly->getDataValue()->getValue()->getInt32(), 1);
    }
}

/* Three threads write each its own element of one array with ranged
 * Writes. Before each write a thread finds its last acknowledged element
 * still there: a merge of another thread that read the array before that
 * write and stored it after would have undone it. */
TEST_F(Variables, RangedWritesOfOtherThreadsLoseNoAcknowledgedElement) {
    constexpr int cThreads = 4;
    constexpr int cWrites = 1000;
    ObjectPointer<S::Variable> array = variable(5024, int32s(std::vector<int>(cThreads, 0)), 3);
    ASSERT_EQ(sc(array->setDataType(NodeId(0, 6))), 0u);
    ASSERT_EQ(sc(array->setValueRank(1)), 0u);
    // A copy of the element, made by the core under its locks (the handle's view is not for other threads).
    const auto element = [&array](int index) {
        DataValue current;
        EXPECT_EQ(sc(array->getAttribute(attribute(cValue), &current)), 0u);
        const std::vector<int> numbers = current.getValue()->getInt32Array();
        return index < static_cast<int>(numbers.size()) ? numbers[index] : -1;
    };
    std::atomic<int> started{0};
    std::atomic<int> refused{0};
    std::atomic<int> lost{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < cThreads; ++t) {
        threads.emplace_back([&, t] {
            ++started;
            while (started.load() < cThreads) std::this_thread::yield();
            for (int k = 1; k <= cWrites; ++k) {
                if (element(t) != k - 1) ++lost;
                if (writeRange(5024, std::to_string(t), int32s({k})) != 0) ++refused;
            }
            if (element(t) != cWrites) ++lost;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(lost.load(), 0) << "acknowledged elements undone by another thread's merge";
    EXPECT_EQ(array->getDataValue()->getValue()->getInt32Array(), std::vector<int>(cThreads, cWrites));
}

/* The application sets a value on its own thread while the default Read
 * serves it: the Read looks at the value's view (its server time stamp,
 * against the maximum age) under the lifetime lock, and each set wrote that
 * view's pointers again outside it (ThreadSanitizer saw the race). Every
 * Read answers one of the values set. */
TEST_F(Variables, ValuesSetWhileTheDefaultReadServesThem) {
    constexpr int cSets = 2000;
    ObjectPointer<S::Variable> scalar = variable(5027, int32(0), 3);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        int last = 0;
        while (!done.load()) {
            // A large maximum age reads the stored value, a zero one re-stamps and stores it.
            for (double maxAge : {1e12, 0.0}) {
                const std::pair<unsigned int, int> read = readOne(5027, maxAge);
                if (read.first != 0 || read.second < last || read.second > cSets) ++bad;
                last = read.second;
            }
        }
    });
    for (int k = 1; k <= cSets; ++k) ASSERT_EQ(sc(scalar->setDataValue(int32(k))), 0u);
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0) << "a Read answered a bad status or a value not set";
    EXPECT_EQ(readOne(5027, 1e12), std::make_pair(0u, cSets));
}

/* A ranged write holds the lifetime lock across its merge; the conditions
 * that the variable feeds (the application's code) are told after it. */
TEST_F(Variables, ARangedWriteTellsItsConditionsOutsideTheLifetimeLock) {
    ObjectPointer<S::Variable> array = variable(5025, int32s({0, 0, 0}), 3);
    ASSERT_EQ(sc(array->setDataType(NodeId(0, 6))), 0u);
    ASSERT_EQ(sc(array->setValueRank(1)), 0u);
    ObjectPointer<WatchingCondition> condition(new WatchingCondition());
    QxServerVariable* core = static_cast<QxServerVariable*>(static_cast<ApiObject*>(array->getCoreHandle()));
    KwCmnPointer<QxServerCondition> watcher(
        static_cast<QxServerCondition*>(static_cast<ApiObject*>(condition->getCoreHandle())));
    ASSERT_EQ(sc(core->addConditionToNotify(watcher)), 0u);
    EXPECT_EQ(writeRange(5025, "1", int32s({7})), 0u);
    EXPECT_EQ(condition->calls.load(), 1);
    EXPECT_EQ(condition->last.load(), 7);
    EXPECT_EQ(condition->underLock.load(), 0);
    EXPECT_EQ(sc(core->removeConditionToNotify(watcher)), 0u);
}

/* A Read whose maximum age re-stamps and stores the value holds the
 * lifetime lock across it; the conditions that the variable feeds are told
 * after it. */
TEST_F(Variables, ARestampingReadTellsItsConditionsOutsideTheLifetimeLock) {
    ObjectPointer<S::Variable> array = variable(5026, int32s({0, 4, 0}), 3);
    ObjectPointer<WatchingCondition> condition(new WatchingCondition());
    QxServerVariable* core = static_cast<QxServerVariable*>(static_cast<ApiObject*>(array->getCoreHandle()));
    KwCmnPointer<QxServerCondition> watcher(
        static_cast<QxServerCondition*>(static_cast<ApiObject*>(condition->getCoreHandle())));
    ASSERT_EQ(sc(core->addConditionToNotify(watcher)), 0u);
    ASSERT_EQ(read({{5026, cValue, ""}}, 0.0, 2).size(), 1u);
    EXPECT_EQ(condition->calls.load(), 1) << "the stored re-stamp";
    EXPECT_EQ(condition->last.load(), 4);
    EXPECT_EQ(condition->underLock.load(), 0);
    EXPECT_EQ(sc(core->removeConditionToNotify(watcher)), 0u);
}

/* An unknown node among good ones; a written value without source time is
 * stored with the time of the write; a Write of DisplayName is the base
 * node's. */
TEST_F(Variables, WriteItemsAreServedOneByOne) {
    ObjectPointer<WatchedVariable> watched = variable<WatchedVariable>(5031, int32(5), 3);
    ASSERT_EQ(sc(watched->setWriteMask(0xFFFFFFFFu)), 0u);
    DataValue plain;
    plain.getValue()->setInt32(6);
    DataValue name;
    const LocalizedText renamed("Renamed", "");
    name.getValue()->setLocalizedText(&renamed);
    const std::vector<unsigned int> results =
        write({{5031, cValue, ""}, {cUnknown, cValue, ""}, {5031, cDisplayName, ""}}, {plain, plain, name});
    EXPECT_EQ(results, (std::vector<unsigned int>{0, OpcUa_BadNodeIdUnknown, 0}));
    EXPECT_EQ(watched->getDataValue()->getValue()->getInt32(), 6);
    const DateTime old = longAgo();
    EXPECT_GT(ticksOf(watched->getDataValue()->getSourceTimestamp()), ticksOf(&old)) << "the time of the write";
    EXPECT_EQ(watched->getDisplayName()->getText(), "Renamed");
    EXPECT_EQ(watched->writes.load(), 2);
}

// ---------------------------------------------------------------- history

// The twin of a core object as class T, held.
template <class T>
ObjectPointer<T> twinOf(ApiObject* core) {
    Velquin::Base* made = static_cast<Velquin::Base*>(QxGetApiHandle(core, false));
    ObjectPointer<T> typed(dynamic_cast<T*>(made));
    if (made != nullptr) made->release();
    return typed;
}

/* A plain variable has no history: raw reads answer GoodNoData; processed
 * reads BadAggregateNotSupported, or BadInvalidArgument without both times. */
TEST_F(Variables, HistoryDefaultsOfAPlainVariable) {
    ObjectPointer<S::Variable> v = variable(5071, int32(1), 3);
    const auto stamps = static_cast<tagEnumTimestampsToReturn>(2);
    struct Case {
        unsigned long long start, end;
        unsigned int status;
    } cases[] = {{1000, 2000, OpcUa_BadAggregateNotSupported},
                 {1000, 0, OpcUa_BadInvalidArgument},
                 {0, 2000, OpcUa_BadInvalidArgument}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        KwCmnPointer<QxServerHistoryReadProcessedTransaction> t(new QxServerHistoryReadProcessedTransaction(
            stamps, false, m_session.get(), nullptr, &g_pendingCall, 9, nullptr, 0, 0));
        ReadProcessedDetailsStruct* processed = new ReadProcessedDetailsStruct();
        processed->m_startTime = DateTimeStruct(c.start);
        processed->m_endTime = DateTimeStruct(c.end);
        processed->m_processingInterval = 1000.0;
        HistoryReadDetailsStruct details;
        details.m_pDetails = processed;
        details.m_kind = HistoryReadDetailsStruct::KindProcessed;
        ASSERT_EQ(sc(t->setHistoryReadDetails(details)), 0u);
        QxServerHistoryReadProcessedRequest* core = new QxServerHistoryReadProcessedRequest(t.get());
        ASSERT_EQ(sc(t->addRequest(core)), 0u);
        m_session->onStartAsyncRequestProcessing(t.get());
        m_made.push_back(t.get());
        ObjectPointer<S::HistoryReadProcessedTransaction> transaction =
            twinOf<S::HistoryReadProcessedTransaction>(t.get());
        ObjectPointer<S::HistoryReadProcessedRequest> request = twinOf<S::HistoryReadProcessedRequest>(core);
        ASSERT_NE(request.get(), nullptr);
        EXPECT_EQ(sc(v->handleHistoryReadProcessedRequest(transaction.get(), request.get())), 0u);
        EXPECT_EQ(sc(request->getStatusCode()), c.status);
        EXPECT_EQ(static_cast<unsigned int>(request->getRequestState()), 3u) << "completed";
    }
    KwCmnPointer<QxServerHistoryReadRawTransaction> t(
        new QxServerHistoryReadRawTransaction(stamps, false, m_session.get(), nullptr, &g_pendingCall, 9, nullptr, 0, 0));
    QxServerHistoryReadRawRequest* core = new QxServerHistoryReadRawRequest(t.get());
    ASSERT_EQ(sc(t->addRequest(core)), 0u);
    m_session->onStartAsyncRequestProcessing(t.get());
    m_made.push_back(t.get());
    ObjectPointer<S::HistoryReadRawRequest> request = twinOf<S::HistoryReadRawRequest>(core);
    ASSERT_NE(request.get(), nullptr);
    EXPECT_EQ(sc(v->handleHistoryReadRawRequest(nullptr, request.get())), 0u);
    EXPECT_EQ(sc(request->getStatusCode()), static_cast<unsigned int>(OpcUa_GoodNoData));
}

// ---------------------------------------------------------------- the variable

TEST_F(Variables, AttributesAndAccessKeys) {
    ObjectPointer<S::Variable> v = variable(5041, int32(1), 3);
    EXPECT_EQ(sc(v->setValueRank(1)), 0u);
    EXPECT_EQ(v->getValueRank(), 1);
    EXPECT_EQ(sc(v->setArrayDimensions({4})), 0u);
    EXPECT_EQ(v->getArrayDimensions(), std::vector<unsigned int>{4});
    EXPECT_EQ(sc(v->setIsHistorizing(true)), 0u);
    EXPECT_TRUE(v->getIsHistorizing());
    EXPECT_EQ(sc(v->setMinimumSamplingInterval(250.0)), 0u);
    EXPECT_EQ(v->getMinimumSamplingInterval(), 250.0);
    EXPECT_EQ(v->getAccessLevel(), 3u);
    EXPECT_EQ(v->getUserAccessLevel(0), 3u) << "key 0: the AccessLevel";
    EXPECT_EQ(sc(v->setAccessGroupKey(7)), 0u);
    EXPECT_EQ(v->getAccessPatternKey(), 7u);
    EXPECT_EQ(sc(v->setAccessPatternKey(9)), 0u);
    EXPECT_EQ(v->getAccessGroupKey(), 9u);
    EXPECT_EQ(sc(v->setDataType(nullptr)), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(sc(v->setDataType(NodeId(1, 777777))), static_cast<unsigned int>(OpcUa_BadDataTypeIdUnknown));
    EXPECT_EQ(sc(v->setDataType(NodeId(0, 6))), 0u);
    EXPECT_EQ(numberOf(v->getDataType()), 6u);
    EXPECT_EQ(numberOf(v->getVariableType()), 63u) << "BaseDataVariableType";
    EXPECT_EQ(sc(v->setDataValue(nullptr)), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(v->getDataValue()->getValue()->getInt32(), 1) << "unchanged";
}

/* ValueAsText: refused on a type that is no enumeration, made once on an
 * enumeration; a maker whose reference fails leaves no orphan property. */
TEST_F(Variables, ValueAsTextIsMadeOnceOnEnumerationsOnly) {
    ObjectPointer<S::Variable> number = variable(5051, int32(1), 3);
    ASSERT_EQ(sc(number->setDataType(NodeId(0, 6))), 0u);
    EXPECT_EQ(sc(number->provideValueAsText(NodeId(1, 5052))), static_cast<unsigned int>(OpcUa_BadInvalidState));
    ObjectPointer<S::Variable> state = variable(5053, int32(0), 3);
    ASSERT_EQ(sc(state->setDataType(NodeId(0, 852))), 0u) << "ServerState";
    EXPECT_FALSE(state->hasValueAsText());
    EXPECT_EQ(sc(state->provideValueAsText(NodeId(1, 5054))), 0u);
    EXPECT_TRUE(state->hasValueAsText());
    ObjectPointer<S::Variable> property = state->getVariable(std::string("ValueAsText"));
    ASSERT_NE(property.get(), nullptr);
    EXPECT_EQ(numberOf(property->getNodeId()), 5054u);
    EXPECT_EQ(property->getAccessLevel(), 1u);
    EXPECT_EQ(numberOf(property->getDataType()), 21u);
    EXPECT_TRUE(property->isInstanceOfUaType(Velquin::Statics::VariableTypeId_PropertyType, false));
    const size_t nodes = nodeCount();
    EXPECT_EQ(sc(state->provideValueAsText(NodeId(1, 5055))), static_cast<unsigned int>(OpcUa_BadInvalidState));
    EXPECT_EQ(nodeCount(), nodes);

    // No NodeId on the variable: the HasProperty reference is refused after init inserted the property.
    ObjectPointer<S::Variable> unnamed = S::Variable::create();
    ASSERT_EQ(sc(unnamed->setDataType(NodeId(0, 852))), 0u);
    EXPECT_TRUE((sc(unnamed->provideValueAsText(NodeId(1, 5056))) & 0x80000000u) != 0);
    EXPECT_EQ(nodeCount(), nodes) << "no orphan property";
    ObjectPointer<S::AddressSpaceRoot> root = S::AddressSpaceRoot::instance();
    const NodeId orphan(1, 5056);
    EXPECT_EQ(root->getVariable(&orphan).get(), nullptr);
}

/* One thread switches a variable's DataType between two enumerations while
 * another stores values, whose ValueAsText is worked out from the DataType
 * under the lifetime lock: the DataType is stored under that lock too
 * (ThreadSanitizer reports a store outside it). */
TEST_F(Variables, ADataTypeSwitchedWhileValuesAreStoredIsStoredUnderTheLifetimeLock) {
    ObjectPointer<S::Variable> state = variable(5071, int32(0), 3);
    ASSERT_EQ(sc(state->setDataType(NodeId(0, 852))), 0u) << "ServerState";
    ASSERT_EQ(sc(state->provideValueAsText(NodeId(1, 5072))), 0u);
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::thread switcher([&] {
        // RedundancySupport and ServerState, both enumerations.
        for (unsigned int i = 0; !done.load(); ++i)
            if (sc(state->setDataType(NodeId(0, i % 2 == 0 ? 851u : 852u))) != 0) ++refused;
    });
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(sc(state->setDataValue(int32(i % 3))), 0u);
    done = true;
    switcher.join();
    EXPECT_EQ(refused.load(), 0);
    const unsigned int last = numberOf(state->getDataType());
    EXPECT_TRUE(last == 851u || last == 852u) << last;
}

/* Each change of the value is seen once, on the thread that made it: a
 * setter on another thread, a Write call; nothing while switched off. */
TEST_F(Variables, ValueChangesAreSeenOnceOnTheChangingThread) {
    ObjectPointer<WatchedVariable> watched = variable<WatchedVariable>(5061, int32(0), 3);
    ASSERT_EQ(sc(watched->setDataValue(int32(1))), 0u);
    ASSERT_EQ(sc(watched->setDataValueChangeCallbackEnabled(true)), 0u);
    std::thread::id other;
    std::thread([&] {
        other = std::this_thread::get_id();
        EXPECT_EQ(sc(watched->setDataValue(int32(2))), 0u);
    }).join();
    DataValue three;
    three.getValue()->setInt32(3);
    EXPECT_EQ(write({{5061, cValue, ""}}, {three}), std::vector<unsigned int>{0});
    ASSERT_EQ(sc(watched->setDataValueChangeCallbackEnabled(false)), 0u);
    ASSERT_EQ(sc(watched->setDataValue(int32(4))), 0u);
    std::lock_guard<std::mutex> guard(watched->mutex);
    EXPECT_EQ(watched->changes, (std::vector<int>{2, 3}));
    ASSERT_EQ(watched->threads.size(), 2u);
    EXPECT_EQ(watched->threads[0], other);
    EXPECT_EQ(watched->threads[1], std::this_thread::get_id());
}

}  // namespace

}  // namespace variable_test
