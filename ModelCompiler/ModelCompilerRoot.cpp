/*
 * Puts the model designer into the address space and runs its methods. enableModeling publishes a
 * root object in s_root, then adds one method node per table row; disableModeling removes the tree
 * before it lets the root go. A client's call passes through
 * ModelDesignerMethod::handleExecuteRequest, which tests arguments, grant, model rules and the
 * application's consent before act may change the model. During an import the registered callbacks
 * find the root through s_root, and it collects their errors and decides what becomes of duplicate
 * nodes. Separate locks guard the module's settings, the created nodes and the import errors.
 */
#include "ModelCompiler/ModelCompilerRoot.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <set>

#include "ModelCompiler/MCCreateNodeMethods.h"
#include "ModelCompiler/MCExportMethod.h"
#include "ModelCompiler/MCImportMethod.h"
#include "ModelCompiler/MCModifyNamespaceMethod.h"
#include "ModelCompiler/MCResetAddressSpaceMethod.h"
#include "api/server/addressspaceroot.h"
#include "api/server/condition.h"
#include "api/server/dictionaryvariable.h"
#include "api/server/session.h"
#include "api/server/transactions.h"
#include "api/server/variable.h"
#include "api/datatypedescription.h"
#include "api/values/expandednodeid.h"
#include "api/values/stringtable.h"
#include "api/values/argument.h"
#include "api/values/datavalue.h"
#include "api/values/datetime.h"
#include "api/values/localizedtext.h"
#include "api/values/qualifiedname.h"
#include "capi/QxApiTrace.h"
#include "capi/QxErrorTextApi.h"
#include "core/server/addressspaceenums.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "nodeset2/LiveRecords.h"
#include "nodeset2/MCNodeSet2Import.h"
#include "nodeset2/XmlParser.h"
#include "nodeset2/importuadescriptions.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

namespace {

/* True when the node's public object is of a class that the application
 * defined (a method with its own handler, a variable that computes or
 * writes its value): the table of its virtual operations lives in another
 * file than the library. (Not its type_info: an executable that names a
 * library class takes a copy of that record, and every user sees the copy.)
 * A node of the file that replaces it is of the library's class and has
 * none of that. */
bool servedByApplication(const BaseNode& node) {
    // The address of this static lies in the file that holds this code, so dladdr on it names the
    // library itself.
    static const int anchor = 0;
    // Reads the object's first pointer, which is the address of its virtual table where the
    // compiler puts the table pointer first, as the Itanium C++ ABI does for such classes.
    const void* table = *reinterpret_cast<const void* const*>(&node);
    Dl_info library{}, its{};
    // When either address cannot be placed the node counts as the library's own, and the import
    // goes on to its test for a condition.
    if (dladdr(&anchor, &library) == 0 || dladdr(table, &its) == 0) return false;
    return library.dli_fbase != its.dli_fbase;
}

// The numeric ids in this block name standard nodes of namespace 0.
constexpr unsigned int cBaseObjectType = 58;
constexpr unsigned int cBaseDataVariableType = 63;
constexpr unsigned int cHasComponentModelCompilerRoot = 47;
constexpr unsigned int cHasSubtypeModelCompilerRoot = 45;
constexpr unsigned int cEnumerationModelCompilerRoot = 29;
constexpr unsigned int cStringModelCompilerRoot = 12;
constexpr unsigned int cLocalizedText = 21;
constexpr unsigned char cCurrentReadModelCompilerRoot = 1;
constexpr unsigned int cTraceGroupModelCompilerRoot = NaltoUtil::TraceGroup::ModelDesignerImport;
constexpr const char* cRootSourceModelCompilerRoot = "ModelCompiler/ModelCompilerRoot";

// The mask covers both severity bits, so an Uncertain code (0x40000000) counts as bad just as
// 0x80000000 does. Good codes with extra information in the lower bits pass.
bool isBadModelCompilerRoot(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0xC0000000u) != 0; }
tagEnumStatusCode codeModelCompilerRoot(unsigned int status) { return static_cast<tagEnumStatusCode>(status); }

/* Lock order: s_modeling is taken alone, for the held root and the user list
 * only; it is never held while a node is made, looked up or removed. */
std::mutex s_modeling;
// A raw pointer that owns one reference, added in enableModeling. Whoever takes it out with
// takeRoot has to release that reference.
ModelDesigner::ModelDesignerRoot* s_root = nullptr;
// With an empty list nobody is granted the model designer.
std::vector<std::string> s_users;
// Bounds the nodes made through the model designer, those still being made included; see
// reserveCreatedNode.
unsigned int s_nodeLimit = 10000;
// Bounds the error records that one import collects; further errors are counted but not stored.
unsigned int s_resultLimit = 1000;

// The smart pointer is made while the lock is held. Otherwise another thread could take the root
// out and release it between the read of s_root and the new reference.
ObjectPointer<ModelDesigner::ModelDesignerRoot> heldRoot() {
    std::lock_guard<std::mutex> guard(s_modeling);
    return ObjectPointer<ModelDesigner::ModelDesignerRoot>(s_root);
}

// Takes the held root out (the caller owns its reference); null when none.
ModelDesigner::ModelDesignerRoot* takeRoot() {
    std::lock_guard<std::mutex> guard(s_modeling);
    ModelDesigner::ModelDesignerRoot* root = s_root;
    s_root = nullptr;
    return root;
}

// Stays 0 without an address space; isProtectedNodeId then protects namespace 0 alone.
unsigned short ostrikNamespace() {
    unsigned short ns = 0;
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    if (space.get() != nullptr) (void)space->getOstrikNamespaceIndex(&ns);
    return ns;
}

// Drops the status on purpose: the callers are failure paths that already have their own status to
// return.
void removeTreeOf(BaseNode& node) { (void)node.removeTree(); }

}  // namespace

namespace ModelDesigner {

std::string boundedClientText(const std::string& text, size_t bound) {
    return NaltoUtil::boundedEscapedText(text, bound);
}

}  // namespace ModelDesigner

// ---------------------------------------------------------------- the address space root's part

unsigned int AddressSpaceRoot::enableModeling(ObjectPointer<BaseNode> parent, unsigned int accessPatternKey) {
    // A second enable leaves the running root untouched and just notes the attempt in LastAction.
    ObjectPointer<ModelDesigner::ModelDesignerRoot> existing = heldRoot();
    if (existing.get() != nullptr) {
        existing->setModelDesignerLastAction(nullptr, NodeId(), "Model Designer already initialized");
        return ModelDesignerStatus_BadInvalidState;
    }
    // The parent must be a node of this address space: a stray or removed twin would hang the root nowhere.
    if (parent.get() == nullptr || getNode(parent->getNodeId()).get() != parent.get()) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, cTraceGroupModelCompilerRoot, cRootSourceModelCompilerRoot,
                      "enableModeling: the parent is null or not a node of the address space");
        return ModelDesignerStatus_BadInvalidArgument;
    }
    ObjectPointer<ModelDesigner::ModelDesignerRoot> root = ModelDesigner::ModelDesignerRoot::create();
    if (root.get() == nullptr) return ModelDesignerStatus_BadOutOfMemory;
    {
        std::lock_guard<std::mutex> guard(s_modeling);
        // Tested again, as another thread may have enabled modeling since heldRoot was asked. The
        // root made here is not yet linked to any node and goes away with its pointer.
        if (s_root != nullptr) return ModelDesignerStatus_BadInvalidState;
        // The root is published before it is initialized, because each method's initialize looks
        // it up through modelDesignerRootInstance to learn the data type of its Status output. The
        // extra reference belongs to s_root.
        root->addRef();
        s_root = root.get();
    }
    unsigned int status = root->initialize(parent, accessPatternKey);
    unsigned int count = 0;
    const ModelDesigner::MethodRow* rows = ModelDesigner::methodRows(&count);
    // Ends at the first failure. The methods added before it hang below the root and are removed
    // with its tree.
    for (unsigned int i = 0; status == 0 && i < count; ++i) {
        ObjectPointer<ModelDesigner::ModelDesignerMethod> method;
        method = ObjectPointer<ModelDesigner::ModelDesignerMethod>(ModelDesigner::newMethod(rows[i]));
        if (method.get() == nullptr) {
            status = ModelDesignerStatus_BadOutOfMemory;
            break;
        }
        status = method->initialize(ObjectPointer<BaseNode>(root.get()), accessPatternKey);
        if (status == 0) root->holdMethod(ObjectPointer<Method>(method.get()));
    }
    // Undoes a partial set-up so that a later enable starts afresh. The local pointer keeps the
    // root alive meanwhile, and takeRoot may find nothing if disableModeling ran at the same time.
    if (status != 0) {
        removeTreeOf(*root);
        ModelDesigner::ModelDesignerRoot* taken = takeRoot();
        if (taken != nullptr) taken->release();
    }
    return status;
}

