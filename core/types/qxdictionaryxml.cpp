/* The binary type dictionary document of a dictionary and the elements of
 * its descriptions, fields and enumerated values.
 *
 * Every writer refuses (BadInvalidArgument, output emptied) a text that an
 * XML 1.0 document cannot carry, such as a control byte or broken UTF-8,
 * and an extra attribute whose name is no XML name, uses an undeclared
 * prefix or repeats another attribute of its element: clients parse the
 * document, and a document they cannot parse must not replace a good one. */
#include <set>
#include <string>

#include "bytestringstruct.h"
#include "qx_statics.h"
#include "qxdictionary.h"
#include "qxenumerationdatatypedescription.h"
#include "qxfielddescription.h"
#include "qxstructureddatatypedescription.h"
#include "xmlhelper.h"

namespace {
tagEnumStatusCode GoodDictionaryXml() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusDictionaryXml(OpcUa_StatusCode code) { return QxStatus(code); }

// The bare name and the suffixes _1 to _998 are tried, 999 candidates in all, before the field is
// refused.
const unsigned int kMaxLengthNameSuffix = 998;

// The prefix of the first pair naming uri; empty when none does.
std::string PrefixOf(const QxXmlPrefixList& prefixes, const std::string& uri) {
    for (const auto& pair : prefixes)
        if (pair.second == uri) return pair.first;
    return std::string();
}

// name="value" after a separator, the value escaped.
void AppendAttribute(std::string& out, const char* name, const std::string& value) {
    // The name is written unescaped, so callers must pass a literal that is a valid attribute
    // name; the value may be free text.
    out.append(XmlHelper::defaultAttributeSeparator);
    out.append(name);
    out.append("=\"");
    out.append(XmlHelper::toQuotedString(value));
    out.append("\"");
}

/* Whether the extra attributes can stand on an element that already carries
 * the names in taken: each a name or prefix:name with a declared prefix,
 * none twice. A namespace declaration must name a namespace and may not
 * rebind xml or xmlns. */
bool AttributeNamesFit(const QxAttributeList& attributes, const QxXmlPrefixList& prefixes,
                       std::set<std::string> taken) {
    for (const auto& attribute : attributes) {
        const std::string& name = attribute.first;
        // Splits at the first colon. In "a:b:c" the local part becomes "b:c", which isNcName
        // refuses because such a name holds no colon.
        const size_t colon = name.find(':');
        if (colon == std::string::npos) {
            if (!XmlHelper::isNcName(name)) return false;
            // A default namespace: none (empty) or a namespace name.
            if (name == "xmlns" && !attribute.second.empty() && !XmlHelper::isNamespaceName(attribute.second, true))
                return false;
        } else {
            const std::string prefix = name.substr(0, colon);
            const std::string local = name.substr(colon + 1);
            if (!XmlHelper::isNcName(prefix) || !XmlHelper::isNcName(local)) return false;
            if (prefix == "xmlns") {
                // A prefix bound here does not join prefixes, so an attribute that uses it is
                // still refused unless the list names that prefix too.
                if (local == "xml" || local == "xmlns" || !XmlHelper::isNamespaceName(attribute.second))
                    return false;
            } else if (prefix != "xml") {
                // The prefix xml is bound by the XML standard itself and needs no declaration;
                // others must be in the list, or a namespace-aware parser would reject the
                // document.
                bool declared = false;
                for (const auto& pair : prefixes) declared = declared || pair.first == prefix;
                if (!declared) return false;
            }
        }
        // taken starts with the names the writer puts on the element itself, so an extra attribute
        // that repeats one of those fails just like one given twice. It is a copy; the caller's
        // set does not change.
        if (!taken.insert(name).second) return false;
    }
    return true;
}

// The documentation element's attributes on their own element.
bool DocumentationFits(const QxAttributeList& attributes, const QxXmlPrefixList& prefixes) {
    return AttributeNamesFit(attributes, prefixes, std::set<std::string>());
}

/* An enumerated value's writer gets no prefix list: its documentation
 * attributes may use no prefix but xml. */
const QxXmlPrefixList& NoPrefixes() {
    static const QxXmlPrefixList none;
    return none;
}
}  // namespace

