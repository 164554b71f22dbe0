#include "api/pellux.h"

#include <libxml/xmlreader.h>

#include <atomic>
#include <climits>
#include <new>
#include <string>
#include <vector>

#include "api/application.h"
#include "api/creator.h"
#include "api/monitoringupcalls.h"
#include "api/pelluxstate.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/server/diagnostics.h"
#include "api/trace.h"
#include "api/values/bytestring.h"
#include "api/values/nodeid.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxApplicationSettings.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxInit.h"
#include "capi/QxTraceApi.h"
#include "core/types/bytestringstruct.h"
#include "core/types/nodeidstruct.h"
#include "nalto_log.h"
#include "nalto_stringstream.h"
#include "nodeset2/XmlFragmentRoot.h"

/* Lock order: nothing here takes a lock of its own. Load, unload and the
 * register functions run while no other thread uses the library; the
 * Creator in force is read by core threads that need a twin, so it is an
 * atomic pointer, and unload takes it away before it stops the core and
 * only then deletes the default Creator. */

namespace Velquin {

namespace {
std::atomic<Creator*> s_pPelluxCreator{nullptr};
Creator* s_pCreator = nullptr;
ObjectPointer<Application>* s_ApplicationInstance = nullptr;
ObjectPointer<Server::AddressSpaceRoot>* s_AddressSpaceRootInstance = nullptr;
ObjectPointer<Trace>* s_TraceInstance = nullptr;
ObjectPointer<Server::Diagnostics>* s_serverDiagnosticsInstance = nullptr;

bool isBadPellux(unsigned int status) { return (status & 0xC0000000u) != 0; }

template <class T>
void freeCell(ObjectPointer<T>*& cell) {
    if (cell == nullptr) return;
    ObjectPointer<T>* taken = cell;
    cell = nullptr;
    delete taken;  // releases the singleton it held
}

/* The singleton of cell, made through make on the Creator in force when the
 * cell is empty. A constructor of the library's class puts the object into
 * the cell itself; one made otherwise is stored here. */
template <class T, class Make>
ObjectPointer<T> singleton(ObjectPointer<T>* cell, Make make) {
    if (cell == nullptr) return ObjectPointer<T>();
    if (cell->get() == nullptr) {
        Creator* creator = PelluxState::creator();
        T* made = creator == nullptr ? nullptr : make(*creator);
        if (made != nullptr && cell->get() != made) *cell = made;
    }
    return ObjectPointer<T>(cell->get());
}
}  // namespace

namespace PelluxState {
Creator* creator() { return s_pPelluxCreator.load(std::memory_order_acquire); }
Creator* defaultCreator() { return s_pCreator; }
ObjectPointer<Application>* applicationCell() { return s_ApplicationInstance; }
ObjectPointer<Server::AddressSpaceRoot>* addressSpaceRootCell() { return s_AddressSpaceRootInstance; }
ObjectPointer<Trace>* traceCell() { return s_TraceInstance; }
ObjectPointer<Server::Diagnostics>* diagnosticsCell() { return s_serverDiagnosticsInstance; }
}  // namespace PelluxState

unsigned int loadPellux(Creator* creator, void* (*allocate)(unsigned long), void* (*reallocate)(void*, unsigned long),
                        void (*deallocate)(void*)) {
    const unsigned int status = QxInit(allocate, reallocate, deallocate);
    if (isBadPellux(status)) return status;
    s_pCreator = new Creator();
    s_ApplicationInstance = new ObjectPointer<Application>();
    s_AddressSpaceRootInstance = new ObjectPointer<Server::AddressSpaceRoot>();
    s_TraceInstance = new ObjectPointer<Trace>();
    s_serverDiagnosticsInstance = new ObjectPointer<Server::Diagnostics>();
    s_pPelluxCreator.store(creator != nullptr ? creator : s_pCreator, std::memory_order_release);
    globals_common_advise();
    return status;
}

unsigned int unloadPellux() {
    freeCell(s_ApplicationInstance);
    freeCell(s_AddressSpaceRootInstance);
    freeCell(s_TraceInstance);
    freeCell(s_serverDiagnosticsInstance);
    /* Core threads run until QxExit has stopped them and may need a twin
     * meanwhile: they find no Creator from here on, and the default one
     * goes only once they have stopped. */
    s_pPelluxCreator.store(nullptr, std::memory_order_release);
    const unsigned int status = QxExit();
    Creator* taken = s_pCreator;
    s_pCreator = nullptr;
    delete taken;
    return status;
}

unsigned int registerApplication(Application* application) {
    PelluxState::store(s_ApplicationInstance, application);
    return 0;
}

unsigned int registerCreator(Creator* creator) {
    s_pPelluxCreator.store(creator != nullptr ? creator : s_pCreator, std::memory_order_release);
    return 0;
}

unsigned int seedPrngState(const IByteString& seed) {
    return QxSeedPrngState(static_cast<const ByteStringStruct*>(seed.getInternHandle()));
}

void cleanupUserThreadState() { QxThreadCleanup(); }

// ---------------------------------------------------------------- application and trace

Application::Application() : Application(nullptr) {}

Application::Application(void* /*handle*/) {
    attachCore(QxBApplicationGetHandle(false));
    PelluxState::store(s_ApplicationInstance, this);
    if (getCoreHandle() != nullptr) m_description.initInner(QxBApplicationGetDescriptionHandle(getCoreHandle()));
}

Application::~Application() {}

ObjectPointer<Application> Application::instance() {
    return singleton(s_ApplicationInstance, [](Creator& c) { return c.createApplication(nullptr); });
}

ObjectPointer<const Application> Application::constInstance() {
    return ObjectPointer<const Application>(instance().get());
}

ObjectPointer<Trace> Trace::instance() {
    return singleton(s_TraceInstance, [](Creator& c) { return c.createTrace(nullptr); });
}

ObjectPointer<const Trace> Trace::constInstance() { return ObjectPointer<const Trace>(instance().get()); }

namespace Server {

ObjectPointer<AddressSpaceRoot> AddressSpaceRoot::instance() {
    return singleton(s_AddressSpaceRootInstance, [](Creator& c) { return c.createServerAddressSpaceRoot(nullptr); });
}

tagEnumStatusCode AddressSpaceRoot::create() {
    if (s_AddressSpaceRootInstance == nullptr) return static_cast<tagEnumStatusCode>(0x80AF0000u);
    return instance().get() != nullptr ? static_cast<tagEnumStatusCode>(0)
                                       : static_cast<tagEnumStatusCode>(0x80020000u);
}

tagEnumStatusCode AddressSpaceRoot::destroy() {
    if (s_AddressSpaceRootInstance == nullptr || s_AddressSpaceRootInstance->get() == nullptr)
        return static_cast<tagEnumStatusCode>(0x80AF0000u);
    *s_AddressSpaceRootInstance = nullptr;
    return static_cast<tagEnumStatusCode>(0);
}

ObjectPointer<Diagnostics> Diagnostics::instance() {
    if (s_serverDiagnosticsInstance == nullptr) return ObjectPointer<Diagnostics>();
    if (s_serverDiagnosticsInstance->get() == nullptr) {
        Diagnostics* made = new (std::nothrow) Diagnostics(nullptr);
        if (made != nullptr) *s_serverDiagnosticsInstance = made;
    }
    return ObjectPointer<Diagnostics>(s_serverDiagnosticsInstance->get());
}

}  // namespace Server

}  // namespace Velquin

