/* A Method node as far as execute rights see it: its Executable attribute and
 * the key of the access group whose bytes give each user group the right to
 * call it (bit 7; key 0: no group). */
#ifndef QXSERVERMETHOD_H_
#define QXSERVERMETHOD_H_

#include "core/server/qxserverbasenode.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxServerMethod : public QxServerBaseNode {
public:
    static constexpr unsigned int cNodeClass = 4;

    // Executable and no access group.
    QxServerMethod() : QxServerBaseNode(cNodeClass), m_executable(true), m_accessGroupKey(0) {}
    ~QxServerMethod() override;

    virtual bool getExecutable_API() const { return m_executable; }
    void setExecutable_API(bool executable) { m_executable = executable; }
    virtual unsigned short getAccessGroupKey_API() const { return m_accessGroupKey; }
    void setAccessGroupKey_API(unsigned short key) { m_accessGroupKey = key; }

private:
    bool m_executable;
    unsigned short m_accessGroupKey;
};

#endif
