/*
 * Writes the nodes of chosen namespaces into a NodeSet2 XML file in two passes. The first pass
 * writes a header with provisional tables and then the nodes into a temporary file, while the
 * shared EncoderContext gathers the namespaces and aliases they use. The second pass streams that
 * file into the target and puts the completed tables in place of the provisional ones. beginExport
 * has to succeed before nodes are written, and exportNodes adds the collected nodes and starts the
 * second pass. A caller blocks in waitForEnd meanwhile, and m_endLock decides whether the export
 * is completed or abandoned.
 */
#include "nodeset2/UaNodeSet2Exporter.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <cstdio>
#include <map>

#include "api/server/addressspaceroot.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "api/server/exportcustomnodes.h"
#include "api/server/method.h"
#include "api/server/nodeclasses.h"
#include "api/server/nodetwins.h"
#include "api/server/variable.h"
#include "api/values/stringtable.h"
#include "capi/QxHandles.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "core/server/qxnodeshape.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervariabletype.h"
#include "nodeset2/UaEncoderSupport.h"
#include "nodeset2/UaTypesEncoderShared.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Export {

namespace {

typedef tagEnumModelDesignerStatus StatusUaNodeSet2Exporter;
const StatusUaNodeSet2Exporter cGoodUaNodeSet2Exporter = ModelDesignerStatus_Good;

const char* const cNodeSetNamespace = "http://opcfoundation.org/UA/2011/03/UANodeSet.xsd";
const char* const cSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
const char* const cSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
/* The declaration is written as it stands rather than through
 * xmlTextWriterStartDocument: the document is UTF-8 already, and libxml2
 * would put a converter for the named encoding between the writer and the
 * file, which it loses when one of its own allocations fails. */
const char* const cDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Only zero counts as good here, so a lookup that ends with a status other than plain success is
// handled as failed, even if its severity is not bad.
bool isGoodUaNodeSet2Exporter(tagEnumStatusCode status) { return static_cast<unsigned int>(status) == 0; }
// Both casts change the type alone: no bytes are converted and no ownership moves. What goes to
// libxml2 this way has to be UTF-8 already.
const xmlChar* XmlChars(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const char* C(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

/* The text of a file name for libxml2; the copy is freed at scope end. */
class XmlTextUaNodeSet2Exporter {
public:
    XmlTextUaNodeSet2Exporter() : m_text(nullptr) {}
    ~XmlTextUaNodeSet2Exporter() {
        // The buffer is released with libxml2's own deallocator, so what set() stores here must
        // come from the matching allocator.
        if (m_text != nullptr) xmlFree(m_text);
    }
    // Two copies would free the same buffer, hence no copying. The pointer from get() is good only
    // while this object lives.
    XmlTextUaNodeSet2Exporter(const XmlTextUaNodeSet2Exporter&) = delete;
    XmlTextUaNodeSet2Exporter& operator=(const XmlTextUaNodeSet2Exporter&) = delete;
    StatusUaNodeSet2Exporter set(const std::string& text) { return UaEncoderSupport::convertInput(&m_text, text); }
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
    // No iterator reads as no references, not as an error, so the node is still exported.
    if (iterator.get() == nullptr) return out;
    while (!iterator->isEnd() && out.size() < limit) {
        const IReferenceDescription* current = iterator->getReferenceDescription();
        // A description without a core handle is left out, yet the iterator moves on in either
        // case; moving only after a push would loop forever on such an entry. The limit counts the
        // kept descriptions.
        if (current != nullptr && current->getInternHandle() != nullptr) out.push_back(ReferenceDescription(current));
        iterator->moveNext();
    }
    return out;
}

/* What a variable and a variable type declare of their values: DataType,
 * ValueRank and ArrayDimensions, copied from the core node in one hold of
 * the lifetime lock, under which its setters store them. Read one by one
 * through the node's getters, a change between two reads would give a rank
 * that the dimensions written beside it disagree with; and the DataType view
 * is the node's own record, whose text a change frees. */
struct ShapeUaNodeSet2Exporter {
    NodeId dataType;
    // -1 is the OPC UA rank of a scalar; it stands only until the node's own rank is copied in.
    int valueRank = -1;
    UaNodeSet2Exporter::Dimensions dimensions;
};

// Good with out filled; BadOutOfMemory; BadInvalidArgument for a handle of no variable or variable type.
StatusUaNodeSet2Exporter shapeOfUaNodeSet2Exporter(void* core, ShapeUaNodeSet2Exporter& out) {
    // The handle is tried as a variable first and as a variable type only if that fails. Past the
    // check exactly one of the two pointers is set, which is why testing variable alone picks the
    // right one below.
    QxServerVariable* variable = QxHandles::as<QxServerVariable>(core);
    QxServerVariableType* type = variable == nullptr ? QxHandles::as<QxServerVariableType>(core) : nullptr;
    if (variable == nullptr && type == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    NodeIdStruct dataType;
    QxNodeShape shape;
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        const NodeIdStruct* held = variable != nullptr ? variable->getDataTypeHandle_API() : type->getDataTypeHandle_API();
        // The DataType is copied into a local record because the held pointer is the node's own
        // and may change once the lock is gone. The early return for a failed copy also releases
        // the lock, as the guard ends with the block.
        tagEnumStatusCode status = dataType.set(*held);
        if (!QxStatusIsBad(status)) status = variable != nullptr ? variable->getShape(shape) : type->getShape(shape);
        if (QxStatusIsBad(status)) return ModelDesignerStatus_BadOutOfMemory;
    }
    InnerNodeId view;
    view.initInner(&dataType);
    out.dataType = NodeId(view);
    out.valueRank = shape.rank();
    // A node without dimensions leaves the list as it came in, empty for a fresh record, and the
    // lengths pointer is not used at all.
    if (shape.dimensionCount() > 0)
        out.dimensions.assign(shape.lengths(), shape.lengths() + shape.dimensionCount());
    return cGoodUaNodeSet2Exporter;
}

// These two are values of the OPC UA BrowseDirection enumeration, in which 0 is forward;
// referencesOf casts them.
const unsigned int cInverse = 1;
const unsigned int cBoth = 2;
// Numeric ids in namespace 0, where referencesOf places them. References is the root of the
// reference types, so with subtypes included it matches every reference, while Aggregates covers
// component and property links only.
const unsigned int cReferencesUaNodeSet2Exporter = 31;
const unsigned int cAggregates = 44;
// The largest size_t, so the size check in referencesOf does not end the walk before the iterator
// does.
const size_t cNoLimit = static_cast<size_t>(-1);
// Without this bound a deeply nested value could pass the encoders in the first pass and fail only
// in copyElement, after all nodes were written. The 8 levels are kept for the elements that
// enclose the markup.
static_assert(UaEncoderSupport::cMaxMarkupDepth + 8 <= UaNodeSet2Exporter::cMaxCopyDepth,
              "markup the encoders take must fit the copy with the elements around it");

}  // namespace

UaNodeSet2Exporter::UaNodeSet2Exporter()
    : m_customResult(cGoodUaNodeSet2Exporter), m_previousErrorFunc(nullptr), m_previousErrorContext(nullptr), m_handlerInstalled(false) {
    // The event has to exist before anyone waits on it. The result starts as Good, so a failure
    // must be stored before the event is signalled.
    m_end.create(false, false);
}

ObjectPointer<UaNodeSet2Exporter> UaNodeSet2Exporter::create() {
    return ObjectPointer<UaNodeSet2Exporter>(new UaNodeSet2Exporter());
}

UaNodeSet2Exporter::~UaNodeSet2Exporter() {
    // An export that ended early may still have its document open. Closing it comes before the
    // removal below, since Windows does not delete an open file, and it also puts libxml2's error
    // handler back.
    if (m_context.get() != nullptr && m_context->getWriter() != nullptr) tearDownWriter();
    std::string temp;
    {
        std::lock_guard<std::mutex> guard(m_endLock);
        // Read under the lock because waitForEnd empties the name when it abandons the export, in
        // which case nothing is removed here. After a completed second pass the file is gone
        // already and the failed removal is ignored.
        temp = m_tempOutputFile;
    }
    if (!temp.empty()) std::remove(temp.c_str());
}

StatusUaNodeSet2Exporter UaNodeSet2Exporter::run(AddressSpaceRoot& root, const std::vector<std::string>& namespaceUris,
                               const std::string& fileName, const Extensions& extensions,
                               const std::function<bool()>& giveUp) {
    ObjectPointer<UaNodeSet2Exporter> exporter = create();
    // Namespaces, file name and extensions must be set before beginExport, which reads all three
    // while it collects the nodes and writes the header.
    exporter->setNamespaces(namespaceUris);
    exporter->setOutputFile(fileName);
    exporter->setGlobalExtensions(extensions);
    const StatusUaNodeSet2Exporter begun = exporter->beginExport();
    // Returning here matters: no transaction has been handed out yet, so nothing would signal the
    // end and a wait would not finish.
    if (begun != cGoodUaNodeSet2Exporter) return begun;
    // The application's own nodes come in through this transaction. This function does not call
    // exportNodes itself; it only waits for the end and passes on the stored result.
    root.handleExportCustomNodes(
        ObjectPointer<ExportCustomNodesTransaction>(new ExportCustomNodesTransaction(exporter.get())));
    return exporter->waitForEnd(giveUp);
}

void UaNodeSet2Exporter::setOutputFile(const std::string& name) {
    m_outputFile = name;
    // The first pass writes beside the target, for example "plant.xml.temp" for "plant.xml". Both
    // files exist together during the second pass, so they need different names.
    m_tempOutputFile = name + ".temp";
}

// ---------------------------------------------------------------- the export's steps

StatusUaNodeSet2Exporter UaNodeSet2Exporter::beginExport() {
    m_context = EncoderContext::create();
    // The context hears of namespace 0 first, then of the exported namespaces in the caller's
    // order, and during the node pass of further ones that data types bring in.
    m_context->addNamespace(0);
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ObjectPointer<StringTable> table = root.get() != nullptr ? root->getNamespaces() : ObjectPointer<StringTable>();
    for (const std::string& uri : m_namespaces) {
        unsigned short index = 0;
        // A URI the server does not know falls back to index 0, which is registered already and
        // gets no Uri element. The refusal comes from collectNodes, which hands the URIs
        // themselves to the core.
        if (table.get() != nullptr && !isGoodUaNodeSet2Exporter(table->getIndex(uri, index))) index = 0;
        m_context->addNamespace(index);
    }
    // Nodes are collected before the writer is set up, so an empty namespace list or an unknown
    // namespace fails without creating a file. The remaining steps follow the order of the
    // document: root element, namespaces, aliases, extensions.
    StatusUaNodeSet2Exporter result = collectNodes();
    if (result == cGoodUaNodeSet2Exporter) result = setupWriter(m_tempOutputFile);
    if (result == cGoodUaNodeSet2Exporter) result = writeUaNodeSetStartElement();
    if (result == cGoodUaNodeSet2Exporter) result = writeNamespaceTable();
    // Forced, so that an Aliases element exists even while no alias is known. The second pass
    // writes the real table where it meets this element; without it the collected aliases would
    // have no place in the target.
    if (result == cGoodUaNodeSet2Exporter) result = writeAliasTable(true);
    if (result == cGoodUaNodeSet2Exporter) {
        // Cleared first so that a text found afterwards belongs to the file's extensions, which is
        // what the log record says.
        m_context->clearUnwritable();
        result = UANodeSet2Encoder::encodeListOfExtensions(m_extensions, m_context);
        if (result != cGoodUaNodeSet2Exporter && !m_context->getUnwritable().empty())
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::ModelDesignerImport,
                          "nodeset2/UaNodeSet2Exporter",
                          "Export refused: the file's own extensions: " + m_context->getUnwritable());
    }
    // A header that could not be written leaves neither a writer nor a half-written file behind.
    if (result != cGoodUaNodeSet2Exporter && m_context->getWriter() != nullptr) {
        tearDownWriter();
        std::remove(m_tempOutputFile.c_str());
    }
    return result;
}

StatusUaNodeSet2Exporter UaNodeSet2Exporter::collectNodes() {
    if (m_namespaces.empty()) return ModelDesignerStatus_BadInvalidArgument;
    m_nodes.clear();
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    if (root.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    // The array only borrows the character pointers of m_namespaces, so that list must stay
    // unchanged until the call returns. The array itself is freed right after it, before the
    // status is looked at, so no return path leaks it.
    const char** uris = static_cast<const char**>(QxAllocateMemory(sizeof(const char*) * m_namespaces.size()));
    if (uris == nullptr) return ModelDesignerStatus_BadOutOfMemory;
    for (size_t i = 0; i < m_namespaces.size(); ++i) uris[i] = m_namespaces[i].c_str();
    void** cores = nullptr;
    unsigned long long count = 0;
    const unsigned int status =
        QxSAddressSpaceRootGetNodesFromNamespaces(root->getCoreHandle(), uris, m_namespaces.size(), &cores, &count);
    QxFreeMemory(static_cast<void*>(uris));
    // The top bit marks a bad OPC UA status; an uncertain one goes on as a success. Nodes that
    // come back along with a failure are still handed to adoptAll, but not kept in m_nodes.
    if ((status & 0x80000000u) != 0) {
        if (cores != nullptr) NodeTwins::adoptAll<BaseNode>(cores, count, false);
        return status == 0x803E0000u ? ModelDesignerStatus_BadNamespaceUnknown : ModelDesignerStatus_BadInternalError;
    }
    m_nodes = NodeTwins::adoptAll<BaseNode>(cores, count, true);
    return cGoodUaNodeSet2Exporter;
}

// Compares URIs, not indexes: the node's server index is turned back into its URI, which must
// equal one of the exported ones exactly. An index the server table cannot resolve counts as a
// mismatch too, as does a server without a table.
StatusUaNodeSet2Exporter UaNodeSet2Exporter::checkNamespaces(const NodeId& nodeId) const {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ObjectPointer<StringTable> table = root.get() != nullptr ? root->getNamespaces() : ObjectPointer<StringTable>();
    std::string uri;
    if (table.get() == nullptr || !isGoodUaNodeSet2Exporter(table->getEntry(nodeId.getNamespaceIndex(), uri)))
        return EnumModelDesignerStatus_BadUriMismatch;
    for (const std::string& exported : m_namespaces)
        if (exported == uri) return cGoodUaNodeSet2Exporter;
    return EnumModelDesignerStatus_BadUriMismatch;
}

StatusUaNodeSet2Exporter UaNodeSet2Exporter::collectNamespacesAndAliases_Common(const References& references, Context context) {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    for (const ReferenceDescription& reference : references) {
        const INodeId* type = reference.getReferenceTypeId();
        // Aliases are made for reference types of namespace 0 only; a type from elsewhere is
        // passed over here, as is one whose node is not found.
        if (type == nullptr || type->getNamespaceIndex() != 0 || root.get() == nullptr) continue;
        ObjectPointer<BaseNode> node = root->getNode(type);
        if (node.get() == nullptr) continue;
        // 32 is the node class ReferenceType. Any other class under a reference type id means the
        // address space contradicts itself, and the node is refused. Otherwise the browse name
        // becomes the alias, for example Organizes for i=35.
        if (static_cast<unsigned int>(node->getNodeClass()) != 32) return ModelDesignerStatus_BadInternalError;
        const StatusUaNodeSet2Exporter result = context->addAlias(NodeId(type), node->getBrowseName()->getName());
        if (result != cGoodUaNodeSet2Exporter) return result;
    }
    return cGoodUaNodeSet2Exporter;
}

StatusUaNodeSet2Exporter UaNodeSet2Exporter::collectNamespacesAndAliases_DataType(const NodeId& dataType, Context context) {
    // The namespace is registered even when it is not among the exported ones; otherwise the file
    // would use an index its own table does not list. An alias follows only for namespace 0, for
    // example Double for i=11.
    context->addNamespace(dataType.getNamespaceIndex());
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    if (dataType.getNamespaceIndex() != 0 || root.get() == nullptr) return cGoodUaNodeSet2Exporter;
    ObjectPointer<BaseNode> node = root->getNode(&dataType);
    if (node.get() == nullptr) return cGoodUaNodeSet2Exporter;
    // 64 is the node class DataType. A missing node merely goes without an alias, but an existing
    // node of another class stops the export of this one.
    if (static_cast<unsigned int>(node->getNodeClass()) != 64) return ModelDesignerStatus_BadDataTypeInvalid;
    return context->addAlias(dataType, node->getBrowseName()->getName());
}

StatusUaNodeSet2Exporter UaNodeSet2Exporter::prepare(const NodeId& nodeId, const References& references, const NodeId* dataType) {
    // The namespace check comes first so that a node refused by it is not entered in m_exported.
    // The data type is null for the classes that have none.
    StatusUaNodeSet2Exporter result = checkNamespaces(nodeId);
    if (result == cGoodUaNodeSet2Exporter) result = bookkeeping(nodeId, references, m_context);
    if (result == cGoodUaNodeSet2Exporter && dataType != nullptr) result = collectNamespacesAndAliases_DataType(*dataType, m_context);
    return result;
}

StatusUaNodeSet2Exporter UaNodeSet2Exporter::bookkeeping(const NodeId& nodeId, const References& references, Context context) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    // The insertion is also the duplicate test. The id is entered before the element is written,
    // so it stays taken even if encoding fails later. A node the application wrote first is
    // thereby skipped when exportNodes meets it again.
    if (!m_exported.insert(nodeId).second) return EnumModelDesignerStatus_BadAlreadyExported;
    return collectNamespacesAndAliases_Common(references, context);
}

namespace {
// The element name and NodeId of a node, for a log record: the NodeId escaped and cut.
std::string describeNode(const char* name, const NodeId& nodeId) {
    return std::string(name) + " " + NaltoUtil::boundedEscapedText(nodeId.toString(), 200);
}

/* The element of one node: opened, attributes, elements, closed. A text of
 * it that XML cannot carry refuses the node (and the export, see
 * exportNodes), with an Error record naming the node; a display text
 * written with U+FFFD is a Warning record naming it. */
template <class Attributes, class Elements>
StatusUaNodeSet2Exporter nodeElement(StatusUaNodeSet2Exporter prepared, const char* name, const NodeId& nodeId,
                                     const UaNodeSet2Exporter::Context& context, Attributes attributes,
                                     Elements elements) {
    // Runs on both ways out, after a refused preparation and after the encoding. With no recorded
    // text it does nothing, so failures of other kinds, such as a duplicate, are told by the
    // status alone.
    const auto reportUnwritable = [&]() {
        if (context->getUnwritable().empty()) return;
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::ModelDesignerImport,
                      "nodeset2/UaNodeSet2Exporter",
                      "Export of " + describeNode(name, nodeId) + " refused: " + context->getUnwritable() +
                          "; the file would hold another node or value, so the export fails");
        context->clearUnwritable();
    };
    // The preparation refuses an alias name XML cannot carry (EncoderContext::addAlias).
    if (prepared != cGoodUaNodeSet2Exporter) {
        reportUnwritable();
        return prepared;
    }
    // Both calls drop what earlier nodes may have left, so that the records written below name
    // this node's texts only.
    context->clearUnwritable();
    context->takeReplaced();
    // The order is bound by the XML writer, which takes attributes only while the start tag is
    // still open: attributes first, then the child elements, then the end.
    StatusUaNodeSet2Exporter result = UANodeSet2Encoder::startNodeElement(name, context);
    if (result == cGoodUaNodeSet2Exporter) result = attributes();
    if (result == cGoodUaNodeSet2Exporter) result = elements();
    if (result == cGoodUaNodeSet2Exporter) result = UANodeSet2Encoder::endNodeElement(context);
    reportUnwritable();
    const std::string replaced = context->takeReplaced();
    if (!replaced.empty())
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport,
                      "nodeset2/UaNodeSet2Exporter",
                      "Export of " + describeNode(name, nodeId) + ": its " + replaced +
                          " held characters XML 1.0 cannot carry, written as U+FFFD");
    return result;
}
}  // namespace

