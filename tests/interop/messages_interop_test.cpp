// node-opcua as an independent oracle of the service messages: it encodes a
// set of real requests and responses with non-trivial contents
// (encode_messages.js); each must decode as a whole message found by its
// binary encoding id, hold the values the peer put in, measure and encode
// back byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "interop/peer_samples.h"
#include "opcua_proxystub.h"
#include "opcua_types.h"
#include "stack/types/codec_test_support.h"

namespace messages_interop_test {

using namespace CodecTest;

namespace {

using PeerSamples::Text;

// Copies a byte string so that it can be compared with ==. A null pointer, a length of 0 and a
// negative length all give an empty result, so a check made through this function cannot tell a
// null byte string from an empty one.
Bytes Data(const OpcUa_ByteString& b)
{
    return b.Data != nullptr && b.Length > 0 ? Bytes(b.Data, b.Data + b.Length) : Bytes();
}

// Gives the decoded body of an extension object as a T, or records a failure and returns null. The
// compiler cannot link T to typeName: both have to name the same type, since the cast below rests
// on the name comparison alone. Callers must test the result before they use it.
template <typename T>
const T* Body(const OpcUa_ExtensionObject& e, const char* typeName)
{
    // The encoding is tested first because the type pointer may be read only when the body was
    // decoded into an object; the || keeps the name comparison from running otherwise.
    if (e.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject ||
        std::string(e.Body.EncodeableObject.Type->TypeName) != typeName)
    {
        // ASSERT macros return without a value and cannot be used in a function that returns a
        // pointer, so the failure is added by hand.
        ADD_FAILURE() << "no decoded " << typeName << " body";
        return nullptr;
    }
    return static_cast<const T*>(e.Body.EncodeableObject.Object);
}

// The request checks below all start here, so the peer script has to put the same header into each
// request. A changed value in the script needs the same change in this one place.
void CheckRequestHeader(const OpcUa_RequestHeader& h)
{
    EXPECT_EQ(h.AuthenticationToken.IdentifierType, OpcUa_IdentifierType_Opaque);
    EXPECT_EQ(h.AuthenticationToken.Identifier.ByteString.Length, 8);
    EXPECT_EQ(h.RequestHandle, 1001u);
    EXPECT_EQ(Text(h.AuditEntryId), "audit-7");
    EXPECT_EQ(h.TimeoutHint, 10000u);
}

void CheckResponseHeader(const OpcUa_ResponseHeader& h)
{
    EXPECT_EQ(h.RequestHandle, 1001u);
    EXPECT_EQ(h.ServiceResult, OpcUa_Good);
    // Keeps StringTable[1] in range. When it fails it leaves only this function; the check that
    // called it still goes on to the body.
    ASSERT_EQ(h.NoOfStringTable, 2);
    EXPECT_EQ(Text(h.StringTable[1]), "two");
}

// Used for the first endpoint of GetEndpointsResponse and the only one of CreateSessionResponse,
// so the script must fill both alike. Security mode and level are left to the caller.
void CheckEndpoint(const OpcUa_EndpointDescription& e)
{
    EXPECT_EQ(Text(e.EndpointUrl), "opc.tcp://localhost:4840");
    EXPECT_EQ(Text(e.Server.ApplicationUri), "urn:ostrik:server");
    EXPECT_EQ(Text(e.Server.ApplicationName.Text), "Ostrik Server");
    EXPECT_EQ(e.Server.ApplicationType, OpcUa_ApplicationType_Server);
    ASSERT_EQ(e.Server.NoOfDiscoveryUrls, 1);
    // The extra parentheses are needed: the preprocessor does not group by braces and would take
    // each comma of the list as the start of another macro argument.
    EXPECT_EQ(Data(e.ServerCertificate), (Bytes{0x30, 0x82, 0x01, 0x0a}));
    ASSERT_EQ(e.NoOfUserIdentityTokens, 2);
    EXPECT_EQ(e.UserIdentityTokens[0].TokenType, OpcUa_UserTokenType_Anonymous);
    EXPECT_EQ(e.UserIdentityTokens[1].TokenType, OpcUa_UserTokenType_UserName);
    EXPECT_EQ(Text(e.UserIdentityTokens[1].SecurityPolicyUri), "http://opcfoundation.org/UA/SecurityPolicy#Basic256");
}

/* The values that encode_messages.js put into each message. */
const std::map<std::string, std::function<void(const OpcUa_Void*)>> kChecks = {
    {"GetEndpointsRequest",
     [](const OpcUa_Void* p) {
         // The message arrives untyped, and this cast relies on the map key naming the type that
         // was decoded. A new entry therefore needs its key and its cast to agree.
         auto m = static_cast<const OpcUa_GetEndpointsRequest*>(p);
         CheckRequestHeader(m->RequestHeader);
         EXPECT_EQ(Text(m->EndpointUrl), "opc.tcp://localhost:4840");
         // Guards the index in the next line. A failure returns from this lambda only, so the test
         // still encodes the message back and compares the bytes.
         ASSERT_EQ(m->NoOfLocaleIds, 2);
         EXPECT_EQ(Text(m->LocaleIds[1]), "de");
         ASSERT_EQ(m->NoOfProfileUris, 1);
     }},
    {"GetEndpointsResponse",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_GetEndpointsResponse*>(p);
         CheckResponseHeader(m->ResponseHeader);
         ASSERT_EQ(m->NoOfEndpoints, 2);
         CheckEndpoint(m->Endpoints[0]);
         EXPECT_EQ(m->Endpoints[0].SecurityMode, OpcUa_MessageSecurityMode_SignAndEncrypt);
         EXPECT_EQ(m->Endpoints[0].SecurityLevel, 3);
         // The second endpoint differs from the first in mode and policy, so an array decoder that
         // repeated its first element would be noticed.
         EXPECT_EQ(m->Endpoints[1].SecurityMode, OpcUa_MessageSecurityMode_None);
         EXPECT_EQ(Text(m->Endpoints[1].SecurityPolicyUri), "http://opcfoundation.org/UA/SecurityPolicy#None");
     }},
    {"CreateSessionRequest",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_CreateSessionRequest*>(p);
         CheckRequestHeader(m->RequestHeader);
         EXPECT_EQ(m->ClientDescription.ApplicationType, OpcUa_ApplicationType_Client);
         EXPECT_EQ(Text(m->ClientDescription.ApplicationUri), "urn:ostrik:client");
         EXPECT_EQ(Text(m->SessionName), "session-1");
         // Round brackets give 32 bytes of 0x5a; with braces this would be a list of just two
         // bytes, 32 and 0x5a.
         EXPECT_EQ(Data(m->ClientNonce), Bytes(32, 0x5a));
         EXPECT_EQ(m->RequestedSessionTimeout, 60000.0);
     }},
    {"CreateSessionResponse",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_CreateSessionResponse*>(p);
         CheckResponseHeader(m->ResponseHeader);
         EXPECT_EQ(m->SessionId.NamespaceIndex, 1);
         // 70001 is above 65535, so this id does not fit the 16 bits of the four-byte node id form
         // and has to travel in a longer one.
         EXPECT_EQ(m->SessionId.Identifier.Numeric, 70001u);
         // A Guid here and an opaque token in the request header take two different identifier
         // forms through the decoder.
         EXPECT_EQ(m->AuthenticationToken.IdentifierType, OpcUa_IdentifierType_Guid);
         EXPECT_EQ(m->RevisedSessionTimeout, 30000.0);
         EXPECT_EQ(Data(m->ServerNonce), Bytes(32, 0xa5));
         ASSERT_EQ(m->NoOfServerEndpoints, 1);
         CheckEndpoint(m->ServerEndpoints[0]);
         EXPECT_EQ(Text(m->ServerSignature.Algorithm), "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
         EXPECT_EQ(Data(m->ServerSignature.Signature), (Bytes{1, 2, 3, 4}));
         EXPECT_EQ(m->MaxRequestMessageSize, 4194304u);
     }},
    {"ActivateSessionRequest",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_ActivateSessionRequest*>(p);
         CheckRequestHeader(m->RequestHeader);
         EXPECT_EQ(Data(m->ClientSignature.Signature), (Bytes{9, 8, 7}));
         ASSERT_EQ(m->NoOfLocaleIds, 1);
         auto token = Body<OpcUa_UserNameIdentityToken>(m->UserIdentityToken, "UserNameIdentityToken");
         // Body has already recorded why the token is missing; this stops the check before the
         // null pointer is used.
         ASSERT_NE(token, nullptr);
         EXPECT_EQ(Text(token->PolicyId), "username");
         EXPECT_EQ(Text(token->UserName), "operator");
         EXPECT_EQ(Data(token->Password), Bytes({'s', 'e', 'c', 'r', 'e', 't'}));
     }},
    {"ActivateSessionResponse",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_ActivateSessionResponse*>(p);
         CheckResponseHeader(m->ResponseHeader);
         ASSERT_EQ(m->NoOfResults, 2);
         // The failing code sits in the second element, where a result array read with a wrong
         // element size would lose it.
         EXPECT_EQ(m->Results[1], OpcUa_BadIdentityTokenInvalid);
     }},
    {"ReadRequest",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_ReadRequest*>(p);
         CheckRequestHeader(m->RequestHeader);
         EXPECT_EQ(m->MaxAge, 100.0);
         EXPECT_EQ(m->TimestampsToReturn, OpcUa_TimestampsToReturn_Both);
         ASSERT_EQ(m->NoOfNodesToRead, 2);
         // The first node has a string identifier and the second a numeric one. They share a
         // union, so each may be read only through the member that fits its form.
         EXPECT_EQ(Text(m->NodesToRead[0].NodeId.Identifier.String), "Boiler.Temperature");
         EXPECT_EQ(m->NodesToRead[1].NodeId.Identifier.Numeric, 2258u);
         EXPECT_EQ(Text(m->NodesToRead[1].IndexRange), "1:2");
         EXPECT_EQ(Text(m->NodesToRead[1].DataEncoding.Name), "Default Binary");
     }},
    {"ReadResponse",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_ReadResponse*>(p);
         CheckResponseHeader(m->ResponseHeader);
         ASSERT_EQ(m->NoOfResults, 3);
         EXPECT_EQ(m->Results[0].Value.Datatype, OpcUaType_Double);
         // 21.5 has an exact binary form, so comparing the doubles with == is sound; the same
         // holds for the other fractions in this table, such as 0.5 and 22.25.
         EXPECT_EQ(m->Results[0].Value.Value.Double, 21.5);
         EXPECT_EQ(m->Results[1].Value.ArrayType, OpcUa_VariantArrayType_Array);
         EXPECT_EQ(m->Results[1].Value.Value.Array.Length, 2);
         // The three results cover a scalar, an array and a bad status, in this order.
         EXPECT_EQ(m->Results[2].StatusCode, OpcUa_BadNodeIdUnknown);
     }},
    {"WriteRequest",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_WriteRequest*>(p);
         CheckRequestHeader(m->RequestHeader);
         ASSERT_EQ(m->NoOfNodesToWrite, 2);
         const OpcUa_Variant& v = m->NodesToWrite[0].Value.Value;
         // The type is asserted, not just expected, because Int32Array below is a union member
         // that may be read only when the variant holds Int32.
         ASSERT_EQ(v.Datatype, OpcUaType_Int32);
         ASSERT_EQ(v.Value.Array.Length, 3);
         // A negative element shows that the sign survives decoding.
         EXPECT_EQ(v.Value.Array.Value.Int32Array[1], -2);
         EXPECT_EQ(Text(m->NodesToWrite[1].IndexRange), "0");
         EXPECT_EQ(m->NodesToWrite[1].Value.Value.Value.Boolean, OpcUa_True);
     }},
    {"WriteResponse",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_WriteResponse*>(p);
         CheckResponseHeader(m->ResponseHeader);
         ASSERT_EQ(m->NoOfResults, 2);
         EXPECT_EQ(m->Results[1], OpcUa_BadTypeMismatch);
     }},
    {"BrowseRequest",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_BrowseRequest*>(p);
         CheckRequestHeader(m->RequestHeader);
         EXPECT_EQ(m->View.ViewId.Identifier.Numeric, 5u);
         EXPECT_EQ(m->View.ViewVersion, 2u);
         EXPECT_EQ(m->RequestedMaxReferencesPerNode, 100u);
         ASSERT_EQ(m->NoOfNodesToBrowse, 1);
         EXPECT_EQ(m->NodesToBrowse[0].BrowseDirection, OpcUa_BrowseDirection_Forward);
         EXPECT_EQ(m->NodesToBrowse[0].ReferenceTypeId.Identifier.Numeric, 33u);
         EXPECT_EQ(m->NodesToBrowse[0].IncludeSubtypes, OpcUa_True);
         // The mask is a sum of node class bits: 3 is 1 for Object plus 2 for Variable, the two
         // classes that the browse response below returns.
         EXPECT_EQ(m->NodesToBrowse[0].NodeClassMask, 3u);
         EXPECT_EQ(m->NodesToBrowse[0].ResultMask, 63u);
     }},
    {"BrowseResponse",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_BrowseResponse*>(p);
         CheckResponseHeader(m->ResponseHeader);
         ASSERT_EQ(m->NoOfResults, 1);
         const OpcUa_BrowseResult& r = m->Results[0];
         // The point is opaque to a client, so it is compared as raw bytes and not interpreted.
         EXPECT_EQ(Data(r.ContinuationPoint), (Bytes{0xca, 0xfe}));
         ASSERT_EQ(r.NoOfReferences, 2);
         EXPECT_EQ(r.References[0].NodeClass, OpcUa_NodeClass_Object);
         EXPECT_EQ(r.References[0].BrowseName.NamespaceIndex, 2);
         EXPECT_EQ(Text(r.References[0].BrowseName.Name), "Boiler");
         EXPECT_EQ(Text(r.References[0].NodeId.NodeId.Identifier.String), "Boiler");
         // The first reference is an object and this one an inverse reference to a variable, so
         // the two elements cannot be mistaken for each other.
         EXPECT_EQ(r.References[1].IsForward, OpcUa_False);
         EXPECT_EQ(r.References[1].NodeClass, OpcUa_NodeClass_Variable);
         EXPECT_EQ(r.References[1].TypeDefinition.NodeId.Identifier.Numeric, 63u);
     }},
    {"CreateSubscriptionRequest",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_CreateSubscriptionRequest*>(p);
         CheckRequestHeader(m->RequestHeader);
         EXPECT_EQ(m->RequestedPublishingInterval, 500.0);
         EXPECT_EQ(m->RequestedLifetimeCount, 3000u);
         EXPECT_EQ(m->MaxNotificationsPerPublish, 1000u);
         EXPECT_EQ(m->PublishingEnabled, OpcUa_True);
         EXPECT_EQ(m->Priority, 5);
     }},
    {"CreateSubscriptionResponse",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_CreateSubscriptionResponse*>(p);
         CheckResponseHeader(m->ResponseHeader);
         EXPECT_EQ(m->SubscriptionId, 17u);
         // The revised interval, 250, differs from the 500 in the request above, as a server may
         // change what the client asked for.
         EXPECT_EQ(m->RevisedPublishingInterval, 250.0);
         EXPECT_EQ(m->RevisedMaxKeepAliveCount, 8u);
     }},
    {"CreateMonitoredItemsRequest",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_CreateMonitoredItemsRequest*>(p);
         CheckRequestHeader(m->RequestHeader);
         EXPECT_EQ(m->SubscriptionId, 17u);
         EXPECT_EQ(m->TimestampsToReturn, OpcUa_TimestampsToReturn_Source);
         ASSERT_EQ(m->NoOfItemsToCreate, 1);
         const OpcUa_MonitoredItemCreateRequest& item = m->ItemsToCreate[0];
         EXPECT_EQ(item.ItemToMonitor.AttributeId, 13u);
         EXPECT_EQ(item.MonitoringMode, OpcUa_MonitoringMode_Reporting);
         EXPECT_EQ(item.RequestedParameters.ClientHandle, 7u);
         EXPECT_EQ(item.RequestedParameters.QueueSize, 10u);
         // The filter is an extension object inside the item's parameters, so this also shows that
         // a nested body is decoded into its own type and not left as bytes.
         auto filter = Body<OpcUa_DataChangeFilter>(item.RequestedParameters.Filter, "DataChangeFilter");
         ASSERT_NE(filter, nullptr);
         EXPECT_EQ(filter->Trigger, OpcUa_DataChangeTrigger_StatusValueTimestamp);
         EXPECT_EQ(filter->DeadbandType, 1u);
         EXPECT_EQ(filter->DeadbandValue, 0.5);
     }},
    {"ModifyMonitoredItemsRequest",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_ModifyMonitoredItemsRequest*>(p);
         CheckRequestHeader(m->RequestHeader);
         EXPECT_EQ(m->SubscriptionId, 17u);
         ASSERT_EQ(m->NoOfItemsToModify, 1);
         const OpcUa_MonitoredItemModifyRequest& item = m->ItemsToModify[0];
         EXPECT_EQ(item.MonitoredItemId, 99u);
         EXPECT_EQ(item.RequestedParameters.QueueSize, 100u);
         auto filter = Body<OpcUa_EventFilter>(item.RequestedParameters.Filter, "EventFilter");
         ASSERT_NE(filter, nullptr);
         // From here each count is asserted before its array is indexed, down to the operand; a
         // short array at one level would make the next access read past its end.
         ASSERT_EQ(filter->NoOfSelectClauses, 2);
         ASSERT_EQ(filter->SelectClauses[1].NoOfBrowsePath, 1);
         EXPECT_EQ(Text(filter->SelectClauses[1].BrowsePath[0].Name), "Severity");
         EXPECT_EQ(filter->SelectClauses[1].AttributeId, 13u);
         ASSERT_EQ(filter->WhereClause.NoOfElements, 1);
         const OpcUa_ContentFilterElement& root = filter->WhereClause.Elements[0];
         EXPECT_EQ(root.FilterOperator, OpcUa_FilterOperator_OfType);
         ASSERT_EQ(root.NoOfFilterOperands, 1);
         // A second level of nesting: the literal is an extension object within the event filter,
         // which is itself one, and it holds a variant whose value is a node id.
         auto literal = Body<OpcUa_LiteralOperand>(root.FilterOperands[0], "LiteralOperand");
         ASSERT_NE(literal, nullptr);
         EXPECT_EQ(literal->Value.Datatype, OpcUaType_NodeId);
     }},
    {"HistoryReadRequest",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_HistoryReadRequest*>(p);
         CheckRequestHeader(m->RequestHeader);
         // The details parameter can carry several kinds of history read; the type name tells
         // which one came, so it is checked before the fields are read.
         auto details = Body<OpcUa_ReadRawModifiedDetails>(m->HistoryReadDetails, "ReadRawModifiedDetails");
         ASSERT_NE(details, nullptr);
         EXPECT_FALSE(details->IsReadModified);
         EXPECT_EQ(details->NumValuesPerNode, 100u);
         EXPECT_TRUE(details->ReturnBounds);
         EXPECT_EQ(m->TimestampsToReturn, OpcUa_TimestampsToReturn_Source);
         ASSERT_EQ(m->NoOfNodesToRead, 1);
     }},
    {"CreateMonitoredItemsResponse",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_CreateMonitoredItemsResponse*>(p);
         CheckResponseHeader(m->ResponseHeader);
         ASSERT_EQ(m->NoOfResults, 1);
         EXPECT_EQ(m->Results[0].MonitoredItemId, 99u);
         EXPECT_EQ(m->Results[0].RevisedQueueSize, 10u);
         // The opposite case to the filters above: an extension object without a body, which must
         // come out as None and not as an empty object.
         EXPECT_EQ(m->Results[0].FilterResult.Encoding, OpcUa_ExtensionObjectEncoding_None);
     }},
    {"PublishRequest",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_PublishRequest*>(p);
         CheckRequestHeader(m->RequestHeader);
         ASSERT_EQ(m->NoOfSubscriptionAcknowledgements, 2);
         // Only the second acknowledgement is looked at: reaching it needs the first to have been
         // read with its right length.
         EXPECT_EQ(m->SubscriptionAcknowledgements[1].SubscriptionId, 17u);
         EXPECT_EQ(m->SubscriptionAcknowledgements[1].SequenceNumber, 4u);
     }},
    {"PublishResponse",
     [](const OpcUa_Void* p) {
         auto m = static_cast<const OpcUa_PublishResponse*>(p);
         CheckResponseHeader(m->ResponseHeader);
         EXPECT_EQ(m->SubscriptionId, 17u);
         ASSERT_EQ(m->NoOfAvailableSequenceNumbers, 2);
         EXPECT_EQ(m->AvailableSequenceNumbers[1], 6u);
         EXPECT_EQ(m->MoreNotifications, OpcUa_True);
         EXPECT_EQ(m->NotificationMessage.SequenceNumber, 5u);
         ASSERT_EQ(m->NotificationMessage.NoOfNotificationData, 1);
         // The notification data is an array of extension objects, so the data change has to be
         // unwrapped before its items can be counted.
         auto change =
             Body<OpcUa_DataChangeNotification>(m->NotificationMessage.NotificationData[0], "DataChangeNotification");
         ASSERT_NE(change, nullptr);
         ASSERT_EQ(change->NoOfMonitoredItems, 1);
         EXPECT_EQ(change->MonitoredItems[0].ClientHandle, 7u);
         // The three Value steps are the data value, the variant within it and the variant's
         // union, from which the double is taken.
         EXPECT_EQ(change->MonitoredItems[0].Value.Value.Value.Double, 22.25);
         ASSERT_EQ(m->NoOfResults, 2);
         EXPECT_EQ(m->Results[1], OpcUa_BadSequenceNumberUnknown);
     }},
};

