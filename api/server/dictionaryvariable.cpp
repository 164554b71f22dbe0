/*
 * Publishes a type dictionary as a variable node and maintains its two descriptive text
 * properties, NamespaceUri and DataTypeVersion. Registration and its state are left to the core
 * through flat calls. Both properties are found by name in namespace 0, read through propertyText
 * and created or replaced through replaceProperty. The namespace URI is derived from the
 * variable's own NodeId, which must therefore be set before addNamespaceUri is called.
 */
#include "api/server/dictionaryvariable.h"

#include <new>

#include "api/server/addressspaceroot.h"
#include "api/server/nodetwins.h"
#include "api/statics.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "api/values/stringtable.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerDiagnosticsApi.h"
#include "core/types/nodeidstruct.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

namespace {
const char* const cNamespaceUri = "NamespaceUri";
const char* const cDataTypeVersion = "DataTypeVersion";

// The status of reading the value is dropped, so a missing property and one whose text cannot be
// read may both come back as an empty string.
std::string propertyText(const BaseNode& node, const char* name) {
    ObjectPointer<const Variable> property = node.getVariable(QualifiedName(name, 0));
    std::string text;
    if (property.get() != nullptr) NodeTwins::stringValueOf(property->getCoreHandle(), text);
    return text;
}
}  // namespace

DictionaryVariable::DictionaryVariable() : Variable(true) {
    // The core object is made for this handle and adopted before initMembers runs; the handle
    // constructor below makes none and passes the existing one to Variable.
    adoptCore(QxSDictionaryVariable_Internal_Construct(this, false));
    initMembers();
}
DictionaryVariable::DictionaryVariable(void* handle) : Variable(handle) {}
DictionaryVariable::~DictionaryVariable() {}

ObjectPointer<DictionaryVariable> DictionaryVariable::create() {
    // When memory runs out, new yields null and the result is an empty pointer, so callers must
    // test it.
    return ObjectPointer<DictionaryVariable>(new (std::nothrow) DictionaryVariable());
}

tagEnumStatusCode DictionaryVariable::init(const INodeId* typeDefinitionId) {
    return Variable::init(typeDefinitionId != nullptr ? typeDefinitionId
                                                      : Statics::VariableTypeId_DataTypeDictionaryType);
}

tagEnumStatusCode DictionaryVariable::registerDictionary() {
    // Starts as a failure, so a call that writes no status is not mistaken for a registration.
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call = QxSDictionaryVariableRegisterDictionary(getCoreHandle(), &status);
    return NodeTwins::outcome(call, status);
}

bool DictionaryVariable::isRegistered() const {
    bool registered = false;
    QxSDictionaryVariableIsRegistered(getCoreHandle(), &registered);
    return registered;
}

std::string DictionaryVariable::getNamespaceUri() const { return propertyText(*this, cNamespaceUri); }
std::string DictionaryVariable::getDataTypeVersion() const { return propertyText(*this, cDataTypeVersion); }

tagEnumStatusCode DictionaryVariable::addNamespaceUri(const INodeId& nodeId) {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ObjectPointer<StringTable> namespaces = root.get() != nullptr ? root->getNamespaces() : ObjectPointer<StringTable>();
    if (namespaces.get() == nullptr) return QxStatus(OpcUa_BadInternalError);
    std::string uri;
    // The index comes from this variable, not from the nodeId argument: for a variable in
    // namespace 2, entry 2 is stored even if the property's NodeId lies in namespace 3.
    if (QxStatusIsBad(namespaces->getEntry(getNodeId()->getNamespaceIndex(), uri)))
        return QxStatus(OpcUa_BadNodeIdInvalid);
    return replaceProperty(nodeId, cNamespaceUri, uri);
}

tagEnumStatusCode DictionaryVariable::addDataTypeVersion(const INodeId& nodeId, const std::string& version) {
    return replaceProperty(nodeId, cDataTypeVersion, version);
}

tagEnumStatusCode DictionaryVariable::setDataTypeVersion(const std::string& version) {
    ObjectPointer<Variable> property = getVariable(QualifiedName(cDataTypeVersion, 0));
    if (property.get() == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    return NodeTwins::setStringValue(property->getCoreHandle(), version);
}

/* The new property is made and linked before the old one goes, under the
 * lifetime lock so that no look-up sees both: a failure keeps the old one. */
tagEnumStatusCode DictionaryVariable::replaceProperty(const INodeId& nodeId, const char* name,
                                                      const std::string& value) {
    NodeTwins::LifetimeLock lock;
    // Looked up before the new property is added; afterwards two would bear the name and the
    // look-up could return the new one.
    ObjectPointer<Variable> old = getVariable(QualifiedName(name, 0));
    NodeId wanted(nodeId);
    // Two nodes cannot share a NodeId, so the same id means writing in place. With an old
    // ns=2;i=10, asking for ns=2;i=10 changes its value, while ns=2;i=11 adds a node and then
    // removes the old one.
    if (old.get() != nullptr && wanted == *old->getNodeId())
        return NodeTwins::setStringValue(old->getCoreHandle(), value);
    void* made = nullptr;
    const tagEnumStatusCode status = NodeTwins::addStringProperty(
        getCoreHandle(), *static_cast<const NodeIdStruct*>(nodeId.getInternHandle()), name, value, false, &made);
    // Only the status is needed from here on, so the reference received through made is given
    // back, whether or not adding succeeded.
    if (made != nullptr) QxBRelease(made);
    if (!QxStatusIsBad(status) && old.get() != nullptr) old->remove();
    return status;
}

}  // namespace Server
}  // namespace Velquin