// ---- descriptions ------------------------------------------------------------------

std::string QxDataTypeDescription::generateDefaultXmlAttributes() const {
    // Checks nothing. The structure and enumeration writers run AttributeNamesFit with "Name" as
    // taken before they call it.
    std::string out;
    AppendAttribute(out, "Name", getName());
    out.append(XmlHelper::generateAttributes(getCustomAttributes(), true, 0));
    return out;
}

// Builds the element in a local text and swaps it into out as the last step, so out is empty after
// every failure past the null check. A structure without a name or without fields has no element
// and answers BadInvalidState.
tagEnumStatusCode QxStructuredDataTypeDescription::generateXmlContent(const QxXmlPrefixList& prefixes,
                                                                      unsigned int depth, std::string* out) const {
    if (out == nullptr) return StatusDictionaryXml(OpcUa_BadInvalidArgument);
    out->clear();
    if (getName().empty() || m_fields.empty()) return StatusDictionaryXml(OpcUa_BadInvalidState);
    if (!AttributeNamesFit(getCustomAttributes(), prefixes, {"Name"}) ||
        !DocumentationFits(getDocumentationAttributes(), prefixes))
        return StatusDictionaryXml(OpcUa_BadInvalidArgument);
    std::string text = XmlHelper::getDepthString(depth);
    text.append("<opc:StructuredType");
    text.append(generateDefaultXmlAttributes());
    text.append(">");
    text.append(XmlHelper::defaultLineEnd);
    text.append(XmlHelper::generateDocumentation(getDocumentation(), getDocumentationAttributes(), depth + 1));
    // Gathered before the first field is written, because a made-up length name must also avoid
    // the fields that come later.
    std::set<std::string> fieldNames;
    for (const KwCmnPointer<QxFieldDescription>& field : m_fields) fieldNames.insert(field->getName());
    std::string element;
    for (const KwCmnPointer<QxFieldDescription>& field : m_fields) {
        // Each field works on its own copy of fieldNames and does not learn the length names made
        // for others. These cannot clash while the field names differ: the name is followed by
        // "Length" or "Length_" and a number, so equal results would need equal field names.
        const tagEnumStatusCode status = field->generateXmlContent(prefixes, fieldNames, depth + 1, &element);
        if (QxStatusIsBad(status)) return status;
        text.append(element);
    }
    text.append(XmlHelper::getDepthString(depth));
    text.append("</opc:StructuredType>");
    text.append(XmlHelper::defaultMainElementEnd);
    // Escaping in the attribute values does not make a control byte or broken UTF-8 legal, so the
    // finished text is checked as a whole.
    if (!XmlHelper::isXmlText(text)) return StatusDictionaryXml(OpcUa_BadInvalidArgument);
    out->swap(text);
    return GoodDictionaryXml();
}

tagEnumStatusCode QxEnumerationDataTypeDescription::generateXmlContent(const QxXmlPrefixList& prefixes,
                                                                       unsigned int depth, std::string* out) const {
    if (out == nullptr) return StatusDictionaryXml(OpcUa_BadInvalidArgument);
    out->clear();
    if (getName().empty() || m_values.empty()) return StatusDictionaryXml(OpcUa_BadInvalidState);
    // "LengthInBits" is reserved along with "Name" because it is written after the custom
    // attributes; a custom one would make it stand twice.
    if (!AttributeNamesFit(getCustomAttributes(), prefixes, {"Name", "LengthInBits"}) ||
        !DocumentationFits(getDocumentationAttributes(), prefixes))
        return StatusDictionaryXml(OpcUa_BadInvalidArgument);
    std::string text = XmlHelper::getDepthString(depth);
    text.append("<opc:EnumeratedType");
    text.append(generateDefaultXmlAttributes());
    text.append(XmlHelper::defaultAttributeSeparator);
    text.append("LengthInBits=\"32\">");
    text.append(XmlHelper::defaultLineEnd);
    text.append(XmlHelper::generateDocumentation(getDocumentation(), getDocumentationAttributes(), depth + 1));
    std::string element;
    // The map keeps the values in ascending order.
    for (const auto& entry : m_values) {
        const tagEnumStatusCode status = entry.second->generateXmlContent(depth + 1, &element);
        if (QxStatusIsBad(status)) return status;
        text.append(element);
    }
    text.append(XmlHelper::getDepthString(depth));
    text.append("</opc:EnumeratedType>");
    text.append(XmlHelper::defaultMainElementEnd);
    if (!XmlHelper::isXmlText(text)) return StatusDictionaryXml(OpcUa_BadInvalidArgument);
    out->swap(text);
    return GoodDictionaryXml();
}

