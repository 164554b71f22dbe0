/* An open asynchronous client request as the adapter keeps it between the
 * sending and the answer: what was asked, for whom, and whom to tell. The
 * client session holds it in its set of open requests until the answer is
 * delivered; whoever takes it out of that set (the answer's work item, or
 * the session completing what is left at a disconnect) completes it, once.
 * The record itself belongs to the stack's completion road from a
 * successful begin call on, which deletes it. */
#ifndef REQUESTDESCR_H_
#define REQUESTDESCR_H_

#include "core/application/qxservicetypes.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/asyncagentresponse.h"
#include "ostrik_export.h"
#include "refcounted.h"

// The kinds of asynchronous client requests; the name of each is appended to its answer's work item.
enum tagEnumClientAsyncRequestType : unsigned int {
    ClientAsyncRequestType_OpenSecureChannel = 0,
    ClientAsyncRequestType_CloseSecureChannel = 1,
    ClientAsyncRequestType_RegisterServer = 2,
    ClientAsyncRequestType_FindServers = 3,
    ClientAsyncRequestType_GetEndpoints = 4,
    ClientAsyncRequestType_CreateSession = 5,
    ClientAsyncRequestType_ActivateSession = 6,
    ClientAsyncRequestType_CloseSession = 7,
    ClientAsyncRequestType_Read = 8,
    ClientAsyncRequestType_HistoryReadRaw = 9,
    ClientAsyncRequestType_HistoryReadProcessed = 10,
    ClientAsyncRequestType_HistoryReadEvent = 11,
    ClientAsyncRequestType_Write = 12,
    ClientAsyncRequestType_Call = 13,
    ClientAsyncRequestType_Browse = 14,
    ClientAsyncRequestType_BrowseNext = 15,
    ClientAsyncRequestType_QueryFirst = 16,
    ClientAsyncRequestType_QueryNext = 17,
    ClientAsyncRequestType_Invalid = 18
};

// "(Read)" and the like; "(?Invalid?)" for the invalid kind, "" beyond it.
OSTRIK_EXPORT const char* ClientAsyncRequestTypeName(tagEnumClientAsyncRequestType type);

struct OSTRIK_EXPORT RequestDescr {
    // A record filled by its maker, not registered with the session.
    RequestDescr(tagEnumServiceType serviceType, tagEnumClientAsyncRequestType requestType, QxClientSession* session,
                 Refcounted* userObject, AsyncAgentCallback callback, unsigned int contextNumber)
        : m_serviceType(serviceType),
          m_requestType(requestType),
          m_session(session),
          m_userObject(userObject),
          m_requestData(nullptr),
          m_userData(nullptr),
          m_contextNumber(contextNumber),
          m_callback(callback),
          m_itemsAsked(0),
          m_registered(false) {}
    /* A record registered among the session's open requests at once (when
     * the registration fails, m_registered stays false); the maker sets the
     * callback, the request handle and the user data afterwards. */
    RequestDescr(tagEnumServiceType serviceType, tagEnumClientAsyncRequestType requestType, QxClientSession* session,
                 Refcounted* caller, void* requestData)
        : m_serviceType(serviceType),
          m_requestType(requestType),
          m_session(session),
          m_userObject(caller),
          m_requestData(requestData),
          m_userData(nullptr),
          m_contextNumber(0),
          m_callback(nullptr),
          m_itemsAsked(0),
          m_registered(session != nullptr && !QxStatusIsBad(session->registerOpenRequest(this))) {}
    RequestDescr(const RequestDescr&) = delete;
    RequestDescr& operator=(const RequestDescr&) = delete;

    tagEnumServiceType m_serviceType;
    tagEnumClientAsyncRequestType m_requestType;
    KwCmnPointer<QxClientSession> m_session;  // kept alive until the answer is delivered
    Refcounted* m_userObject;                 // the caller; not counted: its owner outlives the request
    void* m_requestData;                      // handed back in the response record or to the session
    void* m_userData;
    unsigned int m_contextNumber;             // the request handle
    AsyncAgentCallback m_callback;
    /* The number of items the request asked about (nodes, methods,
     * continuation points); an answer with results must carry one for each,
     * else they cannot be told apart. Set by the maker before the send. */
    unsigned int m_itemsAsked;
    bool m_registered;
};

#endif
