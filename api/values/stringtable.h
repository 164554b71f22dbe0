/* The public handle of a core string table, the table that the texts of a
 * DiagnosticInfo refer to by index. Held by ObjectPointer; the core table
 * lives while this twin or the core holds it. Every operation answers
 * BadInternalError when there is no core table (memory ran out when it was
 * made); each runs under the table's own lock. */
#ifndef VELQUIN_VALUES_STRINGTABLE_H_
#define VELQUIN_VALUES_STRINGTABLE_H_

#include <string>

#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class OSTRIK_EXPORT StringTable : public Base {
public:
    // A new, empty core table with this object as its twin.
    StringTable();
    // The twin of an existing core table (the factory's form).
    explicit StringTable(void* coreHandle);
    ~StringTable() override;

    static ObjectPointer<StringTable> create();

    // The index of an equal entry, else text appended as the new last entry.
    tagEnumStatusCode appendEntry(const std::string& text, int& index);
    // BadNotFound, text untouched, for an index without entry.
    tagEnumStatusCode getEntry(int index, std::string& text) const;
    // BadNotFound for a text not in the table.
    tagEnumStatusCode getIndex(const std::string& text, int& index) const;
    /* The same into 16 bits: 0 and the status on failure, 0 and
     * BadInvalidArgument for an index of 65536 or more. */
    tagEnumStatusCode getIndex(const std::string& text, unsigned short& index) const;
    // The number of entries; 0 when it cannot be read.
    unsigned int getSize() const;
};

}  // namespace Velquin

#endif
