/* The service table, the 37 rows of the stack, the default service
 * functions, the fault and the begin functions (over an endpoint whose
 * secure listener is a fake). */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "endpoint_test_support.h"
#include "opcua_servicetypes.h"

namespace servicetable_test {

namespace {

using EndpointTest::Bytes;
using EndpointTest::Message;

/* The rows as the stack lists them: service name and request type id. */
const std::vector<std::pair<std::string, OpcUa_UInt32>> kRows = {
    {"FindServers", 420},
    {"FindServersOnNetwork", 12190},
    {"GetEndpoints", 426},
    {"RegisterServer", 435},
    {"RegisterServer2", 12193},
    {"CreateSession", 459},
    {"ActivateSession", 465},
    {"CloseSession", 471},
    {"Cancel", 477},
    {"AddNodes", 486},
    {"AddReferences", 492},
    {"DeleteNodes", 498},
    {"DeleteReferences", 504},
    {"Browse", 525},
    {"BrowseNext", 531},
    {"TranslateBrowsePathsToNodeIds", 552},
    {"RegisterNodes", 558},
    {"UnregisterNodes", 564},
    {"QueryFirst", 613},
    {"QueryNext", 619},
    {"Read", 629},
    {"HistoryRead", 662},
    {"Write", 671},
    {"HistoryUpdate", 698},
    {"Call", 710},
    {"CreateMonitoredItems", 749},
    {"ModifyMonitoredItems", 761},
    {"SetMonitoringMode", 767},
    {"SetTriggering", 773},
    {"DeleteMonitoredItems", 779},
    {"CreateSubscription", 785},
    {"ModifySubscription", 791},
    {"SetPublishingMode", 797},
    {"Publish", 824},
    {"Republish", 830},
    {"TransferSubscriptions", 839},
    {"DeleteSubscriptions", 845},
};

// The table starts with no rows and a null entry pointer, so a test sees no rows but those it adds
// itself. TearDown clears the table even when an ASSERT has ended the test early.
class ServiceTable : public StackTest::Fixture
{
protected:
    OpcUa_ServiceTable table{0, nullptr};
    void TearDown() override { OpcUa_ServiceTable_Clear(&table); }

    // Compares neighbours with a strict less-than, so two rows with the same id fail as well as
    // rows out of order. The loop starts at 1, so an empty table passes without its null entry
    // pointer being read.
    void expectSorted()
    {
        for (OpcUa_UInt32 i = 1; i < table.Count; i++) {
            EXPECT_LT(table.Entries[i - 1].RequestTypeId, table.Entries[i].RequestTypeId) << i;
        }
    }
};

// Walks the stack's null-terminated list beside kRows, which is written out by hand, so a row
// added, dropped or moved on one side alone shows up. Each id is also looked up among the
// encodeable types, which ties the request, the response and the service name together.
TEST_F(ServiceTable, TheStackListsItsThirtySevenRowsInOrder)
{
    ASSERT_EQ(kRows.size(), 37u);
    size_t n = 0;
    for (; OpcUa_SupportedServiceTypes[n] != nullptr; n++) {
        // Must come before kRows is indexed: a 38th row in the stack's list ends the test here
        // instead of reading past the vector.
        ASSERT_LT(n, kRows.size());
        const OpcUa_ServiceType* row = OpcUa_SupportedServiceTypes[n];
        EXPECT_EQ(row->RequestTypeId, kRows[n].second) << kRows[n].first;
        ASSERT_NE(row->ResponseEncodeableType, nullptr);
        // The type name has to be the service name plus a suffix, so the row with id 420 must
        // carry "FindServersResponse".
        EXPECT_EQ(std::string(row->ResponseEncodeableType->TypeName), kRows[n].first + "Response");
        /* the request type of the same id is the service's request */
        OpcUa_EncodeableType* request = nullptr;
        // An ASSERT, because the type found is dereferenced next. For id 629 the lookup must give
        // the type named "ReadRequest".
        ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, row->RequestTypeId, nullptr,
                                                 &request),
                  OpcUa_Good);
        EXPECT_EQ(std::string(request->TypeName), kRows[n].first + "Request");
        EXPECT_NE(row->BeginInvoke, nullptr);
        EXPECT_NE(row->Invoke, nullptr);
    }
    // Catches a list that is too short: the loop would simply end at the early terminator without
    // any failure.
    EXPECT_EQ(n, 37u);
    EXPECT_EQ(OpcUa_Read_ServiceType.BeginInvoke, OpcUa_Server_BeginRead);
    // Invoke holds one general function pointer type for services of differing signatures, so the
    // Read function is cast to that type before the two can be compared.
    EXPECT_EQ(OpcUa_Read_ServiceType.Invoke, (OpcUa_PfnInvokeService*)(OpcUa_Void*)OpcUa_ServerApi_Read);
}

