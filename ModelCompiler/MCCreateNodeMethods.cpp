/*
 * Reads and changes the nodes of the server's address space for the model designer: extensions,
 * instances, types, methods, references, attributes and parents. Each method works on a shared
 * Call. check looks up the nodes named by the inputs and refuses what is not allowed; where
 * attributes are involved it also fills attributeIds and attributeValues. act then looks the nodes
 * up again and makes the change. A nonzero call.status marks a refusal, and results carries its
 * texts or a success's warnings. A creating call that fails midway drops its node through undo,
 * and AddReference puts references back through restore.
 */
#include "ModelCompiler/MCCreateNodeMethods.h"

#include <cstdio>
#include <libxml/parser.h>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/enumnames.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/server/method.h"
#include "api/server/nodeclasses.h"
#include "api/server/nodetwins.h"
#include "api/server/variable.h"
#include "api/values/datavalue.h"
#include "api/values/datetime.h"
#include "api/values/localizedtext.h"
#include "api/values/stringtable.h"
#include "capi/QxErrorTextApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

namespace {
constexpr unsigned int cNodeIdType = 17;

Value xmlElements(const std::vector<ByteString>& list) {
    Value value;
    (void)value.setXmlElementArray(list);
    return value;
}

// The node named by a call's first argument (a NodeId by then); 18 in call when there is none.
ObjectPointer<BaseNode> nodeOf(ModelDesignerMethod::Call& call) {
    // Both check and act of the extension methods come through here, so each looks the node up
    // anew; it can go away between the two. An absent address space is handled like an unknown
    // node: the handle stays empty and the refusal is written to the call.
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    const NodeId id = call.inputs[0].getNodeId();
    ObjectPointer<BaseNode> node = space.get() != nullptr ? space->getNode(&id) : ObjectPointer<BaseNode>();
    if (node.get() == nullptr) {
        call.status = ModelDesignerStatus_BadNodeIdUnknown;
        call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_BadNodeIdUnknown));
    }
    return node;
}

// The NodeId of a call's first argument in text form; the null NodeId's when it was not read (too few arguments).
std::string nodeText(const ModelDesignerMethod::Call& call, size_t expected) {
    // With expected 2, a call that brought one argument prints the null NodeId even if that
    // argument is a NodeId. The two type tests keep getNodeId from being used on an array or on a
    // scalar of another type.
    if (call.inputs.size() >= expected && call.inputs[0].getArrayType() == 0 &&
        static_cast<unsigned int>(call.inputs[0].getDataType()) == cNodeIdType)
        return call.inputs[0].getNodeId().toString();
    return NodeId().toString();
}
}  // namespace

// Wraps the fragment in one Extension element and parses that as a document, so plain text,
// several sibling elements or nothing at all can pass. A fragment that closes the wrapper and
// opens it again fails, because the document would then have two root elements. A null data
// pointer counts as zero bytes.
bool isWellFormedXmlFragment(const ByteString& fragment) {
    // Inside an element no document type can be declared, so no entity is defined; undefined ones fail.
    const std::string document = "<Extension>" + std::string(reinterpret_cast<const char*>(fragment.getDataPointer()),
                                                             fragment.getDataPointer() != nullptr ? fragment.getSize() : 0) +
                                 "</Extension>";
    // libxml2 takes the length as an int, so a longer document is refused here instead of being
    // cut by the cast below.
    if (document.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) return false;
    // The parser may not load anything over the network, and its messages are suppressed; the
    // outcome is read from the returned tree and the context alone.
    xmlDocPtr parsed = xmlCtxtReadMemory(context, document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const bool wellFormed = parsed != nullptr && context->wellFormed != 0;
    // Freeing the context does not free the tree it produced, so each is released on its own.
    // wellFormed lives in the context and therefore had to be read before.
    if (parsed != nullptr) xmlFreeDoc(parsed);
    xmlFreeParserCtxt(context);
    return wellFormed;
}

// ---------------------------------------------------------------- GetExtensions

std::vector<Value> GetExtensionsMethod::initialOutputs() const { return {xmlElements({})}; }
unsigned int GetExtensionsMethod::argumentErrorStatus() const { return ModelDesignerStatus_BadInvalidArgument; }
unsigned int GetExtensionsMethod::missingArgumentsStatus() const { return EnumModelDesignerStatus_BadArgumentsMissing; }
// nodeOf is called only for its effect on the call: for an unknown node it sets the status and the
// text that refuse it.
void GetExtensionsMethod::check(Call& call) { (void)nodeOf(call); }

// When the node has gone since check, nodeOf has already written the refusal, so the method just
// returns and leaves outputs as they were.
void GetExtensionsMethod::act(Call& call) {
    ObjectPointer<BaseNode> node = nodeOf(call);
    if (node.get() == nullptr) return;
    std::vector<ByteString> extensions;
    (void)node->getExtensions(extensions);
    call.outputs = {xmlElements(extensions)};
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_Good));
}

std::string GetExtensionsMethod::failureMessage(const Call&) const { return std::string(); }

// ---------------------------------------------------------------- SetExtensions

std::vector<Value> SetExtensionsMethod::initialOutputs() const { return {}; }
unsigned int SetExtensionsMethod::argumentErrorStatus() const { return ModelDesignerStatus_BadInvalidArgument; }
unsigned int SetExtensionsMethod::missingArgumentsStatus() const { return EnumModelDesignerStatus_BadArgumentsMissing; }

// Only argument 1, the list of extensions, has a content test. One malformed entry refuses the
// whole array, and an empty array is accepted because the loop finds nothing to object to.
bool SetExtensionsMethod::acceptsArgument(size_t index, const Value& value) const {
    if (index != 1) return true;
    for (const ByteString& entry : value.getXmlElementArray())
        if (!isWellFormedXmlFragment(entry)) return false;
    return true;
}

// A missing node has already been reported by nodeOf, so the protection test runs only on a node
// that exists and the call does not collect both faults.
void SetExtensionsMethod::check(Call& call) {
    ObjectPointer<BaseNode> node = nodeOf(call);
    if (node.get() != nullptr && ModelDesignerRoot::isProtectedNode(node)) {
        // Like every other method: the server's and the model designer's own nodes are not changed.
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport,
                      "ModelCompiler/MCCreateNodeMethods", "SetExtensions: the node is one of namespace 0 or of the library");
        call.status = ModelDesignerStatus_BadDenied;
        call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_BadDenied));
    }
}

// Relies on check for the protection test and on acceptsArgument for the form of the XML; only the
// node lookup is repeated here.
void SetExtensionsMethod::act(Call& call) {
    ObjectPointer<BaseNode> node = nodeOf(call);
    if (node.get() == nullptr) return;
    (void)node->setExtensions(call.inputs[1].getXmlElementArray());
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_Good));
    call.message = "The extensions of the node " + nodeText(call, 2) + " were successfully set.";
}

std::string SetExtensionsMethod::failureMessage(const Call& call) const {
    return "Error: Failed to set the extensions of the node " + nodeText(call, 2) + ".";
}

// ---------------------------------------------------------------- attribute arguments and the creating methods

namespace {

// Attribute numbers as OPC UA assigns them. takeAttributes also uses them as indexes into its
// array of 32 flags, so an attribute with a number above 31 would need a larger array in each
// caller.
constexpr unsigned int cNodeIdAttribute = 1, cBrowseName = 3, cDisplayName = 4, cIsAbstract = 8, cSymmetric = 9,
                       cInverseName = 10, cEventNotifier = 12, cValue = 13, cDataType = 14, cValueRank = 15,
                       cArrayDimensions = 16, cAccessLevel = 17;
// Numeric identifiers from namespace 0, the OPC UA standard's own. They become node ids together
// with that index: cOrganizes is used as NodeId(0, 35).
constexpr unsigned int cOrganizes = 35, cHasModellingRule = 37, cHasSubtype = 45, cHasComponent = 47,
                       cMandatory = 78, cBaseDataType = 24;
// OPC UA gives each node class a bit of its own, but the code here compares them for equality and
// does not combine them.
constexpr unsigned int cObject = 1, cVariable = 2, cMethod = 4, cObjectType = 8, cVariableType = 16,
                       cReferenceType = 32, cDataTypeClass = 64, cView = 128;
constexpr const char* cSource = "ModelCompiler/MCCreateNodeMethods";

// Tests the top two bits, so an Uncertain status counts as a failure along with a Bad one:
// 0x40000000 and 0x80000000 both give true, 0 gives false.
bool isBad(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0xC0000000u) != 0; }
tagEnumStatusCode code(unsigned int status) { return static_cast<tagEnumStatusCode>(status); }
unsigned int classOf(const BaseNode& node) { return static_cast<unsigned int>(node.getNodeClass()); }

// Sets the status but appends the text. A check that reports twice therefore keeps both texts and
// only the last status.
void report(ModelDesignerMethod::Call& call, unsigned int status) {
    call.status = status;
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(status)));
}

// The NodeId input at index; null when absent, empty or of another type.
NodeId nodeIdInput(const ModelDesignerMethod::Call& call, size_t index) {
    // 17 is the built-in type number of NodeId. Because a missing argument also answers null,
    // callers need not test the number of inputs first, and failure messages can be built from a
    // call that brought too few.
    if (index >= call.inputs.size() || call.inputs[index].getArrayType() != 0 ||
        static_cast<unsigned int>(call.inputs[index].getDataType()) != 17)
        return NodeId();
    return call.inputs[index].getNodeId();
}

Value valueOf(const NodeId& id) {
    Value value;
    (void)value.setNodeId(&id);
    return value;
}
Value valueOf(const QualifiedName& name) {
    Value value;
    (void)value.setQualifiedName(&name);
    return value;
}
Value valueOf(const LocalizedText& text) {
    Value value;
    (void)value.setLocalizedText(&text);
    return value;
}
Value boolean(bool flag) {
    Value value;
    (void)value.setBoolean(flag);
    return value;
}
Value byte(unsigned char number) {
    Value value;
    (void)value.setUInt8(number);
    return value;
}
Value int32(int number) {
    Value value;
    (void)value.setInt32(number);
    return value;
}

