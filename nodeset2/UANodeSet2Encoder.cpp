/*
 * Writes the parts of a NodeSet2 node element through the libxml2 text writer that the encoder
 * context holds. A caller opens the element with startNodeElement, writes the attributes of its
 * node class, then its child elements, and closes it with endNodeElement; attributes have to come
 * first because libxml2 takes them only while the start tag is open. Writers for a specific class
 * call the common ones before adding their own parts. Steps are chained on the status, so after a
 * failure the later ones are skipped and elements already opened stay open in the writer.
 */
#include "nodeset2/UANodeSet2Encoder.h"

#include <libxml/xmlwriter.h>

#include "api/server/addressspaceroot.h"
#include "api/values/stringtable.h"
#include "nalto_escapedtext.h"
#include "nodeset2/UaEncoderSupport.h"
#include "nodeset2/UaNodeSet2Parser.h"
#include "nodeset2/UaParserSupport.h"
#include "nodeset2/UaTypesEncoder.h"
#include "nodeset2/UaTypesEncoderShared.h"
#include "nodeset2/XmlFragmentRoot.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Export {

namespace {

typedef tagEnumModelDesignerStatus Status;
const Status cGood = ModelDesignerStatus_Good;

// Good is exactly 0 here, so a status of Uncertain severity counts as a failure just like a Bad
// one.
bool isGood(tagEnumStatusCode status) { return static_cast<unsigned int>(status) == 0; }

// xmlChar is an unsigned char, so the cast changes the pointer type and leaves the UTF-8 bytes as
// they are.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// libxml2's writer calls return a byte count, or -1 on error. A count of 0 is a success, as output
// may still be buffered, so the test is for a negative number and not for zero.
Status writerResult(int written) { return written < 0 ? ModelDesignerStatus_BadWriterError : cGood; }

// This helper and the ones below dereference the context unchecked; the public operations must
// have refused a null one before they get here.
Status startElement(const UANodeSet2Encoder::Context& context, const char* name) {
    return writerResult(xmlTextWriterStartElement(context->getWriter(), X(name)));
}
Status endElement(const UANodeSet2Encoder::Context& context) {
    return writerResult(xmlTextWriterEndElement(context->getWriter()));
}

// An attribute whose text a primitive writer fills.
template <class Fill>
Status attribute(const UANodeSet2Encoder::Context& context, const char* name, Fill fill) {
    // What fill writes between the start and end calls becomes the attribute's value, so fill may
    // write in several pieces, as encodeArrayDimensions does. When fill fails, the attribute is
    // left open and the failure is passed up.
    Status result = writerResult(xmlTextWriterStartAttribute(context->getWriter(), X(name)));
    if (result == cGood) result = fill();
    if (result == cGood) result = writerResult(xmlTextWriterEndAttribute(context->getWriter()));
    return result;
}

// Also used for the boolean attributes, whose callers pass the literal "true" or "false".
Status textAttribute(const UANodeSet2Encoder::Context& context, const char* name, const std::string& text) {
    return attribute(context, name, [&]() { return UaEncoderSupport::encodeString(text, context); });
}

// Uses the same encodeNodeId call as the text of a Reference element, so ids take the same form in
// both places.
Status nodeIdAttribute(const UANodeSet2Encoder::Context& context, const char* name, const NodeId& id) {
    return attribute(context, name, [&]() { return UaEncoderSupport::encodeNodeId(id, context, true); });
}

// Inverse references of these types follow from the forward ones and are left out.
bool impliedInverse(const INodeId& type) {
    // A type node, for example, would otherwise list an inverse HasTypeDefinition for its
    // instances, although the forward reference at the instance already says it.
    static const unsigned int implied[] = {51 /* FromState */, 52 /* ToState */, 40 /* HasTypeDefinition */,
                                           37 /* HasModellingRule */};
    unsigned int numeric = 0;
    // The listed numbers name these types only as numeric identifiers (identifier type 0) of
    // namespace 0; a numeric 40 in namespace 1 is an unrelated type. An id whose number cannot be
    // read counts as not implied, so its reference is written and not lost.
    if (type.getNamespaceIndex() != 0 || static_cast<unsigned int>(type.getIdentifierType()) != 0 ||
        !isGood(type.getNumericIdentifier(&numeric)))
        return false;
    for (unsigned int id : implied)
        if (numeric == id) return true;
    return false;
}

// Decides whether a reference goes into the file. Forward ones pass without a look at their type.
// An inverse one without a type cannot be matched against the list, so it is kept, and
// encodeListOfReferences gives it a null type id.
bool written(const IReferenceDescription& reference) {
    const INodeId* type = reference.getReferenceTypeId();
    if (reference.getIsForward()) return true;
    return type == nullptr || !impliedInverse(*type);
}

/* The target as a NodeId of this server: a namespace URI becomes the
 * server's index of it. False for a target that no local NodeId names. */
bool localTarget(const IExpandedNodeId& target, NodeId& out) {
    // Server index 0 means the local server; any other index names a node that a plain NodeId
    // cannot express.
    if (target.getServerIndex() != 0) return false;
    // The output is filled before the URI is resolved, so after a false answer it may hold an id
    // with the wrong namespace index and must not be used.
    out = target.getNodeId();
    const std::string uri = target.getNamespaceUri();
    // Without a URI, the namespace index inside the NodeId is already the server's own and stays.
    if (uri.empty()) return true;
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    // With no address space root there is no namespace table, and a target that carries a URI is
    // then refused.
    ObjectPointer<StringTable> namespaces = root.get() != nullptr ? root->getNamespaces() : ObjectPointer<StringTable>();
    unsigned short index = 0;
    if (namespaces.get() == nullptr || !isGood(namespaces->getIndex(uri, index))) return false;
    // The table answers 0 for a URI it lacks; namespace 0 itself is only ever that URI.
    std::string zero;
    // Index 0 is accepted only if entry 0 really holds this URI. Without the comparison, a target
    // in an unknown namespace would be written as a namespace 0 id and point to an unrelated
    // standard node.
    if (index == 0 && (!isGood(namespaces->getEntry(0, zero)) || zero != uri)) return false;
    // The looked-up index replaces whatever the id held: numeric id 5 with a URI found at index 2
    // becomes id 5 in namespace 2.
    out.setNamespaceIndex(index);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- attributes

Status UANodeSet2Encoder::encodeUaNodeAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                 unsigned int writeMask, Context context) {
    // The other attribute writers for whole nodes start by calling this one, directly or through
    // another, so this check covers them as well before they use the context.
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    Status result = nodeIdAttribute(context, "NodeId", nodeId);
    if (result == cGood)
        result = attribute(context, "BrowseName",
                           [&]() { return UaEncoderSupport::encodeQualifiedName(browseName, context); });
    // A mask of 0 is the schema's default, and a reader that finds no WriteMask assumes it.
    if (result == cGood && writeMask != 0)
        result = attribute(context, "WriteMask", [&]() { return UaEncoderSupport::encodeUInt32(writeMask, context); });
    return result;
}

// Adds the parent to the common attributes, for objects, methods, views and variables. A null
// parent id means there is none to name, and ParentNodeId is left out.
Status UANodeSet2Encoder::encodeUaInstanceAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                     unsigned int writeMask, const NodeId& parent, Context context) {
    Status result = encodeUaNodeAttributes(nodeId, browseName, writeMask, context);
    if (result == cGood && !parent.isNull()) result = nodeIdAttribute(context, "ParentNodeId", parent);
    return result;
}

