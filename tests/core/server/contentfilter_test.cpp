/* Content filters: evaluation against a test event (a table of filters with
 * their value and status), the guards against filters that point back or
 * around, the application proxy through callback slots 38 and 39, validation
 * with element and operand results, attribute collection, and hostile
 * filters whose cost must stay linear in their size. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "capi/QxEventFilterEvaluator.h"
#include "core/server/qxcontentfilterattributecollector.h"
#include "core/server/qxcontentfilterevaluator.h"
#include "core/server/qxcontentfiltertargetapiproxy.h"
#include "core/server/qxcontentfiltertreewalker.h"
#include "core/server/qxcontentfiltervalidator.h"
#include "core/server/qxservercondition.h"
#include "nalto_sync.h"
#include "tests/core/server/address_space_fixture.h"
#include "tests/core/server/filter_builder.h"
#include "tests/core/server/test_event.h"
#include "tests/utils/log_capture.h"

namespace contentfilter_test {

using namespace fb;

namespace {

// The numbers go into each filter element as they stand, so they must match the evaluator's and
// the validator's own numbering. They run from 0 to 17 without a gap, which is why the tests use
// 18 and -1 as operators just outside the range.
enum : int {
    Equals = 0, IsNull = 1, GreaterThan = 2, LessThan = 3, GreaterThanOrEqual = 4, LessThanOrEqual = 5, Like = 6,
    Not = 7, Between = 8, InList = 9, And = 10, Or = 11, Cast = 12, InView = 13, OfType = 14, RelatedTo = 15,
    BitwiseAnd = 16, BitwiseOr = 17
};

// Numeric identifiers in namespace 0. Filters name these types by number, so a filter and the
// nodes added in SetUp meet through these constants.
const unsigned int kBaseEventType = 2041, kSystemEventType = 2130, kAuditEventType = 2052;

// Adds a small event type tree to the address space of the base fixture: one supertype with two
// sibling subtypes, and one Variable that is no type. Tests of type checks rely on the siblings
// being unrelated to each other.
class ContentFilters : public AddressSpaceTest {
protected:
    // The base SetUp has to run first, because the new type nodes are added under m_root.
    void SetUp() override {
        AddressSpaceTest::SetUp();
        // Event types: System and Audit events are both base events.
        for (unsigned int id : {kBaseEventType, kSystemEventType, kAuditEventType}) {
            // The node class matters: validation accepts these ObjectType nodes as type
            // definitions, while it answers BadNotTypeDefinition for the Variable made below.
            KwCmnPointer<QxServerBaseNode> type(new QxServerBaseNode(QxNodeClass::ObjectType));
            type->m_nodeId.setNumeric_API(0, id);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
            // The loop order fixes the indices used below: 0 is the base type, 1 the system type,
            // 2 the audit type. The reference kept here also keeps alive the NodeId whose address
            // is registered next.
            m_nodes.push_back(type);
        }
        // The type map keeps the NodeIds' addresses: those of the nodes themselves.
        ASSERT_EQ(code(m_nodes[0]->registerChildParentTypeRel(m_nodes[1]->getNodeId(), m_nodes[0]->getNodeId())),
                  OpcUa_Good);
        // System and Audit both hang under index 0 and not under each other. OfType for the base
        // type is therefore true for a system event, and OfType for the audit type is false.
        ASSERT_EQ(code(m_nodes[0]->registerChildParentTypeRel(m_nodes[2]->getNodeId(), m_nodes[0]->getNodeId())),
                  OpcUa_Good);
        // This becomes node 77 in namespace 2. Node 78 is never added, so tests use 77 for a known
        // node that is not a type and 78 for an unknown one.
        m_variable = node(QxNodeClass::Variable, 77, "NotAType");
    }
    // The references held by the fixture are dropped before the base class takes the address space
    // down.
    void TearDown() override {
        m_nodes.clear();
        m_variable = nullptr;
        AddressSpaceTest::TearDown();
    }

    // A system event with Severity 700, Message "Boiler hot" and Tags ["a", "b"].
    TestEvent systemEvent() {
        // The type given here decides which operands apply: fields asked of the base type are read
        // from this event, while a field asked of the audit type yields Null.
        TestEvent event(Id(0, kSystemEventType));
        event.setField("Severity", UInt16(700));
        event.setField("Message", Text("Boiler hot"));
        event.setField("Tags", Texts({"a", "b"}));
        return event;
    }

    // Holds the three type nodes for the whole test, in the order base, system, audit.
    std::vector<KwCmnPointer<QxServerBaseNode>> m_nodes;
    // Plays two parts: the known node that is no type definition, and the node that browse paths
    // of a FakeNode reach.
    KwCmnPointer<QxServerBaseNode> m_variable;
};

// One row of the evaluation table. The value counts only when the status is Good; rows that expect
// a failure carry Null as a filler.
struct Case {
    const char* name;
    // A function rather than a finished filter, so the loop builds each filter freshly and a row
    // can prepare operands, such as an array, in its own body.
    std::function<ContentFilterStruct()> filter;
    ValueStruct value;
    unsigned int status;
};

// Runs every row through three routes: plain evaluation, the yes or no answer of
// evaluateEventFilter, and evaluation with a compiled filter and a lock. A change to one route
// that makes it differ from the others fails here under the row's name.
TEST_F(ContentFilters, EvaluatesTheTable) {
    // 12 is 1100 and 10 is 1010 in binary, so the bitwise And is 1000, which is 8, and the bitwise
    // Or is 1110, which is 14.
    ValueStruct byte8 = Byte(8);
    // Severity is a UInt16 of 700, so comparing it with an Int32 needs a cast. Where no cast
    // exists, as between a number and a NodeId, Equals answers false with Good but BitwiseAnd
    // fails with Bad. Good with Null is a result of its own: And over true and Null gives it, and
    // such a filter does not pass.
    const Case cases[] = {
        {"empty filter passes", [] { return Filter({}); }, Bool(true), OpcUa_Good},
        {"Equals over three operands", [] { return Filter({Element(Equals, {Lit(Int32(1)), Lit(Int32(1)), Lit(Int32(1))})}); },
         Null(), OpcUa_Bad},
        {"Equals after an implicit cast", [] { return Filter({Element(Equals, {Field("Severity"), Lit(Int32(700))})}); },
         Bool(true), OpcUa_Good},
        {"Equals without a cast is false", [] { return Filter({Element(Equals, {Lit(Int32(1)), Lit(NodeId(0, 1))})}); },
         Bool(false), OpcUa_Good},
        {"GreaterThan over a field", [] { return Filter({Element(GreaterThan, {Field("Severity"), Lit(Int32(500))})}); },
         Bool(true), OpcUa_Good},
        {"LessThan over a field", [] { return Filter({Element(LessThan, {Field("Severity"), Lit(Int32(500))})}); },
         Bool(false), OpcUa_Good},
        {"InList with one operand", [] { return Filter({Element(InList, {Lit(Int32(1))})}); }, Null(), OpcUa_Bad},
        {"InList finds its third operand",
         [] { return Filter({Element(InList, {Lit(Int32(3)), Lit(Int32(1)), Lit(Int32(3))})}); }, Bool(true), OpcUa_Good},
        {"InList without a match",
         [] { return Filter({Element(InList, {Lit(Int32(3)), Lit(Int32(1)), Lit(Int32(2))})}); }, Bool(false), OpcUa_Good},
        {"Between is inclusive",
         [] { return Filter({Element(Between, {Lit(Int32(5)), Lit(Int32(5)), Lit(Int32(7))})}); }, Bool(true), OpcUa_Good},
        {"Between above the range",
         [] { return Filter({Element(Between, {Lit(Int32(8)), Lit(Int32(5)), Lit(Int32(7))})}); }, Bool(false), OpcUa_Good},
        {"And over true and Null", [] { return Filter({Element(And, {Lit(Bool(true)), Lit(Null())})}); }, Null(), OpcUa_Good},
        {"Or over true and Null", [] { return Filter({Element(Or, {Lit(Bool(true)), Lit(Null())})}); }, Null(), OpcUa_Good},
        {"And over two elements",
         [] {
             // Element 0 is the root. Its operands name elements 1 and 2 by index; IsNull of Null
             // and 2 equals 2 are both true, so the And is true.
             return Filter({Element(And, {El(1), El(2)}), Element(IsNull, {Lit(Null())}),
                            Element(Equals, {Lit(Int32(2)), Lit(Int32(2))})});
         },
         Bool(true), OpcUa_Good},
        {"Not of false", [] { return Filter({Element(Not, {Lit(Bool(false))})}); }, Bool(true), OpcUa_Good},
        {"Not of a Boolean array fails", [] {
             // The array holds a single true, so the row shows that even one Boolean in an array
             // is not taken as a scalar: Not fails with Bad instead of answering false.
             ValueStruct array;
             const bool values[] = {true};
             array.setBooleanArray(values, 1);
             return Filter({Element(Not, {Lit(array)})});
         },
         Null(), OpcUa_Bad},
        {"IsNull of another event type's field", [] { return Filter({Element(IsNull, {Field("Severity", kAuditEventType)})}); },
         Bool(true), OpcUa_Good},
        {"IsNull of a present field", [] { return Filter({Element(IsNull, {Field("Severity")})}); }, Bool(false), OpcUa_Good},
        {"a missing field fails", [] { return Filter({Element(IsNull, {Field("Nothing")})}); }, Null(), OpcUa_Bad},
        {"Cast to i=22", [] { return Filter({Element(Cast, {Lit(Int32(5)), Lit(NodeId(0, 22))})}); }, Null(), OpcUa_Good},
        {"Cast to a String operand", [] { return Filter({Element(Cast, {Lit(Int32(5)), Lit(Text("i=12"))})}); }, Null(),
         OpcUa_Good},
        {"Cast to String", [] { return Filter({Element(Cast, {Lit(Int32(5)), Lit(NodeId(0, 12))})}); }, Text("5"), OpcUa_Good},
        {"Cast without a conversion", [] { return Filter({Element(Cast, {Lit(Null()), Lit(NodeId(0, 12))})}); }, Null(),
         OpcUa_Bad},
        {"BitwiseAnd of Bytes", [] { return Filter({Element(BitwiseAnd, {Lit(Byte(12)), Lit(Byte(10))})}); }, byte8,
         OpcUa_Good},
        {"BitwiseOr of Bytes", [] { return Filter({Element(BitwiseOr, {Lit(Byte(12)), Lit(Byte(10))})}); }, Byte(14),
         OpcUa_Good},
        {"BitwiseAnd of Doubles", [] { return Filter({Element(BitwiseAnd, {Lit(Double(12)), Lit(Double(10))})}); }, Null(),
         OpcUa_Good},
        {"BitwiseAnd without a cast", [] { return Filter({Element(BitwiseAnd, {Lit(Byte(1)), Lit(NodeId(0, 1))})}); },
         Null(), OpcUa_Bad},
        {"OfType with a null NodeId", [] { return Filter({Element(OfType, {Lit(NullNodeId())})}); }, Bool(true), OpcUa_Good},
        {"OfType of the supertype", [] { return Filter({Element(OfType, {Lit(NodeId(0, kBaseEventType))})}); }, Bool(true),
         OpcUa_Good},
        {"OfType of another type", [] { return Filter({Element(OfType, {Lit(NodeId(0, kAuditEventType))})}); },
         Bool(false), OpcUa_Good},
        {"OfType of a String", [] { return Filter({Element(OfType, {Lit(Text("x"))})}); }, Null(), OpcUa_Bad},
        {"Like over a field", [] { return Filter({Element(Like, {Field("Message"), Lit(Text("Boiler%"))})}); }, Bool(true),
         OpcUa_Good},
        {"Like over a String array", [] { return Filter({Element(Like, {Field("Tags"), Lit(Text("%"))})}); }, Bool(false),
         OpcUa_Good},
        {"Like with a malformed pattern", [] { return Filter({Element(Like, {Field("Message"), Lit(Text("[]"))})}); },
         Bool(false), OpcUa_Good},
        {"an index range that did not parse",
         [] {
             // The range 2:1 ends before it starts. The operand then stands for the status code
             // BadIndexRangeInvalid as a value, so Equals against that code is true and the filter
             // itself stays Good.
             return Filter({Element(Equals, {Field("Severity", kBaseEventType, 13, "2:1"),
                                             Lit(Status(OpcUa_BadIndexRangeInvalid))})});
         },
         Bool(true), OpcUa_Good},
        {"an index range selects a subset", [] { return Filter({Element(Equals, {Field("Tags", kBaseEventType, 13, "1"), Lit(Texts({"b"}))})}); },
         Bool(true), OpcUa_Good},
        {"Attribute operand in an event filter", [] { return Filter({Element(IsNull, {Attr(0, kBaseEventType)})}); }, Null(),
         OpcUa_BadFilterOperandInvalid},
        {"RelatedTo", [] { return Filter({Element(RelatedTo, {Lit(Int32(1))})}); }, Null(), OpcUa_BadFilterOperatorUnsupported},
        {"InView", [] { return Filter({Element(InView, {Lit(Int32(1))})}); }, Null(), OpcUa_BadNotImplemented},
        {"operator 18", [] { return Filter({Element(18, {Lit(Int32(1))})}); }, Null(), OpcUa_Bad},
        {"an element operand to itself", [] { return Filter({Element(Not, {El(0)})}); }, Null(), OpcUa_BadFilterElementInvalid},
        {"a cycle of two elements", [] { return Filter({Element(Not, {El(1)}), Element(Not, {El(0)})}); }, Null(),
         OpcUa_BadFilterElementInvalid},
        {"an element operand past the end", [] { return Filter({Element(Not, {El(5)})}); }, Null(),
         OpcUa_BadFilterElementInvalid},
        {"a Cast of literals compared with a field",
         [] { return Filter({Element(Equals, {Field("Severity"), El(1)}), Element(Cast, {Lit(Text("700")), Lit(NodeId(0, 5))})}); },
         Bool(true), OpcUa_Good},
        {"a failing Cast of literals stops its user",
         [] { return Filter({Element(Equals, {Field("Severity"), El(1)}), Element(Cast, {Lit(Null()), Lit(NodeId(0, 12))})}); },
         Null(), OpcUa_Bad},
        {"a literal element named twice",
         [] {
             // Traced from the leaves: element 3 casts the text 700 to a number, element 1 finds
             // it equal to Severity, element 2 turns false into true, and the And of both is true.
             return Filter({Element(And, {El(1), El(2)}), Element(Equals, {Field("Severity"), El(3)}),
                            Element(Not, {Lit(Bool(false))}), Element(Cast, {Lit(Text("700")), Lit(NodeId(0, 5))})});
         },
         Bool(true), OpcUa_Good},
        {"the first bad operand decides",
         [] { return Filter({Element(And, {Attr(0, kBaseEventType), El(1)}), Element(RelatedTo, {})}); }, Null(),
         OpcUa_BadFilterOperandInvalid},
    };
    for (const Case& c : cases) {
        // A new event for each row keeps one evaluation from affecting the next through the
        // event's state.
        TestEvent event = systemEvent();
        ContentFilterStruct filter = c.filter();
        ValueStruct value;
        const unsigned int status = code(QxContentFilterEvaluator::evaluate(
            QxContentFilterEvaluator::EvaluationMode_EventFilter, filter, event.getContentFilterTarget(), value));
        EXPECT_EQ(status, c.status) << c.name;
        // After a failure the output value is not looked at, so nothing here fixes what evaluate
        // leaves in it.
        if (c.status == OpcUa_Good) {
            EXPECT_TRUE(value == c.value) << c.name << ":" << value.toString();
        }
        // Starts as true so that a failing filter has to set it to false; an evaluator that
        // returned early without writing it would be caught.
        bool passes = true;
        EXPECT_EQ(code(QxContentFilterEvaluator::evaluateEventFilter(filter, &event, passes)), c.status) << c.name;
        // An event passes only on Good with a scalar Boolean true. The data type is tested before
        // getBoolean, since rows also yield Null, a Byte or a String: the Cast to String gives the
        // text 5 with Good, and the event does not pass.
        EXPECT_EQ(passes, c.status == OpcUa_Good && c.value.getDataType() == ValueStruct::DataTypeBoolean &&
                              c.value.getBoolean())
            << c.name;
        // Compiled once and evaluated with a target lock: the same answer.
        QxCompiledContentFilter compiled;
        // Compiling has to succeed for every row, also for those with cycles, operands past the
        // end or unknown operators. Such faults come out as the status of the evaluation, not of
        // the compilation.
        ASSERT_TRUE(compiled.compile(filter)) << c.name;
        NaltoUtil::Sync targetLock;
        ValueStruct again;
        // The filter is passed along with its compiled form, so the two must belong together.
        EXPECT_EQ(code(QxContentFilterEvaluator::evaluate(QxContentFilterEvaluator::EvaluationMode_EventFilter, filter,
                                                          &event, again, &compiled, &targetLock)),
                  c.status)
            << c.name;
        if (c.status == OpcUa_Good) {
            EXPECT_TRUE(again == c.value) << c.name << ":" << again.toString();
        }
    }
}

/* Elements made of literals alone are made once, when the filter is
 * compiled, and used where they stand by every evaluation (a Cast of a long
 * literal text is not copied per event); an element that reads the target,
 * names another element or has a Like of its own is not. */
