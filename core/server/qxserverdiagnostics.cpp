#include "qxserverdiagnostics.h"

#include "core/application/qxapplication.h"

KwCmnPointer<QxServerDiagnostics> QxServerDiagnostics::s_instance;

QxServerDiagnostics::QxServerDiagnostics()
    : m_updateInterval(QxApplication::m_instance.isNull()
                           ? QxApplication::cDefaultDiagnosticsUpdateInterval
                           : QxApplication::m_instance->getDefaultDiagnosticsUpdateInterval_API()) {}

QxServerDiagnostics::~QxServerDiagnostics() {}
