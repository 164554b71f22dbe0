// XML that reaches the library after an import: an XmlElement value a client
// writes, which the exporter later writes into a file, and an extension text
// (the model designer's extensions), which it writes the same way. The
// exporter checks such markup with the importer's own reader before it writes
// it, so that the file it makes imports as it was. The first input byte
// picks the road, the rest is the text:
//   0  the XmlElement value written by the exporter; when it is written, the
//      file's XmlElement read back by the importer must give the value byte
//      for byte
//   1  the extension written by the exporter; when it is written, the file's
//      Extension must read back
//   2  the text as a file holds it: inside <XmlElement> for the importer's
//      XmlElement reader, inside <Extension> for its extension reader
//   3  the text as the model designer's SetExtensions takes an extension: its
//      check of the fragment, and, when it takes it, road 1
//   4  the text as an import hands a node's extensions to the object
//      interface (its Extension elements as the file holds them): read by
//      the object interface's extension reader, each extension it finds then
//      goes through road 1
// Any crash, leak or sanitizer report is a finding; so is a value the
// exporter writes that does not read back.
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ModelCompiler/MCCreateNodeMethods.h"
#include "api/pelluxstate.h"
#include "core/types/bytestringstruct.h"
#include "nodeset2/UANodeSet2Encoder.h"
#include "nodeset2/UaNodeSet2Parser.h"
#include "nodeset2/UaParserSupport.h"
#include "nodeset2/UaTypesEncoder.h"
#include "nodeset2/UaTypesEncoderShared.h"
#include "nodeset2/UaTypesParserGenerated.h"
#include "nodeset2/XmlParser.h"
#include "tests/api/nodeset2_document.h"

namespace {

using namespace ModelDesigner::NodeSet2Import;
using Velquin::Server::NodeSet2Export::UANodeSet2Encoder;
using Velquin::Server::NodeSet2Export::UaTypesEncoder;

const std::string kTypesOpen =
    std::string("<XmlElement xmlns=\"") + Velquin::Server::NodeSet2Export::UaTypesEncoderShared::cTypesNamespace + "\">";
const std::string kTypesClose = "</XmlElement>";
const std::string kExtensionOpen = std::string("<Extension xmlns=\"") + UANodeSetNamespace + "\">";
const std::string kExtensionClose = "</Extension>";

enum class Reader { XmlElement, Extension };

/* The document read by the importer's reader of the road, from the reader
 * at its root element: Good with the text it took out. */
tagEnumModelDesignerStatus readBack(const std::string& document, Reader which, std::string* out) {
    xmlTextReaderPtr reader = xmlReaderForMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                                                 XmlParser::ReaderOptions);
    if (reader == nullptr) return ModelDesignerStatus_BadOutOfMemory;
    // The importer keeps libxml2's complaints for its messages; here they are not wanted on the terminal.
    xmlTextReaderSetStructuredErrorHandler(reader, [](void*, xmlErrorPtr) {}, nullptr);
    tagEnumModelDesignerStatus status = ModelDesignerStatus_BadParserError;
    int read = xmlTextReaderRead(reader);
    while (read == 1 && xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) read = xmlTextReaderRead(reader);
    if (read == 1) {
        ByteStringStruct taken;
        std::string ignored;
        status = which == Reader::XmlElement ? UaTypesParser::parseXmlElement(reader, NamespaceMap(), &taken)
                                             : UaNodeSet2Parser::parseExtension(reader, &taken, &ignored);
        if (status == ModelDesignerStatus_Good && taken.m_pData != nullptr)
            out->assign(reinterpret_cast<const char*>(taken.m_pData), taken.m_length);
        taken.clear();
    }
    xmlFreeTextReader(reader);
    return status;
}

// What the exporter wrote between the opening and the closing text, or nothing when it is not there.
bool between(const std::string& written, const std::string& open, const std::string& close, std::string* inner) {
    if (written.size() < open.size() + close.size() || written.compare(0, open.size(), open) != 0 ||
        written.compare(written.size() - close.size(), close.size(), close) != 0)
        return false;
    inner->assign(written, open.size(), written.size() - open.size() - close.size());
    return true;
}

void xmlElementRoad(const std::string& text) {
    Nodeset2Document::Document document;
    const tagEnumModelDesignerStatus status =
        UaTypesEncoder::encodeXmlElementContent(Nodeset2Document::Bytes(text), document.context());
    if (status != ModelDesignerStatus_Good) return;
    std::string inner;
    if (!between(document.closed(), "<V>", "</V>", &inner)) {
        if (text.empty()) return;
        fprintf(stderr, "xml_after_import: the XmlElement was not written inside its element\n");
        abort();
    }
    std::string back;
    if (readBack(kTypesOpen + inner + kTypesClose, Reader::XmlElement, &back) != ModelDesignerStatus_Good ||
        back != text) {
        fprintf(stderr, "xml_after_import: an XmlElement the exporter wrote does not import as it was\n");
        abort();
    }
}

void extensionRoad(const std::string& text) {
    Nodeset2Document::Document document;
    UANodeSet2Encoder::Extensions extensions{Nodeset2Document::Bytes(text)};
    if (UANodeSet2Encoder::encodeListOfExtensions(extensions, document.context()) != ModelDesignerStatus_Good) return;
    std::string inner;
    const std::string written = document.closed();
    if (!between(written, "<V><Extensions><Extension>", "</Extension></Extensions></V>", &inner)) {
        if (text.empty()) return;
        fprintf(stderr, "xml_after_import: the extension was not written inside its element\n");
        abort();
    }
    std::string back;
    if (readBack(kExtensionOpen + inner + kExtensionClose, Reader::Extension, &back) != ModelDesignerStatus_Good) {
        fprintf(stderr, "xml_after_import: an extension the exporter wrote does not import\n");
        abort();
    }
}

void importRoad(const std::string& text) {
    std::string ignored;
    readBack(kTypesOpen + text + kTypesClose, Reader::XmlElement, &ignored);
    readBack(kExtensionOpen + text + kExtensionClose, Reader::Extension, &ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return -1;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: xmlElementRoad(text); break;
    case 1: extensionRoad(text); break;
    case 2: importRoad(text); break;
    case 3:
        if (Velquin::Server::ModelDesigner::isWellFormedXmlFragment(Nodeset2Document::Bytes(text))) extensionRoad(text);
        break;
    default: {
        ByteStringStruct bytes;
        OpcUa_ByteString view{static_cast<OpcUa_Int32>(text.size()),
                              reinterpret_cast<OpcUa_Byte*>(const_cast<char*>(text.data()))};
        if (bytes.set(view) != static_cast<tagEnumStatusCode>(OpcUa_Good)) return 0;
        for (const Velquin::ByteString& extension : Velquin::extensionTexts(bytes))
            extensionRoad(std::string(reinterpret_cast<const char*>(extension.getDataPointer()), extension.getSize()));
        break;
    }
    }
    return 0;
}
