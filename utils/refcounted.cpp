/*
 * Deletes through the virtual destructor, so derived parts are destroyed too.
 */
#include "refcounted.h"

void Refcounted::releaseMemory() const { delete this; }
