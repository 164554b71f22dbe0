// The client's monitored item services against a scripted stack: what each sends for the items' settings,
// what it answers and writes back into the items for each shape of answer (faults, wrong counts, refused
// items, filter results of every kind), and which refusals reach the items as error events.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientmonitoreditems_test {

namespace {


// How a filter result in an answer looks.
/* EventWhereDecoded and ContentWhereDecoded: the body's type is the decoder's
 * own copy of the type record (its table holds copies), as in a response from
 * the wire. */
enum class FilterResult {
    None,
    EventWhere,
    ContentWhere,
    EventIdOtherBody,
    EventIdBinaryBody,
    EventWhereDecoded,
    ContentWhereDecoded
};

// One item of a create or modify request as it was sent.
struct SentItem {
    OpcUa_UInt16 ns = 0;
    OpcUa_UInt32 node = 0, attributeId = 0, monitoredItemId = 0, clientHandle = 0, queueSize = 0, filterId = 0;
    std::string indexRange;
    bool noIndexRange = true;
    OpcUa_MonitoringMode mode = OpcUa_MonitoringMode_Disabled;
    OpcUa_Double samplingInterval = 0;
    OpcUa_Boolean discardOldest = OpcUa_False;
    OpcUa_Int32 filterEncoding = 0, selectClauses = -1;
};

// What the scripted server answers, and what it was sent.
struct Script {
    std::mutex lock;
    std::vector<std::string> sent;
    OpcUa_StatusCode callStatus = OpcUa_Good, serviceResult = OpcUa_Good;
    int results = -1, diagnostics = 0;           // -1: one result per item asked
    std::vector<OpcUa_StatusCode> codes;         // per item, Good beyond
    FilterResult filterResult = FilterResult::None;  // on the first result
    // What the last create or modify carried.
    std::vector<SentItem> created, modified;
    OpcUa_TimestampsToReturn timestamps = OpcUa_TimestampsToReturn_Neither;
    std::vector<OpcUa_UInt32> ids, addIds, removeIds;
    OpcUa_UInt32 triggeringId = 0;
    OpcUa_MonitoringMode mode = OpcUa_MonitoringMode_Disabled;
    // SetTriggering: counts of the add and remove answers (-1: as asked) and their codes.
    int addResults = -1, addDiagnostics = 0, removeResults = -1, removeDiagnostics = 0;
    std::vector<OpcUa_StatusCode> addCodes, removeCodes;
};
Script* g_script = nullptr;

void Parameters(SentItem& out, const OpcUa_MonitoringParameters& p) {
    out.clientHandle = p.ClientHandle;
    out.samplingInterval = p.SamplingInterval;
    out.queueSize = p.QueueSize;
    out.discardOldest = p.DiscardOldest;
    out.filterId = p.Filter.TypeId.NodeId.Identifier.Numeric;
    out.filterEncoding = p.Filter.Encoding;
    if (p.Filter.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
        p.Filter.Body.EncodeableObject.Type == &OpcUa_EventFilter_EncodeableType)
        out.selectClauses = static_cast<OpcUa_EventFilter*>(p.Filter.Body.EncodeableObject.Object)->NoOfSelectClauses;
}

std::vector<SentItem> Sent(int count, const OpcUa_MonitoredItemCreateRequest* items) {
    std::vector<SentItem> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const OpcUa_MonitoredItemCreateRequest& r = items[i];
        out[i].ns = r.ItemToMonitor.NodeId.NamespaceIndex;
        out[i].node = r.ItemToMonitor.NodeId.Identifier.Numeric;
        out[i].attributeId = r.ItemToMonitor.AttributeId;
        const char* range = OpcUa_String_GetRawString(&r.ItemToMonitor.IndexRange);
        out[i].noIndexRange = range == nullptr;
        out[i].indexRange = range != nullptr ? range : "";
        out[i].mode = r.MonitoringMode;
        Parameters(out[i], r.RequestedParameters);
    }
    return out;
}

std::vector<SentItem> Sent(int count, const OpcUa_MonitoredItemModifyRequest* items) {
    std::vector<SentItem> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        out[i].monitoredItemId = items[i].MonitoredItemId;
        Parameters(out[i], items[i].RequestedParameters);
    }
    return out;
}

void Note(const char* service) { g_script->sent.push_back(service); }

OpcUa_StatusCode StubConnect(OpcUa_Channel, const OpcUa_CharA*, OpcUa_Channel_PfnConnectionStateChanged*, OpcUa_Void*,
                             OpcUa_ByteString*, OpcUa_ByteString*, OpcUa_ByteString*, OpcUa_Void*, OpcUa_String*,
                             OpcUa_Int32, OpcUa_UInt32, OpcUa_UInt32) {
    return OpcUa_Good;
}
OpcUa_StatusCode StubDisconnect(OpcUa_Channel) { return OpcUa_Good; }
OpcUa_StatusCode StubCreateSubscription(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_Double, OpcUa_UInt32,
                                        OpcUa_UInt32, OpcUa_UInt32, OpcUa_Boolean, OpcUa_Byte,
                                        OpcUa_ResponseHeader* header, OpcUa_UInt32* id, OpcUa_Double*, OpcUa_UInt32*,
                                        OpcUa_UInt32*) {
    header->ServiceResult = OpcUa_Good;
    *id = 9;
    return OpcUa_Good;
}

int Answered(int asked, int scripted) { return scripted < 0 ? asked : scripted; }