TEST_F(ContentFilters, LiteralElementsAreMadeAtCompilation) {
    // Long enough that copying it for each event would be a real cost.
    const std::string text(100000, 'x');
    const ContentFilterStruct filter = Filter({
        Element(Equals, {Field("Message"), El(1)}),                    // 0: reads the target
        Element(Cast, {Lit(Text(text.c_str())), Lit(NodeId(0, 21))}),  // 1: a long text made a LocalizedText
        Element(Not, {El(3)}),                                         // 2: names another element
        Element(Cast, {Lit(Null()), Lit(NodeId(0, 12))}),               // 3: fails
        Element(Like, {Lit(Text("a")), Lit(Text("a%"))}),              // 4: a Like of its own
        Element(OfType, {Lit(NodeId(0, kBaseEventType))}),            // 5: asks the target
    });
    QxCompiledContentFilter compiled;
    ASSERT_TRUE(compiled.compile(filter));
    // The status applies only to folded elements; the zeros in the other rows are never compared.
    struct Row { unsigned int index; bool folded; unsigned int status; };
    const Row rows[] = {{0, false, 0}, {1, true, OpcUa_Good}, {2, false, 0}, {3, true, OpcUa_Bad}, {4, false, 0}, {5, false, 0}};
    for (const Row& row : rows) {
        tagEnumStatusCode status = QxStatus(OpcUa_Good);
        // A null pointer means that the element was not made at compilation. A failed Cast is
        // different: element 3 returns a pointer together with Bad, so the failure too is known
        // without casting again.
        const ValueStruct* value = compiled.foldedValue(row.index, status);
        EXPECT_EQ(value != nullptr, row.folded) << row.index;
        if (value != nullptr) {
            EXPECT_EQ(code(status), row.status) << row.index;
        }
    }
    tagEnumStatusCode status;
    const ValueStruct* cast = compiled.foldedValue(1, status);
    // Stops the test here, because the pointer is dereferenced below.
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->getDataType(), ValueStruct::DataTypeLocalizedText);
    // Evaluated against an event with that message, by the compiled filter and without it: the same answer.
    TestEvent event = systemEvent();
    // The message becomes the very value that element 1 produces, so the Equals in element 0 has
    // to be true.
    event.setField("Message", *cast);
    // The null entry evaluates without a compiled filter. Only elements 0 and 1 can be reached
    // from the root, so the failing Cast in element 3 does not disturb either run.
    const QxCompiledContentFilter* const forms[] = {nullptr, &compiled};
    for (const QxCompiledContentFilter* with : forms) {
        bool passes = false;
        EXPECT_EQ(code(QxContentFilterEvaluator::evaluateEventFilter(filter, &event, passes, with)), OpcUa_Good);
        EXPECT_TRUE(passes) << (with != nullptr ? "compiled" : "not compiled");
    }
}

