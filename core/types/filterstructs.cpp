/*
 * Converts OPC UA event, content and data change filters, and the results reported for them,
 * between C++ records and the stack's structures. An event filter holds select clauses and a
 * content filter, whose elements hold operands; FilterOperandStruct keeps one of four operand
 * types behind a void pointer, with m_kind saying which. Conversions run from the outer record
 * inwards, with RecordList handling the count and array pairs. set replaces a record's contents,
 * get clears its stack target and refills it, getOpcUaExtensionObject wraps what get produces, and
 * the add methods append copies.
 */
#include "filterstructs.h"

#include <string.h>

#include <new>

#include "nalto_log.h"
#include "recordlist.h"
#include "structcompare.h"
#include "structhelpers.h"
#include "uahelper.h"

namespace {

tagEnumStatusCode Good() { return QxStatus(OpcUa_Good); }

// Copier handed to RecordList::CopyAll for arrays of diagnostic infos. set is overloaded for
// records and stack structures, so a named function is the simple way to select the right one.
tagEnumStatusCode CopyDiagnostics(DiagnosticInfoStruct& target, const DiagnosticInfoStruct& source) {
    return target.set(source);
}
tagEnumStatusCode DiagnosticsFromStack(DiagnosticInfoStruct& target, const OpcUa_DiagnosticInfo& source) {
    return target.set(source);
}
// Takes the record first and the stack structure second, the reverse of the two helpers above,
// because that is the order in which RecordList::ToStack passes its callback arguments.
tagEnumStatusCode DiagnosticsToStack(const DiagnosticInfoStruct& source, OpcUa_DiagnosticInfo& target) {
    return source.get(target);
}

// Source name shared by the log messages of FilterOperandStruct::set.
const char* const kOperandSource = "FilterOperandStruct";

}  // namespace

// ---- LiteralOperandStruct ---------------------------------------------------

tagEnumStatusCode LiteralOperandStruct::set(const LiteralOperandStruct& other) {
    if (&other == this) return Good();
    return m_value.set(other.m_value, false);
}

tagEnumStatusCode LiteralOperandStruct::set(const OpcUa_LiteralOperand& source) {
    m_value.set(source.Value, 0);
    return Good();
}

tagEnumStatusCode LiteralOperandStruct::get(OpcUa_LiteralOperand& target, const PreferredLocales& locales) const {
    // The stack's Clear function releases what the target holds before it is refilled. The target
    // must therefore have been initialised, or Clear would work on indeterminate pointers. The
    // same holds for the other get methods here that write to a stack structure.
    OpcUa_LiteralOperand_Clear(&target);
    m_value.get(target.Value, locales);
    return Good();
}

tagEnumStatusCode LiteralOperandStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                                                const PreferredLocales& locales) const {
    // WrapEncodeable passes the callback an untyped record to fill. The cast must name the
    // structure that the encodeable type argument describes; nothing in the compiler checks that
    // the two agree. The wrapped status is the one that get returns.
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_LiteralOperand_EncodeableType, [&](void* record) {
        return get(*static_cast<OpcUa_LiteralOperand*>(record), locales);
    });
}

int LiteralOperandStruct::compare(const LiteralOperandStruct* other) const {
    // A missing record sorts before a present one, so this record counts as the greater. The
    // operand, element, filter and result records share this rule.
    if (other == nullptr) return 1;
    return m_value.compare(&other->m_value);
}

// ---- ElementOperandStruct ---------------------------------------------------

tagEnumStatusCode ElementOperandStruct::set(const ElementOperandStruct& other) {
    // Needs neither a self-copy test nor a clear: the record is one number, and assigning it to
    // itself changes nothing.
    m_index = other.m_index;
    return Good();
}
tagEnumStatusCode ElementOperandStruct::set(const OpcUa_ElementOperand& source) {
    m_index = source.Index;
    return Good();
}
tagEnumStatusCode ElementOperandStruct::get(OpcUa_ElementOperand& target) const {
    OpcUa_ElementOperand_Clear(&target);
    // The index is the position of another element in the same content filter, counted from 0, so
    // 2 names the third element. It is passed on without checking that such an element exists, as
    // the operand does not know its filter.
    target.Index = m_index;
    return Good();
}
tagEnumStatusCode ElementOperandStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_ElementOperand_EncodeableType,
                                    [&](void* record) { return get(*static_cast<OpcUa_ElementOperand*>(record)); });
}
int ElementOperandStruct::compare(const ElementOperandStruct* other) const {
    if (other == nullptr) return 1;
    return StructCompare::Value(m_index, other->m_index);
}

// ---- AttributeOperandStruct -------------------------------------------------

void AttributeOperandStruct::clear() {
    m_nodeId.clear();
    // m_alias is a raw pointer and needs the helper, whereas the node id, browse path and index
    // range clear themselves.
    StructHelpers::ReleaseString(m_alias);
    m_browsePath.clear();
    m_attributeId = 0;
    m_indexRange.clear();
}

tagEnumStatusCode AttributeOperandStruct::set(const AttributeOperandStruct& other) {
    // Must stay ahead of clear. With the record as its own source, clear would wipe the fields
    // before they are copied.
    if (&other == this) return Good();
    clear();
    // Each step runs only if the one before it succeeded, and what was copied up to a failure
    // stays. If the alias fails, for example, the node id is already filled while the attribute id
    // is still 0 from clear.
    tagEnumStatusCode status = m_nodeId.set(other.m_nodeId);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_alias, other.m_alias);
    if (!QxStatusIsBad(status)) status = m_browsePath.set(other.m_browsePath);
    if (!QxStatusIsBad(status)) {
        m_attributeId = other.m_attributeId;
        status = m_indexRange.set(other.m_indexRange);
    }
    return status;
}

