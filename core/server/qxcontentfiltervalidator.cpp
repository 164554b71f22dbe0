/*
 * Judges one filter element per visit: first its operator against a fixed table, then, if that
 * passed, each operand according to its kind. Problems leave through the two reference parameters,
 * while the return value stays Good so that the walk goes on to other elements. Attribute operands
 * lead to a lookup of their type node in the address space. The mode given at construction is the
 * only state and matters only for Attribute operands.
 */
#include "core/server/qxcontentfiltervalidator.h"

#include <string>

#include "core/server/addressspaceids.h"
#include "core/server/qxcontentfilterevaluator.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

// minimum is the exact operand count when fixed is true and a lower bound otherwise: And takes
// exactly 2 operands, InList 2 or more.
struct OperatorRule {
    bool supported;
    unsigned int minimum;
    bool fixed;
};

// Indexed directly by the operator's number, so the order of the rows is the key and their number
// must agree with the range in Known. Unsupported rows carry operand counts too, which the getters
// report although validateOperator never gets as far as using them.
const OperatorRule kRules[18] = {
    {true, 2, true},   // Equals
    {true, 1, true},   // IsNull
    {true, 2, true},   // GreaterThan
    {true, 2, true},   // LessThan
    {true, 2, true},   // GreaterThanOrEqual
    {true, 2, true},   // LessThanOrEqual
    {true, 2, true},   // Like
    {true, 1, true},   // Not
    {true, 3, true},   // Between
    {true, 2, false},  // InList
    {true, 2, true},   // And
    {true, 2, true},   // Or
    {true, 2, true},   // Cast
    {false, 1, true},  // InView
    {true, 1, true},   // OfType
    {false, 6, true},  // RelatedTo
    {true, 2, true},   // BitwiseAnd
    {true, 2, true},   // BitwiseOr
};

// Guards the lookups in kRules. The lower bound is needed because the operator is a signed int,
// and a negative one would index before the table.
bool Known(int filterOperator) { return filterOperator >= 0 && filterOperator <= 17; }

}  // namespace

