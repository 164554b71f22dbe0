/* Test support: the application side of HistoryRead over an in-memory
 * history, filling slots 23 to 25 of the server callback table.
 *
 * Each node in namespace 2 has ten raw values (Int32 0..9, source times
 * base+1s .. base+10s) and ten events (one field, the event's number 0..9). Raw and
 * event reads stop after NumValuesPerNode values; processed reads answer one
 * simple aggregate (the average per ProcessingInterval) and stop after two
 * intervals. Where a read stops early, a continuation point in the timestamp
 * form carries the time to resume from. With deferred set, the handlers only
 * keep the transaction. Responses go to a recording sink of the adapter. */
#ifndef TESTS_UTILS_TEST_HISTORY_APPLICATION_H_
#define TESTS_UTILS_TEST_HISTORY_APPLICATION_H_

#include <atomic>
#include <mutex>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/serverresponserecord.h"
#include "core/types/recordlist.h"
#include "opcua_statuscodes.h"

// Answers history reads from values computed on the fly, with all state in one static State shared
// by tests and server callbacks. A handler first offers its transaction to keep(); if that
// declines, each() walks the requests, begin() finds the resume time, the handler collects one
// page, and finish() stores it, updates the continuation point and completes the request. When
// deferred, a test can take the transaction from kept() and serve raw requests through
// readRawRequest(). Call install() before the reads and uninstall() after them; both end in
// reset().
class TestHistoryApplication {
public:
    static constexpr unsigned long long cBase = 130000000000000000ull;  // a time in 2012
    // Times count ticks of 100 nanoseconds, so this many make one second.
    static constexpr unsigned long long cSecond = 10000000ull;
    static constexpr unsigned int cValues = 10;
    static constexpr unsigned int cPageOfIntervals = 2;

    static void install() {
        QxServerCallbackFunctions table = {};
        advise(table);
        QxServerAdvise(&table);
        FoundationStack::setServerResponseSink(&record);
        reset();
    }
    // Only the history slots and the point removal notice into table; responses go wherever they went.
    static void advise(QxServerCallbackFunctions& table) {
        table.m_QxSHistoryReadRawTransactionHandleRequests = &handleRaw;
        table.m_QxSHistoryReadProcessedTransactionHandleRequests = &handleProcessed;
        table.m_QxSHistoryReadEventTransactionHandleRequests = &handleEvents;
        table.m_QxSSessionOnDeleteContinuationPoint = &onDeletePoint;
    }
    static void uninstall() {
        QxServerCallbackFunctions table = {};
        QxServerAdvise(&table);
        // The sink goes before reset(), so answers caused by releasing kept transactions no longer
        // reach record().
        FoundationStack::setServerResponseSink(nullptr);
        reset();
    }
    static void reset() {
        // A kept transaction's last release answers its call through record(): let go outside the lock.
        std::vector<KwCmnPointer<QxServerDataTransaction>> kept;
        {
            std::lock_guard<std::mutex> guard(mutex());
            // The swap empties the shared list under the lock but releases nothing yet; the
            // references now belong to the local vector.
            kept.swap(state().kept);
        }
        kept.clear();
        // The records are cleared only after the kept transactions are gone, so answers recorded
        // during their release are wiped as well.
        std::lock_guard<std::mutex> guard(mutex());
        state().records.clear();
        state().deferred = false;
        state().calls = 0;
        state().deletedPoints = 0;
    }
    static void setDeferred(bool deferred) { state().deferred = deferred; }
    static std::vector<ServerResponseRecord> records() {
        // The copy is made under the lock, so a test can walk the result while other threads go on
        // recording.
        std::lock_guard<std::mutex> guard(mutex());
        return state().records;
    }
    static std::vector<KwCmnPointer<QxServerDataTransaction>> kept() {
        std::lock_guard<std::mutex> guard(mutex());
        // The caller gets its own references; State holds on to its references until reset(), so
        // dropping this copy alone does not end a kept transaction.
        return state().kept;
    }
    static int calls() { return state().calls; }
    static int deletedPoints() { return state().deletedPoints; }

    // The value time of index i (0-based).
    static DateTimeStruct timeOf(unsigned int i) { return DateTimeStruct(cBase + (i + 1) * cSecond); }