// ---------------------------------------------------------------- the common table

int consumeXmlChildNodes(xmlTextReaderPtr reader) {
    const int depth = xmlTextReaderDepth(reader);
    const int empty = xmlTextReaderIsEmptyElement(reader);
    if (empty != 0) return empty;
    int reached = depth;
    if (xmlTextReaderRead(reader) != 1) return xmlTextReaderDepth(reader);
    for (reached = xmlTextReaderDepth(reader); reached > depth; reached = xmlTextReaderDepth(reader)) {
        if (xmlTextReaderNext(reader) != 1) return xmlTextReaderDepth(reader);
    }
    return reached;
}

std::vector<Velquin::ByteString> Velquin::extensionTexts(const ByteStringStruct& text) {
    std::vector<Velquin::ByteString> found;
    if (text.m_length == 0 || text.m_pData == nullptr) return found;
    if (text.m_length > static_cast<unsigned int>(INT_MAX)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                      "Extension text of " << text.m_length << " bytes is longer than the XML reader takes; not read.");
        return found;
    }
    // The text is the element as its file wrote it, indentation included; an
    // extension is its content without the blanks between elements, as the
    // import's own reader reads them.
    xmlTextReaderPtr reader = xmlReaderForMemory(reinterpret_cast<const char*>(text.m_pData),
                                                 static_cast<int>(text.m_length), nullptr, nullptr,
                                                 XML_PARSE_NOBASEFIX | XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (reader == nullptr) return found;
    int result = xmlTextReaderRead(reader);
    while (result == 1) {
        const xmlChar* name = xmlTextReaderConstLocalName(reader);
        if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT && name != nullptr &&
            xmlStrEqual(name, BAD_CAST "Extension")) {
            xmlChar* inner = xmlTextReaderReadInnerXml(reader);
            if (inner != nullptr && inner[0] != 0) {
                // The exported file declares xmlns="" on a root without a default namespace
                // of its own, prefixed or not; the node's extension is what the client gave,
                // without it.
                const size_t length = Velquin::NodeSet2Fragment::dropWrittenEmptyDefault(
                    reinterpret_cast<char*>(inner), static_cast<size_t>(xmlStrlen(inner)), true);
                found.emplace_back(static_cast<unsigned int>(length), inner);
            }
            consumeXmlChildNodes(reader);
            xmlFree(inner);
        }
        result = xmlTextReaderRead(reader);
    }
    xmlFreeTextReader(reader);
    return found;
}

