/* The View node class: the ContainsNoLoops and EventNotifier attributes. No
 * event monitored item is registered at a view; its EventNotifier is an
 * attribute only. */
#ifndef QXSERVERVIEW_H_
#define QXSERVERVIEW_H_

#include <atomic>

#include "core/server/qxserverbasenode.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxServerView : public QxServerBaseNode {
public:
    static constexpr unsigned int cNodeClass = 128;

    QxServerView();
    explicit QxServerView(void* twin);
    ~QxServerView() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerView; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerView; }
    unsigned int getNodeClass_API() const override { return cNodeClass; }

    tagEnumStatusCode getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) override;
    bool hasAttribute_API(tagEnumAttributeId attributeId) override;
    tagEnumStatusCode setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value, bool flag) override;

    virtual unsigned char getEventNotifier_API() const { return m_eventNotifier; }
    virtual tagEnumStatusCode setEventNotifier_API(unsigned char eventNotifier);
    virtual bool getContainsNoLoops_API() const { return m_containsNoLoops; }
    virtual tagEnumStatusCode setContainsNoLoops_API(bool containsNoLoops);

private:
    // Set by the application, read by a Read without a lock.
    std::atomic<unsigned char> m_eventNotifier;
    std::atomic<bool> m_containsNoLoops;
};

#endif