// ---------------------------------------------------------------- one node of each class

StatusUaNodeSet2Exporter UaNodeSet2Exporter::exportObject(const NodeId& nodeId, const QualifiedName& browseName,
                                        unsigned int writeMask, const NodeId& parent,
                                        const LocalizedText& displayName, const LocalizedText& description,
                                        const References& references, const Extensions& extensions,
                                        unsigned char eventNotifier) {
    const Context& c = m_context;
    // The functions for the other classes follow this pattern. The result of prepare is an
    // argument and so is complete before nodeElement begins, while the lambdas run inside it.
    // Capturing by reference works because nodeElement calls them before it returns.
    return nodeElement(
        prepare(nodeId, references, nullptr), "UAObject", nodeId, c,
        [&]() {
            return UANodeSet2Encoder::encodeUaObjectAttributes(nodeId, browseName, writeMask, parent, eventNotifier,
                                                               c);
        },
        [&]() { return UANodeSet2Encoder::encodeUaNodeElements(displayName, description, references, extensions, c); });
}

// Passing the data type to prepare registers its namespace and alias before the attributes that
// name it are encoded. The rank and the dimensions should come from one copy of the node, as
// exportNode takes them, and value may be null when the variable holds none.
StatusUaNodeSet2Exporter UaNodeSet2Exporter::exportVariable(const NodeId& nodeId, const QualifiedName& browseName,
                                          unsigned int writeMask, const NodeId& parent,
                                          const LocalizedText& displayName, const LocalizedText& description,
                                          const References& references, const Extensions& extensions,
                                          unsigned char accessLevel, int valueRank, const NodeId& dataType,
                                          const Dimensions& arrayDimensions, double minimumSamplingInterval,
                                          bool historizing, const IValue* value) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, &dataType), "UAVariable", nodeId, c,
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