tagEnumStatusCode AttributeOperandStruct::set(const OpcUa_AttributeOperand& source) {
    clear();
    m_nodeId.set(source.NodeId);
    // A null alias is skipped, so m_alias stays as clear left it; get mirrors this by writing
    // Alias only for a non-null pointer. A failing conversion is answered with plain OpcUa_Bad,
    // and the node id read before it stays in the record.
    if (!OpcUa_String_IsNull(&source.Alias) &&
        QxStatusIsBad(UaHelper::OpcUa_StringToQxString(m_alias, &source.Alias)))
        return QxStatus(OpcUa_Bad);
    m_browsePath.set(source.BrowsePath);
    m_attributeId = source.AttributeId;
    m_indexRange.set(source.IndexRange);
    return Good();
}

tagEnumStatusCode AttributeOperandStruct::get(OpcUa_AttributeOperand& target) const {
    OpcUa_AttributeOperand_Clear(&target);
    m_nodeId.get(target.NodeId);
    if (m_alias != nullptr) {
        const tagEnumStatusCode status = UaHelper::SetUtf8OpcUa_String(&target.Alias, m_alias);
        // The node id is already in the target here. Clearing it keeps the caller from receiving
        // an operand that has a node but lacks its path and attribute.
        if (QxStatusIsBad(status)) {
            OpcUa_AttributeOperand_Clear(&target);
            return status;
        }
    }
    m_browsePath.get(target.BrowsePath);
    target.AttributeId = m_attributeId;
    m_indexRange.get(target.IndexRange);
    return Good();
}

tagEnumStatusCode AttributeOperandStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_AttributeOperand_EncodeableType,
                                    [&](void* record) { return get(*static_cast<OpcUa_AttributeOperand*>(record)); });
}

tagEnumStatusCode AttributeOperandStruct::setAlias(const char* alias) { return StructHelpers::CopyString(m_alias, alias); }

// The first differing field decides, in the order node id, alias, browse path, attribute id, index
// range. Two operands that agree up to the path and have attribute ids 1 and 13 are ordered by
// those ids, and their index ranges are not looked at.
int AttributeOperandStruct::compare(const AttributeOperandStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_nodeId.compare(&other->m_nodeId);
    if (result == 0) result = StructCompare::Text(m_alias, other->m_alias);
    if (result == 0) result = m_browsePath.compare(&other->m_browsePath);
    if (result == 0) result = StructCompare::AsSigned(m_attributeId, other->m_attributeId);
    return result != 0 ? result : m_indexRange.compare(&other->m_indexRange);
}

// ---- SimpleAttributeOperandStruct -------------------------------------------

void SimpleAttributeOperandStruct::clear() {
    m_typeDefinitionId.clear();
    // Count and array go to the helper as a pair, since the count is the only record of how long
    // the array is.
    RecordList::Release(m_noOfBrowsePath, m_browsePath);
    m_attributeId = 0;
    m_indexRange.clear();
}

// Failures leave different states behind. A failed browse path clears the whole record, while a
// failed type definition id or index range returns with the fields copied up to that point.
// Callers should rely on the status and not on the contents.
tagEnumStatusCode SimpleAttributeOperandStruct::set(const SimpleAttributeOperandStruct& other) {
    if (&other == this) return Good();
    clear();
    tagEnumStatusCode status = m_typeDefinitionId.set(other.m_typeDefinitionId);
    if (QxStatusIsBad(status)) return status;
    status = RecordList::CopyAll(m_noOfBrowsePath, m_browsePath, other.m_noOfBrowsePath, other.m_browsePath);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    m_attributeId = other.m_attributeId;
    return m_indexRange.set(other.m_indexRange);
}

// Converts the browse path last and answers its status. The type definition id, attribute id and
// index range are in place by then, so a failure there returns with those fields set.
tagEnumStatusCode SimpleAttributeOperandStruct::set(const OpcUa_SimpleAttributeOperand& source) {
    clear();
    m_typeDefinitionId.set(source.TypeDefinitionId);
    m_attributeId = source.AttributeId;
    m_indexRange.set(source.IndexRange);
    return RecordList::FromStack(m_noOfBrowsePath, m_browsePath, source.NoOfBrowsePath, source.BrowsePath, true,
                                 [](QualifiedNameStruct& n, const OpcUa_QualifiedName& s) { return n.set(s); });
}

tagEnumStatusCode SimpleAttributeOperandStruct::get(OpcUa_SimpleAttributeOperand& target) const {
    OpcUa_SimpleAttributeOperand_Clear(&target);
    m_typeDefinitionId.get(target.TypeDefinitionId);
    target.AttributeId = m_attributeId;
    m_indexRange.get(target.IndexRange);
    // The stack's names are plain C structures without constructors, so ToStack is given their
    // initialiser along with the callback that converts one name.
    const tagEnumStatusCode status =
        RecordList::ToStack(target.NoOfBrowsePath, target.BrowsePath, m_noOfBrowsePath, m_browsePath,
                            OpcUa_QualifiedName_Initialize,
                            [](const QualifiedNameStruct& n, OpcUa_QualifiedName& s) { return n.get(s); });
    if (QxStatusIsBad(status)) OpcUa_SimpleAttributeOperand_Clear(&target);
    return status;
}

tagEnumStatusCode SimpleAttributeOperandStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_SimpleAttributeOperand_EncodeableType, [&](void* record) {
        return get(*static_cast<OpcUa_SimpleAttributeOperand*>(record));
    });
}

// Appends one name to the end of the path. The copy is made before the array is touched, so a name
// that cannot be copied returns with the path unchanged.
tagEnumStatusCode SimpleAttributeOperandStruct::addBrowsePath(const QualifiedNameStruct& name) {
    QualifiedNameStruct copy;  // the argument may be one of this record's own names
    const tagEnumStatusCode status = copy.set(name);
    if (QxStatusIsBad(status)) return status;
    return RecordList::Append(m_noOfBrowsePath, m_browsePath, [&](QualifiedNameStruct& n) { return n.set(copy); });
}

