/* The builders of the compiled-in namespace-0 node table and its walk. Every
 * reference they make is a forward one; a lookup that finds nothing leaves
 * out what depended on it. */
#include <new>
#include <vector>

#include "core/server/qxnamespacezerotable.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervariabletype.h"
#include "core/server/standardnodeids.h"
#include "core/types/argumentstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/qualifiednamestruct.h"
#include "opcua_statuscodes.h"

namespace QxNamespaceZero {
namespace {

constexpr unsigned char cCurrentRead = 1;
constexpr unsigned int cArgument = 296;

KwCmnPointer<QxServerAddressSpaceRoot> Root() { return QxServerAddressSpaceRoot::instance(); }

// The result is null when no node is found; callers test it or hand it on to Link, which does
// nothing when either end is null.
KwCmnPointer<QxServerBaseNode> Node(unsigned int number) {
    const NodeIdStruct id = QxIds::Numeric(number);
    return Root()->getNodeInternal(&id);
}

void Link(QxServerBaseNode* source, unsigned int referenceType, QxServerBaseNode* target) {
    if (source == nullptr || target == nullptr) return;
    const NodeIdStruct type = QxIds::Numeric(referenceType);
    source->addReference(target, &type, true);
}

// A target of 0 means the record names none, so a modellingRule of 0 adds no reference and costs
// no lookup. The target is looked up at the moment of the call: it must already be in the address
// space, because nothing here comes back to link a node added later.
void LinkTo(QxServerBaseNode* source, unsigned int referenceType, unsigned int target) {
    if (target == 0) return;
    KwCmnPointer<QxServerBaseNode> node = Node(target);
    Link(source, referenceType, node.get());
}

// DataType, ValueRank and AccessLevel CurrentRead of a variable made from a record.
void SetVariableAttributes(QxServerVariable* variable, unsigned int dataType, int valueRank) {
    // When the address space has no such data type the variable keeps the one it was constructed
    // with; rank and access level are set either way.
    if (Root()->getDataType(static_cast<tagEnumNumericNodeId>(dataType)).isNull() == false)
        variable->setDataType(static_cast<tagEnumNumericNodeId>(dataType));
    variable->setValueRank_API(valueRank);
    variable->setAccessLevel_API(cCurrentRead);
}

}  // namespace

// One text serves as description, display name and browse name. The browse name takes the text
// without its locale, in namespace 0. The builders call this before addNode, so a node already
// carries its final NodeId when it is handed to the address space.
void setStandardFields(QxServerBaseNode* node, const LocalizedTextStruct& text, tagEnumNumericNodeId id) {
    if (node == nullptr) return;
    node->setDescription_API(&text);
    node->setDisplayName_API(&text);
    std::string name, locale;
    text.getTranslation(name, locale);
    QualifiedNameStruct browseName(name.c_str(), 0);
    node->setBrowseName_API(&browseName);
    node->setNodeId(QxIds::Numeric(static_cast<unsigned int>(id)), false);
}

namespace {
void SetFields(QxServerBaseNode* node, const char* name, tagEnumNumericNodeId id) {
    // A std::string must not be built from a null pointer, so a record without a name gets an
    // empty one.
    setStandardFields(node, LocalizedTextStruct(std::string(name != nullptr ? name : ""), std::string()), id);
}
}  // namespace

// Reuses an object type that is already in the address space: its fields and abstract flag then
// stay as they are, and the record contributes only the HasSubtype reference. Either way the node
// is returned, so that walkNodeTable can hang the following declarations on it.
KwCmnPointer<QxServerBaseNode> insertObjectType(const objectTypeData* data) {
    KwCmnPointer<QxServerBaseNode> type = Root()->getObjectType(data->nodeId);
    if (type.isNull()) {
        QxServerObjectType* made = new (std::nothrow) QxServerObjectType();
        if (made == nullptr) return type;
        type = made;
        SetFields(made, data->name, data->nodeId);
        made->setIsAbstract_API(data->isAbstract);
        Root()->addNode(made);
    }
    // A record that names itself as its supertype is the top of its hierarchy and gets no
    // HasSubtype reference. For any other, the supertype's record has to come earlier in the
    // table, or its node must exist by other means.
    if (data->superType != data->nodeId) Link(Node(data->superType).get(), QxIds::HasSubtype, type.get());
    return type;
}

// Makes a new node on each call, where insertObjectType first looks for an existing one. Null is
// returned only when the allocation fails, and walkNodeTable then skips the declarations that
// follow.
KwCmnPointer<QxServerBaseNode> insertVariableType(const variableTypeData* data) {
    QxServerVariableType* type = new (std::nothrow) QxServerVariableType();
    if (type == nullptr) return KwCmnPointer<QxServerBaseNode>();
    KwCmnPointer<QxServerBaseNode> held(type);
    SetFields(type, data->name, data->nodeId);
    type->setIsAbstract_API(data->isAbstract);
    type->setValueRank_API(data->valueRank);
    Root()->addNode(type);
    if (data->superType != data->nodeId) Link(Node(data->superType).get(), QxIds::HasSubtype, type);
    KwCmnPointer<QxServerBaseNode> dataType = Root()->getDataType(data->dataType);
    if (!dataType.isNull()) type->setDataType_API(dataType->getNodeIdAddress2(), false);
    DataValueStruct empty;
    empty.m_sourceTimestamp = DateTimeStruct::utcNow();
    // Copied rather than read from the clock again, so that both timestamps of the empty value are
    // identical.
    empty.m_serverTimestamp = empty.m_sourceTimestamp;
    type->setDataValue_API(&empty);
    return held;
}

// Returns nothing because an object never becomes the parent of later records: those still belong
// to the type being walked.
void insertObject(QxServerBaseNode* parent, const objectData* data) {
    QxServerObject* object = new (std::nothrow) QxServerObject();
    if (object == nullptr) return;
    KwCmnPointer<QxServerBaseNode> held(object);
    SetFields(object, data->name, data->nodeId);
    Root()->addNode(object);
    LinkTo(object, QxIds::HasTypeDefinition, data->typeDefinition);
    LinkTo(object, QxIds::HasModellingRule, data->modellingRule);
    Link(parent, QxIds::HasComponent, object);
}

void insertVariable(QxServerBaseNode* parent, const variableData* data) {
    QxServerVariable* variable = new (std::nothrow) QxServerVariable();
    if (variable == nullptr) return;
    KwCmnPointer<QxServerBaseNode> held(variable);
    SetFields(variable, data->name, data->nodeId);
    // A variableType of 0, or one that is not found, leaves the type the variable was constructed
    // with.
    if (data->variableType != 0) {
        KwCmnPointer<QxServerBaseNode> type = Root()->getVariableType(data->variableType);
        if (!type.isNull()) variable->setVariableType(type->getNodeIdAddress2());
    }
    SetVariableAttributes(variable, data->dataType, data->valueRank);
    Root()->addNode(variable);
    LinkTo(variable, QxIds::HasModellingRule, data->modellingRule);
    Link(parent, QxIds::HasComponent, variable);
}

// Differs from insertVariable in two ways: the type definition is PropertyType whatever the
// record's variableType says, and the parent refers to the node by HasProperty instead of
// HasComponent.
void insertProperty(QxServerBaseNode* parent, const variableData* data) {
    QxServerVariable* property = new (std::nothrow) QxServerVariable();
    if (property == nullptr) return;
    KwCmnPointer<QxServerBaseNode> held(property);
    SetFields(property, data->name, data->nodeId);
    SetVariableAttributes(property, data->dataType, data->valueRank);
    Root()->addNode(property);
    LinkTo(property, QxIds::HasTypeDefinition, QxIds::PropertyType);
    LinkTo(property, QxIds::HasModellingRule, data->modellingRule);
    Link(parent, QxIds::HasProperty, property);
}

// Lets a further parent share a property made earlier. Only the record's nodeId is read; its name,
// data type and rank have no effect here, and no second node is made.
void repeatProperty(QxServerBaseNode* parent, const variableData* data) {
    KwCmnPointer<QxServerBaseNode> property = Node(data->nodeId);
    Link(parent, QxIds::HasProperty, property.get());
}

KwCmnPointer<QxServerBaseNode> insertMethod(QxServerBaseNode* parent, const methodData* data) {
    const NodeIdStruct id = QxIds::Numeric(data->nodeId);
    KwCmnPointer<QxServerMethod> method;
    // A good status with a null method counts as a failure too. The null result makes
    // walkNodeTable skip this method's arguments.
    if (QxStatusIsBad(QxServerBaseNode::createMethodInstance(&id, &method)) || method.isNull())
        return KwCmnPointer<QxServerBaseNode>();
    SetFields(method.get(), data->name, data->nodeId);
    method->setExecutable_API(true);
    Root()->addNode(method.get());
    LinkTo(method.get(), QxIds::HasModellingRule, data->modellingRule);
    Link(parent, QxIds::HasComponent, method.get());
    return KwCmnPointer<QxServerBaseNode>(method.get());
}

// Each record carries one argument, and records with the same nodeId build up one array property.
// The first record creates the property; each later one reads the array back, appends its argument
// and stores the whole array again. Three records for one nodeId thus store arrays of length 1, 2
// and 3, in table order.
void insertMethodArgument(QxServerBaseNode* method, const methodArgumentData* data) {
    const NodeIdStruct id = QxIds::Numeric(data->nodeId);
    KwCmnPointer<QxServerBaseNode> found = Root()->getNodeInternalNoLock(&id);
    QxServerVariable* property = nullptr;
    DataValueStruct value;
    std::vector<ArgumentStruct> arguments;
    if (!found.isNull()) {
        property = found->getNodeClass_API() == QxServerVariable::cNodeClass
                       ? dynamic_cast<QxServerVariable*>(found.get())
                       : nullptr;
        // Some other kind of node already has this id: it is left untouched and the argument is
        // dropped.
        if (property == nullptr) return;
        property->getValue(&value);
        const ValueStruct& held = value.m_value;
        // A value of any other type counts as empty, which keeps the loop from reading its
        // elements as ArgumentStruct; the new argument then becomes the first.
        const int count = held.getDataType() == cArgument ? held.getArrayLength() : 0;
        const ArgumentStruct* elements = static_cast<const ArgumentStruct*>(held.getElements());
        for (int i = 0; elements != nullptr && i < count; ++i) {
            arguments.emplace_back();
            arguments.back().set(elements[i], false);
        }
    } else {
        property = new (std::nothrow) QxServerVariable();
        if (property == nullptr) return;
        found = property;
        // The input flag and the modelling rule matter only here, on the record that creates the
        // property; later records for the same node do not consult them.
        SetFields(property, data->input ? "InputArguments" : "OutputArguments", data->nodeId);
        property->setDataType(static_cast<tagEnumNumericNodeId>(cArgument));
        property->setValueRank_API(1);
        property->setAccessLevel_API(cCurrentRead);
        Root()->addNode(property);
        LinkTo(property, QxIds::HasTypeDefinition, QxIds::PropertyType);
        LinkTo(property, QxIds::HasModellingRule, data->modellingRule);
        Link(method, QxIds::HasProperty, property);
    }
    arguments.emplace_back();
    // Taken after the last emplace_back, since growing the vector would invalidate the reference.
    ArgumentStruct& argument = arguments.back();
    argument.setName(data->name);
    argument.m_dataType = QxIds::Numeric(data->dataType);
    argument.m_description =
        LocalizedTextStruct(std::string(data->description != nullptr ? data->description : ""), std::string());
    argument.setValueRank(data->valueRank);
    // The single array dimension follows the argument count, so it has to be set again with each
    // append: after a second argument it is 2.
    const unsigned int length = static_cast<unsigned int>(arguments.size());
    property->setArrayDimensions_API(1, &length);
    value.m_value.setArgumentArray(arguments.data(), static_cast<int>(arguments.size()), false);
    property->setDataValue_API(&value);
}

void addVariableProperty(tagEnumNumericNodeId parent, const LocalizedTextStruct& name, tagEnumNumericNodeId id,
                         tagEnumNumericNodeId dataType, int valueRank, tagEnumNumericNodeId modellingRule) {
    KwCmnPointer<QxServerBaseNode> property(new (std::nothrow) QxServerVariable());
    if (property.isNull()) return;
    KwCmnPointer<QxServerBaseNode> owner = Node(parent);
    // Checked before addNode, so a missing parent leaves no unlinked property behind; the new
    // variable goes away with its pointer.
    if (owner.isNull()) return;
    QxServerVariable* variable = static_cast<QxServerVariable*>(property.get());
    setStandardFields(variable, name, id);
    SetVariableAttributes(variable, dataType, valueRank);
    Root()->addNode(variable);
    LinkTo(variable, QxIds::HasTypeDefinition, QxIds::PropertyType);
    LinkTo(variable, QxIds::HasModellingRule, modellingRule);
    Link(owner.get(), QxIds::HasProperty, variable);
}

// Turns a flat table into a tree by order alone. A type record becomes current, and the records
// after it are declared on that type until the next type record. A method becomes current just for
// its arguments: in the sequence ObjectType, Method, MethodArgument, Property, the argument goes
// to the method and the property to the object type.
void walkNodeTable(const NodeTableRecord* records, size_t count) {
    KwCmnPointer<QxServerBaseNode> current;
    KwCmnPointer<QxServerBaseNode> methodParent;
    for (size_t i = 0; records != nullptr && i < count; ++i) {
        const NodeTableRecord& record = records[i];
        // The first record that is not an argument ends the method and brings its type back. This
        // also holds after a method that could not be made, so only its arguments are lost, and
        // between two methods in a row.
        if (record.kind != KindMethodArgument && !methodParent.isNull()) {
            current = methodParent;
            methodParent = nullptr;
        }
        /* A type or method whose node could not be made leaves no current
         * node: its declarations are skipped rather than made without parent. */
        const bool needsParent = record.kind != KindVariableType && record.kind != KindObjectType;
        // Declarations ahead of the first type record are skipped as well, since current starts
        // out null.
        if (needsParent && current.isNull()) continue;
        switch (record.kind) {
        case KindVariable: insertVariable(current.get(), &record.variable); break;
        case KindVariableType: current = insertVariableType(&record.variableType); break;
        case KindObjectType: current = insertObjectType(&record.objectType); break;
        case KindObject: insertObject(current.get(), &record.object); break;
        case KindProperty: insertProperty(current.get(), &record.variable); break;
        case KindRepeatedProperty: repeatProperty(current.get(), &record.variable); break;
        case KindMethod:
            // Saved before current is overwritten, or the way back to the type would be lost.
            methodParent = current;
            current = insertMethod(current.get(), &record.method);
            break;
        case KindMethodArgument: insertMethodArgument(current.get(), &record.methodArgument); break;
        default: break;
        }
    }
}

}  // namespace QxNamespaceZero
