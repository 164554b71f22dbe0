/* The flat functions of the identifier, time and text value types: DateTime,
 * Guid, NodeId, ExpandedNodeId, ByteString, NumericRange, QualifiedName and
 * LocalizedText.
 *
 * Each takes a pointer to the caller's core record as its handle and writes
 * no trace record. Texts and arrays handed out come from the installed
 * allocator (the caller frees them with QxFreeMemory); a ToString of a null
 * record is a new empty text, and a text function whose result cannot be
 * allocated answers null. Records handed out by the Copy functions are
 * zero-filled blocks of the installed allocator, stored through the out
 * pointer before the copy, so a failed copy still hands out an (empty) record
 * that the caller clears and frees.
 *
 * A null record or out pointer answers BadInvalidArgument (0x80AB0000) unless
 * a function says otherwise; no function dereferences a null pointer.
 * Compare functions answer -1 when either argument is null and 0 for the same
 * record; QxGuidCompare, QxByteStringCompare and QxNumericRangeCompare give
 * the order of the SECOND argument against the first.
 *
 * Locks: the functions marked "struct lock" take s_structAccessSync (when it
 * exists); the LocalizedText functions then take the localized text manager's
 * own lock, always after the struct lock. The others take no lock: a record
 * must not change on one thread while another reads it. QxCreateNodeId takes
 * the type dependency map's lock only to find or make the address space root,
 * and generates outside it.
 *
 * The LocalizedText functions answer BadInvalidState (0x80AF0000), before any
 * other test, while the library's statics are down (before QxInit, after
 * QxExit): the translation sets live only between the two; Compare answers -1
 * then. */
#ifndef QX_VALUE_TYPES_API_H_
#define QX_VALUE_TYPES_API_H_

#include <stdbool.h>
#include <stdint.h>

#include "ostrik_export.h"

class ByteStringStruct;
class DateTimeStruct;
class ExpandedNodeIdStruct;
class GuidStruct;
class LocalizedTextStruct;
class NodeIdStruct;
class NumericRangeStruct;
class QualifiedNameStruct;

OSTRIK_BEGIN_EXTERN_C

// ---- DateTime -------------------------------------------------------------
OSTRIK_EXPORT unsigned int QxDateTimeSet(DateTimeStruct* target, const DateTimeStruct* source);
OSTRIK_EXPORT unsigned int QxDateTimeClear(DateTimeStruct* time);
// Either null: BadInternalError.
OSTRIK_EXPORT unsigned int QxDateTimeIsNull(const DateTimeStruct* time, bool* isNull);
// Struct lock; -1, 0 or 1 for first before, equal to, after second.
OSTRIK_EXPORT int QxDateTimeCompare(const DateTimeStruct* first, const DateTimeStruct* second);
// The current UTC time; null does nothing.
OSTRIK_EXPORT void QxDateTimeNow(DateTimeStruct* time);
OSTRIK_EXPORT void QxDateTimeUtcNow(DateTimeStruct* time);
// Milliseconds added or subtracted modulo 2^64; null does nothing.
OSTRIK_EXPORT void QxDateTimeAddMilliseconds(DateTimeStruct* time, uint64_t milliseconds);
OSTRIK_EXPORT void QxDateTimeSubtractMilliseconds(DateTimeStruct* time, uint64_t milliseconds);
// (to - from) in whole milliseconds; 0 when to is earlier or either is null.
OSTRIK_EXPORT uint64_t QxDateTimeDurationMilliseconds(const DateTimeStruct* from, const DateTimeStruct* to);
// "" for the null time, 'YYYY-MM-DDThh:mm:ss.fffZ', or "Invalid date-time" from year 10000 on.
OSTRIK_EXPORT char* QxDateToString(const DateTimeStruct* time);
// A null text counts as "" (the null time, Good); the time changes only on Good.
OSTRIK_EXPORT unsigned int QxDateFromString(DateTimeStruct* time, const char* text);
// Calendar fields: local time, or UTC for the GMT forms; 0 for null.
OSTRIK_EXPORT int QxDateTimeMilliSecond(const DateTimeStruct* time);
OSTRIK_EXPORT int QxDateTimeSecond(const DateTimeStruct* time);
OSTRIK_EXPORT int QxDateTimeMinute(const DateTimeStruct* time);
OSTRIK_EXPORT int QxDateTimeHour(const DateTimeStruct* time);
OSTRIK_EXPORT int QxDateTimeDay(const DateTimeStruct* time);
OSTRIK_EXPORT int QxDateTimeMonth(const DateTimeStruct* time);
OSTRIK_EXPORT int QxDateTimeYear(const DateTimeStruct* time);
OSTRIK_EXPORT int QxDateTimeMilliSecondGMT(const DateTimeStruct* time);
OSTRIK_EXPORT int QxDateTimeSecondGMT(const DateTimeStruct* time);
OSTRIK_EXPORT int QxDateTimeMinuteGMT(const DateTimeStruct* time);
OSTRIK_EXPORT int QxDateTimeHourGMT(const DateTimeStruct* time);
OSTRIK_EXPORT int QxDateTimeDayGMT(const DateTimeStruct* time);
OSTRIK_EXPORT int QxDateTimeMonthGMT(const DateTimeStruct* time);
OSTRIK_EXPORT int QxDateTimeYearGMT(const DateTimeStruct* time);

