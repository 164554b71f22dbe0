/* The six client callback tables of the object interface and their 38
 * up-calls. Each up-call finds the public twin of the core object it is
 * called with (QxGetApiHandle; the Creator makes no client objects, so a
 * core object that the application did not make through a public class has
 * none), turns the core's records into value objects, calls one virtual
 * operation of the twin and releases what it built and the twin.
 *
 * Records handed up in arrays (read values, method call results, browse
 * results, data change values, service levels, and the others) are taken
 * over: every record of the array is left empty when the up-call returns,
 * whether it was delivered, skipped (an item without twin, a value beyond
 * the item count) or dropped (no twin, a failure), so that whatever the
 * core does with the array afterwards releases nothing twice and leaks
 * nothing. A count without its array is taken as 0; a data change or event
 * delivers at most the smaller of its item and value counts.
 *
 * No lock of the library is held while the application's operation runs,
 * nor while a twin is looked up (a look-up may reach the application's
 * Creator). An exception thrown by the application's operation is caught
 * here, logged at Error level (group Api) and the callback is dropped: it
 * never reaches the core's work-item or dispatcher thread. */
#ifndef VELQUIN_CLIENTUPCALLS_H_
#define VELQUIN_CLIENTUPCALLS_H_

#include "ostrik_export.h"
#include "qx_types.h"

class QxClientSession;
class QxClientSubscription;
class QxClientMonitoredItem;
class DataValueStruct;
class HistoryReadResultStruct;
class QueryDataSetStruct;
class ByteStringStruct;
class ParsingResultStruct;
class ContentFilterResultStruct;
class CallMethodResultStruct;
class BrowseResultStruct;
class EventFieldListStruct;

OSTRIK_BEGIN_EXTERN_C

/* Fills the six tables in slot order and hands them to QxClientAdvise as
 * session, subscription, monitored item, redundant session, redundant
 * subscription, redundant monitored item; answers what it answers (0).
 * Calling it again stores the same pointers again. */
OSTRIK_EXPORT unsigned int globals_client_advise(void);

// ---- Session table (12 slots, in this order).
OSTRIK_EXPORT void _QxCSessionItemOnError(QxClientSession* session, tagEnumStatusCode status);
OSTRIK_EXPORT void _QxCSessionOnStatusChange(QxClientSession* session, bool connected);
OSTRIK_EXPORT void _QxCSessionOnReadComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                             unsigned int count, DataValueStruct* values);
OSTRIK_EXPORT void _QxCSessionOnHistoryReadRawComplete(QxClientSession* session, void* context,
                                                       tagEnumStatusCode status, unsigned int count,
                                                       HistoryReadResultStruct* results);
OSTRIK_EXPORT void _QxCSessionOnHistoryReadProcessedComplete(QxClientSession* session, void* context,
                                                             tagEnumStatusCode status, unsigned int count,
                                                             HistoryReadResultStruct* results);
OSTRIK_EXPORT void _QxCSessionOnQueryFirstComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                                   unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                                   ByteStringStruct* continuationPoint,
                                                   unsigned int parsingResultCount,
                                                   ParsingResultStruct* parsingResults,
                                                   ContentFilterResultStruct* filterResult);
OSTRIK_EXPORT void _QxCSessionOnQueryNextComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                                  unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                                  ByteStringStruct* continuationPoint);
OSTRIK_EXPORT void _QxCSessionOnWriteComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                              unsigned int count, tagEnumStatusCode* results);
OSTRIK_EXPORT void _QxCSessionOnCallMethodsComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                                    unsigned int count, CallMethodResultStruct* results);
OSTRIK_EXPORT void _QxCSessionOnBrowseComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                               unsigned int count, BrowseResultStruct* results);
OSTRIK_EXPORT void _QxCSessionOnBrowseNextComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                                   unsigned int count, BrowseResultStruct* results);
OSTRIK_EXPORT void _QxCSessionOnHistoryReadEventComplete(QxClientSession* session, void* context,
                                                         tagEnumStatusCode status, unsigned int count,
                                                         HistoryReadResultStruct* results);

// ---- Subscription table (4 slots).
OSTRIK_EXPORT void _QxCSubscriptionOnDataChange(QxClientSubscription* subscription, unsigned int itemCount,
                                                QxClientMonitoredItem** items, unsigned int valueCount,
                                                DataValueStruct* values);
