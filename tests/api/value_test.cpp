#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/value.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "../stack/core/stack_test_support.h"
#include "../utils/log_capture.h"

namespace value_test {

using namespace Velquin;

const tagEnumStatusCode cGood = QxStatus(OpcUa_Good);
const tagEnumStatusCode cInvalidArgument = QxStatus(OpcUa_BadInvalidArgument);

class ValueStandIn : public testing::Test {
protected:
    void SetUp() override {
        if (s_structAccessSync == nullptr) {
            s_structAccessSync = new NaltoUtil::Sync();
            m_ownsStruct = true;
        }
    }
    void TearDown() override {
        if (m_ownsStruct) {
            delete s_structAccessSync;
            s_structAccessSync = nullptr;
        }
    }

private:
    bool m_ownsStruct = false;
    StackTest::StackUp m_stack;
};

TEST_F(ValueStandIn, ScalarsReadBackAndOtherTypesAreRefused) {
    Value value;
    EXPECT_EQ(static_cast<unsigned int>(value.getDataType()), 0u);
    EXPECT_EQ(value.getArrayType(), 0);
    EXPECT_EQ(value.setUInt32(5), cGood);
    EXPECT_EQ(value.getUInt32(), 5u);
    std::string text = "kept";
    EXPECT_EQ(value.getString(text), cInvalidArgument);
    EXPECT_EQ(text, "kept");
    {
        LogCapture log;
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
        EXPECT_EQ(value.getString(), "");
        bool logged = false;
        for (const CapturedRecord& record : log.records())
            logged = logged || (record.message == "Conversion to String failed" &&
                                record.level == NaltoUtil::TraceLevel::Error);
        EXPECT_TRUE(logged);
    }
    value.setString("Motor");
    EXPECT_EQ(value.getString(), "Motor");
    Value copy(value);
    EXPECT_TRUE(copy == value);
    EXPECT_EQ(copy.compare(nullptr), -1);
    EXPECT_EQ(copy.set(nullptr), cInvalidArgument);
    copy.clear();
    EXPECT_TRUE(copy != value);
}

TEST_F(ValueStandIn, RecordTypesCopyInAndOut) {
    Value value;
    Guid guid;
    guid.parse("{01234567-89ab-cdef-0123-456789abcdef}");
    EXPECT_EQ(value.setGuid(&guid), cGood);
    EXPECT_TRUE(value.getGuid() == guid);
    Guid out;
    EXPECT_EQ(value.getGuid(out), cGood);
    EXPECT_TRUE(out == guid);
    EXPECT_EQ(value.setGuid(nullptr), cInvalidArgument);
    EXPECT_EQ(value.setByteString(nullptr, 0), cGood);
    EXPECT_EQ(value.getByteString().getSize(), 0u);
    const unsigned char bytes[] = {1, 2};
    value.setByteString(bytes, 2);
    EXPECT_TRUE(value.getByteString() == ByteString(2, bytes));
    EXPECT_EQ(value.getGuid(out), cInvalidArgument);
}

TEST_F(ValueStandIn, ArraysAndMatrices) {
    Value value;
    EXPECT_EQ(value.setStringArray({"a", "", "c"}), cGood);
    EXPECT_EQ(value.getArrayType(), 1);
    EXPECT_EQ(value.getStringArray(), std::vector<std::string>({"a", "", "c"}));
    std::vector<unsigned int> numbers = {9};
    EXPECT_EQ(value.getUInt32Array(numbers), cInvalidArgument);
    EXPECT_EQ(numbers, std::vector<unsigned int>({9}));

    const unsigned int six[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(value.setUInt32Matrix({2, 3}, six), cGood);
    std::vector<unsigned int> dimensions;
    EXPECT_EQ(value.getUInt32Matrix(dimensions, numbers), cGood);
    EXPECT_EQ(numbers, std::vector<unsigned int>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(dimensions, std::vector<unsigned int>({2, 3}));
    EXPECT_EQ(value.setUInt32Matrix({}, six), cInvalidArgument) << "no dimension";
    EXPECT_EQ(value.setUInt32Matrix({2}, nullptr), cInvalidArgument) << "no values";
    EXPECT_EQ(value.setUInt32Matrix({2, 0}, six), cInvalidArgument) << "no value in the shape";
    EXPECT_EQ(value.getUInt32Matrix(dimensions, numbers), cGood) << "the refusals left the matrix";

    const unsigned char bytes[] = {7};
    std::vector<ByteString> strings = {ByteString(1, bytes), ByteString()};
    EXPECT_EQ(value.setByteStringArray(strings), cGood);
    std::vector<ByteString> back = value.getByteStringArray();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0] == strings[0]);
    EXPECT_TRUE(back[1] == strings[1]);
    EXPECT_EQ(ValueHelper::getUInt32Array(nullptr, numbers), cInvalidArgument);
}

}  // namespace value_test