int SimpleAttributeOperandStruct::compare(const SimpleAttributeOperandStruct* other) const {
    if (other == nullptr) return 1;
    // The browse path is compared as a list before the attribute id, so operands that reach
    // different fields are ordered by path even when their attributes differ too.
    int result = m_typeDefinitionId.compare(&other->m_typeDefinitionId);
    if (result == 0) result = RecordList::Compare(m_noOfBrowsePath, m_browsePath, other->m_noOfBrowsePath, other->m_browsePath);
    if (result == 0) result = StructCompare::AsSigned(m_attributeId, other->m_attributeId);
    return result != 0 ? result : m_indexRange.compare(&other->m_indexRange);
}

// ---- FilterOperandStruct ----------------------------------------------------

void FilterOperandStruct::clear() {
    // Deleting through a void pointer would not run a destructor, so m_kind selects the real type
    // first. Kind and pointer must therefore always be changed together. A kind that is set while
    // the pointer is null is harmless, because deleting null does nothing.
    switch (m_kind) {
    case FilterOperand_Literal: delete static_cast<LiteralOperandStruct*>(m_pOperand); break;
    case FilterOperand_Element: delete static_cast<ElementOperandStruct*>(m_pOperand); break;
    case FilterOperand_Attribute: delete static_cast<AttributeOperandStruct*>(m_pOperand); break;
    case FilterOperand_SimpleAttribute: delete static_cast<SimpleAttributeOperandStruct*>(m_pOperand); break;
    default: break;
    }
    // Resetting both makes a repeated clear a no-op: the kind is then Invalid, and the switch
    // reaches its default.
    m_pOperand = nullptr;
    m_kind = FilterOperand_Invalid;
}

// Stores a copy of an operand under the given kind. An operand of the same kind already held is
// reused as the target; one of another kind is deleted and replaced. T must be the type that clear
// deletes for that kind. A null operand empties the holder and ends in BadOutOfMemory, with m_kind
// set to the new kind and no operand behind it.
template <typename T>
tagEnumStatusCode FilterOperandStruct::setOperand(tagEnumFilterOperand kind, const T* operand) {
    // Clearing comes before m_kind changes, since clear picks the type to delete from the old
    // kind. If a literal is held and an element arrives, the literal is deleted as a literal. If
    // another literal arrives, the object stays and is overwritten below. Passing the held operand
    // itself also works, as its kind matches and clear is skipped.
    if (m_kind != kind || operand == nullptr) clear();
    m_kind = kind;
    // The nothrow form returns null instead of throwing, so a lack of memory becomes a status code
    // like the other failures.
    if (operand != nullptr && m_pOperand == nullptr) m_pOperand = new (std::nothrow) T();
    if (m_pOperand == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    return static_cast<T*>(m_pOperand)->set(*operand);
}

// T is deduced from the argument, so this wrapper and its three siblings are where a kind is tied
// to its type. clear, set, get and compare cast by the same pairing; a further operand kind needs
// a case in each of them as well as a wrapper here.
tagEnumStatusCode FilterOperandStruct::setLiteralOperand_API(const LiteralOperandStruct* operand) {
    return setOperand(FilterOperand_Literal, operand);
}
tagEnumStatusCode FilterOperandStruct::setElementOperand_API(const ElementOperandStruct* operand) {
    return setOperand(FilterOperand_Element, operand);
}
tagEnumStatusCode FilterOperandStruct::setAttributeOperand_API(const AttributeOperandStruct* operand) {
    return setOperand(FilterOperand_Attribute, operand);
}
tagEnumStatusCode FilterOperandStruct::setSimpleAttributeOperand_API(const SimpleAttributeOperandStruct* operand) {
    return setOperand(FilterOperand_SimpleAttribute, operand);
}

// Makes a deep copy, choosing the typed setter by the source's kind. Copying an empty holder is
// not a silent success: it leaves this one empty and answers BadInvalidArgument, so arrays should
// not contain unset holders when they are copied.
tagEnumStatusCode FilterOperandStruct::set(const FilterOperandStruct& other) {
    // Guards the clear below, which would delete the operand that is to be copied.
    if (&other == this) return Good();
    clear();
    switch (other.m_kind) {
    case FilterOperand_Literal: return setLiteralOperand_API(static_cast<const LiteralOperandStruct*>(other.m_pOperand));
    case FilterOperand_Element: return setElementOperand_API(static_cast<const ElementOperandStruct*>(other.m_pOperand));
    case FilterOperand_Attribute:
        return setAttributeOperand_API(static_cast<const AttributeOperandStruct*>(other.m_pOperand));
    case FilterOperand_SimpleAttribute:
        return setSimpleAttributeOperand_API(static_cast<const SimpleAttributeOperandStruct*>(other.m_pOperand));
    default: return QxStatus(OpcUa_BadInvalidArgument);
    }
}

namespace {
// Creates a T, gives it to the holder and converts the stack body into it. The holder must be
// cleared beforehand, because the old pointer is overwritten without being deleted. S must be the
// structure that body points to, and body must not be null; the caller's type check provides both.
template <typename T, typename S>
tagEnumStatusCode FillOperand(FilterOperandStruct& holder, tagEnumFilterOperand kind, const void* body) {
    // Kind and pointer are stored before the conversion runs, so the holder owns the operand even
    // if set fails, and its clear can delete it. If the allocation fails, the kind stays set with
    // a null pointer, a state get answers with BadInvalidState.
    holder.m_kind = kind;
    T* operand = new (std::nothrow) T();
    if (operand == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    holder.m_pOperand = operand;
    return operand->set(*static_cast<const S*>(body));
}
}  // namespace

// Reads an operand whose type is known only at run time. The checks go from the encoding to the
// type descriptor to the type id, each one making the next read valid. The holder is cleared
// first, so a rejected object leaves it empty.
tagEnumStatusCode FilterOperandStruct::set(const OpcUa_ExtensionObject& source) {
    clear();
    // An absent operand is told apart from a malformed one: it is logged as information and
    // answered with BadInvalidArgument, while the cases below are logged as errors with
    // BadEncodingError.
    if (source.Encoding == OpcUa_ExtensionObjectEncoding_None) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, kOperandSource,
                      "No operand has been specified.");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // Only a body that the stack has already decoded can be read. Raw bytes or XML are not decoded
    // here, and the body members read below are valid for this encoding alone, since the stack
    // keeps the body in a union.
    if (source.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, kOperandSource,
                      "Invalid encodeable object in filter object.");
        return QxStatus(OpcUa_BadEncodingError);
    }
    const OpcUa_EncodeableType* type = source.Body.EncodeableObject.Type;
    if (type == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, kOperandSource,
                      "Invalid filter object type. (type = NULL)");
        return QxStatus(OpcUa_BadEncodingError);
    }
    const void* body = source.Body.EncodeableObject.Object;
    // Only the body's own type decides how it is read; a body without a record is no operand.
    const unsigned int typeId = type->NamespaceUri == nullptr && body != nullptr ? type->TypeId : 0;
    // Type ids are unique only within a namespace, and a null NamespaceUri marks the stack's own
    // OPC UA types. A vendor type that also has the number 592 is therefore given 0 above and ends
    // in the default case instead of being read as an ElementOperand.
    switch (typeId) {
    case 592:  // ElementOperand
        return FillOperand<ElementOperandStruct, OpcUa_ElementOperand>(*this, FilterOperand_Element, body);
    case 595:  // LiteralOperand
        return FillOperand<LiteralOperandStruct, OpcUa_LiteralOperand>(*this, FilterOperand_Literal, body);
    case 598:  // AttributeOperand
        return FillOperand<AttributeOperandStruct, OpcUa_AttributeOperand>(*this, FilterOperand_Attribute, body);
    case 601:  // SimpleAttributeOperand
        return FillOperand<SimpleAttributeOperandStruct, OpcUa_SimpleAttributeOperand>(
            *this, FilterOperand_SimpleAttribute, body);
    default:
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, kOperandSource,
                      "Invalid filter object type.");
        return QxStatus(OpcUa_BadEncodingError);
    }
}

