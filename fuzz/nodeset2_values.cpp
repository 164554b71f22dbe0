// Feeds hostile XML to the NodeSet2 import's readers: the first byte picks a
// reader (a value element, a value list, a variant, or one of the node set element
// parsers), the rest is the content of a wrapper element in the reader's
// namespace, read through libxml2's pull reader as the import opens files.
// Whatever a reader answers, a failed list holds no elements, a failed
// record is empty, and everything read is released (leaks are findings).
#include <libxml/xmlreader.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "capi/QxRecords.h"
#include "capi/QxValueApi.h"
#include "capi/QxValueTypesApi.h"
#include "nodeset2/UaNodeSet2Parser.h"
#include "nodeset2/UaParserSupport.h"
#include "nodeset2/UaTypesParser.h"
#include "nodeset2/UaTypesParserShared.h"

using namespace ModelDesigner::NodeSet2Import;
namespace P = ModelDesigner::NodeSet2Import::UaTypesParser;
namespace N = ModelDesigner::NodeSet2Import::UaNodeSet2Parser;

namespace {

// Key 1 maps to itself and key 2 to 5, so the two differ in whether mapping changes the number; no
// other index has an entry.
const NamespaceMap TheMap{{1, 1}, {2, 5}};

using UaTypesParserShared::releaseValue;

// T is deduced from the parse function's last parameter, so a caller passes only the function. The
// status is dropped and the value released either way, so a reader must leave something releasable
// even when it fails part-way.
template <typename T>
void element(xmlTextReaderPtr reader, tagEnumModelDesignerStatus (*parse)(xmlTextReaderPtr, const NamespaceMap&, T*)) {
    T value{};
    parse(reader, TheMap, &value);
    releaseValue(value);
}

// The reader allocates the array and hands it over through the two out parameters, which start as
// null and 0 so that a reader failing before it sets them passes the check.
template <typename T>
void list(xmlTextReaderPtr reader,
          tagEnumModelDesignerStatus (*parse)(xmlTextReaderPtr, const NamespaceMap&, T**, unsigned int*)) {
    T* items = nullptr;
    unsigned int count = 0;
    if (parse(reader, TheMap, &items, &count) != ModelDesignerStatus_Good && (items != nullptr || count != 0)) {
        std::abort();
    }
    // After a failure the count is 0 here and the loop does nothing. Elements go before the array,
    // since they live inside it.
    for (unsigned int i = 0; i < count; ++i) releaseValue(items[i]);
    QxFreeMemory(items);
}

// Each string's own buffer has to be cleared while the array still exists. A count of 0 skips
// straight to freeing the array pointer.
void entries(ByteStringStruct* array, unsigned int count) {
    for (unsigned int i = 0; i < count; ++i) QxByteStringClear(&array[i]);
    QxFreeMemory(array);
}

// The caller passes the first byte minus 200, so which runs from 0 to 55: 0 to 5 have their own
// case, and 6 to 55 all reach the default.
void nodeSetElement(xmlTextReaderPtr reader, unsigned int which) {
    std::string error;
    switch (which) {
    case 0: {
        std::vector<std::string> uris;
        N::parseUriTable(reader, "NamespaceUris", &uris, &error);
        break;
    }
    case 1: {
        AliasMap aliases;
        if (N::parseAliasTable(reader, "Aliases", TheMap, &aliases, &error) != ModelDesignerStatus_Good &&
            !aliases.empty()) {
            std::abort();
        }
        break;
    }
    case 2: {
        ByteStringStruct* models = nullptr;
        unsigned int count = 0;
        // The status is not looked at, so even after a failure the pointer and count must agree:
        // entries() clears exactly count strings.
        N::parseModels(reader, "Models", &models, &count, &error);
        entries(models, count);
        break;
    }
    case 3: {
        ByteStringStruct* extensions = nullptr;
        unsigned int count = 0;
        N::parseExtensions(reader, "Extensions", &extensions, &count, &error);
        entries(extensions, count);
        break;
    }
    case 4: {
        AliasMap aliases;
        // One known alias, numeric id 47 in namespace 0, lets an input name a reference type by
        // alias as well as by node id.
        aliases["HasComponent"].setNumeric_API(0, 47);
        std::vector<ReferenceStruct*> references;
        if (N::parseListOfReferences(reader, "References", TheMap, aliases, &references, &error) !=
                ModelDesignerStatus_Good &&
            !references.empty()) {
            std::abort();
        }
        // The vector holds raw pointers and frees nothing itself. Each record is cleared, then
        // destroyed by an explicit destructor call, then its memory is returned with QxFreeMemory;
        // a plain delete would pair the wrong allocator.
        for (ReferenceStruct* r : references) {
            ReferenceStruct_Clear(r);
            r->~ReferenceStruct();
            QxFreeMemory(r);
        }
        break;
    }
    case 5: {
        LocalizedTextStruct text;
        N::parseLocalizedText(reader, "DisplayName", &text, &error);
        QxLocalizedTextClear(&text);
        break;
    }
    default: {
        LocalizedTextStruct text;
        N::parseTranslationType(reader, "T", &text, &error);
        QxLocalizedTextClear(&text);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a first byte there is no reader to pick, and size - 1 below would wrap around.
    if (size == 0) return 0;
    const unsigned int which = data[0];
    // Bytes 0 to 199 pick a value reader by remainder, 200 to 255 a node set parser. For example,
    // 52 gives 52 % 27 = 25, the variant list, while 204 gives 4, the reference list.
    const bool nodeSet = which >= 200;
    // The input is pasted in unescaped, so it may close the wrapper early or break the markup. The
    // reader may go on reading from this buffer, so xml must outlive it.
    const std::string xml = std::string("<W xmlns=\"") + (nodeSet ? UANodeSetNamespace : UATypesNamespace) + "\">" +
                            std::string(reinterpret_cast<const char*>(data) + 1, size - 1) + "</W>";
    // Blank text nodes are dropped, nothing is fetched from the network, and the messages
    // malformed input would cause are silenced.
    xmlTextReaderPtr reader = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                                 XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                     XML_PARSE_NOWARNING);
    if (reader == nullptr) return 0;
    // The first read must reach a node and consumeXmlNode must succeed before a parser runs;
    // otherwise control falls through to freeing the reader.
    if (xmlTextReaderRead(reader) == 1 && UaParserSupport::consumeXmlNode(reader) == ModelDesignerStatus_Good) {
        if (nodeSet) {
            nodeSetElement(reader, which - 200);
        } else {
            switch (which % 27) {
            case 0: element(reader, &P::parseInt32); break;
            case 1: element(reader, &P::parseString); break;
            case 2: element(reader, &P::parseByteString); break;
            case 3: element(reader, &P::parseNodeClass); break;
            case 4: element(reader, &P::parseLocalizedText); break;
            case 5: element(reader, &P::parseGuid); break;
            case 6: element(reader, &P::parseNodeId); break;
            case 7: element(reader, &P::parseExpandedNodeId); break;
            case 8: element(reader, &P::parseStatusCode); break;
            case 9: element(reader, &P::parseQualifiedName); break;
            case 10: element(reader, &P::parseNumericRange); break;
            case 11: element(reader, &P::parseXmlElement); break;
            case 12: element(reader, &P::parseTimeZoneDataType); break;
            case 13: element(reader, &P::parseDateTime); break;
            case 14: list(reader, &P::parseListOfInt32); break;
            case 15: list(reader, &P::parseListOfString); break;
            case 16: list(reader, &P::parseListOfByteString); break;
            case 17: list(reader, &P::parseListOfNodeId); break;
            case 18: list(reader, &P::parseListOfLocalizedText); break;
            case 19: list(reader, &P::parseListOfQualifiedName); break;
            case 20: list(reader, &P::parseListOfXmlElement); break;
            case 21: list(reader, &P::parseListOfExpandedNodeId); break;
            case 22: list(reader, &P::parseListOfStatusCode); break;
            case 23: list(reader, &P::parseListOfGuid); break;
            case 24: {
                ValueStruct value;
                // A failed variant must be left with data type 0, whatever it had decoded before
                // the error.
                if (P::parseVariantType(reader, TheMap, &value) != ModelDesignerStatus_Good &&
                    value.getDataType() != 0) {
                    std::abort();
                }
                break;
            }
            case 25: list(reader, &P::parseListOfVariant); break;
            // Only remainder 26 arrives here, as 0 to 25 have their own cases.
            default: {
                ContentFilterElementStruct filter;
                if (P::parseContentFilterElement(reader, TheMap, &filter) != ModelDesignerStatus_Good &&
                    filter.m_noOfFilterOperands != 0) {
                    std::abort();
                }
                // Runs after success and failure alike, so a filter that failed must still be fit
                // to clear.
                QxContentFilterElementClear(&filter);
                break;
            }
            }
        }
    }
    xmlFreeTextReader(reader);
    return 0;
}
