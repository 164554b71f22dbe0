#include "core/server/qxserveraggregates.h"

QxServerHistoricalDataConfiguration::~QxServerHistoricalDataConfiguration() {}
QxServerAggregateFunction::~QxServerAggregateFunction() {}
QxServerAggregateConfiguration::~QxServerAggregateConfiguration() {}
