/*
 * Binds the member views of a processed read request to the fields of its record, so that reads
 * and writes through a view reach the record itself. The views hold addresses into the record, so
 * initMembers has to run again whenever the record or its aggregate type array is replaced.
 */
#include "api/values/readprocesseddetails.h"
#include "core/types/aggregateconfigurationstruct.h"
#include "core/types/servicestructs.h"

#include <cstddef>

namespace Velquin {

/* The record keeps its aggregate configuration as the stack's structure;
 * the view reads it as the core's record, which has the same five bytes in
 * the same places. */
static_assert(sizeof(OpcUa_AggregateConfiguration) == sizeof(AggregateConfigurationStruct),
              "aggregate configuration layouts differ");
// Equal size alone would miss two members that changed places, so each offset is checked too.
static_assert(offsetof(OpcUa_AggregateConfiguration, UseServerCapabilitiesDefaults) ==
                  offsetof(AggregateConfigurationStruct, m_useServerCapabilitiesDefaults),
              "UseServerCapabilitiesDefaults");
static_assert(offsetof(OpcUa_AggregateConfiguration, TreatUncertainAsBad) ==
                  offsetof(AggregateConfigurationStruct, m_treatUncertainAsBad),
              "TreatUncertainAsBad");
static_assert(offsetof(OpcUa_AggregateConfiguration, PercentDataBad) ==
                  offsetof(AggregateConfigurationStruct, m_percentDataBad),
              "PercentDataBad");
static_assert(offsetof(OpcUa_AggregateConfiguration, PercentDataGood) ==
                  offsetof(AggregateConfigurationStruct, m_percentDataGood),
              "PercentDataGood");
static_assert(offsetof(OpcUa_AggregateConfiguration, UseSlopedExtrapolation) ==
                  offsetof(AggregateConfigurationStruct, m_useSlopedExtrapolation),
              "UseSlopedExtrapolation");

void ReadProcessedDetails::initMembers() {
    m_startTimeView.initInner(&record()->m_startTime);
    m_endTimeView.initInner(&record()->m_endTime);
    m_aggregateTypeViews.clear();
    // Room for all views is reserved up front, so that emplace_back does not move views already
    // bound.
    m_aggregateTypeViews.reserve(record()->m_noOfAggregateType);
    for (unsigned int i = 0; i < record()->m_noOfAggregateType; ++i) {
        m_aggregateTypeViews.emplace_back();
        m_aggregateTypeViews.back().initInner(&record()->m_aggregateType[i]);
    }
    // This cast is sound only while the layout assertions above hold.
    m_aggregateConfigurationView.initInner(
        reinterpret_cast<AggregateConfigurationStruct*>(&record()->m_aggregateConfiguration));
}

ReadProcessedDetails& ReadProcessedDetails::operator=(const ReadProcessedDetails* other) {
    // A null pointer leaves the details unchanged.
    if (other != nullptr) set(other);
    return *this;
}

}  // namespace Velquin
