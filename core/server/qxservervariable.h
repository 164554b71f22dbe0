/* A Variable node of the server's address space (node class 2), as far as it
 * exists so far: the value attribute as a data value that the application core
 * writes (the server's current time, the locale list), stored as a copy and
 * counted; and, for access rights, its AccessLevel attribute and the key of
 * the access group whose bytes give each user group its user access level
 * (0: no group). Value checks and data change reports arrive with the
 * server's node classes. */
#ifndef QXSERVERVARIABLE_H_
#define QXSERVERVARIABLE_H_

#include "core/server/qxserverbasenode.h"
#include "core/types/datavaluestruct.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT QxServerVariable : public QxServerBaseNode {
public:
    static constexpr unsigned int cNodeClass = 2;

    // CurrentRead and no access group, as a new variable has them.
    QxServerVariable();
    ~QxServerVariable() override;

    /* Stores a copy of the value, its status and time stamps; a null value
     * answers BadInvalidArgument and changes nothing. */
    virtual tagEnumStatusCode setDataValue_API(const DataValueStruct* value);
    // A copy of the stored data value.
    DataValueStruct getDataValue();
    // How many writes setDataValue_API took.
    unsigned long long getWriteCount();

    // Bits as the OPC UA AccessLevel attribute: 1 CurrentRead, 2 CurrentWrite, 4 HistoryRead, ...
    unsigned char getAccessLevel_API() const { return m_accessLevel; }
    void setAccessLevel_API(unsigned char accessLevel) { m_accessLevel = accessLevel; }
    unsigned short getAccessGroupKey_API() const { return m_accessGroupKey; }
    void setAccessGroupKey_API(unsigned short key) { m_accessGroupKey = key; }

private:
    NaltoUtil::Sync m_lock;  // the data value and the count
    DataValueStruct m_dataValue;
    unsigned long long m_writeCount;
    unsigned char m_accessLevel;
    unsigned short m_accessGroupKey;
};

#endif
