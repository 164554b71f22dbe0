/*
 * Checks the byte buffer, the linked list and the memory stream, which keeps its bytes in such a
 * buffer and can give it away or take one back. Buffer tests follow position, end of data, growth
 * in whole blocks and who frees the memory. Blocks of the spare size pass through slots shared
 * between buffers, so tests that fill a slot also empty it again. List tests start from three
 * items and follow the cursor, which many list calls read or move.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "opcua_buffer.h"
#include "opcua_list.h"
#include "opcua_memory.h"
#include "opcua_memorystream.h"
#include "opcua_spareblocks.h"
#include "stack_test_support.h"

namespace buffers_test {

namespace {

using Buffers = StackTest::Fixture;

/* An owned, empty buffer that grows by blocks. */
struct GrowingBuffer
{
    // The check is an EXPECT because googletest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    GrowingBuffer(OpcUa_UInt32 block, OpcUa_UInt32 max)
    {
        EXPECT_EQ(OpcUa_Buffer_Initialize(&buffer, nullptr, 0, block, max, OpcUa_True), OpcUa_Good);
    }
    // Clearing at the end of the scope lets each braced block in a test start with a new buffer
    // and release it even when an ASSERT leaves early.
    ~GrowingBuffer() { OpcUa_Buffer_Clear(&buffer); }
    OpcUa_Buffer buffer;
};

// Growth goes in whole blocks, and the rounded size, not the bytes needed, is held against the
// maximum. Four blocks of 1024 make exactly 4096, which is still allowed.
TEST_F(Buffers, GrowthStopsAtTheMaximumSize)
{
    const std::vector<OpcUa_Byte> bytes(4096, 0x11);
    {
        GrowingBuffer b(1024, 4096);
        ASSERT_EQ(OpcUa_Buffer_Write(&b.buffer, bytes.data(), 4096), OpcUa_Good);
        EXPECT_EQ(b.buffer.Size, 4096u);
        // A refused write changes nothing: position and end of data both stay at 4096.
        EXPECT_EQ(OpcUa_Buffer_Write(&b.buffer, bytes.data(), 1), OpcUa_BadEndOfStream);
        EXPECT_EQ(b.buffer.Position, 4096u);
        EXPECT_EQ(b.buffer.EndOfData, 4096u);
    }
    {
        /* the rounded size 4096 already exceeds a maximum of 4000 */
        GrowingBuffer b(1024, 4000);
        ASSERT_EQ(OpcUa_Buffer_Write(&b.buffer, bytes.data(), 3072), OpcUa_Good);
        EXPECT_EQ(OpcUa_Buffer_Write(&b.buffer, bytes.data(), 1), OpcUa_BadEndOfStream);
        // The last 928 bytes below the maximum stay out of reach, since three blocks make 3072 and
        // a fourth would pass 4000. The refused write leaves the size alone.
        EXPECT_EQ(b.buffer.Size, 3072u);
    }
    {
        /* no maximum, block size 0 taken as 1: grows byte by byte */
        GrowingBuffer b(0, 0);
        EXPECT_EQ(b.buffer.BlockSize, 1u);
        ASSERT_EQ(OpcUa_Buffer_Write(&b.buffer, bytes.data(), 5), OpcUa_Good);
        EXPECT_EQ(b.buffer.Size, 5u);
    }
}

