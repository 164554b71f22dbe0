/* Hand-over of a recursive lock (Sync) between the slices of a long job.
 *
 * A thread that lets a lock go between two slices of its work and takes it
 * again at once nearly always gets it back before a waiter woken by the
 * release has run: the waiters then wait for the whole job however finely it
 * is sliced. letWaitersIn, called between the release and the next take,
 * waits until one thread blocked on the lock has taken it. */
#ifndef NALTO_SYNCHANDOVER_H_
#define NALTO_SYNCHANDOVER_H_

#include "nalto_sync.h"
#include "ostrik_export.h"

namespace NaltoUtil {

/* When threads are blocked on the lock, waits until one of them has taken
 * it, at most maxWaitMicroseconds; returns at once when none is blocked or
 * the caller still holds the lock. A lock's blocked threads are counted from
 * its first call here on (at most eight locks are watched; a further one is
 * not handed over). */
OSTRIK_EXPORT void letWaitersIn(Sync& lock, unsigned int maxWaitMicroseconds);

}  // namespace NaltoUtil

#endif
