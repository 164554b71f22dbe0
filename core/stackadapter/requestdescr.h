/* An open asynchronous client request as the adapter keeps it between the
 * sending and the answer: what was asked, for whom, and whom to tell. The
 * client session holds it in its set of open requests until the answer is
 * delivered; a request that is no longer there when its answer comes was
 * cancelled, and the answer is dropped. */
#ifndef REQUESTDESCR_H_
#define REQUESTDESCR_H_

#include "core/application/qxservicetypes.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/asyncagentresponse.h"
#include "ostrik_export.h"
#include "refcounted.h"

// The kinds of asynchronous client requests, by what their answer turns into.
enum tagEnumClientAsyncRequestType : unsigned int {
    ClientAsyncRequestType_Invalid = 0,
    ClientAsyncRequestType_Service = 1,
    ClientAsyncRequestType_RegisterServer = 2
};

struct OSTRIK_EXPORT RequestDescr {
    RequestDescr(tagEnumServiceType serviceType, tagEnumClientAsyncRequestType requestType, QxClientSession* session,
                 Refcounted* userObject, AsyncAgentCallback callback, unsigned int contextNumber)
        : m_serviceType(serviceType),
          m_requestType(requestType),
          m_session(session),
          m_userObject(userObject),
          m_userData(nullptr),
          m_contextNumber(contextNumber),
          m_callback(callback) {}

    tagEnumServiceType m_serviceType;
    tagEnumClientAsyncRequestType m_requestType;
    KwCmnPointer<QxClientSession> m_session;  // kept alive until the answer is delivered
    Refcounted* m_userObject;                 // not counted: its owner outlives the request
    void* m_userData;
    unsigned int m_contextNumber;
    AsyncAgentCallback m_callback;
};

#endif
