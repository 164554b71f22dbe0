/* Room in a transaction's own memory for a few of its requests and for the
 * list of them, so that a call of a few items takes its transaction, its
 * requests and their list in one block; the block is kept for the next such
 * call when the transaction goes (keptblocks.h). Shared by the transactions
 * that make their requests in the adapter's begin. */
#ifndef TRANSACTIONROOM_H_
#define TRANSACTIONROOM_H_

#include <stddef.h>

#include <new>
#include <type_traits>
#include <utility>

#include "keptblocks.h"

/* The room for the list of requests in a transaction made with room: handed
 * out once, as the list's first storage (the adapter reserves the list for
 * every request before it fills it). Taken only by the list's allocations,
 * which the building thread makes before start and any later one under the
 * list's lock; never handed out again. */
struct TransactionListRoom {
    void* memory = nullptr;
    size_t bytes = 0;
    bool taken = false;
};

/* The list's allocator: the room while it is free and large enough, the
 * heap otherwise. Copies share the room and free each other's memory.
 * Freeing the room's memory does nothing and reads only the allocator's own
 * copy of its address: the last request let go may take the transaction,
 * and so the room, with it while the list still goes. */
template <class T>
class TransactionRoomAllocator {
public:
    using value_type = T;
    // A list handed over (swapped, moved) takes the allocator that knows its storage along.
    using propagate_on_container_swap = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    TransactionRoomAllocator() noexcept = default;
    explicit TransactionRoomAllocator(TransactionListRoom* room) noexcept : m_room(room), m_memory(room->memory) {}
    template <class U>
    TransactionRoomAllocator(const TransactionRoomAllocator<U>& other) noexcept
        : m_room(other.room()), m_memory(other.memory()) {}
    T* allocate(size_t n) {
        if (m_room != nullptr && !m_room->taken && m_memory != nullptr && n <= m_room->bytes / sizeof(T)) {
            m_room->taken = true;
            return static_cast<T*>(m_memory);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* memory, size_t) noexcept {
        if (memory != nullptr && memory == m_memory) return;
        ::operator delete(memory);
    }
    TransactionListRoom* room() const noexcept { return m_room; }
    void* memory() const noexcept { return m_memory; }
    bool operator==(const TransactionRoomAllocator& other) const noexcept { return m_room == other.m_room; }
    bool operator!=(const TransactionRoomAllocator& other) const noexcept { return m_room != other.m_room; }

private:
    TransactionListRoom* m_room = nullptr;
    void* m_memory = nullptr;
};

// The size and alignment of a list's entry; none for a block without a list (void).
template <class E>
struct TransactionListEntry {
    static constexpr size_t size = sizeof(E);
    static constexpr size_t align = alignof(E);
};
template <>
struct TransactionListEntry<void> {
    static constexpr size_t size = 0;
    static constexpr size_t align = 1;
};

/* The block of a transaction made with room for Room requests, and for
 * the list of them when ListEntry is not void: the transaction first, then
 * the requests, then the list's room. Spare: the holder of the kept blocks
 * of this size (its size is bytes()).
 *
 * Why a kept block is safe to hand out again: every request made in the
 * room holds its transaction until it is destroyed in place, so the
 * transaction, destroyed by its last release, goes after all of them; the
 * list's memory in the room is never read by its allocator (it keeps its own
 * copy of the address); only then is the block kept, and keptblocks.h gives
 * it to one taker. */
template <class Transaction, class Request, size_t Room, class ListEntry = void, size_t Slots = 4>
class TransactionRoom {
public:
    using Spare = KeptBlocks<Slots>;

    static constexpr size_t requestsOffset() {
        return (sizeof(Transaction) + alignof(Request) - 1) / alignof(Request) * alignof(Request);
    }
    static constexpr size_t listOffset() {
        return (requestsOffset() + Room * sizeof(Request) + listAlign() - 1) / listAlign() * listAlign();
    }
    static constexpr size_t listBytes() { return Room * listEntrySize(); }
    static constexpr size_t bytes() { return listOffset() + listBytes(); }

    /* The transaction constructed in a kept block, or in a new one when none
     * is kept; null without memory (a block taken is kept again when the
     * construction throws). */
    template <class... Args>
    static Transaction* make(Spare& spare, Args&&... args) {
        void* memory = spare.take();
        if (memory == nullptr) memory = ::operator new(bytes(), std::nothrow);
        if (memory == nullptr) return nullptr;
        try {
            return ::new (memory) Transaction(std::forward<Args>(args)...);
        } catch (...) {
            spare.keepOrFree(memory);
            return nullptr;
        }
    }

    // Where the index-th request (below Room) of the transaction's block lies.
    static void* requestPlace(Transaction* transaction, size_t index) {
        return reinterpret_cast<char*>(transaction) + requestsOffset() + index * sizeof(Request);
    }
    // The list's room in the transaction's block.
    static TransactionListRoom listRoom(Transaction* transaction) {
        TransactionListRoom room;
        room.memory = reinterpret_cast<char*>(transaction) + listOffset();
        room.bytes = listBytes();
        return room;
    }

    // The last release of a transaction made by make(): destroyed in place, its block kept or freed.
    static void release(const Transaction* transaction, Spare& spare) {
        void* block = const_cast<Transaction*>(transaction);
        const_cast<Transaction*>(transaction)->~Transaction();
        spare.keepOrFree(block);
    }

    /* What the transaction and request classes share (they befriend this
     * class): the transaction's m_room (the requests its block has room for,
     * 0 unless made by make()) and m_roomUsed, the request's m_inBlock and
     * m_parent. */

    /* The transaction's next request (not added to it): in the room while
     * there is some, else on the heap; null without memory. On the building
     * thread, before start. */
    static Request* newRequest(Transaction* transaction) {
        if (transaction->m_roomUsed >= transaction->m_room) return new (std::nothrow) Request(transaction);
        Request* request = ::new (requestPlace(transaction, transaction->m_roomUsed)) Request(transaction);
        ++transaction->m_roomUsed;
        request->m_inBlock = true;
        return request;
    }
    /* The last release of a transaction made with room: release(); true.
     * False for any other, which the caller lets go as usual. */
    static bool releaseWithRoom(const Transaction* transaction, Spare& spare) {
        if (transaction->m_room == 0) return false;
        release(transaction, spare);
        return true;
    }
    /* The last release of a request made in the room: destroyed in place,
     * the reference to its transaction (whose block holds it, and whose last
     * release may free that) let go after it; true. False for any other. */
    static bool releaseRequestInRoom(const Request* request) {
        if (!request->m_inBlock) return false;
        const auto parent = request->m_parent;
        const_cast<Request*>(request)->~Request();
        return true;
    }

private:
    static constexpr size_t listEntrySize() { return TransactionListEntry<ListEntry>::size; }
    static constexpr size_t listAlign() { return TransactionListEntry<ListEntry>::align; }
};

#endif  // TRANSACTIONROOM_H_
