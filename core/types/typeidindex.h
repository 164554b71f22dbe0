/* Constant-time look-up of a row of a per-type table by its data type id:
 * a byte per id up to the largest id any table holds, built at compile time
 * from the table itself, so that no table is searched row by row on the
 * value's hot paths (clear, copy, compare, conversion). */
#ifndef OSTRIK_CORE_TYPES_TYPEIDINDEX_H_
#define OSTRIK_CORE_TYPES_TYPEIDINDEX_H_

#include <cstddef>

namespace TypeIdIndex {

// The largest data type id a value's tables hold a row for (TimeZoneDataType).
constexpr unsigned short cMaxId = 8912;
constexpr unsigned char cNone = 0xFF;

struct Index {
    unsigned char row[cMaxId + 1];
};

/* The index of rows by key: the first row of an id wins, as a search from
 * the top would find it; a key above cMaxId fails the build. */
template <typename Row, size_t N>
constexpr Index Make(const Row (&rows)[N], unsigned short Row::*key) {
    static_assert(N < cNone, "a type table holds fewer rows than the index can name");
    Index index{};
    for (size_t id = 0; id <= cMaxId; ++id) index.row[id] = cNone;
    for (size_t i = 0; i < N; ++i) {
        const unsigned short id = rows[i].*key;
        if (id > cMaxId) throw "a type id above cMaxId";  // not a constant expression: the build fails
        if (index.row[id] == cNone) index.row[id] = static_cast<unsigned char>(i);
    }
    return index;
}

// The row of id, or null when the table has none.
template <typename Row, size_t N>
inline const Row* Find(const Row (&rows)[N], const Index& index, unsigned short id) {
    if (id > cMaxId) return nullptr;
    const unsigned char row = index.row[id];
    return row == cNone ? nullptr : &rows[row];
}

}  // namespace TypeIdIndex

#endif
