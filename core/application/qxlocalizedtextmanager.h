/* The localized text manager: the process-wide store of the translation sets
 * behind the core's localized texts. The statics create it at library start
 * and destroy it at library end. */
#ifndef QXLOCALIZEDTEXTMANAGER_H_
#define QXLOCALIZEDTEXTMANAGER_H_

#include "ostrik_export.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

class OSTRIK_EXPORT QxLocalizedTextManager {
public:
    // Good, or BadInternalError when the manager already exists.
    static tagEnumStatusCode create();
    // Good, or BadInternalError when there is none.
    static tagEnumStatusCode destroy();
    // The manager or null; read without a lock.
    static QxLocalizedTextManager* instance() { return s_instance; }

    virtual ~QxLocalizedTextManager();

private:
    QxLocalizedTextManager();
    QxLocalizedTextManager(const QxLocalizedTextManager&) = delete;
    QxLocalizedTextManager& operator=(const QxLocalizedTextManager&) = delete;

    static QxLocalizedTextManager* s_instance;
};

#endif
