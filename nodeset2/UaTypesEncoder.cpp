/*
 * Writes OPC UA values as XML through the libxml2 text writer that the export context holds.
 * encodeVariantContent is the dispatcher: it sorts out values by array kind, takes strings from
 * the value's own record, offers the rest to the table-driven writeBuiltIn and falls back to skip,
 * which traces and writes nothing. Content writers fill an element their caller has opened, so the
 * shared helpers must open and close elements in strict pairs. The first status other than Good
 * goes straight back up and leaves the open elements open. encodeListOfVariantContent calls back
 * into the dispatcher, and a per-thread counter bounds that recursion.
 */
#include "nodeset2/UaTypesEncoder.h"

#include <libxml/xmlmemory.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlstring.h>

#include <climits>
#include <cstdio>

#include "api/trace.h"
#include "api/values/attributeoperand.h"
#include "api/values/elementoperand.h"
#include "api/values/filteroperand.h"
#include "api/values/literaloperand.h"
#include "api/values/simpleattributeoperand.h"
#include "core/types/valuestruct.h"
#include "nalto_escapedtext.h"
#include "nodeset2/UaEncoderSupport.h"
#include "nodeset2/UaTypesEncoderShared.h"
#include "nodeset2/UaTypesParserGenerated.h"
#include "nodeset2/XmlFragmentRoot.h"
#include "nodeset2/XmlParser.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Export {

namespace UaTypesEncoderShared {

// Also used by xmlElementUnwritable to build the trial document, so the trial read sees the same
// default namespace as the written file.
const char* const cTypesNamespace = "http://opcfoundation.org/UA/2008/02/Types.xsd";

// The prefix passed with the namespace is null, which makes it the default namespace: child
// elements opened with declare false inherit it and need no declaration of their own.
tagEnumModelDesignerStatus startElement(const Context& context, const char* name, bool declare) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    const xmlChar* element = reinterpret_cast<const xmlChar*>(name);
    const int written =
        declare ? xmlTextWriterStartElementNS(context->getWriter(), nullptr, element,
                                              reinterpret_cast<const xmlChar*>(cTypesNamespace))
                : xmlTextWriterStartElement(context->getWriter(), element);
    // libxml2 answers the number of bytes written, which may be 0 because of buffering, and a
    // negative number on error. Only the negative case is a failure.
    return written < 0 ? ModelDesignerStatus_BadWriterError : ModelDesignerStatus_Good;
}

// Closes the innermost open element, whichever that is; no name is checked. A missing or extra
// call therefore shifts the nesting of everything that follows.
tagEnumModelDesignerStatus endElement(const Context& context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    return xmlTextWriterEndElement(context->getWriter()) < 0 ? ModelDesignerStatus_BadWriterError
                                                              : ModelDesignerStatus_Good;
}

// Opens five elements and closes two, so three stay open on success: "ExtensionObject", "Body" and
// the named element. endStructure must be called once for them after the content. On failure the
// elements opened so far stay open.
tagEnumModelDesignerStatus startStructure(const Context& context, const char* element, unsigned int typeId,
                                          bool declare) {
    tagEnumModelDesignerStatus result = startElement(context, "ExtensionObject", true);
    if (result == ModelDesignerStatus_Good) result = startElement(context, "TypeId", false);
    if (result == ModelDesignerStatus_Good) result = startElement(context, "Identifier", false);
    // The last argument is false, so the type is written as a plain NodeId and not as an alias;
    // writeOperand passes true at the same place.
    if (result == ModelDesignerStatus_Good)
        result = UaEncoderSupport::encodeNodeId(Velquin::NodeId(0, typeId), context, false);
    // These two calls close "Identifier" and then "TypeId"; "Body" has to be their sibling inside
    // "ExtensionObject", so they must come before it is opened.
    if (result == ModelDesignerStatus_Good) result = endElement(context);
    if (result == ModelDesignerStatus_Good) result = endElement(context);
    if (result == ModelDesignerStatus_Good) result = startElement(context, "Body", false);
    return result != ModelDesignerStatus_Good ? result : startElement(context, element, declare);
}

