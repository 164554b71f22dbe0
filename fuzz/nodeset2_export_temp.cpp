// The exporter's copy of its temporary document into the target file
// (UaNodeSet2Exporter::writeTargetFile): the export writes its nodes into
// "<target>.temp", then reads that file back with libxml2's reader and copies
// it into the target with the final namespace and alias tables. The file is
// the exporter's own, but it lies in a folder others may write to and is read
// as any file: here its bytes are the input. A loaded server with one
// namespace of no nodes of its own, set up once; for each input an export
// begins (the temporary document's header written and closed), the input
// replaces the temporary file, and the copy runs.
// Any crash, leak or sanitizer report is a finding; so is a temporary file
// left behind, and a copy that answers Good with a target that is not a
// well-formed document.
#include <libxml/parser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/pellux.h"
#include "api/server/addressspaceroot.h"
#include "api/application.h"
#include "nodeset2/UaNodeSet2Exporter.h"

namespace {

using Velquin::ObjectPointer;
using Velquin::Server::AddressSpaceRoot;
using Velquin::Server::NodeSet2Export::UaNodeSet2Exporter;

const char* const kUri = "urn:ostrik:fuzz:export";

struct World {
    std::string folder;
    std::string target;
    ObjectPointer<Velquin::Application> application;
};

World* g_world = nullptr;

void Stop() {
    World* w = g_world;
    g_world = nullptr;
    if (w->application.get() != nullptr) w->application->uninitialize();
    w->application = nullptr;
    Velquin::unloadPellux();
    std::error_code ignored;
    std::filesystem::remove_all(w->folder, ignored);
    delete w;
}

World& world() {
    if (g_world != nullptr) return *g_world;
    World* w = new World();
    if (Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr) != 0) abort();
    w->application = Velquin::Application::instance();
    if (w->application.get() == nullptr) abort();
    w->application->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
    w->application->getDescription()->setApplicationUri("urn:ostrik:fuzz:export:app");
    if (static_cast<unsigned int>(w->application->initialize()) != 0) abort();
    unsigned short index = 0;
    if (static_cast<unsigned int>(AddressSpaceRoot::instance()->addNamespace(kUri, &index)) != 0) abort();
    char folder[] = "/tmp/nodeset2_export_temp_XXXXXX";
    if (mkdtemp(folder) == nullptr) abort();
    w->folder = folder;
    w->target = w->folder + "/model.xml";
    g_world = w;
    atexit(Stop);
    return *w;
}

bool WellFormed(const std::string& path) {
    xmlDocPtr document = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const bool read = document != nullptr;
    xmlFreeDoc(document);
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return -1;
    World& w = world();
    ObjectPointer<UaNodeSet2Exporter> exporter = UaNodeSet2Exporter::create();
    exporter->setNamespaces({kUri});
    exporter->setOutputFile(w.target);
    if (exporter->beginExport() != ModelDesignerStatus_Good) {
        fprintf(stderr, "nodeset2_export_temp: the export does not begin\n");
        abort();
    }
    // The temporary document as the export leaves it before the copy: closed.
    exporter->tearDownWriter();
    const std::string temp = exporter->getTempOutputFile();
    // Making seeds: the temporary file the export itself wrote is kept as NODESET2_EXPORT_TEMP_SEED.
    if (const char* seed = getenv("NODESET2_EXPORT_TEMP_SEED")) std::filesystem::copy_file(
            temp, seed, std::filesystem::copy_options::overwrite_existing);
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const tagEnumModelDesignerStatus status = exporter->writeTargetFile();
    if (std::filesystem::exists(temp)) {
        fprintf(stderr, "nodeset2_export_temp: the temporary file was left behind\n");
        abort();
    }
    if (status == ModelDesignerStatus_Good && !WellFormed(w.target)) {
        fprintf(stderr, "nodeset2_export_temp: a copy answered Good with a target that does not parse\n");
        abort();
    }
    // As the export does after a failed copy.
    std::remove(w.target.c_str());
    return 0;
}
