/* The core records whose fields the field accessors reach (capi/QxFields.h). */
#ifndef QX_FIELD_RECORDS_H_
#define QX_FIELD_RECORDS_H_

#include "core/types/aggregateconfigurationstruct.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/argumentstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticsdatatypestructs.h"
#include "core/types/enumvaluetypestruct.h"
#include "core/types/filterstructs.h"
#include "core/types/historystructs.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/rangestruct.h"
#include "core/types/relativepathstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/signaturedatastruct.h"
#include "core/types/timezonestruct.h"
#include "core/types/usertokenpolicystruct.h"

#endif
