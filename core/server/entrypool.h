/* Entries of a node-based table (std::map, std::multimap) taken from blocks
 * of a pool that belongs to one table's owner, so that filing an entry does
 * not allocate each time: a block holds many entries, and an entry given back
 * is reused by the next one filed.
 *
 * The pool keeps its blocks until it goes, so the memory it holds is that of
 * the most entries its table ever held at once (which the owner's limits
 * bound). It is not locked: the table's own lock guards it. Requests for more
 * than one object, or of another size than the first, go to the heap. */
#ifndef ENTRYPOOL_H_
#define ENTRYPOOL_H_

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

class EntryPool {
public:
    EntryPool() = default;
    EntryPool(const EntryPool&) = delete;
    EntryPool& operator=(const EntryPool&) = delete;
    ~EntryPool() {
        for (void* block : m_blocks) ::operator delete(block);
    }

    void* take(std::size_t size) {
        if (m_size == 0) m_size = size < sizeof(Free) ? sizeof(Free) : size;
        if (size > m_size) return ::operator new(size);
        if (m_free == nullptr) grow();
        Free* entry = m_free;
        m_free = entry->next;
        return entry;
    }
    void give(void* entry, std::size_t size) {
        if (size > m_size) {
            ::operator delete(entry);
            return;
        }
        Free* free = static_cast<Free*>(entry);
        free->next = m_free;
        m_free = free;
    }
    // Entries held in blocks, in use or free.
    std::size_t capacity() const { return m_capacity; }
    // Lets every block go; only when no entry of the pool is in use.
    void release() {
        for (void* block : m_blocks) ::operator delete(block);
        m_blocks.clear();
        m_free = nullptr;
        m_capacity = 0;
    }

private:
    struct Free {
        Free* next;
    };
    void grow() {
        // Blocks double from 16 entries up to 1,024.
        const std::size_t count = m_capacity < 16 ? 16 : (m_capacity < 1024 ? m_capacity : 1024);
        const std::size_t stride = (m_size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                   alignof(std::max_align_t);
        char* block = static_cast<char*>(::operator new(stride * count));
        m_blocks.push_back(block);
        for (std::size_t i = count; i-- > 0;) {
            Free* free = reinterpret_cast<Free*>(block + i * stride);
            free->next = m_free;
            m_free = free;
        }
        m_capacity += count;
    }

    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    Free* m_free = nullptr;
    std::vector<void*> m_blocks;
};

/* The allocator of a table whose entries come from an EntryPool; every copy
 * refers to the same pool, which must outlive the table. */
template <class T>
class EntryPoolAllocator {
public:
    typedef T value_type;
    typedef std::true_type propagate_on_container_swap;
    typedef std::true_type propagate_on_container_move_assignment;

    explicit EntryPoolAllocator(EntryPool* pool) : m_pool(pool) {}
    template <class U>
    EntryPoolAllocator(const EntryPoolAllocator<U>& other) : m_pool(other.pool()) {}

    T* allocate(std::size_t count) {
        if (count != 1) return static_cast<T*>(::operator new(count * sizeof(T)));
        return static_cast<T*>(m_pool->take(sizeof(T)));
    }
    void deallocate(T* entry, std::size_t count) {
        if (count != 1) {
            ::operator delete(entry);
            return;
        }
        m_pool->give(entry, sizeof(T));
    }
    EntryPool* pool() const { return m_pool; }

    template <class U>
    bool operator==(const EntryPoolAllocator<U>& other) const {
        return m_pool == other.pool();
    }
    template <class U>
    bool operator!=(const EntryPoolAllocator<U>& other) const {
        return m_pool != other.pool();
    }

private:
    EntryPool* m_pool;
};

#endif
