/* Collects which attributes of which nodes a Query where clause will read:
 * given one candidate node after the other (setTarget, each followed by a
 * walk), it gathers the entries of every node walked in one ordered set
 * without duplicates, which lives as long as the collector. */
#ifndef QXCONTENTFILTERATTRIBUTECOLLECTOR_H_
#define QXCONTENTFILTERATTRIBUTECOLLECTOR_H_

#include <set>

#include "core/server/icontentfilterelementvisitor.h"
#include "core/server/iqueryfiltertarget.h"
#include "core/types/filterstructs.h"
#include "core/types/servicestructs.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxContentFilterAttributeCollector : public IContentFilterElementVisitor {
public:
    QxContentFilterAttributeCollector() : m_target(nullptr) {}
    ~QxContentFilterAttributeCollector() override {}

    // BadInvalidArgument for a filter without its element array.
    tagEnumStatusCode beginVisit(const ContentFilterStruct& filter, tagEnumStatusCode& elementStatus,
                                 std::map<unsigned int, tagEnumStatusCode>& operandStatuses) override;
    /* Attribute and SimpleAttribute operands in order while none answered
     * Bad; BadInvalidArgument without a target. Touches no status. */
    tagEnumStatusCode visit(unsigned int index, const ContentFilterStruct& filter, tagEnumStatusCode& elementStatus,
                            std::map<unsigned int, tagEnumStatusCode>& operandStatuses) override;

    void setTarget(IQueryFilterTarget* target) { m_target = target; }
    std::set<ReadValueIdStruct>& getAttributesToRead() { return m_attributesToRead; }

    /* Adds the node that the operand's path reaches from the target (exactly
     * one) when the target is of the operand's type; Good then, else Bad. */
    tagEnumStatusCode evaluateAttributeOperand(const AttributeOperandStruct* operand);
    tagEnumStatusCode evaluateSimpleAttributeOperand(const SimpleAttributeOperandStruct* operand);
    // Browse paths that ended with BadTooManyMatches since the collector was made.
    unsigned long long getTooManyMatches() const { return m_tooManyMatches; }

private:
    unsigned long long m_tooManyMatches = 0;
    bool targetIsOfType(const NodeIdStruct& typeId) const;
    tagEnumStatusCode add(const QxServerBaseNode* node, unsigned int attributeId, const NumericRangeStruct& range);

    IQueryFilterTarget* m_target;
    std::set<ReadValueIdStruct> m_attributesToRead;
};

#endif