// Removes the nodes first and empties s_root after that, so a refused removal leaves modeling
// enabled with its root still held. Of two calls at once, the later one finds null in takeRoot and
// releases nothing.
unsigned int AddressSpaceRoot::disableModeling() {
    ObjectPointer<ModelDesigner::ModelDesignerRoot> root = heldRoot();
    if (root.get() == nullptr) return ModelDesignerStatus_BadInvalidState;
    if (isBadModelCompilerRoot(root->removeTree())) return ModelDesignerStatus_BadInvalidState;
    ModelDesigner::ModelDesignerRoot* taken = takeRoot();
    if (taken != nullptr) taken->release();
    return ModelDesignerStatus_Good;
}


// The temporary from heldRoot lives until the end of the full expression, so the object stays
// referenced until the returned pointer has been made.
ObjectPointer<Object> AddressSpaceRoot::modelDesignerRootInstance() const {
    return ObjectPointer<Object>(heldRoot().get());
}

// Replaces the whole list. The grant is looked up per call and per read, so the change needs no
// new enableModeling.
void AddressSpaceRoot::setModelDesignerUsers(const std::vector<std::string>& users) {
    std::lock_guard<std::mutex> guard(s_modeling);
    s_users = users;
}

// A lower limit removes no node that exists; it just refuses further ones. With 0 none can be
// made.
void AddressSpaceRoot::setModelDesignerNodeLimit(unsigned int limit) {
    std::lock_guard<std::mutex> guard(s_modeling);
    s_nodeLimit = limit;
}

unsigned int AddressSpaceRoot::getModelDesignerNodeLimit() const {
    std::lock_guard<std::mutex> guard(s_modeling);
    return s_nodeLimit;
}

// importNodes copies the limit before the import starts, so a change does not affect an import
// that is already under way or waiting.
void AddressSpaceRoot::setModelDesignerResultLimit(unsigned int limit) {
    std::lock_guard<std::mutex> guard(s_modeling);
    s_resultLimit = limit;
}

unsigned int AddressSpaceRoot::getModelDesignerResultLimit() const {
    std::lock_guard<std::mutex> guard(s_modeling);
    return s_resultLimit;
}

// Compares the user name exactly, upper and lower case included. The session is asked before the
// lock is taken, so no foreign code runs under s_modeling.
bool AddressSpaceRoot::isModelDesignerUser(const Session* session) const {
    if (session == nullptr) return false;
    const std::string user = session->getUserClientId();
    if (user.empty()) return false;  // anonymous, certificate or issued token: never
    std::lock_guard<std::mutex> guard(s_modeling);
    for (const std::string& allowed : s_users)
        if (allowed == user) return true;
    return false;
}

namespace ModelDesigner {

// Chooses the class by the row's name. A name without a class of its own becomes a
// NotImplementedMethod, so its node still appears and answers BadNotImplemented. Null comes back
// when memory runs out, and enableModeling reports that as BadOutOfMemory.
ModelDesignerMethod* newMethod(const MethodRow& row) {
    const std::string name = row.name;
    if (name == "AddNamespace") return new (std::nothrow) AddNamespaceMethod(row);
    if (name == "Export") return new (std::nothrow) ExportMethod(row);
    if (name == "Import") return new (std::nothrow) ImportMethod(row);
    if (name == "ModifyNamespace") return new (std::nothrow) ModifyNamespaceMethod(row);
    if (name == "ResetAddressSpace") return new (std::nothrow) ResetAddressSpaceMethod(row);
    if (name == "GetExtensions") return new (std::nothrow) GetExtensionsMethod(row);
    if (name == "SetExtensions") return new (std::nothrow) SetExtensionsMethod(row);
    if (name == "RemoveNode") return new (std::nothrow) RemoveNodeMethod(row);
    if (name == "CreateInstance") return new (std::nothrow) CreateInstanceMethod(row);
    if (name == "CreateObjectType") return new (std::nothrow) CreateObjectTypeMethod(row);
    if (name == "CreateVariableType") return new (std::nothrow) CreateVariableTypeMethod(row);
    if (name == "CreateReferenceType") return new (std::nothrow) CreateReferenceTypeMethod(row);
    if (name == "CreateMethod") return new (std::nothrow) CreateMethodMethod(row);
    if (name == "AddReference") return new (std::nothrow) AddReferenceMethod(row);
    if (name == "RemoveReference") return new (std::nothrow) RemoveReferenceMethod(row);
    if (name == "ModifyAttributes") return new (std::nothrow) ModifyAttributesMethod(row);
    if (name == "MoveNode") return new (std::nothrow) MoveNodeMethod(row);
    return new (std::nothrow) NotImplementedMethod(row);
}

// ---------------------------------------------------------------- ModelDesignerRoot

const char* const ModelDesignerRoot::c_errorLocale = "en";
const char* const cNotGrantedMessage = "Error: denied, the session's user is not granted the model designer";

ObjectPointer<ModelDesignerRoot> modelDesignerRootInstance() { return heldRoot(); }

ModelDesignerRoot::ModelDesignerRoot() {}
ModelDesignerRoot::~ModelDesignerRoot() {}

ObjectPointer<ModelDesignerRoot> ModelDesignerRoot::create() {
    return ObjectPointer<ModelDesignerRoot>(new (std::nothrow) ModelDesignerRoot());
}

// The list holds a reference to each method object beside the one that the local pointer in
// enableModeling soon drops.
void ModelDesignerRoot::holdMethod(ObjectPointer<Method> method) { m_methods.push_back(method); }

// Claims a place before a node is made; each true answer has to be followed by one endCreatedNode.
// Counting the pending places keeps parallel calls from passing the limit together: with limit 10,
// 8 nodes made and 1 pending, one more caller gets in (9 < 10) and the next finds 10 and goes on
// to the clean-up.
bool ModelDesignerRoot::reserveCreatedNode() {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    // Without an address space the limit is 0, and the reservation is refused.
    const unsigned int limit = space.get() != nullptr ? space->getModelDesignerNodeLimit() : 0;
    std::vector<NodeId> known;
    {
        std::lock_guard<std::mutex> guard(m_createdLock);
        if (m_created.size() + m_pending < limit) {
            ++m_pending;
            return true;
        }
        // Works on a copy, so that getNode is not called while m_createdLock is held.
        known = m_created;
    }
    // At the limit: forget the nodes that are gone (looked up outside the lock), then try again.
    std::vector<NodeId> gone;
    for (const NodeId& id : known)
        if (space.get() == nullptr || space->getNode(&id).get() == nullptr) gone.push_back(id);
    std::lock_guard<std::mutex> guard(m_createdLock);
    // Each id is searched anew in the current list, since other calls may have changed it while
    // the lock was free. erase makes the iterator invalid, hence the break; an id that was listed
    // twice is also twice in gone and loses both entries.
    for (const NodeId& id : gone)
        for (auto it = m_created.begin(); it != m_created.end(); ++it)
            if (*it == id) {
                m_created.erase(it);
                break;
            }
    // Other callers may have taken the freed places in the meantime, so the limit is tested once
    // more.
    if (m_created.size() + m_pending >= limit) return false;
    ++m_pending;
    return true;
}

// Ends one reservation. A null id means that no node came of it and gives the place back; any
// other id moves the place from m_pending to m_created, both under one lock, so the sum never dips
// in between.
void ModelDesignerRoot::endCreatedNode(const NodeId& made) {
    std::lock_guard<std::mutex> guard(m_createdLock);
    if (m_pending > 0) --m_pending;
    if (!made.isNull()) m_created.push_back(made);
}

NodeId ModelDesignerRoot::getEnumModelDesignerStatusTypeId() const { return m_statusTypeId; }

// Gives the root its id and names, makes it an instance of BaseObjectType and links it below the
// parent, then adds the enumeration and the LastAction variable. A failure up to the link removes
// what was made and returns a model designer status instead of the core's code.
unsigned int ModelDesignerRoot::initialize(ObjectPointer<BaseNode> parent, unsigned int accessPatternKey) {
    const unsigned short ns = ostrikNamespace();
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    const NodeId baseObjectType(0, cBaseObjectType);
    // The root needs the standard type node as its type definition, so an address space without it
    // is reported as a wrong state.
    if (space.get() == nullptr || space->getObjectType(&baseObjectType).get() == nullptr) {
        removeTreeOf(*this);
        return ModelDesignerStatus_BadInvalidState;
    }
    // Each step runs just while the status is not bad, so the first failure survives unchanged to
    // the test below.
    tagEnumStatusCode status = setNodeId(NodeId(ns, "ModelDesignerRoot"));
    if (!isBadModelCompilerRoot(status)) status = setBrowseName(QualifiedName("ModelDesignerRoot", ns));
    if (!isBadModelCompilerRoot(status)) status = setDisplayName(LocalizedText("Model Designer Root", ""));
    if (!isBadModelCompilerRoot(status)) status = init(&baseObjectType);
    const NodeId hasComponent(0, cHasComponentModelCompilerRoot);
    if (!isBadModelCompilerRoot(status)) status = parent.get() != nullptr ? parent->addReference(&hasComponent, this)
                                                         : codeModelCompilerRoot(OpcUa_BadInvalidArgument);
    if (isBadModelCompilerRoot(status)) {
        removeTreeOf(*this);
        return ModelDesignerStatus_BadInternalError;
    }
    // The enumeration comes now because the methods, which are made after this, name its type in
    // their Status output. Neither of the two calls returns a status, so the root counts as
    // initialized whatever they achieve.
    initModelDesignerStatusEnumeration(ns);
    initModelDesignerLastAction(ns, ObjectPointer<Object>(this), accessPatternKey);
    return ModelDesignerStatus_Good;
}

// Makes the dictionary variable first, as the data type's description refers to it by
// m_dictionaryId, then one enumerated value per row of the status table, and last the data type
// below the standard Enumeration node. An existing dictionary node means that all this was done by
// an earlier enable.
void ModelDesignerRoot::initModelDesignerStatusEnumeration(unsigned short ns) {
    m_dictionaryId = NodeId(ns, "ModelDesignerStatesDictionaryId");
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    if (space.get() == nullptr) return;
    const NodeId typeId(ns, "enumModelDesignerStatusType");
    if (space->getNode(&m_dictionaryId).get() != nullptr) {
        // Enabled again after disabling: the enumeration stayed; the methods name it all the same.
        if (space->getDataType(&typeId).get() != nullptr) m_statusTypeId = typeId;
        return;
    }
    ObjectPointer<DictionaryVariable> dictionary = DictionaryVariable::create();
    if (dictionary.get() == nullptr) return;
    (void)dictionary->setNodeId(m_dictionaryId);
    (void)dictionary->setBrowseName(QualifiedName("ModelDesignerStates", ns));
    (void)dictionary->setDisplayName(LocalizedText("ModelDesignerStates", ""));
    const tagEnumStatusCode registered = dictionary->registerDictionary();
    // A dictionary that cannot be registered is logged and the data type is made all the same. The
    // namespaceUri property is tried after a successful registration alone.
    if (isBadModelCompilerRoot(registered)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, cTraceGroupModelCompilerRoot, cRootSourceModelCompilerRoot,
                      "Failed to register the data type dictionary: " << QxGetErrorText(registered));
    } else if (isBadModelCompilerRoot(dictionary->addNamespaceUri(NodeId(ns, "namespaceUri")))) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, cTraceGroupModelCompilerRoot, cRootSourceModelCompilerRoot,
                      "Failed to add the namespaceUri property to the dictionary.");
    }
    m_statusTypeId = typeId;

    unsigned int count = 0;
    const MCStatusRow* rows = MCStatusRows(&count);
    std::vector<ObjectPointer<EnumeratedValueDescription>> values;
    for (unsigned int i = 0; i < count; ++i) {
        ObjectPointer<EnumeratedValueDescription> value = EnumeratedValueDescription::create();
        if (value.get() == nullptr) return;
        (void)value->setName(rows[i].name);
        (void)value->setDocumentation("Blub");
        (void)value->setValue(static_cast<int>(rows[i].value));
        values.push_back(value);
    }
    ObjectPointer<EnumerationDataTypeDescription> description = EnumerationDataTypeDescription::create();
    ObjectPointer<DataType> type = DataType::create();
    if (description.get() == nullptr || type.get() == nullptr) return;
    (void)description->setEnumeratedValues(values);
    (void)description->setName("EnumModelDesignerStatusState");
    (void)description->setVersion("1.0.0.1");
    (void)description->setDocumentation("ModelDesignerStatus state");
    (void)type->setNodeId(m_statusTypeId);
    (void)type->setBrowseName(QualifiedName("EnumModelDesignerStatusState", ns));
    (void)type->setDisplayName(LocalizedText("EnumModelDesignerStatusState", ""));
    const tagEnumStatusCode described = type->setDataTypeDescription(
        description, NodeId(ns, "enumModelDesignerStatusStateDescription"), NodeId(), m_dictionaryId,
        NodeId(ns, "enumModelDesignerStatusEnumValues"));
    // Stricter than the bad test used elsewhere: any code but 0 keeps the type from being linked
    // below Enumeration.
    if (static_cast<unsigned int>(described) != 0) return;
    const NodeId enumeration(0, cEnumerationModelCompilerRoot), hasSubtype(0, cHasSubtypeModelCompilerRoot);
    ObjectPointer<BaseNode> parent = space->getNode(&enumeration);
    if (parent.get() != nullptr) (void)parent->addReference(&hasSubtype, type.get());
    (void)type->init(nullptr);
}

