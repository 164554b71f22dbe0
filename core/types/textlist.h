/* Lists of texts held by the core's records: an unsigned count and an owned
 * array of texts (null entries allowed) in memory of the installed
 * allocator; a count of 0 goes with a null array. */
#ifndef TEXTLIST_H_
#define TEXTLIST_H_

#include "opcua_builtintypes.h"
#include "qx_types.h"

namespace TextList {

void Release(unsigned int& count, char**& texts);
/* Replaces the list with copies of count texts; BadOutOfMemory when the
 * array cannot be allocated (the list stays empty); a failing text copy is
 * answered and the list keeps the entries copied so far. */
tagEnumStatusCode Copy(unsigned int& count, char**& texts, unsigned int sourceCount, const char* const* source);
/* From a stack array: null entries stay null; a negative count or an
 * absent array gives no list. A failing entry answers Bad with the entries
 * before it kept. */
tagEnumStatusCode FromStack(unsigned int& count, char**& texts, OpcUa_Int32 sourceCount, const OpcUa_String* source);
// Into a new stack array; absent texts become null strings.
tagEnumStatusCode ToStack(OpcUa_Int32& count, OpcUa_String*& strings, unsigned int sourceCount,
                          const char* const* source);
// The shorter list first, then entry by entry (absent first, byte-wise).
int Compare(unsigned int countA, const char* const* a, unsigned int countB, const char* const* b);

}  // namespace TextList

#endif
