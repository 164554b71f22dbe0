#include "qxapplication.h"

KwCmnPointer<QxApplication> QxApplication::m_instance;

QxApplication::QxApplication() : m_defaultDiagnosticsUpdateInterval(cDefaultDiagnosticsUpdateInterval) {}

QxApplication::~QxApplication() {}

KwCmnPointer<QxApplication> QxApplication::instance() {
    if (m_instance.isNull()) m_instance = new QxApplication();
    return m_instance;
}
