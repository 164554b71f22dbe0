/* The bodies of Velquin::Record, for the library's sources that instantiate
 * it for their value class (template class Record<...>;). Not installed. */
#ifndef VELQUIN_RECORDSTORAGE_H_
#define VELQUIN_RECORDSTORAGE_H_

#include <new>

#include "api/common.h"

namespace Velquin {

template <class Core, std::size_t Size, std::size_t Align>
Record<Core, Size, Align>::Record() {
    // The flat record that gave Size and Align has the core record's layout.
    static_assert(sizeof(Core) == Size && alignof(Core) == Align,
                  "the flat record must match the core record's size and alignment");
    ::new (static_cast<void*>(m_bytes)) Core();
}

template <class Core, std::size_t Size, std::size_t Align>
Record<Core, Size, Align>::~Record() {
    get()->~Core();
}

}  // namespace Velquin

#endif