// Only the executable flag is specific to a method. In OPC UA its arguments are property
// variables, nodes of their own, so they are not part of this element.
StatusUaNodeSet2Exporter UaNodeSet2Exporter::exportMethod(const NodeId& nodeId, const QualifiedName& browseName,
                                        unsigned int writeMask, const NodeId& parent,
                                        const LocalizedText& displayName, const LocalizedText& description,
                                        const References& references, const Extensions& extensions,
                                        bool executable) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, nullptr), "UAMethod", nodeId, c,
        [&]() {
            return UANodeSet2Encoder::encodeUaMethodAttributes(nodeId, browseName, writeMask, parent, executable, c);
        },
        [&]() { return UANodeSet2Encoder::encodeUaNodeElements(displayName, description, references, extensions, c); });
}

// Types take no parent argument: their place in the hierarchy is told by the references alone. The
// attribute encoder is the same one that exportDataType uses, as both add only the abstract flag.
StatusUaNodeSet2Exporter UaNodeSet2Exporter::exportObjectType(const NodeId& nodeId, const QualifiedName& browseName,
                                            unsigned int writeMask, const LocalizedText& displayName,
                                            const LocalizedText& description, const References& references,
                                            const Extensions& extensions, bool isAbstract) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, nullptr), "UAObjectType", nodeId, c,
        [&]() { return UANodeSet2Encoder::encodeUaTypeAttributes(nodeId, browseName, writeMask, isAbstract, c); },
        [&]() { return UANodeSet2Encoder::encodeUaNodeElements(displayName, description, references, extensions, c); });
}

