#include "qxserverdiagnostics.h"

#include <new>

#include "core/application/qxapplication.h"

KwCmnPointer<QxServerDiagnostics> QxServerDiagnostics::s_instance;

QxServerDiagnostics::QxServerDiagnostics()
    : m_updateInterval(QxApplication::m_instance.isNull()
                           ? QxApplication::cDefaultDiagnosticsUpdateInterval
                           : QxApplication::m_instance->getDefaultDiagnosticsUpdateInterval_API()) {}

QxServerDiagnostics::~QxServerDiagnostics() {}

KwCmnPointer<QxServerDiagnostics> QxServerDiagnostics::instance() {
    if (s_instance.isNull()) s_instance = new (std::nothrow) QxServerDiagnostics();
    return s_instance;
}