// Looks up ids in an empty table first, then in the filled one, with hits, misses and null
// arguments. A miss must also blank the caller's record, so that a stale row can't be taken for an
// answer.
TEST_F(ServiceTable, FindsRowsByRequestTypeId)
{
    OpcUa_ServiceType found;
    // Fills the record with a non-zero pattern, so that the null BeginInvoke expected below can
    // come only from the failed lookup writing to it.
    std::memset(&found, 0xAB, sizeof(found));
    EXPECT_EQ(OpcUa_ServiceTable_FindService(&table, 629, &found), OpcUa_BadServiceUnsupported);
    EXPECT_EQ(found.BeginInvoke, nullptr);

    ASSERT_EQ(OpcUa_ServiceTable_AddTypes(&table, OpcUa_SupportedServiceTypes), OpcUa_Good);
    ASSERT_EQ(table.Count, 37u);
    // The list itself isn't in id order, since 12190 stands second, before 426. AddTypes therefore
    // has to sort the rows and not just append them.
    expectSorted();
    for (const auto& row : kRows) {
        ASSERT_EQ(OpcUa_ServiceTable_FindService(&table, row.second, &found), OpcUa_Good) << row.first;
        EXPECT_EQ(found.RequestTypeId, row.second);
    }
    ASSERT_EQ(OpcUa_ServiceTable_FindService(&table, 629, &found), OpcUa_Good);
    EXPECT_EQ(found.BeginInvoke, OpcUa_Server_BeginRead);
    EXPECT_EQ(found.ResponseEncodeableType, &OpcUa_ReadResponse_EncodeableType);
    // The misses cover each side of the search: 0, 1 and 419 lie below the lowest id 420, 630
    // falls between 629 and 662, 12191 between 12190 and 12193, and the last value above them all.
    for (OpcUa_UInt32 id : {0u, 1u, 419u, 630u, 12191u, 0xFFFFFFFFu}) {
        EXPECT_EQ(OpcUa_ServiceTable_FindService(&table, id, &found), OpcUa_BadServiceUnsupported) << id;
        // In the first round the record still holds the Read row found above, so a zero id shows
        // that a miss clears it.
        EXPECT_EQ(found.RequestTypeId, 0u);
    }
    EXPECT_EQ(OpcUa_ServiceTable_FindService(nullptr, 629, &found), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_ServiceTable_FindService(&table, 629, nullptr), OpcUa_BadInvalidArgument);
}