// Declares data type, rank and dimensions as a variable does, so the data type goes through
// prepare here too. In place of access level, sampling interval and history flag it carries the
// abstract flag; the value may be null.
StatusUaNodeSet2Exporter UaNodeSet2Exporter::exportVariableType(const NodeId& nodeId, const QualifiedName& browseName,
                                              unsigned int writeMask, const LocalizedText& displayName,
                                              const LocalizedText& description, const References& references,
                                              const Extensions& extensions, bool isAbstract, int valueRank,
                                              const NodeId& dataType, const Dimensions& arrayDimensions,
                                              const IValue* value) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, &dataType), "UAVariableType", nodeId, c,
        [&]() {
            return UANodeSet2Encoder::encodeUaVariableTypeAttributes(nodeId, browseName, writeMask, isAbstract,
                                                                     valueRank, dataType, arrayDimensions, c);
        },
        [&]() {
            return UANodeSet2Encoder::encodeUaVariableTypeElements(displayName, description, references, extensions,
                                                                   value, c);
        });
}

// The two special properties part ways: symmetric is an attribute and goes into the first lambda,
// the inverse name is a localized text and is written among the elements.
StatusUaNodeSet2Exporter UaNodeSet2Exporter::exportReferenceType(const NodeId& nodeId, const QualifiedName& browseName,
                                               unsigned int writeMask, const LocalizedText& displayName,
                                               const LocalizedText& description, const References& references,
                                               const Extensions& extensions, bool isAbstract, bool symmetric,
                                               const LocalizedText& inverseName) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, nullptr), "UAReferenceType", nodeId, c,
        [&]() {
            return UANodeSet2Encoder::encodeUaReferenceTypeAttributes(nodeId, browseName, writeMask, isAbstract,
                                                                      symmetric, c);
        },
        [&]() {
            return UANodeSet2Encoder::encodeUaReferenceTypeElements(displayName, description, references, extensions,
                                                                    inverseName, c);
        });
}

// prepare gets no data type although the node is one itself: that argument is for the type of a
// node's values. The elements have an encoder of their own, unlike those of an object type.
StatusUaNodeSet2Exporter UaNodeSet2Exporter::exportDataType(const NodeId& nodeId, const QualifiedName& browseName,
                                          unsigned int writeMask, const LocalizedText& displayName,
                                          const LocalizedText& description, const References& references,
                                          const Extensions& extensions, bool isAbstract) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, nullptr), "UADataType", nodeId, c,
        [&]() { return UANodeSet2Encoder::encodeUaTypeAttributes(nodeId, browseName, writeMask, isAbstract, c); },
        [&]() {
            return UANodeSet2Encoder::encodeUaDataTypeElements(displayName, description, references, extensions, c);
        });
}

// Carries a parent like the instance classes, and both the loop flag and the event notifier go
// into the attributes.
StatusUaNodeSet2Exporter UaNodeSet2Exporter::exportView(const NodeId& nodeId, const QualifiedName& browseName, unsigned int writeMask,
                                      const NodeId& parent, const LocalizedText& displayName,
                                      const LocalizedText& description, const References& references,
                                      const Extensions& extensions, bool containsNoLoops,
                                      unsigned char eventNotifier) {
    const Context& c = m_context;
    return nodeElement(
        prepare(nodeId, references, nullptr), "UAView", nodeId, c,
        [&]() {
            return UANodeSet2Encoder::encodeUaViewAttributes(nodeId, browseName, writeMask, parent, containsNoLoops,
                                                             eventNotifier, c);
        },
        [&]() { return UANodeSet2Encoder::encodeUaViewElements(displayName, description, references, extensions, c); });
}