// The Status of a refused reference from the parent.
unsigned int referenceRefusal(tagEnumStatusCode status) {
    // Whatever is not listed becomes BadInternalError. The callers also append the address space's
    // own error text to results, so the precise reason is still there to read.
    switch (static_cast<unsigned int>(status)) {
        case OpcUa_BadReferenceTypeIdInvalid: return ModelDesignerStatus_BadReferenceTypeIdInvalid;
        case OpcUa_BadReferenceNotAllowed: return ModelDesignerStatus_BadReferenceNotAllowed;
        case OpcUa_BadSourceNodeIdInvalid: return ModelDesignerStatus_BadSourceNodeIdInvalid;
        case OpcUa_BadTargetNodeIdInvalid: return ModelDesignerStatus_BadTargetNodeIdInvalid;
        default: return ModelDesignerStatus_BadInternalError;
    }
}

// A new Guid NodeId from the application in the namespace given (the last one when none).
NodeId newGuidNodeId(AddressSpaceRoot& space, int namespaceIndex = -1) {
    NodeId id;
    // With four namespaces in the table the index is 3, the one at its end; without a table, or
    // with an empty one, it is 0. A caller that passes 0 or more skips the table altogether.
    if (namespaceIndex < 0) {
        ObjectPointer<StringTable> table = space.getNamespaces();
        const unsigned int size = table.get() != nullptr ? table->getSize() : 0;
        namespaceIndex = size > 0 ? static_cast<int>(size - 1) : 0;
    }
    (void)space.createNodeId(id, static_cast<tagEnumIdentifierType>(2), static_cast<unsigned short>(namespaceIndex));
    return id;
}

// The first BrowseName of the attribute list; an empty name when none.
QualifiedName firstBrowseName(const ModelDesignerMethod::Call& call) {
    // A missing BrowseName is no fault here, since ModifyAttributes may be called without one. The
    // value is read at the id's own index, which works because the two lists grow only in pairs.
    for (size_t i = 0; i < call.attributeIds.size(); ++i)
        if (call.attributeIds[i] == cBrowseName) return call.attributeValues[i].getQualifiedName();
    return QualifiedName();
}

// Keeps the two lists the same length. An id pushed without its value would shift every pair after
// it.
void append(ModelDesignerMethod::Call& call, unsigned int attributeId, const Value& value) {
    call.attributeIds.push_back(attributeId);
    call.attributeValues.push_back(value);
}

/* The checks every creating method ends with, in this order: a NodeId in
 * use (13), a NodeId in a protected namespace (27: no method could remove
 * or change the node afterwards), a NodeId or BrowseName in a namespace the
 * server lacks (16). */
void checkNewNode(ModelDesignerMethod::Call& call, AddressSpaceRoot& space) {
    // Returns at the first fault, so this adds one status and one text at most. A null NodeId
    // skips the first two tests but still goes through the namespace test.
    if (!call.newNodeId.isNull() && space.getNode(&call.newNodeId).get() != nullptr) {
        report(call, ModelDesignerStatus_BadNodeIdExists);
        return;
    }
    if (!call.newNodeId.isNull() && ModelDesignerRoot::isProtectedNodeId(&call.newNodeId)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport, cSource,
                      "the new node's NodeId lies in namespace 0 or the library's");
        report(call, ModelDesignerStatus_BadDenied);
        return;
    }
    const unsigned int nodeIdNamespace = isNodeIdNamespaceValid(call.newNodeId);
    if (nodeIdNamespace != 0) {
        report(call, nodeIdNamespace);
        return;
    }
    const unsigned int nameNamespace = isQualifiedNameNamespaceValid(firstBrowseName(call));
    if (nameNamespace != 0) report(call, nameNamespace);
}

// Takes a new node out again with its members; the first failure's Status stands.
void undo(ObjectPointer<BaseNode>& node) {
    // An empty handle is accepted, and the handle is emptied at the end so that the caller cannot
    // go on with the removed node. A failed removal is only logged; the call is not even passed
    // in, so the status that led here cannot be changed.
    if (node.get() == nullptr) return;
    const tagEnumStatusCode removed = node->removeTree();
    if (isBad(removed))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::ModelDesignerImport, cSource,
                      "removing a half-made node failed: " << QxGetErrorText(removed));
    node = ObjectPointer<BaseNode>();
}

std::string text(const NodeId& id) { return id.toString(); }

/* Collects the attribute arguments of the call (count from first) into the
 * call's lists and marks which attributes were given; a given NodeId
 * becomes the new node's. */
void takeAttributes(ModelDesignerMethod::Call& call, const MethodRow& row, size_t first, size_t count, bool (&taken)[32]) {
    std::vector<tagEnumStatusCode> ignored;  // the frame has the argument results
    // Values and argument descriptions are read in step from the same starting index, so inputs
    // must hold at least first + count entries. For CreateMethod, first 1 and count 4 cover inputs
    // 1 to 4.
    extractAttributes(&call.inputs[first], count, &row.inputs[first], call.attributeIds, call.attributeValues, ignored);
    for (size_t i = 0; i < call.attributeIds.size(); ++i) {
        // Marks only what the caller gave. Defaults appended later set no flag, which lets
        // CreateMethod tell the two apart.
        taken[call.attributeIds[i]] = true;
        if (call.attributeIds[i] == cNodeIdAttribute) call.newNodeId = call.attributeValues[i].getNodeId();
    }
}

/* What is not given of NodeId (a Guid from the application in the last
 * namespace), BrowseName (the NodeId's text in browseNamespace, the new
 * NodeId's when negative) and DisplayName (the NodeId's text); answers the
 * DisplayName, given or made. */
LocalizedText takeNameDefaults(ModelDesignerMethod::Call& call, AddressSpaceRoot& space, const bool (&taken)[32],
                               int browseNamespace) {
    LocalizedText displayName;
    for (size_t i = 0; i < call.attributeIds.size(); ++i)
        if (call.attributeIds[i] == cDisplayName) displayName = call.attributeValues[i].getLocalizedText();
    // The NodeId is settled first because both names below are made from its text. A generated one
    // goes into newNodeId as well as into the list: checkNewNode tests the former and
    // setAttributes writes the latter.
    if (!taken[cNodeIdAttribute]) {
        call.newNodeId = newGuidNodeId(space);
        append(call, cNodeIdAttribute, valueOf(call.newNodeId));
    }
    // The text is the full NodeId, whichever namespace the name ends up in. For a NodeId in
    // namespace 3, browseNamespace -1 puts the BrowseName in namespace 3, while 2 puts the same
    // text in namespace 2.
    const std::string shown = call.newNodeId.toString();
    if (!taken[cBrowseName])
        append(call, cBrowseName,
               valueOf(QualifiedName(shown, browseNamespace < 0 ? call.newNodeId.getNamespaceIndex()
                                                                : static_cast<unsigned short>(browseNamespace))));
    if (!taken[cDisplayName]) {
        displayName = LocalizedText(shown, "");
        append(call, cDisplayName, valueOf(displayName));
    }
    return displayName;
}

// A core node made by a flat creation call; false with Status 6 and the status's text when none was made.
bool madeCore(ModelDesignerMethod::Call& call, unsigned int created, void* core) {
    // A good status without a core node is a failure too. It has no error text of its own, so the
    // text of BadInternalError is used for it.
    if (!isBad(code(created)) && core != nullptr) return true;
    call.status = ModelDesignerStatus_BadInternalError;
    call.results.push_back(QxGetErrorText(isBad(code(created)) ? code(created) : code(OpcUa_BadInternalError)));
    return false;
}

/* Whether the new node took the NodeId the checks passed. Another writer
 * may have taken it since: then nothing is made under another NodeId; the
 * call answers 13 and the node goes. */
bool keepsItsNodeId(ModelDesignerMethod::Call& call, ObjectPointer<BaseNode>& node) {
    // Has to run after setAttributes: an object instance is created without a NodeId argument and
    // takes newNodeId only through the attribute write.
    if (NodeId(*node->getNodeId()) == call.newNodeId) return true;
    report(call, ModelDesignerStatus_BadNodeIdExists);
    undo(node);
    return false;
}

// The end of a creating call that made its node.
void succeed(ModelDesignerMethod::Call& call, std::vector<Value> outputs, const std::string& message) {
    // setAttributes may have left warnings in results. Good is added only when there are none, so
    // the two do not appear together.
    if (call.results.empty()) call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_Good));
    call.outputs = std::move(outputs);
    call.message = message;
}

/* Room for the node a creating call makes, held for the call's action: a
 * node made is recorded against the limit when the action ends. */
class Room {
public:
    // Reserves before anything is made, and a missing root counts like a reached limit. The
    // constructor can only report the refusal, so the caller must test held() and return.
    explicit Room(ModelDesignerMethod::Call& call) : m_call(call), m_root(modelDesignerRootInstance()) {
        m_held = m_root.get() != nullptr && m_root->reserveCreatedNode();
        if (!m_held) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport, cSource,
                          "the model designer's node limit is reached; nothing is made");
            report(call, ModelDesignerStatus_BadOutOfMemory);
        }
    }
    // Runs on whatever path act returns, so the final status and newNodeId must be in the call by
    // then. A failed call passes the null NodeId, so that the reservation is still ended. m_held
    // implies that m_root is set, hence no null test.
    ~Room() {
        if (m_held) m_root->endCreatedNode(m_call.status == 0 ? m_call.newNodeId : NodeId());
    }
    bool held() const { return m_held; }

private:
    // A reference and not a copy, because the destructor needs the status and NodeId the call has
    // at the end of act, not those it had at the start.
    ModelDesignerMethod::Call& m_call;
    ObjectPointer<ModelDesignerRoot> m_root;
    bool m_held = false;
};

// ---------------------------------------------------------------- writing attributes

std::string attributeName(unsigned int id) {
    // An id without a known name is shown as a question mark, because a std::string must not be
    // built from a null pointer.
    const char* name = getEnumAttributeIdString(static_cast<tagEnumAttributeId>(id));
    return name != nullptr ? name : "?";
}

// A warning as the model designer writes it: cut to 299 characters.
void warn(std::vector<std::string>& results, const char* format, const std::string& first = std::string(),
          const std::string& second = std::string()) {
    // A format with a single placeholder works as well, since snprintf ignores surplus arguments.
    // The format has to be a literal as in the calls below; percent signs in any other text would
    // be read as placeholders.
    char buffer[300];
    std::snprintf(buffer, sizeof(buffer), format, first.c_str(), second.c_str());
    results.push_back(buffer);
}

void warnFailed(std::vector<std::string>& results, unsigned int id, tagEnumStatusCode status) {
    warn(results, "Warning: Failed to set attribute %s (%s)", attributeName(id), QxGetErrorText(status));
}