// One buffer goes through all the steps, and each step relies on the position or end of data left
// by the one before, so their order matters.
TEST_F(Buffers, ReadSkipAndPositioning)
{
    OpcUa_Byte data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    OpcUa_Buffer buffer;
    // The buffer covers ten valid bytes that it does not own, and it starts at position 0.
    ASSERT_EQ(OpcUa_Buffer_Initialize(&buffer, data, 10, 10, 10, OpcUa_False), OpcUa_Good);
    ASSERT_EQ(OpcUa_Buffer_Skip(&buffer, 6), OpcUa_Good);
    OpcUa_Byte out[10] = {0};
    // The count goes in as the bytes wanted and comes back as the bytes read, so it must be set
    // again before each read.
    OpcUa_UInt32 count = 10;
    ASSERT_EQ(OpcUa_Buffer_Read(&buffer, out, &count), OpcUa_Good);
    EXPECT_EQ(count, 4u); /* only four were left */
    EXPECT_EQ(out[0], 6);
    count = 10;
    EXPECT_EQ(OpcUa_Buffer_Read(&buffer, out, &count), OpcUa_BadEndOfStream);
    EXPECT_EQ(count, 0u);
    // At the end, asking for zero bytes still succeeds, and only a request for at least one
    // reports the end of the stream.
    count = 0;
    EXPECT_EQ(OpcUa_Buffer_Read(&buffer, out, &count), OpcUa_Good);
    EXPECT_EQ(OpcUa_Buffer_Skip(&buffer, 0), OpcUa_Good);
    EXPECT_EQ(OpcUa_Buffer_Skip(&buffer, 1), OpcUa_BadEndOfStream);

    ASSERT_EQ(OpcUa_Buffer_SetPosition(&buffer, 0), OpcUa_Good);
    // A skip is not shortened the way a read is: 11 of 10 bytes is refused, while a read of 10
    // with four left returns four.
    EXPECT_EQ(OpcUa_Buffer_Skip(&buffer, 11), OpcUa_BadEndOfStream);
    EXPECT_EQ(OpcUa_Buffer_SetPosition(&buffer, 11), OpcUa_BadEndOfStream);
    // This value means the end of the data, so the position becomes 10, although the plain number
    // 11 was refused just above.
    ASSERT_EQ(OpcUa_Buffer_SetPosition(&buffer, 0xFFFFFFFFu), OpcUa_Good);
    OpcUa_UInt32 position = 0;
    ASSERT_EQ(OpcUa_Buffer_GetPosition(&buffer, &position), OpcUa_Good);
    EXPECT_EQ(position, 10u);

    EXPECT_EQ(OpcUa_Buffer_SetEndOfData(&buffer, 11), OpcUa_BadEndOfStream);
    EXPECT_EQ(buffer.EndOfData, 10u);
    /* a lower end leaves the position beyond it: reads then find nothing,
     * and never read past the valid bytes */
    ASSERT_EQ(OpcUa_Buffer_SetEndOfData(&buffer, 4), OpcUa_Good);
    EXPECT_EQ(buffer.Position, 10u);
    count = 1;
    EXPECT_EQ(OpcUa_Buffer_Read(&buffer, out, &count), OpcUa_BadEndOfStream);
    EXPECT_EQ(OpcUa_Buffer_Skip(&buffer, 1), OpcUa_BadEndOfStream);

    OpcUa_Byte* held = nullptr;
    OpcUa_UInt32 end = 0;
    // Either output may be null when the caller wants only the other.
    ASSERT_EQ(OpcUa_Buffer_GetData(&buffer, &held, nullptr), OpcUa_Good);
    ASSERT_EQ(OpcUa_Buffer_GetData(&buffer, nullptr, &end), OpcUa_Good);
    EXPECT_EQ(held, data);
    EXPECT_EQ(end, 4u);
    // Position 10 lies beyond the end, so nothing can be read, yet the buffer is not empty because
    // four valid bytes remain.
    EXPECT_FALSE(OpcUa_Buffer_IsEmpty(&buffer));
    ASSERT_EQ(OpcUa_Buffer_SetEmpty(&buffer), OpcUa_Good);
    EXPECT_TRUE(OpcUa_Buffer_IsEmpty(&buffer));
    EXPECT_TRUE(OpcUa_Buffer_IsEmpty(nullptr));
    OpcUa_Buffer_Clear(&buffer); /* not owned: data stays */
    EXPECT_EQ(data[9], 9);
}

