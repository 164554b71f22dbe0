/* A Variable node as far as access rights see it: its AccessLevel attribute
 * and the key of the access group whose bytes give each user group its user
 * access level (0: no group). Both are plain values that the node's owner
 * sets while it builds the node. */
#ifndef QXSERVERVARIABLE_H_
#define QXSERVERVARIABLE_H_

#include "core/server/qxserverbasenode.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxServerVariable : public QxServerBaseNode {
public:
    static constexpr unsigned int cNodeClass = 2;

    // CurrentRead and no access group, as a new variable has them.
    QxServerVariable() : QxServerBaseNode(cNodeClass), m_accessLevel(1), m_accessGroupKey(0) {}
    ~QxServerVariable() override;

    // Bits as the OPC UA AccessLevel attribute: 1 CurrentRead, 2 CurrentWrite, 4 HistoryRead, ...
    unsigned char getAccessLevel_API() const { return m_accessLevel; }
    void setAccessLevel_API(unsigned char accessLevel) { m_accessLevel = accessLevel; }
    unsigned short getAccessGroupKey_API() const { return m_accessGroupKey; }
    void setAccessGroupKey_API(unsigned short key) { m_accessGroupKey = key; }

private:
    unsigned char m_accessLevel;
    unsigned short m_accessGroupKey;
};

#endif
