/* The standard methods of a condition: Enable, Disable, AddComment and
 * ConditionRefresh. The default handling of a method call transaction calls
 * handleExecuteRequest of the called method node; these classes check the
 * call, change the condition, set the call's status, complete the request
 * and, while the application's audit switch is on, raise the matching audit
 * event. A failed check is the call's status, never the transaction's:
 * Enable, Disable and AddComment always answer Good. An application that
 * wants other behaviour overrides handleExecuteRequest. */
#ifndef VELQUIN_SERVER_CONDITIONMETHODS_H_
#define VELQUIN_SERVER_CONDITIONMETHODS_H_

#include "condition.h"
#include "method.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

// Enables the condition named by the call's ObjectId; takes no argument.
class OSTRIK_EXPORT ConditionEnable : public Method {
public:
    ConditionEnable();
    explicit ConditionEnable(void* handle);
    explicit ConditionEnable(bool);
    ~ConditionEnable() override;
    static ObjectPointer<ConditionEnable> create();

    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction* transaction, MethodCallRequest* request) override;
};

// Disables the condition named by the call's ObjectId; takes no argument.
class OSTRIK_EXPORT ConditionDisable : public Method {
public:
    ConditionDisable();
    explicit ConditionDisable(void* handle);
    explicit ConditionDisable(bool);
    ~ConditionDisable() override;
    static ObjectPointer<ConditionDisable> create();

    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction* transaction, MethodCallRequest* request) override;
};

/* Writes the comment (LocalizedText) and the caller's user into the
 * condition that carries the EventId (ByteString) and reports it. */
class OSTRIK_EXPORT ConditionAddComment : public Method {
public:
    ConditionAddComment();
    explicit ConditionAddComment(void* handle);
    explicit ConditionAddComment(bool);
    ~ConditionAddComment() override;
    static ObjectPointer<ConditionAddComment> create();

    // doRequest.
    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction* transaction, MethodCallRequest* request) override;
    // The default handling, for an override that still wants it.
    tagEnumStatusCode doRequest(MethodCallTransaction* transaction, MethodCallRequest* request);
};

/* Hands the call to the library, which refreshes the named subscription
 * (RefreshStart, every retained condition, RefreshEnd) as a work item on
 * the global worker thread and completes the request there. */
class OSTRIK_EXPORT ConditionRefresh : public Method {
public:
    ConditionRefresh();
    explicit ConditionRefresh(void* handle);
    explicit ConditionRefresh(bool);
    ~ConditionRefresh() override;
    static ObjectPointer<ConditionRefresh> create();

    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction* transaction, MethodCallRequest* request) override;
};

/* Acknowledges the condition (or branch) that carries the EventId
 * (ByteString) with the Comment (LocalizedText): refuses a disabled
 * condition and a repeated acknowledgement, sets AckedState, writes the
 * caller's user and the comment, then calls onAcknowledge. When the comment
 * cannot be written nothing of the acknowledgement stays: AckedState and the
 * user go back and the write's failure is the call's status, so that a retry
 * can succeed. */
class OSTRIK_EXPORT AcknowledgeableConditionAcknowledge : public Method {
public:
    AcknowledgeableConditionAcknowledge();
    explicit AcknowledgeableConditionAcknowledge(void* handle);
    explicit AcknowledgeableConditionAcknowledge(bool);
    ~AcknowledgeableConditionAcknowledge() override;
    static ObjectPointer<AcknowledgeableConditionAcknowledge> create();

    // doRequest.
    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction* transaction, MethodCallRequest* request) override;
    // The default handling, for an override that still wants it; always Good.
    tagEnumStatusCode doRequest(MethodCallTransaction* transaction, MethodCallRequest* request);
};

/* Acknowledge's handling for ConfirmedState and onConfirm; the condition
 * need not be acknowledged first. Without ConfirmedState: BadInternalError. */
class OSTRIK_EXPORT AcknowledgeableConditionConfirm : public Method {
public:
    AcknowledgeableConditionConfirm();
    explicit AcknowledgeableConditionConfirm(void* handle);
    explicit AcknowledgeableConditionConfirm(bool);
    ~AcknowledgeableConditionConfirm() override;
    static ObjectPointer<AcknowledgeableConditionConfirm> create();

    // doRequest.
    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction* transaction, MethodCallRequest* request) override;
    // The default handling, for an override that still wants it; always Good.
    tagEnumStatusCode doRequest(MethodCallTransaction* transaction, MethodCallRequest* request);
};

}  // namespace Server
}  // namespace Velquin

#endif
