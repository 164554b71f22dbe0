#include "nodeset2/UaNodeSet2Exporter.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <cstdio>
#include <map>

#include "api/server/addressspaceroot.h"
#include "nalto_log.h"
#include "api/server/exportcustomnodes.h"
#include "api/server/method.h"
#include "api/server/nodeclasses.h"
#include "api/server/nodetwins.h"
#include "api/server/variable.h"
#include "api/values/stringtable.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "nodeset2/UaEncoderSupport.h"
#include "qx_memory.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Export {

namespace {

typedef tagEnumModelDesignerStatus Status;
const Status cGood = ModelDesignerStatus_Good;

const char* const cNodeSetNamespace = "http://opcfoundation.org/UA/2011/03/UANodeSet.xsd";
const char* const cSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
const char* const cSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
/* The declaration is written as it stands rather than through
 * xmlTextWriterStartDocument: the document is UTF-8 already, and libxml2
 * would put a converter for the named encoding between the writer and the
 * file, which it loses when one of its own allocations fails. */
const char* const cDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

bool isGood(tagEnumStatusCode status) { return static_cast<unsigned int>(status) == 0; }
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const char* C(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

/* The text of a file name for libxml2; the copy is freed at scope end. */
class XmlText {
public:
    XmlText() : m_text(nullptr) {}
    ~XmlText() {
        if (m_text != nullptr) xmlFree(m_text);
    }
    XmlText(const XmlText&) = delete;
    XmlText& operator=(const XmlText&) = delete;
    Status set(const std::string& text) { return UaEncoderSupport::convertInput(&m_text, text); }
    const char* get() const { return C(m_text); }

private:
    unsigned char* m_text;
};

// The ReferenceDescriptions of a node over references of that type (with subtypes) in that direction.
UaNodeSet2Exporter::References referencesOf(const BaseNode& node, unsigned int direction, unsigned int typeId,
                                            size_t limit) {
    UaNodeSet2Exporter::References out;
    const NodeId type(0, typeId);
    ObjectPointer<ReferenceIterator> iterator =
        node.getReferenceIterator(static_cast<tagEnumBrowseDirection>(direction), &type, true);
    if (iterator.get() == nullptr) return out;
    while (!iterator->isEnd() && out.size() < limit) {
        const IReferenceDescription* current = iterator->getReferenceDescription();
        if (current != nullptr && current->getInternHandle() != nullptr) out.push_back(ReferenceDescription(current));
        iterator->moveNext();
    }
    return out;
}

const unsigned int cInverse = 1;
const unsigned int cBoth = 2;
const unsigned int cReferences = 31;
const unsigned int cAggregates = 44;
const size_t cNoLimit = static_cast<size_t>(-1);

}  // namespace

UaNodeSet2Exporter::UaNodeSet2Exporter()
    : m_customResult(cGood), m_previousErrorFunc(nullptr), m_previousErrorContext(nullptr), m_handlerInstalled(false) {
    m_end.create(false, false);
}

ObjectPointer<UaNodeSet2Exporter> UaNodeSet2Exporter::create() {
    return ObjectPointer<UaNodeSet2Exporter>(new UaNodeSet2Exporter());
}

UaNodeSet2Exporter::~UaNodeSet2Exporter() {
    if (m_context.get() != nullptr && m_context->getWriter() != nullptr) tearDownWriter();
    std::string temp;
    {
        std::lock_guard<std::mutex> guard(m_endLock);
        temp = m_tempOutputFile;
    }
    if (!temp.empty()) std::remove(temp.c_str());
}

Status UaNodeSet2Exporter::run(AddressSpaceRoot& root, const std::vector<std::string>& namespaceUris,
                               const std::string& fileName, const Extensions& extensions,
                               const std::function<bool()>& giveUp) {
    ObjectPointer<UaNodeSet2Exporter> exporter = create();
    exporter->setNamespaces(namespaceUris);
    exporter->setOutputFile(fileName);
    exporter->setGlobalExtensions(extensions);
    const Status begun = exporter->beginExport();
    if (begun != cGood) return begun;
    root.handleExportCustomNodes(
        ObjectPointer<ExportCustomNodesTransaction>(new ExportCustomNodesTransaction(exporter.get())));
    return exporter->waitForEnd(giveUp);
}

void UaNodeSet2Exporter::setOutputFile(const std::string& name) {
    m_outputFile = name;
    m_tempOutputFile = name + ".temp";
}

// ---------------------------------------------------------------- the export's steps

Status UaNodeSet2Exporter::beginExport() {
    m_context = EncoderContext::create();
    m_context->addNamespace(0);
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ObjectPointer<StringTable> table = root.get() != nullptr ? root->getNamespaces() : ObjectPointer<StringTable>();
    for (const std::string& uri : m_namespaces) {
        unsigned short index = 0;
        if (table.get() != nullptr && !isGood(table->getIndex(uri, index))) index = 0;
        m_context->addNamespace(index);
    }
    Status result = collectNodes();
    if (result == cGood) result = setupWriter(m_tempOutputFile);
    if (result == cGood) result = writeUaNodeSetStartElement();
    if (result == cGood) result = writeNamespaceTable();
    if (result == cGood) result = writeAliasTable(true);
    if (result == cGood) result = UANodeSet2Encoder::encodeListOfExtensions(m_extensions, m_context);
    return result;
}

Status UaNodeSet2Exporter::collectNodes() {
    if (m_namespaces.empty()) return ModelDesignerStatus_BadInvalidArgument;
    m_nodes.clear();
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    if (root.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    const char** uris = static_cast<const char**>(QxAllocateMemory(sizeof(const char*) * m_namespaces.size()));
    if (uris == nullptr) return ModelDesignerStatus_BadOutOfMemory;
    for (size_t i = 0; i < m_namespaces.size(); ++i) uris[i] = m_namespaces[i].c_str();
    void** cores = nullptr;
    unsigned long long count = 0;
    const unsigned int status =
        QxSAddressSpaceRootGetNodesFromNamespaces(root->getCoreHandle(), uris, m_namespaces.size(), &cores, &count);
    QxFreeMemory(static_cast<void*>(uris));
    if ((status & 0x80000000u) != 0) {
        if (cores != nullptr) NodeTwins::adoptAll<BaseNode>(cores, count, false);
        return status == 0x803E0000u ? ModelDesignerStatus_BadNamespaceUnknown : ModelDesignerStatus_BadInternalError;
    }
    m_nodes = NodeTwins::adoptAll<BaseNode>(cores, count, true);
    return cGood;
}

Status UaNodeSet2Exporter::checkNamespaces(const NodeId& nodeId) const {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ObjectPointer<StringTable> table = root.get() != nullptr ? root->getNamespaces() : ObjectPointer<StringTable>();
    std::string uri;
    if (table.get() == nullptr || !isGood(table->getEntry(nodeId.getNamespaceIndex(), uri)))
        return EnumModelDesignerStatus_BadUriMismatch;
    for (const std::string& exported : m_namespaces)
        if (exported == uri) return cGood;
    return EnumModelDesignerStatus_BadUriMismatch;
}

Status UaNodeSet2Exporter::collectNamespacesAndAliases_Common(const References& references, Context context) {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    for (const ReferenceDescription& reference : references) {
        const INodeId* type = reference.getReferenceTypeId();
        if (type == nullptr || type->getNamespaceIndex() != 0 || root.get() == nullptr) continue;
        ObjectPointer<BaseNode> node = root->getNode(type);
        if (node.get() == nullptr) continue;
        if (static_cast<unsigned int>(node->getNodeClass()) != 32) return ModelDesignerStatus_BadInternalError;
        const Status result = context->addAlias(NodeId(type), node->getBrowseName()->getName());
        if (result != cGood) return result;
    }
    return cGood;
}

Status UaNodeSet2Exporter::collectNamespacesAndAliases_DataType(const NodeId& dataType, Context context) {
    context->addNamespace(dataType.getNamespaceIndex());
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    if (dataType.getNamespaceIndex() != 0 || root.get() == nullptr) return cGood;
    ObjectPointer<BaseNode> node = root->getNode(&dataType);
    if (node.get() == nullptr) return cGood;
    if (static_cast<unsigned int>(node->getNodeClass()) != 64) return ModelDesignerStatus_BadDataTypeInvalid;
    return context->addAlias(dataType, node->getBrowseName()->getName());
}

Status UaNodeSet2Exporter::prepare(const NodeId& nodeId, const References& references, const NodeId* dataType) {
    Status result = checkNamespaces(nodeId);
    if (result == cGood) result = bookkeeping(nodeId, references, m_context);
    if (result == cGood && dataType != nullptr) result = collectNamespacesAndAliases_DataType(*dataType, m_context);
    return result;
}

Status UaNodeSet2Exporter::bookkeeping(const NodeId& nodeId, const References& references, Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    if (!m_exported.insert(nodeId).second) return EnumModelDesignerStatus_BadAlreadyExported;
    return collectNamespacesAndAliases_Common(references, context);
}

namespace {
// The element of one node: opened, attributes, elements, closed.
template <class Attributes, class Elements>
Status nodeElement(Status prepared, const char* name, const UaNodeSet2Exporter::Context& context,
                   Attributes attributes, Elements elements) {
    if (prepared != cGood) return prepared;
    Status result = UANodeSet2Encoder::startNodeElement(name, context);
    if (result == cGood) result = attributes();
    if (result == cGood) result = elements();
    if (result == cGood) result = UANodeSet2Encoder::endNodeElement(context);
    return result;
}
}  // namespace

// ---------------------------------------------------------------- one node of each class

Status UaNodeSet2Exporter::exportObject(const NodeId& nodeId, const QualifiedName& browseName,
                                        unsigned int writeMask, const NodeId& parent,
                                        const LocalizedText& displayName, const LocalizedText& description,
                                        const References& references, const Extensions& extensions,
                                        unsigned char eventNotifier) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, nullptr), "UAObject", c,
        [&]() {
            return UANodeSet2Encoder::encodeUaObjectAttributes(nodeId, browseName, writeMask, parent, eventNotifier,
                                                               c);
        },
        [&]() { return UANodeSet2Encoder::encodeUaNodeElements(displayName, description, references, extensions, c); });
}

