/* A variable's rare fields (the conditions fed by its value, the linked
 * ValueAsText property) live in a block made on first use. Without memory
 * for it the caller that has an answer gets BadOutOfMemory, the one that has
 * none (the ValueAsText link made by a reference's hook) leaves an Error
 * record naming the variable and the property, and the variable goes on as
 * one without the block. This program replaces operator new, which lets the
 * block's allocation fail. */
#include <gtest/gtest.h>

#include <string>

#include "core/server/qxservercondition.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "counted_allocations.h"
#include "qx_statics.h"
#include "test_status.h"
#include "utils/log_capture.h"

namespace variable_rare_fields_test {

namespace {

bool HasRecord(LogCapture& log, unsigned int level, const std::string& text) {
    for (const CapturedRecord& r : log.records())
        if (r.level == level && r.message.find(text) != std::string::npos) return true;
    return false;
}

class VariableRareFields : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(code(Statics::init()), OpcUa_Good); }
    void TearDown() override {
        CountedAllocations::current().failingNothrow = 0;
        Statics::uninit();
    }
};

}  // namespace

TEST_F(VariableRareFields, NoMemoryForTheBlockIsAnsweredOrLoggedAndTheVariableGoesOn) {
    LogCapture log;
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    variable->m_nodeId.setNumeric_API(2, 800);
    KwCmnPointer<QxServerVariable> text(new QxServerVariable());
    text->m_nodeId.setNumeric_API(2, 801);
    QualifiedNameStruct name("ValueAsText", 0);
    text->setBrowseName_API(&name);
    KwCmnPointer<QxServerCondition> condition(new QxServerCondition());
    condition->m_nodeId.setNumeric_API(2, 802);
    CountedAllocations::ThreadCount& thread = CountedAllocations::current();

    // A condition: the failure is the call's answer, and nothing is listed.
    thread.failingNothrow = 1;
    EXPECT_EQ(code(variable->addConditionToNotify(condition)), OpcUa_BadOutOfMemory);
    EXPECT_EQ(thread.failingNothrow, 0u) << "the block's allocation is the one that failed";
    EXPECT_EQ(variable->getConditionToNotifyCount(), 0u);
    EXPECT_EQ(code(variable->removeConditionToNotify(condition)), OpcUa_BadNothingToDo);

    // The ValueAsText link has no caller to answer: the record tells.
    thread.failingNothrow = 1;
    variable->updateTextAsValueVariables(text.get());
    EXPECT_EQ(thread.failingNothrow, 0u);
    EXPECT_TRUE(variable->getValueAsTextProperty().isNull());
    EXPECT_TRUE(HasRecord(log, NaltoUtil::TraceLevel::Error,
                          "No memory to link the ValueAsText property ns=2;i=801 of the Variable 'ns=2;i=800'"));

    // Without its block the variable stores values and clears.
    DataValueStruct value;
    value.m_value.setInt32(3);
    EXPECT_EQ(code(variable->setDataValue_API(&value)), OpcUa_Good);
    variable->clear();

    // With memory again the block is made for both.
    EXPECT_EQ(code(variable->addConditionToNotify(condition)), OpcUa_Good);
    EXPECT_EQ(variable->getConditionToNotifyCount(), 1u);
    variable->updateTextAsValueVariables(text.get());
    EXPECT_EQ(variable->getValueAsTextProperty().get(), text.get());
    EXPECT_EQ(code(variable->removeConditionToNotify(condition)), OpcUa_Good);
}

}  // namespace variable_rare_fields_test
