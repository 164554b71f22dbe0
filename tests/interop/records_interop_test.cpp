// node-opcua's encodings as a check of the core's records: every Variant and
// DataValue sample, and the records inside the service messages (read and
// write items, browse descriptions and results, data values, a data change
// filter, notifications), go from the decoded stack records into the core's
// records and back into the stack's, and the result encodes to the peer's
// bytes exactly.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/application/qxlocalizedtextmanager.h"
#include "core/types/datavaluestruct.h"
#include "core/types/filterstructs.h"
#include "core/types/servicestructs.h"
#include "core/types/valuestruct.h"
#include "interop/peer_samples.h"
#include "opcua_proxystub.h"
#include "opcua_types.h"
#include "stack/types/codec_test_support.h"

namespace records_interop_test {

using namespace CodecTest;

namespace {

using PeerSamples::Sample;

// Both sides of a comparison with OpcUa_Good become plain unsigned numbers, so the core's enum
// need not match the stack's status type and a failure prints the code.
unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// No preferred locales: passed to the get() calls that take a locale list.
const std::vector<std::string> kLocales;

/* The core's lists do not tell an empty list from an absent one (a count of
 * 0 goes with no array): the peer's empty ArrayDimensions (length 0) comes
 * back absent (length -1). */
const std::map<std::string, std::string> kCoreForm = {
    {"Variant.ExtensionObject.Argument", "1601002a01011000000001000000610006ffffffffffffffff00"},
};

// Each stack element replaced by the one the core's record gives back.
template <typename R, typename S, typename From, typename To>
void ThroughCore(S* elements, OpcUa_Int32 count, From from, To to)
{
    // Each element is read into a fresh record and then overwritten in place, so the message
    // around it can be encoded afterwards with the core's version inside. A count of 0 or -1 (an
    // absent array) does nothing. Failures are only expected, not asserted, so the remaining
    // elements are still converted.
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        R record;
        EXPECT_EQ(code(from(record, elements[i])), OpcUa_Good) << "element " << i;
        EXPECT_EQ(code(to(record, elements[i])), OpcUa_Good) << "element " << i;
    }
}

// For records whose set() and get() take nothing but the stack structure. R has to be named by the
// caller, as no argument mentions it; S follows from the array.
template <typename R, typename S>
void Plain(S* elements, OpcUa_Int32 count)
{
    ThroughCore<R>(elements, count, [](R& r, const S& s) { return r.set(s); }, [](const R& r, S& s) { return r.get(s); });
}

// For records whose get() also takes the locale list, while set() takes only the stack structure.
template <typename R, typename S>
void WithLocales(S* elements, OpcUa_Int32 count)
{
    ThroughCore<R>(elements, count, [](R& r, const S& s) { return r.set(s); },
                   [](const R& r, S& s) { return r.get(s, kLocales); });
}

// Shared by the single DataValue samples, the read results and the values inside data change
// notifications. The record's set() takes a second argument, so neither helper above fits.
void DataValues(OpcUa_DataValue* values, OpcUa_Int32 count)
{
    ThroughCore<DataValueStruct>(values, count, [](DataValueStruct& r, const OpcUa_DataValue& s) { return r.set(s, 0); },
                                 [](const DataValueStruct& r, OpcUa_DataValue& s) { return r.get(s, kLocales); });
}

class NodeOpcuaRecords : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // The decoder needs both tables to resolve what the bytes name by id: without the known
        // types, ReadMessage could not tell which structure to build, and extension object bodies
        // would not become structures.
        m_context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
        m_context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
        ASSERT_EQ(code(QxLocalizedTextManager::create()), OpcUa_Good);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the text manager goes before the base fixture.
        QxLocalizedTextManager::destroy();
        Fixture::TearDown();
    }
};