// Adds rows to a table that already has some, once with no memory and once with enough. The failed
// add must leave the earlier rows as they were, and the good one must merge the new rows into
// place.
TEST_F(ServiceTable, AddedRowsKeepTheTableSortedAndAFailedAddChangesNothing)
{
    ASSERT_EQ(OpcUa_ServiceTable_AddTypes(&table, OpcUa_SupportedServiceTypes), OpcUa_Good);
    const OpcUa_ServiceType low{1, &OpcUa_ServiceFault_EncodeableType, OpcUa_Server_BeginRead, nullptr};
    // Belongs between the existing rows 698 and 710, while the other two new ids go to the very
    // front and the very end.
    const OpcUa_ServiceType middle{700, &OpcUa_ServiceFault_EncodeableType, OpcUa_Server_BeginRead, nullptr};
    const OpcUa_ServiceType high{0xFFFFFFF0u, &OpcUa_ServiceFault_EncodeableType, OpcUa_Server_BeginRead, nullptr};
    // Given as high, low, middle, so the result is sorted only if AddTypes orders the new rows
    // itself.
    const OpcUa_ServiceType* three[] = {&high, &low, &middle, nullptr};
    const OpcUa_ServiceType* none[] = {nullptr};

    // A list holding just its terminator is valid input: it succeeds and adds no rows, unlike the
    // null list refused further down.
    EXPECT_EQ(OpcUa_ServiceTable_AddTypes(&table, none), OpcUa_Good);
    EXPECT_EQ(table.Count, 37u);
    // Copies the rows before the failing add, because comparing the table with itself later would
    // prove nothing.
    std::vector<OpcUa_ServiceType> before(table.Entries, table.Entries + table.Count);
    {
        // The argument is the number of allocations that still succeed, so with 0 the first one
        // fails. The braces end the shortage before the same list is added again.
        StackTest::FailingAllocations failing(0);
        EXPECT_EQ(OpcUa_ServiceTable_AddTypes(&table, three), OpcUa_BadOutOfMemory);
    }
    ASSERT_EQ(table.Count, 37u);
    // Compares bytes and not just ids, so a changed function or type pointer in a row is noticed
    // too.
    EXPECT_EQ(std::memcmp(before.data(), table.Entries, before.size() * sizeof(OpcUa_ServiceType)), 0);

    ASSERT_EQ(OpcUa_ServiceTable_AddTypes(&table, three), OpcUa_Good);
    EXPECT_EQ(table.Count, 40u);
    expectSorted();
    EXPECT_EQ(table.Entries[0].RequestTypeId, 1u);
    // 37 rows plus 3 make 40, so index 39 is the last one.
    EXPECT_EQ(table.Entries[39].RequestTypeId, 0xFFFFFFF0u);
    OpcUa_ServiceType found;
    EXPECT_EQ(OpcUa_ServiceTable_FindService(&table, 700, &found), OpcUa_Good);
    // 698 is the direct neighbour below the inserted 700, and must still be found after the rows
    // have moved.
    EXPECT_EQ(OpcUa_ServiceTable_FindService(&table, 698, &found), OpcUa_Good);

    EXPECT_EQ(OpcUa_ServiceTable_AddTypes(nullptr, three), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_ServiceTable_AddTypes(&table, nullptr), OpcUa_BadInvalidArgument);
    // TearDown clears the table again after this, so Clear has to cope with a table that is
    // already empty.
    OpcUa_ServiceTable_Clear(&table);
    EXPECT_EQ(table.Count, 0u);
    EXPECT_EQ(table.Entries, nullptr);
}