// Makes a string variable that clients can read but not write, and gives it its first line at
// once, so that it has a value before the first method runs.
void ModelDesignerRoot::initModelDesignerLastAction(unsigned short ns, ObjectPointer<Object> root,
                                                    unsigned int accessPatternKey) {
    // Just the id is kept. setModelDesignerLastAction looks the variable up each time and so
    // notices when it is gone.
    m_lastActionId = NodeId(ns, "ModelDesignerLastAction");
    ObjectPointer<Variable> variable = Variable::create();
    if (variable.get() == nullptr || root.get() == nullptr) return;
    (void)variable->setDataType(NodeId(0, cStringModelCompilerRoot));
    (void)variable->setNodeId(m_lastActionId);
    (void)variable->setDisplayName(LocalizedText("LastAction", ""));
    (void)variable->setDescription(LocalizedText("The last executed Model Designer action", ""));
    (void)variable->setBrowseName(QualifiedName("LastAction", ns));
    (void)variable->setAccessLevel(cCurrentReadModelCompilerRoot);
    (void)variable->setAccessPatternKey(accessPatternKey);
    const NodeId variableType(0, cBaseDataVariableType), hasComponent(0, cHasComponentModelCompilerRoot);
    (void)variable->init(&variableType);
    (void)root->addReference(&hasComponent, variable.get());
    Value line;
    (void)line.setString("Session: null, Action: enableModelDesigner, Message: Model Designer initialized");
    DataValue value;
    value.setValue(line);
    value.setSourceTimestamp(DateTime::getUtcNow());
    (void)variable->setDataValue(value);
}

// Builds a line such as "Session: s1, user: joe, Action: Import, Message: Content of a.xml was
// imported" and writes it to the log and the variable. A null session is shown as "null", a null
// method id as the action "enableModelDesigner".
void ModelDesignerRoot::setModelDesignerLastAction(const Session* session, const NodeId& methodId,
                                                   const std::string& message) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    ObjectPointer<Variable> variable =
        space.get() != nullptr ? space->getVariable(&m_lastActionId) : ObjectPointer<Variable>();
    std::string who = "null";
    if (session != nullptr) {
        // Name, user and message are bounded separately, so an overlong one cannot crowd the
        // others out of the line.
        who = boundedClientText(session->getName(), cMaxLastActionNameLength);
        const std::string user = session->getUserClientId();
        if (!user.empty()) who += ", user: " + boundedClientText(user, cMaxLastActionNameLength);
    }
    std::string action = "enableModelDesigner";
    if (!methodId.isNull()) {
        // The action is the method's display name. A method whose node has gone since the call
        // began is shown as "null".
        ObjectPointer<Method> method = space.get() != nullptr ? space->getMethod(&methodId) : ObjectPointer<Method>();
        action = method.get() != nullptr ? method->getDisplayName()->getText() : "null";
    }
    const std::string line = "Session: " + who + ", Action: " + action +
                             ", Message: " + boundedClientText(message, cMaxLastActionMessageLength);
    // Logged before the variable is tested, so the action leaves a trace even when the variable
    // does not exist.
    NALTO_LOG_AT(NaltoUtil::TraceLevel::Info, cTraceGroupModelCompilerRoot, cRootSourceModelCompilerRoot, 323, line);
    if (variable.get() == nullptr) return;
    Value text;
    (void)text.setString(line);
    DataValue value;
    value.setValue(text);
    value.setSourceTimestamp(DateTime::getUtcNow());
    (void)variable->setDataValue(value);
}

// ---------------------------------------------------------------- model rule checks