// Supplies the codec with the tables that whole messages need, on top of what the base fixture
// sets up.
class NodeOpcuaMessages : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // Set after the base SetUp, which would otherwise be free to overwrite it. The type table
        // is what lets ReadMessage get from an encoding id to a type, and lets extension object
        // bodies be decoded into objects.
        m_context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
        m_context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    }
};

// For each sample the bytes are decoded, the values checked, the size measured and the message
// encoded again. The value checks and the byte comparison complement each other: a field swapped
// alike by decoder and encoder would pass the second but not the first.
TEST_F(NodeOpcuaMessages, DecodeWithTheirValuesAndEncodeBackByteForByte)
{
    std::string why;
    const std::vector<PeerSamples::Sample>& samples = PeerSamples::Load("encode_messages.js", &why);
    if (!why.empty())
    {
        // A reason in why means that there are no samples to judge, so the test is skipped and not
        // failed.
        GTEST_SKIP() << why;
    }
    // A message added to the script without an entry in kChecks, or an entry without a message,
    // stops the test here.
    ASSERT_EQ(samples.size(), kChecks.size());
    for (const PeerSamples::Sample& sample : samples)
    {
        SCOPED_TRACE(sample.name);
        // Drops the prefix up to the first dot: "a.ReadRequest" has its dot at 1, so substr(2)
        // leaves "ReadRequest". Without a dot, find gives npos, npos + 1 wraps to 0 and the whole
        // name is kept.
        const std::string name = sample.name.substr(sample.name.find('.') + 1);
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_Void* message = nullptr;
        // Starts at 1 so that the 0 expected below has to come from Decode.
        OpcUa_UInt32 left = 1;
        // ReadMessage picks the type by itself from the encoding id in the bytes; the test does
        // not tell it what to expect and compares the name only afterwards.
        ASSERT_EQ(Decode(sample.bytes, [&](OpcUa_Decoder* d) { return d->ReadMessage(d, &type, &message); }, &left),
                  OpcUa_Good);
        // Bytes left over would mean that the decoder stopped before the end of the message.
        EXPECT_EQ(left, 0u);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->TypeName, name);
        // at() in the next line throws for an unknown key, so a missing entry is reported here as
        // a plain failure.
        ASSERT_TRUE(kChecks.count(name));
        kChecks.at(name)(message);

        // -1 is no possible size, so a GetSize that wrote nothing would fail the comparison at the
        // end.
        OpcUa_Int32 size = -1;
        Encode([&](OpcUa_Encoder* e) { return type->GetSize(message, e, &size); });
        Bytes again = Encode([&](OpcUa_Encoder* e) { return e->WriteMessage(e, message, type); });
        // Compared as hex text, so that a mismatch prints both messages in readable form.
        EXPECT_EQ(ToHex(again), ToHex(sample.bytes));
        /* the message is its encoding id (four-byte form) and its body */
        EXPECT_EQ(size + 4, static_cast<OpcUa_Int32>(again.size()));
        // The decoder allocated the message and the test owns it, so it is freed here with its
        // type, after the last use by the checks and the encoder.
        OpcUa_EncodeableObject_Delete(type, &message);
    }
}

}  // namespace

}  // namespace messages_interop_test
