/* One entry of a data-change monitored item's queue: a data value and the
 * roles the entry plays for its item (queued, last queued, pending sample).
 * Entries come from the pool s_DataValueReportServer. */
#ifndef DATAVALUEREPORT_H_
#define DATAVALUEREPORT_H_

#include "core/types/datavaluestruct.h"
#include "ostrik_export.h"
#include "synchedreusableitemserver.h"

class OSTRIK_EXPORT DataValueReport {
public:
    DataValueReport();
    // Data value cleared, no roles.
    void clear();

    DataValueStruct m_dataValue;
    unsigned char m_roles;
    DataValueReport* m_pNext;
    DataValueReport* m_pPrevious;
};

extern OSTRIK_EXPORT SynchedReusableItemServer<DataValueReport>* s_DataValueReportServer;

#endif
