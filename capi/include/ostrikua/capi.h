/* The flat interface of the library for C callers: every family's
 * declarations and the shared types. Valid C11 and C++. */
#ifndef OSTRIKUA_CAPI_H_
#define OSTRIKUA_CAPI_H_

#include "types.h"

#include "application.h"
#include "basenode.h"
#include "bytestring.h"
#include "callbacks.h"
#include "clientservices.h"
#include "clientsession.h"
#include "construct.h"
#include "datetime.h"
#include "diagnosticinfo.h"
#include "diagnosticinfos.h"
#include "endpoint.h"
#include "guid.h"
#include "lifecycle.h"
#include "localizedtext.h"
#include "nodeclass.h"
#include "nodeid.h"
#include "numericrange.h"
#include "qualifiedname.h"
#include "records.h"
#include "redundantsession.h"
#include "registry.h"
#include "requestlists.h"
#include "serverroot.h"
#include "stringtable.h"
#include "transactions.h"
#include "value.h"
#include "valuesetters.h"

#endif
