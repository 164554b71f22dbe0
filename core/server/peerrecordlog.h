/* A log record that a client's request caused, through the gate of its
 * address (or of its session while no address is known; PeerRecordGates):
 * logged while the kind is within the application's peer record limits; the
 * first record of the kind after an interval in which some were not logged
 * is preceded by one "<N> more like this" record of the same level. Without
 * a session the record is logged as ever. Nothing is judged or formatted for
 * a record the log's masks drop. */
#ifndef CORE_SERVER_PEERRECORDLOG_H_
#define CORE_SERVER_PEERRECORDLOG_H_

#include "core/server/qxserversession.h"
#include "nalto_log.h"
#include "nalto_peerrecordgate.h"

#define PEER_RECORD_LOG(session, kind, level, group, source, ...)                                         \
    do {                                                                                                   \
        if (NALTO_LOG_ENABLED((level), (group))) {                                                         \
            QxServerSession* const peerSession_ = (session);                                               \
            NALTO_PEER_RECORD_LOG_AT(                                                                      \
                peerSession_ != nullptr ? peerSession_->admitPeerRecord(kind) : PeerRecordGate::Verdict(), \
                peerSession_->peerRecordOrigin(), (kind), (level), (group), (source), __LINE__, __VA_ARGS__);  \
        }                                                                                                  \
    } while (0)

#endif
