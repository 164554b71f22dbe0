/* The events by which the address space tells clients that its structure or
 * the meaning of its nodes changed (GeneralModelChangeEvent and
 * SemanticChangeEvent, both reported at the Server object), and the work
 * items that build and report them on "Qx:Global Worker Thread", so that the
 * thread that changed the address space only queues a small record. */
#ifndef QXSERVERCHANGEEVENTS_H_
#define QXSERVERCHANGEEVENTS_H_

#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbaseeventnotification.h"
#include "core/types/servicestructs.h"
#include "nalto_workitem.h"

class OSTRIK_EXPORT QxServerModelChangeEvent : public QxServerBaseEventNotification {
public:
    // A GeneralModelChangeEvent (ns=0;i=2133) with the default fields.
    QxServerModelChangeEvent();
    // For a public twin: no event type is set.
    explicit QxServerModelChangeEvent(void* twin) : QxServerBaseEventNotification(twin) {}

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerModelChangeEvent; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerModelChangeEvent || QxServerBaseEventNotification::isOfType(type);
    }

    /* Source fields from the Server object or a View, Time and ReceiveTime
     * now, an empty Message, Severity 1 and the Changes in map order.
     * BadInvalidArgument for a null or other source, BadNothingToDo for an
     * empty map. */
    virtual tagEnumStatusCode setModelChangeInformation(const QxServerBaseNode* source,
                                                        const QxModelChangeMap& changes);
};

class OSTRIK_EXPORT QxServerSemanticChangeEvent : public QxServerBaseEventNotification {
public:
    // A SemanticChangeEvent (ns=0;i=2738) with the default fields.
    QxServerSemanticChangeEvent();
    explicit QxServerSemanticChangeEvent(void* twin) : QxServerBaseEventNotification(twin) {}

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerSemanticChangeEvent; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerSemanticChangeEvent || QxServerBaseEventNotification::isOfType(type);
    }

    /* As the model change's, with one Changes entry per node, its type
     * definition read now; BadInvalidArgument for a null node in the list. */
    virtual tagEnumStatusCode setSemanticChangeInformation(const QxServerBaseNode* source,
                                                           const std::vector<KwCmnPointer<QxServerBaseNode>>& nodes);
};

/* The node-less notifications of a condition refresh: RefreshStart
 * (i=2787) and RefreshEnd (i=2788) frame the retained conditions that a
 * refresh delivers, and an event monitored item queues a RefreshRequired
 * (i=2789) when its queue overflowed, so that the client knows it lost
 * events. The core constructor builds the whole notification: the event
 * type, Time and ReceiveTime now, the message, Severity 1 and a 4-byte
 * EventId drawn from the conditions' number sequence under the lifetime
 * lock. The notification is never entered in the event registry, so its
 * EventId names nothing there. */
#define QX_SERVER_REFRESH_EVENT(Name, Code)                                                    \
    class OSTRIK_EXPORT Name : public QxServerBaseEventNotification {                          \
    public:                                                                                    \
        Name();                                                                                \
        /* For a public twin: the base only, no fields. */                                     \
        explicit Name(void* twin) : QxServerBaseEventNotification(twin) {}                     \
        tagEnumApiClassType getApiObjectType() const override { return Code; }                \
        bool isOfType(tagEnumApiClassType type) const override {                               \
            return type == Code || QxServerBaseEventNotification::isOfType(type);              \
        }                                                                                      \
    };
QX_SERVER_REFRESH_EVENT(QxServerRefreshStartEvent, ApiClassType_ServerRefreshStartEvent)
QX_SERVER_REFRESH_EVENT(QxServerRefreshEndEvent, ApiClassType_ServerRefreshEndEvent)
QX_SERVER_REFRESH_EVENT(QxServerRefreshRequiredEvent, ApiClassType_ServerRefreshRequiredEvent)
#undef QX_SERVER_REFRESH_EVENT

class OSTRIK_EXPORT QxServerReportModelChangeEventWorkItem : public NaltoUtil::WorkItem {
public:
    // The number in the timing record.
    static constexpr unsigned int cNumber = 50;

    QxServerReportModelChangeEventWorkItem(KwCmnPointer<QxServerBaseNode> server, const QxModelChangeMap& changes,
                                           const LocalizedTextStruct* message, unsigned short severity);
    ~QxServerReportModelChangeEventWorkItem() override;
    /* Hands the changed nodes to the application (to advance their
     * NodeVersion), then reports the event at the Server object. */
    void execute() override;

private:
    KwCmnPointer<QxServerBaseNode> m_server;
    QxModelChangeMap m_changes;
    LocalizedTextStruct m_message;
    unsigned short m_severity;
};

class OSTRIK_EXPORT QxServerReportSemanticChangeEventWorkItem : public NaltoUtil::WorkItem {
public:
    static constexpr unsigned int cNumber = 51;

    QxServerReportSemanticChangeEventWorkItem(KwCmnPointer<QxServerBaseNode> server,
                                              KwCmnPointer<QxServerBaseNode> node);
    ~QxServerReportSemanticChangeEventWorkItem() override;
    void execute() override;

private:
    KwCmnPointer<QxServerBaseNode> m_server;
    std::vector<KwCmnPointer<QxServerBaseNode>> m_nodes;
};

// The timing record of a change work item: Warning above 499 ms, else Info.
OSTRIK_EXPORT void QxLogWorkItemDuration(const char* source, unsigned int number, uint32_t startTick);

#endif