// An event notifier of 0 is the default and gives no attribute; 1, for example, is written.
Status UANodeSet2Encoder::encodeUaObjectAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                   unsigned int writeMask, const NodeId& parent,
                                                   unsigned char eventNotifier, Context context) {
    Status result = encodeUaInstanceAttributes(nodeId, browseName, writeMask, parent, context);
    if (result == cGood && eventNotifier != 0)
        result = attribute(context, "EventNotifier",
                           [&]() { return UaEncoderSupport::encodeByte(eventNotifier, context); });
    return result;
}

Status UANodeSet2Encoder::encodeUaMethodAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                   unsigned int writeMask, const NodeId& parent, bool executable,
                                                   Context context) {
    Status result = encodeUaInstanceAttributes(nodeId, browseName, writeMask, parent, context);
    // Executable defaults to true in the schema, so this flag is written when it is false, the
    // reverse of the other boolean attributes here.
    if (result == cGood && !executable) result = textAttribute(context, "Executable", "false");
    return result;
}

// Both view attributes have defaults, false and 0, so a view holding these gets just the instance
// attributes.
Status UANodeSet2Encoder::encodeUaViewAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                 unsigned int writeMask, const NodeId& parent, bool containsNoLoops,
                                                 unsigned char eventNotifier, Context context) {
    Status result = encodeUaInstanceAttributes(nodeId, browseName, writeMask, parent, context);
    if (result == cGood && containsNoLoops) result = textAttribute(context, "ContainsNoLoops", "true");
    if (result == cGood && eventNotifier != 0)
        result = attribute(context, "EventNotifier",
                           [&]() { return UaEncoderSupport::encodeUInt8(eventNotifier, context); });
    return result;
}

