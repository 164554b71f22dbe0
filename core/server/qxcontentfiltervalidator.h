/* Checks the operators and operands of the content filter elements it is
 * shown: the element status gets the operator's problem, the operand map each
 * operand's problem. It never fails a walk and writes no log records. */
#ifndef QXCONTENTFILTERVALIDATOR_H_
#define QXCONTENTFILTERVALIDATOR_H_

#include "core/server/icontentfilterelementvisitor.h"
#include "core/types/filterstructs.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxContentFilterValidator : public IContentFilterElementVisitor {
public:
    // Attribute operands belong to Query filters only.
    enum tagEnumContentFilterValidationMode : unsigned int {
        ContentFilterValidationMode_EventFilter = 0,
        ContentFilterValidationMode_QueryFilter = 1
    };

    explicit QxContentFilterValidator(tagEnumContentFilterValidationMode mode) : m_mode(mode) {}
    ~QxContentFilterValidator() override {}

    tagEnumStatusCode beginVisit(const ContentFilterStruct& filter, tagEnumStatusCode& elementStatus,
                                 std::map<unsigned int, tagEnumStatusCode>& operandStatuses) override;
    tagEnumStatusCode visit(unsigned int index, const ContentFilterStruct& filter, tagEnumStatusCode& elementStatus,
                            std::map<unsigned int, tagEnumStatusCode>& operandStatuses) override;

    // The operator table; any value above 17 is unsupported, has minimum 0 and is not fixed.
    bool isFilterOperatorSupported(int filterOperator) const;
    unsigned int getMinimumNumberOfOperands(int filterOperator) const;
    bool hasFixedNumberOfOperands(int filterOperator) const;

    /* BadFilterOperatorInvalid above 17, BadFilterOperatorUnsupported for
     * InView and RelatedTo, BadFilterOperandCountMismatch for a count that
     * breaks the table, else Good. */
    tagEnumStatusCode validateOperator(const ContentFilterElementStruct& element);
    // Enters each operand's problem under its position.
    void validateOperands(unsigned int index, unsigned int elementCount, const ContentFilterElementStruct& element,
                          std::map<unsigned int, tagEnumStatusCode>& operandStatuses);
    tagEnumStatusCode validateAttributeOperand(const AttributeOperandStruct& operand) const;
    tagEnumStatusCode validateSimpleAttributeOperand(const SimpleAttributeOperandStruct& operand) const;
    /* BadFilterOperandInvalid for the literal pattern of a Like element that
     * is longer than the application's MaxLikePatternLength: matching costs
     * grow with the pattern and run per event or per node. */
    tagEnumStatusCode validateLikePattern(const ContentFilterElementStruct& element, unsigned int position) const;

private:
    // A type node, an attribute id from 1 to 22 and a range that parsed.
    tagEnumStatusCode validateTypeAttribute(const NodeIdStruct& typeId, unsigned int attributeId,
                                            const NumericRangeStruct& range) const;

    tagEnumContentFilterValidationMode m_mode;
};

#endif