namespace {
constexpr unsigned int cReferencesModelCompilerRoot = 31;
constexpr unsigned int cHierarchicalReferencesModelCompilerRoot = 33;
constexpr unsigned int cHasChildModelCompilerRoot = 34;
constexpr unsigned int cOrganizesModelCompilerRoot = 35;
constexpr unsigned int cHasModellingRuleModelCompilerRoot = 37;
constexpr unsigned int cHasTypeDefinitionModelCompilerRoot = 40;
constexpr unsigned int cMandatoryModelCompilerRoot = 78;
const tagEnumBrowseDirection cForwardModelCompilerRoot = static_cast<tagEnumBrowseDirection>(0);
const tagEnumBrowseDirection cInverse = static_cast<tagEnumBrowseDirection>(1);

unsigned int nodeClassOfModelCompilerRoot(const BaseNode& node) { return static_cast<unsigned int>(node.getNodeClass()); }

/* Hands each reference of the node's walk (the type with its subtypes) to
 * visit until it answers true; answers whether one did. */
template <typename Visit>
bool anyReferenceModelCompilerRoot(const BaseNode& node, tagEnumBrowseDirection direction, unsigned int referenceType, Visit visit) {
    // The number is an id in namespace 0. Since subtypes are walked too, HasChild also covers
    // HasComponent, HasProperty and HasSubtype, while Organizes lies outside it and needs a walk
    // of its own.
    const NodeId typeId(0, referenceType);
    ObjectPointer<ReferenceIterator> walk = node.getReferenceIterator(direction, &typeId, true);
    // No iterator counts as no references.
    if (walk.get() == nullptr) return false;
    for (; !walk->isEnd(); (void)walk->moveNext()) {
        const IReferenceDescription* reference = walk->getReferenceDescription();
        if (reference != nullptr && visit(*reference)) return true;
    }
    return false;
}

// The local node a reference leads to; null when remote, unknown or absent.
ObjectPointer<BaseNode> nodeOfModelCompilerRoot(const IReferenceDescription& reference) {
    const NodeId id = ModelDesigner::ModelDesignerRoot::expandedNodeIdToLocalNodeId(reference.getNodeId());
    if (id.isNull()) return ObjectPointer<BaseNode>();
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    return space.get() != nullptr ? space->getNode(&id) : ObjectPointer<BaseNode>();
}

// The first resolvable target of the node's references of that type; null when none.
ObjectPointer<BaseNode> firstNodeOf(const BaseNode& node, tagEnumBrowseDirection direction, unsigned int type) {
    // Serves relations with a single target, the type definition forward and the supertype
    // inverse, so one reference is enough.
    ObjectPointer<BaseNode> found;
    (void)anyReferenceModelCompilerRoot(node, direction, type, [&found](const IReferenceDescription& reference) {
        found = nodeOfModelCompilerRoot(reference);
        return true;  // the first reference only, resolvable or not
    });
    return found;
}

// Adds the description and hands the status back, which lets a test refuse in one return
// expression.
unsigned int refuseModelCompilerRoot(unsigned int status, std::vector<std::string>& results) {
    results.push_back(MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(status)));
    return status;
}

// Whether the type (the current one of a walk up its supertypes) declares a Mandatory child named name.
bool declaresMandatory(const BaseNode& type, const IQualifiedName& name) {
    // The browse name carried by the reference is compared first, so the child node is looked up
    // for a matching name alone. A match counts when the child has a HasModellingRule reference to
    // Mandatory (78); any other answer is false and lets the walk go on to the next child.
    const auto mandatory = [&name](const IReferenceDescription& reference) {
        const IQualifiedName* browseName = reference.getBrowseName();
        if (browseName == nullptr || browseName->compare(&name) != 0) return false;
        ObjectPointer<BaseNode> declaration = nodeOfModelCompilerRoot(reference);
        if (declaration.get() == nullptr) return false;
        const NodeId mandatoryId(0, cMandatoryModelCompilerRoot);
        return anyReferenceModelCompilerRoot(*declaration, cForwardModelCompilerRoot, cHasModellingRuleModelCompilerRoot, [&mandatoryId](const IReferenceDescription& rule) {
            return rule.getNodeId() != nullptr && rule.getNodeId()->getNodeId() == mandatoryId;
        });
    };
    return anyReferenceModelCompilerRoot(type, cForwardModelCompilerRoot, cHasChildModelCompilerRoot, mandatory) || anyReferenceModelCompilerRoot(type, cForwardModelCompilerRoot, cOrganizesModelCompilerRoot, mandatory);
}
}  // namespace

bool ModelDesignerRoot::isTypeNode(ObjectPointer<BaseNode> node) {
    if (node.get() == nullptr) return false;
    // Node classes are single bits, so the four type classes are compared one by one.
    switch (nodeClassOfModelCompilerRoot(*node)) {
        case 8:    // ObjectType
        case 16:   // VariableType
        case 32:   // ReferenceType
        case 64:   // DataType
            return true;
        default:
            return false;
    }
}

// Turns an id from a reference into one that getNode can look up, or null for a node on another
// server or in a namespace unknown here. A namespace URI takes precedence over the index in the
// id: if the URI stands at index 3 of the table, the result has index 3. Without a URI the index
// is already a local one.
NodeId ModelDesignerRoot::expandedNodeIdToLocalNodeId(const IExpandedNodeId* id) {
    if (id == nullptr || id->getServerIndex() != 0) return NodeId();
    NodeId local = id->getNodeId();
    const std::string uri = id->getNamespaceUri();
    if (uri.empty()) return local;
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    ObjectPointer<StringTable> namespaces = space.get() != nullptr ? space->getNamespaces() : ObjectPointer<StringTable>();
    unsigned short index = 0;
    if (namespaces.get() == nullptr || static_cast<unsigned int>(namespaces->getIndex(uri, index)) != 0)
        return NodeId();  // Bad or Uncertain: not a namespace of this server
    local.setNamespaceIndex(index);
    return local;
}

// A type is in use when it, or a subtype at any depth, is the target of a HasTypeDefinition
// reference. With B a subtype of A and one instance of B, both A and B are in use. Null and nodes
// of other classes are not.
bool ModelDesignerRoot::nodeIsObjectTypeOrVariablTypeInUse(ObjectPointer<BaseNode> type) {
    if (type.get() == nullptr) return false;
    const unsigned int nodeClass = nodeClassOfModelCompilerRoot(*type);
    if (nodeClass != 8 && nodeClass != 16) return false;
    // Breadth first down the subtypes; each type once, whatever cycles the model holds.
    std::set<NodeId> visited;
    std::vector<ObjectPointer<BaseNode>> current{type};
    while (!current.empty()) {
        std::vector<ObjectPointer<BaseNode>> next;
        for (const ObjectPointer<BaseNode>& node : current) {
            // The id is copied into the set; a type met a second time, through a second supertype
            // or a cycle, is skipped with its subtypes.
            if (!visited.insert(NodeId(*node->getNodeId())).second) continue;
            if (anyReferenceModelCompilerRoot(*node, cInverse, cHasTypeDefinitionModelCompilerRoot, [](const IReferenceDescription&) { return true; }))
                return true;
            (void)anyReferenceModelCompilerRoot(*node, cForwardModelCompilerRoot, cHasSubtypeModelCompilerRoot, [&next](const IReferenceDescription& reference) {
                // Answering false keeps the walk going, so that all subtypes reach the next level;
                // remote or unknown ones are left out.
                ObjectPointer<BaseNode> subtype = nodeOfModelCompilerRoot(reference);
                if (subtype.get() != nullptr) next.push_back(subtype);
                return false;
            });
        }
        current.swap(next);
    }
    return false;
}

// An ObjectType or VariableType in use takes no new children. Null and nodes of other classes
// pass, and results gets a text just when the test refuses.
unsigned int ModelDesignerRoot::performAddNodeTests(ObjectPointer<BaseNode> node, std::vector<std::string>& results) {
    return nodeIsObjectTypeOrVariablTypeInUse(node) ? refuseModelCompilerRoot(ModelDesignerStatus_BadTypeModificationRejected, results)
                                                    : ModelDesignerStatus_Good;
}

unsigned int ModelDesignerRoot::performRemoveNodeTests(ObjectPointer<BaseNode> node,
                                                       std::vector<std::string>& results) {
    // Removal follows the same rule as addition: a type in use is not changed.
    return performAddNodeTests(node, results);
}

unsigned int ModelDesignerRoot::performAddReferenceTests(ObjectPointer<ReferenceType> referenceType, bool,
                                                         std::vector<std::string>& results) {
    if (referenceType.get() == nullptr) return refuseModelCompilerRoot(ModelDesignerStatus_BadInternalError, results);
    const NodeId hasTypeDefinition(0, cHasTypeDefinitionModelCompilerRoot);
    // A type definition changes only when the node is made, never by a reference added later.
    if (referenceType->isOfUaType(&hasTypeDefinition, true))
        return refuseModelCompilerRoot(ModelDesignerStatus_BadReferenceNotAllowed, results);
    return ModelDesignerStatus_Good;
}

// The map is keyed by the node's address, so a parent reached by several references appears once,
// and its value keeps the parent alive while the caller walks the map. HasChild includes
// HasSubtype, so for a type node the supertype is among the parents.
ModelDesignerRoot::ParentNodes ModelDesignerRoot::getParentNodes(ObjectPointer<BaseNode> node) {
    ParentNodes parents;
    if (node.get() == nullptr) return parents;
    const auto add = [&parents](const IReferenceDescription& reference) {
        ObjectPointer<BaseNode> parent = nodeOfModelCompilerRoot(reference);
        // Node class 128 is a View; it merely shows the node and does not count as a parent.
        if (parent.get() != nullptr && nodeClassOfModelCompilerRoot(*parent) != 128) parents.emplace(parent.get(), parent);
        return false;
    };
    (void)anyReferenceModelCompilerRoot(*node, cInverse, cHasChildModelCompilerRoot, add);
    (void)anyReferenceModelCompilerRoot(*node, cInverse, cOrganizesModelCompilerRoot, add);
    return parents;
}

