// The event a registration signals when it ends, for tests that wait on it.
#ifndef OSTRIK_TESTS_CORE_STACKADAPTER_ACTION_DONE_H
#define OSTRIK_TESTS_CORE_STACKADAPTER_ACTION_DONE_H

#include "nalto_sync.h"

/* The event an action signals when it ends, alive until that signal: a
 * failed assertion returns from the test at once, while the registration
 * still runs and signals later. An event never signalled is left allocated
 * rather than freed under a late signaller (the leak check then names it). */
class ActionDone {
public:
    ActionDone() : m_event(new NaltoUtil::Event()) { m_event->create(true, false); }
    ~ActionDone() {
        if (m_event->waitFor(60000)) delete m_event;
    }
    ActionDone(const ActionDone&) = delete;
    ActionDone& operator=(const ActionDone&) = delete;
    NaltoUtil::Event* get() { return m_event; }
    bool waitFor(unsigned int milliseconds) { return m_event->waitFor(milliseconds); }

private:
    NaltoUtil::Event* m_event;
};

#endif
