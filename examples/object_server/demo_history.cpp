/* The history of Demo.Double, served by its own Variable class: the example
 * keeps the last minute of values it stored (600 at 100 ms) and answers
 * HistoryRead as examples/core_server does. A raw read returns the values
 * between its start and end time in time order (newest first when the start
 * is after the end, or when only the end is given), at most
 * NumValuesPerNode of them; where it is cut, a continuation point holds the
 * time of the first value not sent, so the next read resumes there. A
 * processed read answers the Average aggregate per interval, at most
 * kIntervalsPerRead intervals a read. */
#include <algorithm>
#include <chrono>
#include <cmath>

#include "object_server.h"

namespace ObjectServer {

namespace {

using Velquin::DataValue;
using Velquin::DateTime;
using Velquin::ObjectPointer;
using namespace Velquin::Server;

constexpr size_t kDepth = 600;
constexpr unsigned int kIntervalsPerRead = 100;
constexpr unsigned int kAverage = 2342;
constexpr double kTicksPerMillisecond = 10000.0;

unsigned long long Ticks(const Velquin::IDateTime* time) {
    unsigned long long ticks = 0;
    if (time != nullptr) time->get(&ticks);
    return ticks;
}
unsigned long long Ticks(const DateTime& time) { return Ticks(&time); }


/* Where the request starts: the time its continuation point holds, or the
 * call's start. False (the request failed and is completed) for a point
 * without a time. */
template <class Request, class Point>
bool StartOf(Request* request, unsigned long long callStart, unsigned long long& from) {
    from = callStart;
    if (!request->hasContinuationPoint()) return true;
    ObjectPointer<Point> point;
    if (IsBad(request->getContinuationPoint(point)) || point.get() == nullptr) return true;
    const unsigned long long resume = Ticks(point->getContextAsTimestamp());
    if (resume == 0) {
        request->deleteContinuationPoint();
        request->setStatusCode(Status(kBadContinuationPointInvalid));
        request->complete();
        return false;
    }
    from = resume;
    return true;
}

// Hands the values to the request, resumes at 'next' (0: the read is done and its point goes), completes it.
template <class Request, class Point>
void Answer(Request* request, const std::vector<DataValue>& values, unsigned long long next) {
    request->setDataValues(values);
    if (next == 0) {
        if (request->hasContinuationPoint()) request->deleteContinuationPoint();
    } else {
        ObjectPointer<Point> point;
        if (request->hasContinuationPoint() && !IsBad(request->getContinuationPoint(point)) && point.get() != nullptr) {
            point->setContextFromTimestamp(DateTime(next));
        } else if (!IsBad(request->createContinuationPoint(point)) && point.get() != nullptr) {
            point->setContextFromTimestamp(DateTime(next));
            if (IsBad(request->setContinuationPoint(point))) request->setStatusCode(Status(kBadNoContinuationPoints));
        }
    }
    request->complete();
}

// The timestamps the call wants (Source 0, Server 1); Both keeps them as stored.
void Stamp(std::vector<DataValue>& values, tagEnumTimestampsToReturn wanted) {
    const unsigned int kind = static_cast<unsigned int>(wanted);
    for (DataValue& value : values) {
        if (kind == 0) value.setServerTimestamp(DateTime());
        if (kind == 1) value.setSourceTimestamp(DateTime());
    }
}

}  // namespace

void DemoDouble::tick() {
    const double seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    DataValue value;
    Velquin::Value number;
    number.setDouble(100.0 * std::sin(kTwoPi * seconds / settings().sinePeriod));
    value.setValue(number);
    value.setSourceTimestamp(DateTime::getUtcNow());
    if (IsBad(setDataValue(value))) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_values.push_back(value);
    if (m_values.size() > kDepth) m_values.pop_front();
}

std::vector<DataValue> DemoDouble::valuesBetween(unsigned long long from, unsigned long long to) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<DataValue> out;
    for (const DataValue& value : m_values) {
        const unsigned long long time = Ticks(value.getSourceTimestamp());
        if (time < from || (to != 0 && time > to)) continue;
        out.push_back(value);
    }
    return out;
}

