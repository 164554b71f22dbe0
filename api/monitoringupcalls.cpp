#include "api/monitoringupcalls.h"
#include "core/types/servicestructs.h"

#include <exception>
#include <string>
#include <vector>

#include "api/application.h"
#include "api/server/addressspaceroot.h"
#include "api/upcallframe.h"
#include "api/server/basenode.h"
#include "api/server/monitoringchange.h"
#include "api/values/bytestring.h"
#include "capi/QxApiObjectRegistry.h"
#include "core/types/bytestringstruct.h"
#include "nalto_log.h"
#include "nalto_stringstream.h"
#include "nodeset2/MCNodeSet2Import.h"
#include "nodeset2/MCXmlParserContextAccessors.h"
#include "nodeset2/importuadescriptions.h"

/* Lock order: nothing here takes a lock of its own. The monitoring change
 * arrives after the core has released its bookkeeping locks; the import
 * callbacks run inside the error report's recursive lock, and the twin
 * look-ups below take the lifetime lock after it. No library lock is held
 * while the application's operation runs. */

namespace {

const unsigned int cDuplicateAnswerWithoutRoot = 13;

void logThrown(const char* upcall, const char* what) {
    Velquin::UpcallFrame::logThrown(upcall, what, Velquin::UpcallFrame::cDropped);
}

// A twin with the reference QxGetApiHandle gave, released at the end.
Velquin::Base* twinOf(void* coreObject) {
    return coreObject == nullptr ? nullptr : static_cast<Velquin::Base*>(QxGetApiHandle(coreObject, false));
}

}  // namespace

void _QxApplicationHandleMonitoringChange(void* application, unsigned int nodeCount, void** nodes,
                                          unsigned int changeCount, MonitoringChangeStruct* changes) {
    // The two arrays belong together element by element: only the common length is read.
    if (nodes == nullptr) nodeCount = 0;
    if (changes == nullptr) changeCount = 0;
    const unsigned int count = nodeCount < changeCount ? nodeCount : changeCount;
    if (nodeCount != changeCount) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Api, "Api",
                      "Monitoring change with " << nodeCount << " nodes and " << changeCount
                                                << " changes; the first " << count << " are passed on.");
    }
    Velquin::Base* twin = twinOf(application);
    Velquin::Application* app = dynamic_cast<Velquin::Application*>(twin);
    if (app == nullptr) {
        // No application object (the Creator made none): nobody to tell.
        if (twin != nullptr) twin->release();
        return;
    }
    try {
        std::vector<Velquin::ObjectPointer<Velquin::Server::BaseNode>> keepAlive;
        std::vector<Velquin::Server::BaseNode*> nodeList;
        keepAlive.reserve(count);
        nodeList.reserve(count);
        for (unsigned int i = 0; i < count; ++i) {
            Velquin::Base* nodeTwin = twinOf(nodes[i]);
            Velquin::Server::BaseNode* node = dynamic_cast<Velquin::Server::BaseNode*>(nodeTwin);
            keepAlive.emplace_back(node);
            nodeList.push_back(node);
            if (nodeTwin != nullptr) nodeTwin->release();
        }
        std::vector<Velquin::Server::MonitoringChange> changeList;
        changeList.reserve(count);
        for (unsigned int i = 0; i < count; ++i) {
            Velquin::Server::InnerMonitoringChange view;
            view.initInner(&changes[i]);
            changeList.emplace_back(static_cast<const Velquin::Server::IMonitoringChange*>(&view));
        }
        app->handleMonitoringChange(nodeList, changeList);
    } catch (const std::exception& e) {
        logThrown("_QxApplicationHandleMonitoringChange", e.what());
    } catch (...) {
        logThrown("_QxApplicationHandleMonitoringChange", nullptr);
    }
    app->release();
}

void onModelDesignerError(tagEnumTraceLevel level, unsigned int traceGroup, tagEnumModelDesignerStatus status,
                          const char* message, const MCErrorContext* context) {
    std::string fileName;
    int line = 0;
    if (!ModelDesigner::NodeSet2Import::collectedErrorPlace(traceGroup, message, context, fileName, line)) return;
    try {
        Velquin::ObjectPointer<Velquin::Server::AddressSpaceRoot> root = Velquin::Server::AddressSpaceRoot::instance();
        // Without a root (not loaded, or the Creator made none) the error has nobody to reach.
        if (root.get() == nullptr) return;
        root->onImportNodesError(fileName, line, level, status, message);
    } catch (const std::exception& e) {
        logThrown("onModelDesignerError", e.what());
    } catch (...) {
        logThrown("onModelDesignerError", nullptr);
    }
}

unsigned int onModelDesignerDuplicateNode(void* existingNode, void* parserContext, ByteStringStruct* extension) {
    Velquin::ObjectPointer<Velquin::Server::AddressSpaceRoot> root = Velquin::Server::AddressSpaceRoot::instance();
    if (root.get() == nullptr) return cDuplicateAnswerWithoutRoot;
    return Velquin::Server::NodeSet2Import::decideDuplicateNode(
        "onModelDesignerDuplicateNode", existingNode, parserContext, extension, cDuplicateAnswerWithoutRoot,
        [&root](Velquin::ObjectPointer<Velquin::Server::BaseNode> node,
                const Velquin::Server::NodeSet2Import::ImportUANodeDescription* description,
                const Velquin::ByteString& text) { return root->onImportDuplicateNode(node, description, text); });
}

tagEnumModelDesignerStatus globals_modeldesigner_register_callbacks() {
    return MCErrorReportRegisterErrorCallback(onModelDesignerError);
}
tagEnumModelDesignerStatus globals_modeldesigner_unregister_callbacks() {
    return MCErrorReportUnregisterErrorCallback(onModelDesignerError);
}
tagEnumModelDesignerStatus globals_modeldesigner_register_duplicate_node_callbacks() {
    return MCErrorReportRegisterDuplicateNodeCallback(onModelDesignerDuplicateNode);
}
tagEnumModelDesignerStatus globals_modeldesigner_unregister_duplicate_node_callbacks() {
    return MCErrorReportUnregisterDuplicateNodeCallback(onModelDesignerDuplicateNode);
}