// One write past the WriteMask with the call's time stamps; false and a warning when it fails.
struct Writer {
    // stamped serves all the writes of one setAttributes call: only its value is exchanged, so the
    // time stamps set once at the start go with each write.
    BaseNode& node;
    DataValue stamped;
    std::vector<std::string>& results;
    // quiet drops the warning for a value the caller did not ask for, such as the inverse name
    // setAttributes makes up. The answer is false all the same.
    bool write(unsigned int id, const Value& value, bool quiet = false) {
        (void)stamped.setValue(value);
        const tagEnumStatusCode status = node.setAttribute(static_cast<tagEnumAttributeId>(id), &stamped, true);
        if (!isBad(status)) return true;
        if (!quiet) warnFailed(results, id, status);
        return false;
    }
};

Value readAttribute(const BaseNode& node, unsigned int id) {
    // A failed read and a bad status stored with the value both answer an empty Value, so in the
    // comparison before and after a change they count as nothing held.
    DataValue value;
    if (isBad(node.getAttribute(static_cast<tagEnumAttributeId>(id), &value)) || isBad(value.getStatusCode()))
        return Value();
    return Value(value.getValue());
}

bool isEmpty(const LocalizedText& text) { return text.compare(LocalizedText()) == 0; }

}  // namespace

void extractAttributes(const Value* values, unsigned long count, const ArgumentInfoType* infos,
                       std::vector<unsigned int>& attributeIds, std::vector<Value>& attributeValues,
                       std::vector<tagEnumStatusCode>& inputArgumentResults) {
    // inputArgumentResults gets an entry for every argument, the other two lists only for usable
    // ones. Of three arguments with the second left empty, three results come back but only two
    // ids and two values.
    for (unsigned long i = 0; i < count; ++i) {
        const Value& value = values[i];
        const ArgumentInfoType& info = infos[i];
        const tagEnumStatusCode result = attributeArgumentResult(value, info);
        inputArgumentResults.push_back(result);
        // Data type 0 means the argument was left empty. The attribute then counts as not given,
        // whatever its result was.
        if (isBad(result) || static_cast<unsigned int>(value.getDataType()) == 0) continue;
        // A scalar null NodeId (type 17), like the empty QualifiedName (type 20) below, also
        // counts as not given. The creating methods then fill in their default instead of writing
        // an empty id or name.
        if (info.valueRank == -1 && info.dataType == 17 && value.getNodeId().isNull()) continue;
        if (info.valueRank == -1 && info.dataType == 20 && value.getQualifiedName().compare(QualifiedName()) == 0)
            continue;
        attributeIds.push_back(info.attributeId);
        attributeValues.push_back(value);
    }
}

unsigned int isNamespaceIndexValid(unsigned short namespaceIndex) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    ObjectPointer<StringTable> table = space.get() != nullptr ? space->getNamespaces() : ObjectPointer<StringTable>();
    const unsigned int size = table.get() != nullptr ? table->getSize() : 0;
    // Indexes start at 0, so with a table of three entries 2 passes and 3 does not. Without a
    // table the size is 0 and no index passes.
    return namespaceIndex < size ? ModelDesignerStatus_Good : ModelDesignerStatus_BadNamespaceUnknown;
}
unsigned int isQualifiedNameNamespaceValid(QualifiedName name) { return isNamespaceIndexValid(name.getNamespaceIndex()); }
unsigned int isNodeIdNamespaceValid(NodeId id) { return isNamespaceIndexValid(id.getNamespaceIndex()); }

// Works in two stages. Most attributes are written at once, in list order; ValueRank,
// ArrayDimensions, Value, Symmetric and InverseName are only collected in the loop, because some
// must agree with each other, and are written after it. A failing write adds a warning and the
// work goes on. The method answers nothing, so callers look at results, or at the node itself as
// keepsItsNodeId does.
void ModelDesignerRoot::setAttributes(BaseNode& node, const std::vector<unsigned int>& attributeIds,
                                      const std::vector<Value>& values, bool reportAdapted,
                                      std::vector<std::string>& results) {
    Writer writer{node, DataValue(), results};
    const DateTime now = DateTime::getUtcNow();
    (void)writer.stamped.setSourceTimestamp(now);
    (void)writer.stamped.setServerTimestamp(now);
    const unsigned int nodeClass = classOf(node);
    const bool variable = nodeClass == cVariable || nodeClass == cVariableType;
    const bool referenceType = nodeClass == cReferenceType;
    // What the node held before, for the comparison of reportAdapted and the inverse name rule.
    const Value keptValue = variable ? readAttribute(node, cValue) : Value();
    const Value keptRank = variable ? readAttribute(node, cValueRank) : Value();
    const Value keptDimensions = variable ? readAttribute(node, cArrayDimensions) : Value();
    const Value keptSymmetric = referenceType ? readAttribute(node, cSymmetric) : Value();
    const Value keptInverse = referenceType ? readAttribute(node, cInverseName) : Value();

    // Each of these flags means that the attribute was given and could be read. A flag is cleared
    // again when its pair does not match, and from then on the attribute is treated as if it had
    // not been given.
    bool hasSymmetric = false, hasInverse = false, hasValue = false, hasRank = false, hasDimensions = false;
    bool symmetric = false;
    LocalizedText inverse;
    Value value;
    int rank = 0;
    std::vector<unsigned int> dimensions;
    // The lists are read in step, and surplus entries in the longer one are ignored.
    for (size_t i = 0; i < attributeIds.size() && i < values.size(); ++i) {
        const unsigned int id = attributeIds[i];
        const Value& given = values[i];
        // An attribute the node does not have, such as a Value given for an object, ends as a
        // warning and not as a failed call.
        if (!node.hasAttribute(static_cast<tagEnumAttributeId>(id))) {
            warnFailed(results, id, code(OpcUa_BadNodeAttributesInvalid));
            continue;
        }
        switch (id) {
            // These attributes depend on the user who asks, so there is no single value to store
            // in the node.
            case 7:
            case 18:
            case 22:
                warn(results, "Warning: User specific attribute %s cannot be set", attributeName(id));
                break;
            case cSymmetric:
                hasSymmetric = !isBad(given.getBoolean(&symmetric));
                break;
            case cInverseName:
                hasInverse = !isBad(given.getLocalizedText(inverse));
                break;
            case cValue:
                value = given;
                hasValue = true;
                break;
            case cValueRank:
                if (isBad(given.getInt32(&rank))) break;
                // -3 is the lowest rank OPC UA defines, so -3 passes while -4 is dropped with a
                // warning and hasRank stays false.
                if (rank < -3) {
                    warn(results, "Warning: Attribute ValueRank ignored (%s)", QxGetErrorText(code(OpcUa_BadOutOfRange)));
                    break;
                }
                hasRank = true;
                break;
            case cArrayDimensions:
                hasDimensions = !isBad(given.getUInt32Array(dimensions));
                if (!hasDimensions) warnFailed(results, cArrayDimensions, code(OpcUa_BadTypeMismatch));
                break;
            default:
                (void)writer.write(id, given);
        }
    }
    bool rankWritten = false, dimensionsWritten = false;
    // A rank of 0 or less goes with no dimensions, a rank of 1 or more with exactly that many.
    // Rank 2 with dimensions 3 and 4 passes, as does rank -1 with an empty list; rank 2 with the
    // single dimension 3 drops both. A rank or a list given alone is not tested here.
    if (hasRank && hasDimensions &&
        !((rank <= 0 && dimensions.empty()) || (rank >= 1 && dimensions.size() == static_cast<size_t>(rank)))) {
        results.push_back("Warning: ValueRank and ArrayDimensions ignored. Values do not match");
        hasRank = hasDimensions = false;
    }
    if (hasRank) {
        (void)writer.write(cValueRank, int32(rank));
        // Set even if the write failed: that failure has its own warning, and the comparison at
        // the end should not add a second one.
        rankWritten = true;
    }
    if (hasDimensions) {
        Value list;
        (void)list.setUInt32Array(dimensions);
        (void)writer.write(cArrayDimensions, list);
        dimensionsWritten = true;
    }
    // The value follows rank and dimensions so that it is written when the node already has its
    // new shape.
    if (hasValue) (void)writer.write(cValue, value);
    bool symmetricWritten = false, inverseWritten = false;
    // A type that is not symmetric needs an inverse name, so false together with an empty name
    // contradicts itself and both are dropped. True with an empty name passes, and so does either
    // attribute given alone.
    if (hasSymmetric && hasInverse && !symmetric && isEmpty(inverse)) {
        results.push_back("Warning: Symmetric and InverseName ignored. Values do not match");
        hasSymmetric = hasInverse = false;
    }
    if (hasInverse) {
        (void)writer.write(cInverseName, valueOf(inverse));
        inverseWritten = true;
    }
    if (hasSymmetric) {
        (void)writer.write(cSymmetric, boolean(symmetric));
        symmetricWritten = true;
        // An asymmetric type needs an inverse name: its DisplayName's text after "Inverse_".
        const LocalizedText current = hasInverse ? inverse : keptInverse.getLocalizedText();
        // Covers a type made asymmetric without a name: a name given in this call counts first,
        // then the one held before. The DisplayName was written in the loop above, so a new one
        // from the same call is already used here.
        if (!symmetric && isEmpty(current)) {
            const ILocalizedText* shown = node.getDisplayName();
            const LocalizedText made("Inverse_" + (shown != nullptr ? shown->getText() : std::string()),
                                     shown != nullptr ? shown->getLocale() : std::string());
            (void)writer.write(cInverseName, valueOf(made), true);
        }
    }
    // The creating methods pass false and stop here, since a node just made has no earlier state
    // that could be adapted.
    if (!reportAdapted) return;
    // Finds attributes that changed although this call did not write them, as a consequence of the
    // other writes. One that was written is skipped, because a change there was asked for.
    const auto compare = [&](unsigned int id, bool written, const Value& kept) {
        if (written) return;
        Value now = readAttribute(node, id);
        if (now.compare(kept) != 0) warn(results, "Warning: Attribute %s was adapted", attributeName(id));
    };
    if (variable) {
        compare(cValueRank, rankWritten, keptRank);
        compare(cArrayDimensions, dimensionsWritten, keptDimensions);
        // hasValue doubles as the written flag: a given Value is not cleared by a mismatch, so it
        // has been passed to write whenever the flag is true.
        compare(cValue, hasValue, keptValue);
    } else if (referenceType) {
        compare(cSymmetric, symmetricWritten, keptSymmetric);
        compare(cInverseName, inverseWritten, keptInverse);
    }
}

