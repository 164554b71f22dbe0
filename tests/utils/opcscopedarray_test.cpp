// OpcScopedArray: clears each of its elements, then frees the stack array.
#include <gtest/gtest.h>

#include "opcscopedarray.h"
#include "stack/core/stack_test_support.h"

namespace opcscopedarray_test {

namespace {

int g_clears = 0;
void CountingClear(OpcUa_String* s) {
    ++g_clears;
    OpcUa_String_Clear(s);
}

OpcUa_String* MakeStrings(unsigned int count) {
    OpcUa_String* strings = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_String)));
    for (unsigned int i = 0; i < count; ++i) {
        OpcUa_String_Initialize(&strings[i]);
        EXPECT_EQ(OpcUa_String_AttachCopy(&strings[i], "locale"), OpcUa_Good);
    }
    return strings;
}

}  // namespace

// Leaks of the texts or the array show in the sanitizer's leak check.
TEST(OpcScopedArray, ClearsCountElementsThenFrees) {
    StackTest::StackUp stack;
    g_clears = 0;
    { OpcScopedArray<_OpcUa_String> held(MakeStrings(3), CountingClear, 3); }
    EXPECT_EQ(g_clears, 3);
    // Without a clear function only the array goes; nothing at all for a null array.
    {
        OpcUa_String* strings = MakeStrings(2);
        OpcScopedArray<_OpcUa_String> held(strings, nullptr, 2);
        for (unsigned int i = 0; i < 2; ++i) OpcUa_String_Clear(&strings[i]);
    }
    { OpcScopedArray<_OpcUa_String> none(nullptr, CountingClear, 5); }
    EXPECT_EQ(g_clears, 3);
    // Detached: the caller owns it.
    OpcScopedArray<_OpcUa_String> held(MakeStrings(1), CountingClear, 1);
    OpcUa_String* mine = held.detach();
    held.reset();
    EXPECT_EQ(g_clears, 3);
    OpcUa_String_Clear(&mine[0]);
    OpcUa_Memory_Free(mine);
}

}  // namespace opcscopedarray_test