tagEnumStatusCode FilterOperandStruct::get(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const {
    // Covers an empty holder as well as one whose allocation failed. The target is not touched in
    // that case.
    if (m_pOperand == nullptr) return QxStatus(OpcUa_BadInvalidState);
    // Only the literal receives the locales, since its value may be a localized text. The
    // conversions of the other three operands take no such argument.
    switch (m_kind) {
    case FilterOperand_Literal:
        return static_cast<const LiteralOperandStruct*>(m_pOperand)->getOpcUaExtensionObject(target, locales);
    case FilterOperand_Element:
        return static_cast<const ElementOperandStruct*>(m_pOperand)->getOpcUaExtensionObject(target);
    case FilterOperand_Attribute:
        return static_cast<const AttributeOperandStruct*>(m_pOperand)->getOpcUaExtensionObject(target);
    case FilterOperand_SimpleAttribute:
        return static_cast<const SimpleAttributeOperandStruct*>(m_pOperand)->getOpcUaExtensionObject(target);
    default: return QxStatus(OpcUa_BadInvalidState);
    }
}

int FilterOperandStruct::compare(const FilterOperandStruct* other) const {
    if (other == nullptr || other->m_kind != m_kind || m_pOperand == nullptr || other->m_pOperand == nullptr)
        return -1;
    // Both pointers are cast by this holder's kind alone, which is valid only because the test
    // above has already established that the kinds are equal and both operands exist.
    switch (m_kind) {
    case FilterOperand_Literal:
        return static_cast<const LiteralOperandStruct*>(m_pOperand)
            ->compare(static_cast<const LiteralOperandStruct*>(other->m_pOperand));
    case FilterOperand_Element:
        return static_cast<const ElementOperandStruct*>(m_pOperand)
            ->compare(static_cast<const ElementOperandStruct*>(other->m_pOperand));
    case FilterOperand_Attribute:
        return static_cast<const AttributeOperandStruct*>(m_pOperand)
            ->compare(static_cast<const AttributeOperandStruct*>(other->m_pOperand));
    case FilterOperand_SimpleAttribute:
        return static_cast<const SimpleAttributeOperandStruct*>(m_pOperand)
            ->compare(static_cast<const SimpleAttributeOperandStruct*>(other->m_pOperand));
    default: return -1;
    }
}

// ---- ContentFilterElementStruct ---------------------------------------------

void ContentFilterElementStruct::clear() {
    // In the OPC UA FilterOperator enumeration 0 is Equals and not a neutral value, so a cleared
    // element still names an operator; what marks it as empty is its lack of operands.
    m_filterOperator = 0;
    RecordList::Release(m_noOfFilterOperands, m_filterOperands);
}

tagEnumStatusCode ContentFilterElementStruct::set(const ContentFilterElementStruct& other) {
    if (&other == this) return Good();
    clear();
    m_filterOperator = other.m_filterOperator;
    const tagEnumStatusCode status = RecordList::CopyAll(m_noOfFilterOperands, m_filterOperands,
                                                         other.m_noOfFilterOperands, other.m_filterOperands);
    // An operator with only part of its operands would state a different condition, so a failed
    // copy empties the element completely.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode ContentFilterElementStruct::set(const OpcUa_ContentFilterElement& source) {
    clear();
    m_filterOperator = source.FilterOperator;
    // The operands arrive as extension objects, so the callback leaves it to
    // FilterOperandStruct::set to recognise each type. The operator is stored before this step and
    // remains if an operand is rejected.
    return RecordList::FromStack(m_noOfFilterOperands, m_filterOperands, source.NoOfFilterOperands,
                                 source.FilterOperands, true,
                                 [](FilterOperandStruct& o, const OpcUa_ExtensionObject& e) { return o.set(e); });
}

tagEnumStatusCode ContentFilterElementStruct::get(OpcUa_ContentFilterElement& target,
                                                  const PreferredLocales& locales) const {
    OpcUa_ContentFilterElement_Clear(&target);
    // C++ does not convert a number to an enumeration by itself, hence the cast. The stored value
    // goes out as it is.
    target.FilterOperator = static_cast<OpcUa_FilterOperator>(m_filterOperator);
    // The callback captures the locales because a literal among the operands may need them. The
    // initialiser prepares extension objects, which are plain C structures without a constructor.
    const tagEnumStatusCode status = RecordList::ToStack(
        target.NoOfFilterOperands, target.FilterOperands, m_noOfFilterOperands, m_filterOperands,
        OpcUa_ExtensionObject_Initialize,
        [&](const FilterOperandStruct& o, OpcUa_ExtensionObject& e) { return o.get(e, locales); });
    if (QxStatusIsBad(status)) OpcUa_ContentFilterElement_Clear(&target);
    return status;
}

tagEnumStatusCode ContentFilterElementStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                                                      const PreferredLocales& locales) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_ContentFilterElement_EncodeableType, [&](void* record) {
        return get(*static_cast<OpcUa_ContentFilterElement*>(record), locales);
    });
}