// Compares ids instead of looking up the children, so it also works while a child cannot be
// resolved. Just direct children count, by HasChild with its subtypes or by Organizes.
bool ModelDesignerRoot::isParentOfNode(ObjectPointer<BaseNode> parent, ObjectPointer<BaseNode> node) {
    if (parent.get() == nullptr || node.get() == nullptr) return false;
    const NodeId id(*node->getNodeId());
    const auto reaches = [&id](const IReferenceDescription& reference) {
        return expandedNodeIdToLocalNodeId(reference.getNodeId()) == id;
    };
    return anyReferenceModelCompilerRoot(*parent, cForwardModelCompilerRoot, cHasChildModelCompilerRoot, reaches) || anyReferenceModelCompilerRoot(*parent, cForwardModelCompilerRoot, cOrganizesModelCompilerRoot, reaches);
}

// A node is mandatory when the type definition of one of its parents, or a supertype of that type,
// declares a Mandatory child with the same browse name. If the parent is of type B, B is a subtype
// of A and A declares "Level" as Mandatory, then the parent's "Level" is mandatory though B itself
// does not mention it. Type nodes never count.
bool ModelDesignerRoot::isMandatoryComponent(ObjectPointer<BaseNode> node) {
    if (node.get() == nullptr || isTypeNode(node)) return false;
    QualifiedName name;
    // A copy under the lock its stores hold (another session may rename the node meanwhile).
    (void)BaseNode::getBrowseName(node->getCoreHandle(), &name);
    // Shared by all parents: a type that was searched for this name before did not declare it, and
    // asking again would give the same answer.
    std::set<NodeId> visited;
    for (const auto& entry : getParentNodes(node)) {
        ObjectPointer<BaseNode> type = firstNodeOf(*entry.second, cForwardModelCompilerRoot, cHasTypeDefinitionModelCompilerRoot);
        if (type.get() == nullptr || !visited.insert(NodeId(*type->getNodeId())).second) continue;
        const unsigned int nodeClass = nodeClassOfModelCompilerRoot(*type);
        // Up the supertypes of the parent's type definition, each once.
        while (type.get() != nullptr && nodeClassOfModelCompilerRoot(*type) == nodeClass) {
            if (declaresMandatory(*type, name)) return true;
            type = firstNodeOf(*type, cInverse, cHasSubtypeModelCompilerRoot);
            // A supertype seen before ends the climb, since the types above it were searched then.
            // This also ends a cycle of HasSubtype references.
            if (type.get() != nullptr && !visited.insert(NodeId(*type->getNodeId())).second) break;
        }
    }
    return false;
}

// Asked once per parent. A parent type in use is reported ahead of a mandatory component, so one
// text at most is added. A null parent adds none, and the method frame then supplies the
// description.
unsigned int ModelDesignerRoot::performRemoveNodeFromParentTests(ObjectPointer<BaseNode> parent,
                                                                 ObjectPointer<BaseNode> node,
                                                                 std::vector<std::string>& results) {
    if (parent.get() == nullptr) return ModelDesignerStatus_BadInternalError;
    if (nodeIsObjectTypeOrVariablTypeInUse(parent)) return refuseModelCompilerRoot(ModelDesignerStatus_BadTypeModificationRejected, results);
    if (isMandatoryComponent(node)) return refuseModelCompilerRoot(ModelDesignerStatus_BadMandatoryComponent, results);
    return ModelDesignerStatus_Good;
}

// Namespace 0 and the library's own namespace are protected. A null id counts as protected too, so
// that a caller in doubt refuses.
bool ModelDesignerRoot::isProtectedNodeId(const INodeId* nodeId) {
    if (nodeId == nullptr || nodeId->isNull()) return true;
    const unsigned short ns = nodeId->getNamespaceIndex();
    return ns == 0 || ns == ostrikNamespace();
}

bool ModelDesignerRoot::isProtectedNode(ObjectPointer<BaseNode> node) {
    return node.get() == nullptr || isProtectedNodeId(node->getNodeId());
}

// Needed because RemoveNode takes the whole tree below a node: a client's folder that holds a
// protected node somewhere below it must be refused as a whole.
bool ModelDesignerRoot::holdsProtectedNode(ObjectPointer<BaseNode> node) {
    if (isProtectedNode(node)) return true;
    // Depth first below the node; the walk ends at the first protected node, so it never enters their trees.
    std::set<NodeId> visited{NodeId(*node->getNodeId())};
    std::vector<ObjectPointer<BaseNode>> pending{node};
    while (!pending.empty()) {
        ObjectPointer<BaseNode> current = pending.back();
        pending.pop_back();
        const bool found = anyReferenceModelCompilerRoot(*current, cForwardModelCompilerRoot, cHierarchicalReferencesModelCompilerRoot,
                                        [&visited, &pending](const IReferenceDescription& reference) {
            const NodeId id = expandedNodeIdToLocalNodeId(reference.getNodeId());
            // Remote targets have a null id and are passed over. Entering the id in visited at the
            // first meeting ends cycles and keeps a node with several parents from being walked
            // twice.
            if (id.isNull() || !visited.insert(id).second) return false;
            // Decided by the id before any lookup, so a protected target counts even if its node
            // cannot be found.
            if (isProtectedNodeId(&id)) return true;
            ObjectPointer<BaseNode> child = nodeOfModelCompilerRoot(reference);
            if (child.get() != nullptr) pending.push_back(child);
            return false;
        });
        if (found) return true;
    }
    return false;
}

// ---------------------------------------------------------------- the method frame

ModelDesignerMethod::ModelDesignerMethod(const MethodRow& row) : m_row(row) {}
ModelDesignerMethod::~ModelDesignerMethod() {}

// By default a method has no model checks of its own and takes any argument that passed
// argumentResult; subclasses narrow this.
void ModelDesignerMethod::check(Call&) {}
bool ModelDesignerMethod::acceptsArgument(size_t, const Value&) const { return true; }

namespace {
Argument argumentOf(const char* name, const NodeId& dataType, int valueRank, const char* description) {
    Argument argument;
    argument.setName(name);
    (void)argument.setDataType(dataType);
    (void)argument.setValueRank(valueRank);
    (void)argument.setDescription(LocalizedText(description, ""));
    return argument;
}

// Whether a received argument reads as the expected scalar or array of the expected built-in type.
bool readsAs(const Value& value, const MethodArgumentRow& expected) {
    // Compares just scalar against array: rank 1 asks for an array and rank -1 for a scalar. An
    // array's number of dimensions is not looked at.
    const bool array = value.getArrayType() != 0;
    if (array != (expected.valueRank >= 0)) return false;
    return static_cast<unsigned int>(value.getDataType()) == expected.dataType;
}
}  // namespace

// Tests one attribute value. A row with type String (12) and rank 1 fits a one-dimensional String
// array, while a single String gives BadTypeMismatch. An empty value passes as an attribute to be
// left alone, and ranks other than -1 and 1 are not tested here.
tagEnumStatusCode attributeArgumentResult(const Value& value, const MethodArgumentRow& row) {
    if (static_cast<unsigned int>(value.getDataType()) == 0) return codeModelCompilerRoot(OpcUa_Good);  // left alone
    if (row.valueRank != -1 && row.valueRank != 1) return codeModelCompilerRoot(OpcUa_Good);
    const bool fits = static_cast<unsigned int>(value.getDataType()) == row.dataType &&
                      value.getArrayType() == (row.valueRank == 1 ? 1 : 0);
    return fits ? codeModelCompilerRoot(OpcUa_Good) : codeModelCompilerRoot(OpcUa_BadTypeMismatch);
}

// The index must lie below the row's inputCount; handleExecuteRequest sees to that. refuses tells
// the caller whether a bad result fails the whole call. For an attribute argument it is false: the
// mismatch is recorded for that argument and the call goes on.
tagEnumStatusCode ModelDesignerMethod::argumentResult(size_t index, const Value& value, bool& refuses) const {
    const MethodArgumentRow& expected = m_row.inputs[index];
    refuses = expected.attributeId == 0;
    if (!refuses) return attributeArgumentResult(value, expected);
    return readsAs(value, expected) ? codeModelCompilerRoot(OpcUa_Good) : codeModelCompilerRoot(OpcUa_BadTypeMismatch);
}