tagEnumStatusCode QxEnumeratedValueDescription::generateXmlContent(unsigned int depth, std::string* out) const {
    if (out == nullptr) return StatusDictionaryXml(OpcUa_BadInvalidArgument);
    out->clear();
    if (m_name.empty()) return StatusDictionaryXml(OpcUa_BadInvalidState);
    if (!DocumentationFits(m_documentationAttributes, NoPrefixes())) return StatusDictionaryXml(OpcUa_BadInvalidArgument);
    std::string text = XmlHelper::getDepthString(depth);
    text.append("<opc:EnumeratedValue");
    AppendAttribute(text, "Name", m_name);
    AppendAttribute(text, "Value", std::to_string(m_value));
    // Attributes without a text still call for the long form, since they belong to the
    // documentation element inside.
    if (!m_documentation.empty() || !m_documentationAttributes.empty()) {
        text.append(">");
        text.append(XmlHelper::defaultLineEnd);
        text.append(XmlHelper::generateDocumentation(m_documentation, m_documentationAttributes, depth + 1));
        text.append(XmlHelper::getDepthString(depth));
        text.append("</opc:EnumeratedValue>");
    } else {
        text.append("/>");
    }
    text.append(XmlHelper::defaultSubElementEnd);
    if (!XmlHelper::isXmlText(text)) return StatusDictionaryXml(OpcUa_BadInvalidArgument);
    out->swap(text);
    return GoodDictionaryXml();
}

// ---- fields -------------------------------------------------------------------------

