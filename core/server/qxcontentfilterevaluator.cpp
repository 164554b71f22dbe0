/*
 * Evaluates a content filter, an array of elements whose operands may name later elements, against
 * one target. The event and query entry points end in the six-argument evaluate, which walks from
 * element 0 with its own stack, gathers pointers to operand values and hands them to the operator
 * methods. QxCompiledContentFilter does part of the work ahead and is looked up by element index,
 * so it must be compiled from the very filter it is used with. Values are mostly passed by
 * pointer, so the filter and the compiled data must stay unchanged during a walk.
 */
#include "core/server/qxcontentfilterevaluator.h"

#include <string.h>

#include <list>
#include <new>
#include <string>
#include <type_traits>

#include "core/application/qxapplication.h"
#include "core/server/addressspaceenums.h"
#include "core/server/addressspaceids.h"
#include "core/server/likeexpression.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxservercondition.h"
#include "core/types/datavaluestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/valuecasthelper.h"
#include "nalto_log.h"
#include "nalto_sync.h"
#include "opcua_statuscodes.h"

namespace {

const char* const kSource = "QxContentFilterEvaluator";

#define FILTER_LOG_ERROR(...) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, kSource, __VA_ARGS__)

inline tagEnumStatusCode Status(unsigned int code) { return QxStatus(code); }
inline tagEnumStatusCode Good() { return QxStatus(OpcUa_Good); }
// Only a status with its top bit set stops an element; an uncertain one does not.
inline bool StopsElement(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0x80000000u) != 0; }
inline bool IsGood(tagEnumStatusCode status) { return static_cast<unsigned int>(status) == OpcUa_Good; }

bool IsScalarBoolean(const ValueStruct& value) {
    return value.getArrayType() == ValueStruct::ArrayTypeScalar && value.getDataType() == ValueStruct::DataTypeBoolean;
}

bool IsScalarOf(const ValueStruct& value, unsigned short type) {
    return value.getArrayType() == ValueStruct::ArrayTypeScalar && value.getDataType() == type;
}

void SetBoolean(ValueStruct& result, bool value) {
    result.clear();
    result.setBoolean(value);
}

// Serves Between and InList, where a comparison that failed or gave no Boolean must count as a
// plain false.
bool IsTrue(tagEnumStatusCode status, const ValueStruct& value) {
    return IsGood(status) && IsScalarBoolean(value) && value.getBoolean();
}

/* Logic operands: whether the value may be taken as a Boolean at all
 * (implicit or identity conversion), and then its Boolean. Only a scalar
 * converts; an array fails with Bad, so that a Boolean array never reads as
 * its element count. */
enum class BooleanKind { NotCastable, Converted, Failed };

// The type test comes before the array test, so an array whose type has no implicit way to Boolean
// is NotCastable, which the logic operators turn into Null, whereas a Boolean array is Failed. out
// is written just on Converted. A conversion may leave an uncertain status behind; the callers use
// status on Failed alone.
BooleanKind ToBoolean(const ValueStruct& value, bool& out, tagEnumStatusCode& status) {
    const tagEnumValueCastType kind = ValueCastHelper::canCast_API(ValueStruct::DataTypeBoolean, value.getDataType());
    if (kind != EnumValueCastType_Implicit && kind != EnumValueCastType_Identity) return BooleanKind::NotCastable;
    if (value.getArrayType() != ValueStruct::ArrayTypeScalar) {
        status = Status(OpcUa_Bad);
        return BooleanKind::Failed;
    }
    if (value.getDataType() == ValueStruct::DataTypeBoolean) {
        out = value.getBoolean();
        return BooleanKind::Converted;
    }
    ValueStruct converted;
    status = ValueCastHelper::cast_API(ValueStruct::DataTypeBoolean, converted, value);
    // A conversion that reports success but yields no scalar Boolean is turned into Bad here, so
    // that Failed goes with a Bad status on both of its paths.
    if (QxStatusIsBad(status) || !IsScalarBoolean(converted)) {
        if (!QxStatusIsBad(status)) status = Status(OpcUa_Bad);
        return BooleanKind::Failed;
    }
    out = converted.getBoolean();
    return BooleanKind::Converted;
}

// The text of a Like operand: a scalar String, or one by exactly an implicit conversion.
bool ToLikeText(const ValueStruct& value, std::string& text) {
    if (IsScalarOf(value, ValueStruct::DataTypeString)) {
        const char* s = value.getString();
        // A null string reads as empty text, so it can still be matched against a pattern.
        text = s != nullptr ? s : "";
        return true;
    }
    // A value that would need an explicit conversion is not text for Like. The callers take false
    // from here as no match or as nothing to compile, not as an error.
    if (ValueCastHelper::canCast_API(ValueStruct::DataTypeString, value.getDataType()) != EnumValueCastType_Implicit)
        return false;
    ValueStruct converted;
    if (QxStatusIsBad(ValueCastHelper::cast_API(ValueStruct::DataTypeString, converted, value))) return false;
    if (!IsScalarOf(converted, ValueStruct::DataTypeString)) return false;
    const char* s = converted.getString();
    text = s != nullptr ? s : "";
    return true;
}

// Copies the first sizeof(T) bytes of the content word into a T without any conversion. T must be
// trivially copyable and no larger than the word, and it must be the type the value really holds,
// which Bitwise ensures by switching on the data type.
template <typename T>
T Raw(const ValueStruct& value) {
    T x;
    const unsigned long long word = value.getContentWord();
    memcpy(&x, &word, sizeof(T));
    return x;
}

// Types narrower than int are widened for the operation and narrowed again by the cast, which
// loses no bits. For example 12 and 10 give 8 as a conjunction and 14 otherwise.
template <typename T>
T Combine(T a, T b, bool conjunction) {
    return conjunction ? static_cast<T>(a & b) : static_cast<T>(a | b);
}

// One element being evaluated: where its operand walk stands and what it has gathered.
struct Frame {
    // index is the element's place in the filter. next is the operand to look at when the frame is
    // taken up, and it stays on an Element operand until the named element has its value.
    unsigned int index;
    unsigned int next;
    // One pointer for each operand already passed, in operand order. They lead to literals in the
    // filter, to folded values, to the results of other elements or to this frame's owned.
    QxContentFilterEvaluator::OperandValues values;
    // Values made by Attribute operands; reserved for every operand at first use, so addresses stay.
    std::vector<ValueStruct> owned;
};

// Operand values point into their frame's own storage: frames must move without copying it.
static_assert(std::is_nothrow_move_constructible<Frame>::value, "frames must move, not copy");

