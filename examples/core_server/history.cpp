/* The history of Demo.Double: the example keeps the last values the ticker
 * stored (it hears every change of the variable) and serves them to
 * HistoryRead. A raw read returns the values between its start and end time
 * in time order (newest first when the start is after the end, or when only
 * the end is given), at most NumValuesPerNode of them; where it is cut, a
 * continuation point holds the time of the first value not sent, so the next
 * read resumes there. A processed read answers the Average aggregate per
 * interval, at most kIntervalsPerRead intervals a read. There is no event
 * history: the adapter refuses event reads of Objects without the history
 * bit, which the Demo object lacks. */
#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/types/datetimestruct.h"
#include "opcua_types.h"
#include "examples/core_server/core_server.h"

namespace CoreServer {

namespace {

// A minute of the ticker's values.
constexpr size_t kDepth = 600;
constexpr unsigned int kIntervalsPerRead = 100;
constexpr unsigned char kReadAndHistoryRead = 0x05;
constexpr unsigned int kAverage = 2342;
constexpr unsigned long long kTicksPerMillisecond = 10000;

struct History {
    std::mutex mutex;
    std::deque<DataValueStruct> values;
};
History& history() {
    static History h;
    return h;
}

void onValueChanged(void* variable, void* dataValue) {
    if (variable == nullptr || variable != demoDouble().get() || dataValue == nullptr) return;
    History& h = history();
    std::lock_guard<std::mutex> guard(h.mutex);
    h.values.emplace_back();
    h.values.back().set(*static_cast<const DataValueStruct*>(dataValue));
    if (h.values.size() > kDepth) h.values.pop_front();
}

// The kept values with source times from 'from' up to 'to' (0: no end).
std::vector<DataValueStruct> valuesBetween(unsigned long long from, unsigned long long to) {
    History& h = history();
    std::lock_guard<std::mutex> guard(h.mutex);
    std::vector<DataValueStruct> out;
    for (const DataValueStruct& value : h.values) {
        const unsigned long long time = value.m_sourceTimestamp.getValue();
        if (time < from || (to != 0 && time > to)) continue;
        out.emplace_back();
        out.back().set(value);
    }
    return out;
}

/* Where the request starts: the time its continuation point holds, or the
 * call's start. False (the request failed) for a point without a time. */
bool startOf(QxServerHistoryReadRequest* request, const DateTimeStruct& callStart, unsigned long long& from) {
    from = callStart.getValue();
    KwCmnPointer<QxServerHistoryReadContinuationPoint> point = request->getContinuationPoint();
    if (point.isNull()) return true;
    DateTimeStruct resume;
    if (QxStatusIsBad(point->getContextAsTimestamp_API(&resume))) {
        request->deleteContinuationPoint_API();
        request->setStatusCode_API(QxStatus(OpcUa_BadContinuationPointInvalid));
        return false;
    }
    from = resume.getValue();
    return true;
}

// Hands the values to the request and resumes at 'next' (0: the read is done and its point goes).
void answer(QxServerHistoryReadRequest* request, std::vector<DataValueStruct>& values, unsigned long long next) {
    std::vector<const DataValueStruct*> pointers;
    for (const DataValueStruct& value : values) pointers.push_back(&value);
    static_cast<QxServerHistoryReadDataRequest*>(request)->setDataValues_API(
        static_cast<unsigned int>(pointers.size()), pointers.data());
    if (next == 0) {
        if (request->hasContinuationPoint_API()) request->deleteContinuationPoint_API();
        return;
    }
    const DateTimeStruct resume(next);
    KwCmnPointer<QxServerHistoryReadContinuationPoint> point = request->getContinuationPoint();
    if (!point.isNull()) {
        point->setContextFromTimestamp_API(&resume);
        return;
    }
    QxServerHistoryReadContinuationPoint* made = nullptr;
    if (QxStatusIsBad(request->createContinuationPoint_API(&made))) return;
    made->setContextFromTimestamp_API(&resume);
    if (QxStatusIsBad(request->setContinuationPoint_API(made)))
        request->setStatusCode_API(QxStatus(OpcUa_BadNoContinuationPoints));
    made->release();
}

// The timestamps the call wants; Both keeps them as stored.
void stamp(std::vector<DataValueStruct>& values, tagEnumTimestampsToReturn wanted) {
    const unsigned int kind = static_cast<unsigned int>(wanted);
    for (DataValueStruct& value : values) {
        if (kind == OpcUa_TimestampsToReturn_Source) value.m_serverTimestamp = DateTimeStruct();
        if (kind == OpcUa_TimestampsToReturn_Server) value.m_sourceTimestamp = DateTimeStruct();
    }
}

unsigned int readRaw(void* handle) {
    QxServerHistoryReadRawTransaction* transaction = static_cast<QxServerHistoryReadRawTransaction*>(handle);
    DateTimeStruct start, end;
    transaction->getStartTime_API(&start);
    transaction->getEndTime_API(&end);
    const unsigned int limit = transaction->getMaxNumberOfValuesPerNode_API();
    /* A start after the end, or no start but an end, reads backwards: newest
     * first, from the start (or the end) down to the end (or the beginning). */
    const bool backwards = end.getValue() != 0 && (start.getValue() == 0 || start.getValue() > end.getValue());
    const DateTimeStruct newest = start.getValue() != 0 ? start : end;
    const unsigned long long oldest = start.getValue() != 0 ? end.getValue() : 0;
    StandIn::eachRequest<QxServerHistoryReadRequest>(transaction, [&](QxServerHistoryReadRequest* request) {
        unsigned long long from = 0;
        if (QxStatusIsBad(request->getStatusCode_API()) || !startOf(request, backwards ? newest : start, from))
            return;
        std::vector<DataValueStruct> values =
            backwards ? valuesBetween(oldest, from) : valuesBetween(from, end.getValue());
        if (backwards) std::reverse(values.begin(), values.end());
        unsigned long long next = 0;
        if (limit != 0 && values.size() > limit) {
            next = values[limit].m_sourceTimestamp.getValue();
            values.resize(limit);
        }
        stamp(values, transaction->getTimestampToReturn_API());
        answer(request, values, next);
    });
    return OpcUa_Good;
}

unsigned int readProcessed(void* handle) {
    QxServerHistoryReadProcessedTransaction* transaction = static_cast<QxServerHistoryReadProcessedTransaction*>(handle);
    DateTimeStruct start, end;
    transaction->getStartTime_API(&start);
    transaction->getEndTime_API(&end);
    const unsigned long long interval =
        static_cast<unsigned long long>(transaction->getProcessingInterval_API() * kTicksPerMillisecond);
    StandIn::eachRequest<QxServerHistoryReadRequest>(transaction, [&](QxServerHistoryReadRequest* request) {
        unsigned long long from = 0;
        if (QxStatusIsBad(request->getStatusCode_API()) || !startOf(request, start, from)) return;
        NodeIdStruct aggregate;
        static_cast<QxServerHistoryReadProcessedRequest*>(request)->getAggregateType_API(&aggregate);
        if (aggregate.getNamespaceIndex() != 0 || aggregate.getNumeric() != kAverage) {
            request->setStatusCode_API(QxStatus(OpcUa_BadAggregateNotSupported));
            return;
        }
        if (interval == 0 || end.getValue() <= from) {
            request->setStatusCode_API(QxStatus(OpcUa_BadInvalidArgument));
            return;
        }
        const std::vector<DataValueStruct> raw = valuesBetween(from, end.getValue());
        std::vector<DataValueStruct> averages;
        unsigned long long next = 0;
        for (unsigned long long t = from; t < end.getValue(); t += interval) {
            if (averages.size() == kIntervalsPerRead) {
                next = t;
                break;
            }
            double sum = 0;
            unsigned int count = 0;
            for (const DataValueStruct& value : raw) {
                const unsigned long long time = value.m_sourceTimestamp.getValue();
                if (time >= t && time < t + interval) {
                    sum += value.m_value.getDouble();
                    ++count;
                }
            }
            averages.emplace_back();
            if (count != 0) averages.back().m_value.setDouble(sum / count);
            else averages.back().m_statusCode = QxStatus(OpcUa_BadNoData);
            averages.back().m_sourceTimestamp = DateTimeStruct(t);
        }
        answer(request, averages, next);
    });
    return OpcUa_Good;
}

// Nothing has an event history here; the adapter has refused every item already.
unsigned int readEvents(void* handle) {
    StandIn::eachRequest<QxServerHistoryReadRequest>(static_cast<QxServerHistoryReadEventTransaction*>(handle),
                                                     [](QxServerHistoryReadRequest*) {});
    return OpcUa_Good;
}

void installHistorySlots(QxServerCallbackFunctions& table) {
    KwCmnPointer<QxServerVariable> variable = demoDouble();
    if (!variable.isNull()) {
        variable->setAccessLevel_API(kReadAndHistoryRead);
        variable->setIsHistorizing_API(true);
        variable->setDataValueChangeCallback_API(true);
    }
    table.m_QxSVariableOnDataValueChanged = &onValueChanged;
    table.m_QxSHistoryReadRawTransactionHandleRequests = &readRaw;
    table.m_QxSHistoryReadProcessedTransactionHandleRequests = &readProcessed;
    table.m_QxSHistoryReadEventTransactionHandleRequests = &readEvents;
}

}  // namespace

CORE_SERVER_SLOTS(installHistorySlots);

}  // namespace CoreServer
