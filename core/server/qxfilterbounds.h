/* Bounds on the shape and size of one client filter (an event item's
 * EventFilter, a QueryFirst's ContentFilter, a HistoryRead's event filter),
 * checked on the decoded request before anything of it is copied, walked or
 * compiled: the copy, the validation (one node look-up per operand) and the
 * compilation run under the session's and the lifetime locks, and every
 * evaluation (per event, per Query candidate) costs about the filter's
 * operands times the bytes of their values. So each of these is bounded:
 *
 *  - the operands of one where-clause element (MaxFilterOperandsPerElement)
 *    and of all its elements (MaxFilterOperandsPerFilter);
 *  - the browse path of every SimpleAttributeOperand (select clauses and
 *    where-clause operands) and the relative path of every AttributeOperand
 *    (MaxFilterBrowsePathElements);
 *  - the filter's size in the binary encoding, select clauses and where
 *    clause together (MaxFilterBytes): it takes in literal texts, byte
 *    strings, arrays and path names alike.
 *
 * The counts are looked at first, so that a filter with a huge path or list
 * is refused after a walk over its element and clause arrays only; the size
 * is measured only for a filter within them. Each refusal is
 * BadTooManyOperations with an Error record that names the setting. The
 * checks take no lock. */
#ifndef QXFILTERBOUNDS_H_
#define QXFILTERBOUNDS_H_

#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT QxFilterBounds {
public:
    /* Good, with bytes set to the filter's encoded size, or
     * BadTooManyOperations. The record is the request's own: measuring it
     * refreshes the cached body sizes of its extension objects, as encoding
     * it would, and changes nothing else. */
    static tagEnumStatusCode checkEventFilter(const OpcUa_EventFilter& filter, unsigned long long& bytes);
    static tagEnumStatusCode checkContentFilter(const OpcUa_ContentFilter& filter, unsigned long long& bytes);
};

#endif