Status UaNodeSet2Exporter::exportVariable(const NodeId& nodeId, const QualifiedName& browseName,
                                          unsigned int writeMask, const NodeId& parent,
                                          const LocalizedText& displayName, const LocalizedText& description,
                                          const References& references, const Extensions& extensions,
                                          unsigned char accessLevel, int valueRank, const NodeId& dataType,
                                          const Dimensions& arrayDimensions, double minimumSamplingInterval,
                                          bool historizing, const IValue* value) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, &dataType), "UAVariable", c,
        [&]() {
            return UANodeSet2Encoder::encodeUaVariableAttributes(nodeId, browseName, writeMask, parent, accessLevel,
                                                                 valueRank, dataType, arrayDimensions,
                                                                 minimumSamplingInterval, historizing, c);
        },
        [&]() {
            return UANodeSet2Encoder::encodeUaVariableElements(displayName, description, references, extensions,
                                                               value, c);
        });
}

Status UaNodeSet2Exporter::exportMethod(const NodeId& nodeId, const QualifiedName& browseName,
                                        unsigned int writeMask, const NodeId& parent,
                                        const LocalizedText& displayName, const LocalizedText& description,
                                        const References& references, const Extensions& extensions,
                                        bool executable) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, nullptr), "UAMethod", c,
        [&]() {
            return UANodeSet2Encoder::encodeUaMethodAttributes(nodeId, browseName, writeMask, parent, executable, c);
        },
        [&]() { return UANodeSet2Encoder::encodeUaNodeElements(displayName, description, references, extensions, c); });
}

