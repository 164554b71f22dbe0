/* Evaluation of OPC UA content filters (the where clauses of event filters
 * and of QueryFirst) against an evaluation target: an event
 * (IContentFilterTarget) or a node (IQueryFilterTarget). Element 0 is the
 * root whose value decides.
 *
 * Filters come from clients, so the walk over the elements is bounded by the
 * filter's size: each element reachable from the root is evaluated at most
 * once (its value is kept for every further operand that names it), the walk
 * keeps its own stack instead of recursing per element, and an element
 * operand must point to a later element (BadFilterElementInvalid otherwise),
 * so that a cycle cannot make the evaluation run without end. Operand values
 * are handed to the operators by pointer, never copied per use.
 *
 * A filter that is evaluated many times (per event, per Query candidate) is
 * compiled once when it is accepted (QxCompiledContentFilter): the Like
 * patterns given as literals are tokenised then, not per evaluation. A Like
 * pattern longer than the application's MaxLikePatternLength is refused: the
 * validator makes a literal one an invalid operand, the evaluator fails the
 * element for one read from a node.
 *
 * Locks: an evaluation takes no lock of its own. A caller may name a target
 * lock (s_LifeTimeSemaphore for node targets): it is then held only while an
 * operand is read from the target and while OfType asks the target for its
 * type, never while an operator compares, casts or matches, so that one
 * client's costly expression does not hold every other client out of the
 * address space. */
#ifndef QXCONTENTFILTEREVALUATOR_H_
#define QXCONTENTFILTEREVALUATOR_H_

#include <memory>
#include <string>
#include <vector>

#include "core/server/iqueryfiltertarget.h"
#include "core/types/filterstructs.h"
#include "ostrik_export.h"
#include "qx_types.h"

// The content filter operators (the values of tagEnumFilterOperator).
enum tagEnumFilterOperator : unsigned int {
    EnumFilterOperator_Equals = 0,
    EnumFilterOperator_IsNull = 1,
    EnumFilterOperator_GreaterThan = 2,
    EnumFilterOperator_LessThan = 3,
    EnumFilterOperator_GreaterThanOrEqual = 4,
    EnumFilterOperator_LessThanOrEqual = 5,
    EnumFilterOperator_Like = 6,
    EnumFilterOperator_Not = 7,
    EnumFilterOperator_Between = 8,
    EnumFilterOperator_InList = 9,
    EnumFilterOperator_And = 10,
    EnumFilterOperator_Or = 11,
    EnumFilterOperator_Cast = 12,
    EnumFilterOperator_InView = 13,
    EnumFilterOperator_OfType = 14,
    EnumFilterOperator_RelatedTo = 15,
    EnumFilterOperator_BitwiseAnd = 16,
    EnumFilterOperator_BitwiseOr = 17
};

namespace NaltoUtil {
class Sync;
}
class LikeExpression;

/* What a filter's evaluations share: each Like element's literal pattern,
 * compiled once, and the value of each element made of literals alone
 * (whose operator does not read the target), made once: a Cast of a long
 * literal text is not made again per event or per node. Immutable once compiled, so evaluations on several threads
 * may share it (matching keeps its scratch per call). */
