/* The model designer's status values with their names and descriptions,
 * generated from one reviewed table. The lookups keep no state and may be
 * called from any thread. */
#ifndef MCSTATUS_H_
#define MCSTATUS_H_

#include "ModelCompiler/MCStatus.gen.h"
#include "ostrik_export.h"

struct MCStatusRow {
    unsigned int value;
    const char* name;
    const char* description;
};
// Every row of the table in ascending order; count receives their number.
const MCStatusRow* MCStatusRows(unsigned int* count);

OSTRIK_BEGIN_EXTERN_C
// The name of a status; "<Unknown EnumModelDesignerStatus value>" for others.
OSTRIK_EXPORT const char* MCGetEnumModelDesignerStatusString(tagEnumModelDesignerStatus status);
// Its one-sentence description; "Invalid EnumModelDesignerStatus value." for others.
OSTRIK_EXPORT const char* MCGetEnumModelDesignerStatusDescription(tagEnumModelDesignerStatus status);
// "XmlContext" for 0, "<Unknown EnumErrorContextType value>" for any other.
OSTRIK_EXPORT const char* MCGetEnumMCErrorContextTypeString(int type);
OSTRIK_END_EXTERN_C

#endif
