/* Test helper: content filters written as nested lists,
 *   Filter({Element(Equals, {Lit(Int32(5)), Field("Severity")}), ...}). */
#ifndef TESTS_CORE_SERVER_FILTER_BUILDER_H_
#define TESTS_CORE_SERVER_FILTER_BUILDER_H_

#include <string>
#include <vector>

#include "core/types/filterstructs.h"
#include "core/types/recordlist.h"
#include "core/types/valuestruct.h"

namespace fb {

// The built-in type of a value is fixed by the helper chosen, not by the C++ argument: Int32(5),
// Byte(5) and Double(5) hold the same number under three data types.
inline ValueStruct Int32(int v) {
    ValueStruct x;
    x.setInt32(v);
    return x;
}
inline ValueStruct Byte(unsigned char v) {
    ValueStruct x;
    x.setUInt8(v);
    return x;
}
inline ValueStruct UInt16(unsigned short v) {
    ValueStruct x;
    x.setUInt16(v);
    return x;
}
inline ValueStruct Double(double v) {
    ValueStruct x;
    x.setDouble(v);
    return x;
}
inline ValueStruct Bool(bool v) {
    ValueStruct x;
    x.setBoolean(v);
    return x;
}
inline ValueStruct Text(const char* v) {
    ValueStruct x;
    x.setString(v);
    return x;
}
// The whole vector becomes one array value, not one value per string.
inline ValueStruct Texts(const std::vector<std::string>& v) {
    ValueStruct x;
    x.setStringArray(v);
    return x;
}
// The number is wrapped in a QxStatus, so the value is typed as a status code rather than as an
// unsigned integer.
inline ValueStruct Status(unsigned int v) {
    ValueStruct x;
    x.setStatusCode(QxStatus(v));
    return x;
}
inline ValueStruct NodeId(unsigned short ns, unsigned int id) {
    NodeIdStruct n;
    n.setNumeric_API(ns, id);
    ValueStruct x;
    x.setNodeId(n);
    return x;
}
// A value of type NodeId whose node id is left as constructed, unlike Null(), where no type is set
// at all.
inline ValueStruct NullNodeId() {
    NodeIdStruct n;
    ValueStruct x;
    x.setNodeId(n);
    return x;
}
inline ValueStruct Null() { return ValueStruct(); }

inline FilterOperandStruct Lit(const ValueStruct& v) {
    LiteralOperandStruct literal;
    literal.m_value = v;
    FilterOperandStruct op;
    op.setLiteralOperand_API(&literal);
    return op;
}

// The index counts from 0 in the list given to Filter: El(1) refers to its second element.
inline FilterOperandStruct El(unsigned int index) {
    ElementOperandStruct element;
    element.m_index = index;
    FilterOperandStruct op;
    op.setElementOperand_API(&element);
    return op;
}

// A SimpleAttribute operand: the path's names in namespace 0, separated by '/'.
inline FilterOperandStruct Field(const std::string& path, unsigned int type = 2041, unsigned int attribute = 13,
                                 const char* range = nullptr) {
    SimpleAttributeOperandStruct sa;
    // Type 0 leaves the type definition id as constructed.
    if (type != 0) sa.m_typeDefinitionId.setNumeric_API(0, type);
    size_t start = 0;
    // "A/B" adds "A" (start 0, end 1), then "B" from start 2, where no further slash ends the
    // loop. An empty path adds no name. Since start may equal the size, "A/" still adds an empty
    // last name.
    while (start <= path.size() && !path.empty()) {
        const size_t end = path.find('/', start);
        const std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        sa.addBrowsePath(QualifiedNameStruct(name.c_str(), 0));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    sa.m_attributeId = attribute;
    // Without a range the index range stays as constructed.
    if (range != nullptr) sa.m_indexRange.parse(range);
    FilterOperandStruct op;
    op.setSimpleAttributeOperand_API(&sa);
    return op;
}

// An Attribute operand on a type node, without a browse path.
inline FilterOperandStruct Attr(unsigned short ns, unsigned int type, unsigned int attribute = 13) {
    AttributeOperandStruct a;
    a.m_nodeId.setNumeric_API(ns, type);
    a.m_attributeId = attribute;
    FilterOperandStruct op;
    op.setAttributeOperand_API(&a);
    return op;
}

// Arrays are made at once (adding one by one would copy the list each time).
inline ContentFilterElementStruct Element(int op, const std::vector<FilterOperandStruct>& operands) {
    // Operator and operand count are taken as given, so a test can also build an element whose
    // operands do not suit its operator.
    ContentFilterElementStruct e;
    e.m_filterOperator = op;
    // The array has exactly as many entries as the count set below, and the loop fills each one in
    // the caller's order.
    e.m_filterOperands = RecordList::Allocate<FilterOperandStruct>(static_cast<unsigned int>(operands.size()));
    e.m_noOfFilterOperands = static_cast<unsigned int>(operands.size());
    for (size_t i = 0; i < operands.size(); ++i) e.m_filterOperands[i].set(operands[i]);
    return e;
}

// List order is kept because El operands refer to positions: in Filter({Element(op, {El(1),
// El(2)}), b, c}) the first element takes b and c as operands. Inserting an element earlier in the
// list shifts these indexes.
inline ContentFilterStruct Filter(const std::vector<ContentFilterElementStruct>& elements) {
    ContentFilterStruct f;
    f.m_elements = RecordList::Allocate<ContentFilterElementStruct>(static_cast<unsigned int>(elements.size()));
    f.m_noOfElements = static_cast<unsigned int>(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) f.m_elements[i].set(elements[i]);
    return f;
}

}  // namespace fb

#endif
