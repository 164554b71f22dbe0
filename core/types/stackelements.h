/* The stack's built-in records as elements of its variants' arrays: their
 * size, whether a variant holds a scalar of the type through a pointer, and
 * how an element is initialised. Internal to the core's value code. */
#ifndef STACKELEMENTS_H_
#define STACKELEMENTS_H_

#include <stddef.h>

namespace ValueStackElements {
// The size of one element of the stack type; 0 for a type outside the built-in ones.
size_t size(unsigned char stackType);
// Whether a variant holds a scalar of the stack type through a pointer to one record.
bool heldByPointer(unsigned char stackType);
// Initialises one element of the stack type (nothing to do for plain numbers).
void init(unsigned char stackType, void* element);
}  // namespace ValueStackElements

#endif
