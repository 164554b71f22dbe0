/* Flat functions of the DiagnosticInfo record. */
#ifndef QX_DIAGNOSTICINFO_H_
#define QX_DIAGNOSTICINFO_H_

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

/* Deep-copies one DiagnosticInfoStruct (source) into another (target) under
 * the struct access lock. The same record answers Good; a null argument
 * BadInternalError (0x80020000); otherwise the copy's status. */
OSTRIK_EXPORT unsigned int QxDiagnosticInfoSet(void* target, const void* source);

/* Store the text in the string table (a text already there keeps its index)
 * and its index in the record, under the struct access lock. A null record
 * or table answers BadInvalidArgument (0x80AB0000). */
OSTRIK_EXPORT unsigned int QxDiagnosticInfoSetNamespaceUri(void* info, const char* text, void* stringTable);
OSTRIK_EXPORT unsigned int QxDiagnosticInfoSetSymbolicId(void* info, const char* text, void* stringTable);
OSTRIK_EXPORT unsigned int QxDiagnosticInfoSetLocale(void* info, const char* text, void* stringTable);
OSTRIK_EXPORT unsigned int QxDiagnosticInfoSetLocalizedText(void* info, const char* text, void* stringTable);

OSTRIK_END_EXTERN_C

#endif
