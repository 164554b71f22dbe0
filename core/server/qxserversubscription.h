/* A server subscription as the address space sees it so far: the application
 * is asked through it who provides the first values of its new data-change
 * monitored items. Publishing, queues and the item registry come with the
 * subscription machinery. */
#ifndef QXSERVERSUBSCRIPTION_H_
#define QXSERVERSUBSCRIPTION_H_

#include "core/application/ApiObject.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"

class QxServerMonitoredItem;

class OSTRIK_EXPORT QxServerSubscription : public ApiObject {
public:
    QxServerSubscription();
    ~QxServerSubscription() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerSubscription; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerSubscription; }

    /* Asks the application, through its server callback, who provides the
     * first value of each of the count items: providers gets one entry per
     * item (0 CurrentAttributeValue, 1 UnderlyingSystem). Answers the
     * application's status, Bad when it gave another number of providers;
     * BadInternalError, logged, without a registered callback. Called with
     * no lock held: the application may call back into the library. */
    tagEnumStatusCode onProvideInitialValues_Callback(unsigned int count, QxServerMonitoredItem** items,
                                                      tagEnumInitialValueProvider* providers);
};

#endif
