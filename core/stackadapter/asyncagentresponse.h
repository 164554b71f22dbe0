/* The outcome of an asynchronous call of the stack adapter as its requester
 * receives it: the service type of the call and its status. Services with
 * results derive from it. Every record lives only for the callback's call:
 * whoever needs its content later copies it. */
#ifndef ASYNCAGENTRESPONSE_H_
#define ASYNCAGENTRESPONSE_H_

#include "core/application/qxservicetypes.h"
#include "opcua_channel.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class DataValueStruct;
class DiagnosticInfoStruct;
class CallMethodResultStruct;
struct _OpcUa_GetEndpointsResponse;
struct _OpcUa_CreateSessionResponse;
struct _OpcUa_ActivateSessionResponse;

class OSTRIK_EXPORT AsyncAgentResponse {
public:
    AsyncAgentResponse(tagEnumServiceType serviceType, tagEnumStatusCode status)
        : m_serviceType(serviceType), m_status(status) {}
    virtual ~AsyncAgentResponse() {}

    tagEnumServiceType m_serviceType;
    tagEnumStatusCode m_status;
};

/* A Read's values and diagnostic infos (arrays of the installed allocator,
 * freed with the record) and the requester's data. */
class OSTRIK_EXPORT ReadAsyncAgentResponse : public AsyncAgentResponse {
public:
    ReadAsyncAgentResponse(tagEnumStatusCode status, unsigned int count, DataValueStruct* values,
                           DiagnosticInfoStruct* diagnosticInfos, void* requestData);
    ~ReadAsyncAgentResponse() override;
    ReadAsyncAgentResponse(const ReadAsyncAgentResponse&) = delete;
    ReadAsyncAgentResponse& operator=(const ReadAsyncAgentResponse&) = delete;

    unsigned int m_count;
    DataValueStruct* m_values;
    DiagnosticInfoStruct* m_diagnosticInfos;
    void* m_requestData;
};

/* A Call's method results and diagnostic infos (arrays of the installed
 * allocator, freed with the record) and the requester's data. */
class OSTRIK_EXPORT CallMethodsAsyncAgentResponse : public AsyncAgentResponse {
public:
    CallMethodsAsyncAgentResponse(tagEnumStatusCode status, unsigned int count, CallMethodResultStruct* results,
                                  DiagnosticInfoStruct* diagnosticInfos, void* requestData);
    ~CallMethodsAsyncAgentResponse() override;
    CallMethodsAsyncAgentResponse(const CallMethodsAsyncAgentResponse&) = delete;
    CallMethodsAsyncAgentResponse& operator=(const CallMethodsAsyncAgentResponse&) = delete;

    unsigned int m_count;
    CallMethodResultStruct* m_results;
    DiagnosticInfoStruct* m_diagnosticInfos;
    void* m_requestData;
};

// The stack's response (null after a failure or a fault), owned by the completion.
class OSTRIK_EXPORT GetEndpointsAsyncAgentResponse : public AsyncAgentResponse {
public:
    GetEndpointsAsyncAgentResponse(tagEnumStatusCode status, _OpcUa_GetEndpointsResponse* response)
        : AsyncAgentResponse(ServiceType_GetEndpoints, status), m_response(response) {}
    _OpcUa_GetEndpointsResponse* m_response;
};

class OSTRIK_EXPORT CreateSessionAsyncAgentResponse : public AsyncAgentResponse {
public:
    CreateSessionAsyncAgentResponse(tagEnumStatusCode status, _OpcUa_CreateSessionResponse* response)
        : AsyncAgentResponse(ServiceType_CreateSession, status), m_response(response) {}
    _OpcUa_CreateSessionResponse* m_response;
};

class OSTRIK_EXPORT ActivateSessionAsyncAgentResponse : public AsyncAgentResponse {
public:
    ActivateSessionAsyncAgentResponse(tagEnumStatusCode status, _OpcUa_ActivateSessionResponse* response)
        : AsyncAgentResponse(ServiceType_ActivateSession, status), m_response(response) {}
    _OpcUa_ActivateSessionResponse* m_response;
};

// A channel's connection change as the session's connect machine takes it: 0 opened, 1 closed.
class OSTRIK_EXPORT OpenSecureChannelAsyncAgentResponse : public AsyncAgentResponse {
public:
    OpenSecureChannelAsyncAgentResponse(tagEnumServiceType serviceType, tagEnumStatusCode status,
                                        OpcUa_Channel_Event channelEvent)
        : AsyncAgentResponse(serviceType, status), m_channelEvent(channelEvent) {}
    OpcUa_Channel_Event m_channelEvent;
};

/* The requester's callback: its own object, a second user pointer, the
 * context number it gave and the outcome (valid for the call only). */
typedef void (*AsyncAgentCallback)(Refcounted* requester, void* data, unsigned int kind,
                                   AsyncAgentResponse* response);

#endif
