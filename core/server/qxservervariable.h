/* A Variable node of the server's address space (node class 2). What exists
 * of it so far is the value attribute as a data value that the application
 * core writes (the server's current time, the locale list): the write stores
 * a copy and counts it. Access levels, value checks and the data change
 * reports arrive with the server's node classes. */
#ifndef QXSERVERVARIABLE_H_
#define QXSERVERVARIABLE_H_

#include "core/server/qxserverbasenode.h"
#include "core/types/datavaluestruct.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT QxServerVariable : public QxServerBaseNode {
public:
    QxServerVariable();
    ~QxServerVariable() override;

    /* Stores a copy of the value, its status and time stamps; a null value
     * answers BadInvalidArgument and changes nothing. */
    virtual tagEnumStatusCode setDataValue_API(const DataValueStruct* value);
    // A copy of the stored data value.
    DataValueStruct getDataValue();
    // How many writes setDataValue_API took.
    unsigned long long getWriteCount();

private:
    NaltoUtil::Sync m_lock;  // the data value and the count
    DataValueStruct m_dataValue;
    unsigned long long m_writeCount;
};

#endif