// Calls the default service functions directly. They check their arguments before they answer
// BadNotImplemented, so a caller's mistake is told apart from a service that has no
// implementation.
TEST_F(ServiceTable, DefaultsAnswerNotImplementedOnlyForCompleteArguments)
{
    // Not an object, merely a non-null address. It works as long as the default functions compare
    // the endpoint with null and don't look inside it.
    OpcUa_Endpoint* endpoint = reinterpret_cast<OpcUa_Endpoint*>(0x10);
    int context = 0;
    OpcUa_RequestHeader requestHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    OpcUa_ReadValueId nodes[2];
    OpcUa_Int32 noOfResults = 0, noOfDiagnostics = 0;
    OpcUa_DataValue* results = nullptr;
    OpcUa_DiagnosticInfo* diagnostics = nullptr;
    struct Case {
        const char* what;
        OpcUa_Endpoint* endpoint;
        OpcUa_Handle context;
        const OpcUa_RequestHeader* request;
        OpcUa_Int32 count;
        const OpcUa_ReadValueId* nodes;
        OpcUa_ResponseHeader* response;
        OpcUa_Int32* noOfResults;
        OpcUa_StatusCode expected;
    };
    // The cases with a missing pointer build on "no array, count 0", which is itself accepted, so
    // the one null argument is the sole cause of the refusal. A null array is an error only
    // together with a count above 0.
    const Case cases[] = {
        {"complete", endpoint, &context, &requestHeader, 2, nodes, &responseHeader, &noOfResults,
         OpcUa_BadNotImplemented},
        {"no array, count 0", endpoint, &context, &requestHeader, 0, nullptr, &responseHeader, &noOfResults,
         OpcUa_BadNotImplemented},
        {"no array, count 2", endpoint, &context, &requestHeader, 2, nullptr, &responseHeader, &noOfResults,
         OpcUa_BadInvalidArgument},
        {"no endpoint", nullptr, &context, &requestHeader, 0, nullptr, &responseHeader, &noOfResults,
         OpcUa_BadInvalidArgument},
        {"no context", endpoint, nullptr, &requestHeader, 0, nullptr, &responseHeader, &noOfResults,
         OpcUa_BadInvalidArgument},
        {"no request header", endpoint, &context, nullptr, 0, nullptr, &responseHeader, &noOfResults,
         OpcUa_BadInvalidArgument},
        {"no response header", endpoint, &context, &requestHeader, 0, nullptr, nullptr, &noOfResults,
         OpcUa_BadInvalidArgument},
        {"no result count", endpoint, &context, &requestHeader, 0, nullptr, &responseHeader, nullptr,
         OpcUa_BadInvalidArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpcUa_ServerApi_Read(c.endpoint, c.context, c.request, 0.0, OpcUa_TimestampsToReturn_Both, c.count,
                                       c.nodes, c.response, c.noOfResults, &results, &noOfDiagnostics, &diagnostics),
                  c.expected)
            << c.what;
    }
    /* a service without arrays */
    OpcUa_UInt32 cancelCount = 0;
    // Cancel has no array to check, so its single output pointer decides between the two answers.
    EXPECT_EQ(OpcUa_ServerApi_Cancel(endpoint, &context, &requestHeader, 5, &responseHeader, &cancelCount),
              OpcUa_BadNotImplemented);
    EXPECT_EQ(OpcUa_ServerApi_Cancel(endpoint, &context, &requestHeader, 5, &responseHeader, nullptr),
              OpcUa_BadInvalidArgument);
}

// CreateFault moves the diagnostics and the string table into the fault: the fault owns them
// afterwards and the caller's variables are left empty. The failing calls at the end must hand
// back neither an object nor a type.
TEST_F(ServiceTable, AFaultAnswersTheRequestAndTakesOverDiagnosticsAndStrings)
{
    OpcUa_RequestHeader request;
    OpcUa_RequestHeader_Initialize(&request);
    request.RequestHandle = 4242;
    OpcUa_DiagnosticInfo diagnostics;
    OpcUa_DiagnosticInfo_Initialize(&diagnostics);
    diagnostics.SymbolicId = 3;
    OpcUa_String_AttachCopy(&diagnostics.AdditionalInfo, "too many");
    OpcUa_Int32 noOfStrings = 1;
    // The array comes from the stack's allocator because the fault takes it over, and deleting the
    // fault later releases it.
    OpcUa_String* strings = (OpcUa_String*)OpcUa_Memory_Alloc(sizeof(OpcUa_String));
    OpcUa_String_Initialize(&strings[0]);
    OpcUa_String_AttachCopy(&strings[0], "first");

    OpcUa_Void* fault = nullptr;
    OpcUa_EncodeableType* type = nullptr;
    ASSERT_EQ(OpcUa_ServerApi_CreateFault(&request, OpcUa_BadTooManyOperations, &diagnostics, &noOfStrings, &strings,
                                          &fault, &type),
              OpcUa_Good);
    // Has to hold before the cast below, which trusts that the object is a ServiceFault.
    ASSERT_EQ(type, &OpcUa_ServiceFault_EncodeableType);
    OpcUa_ResponseHeader* header = &static_cast<OpcUa_ServiceFault*>(fault)->ResponseHeader;
    EXPECT_EQ(header->RequestHandle, 4242u);
    EXPECT_EQ(header->ServiceResult, OpcUa_BadTooManyOperations);
    // The exact time can't be predicted; a non-zero high word is enough to show that the timestamp
    // was set.
    EXPECT_NE(header->Timestamp.dwHighDateTime, 0u);
    EXPECT_EQ(header->ServiceDiagnostics.SymbolicId, 3);
    EXPECT_STREQ(OpcUa_String_GetRawString(&header->ServiceDiagnostics.AdditionalInfo), "too many");
    ASSERT_EQ(header->NoOfStringTable, 1);
    EXPECT_STREQ(OpcUa_String_GetRawString(&header->StringTable[0]), "first");
    /* the sources were emptied, not copied */
    EXPECT_EQ(diagnostics.SymbolicId, -1);
    EXPECT_TRUE(OpcUa_String_IsNull(&diagnostics.AdditionalInfo));
    EXPECT_EQ(noOfStrings, 0);
    EXPECT_EQ(strings, nullptr);
    // Releases the strings taken over along with the fault. The test frees nothing else, as its
    // own variables no longer hold them.
    OpcUa_EncodeableObject_Delete(type, &fault);

    EXPECT_EQ(OpcUa_ServerApi_CreateFault(nullptr, OpcUa_Bad, nullptr, nullptr, nullptr, &fault, &type),
              OpcUa_BadInvalidArgument);
    {
        StackTest::FailingAllocations failing(0);
        EXPECT_EQ(OpcUa_ServerApi_CreateFault(&request, OpcUa_Bad, nullptr, nullptr, nullptr, &fault, &type),
                  OpcUa_BadOutOfMemory);
    }
    EXPECT_EQ(fault, nullptr);
    // The successful call had set the type, so null here shows that a failing call resets it.
    EXPECT_EQ(type, nullptr);
}