Status UaNodeSet2Exporter::exportObjectType(const NodeId& nodeId, const QualifiedName& browseName,
                                            unsigned int writeMask, const LocalizedText& displayName,
                                            const LocalizedText& description, const References& references,
                                            const Extensions& extensions, bool isAbstract) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, nullptr), "UAObjectType", c,
        [&]() { return UANodeSet2Encoder::encodeUaTypeAttributes(nodeId, browseName, writeMask, isAbstract, c); },
        [&]() { return UANodeSet2Encoder::encodeUaNodeElements(displayName, description, references, extensions, c); });
}

Status UaNodeSet2Exporter::exportVariableType(const NodeId& nodeId, const QualifiedName& browseName,
                                              unsigned int writeMask, const LocalizedText& displayName,
                                              const LocalizedText& description, const References& references,
                                              const Extensions& extensions, bool isAbstract, int valueRank,
                                              const NodeId& dataType, const Dimensions& arrayDimensions,
                                              const IValue* value) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, &dataType), "UAVariableType", c,
        [&]() {
            return UANodeSet2Encoder::encodeUaVariableTypeAttributes(nodeId, browseName, writeMask, isAbstract,
                                                                     valueRank, dataType, arrayDimensions, c);
        },
        [&]() {
            return UANodeSet2Encoder::encodeUaVariableTypeElements(displayName, description, references, extensions,
                                                                   value, c);
        });
}

