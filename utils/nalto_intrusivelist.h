/* A doubly linked list through fields of its items: first, last and count
 * here, T* m_pNext and m_pPrevious in each item (null while the item is on no
 * list). It allocates nothing and owns nothing; it holds no lock. */
#ifndef NALTO_INTRUSIVELIST_H_
#define NALTO_INTRUSIVELIST_H_

#include <stdint.h>

namespace NaltoUtil {

template <class T>
class IntrusiveList {
public:
    T* first() const { return m_pFirst; }
    T* last() const { return m_pLast; }
    uint64_t count() const { return m_count; }
    bool empty() const { return m_pFirst == nullptr; }

    // Links the item at the end.
    void append(T* item) {
        item->m_pNext = nullptr;
        item->m_pPrevious = m_pLast;
        if (m_pLast != nullptr)
            m_pLast->m_pNext = item;
        else
            m_pFirst = item;
        m_pLast = item;
        ++m_count;
    }

    // True when the item is linked into this list (its links are null otherwise).
    bool contains(const T* item) const { return item->m_pPrevious != nullptr || m_pFirst == item; }

    // Unlinks the item, nulling its links; false when it is not on the list.
    bool remove(T* item) {
        if (!contains(item)) return false;
        if (item->m_pPrevious != nullptr)
            item->m_pPrevious->m_pNext = item->m_pNext;
        else
            m_pFirst = item->m_pNext;
        if (item->m_pNext != nullptr)
            item->m_pNext->m_pPrevious = item->m_pPrevious;
        else
            m_pLast = item->m_pPrevious;
        item->m_pNext = nullptr;
        item->m_pPrevious = nullptr;
        --m_count;
        return true;
    }

    // Unlinks and answers the first item; null when the list is empty.
    T* popFront() {
        T* item = m_pFirst;
        if (item != nullptr) remove(item);
        return item;
    }

    // Leaves the list empty and answers its former first item, the chain
    // still linked through m_pNext.
    T* detach() {
        T* first = m_pFirst;
        m_pFirst = nullptr;
        m_pLast = nullptr;
        m_count = 0;
        return first;
    }

private:
    T* m_pFirst = nullptr;
    T* m_pLast = nullptr;
    uint64_t m_count = 0;
};

}  // namespace NaltoUtil

#endif