// Passing false for the declaration also decides how a null value is treated: encodeVariantContent
// then writes nothing and answers Good, so the part becomes an empty element instead of an error.
tagEnumModelDesignerStatus writeVariantField(const Context& context, const char* element, const Velquin::Value& value) {
    tagEnumModelDesignerStatus result = startElement(context, element, false);
    if (result == ModelDesignerStatus_Good) result = UaTypesEncoder::encodeVariantContent(value, context, false);
    return result != ModelDesignerStatus_Good ? result : endElement(context);
}

// Counterpart of startStructure: the three calls match the three elements it leaves open. Call it
// only after startStructure and the content writer have both answered Good.
tagEnumModelDesignerStatus endStructure(const Context& context) {
    tagEnumModelDesignerStatus result = endElement(context);
    if (result == ModelDesignerStatus_Good) result = endElement(context);
    return result != ModelDesignerStatus_Good ? result : endElement(context);
}

// File and line come from the caller, so that a record can point at the place that found the
// problem and not at this helper.
void traceRecord(unsigned int level, unsigned int group, const std::string& text, const char* file,
                 unsigned int line) {
    // Without a trace instance the record is dropped silently. Tracing never changes the status of
    // the export.
    ObjectPointer<Velquin::Trace> trace = Velquin::Trace::instance();
    if (trace.get() != nullptr) trace->writeSourceLine(static_cast<tagEnumTraceLevel>(level), group, text, file, line);
}

void traceHeldStructureRefused(const char* element, tagEnumStatusCode status) {
    // Room for "0x", eight hexadecimal digits and the terminator: 2 + 8 + 1 = 11. A status of 5
    // prints as 0x00000005.
    char code[11];
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned int>(status));
    traceRecord(cTraceLevelWarning, cTraceGroupModelDesignerImport,
                std::string("Export value of ") + element + " skipped: the value holds no " + element + " (" + code + ")",
                "UaTypesEncoder", __LINE__);
}

// Searches the rows from the front, and the first one with the value wins. The context must not be
// null, since it is used without a check. The printed form serves only the message; the comparison
// uses value, widened to long long so that one table type fits every enumeration.
tagEnumModelDesignerStatus writeEnumeration(const EnumRow* rows, size_t count, long long value,
                                            const std::string& printed, const Context& context,
                                            const char* writerName, const char* enumName, unsigned int line) {
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].value != value) continue;
        const int written =
            xmlTextWriterWriteString(context->getWriter(), reinterpret_cast<const xmlChar*>(rows[i].text));
        return written < 0 ? ModelDesignerStatus_BadWriterError : ModelDesignerStatus_Good;
    }
    // The record carries the generated writer's file name and the line handed in. Unlike a skipped
    // value, an unknown enumeration value is a failure, so the caller stops with its element still
    // open.
    traceRecord(cTraceLevelError, cTraceGroupApi,
                std::string("Error on ") + writerName + ": Value " + printed + " is not a valid value of " + enumName,
                "UaTypesEncoderGenerated", line);
    return ModelDesignerStatus_BadInvalidArgument;
}

}  // namespace UaTypesEncoderShared

using namespace UaTypesEncoderShared;