// ---- Guid -----------------------------------------------------------------
OSTRIK_EXPORT unsigned int QxGuidSet(GuidStruct* target, const GuidStruct* source);
OSTRIK_EXPORT unsigned int QxGuidClear(GuidStruct* guid);
// Struct lock; the order of second against first.
OSTRIK_EXPORT int QxGuidCompare(const GuidStruct* first, const GuidStruct* second);
// A random version-4 GUID; BadOutOfMemory, BadInternalError when the random source fails.
OSTRIK_EXPORT unsigned int QxGuidGenerate(GuidStruct* guid);
// With or without braces; BadInvalidArgument for a malformed, empty or null text, the GUID unchanged.
OSTRIK_EXPORT unsigned int QxGuidFromString(const char* text, GuidStruct* guid);
// '{01234567-89ab-cdef-0123-456789abcdef}'.
OSTRIK_EXPORT char* QxGuidToString(const GuidStruct* guid);

// ---- NodeId ---------------------------------------------------------------
OSTRIK_EXPORT unsigned int QxNodeIdSetNumeric(NodeIdStruct* nodeId, uint16_t namespaceIndex, uint32_t number);
// A null text gives a String identifier without text. A null node id: Good, nothing done.
OSTRIK_EXPORT unsigned int QxNodeIdSetString(NodeIdStruct* nodeId, uint16_t namespaceIndex, const char* text);
// A null GUID: BadInvalidArgument, the node id unchanged.
OSTRIK_EXPORT unsigned int QxNodeIdSetGuid(NodeIdStruct* nodeId, uint16_t namespaceIndex, const GuidStruct* guid);
/* A null byte string gives an Opaque identifier without bytes; one with a
 * length and no data is BadInvalidArgument, the node id unchanged. */
OSTRIK_EXPORT unsigned int QxNodeIdSetOpaque(NodeIdStruct* nodeId, uint16_t namespaceIndex,
                                             const ByteStringStruct* byteString);
OSTRIK_EXPORT unsigned int QxNodeIdSetNull(NodeIdStruct* nodeId);
// Namespace 0 and an empty identifier; false for null.
OSTRIK_EXPORT bool QxNodeIdIsNull(const NodeIdStruct* nodeId);
// Equal namespace, type and identifier; false when either is null.
OSTRIK_EXPORT bool QxNodeIdAreEqual(const NodeIdStruct* first, const NodeIdStruct* second);
// 'ns=2;s=Motor', 'i=85', 'ns=3;b=0aff'; cut to 256 characters.
OSTRIK_EXPORT char* QxNodeIdToString(const NodeIdStruct* nodeId);
/* A null text counts as "" (BadNodeIdInvalid); a null node id is
 * BadInvalidArgument. The statuses of the text form's parse. */
OSTRIK_EXPORT unsigned int QxNodeIdParse(const char* text, NodeIdStruct* nodeId);
/* A NodeId that no node of the server's address space carries yet (0
 * numeric, 1 "Generated_<n>", 2 GUID, 3 opaque; another type is
 * BadNotImplemented); makes the address space root when there is none. */