class OSTRIK_EXPORT QxCompiledContentFilter {
public:
    QxCompiledContentFilter();
    ~QxCompiledContentFilter();
    QxCompiledContentFilter(const QxCompiledContentFilter&) = delete;
    QxCompiledContentFilter& operator=(const QxCompiledContentFilter&) = delete;
    /* Compiles the literal patterns of the filter's Like elements (a
     * malformed one into an expression that matches nothing, as an
     * evaluation would find it; one beyond the length limit is left out, so
     * that the evaluation refuses it). False when memory runs out. */
    bool compile(const ContentFilterStruct& filter);
    // The compiled pattern of the element at index, or null.
    const LikeExpression* likeOf(unsigned int index) const;
    /* Whether the Like element at index matches a literal text against its
     * literal pattern: decided once at compilation (a long literal text would
     * otherwise be matched again per event or per node); false for any other
     * element, whose entry in isConstantLike is then false too. */
    bool isConstantLike(unsigned int index) const { return index < m_constant.size() && m_constant[index] != 0; }
    bool constantLikeResult(unsigned int index) const { return index < m_constant.size() && m_constant[index] == 2; }
    /* The value of the element at index when it was made at compilation
     * (every operand a literal, an operator other than Like, OfType, InView
     * and RelatedTo), its status in status; null for any other element. */
    const ValueStruct* foldedValue(unsigned int index, tagEnumStatusCode& status) const;

private:
    struct Folded {
        ValueStruct value;
        tagEnumStatusCode status;
    };
    std::vector<std::unique_ptr<Folded>> m_folded;          // per element; empty when none is folded
    std::vector<std::unique_ptr<LikeExpression>> m_likes;  // per element; empty without Like literals
    std::vector<unsigned char> m_constant;                 // per element: 0 not constant, 1 false, 2 true
};

class OSTRIK_EXPORT QxContentFilterEvaluator {
public:
    // What an Attribute operand means: it is only valid in Query filters.
    enum EnumEvaluationMode { EvaluationMode_EventFilter = 0, EvaluationMode_QueryFilter = 1 };
    // The operand values of one element, in operand order; never null.
    typedef std::vector<const ValueStruct*> OperandValues;

    /* passes becomes true only when the evaluation is Good and yields the
     * scalar Boolean true; any status other than Good is answered with
     * passes false. An empty filter passes. */
    static tagEnumStatusCode evaluateEventFilter(const ContentFilterStruct& filter, const IContentFilterTarget* target,
                                                 bool& passes);
    static tagEnumStatusCode evaluateQueryFilter(const ContentFilterStruct& filter, const IQueryFilterTarget* target,
                                                 bool& passes);
    /* The value of the whole filter: that of element 0, or true for a filter
     * without elements; BadInternalError for a null target. */
    static tagEnumStatusCode evaluate(EnumEvaluationMode mode, const ContentFilterStruct& filter,
                                      const IContentFilterTarget* target, ValueStruct& result);
    /* As above with the filter's compiled patterns (null: compiled per
     * evaluation) and the lock to hold while the target is read (null:
     * none). compiled must have been made from this filter. */
    static tagEnumStatusCode evaluate(EnumEvaluationMode mode, const ContentFilterStruct& filter,
                                      const IContentFilterTarget* target, ValueStruct& result,
                                      const QxCompiledContentFilter* compiled, NaltoUtil::Sync* targetLock);
    static tagEnumStatusCode evaluateEventFilter(const ContentFilterStruct& filter, const IContentFilterTarget* target,
                                                 bool& passes, const QxCompiledContentFilter* compiled,
                                                 NaltoUtil::Sync* targetLock = nullptr);
    static tagEnumStatusCode evaluateQueryFilter(const ContentFilterStruct& filter, const IQueryFilterTarget* target,
                                                 bool& passes, const QxCompiledContentFilter* compiled,
                                                 NaltoUtil::Sync* targetLock);

    // The application's MaxLikePatternLength (its default without an application).
    static unsigned int maxLikePatternLength();
    /* The text of a Like operand: a scalar String, or a value that converts
     * to one implicitly; false for anything else. */
    static bool likeText(const ValueStruct& value, std::string& text);

    // ---- one operand ----
    /* The value of an operand that is not an Element operand, into storage;
     * value points to storage or into the filter (a literal is not copied). */
    static tagEnumStatusCode evaluateFilterElementOperand(ValueStruct& storage, const ValueStruct*& value,
                                                          EnumEvaluationMode mode,
                                                          const IContentFilterTarget* target,
                                                          const FilterOperandStruct& operand);
    static tagEnumStatusCode evaluateFilterElementOperandOfTypeAttribute(ValueStruct& result, EnumEvaluationMode mode,
                                                                         const IContentFilterTarget* target,
                                                                         const AttributeOperandStruct* operand);
    static tagEnumStatusCode evaluateFilterElementOperandOfTypeSimpleAttribute(
        ValueStruct& result, const IContentFilterTarget* target, const SimpleAttributeOperandStruct* operand);

