#ifndef NALTO_MONOTONICCONDITION_H_
#define NALTO_MONOTONICCONDITION_H_

#include <pthread.h>

namespace NaltoUtil {

// Initialises a condition whose timed waits count on the monotonic clock (deadlines from CLOCK_MONOTONIC).
void InitMonotonicCondition(pthread_cond_t* condition);

}  // namespace NaltoUtil

#endif  // NALTO_MONOTONICCONDITION_H_