OpcUa_StatusCode* Codes(int count, const std::vector<OpcUa_StatusCode>& codes) {
    if (count <= 0) return nullptr;
    auto* out = static_cast<OpcUa_StatusCode*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_StatusCode)));
    for (int i = 0; i < count; ++i) out[i] = i < static_cast<int>(codes.size()) ? codes[i] : OpcUa_Good;
    return out;
}

OpcUa_DiagnosticInfo* Diagnostics(int count) {
    if (count <= 0) return nullptr;
    auto* out = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_DiagnosticInfo)));
    for (int i = 0; i < count; ++i) OpcUa_DiagnosticInfo_Initialize(&out[i]);
    return out;
}

// Element 0 refused, with its second operand refused; element 1 accepted.
void FillWhere(OpcUa_ContentFilterResult& where) {
    where.NoOfElementResults = 2;
    where.ElementResults = static_cast<OpcUa_ContentFilterElementResult*>(
        OpcUa_Memory_Alloc(2 * sizeof(OpcUa_ContentFilterElementResult)));
    for (int i = 0; i < 2; ++i) OpcUa_ContentFilterElementResult_Initialize(&where.ElementResults[i]);
    OpcUa_ContentFilterElementResult& refused = where.ElementResults[0];
    refused.StatusCode = OpcUa_BadFilterOperandInvalid;
    refused.NoOfOperandStatusCodes = 2;
    refused.OperandStatusCodes = Codes(2, {OpcUa_Good, OpcUa_BadNodeIdUnknown});
}

void FillFilterResult(OpcUa_ExtensionObject& out, FilterResult kind) {
    OpcUa_Void* body = nullptr;
    unsigned int typeId = 736;
    switch (kind) {
        case FilterResult::None:
            return;
        case FilterResult::EventWhere:
            OpcUa_EncodeableObject_CreateExtension(&OpcUa_EventFilterResult_EncodeableType, &out, &body);
            FillWhere(static_cast<OpcUa_EventFilterResult*>(body)->WhereClauseResult);
            break;
        case FilterResult::ContentWhere:
            typeId = 609;
            OpcUa_EncodeableObject_CreateExtension(&OpcUa_ContentFilterResult_EncodeableType, &out, &body);
            FillWhere(*static_cast<OpcUa_ContentFilterResult*>(body));
            break;
        case FilterResult::EventIdOtherBody:  // the id says one record, the body is another
            OpcUa_EncodeableObject_CreateExtension(&OpcUa_ContentFilterResult_EncodeableType, &out, &body);
            FillWhere(*static_cast<OpcUa_ContentFilterResult*>(body));
            break;
        case FilterResult::EventWhereDecoded: {
            static OpcUa_EncodeableType tableCopy = OpcUa_EventFilterResult_EncodeableType;
            OpcUa_EncodeableObject_CreateExtension(&tableCopy, &out, &body);
            FillWhere(static_cast<OpcUa_EventFilterResult*>(body)->WhereClauseResult);
            break;
        }
        case FilterResult::ContentWhereDecoded: {
            static OpcUa_EncodeableType tableCopy = OpcUa_ContentFilterResult_EncodeableType;
            typeId = 609;
            OpcUa_EncodeableObject_CreateExtension(&tableCopy, &out, &body);
            FillWhere(*static_cast<OpcUa_ContentFilterResult*>(body));
            break;
        }
        case FilterResult::EventIdBinaryBody:  // not decoded
            out.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
            OpcUa_ByteString_Initialize(&out.Body.Binary);
            out.Body.Binary.Length = 4;
            out.Body.Binary.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(4));
            memset(out.Body.Binary.Data, 0xFF, 4);
            break;
    }
    out.TypeId.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    out.TypeId.NodeId.NamespaceIndex = 0;
    out.TypeId.NodeId.Identifier.Numeric = typeId;
}

OpcUa_StatusCode StubCreateItems(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32,
                                 OpcUa_TimestampsToReturn timestamps, OpcUa_Int32 count,
                                 const OpcUa_MonitoredItemCreateRequest* items, OpcUa_ResponseHeader* header,
                                 OpcUa_Int32* resultCount, OpcUa_MonitoredItemCreateResult** results,
                                 OpcUa_Int32* diagnosticCount, OpcUa_DiagnosticInfo** diagnostics) {
    Script& s = *g_script;
    Note("Create");
    s.timestamps = timestamps;
    s.created = Sent(count, items);
    header->ServiceResult = s.serviceResult;
    *resultCount = Answered(count, s.results);
    *results = nullptr;
    if (*resultCount > 0) {
        *results = static_cast<OpcUa_MonitoredItemCreateResult*>(
            OpcUa_Memory_Alloc(*resultCount * sizeof(OpcUa_MonitoredItemCreateResult)));
        for (int i = 0; i < *resultCount; ++i) {
            OpcUa_MonitoredItemCreateResult& r = (*results)[i];
            OpcUa_MonitoredItemCreateResult_Initialize(&r);
            r.StatusCode = i < static_cast<int>(s.codes.size()) ? s.codes[i] : OpcUa_Good;
            r.MonitoredItemId = 100 + i;
            r.RevisedSamplingInterval = i < count ? items[i].RequestedParameters.SamplingInterval * 2 : 0;
            r.RevisedQueueSize = i < count ? items[i].RequestedParameters.QueueSize + 1 : 0;
            if (i == 0) FillFilterResult(r.FilterResult, s.filterResult);
        }
    }
    *diagnosticCount = s.diagnostics;
    *diagnostics = Diagnostics(s.diagnostics);
    return s.callStatus;
}