// ---------------------------------------------------------------- CreateInstance

namespace {
// Inputs 0 to 2 are the type, the parent and the reference type; the ten attribute arguments
// follow as inputs 3 to 12.
constexpr size_t cInstanceAttributes = 3;  // the first attribute argument
constexpr size_t cInstanceAttributeCount = 10;

NodeId parentReferenceOf(const ModelDesignerMethod::Call& call) {
    // nodeIdInput answers null both for an empty argument and for a null NodeId, so both stand for
    // Organizes. check, act and failureMessage all ask here and thus agree on the reference type.
    const NodeId given = nodeIdInput(call, 2);
    return given.isNull() ? NodeId(0, cOrganizes) : given;
}
}  // namespace

std::vector<Value> CreateInstanceMethod::initialOutputs() const { return {valueOf(NodeId())}; }
unsigned int CreateInstanceMethod::argumentErrorStatus() const { return ModelDesignerStatus_Good; }

// Only an empty value at index 2 is settled here; other values and other arguments go on to the
// base class's test.
tagEnumStatusCode CreateInstanceMethod::argumentResult(size_t index, const Value& value, bool& refuses) const {
    // An empty ParentReferenceId stands for Organizes.
    if (index == 2 && static_cast<unsigned int>(value.getDataType()) == 0) {
        refuses = true;
        return code(OpcUa_Good);
    }
    return ModelDesignerMethod::argumentResult(index, value, refuses);
}

// Leaves in the call what act needs: newNodeId and the attribute lists completed with defaults.
// The order matters, because the later tests use the type, parent and reference handles without
// testing them again; the status test after the first group ensures they are set.
void CreateInstanceMethod::check(Call& call) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    if (space.get() == nullptr) return report(call, ModelDesignerStatus_BadInternalError);
    bool taken[32] = {};
    takeAttributes(call, row(), cInstanceAttributes, cInstanceAttributeCount, taken);
    const NodeId typeId = nodeIdInput(call, 0), parentId = nodeIdInput(call, 1), referenceId = parentReferenceOf(call);
    // The type, the parent and the reference type are all looked at before the call ends.
    ObjectPointer<BaseNode> type = space->getNode(&typeId);
    const unsigned int typeClass = type.get() != nullptr ? classOf(*type) : 0;
    // Reference types and data types are types, but none that an instance can be made of, hence a
    // status apart from that for nodes that are no types. No return here: with a bad type and a
    // bad parent the call gets both texts and the parent's status.
    if (type.get() == nullptr || typeClass == cReferenceType || typeClass == cDataTypeClass)
        report(call, ModelDesignerStatus_BadTypeDefinitionInvalid);
    else if (typeClass == 0 || typeClass == cObject || typeClass == cVariable || typeClass == cMethod || typeClass == cView)
        report(call, ModelDesignerStatus_BadNotTypeDefinition);
    else if (typeClass != cObjectType && typeClass != cVariableType)
        report(call, ModelDesignerStatus_BadNodeClassInvalid);
    ObjectPointer<BaseNode> parent = space->getNode(&parentId);
    if (parent.get() == nullptr) report(call, ModelDesignerStatus_BadParentNodeIdInvalid);
    ObjectPointer<ReferenceType> reference = space->getReferenceType(&referenceId);
    if (reference.get() == nullptr) return report(call, ModelDesignerStatus_BadReferenceTypeIdInvalid);
    if (call.status != 0) return;
    // The tests are handed results for their texts, so only the status is taken over here; report
    // would append another text.
    call.status = ModelDesignerRoot::performAddReferenceTests(reference, true, call.results);
    if (call.status != 0) return;
    call.status = ModelDesignerRoot::performAddNodeTests(parent, call.results);
    if (call.status != 0) return;
    if (type->isInstanceOfUaType(&parentId, true)) return report(call, ModelDesignerStatus_BadTypeModificationRejected);

    (void)takeNameDefaults(call, *space, taken, -1);
    // An EventNotifier of 0 has no SubscribeToEvents bit, so a new object takes no event
    // subscriptions unless the caller asks for it.
    if (typeClass == cObjectType && !taken[cEventNotifier]) append(call, cEventNotifier, byte(0));
    if (typeClass == cVariableType) {
        ObjectPointer<VariableType> variableType = space->getVariableType(&typeId);
        // 1 is the CurrentRead bit of OPC UA's AccessLevel: the variable can be read but not
        // written unless the caller asks for more.
        if (!taken[cAccessLevel]) append(call, cAccessLevel, byte(1));
        if (variableType.get() != nullptr) {
            if (!taken[cDataType] && variableType->getDataType() != nullptr)
                append(call, cDataType, valueOf(NodeId(*variableType->getDataType())));
            // The type's rank and dimensions are copied only as a pair. Had the caller given rank
            // 2 alone and the type's empty dimensions were added, setAttributes would find rank 2
            // against no dimensions and drop both, losing the rank that was asked for.
            if (!taken[cValueRank] && !taken[cArrayDimensions]) {
                append(call, cValueRank, int32(variableType->getValueRank()));
                Value dimensions;
                (void)dimensions.setUInt32Array(variableType->getArrayDimensions());
                append(call, cArrayDimensions, dimensions);
            }
            // The type's value is a default for the instance only if there is one; data type 0
            // marks an empty value, which is not copied.
            const IDataValue* typeValue = variableType->getDataValue();
            if (!taken[cValue] && typeValue != nullptr && typeValue->getValue() != nullptr &&
                static_cast<unsigned int>(typeValue->getValue()->getDataType()) != 0)
                append(call, cValue, Value(typeValue->getValue()));
        }
    }
    // Comes last because it has to see the NodeId and BrowseName in their final form, defaults
    // included.
    checkNewNode(call, *space);
}

// Builds the instance in a fixed order: core node, attributes, modelling rule where needed, init,
// then the reference from the parent. From the attribute write on, every failure goes through
// undo, which takes the node out again.
void CreateInstanceMethod::act(Call& call) {
    // Declared first and so destroyed last, after the node handles below, when the status and
    // newNodeId are final.
    Room room(call);
    if (!room.held()) return;
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    const NodeId typeId = nodeIdInput(call, 0), parentId = nodeIdInput(call, 1), referenceId = parentReferenceOf(call);
    ObjectPointer<BaseNode> type = space->getNode(&typeId);
    ObjectPointer<BaseNode> parent = space->getNode(&parentId);
    // check found both nodes, so one missing here went away in between and is answered as an
    // internal error.
    if (type.get() == nullptr || parent.get() == nullptr) return report(call, ModelDesignerStatus_BadInternalError);
    void* core = nullptr;
    const NodeIdStruct* typeRecord = static_cast<const NodeIdStruct*>(typeId.getInternHandle());
    // An object instance is created without a NodeId and gets it from the attribute write below; a
    // variable instance is given newNodeId at once. Whatever is not an object type takes the
    // variable path, which holds because check lets only object types and variable types through.
    const unsigned int created =
        classOf(*type) == cObjectType
            ? QxSBaseNodeCreateObjectInstance(typeRecord, &core, false)
            : QxSBaseNodeCreateVariableInstance(static_cast<const NodeIdStruct*>(call.newNodeId.getInternHandle()),
                                                typeRecord, &core, false);
    if (!madeCore(call, created, core)) return;
    ObjectPointer<BaseNode> node = NodeTwins::adopt<BaseNode>(core);
    if (node.get() == nullptr) return report(call, ModelDesignerStatus_BadInternalError);
    ModelDesignerRoot::setAttributes(*node, call.attributeIds, call.attributeValues, false, call.results);
    if (!keepsItsNodeId(call, node)) return;
    // A member made below a type is one that every instance of the type gets.
    const unsigned int parentClass = classOf(*parent);
    if (parentClass == cObjectType || parentClass == cVariableType) {
        const NodeId mandatoryId(0, cMandatory), hasModellingRule(0, cHasModellingRule);
        // The standard's Mandatory rule (i=78) is the target of a HasModellingRule reference
        // (i=37). If it cannot be found or linked, the member would stand without a rule, so the
        // call fails.
        ObjectPointer<BaseNode> mandatory = space->getNode(&mandatoryId);
        if (mandatory.get() == nullptr || isBad(node->addReference(&hasModellingRule, mandatory.get()))) {
            call.status = ModelDesignerStatus_BadInternalError;
            return undo(node);
        }
    }
    // init is told the type to work from; CreateMethod passes null at this point, as a method has
    // no type definition.
    if (isBad(node->init(&typeId))) {
        report(call, ModelDesignerStatus_BadInternalError);
        return undo(node);
    }
    // The parent's reference is made last, so until then the unfinished instance cannot be reached
    // from its parent.
    const tagEnumStatusCode linked = parent->addReference(&referenceId, node.get());
    if (isBad(linked)) {
        call.status = referenceRefusal(linked);
        call.results.push_back(QxGetErrorText(linked));
        return undo(node);
    }
    // Room's destructor reads this field when act returns, so it has to name the node that was
    // really made.
    call.newNodeId = NodeId(*node->getNodeId());
    succeed(call, {valueOf(call.newNodeId)},
            "The instance " + text(call.newNodeId) + " of type " + text(typeId) + " was created at the parent " +
                text(parentId) + " with the reference " + text(referenceId) + ".");
}

// With too few arguments the reference type prints as the null NodeId and not as Organizes,
// because the default applies only to a call that brought the argument and left it empty or null.
std::string CreateInstanceMethod::failureMessage(const Call& call) const {
    return "Error: Failed to create the instance " + text(call.newNodeId) + " of type " + text(nodeIdInput(call, 0)) +
           " at the parent " + text(nodeIdInput(call, 1)) + " with the reference " +
           text(call.inputs.size() >= row().inputCount ? parentReferenceOf(call) : NodeId()) + ".";
}

// ---------------------------------------------------------------- CreateObjectType, CreateVariableType, CreateReferenceType

std::vector<Value> CreateTypeMethod::initialOutputs() const { return {valueOf(NodeId())}; }
unsigned int CreateTypeMethod::argumentErrorStatus() const { return ModelDesignerStatus_Good; }