Status UaNodeSet2Exporter::exportReferenceType(const NodeId& nodeId, const QualifiedName& browseName,
                                               unsigned int writeMask, const LocalizedText& displayName,
                                               const LocalizedText& description, const References& references,
                                               const Extensions& extensions, bool isAbstract, bool symmetric,
                                               const LocalizedText& inverseName) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, nullptr), "UAReferenceType", c,
        [&]() {
            return UANodeSet2Encoder::encodeUaReferenceTypeAttributes(nodeId, browseName, writeMask, isAbstract,
                                                                      symmetric, c);
        },
        [&]() {
            return UANodeSet2Encoder::encodeUaReferenceTypeElements(displayName, description, references, extensions,
                                                                    inverseName, c);
        });
}

Status UaNodeSet2Exporter::exportDataType(const NodeId& nodeId, const QualifiedName& browseName,
                                          unsigned int writeMask, const LocalizedText& displayName,
                                          const LocalizedText& description, const References& references,
                                          const Extensions& extensions, bool isAbstract) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, nullptr), "UADataType", c,
        [&]() { return UANodeSet2Encoder::encodeUaTypeAttributes(nodeId, browseName, writeMask, isAbstract, c); },
        [&]() {
            return UANodeSet2Encoder::encodeUaDataTypeElements(displayName, description, references, extensions, c);
        });
}

Status UaNodeSet2Exporter::exportView(const NodeId& nodeId, const QualifiedName& browseName, unsigned int writeMask,
                                      const NodeId& parent, const LocalizedText& displayName,
                                      const LocalizedText& description, const References& references,
                                      const Extensions& extensions, bool containsNoLoops,
                                      unsigned char eventNotifier) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, nullptr), "UAView", c,
        [&]() {
            return UANodeSet2Encoder::encodeUaViewAttributes(nodeId, browseName, writeMask, parent, containsNoLoops,
                                                             eventNotifier, c);
        },
        [&]() { return UANodeSet2Encoder::encodeUaViewElements(displayName, description, references, extensions, c); });
}

// ---------------------------------------------------------------- the node pass