OpcUa_StatusCode StubModifyItems(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32,
                                 OpcUa_TimestampsToReturn timestamps, OpcUa_Int32 count,
                                 const OpcUa_MonitoredItemModifyRequest* items, OpcUa_ResponseHeader* header,
                                 OpcUa_Int32* resultCount, OpcUa_MonitoredItemModifyResult** results,
                                 OpcUa_Int32* diagnosticCount, OpcUa_DiagnosticInfo** diagnostics) {
    Script& s = *g_script;
    Note("Modify");
    s.timestamps = timestamps;
    s.modified = Sent(count, items);
    header->ServiceResult = s.serviceResult;
    *resultCount = Answered(count, s.results);
    *results = nullptr;
    if (*resultCount > 0) {
        *results = static_cast<OpcUa_MonitoredItemModifyResult*>(
            OpcUa_Memory_Alloc(*resultCount * sizeof(OpcUa_MonitoredItemModifyResult)));
        for (int i = 0; i < *resultCount; ++i) {
            OpcUa_MonitoredItemModifyResult& r = (*results)[i];
            OpcUa_MonitoredItemModifyResult_Initialize(&r);
            r.StatusCode = i < static_cast<int>(s.codes.size()) ? s.codes[i] : OpcUa_Good;
            r.RevisedSamplingInterval = i < count ? items[i].RequestedParameters.SamplingInterval * 3 : 0;
            r.RevisedQueueSize = i < count ? items[i].RequestedParameters.QueueSize + 3 : 0;
            if (i == 0) FillFilterResult(r.FilterResult, s.filterResult);
        }
    }
    *diagnosticCount = s.diagnostics;
    *diagnostics = Diagnostics(s.diagnostics);
    return s.callStatus;
}

OpcUa_StatusCode StubDeleteItems(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32, OpcUa_Int32 count,
                                 const OpcUa_UInt32* ids, OpcUa_ResponseHeader* header, OpcUa_Int32* resultCount,
                                 OpcUa_StatusCode** results, OpcUa_Int32* diagnosticCount,
                                 OpcUa_DiagnosticInfo** diagnostics) {
    Script& s = *g_script;
    Note("Delete");
    s.ids.assign(ids, ids + count);
    header->ServiceResult = s.serviceResult;
    *resultCount = Answered(count, s.results);
    *results = Codes(*resultCount, s.codes);
    *diagnosticCount = s.diagnostics;
    *diagnostics = Diagnostics(s.diagnostics);
    return s.callStatus;
}

OpcUa_StatusCode StubSetMonitoringMode(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32,
                                       OpcUa_MonitoringMode mode, OpcUa_Int32 count, const OpcUa_UInt32* ids,
                                       OpcUa_ResponseHeader* header, OpcUa_Int32* resultCount,
                                       OpcUa_StatusCode** results, OpcUa_Int32* diagnosticCount,
                                       OpcUa_DiagnosticInfo** diagnostics) {
    Script& s = *g_script;
    Note("SetMonitoringMode");
    s.mode = mode;
    s.ids.assign(ids, ids + count);
    header->ServiceResult = s.serviceResult;
    *resultCount = Answered(count, s.results);
    *results = Codes(*resultCount, s.codes);
    *diagnosticCount = s.diagnostics;
    *diagnostics = Diagnostics(s.diagnostics);
    return s.callStatus;
}

OpcUa_StatusCode StubSetTriggering(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32, OpcUa_UInt32 triggering,
                                   OpcUa_Int32 addCount, const OpcUa_UInt32* addIds, OpcUa_Int32 removeCount,
                                   const OpcUa_UInt32* removeIds, OpcUa_ResponseHeader* header,
                                   OpcUa_Int32* addResultCount, OpcUa_StatusCode** addResults,
                                   OpcUa_Int32* addDiagnosticCount, OpcUa_DiagnosticInfo** addDiagnostics,
                                   OpcUa_Int32* removeResultCount, OpcUa_StatusCode** removeResults,
                                   OpcUa_Int32* removeDiagnosticCount, OpcUa_DiagnosticInfo** removeDiagnostics) {
    Script& s = *g_script;
    Note("SetTriggering");
    s.triggeringId = triggering;
    s.addIds.assign(addIds, addIds + addCount);
    s.removeIds.assign(removeIds, removeIds + removeCount);
    header->ServiceResult = s.serviceResult;
    *addResultCount = Answered(addCount, s.addResults);
    *addResults = Codes(*addResultCount, s.addCodes);
    *addDiagnosticCount = s.addDiagnostics;
    *addDiagnostics = Diagnostics(s.addDiagnostics);
    *removeResultCount = Answered(removeCount, s.removeResults);
    *removeResults = Codes(*removeResultCount, s.removeCodes);
    *removeDiagnosticCount = s.removeDiagnostics;
    *removeDiagnostics = Diagnostics(s.removeDiagnostics);
    return s.callStatus;
}

// Records the errors its items report.
class ItemObserver : public IClientMonitoredItemCallback {
public:
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onStateChange(QxClientMonitoredItem*, bool) override {}
    void onError(QxClientMonitoredItem* item, tagEnumStatusCode status) override {
        std::lock_guard<std::mutex> guard(mutex);
        errors.push_back({item, code(status)});
    }
    std::mutex mutex;
    std::vector<std::pair<QxClientMonitoredItem*, unsigned int>> errors;
};

std::vector<std::string> Errors(LogCapture& log) {
    std::vector<std::string> texts;
    for (const CapturedRecord& record : log.records())
        if (record.level == NaltoUtil::TraceLevel::Error) texts.push_back(record.message);
    return texts;
}

