#include "qxlocalizedtextmanager.h"

QxLocalizedTextManager* QxLocalizedTextManager::s_instance = nullptr;

QxLocalizedTextManager::QxLocalizedTextManager() {}

QxLocalizedTextManager::~QxLocalizedTextManager() {}

tagEnumStatusCode QxLocalizedTextManager::create() {
    if (s_instance != nullptr) return QxStatus(OpcUa_BadInternalError);
    s_instance = new QxLocalizedTextManager();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxLocalizedTextManager::destroy() {
    if (s_instance == nullptr) return QxStatus(OpcUa_BadInternalError);
    delete s_instance;
    s_instance = nullptr;
    return QxStatus(OpcUa_Good);
}