namespace {
// "DataType", "ValueRank" and "ArrayDimensions", shared by variables and variable types.
Status dataTypeAttributes(int valueRank, const NodeId& dataType, const UANodeSet2Encoder::Dimensions& dimensions,
                          const UANodeSet2Encoder::Context& context) {
    Status result = cGood;
    // Numeric id 24 in namespace 0 is BaseDataType, the default of DataType. A null id differs
    // from it and is therefore written.
    if (dataType.compare(NodeId(0, 24)) != 0) result = nodeIdAttribute(context, "DataType", dataType);
    // A rank of -1 means scalar and is the default. Other ranks are written, including 0 and the
    // negative ones -2 and -3, so the test must be for inequality and not for a sign.
    if (result == cGood && valueRank != -1)
        result = attribute(context, "ValueRank", [&]() { return UaEncoderSupport::encodeInt32(valueRank, context); });
    if (result == cGood) result = UANodeSet2Encoder::encodeArrayDimensions("ArrayDimensions", dimensions, context);
    return result;
}
}  // namespace

Status UANodeSet2Encoder::encodeUaVariableAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                     unsigned int writeMask, const NodeId& parent,
                                                     unsigned char accessLevel, int valueRank, const NodeId& dataType,
                                                     const Dimensions& arrayDimensions,
                                                     double minimumSamplingInterval, bool historizing,
                                                     Context context) {
    Status result = encodeUaInstanceAttributes(nodeId, browseName, writeMask, parent, context);
    if (result == cGood) result = dataTypeAttributes(valueRank, dataType, arrayDimensions, context);
    // Level 1, CurrentRead alone, is the default. A level of 3, read and write, is written as "3",
    // and 0 is written too, since leaving it out would make the variable readable on import.
    if (result == cGood && accessLevel != 1)
        result = attribute(context, "AccessLevel", [&]() { return UaEncoderSupport::encodeUInt32(accessLevel, context); });
    // A NaN differs from 0.0 and is written.
    if (result == cGood && !(minimumSamplingInterval == 0.0))
        result = attribute(context, "MinimumSamplingInterval",
                           [&]() { return UaEncoderSupport::encodeDouble(minimumSamplingInterval, context); });
    if (result == cGood && historizing) result = textAttribute(context, "Historizing", "true");
    return result;
}

// Types build on the node attributes and not on the instance ones, so they get no ParentNodeId.
Status UANodeSet2Encoder::encodeUaTypeAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                 unsigned int writeMask, bool isAbstract, Context context) {
    Status result = encodeUaNodeAttributes(nodeId, browseName, writeMask, context);
    if (result == cGood && isAbstract) result = textAttribute(context, "IsAbstract", "true");
    return result;
}

// Extends the type attributes, so the chain runs node, type, reference type; Symmetric is written
// when true, as its default is false.
Status UANodeSet2Encoder::encodeUaReferenceTypeAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                          unsigned int writeMask, bool isAbstract, bool symmetric,
                                                          Context context) {
    Status result = encodeUaTypeAttributes(nodeId, browseName, writeMask, isAbstract, context);
    if (result == cGood && symmetric) result = textAttribute(context, "Symmetric", "true");
    return result;
}