// Three evaluations fail, and the test compares both the statuses returned and the records left in
// the log.
TEST_F(ContentFilters, FailuresOfTheTargetAreLogged) {
    // Has to exist before the first evaluation, since it is the source of the records read at the
    // end.
    LogCapture log;
    TestEvent event = systemEvent();
    event.loseType();
    ValueStruct value;
    EXPECT_EQ(code(QxContentFilterEvaluator::evaluate(QxContentFilterEvaluator::EvaluationMode_EventFilter,
                                                      Filter({Element(IsNull, {Field("Severity")})}), &event, value)),
              OpcUa_BadInternalError);
    // A null target is answered with a status rather than dereferenced.
    EXPECT_EQ(code(QxContentFilterEvaluator::evaluate(QxContentFilterEvaluator::EvaluationMode_EventFilter,
                                                      Filter({Element(Equals, {Field("Severity")})}), nullptr, value)),
              OpcUa_BadInternalError);
    TestEvent intact = systemEvent();
    // The caller sees plain Bad for a missing field; the more exact BadNoMatch appears only in the
    // log record.
    EXPECT_EQ(code(QxContentFilterEvaluator::evaluate(QxContentFilterEvaluator::EvaluationMode_EventFilter,
                                                      Filter({Element(IsNull, {Field("None")})}), &intact, value)),
              OpcUa_Bad);
    // Only records whose source begins with the evaluator's name and an opening parenthesis are
    // kept, so messages from other classes do not change the count.
    std::vector<std::string> messages;
    for (const CapturedRecord& r : log.records())
        if (r.source.rfind("QxContentFilterEvaluator(", 0) == 0) messages.push_back(r.message);
    // Three calls failed but two records are expected, so one of the failures is reported by its
    // status alone. The assertion also guards the two index accesses below.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Invalid Event Type.");
    EXPECT_EQ(messages[1], "Error during evaluation of SimpleAttributeOperand: getAttributeValue() returned BadNoMatch");
}

