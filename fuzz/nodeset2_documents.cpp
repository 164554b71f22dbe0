// Feeds hostile NodeSet2 documents to the import's document reader: the
// first input byte picks the pass flag (one of the fourteen element kinds,
// or all of them), the rest becomes a file, which is read twice in a row with
// one record as the import's two passes do. One pass per input, not every
// pass for each: the reader's work and coverage are those of the pass, and
// fifteen passes of one document cost fifteen times the input. Whatever the
// reader answers, a failed step leaves the record cleared and the reader
// closed, no pass leaves libxml2's generic error handler pointing at the
// parser, and everything read is released (leaks are findings).
#include <libxml/globals.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "input_file.h"
#include "nodeset2/XmlParser.h"

using namespace ModelDesigner::NodeSet2Import;

namespace {

const std::string& inputFile() {
    static const FuzzInput::Path path("nodeset2_documents");
    return path.name;
}

void readPass(const std::string& file, unsigned int flags, XmlParserContext* context) {
    XmlParser parser;
    if (parser.setFile(file) != ModelDesignerStatus_Good) std::abort();
    bool done = false;
    tagEnumModelDesignerStatus status = parser.beginParse(context, flags, &done);
    for (unsigned int records = 0; status == ModelDesignerStatus_Good && !done; ++records) {
        if ((context->elementKind & flags) == 0 || records > 1000000) std::abort();
        status = parser.parseNext(context, &done);
    }
    if (status != ModelDesignerStatus_Good) {
        if (context->elementKind != 0 || !context->references.empty() || context->modelCount != 0 ||
            context->arrayDimensions != nullptr || context->message.empty()) {
            std::abort();
        }
    }
    if (parser.parseNext(context, &done) != ModelDesignerStatus_BadInvalidState) std::abort();
    if (xmlGenericErrorContext == &parser) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const unsigned int passes[] = {
        XmlElementKindVersion,      XmlElementKindLastModified,   XmlElementKindNamespaceUris,
        XmlElementKindServerUris,   XmlElementKindExtensions,     XmlElementKindUAObject,
        XmlElementKindUAVariable,   XmlElementKindUAMethod,       XmlElementKindUAView,
        XmlElementKindUAObjectType, XmlElementKindUAVariableType, XmlElementKindUADataType,
        XmlElementKindUAReferenceType, XmlElementKindModels,      XmlElementKindAll};
    const unsigned int flags = passes[data[0] % (sizeof(passes) / sizeof(passes[0]))];
    const std::string& file = inputFile();
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return 0;
    const bool written = size == 1 || std::fwrite(data + 1, 1, size - 1, out) == size - 1;
    std::fclose(out);
    if (!written) return 0;
    XmlParserContext context;
    context.namespaceIndexMap[1] = 1;
    context.namespaceIndexMap[2] = 5;
    readPass(file, flags, &context);
    readPass(file, flags, &context);
    return 0;
}
