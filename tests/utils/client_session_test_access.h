/* What tests look at and steer in a client session beyond the application's
 * surface: the records it keeps of its connection changes and of the Publish
 * answers, why it last counted its connection lost, and the drop of
 * Publish answers that makes a gap. The session
 * names this struct its friend; only the tests define it. */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/client/qxclientsession.h"

struct ClientSessionTestAccess {
    using ConnectionChange = QxClientSession::ConnectionChange;
    using PublishResponseRecord = QxClientSession::PublishResponseRecord;
    static constexpr size_t cMaxConnectionChanges = QxClientSession::cMaxConnectionChanges;

    static std::vector<ConnectionChange> connectionChanges(QxClientSession& session) {
        return session.getConnectionChanges();
    }
    static std::vector<PublishResponseRecord> publishResponses(QxClientSession& session) {
        return session.getPublishResponses();
    }
    static std::string lastLossReason(QxClientSession& session) { return session.getLastLossReason(); }
    static void dropPublishAnswers(QxClientSession& session, unsigned int count) { session.dropPublishAnswers(count); }
};
