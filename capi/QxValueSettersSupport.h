/* Helpers of the generated typed value setters (QxValueSetters.gen.cpp). */
#ifndef QX_VALUE_SETTERS_SUPPORT_H_
#define QX_VALUE_SETTERS_SUPPORT_H_

#include <cstring>
#include <memory>
#include <new>

#include "opcua_statuscodes.h"
#include "qx_types.h"

namespace QxValueSettersSupport {

constexpr unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;
constexpr unsigned int cOutOfMemory = OpcUa_BadOutOfMemory;

inline unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

/* The number of elements of a matrix: the product of the lengths; 0 for no
 * dimensions, a length 0 or a product beyond the signed 32-bit range, which
 * the value refuses anyway. Computed before anything reads the elements. */
inline unsigned int FlatLength(unsigned int dimensionCount, const unsigned int* dimensionLengths) {
    if (dimensionCount == 0 || dimensionLengths == nullptr) return 0;
    unsigned long long product = 1;
    for (unsigned int i = 0; i < dimensionCount; ++i) {
        product *= dimensionLengths[i];
        if (product == 0 || product > 0x7FFFFFFFull) return 0;
    }
    return static_cast<unsigned int>(product);
}

/* Boolean elements come as bytes, and a byte other than 0 or 1 is no bool:
 * the flat setters hand the value a copy in which every byte is 0 or 1. The
 * copy lives on the process heap for the duration of the call. */
class FlatBooleans {
public:
    FlatBooleans(const unsigned char* bytes, unsigned int count) : m_count(count) {
        if (count == 0) return;
        m_values.reset(new (std::nothrow) bool[count]);
        if (m_values == nullptr) return;
        for (unsigned int i = 0; i < count; ++i) m_values[i] = bytes[i] != 0;
    }
    bool ok() const { return m_count == 0 || m_values != nullptr; }
    // Never null: an empty list points at a bool of its own.
    const bool* data() const { return m_count == 0 ? &m_none : m_values.get(); }

private:
    unsigned int m_count;
    std::unique_ptr<bool[]> m_values;
    bool m_none = false;
};

}  // namespace QxValueSettersSupport

#endif