// An element needs no check before its operands are walked; answering Good without touching the
// statuses lets the walker descend and call visit afterwards.
tagEnumStatusCode QxContentFilterValidator::beginVisit(const ContentFilterStruct&, tagEnumStatusCode&,
                                                       std::map<unsigned int, tagEnumStatusCode>&) {
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxContentFilterValidator::visit(unsigned int index, const ContentFilterStruct& filter,
                                                  tagEnumStatusCode& elementStatus,
                                                  std::map<unsigned int, tagEnumStatusCode>& operandStatuses) {
    if (filter.m_elements == nullptr || index >= filter.m_noOfElements) return QxStatus(OpcUa_Good);
    const ContentFilterElementStruct& element = filter.m_elements[index];
    elementStatus = validateOperator(element);
    // Operands are examined only under a valid operator with a fitting count, so an element gets
    // either a bad element status or operand problems from this validator, not both.
    if (!QxStatusIsBad(elementStatus)) validateOperands(index, filter.m_noOfElements, element, operandStatuses);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxContentFilterValidator::validateLikePattern(const ContentFilterElementStruct& element,
                                                              unsigned int position) const {
    // Only the second operand of Like is measured; a literal in position 0 may have any length.
    if (element.m_filterOperator != static_cast<int>(EnumFilterOperator_Like) || position != 1)
        return QxStatus(OpcUa_Good);
    // The cast below needs a Literal operand with a body. validateOperands calls this from its
    // Literal case, after its test for a missing body; another caller has to ensure the same.
    const FilterOperandStruct& operand = element.m_filterOperands[position];
    std::string pattern;
    // A literal that likeText does not turn into text has no pattern length to compare and passes
    // here.
    if (!QxContentFilterEvaluator::likeText(static_cast<const LiteralOperandStruct*>(operand.m_pOperand)->m_value,
                                            pattern))
        return QxStatus(OpcUa_Good);
    // A pattern exactly as long as the limit passes. The length is that of the std::string, so it
    // counts bytes, not characters.
    return pattern.size() > QxContentFilterEvaluator::maxLikePatternLength() ? QxStatus(OpcUa_BadFilterOperandInvalid)
                                                                              : QxStatus(OpcUa_Good);
}

bool QxContentFilterValidator::isFilterOperatorSupported(int filterOperator) const {
    return Known(filterOperator) && kRules[filterOperator].supported;
}

unsigned int QxContentFilterValidator::getMinimumNumberOfOperands(int filterOperator) const {
    return Known(filterOperator) ? kRules[filterOperator].minimum : 0;
}

bool QxContentFilterValidator::hasFixedNumberOfOperands(int filterOperator) const {
    return Known(filterOperator) && kRules[filterOperator].fixed;
}

// The order of the tests decides the answer and protects the table lookup. InView without operands
// is reported as unsupported, not as a count mismatch, because support is tested before the count.
tagEnumStatusCode QxContentFilterValidator::validateOperator(const ContentFilterElementStruct& element) {
    const int op = element.m_filterOperator;
    if (!Known(op)) return QxStatus(OpcUa_BadFilterOperatorInvalid);
    if (!isFilterOperatorSupported(op)) return QxStatus(OpcUa_BadFilterOperatorUnsupported);
    const unsigned int count = element.m_filterOperands != nullptr ? element.m_noOfFilterOperands : 0;
    const unsigned int minimum = getMinimumNumberOfOperands(op);
    // Three operands fail for Equals, which needs exactly 2, but pass for InList, which needs at
    // least 2; one operand fails for both.
    if (hasFixedNumberOfOperands(op) ? count != minimum : count < minimum)
        return QxStatus(OpcUa_BadFilterOperandCountMismatch);
    return QxStatus(OpcUa_Good);
}

// Goes through all operands instead of stopping at the first problem, so the client can be told
// about each of them in one answer.
void QxContentFilterValidator::validateOperands(unsigned int index, unsigned int elementCount,
                                                const ContentFilterElementStruct& element,
                                                std::map<unsigned int, tagEnumStatusCode>& operandStatuses) {
    const unsigned int count = element.m_filterOperands != nullptr ? element.m_noOfFilterOperands : 0;
    for (unsigned int i = 0; i < count; ++i) {
        const FilterOperandStruct& operand = element.m_filterOperands[i];
        tagEnumStatusCode status = QxStatus(OpcUa_Good);
        // This test has to come before the switch, whose cases cast and dereference the body. A
        // kind outside the range falls through to the default case there, with or without a body.
        if (operand.m_kind >= FilterOperand_Literal && operand.m_kind <= FilterOperand_SimpleAttribute &&
            operand.m_pOperand == nullptr) {
            // A kind without its body could only fail at evaluation.
            status = QxStatus(OpcUa_BadFilterOperandInvalid);
        } else {
            switch (operand.m_kind) {
                case FilterOperand_Literal:
                    status = validateLikePattern(element, i);
                    break;
                case FilterOperand_Element: {
                    const unsigned int target = static_cast<const ElementOperandStruct*>(operand.m_pOperand)->m_index;
                    // References must point forward, which keeps a filter free of cycles. In
                    // element 2 of 5, targets 3 and 4 are accepted, 2 and 5 are refused. The
                    // walker silently passes over the same targets, so this is where they get
                    // reported.
                    if (target <= index || target >= elementCount) status = QxStatus(OpcUa_BadFilterElementInvalid);
                    break;
                }
                case FilterOperand_Attribute:
                    status = validateAttributeOperand(*static_cast<const AttributeOperandStruct*>(operand.m_pOperand));
                    break;
                case FilterOperand_SimpleAttribute:
                    status = validateSimpleAttributeOperand(
                        *static_cast<const SimpleAttributeOperandStruct*>(operand.m_pOperand));
                    break;
                default:
                    status = QxStatus(OpcUa_BadNotImplemented);
                    break;
            }
        }
        // Good statuses must stay out of the map, because the walker takes any entry in it as a
        // problem.
        if (QxStatusIsBad(status)) operandStatuses[i] = status;
    }
}

// The tests run from the node to the attribute to the range and the first failure is the answer,
// so an unknown node hides a bad attribute id.
tagEnumStatusCode QxContentFilterValidator::validateTypeAttribute(const NodeIdStruct& typeId,
                                                                  unsigned int attributeId,
                                                                  const NumericRangeStruct& range) const {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return QxStatus(OpcUa_BadInternalError);
    KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&typeId);
    if (node.isNull()) return QxStatus(OpcUa_BadNodeIdUnknown);
    // A node that exists but is not a type, such as an instance, gets its own status, distinct
    // from an unknown node.
    if (!QxNodeClass::isType(node->getNodeClass_API())) return QxStatus(OpcUa_BadNotTypeDefinition);
    if (attributeId < 1 || attributeId > 22) return QxStatus(OpcUa_BadAttributeIdInvalid);
    // The range is not parsed here; it carries the outcome of its parsing, which is only asked
    // for.
    if (QxStatusIsBad(range.getParseStatus())) return QxStatus(OpcUa_BadIndexRangeInvalid);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxContentFilterValidator::validateAttributeOperand(const AttributeOperandStruct& operand) const {
    // For event filters the operand is refused by its kind alone, before its node, attribute or
    // range is looked at.
    if (m_mode == ContentFilterValidationMode_EventFilter) return QxStatus(OpcUa_BadFilterOperatorInvalid);
    return validateTypeAttribute(operand.m_nodeId, operand.m_attributeId, operand.m_indexRange);
}

tagEnumStatusCode QxContentFilterValidator::validateSimpleAttributeOperand(
    const SimpleAttributeOperandStruct& operand) const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return validateTypeAttribute(operand.m_typeDefinitionId, operand.m_attributeId, operand.m_indexRange);
}