// ---------------------------------------------------------------- the node pass

StatusUaNodeSet2Exporter UaNodeSet2Exporter::exportNode(const ObjectPointer<BaseNode>& node) {
    // The numbers compared below are the bits of the OPC UA NodeClass enumeration, from 1 for
    // Object and 2 for Variable up to 128 for View.
    const unsigned int nodeClass = static_cast<unsigned int>(node->getNodeClass());
    NodeId nodeId;
    QualifiedName browseName;
    LocalizedText displayName, description;
    {
        // Copied under the lock their stores hold: a client or the model designer may rename the node meanwhile.
        ViewHold hold;
        nodeId = node->getNodeId();
        browseName = node->getBrowseName();
        displayName = node->getDisplayName();
        description = node->getDescription();
    }
    const unsigned int writeMask = node->getWriteMask();
    NodeId parent;
    // Type nodes keep an empty parent. One inverse Aggregates reference is enough, so the search
    // stops at the first. An object that is merely organized under a folder also keeps an empty
    // parent, because Organizes is no subtype of Aggregates.
    if (nodeClass == 1 || nodeClass == 2 || nodeClass == 4 || nodeClass == 128) {
        const References up = referencesOf(*node, cInverse, cAggregates, 1);
        if (!up.empty() && up[0].getNodeId() != nullptr) parent = up[0].getNodeId()->getNodeId();
    }
    // Both directions are taken, so the link to a parent outside the exported namespaces, which
    // has no element in this file, is still recorded at the child.
    const References references = referencesOf(*node, cBoth, cReferencesUaNodeSet2Exporter, cNoLimit);
    Extensions extensions;
    node->getExtensions(extensions);
    BaseNode* raw = node.get();
    switch (nodeClass) {
    case 1: {
        Object* object = dynamic_cast<Object*>(raw);
        // A node whose wrapper type does not fit its class is left out and reported as good, so
        // that the pass goes on with the next one. The other cases do the same.
        if (object == nullptr) return cGoodUaNodeSet2Exporter;
        return exportObject(nodeId, browseName, writeMask, parent, displayName, description, references, extensions,
                            object->getEventNotifier());
    }
    case 2: {
        Variable* variable = dynamic_cast<Variable*>(raw);
        if (variable == nullptr) return cGoodUaNodeSet2Exporter;
        const IDataValue* dataValue = variable->getDataValue();
        // A variable without a data value is exported with a null value rather than refused.
        const IValue* value = dataValue != nullptr ? dataValue->getValue() : nullptr;
        ShapeUaNodeSet2Exporter shape;
        // The shape is read from the core node in one piece instead of through the wrapper's
        // getters. A failure here is returned and ends the whole export, unlike the failed cast
        // above.
        const StatusUaNodeSet2Exporter copied = shapeOfUaNodeSet2Exporter(variable->getCoreHandle(), shape);
        if (copied != cGoodUaNodeSet2Exporter) return copied;
        return exportVariable(nodeId, browseName, writeMask, parent, displayName, description, references,
                              extensions, variable->getAccessLevel(), shape.valueRank, shape.dataType,
                              shape.dimensions, variable->getMinimumSamplingInterval(), variable->getIsHistorizing(),
                              value);
    }
    case 4: {
        Method* method = dynamic_cast<Method*>(raw);
        if (method == nullptr) return cGoodUaNodeSet2Exporter;
        return exportMethod(nodeId, browseName, writeMask, parent, displayName, description, references, extensions,
                            method->getExecutable());
    }
    case 8: {
        ObjectType* type = dynamic_cast<ObjectType*>(raw);
        if (type == nullptr) return cGoodUaNodeSet2Exporter;
        return exportObjectType(nodeId, browseName, writeMask, displayName, description, references, extensions,
                                type->getIsAbstract());
    }
    case 16: {
        VariableType* type = dynamic_cast<VariableType*>(raw);
        if (type == nullptr) return cGoodUaNodeSet2Exporter;
        const IDataValue* dataValue = type->getDataValue();
        // Null when the type declares no default value; it is then exported without one.
        const IValue* value = dataValue != nullptr ? dataValue->getValue() : nullptr;
        ShapeUaNodeSet2Exporter shape;
        const StatusUaNodeSet2Exporter copied = shapeOfUaNodeSet2Exporter(type->getCoreHandle(), shape);
        if (copied != cGoodUaNodeSet2Exporter) return copied;
        return exportVariableType(nodeId, browseName, writeMask, displayName, description, references, extensions,
                                  type->getIsAbstract(), shape.valueRank, shape.dataType, shape.dimensions, value);
    }
    case 32: {
        ReferenceType* type = dynamic_cast<ReferenceType*>(raw);
        if (type == nullptr) return cGoodUaNodeSet2Exporter;
        LocalizedText inverseName;
        {
            ViewHold hold;
            // The text is copied while the hold lasts, like the names at the top, and the hold is
            // released before the element is written. Without an inverse name the text stays
            // empty.
            const ILocalizedText* inverse = type->getInverseName();
            if (inverse != nullptr) inverseName = inverse;
        }
        return exportReferenceType(nodeId, browseName, writeMask, displayName, description, references, extensions,
                                   type->getIsAbstract(), type->getIsSymmetric(), inverseName);
    }
    case 64: {
        DataType* type = dynamic_cast<DataType*>(raw);
        if (type == nullptr) return cGoodUaNodeSet2Exporter;
        return exportDataType(nodeId, browseName, writeMask, displayName, description, references, extensions,
                              type->getIsAbstract());
    }
    case 128: {
        View* view = dynamic_cast<View*>(raw);
        if (view == nullptr) return cGoodUaNodeSet2Exporter;
        return exportView(nodeId, browseName, writeMask, parent, displayName, description, references, extensions,
                          view->getContainsNoLoops(), view->getEventNotifier());
    }
    default:
        // A class value outside the eight known ones is passed over without an error.
        return cGoodUaNodeSet2Exporter;
    }
}

