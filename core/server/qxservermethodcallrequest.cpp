/*
 * Starts a call request with a Good status and a completion count of zero.
 */
#include "core/server/qxservermethodcallrequest.h"

#include "opcua_statuscodes.h"

QxServerMethodCallRequest::QxServerMethodCallRequest() : m_statusCode(QxStatus(OpcUa_Good)), m_completionCount(0) {}

QxServerMethodCallRequest::~QxServerMethodCallRequest() {}