Status UANodeSet2Encoder::encodeUaVariableTypeAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                         unsigned int writeMask, bool isAbstract, int valueRank,
                                                         const NodeId& dataType, const Dimensions& arrayDimensions,
                                                         Context context) {
    // Variable types share dataTypeAttributes with variables, so both leave out the same defaults;
    // access level, sampling interval and historizing belong to variables alone.
    Status result = encodeUaTypeAttributes(nodeId, browseName, writeMask, isAbstract, context);
    if (result == cGood) result = dataTypeAttributes(valueRank, dataType, arrayDimensions, context);
    return result;
}

// ---------------------------------------------------------------- elements

Status UANodeSet2Encoder::encodeUaNodeElements(const LocalizedText& displayName, const LocalizedText& description,
                                               const References& references, const Extensions& extensions,
                                               Context context) {
    // The order of the calls is the order of the elements in the file. The NodeSet2 schema defines
    // them as a sequence, so swapping two calls would give a document that does not validate.
    Status result = encodeLocalizedTextSequence("DisplayName", displayName, context);
    if (result == cGood) result = encodeLocalizedTextSequence("Description", description, context);
    if (result == cGood) result = encodeListOfReferences(references, context);
    if (result == cGood) result = encodeListOfExtensions(extensions, context);
    return result;
}

// Writes the common elements and adds none of its own.
Status UANodeSet2Encoder::encodeUaDataTypeElements(const LocalizedText& displayName,
                                                   const LocalizedText& description, const References& references,
                                                   const Extensions& extensions, Context context) {
    return encodeUaNodeElements(displayName, description, references, extensions, context);
}

Status UANodeSet2Encoder::encodeUaViewElements(const LocalizedText& displayName, const LocalizedText& description,
                                               const References& references, const Extensions& extensions,
                                               Context context) {
    return encodeUaNodeElements(displayName, description, references, extensions, context);
}

Status UANodeSet2Encoder::encodeUaReferenceTypeElements(const LocalizedText& displayName,
                                                        const LocalizedText& description,
                                                        const References& references, const Extensions& extensions,
                                                        const LocalizedText& inverseName, Context context) {
    Status result = encodeUaNodeElements(displayName, description, references, extensions, context);
    // A text equal to a default-constructed one counts as no inverse name. The element has to
    // follow the common ones, since the schema places a class's own elements after those of the
    // base node.
    if (result == cGood && inverseName.compare(LocalizedText()) != 0)
        result = encodeLocalizedTextSequence("InverseName", inverseName, context);
    return result;
}

Status UANodeSet2Encoder::encodeUaVariableElements(const LocalizedText& displayName,
                                                   const LocalizedText& description, const References& references,
                                                   const Extensions& extensions, const IValue* value,
                                                   Context context) {
    Status result = encodeUaNodeElements(displayName, description, references, extensions, context);
    // A null value skips the call here, and encodeValue also leaves out one of the Null data type.
    if (result == cGood && value != nullptr) result = encodeValue(value, context);
    return result;
}

Status UANodeSet2Encoder::encodeUaVariableTypeElements(const LocalizedText& displayName,
                                                       const LocalizedText& description,
                                                       const References& references, const Extensions& extensions,
                                                       const IValue* value, Context context) {
    // Both classes have Value as their own element after the common ones, so the variable's writer
    // serves for the type too.
    return encodeUaVariableElements(displayName, description, references, extensions, value, context);
}

// ---------------------------------------------------------------- pieces

Status UANodeSet2Encoder::encodeLocalizedTextSequence(const std::string& elementName, const LocalizedText& text,
                                                      Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    std::vector<std::string> texts;
    std::vector<std::string> locales;
    // The two lists are read in parallel by index below, so lists of different length are refused
    // before anything is written.
    if (!isGood(text.getAllTranslations(texts, locales)) || texts.size() != locales.size())
        return ModelDesignerStatus_BadInternalError;
    // Writes one sibling element per translation: "Pump" without a locale and "Pumpe" for "de"
    // give two elements, the first without a Locale attribute.
    for (size_t i = 0; i < texts.size(); ++i) {
        // An entry is skipped when text and locale are both empty. One with a locale and an empty
        // text still gives an element that carries just the Locale.
        if (texts[i].empty() && locales[i].empty()) continue;
        /* Only shown to users, not what a node is known by: what XML cannot
         * carry is written as U+FFFD, with a warning naming the node (see
         * UaNodeSet2Exporter), rather than refusing the node. */
        Status result = startElement(context, elementName.c_str());
        // Locale must be written before the text, because the first text closes the start tag.
        if (result == cGood && !locales[i].empty())
            result = attribute(context, "Locale", [&]() {
                return UaEncoderSupport::encodeDisplayString(locales[i], elementName, context);
            });
        if (result == cGood && !texts[i].empty())
            result = UaEncoderSupport::encodeDisplayString(texts[i], elementName, context);
        if (result == cGood) result = endElement(context);
        if (result != cGood) return result;
    }
    return cGood;
}

