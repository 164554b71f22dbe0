/* The core classes of instances of HistoricalDataConfigurationType,
 * AggregateConfigurationType and AggregateFunctionType: Object nodes that
 * describe a server's historical access and the aggregates it supports for
 * processed reads. Built free (no NodeId, not in the address space); init_API
 * enters them with their own type definition unless another is given. */
#ifndef QXSERVERAGGREGATES_H_
#define QXSERVERAGGREGATES_H_

#include "core/server/qxserverobject.h"
#include "ostrik_export.h"

class QxServerAggregateConfiguration;

class OSTRIK_EXPORT QxServerHistoricalDataConfiguration : public QxServerObject {
public:
    static constexpr unsigned int cDefaultTypeDefinition = 2318;
    QxServerHistoricalDataConfiguration() {}
    explicit QxServerHistoricalDataConfiguration(void* twin) : QxServerObject(twin) {}
    ~QxServerHistoricalDataConfiguration() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerHistoricalDataConfiguration; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerHistoricalDataConfiguration || QxServerObject::isOfType(type);
    }
    // Null: HistoricalDataConfigurationType (i=2318).
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    /* The child "AggregateConfiguration" when it is an AggregateConfiguration
     * object, with one reference for the caller; otherwise null. */
    QxServerAggregateConfiguration* getAggregateConfiguration_API();
};

class OSTRIK_EXPORT QxServerAggregateConfiguration : public QxServerObject {
public:
    static constexpr unsigned int cDefaultTypeDefinition = 11187;
    QxServerAggregateConfiguration() {}
    explicit QxServerAggregateConfiguration(void* twin) : QxServerObject(twin) {}
    ~QxServerAggregateConfiguration() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerAggregateConfiguration; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerAggregateConfiguration || QxServerObject::isOfType(type);
    }
    // Null: AggregateConfigurationType (i=11187).
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
};

class OSTRIK_EXPORT QxServerAggregateFunction : public QxServerObject {
public:
    static constexpr unsigned int cDefaultTypeDefinition = 2340;
    QxServerAggregateFunction() {}
    explicit QxServerAggregateFunction(void* twin) : QxServerObject(twin) {}
    ~QxServerAggregateFunction() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerAggregateFunction; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerAggregateFunction || QxServerObject::isOfType(type);
    }
    // Null: AggregateFunctionType (i=2340).
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
};

#endif