// Appends one operand. Operand order carries meaning for operators such as GreaterThan, where the
// first operand is compared with the second, so callers have to add them in the order the operator
// expects.
tagEnumStatusCode ContentFilterElementStruct::addFilterOperand(const FilterOperandStruct& operand) {
    FilterOperandStruct copy;  // the argument may be one of this element's own holders
    const tagEnumStatusCode copied = copy.set(operand);
    return RecordList::Append(m_noOfFilterOperands, m_filterOperands, [&](FilterOperandStruct& o) {
        // A failed copy is reported from inside the callback, so Append is still entered and sees
        // the failure as that of the new operand. addElement and addSelectClause return before
        // calling Append instead.
        if (QxStatusIsBad(copied)) return copied;
        return o.set(copy);
    });
}

int ContentFilterElementStruct::compare(const ContentFilterElementStruct* other) const {
    if (other == nullptr) return 1;
    // The operator decides before the operands, so elements with different operators never have
    // their operand lists compared.
    const int result = StructCompare::Value(m_filterOperator, other->m_filterOperator);
    if (result != 0) return result;
    return RecordList::Compare(m_noOfFilterOperands, m_filterOperands, other->m_noOfFilterOperands,
                               other->m_filterOperands);
}

// ---- ContentFilterStruct ----------------------------------------------------

void ContentFilterStruct::clear() { RecordList::Release(m_noOfElements, m_elements); }

// Copies the elements as one list. Their order has to be preserved, because an
// ElementOperandStruct refers to another element by its position; swapping two elements would
// silently redirect such operands.
tagEnumStatusCode ContentFilterStruct::set(const ContentFilterStruct& other) {
    if (&other == this) return Good();
    return RecordList::CopyAll(m_noOfElements, m_elements, other.m_noOfElements, other.m_elements);
}

tagEnumStatusCode ContentFilterStruct::set(const OpcUa_ContentFilter& source) {
    // Each stack element is converted by ContentFilterElementStruct::set, which in turn converts
    // its operands, so one call here walks the whole filter.
    return RecordList::FromStack(
        m_noOfElements, m_elements, source.NoOfElements, source.Elements, true,
        [](ContentFilterElementStruct& e, const OpcUa_ContentFilterElement& s) { return e.set(s); });
}

tagEnumStatusCode ContentFilterStruct::get(OpcUa_ContentFilter& target, const PreferredLocales& locales) const {
    OpcUa_ContentFilter_Clear(&target);
    const tagEnumStatusCode status = RecordList::ToStack(
        target.NoOfElements, target.Elements, m_noOfElements, m_elements, OpcUa_ContentFilterElement_Initialize,
        [&](const ContentFilterElementStruct& e, OpcUa_ContentFilterElement& s) { return e.get(s, locales); });
    // Clears only the content filter. When it is part of an event filter, the select clauses
    // beside it are not affected.
    if (QxStatusIsBad(status)) OpcUa_ContentFilter_Clear(&target);
    return status;
}

tagEnumStatusCode ContentFilterStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                                               const PreferredLocales& locales) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_ContentFilter_EncodeableType, [&](void* record) {
        return get(*static_cast<OpcUa_ContentFilter*>(record), locales);
    });
}

// Adds the element at the end, so the indexes held by element operands stay valid; with three
// elements present the new one gets index 3. The copy is made first so that an element of this
// same filter can be passed.
tagEnumStatusCode ContentFilterStruct::addElement(const ContentFilterElementStruct& element) {
    ContentFilterElementStruct copy;
    const tagEnumStatusCode status = copy.set(element);
    if (QxStatusIsBad(status)) return status;
    return RecordList::Append(m_noOfElements, m_elements, [&](ContentFilterElementStruct& e) { return e.set(copy); });
}

int ContentFilterStruct::compare(const ContentFilterStruct* other) const {
    if (other == nullptr) return 1;
    // Elements are compared by position. Two filters with the same conditions in another order are
    // therefore different, which fits the indexes between elements.
    return RecordList::Compare(m_noOfElements, m_elements, other->m_noOfElements, other->m_elements);
}

// ---- ContentFilterElementResultStruct ---------------------------------------

void ContentFilterElementResultStruct::clear() {
    // 0 is the Good status code, so a cleared result looks like a successful one. Only the status
    // returned by the methods tells a caller that the record holds nothing.
    m_statusCode = 0;
    // Status codes are plain numbers and have their own helper. Diagnostic infos are records with
    // contents of their own and go through the general one.
    RecordList::ReleaseCodes(m_noOfOperandStatusCodes, m_operandStatusCodes);
    RecordList::Release(m_noOfOperandDiagnosticInfos, m_operandDiagnosticInfos);
}

