/* Filter records: the operand holder taken from hostile extension objects
 * with its logged refusals, its asymmetric order, content filters and event
 * filters whose failures are answered, and every record round-tripped
 * through the stack's record under the counting allocators. */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/types/filterstructs.h"
#include "core/types/recordlist.h"
#include "tests/core/types/counting_allocator.h"
#include "tests/utils/log_capture.h"
#include "test_status.h"

namespace filter_test {

namespace {

// Builds filter records with small helpers and sends them to the stack's records and back, through
// extension objects and through a variant. The helpers nest: select clauses and operands form
// elements, elements form the where clause, and Filter joins them into the event filter that the
// tests convert or damage. FilterOperandStruct is the centre of the failure tests, since a bad
// status from one operand travels up through its element and the content filter to the event
// filter. Some failed calls still change their target, so the tests check the state left behind as
// well as the status.
class Filters : public CountingAllocator::Fixture {};

// Helpers that return a value check with EXPECT, because gtest's ASSERT macros leave through a
// plain return and compile only in functions returning void.
QualifiedNameStruct Name(const char* text, unsigned short ns) {
    QualifiedNameStruct name;
    EXPECT_EQ(code(name.setNameAndIndex_API(text, ns)), OpcUa_Good);
    return name;
}

SimpleAttributeOperandStruct SelectClause(const char* field) {
    SimpleAttributeOperandStruct clause;
    EXPECT_EQ(code(clause.m_typeDefinitionId.setNumeric_API(0, 2041)), OpcUa_Good);
    EXPECT_EQ(code(clause.addBrowsePath(Name(field, 0))), OpcUa_Good);
    EXPECT_EQ(code(clause.addBrowsePath(Name("Sub", 2))), OpcUa_Good);
    clause.m_attributeId = 13;
    return clause;
}

AttributeOperandStruct Attribute() {
    AttributeOperandStruct operand;
    EXPECT_EQ(code(operand.m_nodeId.setString_API(3, "Boiler")), OpcUa_Good);
    EXPECT_EQ(code(operand.setAlias("b")), OpcUa_Good);
    operand.m_attributeId = 13;
    OpcUa_String range;
    OpcUa_String_Initialize(&range);
    OpcUa_String_AttachCopy(&range, "1:2");
    EXPECT_EQ(code(operand.m_indexRange.set(range)), OpcUa_Good);
    // AttachCopy allocated this string, so it must be released here whatever became of the range.
    OpcUa_String_Clear(&range);
    return operand;
}

// [Severity] GreaterThan 500 or [Message] Equals "x": every kind of operand.
ContentFilterStruct WhereClause() {
    ContentFilterStruct filter;
    ContentFilterElementStruct element;
    element.m_filterOperator = 2;  // GreaterThan
    FilterOperandStruct operand;
    SimpleAttributeOperandStruct severity = SelectClause("Severity");
    EXPECT_EQ(code(operand.setSimpleAttributeOperand_API(&severity)), OpcUa_Good);
    EXPECT_EQ(code(element.addFilterOperand(operand)), OpcUa_Good);
    LiteralOperandStruct literal;
    literal.m_value.setUInt16(500);
    // The holder from the first operand is reused. Setting a literal replaces the simple attribute
    // operand in it, while the one already added to the element has to stay as it was.
    EXPECT_EQ(code(operand.setLiteralOperand_API(&literal)), OpcUa_Good);
    EXPECT_EQ(code(element.addFilterOperand(operand)), OpcUa_Good);
    EXPECT_EQ(code(filter.addElement(element)), OpcUa_Good);

    // Becomes element 1. Its first operand refers by index to element 0, the GreaterThan
    // comparison, and its second is the attribute operand. Tests that reach for element 1 depend
    // on this order.
    ContentFilterElementStruct other;
    other.m_filterOperator = 9;  // Or
    ElementOperandStruct index;
    index.m_index = 0;
    EXPECT_EQ(code(operand.setElementOperand_API(&index)), OpcUa_Good);
    EXPECT_EQ(code(other.addFilterOperand(operand)), OpcUa_Good);
    AttributeOperandStruct attribute = Attribute();
    EXPECT_EQ(code(operand.setAttributeOperand_API(&attribute)), OpcUa_Good);
    EXPECT_EQ(code(other.addFilterOperand(operand)), OpcUa_Good);
    EXPECT_EQ(code(filter.addElement(other)), OpcUa_Good);
    return filter;
}

// Later checks rely on its shape: two select clauses, and a where clause of two elements with two
// operands each.
EventFilterStruct Filter() {
    EventFilterStruct filter;
    EXPECT_EQ(code(filter.addSelectClause(SelectClause("Message"))), OpcUa_Good);
    EXPECT_EQ(code(filter.addSelectClause(SelectClause("Severity"))), OpcUa_Good);
    EXPECT_EQ(code(filter.m_whereClause.set(WhereClause())), OpcUa_Good);
    return filter;
}

// Copy, stack record and back, extension object: each equals the original.
template <typename T, typename S, typename Get>
void RoundTrip(const T& original, void (*init)(S*), void (*clear)(S*), Get get) {
    T copy(original);
    EXPECT_TRUE(copy == original);
    S stack;
    init(&stack);
    ASSERT_EQ(code(get(original, stack)), OpcUa_Good);
    // Starts from a default record, so its equality with the original can only come from what
    // passed through the stack record.
    T back;
    EXPECT_EQ(code(back.set(stack)), OpcUa_Good);
    EXPECT_TRUE(back == original);
    clear(&stack);
}

TEST_F(Filters, RecordsRoundTripThroughTheStack) {
    const std::vector<std::string> locales;
    EventFilterStruct filter = Filter();
    ASSERT_EQ(filter.m_noOfSelectClauses, 2u);
    ASSERT_EQ(filter.m_whereClause.m_noOfElements, 2u);
    // The get calls are wrapped in lambdas because some records take a locale list and others do
    // not; RoundTrip then sees one form with two arguments.
    RoundTrip(filter, OpcUa_EventFilter_Initialize, OpcUa_EventFilter_Clear,
              [&](const EventFilterStruct& f, OpcUa_EventFilter& s) { return f.get(s, locales); });
    RoundTrip(Attribute(), OpcUa_AttributeOperand_Initialize, OpcUa_AttributeOperand_Clear,
              [](const AttributeOperandStruct& a, OpcUa_AttributeOperand& s) { return a.get(s); });

    EventFilterResultStruct result;
    result.m_noOfSelectClauseResults = 0;
    const unsigned int codes[] = {0, OpcUa_BadNodeIdUnknown};
    ASSERT_EQ(code(RecordList::CopyCodes(result.m_noOfSelectClauseResults, result.m_selectClauseResults, 2, codes)),
              OpcUa_Good);
    DiagnosticInfoStruct info;
    ASSERT_EQ(code(info.setAdditionalInfo("no such field")), OpcUa_Good);
    // One diagnostic info stands beside two status codes, so the round trip must carry the two
    // counts separately and cannot derive one from the other.
    ASSERT_EQ(code(RecordList::CopyAll(result.m_noOfSelectClauseDiagnosticInfos, result.m_selectClauseDiagnosticInfos,
                                       1, &info)),
              OpcUa_Good);
    result.m_whereClauseResult.m_noOfElementResults = 0;
    ContentFilterElementResultStruct elementResult;
    elementResult.m_statusCode = OpcUa_BadFilterOperandInvalid;
    ASSERT_EQ(code(RecordList::CopyCodes(elementResult.m_noOfOperandStatusCodes, elementResult.m_operandStatusCodes,
                                         2, codes)),
              OpcUa_Good);
    ASSERT_EQ(code(RecordList::CopyAll(result.m_whereClauseResult.m_noOfElementResults,
                                       result.m_whereClauseResult.m_elementResults, 1, &elementResult)),
              OpcUa_Good);
    RoundTrip(result, OpcUa_EventFilterResult_Initialize, OpcUa_EventFilterResult_Clear,
              [](const EventFilterResultStruct& r, OpcUa_EventFilterResult& s) { return r.get(s); });

    // The trigger keeps the value 1 from the constructor, so the round trip covers it along with
    // the deadband type and value.
    DataChangeFilterStruct dataChange;
    dataChange.m_deadbandType = 1;
    dataChange.m_deadbandValue = 0.5;
    RoundTrip(dataChange, OpcUa_DataChangeFilter_Initialize, OpcUa_DataChangeFilter_Clear,
              [](const DataChangeFilterStruct& d, OpcUa_DataChangeFilter& s) { return d.get(s); });

    // Wrapped, the type ids are those of the binary encodings.
    struct Wrapped {
        tagEnumStatusCode status;
        unsigned int typeId;
    };
    OpcUa_ExtensionObject object;
    OpcUa_ExtensionObject_Initialize(&object);
    // The wraps are stored as functions because they all write into the same object. Each runs
    // only when the loop reaches it, after the previous result was checked and cleared; building
    // the results up front would overwrite one with the next.
    for (const auto& wrap : std::vector<std::function<Wrapped()>>{
             [&] { return Wrapped{filter.getOpcUaExtensionObject(object, locales), 727}; },
             [&] { return Wrapped{filter.m_whereClause.getOpcUaExtensionObject(object, locales), 588}; },
             [&] { return Wrapped{filter.m_whereClause.m_elements[0].getOpcUaExtensionObject(object, locales), 585}; },
             [&] { return Wrapped{result.getOpcUaExtensionObject(object), 736}; },
             [&] { return Wrapped{result.m_whereClauseResult.getOpcUaExtensionObject(object), 609}; },
             [&] { return Wrapped{elementResult.getOpcUaExtensionObject(object), 606}; },
             [&] { return Wrapped{dataChange.getOpcUaExtensionObject(object), 724}; },
             [&] { return Wrapped{filter.m_selectClauses[0].getOpcUaExtensionObject(object), 603}; },
         }) {
        const Wrapped w = wrap();
        EXPECT_EQ(code(w.status), OpcUa_Good);
        EXPECT_EQ(object.TypeId.NodeId.Identifier.Numeric, w.typeId);
        EXPECT_EQ(object.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
        OpcUa_ExtensionObject_Clear(&object);
    }

    // The variant holds event filters.
    ValueStruct value;
    ASSERT_EQ(code(value.setEventFilter(filter)), OpcUa_Good);
    OpcUa_Variant variant;
    OpcUa_Variant_Initialize(&variant);
    ASSERT_EQ(code(value.get(variant, locales)), OpcUa_Good);
    ValueStruct back;
    ASSERT_EQ(code(back.set(variant, 0)), OpcUa_Good);
    EXPECT_EQ(back.getDataType(), ValueStruct::DataTypeEventFilter);
    EXPECT_TRUE(back == value);
    // The record comes back as an untyped pointer, so the cast is valid only for the data type
    // checked two lines above.
    EXPECT_EQ(*static_cast<const EventFilterStruct*>(back.getScalarRecord()), filter);
    OpcUa_Variant_Clear(&variant);
}

TEST_F(Filters, OperandHolderTakesOnlyDecodedOperands) {
    LogCapture log;
    AttributeOperandStruct attribute = Attribute();
    OpcUa_ExtensionObject decoded;
    OpcUa_ExtensionObject_Initialize(&decoded);
    ASSERT_EQ(code(attribute.getOpcUaExtensionObject(decoded)), OpcUa_Good);
    // The object's own type id names another type: the body's type decides.
    decoded.TypeId.NodeId.Identifier.Numeric = 597;
    DataChangeFilterStruct dataChange;
    OpcUa_ExtensionObject other;
    OpcUa_ExtensionObject_Initialize(&other);
    ASSERT_EQ(code(dataChange.getOpcUaExtensionObject(other)), OpcUa_Good);

    OpcUa_ExtensionObject none, binary, xml, untyped;
    // Initialising leaves the body and its type null. The untyped object therefore claims a
    // decoded body but has no type to identify it by, which gets a message of its own.
    for (OpcUa_ExtensionObject* e : {&none, &binary, &xml, &untyped}) OpcUa_ExtensionObject_Initialize(e);
    binary.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    xml.Encoding = OpcUa_ExtensionObjectEncoding_Xml;
    untyped.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;

    // A null message marks the accepted case: no log record and an operand equal to the source.
    // Any other row expects exactly one record with this level and text, and no operand left in
    // the holder.
    struct Case {
        const OpcUa_ExtensionObject* object;
        unsigned int expected;
        tagEnumFilterOperand kind;
        unsigned int level;
        const char* message;
    };
    const Case cases[] = {
        {&decoded, OpcUa_Good, FilterOperand_Attribute, 0, nullptr},
        {&none, OpcUa_BadInvalidArgument, FilterOperand_Invalid, NaltoUtil::TraceLevel::Info,
         "No operand has been specified."},
        {&binary, OpcUa_BadEncodingError, FilterOperand_Invalid, NaltoUtil::TraceLevel::Error,
         "Invalid encodeable object in filter object."},
        {&xml, OpcUa_BadEncodingError, FilterOperand_Invalid, NaltoUtil::TraceLevel::Error,
         "Invalid encodeable object in filter object."},
        {&untyped, OpcUa_BadEncodingError, FilterOperand_Invalid, NaltoUtil::TraceLevel::Error,
         "Invalid filter object type. (type = NULL)"},
        {&other, OpcUa_BadEncodingError, FilterOperand_Invalid, NaltoUtil::TraceLevel::Error,
         "Invalid filter object type."},
    };
    for (const Case& c : cases) {
        log.clear();
        FilterOperandStruct holder;
        ElementOperandStruct element;
        // The holder starts with an element operand, so a refusal must be seen to drop the old
        // operand, and the accepted case must be seen to change the kind.
        ASSERT_EQ(code(holder.setElementOperand_API(&element)), OpcUa_Good);
        EXPECT_EQ(code(holder.set(*c.object)), c.expected);
        EXPECT_EQ(holder.getKind(), c.kind);
        const auto records = log.records();
        if (c.message == nullptr) {
            EXPECT_TRUE(records.empty());
            ASSERT_NE(holder.getOperand(), nullptr);
            EXPECT_EQ(*static_cast<const AttributeOperandStruct*>(holder.getOperand()), attribute);
        } else {
            EXPECT_EQ(holder.getOperand(), nullptr);
            ASSERT_EQ(records.size(), 1u) << c.message;
            EXPECT_EQ(records[0].message, c.message);
            EXPECT_EQ(records[0].level, c.level);
            // A reverse search limited to position 0 matches only at the start, so this tests that
            // the source begins with the class name.
            EXPECT_EQ(records[0].source.rfind("FilterOperandStruct", 0), 0u) << records[0].source;
        }
    }
    // Only these two were given a body by getOpcUaExtensionObject; the other four objects had at
    // most their encoding changed and own nothing to release.
    OpcUa_ExtensionObject_Clear(&decoded);
    OpcUa_ExtensionObject_Clear(&other);
}

TEST_F(Filters, OperandHolderKindsAndOrder) {
    FilterOperandStruct holder;
    // No operand: kind Literal without a record.
    EXPECT_EQ(code(holder.setLiteralOperand_API(nullptr)), OpcUa_BadOutOfMemory);
    // The kind alone does not prove that an operand is present. After this failed call it says
    // Literal while the pointer is null, so code that casts the operand has to check the pointer
    // too.
    EXPECT_EQ(holder.getKind(), FilterOperand_Literal);
    EXPECT_EQ(holder.getOperand(), nullptr);
    OpcUa_ExtensionObject object;
    OpcUa_ExtensionObject_Initialize(&object);
    EXPECT_EQ(code(holder.get(object, {})), OpcUa_BadInvalidState);
    EXPECT_EQ(object.Encoding, OpcUa_ExtensionObjectEncoding_None);

    // The same kind reuses its record; another kind replaces it.
    ElementOperandStruct first, second;
    first.m_index = 1;
    second.m_index = 2;
    ASSERT_EQ(code(holder.setElementOperand_API(&first)), OpcUa_Good);
    // Kept across the next set to show that the address does not change. Reading through it
    // afterwards is valid only because a set of the same kind writes into the existing record.
    const void* record = holder.getOperand();
    ASSERT_EQ(code(holder.setElementOperand_API(&second)), OpcUa_Good);
    EXPECT_EQ(holder.getOperand(), record);
    EXPECT_EQ(static_cast<const ElementOperandStruct*>(record)->m_index, 2u);

    FilterOperandStruct literal;
    LiteralOperandStruct value;
    value.m_value.setDouble(1.5);
    ASSERT_EQ(code(literal.setLiteralOperand_API(&value)), OpcUa_Good);
    // Operands of different kinds answer -1 in both directions. The result says that they differ,
    // not which one belongs first.
    EXPECT_EQ(literal.compare(&holder), -1);
    EXPECT_EQ(holder.compare(&literal), -1) << "the order is not symmetric";
    FilterOperandStruct empty, otherEmpty;
    EXPECT_FALSE(empty == otherEmpty);
    EXPECT_TRUE(empty != otherEmpty);
    FilterOperandStruct copy(literal);
    EXPECT_TRUE(copy == literal);

    // Copying an empty holder is refused and leaves the target empty.
    EXPECT_EQ(code(copy.set(empty)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(copy.getKind(), FilterOperand_Invalid);
    // An element takes the empty holder (it counts) but cannot go to the stack.
    ContentFilterElementStruct element;
    EXPECT_EQ(code(element.addFilterOperand(literal)), OpcUa_Good);
    // The bad status does not mean that the element is unchanged: the empty holder is appended all
    // the same and the count goes from 1 to 2.
    EXPECT_EQ(code(element.addFilterOperand(empty)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(element.m_noOfFilterOperands, 2u);
    OpcUa_ContentFilterElement stack;
    OpcUa_ContentFilterElement_Initialize(&stack);
    // The first operand could be converted, yet the failure of the second leaves no partial array:
    // the count is 0 and the pointer is null.
    EXPECT_EQ(code(element.get(stack, {})), OpcUa_BadInvalidState);
    EXPECT_EQ(stack.NoOfFilterOperands, 0);
    EXPECT_EQ(stack.FilterOperands, nullptr);
}

TEST_F(Filters, EventFilterAnswersItsWhereClause) {
    // Into the stack: a where clause with an empty operand fails the whole filter.
    EventFilterStruct filter = Filter();
    FilterOperandStruct empty;
    // The add answers with a bad status but still appends the empty holder, and that third operand
    // is what makes the conversion below fail.
    filter.m_whereClause.m_elements[1].addFilterOperand(empty);
    OpcUa_EventFilter stack;
    OpcUa_EventFilter_Initialize(&stack);
    EXPECT_EQ(code(filter.get(stack, {})), OpcUa_BadInvalidState);
    EXPECT_EQ(stack.WhereClause.NoOfElements, 0);
    OpcUa_EventFilter_Clear(&stack);

    // From the stack: an operand without encoding in the where clause is answered, not dropped.
    ASSERT_EQ(code(Filter().get(stack, {})), OpcUa_Good);
    // Element 1 is the Or element and its second operand is the attribute. Clearing it resets the
    // encoding to none, which the operand holder answers with BadInvalidArgument; that status must
    // come out of the event filter's set unchanged.
    OpcUa_ContentFilterElement& second = stack.WhereClause.Elements[1];
    OpcUa_ExtensionObject_Clear(&second.FilterOperands[1]);
    EventFilterStruct back;
    EXPECT_EQ(code(back.set(stack)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(back.m_noOfSelectClauses, 2u);
    EXPECT_EQ(back.m_whereClause.m_noOfElements, 1u) << "the element before the failing one stays";
    OpcUa_EventFilter_Clear(&stack);

    // Negative or inconsistent counts from a peer are no elements or refused.
    OpcUa_EventFilter_Initialize(&stack);
    // The array pointer is null throughout. With -4 the set succeeds and drops the two clauses
    // read before; with 3 the count promises entries that the null array cannot supply, so it is
    // refused.
    stack.NoOfSelectClauses = -4;
    EXPECT_EQ(code(back.set(stack)), OpcUa_Good);
    EXPECT_EQ(back.m_noOfSelectClauses, 0u);
    stack.NoOfSelectClauses = 3;
    EXPECT_EQ(code(back.set(stack)), OpcUa_BadInvalidArgument);
    stack.NoOfSelectClauses = 0;
}

TEST_F(Filters, DataChangeFilterDefaultsAndNaN) {
    DataChangeFilterStruct filter;
    EXPECT_EQ(filter.m_trigger, 1);
    filter.clear();
    // A cleared filter is not the same as a new one: the constructor sets the trigger to 1, clear
    // sets it to 0.
    EXPECT_EQ(filter.m_trigger, 0);
    DataChangeFilterStruct a, b;
    a.m_deadbandValue = std::nan("");
    b.m_deadbandValue = 3;
    // NaN is neither less nor greater than 3, so the deadband value decides nothing here and the
    // records count as equal. Once the deadband types differ, they decide the order.
    EXPECT_TRUE(a == b);
    b.m_deadbandType = 2;
    EXPECT_TRUE(a < b);

    // An absent alias sorts before any alias with the same node id.
    AttributeOperandStruct withAlias = Attribute(), without = Attribute();
    ASSERT_EQ(code(without.setAlias(nullptr)), OpcUa_Good);
    EXPECT_LT(without.compare(&withAlias), 0);
    EXPECT_GT(withAlias.compare(&without), 0);
}

}  // namespace

}  // namespace filter_test