// A root element that is not a scalar Boolean lets nothing pass, with Good.
TEST_F(ContentFilters, NonBooleanRootFailsTheFilterWithGood) {
    TestEvent event = systemEvent();
    // The roots yield the Byte 8, Null, and a Boolean true made by a Cast. The third filter passes
    // although its element 1 is an IsNull without operands, because the root does not name that
    // element and it is never evaluated.
    for (const ContentFilterStruct& filter :
         {Filter({Element(BitwiseAnd, {Lit(Byte(12)), Lit(Byte(10))})}), Filter({Element(And, {Lit(Bool(true)), Lit(Null())})}),
          Filter({Element(Cast, {Lit(Bool(true)), Lit(NodeId(0, 1))}), Element(IsNull, {})})}) {
        bool passes = true;
        EXPECT_EQ(code(QxContentFilterEvaluator::evaluateEventFilter(filter, &event, passes)), OpcUa_Good);
        // The root's operator tells the three filters apart: only the one that starts with Cast
        // may pass.
        EXPECT_EQ(passes, filter.m_elements[0].m_filterOperator == Cast);
    }
}

// Each reachable element is evaluated once, however many operands name it.
TEST_F(ContentFilters, SharedElementsAreEvaluatedOnce) {
    std::vector<ContentFilterElementStruct> elements;
    // Elements 0 to 62 each name their successor twice. Evaluating per operand instead of per
    // element would double the work at each step and reach the last element 2 to the power of 63
    // times.
    for (int i = 0; i < 63; ++i) elements.push_back(Element(And, {El(i + 1), El(i + 1)}));
    elements.push_back(Element(GreaterThan, {Field("Severity"), Lit(Int32(500))}));
    const ContentFilterStruct filter = Filter(elements);
    TestEvent event = systemEvent();
    bool passes = false;
    EXPECT_EQ(code(QxContentFilterEvaluator::evaluateEventFilter(filter, &event, passes)), OpcUa_Good);
    EXPECT_TRUE(passes);
    // The single field read proves that the result of element 63 is reused; a second evaluation of
    // it would read Severity again.
    EXPECT_EQ(event.reads(), 1u);
}

// ---- the application's target through the callback table -------------------

NodeIdStruct s_appType;
// The address of s_appType serves as the application's opaque target handle, and the check proves
// that it arrives unchanged through the callback.
unsigned int AppType(void* target, NodeIdStruct* typeId) {
    EXPECT_EQ(target, &s_appType);
    return code(typeId->set(s_appType));
}
// Answers for one field only, a path of exactly one name, Severity, with attribute 13. The count
// is tested first, so names is not read when the path is empty.
unsigned int AppField(void*, const QualifiedNameStruct* names, unsigned int count, unsigned int attributeId,
                      ValueStruct* value) {
    if (count != 1 || attributeId != 13 || std::string(names[0].m_name) != "Severity") return OpcUa_BadNoMatch;
    value->setUInt16(700);
    return OpcUa_Good;
}