class ClientMonitoredItems : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        ASSERT_EQ(code(processor.start()), OpcUa_Good);
        g_script = &script;
        FoundationStack::ClientStackApi api = FoundationStack::defaultClientStackApi();
        api.connect = &StubConnect;
        api.disconnect = &StubDisconnect;
        api.createSubscription = &StubCreateSubscription;
        api.createMonitoredItems = &StubCreateItems;
        api.modifyMonitoredItems = &StubModifyItems;
        api.deleteMonitoredItems = &StubDeleteItems;
        api.setMonitoringMode = &StubSetMonitoringMode;
        api.setTriggering = &StubSetTriggering;
        FoundationStack::s_clientStackApi = api;
        stack = FoundationStack::instance();
        session = KwCmnPointer<QxClientSession>(new QxClientSession());
        session->setUrl_API("opc.tcp://127.0.0.1:4840/scripted");
        session->registerWorkItemProcessor(&processor);
        ASSERT_EQ(code(stack->clientOpenSecureChannel(session.get())), OpcUa_Good);
        session->setActualState(QxClientSession::SessionStateConnected);
        subscription = KwCmnPointer<QxClientSubscription>(new QxClientSubscription());
        ASSERT_EQ(code(session->addSubscription_API(subscription.get())), OpcUa_Good);
        bool reused = false;
        ASSERT_EQ(code(stack->clientConnectSubscription(session.get(), subscription.get(), false, &reused)),
                  OpcUa_Good);
        subscription->changeConnectionState(true);
        for (int i = 0; i < 3; ++i) {
            KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem(&observer));
            NodeIdStruct node;
            node.setNumeric_API(2, 50 + i);
            item->setNodeId_API(&node);
            item->setAttributeId_API(static_cast<tagEnumAttributeId>(13));
            item->setSamplingInterval_API(100 * (i + 1));
            item->setQueueSize_API(i + 1);
            item->setClientHandle(i + 1);
            item->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(2));
            item->setSubscription(subscription);
            items.push_back(item);
        }
    }
    void TearDown() override {
        for (auto& item : items) item->clear();
        items.clear();
        processor.stop();
        QxEventDispatcher::instance()->stop(0xFFFFFFFF);
        stack->clientCloseSecureChannel(session.get());
        subscription->clear();
        subscription = nullptr;
        session = nullptr;
        FoundationStack::s_clientStackApi = FoundationStack::defaultClientStackApi();
        g_script = nullptr;
        stack = nullptr;
        QxEventDispatcher::destroy();
        Statics::uninit();
    }
    std::vector<QxClientMonitoredItem*> raw() {
        std::vector<QxClientMonitoredItem*> out;
        for (auto& item : items) out.push_back(item.get());
        return out;
    }
    // Created on the server and marked connected, as the item's connect does after a good create.
    void connectAll() {
        std::vector<tagEnumStatusCode> results;
        ASSERT_EQ(code(stack->clientConnectMonitoredItems(session.get(), subscription.get(), raw(), results)),
                  OpcUa_Good);
        for (auto& item : items) item->setConnectionStateActual(static_cast<tagEnumObjectState>(1));
        clearScript();
    }
    void clearScript() {
        script.created.clear();
        script.modified.clear();
        script.sent.clear();
    }
    static void deliver() {
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    }

    Script script;
    WorkItemProcessor processor;
    ItemObserver observer;
    KwCmnPointer<FoundationStack> stack;
    KwCmnPointer<QxClientSession> session;
    KwCmnPointer<QxClientSubscription> subscription;
    std::vector<KwCmnPointer<QxClientMonitoredItem>> items;
};

const char* const cRefusedLine = "Monitored item was not created. Server status. opc-ua status: ";

int Count(const std::vector<std::string>& texts, const std::string& text) {
    int n = 0;
    for (const std::string& t : texts) n += t == text ? 1 : 0;
    return n;
}

}  // namespace

// ---------------------------------------------------------------- create

