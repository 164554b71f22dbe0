/* The flat functions of the string table (QxBStringTable*) and of the
 * DiagnosticInfo record (QxDiagnosticInfo*).
 *
 * A DiagnosticInfo keeps its four texts as indexes into a string table that
 * the caller passes with every call that resolves or stores one; the record
 * does not know its table. None of these functions writes a trace record.
 *
 * String table: a null table answers BadInternalError (0x80020000), a null
 * out-pointer BadInvalidArgument (0x80AB0000); each call runs under the
 * table's own lock.
 * DiagnosticInfo: a null record answers BadInternalError (Compare: -1;
 * ToString: a new empty string); every function but ToString runs under the
 * struct lock, taken before the table's lock.
 * Texts handed out come from the installed allocator; the caller frees them
 * with QxFreeMemory. */
#ifndef QX_DIAGNOSTICINFO_H_
#define QX_DIAGNOSTICINFO_H_

#include <stdbool.h>

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

/* A new string table bound to the twin given, with one core reference for
 * the caller when addReference is set; null when memory runs out. */
OSTRIK_EXPORT void* QxBStringTable_Internal_Construct(void* twin, bool addReference);
// Appends the text unless present (null counts as empty) and writes its index.
OSTRIK_EXPORT unsigned int QxBStringTableAppendEntry(void* table, const char* text, int* index);
// A copy of the entry; BadNotFound, nothing written, for an index outside the table.
OSTRIK_EXPORT unsigned int QxBStringTableGetEntry(void* table, int index, char** text);
// The text's index; -1 and BadNotFound when absent.
OSTRIK_EXPORT unsigned int QxBStringTableGetIndex(void* table, const char* text, int* index);
/* Removes the last entry, named by its index: BadInvalidState for an empty
 * table, BadInvalidArgument for any other index. */
OSTRIK_EXPORT unsigned int QxBStringTableRemoveLastEntry(void* table, int index);
OSTRIK_EXPORT unsigned int QxBStringTableGetSize(void* table, unsigned int* count);

// Makes raw memory the empty DiagnosticInfo without freeing anything it held.
OSTRIK_EXPORT unsigned int QxDiagnosticInfoInitialize(void* info);
// Frees the additional info and the inner chain; indexes -1, inner status Good.
OSTRIK_EXPORT unsigned int QxDiagnosticInfoClear(void* info);
// Deep copy of the chain; on failure the target is left empty. The same record: Good.
OSTRIK_EXPORT unsigned int QxDiagnosticInfoSet(void* target, const void* source);
// The order of first against second; -1 when either is null, 0 for the same record.
OSTRIK_EXPORT int QxDiagnosticInfoCompare(const void* first, const void* second);
/* A new record (zero-filled, then filled) with a deep copy of source,
 * written to *copy. A null copy pointer answers BadInvalidArgument, no
 * memory BadOutOfMemory with null written; a failed copy gives its memory
 * back, writes null and answers its status. */
OSTRIK_EXPORT unsigned int QxDiagnosticInfoCopy(const void* source, void** copy);
/* The table's entry at the record's index, as a new copy; BadNotFound, and
 * nothing written, for -1 or an index outside the table. A null table or
 * out-pointer answers BadInvalidArgument. */
OSTRIK_EXPORT unsigned int QxDiagnosticInfoGetNamespaceUri(const void* info, void* table, char** text);
OSTRIK_EXPORT unsigned int QxDiagnosticInfoGetSymbolicId(const void* info, void* table, char** text);
OSTRIK_EXPORT unsigned int QxDiagnosticInfoGetLocale(const void* info, void* table, char** text);
OSTRIK_EXPORT unsigned int QxDiagnosticInfoGetLocalizedText(const void* info, void* table, char** text);
/* Appends the text to the table (a present text keeps its index; null counts
 * as empty) and stores its index in the record. A null table answers
 * BadInvalidArgument. */
OSTRIK_EXPORT unsigned int QxDiagnosticInfoSetNamespaceUri(void* info, const char* text, void* table);
OSTRIK_EXPORT unsigned int QxDiagnosticInfoSetSymbolicId(void* info, const char* text, void* table);
OSTRIK_EXPORT unsigned int QxDiagnosticInfoSetLocale(void* info, const char* text, void* table);
OSTRIK_EXPORT unsigned int QxDiagnosticInfoSetLocalizedText(void* info, const char* text, void* table);
// Replaces the inner DiagnosticInfo by a deep copy of inner; null only removes it.
OSTRIK_EXPORT unsigned int QxDiagnosticInfoSetInnerDiagnosticInfo(void* info, const void* inner);
/* The text form through the table ("NamespaceUri: ..., InnerDiagnosticInfo:
 * N/A"); "" for a null table or record. Without the struct lock. Null only
 * when no memory could be had. */
OSTRIK_EXPORT char* QxDiagnosticInfoToString(const void* info, void* table);

OSTRIK_END_EXTERN_C

#endif
