#include "api/client/session.h"

#include <new>

#include "api/client/servicelevelpolicy.h"
#include "api/values/datavalue.h"
#include "capi/QxClientRedundantSessionApi.h"
#include "capi/QxClientSessionApi.h"
#include "core/types/datavaluestruct.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Client {

namespace {

const unsigned int cNoServer = 0xFFFFFFFEu;

bool UsableLevel(const DataValue& value, unsigned int& level) {
    const DataValueStruct* record = static_cast<const DataValueStruct*>(value.getInternHandle());
    if (record == nullptr || (static_cast<unsigned int>(record->m_statusCode) & 0xC0000000u) != 0) return false;
    if (record->m_value.getArrayType() != ValueStruct::ArrayTypeScalar ||
        record->m_value.getDataType() != ValueStruct::DataTypeByte)
        return false;
    const unsigned char* byte = static_cast<const unsigned char*>(record->m_value.getElements());
    if (byte == nullptr) return false;
    level = *byte;
    return true;
}

}  // namespace

unsigned int preferredServer(const std::vector<DataValue>& serviceLevels, unsigned int primaryIndex) {
    unsigned int candidate = primaryIndex;
    unsigned int best = 0;
    bool found = false;
    unsigned int level = 0;
    // The primary keeps its place against an equal level.
    if (primaryIndex < serviceLevels.size() && UsableLevel(serviceLevels[primaryIndex], level)) {
        best = level;
        found = true;
    }
    for (unsigned int i = 0; i < serviceLevels.size(); ++i) {
        if (i == primaryIndex || !UsableLevel(serviceLevels[i], level)) continue;
        if (!found || level > best) {
            candidate = i;
            best = level;
            found = true;
        }
    }
    return found ? candidate : cNoServer;
}

// ---------------------------------------------------------------- Session

Session::Session() {
    void* core = QxCSession_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}

Session::Session(void* coreSession) {
    if (coreSession != nullptr) attachCore(coreSession);
}

Session::Session(bool) {}

Session::~Session() {}

ObjectPointer<Session> Session::create() { return ObjectPointer<Session>(new Session()); }

void Session::onError(tagEnumStatusCode) {}
void Session::onStatusChange(bool) {}
void Session::onReadComplete(void*, tagEnumStatusCode, std::vector<DataValue>&) {}
void Session::onWriteComplete(void*, tagEnumStatusCode, std::vector<tagEnumStatusCode>&) {}
void Session::onHistoryReadRawComplete(void*, tagEnumStatusCode, std::vector<HistoryReadDataResult>&) {}
void Session::onHistoryReadProcessedComplete(void*, tagEnumStatusCode, std::vector<HistoryReadDataResult>&) {}
void Session::onHistoryReadEventComplete(void*, tagEnumStatusCode, std::vector<HistoryReadEventResult>&) {}
void Session::onQueryFirstComplete(void*, tagEnumStatusCode, const std::vector<QueryDataSet>&, const ByteString&,
                                   const std::vector<ParsingResult>&, const ContentFilterResult&) {}
void Session::onQueryNextComplete(void*, tagEnumStatusCode, const std::vector<QueryDataSet>&, const ByteString&) {}
void Session::onBrowseComplete(void*, tagEnumStatusCode, const std::vector<BrowseResult>&) {}
void Session::onBrowseNextComplete(void*, tagEnumStatusCode, const std::vector<BrowseResult>&) {}
void Session::onCallMethodsComplete(void*, tagEnumStatusCode, std::vector<CallMethodResult>&) {}

// ---------------------------------------------------------------- RedundantSession

RedundantSession::RedundantSession() {
    void* core = QxCRedundantSession_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}

RedundantSession::RedundantSession(void* coreSession) {
    if (coreSession != nullptr) attachCore(coreSession);
}

RedundantSession::RedundantSession(bool) {}

RedundantSession::~RedundantSession() {}

ObjectPointer<RedundantSession> RedundantSession::create() {
    return ObjectPointer<RedundantSession>(new RedundantSession());
}

tagEnumStatusCode RedundantSession::switchoverAsync(void* context, unsigned int serverIndex) {
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int result = QxCRedundantSessionSwitchover(getCoreHandle(), context, serverIndex, &status);
    return QxStatus(result != 0 ? result : status);
}

void RedundantSession::onSwitchoverComplete(void*, tagEnumStatusCode, const std::vector<bool>&, unsigned int) {}
void RedundantSession::onError(tagEnumStatusCode, unsigned int) {}
void RedundantSession::onStatusChange(bool, unsigned int) {}

void RedundantSession::onServiceLevelChanged(const std::vector<DataValue>& serviceLevels, unsigned int primaryIndex) {
    const unsigned int candidate = preferredServer(serviceLevels, primaryIndex);
    // The switchover runs later on the session's own thread; its refusal needs no answer here.
    if (candidate != primaryIndex) (void)switchoverAsync(nullptr, candidate);
}

void RedundantSession::onReadComplete(void*, tagEnumStatusCode, const std::vector<DataValue>&, unsigned int) {}
void RedundantSession::onWriteComplete(void*, tagEnumStatusCode, const std::vector<tagEnumStatusCode>&, unsigned int) {}
void RedundantSession::onHistoryReadRawComplete(void*, tagEnumStatusCode, const std::vector<HistoryReadDataResult>&,
                                                unsigned int) {}
void RedundantSession::onHistoryReadProcessedComplete(void*, tagEnumStatusCode,
                                                      const std::vector<HistoryReadDataResult>&, unsigned int) {}
void RedundantSession::onHistoryReadEventComplete(void*, tagEnumStatusCode, const std::vector<HistoryReadEventResult>&,
                                                  unsigned int) {}
void RedundantSession::onQueryFirstComplete(void*, tagEnumStatusCode, const std::vector<QueryDataSet>&,
                                            const ByteString&, const std::vector<ParsingResult>&,
                                            const ContentFilterResult&, unsigned int) {}
void RedundantSession::onQueryNextComplete(void*, tagEnumStatusCode, const std::vector<QueryDataSet>&,
                                           const ByteString&, unsigned int) {}
void RedundantSession::onBrowseComplete(void*, tagEnumStatusCode, const std::vector<BrowseResult>&, unsigned int) {}
void RedundantSession::onBrowseNextComplete(void*, tagEnumStatusCode, const std::vector<BrowseResult>&, unsigned int) {}
void RedundantSession::onCallMethodsComplete(void*, tagEnumStatusCode, const std::vector<CallMethodResult>&,
                                             unsigned int) {}

}  // namespace Client
}  // namespace Velquin
