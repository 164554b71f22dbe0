/* The handles of the nodes that describe history: the historical data
 * configuration of a variable with its aggregate configuration, and the
 * aggregate function objects that name the aggregates of processed history
 * reads. They follow
 * the handle pattern of BaseNode (basenode.h) and keep Object's slot order
 * (destructor, init, handleReadRequest, handleWriteRequest,
 * handleHistoryReadEventRequest). */
#ifndef VELQUIN_SERVER_HISTORY_H_
#define VELQUIN_SERVER_HISTORY_H_

#include "basenode.h"
#include "nodeclasses.h"
#include "../values/localizedtext.h"
#include "../values/nodeid.h"
#include "../values/qualifiedname.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

#include <string>

#include "../values/datetime.h"

namespace Velquin {
namespace Server {

/* The configuration objects are thin: each accessor finds its property (a
 * child Variable of that browse name in namespace 0) at the moment of the
 * call and reads or writes its value; nothing is kept. A getter answers its
 * default when the property is missing, is no Variable or holds a value of
 * another type; a setter writes only a property that exists (else
 * BadInvalidState). No part of the library reads these settings, and
 * nothing links a configuration to a variable: the application adds the
 * HasHistoricalConfiguration reference. */

// An Object of type AggregateConfigurationType: how aggregates are computed.
class OSTRIK_EXPORT AggregateConfiguration : public Object {
public:
    // A new, uninitialised core aggregate configuration.
    AggregateConfiguration();
    // The twin of the core node handle.
    explicit AggregateConfiguration(void* core);
    ~AggregateConfiguration() override;
    static ObjectPointer<AggregateConfiguration> create();

    // Defaults: false, 0, 0, false.
    bool getTreatUncertainAsBad() const;
    tagEnumStatusCode setTreatUncertainAsBad(bool treatUncertainAsBad);
    unsigned char getPercentDataBad() const;
    tagEnumStatusCode setPercentDataBad(unsigned char percentDataBad);
    unsigned char getPercentDataGood() const;
    tagEnumStatusCode setPercentDataGood(unsigned char percentDataGood);
    bool getUseSlopedExtrapolation() const;
    tagEnumStatusCode setUseSlopedExtrapolation(bool useSlopedExtrapolation);
};

// An Object of type HistoricalDataConfigurationType: how a variable's history is kept.
class OSTRIK_EXPORT HistoricalDataConfiguration : public Object {
public:
    // A new, uninitialised core historical data configuration.
    HistoricalDataConfiguration();
    // The twin of the core node handle.
    explicit HistoricalDataConfiguration(void* core);
    /* Names the node, attaches aggregateConfiguration (when not null) as its
     * component "AggregateConfiguration" (renamed so, in namespace 0), and
     * initialises the node with HistoricalDataConfigurationType, which then
     * builds no second aggregate configuration. The attached one is not
     * initialised here. A failure of init is not reported. */
    HistoricalDataConfiguration(const INodeId& nodeId, const ILocalizedText& displayName,
                                const IQualifiedName& browseName,
                                ObjectPointer<AggregateConfiguration> aggregateConfiguration);
    ~HistoricalDataConfiguration() override;
    static ObjectPointer<HistoricalDataConfiguration> create();
    static ObjectPointer<HistoricalDataConfiguration> create(const INodeId& nodeId, const ILocalizedText& displayName,
                                                             const IQualifiedName& browseName,
                                                             ObjectPointer<AggregateConfiguration> aggregateConfiguration);

    // The child "AggregateConfiguration" when it is an aggregate configuration; else null.
    ObjectPointer<const AggregateConfiguration> getAggregateConfiguration() const;
    ObjectPointer<AggregateConfiguration> getAggregateConfiguration();