StatusUaNodeSet2Exporter UaNodeSet2Exporter::exportNodes() {
    // Without a context beginExport has not run, and there is no document to add nodes to.
    if (m_context.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    // A node of the application's was refused for a text XML cannot carry: a file without it is not the export.
    if (m_context->anyUnwritable()) {
        // Only the document is closed here; the temporary file is removed by the destructor. The
        // target has not been opened yet.
        tearDownWriter();
        return ModelDesignerStatus_BadInvalidArgument;
    }
    for (const ObjectPointer<BaseNode>& node : m_nodes) {
        if (node.get() == nullptr) continue;
        const StatusUaNodeSet2Exporter result = exportNode(node);
        // A duplicate is no failure: the application has already exported its own form of that
        // node, and that element stands.
        if (result == cGoodUaNodeSet2Exporter || result == EnumModelDesignerStatus_BadAlreadyExported) continue;
        // Any other result ends the pass at once. The target is opened only in writeTargetFile, so
        // an existing file of that name is still unchanged at this point.
        tearDownWriter();
        return result;
    }
    // Has to come before the second pass: ending the document closes the root element and freeing
    // the writer flushes the file. Read earlier, the temporary file would be cut off in the
    // middle.
    tearDownWriter();
    const StatusUaNodeSet2Exporter result = writeTargetFile();
    if (result != cGoodUaNodeSet2Exporter) {
        tearDownWriter();
        // A target that was not finished is removed, so it cannot be taken for a complete export.
        std::remove(m_outputFile.c_str());
    }
    return result;
}

// ---------------------------------------------------------------- the end of an export

StatusUaNodeSet2Exporter UaNodeSet2Exporter::waitForEnd() { return waitForEnd(std::function<bool()>()); }

StatusUaNodeSet2Exporter UaNodeSet2Exporter::waitForEnd(const std::function<bool()>& giveUp) {
    // The event resets itself: the one signal that ends the wait is consumed by it.
    bool ended = false;
    while (giveUp && !ended) {
        // Waiting in slices lets giveUp be asked between them. When the event came, continue leads
        // to the loop condition, which then ends the loop. Without a giveUp function the loop is
        // not entered and the unlimited wait below does the work.
        ended = m_end.waitFor(cGiveUpSliceMs);
        if (ended || !giveUp()) continue;
        std::string temp;
        {
            std::lock_guard<std::mutex> guard(m_endLock);
            // The claim and the abandonment exclude each other under m_endLock. If claimEnd came
            // first, temp stays empty and the code waits on for the result; if this block came
            // first, claimEnd answers false from then on.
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
    // Read after the event only, so whoever signals the end has to store the result before doing
    // so.
    return m_customResult.load();
}

// A true answer binds the waiter: it no longer abandons the export and waits until the end is
// signalled. After false the temporary file's name has been forgotten and the waiter has been told
// of a failure.
bool UaNodeSet2Exporter::claimEnd() {
    std::lock_guard<std::mutex> guard(m_endLock);
    if (m_abandoned) return false;
    m_claimed = true;
    return true;
}

bool UaNodeSet2Exporter::isAbandoned() const {
    // Only a snapshot: after an answer of false the waiter may give up at once. A caller about to
    // finish the export needs claimEnd, which decides and records in one step.
    std::lock_guard<std::mutex> guard(m_endLock);
    return m_abandoned;
}

// ---------------------------------------------------------------- the document

void UaNodeSet2Exporter::customErrorFunction(void*, const char*, ...) {}

StatusUaNodeSet2Exporter UaNodeSet2Exporter::setupWriter(const std::string& fileName) {
    if (m_context.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    /* libxml2's handler is shared with every other user of libxml2 in the
     * process: remember the one in force and put it back afterwards, and
     * never tear libxml2's parser state down (xmlCleanupParser) under
     * another user's feet. */
    if (!m_handlerInstalled) {
        // Saved only if this exporter's handler is not in force yet. Saving again would store the
        // own function as the previous one, and restoring would then leave it installed for the
        // rest of the process.
        m_previousErrorFunc = xmlGenericError;
        m_previousErrorContext = xmlGenericErrorContext;
        m_handlerInstalled = true;
    }
    // The installed function discards libxml2's messages; failures are noticed by return values
    // instead.
    xmlSetGenericErrorFunc(this, &UaNodeSet2Exporter::customErrorFunction);
    XmlTextUaNodeSet2Exporter name;
    StatusUaNodeSet2Exporter result = name.set(fileName);
    xmlTextWriterPtr writer = nullptr;
    if (result == cGoodUaNodeSet2Exporter) {
        // This serves both passes, first for the temporary file and then for the target. The 0
        // asks for no compression.
        writer = xmlNewTextWriterFilename(name.get(), 0);
        if (writer == nullptr) result = ModelDesignerStatus_BadFileOpenError;
    }
    if (result == cGoodUaNodeSet2Exporter && (xmlTextWriterSetIndent(writer, 1) < 0 ||
                            xmlTextWriterSetIndentString(writer, XmlChars("    ")) < 0 ||
                            xmlTextWriterWriteRaw(writer, XmlChars(cDeclaration)) < 0)) {
        // The context does not hold this writer yet, so tearDownWriter could not free it; it has
        // to be ended and freed here.
        xmlTextWriterEndDocument(writer);
        xmlFreeTextWriter(writer);
        writer = nullptr;
        result = ModelDesignerStatus_BadInternalError;
    }
    if (result != cGoodUaNodeSet2Exporter) {
        // On failure the handler is put back at once, because a caller that finds no writer in the
        // context may not call tearDownWriter. libxml2 takes the context first and the function
        // second.
        xmlSetGenericErrorFunc(m_previousErrorContext, m_previousErrorFunc);
        m_handlerInstalled = false;
        return result;
    }
    // A writer still held from before would be lost when the new one is stored, along with its
    // open file.
    if (m_context->getWriter() != nullptr) xmlFreeTextWriter(m_context->getWriter());
    m_context->setWriter(writer);
    return cGoodUaNodeSet2Exporter;
}

// May be called any number of times: the writer and the handler are each handled only if still
// present. That is why the error paths can call it without knowing how far the export came.
StatusUaNodeSet2Exporter UaNodeSet2Exporter::tearDownWriter() {
    if (m_context.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    xmlTextWriterPtr writer = m_context->getWriter();
    if (writer != nullptr) {
        // Ending the document closes all elements still open, including the UANodeSet root, for
        // which no other step of the first pass writes an end. Freeing the writer then flushes and
        // closes the file.
        xmlTextWriterEndDocument(writer);
        xmlFreeTextWriter(writer);
        m_context->setWriter(nullptr);
    }
    if (m_handlerInstalled) {
        xmlSetGenericErrorFunc(m_previousErrorContext, m_previousErrorFunc);
        m_handlerInstalled = false;
    }
    return cGoodUaNodeSet2Exporter;
}

StatusUaNodeSet2Exporter UaNodeSet2Exporter::writeUaNodeSetStartElement() {
    if (m_context.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    xmlTextWriterPtr writer = m_context->getWriter();
    // The root stays open on purpose, as the tables and nodes become its children. In the second
    // pass this function is not used: the root is copied from the temporary file like other
    // elements.
    if (writer == nullptr || xmlTextWriterStartElement(writer, XmlChars("UANodeSet")) < 0 ||
        xmlTextWriterWriteAttribute(writer, XmlChars("xmlns:xsi"), XmlChars(cSchemaInstanceNamespace)) < 0 ||
        xmlTextWriterWriteAttribute(writer, XmlChars("xmlns"), XmlChars(cNodeSetNamespace)) < 0 ||
        xmlTextWriterWriteAttribute(writer, XmlChars("xmlns:xsd"), XmlChars(cSchemaNamespace)) < 0 ||
        xmlTextWriterWriteAttribute(writer, XmlChars("xsi:schemaLocation"), XmlChars(cNodeSetNamespace)) < 0)
        return ModelDesignerStatus_BadInternalError;
    return cGoodUaNodeSet2Exporter;
}

StatusUaNodeSet2Exporter UaNodeSet2Exporter::writeNamespaceTable() {
    if (m_context.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    xmlTextWriterPtr writer = m_context->getWriter();
    if (writer == nullptr) return cGoodUaNodeSet2Exporter;
    // The context maps server index to file index; here the map is turned round so that it runs in
    // file order, because a reader numbers the Uri elements by position. With server 3 as file 1
    // and server 5 as file 2, the URI of 3 is written first and then that of 5.
    std::map<unsigned short, unsigned short> fileToServer;
    for (const auto& entry : m_context->getNamespaceTranslationHandle()) fileToServer[entry.second] = entry.first;
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ObjectPointer<StringTable> table = root.get() != nullptr ? root->getNamespaces() : ObjectPointer<StringTable>();
    if (table.get() == nullptr) return ModelDesignerStatus_BadInternalError;
    if (xmlTextWriterStartElement(writer, XmlChars("NamespaceUris")) < 0) return ModelDesignerStatus_BadInternalError;
    for (const auto& entry : fileToServer) {
        // Server index 0, the OPC UA namespace, is implied in a NodeSet2 file: the first Uri
        // element stands for index 1. Listing it would shift all the others.
        if (entry.second == 0) continue;
        std::string uri;
        // An index without an entry fails the export. Leaving it out would move each later URI
        // down by one, and the ids in the file would point to wrong namespaces.
        if (!isGoodUaNodeSet2Exporter(table->getEntry(entry.second, uri))) return ModelDesignerStatus_BadInternalError;
        if (xmlTextWriterStartElement(writer, XmlChars("Uri")) < 0) return ModelDesignerStatus_BadInternalError;
        const StatusUaNodeSet2Exporter result = UaEncoderSupport::encodeString(uri, m_context);
        if (result != cGoodUaNodeSet2Exporter) {
            if (!m_context->getUnwritable().empty())
                NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::ModelDesignerImport,
                              "nodeset2/UaNodeSet2Exporter",
                              "Export refused: the namespace URI of index " + std::to_string(entry.second) + ": " +
                                  m_context->getUnwritable());
            return result;
        }
        if (xmlTextWriterEndElement(writer) < 0) return ModelDesignerStatus_BadInternalError;
    }
    return xmlTextWriterEndElement(writer) < 0 ? ModelDesignerStatus_BadInternalError : cGoodUaNodeSet2Exporter;
}

StatusUaNodeSet2Exporter UaNodeSet2Exporter::writeAliasTable(bool force) {
    if (m_context.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    xmlTextWriterPtr writer = m_context->getWriter();
    if (writer == nullptr) return ModelDesignerStatus_BadInternalError;
    const EncoderContext::AliasMap aliases = m_context->getAliasMapHandle();
    // The second pass calls this without force, so a file that uses no alias loses the empty
    // element written as a placeholder.
    if (aliases.empty() && !force) return cGoodUaNodeSet2Exporter;
    if (xmlTextWriterStartElement(writer, XmlChars("Aliases")) < 0) return ModelDesignerStatus_BadInternalError;
    for (const auto& entry : aliases) {
        // One element per alias, its name in the attribute and the NodeId as text: the entry for
        // i=35 named Organizes becomes an Alias with the attribute Organizes and the content i=35.
        // The attribute has to be written before that content.
        if (xmlTextWriterStartElement(writer, XmlChars("Alias")) < 0) return ModelDesignerStatus_BadInternalError;
        XmlTextUaNodeSet2Exporter name;
        StatusUaNodeSet2Exporter result = name.set(entry.second);
        if (result != cGoodUaNodeSet2Exporter) return result;
        if (xmlTextWriterWriteAttribute(writer, XmlChars("Alias"), XmlChars(name.get())) < 0)
            return ModelDesignerStatus_BadInternalError;
        result = UaEncoderSupport::encodeNodeId(entry.first, m_context, false);
        if (result != cGoodUaNodeSet2Exporter) return result;
        if (xmlTextWriterEndElement(writer) < 0) return ModelDesignerStatus_BadInternalError;
    }
    return xmlTextWriterEndElement(writer) < 0 ? ModelDesignerStatus_BadInternalError : cGoodUaNodeSet2Exporter;
}

namespace {

// Whether the reader stands on the element of that local name in the UANodeSet namespace.
bool isNodeSetElement(xmlTextReaderPtr reader, const char* localName) {
    // Compares namespace and local name, not the prefix, so an element called Aliases that belongs
    // to an extension's own namespace is not mistaken for the table. Both strings belong to the
    // reader and are not freed here.
    const xmlChar* name = xmlTextReaderConstLocalName(reader);
    const xmlChar* uri = xmlTextReaderConstNamespaceUri(reader);
    return name != nullptr && uri != nullptr && xmlStrcmp(name, XmlChars(localName)) == 0 &&
           xmlStrcmp(uri, XmlChars(cNodeSetNamespace)) == 0;
}

// Whether the reader stands on the element of that local name in the Types namespace.
bool isTypesElement(xmlTextReaderPtr reader, const char* localName) {
    // The same test for the namespace of encoded values; writeTargetFile uses it to find the
    // XmlElement that encloses raw markup.
    const xmlChar* name = xmlTextReaderConstLocalName(reader);
    const xmlChar* uri = xmlTextReaderConstNamespaceUri(reader);
    return name != nullptr && uri != nullptr && xmlStrcmp(name, XmlChars(localName)) == 0 &&
           xmlStrcmp(uri, XmlChars(UaTypesEncoderShared::cTypesNamespace)) == 0;
}

// The element the reader stands on, with its attributes (namespace declarations included).
StatusUaNodeSet2Exporter copyElement(xmlTextReaderPtr reader, xmlTextWriterPtr writer, int& depth) {
    // The name is taken with its prefix, and declarations are copied as ordinary attributes, so
    // prefixes in the target resolve as they did in the temporary file.
    const xmlChar* name = xmlTextReaderConstName(reader);
    if (name == nullptr) return ModelDesignerStatus_BadInternalError;
    // Asked before the attributes are visited: once the reader stands on an attribute, the
    // question is no longer answered for the element.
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
            // 1 means another attribute, 0 the end and a negative value an error, which is told
            // apart after the loop. The reader is left on the last attribute; the next read goes
            // on from the element.
            moved = xmlTextReaderMoveToNextAttribute(reader);
        }
        if (moved < 0) return ModelDesignerStatus_BadInternalError;
    }
    // The reader reports no end for an empty element, so it is closed here and depth stays as it
    // was.
    if (empty) return xmlTextWriterEndElement(writer) < 0 ? ModelDesignerStatus_BadInternalError : cGoodUaNodeSet2Exporter;
    // depth counts the elements open in the copy. A depth equal to the limit is still accepted,
    // one more fails; the end branch in writeTargetFile takes the count back.
    if (++depth > UaNodeSet2Exporter::cMaxCopyDepth) return ModelDesignerStatus_BadInternalError;
    return cGoodUaNodeSet2Exporter;
}

}  // namespace

StatusUaNodeSet2Exporter UaNodeSet2Exporter::writeTargetFile() {
    // Opens the target for the second pass and makes its writer the context's, so that the table
    // functions write into the target. The first writer must be closed by now, as the temporary
    // file is read next.
    StatusUaNodeSet2Exporter result = setupWriter(m_outputFile);
    XmlTextUaNodeSet2Exporter name;
    if (result == cGoodUaNodeSet2Exporter) result = name.set(m_tempOutputFile);
    xmlTextReaderPtr reader = nullptr;
    if (result == cGoodUaNodeSet2Exporter) {
        xmlInitParser();
        // No network and no entity expansion: the file is ours, but still read as any file.
        reader = xmlReaderForFile(name.get(), nullptr, XML_PARSE_NONET);
        if (reader == nullptr) result = ModelDesignerStatus_BadFileOpenError;
    }
    if (result == cGoodUaNodeSet2Exporter) {
        xmlTextWriterPtr writer = m_context->getWriter();
        bool namespacesReplaced = false;
        // Each table is replaced once, at its first occurrence. A later element of the same name
        // and namespace is copied like any other.
        bool aliasesReplaced = false;
        int depth = 0;
        /* Inside an XmlElement value (its depth, 0 outside one) the markup is
         * the value: copied without the writer's indentation and with its
         * blanks, so that it reads back as it was written. */
        int valueDepth = 0;
        // The reader returns 1 for a node, 0 at the end and a negative value on an error. The node
        // types tested below are libxml2's: 1 element, 15 its end, 3 text, 8 comment, 13 and 14
        // whitespace.
        int read = xmlTextReaderRead(reader);
        while (result == cGoodUaNodeSet2Exporter && read == 1) {
            const int type = xmlTextReaderNodeType(reader);
            bool skipped = false;
            if (type == 1) {
                if (!namespacesReplaced && isNodeSetElement(reader, "NamespaceUris")) {
                    result = writeNamespaceTable();
                    // skipped makes the loop step over the whole old table with its children;
                    // reading on normally would copy the provisional entries after the new ones.
                    namespacesReplaced = skipped = true;
                } else if (!aliasesReplaced && isNodeSetElement(reader, "Aliases")) {
                    result = writeAliasTable(false);
                    aliasesReplaced = skipped = true;
                } else {
                    // Decided before copyElement, which moves the reader onto the attributes. Only
                    // the outermost XmlElement counts, and an empty one is excepted because no end
                    // would follow to switch the indentation on again.
                    const bool value = valueDepth == 0 && isTypesElement(reader, "XmlElement") &&
                                       xmlTextReaderIsEmptyElement(reader) != 1;
                    result = copyElement(reader, writer, depth);
                    if (result == cGoodUaNodeSet2Exporter && value) {
                        // copyElement has already counted this element, so the number is the one
                        // its end tag will find. If it is the sixth open element, valueDepth is 6;
                        // a child makes 7 and its end does not match, while the end of the
                        // XmlElement itself finds 6 again.
                        valueDepth = depth;
                        if (xmlTextWriterSetIndent(writer, 0) < 0) result = ModelDesignerStatus_BadInternalError;
                    }
                }
            } else if (type == 15) {
                // Compared before depth is lowered, because valueDepth includes the element that
                // is now ending.
                const bool valueEnds = valueDepth != 0 && depth == valueDepth;
                --depth;
                if (xmlTextWriterEndElement(writer) < 0) result = ModelDesignerStatus_BadInternalError;
                if (valueEnds) {
                    valueDepth = 0;
                    // Switched on again only after the end tag is written; earlier, the writer
                    // could put a line break in front of that tag and so into the value.
                    if (xmlTextWriterSetIndent(writer, 1) < 0) result = ModelDesignerStatus_BadInternalError;
                }
            } else if ((type == 13 || type == 14) && valueDepth != 0) {
                // Blanks inside a value are part of it and are copied. Outside a value they come
                // from the first pass's indentation and are dropped, since the writer indents the
                // target itself.
                const xmlChar* value = xmlTextReaderConstValue(reader);
                if (value == nullptr || xmlTextWriterWriteString(writer, value) < 0)
                    result = ModelDesignerStatus_BadInternalError;
            } else if (type == 3 || type == 8) {
                // The reader hands out text with its character references resolved, and the writer
                // escapes it again, so the characters stay the same.
                const xmlChar* value = xmlTextReaderConstValue(reader);
                if (value == nullptr ||
                    (type == 3 ? xmlTextWriterWriteString(writer, value) : xmlTextWriterWriteComment(writer, value)) <
                        0)
                    result = ModelDesignerStatus_BadInternalError;
            } else if (type != 13 && type != 14) {
                // Other kinds of nodes, such as processing instructions, end the export instead of
                // being lost without notice.
                result = ModelDesignerStatus_BadInternalError;
            }
            if (result != cGoodUaNodeSet2Exporter) break;
            // After a replaced table the reader already stands on the node that follows it.
            read = skipped ? xmlTextReaderNext(reader) : xmlTextReaderRead(reader);
        }
        // The loop also ends on a parse error, which would otherwise look like the normal end of
        // the file and leave a shortened target reported as good.
        if (result == cGoodUaNodeSet2Exporter && read < 0) result = ModelDesignerStatus_BadInternalError;
    }
    // Reached on success and failure alike: it closes the target and puts the error handler back.
    tearDownWriter();
    if (reader != nullptr) {
        xmlTextReaderClose(reader);
        xmlFreeTextReader(reader);
    }
    // Removed whatever the result, and only after the reader has let go of the file, as Windows
    // does not delete an open one.
    std::remove(m_tempOutputFile.c_str());
    return result;
}

}  // namespace NodeSet2Export
}  // namespace Server
}  // namespace Velquin