/* Begin functions over an endpoint whose secure listener is a fake. */
class BeginFunctions : public StackTest::Fixture
{
protected:
    // Exists before SetUp opens the endpoint. It records what the endpoint does with a request:
    // ends and bodies for answers sent, aborts for those given up.
    EndpointTest::FakeSecureListener secure;
    OpcUa_Endpoint* endpoint = nullptr;
    // Its address goes to Open as the callback's data, so it must outlive the endpoint. TearDown
    // deletes the endpoint before the members are destroyed.
    std::vector<EndpointTest::Event> events;

    void SetUp() override
    {
        ASSERT_EQ(OpcUa_Endpoint_Create(&endpoint, 1, nullptr), OpcUa_Good);
        ASSERT_EQ(OpcUa_Endpoint_Open(endpoint, "opc.tcp://127.0.0.1:4840", OpcUa_False, EndpointTest::RecordEvent,
                                      &events, nullptr, nullptr, nullptr, 0, nullptr),
                  OpcUa_Good);
    }
    void TearDown() override { OpcUa_Endpoint_Delete(&endpoint); }

    // Encodes a Read request in which just the handle is set. The tests pass different handles and
    // look for the same value in the answer.
    static Bytes ReadRequest(OpcUa_UInt32 handle)
    {
        OpcUa_ReadRequest request;
        OpcUa_ReadRequest_Initialize(&request);
        request.RequestHeader.RequestHandle = handle;
        return EndpointTest::EncodeMessage(&request, &OpcUa_ReadRequest_EncodeableType);
    }
};

// Stands in for a failing Read. It writes diagnostics but no request handle, so the handle seen in
// the fault must have been filled in by the begin function's side.
OpcUa_StatusCode TooManyOperations(OpcUa_Endpoint*, OpcUa_Handle, const OpcUa_RequestHeader*, OpcUa_Double,
                                   OpcUa_TimestampsToReturn, OpcUa_Int32, const OpcUa_ReadValueId*,
                                   OpcUa_ResponseHeader* header, OpcUa_Int32*, OpcUa_DataValue**, OpcUa_Int32*,
                                   OpcUa_DiagnosticInfo**)
{
    header->ServiceDiagnostics.SymbolicId = 11;
    header->ServiceDiagnostics.InnerStatusCode = OpcUa_BadNodeIdUnknown;
    return OpcUa_BadTooManyOperations;
}

