#ifndef NALTO_MONOTONICCONDITION_H_
#define NALTO_MONOTONICCONDITION_H_

#include <pthread.h>
#include <time.h>

namespace NaltoUtil {

// Initialises a condition whose timed waits count on the monotonic clock (deadlines from CLOCK_MONOTONIC).
void InitMonotonicCondition(pthread_cond_t* condition);

// The monotonic clock's time milliseconds from now, for a timed wait on such a condition.
struct timespec MonotonicDeadline(unsigned int milliseconds);

}  // namespace NaltoUtil

#endif  // NALTO_MONOTONICCONDITION_H_
