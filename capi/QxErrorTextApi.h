/* The human-readable description of a status code. */
#ifndef QX_ERROR_TEXT_API_H_
#define QX_ERROR_TEXT_API_H_

#include <stdint.h>

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

/* The text of the whole 32-bit code (the info bits count: a code with info
 * bits set is not the code without them), or "Unknown statuscode". Constant
 * data that the caller never frees; takes no lock and allocates nothing, so
 * it may be called from any thread, before QxInit and after QxExit. */
OSTRIK_EXPORT const char* QxGetErrorText(uint32_t statusCode);

OSTRIK_END_EXTERN_C

#endif