namespace {

/* Adds the inner text of every "Extension" element of text (in any
 * namespace; one nested in another stays part of the outer one's text) to
 * node. Malformed XML ends the reading; what was added before stays. */
void addExtensions(Velquin::Server::BaseNode& node, const ByteStringStruct& text) {
    for (const Velquin::ByteString& extension : Velquin::extensionTexts(text)) node.addExtension(extension);
}

}  // namespace

void* _QxCreateApiObject(void* coreObject, const NodeIdStruct* nodeId, const NodeIdStruct* typeDefinitionId,
                         const ByteStringStruct* extension) {
    Velquin::Creator* creator = Velquin::PelluxState::creator();
    if (creator == nullptr || coreObject == nullptr) return nullptr;
    try {
        Velquin::NodeId node;
        Velquin::NodeId type;
        if (nodeId != nullptr) static_cast<NodeIdStruct*>(node.getInternHandle())->set(*nodeId);
        if (typeDefinitionId != nullptr) static_cast<NodeIdStruct*>(type.getInternHandle())->set(*typeDefinitionId);
        Velquin::ByteString text;
        if (extension != nullptr && extension->m_length > 0) text.init(extension->m_length, extension->m_pData);
        Velquin::Base* made = creator->createInstanceFromHandle(coreObject, &node, &type, text);
        if (made == nullptr) return nullptr;
        made->addRef();
        if (extension != nullptr && extension->m_length > 0) {
            Velquin::Server::BaseNode* baseNode = dynamic_cast<Velquin::Server::BaseNode*>(made);
            std::vector<Velquin::ByteString> held;
            if (baseNode != nullptr) baseNode->getExtensions(held);
            if (baseNode != nullptr && held.empty()) addExtensions(*baseNode, *extension);
        }
        return made;
    } catch (...) {
        // The core thread that asked holds locks further up: nothing may unwind into it.
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                      "The Creator threw while making the twin of a core object of class "
                          << static_cast<unsigned int>(QxBGetObjectType(coreObject)) << "; it gets none.");
        return nullptr;
    }
}

unsigned int globals_common_advise() {
    static QxCommonCallbackFunctions s_APICommonCallbacks;
    s_APICommonCallbacks = QxCommonCallbackFunctions{};
    s_APICommonCallbacks.m_QxBApplicationHandleMonitoringChange = _QxApplicationHandleMonitoringChange;
    s_APICommonCallbacks.m_QxLockObject = _QxLockObject;
    s_APICommonCallbacks.m_QxUnlockObject = _QxUnlockObject;
    s_APICommonCallbacks.m_QxCreateApiObject = _QxCreateApiObject;
    s_APICommonCallbacks.m_QxRegisterApiObject = _QxRegisterApiObject;
    s_APICommonCallbacks.m_QxUnregisterApiObject = _QxUnregisterApiObject;
    s_APICommonCallbacks.m_QxUnregisterAll = _QxUnregisterAll;
    s_APICommonCallbacks.m_QxTraceLogMessage = _QxTraceLogMessage;
    return QxCommonAdvise(&s_APICommonCallbacks);
}