// For tests that put their own functions into the server's callback table.
class ApplicationTargets : public ContentFilters {
protected:
    // The table is global and outlives the test. Without this reset a later test would still call
    // these functions, and the test of the empty slot depends on finding it empty.
    void TearDown() override {
        s_QxServerCallbacks.m_QxSIContentFilterTargetGetTypeDefinitionId = nullptr;
        s_QxServerCallbacks.m_QxSIContentFilterTargetGetAttributeValue = nullptr;
        ContentFilters::TearDown();
    }
};

// Calls the C entry point, which reaches AppType and AppField through the table; no TestEvent
// takes part.
TEST_F(ApplicationTargets, AnswerThroughSlots38And39) {
    // Must be set before the first evaluation, because AppType hands out whatever the variable
    // holds at the time of the call.
    s_appType = Id(0, kSystemEventType);
    s_QxServerCallbacks.m_QxSIContentFilterTargetGetTypeDefinitionId = AppType;
    s_QxServerCallbacks.m_QxSIContentFilterTargetGetAttributeValue = AppField;
    const ContentFilterStruct severe = Filter({Element(GreaterThan, {Field("Severity"), Lit(Int32(500))})});
    bool passes = false;
    EXPECT_EQ(QxSEventFilterEvaluatorEvaluate(&severe, &s_appType, &passes), OpcUa_Good);
    EXPECT_TRUE(passes);

    // The root yields a number instead of a Boolean, so the call succeeds and the answer is still
    // false. The flag is set to true beforehand to show that it gets written.
    const ContentFilterStruct number = Filter({Element(Cast, {Field("Severity"), Lit(NodeId(0, 6))})});
    passes = true;
    EXPECT_EQ(QxSEventFilterEvaluatorEvaluate(&number, &s_appType, &passes), OpcUa_Good);
    EXPECT_FALSE(passes);

    // Each of the three pointers is left out once while the other two are valid, so each check is
    // proved on its own.
    EXPECT_EQ(QxSEventFilterEvaluatorEvaluate(nullptr, &s_appType, &passes), OpcUa_BadInvalidArgument);
    EXPECT_EQ(QxSEventFilterEvaluatorEvaluate(&severe, nullptr, &passes), OpcUa_BadInvalidArgument);
    EXPECT_EQ(QxSEventFilterEvaluatorEvaluate(&severe, &s_appType, nullptr), OpcUa_BadInvalidArgument);

    // Never validated: a cycle answers instead of recursing without end.
    const ContentFilterStruct cycle = Filter({Element(Not, {El(1)}), Element(Not, {El(0)})});
    // The status names the faulty element operand, and the answer is false as for any other
    // failure.
    EXPECT_EQ(QxSEventFilterEvaluatorEvaluate(&cycle, &s_appType, &passes), OpcUa_BadFilterElementInvalid);
    EXPECT_FALSE(passes);
}

// The type callback is installed but the one for field values is not, so evaluation gets past the
// type check and fails at the read.
TEST_F(ApplicationTargets, EmptySlotFailsWithItsRecord) {
    LogCapture log;
    s_appType = Id(0, kSystemEventType);
    s_QxServerCallbacks.m_QxSIContentFilterTargetGetTypeDefinitionId = AppType;
    const ContentFilterStruct severe = Filter({Element(GreaterThan, {Field("Severity"), Lit(Int32(500))})});
    bool passes = true;
    // The evaluator answers Bad here, although the proxy below answers BadInternalError for the
    // same empty slot: the proxy's status is not handed on.
    EXPECT_EQ(QxSEventFilterEvaluatorEvaluate(&severe, &s_appType, &passes), OpcUa_Bad);
    EXPECT_FALSE(passes);
    // The proxy is also called directly, to see its own status and not the one that the evaluator
    // makes of it.
    QxContentFilterTargetApiProxy proxy(&s_appType);
    ValueStruct value;
    EXPECT_EQ(code(proxy.getAttributeValue(nullptr, 0, static_cast<tagEnumAttributeId>(13), &value)),
              OpcUa_BadInternalError);
    // Empties the second slot as well, so that getTypeDefinitionId fails in the same way.
    s_QxServerCallbacks.m_QxSIContentFilterTargetGetTypeDefinitionId = nullptr;
    NodeIdStruct type;
    EXPECT_EQ(code(proxy.getTypeDefinitionId(&type)), OpcUa_BadInternalError);
    std::vector<std::string> messages;
    for (const CapturedRecord& r : log.records())
        if (r.source.rfind("QxContentFilterTargetApiProxy(", 0) == 0) messages.push_back(r.message);
    // The order follows the calls: the first record comes from the evaluation through the C entry
    // point, the second from the direct read, the third from the type query.
    EXPECT_EQ(messages, (std::vector<std::string>{"Invalid callback handle for m_QxSIContentFilterTargetGetAttributeValue!",
                                                   "Invalid callback handle for m_QxSIContentFilterTargetGetAttributeValue!",
                                                   "Invalid callback handle for m_QxSIContentFilterTargetGetTypeDefinitionId!"}));
}

// ---- validation -------------------------------------------------------------

struct Validation {
    // Status of the walk itself. It stays Good when the filter is found invalid, so it must not be
    // taken for the verdict.
    unsigned int walk;
    // The verdict on the filter: false as soon as a reached element or operand is refused.
    bool ok;
    // Holds one entry per element, by index, also for elements that the walk did not reach.
    ContentFilterResultStruct result;
};

// Validation is the walker's traversal with the validator registered as visitor. The walker gets
// the validator's address, so the validator has to live until traverse returns; only the collected
// results leave this function.
Validation Validate(const ContentFilterStruct& filter, QxContentFilterValidator::tagEnumContentFilterValidationMode mode) {
    QxContentFilterValidator validator(mode);
    QxContentFilterTreeWalker walker;
    walker.registerVisitor(&validator);
    Validation v;
    // Starts as false, so that a walk that ends early without setting it does not count as a valid
    // filter.
    v.ok = false;
    v.walk = code(walker.traverse(filter, v.result, v.ok));
    return v;
}

