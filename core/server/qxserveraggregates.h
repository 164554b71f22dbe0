/* The core classes of instances of HistoricalDataConfigurationType,
 * AggregateFunctionType and AggregateConfigurationType. Each is built as a
 * free Object node (no NodeId, not in the address space, no references);
 * what the history and aggregate services keep in them belongs to those
 * services. */
#ifndef QXSERVERAGGREGATES_H_
#define QXSERVERAGGREGATES_H_

#include "core/server/qxserverobject.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxServerHistoricalDataConfiguration : public QxServerObject {
public:
    QxServerHistoricalDataConfiguration() {}
    ~QxServerHistoricalDataConfiguration() override;
};

class OSTRIK_EXPORT QxServerAggregateFunction : public QxServerObject {
public:
    QxServerAggregateFunction() {}
    ~QxServerAggregateFunction() override;
};

class OSTRIK_EXPORT QxServerAggregateConfiguration : public QxServerObject {
public:
    QxServerAggregateConfiguration() {}
    ~QxServerAggregateConfiguration() override;
};

#endif
