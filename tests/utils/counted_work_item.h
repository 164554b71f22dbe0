/* Test helper: a work item that only counts its runs, for tests that count
 * what a work-item thread got through. */
#ifndef TESTS_UTILS_COUNTED_WORK_ITEM_H_
#define TESTS_UTILS_COUNTED_WORK_ITEM_H_

#include <atomic>

#include "nalto_workitem.h"

class CountedWorkItem : public NaltoUtil::WorkItem {
public:
    explicit CountedWorkItem(std::atomic<int>& runs) : m_runs(runs) {}
    void execute() override { ++m_runs; }

private:
    std::atomic<int>& m_runs;
};

#endif