OSTRIK_EXPORT unsigned int QxCreateNodeId(NodeIdStruct* nodeId, uint32_t identifierType, uint16_t namespaceIndex);
// Struct lock; a null node id: Good.
OSTRIK_EXPORT unsigned int QxNodeIdClear(NodeIdStruct* nodeId);
// Struct lock.
OSTRIK_EXPORT unsigned int QxNodeIdSet(NodeIdStruct* target, const NodeIdStruct* source);
OSTRIK_EXPORT int QxNodeIdCompare(const NodeIdStruct* first, const NodeIdStruct* second);
OSTRIK_EXPORT unsigned int QxNodeIdCopy(const NodeIdStruct* source, NodeIdStruct** copy);

// ---- ExpandedNodeId -------------------------------------------------------
OSTRIK_EXPORT char* QxExpandedNodeIdToString(const ExpandedNodeIdStruct* expandedNodeId);
// Struct lock; a null record: Good.
OSTRIK_EXPORT unsigned int QxExpandedNodeIdClear(ExpandedNodeIdStruct* expandedNodeId);
// Struct lock; a failed copy leaves the target empty.
OSTRIK_EXPORT unsigned int QxExpandedNodeIdSet(ExpandedNodeIdStruct* target, const ExpandedNodeIdStruct* source);
// Struct lock; the record becomes the node id alone (no namespace URI, server index 0).
OSTRIK_EXPORT unsigned int QxExpandedNodeIdSetNodeId(ExpandedNodeIdStruct* expandedNodeId, const NodeIdStruct* nodeId);
OSTRIK_EXPORT int QxExpandedNodeIdCompare(const ExpandedNodeIdStruct* first, const ExpandedNodeIdStruct* second);
OSTRIK_EXPORT unsigned int QxExpandedNodeIdCopy(const ExpandedNodeIdStruct* source, ExpandedNodeIdStruct** copy);

// ---- ByteString -----------------------------------------------------------
OSTRIK_EXPORT unsigned int QxByteStringSet(ByteStringStruct* target, const ByteStringStruct* source);
OSTRIK_EXPORT unsigned int QxByteStringClear(ByteStringStruct* byteString);
// length bytes copied; null data gives the empty byte string (Good).
OSTRIK_EXPORT unsigned int QxByteStringInit(ByteStringStruct* byteString, uint32_t length, const uint8_t* data);
// Struct lock; the text's bytes without the terminator. A null text: BadInvalidArgument.
OSTRIK_EXPORT unsigned int QxByteStringSetUtf8FromString(ByteStringStruct* byteString, const char* text);
// Struct lock; a new text of the bytes and a terminating zero; null for null or no memory.
OSTRIK_EXPORT char* QxByteStringGetStringFromUtf8(const ByteStringStruct* byteString);
// Struct lock; the order of second against first.
OSTRIK_EXPORT int QxByteStringCompare(const ByteStringStruct* first, const ByteStringStruct* second);
// 'ByteString[3]= 0a 0b ff'; at most 60 bytes, then "...".
OSTRIK_EXPORT char* QxByteStringToString(const ByteStringStruct* byteString);
// Either null: BadInternalError.
OSTRIK_EXPORT unsigned int QxByteStringGetLength(const ByteStringStruct* byteString, uint32_t* length);
// The record's own bytes, not a copy. Either null: BadInternalError.
OSTRIK_EXPORT unsigned int QxByteStringGetData(const ByteStringStruct* byteString, uint8_t** data);