// Works in two passes: the first picks the references and resolves their targets, the second
// writes them. The split lets the References element be opened after it is known that something
// goes into it.
Status UANodeSet2Encoder::encodeListOfReferences(const References& references, Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    // The pointers refer to entries of the caller's list, which is not changed during the call;
    // the resolved target is kept beside each so that it is looked up once.
    std::vector<std::pair<const ReferenceDescription*, NodeId>> kept;
    for (const ReferenceDescription& reference : references) {
        if (!written(reference)) continue;
        NodeId target;
        const IExpandedNodeId* expanded = reference.getNodeId();
        // A reference without a target is treated like one that cannot be resolved: it is traced
        // and dropped, and the export of the node goes on.
        if (expanded == nullptr || !localTarget(*expanded, target)) {
            UaTypesEncoderShared::traceRecord(UaTypesEncoderShared::cTraceLevelWarning,
                                              UaTypesEncoderShared::cTraceGroupModelDesignerImport,
                                              "reference to a node of another server or of an unknown namespace URI "
                                              "left out",
                                              "UANodeSet2Encoder", __LINE__);
            continue;
        }
        kept.emplace_back(&reference, target);
    }
    if (kept.empty()) return cGood;
    Status result = startElement(context, "References");
    for (size_t i = 0; result == cGood && i < kept.size(); ++i) {
        const ReferenceDescription& reference = *kept[i].first;
        result = startElement(context, "Reference");
        const INodeId* type = reference.getReferenceTypeId();
        // A missing type is written as a null NodeId, so the attribute is present in each
        // Reference.
        if (result == cGood)
            result = nodeIdAttribute(context, "ReferenceType", type != nullptr ? NodeId(type) : NodeId());
        // IsForward defaults to true, so just the inverse references carry it.
        if (result == cGood && !reference.getIsForward()) result = textAttribute(context, "IsForward", "false");
        // The target is the element's text and so comes after both attributes.
        if (result == cGood) result = UaEncoderSupport::encodeNodeId(kept[i].second, context, true);
        if (result == cGood) result = endElement(context);
    }
    // Closes References. After a failure in the loop this is skipped, and the failure is returned
    // with the elements still open.
    if (result == cGood) result = endElement(context);
    return result;
}