OSTRIK_EXPORT void _QxCSubscriptionOnEventsReceived(QxClientSubscription* subscription, unsigned int itemCount,
                                                    QxClientMonitoredItem** items, unsigned int listCount,
                                                    EventFieldListStruct* lists);
OSTRIK_EXPORT void _QxCSubscriptionOnError(QxClientSubscription* subscription, tagEnumStatusCode status);
OSTRIK_EXPORT void _QxCSubscriptionOnStatusChange(QxClientSubscription* subscription, bool connected);

// ---- Monitored item table (2 slots).
OSTRIK_EXPORT void _QxCMonitoredItemOnError(QxClientMonitoredItem* item, tagEnumStatusCode status);
OSTRIK_EXPORT void _QxCMonitoredItemOnStatusChange(QxClientMonitoredItem* item, bool connected);

/* ---- Redundant session table (14 slots). The core object is the core
 * redundant session (QxClientRedundantSession*); the last argument is the
 * index of the server concerned (slot 12: the current primary, slot 13:
 * the primary after the switchover). */
OSTRIK_EXPORT void _QxCRedundantSessionOnError(void* session, unsigned int status, unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSessionOnStatusChange(void* session, bool connected, unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSessionOnReadComplete(void* session, void* context, unsigned int status,
                                                      unsigned int count, DataValueStruct* values,
                                                      unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSessionOnHistoryReadRawComplete(void* session, void* context, unsigned int status,
                                                                unsigned int count, HistoryReadResultStruct* results,
                                                                unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSessionOnHistoryReadProcessedComplete(void* session, void* context,
                                                                      unsigned int status, unsigned int count,
                                                                      HistoryReadResultStruct* results,
                                                                      unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSessionOnQueryFirstComplete(void* session, void* context, unsigned int status,
                                                            unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                                            ByteStringStruct* continuationPoint,
                                                            unsigned int parsingResultCount,
                                                            ParsingResultStruct* parsingResults,
                                                            ContentFilterResultStruct* filterResult,
                                                            unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSessionOnQueryNextComplete(void* session, void* context, unsigned int status,
                                                           unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                                           ByteStringStruct* continuationPoint,
                                                           unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSessionOnWriteComplete(void* session, void* context, unsigned int status,
                                                       unsigned int count, unsigned int* results,
                                                       unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSessionOnCallMethodsComplete(void* session, void* context, unsigned int status,
                                                             unsigned int count, CallMethodResultStruct* results,
                                                             unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSessionOnBrowseComplete(void* session, void* context, unsigned int status,
                                                        unsigned int count, BrowseResultStruct* results,
                                                        unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSessionOnBrowseNextComplete(void* session, void* context, unsigned int status,
                                                            unsigned int count, BrowseResultStruct* results,
                                                            unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSessionOnHistoryReadEventComplete(void* session, void* context, unsigned int status,
                                                                  unsigned int count,
                                                                  HistoryReadResultStruct* results,
                                                                  unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSessionOnServiceLevelChanged(void* session, unsigned int count,
                                                             DataValueStruct* serviceLevels,
                                                             unsigned int primaryIndex);
// flags: one byte per server, not 0 when its member session is connected.
OSTRIK_EXPORT void _QxCRedundantSessionOnSwitchoverComplete(void* session, void* context, unsigned int status,
                                                            unsigned int count, bool* flags,
                                                            unsigned int primaryIndex);

/* ---- Redundant subscription table (4 slots): the core redundant
 * subscription, its core redundant items (QxClientRedundantMonitoredItem*),
 * the server index last. */
OSTRIK_EXPORT void _QxCRedundantSubscriptionOnDataChange(void* subscription, unsigned int itemCount, void** items,
                                                         unsigned int valueCount, DataValueStruct* values,
                                                         unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSubscriptionOnEventsReceived(void* subscription, unsigned int itemCount, void** items,
                                                             unsigned int listCount, EventFieldListStruct* lists,
                                                             unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSubscriptionOnError(void* subscription, unsigned int status,
                                                    unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantSubscriptionOnStatusChange(void* subscription, bool connected,
                                                           unsigned int serverIndex);

// ---- Redundant monitored item table (2 slots): the core redundant item, the server index last.
OSTRIK_EXPORT void _QxCRedundantMonitoredItemOnError(void* item, unsigned int status, unsigned int serverIndex);
OSTRIK_EXPORT void _QxCRedundantMonitoredItemOnStatusChange(void* item, bool connected, unsigned int serverIndex);

OSTRIK_END_EXTERN_C

#endif
