/* Flat functions of the DataValue record. */
#ifndef QX_DATAVALUE_H_
#define QX_DATAVALUE_H_

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

/* Deep-copies one DataValueStruct (source) into another (target) under the
 * struct access lock. The same record answers Good; a null argument
 * BadInvalidArgument (0x80AB0000); otherwise the copy's status. */
OSTRIK_EXPORT unsigned int QxDataValueSet(void* target, const void* source);

OSTRIK_END_EXTERN_C

#endif