Status UANodeSet2Encoder::encodeListOfExtensions(const Extensions& extensions, Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    if (extensions.empty()) return cGood;
    Status result = startElement(context, "Extensions");
    for (size_t i = 0; result == cGood && i < extensions.size(); ++i) {
        result = startElement(context, "Extension");
        // The size is read even if the start call failed, which is harmless, as the steps using it
        // check the result first.
        const unsigned int length = extensions[i].getSize();
        // libxml2 counts in an int: a longer fragment cannot be written.
        if (result == cGood && length > 0x7FFFFFFFu) result = ModelDesignerStatus_BadInvalidArgument;
        // An empty fragment gives an empty Extension element, so the number and order of the
        // extensions are kept.
        if (result == cGood && length != 0) {
            // Built from pointer and length, so the bytes need no terminating zero.
            const std::string text(reinterpret_cast<const char*>(extensions[i].getDataPointer()), length);
            /* A root without a default namespace of its own would let the
             * document's reach into the extension: an unprefixed root falls
             * into it, and so do the unprefixed descendants of a prefixed
             * one. It is written with xmlns="" so the file says what the
             * caller gave, and the import takes that off again. */
            const NodeSet2Fragment::RootTag root = NodeSet2Fragment::scanRootTag(text.data(), text.size());
            // The declaration goes in right after the root's name, before its attributes: a tag
            // that starts with item id="1" becomes item xmlns="" id="1". If no root was found, the
            // text stays unchanged and the checks below decide on it.
            const std::string written = root.found && !root.hasDefault
                                            ? text.substr(0, root.nameEnd) + " xmlns=\"\"" + text.substr(root.nameEnd)
                                            : text;
            /* The extension is written as it stands: markup that is not what
             * the importer reads back, or that closes the Extension early,
             * would break the file or add nodes to it. */
            std::string why = UaEncoderSupport::unwritableReason(text);
            bool noMemory = false;
            if (why.empty())
                why = UaEncoderSupport::markupUnreadable(
                    "the extension \"" + NaltoUtil::boundedEscapedText(text, 64) + "\"",
                    "is not well-formed XML inside its Extension (its prefixes declared)", text, written,
                    std::string("<Extension xmlns=\"") + ModelDesigner::NodeSet2Import::UANodeSetNamespace + "\">",
                    "</Extension>",
                    [](xmlTextReaderPtr reader, ByteStringStruct* read) {
                        // The trial read uses the import's own parseExtension, inside an Extension
                        // that declares the node set's default namespace. The fragment is thus
                        // tried in the surroundings it gets in the file. The text read back lands
                        // in a local string and is dropped.
                        std::string ignored;
                        return ModelDesigner::NodeSet2Import::UaNodeSet2Parser::parseExtension(reader, read, &ignored);
                    },
                    false, &noMemory);
            else
                why = "the extension: " + why;
            // Tested before the reason, because running out of memory says nothing about the
            // fragment: it must not be noted as unwritable content.
            if (noMemory) {
                result = ModelDesignerStatus_BadOutOfMemory;
            } else if (!why.empty()) {
                // The status alone cannot tell which extension was refused or why, so the reason
                // is left in the context.
                context->noteUnwritable(why);
                result = ModelDesignerStatus_BadInvalidArgument;
            } else {
                // The raw call writes the markup without escaping it; an ordinary string write
                // would turn the fragment's tags into plain text. This is why the checks have to
                // come first.
                result = writerResult(xmlTextWriterWriteRawLen(context->getWriter(), BAD_CAST written.data(),
                                                               static_cast<int>(written.size())));
            }
        }
        if (result == cGood) result = endElement(context);
    }
    if (result == cGood) result = endElement(context);
    return result;
}

Status UANodeSet2Encoder::encodeArrayDimensions(const std::string& attributeName, const Dimensions& dimensions,
                                                Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    // Returns before the attribute is started, so a scalar does not get an empty ArrayDimensions.
    if (dimensions.empty()) return cGood;
    return attribute(context, attributeName.c_str(), [&]() {
        Status result = cGood;
        // The pieces are written one after another into the same open attribute, with a comma
        // before each one but the first: dimensions 3 and 0 give "3,0".
        for (size_t i = 0; result == cGood && i < dimensions.size(); ++i) {
            if (i != 0) result = UaEncoderSupport::encodeString(",", context);
            if (result == cGood) result = UaEncoderSupport::encodeUInt32(dimensions[i], context);
        }
        return result;
    });
}

Status UANodeSet2Encoder::encodeValue(const IValue* value, Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    // Data type 0 is Null. Testing it before the start call avoids an empty Value element, and
    // having nothing to write counts as success.
    if (value == nullptr || value->getDataType() == 0) return cGood;
    Status result = startElement(context, "Value");
    if (result == cGood) result = UaTypesEncoder::encodeVariantContent(Value(value), context, true);
    if (result == cGood) result = endElement(context);
    return result;
}

// Leaves the start tag open, so the attribute writers must be called next, before an element
// writer adds content. A successful call needs a matching endNodeElement.
Status UANodeSet2Encoder::startNodeElement(const char* name, Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    return startElement(context, name);
}

// libxml2 closes the innermost open element, whatever its name. The call therefore ends the node
// only if the element writers before it succeeded; after a failure inside References, for example,
// it would close the inner element instead.
Status UANodeSet2Encoder::endNodeElement(Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    return endElement(context);
}

}  // namespace NodeSet2Export
}  // namespace Server
}  // namespace Velquin