Status UaNodeSet2Exporter::exportNode(const ObjectPointer<BaseNode>& node) {
    const unsigned int nodeClass = static_cast<unsigned int>(node->getNodeClass());
    const NodeId nodeId(node->getNodeId());
    const QualifiedName browseName(node->getBrowseName());
    const unsigned int writeMask = node->getWriteMask();
    const LocalizedText displayName(node->getDisplayName());
    const LocalizedText description(node->getDescription());
    NodeId parent;
    if (nodeClass == 1 || nodeClass == 2 || nodeClass == 4 || nodeClass == 128) {
        const References up = referencesOf(*node, cInverse, cAggregates, 1);
        if (!up.empty() && up[0].getNodeId() != nullptr) parent = up[0].getNodeId()->getNodeId();
    }
    const References references = referencesOf(*node, cBoth, cReferences, cNoLimit);
    Extensions extensions;
    node->getExtensions(extensions);
    BaseNode* raw = node.get();
    switch (nodeClass) {
    case 1: {
        Object* object = dynamic_cast<Object*>(raw);
        if (object == nullptr) return cGood;
        return exportObject(nodeId, browseName, writeMask, parent, displayName, description, references, extensions,
                            object->getEventNotifier());
    }
    case 2: {
        Variable* variable = dynamic_cast<Variable*>(raw);
        if (variable == nullptr) return cGood;
        const IDataValue* dataValue = variable->getDataValue();
        const IValue* value = dataValue != nullptr ? dataValue->getValue() : nullptr;
        const INodeId* dataType = variable->getDataType();
        return exportVariable(nodeId, browseName, writeMask, parent, displayName, description, references,
                              extensions, variable->getAccessLevel(), variable->getValueRank(),
                              dataType != nullptr ? NodeId(dataType) : NodeId(), variable->getArrayDimensions(),
                              variable->getMinimumSamplingInterval(), variable->getIsHistorizing(), value);
    }
    case 4: {
        Method* method = dynamic_cast<Method*>(raw);
        if (method == nullptr) return cGood;
        return exportMethod(nodeId, browseName, writeMask, parent, displayName, description, references, extensions,
                            method->getExecutable());
    }
    case 8: {
        ObjectType* type = dynamic_cast<ObjectType*>(raw);
        if (type == nullptr) return cGood;
        return exportObjectType(nodeId, browseName, writeMask, displayName, description, references, extensions,
                                type->getIsAbstract());
    }
    case 16: {
        VariableType* type = dynamic_cast<VariableType*>(raw);
        if (type == nullptr) return cGood;
        const IDataValue* dataValue = type->getDataValue();
        const IValue* value = dataValue != nullptr ? dataValue->getValue() : nullptr;
        const INodeId* dataType = type->getDataType();
        return exportVariableType(nodeId, browseName, writeMask, displayName, description, references, extensions,
                                  type->getIsAbstract(), type->getValueRank(),
                                  dataType != nullptr ? NodeId(dataType) : NodeId(), type->getArrayDimensions(),
                                  value);
    }
    case 32: {
        ReferenceType* type = dynamic_cast<ReferenceType*>(raw);
        if (type == nullptr) return cGood;
        const ILocalizedText* inverse = type->getInverseName();
        return exportReferenceType(nodeId, browseName, writeMask, displayName, description, references, extensions,
                                   type->getIsAbstract(), type->getIsSymmetric(),
                                   inverse != nullptr ? LocalizedText(inverse) : LocalizedText());
    }
    case 64: {
        DataType* type = dynamic_cast<DataType*>(raw);
        if (type == nullptr) return cGood;
        return exportDataType(nodeId, browseName, writeMask, displayName, description, references, extensions,
                              type->getIsAbstract());
    }
    case 128: {
        View* view = dynamic_cast<View*>(raw);
        if (view == nullptr) return cGood;
        return exportView(nodeId, browseName, writeMask, parent, displayName, description, references, extensions,
                          view->getContainsNoLoops(), view->getEventNotifier());
    }
    default:
        return cGood;
    }
}

