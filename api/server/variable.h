/* The public variable node: the twin of a core variable, and the base of the
 * library's variable classes. */
#ifndef VELQUIN_SERVER_VARIABLE_H_
#define VELQUIN_SERVER_VARIABLE_H_

#include "basenode.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class IDataValue;

namespace Server {

class HistoryReadProcessedRequest;
class HistoryReadProcessedTransaction;
class HistoryReadRawRequest;
class HistoryReadRawTransaction;

class OSTRIK_EXPORT Variable : public BaseNode {
public:
    // The twin of the core variable handle.
    explicit Variable(void* handle);
    // The handle alone, for subclasses that make their core variable themselves.
    explicit Variable(bool);
    ~Variable() override;

    /* One raw HistoryRead request of this variable; it must be completed.
     * Default: the library keeps no history, so the request is completed
     * with GoodNoData; answers Good. */
    virtual tagEnumStatusCode handleHistoryReadRawRequest(HistoryReadRawTransaction* transaction,
                                                          HistoryReadRawRequest* request);
    /* One processed HistoryRead request; it must be completed. Default: a
     * null start or end time of the call is BadInvalidArgument, else
     * BadAggregateNotSupported (no aggregate is computed here); answers Good. */
    virtual tagEnumStatusCode handleHistoryReadProcessedRequest(HistoryReadProcessedTransaction* transaction,
                                                                HistoryReadProcessedRequest* request);
    /* The variable's Value was written (only while its value-change callback
     * is switched on); dataValue is a view valid during the call. Runs on the
     * writing thread, under no lock of the library. Does nothing. */
    virtual void onDataValueChanged(const IDataValue* dataValue);
};

}  // namespace Server
}  // namespace Velquin

#endif
