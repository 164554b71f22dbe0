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
 * it and then until quietMicroseconds have passed without another blocked
 * thread taking it, at most maxWaitMicroseconds in all; returns at once when
 * none is blocked or the caller still holds the lock. The quiet window lets
 * a thread that serves many clients one after another (a listener's single
 * socket loop) come back for the next client's turn, which it could not if
 * the job took the lock again right after its first take: with 0 the wait
 * ends at the first take. A lock's blocked threads are counted from its
 * first call here on (at most eight locks are watched; a further one is not
 * handed over). */
OSTRIK_EXPORT void letWaitersIn(Sync& lock, unsigned int maxWaitMicroseconds, unsigned int quietMicroseconds = 0);

}  // namespace NaltoUtil

#endif