// Makes the method node below the root and describes its arguments. The name serves as string id
// too: "Import" gets the properties "Import_InputArguments" and "Import_OutputArguments". On
// failure the node takes itself out again and returns BadInternalError.
unsigned int ModelDesignerMethod::initialize(ObjectPointer<BaseNode> parent, unsigned int accessPatternKey) {
    const unsigned short ns = ostrikNamespace();
    const std::string name = m_row.name;
    tagEnumStatusCode status = setNodeId(NodeId(ns, name));
    if (!isBadModelCompilerRoot(status)) status = setBrowseName(QualifiedName(name, ns));
    if (!isBadModelCompilerRoot(status)) status = setDisplayName(LocalizedText(name, ""));
    if (!isBadModelCompilerRoot(status)) status = setDescription(LocalizedText(m_row.description, ""));
    if (!isBadModelCompilerRoot(status)) status = setAccessPatternKey(accessPatternKey);
    if (!isBadModelCompilerRoot(status)) status = init(nullptr);
    const NodeId hasComponent(0, cHasComponentModelCompilerRoot);
    if (!isBadModelCompilerRoot(status)) status = parent.get() != nullptr ? parent->addReference(&hasComponent, this)
                                                         : codeModelCompilerRoot(OpcUa_BadInvalidArgument);
    if (isBadModelCompilerRoot(status)) {
        removeTreeOf(*this);
        return ModelDesignerStatus_BadInternalError;
    }
    std::vector<Argument> inputs, outputs;
    for (unsigned int i = 0; i < m_row.inputCount; ++i) {
        const MethodArgumentRow& a = m_row.inputs[i];
        // One number serves twice: here as the id of the data type in namespace 0, in readsAs as
        // the built-in type. The standard gives both the same value, such as 12 for String.
        inputs.push_back(argumentOf(a.name, NodeId(0, a.dataType), a.valueRank, a.description));
    }
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    ObjectPointer<ModelDesignerRoot> root =
        modelDesignerRootInstance();
    // Needs the root to be published and its enumeration set up; otherwise the Status output gets
    // a null data type.
    const NodeId statusType = root.get() != nullptr ? root->getEnumModelDesignerStatusTypeId() : NodeId();
    // Status and Results lead the outputs of each method, followed by the row's own.
    // handleExecuteRequest fills its answer in the same order, so the two have to change together.
    outputs.push_back(argumentOf("Status", statusType, -1, "The status of the action"));
    outputs.push_back(argumentOf("Results", NodeId(0, cLocalizedText), 1, "The results of the action"));
    for (unsigned int i = 0; i < m_row.outputCount; ++i) {
        const MethodArgumentRow& a = m_row.outputs[i];
        outputs.push_back(argumentOf(a.name, NodeId(0, a.dataType), a.valueRank, a.description));
    }
    const NodeId inputsId(ns, name + "_InputArguments"), outputsId(ns, name + "_OutputArguments");
    // A method without inputs gets no InputArguments property.
    status = inputs.empty() ? codeModelCompilerRoot(OpcUa_Good) : setInputArguments(&inputsId, inputs);
    if (!isBadModelCompilerRoot(status)) status = setOutputArguments(&outputsId, outputs);
    if (isBadModelCompilerRoot(status)) {
        removeTreeOf(*this);
        return ModelDesignerStatus_BadInternalError;
    }
    return ModelDesignerStatus_Good;
}

// Runs a call in a fixed order: number of arguments, their types, the grant, check, the
// application, act. A step is reached just when those before it passed, so act finds arguments of
// the expected types. Argument faults are told in the call's own status code; later refusals leave
// that code Good and are told in the Status output.
tagEnumStatusCode ModelDesignerMethod::handleExecuteRequest(MethodCallTransaction* transaction,
                                                            MethodCallRequest* request) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, cTraceGroupModelCompilerRoot, cRootSourceModelCompilerRoot, m_row.name);
    if (request == nullptr) return codeModelCompilerRoot(OpcUa_BadInvalidArgument);
    ObjectPointer<Session> session =
        transaction != nullptr ? transaction->getSession() : ObjectPointer<Session>();
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    ObjectPointer<ModelDesignerRoot> root =
        modelDesignerRootInstance();
    const NodeId methodId(*getNodeId());
    // Worked out early, because the line written at the end depends on it even when an argument
    // fault skips the grant test. Without a session the answer is false.
    const bool granted = space.get() != nullptr && space->isModelDesignerUser(session.get());

    Call call;
    // A raw pointer, valid throughout because the local session pointer holds the reference until
    // the method returns.
    call.session = session.get();
    call.transaction = transaction;
    call.inputs = request->getInputArguments();
    // Set before any test, so that a refused call still returns the method's own outputs beside
    // Status and Results.
    call.outputs = initialOutputs();
    std::vector<tagEnumStatusCode> argumentResults;
    tagEnumStatusCode callStatus = codeModelCompilerRoot(OpcUa_Good);
    // With arguments missing, none is tested and argumentResults stays empty. A subclass may
    // answer 0 as its Status here, and then no result text is added either.
    if (call.inputs.size() < m_row.inputCount) {
        callStatus = codeModelCompilerRoot(OpcUa_BadArgumentsMissing);
        call.status = missingArgumentsStatus();
        if (call.status != 0)
            call.results.push_back(
                MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(call.status)));
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, cTraceGroupModelCompilerRoot, cRootSourceModelCompilerRoot,
                      m_row.name << ": " << call.inputs.size() << " input arguments, " << m_row.inputCount
                                 << " expected");
    } else {
        argumentResults.assign(call.inputs.size(), codeModelCompilerRoot(OpcUa_Good));
        // One record per call, not per argument: any session may send thousands of them.
        size_t bad = 0;
        size_t firstBad = 0;
        for (size_t i = 0; i < call.inputs.size(); ++i) {
            // Starts true so that a surplus argument, which never reaches argumentResult, fails
            // the call.
            bool refuses = true;
            // With two declared inputs and three sent, the argument at index 2 is the surplus one.
            if (i >= m_row.inputCount)
                argumentResults[i] = codeModelCompilerRoot(OpcUa_BadInvalidArgument);
            else {
                argumentResults[i] = argumentResult(i, call.inputs[i], refuses);
                // Asked just for a value whose type fits. A refusal here fails the call even for
                // an attribute argument, for which a wrong type would not.
                if (!isBadModelCompilerRoot(argumentResults[i]) && !acceptsArgument(i, call.inputs[i])) {
                    argumentResults[i] = codeModelCompilerRoot(OpcUa_BadInvalidArgument);
                    refuses = true;
                }
            }
            // A bad result that does not refuse stays in argumentResults for the client to see,
            // but does not count towards bad.
            if (!isBadModelCompilerRoot(argumentResults[i]) || !refuses) continue;
            if (bad++ == 0) firstBad = i;
        }
        if (bad != 0) {
            callStatus = codeModelCompilerRoot(OpcUa_BadInvalidArgument);
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, cTraceGroupModelCompilerRoot, cRootSourceModelCompilerRoot,
                          m_row.name << ": " << bad << " input argument(s) refused, the first (" << firstBad
                                     << ") " << (firstBad >= m_row.inputCount ? "one too many"
                                                 : argumentResults[firstBad] == codeModelCompilerRoot(OpcUa_BadTypeMismatch)
                                                     ? "not of the expected type"
                                                     : "not acceptable"));
        }
        if (callStatus != codeModelCompilerRoot(OpcUa_Good)) {
            call.status = argumentErrorStatus();
            // The text is that of the call's status code. If the subclass answers 0, the fault
            // shows in the call status and the argument results alone.
            if (call.status != 0) call.results.push_back(QxGetErrorText(callStatus));
        }
    }
    if (callStatus == codeModelCompilerRoot(OpcUa_Good)) {
        /* Deny by default: the user must be granted the model designer, then
         * the application decides. The grant comes before the method's own
         * checks, so that a session without it learns nothing of the model. */
        if (!granted) {
            call.status = ModelDesignerStatus_BadDenied;
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, cTraceGroupModelCompilerRoot, cRootSourceModelCompilerRoot,
                          m_row.name << ": the session's user is not granted the model designer");
        }
        if (call.status == 0) check(call);
        // The application is asked last, so it hears just of calls that passed the grant and the
        // method's checks, and its answer becomes the Status unchanged.
        if (call.status == 0) call.status = space->onModelDesignerMethod(&methodId, call.inputs);
        // check may have explained its refusal itself; the general description is added when
        // nothing else would tell the client why.
        if (call.status != 0 && call.results.empty())
            call.results.push_back(MCGetEnumModelDesignerStatusDescription(
                static_cast<tagEnumModelDesignerStatus>(call.status)));
        if (call.status == 0) act(call);
    }
    // Both have to be tested: after an argument fault call.status can still be 0, as with
    // RemoveNode, whose argumentErrorStatus is Good.
    const bool success = callStatus == codeModelCompilerRoot(OpcUa_Good) && call.status == 0;
    const bool lastAction = writesLastAction() && root.get() != nullptr;
    // Written before the request completes, so a client that has its answer finds the line in
    // place. The line for a failure follows after completion.
    if (success && lastAction) root->setModelDesignerLastAction(call.session, methodId, call.message);

    Value status, results;
    (void)status.setInt32(static_cast<int>(call.status));
    std::vector<LocalizedText> texts;
    for (const std::string& text : call.results) texts.push_back(LocalizedText(text, ModelDesignerRoot::c_errorLocale));
    (void)results.setLocalizedTextArray(texts);
    // The order has to match the output arguments declared in initialize.
    std::vector<Value> outputs{status, results};
    outputs.insert(outputs.end(), call.outputs.begin(), call.outputs.end());
    (void)request->setOutputArguments(outputs);
    (void)request->setInputArgumentResults(argumentResults);
    (void)request->setStatusCode(callStatus);
    (void)request->complete();
    /* A session without the grant leaves a fixed line: nothing of its
     * arguments reaches the LastAction variable or the log. */
    if (!success && lastAction)
        root->setModelDesignerLastAction(call.session, methodId, granted ? failureMessage(call) : cNotGrantedMessage);
    // Good even for a refused call, since the outcome has already been delivered with the
    // completed request.
    return codeModelCompilerRoot(OpcUa_Good);
}