// m_typeNodeClass decides which of three kinds of type this object makes. Input 0 is the base type
// and all the others are attributes. Each default is added only if the caller left that attribute
// out, so a given value does not get a second entry in the list.
void CreateTypeMethod::check(Call& call) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    if (space.get() == nullptr) return report(call, ModelDesignerStatus_BadInternalError);
    bool taken[32] = {};
    takeAttributes(call, row(), 1, row().inputCount - 1, taken);
    // Stays false when the caller gave no Symmetric, which agrees with the default appended
    // further down.
    bool symmetric = false;
    for (size_t i = 0; i < call.attributeIds.size(); ++i)
        if (call.attributeIds[i] == cSymmetric) symmetric = call.attributeValues[i].getBoolean();
    const NodeId baseId = nodeIdInput(call, 0);
    ObjectPointer<BaseNode> base = space->getNode(&baseId);
    // A subtype must have the node class of its base, so an object type named as the base of a
    // variable type is refused just like an unknown node.
    if (base.get() == nullptr || classOf(*base) != m_typeNodeClass)
        return report(call, ModelDesignerStatus_BadParentNodeIdInvalid);
    // The default BrowseName lies in the base type's namespace.
    const LocalizedText displayName = takeNameDefaults(call, *space, taken, baseId.getNamespaceIndex());
    if (!taken[cIsAbstract]) append(call, cIsAbstract, boolean(false));
    if (m_typeNodeClass == cVariableType) {
        // BaseDataType is the root of all data types, so this leaves the type's values open; the
        // rank of -1 below means a scalar in OPC UA.
        if (!taken[cDataType]) append(call, cDataType, valueOf(NodeId(0, cBaseDataType)));
        if (!taken[cValueRank]) append(call, cValueRank, int32(-1));
    }
    if (m_typeNodeClass == cReferenceType) {
        if (!taken[cSymmetric]) append(call, cSymmetric, boolean(false));
        // A symmetric type reads the same in both directions and needs no inverse name. For any
        // other, the DisplayName Feeds gives Inverse_Feeds in the same locale. setAttributes
        // applies the same rule when an existing type is changed.
        if (!symmetric && !taken[cInverseName])
            append(call, cInverseName,
                   valueOf(LocalizedText("Inverse_" + displayName.getText(), displayName.getLocale())));
    }
    // The last test, so that a generated NodeId and BrowseName are checked like given ones.
    checkNewNode(call, *space);
}

// Fills the new type while it stands alone, then inserts it and ties it to its base with
// HasSubtype. If the base has gone in the meantime, undo takes the inserted node out again, so
// that no type is left without a base.
void CreateTypeMethod::act(Call& call) {
    Room room(call);
    if (!room.held()) return;
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    ObjectPointer<BaseNode> node;
    // One of the three branches applies. For any other class node stays empty and the call ends as
    // an internal error.
    if (m_typeNodeClass == cObjectType) node = ObjectPointer<BaseNode>(ObjectType::create().get());
    if (m_typeNodeClass == cVariableType) node = ObjectPointer<BaseNode>(VariableType::create().get());
    if (m_typeNodeClass == cReferenceType) node = ObjectPointer<BaseNode>(ReferenceType::create().get());
    if (node.get() == nullptr) return report(call, ModelDesignerStatus_BadInternalError);
    ModelDesignerRoot::setAttributes(*node, call.attributeIds, call.attributeValues, false, call.results);
    if (!keepsItsNodeId(call, node)) return;
    // Comes after keepsItsNodeId, so the type is inserted only under the NodeId that check passed.
    if (isBad(node->insertTree())) {
        report(call, ModelDesignerStatus_BadInternalError);
        return undo(node);
    }
    const NodeId baseId = nodeIdInput(call, 0), hasSubtype(0, cHasSubtype);
    ObjectPointer<BaseNode> base = space->getNode(&baseId);
    if (base.get() == nullptr || isBad(base->addReference(&hasSubtype, node.get()))) {
        report(call, ModelDesignerStatus_BadInternalError);
        return undo(node);
    }
    call.newNodeId = NodeId(*node->getNodeId());
    const char* kind = m_typeNodeClass == cObjectType     ? "The object type "
                       : m_typeNodeClass == cVariableType ? "The variable type "
                                                          : "The reference type ";
    succeed(call, {valueOf(call.newNodeId)}, kind + text(call.newNodeId) + " as a sub type of " + text(baseId) + " was created");
}

std::string CreateTypeMethod::failureMessage(const Call& call) const {
    const char* kind = m_typeNodeClass == cObjectType     ? "object type "
                       : m_typeNodeClass == cVariableType ? "variable type "
                                                          : "reference type ";
    return std::string("Error: Failed to create the ") + kind + text(call.newNodeId) + " as a sub type of " +
           text(nodeIdInput(call, 0)) + ".";
}

// ---------------------------------------------------------------- CreateMethod

namespace {
// Input 0 is the parent, 1 to 4 are attributes, and 5 and 6 say whether properties for the input
// and output arguments are wanted.
constexpr size_t cMethodAttributes = 1, cMethodAttributeCount = 4;
}

std::vector<Value> CreateMethodMethod::initialOutputs() const {
    // One null NodeId each for the method, its input arguments and its output arguments, in the
    // order in which succeed fills them.
    return {valueOf(NodeId()), valueOf(NodeId()), valueOf(NodeId())};
}
unsigned int CreateMethodMethod::argumentErrorStatus() const { return ModelDesignerStatus_Good; }

// Has the same result as the check of the other creating methods, filled lists and newNodeId, but
// also writes the defaults back into inputs.
void CreateMethodMethod::check(Call& call) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    if (space.get() == nullptr) return report(call, ModelDesignerStatus_BadInternalError);
    bool taken[32] = {};
    takeAttributes(call, row(), cMethodAttributes, cMethodAttributeCount, taken);
    const NodeId parentId = nodeIdInput(call, 0);
    ObjectPointer<BaseNode> parent = space->getNode(&parentId);
    if (parent.get() == nullptr) return report(call, ModelDesignerStatus_BadParentNodeIdInvalid);
    call.status = ModelDesignerRoot::performAddNodeTests(parent, call.results);
    if (call.status != 0) return;
    // Only an object or an object type can take the method. The caller does not choose the
    // reference type here; act links with HasComponent.
    if (classOf(*parent) != cObject && classOf(*parent) != cObjectType)
        return report(call, ModelDesignerStatus_BadNodeClassInvalid);
    (void)takeNameDefaults(call, *space, taken, -1);
    // The defaults also go into the inputs, so that the application decides on what will be made.
    for (size_t i = 0; i < call.attributeIds.size(); ++i) {
        const unsigned int id = call.attributeIds[i];
        // An id in the list without its flag is a default added just above. Its place follows the
        // argument order: NodeId at 1, BrowseName at 2, DisplayName at 3. Arguments the caller
        // gave stay as they came.
        if (!taken[id] && (id == cNodeIdAttribute || id == cBrowseName || id == cDisplayName))
            call.inputs[id == cNodeIdAttribute ? 1 : id == cBrowseName ? 2 : 3] = call.attributeValues[i];
    }
    checkNewNode(call, *space);
}

// Follows the order of CreateInstance, without a modelling rule but with the argument properties
// as an additional last stage. Those come after the parent's reference, so a failure there has to
// remove a method that is already linked.
void CreateMethodMethod::act(Call& call) {
    Room room(call);
    if (!room.held()) return;
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    const NodeId parentId = nodeIdInput(call, 0), hasComponent(0, cHasComponent);
    ObjectPointer<BaseNode> parent = space->getNode(&parentId);
    if (parent.get() == nullptr) return report(call, ModelDesignerStatus_BadInternalError);
    void* core = nullptr;
    const unsigned int created =
        QxSBaseNodeCreateMethodInstance(static_cast<const NodeIdStruct*>(call.newNodeId.getInternHandle()), &core);
    if (!madeCore(call, created, core)) return;
    ObjectPointer<Method> method = NodeTwins::adopt<Method>(core);
    // Two handles on one node: method is needed to set the argument properties, node for the steps
    // shared with the other creating methods.
    ObjectPointer<BaseNode> node(method.get());
    if (node.get() == nullptr) return report(call, ModelDesignerStatus_BadInternalError);
    ModelDesignerRoot::setAttributes(*node, call.attributeIds, call.attributeValues, false, call.results);
    if (!keepsItsNodeId(call, node)) return;
    if (isBad(node->init(nullptr))) {
        report(call, ModelDesignerStatus_BadInternalError);
        return undo(node);
    }
    const tagEnumStatusCode linked = parent->addReference(&hasComponent, node.get());
    // The parent may refuse the reference even after check passed; its status is translated for
    // the caller and its own text is kept in results.
    if (isBad(linked)) {
        call.status = referenceRefusal(linked);
        call.results.push_back(QxGetErrorText(linked));
        return undo(node);
    }
    // Inputs 5 and 6 lie past the attribute range, so takeAttributes did not collect them and they
    // are read directly.
    const bool inputs = call.inputs[5].getBoolean(), outputs = call.inputs[6].getBoolean();
    NodeId inputsId, outputsId;
    const int ns = call.newNodeId.getNamespaceIndex();
    // A property that cannot be made takes the method with it: no half-made method stays.
    tagEnumStatusCode property = code(OpcUa_Good);
    if (inputs) {
        // Passing the method's namespace puts the property's NodeId there; without it the Guid
        // would be made in the last namespace, which may be another one. The empty list means that
        // the property starts without arguments.
        inputsId = newGuidNodeId(*space, ns);
        property = method->setInputArguments(&inputsId, {});
    }
    // Skipped after a failed input property, so that property still holds the first error when its
    // text is taken below.
    if (outputs && !isBad(property)) {
        outputsId = newGuidNodeId(*space, ns);
        property = method->setOutputArguments(&outputsId, {});
    }
    if (isBad(property)) {
        call.status = ModelDesignerStatus_BadInternalError;
        call.results.push_back(QxGetErrorText(property));
        return undo(node);
    }
    // A property that was not asked for is answered as the null NodeId, since its id was never
    // filled.
    succeed(call, {valueOf(call.newNodeId), valueOf(inputsId), valueOf(outputsId)},
            "The method " + text(call.newNodeId) + " was created at the parent " + text(parentId) + ".");
}

std::string CreateMethodMethod::failureMessage(const Call& call) const {
    return "Error: Failed to create the method " + text(call.newNodeId) + " at the parent " + text(nodeIdInput(call, 0)) +
           ".";
}