// Stands in for a working Read with one result. The array comes from the stack's allocator, since
// the response owns it once the service returns; the diagnostics outputs stay as they were passed
// in.
OpcUa_StatusCode ReadsOneValue(OpcUa_Endpoint*, OpcUa_Handle, const OpcUa_RequestHeader* request, OpcUa_Double,
                               OpcUa_TimestampsToReturn, OpcUa_Int32, const OpcUa_ReadValueId*,
                               OpcUa_ResponseHeader* header, OpcUa_Int32* count, OpcUa_DataValue** results,
                               OpcUa_Int32*, OpcUa_DiagnosticInfo**)
{
    header->RequestHandle = request->RequestHandle;
    *results = (OpcUa_DataValue*)OpcUa_Memory_Alloc(sizeof(OpcUa_DataValue));
    // Allocated memory has no defined content, so the value is initialized before its status is
    // set.
    OpcUa_DataValue_Initialize(*results);
    (*results)->StatusCode = OpcUa_BadNotReadable;
    *count = 1;
    return OpcUa_Good;
}

TEST_F(BeginFunctions, TheDefaultServiceAnswersWithAServiceFault)
{
    // Good although the service isn't implemented: the failure travels to the client inside the
    // fault, and handling the request has itself succeeded.
    ASSERT_EQ(secure.fake.request(ReadRequest(17)), OpcUa_Good);
    ASSERT_EQ(secure.fake.ends.size(), 1u);
    EXPECT_EQ(secure.fake.ends[0], OpcUa_Good);
    Message response(secure.fake.bodies[0]);
    ASSERT_EQ(response.status, OpcUa_Good);
    // 395 is the type id of a ServiceFault. The check guards the typed access below.
    ASSERT_EQ(response.typeId(), 395u);
    EXPECT_EQ(response.as<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult, OpcUa_BadNotImplemented);
    EXPECT_EQ(response.as<OpcUa_ServiceFault>()->ResponseHeader.RequestHandle, 17u);
    EXPECT_TRUE(secure.fake.aborts.empty());
}

TEST_F(BeginFunctions, AFailingServiceSendsItsStatusAndDiagnosticsAsAFault)
{
    // Replaces the function behind Read, id 629. The null in the begin function's place leaves the
    // existing one in use, which is how the request still reaches the new function.
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, nullptr,
                                                    (OpcUa_PfnInvokeService*)(OpcUa_Void*)TooManyOperations),
              OpcUa_Good);
    ASSERT_EQ(secure.fake.request(ReadRequest(99)), OpcUa_Good);
    ASSERT_EQ(secure.fake.bodies.size(), 1u);
    Message response(secure.fake.bodies[0]);
    ASSERT_EQ(response.typeId(), 395u);
    const OpcUa_ResponseHeader& header = response.as<OpcUa_ServiceFault>()->ResponseHeader;
    EXPECT_EQ(header.ServiceResult, OpcUa_BadTooManyOperations);
    EXPECT_EQ(header.RequestHandle, 99u);
    EXPECT_EQ(header.ServiceDiagnostics.SymbolicId, 11);
    // Set by the service in the response header it was given, so finding it here shows that the
    // diagnostics were carried over into the fault.
    EXPECT_EQ(header.ServiceDiagnostics.InnerStatusCode, OpcUa_BadNodeIdUnknown);
}

TEST_F(BeginFunctions, AGoodServiceSendsItsResponse)
{
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, nullptr,
                                                    (OpcUa_PfnInvokeService*)(OpcUa_Void*)ReadsOneValue),
              OpcUa_Good);
    ASSERT_EQ(secure.fake.request(ReadRequest(5)), OpcUa_Good);
    ASSERT_EQ(secure.fake.bodies.size(), 1u);
    Message response(secure.fake.bodies[0]);
    // 632 is the type id of a ReadResponse, as opposed to 395 for a fault.
    ASSERT_EQ(response.typeId(), 632u);
    OpcUa_ReadResponse* read = response.as<OpcUa_ReadResponse>();
    EXPECT_EQ(read->ResponseHeader.RequestHandle, 5u);
    ASSERT_EQ(read->NoOfResults, 1);
    // A bad status of a single value is ordinary content of a good response and doesn't turn it
    // into a fault.
    EXPECT_EQ(read->Results[0].StatusCode, OpcUa_BadNotReadable);
}

