// NodeSet2 in and out without a network: a server application imports the
// file server.cpp exported, finds the imported Plant.Temperature, and writes
// the plant's namespace to a second file.
//
//   nodeset <NodeSet2 file to read> <NodeSet2 file to write>
//
// Built from the installed prefix by the ctest install_consumer.
#include <cstdio>
#include <cstring>
#include <string>

#include <ostrikua/velquin/velquin.h>

using namespace Velquin;
using namespace Velquin::Server;

int main(int argc, char** argv) {
    const bool quiet = argc > 1 && std::strcmp(argv[1], "--quiet") == 0;
    if (quiet) --argc, ++argv;
    if (argc != 3) {
        std::fprintf(stderr, "usage: nodeset [--quiet] <NodeSet2 file to read> <NodeSet2 file to write>\n"
                             "  --quiet  show no library records on standard error (by default those of\n"
                             "           Warning and above go there, with the reason of a failure)\n");
        return 2;
    }
    if (loadPellux(nullptr, nullptr, nullptr, nullptr) != StatusCode::Good) return 1;
    /* The library's records of Warning and above on standard error: a failure
     * whose status says little is told there with its reason. --quiet: none. */
    if (!quiet) {
        ObjectPointer<Trace> trace = Trace::instance();
        trace->enableTraceLevel(TraceGroup::All, TraceLevel::WarningAndHigher);
        trace->enableStdErrLogging();
    }
    int result = 1;
    {
        ObjectPointer<Application> application = Application::instance();
        ApplicationDescription description;
        description.setApplicationUri("urn:example:guide:nodeset");
        description.setProductUri("urn:example:guide");
        description.setApplicationType(ApplicationType::Server);
        if (application->initialize(&description) == StatusCode::Good) {
            ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
            // The import adds the file's namespaces and makes public objects for its nodes.
            const unsigned int imported = root->importNodes(argv[1], ApiObjectCreation_AllExceptDefaultNodes);
            std::printf("import: %s\n", getEnumModelDesignerStatusString(static_cast<tagEnumModelDesignerStatus>(imported)));
            unsigned short ns = 0;
            // addNamespace answers the index a URI already has.
            if (imported == 0 && root->addNamespace("urn:example:guide:plant", &ns) == StatusCode::Good) {
                const NodeId id(ns, "Plant.Temperature");
                ObjectPointer<BaseNode> node = root->getNode(&id);
                std::printf("Plant.Temperature: %s\n", node.get() != nullptr ? "imported" : "missing");
                const unsigned int exported = root->exportNodes({"urn:example:guide:plant"}, argv[2]);
                std::printf("export: %s\n", getEnumModelDesignerStatusString(static_cast<tagEnumModelDesignerStatus>(exported)));
                result = node.get() != nullptr && exported == 0 ? 0 : 1;
            }
            application->uninitialize();
        }
    }
    unloadPellux();
    return result;
}