// ---------------------------------------------------------------- the editing methods

namespace {
// In the standard's type tree HasNotifier is a subtype of HasEventSource, which is a subtype of
// HierarchicalReferences. The tests in AddReference depend on this nesting.
constexpr unsigned int cHierarchicalReferences = 33, cHasEventSource = 36, cHasNotifier = 48, cModellingRuleType = 77;
constexpr unsigned int cForward = 0;

bool same(const NodeId& a, const NodeId& b) { return a.compare(b) == 0; }

// One reference as it stood when read: its type and its local target.
struct Link {
    // Kept apart from the iterator, so that restore can make the reference again after it has been
    // removed.
    NodeId type;
    NodeId target;
};

// The node's forward references of the type (with its subtypes), read before anything changes them.
std::vector<Link> forwardLinks(const BaseNode& node, unsigned int typeNumeric) {
    // Read in full first, because callers add and remove references of the same node while they go
    // through the list. A reference without a type is skipped.
    std::vector<Link> links;
    const NodeId typeId(0, typeNumeric);
    ObjectPointer<ReferenceIterator> it =
        node.getReferenceIterator(static_cast<tagEnumBrowseDirection>(cForward), &typeId, true);
    while (it.get() != nullptr && !it->isEnd()) {
        const IReferenceDescription* reference = it->getReferenceDescription();
        if (reference != nullptr && reference->getReferenceTypeId() != nullptr)
            links.push_back({NodeId(*reference->getReferenceTypeId()),
                             ModelDesignerRoot::expandedNodeIdToLocalNodeId(reference->getNodeId())});
        // An iterator that fails to advance might never reach its end, so the list stops with what
        // was read so far.
        if (isBad(it->moveNext())) break;
    }
    return links;
}

// Whether the reference type typeId is the type numeric of namespace 0 or one of its subtypes.
bool isReferenceOf(AddressSpaceRoot& space, const NodeId& typeId, unsigned int numeric) {
    // An unknown type id answers false, just like an unrelated type. A caller that must tell the
    // two apart has to look the type up first, as the check of AddReference does.
    ObjectPointer<BaseNode> type = space.getNode(&typeId);
    const NodeId of(0, numeric);
    return type.get() != nullptr && type->isOfUaType(&of, true);
}

// Whether the node's EventNotifier is a Byte with SubscribeToEvents set.
bool subscribesToEvents(const BaseNode& node) {
    DataValue read;
    if (isBad(node.getAttribute(static_cast<tagEnumAttributeId>(cEventNotifier), &read)) ||
        isBad(read.getStatusCode()) || read.getValue() == nullptr)
        return false;
    const Value value(read.getValue());
    // Type 3 is Byte and bit 0 is SubscribeToEvents: a value of 5 passes, 4 does not. An array or
    // a value of another type counts as not subscribing.
    return static_cast<unsigned int>(value.getDataType()) == 3 && value.getArrayType() == 0 && (value.getUInt8() & 1) != 0;
}

// The Status of a refused reference creation.
unsigned int addRefusal(tagEnumStatusCode status) {
    // Adds two faults that only an existing pair of nodes can show, a duplicate and a self
    // reference, and leaves the others to referenceRefusal.
    switch (static_cast<unsigned int>(status)) {
        case OpcUa_BadDuplicateReferenceNotAllowed: return ModelDesignerStatus_BadDuplicateReferenceNotAllowed;
        case OpcUa_BadInvalidSelfReference: return ModelDesignerStatus_BadInvalidSelfReference;
        default: return referenceRefusal(status);
    }
}

/* Puts back the references a failed call took from source. A reference that
 * cannot be put back turns the failure into 6 with the reason: the model is
 * no longer as it was before the call. */
void restore(ModelDesignerMethod::Call& call, AddressSpaceRoot& space, BaseNode& source, const std::vector<Link>& taken) {
    // Goes on after a failure so that as many references as possible come back. The status the
    // caller set before stands unless one of them fails.
    for (const Link& link : taken) {
        ObjectPointer<BaseNode> target = space.getNode(&link.target);
        const tagEnumStatusCode added =
            target.get() != nullptr ? source.addReference(&link.type, target.get()) : code(OpcUa_BadTargetNodeIdInvalid);
        if (!isBad(added)) continue;
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::ModelDesignerImport, cSource,
                      "putting back the reference " << text(link.type) << " to " << text(link.target)
                                                    << " failed: " << QxGetErrorText(added));
        call.status = ModelDesignerStatus_BadInternalError;
        call.results.push_back(QxGetErrorText(added));
    }
}
}  // namespace

std::vector<Value> AddReferenceMethod::initialOutputs() const { return {}; }
// Argument faults travel in the call status and the argument results alone.
unsigned int AddReferenceMethod::argumentErrorStatus() const { return ModelDesignerStatus_Good; }

// Tests the reference type, then the source and the target, then the extra rules for modelling
// rules and event references. Nothing is changed here, so each refusal can return at once;
// removing and replacing old references is left to act.
void AddReferenceMethod::check(Call& call) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    if (space.get() == nullptr) return report(call, ModelDesignerStatus_BadInternalError);
    const NodeId typeId = nodeIdInput(call, 0), sourceId = nodeIdInput(call, 1), targetId = nodeIdInput(call, 2);
    ObjectPointer<ReferenceType> type = space->getReferenceType(&typeId);
    if (type.get() == nullptr) return report(call, ModelDesignerStatus_BadReferenceTypeIdInvalid);
    call.status = ModelDesignerRoot::performAddReferenceTests(type, false, call.results);
    if (call.status != 0) return;
    /* The address space makes no reference of an abstract type. Refused
     * here, before the old modelling rule goes: a rule of that type could
     * not be put back. */
    if (type->getIsAbstract()) return report(call, ModelDesignerStatus_BadReferenceNotAllowed);
    ObjectPointer<BaseNode> source = space->getNode(&sourceId);
    if (source.get() == nullptr) return report(call, ModelDesignerStatus_BadSourceNodeIdInvalid);
    ObjectPointer<BaseNode> target = space->getNode(&targetId);
    if (target.get() == nullptr) return report(call, ModelDesignerStatus_BadTargetNodeIdInvalid);
    call.status = ModelDesignerRoot::performAddNodeTests(source, call.results);
    if (call.status != 0) return;
    // Application nodes may hang on the server's; a link between two of the server's own changes its model.
    if (ModelDesignerRoot::isProtectedNode(source) && ModelDesignerRoot::isProtectedNode(target)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport, cSource,
                      "AddReference: source and target are both nodes of namespace 0 or of the library");
        return report(call, ModelDesignerStatus_BadDenied);
    }
    if (isReferenceOf(*space, typeId, cHasModellingRule)) {
        const unsigned int sourceClass = classOf(*source);
        // Of the classes that can be members of a type, only objects, variables and methods are
        // accepted as carriers of a modelling rule.
        if (sourceClass != cObject && sourceClass != cVariable && sourceClass != cMethod)
            return report(call, ModelDesignerStatus_BadSourceNodeIdInvalid);
        // Only an instance declaration (a member of an ObjectType or VariableType) has a modelling rule.
        bool declared = false;
        // One parent that is an ObjectType or VariableType is enough. A parent whose class reads
        // as 0 refuses the call at once, even if a declaring parent was found before it.
        for (const auto& parent : ModelDesignerRoot::getParentNodes(source)) {
            const unsigned int parentClass = classOf(*parent.second);
            if (parentClass == 0) return report(call, ModelDesignerStatus_BadSourceNodeIdInvalid);
            declared = declared || parentClass == cObjectType || parentClass == cVariableType;
        }
        if (!declared) return report(call, ModelDesignerStatus_BadSourceNodeIdInvalid);
        // The target must itself be a modelling rule, such as Mandatory, and thus an instance of
        // ModellingRuleType or of a subtype.
        const NodeId ruleType(0, cModellingRuleType);
        if (!target->isInstanceOfUaType(&ruleType, true)) return report(call, ModelDesignerStatus_BadTargetNodeIdInvalid);
        // Asking for the rule the source already has is a duplicate. A different rule passes, and
        // act exchanges the old one for it.
        for (const Link& rule : forwardLinks(*source, cHasModellingRule))
            if (same(rule.target, targetId)) return report(call, ModelDesignerStatus_BadDuplicateReferenceNotAllowed);
    }
    // HasNotifier enters this branch too, being a subtype. For both types the source must take
    // event subscriptions; for HasNotifier the target must as well.
    if (isReferenceOf(*space, typeId, cHasEventSource)) {
        if (!subscribesToEvents(*source)) return report(call, ModelDesignerStatus_BadTargetNodeIdInvalid);
        if (isReferenceOf(*space, typeId, cHasNotifier) && !subscribesToEvents(*target))
            return report(call, ModelDesignerStatus_BadTargetNodeIdInvalid);
    }
}