// ---- NumericRange ---------------------------------------------------------
OSTRIK_EXPORT unsigned int QxNumericRangeClear(NumericRangeStruct* range);
OSTRIK_EXPORT unsigned int QxNumericRangeSet(NumericRangeStruct* target, const NumericRangeStruct* source);
OSTRIK_EXPORT unsigned int QxNumericRangeCopy(const NumericRangeStruct* source, NumericRangeStruct** copy);
// Struct lock; the order of second against first.
OSTRIK_EXPORT int QxNumericRangeCompare(const NumericRangeStruct* first, const NumericRangeStruct* second);
// Struct lock; bytes held for dimensions (8 each); 0 for null.
OSTRIK_EXPORT uint32_t QxNumericRangeCapacity(const NumericRangeStruct* range);
// Struct lock; room for count dimensions, never less than held; null does nothing.
OSTRIK_EXPORT void QxNumericRangeReserve(NumericRangeStruct* range, uint32_t count);
// Struct lock; appends (low, high); BadInvalidArgument when low is above high.
OSTRIK_EXPORT unsigned int QxNumericRangeAddRange(NumericRangeStruct* range, uint32_t low, uint32_t high);
/* Struct lock; Good whatever the text: its outcome is the record's parse
 * status (BadIndexRangeInvalid for a malformed text or a number beyond 32
 * bits). A null text: BadInvalidArgument, the record unchanged. */
OSTRIK_EXPORT unsigned int QxNumericRangeParse(NumericRangeStruct* range, const char* text);
// Struct lock; '0:1,2'.
OSTRIK_EXPORT char* QxNumericRangeToString(const NumericRangeStruct* range);

// ---- QualifiedName (struct lock) ------------------------------------------
// A null name: Good.
OSTRIK_EXPORT unsigned int QxQualifiedNameClear(QualifiedNameStruct* name);
OSTRIK_EXPORT unsigned int QxQualifiedNameSet(QualifiedNameStruct* target, const QualifiedNameStruct* source);
// By name (absent first, the byte comparison's own result), then namespace index.
OSTRIK_EXPORT int QxQualifiedNameCompare(const QualifiedNameStruct* first, const QualifiedNameStruct* second);
OSTRIK_EXPORT unsigned int QxQualifiedNameCopy(const QualifiedNameStruct* source, QualifiedNameStruct** copy);

// ---- LocalizedText (struct lock, then the manager's lock) -----------------
// Drops the record's reference on its text id; a null record: Good.
OSTRIK_EXPORT unsigned int QxLocalizedTextClear(LocalizedTextStruct* text);
// The target shares the source's text id.
OSTRIK_EXPORT unsigned int QxLocalizedTextSet(LocalizedTextStruct* target, const LocalizedTextStruct* source);
OSTRIK_EXPORT unsigned int QxLocalizedTextCopy(const LocalizedTextStruct* source, LocalizedTextStruct** copy);
// 0 exactly when both share one text id (equal translation sets).
OSTRIK_EXPORT int QxLocalizedTextCompare(const LocalizedTextStruct* first, const LocalizedTextStruct* second);
// One reference more or less on a text id; id 0 and a null pointer: Good; an unknown id: BadNotFound.
OSTRIK_EXPORT unsigned int QxLocalizedTextAddReference(const uint64_t* textId);
OSTRIK_EXPORT unsigned int QxLocalizedTextReleaseReference(const uint64_t* textId);
/* The translation that best matches the locales (null entries count as
 * empty), as two new texts; nothing written on a Bad result. A null record:
 * BadInternalError; a null locale array with a count, or a null out pointer:
 * BadInvalidArgument. */
OSTRIK_EXPORT unsigned int QxLocalizedTextGetTranslation(const LocalizedTextStruct* text, uint32_t localeCount,
                                                         const char* const* locales, char** translation,
                                                         char** locale);
// Adds or replaces the locale's translation (null strings count as empty); a null record: BadInternalError.
OSTRIK_EXPORT unsigned int QxLocalizedTextDefineTranslation(LocalizedTextStruct* text, const char* translation,
                                                            const char* locale);
// Removes the locale's translation; a null record: BadInternalError.
OSTRIK_EXPORT unsigned int QxLocalizedTextRemoveTranslation(LocalizedTextStruct* text, const char* locale);
/* Every translation in locale order as two new arrays of new texts, each
 * with its count (no arrays for an empty set). The counts are 0 and the
 * array pointers null on every failure. A null record: BadInternalError; a
 * null out pointer: BadInvalidArgument. */
OSTRIK_EXPORT unsigned int QxLocalizedTextGetAllTranslations(const LocalizedTextStruct* text, char*** translations,
                                                             uint64_t* translationCount, char*** locales,
                                                             uint64_t* localeCount);

OSTRIK_END_EXTERN_C

#endif