    // ---- operators: each checks its operand count first (Bad when it does not fit) ----
    static tagEnumStatusCode evaluateFilterElementOperator(ValueStruct& result, const IContentFilterTarget* target,
                                                           int filterOperator, const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorEquals(ValueStruct& result, const IContentFilterTarget* target,
                                                                 const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorIsNull(ValueStruct& result, const IContentFilterTarget* target,
                                                                 const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorGreaterThan(ValueStruct& result,
                                                                      const IContentFilterTarget* target,
                                                                      const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorLessThan(ValueStruct& result,
                                                                   const IContentFilterTarget* target,
                                                                   const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorGreaterThanOrEqual(ValueStruct& result,
                                                                             const IContentFilterTarget* target,
                                                                             const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorLessThanOrEqual(ValueStruct& result,
                                                                          const IContentFilterTarget* target,
                                                                          const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorLike(ValueStruct& result, const IContentFilterTarget* target,
                                                               const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorNot(ValueStruct& result, const IContentFilterTarget* target,
                                                              const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorBetween(ValueStruct& result,
                                                                  const IContentFilterTarget* target,
                                                                  const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorInList(ValueStruct& result, const IContentFilterTarget* target,
                                                                 const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorAnd(ValueStruct& result, const IContentFilterTarget* target,
                                                              const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorOr(ValueStruct& result, const IContentFilterTarget* target,
                                                             const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorCast(ValueStruct& result, const IContentFilterTarget* target,
                                                               const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorOfType(ValueStruct& result, const IContentFilterTarget* target,
                                                                 const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorBitwiseAnd(ValueStruct& result,
                                                                     const IContentFilterTarget* target,
                                                                     const OperandValues& values);
    static tagEnumStatusCode evaluateFilterElementOperatorBitwiseOr(ValueStruct& result,
                                                                    const IContentFilterTarget* target,
                                                                    const OperandValues& values);

    // ---- helpers ----
    /* Brings a and b to one data type by an implicit conversion of one of
     * them into scratch: Bad for different array kinds or when neither
     * converts implicitly to the other's type; a failing conversion answers
     * its own status. outA and outB point to the pair to compare. */
    static tagEnumStatusCode performImplicitCast(const ValueStruct& a, const ValueStruct& b, ValueStruct& scratch,
                                                 const ValueStruct*& outA, const ValueStruct*& outB);
    // The three-way comparison after the implicit cast; the cast's status when it fails.
    static tagEnumStatusCode compareValues(const ValueStruct& a, const ValueStruct& b, int& order);
    static tagEnumStatusCode bitwiseAndValues(ValueStruct& result, const ValueStruct& a, const ValueStruct& b);
    static tagEnumStatusCode bitwiseOrValues(ValueStruct& result, const ValueStruct& a, const ValueStruct& b);
    /* Applies an operand's index range to an attribute value (taken over):
     * a range that did not parse gives a StatusCode value holding its parse
     * status (Good); no range the value itself; else the selected subset and
     * the subset's status. */
    static tagEnumStatusCode moveAttributeValueInValue(ValueStruct& result, ValueStruct& value,
                                                       const NumericRangeStruct& range);
    // Built-in type ids 1 to 21 for the NodeIds ns=0;i=1 to i=21, else 0.
    static unsigned short translateNodeIdOfBasicDataTypeToEnumDataTypeId(const NodeIdStruct& id);

private:
    static tagEnumStatusCode evaluateComparison(ValueStruct& result, const OperandValues& values, int filterOperator);
    static tagEnumStatusCode evaluateLogic(ValueStruct& result, const OperandValues& values, bool conjunction);
    static tagEnumStatusCode evaluateBitwise(ValueStruct& result, const OperandValues& values, bool conjunction);
};

#endif
