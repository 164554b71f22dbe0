/* Names of the values of the library's public enumerations.
 *
 * Each enumeration has one row in two parallel tables: enumValues[row] holds its
 * values, strictly ascending as unsigned numbers, and enumStrings[row] the text of
 * each value at the same index. Every row ends with its fallback entry, value
 * 0xFFFFFFFF and a text "<Unknown ... value>". A row number without an enumeration
 * holds no table (count 0) and is rejected by the lookups.
 *
 * The lookups and tables are C++ symbols: the wrappers take the enumeration types
 * and one of them is overloaded. Any thread may call them; the tables are constant. */
#ifndef QX_ENUMERATIONS_H_
#define QX_ENUMERATIONS_H_

#include "ostrik_export.h"

// One row of enumValues: count values.
struct QxEnumValueRow {
  unsigned int count;
  const unsigned int* values;
};

// One row of enumStrings: count texts, entry i naming value i of the same row.
struct QxEnumStringRow {
  unsigned int count;
  const char* const* strings;
};

// The text of value in row, a static string. A value the row does not hold answers
// the row's fallback text and writes an Error record (group Core). A row without a
// table answers null without a record. The closing entry takes part in the search
// whatever includeLast says, so 0xFFFFFFFF answers the fallback text quietly.
OSTRIK_EXPORT const char* QxGetEnumerationString(unsigned int value, int row, bool includeLast);

// The value of text in row, compared exactly (case-sensitive). With includeLast false
// the fallback text itself is not searched. A text the row does not hold, and a null
// text, answer 0xFFFFFFFF and write an Error record (group Core). A row without a
// table answers 0xFFFFFFFF without a record.
OSTRIK_EXPORT unsigned int QxGetEnumerationValue(const char* text, int row, bool includeLast);

#include "qx_enumeration_tables.h"

#endif
