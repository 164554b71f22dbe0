// Lookup speed of the enumeration name tables: bisection by value, linear scan by text.
#include <benchmark/benchmark.h>

#include "qx_enumerations.h"

namespace {

// Each benchmark wrapper fixes one table row and hands it to a shared loop, which looks up entries
// taken from that same row, so the lookups use listed values or names.
void byValue(benchmark::State& state, int row) {
  const QxEnumValueRow& values = enumValues[row];
  unsigned int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(QxGetEnumerationString(values.values[i], row, true));
    // Steps of 7, wrapped at the row's count, scatter the lookups: with 10 entries the order is 0,
    // 7, 4, 1, 8. The count must not be zero.
    i = (i + 7) % values.count;
  }
}

void byText(benchmark::State& state, int row) {
  const QxEnumStringRow& strings = enumStrings[row];
  unsigned int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(QxGetEnumerationValue(strings.strings[i], row, true));
    i = (i + 7) % strings.count;
  }
}

void StatusCodeByValue(benchmark::State& state) { byValue(state, QxEnumRowStatusCode); }
void NumericNodeIdByValue(benchmark::State& state) { byValue(state, QxEnumRowNumericNodeId); }
void StatusCodeByText(benchmark::State& state) { byText(state, QxEnumRowStatusCode); }
void NumericNodeIdByText(benchmark::State& state) { byText(state, QxEnumRowNumericNodeId); }

}  // namespace

BENCHMARK(StatusCodeByValue);
BENCHMARK(NumericNodeIdByValue);
BENCHMARK(StatusCodeByText);
BENCHMARK(NumericNodeIdByText);