// There is one slot for each element, in a vector sized once before the walk, so pointers to value
// hold while other frames keep them. done is needed because a fresh slot has the status Good as
// well.
struct ElementResult {
    ValueStruct value;
    tagEnumStatusCode status;
    bool done;
};

}  // namespace

// ---- whole filter ---------------------------------------------------------

// ---- compiled filters -------------------------------------------------------

QxCompiledContentFilter::QxCompiledContentFilter() {}

QxCompiledContentFilter::~QxCompiledContentFilter() {}

// Works in two passes: Like elements with a literal text pattern get a LikeExpression, then other
// elements whose operands are all literals are evaluated at once. The tables are indexed by
// element and stay empty if nothing qualifies, which the lookups read as absent. Results are kept
// by position and value, so a changed filter has to be compiled again. False means that an
// allocation gave null.
bool QxCompiledContentFilter::compile(const ContentFilterStruct& filter) {
    m_likes.clear();
    m_constant.clear();
    const unsigned int count = filter.m_elements != nullptr ? filter.m_noOfElements : 0;
    const unsigned int longest = QxContentFilterEvaluator::maxLikePatternLength();
    for (unsigned int i = 0; i < count; ++i) {
        const ContentFilterElementStruct& element = filter.m_elements[i];
        if (element.m_filterOperator != static_cast<int>(EnumFilterOperator_Like)) continue;
        // A Like without exactly two operands is left to evaluateFilterElementOperatorLike, which
        // answers Bad for it.
        if (element.m_filterOperands == nullptr || element.m_noOfFilterOperands != 2) continue;
        const FilterOperandStruct& operand = element.m_filterOperands[1];
        if (operand.m_kind != FilterOperand_Literal || operand.m_pOperand == nullptr) continue;
        std::string pattern;
        if (!QxContentFilterEvaluator::likeText(static_cast<const LiteralOperandStruct*>(operand.m_pOperand)->m_value,
                                                pattern))
            continue;  // not text: the evaluation answers false, as it would
        // A pattern above the limit is left uncompiled, so the evaluation falls back to the
        // operator method with its own length check. The limit was read once before the loop, and
        // a compiled pattern is not measured again later.
        if (pattern.size() > longest) continue;
        // Made at the first pattern that qualifies, with a slot for each element of the filter, so
        // that the element index serves directly as the table index.
        if (m_likes.empty()) m_likes.resize(count);
        m_likes[i].reset(new (std::nothrow) LikeExpression());
        if (!m_likes[i]) return false;
        m_likes[i]->init(pattern);  // a malformed pattern stays uninitialised and matches nothing
        const FilterOperandStruct& first = element.m_filterOperands[0];
        std::string text;
        if (first.m_kind == FilterOperand_Literal && first.m_pOperand != nullptr &&
            QxContentFilterEvaluator::likeText(static_cast<const LiteralOperandStruct*>(first.m_pOperand)->m_value, text)) {
            // When the text is a literal too, the match is settled now. 0 stays for an element
            // that is not constant, 1 is a constant mismatch and 2 a constant match: the text
            // "Pump1" with the pattern "Pump%" stores 2.
            if (m_constant.empty()) m_constant.resize(count, 0);
            m_constant[i] = m_likes[i]->match(text) ? 2 : 1;
        }
    }
    m_folded.clear();
    // Second pass. An Equals over the literals 5 and 5, for example, is worked out here once, and
    // the walk later takes the stored true instead of calling the operator again.
    for (unsigned int i = 0; i < count; ++i) {
        const ContentFilterElementStruct& element = filter.m_elements[i];
        switch (element.m_filterOperator) {
            case EnumFilterOperator_Like:  // compiled above
            case EnumFilterOperator_OfType:  // reads the target
            // InView and RelatedTo give nothing but an error status, so there is no value to keep
            // for them.
            case EnumFilterOperator_InView:
            case EnumFilterOperator_RelatedTo:
                continue;
            default:
                break;
        }
        const unsigned int operands = element.m_filterOperands != nullptr ? element.m_noOfFilterOperands : 0;
        // An element without operands is not folded. The evaluation hands its empty list to the
        // operator, where the size check answers Bad.
        if (operands == 0) continue;
        QxContentFilterEvaluator::OperandValues values;
        values.reserve(operands);
        for (unsigned int k = 0; k < operands; ++k) {
            const FilterOperandStruct& operand = element.m_filterOperands[k];
            // Leaving early makes values shorter than operands, which is the sign below that the
            // element depends on more than literals. Folding therefore goes one level deep: an
            // element that names another element is left to the walk, even if the named one was
            // folded.
            if (operand.m_kind != FilterOperand_Literal || operand.m_pOperand == nullptr) break;
            values.push_back(&static_cast<const LiteralOperandStruct*>(operand.m_pOperand)->m_value);
        }
        if (values.size() != operands) continue;
        std::unique_ptr<Folded> folded(new (std::nothrow) Folded());
        if (!folded) return false;
        // No operator but OfType reads the target.
        folded->status = QxContentFilterEvaluator::evaluateFilterElementOperator(folded->value, nullptr,
                                                                                element.m_filterOperator, values);
        if (m_folded.empty()) m_folded.resize(count);
        // The status is kept beside the value, so a fold that ended in Bad does not fail the
        // compilation. It is reported when an evaluation reaches the element.
        m_folded[i] = std::move(folded);
    }
    return true;
}

// status is written just when a value is returned, so the caller must test the pointer first. The
// pointer leads into this object and holds until the next compile or the object's end. The bounds
// test also covers a table that was never made.
const ValueStruct* QxCompiledContentFilter::foldedValue(unsigned int index, tagEnumStatusCode& status) const {
    if (index >= m_folded.size() || !m_folded[index]) return nullptr;
    status = m_folded[index]->status;
    return &m_folded[index]->value;
}

// Null means that the element has no compiled pattern and has to take the ordinary operator path.
// The expression stays owned by this object.
const LikeExpression* QxCompiledContentFilter::likeOf(unsigned int index) const {
    return index < m_likes.size() ? m_likes[index].get() : nullptr;
}

// ---- whole filter ---------------------------------------------------------

unsigned int QxContentFilterEvaluator::maxLikePatternLength() {
    // Works without a running application as well: the default limit then applies. The local
    // pointer keeps the instance in hand between the null test and the call.
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    return application.isNull() ? QxApplication::cDefaultMaxLikePatternLength
                                : application->getMaxLikePatternLength_API();
}

bool QxContentFilterEvaluator::likeText(const ValueStruct& value, std::string& text) { return ToLikeText(value, text); }

