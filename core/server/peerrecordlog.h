/* A log record that a client's request caused, through its session's gate
 * (PeerRecordGate): logged while the kind is within the application's peer
 * record limits; the first record of the kind after an interval in which
 * some were not logged is preceded by one "<N> more like this" record of
 * the same level. Without a session the record is logged as ever. Nothing
 * is judged or formatted for a record the log's masks drop. */
#ifndef CORE_SERVER_PEERRECORDLOG_H_
#define CORE_SERVER_PEERRECORDLOG_H_

#include "core/server/peerrecordgate.h"
#include "core/server/qxserversession.h"
#include "nalto_log.h"

#define PEER_RECORD_LOG(session, kind, level, group, source, ...)                                                \
    do {                                                                                                          \
        if (NALTO_LOG_ENABLED((level), (group))) {                                                                \
            QxServerSession* const peerSession_ = (session);                                                      \
            const PeerRecordGate::Verdict peerVerdict_ =                                                          \
                peerSession_ != nullptr ? peerSession_->admitPeerRecord(kind) : PeerRecordGate::Verdict();        \
            if (peerVerdict_.suppressed != 0)                                                                     \
                NALTO_LOG_SRC((level), (group), (source),                                                         \
                              peerVerdict_.suppressed                                                             \
                                  << " more like this (" << PeerRecordGate::kindName(kind) << ") of the session " \
                                  << peerSession_->getSessionNumberUnlocked() << " were not logged in "           \
                                  << peerVerdict_.intervalMs << " ms (PeerRecordLimits)");                        \
            if (peerVerdict_.pass) NALTO_LOG_SRC((level), (group), (source), __VA_ARGS__);                        \
        }                                                                                                         \
    } while (0)

#endif