// Copies the counted array into a vector so that it can be compared as a whole. A count of 0 gives
// an empty vector, the form that an element without operand faults takes.
std::vector<unsigned int> OperandCodes(const ContentFilterElementResultStruct& r) {
    return std::vector<unsigned int>(r.m_operandStatusCodes, r.m_operandStatusCodes + r.m_noOfOperandStatusCodes);
}

// Each row is a filter of one element, so the fault can only be found in element 0.
TEST_F(ContentFilters, ValidatesOperatorsElementByElement) {
    struct Row {
        const char* name;
        ContentFilterElementStruct element;
        unsigned int status;
    };
    // Numbers outside the enumeration are invalid, while InView and RelatedTo are known but
    // unsupported. Fixed operators need their exact operand count; InList needs at least two and
    // accepts five.
    const Row rows[] = {
        {"operator 18", Element(18, {Lit(Int32(1))}), OpcUa_BadFilterOperatorInvalid},
        {"operator -1", Element(-1, {Lit(Int32(1))}), OpcUa_BadFilterOperatorInvalid},
        {"InView", Element(InView, {Lit(Int32(1))}), OpcUa_BadFilterOperatorUnsupported},
        {"RelatedTo", Element(RelatedTo, {Lit(Int32(1)), Lit(Int32(1)), Lit(Int32(1)), Lit(Int32(1)), Lit(Int32(1)), Lit(Int32(1))}),
         OpcUa_BadFilterOperatorUnsupported},
        {"Between with two", Element(Between, {Lit(Int32(1)), Lit(Int32(2))}), OpcUa_BadFilterOperandCountMismatch},
        {"Equals with three", Element(Equals, {Lit(Int32(1)), Lit(Int32(2)), Lit(Int32(3))}),
         OpcUa_BadFilterOperandCountMismatch},
        {"InList with one", Element(InList, {Lit(Int32(1))}), OpcUa_BadFilterOperandCountMismatch},
        {"InList with five", Element(InList, {Lit(Int32(1)), Lit(Int32(2)), Lit(Int32(3)), Lit(Int32(4)), Lit(Int32(5))}), OpcUa_Good},
        {"IsNull with none", Element(IsNull, {}), OpcUa_BadFilterOperandCountMismatch},
    };
    for (const Row& row : rows) {
        const Validation v = Validate(Filter({row.element}), QxContentFilterValidator::ContentFilterValidationMode_EventFilter);
        // A refused operator is a finding and not a failure of the walk, hence Good even for the
        // bad rows.
        EXPECT_EQ(v.walk, OpcUa_Good) << row.name;
        EXPECT_EQ(v.ok, row.status == OpcUa_Good) << row.name;
        ASSERT_EQ(v.result.m_noOfElementResults, 1u) << row.name;
        EXPECT_EQ(v.result.m_elementResults[0].m_statusCode, row.status) << row.name;
        // A fault of the operator is recorded on the element alone; no operand statuses are
        // created for it.
        EXPECT_EQ(v.result.m_elementResults[0].m_noOfOperandStatusCodes, 0u) << row.name;
    }
}

// The counterpart for operands: the element's own status stays 0 and the fault appears at the
// operand's position.
TEST_F(ContentFilters, ValidatesOperandsIntoTheirStatuses) {
    const auto event = QxContentFilterValidator::ContentFilterValidationMode_EventFilter;
    const auto query = QxContentFilterValidator::ContentFilterValidationMode_QueryFilter;
    struct Row {
        const char* name;
        QxContentFilterValidator::tagEnumContentFilterValidationMode mode;
        FilterOperandStruct operand;
        unsigned int status;
    };
    // The mode matters: an Attribute operand is refused in an event filter but checked against the
    // address space in a query filter. For this operand the validator answers
    // BadFilterOperatorInvalid, whereas the evaluator answers BadFilterOperandInvalid. The path
    // Whatever/Path is accepted, so validation does not require the field to exist.
    const Row rows[] = {
        {"Attribute in an event filter", event, Attr(0, kBaseEventType), OpcUa_BadFilterOperatorInvalid},
        {"Attribute on a Variable", query, Attr(2, 77), OpcUa_BadNotTypeDefinition},
        {"Attribute on an unknown node", query, Attr(2, 78), OpcUa_BadNodeIdUnknown},
        {"Attribute on a type", query, Attr(0, kBaseEventType), OpcUa_Good},
        {"SimpleAttribute with attribute 23", event, Field("Severity", kBaseEventType, 23), OpcUa_BadAttributeIdInvalid},
        {"SimpleAttribute of an unknown type", event, Field("Severity", 9999), OpcUa_BadNodeIdUnknown},
        {"SimpleAttribute with a bad range", query, Field("Severity", kBaseEventType, 13, "x"), OpcUa_BadIndexRangeInvalid},
        {"SimpleAttribute", event, Field("Whatever/Path", kSystemEventType), OpcUa_Good},
        {"Element to itself", event, El(0), OpcUa_BadFilterElementInvalid},
        {"Element past the end", event, El(1), OpcUa_BadFilterElementInvalid},
    };
    for (const Row& row : rows) {
        // The operand under test comes second, after a literal that is valid. The filter has a
        // single element, so index 0 is the element itself and index 1 is already past the end.
        const Validation v = Validate(Filter({Element(Equals, {Lit(Int32(1)), row.operand})}), row.mode);
        EXPECT_EQ(v.walk, OpcUa_Good) << row.name;
        EXPECT_EQ(v.ok, row.status == OpcUa_Good) << row.name;
        ASSERT_EQ(v.result.m_noOfElementResults, 1u) << row.name;
        EXPECT_EQ(v.result.m_elementResults[0].m_statusCode, 0u) << row.name;
        // Operand statuses exist only when at least one operand is bad, and then there is one for
        // each. A bad second operand gives 0 followed by its status, and a valid pair gives no
        // entries at all.
        const std::vector<unsigned int> expected =
            row.status == OpcUa_Good ? std::vector<unsigned int>{} : std::vector<unsigned int>{0u, row.status};
        EXPECT_EQ(OperandCodes(v.result.m_elementResults[0]), expected) << row.name;
    }
}

