/* An estimate of the heap memory a value holds beyond its own record:
 * element blocks, the records of record scalars, texts and byte strings by
 * their lengths, extension object bodies and fields, nested values. For
 * budgets of held memory, not an exact figure; walks every element. */
#ifndef VALUEHEAPBYTES_H_
#define VALUEHEAPBYTES_H_

#include "ostrik_export.h"
#include "valuestruct.h"

OSTRIK_EXPORT unsigned long long ValueHeapBytes(const ValueStruct& value);

#endif
