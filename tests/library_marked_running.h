/* For the fixtures that build the library's objects by hand rather than
 * through QxInit: the flat functions refuse every handle and make nothing
 * while the library is not running, so such a fixture marks it running for
 * its time and gives the mark back after. A case that starts the statics
 * itself ends the mark first (Statics::init refuses a running library). */
#ifndef TESTS_LIBRARY_MARKED_RUNNING_H_
#define TESTS_LIBRARY_MARKED_RUNNING_H_

#include "qx_statics.h"

class LibraryMarkedRunning {
public:
    LibraryMarkedRunning() : m_wasRunning(Statics::initialized.exchange(true)) {}
    ~LibraryMarkedRunning() { end(); }
    // Gives the mark back now; once only.
    void end() {
        if (m_ended) return;
        m_ended = true;
        Statics::initialized = m_wasRunning;
    }
    LibraryMarkedRunning(const LibraryMarkedRunning&) = delete;
    LibraryMarkedRunning& operator=(const LibraryMarkedRunning&) = delete;

private:
    bool m_wasRunning;
    bool m_ended = false;
};

#endif
