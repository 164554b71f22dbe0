/*
 * Gives three Object node classes their type definition on entry: a type passed by the caller is
 * used as is, a null one is replaced by the class's standard numeric id in namespace 0.
 */
#include "core/server/qxserveraggregates.h"

namespace {
tagEnumStatusCode initWithDefault(QxServerObject* object, NodeIdStruct* typeId, unsigned int defaultType) {
    // The qualified call bypasses virtual dispatch; a plain init_API would land in the override
    // that called this helper and recurse without end.
    if (typeId != nullptr) return object->QxServerObject::init_API(typeId);
    NodeIdStruct type;
    type.setNumeric_API(0, defaultType);
    return object->QxServerObject::init_API(&type);
}
}  // namespace

QxServerHistoricalDataConfiguration::~QxServerHistoricalDataConfiguration() {}
QxServerAggregateFunction::~QxServerAggregateFunction() {}
QxServerAggregateConfiguration::~QxServerAggregateConfiguration() {}

tagEnumStatusCode QxServerHistoricalDataConfiguration::init_API(NodeIdStruct* typeId) {
    return initWithDefault(this, typeId, cDefaultTypeDefinition);
}

tagEnumStatusCode QxServerAggregateConfiguration::init_API(NodeIdStruct* typeId) {
    return initWithDefault(this, typeId, cDefaultTypeDefinition);
}

tagEnumStatusCode QxServerAggregateFunction::init_API(NodeIdStruct* typeId) {
    return initWithDefault(this, typeId, cDefaultTypeDefinition);
}

QxServerAggregateConfiguration* QxServerHistoricalDataConfiguration::getAggregateConfiguration_API() {
    KwCmnPointer<QxServerBaseNode> child = getObject("AggregateConfiguration");
    if (child.isNull() || !child->isOfType(ApiClassType_ServerAggregateConfiguration)) return nullptr;
    // Added while child still holds the node, because child releases its own reference on return.
    child->addRef();
    return static_cast<QxServerAggregateConfiguration*>(child.get());
}