namespace {

/* Variants hold variant arrays, which hold variant arrays...: the writer
 * recurses once per level, so a value nested deeper than this is skipped
 * rather than allowed to exhaust the stack. */
const unsigned int cMaxVariantNesting = 64;
// Counts the encodeListOfVariantContent calls now active on this thread. Being per thread, it
// needs no lock, and exports running side by side do not use up each other's depth.
thread_local unsigned int t_variantNesting = 0;

// Ties the counter to a scope, so that every way out of the list writer, early returns included,
// lowers it again. A count left too high would make later values on the same thread look too
// deeply nested.
struct NestingLevel {
    NestingLevel() { ++t_variantNesting; }
    ~NestingLevel() { --t_variantNesting; }
};

// Answers Good even though nothing is written, because a value of an unsupported type must not end
// the export. With no matching row the value is passed over without a record.
tagEnumModelDesignerStatus skip(unsigned char arrayKind, unsigned int dataType, unsigned int line) {
    for (size_t i = 0; i < cSkipRowCount; ++i) {
        const SkipRow& row = cSkipRows[i];
        // Only the first matching row is used. A row for one data type must therefore stand before
        // the cAnyDataType row of the same array kind, or it is never reached.
        if (row.arrayKind != arrayKind || (row.dataType != cAnyDataType && row.dataType != dataType)) continue;
        traceRecord(row.level, cTraceGroupModelDesignerImport, row.text, "UaTypesEncoder", line);
        break;
    }
    return ModelDesignerStatus_Good;
}

// Text written straight into the open element.
tagEnumModelDesignerStatus writeText(const Context& context, const std::string& text) {
    return UaEncoderSupport::encodeString(text, context);
}

/* One operand's "TypeId" and "Body" with the operand taken out of the
 * FilterOperand by get; the TypeId may be an alias, since an operand is
 * written inside a document that has them. */
template <class T>
tagEnumModelDesignerStatus writeOperand(const Velquin::FilterOperand& operand,
                                        tagEnumStatusCode (Velquin::FilterOperand::*get)(T&) const,
                                        const Context& context, unsigned int typeId, const char* element,
                                        tagEnumModelDesignerStatus (*writer)(const T&, Context)) {
    T body;
    (operand.*get)(body);
    // The same sequence as in startStructure, but without opening "ExtensionObject":
    // encodeContentFilterElementContent has opened that already and closes it afterwards.
    tagEnumModelDesignerStatus result = startElement(context, "TypeId", false);
    if (result == ModelDesignerStatus_Good) result = startElement(context, "Identifier", false);
    if (result == ModelDesignerStatus_Good)
        result = UaEncoderSupport::encodeNodeId(Velquin::NodeId(0, typeId), context, true);
    if (result == ModelDesignerStatus_Good) result = endElement(context);
    if (result == ModelDesignerStatus_Good) result = endElement(context);
    if (result == ModelDesignerStatus_Good) result = startElement(context, "Body", false);
    if (result == ModelDesignerStatus_Good) result = writeField(context, element, body, writer);
    // Closes "Body" only, as writeField has closed the operand's own element.
    return result != ModelDesignerStatus_Good ? result : endElement(context);
}

// The content of one operand's "ExtensionObject"; an operand of no known kind leaves it empty.
tagEnumModelDesignerStatus writeFilterOperand(const Velquin::FilterOperand& operand, const Context& context) {
    typedef Velquin::FilterOperand F;
    // In each case the getter, type number, element name and content writer belong together.
    // Changing one alone would announce a type in "TypeId" that the "Body" does not hold.
    switch (static_cast<unsigned int>(operand.getType())) {
    case 1:
        return writeOperand(operand, &F::getLiteralOperand, context, 596, "LiteralOperand",
                            &UaTypesEncoder::encodeLiteralOperandContent);
    case 2:
        return writeOperand(operand, &F::getElementOperand, context, 593, "ElementOperand",
                            &UaTypesEncoder::encodeElementOperandContent);
    case 3:
        return writeOperand(operand, &F::getAttributeOperand, context, 599, "AttributeOperand",
                            &UaTypesEncoder::encodeAttributeOperandContent);
    case 4:
        return writeOperand(operand, &F::getSimpleAttributeOperand, context, 602, "SimpleAttributeOperand",
                            &UaTypesEncoder::encodeSimpleAttributeOperandContent);
    default:
        return ModelDesignerStatus_Good;
    }
}

}  // namespace

// Puts the text in a nested "String" element, while the element around it is the caller's. The
// other content writers follow the same split.
tagEnumModelDesignerStatus UaTypesEncoder::encodeGuidContent(const Velquin::Guid& value, Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    tagEnumModelDesignerStatus result = startElement(context, "String", false);
    if (result == ModelDesignerStatus_Good) result = UaEncoderSupport::encodeGuid(value, context);
    return result != ModelDesignerStatus_Good ? result : endElement(context);
}

// The alias argument is false, so the identifier is written out in full inside "Identifier".
tagEnumModelDesignerStatus UaTypesEncoder::encodeNodeIdContent(const Velquin::NodeId& value, Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    tagEnumModelDesignerStatus result = startElement(context, "Identifier", false);
    if (result == ModelDesignerStatus_Good) result = UaEncoderSupport::encodeNodeId(value, context, false);
    return result != ModelDesignerStatus_Good ? result : endElement(context);
}

