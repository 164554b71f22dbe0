// Imports hostile NodeSet2 files into a server address space: the input
// bytes become a file, which one transaction imports with both passes (the
// creation pass over every element, then the reference pass over the nodes)
// into the standard namespace-0 model, set up once per process with a
// duplicate-node callback that keeps the existing node. Every transaction is
// rolled back, whether its passes succeeded or failed, so each input starts
// from the same space; after the rollback the space must match its picture
// from before (node count, namespace and server URI tables, the references
// of the nodes a file most often points at), or the target aborts. Nothing
// may crash, leak or hang.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "input_file.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationSettings.h"
#include "capi/QxDiagnosticInfo.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerNodeClassApi.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/servicestructs.h"
#include "core/types/structhelpers.h"
#include "nodeset2/UaNodeSet2Importer.h"
#include "nodeset2/XmlParser.h"
#include "qx_memory.h"
#include "qx_statics.h"

using namespace ModelDesigner::NodeSet2Import;

namespace {

void* Allocate(size_t size) { return std::malloc(size); }
void* Reallocate(void* pointer, size_t size) { return std::realloc(pointer, size); }
void Free(void* pointer) { std::free(pointer); }

void IgnoreError(tagEnumTraceLevel, unsigned int, tagEnumModelDesignerStatus, const char*, const MCErrorContext*) {}
unsigned int KeepExisting(void*, void*, ByteStringStruct*) { return 0; }

std::vector<std::string> Entries(void* table) {
    std::vector<std::string> entries;
    unsigned int size = 0;
    if (table == nullptr || QxBStringTableGetSize(table, &size) != 0) std::abort();
    for (unsigned int i = 0; i < size; ++i) {
        char* text = nullptr;
        if (QxBStringTableGetEntry(table, static_cast<int>(i), &text) != 0 || text == nullptr) std::abort();
        entries.push_back(text);
        QxFreeMemory(text);
    }
    return entries;
}

struct Fingerprint {
    unsigned long long nodes = 0;
    std::vector<std::string> namespaces;
    std::vector<std::string> serverUris;
    std::vector<size_t> references;
    bool operator==(const Fingerprint& other) const {
        return nodes == other.nodes && namespaces == other.namespaces && serverUris == other.serverUris &&
               references == other.references;
    }
};

size_t ReferenceCount(void* root, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    void* node = nullptr;
    if (QxSAddressSpaceRootGetNode(root, &id, &node) != 0 || node == nullptr) std::abort();
    NodeIdStruct anyType;
    anyType.setNumeric_API(0, 31);
    void* iterator = nullptr;
    if (QxSBaseNodeGetReferenceIterator(node, 2, &anyType, true, 0, 3, &iterator) != 0 || iterator == nullptr)
        std::abort();
    size_t count = 0;
    bool end = true;
    while (QxSReferenceIteratorIsEnd(iterator, &end) == 0 && !end) {
        ++count;
        if (QxSReferenceIteratorMoveNext(iterator) != 0) break;
    }
    QxBRelease(iterator);
    QxBRelease(node);
    return count;
}

Fingerprint Take(QxServerAddressSpaceRoot* space) {
    Fingerprint print;
    print.nodes = space->getNodeCount();
    void* root = static_cast<ApiObject*>(space);
    void* table = nullptr;
    if (QxSAddressSpaceRootGetNamespaces(root, &table) != 0) std::abort();
    print.namespaces = Entries(table);
    QxBRelease(table);
    table = nullptr;
    if (QxSAddressSpaceRootGetServerUris(root, &table) != 0) std::abort();
    print.serverUris = Entries(table);
    QxBRelease(table);
    // Objects, Types, BaseObjectType, BaseDataVariableType, Int32, References, Organizes.
    for (unsigned int number : {85u, 86u, 58u, 63u, 6u, 31u, 35u})
        print.references.push_back(ReferenceCount(root, number));
    return print;
}

struct Server {
    KwCmnPointer<QxApplication> app;
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    Fingerprint start;

    Server() {
        if (QxInitializeMemorySystem(&Allocate, &Reallocate, &Free) != 0) std::abort();
        if (QxStatusIsBad(Statics::init())) std::abort();
        app = new QxApplication();
        QxApplication::m_instance = app.get();
        StructHelpers::CopyString(app->getDescriptionHandle_API()->m_applicationUri, "urn:fuzz:import");
        root = QxServerAddressSpaceRoot::instance();
        if (QxStatusIsBad(root->initialize(true))) std::abort();
        if (MCErrorReportInitialize() != ModelDesignerStatus_Good) std::abort();
        if (MCErrorReportRegisterErrorCallback(&IgnoreError) != ModelDesignerStatus_Good) std::abort();
        if (MCErrorReportRegisterDuplicateNodeCallback(&KeepExisting) != 0) std::abort();
        start = Take(root.get());
    }
};

const std::string& InputFile() {
    static const FuzzInput::Path path("nodeset2_import");
    return path.name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Server* server = new Server();
    const std::string& file = InputFile();
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    std::fclose(out);
    if (!written) return 0;
    {
        XmlParser parser;
        if (parser.setFile(file) != ModelDesignerStatus_Good) std::abort();
        UaNodeSet2Importer importer(parser);
        importer.setApiObjectCreateOption(ApiObjectCreation_None);
        if (importer.beginTransaction() != ModelDesignerStatus_Good) std::abort();
        NamespaceMap map;
        if (importer.import(XmlElementKindAll, map, true, false) == ModelDesignerStatus_Good)
            (void)importer.import(XmlElementKindNodes, map, false, true);
        if (importer.rollbackTransaction() != ModelDesignerStatus_Good) std::abort();
        if (importer.transactionActive()) std::abort();
    }
    if (!(Take(server->root.get()) == server->start)) {
        std::fprintf(stderr, "nodeset2_import: the rollback left the address space changed\n");
        std::abort();
    }
    return 0;
}
