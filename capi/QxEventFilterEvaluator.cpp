#include "capi/QxEventFilterEvaluator.h"

#include "capi/QxApiTrace.h"
#include "core/server/qxcontentfilterevaluator.h"
#include "core/server/qxcontentfiltertargetapiproxy.h"
#include "opcua_statuscodes.h"

unsigned int QxSEventFilterEvaluatorEvaluate(const ContentFilterStruct* filter, void* target, bool* passes) {
    QxApiTrace::entry("EventFilterEvaluator", "evaluate");
    if (filter == nullptr || target == nullptr || passes == nullptr) return OpcUa_BadInvalidArgument;
    // The proxy lives for this call only; the target's answers come through server slots 38 and 39.
    QxContentFilterTargetApiProxy proxy(target);
    return static_cast<unsigned int>(QxContentFilterEvaluator::evaluateEventFilter(*filter, &proxy, *passes));
}
