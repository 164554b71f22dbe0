/* The receiver of a client session's callbacks: its state changes and
 * errors (on the event dispatcher thread, with no session lock held) and
 * the completions of its asynchronous services. Every operation but the
 * reference counting has an empty default, so that an observer takes only
 * what it needs. */
#ifndef ICLIENTSESSIONCALLBACK_H_
#define ICLIENTSESSIONCALLBACK_H_

#include "core/application/qxevent.h"
#include "ostrik_export.h"
#include "qx_types.h"

class QxClientSession;
class DataValueStruct;

class OSTRIK_EXPORT IClientSessionCallback : public virtual IObserver {
public:
    ~IClientSessionCallback() override {}
    virtual void onStateChange(QxClientSession* /*session*/, bool /*connected*/) {}
    virtual void onError(QxClientSession* /*session*/, tagEnumStatusCode /*status*/) {}
    virtual void onReadComplete(QxClientSession* /*session*/, void* /*userData*/, unsigned int /*requestHandle*/,
                                tagEnumStatusCode /*status*/, unsigned int /*count*/, DataValueStruct* /*values*/) {}
};

#endif