TEST_F(ContentFilters, ValidationWalksOnlyWhatElementZeroReaches) {
    const auto mode = QxContentFilterValidator::ContentFilterValidationMode_EventFilter;
    // A filter without elements is valid and yields no element results, in line with the
    // evaluator, which lets every event pass it.
    Validation empty = Validate(Filter({}), mode);
    EXPECT_EQ(empty.walk, OpcUa_Good);
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.result.m_noOfElementResults, 0u);

    // Element 1 is never reached, whatever it holds.
    Validation unreached = Validate(Filter({Element(IsNull, {Lit(Null())}), Element(18, {})}), mode);
    EXPECT_TRUE(unreached.ok);
    // The result still has an entry for element 1. It stays 0 although operator 18 would be
    // refused, so 0 does not prove that an element was checked.
    EXPECT_EQ(unreached.result.m_elementResults[1].m_statusCode, 0u);

    // Element 2 points back to element 1: its operand is marked, element 1 is not walked again.
    Validation back = Validate(Filter({Element(And, {El(1), El(2)}), Element(RelatedTo, {}),
                                       Element(Not, {El(1)})}),
                               mode);
    EXPECT_FALSE(back.ok);
    EXPECT_EQ(back.result.m_elementResults[0].m_statusCode, 0u);
    // Element 1 keeps the verdict from its one visit, which came through element 0.
    EXPECT_EQ(back.result.m_elementResults[1].m_statusCode, OpcUa_BadFilterOperatorUnsupported);
    EXPECT_EQ(back.result.m_elementResults[2].m_statusCode, 0u);
    // The reference from 2 to 1 closes no cycle and is still refused, because it points to a lower
    // index. Naming a later element more than once is allowed, as the doubling chain further down
    // shows.
    EXPECT_EQ(OperandCodes(back.result.m_elementResults[2]),
              (std::vector<unsigned int>{OpcUa_BadFilterElementInvalid}));
}

// ---- attribute collection ---------------------------------------------------

// A Query candidate of a chosen type whose browse paths all reach one node.
class FakeNode : public IQueryFilterTarget {
public:
    // The reached node is kept as a plain pointer, so the caller has to hold it for as long as
    // this object is used.
    FakeNode(const NodeIdStruct& type, QxServerBaseNode* reached) : m_reached(reached) { m_type.set(type); }
    tagEnumStatusCode getTypeDefinitionId(NodeIdStruct* typeId) const override { return typeId->set(m_type); }
    // A field read through this target fails, so a test that gets a value must have taken it from
    // the reached node.
    tagEnumStatusCode getAttributeValue(const QualifiedNameStruct*, unsigned int, tagEnumAttributeId,
                                        ValueStruct*) const override {
        return QxStatus(OpcUa_BadNotImplemented);
    }
    // Points into this object, so the address is valid only while the object lives.
    const NodeIdStruct* getNodeIdAddress2() const override { return &m_type; }
    // The path is ignored and the same node is appended every time; the list is not cleared first.
    tagEnumStatusCode translateBrowsePath(const RelativePathStruct&,
                                          std::list<KwCmnPointer<QxServerBaseNode>>& targets) const override {
        targets.push_back(m_reached);
        return QxStatus(OpcUa_Good);
    }
    QxServerBaseNode* simpleTranslateBrowsePath(const QualifiedNameStruct*, unsigned int) const override {
        return m_reached;
    }
    // This target offers no browsing, so code that tried to follow references from it would get an
    // error instead of an empty result.
    tagEnumStatusCode findFirstNode(tagEnumBrowseDirection, const NodeIdStruct*, bool, unsigned int,
                                    ServerReferenceFindData*) const override {
        return QxStatus(OpcUa_BadNotImplemented);
    }
    tagEnumStatusCode findNextNode(ServerReferenceFindData*) const override { return QxStatus(OpcUa_BadNotImplemented); }

private:
    NodeIdStruct m_type;
    QxServerBaseNode* m_reached;
};

TEST_F(ContentFilters, CollectorGathersEachAttributeOnce) {
    // Elements 1 and 2 hold three operands that read from the target, two fields and one Attribute
    // operand, and all of them lead to the same attribute of the same node. Element 3 is not named
    // by the root, so the walk leaves it out.
    const ContentFilterStruct filter =
        Filter({Element(And, {El(1), El(2)}), Element(IsNull, {Field("Severity", kBaseEventType)}),
                Element(Equals, {Field("Severity", kBaseEventType), Attr(0, kBaseEventType, 13)}),
                Element(IsNull, {Field("Severity", kAuditEventType)})});
    QxContentFilterAttributeCollector collector;
    QxContentFilterTreeWalker walker;
    walker.registerVisitor(&collector);
    FakeNode system(Id(0, kSystemEventType), m_variable.get());
    // The target has to be set before the walk; without one, a visit answers BadInvalidArgument,
    // as the end of this test shows.
    collector.setTarget(&system);
    ContentFilterResultStruct result;
    bool ok = false;
    EXPECT_EQ(code(walker.traverse(filter, result, ok)), OpcUa_Good);
    EXPECT_TRUE(ok);
    // Three operands, one entry. The assertion also protects the access to the first entry below.
    ASSERT_EQ(collector.getAttributesToRead().size(), 1u);
    // What is collected is the node that the path reaches, 77 in namespace 2, and not the type
    // that the operand names.
    EXPECT_TRUE(collector.getAttributesToRead().begin()->m_nodeId == Id(2, 77));

    // A target of another type: that operand answers Bad and adds nothing.
    QxContentFilterAttributeCollector other;
    // This target is of the base type, while element 3 asks for the audit type. A supertype does
    // not satisfy an operand that names one of its subtypes.
    FakeNode audit(Id(0, kBaseEventType), m_variable.get());
    other.setTarget(&audit);
    std::map<unsigned int, tagEnumStatusCode> operands;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    // Visited directly, because the walker would never come to element 3.
    EXPECT_EQ(code(other.visit(3, filter, status, operands)), OpcUa_Bad);
    EXPECT_TRUE(other.getAttributesToRead().empty());
    QxContentFilterAttributeCollector untargeted;
    EXPECT_EQ(code(untargeted.visit(1, filter, status, operands)), OpcUa_BadInvalidArgument);
}