TEST_F(ClientMonitoredItems, CreateWritesBackOnlyGoodResultsOfAWellFormedAnswer) {
    const unsigned int refused = OpcUa_BadNodeIdUnknown;
    struct Case {
        const char* name;
        OpcUa_StatusCode callStatus, serviceResult;
        int results, diagnostics;
        std::vector<OpcUa_StatusCode> codes;
        unsigned int status;
        std::vector<unsigned int> itemResults;  // empty: none expected
        std::vector<bool> written;
        int refusedLines;
    };
    const Case cases[] = {
        {"all good", OpcUa_Good, OpcUa_Good, -1, 0, {}, OpcUa_Good, {0, 0, 0}, {true, true, true}, 0},
        {"second refused", OpcUa_Good, OpcUa_Good, -1, 3, {OpcUa_Good, refused}, OpcUa_Good, {0, refused, 0},
         {true, false, true}, 1},
        {"uncertain item", OpcUa_Good, OpcUa_Good, -1, 0, {OpcUa_UncertainInitialValue}, OpcUa_Good,
         {OpcUa_UncertainInitialValue, 0, 0}, {false, true, true}, 1},
        {"fault", OpcUa_Good, OpcUa_BadTooManyMonitoredItems, 0, 0, {}, OpcUa_BadTooManyMonitoredItems,
         {0, 0, 0}, {false, false, false}, 0},
        {"call failed", OpcUa_BadTimeout, OpcUa_Good, 0, 0, {}, OpcUa_BadTimeout, {0, 0, 0}, {false, false, false}, 0},
        {"fewer results", OpcUa_Good, OpcUa_Good, 2, 0, {}, OpcUa_Bad, {0, 0, 0}, {false, false, false}, 0},
        {"more results", OpcUa_Good, OpcUa_Good, 4, 0, {}, OpcUa_Bad, {0, 0, 0}, {false, false, false}, 0},
        {"diagnostics miscounted", OpcUa_Good, OpcUa_Good, -1, 2, {}, OpcUa_Bad, {0, 0, 0}, {false, false, false},
         0},
    };
    for (const Case& c : cases) {
        for (auto& item : items) item->setCreated(0, 0.0, 0);  // as never created
        for (auto& item : items) item->setQueueSize_API(item->getClientHandle());
        script.callStatus = c.callStatus;
        script.serviceResult = c.serviceResult;
        script.results = c.results;
        script.diagnostics = c.diagnostics;
        script.codes = c.codes;
        LogCapture log;
        std::vector<tagEnumStatusCode> results;
        EXPECT_EQ(code(stack->clientConnectMonitoredItems(session.get(), subscription.get(), raw(), results)),
                  c.status)
            << c.name;
        std::vector<unsigned int> got;
        for (tagEnumStatusCode r : results) got.push_back(code(r));
        EXPECT_EQ(got, c.itemResults) << c.name;
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i]->getMonitoredItemId(), c.written[i] ? 100u + i : 0u) << c.name << " " << i;
            EXPECT_EQ(items[i]->getRevisedSamplingInterval_API(), c.written[i] ? 200.0 * (i + 1) : 0.0) << c.name;
            EXPECT_EQ(items[i]->getRevisedQueueSize_API(), c.written[i] ? i + 2 : 0u) << c.name;
            EXPECT_EQ(items[i]->isChanged(), !c.written[i]) << c.name << " " << i;
        }
        const std::vector<std::string> errors = Errors(log);
        int refusedLines = 0;
        for (const std::string& e : errors) refusedLines += e.rfind(cRefusedLine, 0) == 0 ? 1 : 0;
        EXPECT_EQ(refusedLines, c.refusedLines) << c.name;
        if (std::string(c.name) == "second refused") {
            EXPECT_EQ(Count(errors, cRefusedLine + std::to_string(refused)), 1);
        }
        EXPECT_EQ(Count(errors, std::string("Connect monitored items failed: ") +
                                    QxGetEnumStatusCodeString(QxStatus(c.status))),
                  OpcUa_IsBad(c.status) ? 1 : 0)
            << c.name;
    }
}

TEST_F(ClientMonitoredItems, CreateSendsEachItemsSettingsAndItsFilter) {
    EventFilterStruct events;
    SimpleAttributeOperandStruct clause;
    clause.m_attributeId = 13;
    ASSERT_EQ(code(events.addSelectClause(clause)), OpcUa_Good);
    ASSERT_EQ(code(items[1]->setEventFilter_API(&events)), OpcUa_Good);
    DataChangeFilterStruct values;
    values.m_trigger = 2;
    ASSERT_EQ(code(items[2]->setFilter_API(&values)), OpcUa_Good);
    NumericRangeStruct range("1:3");
    ASSERT_EQ(code(items[2]->setIndexRange_API(&range)), OpcUa_Good);
    items[0]->setDiscardOldest_API(false);
    std::vector<tagEnumStatusCode> results;
    ASSERT_EQ(code(stack->clientConnectMonitoredItems(session.get(), subscription.get(), raw(), results)), OpcUa_Good);
    ASSERT_EQ(script.created.size(), 3u);
    EXPECT_EQ(script.timestamps, OpcUa_TimestampsToReturn_Both);
    const unsigned int filterIds[] = {0, 727, 724};
    for (size_t i = 0; i < 3; ++i) {
        const SentItem& r = script.created[i];
        EXPECT_EQ(r.ns, 2);
        EXPECT_EQ(r.node, 50u + i);
        EXPECT_EQ(r.attributeId, 13u);
        EXPECT_EQ(r.mode, OpcUa_MonitoringMode_Reporting);
        EXPECT_EQ(r.clientHandle, i + 1);
        EXPECT_EQ(r.samplingInterval, 100.0 * (i + 1));
        EXPECT_EQ(r.queueSize, i + 1);
        EXPECT_EQ(r.discardOldest, i == 0 ? OpcUa_False : OpcUa_True);
        EXPECT_EQ(r.filterId, filterIds[i]) << i;
    }
    EXPECT_EQ(script.created[0].filterEncoding, OpcUa_ExtensionObjectEncoding_None);
    EXPECT_TRUE(script.created[0].noIndexRange);
    EXPECT_EQ(script.created[2].indexRange, "1:3");
    EXPECT_EQ(script.created[1].selectClauses, 1);
}

