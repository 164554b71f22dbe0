/*
 * Checks that clearing a value, a data value or a diagnostic info puts its fields back to the
 * empty state, and that a value's setters replace what it held before. Each test fills a record,
 * clears it and reads the fields back. It then fills the record once more, so that the destructor
 * has content to release as well.
 */
#include <gtest/gtest.h>

#include <new>

#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/valuestruct.h"
#include "qx_memory.h"

namespace records_test {

TEST(ValueStruct, ClearFreesTheContentAndLeavesNull) {
    ValueStruct value;
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(value.getContentWord(), 0u);
    ASSERT_EQ(static_cast<unsigned int>(value.setString("text")), OpcUa_Good);
    EXPECT_STREQ(value.getString(), "text");
    value.setInt32(-5);  // replaces (and frees) the text
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeInt32);
    EXPECT_EQ(value.getInt32(), -5);
    // A null text is still a value of type String; only clear makes the value null, with no type
    // at all.
    ASSERT_EQ(static_cast<unsigned int>(value.setString(nullptr)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeString);
    EXPECT_EQ(value.getString(), nullptr);
    value.setString("again");
    EXPECT_EQ(static_cast<unsigned int>(value.clear()), OpcUa_Good);
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeScalar);
    EXPECT_EQ(value.getContentWord(), 0u);
    value.setString("left for the destructor");
}

TEST(DataValueStruct, ClearResetsEveryFieldAndTheValue) {
    DataValueStruct dataValue;
    dataValue.m_statusCode = static_cast<tagEnumStatusCode>(OpcUa_BadTimeout);
    dataValue.m_sourceTimestamp.dwLowDateTime = 1;
    dataValue.m_serverTimestamp.dwHighDateTime = 2;
    dataValue.m_sourcePicoseconds = 3;
    dataValue.m_serverPicoseconds = 4;
    dataValue.m_value.setString("value");
    dataValue.clear();
    EXPECT_EQ(static_cast<unsigned int>(dataValue.m_statusCode), OpcUa_Good);
    EXPECT_TRUE(dataValue.m_sourceTimestamp.isNull());
    EXPECT_TRUE(dataValue.m_serverTimestamp.isNull());
    EXPECT_EQ(dataValue.m_sourcePicoseconds, 0);
    EXPECT_EQ(dataValue.m_serverPicoseconds, 0);
    EXPECT_TRUE(dataValue.m_value.isNull());
    dataValue.m_value.setString("left for the destructor");
}

TEST(DiagnosticInfoStruct, ClearFreesTheWholeInnerChain) {
    DiagnosticInfoStruct info;
    EXPECT_TRUE(info.isNull());
    info.m_symbolicId = 3;
    info.m_innerStatusCode = static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);
    ASSERT_EQ(static_cast<unsigned int>(info.setAdditionalInfo("outer")), OpcUa_Good);
    // A long chain of inner records in memory of the installed allocator.
    DiagnosticInfoStruct* last = &info;
    // A release that called itself for each level would need 100000 nested calls and could exhaust
    // the call stack, so the chain has to be walked in a loop.
    for (int depth = 0; depth < 100000; ++depth) {
        void* memory = QxAllocateMemoryInitialized(sizeof(DiagnosticInfoStruct));
        ASSERT_NE(memory, nullptr);
        DiagnosticInfoStruct* inner = static_cast<DiagnosticInfoStruct*>(memory);
        // The memory comes straight from the allocator and no constructor has run, so the fields
        // get their empty state here.
        inner->initialize_API();
        inner->setAdditionalInfo("inner");
        // From here the outer record owns the inner one, and clearing the outermost frees them
        // all.
        last->m_pInnerDiagnosticInfo = inner;
        last = inner;
    }
    EXPECT_FALSE(info.isNull());
    info.clear();
    EXPECT_TRUE(info.isNull());
    // The empty symbolic id is -1, not 0.
    EXPECT_EQ(info.m_symbolicId, -1);
    info.setAdditionalInfo("left for the destructor");
}

}  // namespace records_test
