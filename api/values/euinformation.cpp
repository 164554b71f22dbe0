#include "api/values/euinformation.h"
#include "core/types/euinformationstruct.h"

namespace Velquin {

/* The UN/CEFACT common code of the unit: up to four characters packed into
 * the number, the first in the highest byte used. */
std::string EUInformation::getUnitIdCode() const {
    const unsigned int id = static_cast<unsigned int>(record()->m_unitId);
    std::string code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((id >> shift) & 0xFFu);
        if (c != 0) code.push_back(c);
    }
    return code;
}

// Characters after the fourth do not fit the number and are left out.
void EUInformation::setUnitIdCode(std::string code) {
    unsigned int id = 0;
    const size_t count = code.size() < 4 ? code.size() : 4;
    for (size_t i = 0; i < count; ++i) id = (id << 8) | static_cast<unsigned char>(code[i]);
    record()->m_unitId = static_cast<int>(id);
}

}  // namespace Velquin
