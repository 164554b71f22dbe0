/* The process-wide application object: configuration, limits and life cycle
 * of the application. The statics make it at library start and release it at
 * library end. */
#ifndef QXAPPLICATION_H_
#define QXAPPLICATION_H_

#include "ostrik_export.h"
#include "refcounted.h"

class OSTRIK_EXPORT QxApplication : public Refcounted {
public:
    static constexpr unsigned int cDefaultDiagnosticsUpdateInterval = 5000;

    // Reference count 0, every setting at its default.
    QxApplication();
    ~QxApplication() override;

    // The singleton as a counted pointer, made and installed on first use.
    static KwCmnPointer<QxApplication> instance();

    // The first update interval of the server diagnostics, in ms; no setter.
    unsigned int getDefaultDiagnosticsUpdateInterval_API() const { return m_defaultDiagnosticsUpdateInterval; }

    static KwCmnPointer<QxApplication> m_instance;

private:
    unsigned int m_defaultDiagnosticsUpdateInterval;
};

#endif
