/*
 * Holds an encoding id with one of three contents: nothing, an encoded body, or decoded field
 * values with the structure description they belong to. The kind member says which one applies,
 * and reading, comparing and printing branch on it. Copies and most setters build a complete
 * temporary object, clear this one and then move the temporary's contents in with takeOver. A
 * failed setter therefore leaves the object empty, not half filled. Field values are encoded only
 * when a caller asks for a body.
 */
#include "qxextensionobject.h"

#include <string.h>

#include "nalto_log.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "qxstructureddatatypedescription.h"
#include "valuestruct.h"

namespace {
tagEnumStatusCode GoodExtensionObject() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusExtensionObject(OpcUa_StatusCode code) { return QxStatus(code); }

// The order of two descriptions: none first, then their encoding ids.
int CompareDescriptions(const QxStructuredDataTypeDescription* a, const QxStructuredDataTypeDescription* b) {
    // Also covers two null pointers, so below at most one of them is null.
    if (a == b) return 0;
    if (a == nullptr || b == nullptr) return a == nullptr ? -1 : 1;
    // Two separate description objects with the same encoding id count as equal.
    return a->getEncodingId().compare(&b->getEncodingId());
}
}  // namespace

QxExtensionObject::QxExtensionObject()
    : m_kind(KindEmpty), m_pDescription(nullptr), m_fieldCount(0), m_pFieldValues(nullptr) {}

// Delegates to the default constructor because set() calls clear(), which needs valid members. A
// constructor cannot return a status, so a failed copy shows only as an empty object.
QxExtensionObject::QxExtensionObject(const QxExtensionObject& other) : QxExtensionObject() { set(other, false); }

QxExtensionObject& QxExtensionObject::operator=(const QxExtensionObject& other) {
    if (&other != this) set(other, false);
    return *this;
}

// The members are reset before the old values and the description are let go, so whatever runs
// during that release finds an empty object. The array is raw memory without destructors, hence
// the clear() on each entry before it is freed.
void QxExtensionObject::clear() {
    m_encodingNodeId.clear();
    m_rawData.clear();
    ValueStruct* values = m_pFieldValues;
    const unsigned int count = m_fieldCount;
    const QxStructuredDataTypeDescription* description = m_pDescription;
    m_pFieldValues = nullptr;
    m_fieldCount = 0;
    m_pDescription = nullptr;
    m_kind = KindEmpty;
    for (unsigned int i = 0; i < count && values != nullptr; ++i) values[i].clear();
    QxFreeMemory(values);
    if (description != nullptr) description->release();
}

// Overwrites the members without freeing them, so this object must be cleared first, as the
// callers here do.
void QxExtensionObject::takeOver(QxExtensionObject& other) {
    // Both node ids and byte strings own plain pointers: moving the bits moves the ownership.
    memcpy(static_cast<void*>(&m_encodingNodeId), &other.m_encodingNodeId, sizeof(NodeIdStruct));
    memcpy(static_cast<void*>(&m_rawData), &other.m_rawData, sizeof(ByteStringStruct));
    m_kind = other.m_kind;
    m_pDescription = other.m_pDescription;
    m_fieldCount = other.m_fieldCount;
    m_pFieldValues = other.m_pFieldValues;
    // Zeroing the source leaves one owner for each pointer; otherwise clearing the temporary would
    // free what this object now uses.
    memset(static_cast<void*>(&other.m_encodingNodeId), 0, sizeof(NodeIdStruct));
    memset(static_cast<void*>(&other.m_rawData), 0, sizeof(ByteStringStruct));
    other.m_kind = KindEmpty;
    other.m_pDescription = nullptr;
    other.m_fieldCount = 0;
    other.m_pFieldValues = nullptr;
}

// Expects an object without field values, since the pointer is overwritten. On failure the partial
// array stays in place, and the caller's temporary has to dispose of it.
tagEnumStatusCode QxExtensionObject::copyValues(const ValueStruct* const* values, unsigned int count) {
    if (count == 0) return GoodExtensionObject();
    // Zeroed memory stands in for constructors: set() and clear() must find valid empty values in
    // it.
    m_pFieldValues = static_cast<ValueStruct*>(QxAllocateMemoryInitialized(static_cast<size_t>(count) * sizeof(ValueStruct)));
    if (m_pFieldValues == nullptr) return StatusExtensionObject(OpcUa_BadOutOfMemory);
    // Set before copying so that clear() covers the whole array. If entry 1 of 3 fails, entry 0 is
    // freed properly and entry 2 is still zero.
    m_fieldCount = count;
    for (unsigned int i = 0; i < count; ++i) {
        if (values[i] == nullptr) return StatusExtensionObject(OpcUa_BadInvalidArgument);
        const tagEnumStatusCode status = m_pFieldValues[i].set(*values[i], false);
        if (QxStatusIsBad(status)) return status;
    }
    return GoodExtensionObject();
}

