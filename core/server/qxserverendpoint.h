/* A server endpoint as the application's registries see it: a core object
 * with a public twin, keyed in the application's open endpoint map by the
 * protocol stack's endpoint handle. What exists of it so far is that handle,
 * its URL, the open state and the open and close operations with their
 * bookkeeping in the application; the listener, the security settings and
 * the sessions arrive with the server's session layer. */
#ifndef QXSERVERENDPOINT_H_
#define QXSERVERENDPOINT_H_

#include <string>

#include "core/application/ApiObject.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT QxServerEndpoint : public ApiObject {
public:
    // Closed; the handle is this object's own address until the stack gives one.
    QxServerEndpoint();
    ~QxServerEndpoint() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    // The stack's endpoint handle: the key of the application's open endpoint map.
    void* getEndpointHandle() const;
    void setEndpointHandle(void* handle);

    /* The URL the endpoint listens on. While open: BadInvalidState and no
     * change; otherwise stored (null as empty), Good. */
    tagEnumStatusCode setUrl_API(const char* url);
    // A copy of the URL, so that a later change cannot pull the text away from a reader.
    std::string getUrl_API();

    /* Opens the endpoint: BadInvalidState unless the application is started;
     * otherwise enters it into the application's open endpoint map and
     * answers that status (the endpoint stays closed when it is refused). */
    virtual tagEnumStatusCode open_API();
    // Closes the endpoint and takes it out of the open endpoint map.
    virtual void close();
    // close(); Good.
    virtual tagEnumStatusCode close_API();
    virtual bool getIsOpen_API();

private:
    mutable NaltoUtil::Sync m_lock;  // the handle, the URL and the open state
    void* m_endpointHandle;
    std::string m_url;
    bool m_isOpen;
};

#endif