// Builds one text out of several writes into the same open "Identifier". The order is fixed by the
// form decodeExpandedNodeId accepts: server index, namespace URI, then the identifier. Server
// index 2 with the URI urn:x gives "svr=2;nsu=urn:x;" followed by what encodeNodeId writes.
tagEnumModelDesignerStatus UaTypesEncoder::encodeExpandedNodeIdContent(const Velquin::ExpandedNodeId& value,
                                                                       Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    tagEnumModelDesignerStatus result = startElement(context, "Identifier", false);
    // Index 0 is expressed by leaving the prefix out.
    if (result == ModelDesignerStatus_Good && value.getServerIndex() != 0) {
        result = writeText(context, "svr=");
        if (result == ModelDesignerStatus_Good) result = UaEncoderSupport::encodeUInt32(value.getServerIndex(), context);
        if (result == ModelDesignerStatus_Good) result = writeText(context, ";");
    }
    const std::string uri = value.getNamespaceUri();
    if (result == ModelDesignerStatus_Good && !uri.empty()) result = writeText(context, "nsu=" + uri + ";");
    if (result == ModelDesignerStatus_Good) result = UaEncoderSupport::encodeNodeId(value.getNodeId(), context, false);
    return result != ModelDesignerStatus_Good ? result : endElement(context);
}

tagEnumModelDesignerStatus UaTypesEncoder::encodeQualifiedNameContent(const Velquin::QualifiedName& value,
                                                                      Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    // The index written is the one the context translates to, not the one the value holds, so it
    // has to be read against the file's own namespaces.
    const unsigned short fileIndex = context->translateNamespace(value.getNamespaceIndex());
    // writeField takes its type from the writer alone, not from the value. The value is converted
    // to what the writer expects, and a writer of another type changes what is written.
    tagEnumModelDesignerStatus result = writeField(context, "NamespaceIndex", fileIndex, &encodeUInt16Content);
    return result != ModelDesignerStatus_Good ? result : writeField(context, "Name", value.getName(), &encodeStringContent);
}

// Takes the enumeration by const reference so that its address fits the writer parameter of the
// shared templates, and writes the code as a decimal number inside "Code".
tagEnumModelDesignerStatus UaTypesEncoder::encodeStatusCodeContent(const tagEnumStatusCode& value, Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    return writeField(context, "Code", static_cast<unsigned int>(value), &encodeUInt32Content);
}

namespace {

/* An XmlElement value as the file holds it: a root without a default
 * namespace of its own, or its unprefixed descendants, would fall into the
 * Types namespace the enclosing element declares, so the root is written
 * with xmlns="" (the importer takes that off again). */
std::string xmlElementAsWritten(const std::string& text) {
    // When no root tag is found the text comes back unchanged; rejecting it is left to the trial
    // read in xmlElementUnwritable.
    const NodeSet2Fragment::RootTag root = NodeSet2Fragment::scanRootTag(text.data(), text.size());
    if (!root.found || root.hasDefault) return text;
    // The declaration goes in at nameEnd, directly behind the root's name, and starts with a blank
    // to part it from the name. With nameEnd 2, the first two characters are copied, then the
    // declaration, then everything from offset 2 on, attributes included.
    return text.substr(0, root.nameEnd) + " xmlns=\"\"" + text.substr(root.nameEnd);
}

/* Why the file cannot carry an XmlElement value so that it imports as it
 * was; empty when it can. It is read inside <XmlElement> of the Types
 * namespace by the importer's own reader of XmlElement content, which takes
 * one element; apostrophes, character references and blanks the importer
 * drops do not come back as given. */
std::string xmlElementUnwritable(const std::string& text, bool* noMemory) {
    // The cheaper text check comes first and its reason is final; only a text that passes it goes
    // through the trial read.
    const std::string why = UaEncoderSupport::unwritableReason(text);
    if (!why.empty()) return "the XmlElement value: " + why;
    // Compares the original text with what the importer's reader gets from the form to be written.
    // That form must come from the same function the real write uses, or the trial would prove
    // nothing about the file. The quoted value is bounded so that a large element does not flood
    // the message.
    return UaEncoderSupport::markupUnreadable(
        "the XmlElement value \"" + NaltoUtil::boundedEscapedText(text, 64) + "\"",
        "is not one XML element alone (well-formed, its prefixes declared)", text, xmlElementAsWritten(text),
        std::string("<XmlElement xmlns=\"") + UaTypesEncoderShared::cTypesNamespace + "\">", "</XmlElement>",
        [](xmlTextReaderPtr reader, ByteStringStruct* read) {
            return ModelDesigner::NodeSet2Import::UaTypesParser::parseXmlElement(
                reader, ModelDesigner::NodeSet2Import::NamespaceMap(), read);
        },
        true, noMemory);
}

}  // namespace

