/* The flat interface of the library for C callers: every family's
 * declarations and the shared types. Valid C11 and C++. */
#ifndef OSTRIKUA_CAPI_H_
#define OSTRIKUA_CAPI_H_

#include "types.h"

#include "application.h"
#include "basenode.h"
#include "callbacks.h"
#include "construct.h"
#include "diagnosticinfo.h"
#include "endpoint.h"
#include "lifecycle.h"
#include "nodeclass.h"
#include "registry.h"
#include "serverroot.h"
#include "stringtable.h"

#endif