// Query filters read Attribute operands from the nodes that the path reaches.
TEST_F(ContentFilters, QueryFiltersReadAttributeOperands) {
    // Shortens the calls below to filter, target and value, with the mode fixed to query filters.
    const auto query = [](const ContentFilterStruct& filter, const IContentFilterTarget* target, ValueStruct& value) {
        return code(QxContentFilterEvaluator::evaluate(QxContentFilterEvaluator::EvaluationMode_QueryFilter, filter,
                                                       target, value));
    };
    FakeNode system(Id(0, kSystemEventType), m_variable.get());
    ValueStruct value;
    // Attribute 1 of the reached node is compared with a NodeId literal. FakeNode implements no
    // attribute reads, so the value can only come from the node itself.
    EXPECT_EQ(query(Filter({Element(Equals, {Attr(0, kBaseEventType, 1), Lit(NodeId(2, 77))})}), &system, value),
              OpcUa_Good);
    EXPECT_TRUE(value == Bool(true));

    // A condition branch reports its trunk's NodeId.
    KwCmnPointer<QxServerCondition> trunk(new QxServerCondition());
    trunk->m_nodeId.setNumeric_API(2, 90);
    KwCmnPointer<QxServerCondition> branch(new QxServerCondition());
    branch->m_nodeId.setNumeric_API(2, 91);
    // The branch has its own NodeId 91, so finding 90 below proves that the trunk was asked.
    branch->setTrunk(trunk.get());
    FakeNode onBranch(Id(0, kSystemEventType), branch.get());
    EXPECT_EQ(query(Filter({Element(Equals, {Attr(0, kBaseEventType, 1), Lit(NodeId(2, 90))})}), &onBranch, value),
              OpcUa_Good);
    EXPECT_TRUE(value == Bool(true));

    // A target of another type: Null; a Variable or an unknown node as the type: Bad.
    FakeNode base(Id(0, kBaseEventType), m_variable.get());
    // The operand asks for a system type but the target is only of the base type. That counts as
    // no value rather than an error, so IsNull is true with Good.
    EXPECT_EQ(query(Filter({Element(IsNull, {Attr(0, kSystemEventType, 1)})}), &base, value), OpcUa_Good);
    EXPECT_TRUE(value == Bool(true));
    // Validation tells the two cases apart as BadNotTypeDefinition and BadNodeIdUnknown; the
    // evaluator answers Bad for both.
    EXPECT_EQ(query(Filter({Element(IsNull, {Attr(2, 77, 1)})}), &system, value), OpcUa_Bad);
    EXPECT_EQ(query(Filter({Element(IsNull, {Attr(2, 78, 1)})}), &system, value), OpcUa_Bad);
    // An event target is no node.
    TestEvent event = systemEvent();
    EXPECT_EQ(query(Filter({Element(IsNull, {Attr(0, kBaseEventType, 1)})}), &event, value), OpcUa_BadInternalError);

    bool passes = false;
    // The flag starts as false, so the empty filter has to set it to true.
    EXPECT_EQ(code(QxContentFilterEvaluator::evaluateQueryFilter(Filter({}), &system, passes)), OpcUa_Good);
    EXPECT_TRUE(passes);
}

// ---- hostile filters ----------------------------------------------------------

double Milliseconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs a filter through validation and evaluation as a server would, and requires both to succeed
// with the expected answer.
void ValidateAndEvaluate(const char* name, const ContentFilterStruct& filter, TestEvent& event, bool expected) {
    Validation v;
    const double validation = Milliseconds([&] { v = Validate(filter, QxContentFilterValidator::ContentFilterValidationMode_EventFilter); });
    EXPECT_EQ(v.walk, OpcUa_Good) << name;
    EXPECT_TRUE(v.ok) << name;
    // Set to the opposite of the expected answer, so a run that never writes it fails.
    bool passes = !expected;
    unsigned int status = 0;
    const double evaluation =
        Milliseconds([&] { status = code(QxContentFilterEvaluator::evaluateEventFilter(filter, &event, passes)); });
    EXPECT_EQ(status, OpcUa_Good) << name;
    EXPECT_EQ(passes, expected) << name;
    // The times are printed and not compared with a limit, so no slow machine fails the test by
    // them. A cost that grows faster than the filter shows as a run that takes far too long.
    std::printf("[ timing ] %s: validation %.1f ms, evaluation %.1f ms\n", name, validation, evaluation);
}

TEST_F(ContentFilters, HostileFiltersCostTheirSize) {
    TestEvent event = systemEvent();
    {
        // The shape of the shared elements test, now with a literal at the end and with validation
        // as well. Without reuse of results either step would need about 2 to the power of 63
        // visits.
        std::vector<ContentFilterElementStruct> elements;
        for (int i = 0; i < 63; ++i) elements.push_back(Element(And, {El(i + 1), El(i + 1)}));
        elements.push_back(Element(IsNull, {Lit(Null())}));
        ValidateAndEvaluate("doubling chain of 64 elements", Filter(elements), event, true);
    }
    {
        // A chain this deep also tests the stack: one nested call per element would mean 100000
        // frames. The last element is true and 99999 negations stand before it, an odd number, so
        // the expected answer is false.
        const unsigned int n = 100000;
        std::vector<ContentFilterElementStruct> elements;
        elements.reserve(n);
        // The bound leaves out the last index, so that every Not names an element that exists and
        // the final element, number 99999, ends the chain.
        for (unsigned int i = 0; i + 1 < n; ++i) elements.push_back(Element(Not, {El(i + 1)}));
        elements.push_back(Element(IsNull, {Lit(Null())}));
        // n - 1 negations of true.
        ValidateAndEvaluate("chain of 100000 elements", Filter(elements), event, (n - 1) % 2 == 0);
    }
    {
        // Severity comes first as the value to find, followed by the literals 0 to 99998. The
        // match is the literal 700, which is operand 701 when counting from 0.
        std::vector<FilterOperandStruct> operands;
        operands.push_back(Field("Severity"));
        for (int i = 0; i < 99999; ++i) operands.push_back(Lit(Int32(i)));
        ValidateAndEvaluate("InList of 100000 operands", Filter({Element(InList, operands)}), event, true);
    }
}

}  // namespace

}  // namespace contentfilter_test