    // Defaults: false, "", 0.0, 0.0, 0.0, 4 (Unknown), the null time, the null time.
    bool getStepped() const;
    tagEnumStatusCode setStepped(bool stepped);
    std::string getDefinition() const;
    tagEnumStatusCode setDefinition(const std::string& definition);
    double getMaxTimeInterval() const;
    tagEnumStatusCode setMaxTimeInterval(double maxTimeInterval);
    double getMinTimeInterval() const;
    tagEnumStatusCode setMinTimeInterval(double minTimeInterval);
    double getExceptionDeviation() const;
    tagEnumStatusCode setExceptionDeviation(double exceptionDeviation);
    // Travels as a plain Int32: neither direction checks the range.
    tagEnumExceptionDeviationFormat getExceptionDeviationFormat() const;
    tagEnumStatusCode setExceptionDeviationFormat(tagEnumExceptionDeviationFormat format);
    DateTime getStartOfArchive() const;
    tagEnumStatusCode setStartOfArchive(const IDateTime& startOfArchive);
    DateTime getStartOfOnlineArchive() const;
    tagEnumStatusCode setStartOfOnlineArchive(const IDateTime& startOfOnlineArchive);
};

/* An Object of type AggregateFunctionType: it names one aggregate; nothing
 * here computes one. The creators add no reference to the node: listing it
 * (in the server capabilities' folders, say) is the application's. */
class OSTRIK_EXPORT AggregateFunction : public Object {
public:
    // A new core aggregate function: no NodeId, names or type, not in the address space.
    AggregateFunction();
    // The twin of the core node handle.
    explicit AggregateFunction(void* core);
    /* Names the node and initialises it with AggregateFunctionType (a null
     * NodeId gets a generated one); a failure of init is not reported. */
    AggregateFunction(const INodeId& nodeId, const ILocalizedText& displayName, const IQualifiedName& browseName,
                      const ILocalizedText& description);
    ~AggregateFunction() override;
    static ObjectPointer<AggregateFunction> create();
    static ObjectPointer<AggregateFunction> create(const INodeId& nodeId, const ILocalizedText& displayName,
                                                   const IQualifiedName& browseName,
                                                   const ILocalizedText& description);

    /* The standard aggregate function objects (the table is
     * data/api/aggregatefunctions.tsv): each answers the new node, in the
     * address space with its standard NodeId, names and description, or null
     * when a node with that NodeId exists already (whoever made it, even on
     * another thread at the same moment: exactly one of two racing calls
     * gets the node, and the other leaves nothing behind). */
    static ObjectPointer<AggregateFunction> createInterpolativeFunctionObject();
    static ObjectPointer<AggregateFunction> createAverageFunctionObject();
    static ObjectPointer<AggregateFunction> createTimeAverageFunctionObject();
    static ObjectPointer<AggregateFunction> createTimeAverage2FunctionObject();
    static ObjectPointer<AggregateFunction> createTotalFunctionObject();
    static ObjectPointer<AggregateFunction> createTotal2FunctionObject();
    static ObjectPointer<AggregateFunction> createMinimumFunctionObject();
    static ObjectPointer<AggregateFunction> createMaximumFunctionObject();
    static ObjectPointer<AggregateFunction> createMinimumActualTimeFunctionObject();
    static ObjectPointer<AggregateFunction> createMaximumActualTimeFunctionObject();
    static ObjectPointer<AggregateFunction> createRangeFunctionObject();
    static ObjectPointer<AggregateFunction> createMinimum2FunctionObject();
    static ObjectPointer<AggregateFunction> createMaximum2FunctionObject();
    static ObjectPointer<AggregateFunction> createMinimumActualTime2FunctionObject();
    static ObjectPointer<AggregateFunction> createMaximumActualTime2FunctionObject();
    static ObjectPointer<AggregateFunction> createRange2FunctionObject();
    static ObjectPointer<AggregateFunction> createCountFunctionObject();
    static ObjectPointer<AggregateFunction> createDurationInStateZeroFunctionObject();
    static ObjectPointer<AggregateFunction> createDurationInStateNonZeroFunctionObject();
    static ObjectPointer<AggregateFunction> createNumberOfTransitionsFunctionObject();
    static ObjectPointer<AggregateFunction> createStartFunctionObject();
    static ObjectPointer<AggregateFunction> createEndFunctionObject();
    static ObjectPointer<AggregateFunction> createDeltaFunctionObject();
    static ObjectPointer<AggregateFunction> createStartBoundFunctionObject();
    static ObjectPointer<AggregateFunction> createEndBoundFunctionObject();
    static ObjectPointer<AggregateFunction> createDeltaBoundsFunctionObject();
    static ObjectPointer<AggregateFunction> createDurationGoodFunctionObject();
    static ObjectPointer<AggregateFunction> createDurationBadFunctionObject();
    static ObjectPointer<AggregateFunction> createPercentGoodFunctionObject();
    static ObjectPointer<AggregateFunction> createPercentBadFunctionObject();
    static ObjectPointer<AggregateFunction> createWorstQualityFunctionObject();
    static ObjectPointer<AggregateFunction> createWorstQuality2FunctionObject();
    static ObjectPointer<AggregateFunction> createAnnotationCountFunctionObject();
    static ObjectPointer<AggregateFunction> createStandardDeviationSampleFunctionObject();
    static ObjectPointer<AggregateFunction> createVarianceSampleFunctionObject();
    static ObjectPointer<AggregateFunction> createStandardDeviationPopulationFunctionObject();
    static ObjectPointer<AggregateFunction> createVariancePopulationFunctionObject();

private:
    static ObjectPointer<AggregateFunction> createStandard(unsigned int identifier, const char* name,
                                                           const char* description);
};

}  // namespace Server
}  // namespace Velquin

#endif
