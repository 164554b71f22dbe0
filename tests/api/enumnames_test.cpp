/*
 * Checks the lookups between enum values and their names, the hand-over of heap texts and
 * ByteStrings to the caller, and the ModelDesigner status table. A known value must give its table
 * text and an unknown one a sentinel text, while an unknown name gives 0xFFFFFFFF. The string
 * tests follow ownership: who frees a buffer, and what null, empty and cut-off inputs become. The
 * status table is tried with literal rows at its edges and then swept from 0 to 40. The tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <string>

#include "api/enumnames.h"
#include "ModelCompiler/MCErrorReport.h"
#include "api/stringtransfer.h"
#include "capi/QxValueTypesApi.h"
#include "core/types/bytestringstruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "../utils/log_capture.h"

namespace enumnames_test {

TEST(EnumNames, NamesAndValuesOfTheTables) {
    // The casts pin the number as well as the text: 4 must give "Warning", and "Warning" must give
    // 4 back.
    EXPECT_STREQ(getEnumTraceLevelString(static_cast<tagEnumTraceLevel>(4)), "Warning");
    EXPECT_EQ(getEnumTraceLevelFromString("Warning"), 4);
    EXPECT_STREQ(getEnumOpenFileModeString(8), "Append");
    EXPECT_STREQ(getEnumAccessLevelString(1), "CurrentRead");
    EXPECT_STREQ(getEnumApiObjectCreationString(ApiObjectCreation_None), "None");
    EXPECT_STREQ(getEnumStatusCodeString(static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument)),
                 "BadInvalidArgument");
    // Information bits do not change the code's name.
    EXPECT_STREQ(getEnumStatusCodeString(static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument | 0x0400u)),
                 "BadInvalidArgument");
}

TEST(EnumNames, UnknownValuesAndNamesAnswerTheSentinelAndLog) {
    // The capture has to exist before the lookup, because the record is written during that call.
    LogCapture log;
    EXPECT_STREQ(getEnumTraceLevelString(static_cast<tagEnumTraceLevel>(3)), "<Unknown EnumTraceLevel value>");
    bool logged = false;
    // Other records may be captured too, so one that contains the text is enough.
    for (const CapturedRecord& record : log.records())
        logged = logged || record.message.find("Unexpected enumeration value") != std::string::npos;
    EXPECT_TRUE(logged);
    // The sentinel's own name is no name of the row.
    EXPECT_EQ(static_cast<unsigned int>(getEnumTraceLevelFromString("<Unknown EnumTraceLevel value>")), 0xFFFFFFFFu);
    // Name lookup is case-sensitive: "warning" misses although "Warning" is found.
    EXPECT_EQ(static_cast<unsigned int>(getEnumTraceLevelFromString("warning")), 0xFFFFFFFFu);
}

TEST(StringTransfer, AllocatedTextsAreTakenOverAndHandedDown) {
    EXPECT_EQ(getStringFromAllocatedMemory(nullptr), "");
    char* text = allocateQxBString("Motor");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Motor");
    EXPECT_EQ(getStringFromAllocatedMemory(text), "Motor");  // frees it (the leak check sees otherwise)
    // Empty text allocates nothing, and null reads back as "", so the pair still round-trips an
    // empty string.
    EXPECT_EQ(allocateQxBString(""), nullptr);
    // The length 5 keeps the embedded zero in the std::string. The allocated copy ends at it, so
    // three bytes are compared: 'a', 'b' and the terminator.
    char* cut = allocateQxBString(std::string("ab\0cd", 5));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::memcmp(cut, "ab", 3), 0);
    // This buffer was not given to getStringFromAllocatedMemory, so the test still owns it.
    QxFreeMemory(cut);
}

TEST(StringTransfer, ByteStringsAreEmptied) {
    ByteStringStruct strings[3];
    // Five bytes in each, so a length of 0 later means released and 5 means untouched.
    for (ByteStringStruct& s : strings) QxByteStringSetUtf8FromString(&s, "bytes");
    EXPECT_EQ(QxBHelperReleaseByteStrings(strings, 2), 0u);
    EXPECT_EQ(strings[0].getLength(), 0u);
    EXPECT_EQ(strings[1].getLength(), 0u);
    EXPECT_EQ(strings[2].getLength(), 5u) << "only the first count";
    EXPECT_EQ(QxBHelperReleaseByteString(&strings[2]), 0u);
    EXPECT_EQ(strings[2].getData(), nullptr);
    // Null goes with a count of 0 but is refused once the count claims elements.
    EXPECT_EQ(QxBHelperReleaseByteStrings(nullptr, 0), 0u);
    EXPECT_EQ(QxBHelperReleaseByteStrings(nullptr, 2), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
}

TEST(ModelDesignerStatus, NamesAndTheErrorReportBeforeItStarts) {
    EXPECT_STREQ(getEnumModelDesignerStatusString(ModelDesignerStatus_BadNodeIdExists), "BadNodeIdExists");
    EXPECT_STREQ(getEnumModelDesignerStatusString(static_cast<tagEnumModelDesignerStatus>(99)),
                 "<Unknown EnumModelDesignerStatus value>");
    EXPECT_EQ(MCErrorReportRegisterErrorCallback(nullptr), ModelDesignerStatus_BadInvalidArgument);
    EXPECT_EQ(MCErrorReportUnregisterDuplicateNodeCallback(nullptr), 5u);
}

// Every value, the gap at 2, the first value past the table and -1 as the
// unsigned 32-bit value a signed Int32 output of -1 becomes.
TEST(ModelDesignerStatus, NamesAndDescriptionsOfTheWholeTable) {
    struct Case {
        unsigned int value;
        const char* name;
        const char* description;
    };
    // Some names carry the enumerator prefix and others do not. They are compared as they stand,
    // so trimming a prefix in the table fails here.
    const Case cases[] = {
        {0, "Good", "Everything is as expected."},
        {1, "Bad", "An error occurred."},
        {2, "<Unknown EnumModelDesignerStatus value>", "Invalid EnumModelDesignerStatus value."},
        {10, "BadNotImplemented", "Requested operation is not implemented."},
        {20, "EnumModelDesignerStatus_BadArgumentsMissing",
         "The client did not specify all of the input arguments for the method."},
        {27, "BadDenied", "The method call was denied by the application."},
        {38, "EnumModelDesignerStatus_BadUriInvalid", "The string is not a valid URI."},
        {39, "EnumModelDesignerStatus_BadAlreadyExported", "The node is already exported."},
        {40, "EnumModelDesignerStatus_BadUriMismatch", "The namespace index of the node is not within the export URIs."},
        {41, "<Unknown EnumModelDesignerStatus value>", "Invalid EnumModelDesignerStatus value."},
        {0xFFFFFFFFu, "<Unknown EnumModelDesignerStatus value>", "Invalid EnumModelDesignerStatus value."},
    };
    for (const Case& c : cases) {
        const auto status = static_cast<tagEnumModelDesignerStatus>(c.value);
        EXPECT_STREQ(MCGetEnumModelDesignerStatusString(status), c.name) << c.value;
        EXPECT_STREQ(MCGetEnumModelDesignerStatusDescription(status), c.description) << c.value;
    }
    // Every value 0..40 but 2 has a name and description of its own, distinct from the others.
    unsigned int count = 0;
    // The count comes back through the pointer: 41 values from 0 to 40, less the gap at 2, make 40
    // rows.
    const MCStatusRow* rows = MCStatusRows(&count);
    ASSERT_EQ(count, 40u);
    std::set<std::string> names;
    for (unsigned int v = 0; v <= 40; ++v) {
        if (v == 2) continue;
        const auto status = static_cast<tagEnumModelDesignerStatus>(v);
        EXPECT_STRNE(MCGetEnumModelDesignerStatusString(status), "<Unknown EnumModelDesignerStatus value>") << v;
        EXPECT_STRNE(MCGetEnumModelDesignerStatusDescription(status), "Invalid EnumModelDesignerStatus value.") << v;
        // The set drops duplicates, so 40 entries at the end prove that no name occurs twice.
        names.insert(MCGetEnumModelDesignerStatusString(status));
    }
    EXPECT_EQ(names.size(), 40u);
    // Strictly ascending, so a repeated value fails just like a misplaced row.
    for (unsigned int i = 1; i < count; ++i) EXPECT_LT(rows[i - 1].value, rows[i].value);
    EXPECT_EQ(ModelDesignerStatus_BadDenied, 27u);
    EXPECT_EQ(EnumModelDesignerStatus_BadUriInvalid, 38u);
}

TEST(ModelDesignerStatus, ErrorContextTypeNames) {
    // The parameter is a plain int, so -1 can be passed without a cast. Both neighbours of 0 give
    // the sentinel.
    const std::pair<int, const char*> cases[] = {{0, "XmlContext"},
                                                 {1, "<Unknown EnumErrorContextType value>"},
                                                 {-1, "<Unknown EnumErrorContextType value>"}};
    for (const auto& c : cases) EXPECT_STREQ(MCGetEnumMCErrorContextTypeString(c.first), c.second) << c.first;
}

}  // namespace enumnames_test
