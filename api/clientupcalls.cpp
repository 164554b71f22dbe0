#include "api/clientupcalls.h"

unsigned int globals_client_advise(void) { return 0; }