// Changes the answer for one attribute, UserExecutable, and for sessions without the grant: they
// read false and can see that a call would be denied. All other reads go to the base class.
tagEnumStatusCode ModelDesignerMethod::handleReadRequest(ReadTransaction* transaction, ReadRequest* request) {
    constexpr unsigned int cUserExecutable = 22;
    if (request == nullptr || request->getValueId() == nullptr ||
        static_cast<unsigned int>(request->getValueId()->getAttributeId()) != cUserExecutable)
        return Method::handleReadRequest(transaction, request);
    ObjectPointer<Session> session = transaction != nullptr ? transaction->getSession() : ObjectPointer<Session>();
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    if (space.get() != nullptr && space->isModelDesignerUser(session.get()))
        return Method::handleReadRequest(transaction, request);
    DataValue copy;
    // Starts from the value that the request already carries. A status other than 0 found there is
    // kept, and false is filled in just when the status is 0.
    if (request->getDataValue() != nullptr) copy = request->getDataValue();
    if (static_cast<unsigned int>(copy.getStatusCode()) == 0) (void)copy.getValue()->setBoolean(false);
    if (transaction != nullptr) transaction->updateTimeStamps(&copy, request->getValueId()->getAttributeId());
    (void)request->setDataValue(copy);
    (void)request->complete();
    return codeModelCompilerRoot(OpcUa_Good);
}

std::vector<Value> NotImplementedMethod::initialOutputs() const {
    // One empty value per declared output, so the answer has the declared number of outputs
    // although nothing was computed.
    std::vector<Value> outputs(row().outputCount);
    return outputs;
}
unsigned int NotImplementedMethod::argumentErrorStatus() const { return ModelDesignerStatus_BadInvalidArgument; }
// Reached after the same tests as in any other method, so a session without the grant gets
// BadDenied and not this status.
void NotImplementedMethod::act(Call& call) {
    call.status = ModelDesignerStatus_BadNotImplemented;
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_BadNotImplemented));
}
std::string NotImplementedMethod::failureMessage(const Call&) const {
    return std::string("Error: ") + row().name + " is not implemented";
}

// ---------------------------------------------------------------- NodeSet2 import

ModelDesignerRoot::MCImportError::MCImportError(const std::string& fileName_, int line_, tagEnumTraceLevel level_,
                                                tagEnumModelDesignerStatus status_, const std::string& message_)
    : fileName(fileName_), line(line_), level(level_), status(status_), message(message_) {}

unsigned int ModelDesignerRoot::initializeImport() {
    // Kept apart from status, which later steps overwrite: the undo below must know whether this
    // call started the report.
    const tagEnumModelDesignerStatus started = MCErrorReportInitialize();
    tagEnumModelDesignerStatus status = started;
    if (status == ModelDesignerStatus_Good) status = MCErrorReportRegisterErrorCallback(onModelerModelDesignerError);
    if (status == ModelDesignerStatus_Good)
        status = MCErrorReportRegisterDuplicateNodeCallback(onModelerModelDesignerDuplicateNode);
    if (status == ModelDesignerStatus_Good) {
        MCNodeSet2ImportInitialize();
        // Tells parkLoneNeighbours that an import is under way, and so that uninitializeImport
        // will release what it parks.
        m_importSetUp = true;
        return ModelDesignerStatus_Good;
    }
    /* Undo only what this set-up did: unregistering removes only the root's
     * own callbacks, and a report that was in use already (its start
     * failed) belongs to someone else and is not ended. */
    (void)MCErrorReportUnregisterErrorCallback(onModelerModelDesignerError);
    (void)MCErrorReportUnregisterDuplicateNodeCallback(onModelerModelDesignerDuplicateNode);
    if (started == ModelDesignerStatus_Good) (void)MCErrorReportUninitialize();
    return status;
}

void ModelDesignerRoot::uninitializeImport() {
    // The import has committed or rolled back: the nodes held for a replacement have their references again.
    releaseParkedNeighbours();
    m_importSetUp = false;
    (void)MCErrorReportUnregisterErrorCallback(onModelerModelDesignerError);
    (void)MCErrorReportUnregisterDuplicateNodeCallback(onModelerModelDesignerDuplicateNode);
    (void)MCErrorReportUninitialize();
    MCNodeSet2ImportUninitialize();
}

// This form leaves m_running false. Duplicates follow the handling stored by
// setImportDuplicateNodesHandling, and errors are appended to m_importErrors without a limit,
// after any that clearImportErrors has not removed.
unsigned int ModelDesignerRoot::importNodes(const std::string& fileName, tagEnumApiObjectCreation creation,
                                            std::vector<ByteString>& extensions, std::string& version,
                                            DateTime& lastModified) {
    return ::ModelDesigner::NodeSet2Import::runImport(
        fileName, creation, extensions, version, lastModified, [this] { return initializeImport(); },
        [this] { uninitializeImport(); });
}

unsigned int ModelDesignerRoot::importNodes(const std::string& fileName, tagEnumApiObjectCreation creation,
                                            unsigned short handling, std::vector<ByteString>& extensions,
                                            std::string& version, DateTime& lastModified,
                                            std::vector<MCImportError>& errors, size_t& uncollected) {
    // Cleared before the import, so the caller gets an empty result even if the import ends before
    // the end step below can fill it.
    errors.clear();
    uncollected = 0;
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    // Without an address space the limit is 0: errors are then counted but none is stored.
    const size_t limit = space.get() != nullptr ? space->getModelDesignerResultLimit() : 0;
    // Both ends run holding the import slot: the settings and the list are this import's alone.
    const auto begin = [this, handling, limit] {
        {
            std::lock_guard<std::mutex> guard(m_importErrorsLock);
            // Stored twice: the first copy is what the getter returns and a setter may change at
            // any time, the second is the one this import goes by until its end.
            m_duplicateNodesHandling = handling;
            m_runningHandling = handling;
            m_runningErrors.clear();
            m_runningLimit = limit;
            m_runningUncollected = 0;
            m_running = true;
        }
        // The lock is free again by now. An error reported during the set-up would come back
        // through onImportNodesError, which takes the same lock and would wait for itself.
        const unsigned int ready = initializeImport();
        if (ready != ModelDesignerStatus_Good) {
            // Leaves the running state at once, so that later errors go to m_importErrors again
            // and duplicates follow the stored handling.
            std::lock_guard<std::mutex> guard(m_importErrorsLock);
            m_running = false;
        }
        return ready;
    };
    const auto end = [this, &errors, &uncollected] {
        // Comes while m_running is still true, so an error reported during the clean-up still
        // joins this import's list. It also comes before the lock is taken, for the same reason as
        // in begin.
        uninitializeImport();
        std::lock_guard<std::mutex> guard(m_importErrorsLock);
        m_running = false;
        // The swap hands the list to the caller without a copy. The copy made for m_importErrors
        // replaces the older list, so getImportErrors shows this import afterwards.
        errors.swap(m_runningErrors);
        uncollected = m_runningUncollected;
        m_importErrors = errors;
    };
    return ::ModelDesigner::NodeSet2Import::runImport(fileName, creation, extensions, version, lastModified, begin,
                                                      end);
}

// An import that brought its own handling is not affected, as it reads m_runningHandling. One
// started without it reads this value anew at each duplicate.
void ModelDesignerRoot::setImportDuplicateNodesHandling(unsigned short handling) {
    std::lock_guard<std::mutex> guard(m_importErrorsLock);
    m_duplicateNodesHandling = handling;
}
unsigned short ModelDesignerRoot::getImportDuplicateNodesHandling() const {
    std::lock_guard<std::mutex> guard(m_importErrorsLock);
    return m_duplicateNodesHandling;
}

