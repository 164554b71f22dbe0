/*
 * Exercises the array members and structured fields of the value classes: appends, copies, views,
 * null arguments and exhausted memory. An owning object holds a C record. An Inner view is
 * attached to that record with initInner, so a change through one has to show in the other, while
 * a copied object or a returned vector has to stand apart. Sources are often altered after a set
 * or an append, so that shared storage would show as a wrong number. The last test hands its
 * appends to ExpectFailuresKeepTheArray, which relies on the allocator of the fixture.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/values/argument.h"
#include "api/values/attributeoperand.h"
#include "api/values/browsedescription.h"
#include "api/values/browsepath.h"
#include "api/values/browsepathresult.h"
#include "api/values/browseresult.h"
#include "api/values/callmethodrequest.h"
#include "api/values/callmethodresult.h"
#include "api/values/elementoperand.h"
#include "api/values/filteroperand.h"
#include "api/values/literaloperand.h"
#include "api/values/readvalueid.h"
#include "api/values/referencedescription.h"
#include "api/values/relativepath.h"
#include "api/values/simpleattributeoperand.h"
#include "api/values/viewdescription.h"
#include "api/values/writevalue.h"
#include "api/array_failures.h"
#include "capi/nth_allocation.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/argumentstruct.h"
#include "core/types/servicestructs.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "test_status.h"

namespace arraymembers_test {

using namespace Velquin;

// The installed allocator counts (nothing may be left) and fails on demand;
// the struct lock and the text manager exist as QxInit makes them.
class ArrayMembers : public NthAllocation::Fixture {};

// The statics up as QxInit makes them, for the translations of display names.
class ArrayMembersUp : public StackTest::Fixture {
protected:
    // The instance pointer is nulled before init so that nothing left by an earlier test is taken
    // for a live root. A failed init ends here through ASSERT and the test body is skipped, but
    // TearDown still runs.
    void SetUp() override {
        QxServerAddressSpaceRoot::m_instance = nullptr;
        ASSERT_EQ(code(::Statics::init()), 0u);
    }
    // Undoes SetUp in reverse: the address space root goes first, while the statics are still up,
    // then the pointer is nulled for the next test, and the statics go down last.
    void TearDown() override {
        QxServerAddressSpaceRoot::destroy();
        QxServerAddressSpaceRoot::m_instance = nullptr;
        ::Statics::uninit();
    }
};

Value doubleValue(double d) {
    Value v;
    v.setDouble(d);
    return v;
}

// Builds the element with the fixed namespace index 2, so two calls with the same name and flag
// give equal elements. The tests rely on this when they compare a stored element with its source.
RelativePathElement element(const std::string& name, bool inverse = false) {
    RelativePathElement e;
    e.getTargetName()->setNameAndIndex(name, 2);
    e.setIsInverse(inverse);
    return e;
}

TEST_F(ArrayMembers, CallMethodRequestAppendsIndependentCopies) {
    CallMethodRequest request;
    EXPECT_EQ(request.getInputArgumentCount(), 0u);
    EXPECT_TRUE(request.getInputArguments().empty());
    Value a = doubleValue(2.5);
    ASSERT_EQ(code(request.addInputArgument(&a)), 0u);
    ASSERT_EQ(request.getInputArgumentCount(), 1u);
    EXPECT_EQ(request.getInputArgument(0)->getDouble(), 2.5);
    ASSERT_EQ(code(request.addInputArgument(&a)), 0u);
    ASSERT_EQ(request.getInputArgumentCount(), 2u);
    // The same source was appended twice. Equality is checked before the writes below, which then
    // show that equal content does not mean shared content.
    EXPECT_TRUE(*request.getInputArgument(0) == *request.getInputArgument(1));
    // Each element is its own: a write through the first view, or to the source, leaves the rest.
    request.getInputArgument(0)->setDouble(7.0);
    a.setDouble(9.0);
    // By now element 0 holds 7.0 and the source 9.0, so a shared slot would read as one of those
    // instead of 2.5.
    EXPECT_EQ(request.getInputArgument(1)->getDouble(), 2.5);
    // The vector is built from the array as it stands: copies[0] already shows the 7.0 written
    // through the view. The 1.0 then written to copies[1] must not travel back.
    std::vector<Value> copies = request.getInputArguments();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].getDouble(), 7.0);
    copies[1].setDouble(1.0);
    EXPECT_EQ(request.getInputArgument(1)->getDouble(), 2.5);
    // A null argument is answered with a status and must not add an empty element: the count stays
    // 2.
    EXPECT_EQ(code(request.addInputArgument(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(request.getInputArgumentCount(), 2u);
}

TEST_F(ArrayMembers, ViewAppendsLandInTheOwnersRecord) {
    CallMethodRequest request;
    InnerCallMethodRequest view;
    // The view is attached to the record inside request and makes no copy of it. The owner itself
    // appends nothing in this test, so its count of 2 below can only come from the shared record.
    view.initInner(static_cast<CallMethodRequestStruct*>(request.getInternHandle()));
    const Value a = doubleValue(1.5);
    ASSERT_EQ(code(view.addInputArgument(&a)), 0u);
    ASSERT_EQ(code(view.addInputArgument(&a)), 0u);
    ASSERT_EQ(view.getInputArgumentCount(), 2u);
    EXPECT_EQ(request.getInputArgumentCount(), 2u);
    // The element view's handle is the address of slot 1 in the record's array, so it points into
    // the block and is no copy. An append may replace that block.
    EXPECT_EQ(view.getInputArgument(1)->getInternHandle(),
              &static_cast<CallMethodRequestStruct*>(request.getInternHandle())->m_inputArguments[1]);
    // The view grows the record under the struct lock, as the core changes records.
    NthAllocation::underStructLock = 0;
    // The counter was zeroed just before, so a value above 0 afterwards stems from this append
    // alone. The lock must also be given back on return, which the ownership check after it
    // covers.
    ASSERT_EQ(code(view.addInputArgument(&a)), 0u);
    EXPECT_GT(NthAllocation::underStructLock.load(), 0);
    EXPECT_FALSE(s_structAccessSync->isOwnedByCurrentThread());
    // The owner is copied after its record grew behind its back. The copy must hold all 3
    // elements, so copying has to go by the record and not by a count the owner remembered.
    const CallMethodRequest later(request);
    ASSERT_EQ(later.getInputArgumentCount(), 3u);
    EXPECT_EQ(later.getInputArgument(1)->getDouble(), 1.5);

    BrowsePath path;
    const RelativePathElement first = element("Objects");
    // The returned path is a view of the part nested in the BrowsePath. What is appended through
    // it belongs to the BrowsePath and has to come along when that is copied below.
    IRelativePath* relative = path.getRelativePath();
    ASSERT_EQ(code(relative->addElement(&first)), 0u);
    EXPECT_EQ(relative->getElementCount(), 1u);
    EXPECT_EQ(relative->getElement(0)->compare(first), 0);
    const BrowsePath copy(path);
    ASSERT_EQ(copy.getRelativePath()->getElementCount(), 1u);
    EXPECT_EQ(copy.getRelativePath()->getElement(0)->compare(first), 0);
}

// An element view of the very array appended to stays readable while the
// block it lies in is replaced (ASan sees a read of the freed block).
TEST_F(ArrayMembers, AppendingAnElementOfTheSameArray) {
    BrowsePath path;
    IRelativePath* relative = path.getRelativePath();
    const RelativePathElement first = element("Objects");
    ASSERT_EQ(code(relative->addElement(first)), 0u);
    // The argument is evaluated before the call and refers to slot 0 of the present block. The
    // append therefore has to finish copying from it before that block is given back, or element 1
    // would be read from freed memory.
    ASSERT_EQ(code(relative->addElement(relative->getElement(0))), 0u);
    ASSERT_EQ(relative->getElementCount(), 2u);
    EXPECT_EQ(relative->getElement(1)->compare(first), 0);

    SimpleAttributeOperand operand;
    InnerSimpleAttributeOperand view;
    view.initInner(static_cast<SimpleAttributeOperandStruct*>(operand.getInternHandle()));
    ASSERT_EQ(code(view.addBrowsePath(QualifiedName("EventType", 0))), 0u);
    // The same case for the view class and for names as elements: the argument again lies in the
    // array that is being replaced.
    ASSERT_EQ(code(view.addBrowsePath(view.getBrowsePath(0))), 0u);
    ASSERT_EQ(view.getBrowsePathCount(), 2u);
    EXPECT_EQ(view.getBrowsePath(1)->getName(), "EventType");
}

TEST_F(ArrayMembers, SetRelativePathRebuildsTheElementViews) {
    BrowsePath path;
    ASSERT_EQ(code(path.getRelativePath()->addElement(element("Old"))), 0u);
    RelativePath three;
    for (const char* name : {"A", "B", "C"}) ASSERT_EQ(code(three.addElement(element(name))), 0u);
    // Setting replaces and does not append: one old element and three new ones must give 3, not 4.
    ASSERT_EQ(code(path.setRelativePath(three)), 0u);
    ASSERT_EQ(path.getRelativePath()->getElementCount(), 3u);
    // Index 2 did not exist while the path held only "Old", so this read works only if the element
    // views were made anew for the longer array.
    EXPECT_EQ(path.getRelativePath()->getElement(2)->getTargetName()->getName(), "C");
    // Null is refused before anything is dropped, so the three elements are still there
    // afterwards. Emptying the path takes clear, as below.
    EXPECT_EQ(code(path.setRelativePath(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(path.getRelativePath()->getElementCount(), 3u);
    path.clear();
    EXPECT_EQ(path.getRelativePath()->getElementCount(), 0u);
}

TEST_F(ArrayMembers, RelativePathAppendFormsAgreeAndCopiesAreIndependent) {
    RelativePath byPointer;
    RelativePath byReference;
    const RelativePathElement a = element("A");
    // The inverse flag differs from that of a, so the checks below also notice an append that
    // loses the flag or swaps the two elements.
    const RelativePathElement b = element("B", true);
    ASSERT_EQ(code(byPointer.addElement(&a)), 0u);
    ASSERT_EQ(code(byPointer.addElement(&b)), 0u);
    ASSERT_EQ(code(byReference.addElement(a)), 0u);
    ASSERT_EQ(code(byReference.addElement(b)), 0u);
    // One path was filled through the pointer form and the other through the reference form.
    // Equality holds only if both store the same fields in the same order.
    EXPECT_TRUE(byPointer == byReference);
    std::vector<RelativePathElement> elements = byPointer.getElements();
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].getTargetName()->getName(), "A");
    EXPECT_TRUE(elements[1].getIsInverse());
    // The rename reaches a nested string of the copied element. The path must still answer "A", so
    // the vector's elements need their own strings and not just their own structs.
    elements[0].getTargetName()->setName("Changed");
    EXPECT_EQ(byPointer.getElement(0)->getTargetName()->getName(), "A");
}

TEST_F(ArrayMembers, BrowseDescriptionDefaultsAndFields) {
    BrowseDescription description;
    // A fresh description has zero in its enum and mask fields and null node ids, so a caller may
    // set only the fields it needs.
    EXPECT_EQ(static_cast<unsigned int>(description.getBrowseDirection()), 0u);
    EXPECT_FALSE(description.getIncludeSubtypes());
    EXPECT_EQ(description.getNodeClassMask(), 0u);
    EXPECT_EQ(description.getResultMask(), 0u);
    EXPECT_TRUE(description.getNodeId()->isNull());
    EXPECT_TRUE(description.getReferenceTypeId()->isNull());
    description.setResultMask(63);
    EXPECT_EQ(description.getResultMask(), 63u);
    ASSERT_EQ(code(description.setNodeId(NodeId(0, 85))), 0u);
    // The refused null must leave the node id set one line before, which the comparison after it
    // confirms.
    EXPECT_EQ(code(description.setNodeId(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(*description.getNodeId() == NodeId(0, 85));
}

TEST_F(ArrayMembersUp, ReferenceDescriptionCopyIsIndependent) {
    ReferenceDescription first;
    first.getReferenceTypeId()->setNumeric(0, 35);
    first.setIsForward(true);
    first.getNodeId()->setNumeric(2, 7);
    first.getBrowseName()->setNameAndIndex("Motor", 2);
    ASSERT_EQ(code(first.getDisplayName()->defineTranslation("Motor", "en")), 0u);
    first.setNodeClass(1);
    first.getTypeDefinition()->setNumeric(0, 58);
    EXPECT_TRUE(first.getIsForward());
    EXPECT_EQ(first.getNodeClass(), 1u);
    EXPECT_EQ(first.getBrowseName()->getName(), "Motor");
    // Every field was given a value before copying, so a field the copy constructor missed would
    // make the comparison differ from 0.
    ReferenceDescription copy(first);
    EXPECT_EQ(copy.compare(first), 0);
    // Only the copy's display name changes. The comparison must notice that single field, and the
    // first object must keep "Motor", which shows that the text is not shared.
    ASSERT_EQ(code(copy.setDisplayName(LocalizedText("Pump", "en"))), 0u);
    EXPECT_NE(copy.compare(first), 0);
    EXPECT_EQ(first.getDisplayName()->getText(), "Motor");
}

TEST_F(ArrayMembers, BrowseResultFields) {
    BrowseResult result;
    const unsigned char bytes[] = {1, 2, 3, 4};
    const ByteString point(4, bytes);
    ASSERT_EQ(code(result.setContinuationPoint(point)), 0u);
    ByteString back = result.getContinuationPoint();
    EXPECT_TRUE(back == point);
    // The getter returns a ByteString by value with bytes of its own: after 9 is written into this
    // one, a second call still has to give 1 as the first byte.
    back.getDataPointer()[0] = 9;
    EXPECT_EQ(result.getContinuationPoint().getDataPointer()[0], 1);
    // The four codes differ in their top two bits (00, 10, 01, 11). Each must come back unchanged,
    // with no bits masked off on the way through the setter and getter.
    for (unsigned int status : {0u, 0x80340000u, 0x40000000u, 0xC0000000u}) {
        result.setStatusCode(QxStatus(status));
        EXPECT_EQ(code(result.getStatusCode()), status);
    }
    ReferenceDescription reference;
    reference.setNodeClass(2);
    ASSERT_EQ(code(result.addReference(&reference)), 0u);
    // The same object is reused for the second append. The array must then hold 2 and 4; had it
    // kept a reference to the source, both elements would read 4.
    reference.setNodeClass(4);
    ASSERT_EQ(code(result.addReference(&reference)), 0u);
    ASSERT_EQ(result.getReferenceCount(), 2u);
    const std::vector<ReferenceDescription> references = result.getReferences();
    ASSERT_EQ(references.size(), 2u);
    EXPECT_EQ(references[0].getNodeClass(), 2u);
    EXPECT_EQ(result.getReference(1)->getNodeClass(), 4u);

    BrowsePathResult pathResult;
    BrowsePathTarget target;
    // The largest 32-bit value shows that the index stays unsigned and is not narrowed on its way
    // into the record and back.
    target.setRemainingPathIndex(0xFFFFFFFFu);
    ASSERT_EQ(code(pathResult.addTarget(&target)), 0u);
    ASSERT_EQ(pathResult.getTargetCount(), 1u);
    EXPECT_EQ(pathResult.getTarget(0)->getRemainingPathIndex(), 0xFFFFFFFFu);
    EXPECT_EQ(pathResult.getTargets().size(), 1u);
}

TEST_F(ArrayMembers, ReadValueIdAndWriteValue) {
    const ReadValueId read(NodeId(2, "Motor.Speed"), static_cast<tagEnumAttributeId>(13));
    // The object is const, and the cast is there only to call the accessor; the node id it returns
    // is compared and not changed.
    EXPECT_TRUE(*const_cast<ReadValueId&>(read).getNodeId() == NodeId(2, "Motor.Speed"));
    EXPECT_EQ(static_cast<unsigned int>(read.getAttributeId()), 13u);
    EXPECT_EQ(read.getIndexRange()->getDimensions(), 0u);

    WriteValue write;
    DataValue value;
    value.getValue()->setDouble(2.5);
    ASSERT_EQ(code(write.setValue(value)), 0u);
    // Both getters must return the same pointer: they are two names for one member, so a value set
    // under either name is seen under the other.
    EXPECT_EQ(write.getDataValue(), write.getValue());
    EXPECT_EQ(write.getDataValue()->getValue()->getDouble(), 2.5);
    // Storing an empty DataValue replaces the former double entirely, and the type falls back to 0
    // instead of keeping the old content.
    ASSERT_EQ(code(write.setDataValue(DataValue())), 0u);
    EXPECT_EQ(static_cast<int>(write.getValue()->getValue()->getDataType()), 0);
    // The write goes through two nested views into the record of write itself, so the copy made
    // next has to contain the 4 to compare equal.
    write.getValue()->getValue()->setInt32(4);
    const WriteValue copy(write);
    EXPECT_TRUE(const_cast<WriteValue&>(copy) == write);
}

// Rank and dimensions follow each other, step after step on one argument.
TEST_F(ArrayMembers, ArgumentRankAndDimensions) {
    Argument argument;
    EXPECT_EQ(argument.getValueRank(), 0);
    EXPECT_TRUE(argument.getArrayDimensions().empty());
    struct Step {
        std::function<tagEnumStatusCode(Argument&)> change;
        int rank;
        std::vector<unsigned int> dimensions;
    };
    // Setting dimensions makes the rank their number, and an empty list makes it -1. Setting a
    // rank that matches the present dimensions keeps them, another positive rank gives that many
    // zeros, and a negative rank empties them. The order matters: rank 2 keeps {2, 3} in the
    // second step because the first step set them, but gives {0, 0} after rank 3.
    const std::vector<Step> steps = {
        {[](Argument& a) { return a.setArrayDimensions({2, 3}); }, 2, {2, 3}},
        {[](Argument& a) { return a.setValueRank(2); }, 2, {2, 3}},
        {[](Argument& a) { return a.setValueRank(1); }, 1, {0}},
        {[](Argument& a) { return a.setValueRank(-1); }, -1, {}},
        {[](Argument& a) { return a.setValueRank(3); }, 3, {0, 0, 0}},
        {[](Argument& a) { return a.setValueRank(2); }, 2, {0, 0}},
        {[](Argument& a) { return a.setArrayDimensions({}); }, -1, {}},
        {[](Argument& a) { return a.setValueRank(-3); }, -3, {}},
        {[](Argument& a) { return a.setArrayDimensions({5}); }, 1, {5}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(code(steps[i].change(argument)), 0u) << "step " << i;
        EXPECT_EQ(argument.getValueRank(), steps[i].rank) << "step " << i;
        // Dimensions are compared along with the rank after every step, since a step that leaves
        // one of the two behind would spoil the start of the next.
        EXPECT_EQ(argument.getArrayDimensions(), steps[i].dimensions) << "step " << i;
    }
    argument.setName("Speed");
    EXPECT_EQ(argument.getName(), "Speed");
    argument.setName("");
    EXPECT_EQ(argument.getName(), "");
    // The record's field is null here although getName just answered with a string, so code that
    // reads m_name straight from the record has to allow for null.
    EXPECT_EQ(static_cast<ArgumentStruct*>(argument.getInternHandle())->m_name, nullptr);
}

TEST_F(ArrayMembers, ArgumentDimensionsWithoutMemory) {
    Argument argument;
    ASSERT_EQ(code(argument.setArrayDimensions({2, 3})), 0u);
    // With 0 the very first allocation fails, so the new dimensions cannot be stored at all.
    NthAllocation::failAfter = 0;
    EXPECT_EQ(code(argument.setArrayDimensions({4, 5, 6})), OpcUa_BadOutOfMemory);
    // Failing is switched off at once, because the reads below and the clean-up of the test may
    // allocate too.
    NthAllocation::failAfter = -1;
    // Unlike an append, this setter does not keep the old state: {2, 3} is gone and the argument
    // ends with rank -1 and no dimensions. The two still agree with each other, which is the rule
    // that counts here.
    EXPECT_EQ(argument.getValueRank(), -1);
    EXPECT_TRUE(argument.getArrayDimensions().empty());
}

TEST_F(ArrayMembers, CallMethodResultReadsWhatTheLibraryFilled) {
    const CallMethodResult empty;
    EXPECT_EQ(code(empty.getStatusCode()), 0u);
    EXPECT_TRUE(empty.getInputArgumentResults().empty());
    EXPECT_TRUE(empty.getInputArgumentDiagnosticInfos().empty());
    EXPECT_TRUE(empty.getOutputArguments().empty());

    CallMethodResult result;
    auto* record = static_cast<CallMethodResultStruct*>(result.getInternHandle());
    // The array comes from the library's allocator and is never freed in this test: once stored in
    // the record it belongs to result, which has to release it for the fixture's count to come out
    // even.
    record->m_inputArgumentResults = static_cast<unsigned int*>(QxAllocateMemory(3 * sizeof(unsigned int)));
    ASSERT_NE(record->m_inputArgumentResults, nullptr);
    const std::vector<unsigned int> codes = {0u, 0x80740000u, 0x80AB0000u};
    for (size_t i = 0; i < codes.size(); ++i) record->m_inputArgumentResults[i] = codes[i];
    // The count is set by hand along with the pointer, since the getter can know the length only
    // from this field. It must match the 3 elements allocated above.
    record->m_noOfInputArgumentResults = 3;
    record->m_statusCode = 0x80AB0000u;
    std::vector<unsigned int> read;
    for (tagEnumStatusCode status : result.getInputArgumentResults()) read.push_back(code(status));
    EXPECT_EQ(read, codes);
    EXPECT_EQ(code(result.getStatusCode()), 0x80AB0000u);
    // Two diagnostic infos, as a decoded response leaves them.
    auto* infos = static_cast<DiagnosticInfoStruct*>(QxAllocateMemoryInitialized(2 * sizeof(DiagnosticInfoStruct)));
    ASSERT_NE(infos, nullptr);
    // Zeroed memory would leave 0 in these fields, which is a valid index into a string table. In
    // OPC UA -1 means that there is no such string.
    for (unsigned int i = 0; i < 2; ++i) infos[i].m_namespaceUri = infos[i].m_symbolicId = infos[i].m_locale = -1;
    // Only the second info gets a status, so the check on copies[1] fails if the array is read
    // with a wrong stride or only its first element is copied.
    infos[1].m_innerStatusCode = QxStatus(0x80740000u);
    record->m_inputArgumentDiagnosticInfos = infos;
    record->m_noOfInputArgumentDiagnosticInfos = 2;
    // The result was constructed while its record was empty. Its members are set up again only
    // after the pointer and count of the infos are in place, so they match the record before the
    // infos are read.
    result.initMembers();
    InnerCallMethodResult view;
    view.initInner(record);
    EXPECT_EQ(view.getInputArgumentResults().size(), 3u);
    // Runs the same checks on the vector from the owner and the one from the view, as both read
    // the one record.
    for (const std::vector<DiagnosticInfo>& copies :
         {result.getInputArgumentDiagnosticInfos(), view.getInputArgumentDiagnosticInfos()}) {
        ASSERT_EQ(copies.size(), 2u);
        EXPECT_EQ(code(copies[1].getInnerStatusCode()), 0x80740000u);
    }
    const Value out = doubleValue(3.0);
    ASSERT_EQ(code(view.addOutputArgument(&out)), 0u);
    // The index goes through at(), so an append that stored nothing ends in an exception and not
    // in a read past the end.
    EXPECT_EQ(view.getOutputArguments().at(0).getDouble(), 3.0);
}

TEST_F(ArrayMembers, FilterOperandHoldsOneKind) {
    FilterOperand holder;
    EXPECT_EQ(static_cast<unsigned int>(holder.getType()), 0u);
    LiteralOperand literal(doubleValue(4.0));
    // An empty holder has no literal to give. It answers with a status and leaves the caller's
    // operand alone, which still holds 4.0.
    EXPECT_EQ(code(holder.getLiteralOperand(literal)), OpcUa_BadInvalidState);
    EXPECT_EQ(literal.getValue()->getDouble(), 4.0);

    ElementOperand element;
    element.setIndex(2);
    ASSERT_EQ(code(holder.setElementOperand(element)), 0u);
    EXPECT_EQ(static_cast<unsigned int>(holder.getType()), 2u);
    ElementOperand back;
    ASSERT_EQ(code(holder.getElementOperand(back)), 0u);
    EXPECT_EQ(back.getIndex(), 2u);

    Value seven;
    seven.setInt32(7);
    LiteralOperand literalSeven(&seven);
    // Setting another kind drops the one held before: the type goes from 2 to 1, and asking for
    // the element operand is refused from here on.
    ASSERT_EQ(code(holder.setLiteralOperand(&literalSeven)), 0u);
    EXPECT_EQ(static_cast<unsigned int>(holder.getType()), 1u);
    // The value 5 differs from the 2 read earlier, so the check shows that the refused call did
    // not write its output, neither with the old index nor with a default.
    back.setIndex(5);
    EXPECT_EQ(code(holder.getElementOperand(back)), OpcUa_BadInvalidState);
    EXPECT_EQ(back.getIndex(), 5u);
    // The holder keeps its own copy.
    literalSeven.getValue()->setInt32(8);
    LiteralOperand held;
    ASSERT_EQ(code(holder.getLiteralOperand(held)), 0u);
    EXPECT_EQ(held.getValue()->getInt32(), 7);
    // A refused null must not empty the holder first: the type is still 1, that of the literal.
    EXPECT_EQ(code(holder.setAttributeOperand(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(static_cast<unsigned int>(holder.getType()), 1u);

    // Two names are used so that the way into the holder and out again is checked for the order of
    // the array as well as its length.
    SimpleAttributeOperand select;
    ASSERT_EQ(code(select.addBrowsePath(QualifiedName("EventType", 0))), 0u);
    ASSERT_EQ(code(select.addBrowsePath(QualifiedName("Severity", 0))), 0u);
    ASSERT_EQ(code(holder.setSimpleAttributeOperand(select)), 0u);
    SimpleAttributeOperand selectBack;
    ASSERT_EQ(code(holder.getSimpleAttributeOperand(selectBack)), 0u);
    EXPECT_EQ(selectBack.getBrowsePathCount(), 2u);
    const std::vector<QualifiedName> names = selectBack.getBrowsePath();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].getName(), "EventType");
    EXPECT_EQ(names[1].getName(), "Severity");

    // The copy is taken while the holder has a simple attribute operand, type 4. Only afterwards
    // is the holder cleared, which brings its type back to 0.
    const FilterOperand copy(holder);
    EXPECT_EQ(static_cast<unsigned int>(copy.getType()), 4u);
    holder.clear();
    EXPECT_EQ(static_cast<unsigned int>(holder.getType()), 0u);
}

TEST_F(ArrayMembers, LiteralAndAttributeOperands) {
    LiteralOperand literal(doubleValue(1.25));
    EXPECT_EQ(literal.getValue()->getDouble(), 1.25);
    // The literal is changed through its view before it is copied, so the copy must hold the
    // present 2.0 and not the 1.25 given to the constructor.
    literal.getValue()->setDouble(2.0);
    const LiteralOperand copy(literal);
    EXPECT_EQ(copy.getValue()->getDouble(), 2.0);

    AttributeOperand attribute;
    attribute.setAlias("pump");
    EXPECT_EQ(attribute.getAlias(), "pump");
    RelativePath path;
    ASSERT_EQ(code(path.addElement(element("Speed"))), 0u);
    InnerAttributeOperand view;
    view.initInner(static_cast<AttributeOperandStruct*>(attribute.getInternHandle()));
    // The path is set through the view only. The owner is asked for its element count at the end
    // and must see the 1 element in the shared record.
    ASSERT_EQ(code(view.setBrowsePath(path)), 0u);
    ASSERT_EQ(view.getBrowsePath()->getElementCount(), 1u);
    EXPECT_EQ(view.getBrowsePath()->getElement(0)->getTargetName()->getName(), "Speed");
    EXPECT_EQ(attribute.getBrowsePath()->getElementCount(), 1u);
}

// Null arguments of structured setters, appends and kind setters are refused and change nothing.
TEST_F(ArrayMembers, NullArgumentsAreRefused) {
    ViewDescription viewDescription;
    BrowsePath path;
    BrowsePathResult pathResult;
    ReadValueId read;
    InnerReadValueId readView;
    readView.initInner(static_cast<ReadValueIdStruct*>(read.getInternHandle()));
    WriteValue write;
    Argument argument;
    LiteralOperand literal;
    AttributeOperand attribute;
    SimpleAttributeOperand select;
    FilterOperand holder;
    // The calls run while this list is built, so the checks below see the objects after all of
    // them. The casts pick the pointer form of each setter.
    const std::vector<std::pair<const char*, tagEnumStatusCode>> answers = {
        {"ViewDescription::setTimestamp", viewDescription.setTimestamp(static_cast<const IDateTime*>(nullptr))},
        {"BrowsePath::setStartingNode", path.setStartingNode(static_cast<const INodeId*>(nullptr))},
        {"BrowsePathResult::addTarget", pathResult.addTarget(nullptr)},
        {"InnerReadValueId::setIndexRange", readView.setIndexRange(static_cast<const INumericRange*>(nullptr))},
        {"WriteValue::setDataValue", write.setDataValue(static_cast<const IDataValue*>(nullptr))},
        {"Argument::setDescription", argument.setDescription(static_cast<const ILocalizedText*>(nullptr))},
        {"LiteralOperand::setValue", literal.setValue(static_cast<const IValue*>(nullptr))},
        {"AttributeOperand::setBrowsePath", attribute.setBrowsePath(static_cast<const IRelativePath*>(nullptr))},
        {"SimpleAttributeOperand::addBrowsePath", select.addBrowsePath(static_cast<const IQualifiedName*>(nullptr))},
        {"FilterOperand::setSimpleAttributeOperand",
         holder.setSimpleAttributeOperand(static_cast<const ISimpleAttributeOperand*>(nullptr))},
        {"FilterOperand::set", holder.set(static_cast<const IFilterOperand*>(nullptr))},
    };
    for (const auto& answer : answers) EXPECT_EQ(code(answer.second), OpcUa_BadInvalidArgument) << answer.first;
    EXPECT_EQ(pathResult.getTargetCount(), 0u);
    EXPECT_EQ(select.getBrowsePathCount(), 0u);
    EXPECT_EQ(static_cast<unsigned int>(holder.getType()), 0u);
    // Comparing with null is allowed and gives -1, so null never counts as equal to an existing
    // value.
    EXPECT_EQ(readView.compare(static_cast<const IReadValueId*>(nullptr)), -1);
}

using ArrayFailures::ExpectFailuresKeepTheArray;

// For each class the helper repeats the append with a later allocation failing each time. If an
// append takes three allocations, runs 0, 1 and 2 must be refused with the array unchanged, and
// run 3 must add the element.
TEST_F(ArrayMembers, ExhaustedMemoryLeavesTheArray) {
    // What is appended is made before the allocations start to fail.
    Value text;
    ASSERT_EQ(code(text.setString("appended")), 0u);
    const RelativePathElement next = element("Next");
    const QualifiedName severity("Severity", 0);
    ReferenceDescription reference;
    // Like the other sources here, the reference carries a string, so a failure can hit the
    // copying of the element as well as the growth of the array.
    reference.getBrowseName()->setNameAndIndex("Motor", 2);
    BrowsePathTarget target;
    target.getTargetId()->setString(2, "Pump");

    // The fill runs before failing is switched on and leaves one element, so a refused append has
    // existing content it could damage.
    const auto fillArguments = [&](CallMethodRequest& r) { r.addInputArgument(&text); };
    const auto argumentCount = [](const CallMethodRequest& r) { return r.getInputArgumentCount(); };
    ExpectFailuresKeepTheArray<CallMethodRequest>(
        "CallMethodRequest", fillArguments, [&](CallMethodRequest& r) { return r.addInputArgument(&text); },
        argumentCount);
    ExpectFailuresKeepTheArray<CallMethodRequest>(
        "InnerCallMethodRequest", fillArguments,
        [&](CallMethodRequest& r) {
            // The view is made inside the append, on the record of the current run's target, as
            // each run has a new one. The helper then asks the owner, so a half-done change by the
            // view would show there.
            InnerCallMethodRequest view;
            view.initInner(static_cast<CallMethodRequestStruct*>(r.getInternHandle()));
            return view.addInputArgument(&text);
        },
        argumentCount);

    const auto fillPath = [&](RelativePath& p) { p.addElement(next); };
    const auto pathCount = [](const RelativePath& p) { return p.getElementCount(); };
    ExpectFailuresKeepTheArray<RelativePath>(
        "RelativePath", fillPath, [&](RelativePath& p) { return p.addElement(next); }, pathCount);
    ExpectFailuresKeepTheArray<RelativePath>(
        "InnerRelativePath", fillPath,
        [&](RelativePath& p) {
            // The nested element views of the owner are at stake as well: after a refused append
            // through this view, the owner must still compare equal to the untouched original.
            InnerRelativePath view;
            view.initInner(static_cast<RelativePathStruct*>(p.getInternHandle()));
            return view.addElement(next);
        },
        pathCount);

    const auto fillSelect = [&](SimpleAttributeOperand& s) { s.addBrowsePath(severity); };
    const auto selectCount = [](const SimpleAttributeOperand& s) { return s.getBrowsePathCount(); };
    ExpectFailuresKeepTheArray<SimpleAttributeOperand>(
        "SimpleAttributeOperand", fillSelect, [&](SimpleAttributeOperand& s) { return s.addBrowsePath(severity); },
        selectCount);
    ExpectFailuresKeepTheArray<SimpleAttributeOperand>(
        "InnerSimpleAttributeOperand", fillSelect,
        [&](SimpleAttributeOperand& s) {
            InnerSimpleAttributeOperand view;
            view.initInner(static_cast<SimpleAttributeOperandStruct*>(s.getInternHandle()));
            return view.addBrowsePath(severity);
        },
        selectCount);

    // The reference has several nested parts to copy. When one of them fails, the parts already
    // copied have to be released, or the fixture's count would show them.
    ExpectFailuresKeepTheArray<BrowseResult>(
        "BrowseResult", [&](BrowseResult& r) { r.addReference(&reference); },
        [&](BrowseResult& r) { return r.addReference(&reference); },
        [](const BrowseResult& r) { return r.getReferenceCount(); });
    ExpectFailuresKeepTheArray<BrowsePathResult>(
        "BrowsePathResult", [&](BrowsePathResult& r) { r.addTarget(&target); },
        [&](BrowsePathResult& r) { return r.addTarget(&target); },
        [](const BrowsePathResult& r) { return r.getTargetCount(); });
    const auto fillOutputs = [&](CallMethodResult& r) { r.addOutputArgument(&text); };
    const auto outputCount = [](const CallMethodResult& r) { return r.getOutputArgumentCount(); };
    ExpectFailuresKeepTheArray<CallMethodResult>(
        "CallMethodResult", fillOutputs, [&](CallMethodResult& r) { return r.addOutputArgument(&text); },
        outputCount);
    ExpectFailuresKeepTheArray<CallMethodResult>(
        "InnerCallMethodResult", fillOutputs,
        [&](CallMethodResult& r) {
            // Owner and view are run separately for the outputs too, since each class has its own
            // append and both have to undo a failed one.
            InnerCallMethodResult view;
            view.initInner(static_cast<CallMethodResultStruct*>(r.getInternHandle()));
            return view.addOutputArgument(&text);
        },
        outputCount);
}

}  // namespace arraymembers_test
