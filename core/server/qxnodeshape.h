/* The shape a variable or a variable type declares for its values: its
 * ValueRank and its ArrayDimensions, kept in one value so that they are
 * stored and read together.
 *
 * The class takes no lock. A node keeps one and changes it under the
 * lifetime lock (s_LifeTimeSemaphore); every reader looks at it, or copies it
 * out (the node's getShape), in one hold of that lock. A change replaces and
 * frees the block of lengths, and a rank read in one hold and the lengths in
 * another may come from two different changes: a Read that answered rank 2
 * with one length, an export that wrote them so.
 *
 * The changes keep rank and lengths in agreement: a rank above 0 has exactly
 * that many lengths, a rank of 0 or below none (ValueStruct::
 * valueRankMatchToArrayDimensions). The one exception is dropLengths, for a
 * node on its way out.
 *
 * The lengths are one block of the installed allocator, [count, lengths...],
 * or none: the form the value checks take (setValueAttributeWithChecks). */
#ifndef QXNODESHAPE_H_
#define QXNODESHAPE_H_

#include <string.h>

#include <cstddef>

#include "core/types/valuestruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_types.h"

class QxNodeShape {
public:
    // A rank below the lowest or above the highest is refused.
    static constexpr int cLowestRank = -3;
    /* One length is kept per dimension: a rank of 2^31-1 from a Write would
     * ask for 8 GB. No real matrix comes near this bound. */
    static constexpr int cHighestRank = 1024;

    // Rank -1 (a scalar), no lengths.
    QxNodeShape() noexcept = default;
    ~QxNodeShape() { QxFreeMemory(m_block); }
    // A copy allocates and may fail: copyFrom says so.
    QxNodeShape(const QxNodeShape&) = delete;
    QxNodeShape& operator=(const QxNodeShape&) = delete;
    QxNodeShape(QxNodeShape&& other) noexcept { swap(other); }
    QxNodeShape& operator=(QxNodeShape&& other) noexcept {
        QxNodeShape taken(static_cast<QxNodeShape&&>(other));
        swap(taken);
        return *this;
    }
    void swap(QxNodeShape& other) noexcept {
        const int rank = m_rank;
        m_rank = other.m_rank;
        other.m_rank = rank;
        unsigned int* block = m_block;
        m_block = other.m_block;
        other.m_block = block;
    }

    int rank() const { return m_rank; }
    unsigned int dimensionCount() const { return m_block == nullptr ? 0 : m_block[0]; }
    // The lengths (0: any length in that dimension), null when there are none.
    const unsigned int* lengths() const { return m_block == nullptr ? nullptr : m_block + 1; }
    // The block [count, lengths...] or null.
    const unsigned int* block() const { return m_block; }
    bool agrees() const { return ValueStruct::valueRankMatchToArrayDimensions(m_rank, dimensionCount()); }

    // A deep copy of other; BadOutOfMemory leaves this one as it was.
    tagEnumStatusCode copyFrom(const QxNodeShape& other) {
        if (&other == this) return QxStatus(OpcUa_Good);
        unsigned int* block = nullptr;
        if (other.m_block != nullptr) {
            block = Allocate(other.m_block[0]);
            if (block == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
            memcpy(block + 1, other.m_block + 1, sizeof(unsigned int) * other.m_block[0]);
        }
        QxFreeMemory(m_block);
        m_block = block;
        m_rank = other.m_rank;
        return QxStatus(OpcUa_Good);
    }

    /* A copy of the lengths in the installed allocator's memory, which the
     * caller frees; 0 and null when there are none. BadInvalidArgument for
     * a null out, BadOutOfMemory (0 and null). */
    tagEnumStatusCode copyLengths(unsigned int* count, unsigned int** lengths) const {
        if (count == nullptr || lengths == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        *count = 0;
        *lengths = nullptr;
        if (m_block == nullptr) return QxStatus(OpcUa_Good);
        const unsigned int n = m_block[0];
        unsigned int* copy = static_cast<unsigned int*>(QxAllocateMemory(sizeof(unsigned int) * n));
        if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        memcpy(copy, m_block + 1, sizeof(unsigned int) * n);
        *count = n;
        *lengths = copy;
        return QxStatus(OpcUa_Good);
    }

    /* The rank; the lengths stay when they agree with it, else a rank above
     * 0 gets that many lengths of 0 (any length) and one of 0 or below none.
     * lengthsChanged tells which. BadInvalidArgument outside [-3, 1024],
     * BadOutOfMemory; either leaves the shape as it was. */
    tagEnumStatusCode setRank(int rank, bool& lengthsChanged) {
        lengthsChanged = false;
        if (rank < cLowestRank || rank > cHighestRank) return QxStatus(OpcUa_BadInvalidArgument);
        if (!ValueStruct::valueRankMatchToArrayDimensions(rank, dimensionCount())) {
            unsigned int* block = nullptr;
            if (rank > 0) {
                block = Allocate(static_cast<unsigned int>(rank));
                if (block == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
                memset(block + 1, 0, sizeof(unsigned int) * static_cast<size_t>(rank));
            }
            QxFreeMemory(m_block);
            m_block = block;
            lengthsChanged = true;
        }
        m_rank = rank;
        return QxStatus(OpcUa_Good);
    }

    /* The lengths (count 0: none); the rank stays when it agrees with them,
     * else it becomes the count (-1 for none). rankChanged tells which.
     * BadInvalidArgument for a count with null lengths or above 1024,
     * BadOutOfMemory; either leaves the shape as it was. */
    tagEnumStatusCode setLengths(unsigned int count, const unsigned int* lengths, bool& rankChanged) {
        rankChanged = false;
        if (count > 0 && lengths == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        if (count > static_cast<unsigned int>(cHighestRank)) return QxStatus(OpcUa_BadInvalidArgument);
        unsigned int* block = nullptr;
        if (count > 0) {
            block = Allocate(count);
            if (block == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
            memcpy(block + 1, lengths, sizeof(unsigned int) * count);
        }
        QxFreeMemory(m_block);
        m_block = block;
        if (!ValueStruct::valueRankMatchToArrayDimensions(m_rank, count)) {
            m_rank = count > 0 ? static_cast<int>(count) : -1;
            rankChanged = true;
        }
        return QxStatus(OpcUa_Good);
    }

    // Frees the lengths and keeps the rank: for a node being cleared, whose shape nobody asks for any more.
    void dropLengths() {
        QxFreeMemory(m_block);
        m_block = nullptr;
    }

private:
    // A block for count lengths with its count filled in; null when no memory.
    static unsigned int* Allocate(unsigned int count) {
        unsigned int* block =
            static_cast<unsigned int*>(QxAllocateMemory(sizeof(unsigned int) * (static_cast<size_t>(count) + 1)));
        if (block != nullptr) block[0] = count;
        return block;
    }

    int m_rank = -1;
    unsigned int* m_block = nullptr;
};

#endif