TEST_F(ClientMonitoredItems, ConnectRefusesWhatItCannotSend) {
    struct Case {
        const char* name;
        std::function<void()> arrange, restore;
        unsigned int status;
        std::vector<std::string> lines;
    };
    KwCmnPointer<QxClientSession> other(new QxClientSession());
    QxClientSession* target = session.get();
    const Case cases[] = {
        {"another session", [&] { target = other.get(); }, [&] { target = session.get(); }, OpcUa_BadInvalidArgument,
         {"Subscription seems to be added to another session."}},
        {"session not connected",
         [&] { session->setActualState(QxClientSession::SessionStateDisconnected); },
         [&] { session->setActualState(QxClientSession::SessionStateConnected); }, OpcUa_BadInvalidState,
         {"Session is not connected. Cannot connect monitored items.", "Connect monitored items failed: BadInvalidState"}},
        {"subscription not connected", [&] { subscription->changeConnectionState(false); },
         [&] { subscription->changeConnectionState(true); }, OpcUa_BadInvalidState,
         {"Subscription is not connected. Cannot connect monitored items.",
          "Connect monitored items failed: BadInvalidState"}},
    };
    for (const Case& c : cases) {
        c.arrange();
        LogCapture log;
        std::vector<tagEnumStatusCode> results;
        EXPECT_EQ(code(stack->clientConnectMonitoredItems(target, subscription.get(), raw(), results)), c.status)
            << c.name;
        std::vector<std::string> errors = Errors(log);
        for (const std::string& line : c.lines) EXPECT_EQ(Count(errors, line), 1) << c.name << ": " << line;
        EXPECT_TRUE(script.sent.empty()) << c.name;
        c.restore();
    }
    std::vector<tagEnumStatusCode> results;
    EXPECT_EQ(code(stack->clientConnectMonitoredItems(session.get(), subscription.get(), {items[0].get(), nullptr},
                                                      results)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->clientConnectMonitoredItems(nullptr, subscription.get(), raw(), results)),
              OpcUa_BadInvalidArgument);
    EXPECT_TRUE(script.sent.empty());
}

// Refused where-clause elements are logged only from a decoded record of the type its id names.
TEST_F(ClientMonitoredItems, FilterResultsAreLoggedOnlyFromTheRecordTheirIdNames) {
    const std::string element = "  Content Filter Element 0 opc-ua status:" + std::to_string(OpcUa_BadFilterOperandInvalid);
    const std::string operand =
        "    Content Filter element 0 operand 1 opc-ua status: " + std::to_string(OpcUa_BadNodeIdUnknown);
    struct Case {
        const char* name;
        bool modify;
        FilterResult kind;
        bool logged;
    };
    const Case cases[] = {
        {"create, event filter result", false, FilterResult::EventWhere, true},
        {"create, event filter result as decoded", false, FilterResult::EventWhereDecoded, true},
        {"modify, content filter result as decoded", true, FilterResult::ContentWhereDecoded, true},
        {"modify, event filter result as decoded", true, FilterResult::EventWhereDecoded, false},
        {"create, content filter result", false, FilterResult::ContentWhere, false},
        {"create, id of one body of another", false, FilterResult::EventIdOtherBody, false},
        {"create, undecoded body", false, FilterResult::EventIdBinaryBody, false},
        {"modify, content filter result", true, FilterResult::ContentWhere, true},
        {"modify, event filter result", true, FilterResult::EventWhere, false},
    };
    connectAll();
    for (const Case& c : cases) {
        script.filterResult = c.kind;
        LogCapture log;
        if (c.modify) {
            std::vector<QxClientMonitoredItem*> list = raw();
            EXPECT_EQ(code(stack->clientUpdateMonitoredItems(session.get(), subscription.get(), 3, list.data())),
                      OpcUa_Good)
                << c.name;
        } else {
            std::vector<tagEnumStatusCode> results;
            EXPECT_EQ(code(stack->clientConnectMonitoredItems(session.get(), subscription.get(), raw(), results)),
                      OpcUa_Good)
                << c.name;
        }
        const std::vector<std::string> errors = Errors(log);
        EXPECT_EQ(Count(errors, element), c.logged ? 1 : 0) << c.name;
        EXPECT_EQ(Count(errors, operand), c.logged ? 1 : 0) << c.name;
        EXPECT_EQ(errors.size(), c.logged ? 2u : 0u) << c.name;
        clearScript();
    }
}

// ---------------------------------------------------------------- modify

TEST_F(ClientMonitoredItems, ModifyWritesRevisedValuesAndReportsRefusalsToTheirItems) {
    connectAll();
    for (auto& item : items) item->setSamplingInterval_API(10);
    script.codes = {OpcUa_Good, OpcUa_BadMonitoredItemFilterUnsupported};
    LogCapture log;
    std::vector<QxClientMonitoredItem*> list = raw();
    EXPECT_EQ(code(stack->clientUpdateMonitoredItems(session.get(), subscription.get(), 3, list.data())), OpcUa_Good);
    ASSERT_EQ(script.modified.size(), 3u);
    EXPECT_EQ(script.modified[1].monitoredItemId, 101u);
    EXPECT_EQ(script.timestamps, OpcUa_TimestampsToReturn_Both);
    EXPECT_EQ(items[0]->getRevisedSamplingInterval_API(), 30.0);
    EXPECT_EQ(items[1]->getRevisedSamplingInterval_API(), 400.0);  // the create's, kept
    for (auto& item : items) EXPECT_TRUE(item->isChanged());
    EXPECT_EQ(Count(Errors(log), "Bad response when trying to modify monitored item on server. Item index = 1, "
                                 "BadMonitoredItemFilterUnsupported"),
              1);
    deliver();
    EXPECT_EQ(observer.errors, (std::vector<std::pair<QxClientMonitoredItem*, unsigned int>>{
                                   {items[1].get(), OpcUa_BadMonitoredItemFilterUnsupported}}));
    // A malformed answer changes no item and reports nothing to them.
    script.codes.clear();
    script.results = 2;
    for (auto& item : items) item->setSamplingInterval_API(20);
    EXPECT_EQ(code(stack->clientUpdateMonitoredItems(session.get(), subscription.get(), 3, list.data())), OpcUa_Bad);
    EXPECT_EQ(items[0]->getRevisedSamplingInterval_API(), 30.0);
}

