/* Index ranges and data encodings of Read and Write applied to a node's value, shared by every
 * request handling that answers from the address space (the example server's
 * stand-in today, the object interface's node defaults later), so that all of
 * them give one answer to one range.
 *
 * A Read answers the part of the value that the range selects; a Write
 * merges the written part into the current value, whose shape and length
 * never change. Statuses:
 * - a range text that did not parse, or a reversed one ("3:1"): its parse
 *   status, BadIndexRangeInvalid;
 * - a range on an attribute other than Value: BadIndexRangeNoData;
 * - a range that selects nothing of the value (a start past its end, a
 *   scalar that has no parts, more dimensions than the value):
 *   BadIndexRangeNoData;
 * - a written part whose length differs from the range's length:
 *   BadIndexRangeInvalid (the client's range and value do not agree);
 * - a written part of another type than the value: BadTypeMismatch. */
#ifndef QXSERVERVALUERANGE_H_
#define QXSERVERVALUERANGE_H_

#include "core/types/datavaluestruct.h"
#include "core/server/qxserverbasenode.h"
#include "core/types/numericrangestruct.h"
#include "core/types/qualifiednamestruct.h"
#include "opcua_builtintypes.h"
#include "ostrik_export.h"
#include "qx_types.h"

namespace QxServerValueRange {

// True when the range names at least one dimension or did not parse: there is a range to apply.
OSTRIK_EXPORT bool isRange(const NumericRangeStruct& range);

/* A Read's DataEncoding applied to value (the attribute's DataValue as
 * read): no encoding (a null or empty name) leaves it as it is. An encoding
 * asks for a structure in that encoding, so on another attribute than Value,
 * or on a value that holds no structure, it is BadDataEncodingInvalid; a
 * structure is sent in the binary encoding only, so any name but
 * "Default Binary" of namespace 0 is BadDataEncodingUnsupported. On failure
 * the value is cleared and the status stored; answers the status. */
OSTRIK_EXPORT tagEnumStatusCode applyDataEncoding(unsigned int attributeId, const QualifiedNameStruct& encoding,
                                                  DataValueStruct& value);

/* Narrows value (the attribute's DataValue as read) to the range: on success
 * its value becomes the subset; on failure its value is cleared and its status
 * is the failure's. The time stamps stay. Answers the status it stored. */
OSTRIK_EXPORT tagEnumStatusCode applyToRead(unsigned int attributeId, const NumericRangeStruct& range,
                                            DataValueStruct& value);

/* merged becomes current with written put into the part the range selects.
 * On failure merged is left as it was. */
OSTRIK_EXPORT tagEnumStatusCode mergeWrite(unsigned int attributeId, const NumericRangeStruct& range,
                                           const ValueStruct& current, const ValueStruct& written,
                                           ValueStruct& merged);

/* A Write of attributeId with the range to node: reads the attribute, merges
 * written's value into it and writes the merged DataValue back (written's
 * status and time stamps) with the node's own checks. Without a range
 * written goes to the node as it is. Answers the read's, the merge's or the
 * node's status. The read, the merge and the write are one hold of the
 * lifetime lock, so that a ranged write of another thread cannot come
 * between them and be undone; the conditions the write tells are told after
 * it (QxServerVariable::DeferredConditionNotices). A Value written to a
 * variable without a server timestamp gets the time of the write in
 * written itself (as the variable would stamp its copy). */
OSTRIK_EXPORT tagEnumStatusCode writeNode(QxServerBaseNode* node, unsigned int attributeId,
                                          const NumericRangeStruct& range, DataValueStruct* written);

}  // namespace QxServerValueRange

#endif