tagEnumStatusCode ContentFilterElementResultStruct::set(const ContentFilterElementResultStruct& other) {
    if (&other == this) return Good();
    clear();
    m_statusCode = other.m_statusCode;
    // The codes and the diagnostic infos have separate counts, and nothing here requires them to
    // match: two operands may have two codes and no diagnostics at all.
    tagEnumStatusCode status = RecordList::CopyCodes(m_noOfOperandStatusCodes, m_operandStatusCodes,
                                                     other.m_noOfOperandStatusCodes, other.m_operandStatusCodes);
    if (!QxStatusIsBad(status))
        status = RecordList::CopyAll(m_noOfOperandDiagnosticInfos, m_operandDiagnosticInfos,
                                     other.m_noOfOperandDiagnosticInfos, other.m_operandDiagnosticInfos,
                                     CopyDiagnostics);
    // Puts m_statusCode back to 0 as well, so after a failure the returned status must be checked
    // before the record is read.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode ContentFilterElementResultStruct::set(const OpcUa_ContentFilterElementResult& source) {
    clear();
    m_statusCode = source.StatusCode;
    // The diagnostic infos are read only if the codes were taken over, and a failure in either
    // array discards both together with the element's status code.
    tagEnumStatusCode status = RecordList::CodesFromStack(m_noOfOperandStatusCodes, m_operandStatusCodes,
                                                          source.NoOfOperandStatusCodes, source.OperandStatusCodes);
    if (!QxStatusIsBad(status))
        status = RecordList::FromStack(m_noOfOperandDiagnosticInfos, m_operandDiagnosticInfos,
                                       source.NoOfOperandDiagnosticInfos, source.OperandDiagnosticInfos, false,
                                       DiagnosticsFromStack);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode ContentFilterElementResultStruct::get(OpcUa_ContentFilterElementResult& target) const {
    OpcUa_ContentFilterElementResult_Clear(&target);
    target.StatusCode = m_statusCode;
    // Codes need no initialiser or callback, being copied as numbers; the diagnostic infos below
    // need both.
    tagEnumStatusCode status = RecordList::CodesToStack(target.NoOfOperandStatusCodes, target.OperandStatusCodes,
                                                        m_noOfOperandStatusCodes, m_operandStatusCodes);
    if (!QxStatusIsBad(status))
        status = RecordList::ToStack(target.NoOfOperandDiagnosticInfos, target.OperandDiagnosticInfos,
                                     m_noOfOperandDiagnosticInfos, m_operandDiagnosticInfos,
                                     OpcUa_DiagnosticInfo_Initialize, DiagnosticsToStack);
    // Releases whatever was already converted, including a complete code array when only the
    // diagnostics failed.
    if (QxStatusIsBad(status)) OpcUa_ContentFilterElementResult_Clear(&target);
    return status;
}

tagEnumStatusCode ContentFilterElementResultStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_ContentFilterElementResult_EncodeableType,
                                    [&](void* record) {
                                        return get(*static_cast<OpcUa_ContentFilterElementResult*>(record));
                                    });
}

int ContentFilterElementResultStruct::compare(const ContentFilterElementResultStruct* other) const {
    if (other == nullptr) return 1;
    // The element's own status is compared first, then the operand codes, then the diagnostics, so
    // results that differ only in diagnostic detail still count as different.
    int result = StructCompare::Value(m_statusCode, other->m_statusCode);
    if (result == 0)
        result = StructCompare::List(m_noOfOperandStatusCodes, m_operandStatusCodes, other->m_noOfOperandStatusCodes,
                                     other->m_operandStatusCodes);
    if (result == 0)
        result = RecordList::Compare(m_noOfOperandDiagnosticInfos, m_operandDiagnosticInfos,
                                     other->m_noOfOperandDiagnosticInfos, other->m_operandDiagnosticInfos);
    return result;
}

// ---- ContentFilterResultStruct ----------------------------------------------

void ContentFilterResultStruct::clear() {
    // Releasing an element result also has to release the arrays inside it, which is why the
    // results go through the record helper and not the one for codes.
    RecordList::Release(m_noOfElementResults, m_elementResults);
    RecordList::Release(m_noOfElementDiagnosticInfos, m_elementDiagnosticInfos);
}

tagEnumStatusCode ContentFilterResultStruct::set(const ContentFilterResultStruct& other) {
    if (&other == this) return Good();
    clear();
    // Copies the element results first and the diagnostics second. Either failure clears the
    // record, so it never holds results without the diagnostics that belonged to them.
    tagEnumStatusCode status =
        RecordList::CopyAll(m_noOfElementResults, m_elementResults, other.m_noOfElementResults, other.m_elementResults);
    if (!QxStatusIsBad(status))
        status = RecordList::CopyAll(m_noOfElementDiagnosticInfos, m_elementDiagnosticInfos,
                                     other.m_noOfElementDiagnosticInfos, other.m_elementDiagnosticInfos,
                                     CopyDiagnostics);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode ContentFilterResultStruct::set(const OpcUa_ContentFilterResult& source) {
    clear();
    // The results nest: the callback runs ContentFilterElementResultStruct::set, which converts
    // that element's codes and diagnostics before the next array of this record is started.
    tagEnumStatusCode status = RecordList::FromStack(
        m_noOfElementResults, m_elementResults, source.NoOfElementResults, source.ElementResults, false,
        [](ContentFilterElementResultStruct& r, const OpcUa_ContentFilterElementResult& s) { return r.set(s); });
    if (!QxStatusIsBad(status))
        status = RecordList::FromStack(m_noOfElementDiagnosticInfos, m_elementDiagnosticInfos,
                                       source.NoOfElementDiagnosticInfos, source.ElementDiagnosticInfos, false,
                                       DiagnosticsFromStack);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode ContentFilterResultStruct::get(OpcUa_ContentFilterResult& target) const {
    OpcUa_ContentFilterResult_Clear(&target);
    // The callback fills complete nested structures, each with its own arrays. If a later step
    // fails, the stack's Clear at the end releases those nested arrays along with the outer ones.
    tagEnumStatusCode status = RecordList::ToStack(
        target.NoOfElementResults, target.ElementResults, m_noOfElementResults, m_elementResults,
        OpcUa_ContentFilterElementResult_Initialize,
        [](const ContentFilterElementResultStruct& r, OpcUa_ContentFilterElementResult& s) { return r.get(s); });
    if (!QxStatusIsBad(status))
        status = RecordList::ToStack(target.NoOfElementDiagnosticInfos, target.ElementDiagnosticInfos,
                                     m_noOfElementDiagnosticInfos, m_elementDiagnosticInfos,
                                     OpcUa_DiagnosticInfo_Initialize, DiagnosticsToStack);
    if (QxStatusIsBad(status)) OpcUa_ContentFilterResult_Clear(&target);
    return status;
}

tagEnumStatusCode ContentFilterResultStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_ContentFilterResult_EncodeableType,
                                    [&](void* record) { return get(*static_cast<OpcUa_ContentFilterResult*>(record)); });
}

