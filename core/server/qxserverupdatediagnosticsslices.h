/* The slices of the diagnostics node update (qxserverupdatediagnostics.h):
 * each time a run took the lifetime lock and the records lock for one
 * session's or subscription's nodes, one standard node, or the summary and
 * its counters. Counted over the process, for tests and benchmarks that
 * measure how long a thread blocked on those locks waits, in slices. */
#ifndef QXSERVERUPDATEDIAGNOSTICSSLICES_H_
#define QXSERVERUPDATEDIAGNOSTICSSLICES_H_

#include "ostrik_export.h"

OSTRIK_EXPORT unsigned long long QxServerUpdateDiagnosticsSliceCount();

#endif