TEST_F(ClientMonitoredItems, ModifySendsNothingForAnItemNotConnected) {
    connectAll();
    items[1]->setConnectionStateActual(static_cast<tagEnumObjectState>(0));
    LogCapture log;
    std::vector<QxClientMonitoredItem*> list = raw();
    EXPECT_EQ(code(stack->clientUpdateMonitoredItems(session.get(), subscription.get(), 3, list.data())),
              OpcUa_BadInvalidState);
    EXPECT_EQ(Count(Errors(log), "One of the monitored items provided is not connected. Monitored item index = 1"), 1);
    list[1] = nullptr;
    EXPECT_EQ(code(stack->clientUpdateMonitoredItems(session.get(), subscription.get(), 3, list.data())),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->clientUpdateMonitoredItems(session.get(), subscription.get(), 0, nullptr)), OpcUa_Good);
    EXPECT_TRUE(script.sent.empty());
}

// ---------------------------------------------------------------- delete

TEST_F(ClientMonitoredItems, DeleteCopiesResultsOnlyFromAWellFormedAnswer) {
    struct Case {
        const char* name;
        OpcUa_StatusCode callStatus, serviceResult;
        int results, diagnostics;
        unsigned int status;
        size_t copied;
    };
    const Case cases[] = {
        {"good, no diagnostics", OpcUa_Good, OpcUa_Good, -1, 0, OpcUa_Good, 3},
        {"good, diagnostics", OpcUa_Good, OpcUa_Good, -1, 3, OpcUa_Good, 3},
        {"fewer results", OpcUa_Good, OpcUa_Good, 2, 0, OpcUa_Bad, 0},
        {"diagnostics miscounted", OpcUa_Good, OpcUa_Good, -1, 1, OpcUa_Bad, 0},
        {"fault", OpcUa_Good, OpcUa_BadSubscriptionIdInvalid, 0, 0, OpcUa_BadSubscriptionIdInvalid, 0},
        {"call failed", OpcUa_BadTimeout, OpcUa_Good, 0, 0, OpcUa_BadTimeout, 0},
    };
    unsigned int ids[] = {100, 101, 102};
    for (const Case& c : cases) {
        script.callStatus = c.callStatus;
        script.serviceResult = c.serviceResult;
        script.results = c.results;
        script.diagnostics = c.diagnostics;
        script.codes = {OpcUa_Good, OpcUa_BadMonitoredItemIdInvalid};
        LogCapture log;
        std::vector<tagEnumStatusCode> results{QxStatus(OpcUa_Good)};
        EXPECT_EQ(code(stack->clientDeleteMonitoredItems(session.get(), 9, 3, ids, results)), c.status) << c.name;
        ASSERT_EQ(results.size(), c.copied) << c.name;
        if (c.copied == 3) {
            EXPECT_EQ(code(results[1]), OpcUa_BadMonitoredItemIdInvalid) << c.name;
        }
        EXPECT_EQ(script.ids, (std::vector<OpcUa_UInt32>{100, 101, 102})) << c.name;
        const std::vector<std::string> errors = Errors(log);
        if (c.status == OpcUa_Bad) {
            EXPECT_EQ(errors.size(), 1u) << c.name;  // the mismatch line
        } else if (OpcUa_IsBad(c.status)) {
            EXPECT_EQ(Count(errors, std::string("Failed to delete monitored items from server: ") +
                                        QxGetEnumStatusCodeString(QxStatus(c.status))),
                      1)
                << c.name;
        }
    }
}

// ---------------------------------------------------------------- SetMonitoringMode

TEST_F(ClientMonitoredItems, SetMonitoringModeReportsRefusalsAndMalformedAnswers) {
    connectAll();
    std::vector<QxClientMonitoredItem*> list = raw();
    std::vector<tagEnumStatusCode> results;
    script.codes = {OpcUa_Good, OpcUa_Good, OpcUa_BadMonitoredItemIdInvalid};
    {
        LogCapture log;
        EXPECT_EQ(code(stack->clientSetMonitoringMode(session.get(), subscription.get(), 3, list.data(),
                                                      static_cast<tagEnumMonitoringMode>(0), results)),
                  OpcUa_Good);
        EXPECT_EQ(script.mode, OpcUa_MonitoringMode_Disabled);
        EXPECT_EQ(script.ids, (std::vector<OpcUa_UInt32>{100, 101, 102}));
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(code(results[2]), OpcUa_BadMonitoredItemIdInvalid);
        EXPECT_EQ(Count(Errors(log), "Bad response when trying to set monitoring mode. Item index = 2, "
                                     "BadMonitoredItemIdInvalid"),
                  1);
        deliver();
        EXPECT_EQ(observer.errors, (std::vector<std::pair<QxClientMonitoredItem*, unsigned int>>{
                                       {items[2].get(), OpcUa_BadMonitoredItemIdInvalid}}));
    }
    struct Case {
        const char* name;
        OpcUa_StatusCode callStatus, serviceResult;
        int results, diagnostics;
        unsigned int status;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"wrong count", OpcUa_Good, OpcUa_Good, 2, 0, OpcUa_Bad,
         {"Returned number of operation results does not match requested number of monitored items",
          "Failed to make set monitoring mode request to server: Bad"}},
        {"fault", OpcUa_Good, OpcUa_BadTooManyOperations, 0, 0, OpcUa_BadTooManyOperations,
         {"Failed to make set monitoring mode request to server: BadTooManyOperations"}},
        {"diagnostics miscounted", OpcUa_Good, OpcUa_Good, -1, 2, OpcUa_Bad,
         {"Number of results, does not match the number of diagnostic infos. Number of results = 3 Number of "
          "diagnostic infos = 2"}},
    };
    script.codes.clear();
    for (const Case& c : cases) {
        script.callStatus = c.callStatus;
        script.serviceResult = c.serviceResult;
        script.results = c.results;
        script.diagnostics = c.diagnostics;
        LogCapture log;
        EXPECT_EQ(code(stack->clientSetMonitoringMode(session.get(), subscription.get(), 3, list.data(),
                                                      static_cast<tagEnumMonitoringMode>(2), results)),
                  c.status)
            << c.name;
        EXPECT_EQ(Errors(log), c.lines) << c.name;
    }
    // Items that cannot be named: nothing sent.
    script.sent.clear();
    KwCmnPointer<QxClientMonitoredItem> stranger(new QxClientMonitoredItem());
    QxClientMonitoredItem* foreign[] = {items[0].get(), stranger.get()};
    EXPECT_EQ(code(stack->clientSetMonitoringMode(session.get(), subscription.get(), 2, foreign,
                                                  static_cast<tagEnumMonitoringMode>(2), results)),
              OpcUa_BadInvalidState);
    QxClientMonitoredItem* missing[] = {items[0].get(), nullptr};
    EXPECT_EQ(code(stack->clientSetMonitoringMode(session.get(), subscription.get(), 2, missing,
                                                  static_cast<tagEnumMonitoringMode>(2), results)),
              OpcUa_BadInternalError);
    EXPECT_TRUE(script.sent.empty());
}