TEST_F(BeginFunctions, ARequestOfAnotherTypeIsRefusedAndNothingSent)
{
    OpcUa_ReadRequest request;
    OpcUa_ReadRequest_Initialize(&request);
    // The begin functions take the address of the request pointer. This request lives on the
    // stack, so the refused calls must not release it.
    OpcUa_Void* pRequest = &request;
    int context = 0;
    // The arguments are complete and the type matches the request, but it is a Read request given
    // to the Write function.
    EXPECT_EQ(OpcUa_Server_BeginWrite(endpoint, &context, &pRequest, &OpcUa_ReadRequest_EncodeableType),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Server_BeginRead(endpoint, &context, &pRequest, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Server_BeginRead(endpoint, nullptr, &pRequest, &OpcUa_ReadRequest_EncodeableType),
              OpcUa_BadInvalidArgument);
    OpcUa_Void* none = nullptr;
    EXPECT_EQ(OpcUa_Server_BeginRead(endpoint, &context, &none, &OpcUa_ReadRequest_EncodeableType),
              OpcUa_BadInvalidArgument);
    EXPECT_TRUE(secure.fake.ends.empty());
    EXPECT_TRUE(secure.fake.aborts.empty());
}

TEST_F(BeginFunctions, FailingToAllocateOrToSendAbortsTheRequest)
{
    /* the response object cannot be made: nothing is encoded, the request
     * is aborted and its failure answered */
    {
        /* the request context and the decoded request come first */
        Bytes bytes = ReadRequest(1);
        // Created before the shortage starts, so the allocations for the stream itself aren't
        // among those made to fail.
        OpcUa_InputStream* stream = nullptr;
        ASSERT_EQ(OpcUa_MemoryStream_CreateReadable(bytes.data(), (OpcUa_UInt32)bytes.size(), &stream), OpcUa_Good);
        int connection = 0;
        OpcUa_StatusCode status = OpcUa_Good;
        // Allows one more allocation in each round: with 0 the first fails, with 1 the second, and
        // so on, until a round gets through. The limit of 40 keeps the loop finite if none does.
        for (int successes = 0; successes < 40; successes++) {
            secure.fake.ends.clear();
            secure.fake.aborts.clear();
            // An earlier round may have read part of the stream before it failed, so each round
            // starts again from the first byte.
            OpcUa_Stream_SetPosition(stream, 0);
            {
                StackTest::FailingAllocations failing(successes);
                // Calls the endpoint's callback directly with the prepared stream, which limits
                // the shortage to the handling of the request.
                status = secure.fake.notify(&secure.fake.generic, secure.fake.notifyData,
                                            OpcUa_ListenerEvent_Request, &connection, &stream, OpcUa_Good);
            }
            if (status == OpcUa_Good) {
                break;
            }
            /* whatever failed, nothing went out as a response */
            EXPECT_TRUE(secure.fake.ends.empty()) << successes;
        }
        // Fails if the loop used up its 40 rounds without one that succeeded.
        EXPECT_EQ(status, OpcUa_Good);
        OpcUa_Stream_Delete(&stream);
    }
    /* the listener refuses to send */
    secure.fake.ends.clear();
    // The last round of the loop succeeded and left its answer recorded, so the records are
    // emptied before the next case counts them.
    secure.fake.aborts.clear();
    // The fake gives this status when asked to send, and the same status must come back to the
    // caller of the request.
    secure.fake.endAnswer = OpcUa_BadConnectionClosed;
    EXPECT_EQ(secure.fake.request(ReadRequest(2)), OpcUa_BadConnectionClosed);
    /* one attempt; the listener kept the stream, so there is nothing left
     * to abort, and the context is gone (the leak checker sees to that) */
    EXPECT_EQ(secure.fake.ends.size(), 1u);
    EXPECT_TRUE(secure.fake.aborts.empty());
}

}  // namespace

}  // namespace servicetable_test
