/* The application's once-a-second housekeeping on the global scheduler: one
 * trim round of each of the eight object pools, so that they do not keep the
 * memory a burst of notifications once needed. */
#ifndef MEMORYRELEASEACTION_H_
#define MEMORYRELEASEACTION_H_

#include "nalto_timerthread.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT MemoryReleaseAction : public NaltoUtil::ScheduledAction {
public:
    static constexpr unsigned int Interval = 1000;

    // Periodic, due one interval from now.
    MemoryReleaseAction();
    ~MemoryReleaseAction() override;

    // Trims every pool that exists, each under the pools' lock.
    void execute() override;
};

#endif