TEST_F(NodeOpcuaRecords, VariantsAndDataValuesThroughTheCore)
{
    std::string why;
    const std::vector<Sample>& samples = PeerSamples::Load("encode_samples.js", &why);
    if (!why.empty())
    {
        GTEST_SKIP() << why;
    }
    int converted = 0;
    for (const Sample& sample : samples)
    {
        SCOPED_TRACE(sample.name);
        // The kind is the part before the first dot: "Variant.ExtensionObject.Argument" gives
        // "Variant". A name without a dot is taken whole, and samples of other kinds are passed
        // over.
        const std::string kind = sample.name.substr(0, sample.name.find('.'));
        if (kind == "Variant")
        {
            OpcUa_Variant variant;
            OpcUa_Variant_Initialize(&variant);
            ASSERT_EQ(Decode(sample.bytes, [&](OpcUa_Decoder* d) { return d->ReadVariant(d, nullptr, &variant); }),
                      OpcUa_Good);
            ValueStruct value;
            EXPECT_EQ(code(value.set(variant, 0)), OpcUa_Good);
            // The stack's variant is written from the copy, not from the record first filled, so
            // the byte comparison below also covers the copy constructor.
            ValueStruct copy(value);
            EXPECT_EQ(copy.compare(&value), 0);
            EXPECT_EQ(code(copy.get(variant, kLocales)), OpcUa_Good);
            // The expected bytes are the peer's own unless kCoreForm lists the sample by its full
            // name.
            const auto own = kCoreForm.find(sample.name);
            EXPECT_EQ(ToHex(Encode([&](OpcUa_Encoder* e) { return e->WriteVariant(e, nullptr, &variant, nullptr); })),
                      own != kCoreForm.end() ? own->second : ToHex(sample.bytes));
            OpcUa_Variant_Clear(&variant);
            ++converted;
        }
        else if (kind == "DataValue")
        {
            OpcUa_DataValue dataValue;
            OpcUa_DataValue_Initialize(&dataValue);
            ASSERT_EQ(Decode(sample.bytes, [&](OpcUa_Decoder* d) { return d->ReadDataValue(d, nullptr, &dataValue); }),
                      OpcUa_Good);
            // A single value is passed as an array of one and replaced in place; the encoding
            // below therefore shows what the core gave back.
            DataValues(&dataValue, 1);
            EXPECT_EQ(ToHex(Encode([&](OpcUa_Encoder* e) { return e->WriteDataValue(e, nullptr, &dataValue, nullptr); })),
                      ToHex(sample.bytes));
            OpcUa_DataValue_Clear(&dataValue);
            ++converted;
        }
    }
    // Guards against passing without checking much: had the sample file parsed to nothing, the
    // loop would not run and no other expectation would fail.
    EXPECT_GE(converted, 30);
}

