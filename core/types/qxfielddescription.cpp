/*
 * Holds a field's name, texts, attribute lists, length and type, and answers the type's name and
 * namespace URI from whichever type is set. The type is either a built-in id or a counted
 * reference to another description, and both setters refuse once either is present. A field must
 * therefore be cleared before it can take a different type.
 */
#include "qxfielddescription.h"

#include "nalto_stringstream.h"
#include "qx_statics.h"
#include "qxstructureddatatypedescription.h"

namespace {
tagEnumStatusCode GoodFieldDescription() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusFieldDescription(OpcUa_StatusCode code) { return QxStatus(code); }
// Marks a field with no built-in type, which is why setType refuses 0 as an argument.
const tagEnumDataTypeId kNoType = static_cast<tagEnumDataTypeId>(0);
}  // namespace

const char* const QxFieldDescription::c_namespaceUa = "http://opcfoundation.org/UA/";

QxFieldDescription::QxFieldDescription() : m_builtInType(kNoType), m_length(1) { clear(); }

QxFieldDescription::QxFieldDescription(void* twin) : ApiObject(twin), m_builtInType(kNoType), m_length(1) {
    clear();
}

QxFieldDescription::~QxFieldDescription() { clear(); }

// m_typeNameText is left alone, so text handed out by getTypeName_API outlives a clear.
void QxFieldDescription::clear() {
    m_name.clear();
    m_documentation.clear();
    m_describedType = nullptr;
    m_builtInType = kNoType;
    m_length = 1;
    m_documentationAttributes.clear();
    m_customAttributes.clear();
}

void QxFieldDescription::setName_API(const char* text) { m_name = NaltoUtil::StringUtils::nullToEmpty(text); }

void QxFieldDescription::setDocumentation_API(const char* text) {
    m_documentation = NaltoUtil::StringUtils::nullToEmpty(text);
}

std::string QxFieldDescription::getTypeName() const {
    if (!m_describedType.isNull()) return m_describedType->getName();
    if (m_builtInType == kNoType) return std::string();
    return NaltoUtil::StringUtils::nullToEmpty(QxGetEnumDataTypeIdString(m_builtInType));
}

// getTypeName returns a temporary, so the member keeps the characters alive for the caller.
const char* QxFieldDescription::getTypeName_API() {
    m_typeNameText = getTypeName();
    return m_typeNameText.c_str();
}

tagEnumStatusCode QxFieldDescription::setType(tagEnumDataTypeId type) {
    if (m_builtInType != kNoType || !m_describedType.isNull()) return StatusFieldDescription(OpcUa_BadInvalidState);
    if (type == kNoType) return StatusFieldDescription(OpcUa_BadInvalidArgument);
    m_builtInType = type;
    return GoodFieldDescription();
}

tagEnumStatusCode QxFieldDescription::setType(KwCmnPointer<QxStructuredDataTypeDescription> description,
                                              bool requireRegistered) {
    NaltoUtil::SyncLock guard(s_dataTypeLock);
    if (description.isNull()) return StatusFieldDescription(OpcUa_BadInvalidArgument);
    // Arguments are checked before state: a null description is BadInvalidArgument even on a field
    // that already has a type.
    if (requireRegistered && description->getNamespaceUri().empty()) return StatusFieldDescription(OpcUa_BadInvalidArgument);
    if (m_builtInType != kNoType || !m_describedType.isNull()) return StatusFieldDescription(OpcUa_BadInvalidState);
    m_describedType = description;
    return GoodFieldDescription();
}

tagEnumStatusCode QxFieldDescription::setLength(unsigned int length) {
    // 0x7FFFFFFF passes, 0x80000000 is refused, and 0xFFFFFFFF passes only as LengthVariable; a
    // refusal keeps the old length.
    if (length == 0 || (length >= 0x80000000u && length != LengthVariable)) return StatusFieldDescription(OpcUa_BadInvalidArgument);
    m_length = length;
    return GoodFieldDescription();
}

std::string QxFieldDescription::getNamespaceUriOfType() const {
    // May be empty for a description accepted with requireRegistered false, so an empty result
    // does not prove that no type is set.
    if (!m_describedType.isNull()) return m_describedType->getNamespaceUri();
    if (m_builtInType != kNoType) return c_namespaceUa;
    return std::string();
}
