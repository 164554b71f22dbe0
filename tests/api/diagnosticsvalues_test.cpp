/*
 * Checks the diagnostics, server status and change value classes against the core records they
 * wrap. Values go in through an object's setters, or through a view that a getter handed out, and
 * are read back through the object, the view or the raw struct behind getInternHandle(). A shared
 * fixture brings the statics up before a test and takes them down afterwards. The rules that recur
 * are that a view stays bound to its field when the record is overwritten or cleared, that a copy
 * is independent of its source, and that a null argument is refused with BadInvalidArgument.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/values/buildinfo.h"
#include "api/values/modelchangestructuredatatype.h"
#include "api/values/semanticchangestructuredatatype.h"
#include "api/values/serverdiagnosticssummarydatatype.h"
#include "api/values/serverstatusdatatype.h"
#include "api/values/servicecounterdatatype.h"
#include "api/values/sessiondiagnosticsdatatype.h"
#include "api/values/sessionsecuritydiagnosticsdatatype.h"
#include "api/values/subscriptiondiagnosticsdatatype.h"
#include "opcua_statuscodes.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/diagnosticsdatatypestructs.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "tests/capi/refusing_allocator.h"
#include "test_status.h"

namespace diagnosticsvalues_test {

using namespace Velquin;

constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;

// The statics up as QxInit makes them: the struct lock and the localized text manager.
class StaticsUp : public StackTest::Fixture {
protected:
    // A fatal failure here makes GoogleTest skip the test body, yet TearDown still runs.
    void SetUp() override {
        // No root object is carried over from an earlier test in the same process.
        QxServerAddressSpaceRoot::m_instance = nullptr;
        ASSERT_EQ(code(::Statics::init()), 0u);
    }
    // The root object goes while the statics are still up, and uninit() comes last, so the steps
    // of SetUp are undone in reverse. The pointer is nulled so that nothing reaches the destroyed
    // root.
    void TearDown() override {
        QxServerAddressSpaceRoot::destroy();
        QxServerAddressSpaceRoot::m_instance = nullptr;
        ::Statics::uninit();
    }
};

// Gives the plain tests a suite name of their own; the typed suite further down derives from the
// same StaticsUp.
class DiagnosticsValues : public StaticsUp {};

TEST_F(DiagnosticsValues, ServiceCounterReadsBackAndItsViewGoesThroughTheRecord) {
    ServiceCounterDataType counter(10, 2);
    EXPECT_EQ(counter.getTotalCount(), 10u);
    EXPECT_EQ(counter.getErrorCount(), 2u);

    InnerServiceCounterDataType view;
    // The view is bound to the counter's own struct and holds no numbers itself, so
    // setErrorCount(3) below turns the counter's 2 into 3.
    view.initInner(static_cast<ServiceCounterDataTypeStruct*>(counter.getInternHandle()));
    EXPECT_EQ(view.getTotalCount(), 10u);
    EXPECT_EQ(code(view.setErrorCount(3)), cGood);
    EXPECT_EQ(counter.getErrorCount(), 3u);
    EXPECT_TRUE(view == counter);

    // An unbound view answers BadInternalError from its setters and 0 from its getters.
    InnerServiceCounterDataType unbound;
    // A default-constructed view has no record behind it until initInner is called, so a setter
    // has to report that rather than write.
    EXPECT_EQ(code(unbound.setTotalCount(1)), static_cast<unsigned int>(OpcUa_BadInternalError));
    EXPECT_EQ(unbound.getTotalCount(), 0u);
    InnerBuildInfo unboundInfo;
    EXPECT_EQ(code(unboundInfo.setProductName("x")), static_cast<unsigned int>(OpcUa_BadInternalError));
    EXPECT_EQ(unboundInfo.getProductName(), "");
}

// The cases tell an empty list from a list holding one empty string: {} must come back with no
// entries and {""} with one.
TEST_F(DiagnosticsValues, StringArraysKeepOrderAndEmptyEntries) {
    SessionSecurityDiagnosticsDataType security;
    const std::vector<std::vector<std::string>> cases = {{"de", "en"}, {}, {""}, {"a", "", "c"}};
    for (const auto& ids : cases) {
        // Names the failing case by its number of entries: 2, 0, 1 or 3.
        SCOPED_TRACE(ids.size());
        EXPECT_EQ(code(security.setClientUserIdHistory(ids)), cGood);
        EXPECT_EQ(security.getClientUserIdHistory(), ids);
    }
    // The record now holds the last case, {"a", "", "c"}, so the count is 3 and index 1 is the
    // empty entry. The same pointer is read again after the failed set, because the object keeps
    // its record in place.
    const auto* record = static_cast<const SessionSecurityDiagnosticsDataTypeStruct*>(security.getInternHandle());
    EXPECT_EQ(record->m_noOfClientUserIdHistory, 3u);
    EXPECT_EQ(record->m_clientUserIdHistory[1], nullptr) << "an empty entry stores no text";

    // No memory: BadOutOfMemory and the field left empty.
    RefusingAllocator::Install();
    {
        // The refusal object lives only for this block, which holds just the one call that has to
        // fail.
        RefusingAllocator::Refusal refusal;
        EXPECT_EQ(code(security.setClientUserIdHistory({"x"})), static_cast<unsigned int>(OpcUa_BadOutOfMemory));
    }
    QxUninitializeMemorySystem();
    // A failed set does not fall back to the old list: the three entries stored before are gone,
    // and the count agrees with the empty array.
    EXPECT_TRUE(security.getClientUserIdHistory().empty());
    EXPECT_EQ(record->m_noOfClientUserIdHistory, 0u);
}

TEST_F(DiagnosticsValues, LocaleIdsKeepTheirOrder) {
    SessionDiagnosticsDataType session;
    const std::vector<std::vector<std::string>> cases = {{"de", "en"}, {}, {""}};
    for (const auto& ids : cases) {
        SCOPED_TRACE(ids.size());
        EXPECT_EQ(code(session.setLocaleIds(ids)), cGood);
        EXPECT_EQ(session.getLocaleIds(), ids);
    }
    // Copied after the last case, so the expected list is one empty entry and not an empty list.
    SessionDiagnosticsDataType copy(session);
    EXPECT_EQ(copy.getLocaleIds(), std::vector<std::string>{""}) << "a copy copies the locale ids";
}

// The counters' views write into the record; the views stay bound across set and clear.
TEST_F(DiagnosticsValues, CountersSetThroughTheirViews) {
    SessionDiagnosticsDataType session;
    // Taken while the counters are 0, to show later that writes through the session's views do not
    // reach an earlier copy.
    const SessionDiagnosticsDataType before(session);
    const IServiceCounterDataType* read = session.getReadCount();
    const IServiceCounterDataType* last = session.getUnregisterNodesCount();
    // The getter hands out a const view. Casting the const away is allowed because the session
    // itself is not const, and the write lands in the session's record.
    ASSERT_EQ(code(const_cast<IServiceCounterDataType*>(read)->setTotalCount(5)), cGood);
    EXPECT_NE(session.compare(before), 0);
    EXPECT_EQ(before.getReadCount()->getTotalCount(), 0u) << "a copy made before keeps the old count";
    EXPECT_EQ(code(session.setUnregisterNodesCount(ServiceCounterDataType(4, 1))), cGood);
    EXPECT_EQ(last->getErrorCount(), 1u);

    SessionDiagnosticsDataType other;
    // Only the read count is set in the other record. After set() the session's read count is 9,
    // and its unregister count falls from 4 back to 0, since the whole record is replaced and not
    // merged.
    ASSERT_EQ(code(other.setReadCount(ServiceCounterDataType(9, 9))), cGood);
    ASSERT_EQ(code(session.set(other)), cGood);
    // The same pointer before and after set(): callers may hold a view across an overwrite and see
    // the new numbers through it.
    EXPECT_EQ(read, session.getReadCount());
    EXPECT_EQ(read->getTotalCount(), 9u);
    EXPECT_EQ(last->getTotalCount(), 0u);
    session.clear();
    EXPECT_EQ(read->getTotalCount(), 0u);
    EXPECT_EQ(code(session.setTotalRequestCount(nullptr)), cInvalidArgument);
    EXPECT_EQ(code(session.setSessionId(nullptr)), cInvalidArgument);
    // The clear left default values and the two refused null calls changed nothing, so the session
    // equals a fresh one.
    EXPECT_TRUE(session == SessionDiagnosticsDataType());
}

// The total request count and the 28 service counters: 29 views, each on its own field, kept across set and clear.
TEST_F(DiagnosticsValues, TheTwentyNineCounterViewsBindTheirFields) {
    SessionDiagnosticsDataType session;
    const auto* r = static_cast<const SessionDiagnosticsDataTypeStruct*>(session.getInternHandle());
    // A pointer to a member function lets the table pair each getter with the address of the field
    // it has to be bound to.
    typedef const IServiceCounterDataType* (SessionDiagnosticsDataType::*Getter)() const;
    const struct {
        Getter get;
        const ServiceCounterDataTypeStruct* field;
    } views[] = {
        {&SessionDiagnosticsDataType::getTotalRequestCount, &r->m_totalRequestCount},
        {&SessionDiagnosticsDataType::getReadCount, &r->m_readCount},
        {&SessionDiagnosticsDataType::getHistoryReadCount, &r->m_historyReadCount},
        {&SessionDiagnosticsDataType::getWriteCount, &r->m_writeCount},
        {&SessionDiagnosticsDataType::getHistoryUpdateCount, &r->m_historyUpdateCount},
        {&SessionDiagnosticsDataType::getCallCount, &r->m_callCount},
        {&SessionDiagnosticsDataType::getCreateMonitoredItemsCount, &r->m_createMonitoredItemsCount},
        {&SessionDiagnosticsDataType::getModifyMonitoredItemsCount, &r->m_modifyMonitoredItemsCount},
        {&SessionDiagnosticsDataType::getSetMonitoringModeCount, &r->m_setMonitoringModeCount},
        {&SessionDiagnosticsDataType::getSetTriggeringCount, &r->m_setTriggeringCount},
        {&SessionDiagnosticsDataType::getDeleteMonitoredItemsCount, &r->m_deleteMonitoredItemsCount},
        {&SessionDiagnosticsDataType::getCreateSubscriptionCount, &r->m_createSubscriptionCount},
        {&SessionDiagnosticsDataType::getModifySubscriptionCount, &r->m_modifySubscriptionCount},
        {&SessionDiagnosticsDataType::getSetPublishingModeCount, &r->m_setPublishingModeCount},
        {&SessionDiagnosticsDataType::getPublishCount, &r->m_publishCount},
        {&SessionDiagnosticsDataType::getRepublishCount, &r->m_republishCount},
        {&SessionDiagnosticsDataType::getTransferSubscriptionsCount, &r->m_transferSubscriptionsCount},
        {&SessionDiagnosticsDataType::getDeleteSubscriptionsCount, &r->m_deleteSubscriptionsCount},
        {&SessionDiagnosticsDataType::getAddNodesCount, &r->m_addNodesCount},
        {&SessionDiagnosticsDataType::getAddReferencesCount, &r->m_addReferencesCount},
        {&SessionDiagnosticsDataType::getDeleteNodesCount, &r->m_deleteNodesCount},
        {&SessionDiagnosticsDataType::getDeleteReferencesCount, &r->m_deleteReferencesCount},
        {&SessionDiagnosticsDataType::getBrowseCount, &r->m_browseCount},
        {&SessionDiagnosticsDataType::getBrowseNextCount, &r->m_browseNextCount},
        {&SessionDiagnosticsDataType::getTranslateBrowsePathsToNodeIdsCount, &r->m_translateBrowsePathsToNodeIdsCount},
        {&SessionDiagnosticsDataType::getQueryFirstCount, &r->m_queryFirstCount},
        {&SessionDiagnosticsDataType::getQueryNextCount, &r->m_queryNextCount},
        {&SessionDiagnosticsDataType::getRegisterNodesCount, &r->m_registerNodesCount},
        {&SessionDiagnosticsDataType::getUnregisterNodesCount, &r->m_unregisterNodesCount},
    };
    // Catches a row lost from or added to the table: one total plus 28 services.
    ASSERT_EQ(sizeof views / sizeof views[0], 29u);
    SessionDiagnosticsDataType other;
    other.setReadCount(ServiceCounterDataType(1, 1));
    // Round 0 checks the views after construction, round 1 after set(other) and round 2 after
    // clear().
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Compares addresses, not numbers: a view bound to a neighbouring counter would still read
        // 0 on a default record and pass a check by value.
        for (const auto& v : views) EXPECT_EQ((session.*v.get)()->getInternHandle(), v.field);
        if (round == 0) session.set(other);
        if (round == 1) session.clear();
    }
}

TEST_F(DiagnosticsValues, ServerStatusCopiesItsBuildInformation) {
    BuildInfo info;
    info.setProductName("Ostrik UA");
    info.setSoftwareVersion("5.53.0");
    ServerStatusDataType status;
    // Taken before setBuildInfo, so the later checks show that the setter writes into the existing
    // record instead of replacing the view.
    const IBuildInfo* view = status.getBuildInfo();
    EXPECT_EQ(code(status.setBuildInfo(info)), cGood);
    // Changes the source after the set; the status must go on answering the name it copied.
    info.setProductName("Changed");
    EXPECT_EQ(status.getBuildInfo()->getProductName(), "Ostrik UA") << "the status holds a copy";
    EXPECT_EQ(view, status.getBuildInfo()) << "the view stays where it was";
    EXPECT_EQ(view->getSoftwareVersion(), "5.53.0");
    // The cast gives the null a pointer type, which selects the overload that takes an interface
    // pointer. The refusal leaves the product name as it was.
    EXPECT_EQ(code(status.setBuildInfo(static_cast<const IBuildInfo*>(nullptr))), cInvalidArgument);
    EXPECT_EQ(view->getProductName(), "Ostrik UA");

    status.setState(static_cast<tagEnumServerState>(4));
    ServerStatusDataType copy(status);
    EXPECT_EQ(copy.compare(status), 0);
    EXPECT_EQ(copy.getBuildInfo()->getProductName(), "Ostrik UA");
    EXPECT_EQ(static_cast<unsigned int>(copy.getState()), 4u);
}

// A real id is stored first, so the test can tell a refused null from one that clears the field.
TEST_F(DiagnosticsValues, NullSessionIdIsRefusedAndChangesNothing) {
    SessionSecurityDiagnosticsDataType security;
    SubscriptionDiagnosticsDataType subscription;
    ASSERT_EQ(code(security.setSessionId(NodeId(1, 77))), cGood);
    ASSERT_EQ(code(subscription.setSessionId(NodeId(1, 77))), cGood);
    EXPECT_EQ(code(security.setSessionId(nullptr)), cInvalidArgument);
    EXPECT_EQ(code(subscription.setSessionId(nullptr)), cInvalidArgument);
    EXPECT_EQ(security.getSessionId()->compare(NodeId(1, 77)), 0);
    EXPECT_EQ(subscription.getSessionId()->compare(NodeId(1, 77)), 0);
    EXPECT_EQ(code(security.set(nullptr)), cInvalidArgument);
    // Comparing with null has a defined answer, -1, so an object never equals null.
    EXPECT_EQ(security.compare(nullptr), -1);

    // The certificate comes back as a copy of its own.
    ASSERT_EQ(code(security.setClientCertificate(ByteString("der"))), cGood);
    ByteString certificate = security.getClientCertificate();
    certificate.setUtf8String("changed");
    EXPECT_EQ(security.getClientCertificate().getStringFromUtf8(), "der");
}

template <class T>
class DefaultsCompareEqual : public StaticsUp {};
// The tests of the suite are run once for each of these nine types, each time with a fresh set-up.
typedef testing::Types<ServiceCounterDataType, BuildInfo, ServerStatusDataType, SessionDiagnosticsDataType,
                       SessionSecurityDiagnosticsDataType,
                       SubscriptionDiagnosticsDataType, ServerDiagnosticsSummaryDataType, ModelChangeStructureDataType,
                       SemanticChangeStructureDataType>
    ValueTypes;
TYPED_TEST_SUITE(DefaultsCompareEqual, ValueTypes);

// Guards against a default constructor that leaves a compared field unset, and checks that
// compare, == and != agree with each other.
TYPED_TEST(DefaultsCompareEqual, TwoDefaultObjects) {
    TypeParam a;
    TypeParam b;
    EXPECT_EQ(a.compare(b), 0);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
}

TEST_F(DiagnosticsValues, ModelChangeCopiesComparesAndClears) {
    ModelChangeStructureDataType change;
    ASSERT_EQ(code(change.setAffected(NodeId(2, 10))), cGood);
    ASSERT_EQ(code(change.setAffectedType(NodeId(0, 58))), cGood);
    change.setVerb(1);
    ModelChangeStructureDataType copy;
    ASSERT_EQ(code(copy.set(change)), cGood);
    EXPECT_EQ(copy.compare(change), 0);
    // The copy's verb goes from 1 to 2, which alone has to make the two differ, while the source
    // keeps 1.
    copy.setVerb(2);
    EXPECT_TRUE(copy != change);
    EXPECT_EQ(change.getVerb(), 1);

    // Both views are taken before the refused null and the clear, to show that the first leaves
    // the id alone and the second empties it under the views.
    const INodeId* affected = change.getAffected();
    const INodeId* affectedType = change.getAffectedType();
    EXPECT_EQ(code(change.setAffected(nullptr)), cInvalidArgument);
    EXPECT_EQ(affected->compare(NodeId(2, 10)), 0);
    change.clear();
    EXPECT_TRUE(affected->isNull()) << "a view taken before the clear shows it";
    EXPECT_TRUE(affectedType->isNull());
    EXPECT_EQ(change.getVerb(), 0);
    EXPECT_TRUE(change == ModelChangeStructureDataType());

    SemanticChangeStructureDataType semantic;
    ASSERT_EQ(code(semantic.setAffected(NodeId(2, 10))), cGood);
    SemanticChangeStructureDataType semanticCopy(semantic);
    EXPECT_EQ(semanticCopy.compare(semantic), 0);
    EXPECT_EQ(code(semanticCopy.setAffectedType(nullptr)), cInvalidArgument);
}

// Covers plain fields of different types: unsigned counts, a priority, a flag and an interval.
// 250.0 has an exact binary form, so comparing the double for equality holds.
TEST_F(DiagnosticsValues, CountersOfSummaryAndSubscriptionReadBack) {
    ServerDiagnosticsSummaryDataType summary;
    summary.setCurrentSessionCount(2);
    summary.setRejectedRequestsCount(12);
    EXPECT_EQ(summary.getCurrentSessionCount(), 2u);
    EXPECT_EQ(summary.getRejectedRequestsCount(), 12u);
    SubscriptionDiagnosticsDataType subscription;
    subscription.setPriority(9);
    subscription.setPublishingEnabled(true);
    subscription.setPublishingInterval(250.0);
    subscription.setEventQueueOverFlowCount(3);
    EXPECT_EQ(subscription.getPriority(), 9);
    EXPECT_TRUE(subscription.getPublishingEnabled());
    EXPECT_EQ(subscription.getPublishingInterval(), 250.0);
    EXPECT_EQ(subscription.getEventQueueOverFlowCount(), 3u);
}

}  // namespace diagnosticsvalues_test
