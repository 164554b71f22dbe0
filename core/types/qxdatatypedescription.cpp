/*
 * Fills and reads the common part of a data type description: its texts, attribute lists and
 * NodeIds. Callers with C arrays go through the list builder, which pairs names with values, and
 * then through the same write-once setters as C++ callers; the way back allocates two parallel
 * arrays that the caller owns. A field counts as unset while it is empty, so clearing the object
 * is what allows it to be filled again. Ids follow another rule: they can be replaced at will, and
 * a marker in their namespace index tells a stored id from one never set.
 */
#include "qxdatatypedescription.h"

#include <string.h>

#include "nalto_stringstream.h"
#include "qx_memory.h"

namespace {
tagEnumStatusCode GoodDataTypeDescription() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusDataTypeDescription(OpcUa_StatusCode code) { return QxStatus(code); }

// A zero-terminated copy of the text from the installed allocator, or null.
char* CopyTextDataTypeDescription(const std::string& text) {
    char* copy = static_cast<char*>(QxAllocateMemory(text.size() + 1));
    if (copy != nullptr) memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The count must not exceed the slots of the array. Slots still null are passed to QxFreeMemory as
// well; with count 0 only the array itself is freed.
void FreeTexts(char** texts, size_t count) {
    if (texts == nullptr) return;
    for (size_t i = 0; i < count; ++i) QxFreeMemory(texts[i]);
    QxFreeMemory(texts);
}
}  // namespace

tagEnumStatusCode QxAttributeLists::build(unsigned int nameCount, const char* const* names, unsigned int valueCount,
                                          const char* const* values, QxAttributeList& list) {
    if (nameCount != valueCount) return StatusDataTypeDescription(OpcUa_BadInvalidArgument);
    // Null arrays are accepted with a count of 0 and give an empty list.
    if (nameCount > 0 && (names == nullptr || values == nullptr)) return StatusDataTypeDescription(OpcUa_BadInvalidArgument);
    // Collected apart and swapped in at the end, so a refused call leaves the caller's list as it
    // was, and a good one replaces its contents instead of adding to them.
    QxAttributeList pairs;
    pairs.reserve(nameCount);
    for (unsigned int i = 0; i < nameCount; ++i)
        pairs.emplace_back(NaltoUtil::StringUtils::nullToEmpty(names[i]), NaltoUtil::StringUtils::nullToEmpty(values[i]));
    list.swap(pairs);
    return GoodDataTypeDescription();
}

tagEnumStatusCode QxAttributeLists::handOut(const QxAttributeList& list, unsigned int* nameCount, char*** names,
                                            unsigned int* valueCount, char*** values) {
    if (nameCount == nullptr || names == nullptr || valueCount == nullptr || values == nullptr)
        return StatusDataTypeDescription(OpcUa_BadInvalidArgument);
    const size_t n = list.size();
    *nameCount = *valueCount = static_cast<unsigned int>(n);
    // Answers an empty list without allocating, so the caller has nothing to free.
    if (n == 0) {
        *names = nullptr;
        *values = nullptr;
        return GoodDataTypeDescription();
    }
    // Zero-filled so that a failure half way frees exactly what was made.
    char** nameArray = static_cast<char**>(QxAllocateMemoryInitialized(n * sizeof(char*)));
    char** valueArray = nameArray != nullptr ? static_cast<char**>(QxAllocateMemoryInitialized(n * sizeof(char*)))
                                             : nullptr;
    bool complete = valueArray != nullptr;
    for (size_t i = 0; i < n && complete; ++i) {
        nameArray[i] = CopyTextDataTypeDescription(list[i].first);
        // The value is copied only when its name was, so testing the value alone covers both
        // copies.
        valueArray[i] = nameArray[i] != nullptr ? CopyTextDataTypeDescription(list[i].second) : nullptr;
        complete = valueArray[i] != nullptr;
    }
    if (!complete) {
        // If the second of three values fails, two names and one value exist; both calls walk all
        // three slots and meet null in the others. If the value array itself is missing, no name
        // was copied yet and the name array goes alone.
        FreeTexts(nameArray, nameArray != nullptr && valueArray != nullptr ? n : 0);
        FreeTexts(valueArray, valueArray != nullptr ? n : 0);
        return StatusDataTypeDescription(OpcUa_BadOutOfMemory);
    }
    *names = nameArray;
    *values = valueArray;
    return GoodDataTypeDescription();
}

QxDataTypeDescription::QxDataTypeDescription() { init(); }

QxDataTypeDescription::QxDataTypeDescription(void* twin) : ApiObject(twin) { init(); }

QxDataTypeDescription::~QxDataTypeDescription() { clear(); }

// Emptying the texts and lists reopens them for setOnce, and clearing the ids takes away the
// marker that compareId looks for. The namespace URI goes too, so a dictionary has to write it
// again.
void QxDataTypeDescription::init() {
    m_descriptionId.clear();
    m_dataTypeId.clear();
    m_encodingId.clear();
    m_name.clear();
    m_version.clear();
    m_documentation.clear();
    m_documentationAttributes.clear();
    m_customAttributes.clear();
    m_namespaceUri.clear();
}

void QxDataTypeDescription::clear() { init(); }

// Emptiness marks an unset field, which is why an empty text cannot be stored. The argument is
// tested first: an empty text answers BadInvalidArgument even when the field is set. Setting the
// same text twice is refused as well.
tagEnumStatusCode QxDataTypeDescription::setOnce(std::string& field, const std::string& text) {
    if (text.empty()) return StatusDataTypeDescription(OpcUa_BadInvalidArgument);
    if (!field.empty()) return StatusDataTypeDescription(OpcUa_BadInvalidState);
    field = text;
    return GoodDataTypeDescription();
}

// The list is taken as a whole; pairs cannot be added to it by a second call.
tagEnumStatusCode QxDataTypeDescription::setOnce(QxAttributeList& field, const QxAttributeList& list) {
    if (list.empty()) return StatusDataTypeDescription(OpcUa_BadInvalidArgument);
    if (!field.empty()) return StatusDataTypeDescription(OpcUa_BadInvalidState);
    field = list;
    return GoodDataTypeDescription();
}

// A null text becomes empty and is then refused by setOnce with BadInvalidArgument.
tagEnumStatusCode QxDataTypeDescription::setName_API(const char* text) {
    return setName(NaltoUtil::StringUtils::nullToEmpty(text));
}
tagEnumStatusCode QxDataTypeDescription::setVersion_API(const char* text) {
    return setVersion(NaltoUtil::StringUtils::nullToEmpty(text));
}
tagEnumStatusCode QxDataTypeDescription::setDocumentation_API(const char* text) {
    return setDocumentation(NaltoUtil::StringUtils::nullToEmpty(text));
}

tagEnumStatusCode QxDataTypeDescription::setDocumentationAttributes_API(unsigned int nameCount,
                                                                        const char* const* names,
                                                                        unsigned int valueCount,
                                                                        const char* const* values) {
    QxAttributeList list;
    // Unequal counts or null arrays are reported before the field is looked at, so they win over
    // BadInvalidState. Two counts of 0 pass here, and the setter then refuses the empty list.
    const tagEnumStatusCode status = QxAttributeLists::build(nameCount, names, valueCount, values, list);
    return QxStatusIsBad(status) ? status : setDocumentationAttributes(list);
}

tagEnumStatusCode QxDataTypeDescription::setCustomAttributes_API(unsigned int nameCount, const char* const* names,
                                                                 unsigned int valueCount, const char* const* values) {
    QxAttributeList list;
    const tagEnumStatusCode status = QxAttributeLists::build(nameCount, names, valueCount, values, list);
    // The field is touched only once the whole list has been built.
    return QxStatusIsBad(status) ? status : setCustomAttributes(list);
}

// Unlike the texts, an id may be stored again and replaces the earlier one.
void QxDataTypeDescription::storeId(NodeIdStruct& field, const NodeIdStruct& id) {
    // No status to answer: an id that cannot be copied leaves the null id, which matches nothing.
    if (QxStatusIsBad(field.set(id))) return;
    // The id's own index is dropped: namespace 2, identifier 3001 is kept as 0xFFFF, 3001.
    field.m_namespaceIndex = NoNamespaceIndex;
}

int QxDataTypeDescription::compareId(const NodeIdStruct& stored, const NodeIdStruct& id) {
    // An id never set keeps namespace 0 and so matches nothing.
    if (stored.m_namespaceIndex != NoNamespaceIndex) return -1;
    // The argument is constant, so a copy receives the marker. With both sides at 0xFFFF only type
    // and identifier can differ: 3001 stored from namespace 2 matches 3001 in namespace 5.
    NodeIdStruct copy;
    // A failed copy looks like a mismatch to the caller.
    if (QxStatusIsBad(copy.set(id))) return -1;
    copy.m_namespaceIndex = NoNamespaceIndex;
    return stored.compare(&copy);
}