// The value is written as raw markup, which the writer neither escapes nor checks. The trial in
// xmlElementUnwritable must therefore come before the first write.
tagEnumModelDesignerStatus UaTypesEncoder::encodeXmlElementContent(const Velquin::ByteString& value, Context context) {
    if (context.get() == nullptr || context->getWriter() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    // An empty value leaves the caller's element empty. It returns before the data pointer is used
    // and before the trial, which demands one element.
    if (value.getSize() == 0) return ModelDesignerStatus_Good;
    // Pointer and size are passed together, because the bytes are counted and need not end in a
    // NUL.
    const std::string text(reinterpret_cast<const char*>(value.getDataPointer()), value.getSize());
    bool noMemory = false;
    const std::string why = xmlElementUnwritable(text, &noMemory);
    // Tested before the reason: when memory ran out, the trial has reached no verdict on the
    // value, and noting it as unwritable would be misleading.
    if (noMemory) return ModelDesignerStatus_BadOutOfMemory;
    if (!why.empty()) {
        context->noteUnwritable(why);
        return ModelDesignerStatus_BadInvalidArgument;
    }
    const std::string written = xmlElementAsWritten(text);
    return xmlTextWriterWriteRawLen(context->getWriter(), reinterpret_cast<const xmlChar*>(written.data()),
                                    static_cast<int>(written.size())) < 0
               ? ModelDesignerStatus_BadWriterError
               : ModelDesignerStatus_Good;
}

// Writes the range as the text of its toString form, straight into the element the caller has
// opened.
tagEnumModelDesignerStatus UaTypesEncoder::encodeNumericRangeContent(const Velquin::NumericRange& value,
                                                                     Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    return UaEncoderSupport::encodeString(value.toString(), context);
}

// Writes the attribute as its number, not its name. The parameter is taken by value, so this
// writer fits writeFieldByValue and not writeField.
tagEnumModelDesignerStatus UaTypesEncoder::encodeAttributeIdContent(tagEnumAttributeId value, Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    return UaEncoderSupport::encodeUInt32(static_cast<unsigned int>(value), context);
}

tagEnumModelDesignerStatus UaTypesEncoder::encodeContentFilterElementContent(const Velquin::ContentFilterElement& value,
                                                                             Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    tagEnumModelDesignerStatus result =
        writeField(context, "FilterOperator", value.getFilterOperator(), &encodeFilterOperatorContent);
    if (result == ModelDesignerStatus_Good) result = startElement(context, "FilterOperands", false);
    const std::vector<Velquin::FilterOperand> operands = value.getFilterOperands();
    // The result is part of the loop condition, so a failure ends the loop at once and the final
    // return passes it on. An operand of unknown kind still gets its empty "ExtensionObject",
    // which keeps the positions of the operands after it.
    for (size_t i = 0; i < operands.size() && result == ModelDesignerStatus_Good; ++i) {
        result = startElement(context, "ExtensionObject", false);
        if (result == ModelDesignerStatus_Good) result = writeFilterOperand(operands[i], context);
        if (result == ModelDesignerStatus_Good) result = endElement(context);
    }
    return result != ModelDesignerStatus_Good ? result : endElement(context);
}

namespace {

const char* const cSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// One String element: a null text marked xsi:nil, so that it reads back null and not as the empty text.
tagEnumModelDesignerStatus writeStringItem(const char* text, const Context& context, const char* element,
                                           bool declare) {
    tagEnumModelDesignerStatus result = startElement(context, element, declare);
    if (result != ModelDesignerStatus_Good) return result;
    if (text == nullptr) {
        // The attribute has to follow startElement directly, while the start tag is still open;
        // after any text libxml2 could no longer add it. The call also declares the xsi prefix on
        // this element, so no enclosing element needs to.
        if (xmlTextWriterWriteAttributeNS(context->getWriter(), BAD_CAST "xsi", BAD_CAST "nil",
                                          BAD_CAST cSchemaInstanceNamespace, BAD_CAST "true") < 0)
            return ModelDesignerStatus_BadWriterError;
    } else if (*text != '\0') {
        result = UaEncoderSupport::encodeString(text, context);
        if (result != ModelDesignerStatus_Good) return result;
    }
    return endElement(context);
}

/* A String scalar or array, read from the value's own record: the API's
 * texts do not tell a null string from an empty one. False when the value
 * has no record (the caller writes it the common way). */
bool writeStrings(const Velquin::Value& value, const Context& context, bool declare,
                  tagEnumModelDesignerStatus& result) {
    // The record and its texts are borrowed from the value: nothing here frees them, and they are
    // used only during this call.
    const ValueStruct* record = static_cast<const ValueStruct*>(value.getInternHandle());
    // Returning false is allowed only before anything is written, because the caller then writes
    // the value another way. From here on the answer is true, and success or failure is told by
    // result alone.
    if (record == nullptr || record->getDataType() != ValueStruct::DataTypeString) return false;
    if (record->getArrayType() == ValueStruct::ArrayTypeScalar) {
        result = writeStringItem(record->getString(), context, "String", declare);
        return true;
    }
    // Any record that is not a scalar is treated as a flat list here. encodeVariantContent has
    // turned matrices away before this point.
    const int length = record->getArrayLength();
    const char* const* texts = static_cast<const char* const*>(record->getElements());
    result = startElement(context, "ListOfString", declare);
    // The items "a", null and "" give three String elements: one with text, one marked nil and one
    // empty. If the record has no element array, each of its items is written as null, so the
    // length is kept.
    for (int i = 0; result == ModelDesignerStatus_Good && i < length; ++i)
        result = writeStringItem(texts != nullptr ? texts[i] : nullptr, context, "String", false);
    if (result == ModelDesignerStatus_Good) result = endElement(context);
    return true;
}

}  // namespace

// The order of the tests matters: kinds and null values are settled first, then strings, then the
// table, and skip comes last, when no writer has taken the value.
tagEnumModelDesignerStatus UaTypesEncoder::encodeVariantContent(const Velquin::Value& value, Context context,
                                                                bool declareNamespace) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    const unsigned char arrayKind = value.getArrayType();
    if (arrayKind > 2) return ModelDesignerStatus_BadNotImplemented;
    const unsigned int dataType = static_cast<unsigned int>(value.getDataType());
    // Matrices of every data type end here, traced as their skip row says.
    if (arrayKind == 2) return skip(arrayKind, dataType, __LINE__);
    // A scalar of type 0 holds no value. As an outermost value, which has to declare the
    // namespace, it is refused; inside another element it is simply left empty.
    if (arrayKind == 0 && dataType == 0)
        return declareNamespace ? ModelDesignerStatus_BadInvalidArgument : ModelDesignerStatus_Good;
    tagEnumModelDesignerStatus result = ModelDesignerStatus_Good;
    // Must come before writeBuiltIn, which would write strings without telling null from empty. If
    // writeStrings declines, nothing is written yet and writeBuiltIn gets its turn.
    if (dataType == ValueStruct::DataTypeString && writeStrings(value, context, declareNamespace, result)) return result;
    if (writeBuiltIn(value, context, declareNamespace, result)) return result;
    return skip(arrayKind, dataType, __LINE__);
}

