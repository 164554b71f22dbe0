#include "capi/QxEventFilterEvaluator.h"

#include "core/server/qxcontentfilterevaluator.h"
#include "core/server/qxcontentfiltertargetapiproxy.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

unsigned int QxSEventFilterEvaluatorEvaluate(const ContentFilterStruct* filter, void* target, bool* passes) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Api, "QxEventFilterEvaluator",
                  "EventFilterEvaluator::evaluate(...) ");
    if (filter == nullptr || target == nullptr || passes == nullptr) return OpcUa_BadInvalidArgument;
    QxContentFilterTargetApiProxy proxy(target);
    return static_cast<unsigned int>(QxContentFilterEvaluator::evaluateEventFilter(*filter, &proxy, *passes));
}
