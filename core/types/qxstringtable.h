/* The string table of a response's diagnostic infos: an indexed list of
 * texts, the index of a text being its position from 0, with a look-up of
 * each text's first position. It has its own recursive lock, taken by every
 * operation except getSize (for callers that hold it or own the table
 * alone), and may be used from any thread. */
#ifndef QXSTRINGTABLE_H_
#define QXSTRINGTABLE_H_

#include <map>
#include <string>
#include <vector>

#include "core/application/ApiObject.h"
#include "nalto_sync.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT QxStringTable : public ApiObject {
public:
    QxStringTable() {}
    explicit QxStringTable(void* twin) { setApiObject(twin); }
    ~QxStringTable() override {}

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_StringTable; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_StringTable; }

    // The entry at index; BadNotFound (text unchanged) for any other index.
    tagEnumStatusCode getEntry_API(int index, std::string& text);
    // The index of the text's first position; -1 and BadNotFound when absent.
    tagEnumStatusCode getIndex_API(const char* text, int& index);
    unsigned int getSize() const { return static_cast<unsigned int>(m_entries.size()); }
    // The entry count under the table's lock, for tables that other threads change.
    unsigned int getSize_API();
    void getStrings(std::vector<std::string>& strings);

    /* Appends the text unless it is present and answers its index; a null
     * text counts as empty, a null index out is BadInvalidArgument. */
    tagEnumStatusCode appendEntry_API(const char* text, int* index);
    tagEnumStatusCode appendEntry(const char* text);
    /* Appends every text at a position of its own, present or not, so that
     * positions keep those of the caller's array; stops at the first bad
     * status. */
    tagEnumStatusCode appendEntries(const char* const* texts, unsigned int count);
    /* Removes the last entry, named by its index: BadInvalidState for an
     * empty table, BadInvalidArgument for any other index. */
    tagEnumStatusCode removeLastEntry_API(int index);
    void clear();

private:
    tagEnumStatusCode append(const char* text, int* index, bool always);

    NaltoUtil::Sync m_lock;
    std::vector<std::string> m_entries;
    std::map<std::string, int> m_lookup;
};

#endif