    /* Reads one request page from the history (values with times from
     * start, up to limit); attaches a point resuming at the next time when
     * more remain. Completes the request. */
    static void readRawRequest(QxServerHistoryReadRawTransaction* transaction, QxServerHistoryReadRequest* request) {
        unsigned long long from = 0;
        // A false return means begin() has already completed the request, so it must not be
        // touched again here.
        if (!begin(request, from)) return;
        // Zero means that no continuation point was given: this is the first page, which begins at
        // the transaction's start time.
        if (from == 0) {
            DateTimeStruct start;
            transaction->getStartTime_API(&start);
            from = start.getValue();
        }
        // A limit of 0 means no limit, so the whole remainder goes into one page.
        const unsigned int limit = transaction->getMaxNumberOfValuesPerNode_API();
        std::vector<DataValueStruct> values;
        unsigned long long next = 0;
        for (unsigned int i = 0; i < cValues; ++i) {
            if (timeOf(i).getValue() < from) continue;
            // The page ends only when a further value is found. With limit 4 from base+1s, indexes
            // 0 to 3 are stored and index 4 sets next to base+5s; the next page keeps index 4,
            // because only times before from are skipped. With limit 10 the loop runs out first
            // and next stays 0, so no point is made for an empty page.
            if (limit != 0 && values.size() == limit) {
                next = timeOf(i).getValue();
                break;
            }
            DataValueStruct value;
            value.m_value.setInt32(static_cast<int>(i));
            value.m_sourceTimestamp = timeOf(i);
            values.push_back(value);
        }
        finish(request, next, [&values](QxServerHistoryReadRequest* r) {
            std::vector<const DataValueStruct*> pointers;
            // These addresses point into values, which is complete by now and outlives the call to
            // finish().
            for (const DataValueStruct& v : values) pointers.push_back(&v);
            static_cast<QxServerHistoryReadDataRequest*>(r)->setDataValues_API(
                static_cast<unsigned int>(pointers.size()), pointers.data());
        });
    }

private:
    struct State {
        std::vector<ServerResponseRecord> records;
        std::vector<KwCmnPointer<QxServerDataTransaction>> kept;
        bool deferred = false;
        // The counters are atomic because keep() and onDeletePoint() raise them without taking the
        // mutex.
        std::atomic<int> calls{0};
        std::atomic<int> deletedPoints{0};
    };
    static State& state() {
        // A function-local static gives one instance to all sources that include this header and
        // is initialised on first use, even when threads race for it.
        static State s;
        return s;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static void record(const ServerResponseRecord& response) {
        std::lock_guard<std::mutex> guard(mutex());
        state().records.push_back(response);
    }
    static void onDeletePoint(void*, unsigned int, void*) { ++state().deletedPoints; }
    static bool keep(QxServerDataTransaction* transaction) {
        // Counted before the deferred check, so calls() includes both kept and directly served
        // transactions.
        ++state().calls;
        if (!state().deferred) return false;
        std::lock_guard<std::mutex> guard(mutex());
        // The stored pointer holds a reference, which keeps the transaction alive after the
        // callback has returned. On true the handler must leave the requests alone.
        state().kept.push_back(transaction);
        return true;
    }

    // False (and the request completed) when the adapter's checks failed; from: the resume time or 0.
    static bool begin(QxServerHistoryReadRequest* request, unsigned long long& from) {
        from = 0;
        if (QxStatusIsBad(request->getStatusCode_API())) {
            // A request that failed its checks still has to be completed, with the bad status it
            // already carries.
            request->complete_API();
            return false;
        }
        KwCmnPointer<QxServerHistoryReadContinuationPoint> point = request->getContinuationPoint();
        if (!point.isNull()) {
            DateTimeStruct resume;
            // A point whose context does not read back as a time cannot be resumed, so the request
            // fails instead of restarting from the beginning.
            if (QxStatusIsBad(point->getContextAsTimestamp_API(&resume))) {
                request->setStatusCode_API(QxStatus(OpcUa_BadContinuationPointInvalid));
                request->complete_API();
                return false;
            }
            from = resume.getValue();
        }
        return true;
    }
    /* Puts the page in, and resumes at next (0: the read is done, a point in
     * use is deleted); completes the request. */
    template <class Fill>
    static void finish(QxServerHistoryReadRequest* request, unsigned long long next, Fill fill) {
        // The page is stored before any point is handled and long before completion, since the
        // request must not be changed once completed.
        fill(request);
        if (next != 0) {
            KwCmnPointer<QxServerHistoryReadContinuationPoint> point = request->getContinuationPoint();
            if (point.isNull()) {
                QxServerHistoryReadContinuationPoint* made = nullptr;
                if (!QxStatusIsBad(request->createContinuationPoint_API(&made))) {
                    const DateTimeStruct resume(next);
                    // The resume time is set before the point is attached to the request.
                    made->setContextFromTimestamp_API(&resume);
                    if (QxStatusIsBad(request->setContinuationPoint_API(made)))
                        request->setStatusCode_API(QxStatus(OpcUa_BadNoContinuationPoints));
                    // Drops the reference obtained from createContinuationPoint_API, whether or
                    // not attaching succeeded.
                    made->release();
                }
            } else {
                const DateTimeStruct resume(next);
                // A follow-up page moves the point already in use forward instead of creating
                // another one.
                point->setContextFromTimestamp_API(&resume);
            }
        } else if (request->hasContinuationPoint_API()) {
            request->deleteContinuationPoint_API();
        }
        request->complete_API();
    }

    template <class Transaction, class Handle>
    static void each(Transaction* transaction, Handle handle) {
        unsigned int count = 0;
        QxServerHistoryReadRequest** requests = nullptr;
        transaction->getRequests_API(&count, &requests);
        for (unsigned int i = 0; i < count; ++i) {
            handle(requests[i]);
            // Each request from getRequests_API carries a reference that is released here; the
            // array itself is freed separately after the loop. A handler therefore only borrows
            // the request.
            requests[i]->release();
        }
        QxFreeMemory(requests);
    }

    static unsigned int handleRaw(void* handle) {
        QxServerHistoryReadRawTransaction* transaction = static_cast<QxServerHistoryReadRawTransaction*>(handle);
        if (keep(transaction)) return OpcUa_Good;
        each(transaction, [transaction](QxServerHistoryReadRequest* r) { readRawRequest(transaction, r); });
        return OpcUa_Good;
    }

    static unsigned int handleProcessed(void* handle) {
        auto* transaction = static_cast<QxServerHistoryReadProcessedTransaction*>(handle);
        if (keep(transaction)) return OpcUa_Good;
        each(transaction, [transaction](QxServerHistoryReadRequest* request) {
            unsigned long long from = 0;
            if (!begin(request, from)) return;
            DateTimeStruct start, end;
            transaction->getStartTime_API(&start);
            transaction->getEndTime_API(&end);
            if (from == 0) from = start.getValue();
            // The interval arrives in milliseconds and one millisecond is 10000 ticks: 1000 ms
            // becomes 10000000, equal to cSecond.
            const unsigned long long interval =
                static_cast<unsigned long long>(transaction->getProcessingInterval_API() * 10000.0);
            std::vector<DataValueStruct> values;
            unsigned long long next = 0;
            // An interval of 0 would never advance t, so it skips the loop and gives an empty
            // result.
            for (unsigned long long t = from; interval != 0 && t < end.getValue(); t += interval) {
                // With start base+1s, end base+7s and an interval of 2 s, the first page holds the
                // averages 0.5 and 2.5 and next becomes base+5s. The second page holds 4.5 and
                // leaves next at 0, which ends the read.
                if (values.size() == cPageOfIntervals) {
                    next = t;
                    break;
                }
                double sum = 0;
                unsigned int n = 0;
                for (unsigned int i = 0; i < cValues; ++i)
                    if (timeOf(i).getValue() >= t && timeOf(i).getValue() < t + interval) {
                        sum += i;
                        ++n;
                    }
                DataValueStruct value;
                // An interval without values still yields an entry, with a bad status instead of a
                // value, and it counts towards the page. This also avoids dividing by zero.
                if (n != 0) value.m_value.setDouble(sum / n);
                else value.m_statusCode = QxStatus(OpcUa_BadNoData);
                // Each result is stamped with the beginning of its interval, not its end.
                value.m_sourceTimestamp = DateTimeStruct(t);
                values.push_back(value);
            }
            finish(request, next, [&values](QxServerHistoryReadRequest* r) {
                std::vector<const DataValueStruct*> pointers;
                for (const DataValueStruct& v : values) pointers.push_back(&v);
                static_cast<QxServerHistoryReadDataRequest*>(r)->setDataValues_API(
                    static_cast<unsigned int>(pointers.size()), pointers.data());
            });
        });
        return OpcUa_Good;
    }

    static unsigned int handleEvents(void* handle) {
        auto* transaction = static_cast<QxServerHistoryReadEventTransaction*>(handle);
        if (keep(transaction)) return OpcUa_Good;
        each(transaction, [transaction](QxServerHistoryReadRequest* request) {
            unsigned long long from = 0;
            if (!begin(request, from)) return;
            if (from == 0) {
                DateTimeStruct start;
                transaction->getStartTime_API(&start);
                from = start.getValue();
            }
            const unsigned int limit = transaction->getMaxNumberOfValuesPerNode_API();
            std::vector<HistoryEventFieldListStruct> events;
            unsigned long long next = 0;
            for (unsigned int i = 0; i < cValues; ++i) {
                if (timeOf(i).getValue() < from) continue;
                // Paging works as for raw values: the first event that no longer fits supplies the
                // resume time.
                if (limit != 0 && events.size() == limit) {
                    next = timeOf(i).getValue();
                    break;
                }
                ValueStruct field;
                field.setInt32(static_cast<int>(i));
                HistoryEventFieldListStruct list;
                list.m_eventFields = RecordList::Allocate<ValueStruct>(1);
                if (list.m_eventFields == nullptr) continue;
                // The count is set only once the array exists, so the list never claims a field it
                // has no storage for.
                list.m_noOfEventFields = 1;
                list.m_eventFields[0] = field;
                events.push_back(list);
            }
            finish(request, next, [&events](QxServerHistoryReadRequest* r) {
                std::vector<const HistoryEventFieldListStruct*> pointers;
                // As with data values, only pointers are handed over, so events must stay
                // unchanged until finish() returns.
                for (const HistoryEventFieldListStruct& e : events) pointers.push_back(&e);
                static_cast<QxServerHistoryReadEventRequest*>(r)->setEvents_API(
                    static_cast<unsigned int>(pointers.size()), pointers.data());
            });
        });
        return OpcUa_Good;
    }
};

#endif
