#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "opcua_memory.h"
#include "opcua_spareblocks.h"
#include "opcua_string.h"
#include "stack_test_support.h"

namespace strings_test {

namespace {

/* A string record over a heap block of exactly the given bytes (no
 * terminator), so that a read past the length is caught. */
class ExactString
{
public:
    explicit ExactString(const std::string& bytes) : block_(bytes.size() == 0 ? 1 : bytes.size())
    {
        std::memcpy(block_.data(), bytes.data(), bytes.size());
        OpcUa_String_Initialize(&value);
        EXPECT_EQ(OpcUa_String_AttachToString(block_.data(), static_cast<OpcUa_UInt32>(bytes.size()), 0, OpcUa_False,
                                              OpcUa_False, &value),
                  OpcUa_Good);
    }
    OpcUa_String value;

private:
    std::vector<char> block_;
};

std::string Text(const OpcUa_String& s)
{
    return s.strContent == nullptr ? std::string("<null>") : std::string(s.strContent, s.uLength);
}

using Strings = StackTest::Fixture;

TEST_F(Strings, PlainTextsStandInForRecords)
{
    EXPECT_EQ(OpcUa_String_FromCString(""), nullptr);
    EXPECT_EQ(OpcUa_String_FromCString(nullptr), nullptr);
    const char* one = "a";
    const OpcUa_String* plain = OpcUa_String_FromCString(one);
    EXPECT_EQ(reinterpret_cast<const void*>(plain), one);
    EXPECT_EQ(OpcUa_String_StrSize(plain), 1u);
    EXPECT_FALSE(_OpcUa_IsUaString(plain));
    EXPECT_FALSE(OpcUa_String_IsNull(plain));
    EXPECT_FALSE(OpcUa_String_IsEmpty(plain));
    EXPECT_EQ(OpcUa_String_GetRawString(plain), one);

    OpcUa_String record;
    OpcUa_String_Initialize(&record);
    EXPECT_TRUE(OpcUa_String_IsNull(&record));
    EXPECT_FALSE(OpcUa_String_IsEmpty(&record)); /* null is not empty */
    EXPECT_EQ(OpcUa_String_StrSize(&record), 0u);
    ASSERT_EQ(OpcUa_String_AttachReadOnly(&record, ""), OpcUa_Good);
    EXPECT_TRUE(OpcUa_String_IsEmpty(&record));
    EXPECT_FALSE(OpcUa_String_IsNull(&record));
    EXPECT_TRUE(OpcUa_String_IsNull(nullptr));
    EXPECT_EQ(OpcUa_String_StrSize(nullptr), 0u);
    /* clearing a plain text or null does nothing */
    OpcUa_String_Clear(const_cast<OpcUa_String*>(plain));
    OpcUa_String_Clear(nullptr);
    EXPECT_STREQ(one, "a");
}

TEST_F(Strings, StrLenCountsUtf8CharactersWithinTheSize)
{
    const struct
    {
        std::string bytes;
        OpcUa_UInt32 characters;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},                /* two-byte character */
        {"\xC3", 1},                    /* cut short by the end */
        {"\x80\x80", 2},                /* stray continuation bytes */
        {"\xE2\x82\xAC!", 2},           /* three bytes and one */
        {"\xF0\x9F\x98\x80", 1},        /* four bytes */
        {"\xF8\x88\x80\x80\x80", 1},    /* five */
        {"\xFC\x84\x80\x80\x80\x80", 1},/* six */
        {"a\xFC", 2},                   /* a six-byte lead at the very end */
    };
    for (const auto& c : cases)
    {
        ExactString s(c.bytes);
        EXPECT_EQ(OpcUa_String_StrLen(&s.value), c.characters) << c.bytes.size() << " bytes";
    }
    EXPECT_EQ(OpcUa_String_StrLen(nullptr), 0u);
    EXPECT_EQ(OpcUa_String_StrLen(OpcUa_String_FromCString("\xC3\xA9x")), 2u);
}

TEST_F(Strings, StrnCmpOrdersBySizeFirstUnlessCountBytesAreCompared)
{
    ExactString b("b"), ab("ab"), ac("ac"), abc("abc"), abd("abd"), upper("AB"), empty("");
    OpcUa_String nullString;
    OpcUa_String_Initialize(&nullString);
    const struct
    {
        const OpcUa_String* a;
        const OpcUa_String* b;
        OpcUa_UInt32 count;
        bool ignoreCase;
        int sign;
    } cases[] = {
        {&b.value, &ab.value, 0xFFFFFFFFu, false, -1}, /* the shorter first, bytes unseen */
        {&ab.value, &b.value, 0xFFFFFFFFu, false, 1},
        {&ab.value, &ac.value, 1, false, 0},
        {&ab.value, &ac.value, 0xFFFFFFFFu, false, -1},
        {&abc.value, &abd.value, 2, false, 0},
        {&abc.value, &abd.value, 3, false, -1},
        {&ab.value, &abc.value, 3, false, -1}, /* shorter than the count */
        {&ab.value, &abc.value, 2, false, 0},
        {&upper.value, &ab.value, 0xFFFFFFFFu, true, 0},
        {&upper.value, &ab.value, 0xFFFFFFFFu, false, -1},
        {&nullString, &empty.value, 0xFFFFFFFFu, false, -1},
        {&empty.value, &nullString, 0xFFFFFFFFu, false, 1},
        {&nullString, &nullString, 0xFFFFFFFFu, false, 0},
        {nullptr, &ab.value, 0xFFFFFFFFu, false, -1},
        {&ab.value, nullptr, 0xFFFFFFFFu, false, 1},
        {nullptr, nullptr, 0xFFFFFFFFu, false, 0},
        {&ab.value, OpcUa_String_FromCString("ab"), 0xFFFFFFFFu, false, 0},
    };
    int row = 0;
    for (const auto& c : cases)
    {
        OpcUa_Int32 result = OpcUa_String_StrnCmp(c.a, c.b, c.count, c.ignoreCase ? OpcUa_True : OpcUa_False);
        int sign = result < 0 ? -1 : (result > 0 ? 1 : 0);
        EXPECT_EQ(sign, c.sign) << "row " << row;
        ++row;
    }
}

TEST_F(Strings, StrnCpyMakesAnOwnedTerminatedCopy)
{
    ExactString source("hello");
    OpcUa_String destination;
    OpcUa_String_Initialize(&destination);
    ASSERT_EQ(OpcUa_String_StrnCpy(&destination, &source.value, 3), OpcUa_Good);
    EXPECT_EQ(Text(destination), "hel");
    EXPECT_EQ(destination.strContent[3], '\0');
    EXPECT_NE(destination.flags & OPCUA_STRING_FLAG_FREE_ON_CLEAR, 0);

    ASSERT_EQ(OpcUa_String_StrnCpy(&destination, &source.value, 0xFFFFFFFFu), OpcUa_Good);
    EXPECT_EQ(Text(destination), "hello");
    /* a string copied onto itself keeps its text */
    ASSERT_EQ(OpcUa_String_StrnCpy(&destination, &destination, 0xFFFFFFFFu), OpcUa_Good);
    EXPECT_EQ(Text(destination), "hello");

    ASSERT_EQ(OpcUa_String_StrnCpy(&destination, nullptr, 3), OpcUa_Good);
    EXPECT_TRUE(OpcUa_String_IsNull(&destination));
    EXPECT_EQ(OpcUa_String_StrnCpy(nullptr, &source.value, 3), OpcUa_BadInvalidArgument);
    OpcUa_String_Clear(&destination);
}

TEST_F(Strings, StrnCatJoinsIntoNewOwnedStorage)
{
    const char* literal = "abc";
    OpcUa_String destination;
    OpcUa_String_Initialize(&destination);
    ASSERT_EQ(OpcUa_String_AttachReadOnly(&destination, literal), OpcUa_Good);
    ExactString tail("de");
    ASSERT_EQ(OpcUa_String_StrnCat(&destination, &tail.value, 0xFFFFFFFFu), OpcUa_Good);
    EXPECT_EQ(Text(destination), "abcde");
    EXPECT_EQ(destination.strContent[5], '\0');
    EXPECT_NE(destination.strContent, literal); /* the read-only text is not written to */
    EXPECT_STREQ(literal, "abc");
    EXPECT_NE(destination.flags & OPCUA_STRING_FLAG_FREE_ON_CLEAR, 0);

    /* a count beyond the source takes the whole source; 0 or a null source nothing */
    ASSERT_EQ(OpcUa_String_StrnCat(&destination, &tail.value, 50), OpcUa_Good);
    EXPECT_EQ(Text(destination), "abcdede");
    ASSERT_EQ(OpcUa_String_StrnCat(&destination, &tail.value, 1), OpcUa_Good);
    EXPECT_EQ(Text(destination), "abcdeded");
    ASSERT_EQ(OpcUa_String_StrnCat(&destination, &tail.value, 0), OpcUa_Good);
    ASSERT_EQ(OpcUa_String_StrnCat(&destination, nullptr, 3), OpcUa_Good);
    EXPECT_EQ(Text(destination), "abcdeded");
    /* appending a string to itself */
    ASSERT_EQ(OpcUa_String_StrnCat(&destination, &destination, 3), OpcUa_Good);
    EXPECT_EQ(Text(destination), "abcdededabc");
    EXPECT_EQ(OpcUa_String_StrnCat(nullptr, &tail.value, 1), OpcUa_BadInvalidArgument);
    OpcUa_String_Clear(&destination);

    /* a null destination takes the appended text */
    ASSERT_EQ(OpcUa_String_StrnCat(&destination, &tail.value, 0xFFFFFFFFu), OpcUa_Good);
    EXPECT_EQ(Text(destination), "de");
    OpcUa_String_Clear(&destination);
}

TEST_F(Strings, StrnCatBeyondTheMaximumStringLengthIsRefusedWhole)
{
    OpcUa_ProxyStub_g_Configuration.iSerializer_MaxStringLength = 5;
    OpcUa_String destination;
    OpcUa_String_Initialize(&destination);
    ASSERT_EQ(OpcUa_String_AttachCopy(&destination, "abc"), OpcUa_Good);
    char* before = destination.strContent;
    ExactString tail("xyz");
    EXPECT_EQ(OpcUa_String_StrnCat(&destination, &tail.value, 0xFFFFFFFFu), OpcUa_BadEncodingLimitsExceeded);
    EXPECT_EQ(destination.strContent, before);
    EXPECT_EQ(Text(destination), "abc");
    /* up to the maximum itself is fine */
    EXPECT_EQ(OpcUa_String_StrnCat(&destination, &tail.value, 2), OpcUa_Good);
    EXPECT_EQ(Text(destination), "abcxy");
    OpcUa_String_Clear(&destination);
}

TEST_F(Strings, AttachVariantsOwnExactlyWhatTheySay)
{
    char text[] = "abc";
    OpcUa_String s;
    OpcUa_String_Initialize(&s);
    ASSERT_EQ(OpcUa_String_AttachCopy(&s, text), OpcUa_Good);
    EXPECT_NE(s.strContent, text);
    EXPECT_EQ(Text(s), "abc");
    OpcUa_String_Clear(&s); /* frees the copy: ASan reports a leak otherwise */

    ASSERT_EQ(OpcUa_String_AttachReadOnly(&s, text), OpcUa_Good);
    EXPECT_EQ(s.strContent, text);
    OpcUa_String_Clear(&s); /* frees nothing: the text lives on the stack */

    char* heap = static_cast<char*>(OpcUa_Memory_Alloc(4));
    ASSERT_NE(heap, nullptr);
    std::memcpy(heap, "xyz", 4);
    ASSERT_EQ(OpcUa_String_AttachWithOwnership(&s, heap), OpcUa_Good);
    EXPECT_EQ(s.strContent, heap);
    EXPECT_EQ(s.uLength, 3u);
    OpcUa_String_Clear(&s); /* frees the block taken over */
    EXPECT_TRUE(OpcUa_String_IsNull(&s));
    EXPECT_NE(s.flags & OPCUA_STRING_FLAG_FREE_ON_CLEAR, 0);

    EXPECT_EQ(OpcUa_String_AttachCopy(&s, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_String_AttachWithOwnership(nullptr, heap), OpcUa_BadInvalidArgument);
}

/* A block of texts is one of the stack's spare blocks when one is kept (a
 * request's texts then take nothing of the heap) and goes back among them
 * with its last text; with none kept the block is the heap's, and goes back
 * to the heap (LeakSanitizer watches). */
TEST_F(Strings, TextsAreCarvedFromAKeptSpareBlockThatGoesBackWithTheLastText)
{
    std::vector<void*> drained;
    while (void* block = OpcUa_SpareBlocks_Take())
    {
        drained.push_back(block);
    }
    char* const spare = static_cast<char*>(OpcUa_Memory_Alloc(OPCUA_SPAREBLOCKS_SIZE));
    ASSERT_NE(spare, nullptr);
    ASSERT_EQ(OpcUa_SpareBlocks_Keep(spare), OpcUa_True);
    auto inSpare = [spare](const char* text) {
        return text > spare && text < spare + OPCUA_SPAREBLOCKS_SIZE;
    };

    OpcUa_TextBlock* current = nullptr;
    std::vector<char*> texts;
    // More long texts than a block of the heap's size holds: all in the spare.
    for (int i = 0; i < 8; ++i)
    {
        char* text = OpcUa_TextBlock_Carve(&current, OPCUA_TEXTBLOCK_MAX_TEXT);
        ASSERT_NE(text, nullptr);
        std::memset(text, 'k', OPCUA_TEXTBLOCK_MAX_TEXT + 1);
        EXPECT_TRUE(inSpare(text)) << i;
        texts.push_back(text);
    }
    EXPECT_EQ(OpcUa_SpareBlocks_Take(), nullptr); /* the spare is the texts' */
    OpcUa_TextBlock_LetGo(&current);
    OpcUa_String_ReleaseSharedText(texts.back());
    texts.pop_back();
    EXPECT_EQ(OpcUa_SpareBlocks_Take(), nullptr); /* the other texts still hold it */

    // Two threads read and release the rest while this one waits for the block to come
    // back and writes over it before joining them: every reader's use of its text comes
    // before the next owner's writes (ThreadSanitizer watches the releases' ordering).
    std::vector<std::thread> releasers;
    for (size_t t = 0; t < 2; ++t)
    {
        releasers.emplace_back([&texts, t] {
            for (size_t i = t; i < texts.size(); i += 2)
            {
                EXPECT_EQ(texts[i][OPCUA_TEXTBLOCK_MAX_TEXT], 'k') << i;
                OpcUa_String_ReleaseSharedText(texts[i]);
            }
        });
    }
    char* back = nullptr;
    for (int tries = 0; back == nullptr && tries < 10000000; ++tries)
    {
        back = static_cast<char*>(OpcUa_SpareBlocks_Take());
        if (back == nullptr)
        {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(back, spare);
    if (back != nullptr)
    {
        std::memset(back, 0, OPCUA_SPAREBLOCKS_SIZE);
    }
    for (std::thread& releaser : releasers)
    {
        releaser.join();
    }

    // None kept: a carver's first block is a new one of the spare size, which joins the
    // spares with its last text; a later block is a smaller one of the heap's, which does not.
    std::vector<char*> more;
    char* first = nullptr;
    char* later = nullptr;
    for (int i = 0; i < 32 && later == nullptr; ++i)
    {
        char* text = OpcUa_TextBlock_Carve(&current, OPCUA_TEXTBLOCK_MAX_TEXT);
        ASSERT_NE(text, nullptr);
        first = first == nullptr ? text : first;
        if (text - first < 0 || text - first >= (std::ptrdiff_t)OPCUA_SPAREBLOCKS_SIZE)
        {
            later = text;
        }
        more.push_back(text);
    }
    ASSERT_NE(later, nullptr);
    EXPECT_GE(more.size(), 15u); /* all but the last in the first block */
    OpcUa_TextBlock_LetGo(&current);
    for (char* text : more)
    {
        OpcUa_String_ReleaseSharedText(text);
    }
    char* const joined = static_cast<char*>(OpcUa_SpareBlocks_Take());
    ASSERT_NE(joined, nullptr);
    EXPECT_TRUE(first > joined && first < joined + OPCUA_SPAREBLOCKS_SIZE);
    EXPECT_EQ(OpcUa_SpareBlocks_Take(), nullptr);
    OpcUa_Memory_Free(joined);

    OpcUa_Memory_Free(back);
    for (void* block : drained)
    {
        if (!OpcUa_SpareBlocks_Keep(block))
        {
            OpcUa_Memory_Free(block);
        }
    }
}

/* The carver's hold counts apart from its texts: texts released while the
 * carver still carves from their block (every one of them, and more than
 * it carved later) leave the block to the carver; its let-go then ends the
 * block at once when no text is left, or leaves it to the texts still out,
 * whose last one ends it. The spare block shows when the block ended. */
TEST_F(Strings, TextsReleasedBeforeTheCarverLetsGoLeaveItTheBlock)
{
    std::vector<void*> drained;
    while (void* block = OpcUa_SpareBlocks_Take())
    {
        drained.push_back(block);
    }
    char* const spare = static_cast<char*>(OpcUa_Memory_Alloc(OPCUA_SPAREBLOCKS_SIZE));
    ASSERT_NE(spare, nullptr);
    struct Case
    {
        const char* name;
        int carved;        // texts carved before the first releases
        int releasedEarly; // of those, released while the carver holds the block
        int carvedAfter;   // texts carved after those releases
    };
    const Case cases[] = {
        {"all released, then the carver lets go", 5, 5, 0},
        {"all released, more carved, those out at the let-go", 5, 5, 3},
        {"some released, the rest out at the let-go", 6, 2, 1},
        {"one text only, released first", 1, 1, 0},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(OpcUa_SpareBlocks_Keep(spare), OpcUa_True) << c.name;
        OpcUa_TextBlock* current = nullptr;
        std::vector<char*> out;
        for (int i = 0; i < c.carved; ++i)
        {
            out.push_back(OpcUa_TextBlock_Carve(&current, 40));
        }
        for (int i = 0; i < c.releasedEarly; ++i)
        {
            OpcUa_String_ReleaseSharedText(out.back());
            out.pop_back();
        }
        EXPECT_EQ(OpcUa_SpareBlocks_Take(), nullptr) << c.name << ": the carver still holds the block";
        for (int i = 0; i < c.carvedAfter; ++i)
        {
            char* text = OpcUa_TextBlock_Carve(&current, 40);
            ASSERT_NE(text, nullptr) << c.name;
            EXPECT_TRUE(text > spare && text < spare + OPCUA_SPAREBLOCKS_SIZE) << c.name;
            std::memset(text, 'x', 41);
            out.push_back(text);
        }
        OpcUa_TextBlock_LetGo(&current);
        for (char* text : out)
        {
            EXPECT_EQ(OpcUa_SpareBlocks_Take(), nullptr) << c.name << ": a text is still out";
            OpcUa_String_ReleaseSharedText(text);
        }
        EXPECT_EQ(OpcUa_SpareBlocks_Take(), spare) << c.name << ": the block ends with its last hold";
    }
    OpcUa_Memory_Free(spare);
    for (void* block : drained)
    {
        if (!OpcUa_SpareBlocks_Keep(block))
        {
            OpcUa_Memory_Free(block);
        }
    }
}

/* Texts carved from shared blocks: a new block when one is full, the
 * carver's hold let go as it moves on, each text released once from any
 * thread, and every block freed with its last text (LeakSanitizer and
 * ThreadSanitizer watch). A text joined onto a carved one releases it. */
TEST_F(Strings, CarvedTextsKeepTheirBlockUntilTheLastOneGoes)
{
    OpcUa_TextBlock* current = nullptr;
    EXPECT_EQ(OpcUa_TextBlock_Carve(&current, OPCUA_TEXTBLOCK_MAX_TEXT + 1), nullptr);
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(OpcUa_TextBlock_Carve(nullptr, 3), nullptr);
    std::vector<char*> texts;
    for (int i = 0; i < 400; ++i)
    {
        const OpcUa_UInt32 length = static_cast<OpcUa_UInt32>(i % 3 == 0 ? OPCUA_TEXTBLOCK_MAX_TEXT : i % 17);
        char* text = OpcUa_TextBlock_Carve(&current, length);
        ASSERT_NE(text, nullptr) << i;
        std::memset(text, 'a' + i % 26, length);
        text[length] = '\0';
        EXPECT_EQ(reinterpret_cast<uintptr_t>(text) % 8, 0u) << i;
        texts.push_back(text);
    }
    OpcUa_TextBlock_LetGo(&current);
    EXPECT_EQ(current, nullptr);
    OpcUa_TextBlock_LetGo(&current);  // nothing held: nothing happens

    // The last text joined with more: its place in the block is released, the joined text owned.
    OpcUa_String joined;
    OpcUa_String_Initialize(&joined);
    joined.flags = OPCUA_STRING_FLAG_SHARED_BLOCK;
    joined.strContent = texts.back();
    joined.uLength = static_cast<OpcUa_UInt32>(std::strlen(texts.back()));
    texts.pop_back();
    ExactString bang("!");
    ASSERT_EQ(OpcUa_String_StrnCat(&joined, &bang.value, 1), OpcUa_Good);
    EXPECT_EQ(joined.flags, OPCUA_STRING_FLAG_FREE_ON_CLEAR);
    OpcUa_String_Clear(&joined);

    // Four threads release the rest, interleaved across the blocks.
    std::vector<std::thread> releasers;
    for (size_t t = 0; t < 4; ++t)
    {
        releasers.emplace_back([&texts, t] {
            for (size_t i = t; i < texts.size(); i += 4)
            {
                EXPECT_EQ(texts[i][0], static_cast<char>(i % 3 == 0 || i % 17 != 0 ? 'a' + i % 26 : 0)) << i;
                OpcUa_String_ReleaseSharedText(texts[i]);
            }
        });
    }
    for (std::thread& releaser : releasers)
    {
        releaser.join();
    }
    OpcUa_String_ReleaseSharedText(nullptr);
}

TEST_F(Strings, CreateNewStringAndDelete)
{
    char text[] = "hello";
    const struct
    {
        char* text;
        OpcUa_UInt32 length;
        bool copy;
        bool freeOnClear;
        OpcUa_StatusCode status;
        const char* expected;
    } cases[] = {
        {text, 0xFFFFFFFFu, true, true, OpcUa_Good, "hello"},
        {text, 2, true, false, OpcUa_Good, "he"},
        {text, 0, true, true, OpcUa_Good, ""},
        {text, 0xFFFFFFFFu, false, false, OpcUa_Good, "hello"},
        {nullptr, 0, true, true, OpcUa_Good, nullptr},
        {nullptr, 0xFFFFFFFFu, true, true, OpcUa_BadInvalidArgument, nullptr},
        {nullptr, 3, false, false, OpcUa_BadInvalidArgument, nullptr},
    };
    int row = 0;
    for (const auto& c : cases)
    {
        OpcUa_String* created = reinterpret_cast<OpcUa_String*>(1);
        OpcUa_StatusCode status = OpcUa_String_CreateNewString(c.text, c.length, 0, c.copy ? OpcUa_True : OpcUa_False,
                                                               c.freeOnClear ? OpcUa_True : OpcUa_False, &created);
        ASSERT_EQ(status, c.status) << "row " << row;
        if (OpcUa_IsBad(status))
        {
            EXPECT_EQ(created, nullptr) << "row " << row;
        }
        else if (c.expected == nullptr)
        {
            EXPECT_TRUE(OpcUa_String_IsNull(created)) << "row " << row;
        }
        else
        {
            EXPECT_EQ(Text(*created), c.expected) << "row " << row;
            if (c.copy)
            {
                /* the copy lives in the record's own block and goes with it */
                EXPECT_EQ(created->strContent, reinterpret_cast<char*>(created + 1)) << "row " << row;
                EXPECT_EQ(created->strContent[created->uLength], '\0') << "row " << row;
                EXPECT_EQ(created->flags & OPCUA_STRING_FLAG_FREE_ON_CLEAR, 0) << "row " << row;
            }
            else
            {
                EXPECT_EQ(created->strContent, text) << "row " << row;
            }
        }
        OpcUa_String_Delete(&created);
        EXPECT_EQ(created, nullptr);
        ++row;
    }
    EXPECT_EQ(OpcUa_String_CreateNewString(text, 1, 0, OpcUa_True, OpcUa_True, nullptr), OpcUa_BadInvalidArgument);
    OpcUa_String_Delete(nullptr);

    /* a record that owns separate content frees both */
    char* heap = static_cast<char*>(OpcUa_Memory_Alloc(3));
    std::memcpy(heap, "ab", 3);
    OpcUa_String* owning = nullptr;
    ASSERT_EQ(OpcUa_String_CreateNewString(heap, 0xFFFFFFFFu, 0, OpcUa_False, OpcUa_True, &owning), OpcUa_Good);
    OpcUa_String_Delete(&owning);
}

} // namespace

}  // namespace strings_test