int ContentFilterResultStruct::compare(const ContentFilterResultStruct* other) const {
    if (other == nullptr) return 1;
    // The diagnostics are consulted only when the element results are equal.
    const int result =
        RecordList::Compare(m_noOfElementResults, m_elementResults, other->m_noOfElementResults, other->m_elementResults);
    if (result != 0) return result;
    return RecordList::Compare(m_noOfElementDiagnosticInfos, m_elementDiagnosticInfos,
                               other->m_noOfElementDiagnosticInfos, other->m_elementDiagnosticInfos);
}

// ---- EventFilterStruct ------------------------------------------------------

void EventFilterStruct::clear() {
    RecordList::Release(m_noOfSelectClauses, m_selectClauses);
    m_whereClause.clear();
}

// A failure in the select clauses returns with the where clause still empty from clear, and a
// failure in the where clause keeps the select clauses. An empty where clause restricts nothing,
// so the record must not be used as a filter after a bad status.
tagEnumStatusCode EventFilterStruct::set(const EventFilterStruct& other) {
    if (&other == this) return Good();
    clear();
    const tagEnumStatusCode status =
        RecordList::CopyAll(m_noOfSelectClauses, m_selectClauses, other.m_noOfSelectClauses, other.m_selectClauses);
    if (QxStatusIsBad(status)) return status;
    return m_whereClause.set(other.m_whereClause);
}

tagEnumStatusCode EventFilterStruct::set(const OpcUa_EventFilter& source) {
    clear();
    const tagEnumStatusCode status = RecordList::FromStack(
        m_noOfSelectClauses, m_selectClauses, source.NoOfSelectClauses, source.SelectClauses, true,
        [](SimpleAttributeOperandStruct& c, const OpcUa_SimpleAttributeOperand& s) { return c.set(s); });
    // Returns before the where clause is read, which leaves that clause empty.
    if (QxStatusIsBad(status)) return status;
    // A where clause that fails to convert is reported: an empty or partial clause would pass every event.
    return m_whereClause.set(source.WhereClause);
}

// The two failures leave different targets. A failed select clause empties the whole structure,
// while a failed where clause keeps the select clauses already written. The caller has to go by
// the status in both cases.
tagEnumStatusCode EventFilterStruct::get(OpcUa_EventFilter& target, const PreferredLocales& locales) const {
    OpcUa_EventFilter_Clear(&target);
    tagEnumStatusCode status = RecordList::ToStack(
        target.NoOfSelectClauses, target.SelectClauses, m_noOfSelectClauses, m_selectClauses,
        OpcUa_SimpleAttributeOperand_Initialize,
        [](const SimpleAttributeOperandStruct& c, OpcUa_SimpleAttributeOperand& s) { return c.get(s); });
    if (QxStatusIsBad(status)) {
        OpcUa_EventFilter_Clear(&target);
        return status;
    }
    // The where clause's failure is answered, its stack clause left empty.
    return m_whereClause.get(target.WhereClause, locales);
}

tagEnumStatusCode EventFilterStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                                             const PreferredLocales& locales) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_EventFilter_EncodeableType, [&](void* record) {
        return get(*static_cast<OpcUa_EventFilter*>(record), locales);
    });
}

// Adds a clause at the end. The position matters because a server sends the event fields in the
// order of the select clauses, so appending leaves the places of the existing fields unchanged. A
// failed copy returns before the list is touched.
tagEnumStatusCode EventFilterStruct::addSelectClause(const SimpleAttributeOperandStruct& clause) {
    SimpleAttributeOperandStruct copy;
    const tagEnumStatusCode status = copy.set(clause);
    if (QxStatusIsBad(status)) return status;
    return RecordList::Append(m_noOfSelectClauses, m_selectClauses,
                              [&](SimpleAttributeOperandStruct& c) { return c.set(copy); });
}

int EventFilterStruct::compare(const EventFilterStruct* other) const {
    if (other == nullptr) return 1;
    const int result =
        RecordList::Compare(m_noOfSelectClauses, m_selectClauses, other->m_noOfSelectClauses, other->m_selectClauses);
    // The where clause is compared only if the select clauses agree in number, order and content.
    return result != 0 ? result : m_whereClause.compare(&other->m_whereClause);
}

// ---- EventFilterResultStruct ------------------------------------------------

void EventFilterResultStruct::clear() {
    RecordList::ReleaseCodes(m_noOfSelectClauseResults, m_selectClauseResults);
    RecordList::Release(m_noOfSelectClauseDiagnosticInfos, m_selectClauseDiagnosticInfos);
    m_whereClauseResult.clear();
}