tagEnumStatusCode QxExtensionObject::set(const QxExtensionObject& other, bool /*copyFlag*/) {
    if (&other == this) return GoodExtensionObject();
    // Built aside first: the source may live inside this object's own field values.
    QxExtensionObject copy;
    tagEnumStatusCode status = copy.m_encodingNodeId.set(other.m_encodingNodeId);
    if (!QxStatusIsBad(status)) status = copy.m_rawData.set(other.m_rawData);
    if (!QxStatusIsBad(status)) {
        copy.m_kind = other.m_kind;
        copy.m_pDescription = other.m_pDescription;
        // The temporary needs its own reference, because takeOver hands it on and clear() releases
        // it.
        if (copy.m_pDescription != nullptr) copy.m_pDescription->addRef();
        std::vector<const ValueStruct*> sources;
        if (other.m_pFieldValues != nullptr) {
            sources.reserve(other.m_fieldCount);
            for (unsigned int i = 0; i < other.m_fieldCount; ++i) sources.push_back(&other.m_pFieldValues[i]);
        }
        // With no sources data() may be null; copyValues returns on count 0 before reading it.
        status = copy.copyValues(sources.data(), static_cast<unsigned int>(sources.size()));
    }
    // Only now may the old contents go, as other could have been part of them until the copy was
    // finished.
    clear();
    if (QxStatusIsBad(status)) return status;
    takeOver(copy);
    return status;
}

tagEnumStatusCode QxExtensionObject::set(const OpcUa_ExtensionObject& source, bool /*copyFlag*/) {
    clear();
    // Other encodings, such as an XML body, are refused. The object has already been cleared by
    // then, so its former contents are lost.
    if (source.Encoding != OpcUa_ExtensionObjectEncoding_Binary &&
        source.Encoding != OpcUa_ExtensionObjectEncoding_None)
        return StatusExtensionObject(OpcUa_BadDataEncodingUnsupported);
    tagEnumStatusCode status = m_encodingNodeId.set(source.TypeId.NodeId);
    // With encoding None only the type id is taken and the kind stays empty.
    if (!QxStatusIsBad(status) && source.Encoding == OpcUa_ExtensionObjectEncoding_Binary) {
        status = m_rawData.set(source.Body.Binary);
        m_kind = KindRawData;
    }
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode QxExtensionObject::get(OpcUa_ExtensionObject& target,
                                         const std::vector<std::string>& preferredLocales) const {
    OpcUa_ExtensionObject_Clear(&target);
    ByteStringStruct encoded;
    tagEnumStatusCode status = GoodExtensionObject();
    // Only field values need encoding, and only here do the preferred locales matter; raw data is
    // passed on as stored.
    if (m_kind == KindFieldValues) status = encode(encoded, preferredLocales);
    // Kind 0 gives the type id without a body.
    if (!QxStatusIsBad(status)) status = m_encodingNodeId.get(target.TypeId.NodeId);
    if (!QxStatusIsBad(status) && m_kind != KindEmpty) {
        target.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
        status = (m_kind == KindRawData ? m_rawData : encoded).get(target.Body.Binary);
    }
    if (QxStatusIsBad(status)) OpcUa_ExtensionObject_Clear(&target);
    return status;
}

tagEnumStatusCode QxExtensionObject::setRawData(const NodeIdStruct& encodingNodeId, const ByteStringStruct& body) {
    // Copy first: the arguments may be this object's own fields.
    QxExtensionObject copy;
    tagEnumStatusCode status = copy.m_encodingNodeId.set(encodingNodeId);
    if (!QxStatusIsBad(status)) status = copy.m_rawData.set(body);
    clear();
    if (QxStatusIsBad(status)) return status;
    copy.m_kind = KindRawData;
    takeOver(copy);
    return status;
}

tagEnumStatusCode QxExtensionObject::getRawData(NodeIdStruct& encodingNodeId, ByteStringStruct& body) const {
    encodingNodeId.clear();
    body.clear();
    tagEnumStatusCode status = GoodExtensionObject();
    // Encodes without preferred locales. An empty object succeeds with its id and an empty body.
    if (m_kind == KindFieldValues) status = encode(body, std::vector<std::string>());
    if (!QxStatusIsBad(status)) status = encodingNodeId.set(m_encodingNodeId);
    if (!QxStatusIsBad(status) && m_kind == KindRawData) status = body.set(m_rawData);
    if (QxStatusIsBad(status)) {
        encodingNodeId.clear();
        body.clear();
    }
    return status;
}

tagEnumStatusCode QxExtensionObject::setFieldValues(const NodeIdStruct& encodingNodeId,
                                                    const QxStructuredDataTypeDescription* description,
                                                    const std::vector<const ValueStruct*>& values) {
    if (description == nullptr) {
        clear();
        return StatusExtensionObject(OpcUa_BadInvalidArgument);
    }
    // The count is stored as 32 bits; 4294967296 values would be cut to 0 by the cast below.
    if (values.size() > 0xFFFFFFFFull) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxExtensionObject",
                      "Array too large");
        clear();
        return StatusExtensionObject(OpcUa_BadInvalidArgument);
    }
    // Built aside first: the id or the values may belong to this object.
    QxExtensionObject copy;
    tagEnumStatusCode status = copy.m_encodingNodeId.set(encodingNodeId);
    if (!QxStatusIsBad(status)) {
        copy.m_kind = KindFieldValues;
        copy.m_pDescription = description;
        description->addRef();
        // An empty list is valid: the kind is field values, with a count of 0 and no array.
        status = copy.copyValues(values.data(), static_cast<unsigned int>(values.size()));
    }
    clear();
    if (QxStatusIsBad(status)) return status;
    takeOver(copy);
    return status;
}