tagEnumModelDesignerStatus UaTypesEncoder::encodeListOfVariantContent(const std::vector<Velquin::Value>& values,
                                                                      Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    // The first list sees 0 and the 64th sees 63, so both are written; a 65th inside them sees 64
    // and is skipped. Good is returned so that the callers go on to close their elements.
    if (t_variantNesting >= cMaxVariantNesting) {
        traceRecord(cTraceLevelWarning, cTraceGroupModelDesignerImport,
                    "Export value of variant array nested deeper than " + std::to_string(cMaxVariantNesting) +
                        " levels skipped",
                    "UaTypesEncoder", __LINE__);
        return ModelDesignerStatus_Good;
    }
    // It has to be a named object: an unnamed temporary would be destroyed at once and the level
    // would not count during the loop.
    const NestingLevel level;
    for (const Velquin::Value& item : values) {
        tagEnumModelDesignerStatus result = startElement(context, "Variant", false);
        // Items never declare the namespace again. An item that is null or skipped still gets its
        // "Variant" element, so the number and order of the items are kept.
        if (result == ModelDesignerStatus_Good) result = encodeVariantContent(item, context, false);
        if (result == ModelDesignerStatus_Good) result = endElement(context);
        if (result != ModelDesignerStatus_Good) return result;
    }
    return ModelDesignerStatus_Good;
}

}  // namespace NodeSet2Export
}  // namespace Server
}  // namespace Velquin
