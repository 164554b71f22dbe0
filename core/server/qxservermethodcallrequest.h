/* One request of a Call service transaction, as far as method nodes need it:
 * its result status and its completion. The transaction that sends the Call
 * response once every request is complete belongs to the service layer; this
 * record keeps what it was told. */
#ifndef QXSERVERMETHODCALLREQUEST_H_
#define QXSERVERMETHODCALLREQUEST_H_

#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class OSTRIK_EXPORT QxServerMethodCallRequest : public Refcounted {
public:
    QxServerMethodCallRequest();
    ~QxServerMethodCallRequest() override;

    virtual void setStatusCode_API(tagEnumStatusCode status) { m_statusCode = status; }
    virtual void complete_API() { ++m_completionCount; }

    tagEnumStatusCode getStatusCode() const { return m_statusCode; }
    bool isCompleted() const { return m_completionCount != 0; }
    unsigned int getCompletionCount() const { return m_completionCount; }

private:
    tagEnumStatusCode m_statusCode;
    unsigned int m_completionCount;
};

#endif
