/* Flat function of server method nodes: the object interface's default
 * handling of a Call request hands a request whose method the library
 * serves itself (GetMonitoredItems) to the method node. */
#ifndef QX_SERVERMETHOD_H_
#define QX_SERVERMETHOD_H_

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

/* Runs the method node's executeRequest_API for request of transaction
 * (core handles) and writes its status into status; answers 0. A missing
 * method or request writes 0x80020000; a null status answers
 * BadInvalidArgument (0x80AB0000). */
OSTRIK_EXPORT unsigned int QxSMethodExecuteRequest(void* method, void* transaction, void* request,
                                                   unsigned int* status);

OSTRIK_END_EXTERN_C

#endif
