/*
 * Pulls the tables, lists, references, texts and ids of a NodeSet2 document out of a libxml2
 * reader, whose position is the state all functions share. The list functions step from child to
 * child and hand each one to a single-element function, which has to stop on that child's end so
 * that the next step leaves it. The alias table must be filled before references and ids that use
 * alias names are read. It keeps the file's own namespace indexes; parseReference and parseNodeId
 * map an index only after the alias lookup.
 */
#include "nodeset2/UaNodeSet2Parser.h"

#include <cstring>
#include <new>

#include "capi/QxValueTypesApi.h"
#include "nodeset2/UaParserSupport.h"
#include "nodeset2/UaTypesDecoder.h"
#include "nodeset2/XmlFragmentRoot.h"
#include "utils/qx_memory.h"

namespace ModelDesigner {
namespace NodeSet2Import {
namespace UaNodeSet2Parser {

using namespace UaParserSupport;

namespace {

const tagEnumModelDesignerStatus Good = ModelDesignerStatus_Good;
const tagEnumModelDesignerStatus BadInvalidArgument = ModelDesignerStatus_BadInvalidArgument;
const tagEnumModelDesignerStatus BadOutOfMemory = ModelDesignerStatus_BadOutOfMemory;
const tagEnumModelDesignerStatus BadInvalidState = ModelDesignerStatus_BadInvalidState;
const tagEnumModelDesignerStatus BadParserError = ModelDesignerStatus_BadParserError;

// Used for alias definitions, where only a NodeId text is accepted; the next message is for places
// where an alias name may stand as well.
const char* const NotANodeId = "The string is not a valid NodeId.";
const char* const NeitherNodeIdNorAlias = "The string is neither a valid NodeId nor a known alias.";

// File namespace indexes 1 to 65535 are all a URI table can address.
const size_t MaxUris = 65535;

// Compares the namespace URI as well as the name, so an element of the same name from another
// schema ends a child loop instead of being read as an entry.
bool isStart(xmlTextReaderPtr reader, const char* name) {
    return isXmlStartElement(reader, name, UANodeSetNamespace);
}

bool isEnd(xmlTextReaderPtr reader, const char* name) { return isXmlEndElement(reader, name, UANodeSetNamespace); }

// libxml2 answers 1 for an empty tag, 0 for none and -1 on an error; the comparison with 1 makes
// an error count as "not empty". An empty tag has no end node of its own, so callers must ask
// before they step on to look for one.
bool isEmpty(xmlTextReaderPtr reader) { return xmlTextReaderIsEmptyElement(reader) == 1; }

// The returned text belongs to the reader and lasts only until the reader moves, so callers decode
// or copy it before the next consumeXmlNode. A node without a value gives "" and never null.
const char* textValue(xmlTextReaderPtr reader) {
    const xmlChar* value = xmlTextReaderConstValue(reader);
    return value == nullptr ? "" : reinterpret_cast<const char*>(value);
}

// A libxml2 text freed at scope end.
class XmlText {
public:
    // Takes ownership of the text; null is allowed and stands for an absent attribute or a failed
    // read.
    explicit XmlText(xmlChar* text) : m_text(text) {}
    ~XmlText() {
        if (m_text != nullptr) xmlFree(m_text);
    }
    // A copy would free the same text twice.
    XmlText(const XmlText&) = delete;
    XmlText& operator=(const XmlText&) = delete;
    // Valid only while this object lives; null when isNull() is true.
    const char* get() const { return reinterpret_cast<const char*>(m_text); }
    bool isNull() const { return m_text == nullptr; }

private:
    xmlChar* m_text;
};

// Models and Extensions: one entry per child element child of the list element elementName.
typedef tagEnumModelDesignerStatus (*EntryReader)(xmlTextReaderPtr, ByteStringStruct*, std::string*);

// Builds the array for parseModels and parseExtensions, with readEntry as the only difference
// between them. Once the arguments are accepted, the outputs start as null and 0, which is also
// the result for an empty list element. Any later failure releases the entries read so far, so the
// caller gets either the whole list or nothing.
tagEnumModelDesignerStatus parseEntries(xmlTextReaderPtr reader, const char* elementName, const char* child,
                                        EntryReader readEntry, ByteStringStruct** entries, unsigned int* count,
                                        std::string* errorText) {
    if (reader == nullptr || elementName == nullptr || entries == nullptr || count == nullptr ||
        errorText == nullptr) {
        return BadInvalidArgument;
    }
    *entries = nullptr;
    *count = 0;
    if (!isStart(reader, elementName)) return BadParserError;
    if (isEmpty(reader)) return Good;
    void* array = nullptr;
    unsigned int capacity = 0;
    tagEnumModelDesignerStatus status = consumeXmlNode(reader);
    while (status == Good && isStart(reader, child)) {
        // Growing may move the array, so *entries is refreshed from it after each append, before
        // the new entry is used and before a failure releases it. The new element is zeroed, so it
        // can be released even if readEntry fails before filling it.
        status = appendZeroedElement(&array, count, &capacity, sizeof(ByteStringStruct));
        *entries = static_cast<ByteStringStruct*>(array);
        if (status == Good) status = readEntry(reader, &(*entries)[*count - 1], errorText);
        // readEntry stops on the child's end or its empty tag; this step leaves it, to the next
        // child or the end of the list.
        if (status == Good) status = consumeXmlNode(reader);
    }
    // The loop also stops at an unexpected element. Only the list's own end tag counts as a
    // complete list.
    if (status == Good && !isEnd(reader, elementName)) status = BadParserError;
    if (status != Good) releaseByteStrings(entries, count);
    return status;
}

/* Copies the XML text into entry, then moves to the element's end: past
 * whatever lies deeper than the element. */
tagEnumModelDesignerStatus takeXml(xmlTextReaderPtr reader, const char* name, xmlChar* xml, ByteStringStruct* entry) {
    // Owns the text from here on, so it is freed on every return, the error returns included. A
    // null text means that the reader could not produce the XML.
    XmlText text(xml);
    if (text.isNull()) return BadParserError;
    int length = xmlStrlen(xml);
    // Clearing first drops earlier content and leaves a valid empty entry when the length is 0,
    // where no init call is made.
    QxByteStringClear(entry);
    // The top two bits of an OPC UA status code hold its severity, and both are 0 for a good one.
    // The mask therefore treats uncertain codes (0x4...) as failures as well as bad ones (0x8...).
    if (length > 0 && (QxByteStringInit(entry, static_cast<uint32_t>(length),
                                        reinterpret_cast<const uint8_t*>(text.get())) & 0xC0000000u) != 0) {
        return BadOutOfMemory;
    }
    if (isEmpty(reader)) return Good;
    // Reading the XML text did not move the reader, which is still on the start tag. Start and end
    // tag share one depth while the content lies deeper: for an element at depth 2, nodes at depth
    // 3 or more are skipped, and the first node back at depth 2 must be the end tag.
    const int depth = xmlTextReaderDepth(reader);
    tagEnumModelDesignerStatus status = consumeXmlNode(reader);
    while (status == Good && xmlTextReaderDepth(reader) > depth) status = consumeXmlTree(reader);
    if (status == Good && !isEnd(reader, name)) status = BadParserError;
    if (status != Good) QxByteStringClear(entry);
    return status;
}

// Clears the text and passes the status through, so that a caller can fail in a single return
// statement.
tagEnumModelDesignerStatus failLocalizedText(LocalizedTextStruct* text, tagEnumModelDesignerStatus status) {
    QxLocalizedTextClear(text);
    return status;
}

}  // namespace

tagEnumModelDesignerStatus parseUriTable(xmlTextReaderPtr reader, const char* elementName,
                                         std::vector<std::string>* uris, std::string* errorText) {
    if (reader == nullptr || elementName == nullptr || uris == nullptr || errorText == nullptr) {
        return BadInvalidArgument;
    }
    // A table that already has entries is refused, because the position of a URI in the vector
    // reflects its order in the file, and appending would shift it.
    if (!uris->empty()) {
        uris->clear();
        return BadInvalidState;
    }
    if (!isStart(reader, elementName)) return BadParserError;
    if (isEmpty(reader)) return Good;
    tagEnumModelDesignerStatus status = consumeXmlNode(reader);
    while (status == Good && isStart(reader, "Uri")) {
        // A single-tag Uri has no text and no end node, so one step is enough to leave it.
        if (isEmpty(reader)) {
            status = consumeXmlNode(reader);
            continue;
        }
        status = consumeXmlNode(reader);
        if (status == Good) status = verifyXmlTextNode(reader);
        if (status != Good) break;
        // Copied because the next step invalidates the reader's text.
        std::string uri = textValue(reader);
        status = consumeXmlNode(reader);
        if (status == Good) status = verifyXmlEndElementNode(reader, "Uri", UANodeSetNamespace);
        if (status == Good) status = consumeXmlNode(reader);
        // Tested before the append: with 65534 entries one more still fits, and with 65535 the
        // next URI fails and the whole table is emptied.
        if (status == Good && uris->size() >= MaxUris) status = BadParserError;
        if (status == Good) uris->push_back(uri);
    }
    if (status == Good && !isEnd(reader, elementName)) status = BadParserError;
    if (status != Good) uris->clear();
    return status;
}

// The namespace map is not used: the id keeps the file's index, and whoever resolves the alias
// maps the result. Mapping here too would translate the index twice.
tagEnumModelDesignerStatus parseNodeIdAlias(xmlTextReaderPtr reader, std::string* aliasName,
                                            const NamespaceMap& /*namespaceMap*/, NodeIdStruct* nodeId,
                                            std::string* errorText) {
    if (reader == nullptr || aliasName == nullptr || nodeId == nullptr || errorText == nullptr) {
        return BadInvalidArgument;
    }
    // The caller has to pass an id of numeric type, so an id object that already holds a string,
    // GUID or opaque identifier cannot be reused for the next alias.
    if (nodeId->getIdentifierType() != NodeIdStruct::IdentifierNumeric) return BadInvalidArgument;
    if (!isStart(reader, "Alias") || isEmpty(reader)) return BadParserError;
    XmlText name(getAttribute(reader, "Alias"));
    // The name is required. It is handed out before the id is decoded, so on a later failure
    // aliasName may be set although nodeId is cleared.
    if (name.isNull()) return BadParserError;
    *aliasName = name.get();
    tagEnumModelDesignerStatus status = consumeXmlNode(reader);
    if (status == Good) status = verifyXmlTextNode(reader);
    if (status == Good) {
        // Without the alias table: an alias cannot name another alias.
        status = UaTypesDecoder::decodeNodeId(textValue(reader), nodeId);
        if (status != Good) *errorText = NotANodeId;
    }
    if (status == Good) status = consumeXmlNode(reader);
    if (status == Good) status = verifyXmlEndElementNode(reader, "Alias", UANodeSetNamespace);
    if (status != Good) nodeId->clear();
    return status;
}

// Adds to whatever the map already holds: existing entries count towards the limit and as
// duplicates. A null map returns at once since there is nothing to empty; the other failures run
// on to the common clear at the end.
tagEnumModelDesignerStatus parseAliasTable(xmlTextReaderPtr reader, const char* elementName,
                                           const NamespaceMap& namespaceMap, AliasMap* aliases, std::string* errorText) {
    if (aliases == nullptr) return BadInvalidArgument;
    tagEnumModelDesignerStatus status = Good;
    if (reader == nullptr || elementName == nullptr || errorText == nullptr) {
        status = BadInvalidArgument;
    } else if (!isStart(reader, elementName)) {
        status = BadParserError;
    } else if (isEmpty(reader)) {
        return Good;
    } else {
        status = consumeXmlNode(reader);
        const size_t limit = getMaxArrayLength();
        while (status == Good) {
            std::string name;
            // Declared inside the loop so that each alias starts with a fresh id, as the type
            // check in parseNodeIdAlias demands.
            NodeIdStruct nodeId;
            // There is no separate test for the next Alias. On the table's end tag
            // parseNodeIdAlias fails without moving the reader, and that is the normal way out of
            // the loop. Failing anywhere else becomes BadParserError, whatever status the call
            // returned; its error text is kept.
            if (parseNodeIdAlias(reader, &name, namespaceMap, &nodeId, errorText) != Good) {
                if (!isEnd(reader, elementName)) status = BadParserError;
                break;
            }
            // The duplicate test comes before the limit test, so a repeated name in a full table
            // is reported as a duplicate.
            if (aliases->find(name) != aliases->end()) {
                *errorText = "The alias name already exists.";
                status = BadInvalidState;
            } else if (aliases->size() >= limit) {
                *errorText = "The file has more than " + std::to_string(limit) +
                             " aliases, the serializer's MaxArrayLength.";
                status = BadParserError;
            } else {
                // Indexing creates the entry before the id is copied into it. If the copy fails,
                // the clear below removes that half-made entry with the rest.
                if (QxStatusIsBad((*aliases)[name].set(nodeId))) status = BadOutOfMemory;
            }
            if (status == Good) status = consumeXmlNode(reader);
        }
    }
    if (status != Good) aliases->clear();
    return status;
}

tagEnumModelDesignerStatus parseModel(xmlTextReaderPtr reader, ByteStringStruct* model, std::string* errorText) {
    if (reader == nullptr || model == nullptr || errorText == nullptr) return BadInvalidArgument;
    if (!isStart(reader, "Model")) return BadParserError;
    // An empty-tag Model keeps its outer XML as well: its attributes are the model.
    return takeXml(reader, "Model", xmlTextReaderReadOuterXml(reader), model);
}

tagEnumModelDesignerStatus parseExtension(xmlTextReaderPtr reader, ByteStringStruct* extension,
                                          std::string* errorText) {
    if (reader == nullptr || extension == nullptr || errorText == nullptr) return BadInvalidArgument;
    if (!isStart(reader, "Extension")) return BadParserError;
    // Nothing is written for an empty tag. Called through parseEntries the entry is already
    // zeroed, so it stays in the list as an empty one and still counts.
    if (isEmpty(reader)) return Good;
    // The text has to be edited before takeXml, which measures, copies and frees it. A null result
    // is passed on too, and takeXml turns it into BadParserError.
    xmlChar* xml = xmlTextReaderReadInnerXml(reader);
    /* The writer declares xmlns="" on a root element without a default namespace of its
     * own (prefixed or not), so that neither it nor its unprefixed descendants take the
     * document's inside the file; that declaration is taken off again here. */
    if (xml != nullptr)
        Velquin::NodeSet2Fragment::dropWrittenEmptyDefault(reinterpret_cast<char*>(xml),
                                                           std::strlen(reinterpret_cast<char*>(xml)), true);
    return takeXml(reader, "Extension", xml, extension);
}

tagEnumModelDesignerStatus parseModels(xmlTextReaderPtr reader, const char* elementName, ByteStringStruct** models,
                                       unsigned int* count, std::string* errorText) {
    return parseEntries(reader, elementName, "Model", parseModel, models, count, errorText);
}

tagEnumModelDesignerStatus parseExtensions(xmlTextReaderPtr reader, const char* elementName,
                                           ByteStringStruct** extensions, unsigned int* count,
                                           std::string* errorText) {
    return parseEntries(reader, elementName, "Extension", parseExtension, extensions, count, errorText);
}

// Reads the attributes first, while the reader is still on the start tag, and then the target
// text. On failure the record is cleared, except when an argument is null.
tagEnumModelDesignerStatus parseReference(xmlTextReaderPtr reader, const char* elementName,
                                          const NamespaceMap& namespaceMap, const AliasMap& aliases,
                                          ReferenceStruct* reference, std::string* errorText) {
    if (reader == nullptr || elementName == nullptr || reference == nullptr || errorText == nullptr) {
        return BadInvalidArgument;
    }
    tagEnumModelDesignerStatus status = Good;
    if (!isStart(reader, elementName)) {
        status = BadParserError;
    } else {
        XmlText type(getAttribute(reader, "ReferenceType"));
        if (type.isNull()) {
            *errorText = "The attribute 'ReferenceType' is missing.";
            status = BadParserError;
        } else {
            reference->referenceType.clear();
            status = UaNodeSet2Decoder::decodeExpandedNodeId(type.get(), &aliases, &reference->referenceType);
            if (status != Good) *errorText = NeitherNodeIdNorAlias;
        }
        // Mapped after decoding, so an id written out and one found through an alias are both
        // translated exactly once from the file's index.
        if (status == Good) status = mapNamespaceIndex(&reference->referenceType.m_nodeId.m_namespaceIndex, namespaceMap);
        // The default has to be set before the attribute is looked at, since a missing IsForward
        // leaves the value alone.
        reference->isForward = true;
        if (status == Good) {
            XmlText forward(getAttribute(reader, "IsForward"));
            if (!forward.isNull()) status = UaTypesDecoder::decodeBoolean(forward.get(), &reference->isForward);
        }
    }
    if (status == Good && !isEmpty(reader)) {
        status = consumeXmlNode(reader);
        // A node that is not text is no error yet: with separate start and end tags and nothing
        // between them, the reader is already on the end tag. The target then keeps the value the
        // caller initialised, and the check below rejects anything but that end tag.
        if (status == Good && verifyXmlTextNode(reader) == Good) {
            reference->target.clear();
            status = UaNodeSet2Decoder::decodeExpandedNodeId(textValue(reader), &aliases, &reference->target);
            if (status != Good) *errorText = NeitherNodeIdNorAlias;
            if (status == Good) status = mapNamespaceIndex(&reference->target.m_nodeId.m_namespaceIndex, namespaceMap);
            if (status == Good) status = consumeXmlNode(reader);
        }
        if (status == Good) status = verifyXmlEndElementNode(reader, elementName, UANodeSetNamespace);
    }
    if (status != Good) ReferenceStruct_Clear(reference);
    return status;
}

// Appends to the vector, so references already in it count towards the limit. Ownership of each
// record passes to the vector only once it is parsed.
tagEnumModelDesignerStatus parseListOfReferences(xmlTextReaderPtr reader, const char* elementName,
                                                 const NamespaceMap& namespaceMap, const AliasMap& aliases,
                                                 std::vector<ReferenceStruct*>* references, std::string* errorText) {
    if (reader == nullptr || elementName == nullptr || references == nullptr || errorText == nullptr) {
        return BadInvalidArgument;
    }
    if (!isStart(reader, elementName)) {
        releaseReferences(references);
        return BadParserError;
    }
    if (isEmpty(reader)) return Good;
    const size_t limit = getMaxArrayLength();
    tagEnumModelDesignerStatus status = consumeXmlNode(reader);
    while (status == Good && isStart(reader, "Reference")) {
        // Tested before the allocation: with a limit of 2, the third Reference fails and the two
        // stored ones are released.
        if (references->size() >= limit) {
            *errorText = "The node has more than " + std::to_string(limit) +
                         " references, the serializer's MaxArrayLength.";
            status = BadParserError;
            break;
        }
        ReferenceStruct* reference = static_cast<ReferenceStruct*>(QxAllocateMemory(sizeof(ReferenceStruct)));
        if (reference == nullptr) {
            status = BadOutOfMemory;
            break;
        }
        // The memory is raw, so the constructor is run in place; the failure path needs the
        // matching explicit destructor call before the memory is freed.
        new (reference) ReferenceStruct();
        ReferenceStruct_Init(reference);
        status = parseReference(reader, "Reference", namespaceMap, aliases, reference, errorText);
        // This record is not in the vector yet, so releaseReferences below would miss it and it
        // has to be freed here.
        if (status != Good) {
            ReferenceStruct_Clear(reference);
            reference->~ReferenceStruct();
            QxFreeMemory(reference);
            break;
        }
        references->push_back(reference);
        status = consumeXmlNode(reader);
    }
    if (status == Good && !isEnd(reader, elementName)) status = BadParserError;
    if (status != Good) releaseReferences(references);
    return status;
}

// An empty element still defines a translation, with empty text, for its locale. Content that is
// only whitespace gives the same result, because the whitespace node is stepped over without being
// stored.
tagEnumModelDesignerStatus parseLocalizedText(xmlTextReaderPtr reader, const char* elementName,
                                              LocalizedTextStruct* text, std::string* errorText) {
    if (reader == nullptr || elementName == nullptr || text == nullptr || errorText == nullptr) {
        return BadInvalidArgument;
    }
    if (!isStart(reader, elementName)) return failLocalizedText(text, BadParserError);
    // Read before the reader moves on, as the attribute belongs to the start tag.
    XmlText localeAttribute(getAttribute(reader, "Locale"));
    std::string locale = localeAttribute.isNull() ? std::string() : std::string(localeAttribute.get());
    std::string translation;
    if (!isEmpty(reader)) {
        tagEnumModelDesignerStatus status = consumeXmlNode(reader);
        if (status == Good && isXmlTextNode(reader)) {
            translation = textValue(reader);
            status = consumeXmlNode(reader);
        } else if (status == Good) {
            int type = xmlTextReaderNodeType(reader);
            if (type == XmlWhitespace || type == XmlSignificantWhitespace) status = consumeXmlNode(reader);
        }
        if (status == Good) status = verifyXmlEndElementNode(reader, elementName, UANodeSetNamespace);
        if (status != Good) return failLocalizedText(text, status);
    }
    unsigned int defined = QxLocalizedTextDefineTranslation(text, translation.c_str(), locale.c_str());
    // An uncertain result counts as a failure here too, and clears the translations added by
    // earlier calls.
    if ((defined & 0xC0000000u) != 0) return failLocalizedText(text, BadParserError);
    return Good;
}

// Collects the translations in one text by calling parseLocalizedText for each child. Field is
// recognised only as the first child; one that follows a Text ends the loop and fails the end tag
// check.
tagEnumModelDesignerStatus parseTranslationType(xmlTextReaderPtr reader, const char* elementName,
                                                LocalizedTextStruct* text, std::string* errorText) {
    if (reader == nullptr || elementName == nullptr || text == nullptr || errorText == nullptr) {
        return BadInvalidArgument;
    }
    if (!isStart(reader, elementName)) return failLocalizedText(text, BadParserError);
    if (isEmpty(reader)) return Good;
    tagEnumModelDesignerStatus status = consumeXmlNode(reader);
    if (status == Good && isStart(reader, "Field")) {
        *errorText = "StructureTranslationTypes are are not yet supported.";
        return failLocalizedText(text, ModelDesignerStatus_BadNotImplemented);
    }
    while (status == Good && isStart(reader, "Text")) {
        // Empty Text tags are skipped here, since parseLocalizedText would define an empty
        // translation for them.
        if (!isEmpty(reader)) status = parseLocalizedText(reader, "Text", text, errorText);
        if (status == Good) status = consumeXmlNode(reader);
    }
    if (status == Good) status = verifyXmlEndElementNode(reader, elementName, UANodeSetNamespace);
    if (status != Good) return failLocalizedText(text, status);
    return Good;
}

// An id that is not null on entry is refused and left unchanged; failures while reading the
// content clear it.
tagEnumModelDesignerStatus parseNodeId(xmlTextReaderPtr reader, const char* elementName, const AliasMap* aliases,
                                       const NamespaceMap& namespaceMap, NodeIdStruct* nodeId, std::string* errorText) {
    if (reader == nullptr || elementName == nullptr || nodeId == nullptr || errorText == nullptr ||
        !nodeId->isNull_API()) {
        return BadInvalidArgument;
    }
    if (!isStart(reader, elementName)) return BadParserError;
    if (isEmpty(reader)) return Good;
    tagEnumModelDesignerStatus status = consumeXmlNode(reader);
    if (status == Good && isXmlTextNode(reader)) {
        status = UaNodeSet2Decoder::decodeNodeId(textValue(reader), aliases, nodeId);
        if (status != Good) *errorText = NeitherNodeIdNorAlias;
        // The alias table holds unmapped ids, so this one mapping serves both an id text and an
        // alias.
        if (status == Good) status = mapNamespaceIndex(&nodeId->m_namespaceIndex, namespaceMap);
        if (status == Good) status = consumeXmlNode(reader);
    } else if (status == Good) {
        // Whitespace between the tags counts as empty content, and nodeId stays null. Any other
        // node fails the end tag check.
        int type = xmlTextReaderNodeType(reader);
        if (type == XmlWhitespace || type == XmlSignificantWhitespace) status = consumeXmlNode(reader);
    }
    if (status == Good) status = verifyXmlEndElementNode(reader, elementName, UANodeSetNamespace);
    if (status != Good) nodeId->clear();
    return status;
}

// For elements in which alias names are not accepted: without a table, only a NodeId text can be
// decoded.
tagEnumModelDesignerStatus parseNodeId(xmlTextReaderPtr reader, const char* elementName,
                                       const NamespaceMap& namespaceMap, NodeIdStruct* nodeId, std::string* errorText) {
    return parseNodeId(reader, elementName, nullptr, namespaceMap, nodeId, errorText);
}

}  // namespace UaNodeSet2Parser
}  // namespace NodeSet2Import
}  // namespace ModelDesigner