// Each operation must notice a record that was never initialized and refuse it before using its
// fields.
TEST_F(Buffers, ClearedOrForeignRecordsAreRefused)
{
    OpcUa_Buffer buffer;
    // A local record holds undefined contents, so it is zeroed to make the refusals predictable.
    std::memset(&buffer, 0, sizeof(buffer));
    OpcUa_Byte byte = 0;
    OpcUa_UInt32 count = 1;
    OpcUa_UInt32 position = 0;
    EXPECT_EQ(OpcUa_Buffer_Read(&buffer, &byte, &count), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Buffer_Write(&buffer, &byte, 1), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Buffer_Skip(&buffer, 1), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Buffer_GetPosition(&buffer, &position), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Buffer_SetPosition(&buffer, 0), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Buffer_SetEndOfData(&buffer, 0), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Buffer_GetData(&buffer, nullptr, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Buffer_Initialize(nullptr, nullptr, 0, 1, 0, OpcUa_False), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Buffer_SetEmpty(nullptr), OpcUa_BadInvalidArgument);

    /* valid bytes beyond the memory handed over are refused */
    OpcUa_Byte data[4] = {0};
    // Four valid bytes cannot lie in null memory. In the next call the block size of 4 stands for
    // the size of the memory, so 8 valid bytes do not fit.
    EXPECT_EQ(OpcUa_Buffer_Initialize(&buffer, nullptr, 4, 4, 0, OpcUa_False), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Buffer_Initialize(&buffer, data, 8, 4, 0, OpcUa_False), OpcUa_BadInvalidArgument);

    // This buffer is valid, so the refusals below can only come from the null arguments.
    GrowingBuffer b(16, 0);
    EXPECT_EQ(OpcUa_Buffer_Write(&b.buffer, nullptr, 1), OpcUa_BadInvalidArgument);
    count = 1;
    EXPECT_EQ(OpcUa_Buffer_Read(&b.buffer, nullptr, &count), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Buffer_Read(&b.buffer, &byte, nullptr), OpcUa_BadInvalidArgument);
}

// The caller's four bytes are full, and two more need room for six. The buffer then allocates its
// own memory, copies the four bytes and sets FreeBuffer, so the caller's array is never resized or
// freed.
TEST_F(Buffers, ForeignMemoryIsCopiedNotReallocatedWhenTheBufferGrows)
{
    OpcUa_Byte data[4] = {1, 2, 3, 4};
    OpcUa_Buffer* buffer = nullptr;
    ASSERT_EQ(OpcUa_Buffer_Create(data, 4, 4, 0, OpcUa_False, &buffer), OpcUa_Good);
    // A buffer starts at position 0, so without this move the write would go over the caller's
    // bytes instead of after them.
    ASSERT_EQ(OpcUa_Buffer_SetPosition(buffer, 0xFFFFFFFFu), OpcUa_Good);
    const OpcUa_Byte more[2] = {5, 6};
    ASSERT_EQ(OpcUa_Buffer_Write(buffer, more, 2), OpcUa_Good);
    EXPECT_NE(buffer->Data, data);
    EXPECT_TRUE(buffer->FreeBuffer);
    const OpcUa_Byte expected[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(buffer->Data, expected, 6), 0);
    EXPECT_EQ(data[3], 4);
    OpcUa_Buffer_Delete(&buffer); /* frees the copy */
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(OpcUa_Buffer_Create(nullptr, 0, 1, 0, OpcUa_False, nullptr), OpcUa_BadInvalidArgument);
}

// One row of the table below; kept says whether clearing the buffer should leave its memory in the
// spare slots.
struct KeptCase
{
    const char* name;
    OpcUa_UInt32 blockSize; /* the buffer grows to this from nothing */
    bool owned;             /* false: over the caller's memory of that size */
    bool kept;
};

/* Owned memory of exactly the spare size goes to the spare slots when its
 * buffer is cleared; any other size is freed, and memory the buffer does not
 * own is left to its owner whatever its size. */
TEST_F(Buffers, OnlyOwnedSpareSizedMemoryIsKeptWhenCleared)
{
    const KeptCase cases[] = {
        {"the spare size", OPCUA_SPAREBLOCKS_SIZE, true, true},
        {"a byte less", OPCUA_SPAREBLOCKS_SIZE - 1, true, false},
        {"twice the size", 2 * OPCUA_SPAREBLOCKS_SIZE, true, false},
        {"the caller's memory of the spare size", OPCUA_SPAREBLOCKS_SIZE, false, false},
    };
    for (const KeptCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // This memory exists in the owned cases too, so the check of its last byte at the end of
        // the loop holds for every row.
        std::vector<OpcUa_Byte> callers(c.blockSize, 0x33);
        OpcUa_Buffer buffer;
        ASSERT_EQ(OpcUa_Buffer_Initialize(&buffer, c.owned ? nullptr : callers.data(), 0, c.blockSize, 0,
                                          c.owned ? OpcUa_True : OpcUa_False),
                  OpcUa_Good);
        const OpcUa_Byte bytes[100] = {7};
        // The 100 bytes fit in one block, so an owned buffer grows from nothing to exactly
        // blockSize, and one over the caller's memory need not grow.
        ASSERT_EQ(OpcUa_Buffer_Write(&buffer, bytes, sizeof(bytes)), OpcUa_Good);
        ASSERT_EQ(buffer.Size, c.blockSize);
        // The address is saved for comparison only. After Clear it must not be read, as the memory
        // may already be freed.
        OpcUa_Byte* data = buffer.Data;
        OpcUa_Buffer_Clear(&buffer);
        // Taking removes the block from the slots and gives null when there is none. The block is
        // then freed here, so the next row starts with empty slots.
        void* spare = OpcUa_SpareBlocks_Take();
        EXPECT_EQ(spare, c.kept ? data : nullptr);
        OpcUa_Memory_Free(spare);
        // Only the first 100 bytes may have been written, and the memory must still be there after
        // Clear.
        EXPECT_EQ(callers[c.blockSize - 1], 0x33);
    }
}

/* A buffer's first block of the spare size is a kept one: from nothing, and
 * from memory it does not own (an output chunk's header room), whose bytes
 * it copies; outgrown, the block is kept again while the bytes move on. */
TEST_F(Buffers, AFirstSpareSizedBlockIsAKeptOneAndOutgrownIsKeptAgain)
{
    // A block with a known address is put in the slots first, so later checks can recognize its
    // reuse by pointer.
    auto* kept = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(OPCUA_SPAREBLOCKS_SIZE));
    ASSERT_NE(kept, nullptr);
    // The fill differs from all bytes written at the start of the block below, so old contents
    // taken for data would show in the comparison.
    std::memset(kept, 0xEE, OPCUA_SPAREBLOCKS_SIZE);
    // Once this returns true the slots hold the block. The test keeps the pointer only to compare
    // it, until it takes the block back at the end.
    ASSERT_EQ(OpcUa_SpareBlocks_Keep(kept), OpcUa_True);

    OpcUa_Byte room[64];
    std::memset(room, 0x11, sizeof(room));
    OpcUa_Buffer buffer;
    // Ten of the 64 bytes are valid, and the block size of 64 tells the buffer how large the room
    // is.
    ASSERT_EQ(OpcUa_Buffer_Initialize(&buffer, room, 10, sizeof(room), 0, OpcUa_False), OpcUa_Good);
    ASSERT_EQ(OpcUa_Buffer_SetPosition(&buffer, 0xFFFFFFFFu), OpcUa_Good);
    // Raised only after Initialize, which reads the block size as the size of the room. The write
    // needs 10 + 100 = 110 bytes, more than 64, so the buffer grows, now to a block of the spare
    // size.
    buffer.BlockSize = OPCUA_SPAREBLOCKS_SIZE;
    std::vector<OpcUa_Byte> body(100, 0x22);
    ASSERT_EQ(OpcUa_Buffer_Write(&buffer, body.data(), 100), OpcUa_Good);
    EXPECT_EQ(buffer.Data, kept);
    EXPECT_EQ(buffer.Size, OPCUA_SPAREBLOCKS_SIZE);
    EXPECT_EQ(buffer.FreeBuffer, OpcUa_True);
    std::vector<OpcUa_Byte> expected(10, 0x11);
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(std::vector<OpcUa_Byte>(buffer.Data, buffer.Data + buffer.EndOfData), expected);
    // The byte after the ten valid ones is unchanged: the body went only to the new block, with no
    // part written to the old room first.
    EXPECT_EQ(room[10], 0x11);
    // This puts the block back in the slots, where the next step has to find it.
    OpcUa_Buffer_Clear(&buffer);

    /* from nothing: the same block again, filled to its end */
    ASSERT_EQ(OpcUa_Buffer_Initialize(&buffer, nullptr, 0, OPCUA_SPAREBLOCKS_SIZE, 0, OpcUa_True), OpcUa_Good);
    std::vector<OpcUa_Byte> full(OPCUA_SPAREBLOCKS_SIZE);
    for (size_t i = 0; i < full.size(); ++i)
    {
        // The cast keeps the low byte, so neighbouring bytes differ and the pattern repeats only
        // every 256 bytes. A copy shifted by a few bytes would therefore fail the comparison.
        full[i] = static_cast<OpcUa_Byte>(i * 7);
    }
    ASSERT_EQ(OpcUa_Buffer_Write(&buffer, full.data(), OPCUA_SPAREBLOCKS_SIZE), OpcUa_Good);
    EXPECT_EQ(buffer.Data, kept);

    /* outgrown: the bytes move to a larger block, the kept one is free */
    const OpcUa_Byte tail[3] = {1, 2, 3};
    // The block is full, so three more bytes need a second one and the size doubles.
    ASSERT_EQ(OpcUa_Buffer_Write(&buffer, tail, 3), OpcUa_Good);
    EXPECT_NE(buffer.Data, kept);
    EXPECT_EQ(buffer.Size, 2 * OPCUA_SPAREBLOCKS_SIZE);
    full.insert(full.end(), tail, tail + 3);
    EXPECT_EQ(std::vector<OpcUa_Byte>(buffer.Data, buffer.Data + buffer.EndOfData), full);
    // The block was released during growth, while the buffer was still in use. Taking it makes the
    // test its owner again, so the test must free it.
    EXPECT_EQ(OpcUa_SpareBlocks_Take(), kept);
    OpcUa_Memory_Free(kept);
    OpcUa_Buffer_Clear(&buffer);
    // The cleared buffer held two blocks' worth of memory, which is not the spare size, so it was
    // freed and the slots are empty.
    EXPECT_EQ(OpcUa_SpareBlocks_Take(), nullptr);
}

/* The list holds these data pointers. */
int g_items[5];

// Returns the items' indexes in list order, found by subtracting the start of g_items, so it works
// only for pointers into that array. It moves the cursor and leaves it past the end, so a test
// that needs the cursor afterwards must reset it.
std::vector<int> Walk(OpcUa_List* list)
{
    std::vector<int> order;
    OpcUa_List_ResetCurrent(list);
    for (void* p = OpcUa_List_GetCurrentElement(list); p != nullptr; p = OpcUa_List_GetNextElement(list))
    {
        order.push_back(static_cast<int>(static_cast<int*>(p) - g_items));
    }
    return order;
}

// Gives each test a new list of items 0, 1 and 2. The items are static, so the list holds only
// pointers and must never free what they point to.
class Lists : public Buffers
{
protected:
    void SetUp() override
    {
        Buffers::SetUp();
        ASSERT_EQ(OpcUa_List_Create(&list_), OpcUa_Good);
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_EQ(OpcUa_List_AddElementToEnd(list_, &g_items[i]), OpcUa_Good);
        }
    }
    // Undoes SetUp in reverse: the list goes first, while the base fixture is still in place.
    void TearDown() override
    {
        OpcUa_List_Delete(&list_);
        Buffers::TearDown();
    }
    OpcUa_List* list_ = nullptr;
};

TEST_F(Lists, AddAndWalk)
{
    EXPECT_EQ(Walk(list_), (std::vector<int>{0, 1, 2}));
    // AddElement puts the item at the front, unlike AddElementToEnd, so 3 comes before 0.
    ASSERT_EQ(OpcUa_List_AddElement(list_, &g_items[3]), OpcUa_Good);
    EXPECT_EQ(Walk(list_), (std::vector<int>{3, 0, 1, 2}));
    OpcUa_UInt32 count = 0;
    ASSERT_EQ(OpcUa_List_GetNumberOfElements(list_, &count), OpcUa_Good);
    EXPECT_EQ(count, 4u);
    /* past the end the cursor is null and stays so */
    EXPECT_EQ(OpcUa_List_GetNextElement(list_), nullptr);
    EXPECT_EQ(OpcUa_List_GetCurrentElement(list_), nullptr);
    /* backwards to the start, where the cursor stays */
    OpcUa_List_ResetCurrent(list_);
    OpcUa_List_GetNextElement(list_);
    EXPECT_EQ(OpcUa_List_GetPrevElement(list_), &g_items[3]);
    EXPECT_EQ(OpcUa_List_GetPrevElement(list_), nullptr);
    EXPECT_EQ(OpcUa_List_GetCurrentElement(list_), &g_items[3]);
    // Looks the item up by its pointer and gives null for one not in the list. The cursor is not
    // moved, as the check two lines down shows.
    EXPECT_EQ(OpcUa_List_GetElement(list_, &g_items[1]), &g_items[1]);
    EXPECT_EQ(OpcUa_List_GetElement(list_, &g_items[4]), nullptr);
    EXPECT_EQ(OpcUa_List_GetCurrentElement(list_), &g_items[3]);
    EXPECT_EQ(OpcUa_List_AddElement(list_, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_List_AddElementToEnd(nullptr, &g_items[0]), OpcUa_BadInvalidArgument);
}

// Each removal returns the item's pointer, and null once the list is empty. Both end links must
// then be null as well, so that the next add starts a new chain.
TEST_F(Lists, RemoveFirstLeavesTheCursorOnTheNewFirst)
{
    EXPECT_EQ(OpcUa_List_RemoveFirstElement(list_), &g_items[0]);
    EXPECT_EQ(OpcUa_List_GetCurrentElement(list_), &g_items[1]);
    EXPECT_EQ(list_->ElementCount, 2u);
    EXPECT_EQ(OpcUa_List_RemoveFirstElement(list_), &g_items[1]);
    EXPECT_EQ(OpcUa_List_RemoveFirstElement(list_), &g_items[2]);
    EXPECT_EQ(OpcUa_List_RemoveFirstElement(list_), nullptr);
    EXPECT_EQ(list_->FirstElement, nullptr);
    EXPECT_EQ(list_->LastElement, nullptr);
    /* an empty list takes new elements and puts the cursor on the first */
    ASSERT_EQ(OpcUa_List_AddElementToEnd(list_, &g_items[4]), OpcUa_Good);
    EXPECT_EQ(OpcUa_List_GetCurrentElement(list_), &g_items[4]);
}

// Elements are found by data pointer. Deleting item 1 under the cursor moves it on to 2, while
// deleting 0 elsewhere leaves it on 2. A pointer not in the list gives OpcUa_BadNotFound and also
// leaves the cursor alone.
TEST_F(Lists, DeleteElementMovesTheCursorOnlyWhenItHeldTheData)
{
    OpcUa_List_ResetCurrent(list_);
    OpcUa_List_GetNextElement(list_); /* cursor on 1 */
    ASSERT_EQ(OpcUa_List_DeleteElement(list_, &g_items[1]), OpcUa_Good);
    EXPECT_EQ(OpcUa_List_GetCurrentElement(list_), &g_items[2]);
    ASSERT_EQ(OpcUa_List_DeleteElement(list_, &g_items[0]), OpcUa_Good);
    EXPECT_EQ(OpcUa_List_GetCurrentElement(list_), &g_items[2]);
    EXPECT_EQ(OpcUa_List_DeleteElement(list_, &g_items[0]), OpcUa_BadNotFound);
    EXPECT_EQ(OpcUa_List_GetCurrentElement(list_), &g_items[2]);
    EXPECT_EQ(Walk(list_), (std::vector<int>{2}));
    OpcUa_List_ResetCurrent(list_);
    // Removes the only element left, so the count and the link to the last element must be reset
    // together.
    OpcUa_List_DeleteCurrentElement(list_);
    EXPECT_EQ(list_->ElementCount, 0u);
    EXPECT_EQ(list_->LastElement, nullptr);
    OpcUa_List_DeleteCurrentElement(list_); /* nothing at the cursor */
}

// The list element itself is unlinked and appended to the chain between head and tail, and the
// cursor moves on to the next one. Taking 0, stepping over 1 and taking 2 leaves 1 in the list and
// the chain 0, 2.
TEST_F(Lists, EnQueueMovesTheElementToTheCallersChain)
{
    OpcUa_ListElement* head = nullptr;
    OpcUa_ListElement* tail = nullptr;
    OpcUa_List_ResetCurrent(list_);
    OpcUa_List_EnQueueCurrentElement(list_, &head, &tail);
    OpcUa_List_GetNextElement(list_); /* cursor from 1 to 2 */
    OpcUa_List_EnQueueCurrentElement(list_, &head, &tail);
    EXPECT_EQ(list_->ElementCount, 1u);
    EXPECT_EQ(Walk(list_), (std::vector<int>{1}));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->Data, &g_items[0]);
    EXPECT_EQ(head->NextElement, tail);
    EXPECT_EQ(tail->Data, &g_items[2]);
    EXPECT_EQ(tail->PrevElement, head);
    EXPECT_EQ(tail->NextElement, nullptr);
    OpcUa_List_EnQueueCurrentElement(list_, nullptr, &tail); /* nothing happens */
    EXPECT_EQ(list_->ElementCount, 1u);
    // The second element is saved first, because deleting head also loses its link. The moved
    // elements belong to the caller, so deleting the list would not free them. Here tail names the
    // same element as second and must not be used after that one is deleted.
    OpcUa_ListElement* second = head->NextElement;
    OpcUa_ListElement_Delete(&head);
    OpcUa_ListElement_Delete(&second);
    EXPECT_EQ(head, nullptr);
}

// An output stream has two phases: open, when it takes writes but refuses to show its buffer, and
// closed, when it shows the buffer but refuses writes. Delete is still needed after Close.
TEST_F(Buffers, WriteableMemoryStreamHandsOutItsBufferOnlyWhenClosed)
{
    OpcUa_OutputStream* stream = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateWriteable(1024, 4096, &stream), OpcUa_Good);
    EXPECT_EQ(stream->Type, static_cast<OpcUa_UInt32>(OpcUa_StreamType_Output));
    EXPECT_EQ(stream->Read, nullptr);
    OpcUa_Byte bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(OpcUa_Stream_Write(stream, bytes, 10), OpcUa_Good);
    OpcUa_UInt32 position = 0;
    ASSERT_EQ(OpcUa_Stream_GetPosition(stream, &position), OpcUa_Good);
    EXPECT_EQ(position, 10u);
    OpcUa_UInt32 chunk = 0;
    ASSERT_EQ(OpcUa_Stream_GetChunkLength(stream, &chunk), OpcUa_Good);
    // The chunk length is the maximum size given at creation, not the block size or the bytes
    // written.
    EXPECT_EQ(chunk, 4096u);

    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    // While the stream is open, a further write could grow the buffer and move its memory, which
    // would leave this pointer stale.
    EXPECT_EQ(OpcUa_MemoryStream_GetBuffer(stream, &data, &length), OpcUa_BadInvalidState);
    ASSERT_EQ(OpcUa_Stream_Close(stream), OpcUa_Good);
    ASSERT_EQ(OpcUa_MemoryStream_GetBuffer(stream, &data, &length), OpcUa_Good);
    // The length therefore does not tell how much was written; for that the position, 10 here, is
    // the value to use.
    EXPECT_EQ(length, 1024u); /* the end of data began at the block size */
    EXPECT_EQ(std::memcmp(data, bytes, 10), 0);
    EXPECT_EQ(data[10], 0); /* unwritten bytes carry no old heap contents */

    /* after Close only the position stays readable */
    ASSERT_EQ(OpcUa_Stream_GetPosition(stream, &position), OpcUa_Good);
    EXPECT_EQ(OpcUa_Stream_Write(stream, bytes, 1), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_Stream_Flush(stream, OpcUa_True), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_Stream_SetPosition(stream, 0), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_Stream_Close(stream), OpcUa_BadInvalidState);
    OpcUa_Stream_Delete(&stream);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(Buffers, WriteableMemoryStreamStopsAtItsMaximum)
{
    OpcUa_OutputStream* stream = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateWriteable(1024, 4096, &stream), OpcUa_Good);
    const std::vector<OpcUa_Byte> bytes(4096, 0x22);
    ASSERT_EQ(OpcUa_Stream_Write(stream, const_cast<OpcUa_Byte*>(bytes.data()), 4096), OpcUa_Good);
    // The buffer's own limit shows through the stream with the same status. The stream is then
    // deleted without being closed first.
    EXPECT_EQ(OpcUa_Stream_Write(stream, const_cast<OpcUa_Byte*>(bytes.data()), 1), OpcUa_BadEndOfStream);
    OpcUa_Stream_Delete(&stream);
}

// The stream reads the caller's array in place of written data, so the array must outlive it, and
// neither Close nor Delete may free it.
TEST_F(Buffers, ReadableMemoryStreamReadsTheCallersBytes)
{
    OpcUa_Byte data[6] = {10, 11, 12, 13, 14, 15};
    OpcUa_InputStream* stream = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateReadable(data, 6, &stream), OpcUa_Good);
    EXPECT_EQ(stream->Type, static_cast<OpcUa_UInt32>(OpcUa_StreamType_Input));
    EXPECT_EQ(stream->Write, nullptr);
    EXPECT_EQ(stream->Flush, nullptr);
    /* a write on an input stream is a caller error, not an unsupported feature */
    EXPECT_EQ(OpcUa_Stream_Write(stream, data, 1), OpcUa_BadInvalidArgument);
    // The same refusal is expected when the memory stream function is called directly, not through
    // the stream's null Write slot.
    EXPECT_EQ(OpcUa_MemoryStream_Write(stream, data, 1), OpcUa_BadInvalidArgument);
    OpcUa_Byte out[8] = {0};
    OpcUa_UInt32 count = 8;
    // Eight bytes are asked for and six exist, so the read succeeds and sets the count to 6.
    ASSERT_EQ(OpcUa_Stream_Read(stream, out, &count), OpcUa_Good);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(out[5], 15);
    count = 1;
    EXPECT_EQ(OpcUa_Stream_Read(stream, out, &count), OpcUa_BadEndOfStream);
    // An input stream can go back after reaching its end; position 2 holds the value 12.
    ASSERT_EQ(OpcUa_Stream_SetPosition(stream, 2), OpcUa_Good);
    count = 1;
    ASSERT_EQ(OpcUa_Stream_Read(stream, out, &count), OpcUa_Good);
    EXPECT_EQ(out[0], 12);
    OpcUa_Byte* buffer = nullptr;
    OpcUa_UInt32 length = 0;
    // Only output streams hand out their buffer. The status differs from the one for an open
    // output stream, which is refused for its state.
    EXPECT_EQ(OpcUa_MemoryStream_GetBuffer(stream, &buffer, &length), OpcUa_BadInvalidArgument);
    ASSERT_EQ(OpcUa_Stream_Close(stream), OpcUa_Good);
    count = 1;
    EXPECT_EQ(OpcUa_Stream_Read(stream, out, &count), OpcUa_BadInvalidState);
    OpcUa_Stream_Delete(&stream);
    EXPECT_EQ(data[0], 10); /* the caller's bytes stay */

    // Null data is accepted with length 0 and gives a stream that is at its end from the start.
    // With length 4 it is refused.
    ASSERT_EQ(OpcUa_MemoryStream_CreateReadable(nullptr, 0, &stream), OpcUa_Good);
    count = 1;
    EXPECT_EQ(OpcUa_Stream_Read(stream, out, &count), OpcUa_BadEndOfStream);
    OpcUa_Stream_Delete(&stream);
    EXPECT_EQ(OpcUa_MemoryStream_CreateReadable(nullptr, 4, &stream), OpcUa_BadInvalidArgument);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(OpcUa_MemoryStream_CreateReadable(data, 1, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_MemoryStream_CreateWriteable(16, 0, nullptr), OpcUa_BadInvalidArgument);
}

// The functions check both the record's slot and its handle before using the state behind them.
// Each part below spoils one of the two.
TEST_F(Buffers, MemoryStreamOperationsRefuseForeignRecords)
{
    OpcUa_InputStream* stream = nullptr;
    OpcUa_Byte data[2] = {1, 2};
    ASSERT_EQ(OpcUa_MemoryStream_CreateReadable(data, 2, &stream), OpcUa_Good);
    /* a record whose slot is not this implementation's */
    OpcUa_Stream forged = *stream;
    forged.Read = [](OpcUa_Stream*, OpcUa_Byte*, OpcUa_UInt32*) -> OpcUa_StatusCode { return OpcUa_Good; };
    OpcUa_UInt32 count = 1;
    EXPECT_EQ(OpcUa_MemoryStream_Read(&forged, data, &count), OpcUa_BadInvalidArgument);
    /* a handle without the check word */
    OpcUa_UInt32 notAState[4] = {0, 0, 0, 0};
    // Copying again restores the Read slot, so the handle is now the only thing wrong.
    forged = *stream;
    forged.Handle = notAState;
    EXPECT_EQ(OpcUa_MemoryStream_Read(&forged, data, &count), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_MemoryStream_GetChunkLength(&forged, &count), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_MemoryStream_Close(nullptr), OpcUa_BadInvalidArgument);
    OpcUa_Stream_Delete(&stream);
}

// Detaching and attaching move the whole buffer record, with its data, position and ownership, and
// leave the giving side without a buffer. Only one side may free the data at a time.
TEST_F(Buffers, MemoryStreamBuffersMoveWhole)
{
    OpcUa_OutputStream* stream = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateWriteable(8, 0, &stream), OpcUa_Good);
    OpcUa_Byte bytes[3] = {7, 8, 9};
    ASSERT_EQ(OpcUa_Stream_Write(stream, bytes, 3), OpcUa_Good);

    OpcUa_Buffer taken;
    ASSERT_EQ(OpcUa_Stream_DetachBuffer(stream, &taken), OpcUa_Good);
    // The record now owns the memory, so the test must either clear it or hand it on, as it does
    // below.
    EXPECT_TRUE(taken.FreeBuffer);
    EXPECT_EQ(taken.Position, 3u);
    EXPECT_EQ(taken.Data[2], 9);
    /* the stream has no buffer left to write to */
    EXPECT_EQ(OpcUa_Stream_Write(stream, bytes, 1), OpcUa_BadInvalidArgument);

    ASSERT_EQ(OpcUa_Stream_AttachBuffer(stream, &taken), OpcUa_Good);
    EXPECT_EQ(taken.Data, nullptr); /* handed over, not freed */
    // Writing goes on where it stopped: the position came along as 3, and one more byte makes it
    // 4.
    ASSERT_EQ(OpcUa_Stream_Write(stream, bytes, 1), OpcUa_Good);
    OpcUa_UInt32 position = 0;
    ASSERT_EQ(OpcUa_Stream_GetPosition(stream, &position), OpcUa_Good);
    EXPECT_EQ(position, 4u);
    // The refused calls must leave the stream's own buffer in place, because the Delete below
    // still has to free it.
    EXPECT_EQ(OpcUa_Stream_AttachBuffer(stream, &taken), OpcUa_BadInvalidArgument); /* a cleared record */
    EXPECT_EQ(OpcUa_Stream_AttachBuffer(stream, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Stream_DetachBuffer(stream, nullptr), OpcUa_BadInvalidArgument);
    OpcUa_Stream_Delete(&stream); /* frees the attached data */
}

} // namespace

}  // namespace buffers_test