tagEnumStatusCode QxContentFilterEvaluator::evaluateEventFilter(const ContentFilterStruct& filter,
                                                                const IContentFilterTarget* target, bool& passes) {
    return evaluateEventFilter(filter, target, passes, nullptr);
}

// Runs without compiled data and without a lock, so the caller has to keep the target stable.
tagEnumStatusCode QxContentFilterEvaluator::evaluateQueryFilter(const ContentFilterStruct& filter,
                                                                const IQueryFilterTarget* target, bool& passes) {
    return evaluateQueryFilter(filter, target, passes, nullptr, nullptr);
}

tagEnumStatusCode QxContentFilterEvaluator::evaluate(EnumEvaluationMode mode, const ContentFilterStruct& filter,
                                                     const IContentFilterTarget* target, ValueStruct& result) {
    return evaluate(mode, filter, target, result, nullptr, nullptr);
}

// passes is set to false before anything else, so no failing status can come with a true. The
// status has to be Good and the value a scalar Boolean true: a filter whose element 0 ends in
// Null, or in a number made by Cast, returns Good but does not pass.
tagEnumStatusCode QxContentFilterEvaluator::evaluateEventFilter(const ContentFilterStruct& filter,
                                                                const IContentFilterTarget* target, bool& passes,
                                                                const QxCompiledContentFilter* compiled,
                                                                NaltoUtil::Sync* targetLock) {
    passes = false;
    ValueStruct value;
    const tagEnumStatusCode status = evaluate(EvaluationMode_EventFilter, filter, target, value, compiled, targetLock);
    if (!IsGood(status)) return status;
    passes = IsScalarBoolean(value) && value.getBoolean();
    return status;
}

// The rule for passes is the same as in evaluateEventFilter. The mode differs, and it is what
// admits Attribute operands.
tagEnumStatusCode QxContentFilterEvaluator::evaluateQueryFilter(const ContentFilterStruct& filter,
                                                                const IQueryFilterTarget* target, bool& passes,
                                                                const QxCompiledContentFilter* compiled,
                                                                NaltoUtil::Sync* targetLock) {
    passes = false;
    ValueStruct value;
    const tagEnumStatusCode status =
        evaluate(EvaluationMode_QueryFilter, filter, target, value, compiled, targetLock);
    if (!IsGood(status)) return status;
    passes = IsScalarBoolean(value) && value.getBoolean();
    return status;
}

// Works out element 0 and whatever it reaches; an element that no reached operand names is not
// evaluated, so a malformed one does not affect the answer. compiled and targetLock may be null,
// as the shorter overloads pass them. targetLock is taken for single reads of the target and not
// for the whole walk, so the other operators run without it.
tagEnumStatusCode QxContentFilterEvaluator::evaluate(EnumEvaluationMode mode, const ContentFilterStruct& filter,
                                                     const IContentFilterTarget* target, ValueStruct& result,
                                                     const QxCompiledContentFilter* compiled,
                                                     NaltoUtil::Sync* targetLock) {
    // Tested before the empty filter, so a missing target is an error even where no element would
    // read it.
    if (target == nullptr) return Status(OpcUa_BadInternalError);
    const unsigned int count = filter.m_elements != nullptr ? filter.m_noOfElements : 0;
    // A filter without elements lets everything pass, so its value is true and not Null.
    if (count == 0) {
        SetBoolean(result, true);
        return Good();
    }
    tagEnumStatusCode foldedStatus = Good();
    // With element 0 folded nothing else can matter: no stack is built and the target is not read.
    // If the stored status is Bad, it is returned with an emptied result.
    if (const ValueStruct* folded = compiled != nullptr ? compiled->foldedValue(0, foldedStatus) : nullptr) {
        result.clear();
        if (!StopsElement(foldedStatus)) {
            const tagEnumStatusCode copied = result.set(*folded, false);
            if (StopsElement(copied)) return copied;
        }
        return foldedStatus;
    }

    /* Depth first from element 0 with a stack of our own; an element's value
     * is kept once made, so that each reachable element is evaluated once
     * however many operands name it. */
    std::vector<ElementResult> results(count);
    for (ElementResult& r : results) {
        r.status = Good();
        r.done = false;
    }
    std::vector<Frame> stack;
    stack.emplace_back();
    stack.back().index = 0;
    stack.back().next = 0;
    const ContentFilterElementStruct& root = filter.m_elements[0];
    stack.back().values.reserve(root.m_filterOperands != nullptr ? root.m_noOfFilterOperands : 0);

    // Take element 0 as And over elements 1 and 2. Frame 0 pushes 1, which is finished and popped;
    // frame 0 then looks at the same operand again, finds it done, takes its value, and pushes 2
    // in the same way. Each turn either pushes a child or finishes the top frame, and a child has
    // a higher index than its parent, so the stack holds at most count frames.
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const unsigned int index = frame.index;
        const ContentFilterElementStruct& element = filter.m_elements[index];
        const unsigned int operandCount = element.m_filterOperands != nullptr ? element.m_noOfFilterOperands : 0;
        tagEnumStatusCode status = Good();
        bool descended = false;

        // Refused before the operands are walked, so neither an operand error nor a read of the
        // target comes first.
        if (element.m_filterOperator == static_cast<int>(EnumFilterOperator_RelatedTo)) {
            status = Status(OpcUa_BadFilterOperatorUnsupported);
        } else {
            while (frame.next < operandCount) {
                const FilterOperandStruct& operand = element.m_filterOperands[frame.next];
                if (operand.m_kind == FilterOperand_Element) {
                    const ElementOperandStruct* body = static_cast<const ElementOperandStruct*>(operand.m_pOperand);
                    if (body == nullptr) {
                        FILTER_LOG_ERROR("NULL element attribute of FilterOperandStruct of type Element");
                        status = Status(OpcUa_BadInternalError);
                        break;
                    }
                    // Only later elements: a cycle or a step back could not end.
                    if (body->m_index <= index || body->m_index >= count) {
                        // In a filter of 5 elements, element 2 may name 3 or 4. Naming 1, 2 or 5
                        // ends here, and the status then rises through the parents up to element
                        // 0.
                        status = Status(OpcUa_BadFilterElementInvalid);
                        break;
                    }
                    // Stands after the index check, so a wrong reference gets the same error with
                    // compiled data as without.
                    if (const ValueStruct* folded =
                            compiled != nullptr ? compiled->foldedValue(body->m_index, foldedStatus) : nullptr) {
                        // Made at compilation: used where it stands, never made again.
                        if (StopsElement(foldedStatus)) {
                            status = foldedStatus;
                            break;
                        }
                        frame.values.push_back(folded);
                        ++frame.next;
                        continue;
                    }
                    ElementResult& named = results[body->m_index];
                    if (!named.done) {
                        Frame child;
                        child.index = body->m_index;
                        child.next = 0;
                        const ContentFilterElementStruct& e = filter.m_elements[body->m_index];
                        child.values.reserve(e.m_filterOperands != nullptr ? e.m_noOfFilterOperands : 0);
                        // The push may move the frames, after which the reference frame must not
                        // be used; descended leads straight back to the top of the loop, where it
                        // is taken anew. next was not advanced, so the parent comes back to this
                        // very operand and then finds the child done.
                        stack.push_back(std::move(child));
                        descended = true;
                        break;
                    }
                    // A failed child fails its parent before the operator is asked. And over a
                    // false element and a Bad one is therefore Bad and not false; there is no
                    // short circuit.
                    if (StopsElement(named.status)) {
                        status = named.status;
                        break;
                    }
                    frame.values.push_back(&named.value);
                } else if (operand.m_kind == FilterOperand_Literal && operand.m_pOperand != nullptr) {
                    // Used where it stands in the filter, never copied.
                    frame.values.push_back(&static_cast<const LiteralOperandStruct*>(operand.m_pOperand)->m_value);
                } else {
                    // Attribute and SimpleAttribute operands come here, and so do a Literal
                    // without its body and an unknown kind, for which evaluateFilterElementOperand
                    // gives the error status. A capacity of 0 marks the first use. An operand adds
                    // at most one entry, so the reserved room suffices and no entry is moved while
                    // values points to it.
                    if (frame.owned.capacity() == 0) frame.owned.reserve(operandCount);
                    frame.owned.emplace_back();
                    const ValueStruct* value = nullptr;
                    tagEnumStatusCode operandStatus;
                    {
                        // Held for the read of this one operand and given back at the end of the
                        // inner block, before the value is used.
                        NaltoUtil::SyncLock reading(targetLock);
                        operandStatus = evaluateFilterElementOperand(frame.owned.back(), value, mode, target, operand);
                    }
                    if (StopsElement(operandStatus)) {
                        status = operandStatus;
                        break;
                    }
                    frame.values.push_back(value != nullptr ? value : &frame.owned.back());
                }
                ++frame.next;
            }
        }
        if (descended) continue;  // frame may have moved; it is taken up again once the child is done

        ElementResult& mine = results[index];
        if (!StopsElement(status)) {
            // A compiled pattern takes the place of the operator call, and a constant one does not
            // even look at the operand values. A Like that was not compiled gets null here and
            // ends in the last branch, whose method checks operand count and pattern length
            // itself.
            const LikeExpression* like = compiled != nullptr ? compiled->likeOf(index) : nullptr;
            if (like != nullptr && compiled->isConstantLike(index)) {
                SetBoolean(mine.value, compiled->constantLikeResult(index));
                status = Good();
            } else if (like != nullptr && frame.values.size() == 2) {
                std::string text;
                SetBoolean(mine.value, ToLikeText(*frame.values[0], text) && like->match(text));
                status = Good();
            } else if (element.m_filterOperator == static_cast<int>(EnumFilterOperator_OfType)) {
                // OfType asks the target for its type: a read of the target.
                NaltoUtil::SyncLock reading(targetLock);
                status = evaluateFilterElementOperator(mine.value, target, element.m_filterOperator, frame.values);
            } else {
                status = evaluateFilterElementOperator(mine.value, target, element.m_filterOperator, frame.values);
            }
        }
        mine.status = status;
        // Set after a failure too. A parent that still found done false would push this element
        // again instead of taking over its status.
        mine.done = true;
        stack.pop_back();
    }

    result.clear();
    // The walk is over and nothing points into results any more, so the value can be taken out
    // without a copy.
    result.swap(results[0].value);
    return results[0].status;
}

