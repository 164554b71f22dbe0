/* The server's diagnostics: a process-wide singleton with the server's
 * counters, updated periodically into the standard diagnostics nodes. */
#ifndef QXSERVERDIAGNOSTICS_H_
#define QXSERVERDIAGNOSTICS_H_

#include "ostrik_export.h"
#include "refcounted.h"

class OSTRIK_EXPORT QxServerDiagnostics : public Refcounted {
public:
    /* Reference count 0 and empty counters. Takes its update interval from
     * the application object, which therefore exists first (the default
     * interval when there is none). */
    QxServerDiagnostics();
    ~QxServerDiagnostics() override;

    unsigned int getUpdateInterval() const { return m_updateInterval; }

    // The singleton, made on first use (no lock taken).
    static KwCmnPointer<QxServerDiagnostics> instance();
    static KwCmnPointer<QxServerDiagnostics> s_instance;

private:
    unsigned int m_updateInterval;
};

#endif
