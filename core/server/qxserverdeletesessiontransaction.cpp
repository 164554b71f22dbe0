#include "core/server/qxserverdeletesessiontransaction.h"

#include "core/server/qxserversession.h"
#include "opcua_statuscodes.h"

std::atomic<unsigned long long> QxServerDeleteSessionTransaction::s_startedCount{0};

QxServerDeleteSessionTransaction::QxServerDeleteSessionTransaction(QxServerSession* session, bool deleteSubscriptions,
                                                                   NaltoUtil::Event* completionEvent)
    : m_session(session), m_deleteSubscriptions(deleteSubscriptions), m_completionEvent(completionEvent) {
    if (!m_session.isNull()) m_session->setScheduledForRemoval(true);
}

QxServerDeleteSessionTransaction::~QxServerDeleteSessionTransaction() {}

tagEnumStatusCode QxServerDeleteSessionTransaction::start() {
    ++s_startedCount;
    return QxStatus(OpcUa_Good);
}
