/*
 * Converts browse names, relative paths and index ranges between the stack's records and the
 * core's own strings and arrays, and copies, orders and releases them. A path hands its array to
 * RecordList, which works through the elements; an element in turn relies on its node id and its
 * target name, and a bad status travels back up the same way. The get methods clear their target
 * before they fill it, so the caller must pass an initialized stack record. In each compare a null
 * argument sorts below an existing record.
 */
#include "interimnamerecords.h"

#include <string.h>

#include "recordlist.h"
#include "structhelpers.h"
#include "uahelper.h"

namespace {
// An absent text sorts before a present one, even an empty one: null against "" gives -1, and null
// against null gives 0. Otherwise strcmp's value is passed on, so callers may rely on its sign
// only.
int CompareText(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    return strcmp(a, b);
}
}  // namespace

void QualifiedNameStruct::clear() {
    StructHelpers::ReleaseString(m_name);
    m_namespaceIndex = 0;
}

tagEnumStatusCode QualifiedNameStruct::set(const QualifiedNameStruct& other) {
    // Without this check CopyString would get m_name as both its destination and its source.
    if (&other == this) return QxStatus(OpcUa_Good);
    return setNameAndIndex_API(other.m_name, other.m_namespaceIndex);
}

tagEnumStatusCode QualifiedNameStruct::setNameAndIndex_API(const char* name, unsigned short namespaceIndex) {
    const tagEnumStatusCode status = StructHelpers::CopyString(m_name, name);
    // The index is stored whatever status the name's copy returns, so the status alone tells
    // whether the name arrived.
    m_namespaceIndex = namespaceIndex;
    return status;
}

tagEnumStatusCode QualifiedNameStruct::set(const OpcUa_QualifiedName& source) {
    // The old value goes first, so a name that cannot be converted leaves index 0 and not the
    // index of the previous name.
    clear();
    const tagEnumStatusCode status = UaHelper::OpcUa_StringToQxString(m_name, &source.Name);
    if (QxStatusIsBad(status)) return status;
    m_namespaceIndex = source.NamespaceIndex;
    return status;
}

tagEnumStatusCode QualifiedNameStruct::get(OpcUa_QualifiedName& target) const {
    OpcUa_QualifiedName_Clear(&target);
    target.NamespaceIndex = m_namespaceIndex;
    const tagEnumStatusCode status = UaHelper::SetUtf8OpcUa_String(&target.Name, m_name);
    // The index is already in the target here; clearing it again keeps a failed call from handing
    // out an index without its name.
    if (QxStatusIsBad(status)) OpcUa_QualifiedName_Clear(&target);
    return status;
}

int QualifiedNameStruct::compare(const QualifiedNameStruct* other) const {
    if (other == nullptr) return 1;
    const int result = CompareText(m_name, other->m_name);
    if (result != 0) return result;
    // Reached only for equal names: ("a", 5) sorts before ("b", 1) by name, while ("a", 1) against
    // ("a", 2) gives -1 here.
    return m_namespaceIndex < other->m_namespaceIndex ? -1 : (m_namespaceIndex > other->m_namespaceIndex ? 1 : 0);
}

void RelativePathElementStruct::clear() {
    m_referenceTypeId.clear();
    m_isInverse = m_includeSubtypes = 0;
    m_targetName.clear();
}

tagEnumStatusCode RelativePathElementStruct::set(const RelativePathElementStruct& other) {
    // Has to come before clear, which would otherwise wipe the source as well.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = m_referenceTypeId.set(other.m_referenceTypeId);
    if (!QxStatusIsBad(status)) status = m_targetName.set(other.m_targetName);
    // The reference type may have been copied before the target name failed; an element is taken
    // over whole or left empty.
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    m_isInverse = other.m_isInverse;
    m_includeSubtypes = other.m_includeSubtypes;
    return status;
}

tagEnumStatusCode RelativePathElementStruct::set(const OpcUa_RelativePathElement& source) {
    clear();
    tagEnumStatusCode status = m_referenceTypeId.set(source.ReferenceTypeId);
    if (!QxStatusIsBad(status)) status = m_targetName.set(source.TargetName);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    // Any non-zero stack value becomes 1, so a source value of 2 equals 1 later in compare, which
    // looks at the stored numbers.
    m_isInverse = source.IsInverse != 0;
    m_includeSubtypes = source.IncludeSubtypes != 0;
    return status;
}

