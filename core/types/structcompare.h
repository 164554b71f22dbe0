/* Field comparisons shared by the records' total orders. */
#ifndef STRUCTCOMPARE_H_
#define STRUCTCOMPARE_H_

#include <cstring>

namespace StructCompare {

// Numbers with their own signedness: -1, 0 or 1.
template <typename T>
inline int Value(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// A double decides only when one is less or greater; equal values and NaN pass on (0).
inline int Double(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Texts: an absent one first, two absent equal, else strcmp's result.
inline int Text(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    return std::strcmp(a, b);
}

// Unsigned fields ordered by their signed reading (values from 2^31 on come first).
inline int AsSigned(unsigned int a, unsigned int b) { return Value(static_cast<int>(a), static_cast<int>(b)); }

// A list: the shorter first, then element by element.
template <typename T>
inline int List(unsigned int countA, const T* a, unsigned int countB, const T* b) {
    if (countA != countB) return countA < countB ? -1 : 1;
    for (unsigned int i = 0; i < countA && a != nullptr && b != nullptr; ++i) {
        const int result = Value(a[i], b[i]);
        if (result != 0) return result;
    }
    return 0;
}

}  // namespace StructCompare

#endif
