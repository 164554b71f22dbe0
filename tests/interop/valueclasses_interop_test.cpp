// node-opcua's encodings as the yardstick of the value classes that build
// requests: an event filter (two select clauses, an OfType where clause)
// and raw history read details built with the object interface's classes
// take the place of what the peer encoded, and the message encodes to the
// peer's bytes exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/values/contentfilterelement.h"
#include "api/values/eventfilter.h"
#include "api/values/readrawdetails.h"
#include "core/types/filterstructs.h"
#include "core/types/servicestructs.h"
#include "interop/peer_samples.h"
#include "opcua_proxystub.h"
#include "opcua_types.h"
#include "stack/types/codec_test_support.h"

namespace valueclasses_interop_test {

using namespace CodecTest;

namespace {

using PeerSamples::Sample;

// Turns the object interface's status into a plain number that can be compared with the stack's
// OpcUa_Good.
unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// 2021-03-04 05:06:07 UTC, the time the peer's script writes, and two seconds later.
const unsigned long long kWhen = 1614834367ull;

// A select clause for one event field: a path of a single name in namespace 0, starting from the
// type that BuildEventFilter calls baseEventType (id 2041).
Velquin::SimpleAttributeOperand EventField(const std::string& name)
{
    Velquin::SimpleAttributeOperand clause;
    clause.getTypeDefinitionId()->setNumeric(0, 2041);
    clause.addBrowsePath(Velquin::QualifiedName(name, 0));
    clause.setAttributeId(static_cast<tagEnumAttributeId>(13));
    return clause;
}

// The event filter of the ModifyMonitoredItems sample, assembled as an application would.
Velquin::EventFilter BuildEventFilter()
{
    // The clauses must be added in the order the peer wrote them, Message before Severity, because
    // the test compares encoded bytes and not sets of fields.
    Velquin::EventFilter filter;
    filter.addSelectClause(EventField("Message"));
    filter.addSelectClause(EventField("Severity"));
    // The where clause is built from the inside out: node id into literal, literal into operand,
    // operand into element, element into the filter. Each layer is complete before it is handed to
    // the next.
    Velquin::LiteralOperand literal;
    const Velquin::NodeId baseEventType(0, 2041u);
    literal.getValue()->setNodeId(&baseEventType);
    Velquin::FilterOperand operand;
    operand.setLiteralOperand(&literal);
    Velquin::ContentFilterElement ofType;
    ofType.setFilterOperator(static_cast<tagEnumFilterOperator>(OpcUa_FilterOperator_OfType));
    ofType.addFilterOperand(operand);
    filter.getWhereClause()->addElement(ofType);
    return filter;
}

// Each value here has to match what the peer's script encoded, or the byte comparison fails. The
// range runs from 1614834367 to 1614834369 in Unix seconds.
Velquin::ReadRawDetails BuildRawDetails()
{
    Velquin::ReadRawDetails details;
    Velquin::DateTime start, end;
    start.setUnixTime(kWhen);
    end.setUnixTime(kWhen + 2);
    details.setStartTime(&start);
    details.setEndTime(&end);
    details.setMaxNumberOfValuesPerNode(100);
    details.setReturnBounds(true);
    return details;
}

class NodeOpcuaValueClasses : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // The codec looks up message types and namespaces through these tables; without the known
        // types ReadMessage could not tell which structure the bytes hold.
        m_context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
        m_context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    }
};

TEST_F(NodeOpcuaValueClasses, BuiltFiltersAndDetailsEncodeToThePeersBytes)
{
    std::string why;
    const std::vector<Sample>& samples = PeerSamples::Load("encode_messages.js", &why);
    if (!why.empty())
    {
        GTEST_SKIP() << why;
    }
    const std::vector<std::string> kLocales;
    // Counts the samples that were really compared. If the peer's sample names changed, the loop
    // would skip them all and pass without a check; the count of 2 at the end prevents that.
    int replaced = 0;
    for (const Sample& sample : samples)
    {
        if (sample.name != "Message.ModifyMonitoredItemsRequest" && sample.name != "Message.HistoryReadRequest")
        {
            continue;
        }
        SCOPED_TRACE(sample.name);
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_Void* message = nullptr;
        // The peer's whole message is decoded and just one part of it is exchanged below. Header
        // and other fields stay the peer's, so a difference in the bytes points to the part our
        // classes built.
        ASSERT_EQ(Decode(sample.bytes, [&](OpcUa_Decoder* d) { return d->ReadMessage(d, &type, &message); }),
                  OpcUa_Good);
        if (sample.name == "Message.ModifyMonitoredItemsRequest")
        {
            auto m = static_cast<OpcUa_ModifyMonitoredItemsRequest*>(message);
            // Guards the access to item 0 below.
            ASSERT_EQ(m->NoOfItemsToModify, 1);
            OpcUa_ExtensionObject& filter = m->ItemsToModify[0].RequestedParameters.Filter;
            // Releases the peer's filter before ours is written to the same place. Clearing it
            // also makes sure that nothing of the peer's filter can be left over to make the
            // comparison pass.
            OpcUa_ExtensionObject_Clear(&filter);
            const Velquin::EventFilter built = BuildEventFilter();
            EXPECT_EQ(code(static_cast<const EventFilterStruct*>(built.getInternHandle())
                               ->getOpcUaExtensionObject(filter, kLocales)),
                      OpcUa_Good);
        }
        else
        {
            auto m = static_cast<OpcUa_HistoryReadRequest*>(message);
            // Cleared for the same reason as the filter above.
            OpcUa_ExtensionObject_Clear(&m->HistoryReadDetails);
            const Velquin::ReadRawDetails built = BuildRawDetails();
            EXPECT_EQ(code(static_cast<const ReadRawModifiedDetailsStruct*>(built.getInternHandle())
                               ->getOpcUaExtensionObject(m->HistoryReadDetails)),
                      OpcUa_Good);
        }
        ++replaced;
        // Compared as hex text, so a failure prints both encodings in readable form.
        EXPECT_EQ(ToHex(Encode([&](OpcUa_Encoder* e) { return e->WriteMessage(e, message, type); })),
                  ToHex(sample.bytes));
        // The message is an untyped pointer, so the type that ReadMessage returned is needed to
        // free it together with the part put in above.
        OpcUa_EncodeableObject_Delete(type, &message);
    }
    EXPECT_EQ(replaced, 2);
}

}  // namespace

}  // namespace valueclasses_interop_test
