/* The client callback tables of the object interface. */
#ifndef VELQUIN_CLIENTUPCALLS_H_
#define VELQUIN_CLIENTUPCALLS_H_

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

/* Fills the six client callback tables and hands them to the core; answers
 * what the registration answers. Until the client classes of the object
 * interface exist there is nothing to register: it answers Good and leaves
 * the core's tables as they are. */
OSTRIK_EXPORT unsigned int globals_client_advise(void);

OSTRIK_END_EXTERN_C

#endif