tagEnumStatusCode RelativePathElementStruct::get(OpcUa_RelativePathElement& target) const {
    OpcUa_RelativePathElement_Clear(&target);
    tagEnumStatusCode status = m_referenceTypeId.get(target.ReferenceTypeId);
    if (!QxStatusIsBad(status)) status = m_targetName.get(target.TargetName);
    // Releases a reference type already written when the target name could not follow.
    if (QxStatusIsBad(status)) {
        OpcUa_RelativePathElement_Clear(&target);
        return status;
    }
    target.IsInverse = m_isInverse;
    target.IncludeSubtypes = m_includeSubtypes;
    return status;
}

int RelativePathElementStruct::compare(const RelativePathElementStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_referenceTypeId.compare(&other->m_referenceTypeId);
    // The flags matter only between equal reference types, and 0 sorts before 1: a forward element
    // comes before an inverse one, whatever their target names are.
    if (result == 0 && m_isInverse != other->m_isInverse) result = m_isInverse < other->m_isInverse ? -1 : 1;
    if (result == 0 && m_includeSubtypes != other->m_includeSubtypes)
        result = m_includeSubtypes < other->m_includeSubtypes ? -1 : 1;
    return result != 0 ? result : m_targetName.compare(&other->m_targetName);
}

void RelativePathStruct::clear() { RecordList::Release(m_noOfElements, m_elements); }

tagEnumStatusCode RelativePathStruct::set(const RelativePathStruct& other) {
    // A path assigned to itself would give CopyAll one array as both source and destination.
    if (&other == this) return QxStatus(OpcUa_Good);
    return RecordList::CopyAll(m_noOfElements, m_elements, other.m_noOfElements, other.m_elements);
}

tagEnumStatusCode RelativePathStruct::set(const OpcUa_RelativePath& source) {
    return RecordList::FromStack(m_noOfElements, m_elements, source.NoOfElements, source.Elements, false,
                                 [](RelativePathElementStruct& e, const OpcUa_RelativePathElement& s) { return e.set(s); });
}

tagEnumStatusCode RelativePathStruct::get(OpcUa_RelativePath& target) const {
    OpcUa_RelativePath_Clear(&target);
    // Each element's get clears its stack record first, which needs an initialized one; that is
    // why the initializer is handed along with the conversion.
    const tagEnumStatusCode status =
        RecordList::ToStack(target.NoOfElements, target.Elements, m_noOfElements, m_elements,
                            OpcUa_RelativePathElement_Initialize,
                            [](const RelativePathElementStruct& e, OpcUa_RelativePathElement& s) { return e.get(s); });
    // Drops whatever was converted before the failure, so the caller gets a complete path or an
    // empty one.
    if (QxStatusIsBad(status)) OpcUa_RelativePath_Clear(&target);
    return status;
}

int RelativePathStruct::compare(const RelativePathStruct* other) const {
    if (other == nullptr) return 1;
    return RecordList::Compare(m_noOfElements, m_elements, other->m_noOfElements, other->m_elements);
}

void NumericRangeStruct::clear() { StructHelpers::ReleaseString(m_text); }

tagEnumStatusCode NumericRangeStruct::set(const NumericRangeStruct& other) {
    if (&other == this) return QxStatus(OpcUa_Good);
    return StructHelpers::CopyString(m_text, other.m_text);
}

tagEnumStatusCode NumericRangeStruct::set(const OpcUa_String& source) {
    return UaHelper::OpcUa_StringToQxString(m_text, &source);
}

tagEnumStatusCode NumericRangeStruct::get(OpcUa_String& target) const {
    // Releases the text the target may still hold before a new one is written.
    OpcUa_String_Clear(&target);
    return UaHelper::SetUtf8OpcUa_String(&target, m_text);
}

int NumericRangeStruct::compare(const NumericRangeStruct* other) const {
    if (other == nullptr) return 1;
    // Ranges are ordered as text and not by their numbers: "10" sorts before "9", because '1' is
    // the smaller byte.
    return CompareText(m_text, other->m_text);
}
