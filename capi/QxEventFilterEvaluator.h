/* Flat function of the event filter evaluator: an application evaluates the
 * where clause of an event filter against an object of its own that stands
 * for an event; the object answers through server callback slots 38 and 39. */
#ifndef QX_EVENTFILTEREVALUATOR_H_
#define QX_EVENTFILTEREVALUATOR_H_

#include "ostrik_export.h"

class ContentFilterStruct;

OSTRIK_BEGIN_EXTERN_C

/* The entry record "EventFilterEvaluator::evaluate(...) " first. passes
 * becomes true only when the filter is Good and a scalar Boolean true for
 * the target; a filter that yields another value is Good and false.
 * A null argument answers BadInvalidArgument (0x80AB0000); otherwise the
 * evaluation's status. The filter need not have been validated: an element
 * operand that does not point to a later element answers
 * BadFilterElementInvalid, so a cycle of elements cannot loop. An empty
 * slot 38 or 39 fails the evaluation (its Error record names the slot).
 * No lock is held while the target's slots run. */
OSTRIK_EXPORT unsigned int QxSEventFilterEvaluatorEvaluate(const ContentFilterStruct* filter, void* target,
                                                           bool* passes);

OSTRIK_END_EXTERN_C

#endif
