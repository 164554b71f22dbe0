/* A redundant client session: one logical session over a set of redundant
 * servers. What exists of it so far is what the application's registry needs:
 * the target state, the disconnect and the release of its per-server parts.
 * The member sessions, their processors and the switchover arrive with the
 * client's redundancy. */
#ifndef QXCLIENTREDUNDANTSESSION_H_
#define QXCLIENTREDUNDANTSESSION_H_

#include <string>
#include <vector>

#include "core/application/ApiObject.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT QxClientRedundantSession : public ApiObject {
public:
    enum : unsigned int { SessionStateDisconnected = 0, SessionStateConnected = 1 };

    QxClientRedundantSession();
    ~QxClientRedundantSession() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    // 1 (Connected) after a connect request, 0 after a disconnect request.
    virtual unsigned int getTargetState_API();
    void setTargetState(unsigned int state);
    // Asks for the disconnected state; Good.
    virtual tagEnumStatusCode disconnect_API();
    // Stops the per-server processors and releases the per-server sessions.
    virtual void clear();
    // The locales asked of the servers; at first the application's preferred locales.
    std::vector<std::string> getPreferredLocales();

private:
    NaltoUtil::Sync m_lock;  // the target state
    unsigned int m_targetState;
    std::vector<std::string> m_preferredLocales;
};

#endif