// Works in three stages: old modelling rules are removed, a hierarchical reference to be replaced
// is looked for, then the new reference is made and the replaced one removed. taken remembers what
// the first stage removed, and every failure after that hands it to restore.
void AddReferenceMethod::act(Call& call) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    const NodeId typeId = nodeIdInput(call, 0), sourceId = nodeIdInput(call, 1), targetId = nodeIdInput(call, 2);
    // Nothing has been changed at this point, so a node that has gone since check needs only a
    // report and no restore.
    ObjectPointer<BaseNode> source = space->getNode(&sourceId);
    if (source.get() == nullptr) return report(call, ModelDesignerStatus_BadSourceNodeIdInvalid);
    ObjectPointer<BaseNode> target = space->getNode(&targetId);
    if (target.get() == nullptr) return report(call, ModelDesignerStatus_BadTargetNodeIdInvalid);

    /* The source's old modelling rules go first (every one of them: a node
     * has one rule); the application has already agreed, so nothing but a
     * failing step below puts them back. */
    std::vector<Link> taken;
    if (isReferenceOf(*space, typeId, cHasModellingRule)) {
        for (const Link& rule : forwardLinks(*source, cHasModellingRule)) {
            // check tested this already, but the rule may have been set in the meantime. Rules
            // removed earlier in this loop are put back.
            if (same(rule.target, targetId)) {
                report(call, ModelDesignerStatus_BadDuplicateReferenceNotAllowed);
                return restore(call, *space, *source, taken);
            }
            ObjectPointer<BaseNode> ruleNode = space->getNode(&rule.target);
            const tagEnumStatusCode removed =
                ruleNode.get() != nullptr ? source->removeReferenceTo(ruleNode, &rule.type) : code(OpcUa_BadNodeIdUnknown);
            if (isBad(removed)) {
                call.status = ModelDesignerStatus_BadInternalError;
                call.results.push_back(QxGetErrorText(removed));
                return restore(call, *space, *source, taken);
            }
            // Recorded only once the removal has worked; otherwise restore would try to add a
            // reference that is still there.
            taken.push_back(rule);
        }
    }

    /* A new hierarchical reference replaces the one the source has to the
     * same target. The new one is made before the old one goes, so that the
     * target is never left without a parent (a node left without references
     * leaves the address space). */
    Link replaced;
    // Event references are hierarchical by type but are left out on both sides: they neither
    // replace a parent reference nor are replaced by one, so both can stand between the same two
    // nodes.
    if (isReferenceOf(*space, typeId, cHierarchicalReferences) && !isReferenceOf(*space, typeId, cHasEventSource)) {
        for (const Link& link : forwardLinks(*source, cHierarchicalReferences)) {
            if (!same(link.target, targetId) || isReferenceOf(*space, link.type, cHasEventSource)) continue;
            // Only the first match is replaced. If the source organizes the target and
            // HasComponent is asked for, replaced holds type i=35; i=47 is then added, and i=35 is
            // removed after it.
            replaced = link;
            break;
        }
    }
    // replaced.type is still null when the loop found nothing, in which case the new reference is
    // simply added below.
    if (!replaced.type.isNull() && same(replaced.type, typeId)) {
        // The very reference exists already: nothing changes.
    } else {
        const tagEnumStatusCode added = source->addReference(&typeId, target.get());
        if (isBad(added)) {
            call.status = addRefusal(added);
            call.results.push_back(QxGetErrorText(added));
            return restore(call, *space, *source, taken);
        }
        if (!replaced.type.isNull()) {
            const tagEnumStatusCode removed = source->removeReferenceTo(target, &replaced.type);
            if (isBad(removed)) {
                call.status = ModelDesignerStatus_BadInternalError;
                call.results.push_back(QxGetErrorText(removed));
                // The old reference still stands, as its removal failed, so taking the new one
                // away again brings back the earlier state. If that fails too, its text joins the
                // first one in results.
                const tagEnumStatusCode back = source->removeReferenceTo(target, &typeId);
                if (isBad(back)) call.results.push_back(QxGetErrorText(back));
                return restore(call, *space, *source, taken);
            }
        }
    }
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_Good));
    call.message = "The reference " + text(typeId) + " was added from " + text(sourceId) + " to " + text(targetId) + ".";
}

std::string AddReferenceMethod::failureMessage(const Call& call) const {
    return "Error: Failed to add the reference " + text(nodeIdInput(call, 0)) + " from " + text(nodeIdInput(call, 1)) +
           " to " + text(nodeIdInput(call, 2)) + ".";
}

namespace {
// References (31) is the root of all reference types; asked for with its subtypes it matches a
// reference of whatever type.
constexpr unsigned int cReferences = 31, cHasChild = 34, cHasTypeDefinition = 40;

// Whether the node has one reference at most, in both directions together.
bool hasOneReferenceAtMost(const BaseNode& node) {
    // Counting stops at the second reference, since more would not change the answer. Direction 0
    // is forward and 1 is inverse, and the count runs on from one to the other.
    unsigned int seen = 0;
    const NodeId all(0, cReferences);
    for (unsigned int direction = 0; direction < 2 && seen < 2; ++direction) {
        ObjectPointer<ReferenceIterator> it =
            node.getReferenceIterator(static_cast<tagEnumBrowseDirection>(direction), &all, true);
        while (it.get() != nullptr && !it->isEnd() && seen < 2) {
            ++seen;
            if (isBad(it->moveNext())) break;
        }
    }
    return seen < 2;
}
}  // namespace

std::vector<Value> RemoveReferenceMethod::initialOutputs() const { return {}; }
// Argument faults travel in the call status and the argument results alone.
unsigned int RemoveReferenceMethod::argumentErrorStatus() const { return ModelDesignerStatus_Good; }

// Refuses reference types that carry structure before it looks at the nodes, then guards types in
// use and protected nodes. Whether the reference exists at all is not tested here; act finds that
// out when it removes it.
void RemoveReferenceMethod::check(Call& call) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    if (space.get() == nullptr) return report(call, ModelDesignerStatus_BadInternalError);
    const NodeId typeId = nodeIdInput(call, 0), sourceId = nodeIdInput(call, 1), targetId = nodeIdInput(call, 2);
    ObjectPointer<ReferenceType> type = space->getReferenceType(&typeId);
    if (type.get() == nullptr) return report(call, ModelDesignerStatus_BadReferenceTypeIdInvalid);
    // The references that carry the model's structure stay; RemoveNode and MoveNode change those.
    for (unsigned int structural : {cOrganizes, cHasChild, cHasTypeDefinition, cHasModellingRule}) {
        // Subtypes are refused along with the four listed: HasComponent, HasProperty and
        // HasSubtype all lie below HasChild in the standard. HasNotifier lies under none of the
        // four and can be removed.
        const NodeId of(0, structural);
        if (type->isOfUaType(&of, true)) return report(call, ModelDesignerStatus_BadReferenceTypeIdInvalid);
    }
    ObjectPointer<BaseNode> source = space->getNode(&sourceId);
    if (source.get() == nullptr) return report(call, ModelDesignerStatus_BadSourceNodeIdInvalid);
    if (ModelDesignerRoot::nodeIsObjectTypeOrVariablTypeInUse(source))
        return report(call, ModelDesignerStatus_BadTypeModificationRejected);
    ObjectPointer<BaseNode> target = space->getNode(&targetId);
    if (target.get() == nullptr) return report(call, ModelDesignerStatus_BadTargetNodeIdInvalid);
    // Its last reference gone, the source leaves the address space: never one of the server's own.
    if (ModelDesignerRoot::isProtectedNode(source) && hasOneReferenceAtMost(*source)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport, cSource,
                      "RemoveReference: the reference is the last of a node of namespace 0 or of the library");
        return report(call, ModelDesignerStatus_BadDenied);
    }
}

// removeReferenceTo is the only change, so a failure leaves nothing to put back, unlike in
// AddReference.
void RemoveReferenceMethod::act(Call& call) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    const NodeId typeId = nodeIdInput(call, 0), sourceId = nodeIdInput(call, 1), targetId = nodeIdInput(call, 2);
    ObjectPointer<BaseNode> source = space->getNode(&sourceId);
    if (source.get() == nullptr) return report(call, ModelDesignerStatus_BadSourceNodeIdInvalid);
    ObjectPointer<BaseNode> target = space->getNode(&targetId);
    if (target.get() == nullptr) return report(call, ModelDesignerStatus_BadTargetNodeIdInvalid);
    // A missing reference, or any other refusal of the address space, is an invalid reference for the caller.
    if (isBad(source->removeReferenceTo(target, &typeId)))
        return report(call, ModelDesignerStatus_BadReferenceTypeIdInvalid);
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_Good));
    call.message = "The reference " + text(typeId) + " was removed from " + text(sourceId) + " to " + text(targetId) + ".";
}

std::string RemoveReferenceMethod::failureMessage(const Call& call) const {
    return "Error: Failed to remove the reference " + text(nodeIdInput(call, 0)) + " from " +
           text(nodeIdInput(call, 1)) + " to " + text(nodeIdInput(call, 2)) + ".";
}

std::vector<Value> ModifyAttributesMethod::initialOutputs() const { return {}; }
// Argument faults travel in the call status and the argument results alone.
unsigned int ModifyAttributesMethod::argumentErrorStatus() const { return ModelDesignerStatus_Good; }

// Input 0 names the node and the others are attributes, input 1 being a new NodeId. Unlike in the
// creating methods no defaults are added: an attribute left out does not enter the lists and is
// not written.
void ModifyAttributesMethod::check(Call& call) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    if (space.get() == nullptr) return report(call, ModelDesignerStatus_BadInternalError);
    const NodeId nodeId = nodeIdInput(call, 0);
    ObjectPointer<BaseNode> node = space->getNode(&nodeId);
    if (node.get() == nullptr) return report(call, ModelDesignerStatus_BadNodeIdUnknown);
    if (ModelDesignerRoot::isProtectedNode(node)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport, cSource,
                      "ModifyAttributes: the node is one of namespace 0 or of the library");
        return report(call, ModelDesignerStatus_BadDenied);
    }
    std::vector<tagEnumStatusCode> ignored;  // the frame has the argument results
    // Inputs and descriptions are both shifted by one, so that each value meets the description of
    // its own argument.
    extractAttributes(&call.inputs[1], row().inputCount - 1, &row().inputs[1], call.attributeIds, call.attributeValues,
                      ignored);
    const NodeId renamed = nodeIdInput(call, 1);
    // The node as it stands was tested above; this tests where it would go. Once renamed into a
    // protected namespace it could no longer be changed through this method.
    if (!renamed.isNull() && ModelDesignerRoot::isProtectedNodeId(&renamed)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport, cSource,
                      "ModifyAttributes: the new NodeId lies in namespace 0 or the library's");
        return report(call, ModelDesignerStatus_BadDenied);
    }
    // Without a new NodeId this tests the null NodeId, whose namespace 0 passes as long as the
    // server's table has an entry.
    const unsigned int nodeIdNamespace = isNodeIdNamespaceValid(renamed);
    if (nodeIdNamespace != 0) return report(call, nodeIdNamespace);
    const unsigned int nameNamespace = isQualifiedNameNamespaceValid(firstBrowseName(call));
    if (nameNamespace != 0) report(call, nameNamespace);
}

// A write that fails does not fail the call: it becomes a warning in results, while the status
// stays 0 and the other attributes are still written.
void ModifyAttributesMethod::act(Call& call) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    const NodeId nodeId = nodeIdInput(call, 0);
    ObjectPointer<BaseNode> node = space->getNode(&nodeId);
    if (node.get() == nullptr) return report(call, ModelDesignerStatus_BadNodeIdUnknown);
    // true asks for a warning about related attributes that changed without being given, such as
    // dimensions adapted to a new rank.
    ModelDesignerRoot::setAttributes(*node, call.attributeIds, call.attributeValues, true, call.results);
    if (call.results.empty()) call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_Good));
    // Names the node by the NodeId the call came with, even if the call has just given it another.
    call.message = "The attributes of the node " + text(nodeId) + " were modified successfully.";
}

