/* The Method node class: the Executable attribute, the key of the access
 * group whose bytes give each user group the right to call the method (bit 7;
 * key 0: no group) and the method's own answer to a call that reaches it,
 * BadNotImplemented, which the methods the server serves override.
 * UserExecutable read as an attribute answers Executable; the right of one
 * user group is getUserExecutable_API. */
#ifndef QXSERVERMETHOD_H_
#define QXSERVERMETHOD_H_

#include <atomic>

#include "core/server/qxserverbasenode.h"
#include "ostrik_export.h"

class QxServerMethodCallRequest;
class QxServerMethodCallTransaction;

class OSTRIK_EXPORT QxServerMethod : public QxServerBaseNode {
public:
    static constexpr unsigned int cNodeClass = 4;

    // Executable and no access group.
    QxServerMethod();
    explicit QxServerMethod(void* twin);
    ~QxServerMethod() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerMethod; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerMethod; }
    unsigned int getNodeClass_API() const override { return cNodeClass; }

    // Executable (21) and UserExecutable (22) both as Boolean Executable.
    tagEnumStatusCode getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) override;
    bool hasAttribute_API(tagEnumAttributeId attributeId) override;
    // Executable takes a scalar Boolean; UserExecutable is not writable.
    tagEnumStatusCode setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value, bool flag) override;
    tagEnumStatusCode isAttributeWritable(tagEnumAttributeId attributeId, unsigned int mask) override;
    // Executable and the names from a Method source; BadInvalidArgument for others. The key is not copied.
    tagEnumStatusCode initializeAttributeValues(QxServerBaseNode* source) override;

    virtual bool getExecutable_API() const { return m_executable; }
    // Stores the flag and tells the data-change items. Good.
    virtual tagEnumStatusCode setExecutable_API(bool executable);
    virtual unsigned short getAccessGroupKey_API() const { return m_accessGroupKey; }
    // Stores the low 16 bits. Good.
    virtual tagEnumStatusCode setAccessGroupKey_API(unsigned int key);
    /* Executable without an access group; otherwise bit 7 of the user
     * group's byte in the group (false when the lookup fails). */
    virtual bool getUserExecutable_API(unsigned int userGroupIndex);
    // Completes the request with BadNotImplemented and answers that.
    virtual tagEnumStatusCode executeRequest_API(QxServerMethodCallTransaction* transaction,
                                                 QxServerMethodCallRequest* request);

private:
    // Both read by service threads (a Read, a Call's check) while the application sets them.
    std::atomic<unsigned short> m_accessGroupKey;
    std::atomic<bool> m_executable;
};

#endif