// Three steps share one status: select clause codes, their diagnostics, then the where clause
// result. Once one fails the later ones are skipped and the record is cleared, so a partial result
// is never kept.
tagEnumStatusCode EventFilterResultStruct::set(const EventFilterResultStruct& other) {
    if (&other == this) return Good();
    clear();
    tagEnumStatusCode status = RecordList::CopyCodes(m_noOfSelectClauseResults, m_selectClauseResults,
                                                     other.m_noOfSelectClauseResults, other.m_selectClauseResults);
    if (!QxStatusIsBad(status))
        status = RecordList::CopyAll(m_noOfSelectClauseDiagnosticInfos, m_selectClauseDiagnosticInfos,
                                     other.m_noOfSelectClauseDiagnosticInfos, other.m_selectClauseDiagnosticInfos,
                                     CopyDiagnostics);
    if (!QxStatusIsBad(status)) status = m_whereClauseResult.set(other.m_whereClauseResult);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode EventFilterResultStruct::set(const OpcUa_EventFilterResult& source) {
    clear();
    tagEnumStatusCode status = RecordList::CodesFromStack(m_noOfSelectClauseResults, m_selectClauseResults,
                                                          source.NoOfSelectClauseResults, source.SelectClauseResults);
    // The select clause codes come before this and keep the order of the clauses in the filter:
    // the code at index 1 belongs to the second select clause.
    if (!QxStatusIsBad(status))
        status = RecordList::FromStack(m_noOfSelectClauseDiagnosticInfos, m_selectClauseDiagnosticInfos,
                                       source.NoOfSelectClauseDiagnosticInfos, source.SelectClauseDiagnosticInfos,
                                       false, DiagnosticsFromStack);
    // The where clause has its own result record, which converts its element results itself. Its
    // failure also discards the select clause results read above.
    if (!QxStatusIsBad(status)) status = m_whereClauseResult.set(source.WhereClauseResult);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode EventFilterResultStruct::get(OpcUa_EventFilterResult& target) const {
    OpcUa_EventFilterResult_Clear(&target);
    tagEnumStatusCode status = RecordList::CodesToStack(target.NoOfSelectClauseResults, target.SelectClauseResults,
                                                        m_noOfSelectClauseResults, m_selectClauseResults);
    if (!QxStatusIsBad(status))
        status = RecordList::ToStack(target.NoOfSelectClauseDiagnosticInfos, target.SelectClauseDiagnosticInfos,
                                     m_noOfSelectClauseDiagnosticInfos, m_selectClauseDiagnosticInfos,
                                     OpcUa_DiagnosticInfo_Initialize, DiagnosticsToStack);
    // Writes into the structure embedded in the target. ContentFilterResultStruct::get clears only
    // that part when it fails, so the next line is still needed to release the select clause
    // arrays.
    if (!QxStatusIsBad(status)) status = m_whereClauseResult.get(target.WhereClauseResult);
    if (QxStatusIsBad(status)) OpcUa_EventFilterResult_Clear(&target);
    return status;
}

tagEnumStatusCode EventFilterResultStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_EventFilterResult_EncodeableType,
                                    [&](void* record) { return get(*static_cast<OpcUa_EventFilterResult*>(record)); });
}

int EventFilterResultStruct::compare(const EventFilterResultStruct* other) const {
    if (other == nullptr) return 1;
    // Codes are compared as a list of numbers, diagnostics as records and the where clause result
    // by its own compare; the first difference ends the comparison.
    int result = StructCompare::List(m_noOfSelectClauseResults, m_selectClauseResults, other->m_noOfSelectClauseResults,
                                     other->m_selectClauseResults);
    if (result == 0)
        result = RecordList::Compare(m_noOfSelectClauseDiagnosticInfos, m_selectClauseDiagnosticInfos,
                                     other->m_noOfSelectClauseDiagnosticInfos, other->m_selectClauseDiagnosticInfos);
    return result != 0 ? result : m_whereClauseResult.compare(&other->m_whereClauseResult);
}

// ---- DataChangeFilterStruct -------------------------------------------------

tagEnumStatusCode DataChangeFilterStruct::set(const DataChangeFilterStruct& other) {
    // Three plain numbers are copied, so the method cannot fail, needs no clear and is unaffected
    // by a self-copy.
    m_trigger = other.m_trigger;
    m_deadbandType = other.m_deadbandType;
    m_deadbandValue = other.m_deadbandValue;
    return Good();
}
tagEnumStatusCode DataChangeFilterStruct::set(const OpcUa_DataChangeFilter& source) {
    m_trigger = source.Trigger;
    // The stack's type is unsigned and this one is signed. 4294967295 becomes -1 here, and the
    // cast in get turns it back, so the value survives a round trip.
    m_deadbandType = static_cast<int>(source.DeadbandType);
    m_deadbandValue = source.DeadbandValue;
    return Good();
}
tagEnumStatusCode DataChangeFilterStruct::get(OpcUa_DataChangeFilter& target) const {
    // The fields are all assigned below; clearing keeps the behaviour the same as in the other
    // records, so an initialised target is required here too.
    OpcUa_DataChangeFilter_Clear(&target);
    target.Trigger = static_cast<OpcUa_DataChangeTrigger>(m_trigger);
    target.DeadbandType = static_cast<OpcUa_UInt32>(m_deadbandType);
    target.DeadbandValue = m_deadbandValue;
    return Good();
}
tagEnumStatusCode DataChangeFilterStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_DataChangeFilter_EncodeableType,
                                    [&](void* record) { return get(*static_cast<OpcUa_DataChangeFilter*>(record)); });
}
int DataChangeFilterStruct::compare(const DataChangeFilterStruct* other) const {
    if (other == nullptr) return 1;
    int result = StructCompare::Value(m_trigger, other->m_trigger);
    if (result == 0) result = StructCompare::Value(m_deadbandType, other->m_deadbandType);
    // The deadband value is compared only when the types agree, because the number depends on the
    // type: 5 may be an absolute difference or 5 percent of a range.
    return result != 0 ? result : StructCompare::Double(m_deadbandValue, other->m_deadbandValue);
}