// Orders by encoding id first, then by content; null sorts before any object.
int QxExtensionObject::compare(const QxExtensionObject* other) const {
    if (other == nullptr) return 1;
    int result = m_encodingNodeId.compare(&other->m_encodingNodeId);
    if (result != 0) return result;
    if (m_kind == other->m_kind) {
        if (m_kind == KindRawData) return m_rawData.compare(other->m_rawData);
        if (m_kind != KindFieldValues) return 0;
        result = CompareDescriptions(m_pDescription, other->m_pDescription);
        if (result != 0) return result;
        // The shorter list sorts first, whatever its values: 2 fields against 3 gives -1.
        if (m_fieldCount != other->m_fieldCount) return m_fieldCount < other->m_fieldCount ? -1 : 1;
        for (unsigned int i = 0; i < m_fieldCount && m_pFieldValues != nullptr && other->m_pFieldValues != nullptr;
             ++i) {
            result = m_pFieldValues[i].compare(&other->m_pFieldValues[i]);
            if (result != 0) return result;
        }
        return 0;
    }
    // Raw data and field values can stand for the same content, so they are compared in encoded
    // form. Field values that encode to exactly the stored bytes under the same id give 0.
    const bool rawAgainstFields = (m_kind == KindRawData && other->m_kind == KindFieldValues) ||
                                  (m_kind == KindFieldValues && other->m_kind == KindRawData);
    if (!rawAgainstFields) return static_cast<int>(m_kind) - static_cast<int>(other->m_kind);
    // Both as (encoding id, body); a side that cannot give its body counts as a null id with no body.
    NodeIdStruct ids[2];
    ByteStringStruct bodies[2];
    // The status can be ignored because getRawData clears both outputs when it fails.
    getRawData(ids[0], bodies[0]);
    other->getRawData(ids[1], bodies[1]);
    result = ids[0].compare(&ids[1]);
    return result != 0 ? result : bodies[0].compare(bodies[1]);
}

std::string QxExtensionObject::toString() const {
    std::string text = "Type: " + m_encodingNodeId.toString() + ", ";
    switch (m_kind) {
    case KindRawData:
        return text + "RawData: " + m_rawData.toString();
    case KindEmpty:
        return text + "Empty: ";
    case KindFieldValues:
        text += "Field Values: ";
        // The separator precedes each value, so even the first one starts on a new line after the
        // heading.
        for (unsigned int i = 0; i < m_fieldCount && m_pFieldValues != nullptr; ++i) {
            text += "      \n";
            text += m_pFieldValues[i].toString();
        }
        return text;
    default:
        return text + "Invalid: ";
    }
}