// ---------------------------------------------------------------- SetTriggering

TEST_F(ClientMonitoredItems, SetTriggeringSendsUnconnectedLinksAsZeroAndReturnsTheirRefusals) {
    connectAll();
    items[2]->setConnectionStateActual(static_cast<tagEnumObjectState>(0));
    QxClientMonitoredItem* add[] = {items[1].get(), items[2].get()};
    QxClientMonitoredItem* remove[] = {items[1].get()};
    script.addCodes = {OpcUa_UncertainInitialValue, OpcUa_BadMonitoredItemIdInvalid};
    script.removeCodes = {OpcUa_BadMonitoredItemIdInvalid};
    std::vector<tagEnumStatusCode> addResults, removeResults;
    EXPECT_EQ(code(stack->clientSetTriggering(session.get(), subscription.get(), items[0].get(), 2, add, 1, remove,
                                              addResults, removeResults)),
              OpcUa_Good);
    EXPECT_EQ(script.triggeringId, 100u);
    EXPECT_EQ(script.addIds, (std::vector<OpcUa_UInt32>{101, 0}));
    EXPECT_EQ(script.removeIds, (std::vector<OpcUa_UInt32>{101}));
    ASSERT_EQ(addResults.size(), 2u);
    EXPECT_EQ(code(addResults[0]), OpcUa_Good);  // Uncertain counts as Good
    EXPECT_EQ(code(addResults[1]), OpcUa_BadMonitoredItemIdInvalid);
    ASSERT_EQ(removeResults.size(), 1u);
    EXPECT_EQ(code(removeResults[0]), OpcUa_BadMonitoredItemIdInvalid);
    struct Case {
        const char* name;
        int addResults, addDiagnostics, removeResults, removeDiagnostics;
        OpcUa_StatusCode serviceResult;
        unsigned int status;
        std::string line;
    };
    const Case cases[] = {
        {"add count", 1, 0, -1, 0, OpcUa_Good, OpcUa_Bad, "Mismatch in number of add results. Expected: 2, actual: 1"},
        {"add diagnostics", -1, 1, -1, 0, OpcUa_Good, OpcUa_Bad,
         "Mismatch in number of diagnostic info results for the add operation. Expected: 2, actual: 1"},
        {"remove count", -1, 0, 0, 0, OpcUa_Good, OpcUa_Bad,
         "Mismatch in number of remove results. Expected: 1, actual: 0"},
        {"remove diagnostics", -1, 0, -1, 2, OpcUa_Good, OpcUa_Bad,
         "Mismatch in number of diagnostic info results for the remove operation. Expected: 1, actual: 2"},
        {"fault", 0, 0, 0, 0, OpcUa_BadSubscriptionIdInvalid, OpcUa_BadSubscriptionIdInvalid, ""},
    };
    for (const Case& c : cases) {
        script.addResults = c.addResults;
        script.addDiagnostics = c.addDiagnostics;
        script.removeResults = c.removeResults;
        script.removeDiagnostics = c.removeDiagnostics;
        script.serviceResult = c.serviceResult;
        LogCapture log;
        EXPECT_EQ(code(stack->clientSetTriggering(session.get(), subscription.get(), items[0].get(), 2, add, 1, remove,
                                                  addResults, removeResults)),
                  c.status)
            << c.name;
        EXPECT_EQ(Errors(log), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
            << c.name;
    }
    // A triggering item not connected, or a link missing: nothing sent.
    script.sent.clear();
    EXPECT_EQ(code(stack->clientSetTriggering(session.get(), subscription.get(), items[2].get(), 2, add, 0, nullptr,
                                              addResults, removeResults)),
              OpcUa_BadInvalidState);
    QxClientMonitoredItem* missing[] = {nullptr};
    EXPECT_EQ(code(stack->clientSetTriggering(session.get(), subscription.get(), items[0].get(), 1, missing, 0,
                                              nullptr, addResults, removeResults)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->clientSetTriggering(session.get(), subscription.get(), items[0].get(), 1, nullptr, 0,
                                              nullptr, addResults, removeResults)),
              OpcUa_BadInvalidArgument);
    EXPECT_TRUE(script.sent.empty());
}

}  // namespace clientmonitoreditems_test