// Decides about a node of the file whose id exists already. Handling 0 refuses with
// BadNodeIdExists, 1 keeps the existing node, 2 tries to remove it so that the file's node can
// take its place. Both 1 and 2 answer Good; whether the old node is still there tells the importer
// which case it has.
unsigned int ModelDesignerRoot::onImportDuplicateNode(ObjectPointer<BaseNode> existingNode,
                                                      const NodeSet2Import::ImportUANodeDescription* description,
                                                      const ByteString&) {
    unsigned short handling = 0;
    {
        std::lock_guard<std::mutex> guard(m_importErrorsLock);
        handling = m_running ? m_runningHandling : m_duplicateNodesHandling;
    }
    if (handling == 0) return ModelDesignerStatus_BadNodeIdExists;
    if (handling != 2 || existingNode.get() == nullptr) return ModelDesignerStatus_Good;
    const std::string id = NodeId(existingNode->getNodeId()).toString();
    // Supplies the file name and line for the warnings. Without a record they carry no file name
    // and line -1.
    const ::ModelDesigner::NodeSet2Import::XmlParserContext* record =
        description != nullptr ? static_cast<const ::ModelDesigner::NodeSet2Import::XmlParserContext*>(
                                       description->getParserContext()) : nullptr;
    // Goes through the error report instead of straight to the log, so that the registered
    // callback can collect it and the warning can reach the method's results.
    const auto warn = [record](tagEnumModelDesignerStatus status, const std::string& text) {
        (void)MCErrorReportReportXMLError(static_cast<tagEnumTraceLevel>(4), cTraceGroupModelCompilerRoot, status,
                                          text.c_str(), record != nullptr ? record->fileName.c_str() : nullptr,
                                          record != nullptr ? record->line : -1);
    };
    if (isProtectedNode(existingNode)) {
        // The server's and the model designer's own nodes are never replaced: kept, and the results say so.
        warn(ModelDesignerStatus_BadNodeIdExists,
             "The existing node '" + id + "' is protected: it is kept and the file's node is left out.");
        return ModelDesignerStatus_Good;
    }
    /* Replaced all the same, as asked; the results say what the application
     * loses with it. A condition (an alarm) is the application's to drive
     * even where it is of the library's class: its state lives in the object
     * the application holds, not in the file's node. */
    if (servedByApplication(*existingNode))
        warn(ModelDesignerStatus_BadNodeIdExists,
             "The existing node '" + id +
                 "' is served by the application: the file's node that replaces it has none of the application's "
                 "handling of it.");
    else if (dynamic_cast<const Condition*>(existingNode.get()) != nullptr)
        warn(ModelDesignerStatus_BadNodeIdExists,
             "The existing node '" + id +
                 "' is a condition the application drives: the file's node that replaces it has none of its state "
                 "and is driven by nobody.");
    parkLoneNeighbours(*existingNode);
    tagEnumStatusCode removed;
    {
        // A node the core keeps (a type in use) is this import's warning below, not also an Error of the call.
        QxApiTrace::QuietErrors quiet;
        removed = existingNode->remove();
    }
    if (isBadModelCompilerRoot(removed)) {
        // The importer finds the node still there and keeps it: the file's node is left out, and the results say so.
        const char* name = QxGetEnumStatusCodeString(removed);
        warn(ModelDesignerStatus_BadNodeIdExists,
             "The existing node '" + id + "' cannot be removed (" + (name != nullptr ? name : "Bad") +
                 "): it is kept and the file's node is left out.");
    }
    return ModelDesignerStatus_Good;
}

/* The core takes a node out together with every neighbour that is left
 * without references; a replaced node must go alone. A neighbour whose
 * every reference is one with the node is held by a reference from the
 * root until the import ends, when the node's replacement (or, after a
 * rollback, the node itself) has its references again. */
void ModelDesignerRoot::parkLoneNeighbours(BaseNode& node) {
    if (!m_importSetUp) return;  // a decision outside an import: no replacement follows
    // Neighbours are compared by id, because references carry ids and not node pointers.
    const NodeId self(*node.getNodeId());
    std::set<NodeId> seen;
    std::vector<ObjectPointer<BaseNode>> lone;
    for (const tagEnumBrowseDirection direction : {cForwardModelCompilerRoot, cInverse}) {
        (void)anyReferenceModelCompilerRoot(node, direction, cReferencesModelCompilerRoot,
                                            [&](const IReferenceDescription& reference) {
            ObjectPointer<BaseNode> neighbour = nodeOfModelCompilerRoot(reference);
            // Passes over remote targets, references from the node to itself, and neighbours
            // already met through another reference or in the other direction.
            if (neighbour.get() == nullptr || neighbour.get() == &node ||
                !seen.insert(NodeId(*neighbour->getNodeId())).second)
                return false;
            // Disproved by one reference that leads elsewhere. A neighbour linked with the node
            // alone is parked; one that a folder also organizes is not. A reference to a remote or
            // unknown target has a null id and therefore counts as leading elsewhere.
            bool onlyWithNode = true;
            for (const tagEnumBrowseDirection back : {cForwardModelCompilerRoot, cInverse})
                if (anyReferenceModelCompilerRoot(*neighbour, back, cReferencesModelCompilerRoot,
                                                  [&self](const IReferenceDescription& other) {
                        return expandedNodeIdToLocalNodeId(other.getNodeId()) != self;
                    }))
                    onlyWithNode = false;
            if (onlyWithNode) lone.push_back(neighbour);
            return false;
        });
    }
    // The references are added after the walks are over, so the neighbours do not change while
    // iterators run over them.
    const NodeId organizes(0, cOrganizesModelCompilerRoot);
    for (const ObjectPointer<BaseNode>& neighbour : lone) {
        const NodeId id(*neighbour->getNodeId());
        // An Organizes reference from the root is enough to keep the neighbour. If it cannot be
        // added the import goes on, and the log names the node that may be lost.
        if (isBadModelCompilerRoot(addReference(&organizes, neighbour.get()))) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, cTraceGroupModelCompilerRoot, cRootSourceModelCompilerRoot,
                          "The node '" << id.toString() << "' hangs only on a replaced node and could not be held.");
            continue;
        }
        // Entered just after the reference was made, so the release does not look for one that
        // never existed. The id is kept and not the node, which may be gone by then.
        m_parked.push_back(id);
    }
}

void ModelDesignerRoot::releaseParkedNeighbours() {
    std::vector<NodeId> parked;
    // Empties the member first, so that a second call finds nothing to release.
    parked.swap(m_parked);
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    const NodeId organizes(0, cOrganizesModelCompilerRoot);
    for (const NodeId& id : parked) {
        ObjectPointer<BaseNode> neighbour = space.get() != nullptr ? space->getNode(&id) : ObjectPointer<BaseNode>();
        // Removes the root's own Organizes reference. A neighbour that has left the address space
        // meanwhile needs nothing more.
        if (neighbour.get() != nullptr) (void)removeReferenceTo(neighbour, &organizes);
    }
}

// Sends the error to the running import's list, or to the stored list when no import with its own
// list runs. With limit 1000 the 1001st error just raises m_runningUncollected to 1, which the
// Import method shows as "... and 1 more".
void ModelDesignerRoot::onImportNodesError(const std::string& fileName, int line, tagEnumTraceLevel level,
                                           tagEnumModelDesignerStatus status, const std::string& message) {
    std::lock_guard<std::mutex> guard(m_importErrorsLock);
    if (!m_running) {
        m_importErrors.emplace_back(fileName, line, level, status, message);
    } else if (m_runningErrors.size() < m_runningLimit) {
        m_runningErrors.emplace_back(fileName, line, level, status, message);
    } else {
        ++m_runningUncollected;  // a file can make any number of them: beyond the limit they are only counted
    }
}

// Clears the stored list alone; the records of a running import are kept in m_runningErrors and
// stay.
void ModelDesignerRoot::clearImportErrors() {
    std::lock_guard<std::mutex> guard(m_importErrorsLock);
    m_importErrors.clear();
}

// Returns a copy. While an import with its own list runs, this is still the earlier list, as the
// new one is stored at the end.
std::vector<ModelDesignerRoot::MCImportError> ModelDesignerRoot::getImportErrors() const {
    std::lock_guard<std::mutex> guard(m_importErrorsLock);
    return m_importErrors;
}

void onModelerModelDesignerError(tagEnumTraceLevel level, unsigned int group, tagEnumModelDesignerStatus status,
                                 const char* message, const MCErrorContext* context) {
    std::string fileName;
    int line = 0;
    // Acts as a filter: on false the report is not collected, on true the file name and line are
    // filled in.
    if (!::ModelDesigner::NodeSet2Import::collectedErrorPlace(group, message, context, fileName, line)) return;
    ObjectPointer<ModelDesignerRoot> root = modelDesignerRootInstance();
    if (root.get() == nullptr) return;
    // The catch keeps an exception from passing into the reporting code that called this function.
    try {
        root->onImportNodesError(fileName, line, level, status, message);
    } catch (...) {
        // No memory for the record: the error is in the log already.
    }
}

unsigned int onModelerModelDesignerDuplicateNode(void* existingCoreNode, void* parsedRecord,
                                                 ByteStringStruct* xmlElement) {
    ObjectPointer<ModelDesignerRoot> root = modelDesignerRootInstance();
    // Without a root nobody can decide, so the duplicate is refused as with handling 0.
    if (root.get() == nullptr) return ModelDesignerStatus_BadNodeIdExists;
    // Stands between the callback's raw pointers and the typed arguments of onImportDuplicateNode.
    // The lambda may refer to the local root, as it is used during this call.
    const unsigned int answer = NodeSet2Import::decideDuplicateNode(
        "onModelerModelDesignerDuplicateNode", existingCoreNode, parsedRecord, xmlElement,
        ModelDesignerStatus_BadNodeIdExists,
        [&root](ObjectPointer<BaseNode> node, const NodeSet2Import::ImportUANodeDescription* description,
                const ByteString& text) { return root->onImportDuplicateNode(node, description, text); });
    /* Good while the node stays (handling 1, a protected node, a failed
     * removal) means the file's node is left out: none of its references
     * may reach the existing node. A removed node is replaced by the
     * file's, and the importer does not look at the mark then. */
    if (answer == ModelDesignerStatus_Good &&
        ::ModelDesigner::NodeSet2Import::isLiveRecord(parsedRecord, ::ModelDesigner::NodeSet2Import::RecordKind::Node))
        static_cast<::ModelDesigner::NodeSet2Import::XmlParserContext*>(parsedRecord)->leftOut = true;
    return answer;
}

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin
