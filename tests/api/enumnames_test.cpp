#include <gtest/gtest.h>

#include <cstring>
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
    LogCapture log;
    EXPECT_STREQ(getEnumTraceLevelString(static_cast<tagEnumTraceLevel>(3)), "<Unknown EnumTraceLevel value>");
    bool logged = false;
    for (const CapturedRecord& record : log.records())
        logged = logged || record.message.find("Unexpected enumeration value") != std::string::npos;
    EXPECT_TRUE(logged);
    // The sentinel's own name is no name of the row.
    EXPECT_EQ(static_cast<unsigned int>(getEnumTraceLevelFromString("<Unknown EnumTraceLevel value>")), 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<unsigned int>(getEnumTraceLevelFromString("warning")), 0xFFFFFFFFu);
}

TEST(StringTransfer, AllocatedTextsAreTakenOverAndHandedDown) {
    EXPECT_EQ(getStringFromAllocatedMemory(nullptr), "");
    char* text = allocateQxBString("Motor");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Motor");
    EXPECT_EQ(getStringFromAllocatedMemory(text), "Motor");  // frees it (the leak check sees otherwise)
    EXPECT_EQ(allocateQxBString(""), nullptr);
    char* cut = allocateQxBString(std::string("ab\0cd", 5));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::memcmp(cut, "ab", 3), 0);
    QxFreeMemory(cut);
}

TEST(StringTransfer, ByteStringsAreEmptied) {
    ByteStringStruct strings[3];
    for (ByteStringStruct& s : strings) QxByteStringSetUtf8FromString(&s, "bytes");
    EXPECT_EQ(QxBHelperReleaseByteStrings(strings, 2), 0u);
    EXPECT_EQ(strings[0].getLength(), 0u);
    EXPECT_EQ(strings[1].getLength(), 0u);
    EXPECT_EQ(strings[2].getLength(), 5u) << "only the first count";
    EXPECT_EQ(QxBHelperReleaseByteString(&strings[2]), 0u);
    EXPECT_EQ(strings[2].getData(), nullptr);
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

}  // namespace enumnames_test
