/* The application's table of access groups: per group one access byte for
 * each user group index. Bits 0-6 of a byte are the user access level that
 * the group grants on variables (bit for bit as AccessLevel), bit 7 the right
 * to execute methods.
 *
 * Groups are filed under the low 16 bits of their key, which is what
 * variables and methods name; a group is added once and never replaced, and
 * the table owns a deep copy of each. The table has no lock of its own: the
 * application holds its application lock around every use. Lookup failures
 * are logged as the application's (source QxApplication). */
#ifndef QXACCESSGROUPS_H_
#define QXACCESSGROUPS_H_

#include <map>

#include "ostrik_export.h"
#include "qx_types.h"

class AccessPatternStruct;

class OSTRIK_EXPORT QxAccessGroupTable {
public:
    QxAccessGroupTable() {}
    // Destroys every stored copy.
    ~QxAccessGroupTable();
    QxAccessGroupTable(const QxAccessGroupTable&) = delete;
    QxAccessGroupTable& operator=(const QxAccessGroupTable&) = delete;

    /* Stores a deep copy under the key's low 16 bits; a group already filed
     * there stays and the copy is dropped (Good). BadOutOfMemory when the copy
     * cannot be made, the table unchanged. */
    tagEnumStatusCode add(const AccessPatternStruct& group);
    /* Deep copies of every group in ascending key order, in a zero-filled
     * array of the installed allocator that the caller frees with its
     * records' contents. An empty table: count 0 and null. BadOutOfMemory,
     * count 0 and null when a copy cannot be made. */
    tagEnumStatusCode copyAll(unsigned int& count, AccessPatternStruct*& groups) const;
    /* The access byte of the user group in the group filed under the key.
     * Each failure writes one Error record naming it and answers
     * BadInternalError, the byte unwritten. */
    tagEnumStatusCode lookup(unsigned short key, unsigned int userGroupIndex, unsigned char& accessByte) const;
    bool empty() const { return m_groups.empty(); }
    size_t size() const { return m_groups.size(); }
    void clear();

private:
    std::map<unsigned short, AccessPatternStruct*> m_groups;
};

#endif
