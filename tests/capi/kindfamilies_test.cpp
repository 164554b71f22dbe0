/* The export lists of the history read, continuation point and browse
 * families against the functions an application is promised, written out
 * here by hand rather than taken from the tables that generate the lists:
 * none missing, none extra, none twice. */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace kindfamilies_test {

// Compares three lists of exported function names, read from text files at run time, with arrays
// of names held here. The single test hands expectFamily an array and a written total for each
// family; expectFamily loads the matching list through exportsOf and compares the two as sets, in
// both directions. Names are compared as text only, and no listed function is called. The families
// share no state, and the checks are non-fatal, so one run can report differences in all three.
// Adding or removing an export means changing the list, the array and the total together.
const char* const cHistoryRead[] = {
    "QxSHistoryReadRawRequestHasContinuationPoint", "QxSHistoryReadRawRequestGetContinuationPoint",
    "QxSHistoryReadRawRequestCreateContinuationPoint", "QxSHistoryReadRawRequestSetContinuationPoint",
    "QxSHistoryReadRawRequestDeleteContinuationPoint", "QxSHistoryReadRawRequestGetNodeId",
    "QxSHistoryReadRawRequestGetVariable", "QxSHistoryReadRawRequestGetIndexRange",
    "QxSHistoryReadRawRequestSetDataValues", "QxSHistoryReadRawRequestGetStatusCode",
    "QxSHistoryReadRawRequestSetStatusCode", "QxSHistoryReadProcessedRequestHasContinuationPoint",
    "QxSHistoryReadProcessedRequestGetContinuationPoint", "QxSHistoryReadProcessedRequestCreateContinuationPoint",
    "QxSHistoryReadProcessedRequestSetContinuationPoint", "QxSHistoryReadProcessedRequestDeleteContinuationPoint",
    "QxSHistoryReadProcessedRequestGetNodeId", "QxSHistoryReadProcessedRequestGetVariable",
    "QxSHistoryReadProcessedRequestGetIndexRange", "QxSHistoryReadProcessedRequestSetDataValues",
    "QxSHistoryReadProcessedRequestGetStatusCode", "QxSHistoryReadProcessedRequestSetStatusCode",
    "QxSHistoryReadProcessedRequestGetAggregateType", "QxSHistoryReadEventRequestHasContinuationPoint",
    "QxSHistoryReadEventRequestGetContinuationPoint", "QxSHistoryReadEventRequestCreateContinuationPoint",
    "QxSHistoryReadEventRequestSetContinuationPoint", "QxSHistoryReadEventRequestDeleteContinuationPoint",
    "QxSHistoryReadEventRequestGetNodeId", "QxSHistoryReadEventRequestGetVariable",
    "QxSHistoryReadEventRequestGetIndexRange", "QxSHistoryReadEventRequestSetEvents",
    "QxSHistoryReadEventRequestGetStatusCode", "QxSHistoryReadEventRequestSetStatusCode",
    "QxSHistoryReadRawTransactionGetStartTime", "QxSHistoryReadRawTransactionGetEndTime",
    "QxSHistoryReadRawTransactionGetMaxNumberOfValuesPerNode", "QxSHistoryReadRawTransactionReturnBoundingValues",
    "QxSHistoryReadRawTransactionGetTimestampsToReturn", "QxSHistoryReadProcessedTransactionGetStartTime",
    "QxSHistoryReadProcessedTransactionGetEndTime", "QxSHistoryReadProcessedTransactionGetProcessingInterval",
    "QxSHistoryReadProcessedTransactionGetAggregateConfiguration",
    "QxSHistoryReadProcessedTransactionGetTimestampsToReturn", "QxSHistoryReadEventTransactionGetStartTime",
    "QxSHistoryReadEventTransactionGetEndTime", "QxSHistoryReadEventTransactionGetMaxNumberOfValuesPerNode",
    "QxSHistoryReadEventTransactionGetFilter", "QxSHistoryReadEventTransactionGetTimestampsToReturn",
};

// The three history kinds share seven names each: byte string and timestamp forms of getting and
// setting the context, the two time handles and the timestamps to return. Raw and event add two
// each, giving 9, and processed adds three, giving 10. Browse points have the byte string form of
// the context only, so a timestamp name for them in the list would fail as not promised.
const char* const cContinuationPoints[] = {
    "QxSServerBrowseContinuationPointGetBrowseDirection", "QxSServerBrowseContinuationPointGetContextAsByteString",
    "QxSServerBrowseContinuationPointGetIncludeSubtypes", "QxSServerBrowseContinuationPointGetNodeClassMask",
    "QxSServerBrowseContinuationPointGetNodeIdToBrowse", "QxSServerBrowseContinuationPointGetNodeToBrowse",
    "QxSServerBrowseContinuationPointGetReferenceTypeId",
    "QxSServerBrowseContinuationPointGetRequestedMaxReferencesPerNode",
    "QxSServerBrowseContinuationPointGetResultMask", "QxSServerBrowseContinuationPointGetView",
    "QxSServerBrowseContinuationPointSetContextFromByteString", "QxSServerContinuationPointGetContext",
    "QxSServerContinuationPointGetType", "QxSServerContinuationPointSetContext",
    "QxSServerHistoryReadEventContinuationPointGetContextAsByteString",
    "QxSServerHistoryReadEventContinuationPointGetContextAsTimestamp",
    "QxSServerHistoryReadEventContinuationPointGetEndTimeHandle",
    "QxSServerHistoryReadEventContinuationPointGetFilter",
    "QxSServerHistoryReadEventContinuationPointGetMaxNumberOfValuesPerNode",
    "QxSServerHistoryReadEventContinuationPointGetStartTimeHandle",
    "QxSServerHistoryReadEventContinuationPointGetTimestampsToReturn",
    "QxSServerHistoryReadEventContinuationPointSetContextFromByteString",
    "QxSServerHistoryReadEventContinuationPointSetContextFromTimestamp",
    "QxSServerHistoryReadProcessedContinuationPointGetAggregateConfigurationHandle",
    "QxSServerHistoryReadProcessedContinuationPointGetAggregateTypeHandle",
    "QxSServerHistoryReadProcessedContinuationPointGetContextAsByteString",
    "QxSServerHistoryReadProcessedContinuationPointGetContextAsTimestamp",
    "QxSServerHistoryReadProcessedContinuationPointGetEndTimeHandle",
    "QxSServerHistoryReadProcessedContinuationPointGetProcessingInterval",
    "QxSServerHistoryReadProcessedContinuationPointGetStartTimeHandle",
    "QxSServerHistoryReadProcessedContinuationPointGetTimestampsToReturn",
    "QxSServerHistoryReadProcessedContinuationPointSetContextFromByteString",
    "QxSServerHistoryReadProcessedContinuationPointSetContextFromTimestamp",
    "QxSServerHistoryReadRawContinuationPointGetContextAsByteString",
    "QxSServerHistoryReadRawContinuationPointGetContextAsTimestamp",
    "QxSServerHistoryReadRawContinuationPointGetEndTimeHandle",
    "QxSServerHistoryReadRawContinuationPointGetMaxNumberOfValuesPerNode",
    "QxSServerHistoryReadRawContinuationPointGetStartTimeHandle",
    "QxSServerHistoryReadRawContinuationPointGetTimestampsToReturn",
    "QxSServerHistoryReadRawContinuationPointReturnBoundingValues",
    "QxSServerHistoryReadRawContinuationPointSetContextFromByteString",
    "QxSServerHistoryReadRawContinuationPointSetContextFromTimestamp",
};

// The family reaches beyond browsing: its last 13 names are 5 for creating items, 3 for modifying
// them, 2 for deleting them, 2 for deleting subscriptions and 1 for deleting sessions.
// Continuation point and status functions stand under the base request only and are not repeated
// for QxSBrowseRequest.
const char* const cBrowse[] = {
    "QxSBrowseBaseRequestGetStatusCode", "QxSBrowseBaseRequestSetStatusCode", "QxSBrowseBaseRequestSetReferences",
    "QxSBrowseBaseRequestHasContinuationPoint", "QxSBrowseBaseRequestGetContinuationPoint",
    "QxSBrowseBaseRequestCreateContinuationPoint", "QxSBrowseBaseRequestSetContinuationPoint",
    "QxSBrowseBaseRequestDeleteContinuationPoint", "QxSBrowseRequestGetNodeIdToBrowse",
    "QxSBrowseRequestGetNodeToBrowse", "QxSBrowseRequestGetBrowseDirection", "QxSBrowseRequestGetReferenceTypeId",
    "QxSBrowseRequestGetIncludeSubtypes", "QxSBrowseRequestGetNodeClassMask", "QxSBrowseRequestGetResultMask",
    "QxSBrowseTransactionGetViewDescription", "QxSBrowseTransactionGetRequestedMaxReferencesPerNode",
    "QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNodeId",
    "QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNode",
    "QxSTranslateBrowsePathsToNodeIdsRequestGetRelativePath", "QxSTranslateBrowsePathsToNodeIdsRequestGetStatusCode",
    "QxSTranslateBrowsePathsToNodeIdsRequestSetStatusCode", "QxSTranslateBrowsePathsToNodeIdsRequestSetTargets",
    "QxSCreateMonitoredItemRequestGetMonitoredItem", "QxSCreateMonitoredItemRequestGetStatusCode",
    "QxSCreateMonitoredItemRequestSetStatusCode", "QxSCreateMonitoredItemsTransactionGetSubscription",
    "QxSCreateMonitoredItemsTransactionSetServiceResult", "QxSModifyMonitoredItemRequestGetMonitoredItem",
    "QxSModifyMonitoredItemRequestGetStatusCode", "QxSModifyMonitoredItemsTransactionGetSubscription",
    "QxSDeleteMonitoredItemRequestGetMonitoredItem", "QxSDeleteMonitoredItemRequestGetStatusCode",
    "QxSDeleteSubscriptionRequestGetSubscription", "QxSDeleteSubscriptionRequestGetStatusCode",
    "QxSDeleteSessionRequestGetSession",
};

// Takes one name per line and keeps file order and duplicates, because expectFamily needs the raw
// count to notice a name listed twice. Lines are not trimmed, so a trailing space makes a
// different name, reported both as missing and as not promised.
std::vector<std::string> exportsOf(const std::string& family) {
    std::ifstream file(std::string(OSTRIK_TEST_SOURCE_DIR) + "/../capi/exports/" + family + ".txt");
    // A fatal ASSERT cannot be used in a function that returns a value. When the file cannot be
    // opened the loop reads nothing, the result is empty, and the caller then reports each
    // promised name as missing.
    EXPECT_TRUE(file.good()) << family;
    std::vector<std::string> names;
    std::string line;
    // Only a fully empty line or one with '#' in its first column is skipped; an indented comment
    // would be taken for a name.
    while (std::getline(file, line))
        if (!line.empty() && line[0] != '#') names.push_back(line);
    return names;
}

// N is deduced from the array, so it counts the entries as written, duplicates included. The
// separate count ties that number to the breakdown in the test: dropping the same name from both
// array and list would pass the set comparison, but N would be 48 against 49 for historyread.
template <size_t N>
void expectFamily(const std::string& family, const char* const (&promised)[N], size_t count) {
    // Adds the family to each failure below, which would otherwise show only a line of this shared
    // helper.
    SCOPED_TRACE(family);
    const std::vector<std::string> listed = exportsOf(family);
    // Building std::string values makes the sets compare text; sets of the raw pointers would
    // compare addresses.
    const std::set<std::string> want(std::begin(promised), std::end(promised));
    const std::set<std::string> have(listed.begin(), listed.end());
    EXPECT_EQ(N, count);
    EXPECT_EQ(want.size(), N) << "a promised name twice";
    // The two loops below cannot see a repeated line, since the set has already merged it. A list
    // of 43 lines holding 42 different names fails only here.
    EXPECT_EQ(have.size(), listed.size()) << "a listed name twice";
    // Both directions are needed: this loop finds promised names that are absent, the next finds
    // listed names nobody promised. A misspelt line in the list therefore gives two failures, one
    // from each.
    for (const std::string& name : want) EXPECT_EQ(have.count(name), 1u) << "missing: " << name;
    for (const std::string& name : have) EXPECT_EQ(want.count(name), 1u) << "not promised: " << name;
}

TEST(KindFamilies, EachExportListHoldsExactlyThePromisedFunctions) {
    // 11 raw, 12 processed and 11 event request functions, 5 transaction functions per kind.
    expectFamily("historyread", cHistoryRead, 49);
    // 3 of every point, 9 raw, 10 processed, 9 event and 11 browse point functions.
    expectFamily("continuationpoints", cContinuationPoints, 42);
    // 8 browse base, 7 browse, 2 browse transaction, 6 translate and 13 item functions.
    expectFamily("browse", cBrowse, 36);
}

}  // namespace kindfamilies_test
