/* A content filter target that stands for an application's own event
 * object: the evaluator's two questions go up through the server callback
 * table with the application's handle first. Built on the stack for one
 * evaluation; owns nothing. */
#ifndef QXCONTENTFILTERTARGETAPIPROXY_H_
#define QXCONTENTFILTERTARGETAPIPROXY_H_

#include "core/server/iqueryfiltertarget.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxContentFilterTargetApiProxy : public IContentFilterTarget {
public:
    explicit QxContentFilterTargetApiProxy(void* handle) : m_handle(handle) {}
    ~QxContentFilterTargetApiProxy() override {}

    // The callback's status unchanged; BadInternalError (logged) when its slot is empty.
    tagEnumStatusCode getTypeDefinitionId(NodeIdStruct* typeId) const override;
    tagEnumStatusCode getAttributeValue(const QualifiedNameStruct* names, unsigned int count,
                                        tagEnumAttributeId attributeId, ValueStruct* value) const override;

private:
    void* m_handle;
};

#endif