Status UaNodeSet2Exporter::exportNodes() {
    if (m_context.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    for (const ObjectPointer<BaseNode>& node : m_nodes) {
        if (node.get() == nullptr) continue;
        const Status result = exportNode(node);
        if (result == cGood || result == EnumModelDesignerStatus_BadAlreadyExported) continue;
        tearDownWriter();
        return result;
    }
    tearDownWriter();
    const Status result = writeTargetFile();
    if (result != cGood) {
        tearDownWriter();
        std::remove(m_outputFile.c_str());
    }
    return result;
}

// ---------------------------------------------------------------- the end of an export

Status UaNodeSet2Exporter::waitForEnd() { return waitForEnd(std::function<bool()>()); }

Status UaNodeSet2Exporter::waitForEnd(const std::function<bool()>& giveUp) {
    // The event resets itself: the one signal that ends the wait is consumed by it.
    bool ended = false;
    while (giveUp && !ended) {
        ended = m_end.waitFor(cGiveUpSliceMs);
        if (ended || !giveUp()) continue;
        std::string temp;
        {
            std::lock_guard<std::mutex> guard(m_endLock);
            if (!m_claimed) {
                m_abandoned = true;
                temp.swap(m_tempOutputFile);
            }
        }
        // The application completed its part already: the export's own writing ends without it.
        if (temp.empty()) break;
        /* The application may still write its nodes into the open document;
         * they land in a file without a name. The name is forgotten, so this
         * exporter never deletes a later export's file. */
        std::remove(temp.c_str());
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport,
                      "nodeset2/UaNodeSet2Exporter", "Export abandoned: the application did not complete its nodes in time");
        return ModelDesignerStatus_BadInternalError;
    }
    if (!ended) m_end.waitFor(NaltoUtil::Event::Infinite);
    return m_customResult.load();
}

bool UaNodeSet2Exporter::claimEnd() {
    std::lock_guard<std::mutex> guard(m_endLock);
    if (m_abandoned) return false;
    m_claimed = true;
    return true;
}

bool UaNodeSet2Exporter::isAbandoned() const {
    std::lock_guard<std::mutex> guard(m_endLock);
    return m_abandoned;
}

// ---------------------------------------------------------------- the document

void UaNodeSet2Exporter::customErrorFunction(void*, const char*, ...) {}