tagEnumStatusCode QxFieldDescription::generateXmlContent(const QxXmlPrefixList& prefixes,
                                                         std::set<std::string> fieldNames, unsigned int depth,
                                                         std::string* out) const {
    // A field of variable length becomes two elements. "Data" first gives a field "DataLength" of
    // type ua:UInt32, then "Data" itself with LengthField "DataLength". The length comes first
    // because a decoder reads in document order and must know the count before the elements.
    if (out == nullptr) return StatusDictionaryXml(OpcUa_BadInvalidArgument);
    out->clear();
    if (m_name.empty()) return StatusDictionaryXml(OpcUa_BadInvalidState);
    const std::string typeName = getTypeName();
    std::string text;
    std::string lengthName;
    if (m_length == LengthVariable) {
        lengthName = m_name + "Length";
        // If "Data" has a sibling "DataLength", the name becomes "DataLength_1"; if that is a
        // sibling too, "DataLength_2".
        for (unsigned int j = 1; fieldNames.count(lengthName) != 0; ++j) {
            if (j > kMaxLengthNameSuffix) return StatusDictionaryXml(OpcUa_BadInvalidArgument);
            lengthName = m_name + "Length_" + std::to_string(j);
        }
        fieldNames.insert(lengthName);
        // generatePrefixes supplies this prefix; a caller's own list without the UA namespace ends
        // in BadInvalidState.
        const std::string uaPrefix = PrefixOf(prefixes, c_namespaceUa);
        if (uaPrefix.empty()) return StatusDictionaryXml(OpcUa_BadInvalidState);
        text.append(XmlHelper::getDepthString(depth));
        text.append("<opc:Field");
        AppendAttribute(text, "Name", lengthName);
        AppendAttribute(text, "TypeName", uaPrefix + ":UInt32");
        text.append("/>");
        text.append(XmlHelper::defaultLineEnd);
    }
    // Grows with the attributes really written. A custom "Length" is therefore refused on a field
    // with m_length 4 but can stand on one with m_length 1, which writes none.
    std::set<std::string> taken{"Name"};
    text.append(XmlHelper::getDepthString(depth));
    text.append("<opc:Field");
    AppendAttribute(text, "Name", m_name);
    if (!typeName.empty()) {
        const std::string typeNamespace = getNamespaceUriOfType();
        if (typeNamespace.empty()) return StatusDictionaryXml(OpcUa_BadInternalError);
        const std::string prefix = PrefixOf(prefixes, typeNamespace);
        // The type's namespace has no prefix in the list, as happens when the dictionary does not
        // import it. The import directives made in addDataTypeDescription are what normally
        // provides it.
        if (prefix.empty()) return StatusDictionaryXml(OpcUa_BadInvalidState);
        text.append(XmlHelper::defaultAttributeSeparator);
        text.append("TypeName=\"");
        text.append(XmlHelper::toQuotedString(prefix));
        text.append(":");
        text.append(XmlHelper::toQuotedString(typeName));
        text.append("\"");
        taken.insert("TypeName");
    }
    if (m_length == LengthVariable) {
        AppendAttribute(text, "LengthField", lengthName);
        taken.insert("LengthField");
    } else if (m_length != 1) {
        // A length of 1 is left out, so an element without Length or LengthField describes a
        // single value; m_length 4 writes Length "4".
        AppendAttribute(text, "Length", std::to_string(m_length));
        taken.insert("Length");
    }
    // Has to wait until taken is complete, or a custom attribute could repeat TypeName,
    // LengthField or Length.
    if (!AttributeNamesFit(m_customAttributes, prefixes, taken) ||
        !DocumentationFits(m_documentationAttributes, prefixes))
        return StatusDictionaryXml(OpcUa_BadInvalidArgument);
    text.append(XmlHelper::generateAttributes(m_customAttributes, true, 0));
    if (!m_documentation.empty() || !m_documentationAttributes.empty()) {
        text.append(">");
        text.append(XmlHelper::defaultLineEnd);
        text.append(XmlHelper::generateDocumentation(m_documentation, m_documentationAttributes, depth + 1));
        text.append(XmlHelper::getDepthString(depth));
        text.append("</opc:Field>");
    } else {
        text.append("/>");
    }
    text.append(XmlHelper::defaultSubElementEnd);
    if (!XmlHelper::isXmlText(text)) return StatusDictionaryXml(OpcUa_BadInvalidArgument);
    out->swap(text);
    return GoodDictionaryXml();
}

// ---- the document -------------------------------------------------------------------

void QxDictionary::generatePrefixes(QxXmlPrefixList& prefixes) const {
    NaltoUtil::SyncLock guard(s_dataTypeLock);
    prefixes.clear();
    prefixes.emplace_back("opc", c_namespaceOpc);
    prefixes.emplace_back("xsi", c_namespaceXsi);
    prefixes.emplace_back("ua", c_namespaceUa);
    // Added even if the URI equals one of the three above. PrefixOf takes the first match, so
    // types of that namespace are then written with the earlier prefix.
    prefixes.emplace_back("tns", m_namespaceUri);
    unsigned int k = 0;
    for (const auto& directive : m_importDirectives) {
        // Skips a namespace that has a prefix already, be it a fixed one or one from an earlier
        // directive with another location. k moves only when a pair is added: imports of ua,
        // "urn:b", "urn:b" and "urn:c" give ns0 for "urn:b" and ns1 for "urn:c".
        if (!PrefixOf(prefixes, directive.first).empty()) continue;
        prefixes.emplace_back("ns" + std::to_string(k), directive.first);
        ++k;
    }
}