TEST_F(NodeOpcuaRecords, ServiceRecordsThroughTheCore)
{
    std::string why;
    const std::vector<Sample>& samples = PeerSamples::Load("encode_messages.js", &why);
    if (!why.empty())
    {
        GTEST_SKIP() << why;
    }
    int converted = 0;
    for (const Sample& sample : samples)
    {
        SCOPED_TRACE(sample.name);
        // ReadMessage finds the type from the bytes and allocates the message. The type is needed
        // three more times: its name picks the branch, and both encoding and deleting the untyped
        // message depend on it.
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_Void* message = nullptr;
        ASSERT_EQ(Decode(sample.bytes, [&](OpcUa_Decoder* d) { return d->ReadMessage(d, &type, &message); }),
                  OpcUa_Good);
        const std::string name = type->TypeName;
        // Assumed true and reset only in the last else, so a new branch is counted and compared
        // without further code.
        bool touched = true;
        if (name == "ReadRequest")
        {
            auto m = static_cast<OpcUa_ReadRequest*>(message);
            Plain<ReadValueIdStruct>(m->NodesToRead, m->NoOfNodesToRead);
        }
        else if (name == "ReadResponse")
        {
            auto m = static_cast<OpcUa_ReadResponse*>(message);
            DataValues(m->Results, m->NoOfResults);
        }
        else if (name == "WriteRequest")
        {
            auto m = static_cast<OpcUa_WriteRequest*>(message);
            WithLocales<WriteValueStruct>(m->NodesToWrite, m->NoOfNodesToWrite);
        }
        else if (name == "BrowseRequest")
        {
            auto m = static_cast<OpcUa_BrowseRequest*>(message);
            // The view is a single structure embedded in the request, hence its address with a
            // count of 1.
            Plain<ViewDescriptionStruct>(&m->View, 1);
            Plain<BrowseDescriptionStruct>(m->NodesToBrowse, m->NoOfNodesToBrowse);
        }
        else if (name == "BrowseResponse")
        {
            auto m = static_cast<OpcUa_BrowseResponse*>(message);
            // Written out because set() takes an extra argument and get() takes the locales, which
            // neither Plain nor WithLocales provides.
            ThroughCore<BrowseResultStruct>(
                m->Results, m->NoOfResults, [](BrowseResultStruct& r, const OpcUa_BrowseResult& s) { return r.set(s, 0); },
                [](const BrowseResultStruct& r, OpcUa_BrowseResult& s) { return r.get(s, kLocales); });
        }
        else if (name == "CreateMonitoredItemsRequest")
        {
            auto m = static_cast<OpcUa_CreateMonitoredItemsRequest*>(message);
            // Asserted before ItemsToCreate[0] is touched below, as an empty list would have no
            // first element.
            ASSERT_EQ(m->NoOfItemsToCreate, 1);
            Plain<ReadValueIdStruct>(&m->ItemsToCreate[0].ItemToMonitor, 1);
            OpcUa_ExtensionObject& filter = m->ItemsToCreate[0].RequestedParameters.Filter;
            // The body is a union, so its EncodeableObject member may be read only once the
            // encoding says that a decoded structure is held there.
            ASSERT_EQ(filter.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
            DataChangeFilterStruct record;
            EXPECT_EQ(code(record.set(*static_cast<OpcUa_DataChangeFilter*>(filter.Body.EncodeableObject.Object))),
                      OpcUa_Good);
            // Looks into the record itself, which the byte comparison cannot do. 0.5 has an exact
            // binary form, so comparing for equality is sound.
            EXPECT_EQ(record.m_deadbandValue, 0.5);
            // The record writes the whole extension object, not just the filter inside it, so the
            // wrapper's type and encoding are part of the bytes compared below.
            EXPECT_EQ(code(record.getOpcUaExtensionObject(filter)), OpcUa_Good);
        }
        else if (name == "PublishResponse")
        {
            auto m = static_cast<OpcUa_PublishResponse*>(message);
            ASSERT_EQ(m->NotificationMessage.NoOfNotificationData, 1);
            auto change = static_cast<OpcUa_DataChangeNotification*>(
                m->NotificationMessage.NotificationData[0].Body.EncodeableObject.Object);
            // Only the Value of each monitored item goes through the core; the other fields of the
            // notification are encoded as they were decoded.
            for (OpcUa_Int32 i = 0; i < change->NoOfMonitoredItems; ++i)
            {
                DataValues(&change->MonitoredItems[i].Value, 1);
            }
        }
        else
        {
            touched = false;
        }
        if (touched)
        {
            ++converted;
            // The whole message is encoded, with its header and the fields no record touched, so
            // the result can be compared with the complete sample.
            EXPECT_EQ(ToHex(Encode([&](OpcUa_Encoder* e) { return e->WriteMessage(e, message, type); })),
                      ToHex(sample.bytes));
        }
        // Runs for every decoded message, converted or not, and only after the encoding above,
        // which still reads it.
        OpcUa_EncodeableObject_Delete(type, &message);
    }
    // Seven message names have a branch above. A lower count means that a sample was absent or its
    // name matched no branch, which the loop itself would not report.
    EXPECT_EQ(converted, 7);
}

}  // namespace

}  // namespace records_interop_test
