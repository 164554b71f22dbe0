#include "qx_enumerations.h"

#include <cstddef>
#include <cstring>

#include "nalto_log.h"

namespace {

constexpr unsigned int kNotFound = 0xFFFFFFFFu;

// The row's tables, or false when the number names no enumeration: outside the
// tables, or a row that was never filled (it has no arrays to read).
bool findRow(int row, const QxEnumValueRow*& values, const QxEnumStringRow*& strings) {
  if (row < 0 || row >= QxEnumerationRowCount) return false;
  values = &enumValues[row];
  strings = &enumStrings[row];
  return values->count > 0 && values->values != nullptr && strings->strings != nullptr &&
         strings->count == values->count;
}

}  // namespace

const char* QxGetEnumerationString(unsigned int value, int row, bool includeLast) {
  // Both settings search the whole row: the fallback entry is the largest value of
  // every row, so it is found (quietly) rather than skipped.
  (void)includeLast;
  const QxEnumValueRow* values = nullptr;
  const QxEnumStringRow* strings = nullptr;
  if (!findRow(row, values, strings)) return nullptr;

  std::size_t low = 0;
  std::size_t high = values->count;  // half-open: [low, high)
  while (low < high) {
    const std::size_t probe = low + (high - low) / 2;
    const unsigned int probed = values->values[probe];
    if (probed == value) return strings->strings[probe];
    if (value < probed) {
      high = probe;
    } else {
      low = probe + 1;
    }
  }
  NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
            "Unexpected enumeration value (" << value << ") -- conversion to string failed!!!");
  return strings->strings[values->count - 1];
}

unsigned int QxGetEnumerationValue(const char* text, int row, bool includeLast) {
  const QxEnumValueRow* values = nullptr;
  const QxEnumStringRow* strings = nullptr;
  if (!findRow(row, values, strings)) return kNotFound;

  if (text != nullptr) {
    const unsigned int searched = includeLast ? values->count : values->count - 1;
    for (unsigned int i = 0; i < searched; ++i) {
      if (std::strcmp(strings->strings[i], text) == 0) return values->values[i];
    }
  }
  NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
            "Unexpected enumeration value -- conversion from string failed!!!");
  return values->values[values->count - 1];
}
