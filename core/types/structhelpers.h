/* Text helpers of the core's records: texts are zero-terminated strings in
 * memory of the installed allocator, null when absent. */
#ifndef STRUCTHELPERS_H_
#define STRUCTHELPERS_H_

#include "ostrik_export.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

class OSTRIK_EXPORT StructHelpers {
public:
    /* Frees the old text of target; an absent source leaves it absent (Good);
     * otherwise target becomes a copy of source (BadOutOfMemory leaves it
     * absent). */
    static tagEnumStatusCode CopyString(char*& target, const char* source);
};

#endif