Status UaNodeSet2Exporter::setupWriter(const std::string& fileName) {
    if (m_context.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    /* libxml2's handler is shared with every other user of libxml2 in the
     * process: remember the one in force and put it back afterwards, and
     * never tear libxml2's parser state down (xmlCleanupParser) under
     * another user's feet. */
    if (!m_handlerInstalled) {
        m_previousErrorFunc = xmlGenericError;
        m_previousErrorContext = xmlGenericErrorContext;
        m_handlerInstalled = true;
    }
    xmlSetGenericErrorFunc(this, &UaNodeSet2Exporter::customErrorFunction);
    XmlText name;
    Status result = name.set(fileName);
    xmlTextWriterPtr writer = nullptr;
    if (result == cGood) {
        writer = xmlNewTextWriterFilename(name.get(), 0);
        if (writer == nullptr) result = ModelDesignerStatus_BadFileOpenError;
    }
    if (result == cGood && (xmlTextWriterSetIndent(writer, 1) < 0 ||
                            xmlTextWriterSetIndentString(writer, X("    ")) < 0 ||
                            xmlTextWriterWriteRaw(writer, X(cDeclaration)) < 0)) {
        xmlTextWriterEndDocument(writer);
        xmlFreeTextWriter(writer);
        writer = nullptr;
        result = ModelDesignerStatus_BadInternalError;
    }
    if (result != cGood) {
        xmlSetGenericErrorFunc(m_previousErrorContext, m_previousErrorFunc);
        m_handlerInstalled = false;
        return result;
    }
    if (m_context->getWriter() != nullptr) xmlFreeTextWriter(m_context->getWriter());
    m_context->setWriter(writer);
    return cGood;
}

Status UaNodeSet2Exporter::tearDownWriter() {
    if (m_context.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    xmlTextWriterPtr writer = m_context->getWriter();
    if (writer != nullptr) {
        xmlTextWriterEndDocument(writer);
        xmlFreeTextWriter(writer);
        m_context->setWriter(nullptr);
    }
    if (m_handlerInstalled) {
        xmlSetGenericErrorFunc(m_previousErrorContext, m_previousErrorFunc);
        m_handlerInstalled = false;
    }
    return cGood;
}

Status UaNodeSet2Exporter::writeUaNodeSetStartElement() {
    if (m_context.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    xmlTextWriterPtr writer = m_context->getWriter();
    if (writer == nullptr || xmlTextWriterStartElement(writer, X("UANodeSet")) < 0 ||
        xmlTextWriterWriteAttribute(writer, X("xmlns:xsi"), X(cSchemaInstanceNamespace)) < 0 ||
        xmlTextWriterWriteAttribute(writer, X("xmlns"), X(cNodeSetNamespace)) < 0 ||
        xmlTextWriterWriteAttribute(writer, X("xmlns:xsd"), X(cSchemaNamespace)) < 0 ||
        xmlTextWriterWriteAttribute(writer, X("xsi:schemaLocation"), X(cNodeSetNamespace)) < 0)
        return ModelDesignerStatus_BadInternalError;
    return cGood;
}

Status UaNodeSet2Exporter::writeNamespaceTable() {
    if (m_context.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    xmlTextWriterPtr writer = m_context->getWriter();
    if (writer == nullptr) return cGood;
    std::map<unsigned short, unsigned short> fileToServer;
    for (const auto& entry : m_context->getNamespaceTranslationHandle()) fileToServer[entry.second] = entry.first;
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ObjectPointer<StringTable> table = root.get() != nullptr ? root->getNamespaces() : ObjectPointer<StringTable>();
    if (table.get() == nullptr) return ModelDesignerStatus_BadInternalError;
    if (xmlTextWriterStartElement(writer, X("NamespaceUris")) < 0) return ModelDesignerStatus_BadInternalError;
    for (const auto& entry : fileToServer) {
        if (entry.second == 0) continue;
        std::string uri;
        if (!isGood(table->getEntry(entry.second, uri))) return ModelDesignerStatus_BadInternalError;
        if (xmlTextWriterStartElement(writer, X("Uri")) < 0) return ModelDesignerStatus_BadInternalError;
        const Status result = UaEncoderSupport::encodeString(uri, m_context);
        if (result != cGood) return result;
        if (xmlTextWriterEndElement(writer) < 0) return ModelDesignerStatus_BadInternalError;
    }
    return xmlTextWriterEndElement(writer) < 0 ? ModelDesignerStatus_BadInternalError : cGood;
}

Status UaNodeSet2Exporter::writeAliasTable(bool force) {
    if (m_context.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    xmlTextWriterPtr writer = m_context->getWriter();
    if (writer == nullptr) return ModelDesignerStatus_BadInternalError;
    const EncoderContext::AliasMap aliases = m_context->getAliasMapHandle();
    if (aliases.empty() && !force) return cGood;
    if (xmlTextWriterStartElement(writer, X("Aliases")) < 0) return ModelDesignerStatus_BadInternalError;
    for (const auto& entry : aliases) {
        if (xmlTextWriterStartElement(writer, X("Alias")) < 0) return ModelDesignerStatus_BadInternalError;
        XmlText name;
        Status result = name.set(entry.second);
        if (result != cGood) return result;
        if (xmlTextWriterWriteAttribute(writer, X("Alias"), X(name.get())) < 0)
            return ModelDesignerStatus_BadInternalError;
        result = UaEncoderSupport::encodeNodeId(entry.first, m_context, false);
        if (result != cGood) return result;
        if (xmlTextWriterEndElement(writer) < 0) return ModelDesignerStatus_BadInternalError;
    }
    return xmlTextWriterEndElement(writer) < 0 ? ModelDesignerStatus_BadInternalError : cGood;
}

namespace {

// Whether the reader stands on the element of that local name in the UANodeSet namespace.
bool isNodeSetElement(xmlTextReaderPtr reader, const char* localName) {
    const xmlChar* name = xmlTextReaderConstLocalName(reader);
    const xmlChar* uri = xmlTextReaderConstNamespaceUri(reader);
    return name != nullptr && uri != nullptr && xmlStrcmp(name, X(localName)) == 0 &&
           xmlStrcmp(uri, X(cNodeSetNamespace)) == 0;
}

// The element the reader stands on, with its attributes (namespace declarations included).
Status copyElement(xmlTextReaderPtr reader, xmlTextWriterPtr writer, int& depth) {
    const xmlChar* name = xmlTextReaderConstName(reader);
    if (name == nullptr) return ModelDesignerStatus_BadInternalError;
    const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
    if (xmlTextWriterStartElement(writer, name) < 0) return ModelDesignerStatus_BadInternalError;
    if (xmlTextReaderHasAttributes(reader) == 1) {
        int moved = xmlTextReaderMoveToFirstAttribute(reader);
        while (moved == 1) {
            const xmlChar* attributeName = xmlTextReaderConstName(reader);
            const xmlChar* value = xmlTextReaderConstValue(reader);
            if (attributeName == nullptr || value == nullptr ||
                xmlTextWriterWriteAttribute(writer, attributeName, value) < 0)
                return ModelDesignerStatus_BadInternalError;
            moved = xmlTextReaderMoveToNextAttribute(reader);
        }
        if (moved < 0) return ModelDesignerStatus_BadInternalError;
    }
    if (empty) return xmlTextWriterEndElement(writer) < 0 ? ModelDesignerStatus_BadInternalError : cGood;
    if (++depth > UaNodeSet2Exporter::cMaxCopyDepth) return ModelDesignerStatus_BadInternalError;
    return cGood;
}

}  // namespace

Status UaNodeSet2Exporter::writeTargetFile() {
    Status result = setupWriter(m_outputFile);
    XmlText name;
    if (result == cGood) result = name.set(m_tempOutputFile);
    xmlTextReaderPtr reader = nullptr;
    if (result == cGood) {
        xmlInitParser();
        // No network and no entity expansion: the file is ours, but still read as any file.
        reader = xmlReaderForFile(name.get(), nullptr, XML_PARSE_NONET);
        if (reader == nullptr) result = ModelDesignerStatus_BadFileOpenError;
    }
    if (result == cGood) {
        xmlTextWriterPtr writer = m_context->getWriter();
        bool namespacesReplaced = false;
        bool aliasesReplaced = false;
        int depth = 0;
        int read = xmlTextReaderRead(reader);
        while (result == cGood && read == 1) {
            const int type = xmlTextReaderNodeType(reader);
            bool skipped = false;
            if (type == 1) {
                if (!namespacesReplaced && isNodeSetElement(reader, "NamespaceUris")) {
                    result = writeNamespaceTable();
                    namespacesReplaced = skipped = true;
                } else if (!aliasesReplaced && isNodeSetElement(reader, "Aliases")) {
                    result = writeAliasTable(false);
                    aliasesReplaced = skipped = true;
                } else {
                    result = copyElement(reader, writer, depth);
                }
            } else if (type == 15) {
                --depth;
                if (xmlTextWriterEndElement(writer) < 0) result = ModelDesignerStatus_BadInternalError;
            } else if (type == 3 || type == 8) {
                const xmlChar* value = xmlTextReaderConstValue(reader);
                if (value == nullptr ||
                    (type == 3 ? xmlTextWriterWriteString(writer, value) : xmlTextWriterWriteComment(writer, value)) <
                        0)
                    result = ModelDesignerStatus_BadInternalError;
            } else if (type != 13 && type != 14) {
                result = ModelDesignerStatus_BadInternalError;
            }
            if (result != cGood) break;
            // After a replaced table the reader already stands on the node that follows it.
            read = skipped ? xmlTextReaderNext(reader) : xmlTextReaderRead(reader);
        }
        if (result == cGood && read < 0) result = ModelDesignerStatus_BadInternalError;
    }
    tearDownWriter();
    if (reader != nullptr) {
        xmlTextReaderClose(reader);
        xmlFreeTextReader(reader);
    }
    std::remove(m_tempOutputFile.c_str());
    return result;
}

}  // namespace NodeSet2Export
}  // namespace Server
}  // namespace Velquin