// ---- operands ---------------------------------------------------------------

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperand(ValueStruct& storage,
                                                                         const ValueStruct*& value,
                                                                         EnumEvaluationMode mode,
                                                                         const IContentFilterTarget* target,
                                                                         const FilterOperandStruct& operand) {
    // The storage is the default answer. The Literal case redirects the pointer into the filter,
    // so a literal is read in place and the storage stays unused.
    value = &storage;
    switch (operand.m_kind) {
        case FilterOperand_Literal: {
            const LiteralOperandStruct* literal = static_cast<const LiteralOperandStruct*>(operand.m_pOperand);
            if (literal == nullptr) {
                FILTER_LOG_ERROR("NULL literal attribute of FilterOperandStruct of type Literal");
                return Status(OpcUa_BadInternalError);
            }
            value = &literal->m_value;
            return Good();
        }
        case FilterOperand_Attribute:
            return evaluateFilterElementOperandOfTypeAttribute(
                storage, mode, target, static_cast<const AttributeOperandStruct*>(operand.m_pOperand));
        case FilterOperand_SimpleAttribute:
            return evaluateFilterElementOperandOfTypeSimpleAttribute(
                storage, target, static_cast<const SimpleAttributeOperandStruct*>(operand.m_pOperand));
        default:
            // Element operands end here as well, since evaluate resolves them itself and does not
            // pass them on.
            return Status(OpcUa_BadNotImplemented);
    }
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperandOfTypeSimpleAttribute(
    ValueStruct& result, const IContentFilterTarget* target, const SimpleAttributeOperandStruct* operand) {
    result.clear();
    if (operand == nullptr) {
        FILTER_LOG_ERROR("NULL simpleAttribute attribute of FilterOperandStruct of type Attribute");
        return Status(OpcUa_BadInternalError);
    }
    if (target == nullptr) return Status(OpcUa_BadInternalError);
    NodeIdStruct typeId;
    // A target that cannot name its type is an internal error here, whereas the Attribute operand
    // answers Null for it.
    if (!IsGood(target->getTypeDefinitionId(&typeId))) {
        FILTER_LOG_ERROR("Invalid Event Type.");
        return Status(OpcUa_BadInternalError);
    }
    // A field of another event type is absent, not an error.
    if (!QxServerBaseNode::isOfUAType(typeId, &operand->m_typeDefinitionId, true)) return Good();
    ValueStruct value;
    // Path and length are cut together: a count of 0 passes a null path, and a null path passes a
    // length of 0, whatever the other member says.
    const tagEnumStatusCode read =
        target->getAttributeValue(operand->m_noOfBrowsePath > 0 ? operand->m_browsePath : nullptr,
                                  operand->m_browsePath != nullptr ? operand->m_noOfBrowsePath : 0,
                                  static_cast<tagEnumAttributeId>(operand->m_attributeId), &value);
    if (!IsGood(read)) {
        FILTER_LOG_ERROR("Error during evaluation of SimpleAttributeOperand: getAttributeValue() returned "
                         << QxGetEnumStatusCodeString(read));
        // The exact status goes to the log, and the caller sees a plain Bad.
        return Status(OpcUa_Bad);
    }
    return moveAttributeValueInValue(result, value, operand->m_indexRange);
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperandOfTypeAttribute(
    ValueStruct& result, EnumEvaluationMode mode, const IContentFilterTarget* target,
    const AttributeOperandStruct* operand) {
    // An event has no node from which a browse path could start, so this kind of operand is
    // refused before the target or the operand is looked at.
    if (mode == EvaluationMode_EventFilter) {
        FILTER_LOG_ERROR("Tried to evaluate AttributeOperand in non-query filtering mode");
        return Status(OpcUa_BadFilterOperandInvalid);
    }
    // evaluateQueryFilter takes a target of this type already. The check is for callers that use
    // evaluate directly with the query mode and some other target.
    const IQueryFilterTarget* node = dynamic_cast<const IQueryFilterTarget*>(target);
    if (node == nullptr) {
        FILTER_LOG_ERROR("Could not cast IContentFilterTarget ot IQueryFilterTarget");
        return Status(OpcUa_BadInternalError);
    }
    result.clear();
    if (operand == nullptr) {
        FILTER_LOG_ERROR("NULL Attribute attribute of FilterOperandStruct of type Attribute");
        return Status(OpcUa_BadInternalError);
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) {
        FILTER_LOG_ERROR("NULL addressSpaceRoot");
        return Status(OpcUa_BadInternalError);
    }
    KwCmnPointer<QxServerBaseNode> typeNode = root->getNodeInternal(&operand->m_nodeId);
    if (typeNode.isNull()) {
        FILTER_LOG_ERROR("Node id does not point to a node in address space.");
        return Status(OpcUa_Bad);
    }
    // An operand whose type id is unknown, or names a node that is no type, is Bad. A target that
    // simply is not of that type gets Null with Good below, so one filter can run over nodes of
    // many types.
    if (!QxNodeClass::isType(typeNode->getNodeClass_API())) return Status(OpcUa_Bad);

    NodeIdStruct typeId;
    if (!IsGood(node->getTypeDefinitionId(&typeId))) return Good();
    if (!QxServerBaseNode::isOfUAType(typeId, &operand->m_nodeId, true)) return Good();

    std::list<KwCmnPointer<QxServerBaseNode>> reached;
    const tagEnumStatusCode translation = node->translateBrowsePath(operand->m_browsePath, reached);
    // An uncertain translation goes on with the nodes that were reached, and its status is
    // returned further down if they do not yield exactly one value.
    if (QxStatusIsBad(translation)) return translation;

    // One value decides; a second one already makes the result Null.
    ValueStruct found;
    // Counts values read, not nodes reached. With three entries, one of them a null pointer, one
    // whose attribute cannot be read and one that reads 7, the count is 1 and the operand's value
    // is 7. If two nodes can be read, the loop ends at the second and the operand is Null.
    unsigned int collected = 0;
    for (const KwCmnPointer<QxServerBaseNode>& each : reached) {
        if (each.isNull()) continue;
        KwCmnPointer<QxServerBaseNode> source = each;
        if (operand->m_attributeId == 1 && source->isOfType(ApiClassType_ServerCondition)) {
            // A condition branch reports its trunk's NodeId.
            QxServerCondition* trunk = nullptr;
            if (IsGood(static_cast<QxServerCondition*>(source.get())->getTrunk_API(&trunk)) && trunk != nullptr) {
                // source takes the trunk before the reference from getTrunk_API is released. In
                // the other order the node could go away before it is read.
                source = trunk;
                trunk->release();
            }
        }
        DataValueStruct read;
        if (!IsGood(source->getAttribute_API(static_cast<tagEnumAttributeId>(operand->m_attributeId), &read)))
            continue;
        if (++collected > 1) break;
        // The value is swapped out of the local DataValueStruct, which ends with this turn anyway,
        // so even a large array is not copied.
        found.swap(read.m_value);
    }
    // Neither none nor several can be taken for one value. result is still cleared from above, so
    // the operand is Null, with the status of the translation.
    if (collected != 1) return translation;
    return moveAttributeValueInValue(result, found, operand->m_indexRange);
}

// Brings the value that was read into result, cut down to the index range if there is one. Without
// a range the content of value is swapped away, so the caller must not use value afterwards.
tagEnumStatusCode QxContentFilterEvaluator::moveAttributeValueInValue(ValueStruct& result, ValueStruct& value,
                                                                      const NumericRangeStruct& range) {
    const tagEnumStatusCode parse = range.getParseStatus();
    if (QxStatusIsBad(parse)) {
        result.clear();
        // A range that could not be parsed becomes a StatusCode value returned with Good. The
        // element therefore goes on, and its operator sees that status code as an ordinary
        // operand.
        result.setStatusCode(parse);
        return Good();
    }
    if (range.getCount() == 0) {
        result.clear();
        result.swap(value);
        return Good();
    }
    ValueStruct subset;
    // result takes over the subset even when getSubset reports a problem. The status tells
    // evaluate whether the operand may be used.
    const tagEnumStatusCode status = value.getSubset(&subset, &range);
    result.clear();
    result.swap(subset);
    return status;
}

// ---- operators --------------------------------------------------------------

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperator(ValueStruct& result,
                                                                          const IContentFilterTarget* target,
                                                                          int filterOperator,
                                                                          const OperandValues& values) {
    // Shared by the walk and by the folding in compile. The methods called from here check the
    // number of operands themselves, so values may have any length, but its pointers must not be
    // null. target may be null for operators other than OfType, which do not read it.
    switch (filterOperator) {
        case EnumFilterOperator_Equals:
            return evaluateFilterElementOperatorEquals(result, target, values);
        case EnumFilterOperator_IsNull:
            return evaluateFilterElementOperatorIsNull(result, target, values);
        case EnumFilterOperator_GreaterThan:
            return evaluateFilterElementOperatorGreaterThan(result, target, values);
        case EnumFilterOperator_LessThan:
            return evaluateFilterElementOperatorLessThan(result, target, values);
        case EnumFilterOperator_GreaterThanOrEqual:
            return evaluateFilterElementOperatorGreaterThanOrEqual(result, target, values);
        case EnumFilterOperator_LessThanOrEqual:
            return evaluateFilterElementOperatorLessThanOrEqual(result, target, values);
        case EnumFilterOperator_Like:
            return evaluateFilterElementOperatorLike(result, target, values);
        case EnumFilterOperator_Not:
            return evaluateFilterElementOperatorNot(result, target, values);
        case EnumFilterOperator_Between:
            return evaluateFilterElementOperatorBetween(result, target, values);
        case EnumFilterOperator_InList:
            return evaluateFilterElementOperatorInList(result, target, values);
        case EnumFilterOperator_And:
            return evaluateFilterElementOperatorAnd(result, target, values);
        case EnumFilterOperator_Or:
            return evaluateFilterElementOperatorOr(result, target, values);
        case EnumFilterOperator_Cast:
            return evaluateFilterElementOperatorCast(result, target, values);
        case EnumFilterOperator_InView:
            // Unlike RelatedTo, which evaluate refuses early, this is reached after the operands
            // were walked, so a failing operand reports its own status first.
            return Status(OpcUa_BadNotImplemented);
        case EnumFilterOperator_OfType:
            return evaluateFilterElementOperatorOfType(result, target, values);
        case EnumFilterOperator_RelatedTo:
            return Status(OpcUa_BadFilterOperatorUnsupported);
        case EnumFilterOperator_BitwiseAnd:
            return evaluateFilterElementOperatorBitwiseAnd(result, target, values);
        case EnumFilterOperator_BitwiseOr:
            return evaluateFilterElementOperatorBitwiseOr(result, target, values);
        default:
            return Status(OpcUa_Bad);
    }
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorEquals(ValueStruct& result,
                                                                                const IContentFilterTarget*,
                                                                                const OperandValues& values) {
    if (values.size() != 2) return Status(OpcUa_Bad);
    ValueStruct scratch;
    const ValueStruct* a = nullptr;
    const ValueStruct* b = nullptr;
    // Values that cannot be brought to one type are unequal and not an error: the answer is false
    // with Good. A Not around such an Equals therefore gives true.
    const bool cast = !QxStatusIsBad(performImplicitCast(*values[0], *values[1], scratch, a, b));
    SetBoolean(result, cast && *a == *b);
    return Good();
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorIsNull(ValueStruct& result,
                                                                                const IContentFilterTarget*,
                                                                                const OperandValues& values) {
    if (values.size() != 1) return Status(OpcUa_Bad);
    // A simple attribute of another event type comes here as a cleared value, so this operator can
    // tell an absent field from one that is present.
    SetBoolean(result, values[0]->isNull());
    return Good();
}

// Shared by the four ordering operators, which differ just in how they read the sign of order. For
// 3 and 5 the order is negative, so LessThan and LessThanOrEqual are true and the two others
// false. If the values cannot be compared, all four answer false with Good, so GreaterThan and
// LessThanOrEqual are not opposites there.
tagEnumStatusCode QxContentFilterEvaluator::evaluateComparison(ValueStruct& result, const OperandValues& values,
                                                               int filterOperator) {
    if (values.size() != 2) return Status(OpcUa_Bad);
    int order = 0;
    bool answer = false;
    if (!QxStatusIsBad(compareValues(*values[0], *values[1], order))) {
        switch (filterOperator) {
            case EnumFilterOperator_GreaterThan:
                answer = order > 0;
                break;
            case EnumFilterOperator_LessThan:
                answer = order < 0;
                break;
            case EnumFilterOperator_GreaterThanOrEqual:
                answer = order >= 0;
                break;
            // LessThanOrEqual takes this branch, and so would any other operator code; callers
            // must pass one of the four.
            default:
                answer = order <= 0;
                break;
        }
    }
    SetBoolean(result, answer);
    return Good();
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorGreaterThan(ValueStruct& result,
                                                                                     const IContentFilterTarget*,
                                                                                     const OperandValues& values) {
    return evaluateComparison(result, values, EnumFilterOperator_GreaterThan);
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorLessThan(ValueStruct& result,
                                                                                  const IContentFilterTarget*,
                                                                                  const OperandValues& values) {
    return evaluateComparison(result, values, EnumFilterOperator_LessThan);
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorGreaterThanOrEqual(
    ValueStruct& result, const IContentFilterTarget*, const OperandValues& values) {
    return evaluateComparison(result, values, EnumFilterOperator_GreaterThanOrEqual);
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorLessThanOrEqual(
    ValueStruct& result, const IContentFilterTarget*, const OperandValues& values) {
    return evaluateComparison(result, values, EnumFilterOperator_LessThanOrEqual);
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorLike(ValueStruct& result,
                                                                              const IContentFilterTarget*,
                                                                              const OperandValues& values) {
    if (values.size() != 2) return Status(OpcUa_Bad);
    std::string text, pattern;
    bool answer = false;
    if (ToLikeText(*values[0], text) && ToLikeText(*values[1], pattern)) {
        // Measured in bytes, and after both operands proved to be text. An overlong pattern
        // against a value that is not text therefore answers false and does not reach this error.
        if (pattern.size() > maxLikePatternLength()) {
            FILTER_LOG_ERROR("Like pattern of " << pattern.size() << " bytes is longer than MaxLikePatternLength ("
                                                << maxLikePatternLength() << ")");
            return Status(OpcUa_BadFilterOperandInvalid);
        }
        LikeExpression expression;
        // match is asked just if init accepted the pattern, so a malformed pattern gives false and
        // no error. The expression is built anew on each call, which the compiled path avoids.
        answer = expression.init(pattern) && expression.match(text);
    }
    SetBoolean(result, answer);
    return Good();
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorNot(ValueStruct& result,
                                                                             const IContentFilterTarget*,
                                                                             const OperandValues& values) {
    if (values.size() != 1) return Status(OpcUa_Bad);
    bool value = false;
    tagEnumStatusCode status = Good();
    // A value that cannot be a Boolean gives Null with Good and is not negated into true. A filter
    // that ends in this Null does not pass. An array of a castable type gives its Bad status
    // instead.
    switch (ToBoolean(*values[0], value, status)) {
        case BooleanKind::NotCastable:
            result.clear();
            return Good();
        case BooleanKind::Failed:
            result.clear();
            return status;
        default:
            SetBoolean(result, !value);
            return Good();
    }
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateLogic(ValueStruct& result, const OperandValues& values,
                                                          bool conjunction) {
    if (values.size() != 2) return Status(OpcUa_Bad);
    // Cleared before the operands are read, so result must not be one of them. evaluate keeps to
    // this, since an element can name later elements but not itself.
    result.clear();
    bool a = false, b = false;
    tagEnumStatusCode status = Good();
    // Both operands are converted, even if the first already decides. false And a Boolean array
    // returns the Bad status of the array, and false And a value with no way to Boolean gives
    // Null.
    const BooleanKind kindA = ToBoolean(*values[0], a, status);
    if (kindA == BooleanKind::Failed) return status;
    const BooleanKind kindB = ToBoolean(*values[1], b, status);
    if (kindB == BooleanKind::Failed) return status;
    // Not three-valued: a non-Boolean operand makes the result Null whatever the other holds.
    if (kindA == BooleanKind::NotCastable || kindB == BooleanKind::NotCastable) return Good();
    SetBoolean(result, conjunction ? (a && b) : (a || b));
    return Good();
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorAnd(ValueStruct& result,
                                                                             const IContentFilterTarget*,
                                                                             const OperandValues& values) {
    return evaluateLogic(result, values, true);
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorOr(ValueStruct& result,
                                                                            const IContentFilterTarget*,
                                                                            const OperandValues& values) {
    return evaluateLogic(result, values, false);
}

// Runs as two comparisons over the same first operand, with both bounds included: 5 between 5 and
// 10 is true, as 5 >= 5 and 5 <= 10. Bounds in the wrong order, such as 10 and 5, match no number.
// Each bound is converted on its own, so the two may have different types.
tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorBetween(ValueStruct& result,
                                                                                 const IContentFilterTarget* target,
                                                                                 const OperandValues& values) {
    if (values.size() != 3) return Status(OpcUa_Bad);
    ValueStruct low, high;
    const tagEnumStatusCode lowStatus =
        evaluateFilterElementOperatorGreaterThanOrEqual(low, target, OperandValues{values[0], values[1]});
    const tagEnumStatusCode highStatus =
        evaluateFilterElementOperatorLessThanOrEqual(high, target, OperandValues{values[0], values[2]});
    // A bound that cannot be compared makes its half false, so the whole answer is false with
    // Good.
    SetBoolean(result, IsTrue(lowStatus, low) && IsTrue(highStatus, high));
    return Good();
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorInList(ValueStruct& result,
                                                                                const IContentFilterTarget* target,
                                                                                const OperandValues& values) {
    if (values.size() < 2) return Status(OpcUa_Bad);
    // One pair is used for all comparisons: the value to look for stays in front and the list
    // entry behind it is exchanged. With 3 in the list 1, 3, 5 the first turn gives false, the
    // second true, and the 5 is no longer compared.
    OperandValues pair{values[0], nullptr};
    ValueStruct equal;
    bool found = false;
    for (size_t i = 1; i < values.size() && !found; ++i) {
        pair[1] = values[i];
        // An entry of a type that does not fit the value compares as unequal, so it is passed over
        // and does not end the search.
        found = IsTrue(evaluateFilterElementOperatorEquals(equal, target, pair), equal);
    }
    SetBoolean(result, found);
    return Good();
}

// 0 means that the id names no type Cast can aim at. Numeric ids from 1 to 21 in namespace 0 come
// back unchanged: 21 gives 21, but 22, a string id or the number 5 in namespace 2 gives 0.
unsigned short QxContentFilterEvaluator::translateNodeIdOfBasicDataTypeToEnumDataTypeId(const NodeIdStruct& id) {
    if (id.getNamespaceIndex() != 0 || id.getIdentifierType() != NodeIdStruct::IdentifierNumeric) return 0;
    const unsigned int numeric = id.getNumeric();
    return numeric >= 1 && numeric <= 21 ? static_cast<unsigned short>(numeric) : 0;
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorCast(ValueStruct& result,
                                                                              const IContentFilterTarget*,
                                                                              const OperandValues& values) {
    if (values.size() != 2) return Status(OpcUa_Bad);
    const ValueStruct& type = *values[1];
    const NodeIdStruct* typeId = nullptr;
    // The second operand names the type to cast to. Both kinds of node id are taken, and from an
    // expanded one just the inner node id is used. Anything else leaves typeId null.
    if (IsScalarOf(type, ValueStruct::DataTypeNodeId)) {
        typeId = static_cast<const NodeIdStruct*>(type.getScalarRecord());
    } else if (IsScalarOf(type, ValueStruct::DataTypeExpandedNodeId)) {
        const ExpandedNodeIdStruct* expanded = static_cast<const ExpandedNodeIdStruct*>(type.getScalarRecord());
        if (expanded != nullptr) typeId = &expanded->m_nodeId;
    }
    const unsigned short target = typeId != nullptr ? translateNodeIdOfBasicDataTypeToEnumDataTypeId(*typeId) : 0;
    // Cleared before the operand is read, so result must not be values[0].
    result.clear();
    // An unusable type operand gives Null with Good, whereas a known type with no conversion
    // defined from the value's type gives Bad below.
    if (target == 0) return Good();
    // NotDefined is the one answer refused here, so explicit conversions are allowed in a Cast,
    // while comparisons go through implicit ones alone.
    if (ValueCastHelper::canCast_API(target, values[0]->getDataType()) == EnumValueCastType_NotDefined)
        return Status(OpcUa_Bad);
    ValueStruct converted;
    const tagEnumStatusCode status = ValueCastHelper::cast_API(target, converted, *values[0]);
    // Whatever the conversion made is handed over together with its status. If that is Bad,
    // evaluate keeps it as the element's status and the value goes unused.
    result.swap(converted);
    return status;
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorOfType(ValueStruct& result,
                                                                                const IContentFilterTarget* target,
                                                                                const OperandValues& values) {
    // Takes a scalar NodeId and nothing else; an ExpandedNodeId, which Cast accepts, is Bad here.
    if (values.size() != 1 || !IsScalarOf(*values[0], ValueStruct::DataTypeNodeId)) {
        FILTER_LOG_ERROR("Invalid argument");
        return Status(OpcUa_Bad);
    }
    NodeIdStruct typeId;
    // This is the one operator that reads the target, which is why compile leaves it out of
    // folding and evaluate holds targetLock around the call.
    if (target == nullptr || !IsGood(target->getTypeDefinitionId(&typeId))) {
        FILTER_LOG_ERROR("Invalid Event Type.");
        return Status(OpcUa_BadInternalError);
    }
    const NodeIdStruct* wanted = static_cast<const NodeIdStruct*>(values[0]->getScalarRecord());
    SetBoolean(result, QxServerBaseNode::isOfUAType(typeId, wanted, true));
    return Good();
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateBitwise(ValueStruct& result, const OperandValues& values,
                                                            bool conjunction) {
    // A wrong operand count is Bad, and so are two types without an implicit conversion between
    // them, as the status from Bitwise is returned. The comparison operators answer false in that
    // second case.
    if (values.size() != 2) return Status(OpcUa_Bad);
    return conjunction ? bitwiseAndValues(result, *values[0], *values[1])
                       : bitwiseOrValues(result, *values[0], *values[1]);
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorBitwiseAnd(ValueStruct& result,
                                                                                    const IContentFilterTarget*,
                                                                                    const OperandValues& values) {
    return evaluateBitwise(result, values, true);
}

tagEnumStatusCode QxContentFilterEvaluator::evaluateFilterElementOperatorBitwiseOr(ValueStruct& result,
                                                                                   const IContentFilterTarget*,
                                                                                   const OperandValues& values) {
    return evaluateBitwise(result, values, false);
}

// ---- helpers ----------------------------------------------------------------

tagEnumStatusCode QxContentFilterEvaluator::performImplicitCast(const ValueStruct& a, const ValueStruct& b,
                                                                ValueStruct& scratch, const ValueStruct*& outA,
                                                                const ValueStruct*& outB) {
    // Both outputs point to the inputs at first, and at most one is redirected to scratch, so a
    // and b keep their sides. Inputs and scratch must outlive any use of the outputs. On a Bad
    // return neither output has been redirected, and the pair does not share a type.
    outA = &a;
    outB = &b;
    // A scalar and an array are not brought together, even if their data types are equal.
    if (a.getArrayType() != b.getArrayType()) return Status(OpcUa_Bad);
    if (a.getDataType() == b.getDataType()) return Good();
    // The type of a is tried first, then that of b. For a Byte and a UInt16, where Byte to UInt16
    // is the implicit direction, this test fails and the next one converts a into scratch as a
    // UInt16.
    if (ValueCastHelper::canCast_API(a.getDataType(), b.getDataType()) == EnumValueCastType_Implicit) {
        const tagEnumStatusCode status = ValueCastHelper::cast_API(a.getDataType(), scratch, b);
        if (QxStatusIsBad(status)) return status;
        outB = &scratch;
        return status;
    }
    if (ValueCastHelper::canCast_API(b.getDataType(), a.getDataType()) == EnumValueCastType_Implicit) {
        const tagEnumStatusCode status = ValueCastHelper::cast_API(b.getDataType(), scratch, a);
        // An uncertain conversion is not refused: the converted value is used and its status goes
        // back to the caller.
        if (QxStatusIsBad(status)) return status;
        outA = &scratch;
        return status;
    }
    return Status(OpcUa_Bad);
}

// order is written just if the values could be brought to one type, so the caller must test the
// status first. A positive order means that a is greater, whichever of the two was converted.
tagEnumStatusCode QxContentFilterEvaluator::compareValues(const ValueStruct& a, const ValueStruct& b, int& order) {
    ValueStruct scratch;
    const ValueStruct* x = nullptr;
    const ValueStruct* y = nullptr;
    const tagEnumStatusCode status = performImplicitCast(a, b, scratch, x, y);
    if (QxStatusIsBad(status)) return status;
    order = x->compare(y);
    return status;
}

namespace {

// Brings both operands to one type and combines them bit by bit; the result has that shared type.
// result is cleared first and must not be one of the operands. Types without an implicit
// conversion between them give a Bad status, whereas arrays and types that have no bit operation
// give Null with Good.
tagEnumStatusCode Bitwise(ValueStruct& result, const ValueStruct& a, const ValueStruct& b, bool conjunction) {
    ValueStruct scratch;
    const ValueStruct* x = nullptr;
    const ValueStruct* y = nullptr;
    result.clear();
    const tagEnumStatusCode status = QxContentFilterEvaluator::performImplicitCast(a, b, scratch, x, y);
    if (QxStatusIsBad(status)) return status;
    // Testing one side is enough, since performImplicitCast refuses operands whose array types
    // differ.
    if (x->getArrayType() != ValueStruct::ArrayTypeScalar) return Good();
    switch (x->getDataType()) {
        case ValueStruct::DataTypeBoolean:
            // A Boolean is combined logically and not through its raw bytes, so the result is a
            // proper true or false.
            result.setBoolean(conjunction ? (x->getBoolean() && y->getBoolean())
                                          : (x->getBoolean() || y->getBoolean()));
            break;
        case ValueStruct::DataTypeSByte:
            // From here on the type read by Raw and the setter must both match the case label. A
            // wider read would take in bytes that do not belong to the value, and another setter
            // would change the type of the result.
            result.setInt8(Combine(Raw<signed char>(*x), Raw<signed char>(*y), conjunction));
            break;
        case ValueStruct::DataTypeByte:
            result.setUInt8(Combine(Raw<unsigned char>(*x), Raw<unsigned char>(*y), conjunction));
            break;
        case ValueStruct::DataTypeInt16:
            result.setInt16(Combine(Raw<short>(*x), Raw<short>(*y), conjunction));
            break;
        case ValueStruct::DataTypeUInt16:
            result.setUInt16(Combine(Raw<unsigned short>(*x), Raw<unsigned short>(*y), conjunction));
            break;
        case ValueStruct::DataTypeInt32:
            result.setInt32(Combine(Raw<int>(*x), Raw<int>(*y), conjunction));
            break;
        case ValueStruct::DataTypeUInt32:
            result.setUInt32(Combine(Raw<unsigned int>(*x), Raw<unsigned int>(*y), conjunction));
            break;
        case ValueStruct::DataTypeInt64:
            result.setInt64(Combine(Raw<long long>(*x), Raw<long long>(*y), conjunction));
            break;
        case ValueStruct::DataTypeUInt64:
            result.setUInt64(Combine(Raw<unsigned long long>(*x), Raw<unsigned long long>(*y), conjunction));
            break;
        default:
            break;  // floating point, texts and the rest: Null
    }
    // An uncertain status from the implicit conversion is not passed on: once the operands share a
    // type, the answer is Good.
    return Good();
}

}  // namespace

// Two Int32 values 12 and 10 give the Int32 value 8, and two Booleans give their logical And.
tagEnumStatusCode QxContentFilterEvaluator::bitwiseAndValues(ValueStruct& result, const ValueStruct& a,
                                                             const ValueStruct& b) {
    return Bitwise(result, a, b, true);
}

// Two Int32 values 12 and 10 give the Int32 value 14, and two Booleans give their logical Or.
tagEnumStatusCode QxContentFilterEvaluator::bitwiseOrValues(ValueStruct& result, const ValueStruct& a,
                                                            const ValueStruct& b) {
    return Bitwise(result, a, b, false);
}
