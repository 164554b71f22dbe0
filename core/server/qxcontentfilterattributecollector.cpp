/*
 * Walks the operands of filter elements and turns Attribute and SimpleAttribute operands into
 * ReadValueIdStruct entries that name a node, an attribute and an index range. A target must be
 * set before visit is called. visit hands a matching operand to its evaluate method, which checks
 * the target's type, follows the browse path to a node and passes that node to add. Entries pile
 * up in m_attributesToRead across targets, and a Bad answer leaves those already inserted in
 * place.
 */
#include "core/server/qxcontentfilterattributecollector.h"

#include <list>

#include "core/server/qxserverbasenode.h"
#include "opcua_statuscodes.h"

tagEnumStatusCode QxContentFilterAttributeCollector::beginVisit(const ContentFilterStruct& filter,
                                                                tagEnumStatusCode&,
                                                                std::map<unsigned int, tagEnumStatusCode>&) {
    return QxStatus(filter.m_elements == nullptr ? OpcUa_BadInvalidArgument : OpcUa_Good);
}

tagEnumStatusCode QxContentFilterAttributeCollector::visit(unsigned int index, const ContentFilterStruct& filter,
                                                           tagEnumStatusCode&,
                                                           std::map<unsigned int, tagEnumStatusCode>&) {
    if (m_target == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode last = QxStatus(OpcUa_Good);
    // An index past the end or a filter without elements is no error here: the answer is Good and
    // nothing is collected.
    if (filter.m_elements == nullptr || index >= filter.m_noOfElements) return last;
    const ContentFilterElementStruct& element = filter.m_elements[index];
    const unsigned int count = element.m_filterOperands != nullptr ? element.m_noOfFilterOperands : 0;
    // The first Bad answer ends the loop and is returned. Literal and Element operands match
    // neither branch and leave last as it was.
    for (unsigned int i = 0; i < count && !QxStatusIsBad(last); ++i) {
        const FilterOperandStruct& operand = element.m_filterOperands[i];
        if (operand.m_kind == FilterOperand_Attribute)
            last = evaluateAttributeOperand(static_cast<const AttributeOperandStruct*>(operand.m_pOperand));
        else if (operand.m_kind == FilterOperand_SimpleAttribute)
            last = evaluateSimpleAttributeOperand(static_cast<const SimpleAttributeOperandStruct*>(operand.m_pOperand));
    }
    return last;
}

bool QxContentFilterAttributeCollector::targetIsOfType(const NodeIdStruct& typeId) const {
    NodeIdStruct targetType;
    // m_target is used unchecked, so callers test it first. A target that cannot name its type
    // counts as not matching.
    if (static_cast<unsigned int>(m_target->getTypeDefinitionId(&targetType)) != OpcUa_Good) return false;
    return QxServerBaseNode::isOfUAType(targetType, &typeId, true);
}

tagEnumStatusCode QxContentFilterAttributeCollector::add(const QxServerBaseNode* node, unsigned int attributeId,
                                                         const NumericRangeStruct& range) {
    // The entry is filled before it is inserted, so a failed copy leaves the set as it was.
    // Inserting an entry equal to one already there changes nothing.
    ReadValueIdStruct entry;
    if (QxStatusIsBad(entry.m_nodeId.set(node->getNodeId())) || QxStatusIsBad(entry.m_indexRange.set(range)))
        return QxStatus(OpcUa_Bad);
    entry.m_attributeId = attributeId;
    m_attributesToRead.insert(entry);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxContentFilterAttributeCollector::evaluateAttributeOperand(const AttributeOperandStruct* operand) {
    if (operand == nullptr || m_target == nullptr || !targetIsOfType(operand->m_nodeId)) return QxStatus(OpcUa_Bad);
    std::list<KwCmnPointer<QxServerBaseNode>> reached;
    const unsigned int translated = static_cast<unsigned int>(m_target->translateBrowsePath(operand->m_browsePath, reached));
    // Too many matches raises the counter and still ends in Bad below, as do no node, two nodes or
    // a single null pointer.
    if (translated == OpcUa_BadTooManyMatches) ++m_tooManyMatches;
    if (translated != OpcUa_Good || reached.size() != 1 || reached.front().isNull()) return QxStatus(OpcUa_Bad);
    return add(reached.front().get(), operand->m_attributeId, operand->m_indexRange);
}

tagEnumStatusCode QxContentFilterAttributeCollector::evaluateSimpleAttributeOperand(
    const SimpleAttributeOperandStruct* operand) {
    if (operand == nullptr || m_target == nullptr || !targetIsOfType(operand->m_typeDefinitionId))
        return QxStatus(OpcUa_Bad);
    // A null path goes with length 0, whatever count the operand states.
    const QxServerBaseNode* node = m_target->simpleTranslateBrowsePath(
        operand->m_browsePath, operand->m_browsePath != nullptr ? operand->m_noOfBrowsePath : 0);
    if (node == nullptr) return QxStatus(OpcUa_Bad);
    return add(node, operand->m_attributeId, operand->m_indexRange);
}
