/* Evaluation of an event filter's where clause against an event object of
 * the application's own: the application implements IEventFilterTarget and
 * hands it to EventFilterEvaluator::evaluate, whose operand lookups come
 * back to the target on the evaluating thread, inside the call. */
#ifndef VELQUIN_SERVER_EVENTFILTEREVALUATOR_H_
#define VELQUIN_SERVER_EVENTFILTEREVALUATOR_H_

#include <vector>

#include "../value.h"
#include "../values/nodeid.h"
#include "../values/qualifiedname.h"
#include "../common.h"
#include <ostrikua/types.h>

class ContentFilterStruct;

class ContentFilterStruct;

namespace Velquin {

class ContentFilter;

namespace Server {

class OSTRIK_EXPORT IEventFilterTarget {
public:
    virtual ~IEventFilterTarget();
    /* The event's type: write it and answer Good, or answer a bad status
     * (the evaluation fails with it). */
    virtual tagEnumStatusCode getTypeDefinitionId(NodeId& typeDefinitionId) = 0;
    /* The attribute that browsePath (from the event, in order) reaches:
     * write it and answer Good, or answer a bad status (BadNotFound: the
     * event has no such field). */
    virtual tagEnumStatusCode getAttributeValue(const std::vector<QualifiedName>& browsePath,
                                                tagEnumAttributeId attributeId, Value& value) = 0;
};

class OSTRIK_EXPORT EventFilterEvaluator {
public:
    /* Evaluates the content filter record against target: result true only
     * when the filter holds (a scalar Boolean true). A null filter, target
     * or result answers BadInvalidArgument; otherwise the evaluation's
     * status. No lock of the library is held while the target answers. */
    static tagEnumStatusCode evaluate(const ContentFilterStruct* filter, IEventFilterTarget* target, bool* result);
    // The same over the filter's record.
    static tagEnumStatusCode evaluate(const ContentFilter& filter, IEventFilterTarget& target, bool& result);
};

}  // namespace Server
}  // namespace Velquin

#endif