tagEnumStatusCode DemoDouble::handleHistoryReadRawRequest(HistoryReadRawTransaction* transaction,
                                                          HistoryReadRawRequest* request) {
    if (transaction == nullptr || request == nullptr) return Status(kBadInvalidArgument);
    const unsigned long long start = Ticks(transaction->getStartTime()), end = Ticks(transaction->getEndTime());
    const unsigned int limit = transaction->getMaxNumberOfValuesPerNode();
    /* A start after the end, or no start but an end, reads backwards: newest
     * first, from the start (or the end) down to the end (or the beginning). */
    const bool backwards = end != 0 && (start == 0 || start > end);
    const unsigned long long newest = start != 0 ? start : end;
    const unsigned long long oldest = start != 0 ? end : 0;
    unsigned long long from = 0;
    if (!StartOf<HistoryReadRawRequest, HistoryReadRawContinuationPoint>(request, backwards ? newest : start, from))
        return Status(kGood);
    std::vector<DataValue> values = backwards ? valuesBetween(oldest, from) : valuesBetween(from, end);
    if (backwards) std::reverse(values.begin(), values.end());
    unsigned long long next = 0;
    if (limit != 0 && values.size() > limit) {
        next = Ticks(values[limit].getSourceTimestamp());
        values.resize(limit);
    }
    Stamp(values, transaction->getTimestampToReturn());
    Answer<HistoryReadRawRequest, HistoryReadRawContinuationPoint>(request, values, next);
    return Status(kGood);
}

tagEnumStatusCode DemoDouble::handleHistoryReadProcessedRequest(HistoryReadProcessedTransaction* transaction,
                                                                HistoryReadProcessedRequest* request) {
    if (transaction == nullptr || request == nullptr) return Status(kBadInvalidArgument);
    const unsigned long long start = Ticks(transaction->getStartTime()), end = Ticks(transaction->getEndTime());
    // The client's interval is checked as a double first: a negative, NaN or huge one converts to nothing sound.
    const double milliseconds = transaction->getProcessingInterval();
    const unsigned long long interval =
        milliseconds > 0 && milliseconds * kTicksPerMillisecond < 1e18
            ? static_cast<unsigned long long>(milliseconds * kTicksPerMillisecond)
            : 0;
    unsigned long long from = 0;
    if (!StartOf<HistoryReadProcessedRequest, HistoryReadProcessedContinuationPoint>(request, start, from))
        return Status(kGood);
    const Velquin::NodeId aggregate = request->getAggregateType();
    unsigned int aggregateNumber = 0;
    if (aggregate.getNamespaceIndex() != 0 || IsBad(aggregate.getNumericIdentifier(&aggregateNumber)) ||
        aggregateNumber != kAverage) {
        request->setStatusCode(Status(kBadAggregateNotSupported));
        request->complete();
        return Status(kGood);
    }
    if (interval == 0 || end <= from) {
        request->setStatusCode(Status(kBadInvalidArgument));
        request->complete();
        return Status(kGood);
    }
    const std::vector<DataValue> raw = valuesBetween(from, end);
    std::vector<DataValue> averages;
    unsigned long long next = 0;
    for (unsigned long long t = from; t < end; t += interval) {
        if (averages.size() == kIntervalsPerRead) {
            next = t;
            break;
        }
        double sum = 0;
        unsigned int count = 0;
        for (const DataValue& value : raw) {
            const unsigned long long time = Ticks(value.getSourceTimestamp());
            if (time >= t && time < t + interval) {
                sum += value.getValue()->getDouble();
                ++count;
            }
        }
        DataValue average;
        if (count != 0) {
            Velquin::Value mean;
            mean.setDouble(sum / count);
            average.setValue(mean);
        } else {
            average.setStatusCode(Status(kBadNoData));
        }
        average.setSourceTimestamp(DateTime(t));
        averages.push_back(average);
    }
    Answer<HistoryReadProcessedRequest, HistoryReadProcessedContinuationPoint>(request, averages, next);
    return Status(kGood);
}

}  // namespace ObjectServer
