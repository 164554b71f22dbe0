/* The shared enumeration types the address space takes, declared ahead with
 * their unsigned int base (the values are plain numbers; see
 * addressspaceids.h for the ones the code names). */
#ifndef ADDRESSSPACEENUMS_H_
#define ADDRESSSPACEENUMS_H_

#include "ostrik_export.h"
#include "qx_types.h"

enum tagEnumAttributeId : unsigned int;
enum tagEnumBrowseDirection : unsigned int;
enum tagEnumMonitoringMode : unsigned int;
enum tagEnumNumericNodeId : unsigned int;
enum tagEnumReferenceTypeId : unsigned int;

// The library's name of a status code.
OSTRIK_EXPORT const char* QxGetEnumStatusCodeString(tagEnumStatusCode value);

#endif
