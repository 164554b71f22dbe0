/* Records of the view, query, attribute, method, monitoring and model change
 * services: each record copied, converted into its stack record and back and
 * wrapped under the counting allocators; the checks of ReadValueId and
 * WriteValue; the record orders that differ from the standard's field order;
 * the model change filled from a (fake) address space node. */
#include <gtest/gtest.h>

#include <string>

#include <cmath>
#include <cstring>
#include <functional>

#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/types/recordlist.h"
#include "core/types/servicestructs.h"
#include "tests/core/types/counting_allocator.h"
#include "opcua_spareblocks.h"
#include "opcua_string.h"
#include "test_status.h"

namespace service_records_test {

namespace {

// The fixture counts what is allocated and freed, so a test fails when a record leaves memory
// behind. FailingAllocations makes a chosen allocation fail for as long as the object lives.
class ServiceRecords : public CountingAllocator::Fixture {};
using CountingAllocator::FailingAllocations;

// The index range's text through its stack form (the record's own layout may change).
std::string RangeText(const NumericRangeStruct& range) {
    // A range without elements gives the null string, shown as "<null>" to tell it from an empty
    // text. The characters belong to the stack string, so they are copied before it is cleared.
    OpcUa_String text;
    OpcUa_String_Initialize(&text);
    range.get(text);
    const char* raw = OpcUa_String_GetRawString(&text);
    const std::string result = raw != nullptr ? raw : "<null>";
    OpcUa_String_Clear(&text);
    return result;
}

// EXPECT is used because the ASSERT macros return without a value, which a function with a result
// does not allow.
NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    EXPECT_EQ(code(id.setNumeric_API(ns, number)), OpcUa_Good);
    return id;
}

// A node of the address space with a class and, when given, a type definition.
class FakeNode : public QxServerBaseNode {
public:
    // The type definition is copied into the node, so the caller's id need not outlive it. Without
    // one, getTypeAddress answers null.
    FakeNode(unsigned int nodeClass, const NodeIdStruct& id, const NodeIdStruct* type) : QxServerBaseNode(nodeClass) {
        m_nodeId.set(id);
        if (type != nullptr) {
            m_type.set(*type);
            m_hasType = true;
        }
    }
    // The address points into the node itself and is valid only as long as the node lives.
    const NodeIdStruct* getTypeAddress() const override { return m_hasType ? &m_type : nullptr; }

private:
    NodeIdStruct m_type;
    bool m_hasType = false;
};

/* One record through its deep copy, its stack record and back, and its
 * extension object: every copy equals the original, and the wrapping names
 * the binary encoding. */
template <typename T, typename S>
void RoundTrip(const T& original, void (*init)(S*), void (*clear)(S*),
               const std::function<tagEnumStatusCode(const T&, S&)>& get,
               const std::function<tagEnumStatusCode(T&, const S&)>& set,
               const std::function<tagEnumStatusCode(const T&, OpcUa_ExtensionObject&)>& wrap, unsigned int typeId) {
    // All records share this function, so the encoding id in the trace tells which one failed. A
    // failed ASSERT leaves this function only; the calling test goes on with its next record.
    SCOPED_TRACE(typeId);
    T copy(original);
    EXPECT_TRUE(copy == original);
    // A record set from itself must come out unchanged, which fails if it releases its fields
    // before it copies them.
    EXPECT_EQ(code(copy.set(copy)), OpcUa_Good);
    EXPECT_TRUE(copy == original);
    S stack;
    // The stack record has to be initialized first, because get fills a record that may already
    // hold content.
    init(&stack);
    ASSERT_EQ(code(get(original, stack)), OpcUa_Good);
    T back;
    EXPECT_EQ(code(set(back, stack)), OpcUa_Good);
    EXPECT_TRUE(back == original);
    // The record read back owns its copies, so clearing the stack record must neither take
    // anything away from it nor free anything twice.
    clear(&stack);
    OpcUa_ExtensionObject object;
    OpcUa_ExtensionObject_Initialize(&object);
    ASSERT_EQ(code(wrap(original, object)), OpcUa_Good);
    EXPECT_EQ(object.TypeId.NodeId.Identifier.Numeric, typeId);
    EXPECT_EQ(object.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
    OpcUa_ExtensionObject_Clear(&object);
}

// The stack type's name is pasted together with its Initialize and Clear functions, so one word
// selects all three. The lambdas hide the differing signatures of the records' get, set and
// wrapping methods behind the same three function types.
#define ROUND_TRIP(Record, Stack, value, typeId)                                                                  \
    RoundTrip<Record, OpcUa_##Stack>(                                                                          \
        value, OpcUa_##Stack##_Initialize, OpcUa_##Stack##_Clear,                                              \
        [&](const Record& r, OpcUa_##Stack& s) { return r.get(s); }, [&](Record& r, const OpcUa_##Stack& s) { return r.set(s); }, \
        [&](const Record& r, OpcUa_ExtensionObject& e) { return r.getOpcUaExtensionObject(e); }, typeId)
// The same for records whose conversion to the stack takes a locale list. The lambdas capture a
// variable called locales, which must exist where the macro is used.
#define ROUND_TRIP_LOCALES(Record, Stack, value, typeId)                                                          \
    RoundTrip<Record, OpcUa_##Stack>(                                                                          \
        value, OpcUa_##Stack##_Initialize, OpcUa_##Stack##_Clear,                                              \
        [&](const Record& r, OpcUa_##Stack& s) { return r.get(s, locales); },                                  \
        [&](Record& r, const OpcUa_##Stack& s) { return r.set(s); },                                           \
        [&](const Record& r, OpcUa_ExtensionObject& e) { return r.getOpcUaExtensionObject(e, locales); }, typeId)

// Builds a path of two steps: a forward one along reference type 35 to "Motor" in namespace 2, and
// an inverse one to "Speed" in namespace 0.
RelativePathStruct Path() {
    OpcUa_RelativePathElement elements[2];
    for (OpcUa_RelativePathElement& e : elements) OpcUa_RelativePathElement_Initialize(&e);
    elements[0].ReferenceTypeId.Identifier.Numeric = 35;
    elements[0].TargetName.NamespaceIndex = 2;
    OpcUa_String_AttachCopy(&elements[0].TargetName.Name, "Motor");
    elements[1].IsInverse = OpcUa_True;
    OpcUa_String_AttachCopy(&elements[1].TargetName.Name, "Speed");
    // The two fields are set by hand, and the path only borrows the local array. Clearing this
    // stack path as a whole would try to free memory that is not on the heap.
    OpcUa_RelativePath stack;
    stack.NoOfElements = 2;
    stack.Elements = elements;
    RelativePathStruct path;
    EXPECT_EQ(code(path.set(stack)), OpcUa_Good);
    // The record has its own copies by now. The elements are cleared one by one, since their names
    // are on the heap but the array is not.
    for (OpcUa_RelativePathElement& e : elements) OpcUa_RelativePathElement_Clear(&e);
    return path;
}

// Only the target's number differs between two of these references, which is enough to tell
// whether a list keeps its elements and their order.
ReferenceDescriptionStruct Reference(unsigned int number) {
    ReferenceDescriptionStruct reference;
    reference.m_referenceTypeId.set(Id(0, 47));
    reference.m_isForward = 1;
    reference.m_nodeId.set(Id(2, number));
    reference.m_browseName.setNameAndIndex_API("Speed", 2);
    reference.m_displayName.set(LocalizedTextStruct("Speed"), false);
    reference.m_nodeClass = 2;
    reference.m_typeDefinition.set(Id(0, 63));
    return reference;
}

TEST_F(ServiceRecords, EveryRecordRoundTrips) {
    // The list is empty, so no locale is preferred. The macros with locales pick it up by this
    // name.
    const std::vector<std::string> locales;
    ValueStruct number, text;
    number.setDouble(2.5);
    text.setString("on");

    BrowseDescriptionStruct browse;
    browse.m_nodeId.set(Id(0, 85));
    browse.m_browseDirection = 2;
    browse.m_referenceTypeId.set(Id(0, 33));
    browse.m_includeSubtypes = 1;
    // The highest bit is set so that a mask squeezed through a signed or narrower type on the way
    // would show.
    browse.m_nodeClassMask = 0x80000001u;
    browse.m_resultMask = 63;
    ROUND_TRIP(BrowseDescriptionStruct, BrowseDescription, browse, 516u);

    BrowsePathStruct path;
    path.m_startingNode.set(Id(0, 85));
    path.m_relativePath.set(Path());
    ROUND_TRIP(BrowsePathStruct, BrowsePath, path, 545u);

    BrowsePathResultStruct pathResult;
    pathResult.m_statusCode = OpcUa_UncertainReferenceOutOfServer;
    BrowsePathTargetStruct target;
    target.m_targetId.set(Id(3, 9));
    target.m_remainingPathIndex = 1;
    ASSERT_EQ(code(pathResult.addTarget(target)), OpcUa_Good);
    // Here the source lies in the list that is being enlarged. Growing can move or free the old
    // array, so the element must be copied before its old place is given up.
    ASSERT_EQ(code(pathResult.addTarget(pathResult.m_targets[0])), OpcUa_Good) << "its own element";
    ROUND_TRIP(BrowsePathResultStruct, BrowsePathResult, pathResult, 551u);
    ROUND_TRIP(BrowsePathTargetStruct, BrowsePathTarget, target, 548u);

    BrowseResultStruct browseResult;
    const unsigned char point[] = {1, 2, 3};
    ASSERT_EQ(code(browseResult.setContinuationPoint(3, point)), OpcUa_Good);
    ASSERT_EQ(code(browseResult.addReference(Reference(1))), OpcUa_Good);
    ASSERT_EQ(code(browseResult.addReference(Reference(2))), OpcUa_Good);
    // Written out because this record's set takes a second argument, which the macro has no place
    // for.
    RoundTrip<BrowseResultStruct, OpcUa_BrowseResult>(
        browseResult, OpcUa_BrowseResult_Initialize, OpcUa_BrowseResult_Clear,
        [&](const BrowseResultStruct& r, OpcUa_BrowseResult& s) { return r.get(s, locales); },
        [&](BrowseResultStruct& r, const OpcUa_BrowseResult& s) { return r.set(s, 7); },
        [&](const BrowseResultStruct& r, OpcUa_ExtensionObject& e) { return r.getOpcUaExtensionObject(e, locales); },
        524u);

    CallMethodRequestStruct request;
    request.m_objectId.set(Id(2, 1));
    request.m_methodId.set(Id(2, 2));
    ASSERT_EQ(code(request.addInputArgument(number)), OpcUa_Good);
    ASSERT_EQ(code(request.addInputArgument(text)), OpcUa_Good);
    ROUND_TRIP_LOCALES(CallMethodRequestStruct, CallMethodRequest, request, 706u);

    CallMethodResultStruct result;
    result.m_statusCode = OpcUa_BadInvalidArgument;
    // One good and one bad code, so that a list that loses or swaps its entries is noticed. The
    // parsing result below uses them again.
    const unsigned int codes[] = {OpcUa_Good, OpcUa_BadTypeMismatch};
    ASSERT_EQ(code(RecordList::CopyCodes(result.m_noOfInputArgumentResults, result.m_inputArgumentResults, 2, codes)),
              OpcUa_Good);
    ASSERT_EQ(code(result.addOutputArgument(text)), OpcUa_Good);
    DiagnosticInfoStruct info;
    info.setAdditionalInfo("second argument");
    // CopyAll sets the count and the array together and copies each element, so the local record
    // stays independent of the result.
    ASSERT_EQ(code(RecordList::CopyAll(result.m_noOfInputArgumentDiagnosticInfos, result.m_inputArgumentDiagnosticInfos,
                                       1, &info)),
              OpcUa_Good);
    ROUND_TRIP_LOCALES(CallMethodResultStruct, CallMethodResult, result, 709u);

    EventFieldListStruct fields;
    ASSERT_EQ(code(fields.addEventField(number)), OpcUa_Good);
    ASSERT_EQ(code(fields.addEventField(text)), OpcUa_Good);
    ROUND_TRIP_LOCALES(EventFieldListStruct, EventFieldList, fields, 919u);

    QueryDataDescriptionStruct description;
    description.m_relativePath.set(Path());
    description.m_attributeId = 13;
    NodeTypeDescriptionStruct nodeType;
    nodeType.m_typeDefinitionNode.set(Id(0, 58));
    nodeType.m_includeSubTypes = 1;
    ASSERT_EQ(code(RecordList::CopyAll(nodeType.m_noOfDataToReturn, nodeType.m_dataToReturn, 1, &description)),
              OpcUa_Good);
    ROUND_TRIP(QueryDataDescriptionStruct, QueryDataDescription, description, 572u);
    ROUND_TRIP(NodeTypeDescriptionStruct, NodeTypeDescription, nodeType, 575u);

    ParsingResultStruct parsing;
    parsing.m_statusCode = OpcUa_BadQueryTooComplex;
    ASSERT_EQ(code(RecordList::CopyCodes(parsing.m_noOfDataStatusCodes, parsing.m_dataStatusCodes, 2, codes)),
              OpcUa_Good);
    ROUND_TRIP(ParsingResultStruct, ParsingResult, parsing, 612u);

    QueryDataSetStruct dataSet;
    dataSet.m_nodeId.set(Id(2, 5));
    dataSet.m_typeDefinitionNode.set(Id(0, 58));
    // The values' set takes a second argument, so the copy of one element is passed in as a
    // lambda.
    ASSERT_EQ(code(RecordList::CopyAll(dataSet.m_noOfValues, dataSet.m_values, 1, &number,
                                       [](ValueStruct& t, const ValueStruct& s) { return t.set(s, false); })),
              OpcUa_Good);
    ROUND_TRIP_LOCALES(QueryDataSetStruct, QueryDataSet, dataSet, 579u);

    ReadEventDetailsStruct events;
    events.m_numValuesPerNode = 10;
    events.m_startTime.setValue(1000);
    events.m_endTime.setValue(2000);
    SimpleAttributeOperandStruct select;
    // The clause holds a single empty qualified name, so a path with one empty step must not be
    // mistaken for a path without steps.
    select.addBrowsePath(QualifiedNameStruct());
    ASSERT_EQ(code(events.m_filter.addSelectClause(select)), OpcUa_Good);
    ROUND_TRIP_LOCALES(ReadEventDetailsStruct, ReadEventDetails, events, 646u);

    ReadProcessedDetailsStruct processed;
    processed.m_startTime.setValue(5);
    processed.m_processingInterval = 1000;
    const NodeIdStruct aggregate = Id(0, 2342);
    ASSERT_EQ(code(RecordList::CopyAll(processed.m_noOfAggregateType, processed.m_aggregateType, 1, &aggregate)),
              OpcUa_Good);
    processed.m_aggregateConfiguration.PercentDataBad = 80;
    ROUND_TRIP(ReadProcessedDetailsStruct, ReadProcessedDetails, processed, 652u);

    ReadRawModifiedDetailsStruct raw;
    raw.m_isReadModified = 1;
    // The start time stays null and only the end time is set; both have to come back as they were.
    raw.m_endTime.setValue(99);
    raw.m_numValuesPerNode = 3;
    ROUND_TRIP(ReadRawModifiedDetailsStruct, ReadRawModifiedDetails, raw, 649u);

    ReadValueIdStruct read;
    read.m_nodeId.set(Id(2, 7));
    read.m_attributeId = 13;
    read.m_dataEncoding.setNameAndIndex_API("Default Binary", 0);
    ROUND_TRIP(ReadValueIdStruct, ReadValueId, read, 628u);

    ViewDescriptionStruct view;
    view.m_viewId.set(Id(2, 300));
    view.m_viewVersion = 4;
    ROUND_TRIP(ViewDescriptionStruct, ViewDescription, view, 513u);

    WriteValueStruct write;
    write.m_nodeId.set(Id(2, 7));
    write.m_attributeId = 13;
    write.m_value.m_value.setString("written");
    ROUND_TRIP_LOCALES(WriteValueStruct, WriteValue, write, 670u);

    ModelChangeStructureDataTypeStruct model;
    model.m_affected.set(Id(2, 7));
    model.m_verb = 3;
    ROUND_TRIP(ModelChangeStructureDataTypeStruct, ModelChangeStructureDataType, model, 879u);
    SemanticChangeStructureDataTypeStruct semantic;
    semantic.m_affectedType.set(Id(0, 63));
    ROUND_TRIP(SemanticChangeStructureDataTypeStruct, SemanticChangeStructureDataType, semantic, 899u);

    // The variant holds them: an array of reference descriptions and a model change, there and back.
    ValueStruct references;
    // The count of 2 matches the two references added to the browse result above.
    ASSERT_EQ(code(references.setReferenceDescriptionArray(browseResult.m_references, 2)), OpcUa_Good);
    ValueStruct change;
    ASSERT_EQ(code(change.setModelChangeStructureDataType(model)), OpcUa_Good);
    // One value holds an array and the other a single record, so both forms go through a variant.
    // The type is checked on its own before the contents.
    for (const ValueStruct* value : {&references, &change}) {
        OpcUa_Variant variant;
        OpcUa_Variant_Initialize(&variant);
        ASSERT_EQ(code(value->get(variant, locales)), OpcUa_Good);
        ValueStruct back;
        ASSERT_EQ(code(back.set(variant, 3)), OpcUa_Good);
        EXPECT_EQ(back.getDataType(), value->getDataType());
        EXPECT_TRUE(back == *value);
        OpcUa_Variant_Clear(&variant);
    }
}

/* The request records taken from the wire: a copy that runs out of memory at any allocation answers
 * a Bad status and leaves the record empty (a browse of the null node, a path cut short or no view
 * would otherwise be served as if asked for), and leaks nothing. */
TEST_F(ServiceRecords, RequestRecordsFromTheWireReportAFailedCopy) {
    // The ids are strings because their text has to be allocated. Numeric ids fit into the record
    // itself and would leave nothing to fail.
    NodeIdStruct motor;
    ASSERT_EQ(code(motor.setString_API(1, "Motor")), OpcUa_Good);
    NodeIdStruct reference;
    ASSERT_EQ(code(reference.setString_API(1, "HasMotor")), OpcUa_Good);
    const RelativePathStruct relative = Path();

    OpcUa_BrowseDescription browse;
    OpcUa_BrowseDescription_Initialize(&browse);
    motor.get(browse.NodeId);
    reference.get(browse.ReferenceTypeId);
    // Set to something other than the default, so that an empty record cannot pass for a copied
    // one.
    browse.BrowseDirection = OpcUa_BrowseDirection_Inverse;
    OpcUa_BrowsePath path;
    OpcUa_BrowsePath_Initialize(&path);
    motor.get(path.StartingNode);
    relative.get(path.RelativePath);
    OpcUa_ViewDescription view;
    OpcUa_ViewDescription_Initialize(&view);
    motor.get(view.ViewId);
    view.ViewVersion = 3;

    // Each case pairs the conversion with a test for emptiness, so that one loop can serve three
    // unrelated record types.
    struct Case {
        const char* name;
        std::function<tagEnumStatusCode()> set;
        std::function<bool()> empty;
    };
    BrowseDescriptionStruct browseRecord;
    BrowsePathStruct pathRecord;
    ViewDescriptionStruct viewRecord;
    // Empty is judged by comparison with a record that has never been set.
    const BrowseDescriptionStruct noBrowse;
    const BrowsePathStruct noPath;
    const ViewDescriptionStruct noView;
    const Case cases[] = {
        {"BrowseDescription", [&] { return browseRecord.set(browse); },
         [&] { return browseRecord.compare(&noBrowse) == 0; }},
        {"BrowsePath", [&] { return pathRecord.set(path); },
         [&] { return pathRecord.compare(&noPath) == 0; }},
        {"ViewDescription", [&] { return viewRecord.set(view); },
         [&] { return viewRecord.compare(&noView) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int failures = 0;
        // Each round lets a later allocation fail, until the copy needs fewer than n and succeeds.
        // A copy with three allocations fails for n = 1, 2 and 3 and ends the loop at n = 4 with
        // three failures counted.
        for (int n = 1; n < 50; ++n) {
            tagEnumStatusCode status;
            {
                // The inner block ends the failing right after the copy, so that the checks below
                // can allocate again.
                FailingAllocations failing(n);
                status = c.set();
            }
            if (code(status) == OpcUa_Good) break;
            ++failures;
            // BadOutOfMemory; a qualified name's own copy answers plain Bad.
            EXPECT_TRUE(code(status) == OpcUa_BadOutOfMemory || code(status) == OpcUa_Bad) << "allocation " << n;
            // The same record is used in every round, so a part left over from one failure would
            // also show up in the next.
            EXPECT_TRUE(c.empty()) << "allocation " << n;
        }
        // Without a single failure the loop would have proved nothing. The check after it also
        // catches a copy that never succeeded within the 49 rounds.
        EXPECT_GT(failures, 0) << "the copy allocates";
        EXPECT_FALSE(c.empty()) << "copied once memory is there";
    }
    EXPECT_EQ(browseRecord.m_browseDirection, static_cast<unsigned int>(OpcUa_BrowseDirection_Inverse));
    EXPECT_EQ(browseRecord.m_referenceTypeId.compare(&reference), 0);
    EXPECT_EQ(pathRecord.m_relativePath.compare(&relative), 0);
    EXPECT_EQ(viewRecord.m_viewVersion, 3u);
    OpcUa_BrowseDescription_Clear(&browse);
    OpcUa_BrowsePath_Clear(&path);
    OpcUa_ViewDescription_Clear(&view);
    browseRecord.clear();
    pathRecord.clear();
    viewRecord.clear();
}

TEST_F(ServiceRecords, ReadValueIdChecksAttributeAndEncoding) {
    struct Case {
        unsigned int attributeId;
        unsigned short encodingNamespace;
        const char* encoding;
        unsigned int expected;
        // Tells how far the record gets: a refused attribute id leaves it empty, while a refused
        // encoding is reported with all fields filled in.
        bool keepsFields;
    };
    // Attribute ids from 1 to 22 pass. An encoding name is accepted only with attribute 13, and
    // there only "Default Binary" is supported; on attribute 5 the same name is invalid. A
    // namespace other than 0 is unsupported with or without a name.
    const Case cases[] = {
        {0, 0, nullptr, OpcUa_BadAttributeIdInvalid, false},
        {23, 0, nullptr, OpcUa_BadAttributeIdInvalid, false},
        {0xFFFFFFFFu, 0, nullptr, OpcUa_BadAttributeIdInvalid, false},
        {22, 0, nullptr, OpcUa_Good, true},
        {13, 0, "Default Binary", OpcUa_Good, true},
        {13, 0, "Default XML", OpcUa_BadDataEncodingUnsupported, true},
        {13, 0, "", OpcUa_BadDataEncodingUnsupported, true},
        {5, 0, "Default Binary", OpcUa_BadDataEncodingInvalid, true},
        {5, 1, nullptr, OpcUa_BadDataEncodingUnsupported, true},
        {13, 1, "Default Binary", OpcUa_BadDataEncodingUnsupported, true},
    };
    for (const Case& c : cases) {
        OpcUa_ReadValueId stack;
        OpcUa_ReadValueId_Initialize(&stack);
        stack.NodeId.NamespaceIndex = 2;
        stack.NodeId.Identifier.Numeric = 7;
        stack.AttributeId = c.attributeId;
        OpcUa_String_AttachCopy(&stack.IndexRange, "0:1");
        stack.DataEncoding.NamespaceIndex = c.encodingNamespace;
        // A null name means that no encoding was asked for. The empty text is a name that is
        // present, and is refused as unsupported.
        if (c.encoding != nullptr) OpcUa_String_AttachCopy(&stack.DataEncoding.Name, c.encoding);
        ReadValueIdStruct record;
        // The 99 is a leftover that must be gone afterwards, whether the record was filled or left
        // empty.
        record.m_attributeId = 99;
        EXPECT_EQ(code(record.set(stack)), c.expected) << c.attributeId << " " << (c.encoding ? c.encoding : "-");
        if (c.keepsFields) {
            EXPECT_EQ(record.m_nodeId.getNumeric(), 7u);
            EXPECT_EQ(record.m_attributeId, c.attributeId);
            EXPECT_EQ(RangeText(record.m_indexRange), "0:1");
            EXPECT_EQ(record.m_dataEncoding.m_namespaceIndex, c.encodingNamespace);
        } else {
            EXPECT_TRUE(record == ReadValueIdStruct()) << "left empty";
        }
        // WriteValue refuses the same attribute ids and leaves its record empty.
        OpcUa_WriteValue write;
        OpcUa_WriteValue_Initialize(&write);
        write.AttributeId = c.attributeId;
        WriteValueStruct writeRecord;
        // A write has no data encoding, so the rows that fail on the encoding alone are Good here;
        // keepsFields is true for exactly the rows with a valid attribute id.
        EXPECT_EQ(code(writeRecord.set(write)), c.keepsFields ? OpcUa_Good : OpcUa_BadAttributeIdInvalid);
        OpcUa_ReadValueId_Clear(&stack);
    }
}

/* One record set again and again from items of every kind (the numeric one
 * with nothing else is the short way, a string NodeId, a range or an
 * encoding name the general one), string to numeric and back: each time it
 * equals a new record set from the same item, its fields equal the general
 * conversions of the item's, and nothing is left over (the fixture counts). */
/* A request takes a string NodeId's text that the decoder carved from its
 * shared block whatever heap the core has (the block is let go through the
 * stack's own functions); a text of the stack's heap it copies while the
 * core's heap is another (here, the counting one). */
TEST_F(ServiceRecords, AReadRequestTakesADecodedTextWhateverTheHeap) {
    OpcUa_TextBlock* current = nullptr;
    const char name[] = "Demo.Int32";
    // The length is given without the terminator, 10 for "Demo.Int32", but 11 bytes are copied
    // below: the carved text has room for the terminating zero too.
    char* carved = OpcUa_TextBlock_Carve(&current, sizeof(name) - 1);
    ASSERT_NE(carved, nullptr);
    std::memcpy(carved, name, sizeof(name));
    OpcUa_ReadValueId decoded;
    OpcUa_ReadValueId_Initialize(&decoded);
    decoded.NodeId.NamespaceIndex = 2;
    decoded.NodeId.IdentifierType = OpcUa_IdentifierType_String;
    // The flag marks the text as part of a shared block, so it is released by letting go of the
    // block and not by freeing the pointer.
    decoded.NodeId.Identifier.String.flags = OPCUA_STRING_FLAG_SHARED_BLOCK;
    decoded.NodeId.Identifier.String.uLength = sizeof(name) - 1;
    decoded.NodeId.Identifier.String.strContent = carved;
    decoded.AttributeId = 13;
    OpcUa_TextBlock_LetGo(&current);  // the text holds its block from here

    OpcUa_ReadValueId copied;
    OpcUa_ReadValueId_Initialize(&copied);
    copied.NodeId.NamespaceIndex = 2;
    copied.NodeId.IdentifierType = OpcUa_IdentifierType_String;
    // This text has a heap block of its own from the stack. The core's heap is the counting one
    // here, so the request cannot take over the pointer and free it later.
    ASSERT_EQ(OpcUa_String_AttachCopy(&copied.NodeId.Identifier.String, name), OpcUa_Good);
    copied.AttributeId = 13;
    {
        // Both requests end with this inner block, which releases their texts before the stack
        // records are cleared and the spare blocks are freed.
        QxServerReadRequest taking;
        ASSERT_EQ(code(taking.takeReadValueId(decoded)), OpcUa_Good);
        const NodeIdStruct& id = taking.getValueIdHandle_API()->m_nodeId;
        EXPECT_TRUE(id.hasSharedText());
        // Comparing the addresses proves that the text was handed over; equal characters would
        // also be found after a copy.
        EXPECT_EQ(id.m_identifier.string, carved) << "taken, not copied";
        EXPECT_EQ(id.m_namespaceIndex, 2);
        // The record must no longer point to the text, or clearing it later would release the same
        // share of the block a second time.
        EXPECT_EQ(decoded.NodeId.Identifier.String.strContent, nullptr) << "the record let it go";

        QxServerReadRequest copying;
        ASSERT_EQ(code(copying.takeReadValueId(copied)), OpcUa_Good);
        const NodeIdStruct& other = copying.getValueIdHandle_API()->m_nodeId;
        EXPECT_FALSE(other.hasSharedText());
        EXPECT_STREQ(other.m_identifier.string, name);
        // The copied text remains the stack record's, which frees it in its own clear at the end.
        EXPECT_NE(copied.NodeId.Identifier.String.strContent, nullptr) << "the stack's text stays with its record";
        // A shared and a copied text compare by their characters, so how a text is held makes no
        // difference to equality.
        EXPECT_TRUE(id == other);
    }
    OpcUa_ReadValueId_Clear(&decoded);
    OpcUa_ReadValueId_Clear(&copied);
    // The text's block, let go with the request, waits among the stack's spare blocks: freed for the ledger.
    OpcUa_SpareBlocks_FreeAll();
}

TEST_F(ServiceRecords, ReadValueIdSetAgainEqualsANewRecord) {
    struct Item {
        unsigned char idType;  // 0 numeric, 1 string, 2 guid, 3 opaque
        unsigned short ns;
        unsigned int number;
        const char* text;  // the string or opaque identifier; null: the null string
        unsigned int attributeId;
        const char* range;
        unsigned short encodingNamespace;
        const char* encoding;
    };
    // The order matters, since each item meets what the one before left behind: a numeric id after
    // a string one must release the text, and a missing range or encoding must remove the earlier
    // one. Null and empty texts are separate items because they are different strings.
    const Item items[] = {
        {0, 2, 7, nullptr, 13, nullptr, 0, nullptr},
        {1, 3, 0, "Motor.Speed", 13, "0:1", 0, nullptr},
        {0, 0, 0, nullptr, 1, nullptr, 0, nullptr},
        {1, 1, 0, "A", 13, nullptr, 0, "Default Binary"},
        {0, 65535, 0xFFFFFFFFu, nullptr, 13, "2", 0, nullptr},
        {1, 2, 0, nullptr, 13, nullptr, 0, nullptr},
        {2, 4, 0, nullptr, 5, nullptr, 1, nullptr},
        {0, 2, 8, nullptr, 13, nullptr, 0, "Default XML"},
        {3, 4, 0, "bytes", 13, "1:x", 0, nullptr},
        {1, 3, 0, "Motor.Speed", 0, "0:1", 0, nullptr},
        {0, 2, 9, nullptr, 13, nullptr, 0, ""},
        {1, 5, 0, "", 22, nullptr, 0, nullptr},
        {0, 2, 10, nullptr, 13, nullptr, 0, nullptr},
    };
    GuidStruct guid;
    // The guid differs from run to run, but it is generated once, so both passes use the same id.
    guid.generateGuid();
    ReadValueIdStruct reused;
    // In the first pass the record starts out new. The second pass starts from the last item's
    // content, so the first item is tried on a used record as well.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Item& item : items) {
            OpcUa_ReadValueId stack;
            OpcUa_ReadValueId_Initialize(&stack);
            stack.NodeId.NamespaceIndex = item.ns;
            switch (item.idType) {
            case 0:
                stack.NodeId.Identifier.Numeric = item.number;
                break;
            case 1:
                stack.NodeId.IdentifierType = OpcUa_IdentifierType_String;
                // A null text leaves the identifier as the null string; attaching it as an empty
                // one would test a different case.
                if (item.text != nullptr) OpcUa_String_AttachCopy(&stack.NodeId.Identifier.String, item.text);
                break;
            case 2: {
                // The id is built in a local record and copied into the stack one, which then owns
                // what Clear releases below.
                NodeIdStruct id;
                ASSERT_EQ(code(id.setGuid_API(item.ns, &guid)), OpcUa_Good);
                id.get(stack.NodeId);
                break;
            }
            default: {
                const ByteStringStruct bytes(static_cast<unsigned int>(strlen(item.text)),
                                             reinterpret_cast<const unsigned char*>(item.text));
                NodeIdStruct id;
                ASSERT_EQ(code(id.setOpaque_API(item.ns, &bytes)), OpcUa_Good);
                id.get(stack.NodeId);
                break;
            }
            }
            stack.AttributeId = item.attributeId;
            if (item.range != nullptr) OpcUa_String_AttachCopy(&stack.IndexRange, item.range);
            stack.DataEncoding.NamespaceIndex = item.encodingNamespace;
            if (item.encoding != nullptr) OpcUa_String_AttachCopy(&stack.DataEncoding.Name, item.encoding);

            // The new record serves as the measure: whatever status and content it gets from this
            // item, the used one has to get the same. The status need not be Good, since some
            // items carry an unsupported encoding or a bad attribute id.
            ReadValueIdStruct fresh;
            const tagEnumStatusCode freshStatus = fresh.set(stack);
            EXPECT_EQ(code(reused.set(stack)), code(freshStatus)) << pass << " " << reused.m_nodeId.toString();
            EXPECT_TRUE(reused == fresh) << pass << " " << reused.m_nodeId.toString();
            // The item with attribute id 0 comes with a string id and a range, so emptiness shows
            // that neither they nor the previous item's fields remain.
            if (code(freshStatus) == OpcUa_BadAttributeIdInvalid) {
                EXPECT_TRUE(reused == ReadValueIdStruct()) << "left empty";
            } else {
                // The id, the range and the encoding are converted separately as a second measure.
                // A mistake that the new and the used record have in common would pass the
                // comparison between them but not this one.
                NodeIdStruct id;
                id.set(stack.NodeId);
                NumericRangeStruct range;
                range.set(stack.IndexRange);
                QualifiedNameStruct encoding;
                encoding.set(stack.DataEncoding);
                EXPECT_TRUE(reused.m_nodeId == id) << reused.m_nodeId.toString() << " " << id.toString();
                EXPECT_EQ(reused.m_nodeId.getIdentifierType(), id.getIdentifierType());
                EXPECT_EQ(reused.m_attributeId, item.attributeId);
                EXPECT_TRUE(reused.m_indexRange == range) << RangeText(reused.m_indexRange);
                // Equality of ranges leaves the parse status out, so the range "1:x" would
                // otherwise pass without its error being kept.
                EXPECT_EQ(code(reused.m_indexRange.getParseStatus()), code(range.getParseStatus()));
                EXPECT_TRUE(reused.m_dataEncoding == encoding) << reused.m_dataEncoding.toString();
            }
            OpcUa_ReadValueId_Clear(&stack);
        }
    }
}

TEST_F(ServiceRecords, OrdersAndSpecialFields) {
    // The input argument results decide before the status code.
    CallMethodResultStruct goodStatus, badStatus;
    // The two orders are set against each other: the record with the good status has the bad
    // argument result, and the other way round. If the status decided first, both signs would be
    // reversed.
    const unsigned int bad = OpcUa_BadTypeMismatch, good = OpcUa_Good;
    goodStatus.m_statusCode = OpcUa_Good;
    RecordList::CopyCodes(goodStatus.m_noOfInputArgumentResults, goodStatus.m_inputArgumentResults, 1, &bad);
    badStatus.m_statusCode = OpcUa_BadInvalidArgument;
    RecordList::CopyCodes(badStatus.m_noOfInputArgumentResults, badStatus.m_inputArgumentResults, 1, &good);
    EXPECT_GT(goodStatus.compare(&badStatus), 0);
    EXPECT_LT(badStatus.compare(&goodStatus), 0);
    unsigned int count = 5;
    // The count and the pointer start with meaningless values to show that the getter overwrites
    // both even when there is nothing to hand out.
    unsigned int* codes = reinterpret_cast<unsigned int*>(1);
    ASSERT_EQ(code(CallMethodResultStruct().getInputArgumentResults(count, codes)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(codes, nullptr);
    ASSERT_EQ(code(goodStatus.getInputArgumentResults(count, codes)), OpcUa_Good);
    ASSERT_EQ(count, 1u);
    // The codes are a copy for the caller, who frees them; the record's own array stays in place.
    EXPECT_NE(codes, goodStatus.m_inputArgumentResults);
    EXPECT_EQ(codes[0], bad);
    QxFreeMemory(codes);

    // NodeClassMask is unsigned.
    BrowseDescriptionStruct high, low;
    // Read as a signed number this mask would be negative and sort before 1.
    high.m_nodeClassMask = 0x80000000u;
    low.m_nodeClassMask = 1;
    EXPECT_TRUE(low < high);

    // A NaN sampling interval passes the decision to PreviousState.
    MonitoringChangeStruct a, b;
    // NaN is neither less nor greater than 100, so the interval decides nothing and 1 against 2 in
    // the next field does. Both directions are checked because a careless comparison could answer
    // the same for each.
    a.m_minimumSamplingInterval = std::nan("");
    b.m_minimumSamplingInterval = 100;
    a.m_previousState = 1;
    b.m_previousState = 2;
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);

    // An absent name sorts before any name.
    AccessPatternStruct named, unnamed;
    const unsigned char field[] = {0xF0};
    // Both records get the same access field, so only the name can make the difference.
    named.setAccessField(1, field);
    unnamed.setAccessField(1, field);
    // An empty name is still a name and has to sort after the one that was never set.
    named.setName("");
    EXPECT_LT(unnamed.compare(&named), 0);
    unsigned int length = 0;
    unsigned char* bytes = nullptr;
    ASSERT_EQ(code(named.getAccessField(length, bytes)), OpcUa_Good);
    ASSERT_EQ(length, 1u);
    EXPECT_EQ(bytes[0], 0xF0);
    // The getter returned a separate copy of the bytes, which the caller has to free.
    QxFreeMemory(bytes);

    // clear of the raw details keeps its three scalars.
    ReadRawModifiedDetailsStruct raw;
    raw.m_isReadModified = 1;
    raw.m_numValuesPerNode = 10;
    raw.m_returnBounds = 1;
    raw.m_startTime.setValue(7);
    // Only the times go back to null; code that reuses the record must set the flag, the count and
    // the bounds itself.
    raw.clear();
    EXPECT_EQ(raw.m_isReadModified, 1);
    EXPECT_EQ(raw.m_numValuesPerNode, 10u);
    EXPECT_EQ(raw.m_returnBounds, 1);
    EXPECT_TRUE(raw.m_startTime.isNull());

    // The event field list's client handle is not kept: 0 on the way back.
    OpcUa_Variant field0;
    OpcUa_Variant_Initialize(&field0);
    OpcUa_EventFieldList stack;
    OpcUa_EventFieldList_Initialize(&stack);
    stack.ClientHandle = 77;
    stack.NoOfEventFields = 1;
    // The list borrows the local variant, so this stack record must not be cleared: Clear would
    // try to free the variant's address. The output record below owns its fields and is cleared.
    stack.EventFields = &field0;
    EventFieldListStruct list;
    ASSERT_EQ(code(list.set(stack)), OpcUa_Good);
    ASSERT_EQ(list.m_noOfEventFields, 1u);
    OpcUa_EventFieldList out;
    OpcUa_EventFieldList_Initialize(&out);
    // The 5 shows that get really writes a 0; without it, a field that was never touched would
    // look the same.
    out.ClientHandle = 5;
    ASSERT_EQ(code(list.get(out, {})), OpcUa_Good);
    EXPECT_EQ(out.ClientHandle, 0u);
    OpcUa_EventFieldList_Clear(&out);
}

TEST_F(ServiceRecords, ModelChangeFromANode) {
    const NodeIdStruct type = Id(0, 58);
    // The method is given a type definition too, so the empty affected type below follows from its
    // node class 4 and not from a missing type. The variable of class 2 passes the same type on.
    KwCmnPointer<QxServerBaseNode> method(new FakeNode(4, Id(2, 10), &type));
    KwCmnPointer<QxServerBaseNode> variable(new FakeNode(2, Id(2, 11), &type));
    // A plain base node has no type definition and answers null, which is the case that FakeNode
    // overrides.
    KwCmnPointer<QxServerBaseNode> base(new QxServerBaseNode(1));
    EXPECT_EQ(base->getTypeAddress(), nullptr);

    ModelChangeStructureDataTypeStruct change;
    ASSERT_EQ(code(change.set(method, 1)), OpcUa_Good);
    EXPECT_EQ(change.m_affected, method->getNodeId());
    EXPECT_TRUE(change.m_affectedType == NodeIdStruct()) << "a method has no type definition here";
    EXPECT_EQ(change.m_verb, 1);

    ModelChangeStructureDataTypeStruct added;
    // The verb is a set of bits: 5 is 1 + 4, printed as NodeAdded and ReferenceAdded.
    ASSERT_EQ(code(added.set(variable, 5)), OpcUa_Good);
    EXPECT_EQ(added.m_affectedType, type);
    EXPECT_EQ(added.toString(), "Affected Node: ns=2;i=11, Affected Type: i=58, Verb: NodeAdded ReferenceAdded ");
    added.m_verb = 0;
    EXPECT_EQ(added.toString(), "Affected Node: ns=2;i=11, Affected Type: i=58, Verb: ");
    // Eight bits are set but only five have a name; the other three are left out of the text
    // without any sign. The names follow the bits from the lowest up, each with a space after it.
    added.m_verb = 0xFF;
    EXPECT_EQ(added.toString(), "Affected Node: ns=2;i=11, Affected Type: i=58, Verb: NodeAdded NodeDeleted "
                                "ReferenceAdded ReferenceDeleted DataTypeChanged ");
    SemanticChangeStructureDataTypeStruct semantic;
    semantic.m_affected.set(Id(2, 11));
    // An affected type that was never set prints as the null node id, i=0.
    EXPECT_EQ(semantic.toString(), "Affected Node: ns=2;i=11, Affected Type: i=0");
    // A null node pointer has to be refused before anything is read from the node.
    EXPECT_EQ(code(added.set(KwCmnPointer<QxServerBaseNode>(), 1)), OpcUa_BadInvalidArgument);
}

}  // namespace

}  // namespace service_records_test