// Once the URI is known, failures are kept in status instead of returning at once. The text may go
// on growing, but it is stored only if status is still not bad at the end, and a single exit
// clears the bytes.
tagEnumStatusCode QxDictionary::generateXml(ByteStringStruct* bytes) const {
    NaltoUtil::SyncLock guard(s_dataTypeLock);
    if (bytes == nullptr) return StatusDictionaryXml(OpcUa_BadInvalidArgument);
    if (m_namespaceUri.empty()) {
        bytes->clear();
        return StatusDictionaryXml(OpcUa_BadInvalidState);
    }
    std::string text("<opc:TypeDictionary");
    text.append(XmlHelper::defaultLineEnd);
    QxXmlPrefixList prefixes;
    // Takes the lock a second time on this thread. Running under the outer hold keeps the prefixes
    // in line with the directives and descriptions written below.
    generatePrefixes(prefixes);
    tagEnumStatusCode status = GoodDictionaryXml();
    std::set<std::string> rootAttributes{"DefaultByteOrder", "TargetNamespace"};
    for (const auto& pair : prefixes) {
        text.append(XmlHelper::getDepthString(1));
        text.append("xmlns:");
        text.append(pair.first);
        text.append("=\"");
        text.append(XmlHelper::toQuotedString(pair.second));
        text.append("\"");
        text.append(XmlHelper::defaultLineEnd);
        // Reserves the declaration, so that a custom attribute such as xmlns:tns cannot bind the
        // prefix a second time.
        rootAttributes.insert("xmlns:" + pair.first);
        // Namespace-aware readers refuse a binding to a text that is no URI reference.
        if (!XmlHelper::isNamespaceName(pair.second)) status = StatusDictionaryXml(OpcUa_BadInvalidArgument);
    }
    text.append(XmlHelper::getDepthString(1));
    text.append("DefaultByteOrder=\"LittleEndian\"");
    text.append(XmlHelper::defaultLineEnd);
    text.append(XmlHelper::getDepthString(1));
    text.append("TargetNamespace=\"");
    text.append(XmlHelper::toQuotedString(m_namespaceUri));
    text.append("\"");
    text.append(XmlHelper::defaultLineEnd);
    text.append(XmlHelper::generateAttributes(m_customAttributes, false, 1));
    text.append(">");
    text.append(XmlHelper::defaultLineEnd);
    // Comes after the attributes are already in the text, which does no harm: a bad status keeps
    // that text from reaching the bytes. It needs rootAttributes with the prefixes of the loop
    // above.
    if (!AttributeNamesFit(m_customAttributes, prefixes, rootAttributes) ||
        !DocumentationFits(m_documentationAttributes, prefixes))
        status = StatusDictionaryXml(OpcUa_BadInvalidArgument);
    if (!m_documentation.empty() || !m_documentationAttributes.empty()) {
        text.append(XmlHelper::generateDocumentation(m_documentation, m_documentationAttributes, 1));
        text.append(XmlHelper::defaultLineEnd);
    }
    // One element for each directive, so a namespace with two locations is imported twice although
    // it has one prefix.
    for (const auto& directive : m_importDirectives) {
        text.append(XmlHelper::getDepthString(1));
        text.append("<opc:Import");
        AppendAttribute(text, "Namespace", directive.first);
        if (!directive.second.empty()) AppendAttribute(text, "Location", directive.second);
        text.append("/>");
        text.append(XmlHelper::defaultMainElementEnd);
    }
    std::string element;
    // Writes the descriptions in the order they were added and stops at the first failure. An
    // earlier bad status skips the loop, so it is not overwritten by a later good one.
    for (size_t i = 0; i < m_descriptions.size() && !QxStatusIsBad(status); ++i) {
        status = m_descriptions[i]->generateXmlContent(prefixes, 1, &element);
        text.append(element);
    }
    text.append("</opc:TypeDictionary>");
    text.append(XmlHelper::defaultLineEnd);
    if (!QxStatusIsBad(status) && !XmlHelper::isXmlText(text)) status = StatusDictionaryXml(OpcUa_BadInvalidArgument);
    // A ByteString's length is a signed 32-bit number on the wire.
    if (!QxStatusIsBad(status) && text.size() > 0x7FFFFFFFu) status = StatusDictionaryXml(OpcUa_BadOutOfMemory);
    // The text goes over as a C string, which ends at the first null byte. The isXmlText check has
    // to come before it, as XML 1.0 allows no such byte and a cut-off document would otherwise be
    // stored.
    if (!QxStatusIsBad(status)) status = bytes->setUtf8FromString(text.c_str());
    // Also covers a failure of the copy itself, so the caller is not left with a partial or
    // earlier document.
    if (QxStatusIsBad(status)) bytes->clear();
    return status;
}