std::string ModifyAttributesMethod::failureMessage(const Call& call) const {
    return "Error: Failed to modify the attributes of the node " + text(nodeIdInput(call, 0)) + ".";
}

namespace {
// Whether node is target, or target lies below node by forward hierarchical references at any depth.
bool reachesDown(AddressSpaceRoot& space, const NodeId& nodeId, const NodeId& targetId) {
    // visited keeps a node from being queued twice, so loops among the references come to an end
    // and a branch shared by two parents is walked once.
    std::set<NodeId> visited{nodeId};
    std::vector<NodeId> pending{nodeId};
    while (!pending.empty()) {
        const NodeId at = pending.back();
        pending.pop_back();
        // The start node is the first one taken, so a move of a node below itself is caught too.
        // With A above B and B above C, a search from A for C takes A, B and C in turn and answers
        // true.
        if (same(at, targetId)) return true;
        ObjectPointer<BaseNode> node = space.getNode(&at);
        // A node that cannot be found ends only its own branch; the search goes on with what is
        // still pending.
        if (node.get() == nullptr) continue;
        for (const Link& link : forwardLinks(*node, cHierarchicalReferences))
            if (!link.target.isNull() && visited.insert(link.target).second) pending.push_back(link.target);
    }
    return false;
}

// Gives a text of its own instead of the status description, because one status stands for several
// different reasons here. The parameter text hides the function of the same name inside this body.
void refuseMove(ModelDesignerMethod::Call& call, unsigned int status, const char* text) {
    call.status = status;
    call.results.push_back(text);
}

std::string quoted(const NodeId& id) { return "\"" + text(id) + "\""; }
}  // namespace

std::vector<Value> MoveNodeMethod::initialOutputs() const { return {}; }
// Argument faults travel in the call status and the argument results alone.
unsigned int MoveNodeMethod::argumentErrorStatus() const { return ModelDesignerStatus_Good; }

// Only an empty argument is settled here. A null NodeId that was actually given goes to the base
// class's test; if it passes, check treats it like an empty one.
tagEnumStatusCode MoveNodeMethod::argumentResult(size_t index, const Value& value, bool& refuses) const {
    // An empty SourceParentNodeId asks the method to find the node's only parent.
    if (index == 1 && static_cast<unsigned int>(value.getDataType()) == 0) {
        refuses = true;
        return code(OpcUa_Good);
    }
    return ModelDesignerMethod::argumentResult(index, value, refuses);
}

/* The checks leave the source parent they settled on in call.newNodeId (the
 * one given, or the node's only parent). */
void MoveNodeMethod::check(Call& call) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    if (space.get() == nullptr) return report(call, ModelDesignerStatus_BadInternalError);
    const NodeId nodeId = nodeIdInput(call, 0), givenSource = nodeIdInput(call, 1), targetId = nodeIdInput(call, 2);
    ObjectPointer<BaseNode> node = space->getNode(&nodeId);
    if (node.get() == nullptr) return report(call, ModelDesignerStatus_BadNodeIdUnknown);
    if (ModelDesignerRoot::isProtectedNode(node)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport, cSource,
                      "MoveNode: the node is one of namespace 0 or of the library");
        return report(call, ModelDesignerStatus_BadDenied);
    }
    ObjectPointer<BaseNode> source;
    if (!givenSource.isNull()) {
        source = space->getNode(&givenSource);
        // No return here, so that the target is still looked up and both faults get a text. If
        // both are missing, the call ends with the target's status.
        if (source.get() == nullptr) report(call, ModelDesignerStatus_BadSourceNodeIdInvalid);
    } else {
        // Without a parent there is nothing to move from, and with several the choice would be a
        // guess, so exactly one parent is accepted.
        const ModelDesignerRoot::ParentNodes parents = ModelDesignerRoot::getParentNodes(node);
        if (parents.empty())
            return refuseMove(call, ModelDesignerStatus_BadSourceNodeIdInvalid,
                              "The node to move does not have any parent nodes.");
        if (parents.size() > 1)
            return refuseMove(call, ModelDesignerStatus_BadSourceNodeIdInvalid,
                              "The node to move has several parent nodes, please specify the desired source parent node.");
        source = parents.begin()->second;
    }
    // Stored before the remaining tests, so that the failure message can name the source parent
    // even if one of them refuses the move.
    if (source.get() != nullptr) call.newNodeId = NodeId(*source->getNodeId());
    ObjectPointer<BaseNode> target = space->getNode(&targetId);
    if (target.get() == nullptr) return report(call, ModelDesignerStatus_BadTargetNodeIdInvalid);
    // A missing source has its report already, and the tests from here on need both parents.
    if (source.get() == nullptr) return;
    // A source named by the caller can be any existing node, so its relation to the node is tested
    // here before references are moved away from it.
    if (!ModelDesignerRoot::isParentOfNode(source, node))
        return refuseMove(call, ModelDesignerStatus_BadSourceNodeIdInvalid,
                          "The source parent node is not the parent of the node to move.");
    if (ModelDesignerRoot::isParentOfNode(target, node))
        return refuseMove(call, ModelDesignerStatus_BadSourceNodeIdInvalid,
                          "The target parent node is already a parent of the node to move.");
    // Below itself the node's tree would hang only on itself: cut off from the address space.
    if (reachesDown(*space, nodeId, targetId))
        return refuseMove(call, ModelDesignerStatus_BadTargetNodeIdInvalid,
                          "The target parent node is the node to move or lies below it.");
    // A move is a removal and an addition at once, so it must pass the tests of both. They run in
    // the order node, source parent, target, and the first that refuses ends the check.
    call.status = ModelDesignerRoot::performRemoveNodeTests(node, call.results);
    if (call.status != 0) return;
    call.status = ModelDesignerRoot::performRemoveNodeFromParentTests(source, node, call.results);
    if (call.status != 0) return;
    call.status = ModelDesignerRoot::performAddNodeTests(target, call.results);
}

void MoveNodeMethod::act(Call& call) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    const NodeId nodeId = nodeIdInput(call, 0), sourceId = call.newNodeId, targetId = nodeIdInput(call, 2);
    ObjectPointer<BaseNode> node = space->getNode(&nodeId);
    ObjectPointer<BaseNode> source = space->getNode(&sourceId);
    ObjectPointer<BaseNode> target = space->getNode(&targetId);
    if (node.get() == nullptr || source.get() == nullptr || target.get() == nullptr)
        return report(call, ModelDesignerStatus_BadInternalError);
    // Every reference between the node and its source parent, read before any of them moves.
    struct Moved {
        NodeId type;
        // False for a reference from the source parent to the node, true for one from the node to
        // that parent.
        bool forward;
    };
    std::vector<Moved> moved;
    const NodeId all(0, cReferences);
    // Goes beyond the hierarchy: an Organizes reference from the parent, seen from the node as
    // inverse, and an application's own reference from the node back to the parent are both
    // collected, each with its direction.
    for (unsigned int direction = 0; direction < 2; ++direction) {
        ObjectPointer<ReferenceIterator> it =
            node->getReferenceIterator(static_cast<tagEnumBrowseDirection>(direction), &all, true);
        while (it.get() != nullptr && !it->isEnd()) {
            const IReferenceDescription* reference = it->getReferenceDescription();
            if (reference != nullptr && reference->getReferenceTypeId() != nullptr &&
                same(ModelDesignerRoot::expandedNodeIdToLocalNodeId(reference->getNodeId()), sourceId))
                moved.push_back({NodeId(*reference->getReferenceTypeId()), direction == 0});
            if (isBad(it->moveNext())) break;
        }
    }
    /* The new reference is made before the old one goes, so the node is
     * never without a parent; a step that fails is a warning and what
     * moved stays moved. */
    for (const Moved& reference : moved) {
        const std::string r = quoted(reference.type), sp = quoted(sourceId), n = quoted(nodeId), tp = quoted(targetId);
        // Each reference keeps its direction. One that came from the parent is added and removed
        // on the two parents; one that started at the node is added and removed on the node
        // itself.
        if (!reference.forward) {
            const tagEnumStatusCode added = target->addReference(&reference.type, node.get());
            if (isBad(added)) {
                call.results.push_back("Warning: Failed to move the reference " + r + " between the source parent node " +
                                       sp + " and the node to move " + n + " to the target parent node " + tp + ": " +
                                       QxGetErrorText(added));
                // The old reference is left alone because its replacement was not made. Removing
                // it all the same could leave the node without a parent.
                continue;
            }
            const tagEnumStatusCode removed = source->removeReferenceTo(node, &reference.type);
            if (isBad(removed))
                call.results.push_back("Warning: Failed to remove the reference " + r + " from the source parent node " +
                                       sp + " and the node to move " + n + ". The reference will remain duplicated: " +
                                       QxGetErrorText(removed));
        } else {
            const tagEnumStatusCode added = node->addReference(&reference.type, target.get());
            if (isBad(added)) {
                call.results.push_back("Warning: Failed to move the reference " + r + " between the node to move " + n +
                                       " and the source parent node " + sp + " to the target parent node " + tp + ": " +
                                       QxGetErrorText(added));
                continue;
            }
            const tagEnumStatusCode removed = node->removeReferenceTo(source, &reference.type);
            if (isBad(removed))
                call.results.push_back("Warning: Failed to remove the reference " + r + " from the node to move " + n +
                                       " and the source parent node " + sp + ". The reference will remain duplicated: " +
                                       QxGetErrorText(removed));
        }
    }
    // Warnings from the loop stand in place of the text Good. The status is 0 in both cases, so a
    // caller sees a partial move only in results.
    if (call.results.empty()) call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_Good));
    call.message = "The node " + text(nodeId) + " was moved from the source parent " + text(sourceId) +
                   " to the target parent " + text(targetId) + ".";
}

// The source parent comes from newNodeId and not from input 1, so a parent the method found by
// itself is named too. If check ended before it settled on one, the field still has its initial
// value.
std::string MoveNodeMethod::failureMessage(const Call& call) const {
    return "Error: Failed to move the node " + text(nodeIdInput(call, 0)) + " from the source parent " +
           text(call.newNodeId) + " to the target parent " + text(nodeIdInput(call, 2)) + ".";
}

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin
