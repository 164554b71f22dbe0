#include <gtest/gtest.h>

#include "nalto_scopedarray.h"
#include "stack/core/stack_test_support.h"

namespace scopedarray_test {

namespace {

int g_released = 0;

struct CountingTraits {
    static void release(void* p) {
        ++g_released;
        OpcUa_Memory_Free(p);
    }
};

// Clears the strings before the base frees the array, as the application
// core's holder does.
class ClearingArray : public NaltoUtil::ScopedArray<_OpcUa_String, ScopedArrayTraitsOpc> {
public:
    ClearingArray(_OpcUa_String* p, size_t n) : ScopedArray(p), m_count(n) {}
    ~ClearingArray() override {
        for (size_t i = 0; i < m_count; ++i) OpcUa_String_Clear(&(*this)[i]);
    }

private:
    size_t m_count;
};

using ScopedArrays = StackTest::Fixture;

_OpcUa_String* NewStrings(size_t n) {
    _OpcUa_String* p = static_cast<_OpcUa_String*>(OpcUa_Memory_Alloc(n * sizeof(_OpcUa_String)));
    for (size_t i = 0; i < n; ++i) OpcUa_String_Initialize(&p[i]);
    return p;
}

}  // namespace

TEST_F(ScopedArrays, TheArrayIsFreedWhenTheHolderEnds) {
    g_released = 0;
    { NaltoUtil::ScopedArray<_OpcUa_String, CountingTraits> holder(NewStrings(3)); }
    EXPECT_EQ(g_released, 1);
    { NaltoUtil::ScopedArray<_OpcUa_String, CountingTraits> empty; }
    EXPECT_EQ(g_released, 1);  // nothing to free for null

    // the stack's own traits; ASan reports a leak if the array stays
    { NaltoUtil::ScopedArray<_OpcUa_String, ScopedArrayTraitsOpc> holder(NewStrings(2)); }
}

TEST_F(ScopedArrays, ADerivedHolderClearsTheElementsFirst) {
    _OpcUa_String* strings = NewStrings(2);
    ASSERT_EQ(OpcUa_String_AttachCopy(&strings[0], "first"), OpcUa_Good);
    ASSERT_EQ(OpcUa_String_AttachCopy(&strings[1], "second"), OpcUa_Good);
    { ClearingArray holder(strings, 2); }  // the copies and the array go: no leak
}

TEST_F(ScopedArrays, DetachHandsTheArrayOver) {
    g_released = 0;
    _OpcUa_String* strings = NewStrings(1);
    {
        NaltoUtil::ScopedArray<_OpcUa_String, CountingTraits> holder(strings);
        EXPECT_EQ(holder.get(), strings);
        EXPECT_EQ(holder.detach(), strings);
        EXPECT_EQ(holder.get(), nullptr);
    }
    EXPECT_EQ(g_released, 0);
    OpcUa_Memory_Free(strings);
}

}  // namespace scopedarray_test
