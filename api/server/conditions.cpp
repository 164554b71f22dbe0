#include "api/server/condition.h"

#include <cstdio>

#include "api/server/eventfilterevaluator.h"
#include "api/server/variable.h"
#include "api/values/contentfilter.h"
#include "capi/QxEventFilterEvaluator.h"
#include "capi/QxServerEventApi.h"
#include "nalto_log.h"
#include "nalto_stringstream.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

namespace {

void reportCondition(const Base& condition, const char* operation) {
    unsigned int status = 0;
    const unsigned int call = QxSIBaseEventReport(condition.getCoreHandle(), nullptr, &status);
    const unsigned int result = call != 0 ? call : status;
    if ((result & 0x80000000u) == 0) return;
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08X", result);
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                  "AcknowledgeableCondition::" << operation << ": the condition could not be reported (" << code
                                               << ")");
}

}  // namespace

Variable::Variable(void* handle) : BaseNode(handle) {}
Variable::Variable(bool) : BaseNode(true) {}
Variable::~Variable() {}
void Variable::onDataValueChanged(const IDataValue*) {}

Condition::Condition(void* handle) : BaseEvent(handle) {}
Condition::~Condition() {}
void Condition::onEnable() {}
void Condition::onDisable() {}
void Condition::onVariableChanged(Variable*, const IDataValue*) {}

AcknowledgeableCondition::AcknowledgeableCondition(void* handle) : Condition(handle) {}
AcknowledgeableCondition::~AcknowledgeableCondition() {}
void AcknowledgeableCondition::onAcknowledge() { reportCondition(*this, "onAcknowledge"); }
void AcknowledgeableCondition::onConfirm() { reportCondition(*this, "onConfirm"); }

IEventFilterTarget::~IEventFilterTarget() {}

tagEnumStatusCode EventFilterEvaluator::evaluate(const ContentFilterStruct* filter, IEventFilterTarget* target,
                                                 bool* result) {
    if (filter == nullptr || target == nullptr || result == nullptr)
        return static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
    // The target travels as the interface pointer; the filter target up-calls cast it back.
    return static_cast<tagEnumStatusCode>(QxSEventFilterEvaluatorEvaluate(filter, static_cast<void*>(target), result));
}

tagEnumStatusCode EventFilterEvaluator::evaluate(const ContentFilter& filter, IEventFilterTarget& target,
                                                 bool& result) {
    return evaluate(static_cast<const ContentFilterStruct*>(filter.getInternHandle()), &target, &result);
}

}  // namespace Server
}  // namespace Velquin
