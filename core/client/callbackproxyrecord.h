/* The record of a client callback dropped because its entry in the proxy's
 * table is empty. An application that advised a table and left the entry
 * out has made an omission: an Error record. One that advised no table of
 * that kind at all (a flat client that asks for states and values itself)
 * listens to nothing by choice: a Debug record only. */
#ifndef CALLBACKPROXYRECORD_H_
#define CALLBACKPROXYRECORD_H_

#include <cstring>

#include "nalto_log.h"

// Whether any entry of a table of function pointers is set.
template <class Table>
bool AnyCallbackEntrySet(const Table& table) {
    static_assert(sizeof(Table) % sizeof(void*) == 0, "entries are pointers");
    const Table none{};
    return std::memcmp(&table, &none, sizeof(Table)) != 0;
}

// "Failed to trigger API callback function <interface><operation>()", at Error when a table was advised.
inline void LogDroppedCallback(bool advised, const char* source, const char* interfaceName, const char* operation) {
    NALTO_LOG_SRC(advised ? NaltoUtil::TraceLevel::Error : NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  source, "Failed to trigger API callback function " << interfaceName << operation << "()");
}

#endif
