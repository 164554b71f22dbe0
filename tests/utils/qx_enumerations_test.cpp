/*
 * Checks the enumeration tables and the lookups between number and text that are built on them.
 * Two parallel arrays, enumValues and enumStrings, are indexed by row; a filled row is sorted by
 * value and closed by a fallback entry with the value 0xFFFFFFFF. The first tests hold the tables
 * to the list kRows and walk the generic lookups over it, and the wrapper tests then cover the
 * functions for single enumerations. The data tests compare rows with the stack header, a csv list
 * and written-out names. The last tests collect log records to see which failed lookups report an
 * error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nalto_logger.h"
#include "qx_enumerations.h"

namespace qx_enumerations_test {

namespace {

// The value of the closing entry of a filled row, and also the answer when a text is not found.
constexpr unsigned int kUnknown = 0xFFFFFFFFu;

// The macro must be a string defined by the build. Paths are given relative to the folder above
// it.
std::string projectFile(const std::string& relative) {
  return std::string(OSTRIK_TEST_SOURCE_DIR) + "/../" + relative;
}

// name,number[,...] lines of one of the standard's csv lists.
std::vector<std::pair<std::string, unsigned int>> readCsv(const std::string& relative) {
  std::ifstream in(projectFile(relative));
  // The function returns a value, so a fatal assertion cannot be used here. A file that does not
  // open gives an empty list, which the caller must catch by checking the size.
  EXPECT_TRUE(in.good()) << relative;
  std::vector<std::pair<std::string, unsigned int>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, number;
    // A line without a second field, such as an empty one, is skipped. Fields after the second are
    // ignored.
    if (!std::getline(fields, name, ',') || !std::getline(fields, number, ',')) continue;
    // Base 0 takes decimal and 0x numbers alike, but reads a leading zero as octal. A field that
    // does not start with a number throws and so fails the test.
    rows.emplace_back(name, static_cast<unsigned int>(std::stoul(number, nullptr, 0)));
  }
  return rows;
}

// What one row must hold. The row number is stored and not taken from the position in the list,
// because the list skips row 6.
struct ExpectedRow {
  int row;
  const unsigned int* values;
  const char* const* strings;
  // Includes the closing entry, so a row with 4 entries has 3 real names.
  unsigned int entries;
  // Written out in full because it cannot be derived from the array's name: row 18 says
  // "EnumDataTypeIdStrings", and rows 36 and 37 carry an added "Group".
  const char* fallback;
};

// Every enumeration row with its exported arrays, its size and its closing text.
// Row 17's size follows the project's node id data (a later list than the standard's
// 1.03 one, with the 1.03 names where the two differ), not the 5069 entries of the 1.03 list.
const ExpectedRow kRows[] = {
    {0, EnumMonitoringModeValues, EnumMonitoringModeStrings, 4, "<Unknown EnumMonitoringMode value>"},
    {1, EnumObjectStateValues, EnumObjectStateStrings, 5, "<Unknown EnumObjectState value>"},
    {2, EnumAccessLevelValues, EnumAccessLevelStrings, 8, "<Unknown EnumAccessLevel value>"},
    {3, EnumApplicationTypeValues, EnumApplicationTypeStrings, 5, "<Unknown EnumApplicationType value>"},
    {4, EnumAttributeIdValues, EnumAttributeIdStrings, 23, "<Unknown EnumAttributeId value>"},
    {5, EnumBrowseDirectionValues, EnumBrowseDirectionStrings, 5, "<Unknown EnumBrowseDirection value>"},
    {7, EnumIdentifierTypeValues, EnumIdentifierTypeStrings, 6, "<Unknown EnumIdentifierType value>"},
    {8, EnumMessageSecurityModeValues, EnumMessageSecurityModeStrings, 5, "<Unknown EnumMessageSecurityMode value>"},
    {9, EnumNodeClassValues, EnumNodeClassStrings, 10, "<Unknown EnumNodeClass value>"},
    {10, EnumSerializerTypeValues, EnumSerializerTypeStrings, 4, "<Unknown EnumSerializerType value>"},
    {11, EnumStatusCodeValues, EnumStatusCodeStrings, 246, "<Unknown EnumStatusCode value>"},
    {12, EnumTimestampsToReturnValues, EnumTimestampsToReturnStrings, 5, "<Unknown EnumTimestampsToReturn value>"},
    {13, EnumTraceGroupValues, EnumTraceGroupStrings, 12, "<Unknown EnumTraceGroup value>"},
    {14, EnumTraceLevelValues, EnumTraceLevelStrings, 11, "<Unknown EnumTraceLevel value>"},
    {15, EnumUserTokenTypeValues, EnumUserTokenTypeStrings, 5, "<Unknown EnumUserTokenType value>"},
    {16, EnumValueArrayTypeValues, EnumValueArrayTypeStrings, 4, "<Unknown EnumValueArrayType value>"},
    {17, EnumNumericNodeIdValues, EnumNumericNodeIdStrings, 5745, "<Unknown EnumNumericNodeId value>"},
    {18, EnumDataTypeIdValues, EnumDataTypeIdStrings, 63, "<Unknown EnumDataTypeIdStrings value>"},
    {19, EnumObjectTypeIdValues, EnumObjectTypeIdStrings, 120, "<Unknown EnumObjectTypeId value>"},
    {20, EnumReferenceTypeIdValues, EnumReferenceTypeIdStrings, 28, "<Unknown EnumReferenceTypeId value>"},
    {21, EnumVariableTypeIdValues, EnumVariableTypeIdStrings, 38, "<Unknown EnumVariableTypeId value>"},
    {22, EnumResultMaskValues, EnumResultMaskStrings, 9, "<Unknown EnumResultMask value>"},
    {23, EnumWriteMaskValues, EnumWriteMaskStrings, 23, "<Unknown EnumWriteMask value>"},
    {24, EnumDataChangeTriggerValues, EnumDataChangeTriggerStrings, 4, "<Unknown EnumDataChangeTrigger value>"},
    {25, EnumDeadbandTypeValues, EnumDeadbandTypeStrings, 4, "<Unknown EnumDeadbandType value>"},
    {26, EnumEventNotifierValues, EnumEventNotifierStrings, 4, "<Unknown EnumEventNotifier value>"},
    {27, EnumFilterOperatorValues, EnumFilterOperatorStrings, 19, "<Unknown EnumFilterOperator value>"},
    {28, EnumRequestStateValues, EnumRequestStateStrings, 4, "<Unknown EnumRequestState value>"},
    {29, EnumMonitoringStateValues, EnumMonitoringStateStrings, 4, "<Unknown EnumMonitoringState value>"},
    {30, EnumRedundancySupportValues, EnumRedundancySupportStrings, 7, "<Unknown EnumRedundancySupport value>"},
    {31, EnumInitialValueProviderValues, EnumInitialValueProviderStrings, 3, "<Unknown EnumInitialValueProvider value>"},
    {32, EnumServiceGroupValues, EnumServiceGroupStrings, 8, "<Unknown EnumServiceGroup value>"},
    {33, EnumServiceTypeValues, EnumServiceTypeStrings, 35, "<Unknown EnumServiceType value>"},
    {34, EnumValueCastTypeValues, EnumValueCastTypeStrings, 5, "<Unknown EnumValueCastType value>"},
    {35, EnumContinuationPointTypeValues, EnumContinuationPointTypeStrings, 6, "<Unknown EnumContinuationPointType value>"},
    {36, EnumModelChangeStructureVerbMaskValues, EnumModelChangeStructureVerbMaskGroupStrings, 6,
     "<Unknown EnumModelChangeStructureVerbMaskGroup value>"},
    {37, EnumExceptionDeviationFormatValues, EnumExceptionDeviationFormatGroupStrings, 6,
     "<Unknown EnumExceptionDeviationFormatGroup value>"},
    {38, EnumOpenRequestTypeValues, EnumOpenRequestTypeStrings, 3, "<Unknown EnumOpenRequestType value>"},
    {39, EnumServerStateTypeValues, EnumServerStateTypeStrings, 9, "<Unknown EnumServerStateType value>"},
    {40, EnumFilterOperandValues, EnumFilterOperandStrings, 6, "<Unknown EnumFilterOperand value>"},
    {41, EnumTimeoutGroupValues, EnumTimeoutGroupStrings, 10, "<Unknown EnumTimeoutGroup value>"},
    {42, EnumCertificateCheckValues, EnumCertificateCheckStrings, 5, "<Unknown EnumCertificateCheck value>"},
    {43, EnumCrlCheckOptionValues, EnumCrlCheckOptionStrings, 5, "<Unknown EnumCrlCheckOption value>"},
    {44, EnumDataTypeDescriptionTypeValues, EnumDataTypeDescriptionTypeStrings, 4,
     "<Unknown EnumDataTypeDescriptionType value>"},
    {45, EnumApiObjectCreationValues, EnumApiObjectCreationStrings, 4, "<Unknown EnumApiObjectCreation value>"},
    {46, EnumOpenFileModeValues, EnumOpenFileModeStrings, 5, "<Unknown EnumOpenFileMode value>"},
    {47, EnumTrustListMasksValues, EnumTrustListMasksStrings, 7, "<Unknown EnumTrustListMasks value>"},
    {48, EnumAxisScaleEnumerationValues, EnumAxisScaleEnumerationStrings, 4,
     "<Unknown EnumAxisScaleEnumeration value>"},
};

// Lets a test pass numbers that have no enumerator, which the wrappers must answer with the
// fallback.
template <typename E>
E as(unsigned int value) {
  return static_cast<E>(value);
}

// Copies events into a vector that belongs to the fixture. The logger owns and deletes the
// appender, while the collected events stay readable.
class CollectingAppender : public NaltoUtil::LogAppender {
 public:
  explicit CollectingAppender(std::vector<NaltoUtil::LogEvent>& events) : m_events(events) {}
  void log(const NaltoUtil::LogEvent& event) override { m_events.push_back(event); }
  void close() override {}

 private:
  std::vector<NaltoUtil::LogEvent>& m_events;
};

// A fresh logger whose masks pass the given groups at Error level, into events.
class EnumerationLogging : public testing::Test {
 protected:
  void SetUp() override { NaltoUtil::Logger::destroy(); }
  // Runs before the fixture's members are destroyed, so the appender is gone before the vector it
  // refers to.
  void TearDown() override { NaltoUtil::Logger::destroy(); }
  void collectErrors(unsigned int groups) {
    NaltoUtil::Logger* logger = NaltoUtil::Logger::instance();
    // A fatal assertion leaves this helper only; the calling test would carry on after it.
    ASSERT_NE(logger, nullptr);
    logger->addAppender(new CollectingAppender(events));
    // The masks of the other levels stay closed, so a collected record must have been written at
    // Error level.
    logger->enableTraceLevel(groups, NaltoUtil::TraceLevel::Error);
  }
  std::vector<NaltoUtil::LogEvent> events;
};

}  // namespace

TEST(EnumerationTables, EveryRowIsAscendingUniqueAndClosedByItsFallback) {
  // The count includes the empty row 6; the valid indexes are 0 to 48.
  ASSERT_EQ(QxEnumerationRowCount, 49);
  std::set<int> seen;
  for (const ExpectedRow& expected : kRows) {
    SCOPED_TRACE("row " + std::to_string(expected.row));
    seen.insert(expected.row);
    const QxEnumValueRow& values = enumValues[expected.row];
    const QxEnumStringRow& strings = enumStrings[expected.row];
    // Compares addresses: the row must point at the exported array itself, not at an equal copy.
    // These checks are fatal because the loop below indexes both arrays by the count.
    ASSERT_EQ(values.values, expected.values);
    ASSERT_EQ(strings.strings, expected.strings);
    ASSERT_EQ(values.count, expected.entries);
    ASSERT_EQ(strings.count, expected.entries);

    std::set<std::string> texts;
    for (unsigned int i = 0; i < values.count; ++i) {
      if (i > 0) {
        // The lookup by number bisects the row, which needs ascending values. Strictly less also
        // rules out a value that appears twice.
        EXPECT_LT(values.values[i - 1], values.values[i]) << "at " << i;
      }
      // The insert reports false for a text seen before. With a repeated text, the lookup by text
      // could not give back the value of both entries.
      EXPECT_TRUE(texts.insert(strings.strings[i]).second) << "repeated " << strings.strings[i];
    }
    // The largest unsigned value closes the row without breaking the ascending order.
    EXPECT_EQ(values.values[values.count - 1], kUnknown);
    EXPECT_STREQ(strings.strings[strings.count - 1], expected.fallback);
  }
  // Row 6 was never given an enumeration: it holds no table at all.
  EXPECT_EQ(seen.count(6), 0u);
  // 49 rows less the empty one. A row listed twice in kRows in place of another would make the set
  // smaller.
  EXPECT_EQ(seen.size(), 48u);
  EXPECT_EQ(enumValues[6].count, 0u);
  EXPECT_EQ(enumValues[6].values, nullptr);
  EXPECT_EQ(enumStrings[6].count, 0u);
  EXPECT_EQ(enumStrings[6].strings, nullptr);
}

// Both directions find every entry of every row, the fallback included; this walks the
// bisection over every position of rows of every size.
TEST(EnumerationTables, EveryEntryIsFoundInBothDirections) {
  for (const ExpectedRow& expected : kRows) {
    SCOPED_TRACE("row " + std::to_string(expected.row));
    for (unsigned int i = 0; i < expected.entries; ++i) {
      // Both sides are pointers, so this checks that the lookup hands out the table's own text and
      // not a copy.
      EXPECT_EQ(QxGetEnumerationString(expected.values[i], expected.row, true), expected.strings[i]);
      // The flag makes no difference to the answer here, not even for the fallback value.
      EXPECT_EQ(QxGetEnumerationString(expected.values[i], expected.row, false), expected.strings[i]);
      // Needs true, so that the closing text is part of the search like the others.
      EXPECT_EQ(QxGetEnumerationValue(expected.strings[i], expected.row, true), expected.values[i]);
    }
  }
}

TEST(EnumerationTables, ValuesBetweenAndAroundTheEntriesAnswerTheFallback) {
  for (const ExpectedRow& expected : kRows) {
    SCOPED_TRACE("row " + std::to_string(expected.row));
    // Index of the fallback entry. The loop below stops before it, and its last step looks at the
    // gap between the last real value and 0xFFFFFFFF.
    const unsigned int last = expected.entries - 1;
    std::vector<unsigned int> misses;
    // Zero lies below the first entry unless the row starts with it, and then it would be a hit.
    if (expected.values[0] > 0) misses.push_back(0);
    for (unsigned int i = 0; i < last; ++i) {
      // Takes the first number of each gap. In the node class row 64 is followed by 128, so 65 is
      // tried; where two values are neighbours there is nothing to miss.
      if (expected.values[i] + 1 != expected.values[i + 1]) misses.push_back(expected.values[i] + 1);
    }
    // The highest number below the fallback, so the bisection has to end right in front of the
    // last entry.
    misses.push_back(0xFFFFFFFEu);
    for (unsigned int value : misses) {
      EXPECT_STREQ(QxGetEnumerationString(value, expected.row, true), expected.fallback) << value;
    }
  }
}

TEST(EnumerationTables, RowsWithoutATableAreRejected) {
  // -1 and 49 lie just outside the valid indexes, and 6 is the empty row between filled ones.
  for (int row : {-1, -1000, 6, 49, 1000}) {
    SCOPED_TRACE("row " + std::to_string(row));
    // Without a table there is no fallback text to give, so the answer is null. A caller that
    // passes a row of its own must be ready for that.
    EXPECT_EQ(QxGetEnumerationString(0, row, true), nullptr);
    EXPECT_EQ(QxGetEnumerationString(kUnknown, row, false), nullptr);
    // A missing row and an unknown text both answer 0xFFFFFFFF, so the value alone does not tell
    // them apart.
    EXPECT_EQ(QxGetEnumerationValue("None", row, true), kUnknown);
    EXPECT_EQ(QxGetEnumerationValue("", row, false), kUnknown);
  }
}

TEST(EnumerationTables, TextLookupsAreExact) {
  struct Case {
    const char* text;
    int row;
    bool includeLast;
    unsigned int expected;
  };
  // Case, trailing blanks and odd spellings count: "GreaterthanOrEqual" is found and
  // "GreaterThanOrEqual" is not. The fallback text gives 0xFFFFFFFF with either flag, once as a
  // hit and once as a miss; the difference shows in the log records tested further down.
  const Case cases[] = {
      {"Good", QxEnumRowStatusCode, true, 0},
      {"good", QxEnumRowStatusCode, true, kUnknown},
      {"Good ", QxEnumRowStatusCode, true, kUnknown},
      {"", QxEnumRowStatusCode, true, kUnknown},
      {"GreaterthanOrEqual", QxEnumRowFilterOperator, true, 4},
      {"GreaterThanOrEqual", QxEnumRowFilterOperator, true, kUnknown},
      {"Warning", QxEnumRowTraceLevel, true, 4},
      {"Warn", QxEnumRowTraceLevel, true, kUnknown},
      {"No Configuration", QxEnumRowServerState, true, 2},
      {"<Unknown EnumNodeClass value>", QxEnumRowNodeClass, true, kUnknown},
      {"<Unknown EnumNodeClass value>", QxEnumRowNodeClass, false, kUnknown},
      {"View", QxEnumRowNodeClass, false, 128},  // the entry before the fallback still counts
      {"AllExceptDefaultNodes", QxEnumRowApiObjectCreation, true, 1},
      {nullptr, QxEnumRowNodeClass, true, kUnknown},
  };
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so the null case gets a text of its own
    // for the trace.
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " in row " + std::to_string(c.row));
    EXPECT_EQ(QxGetEnumerationValue(c.text, c.row, c.includeLast), c.expected);
  }
}

TEST(EnumerationWrappers, NameTheirRowsValues) {
  EXPECT_STREQ(QxGetEnumStatusCodeString(as<tagEnumStatusCode>(0x80AB0000u)), "BadInvalidArgument");
  // The information bits do not change the name.
  EXPECT_STREQ(QxGetEnumStatusCodeString(as<tagEnumStatusCode>(0x80AB0001u)), "BadInvalidArgument");
  // The low 16 bits are dropped before the lookup, so 0x80ABFFFF is searched as 0x80AB0000.
  EXPECT_STREQ(QxGetEnumStatusCodeString(as<tagEnumStatusCode>(0x80ABFFFFu)), "BadInvalidArgument");
  // With its low half dropped this is 0, the value of "Good".
  EXPECT_STREQ(QxGetEnumStatusCodeString(as<tagEnumStatusCode>(0x0000FFFFu)), "Good");
  // 0x80AA0000 has no entry although its neighbour 0x80AB0000 has one.
  EXPECT_STREQ(QxGetEnumStatusCodeString(as<tagEnumStatusCode>(0x80AA0000u)), "<Unknown EnumStatusCode value>");
  EXPECT_STREQ(QxGetEnumStatusCodeString(as<tagEnumStatusCode>(0xFFFFFFFFu)), "<Unknown EnumStatusCode value>");
  // The way back gives the plain code with its low 16 bits clear.
  EXPECT_EQ(QxGetEnumStatusCodeFromString("BadInvalidArgument"), as<tagEnumStatusCode>(0x80AB0000u));

  // 24 is the combination of 8 and 16. This row names it, unlike the level texts of a log event,
  // which know single levels only.
  EXPECT_STREQ(QxGetEnumTraceLevelString(as<tagEnumTraceLevel>(24)), "ErrorAndHigher");
  EXPECT_EQ(QxGetEnumTraceLevelFromString("Warn"), as<tagEnumTraceLevel>(kUnknown));
  EXPECT_STREQ(QxGetEnumTraceGroupString(4096), "ModelDesignerImport");
  EXPECT_STREQ(QxGetEnumTraceGroupString(65535), "All");
  EXPECT_STREQ(QxGetEnumMonitoringModeString(as<tagEnumMonitoringMode>(7)), "<Unknown EnumMonitoringMode value>");
  EXPECT_STREQ(QxGetEnumFilterOperandString(as<tagEnumFilterOperand>(9)), "<Unknown EnumFilterOperand value>");
  EXPECT_STREQ(QxGetEnumAxisScaleEnumerationString(as<tagEnumAxisScaleEnumeration>(9)),
               "<Unknown EnumAxisScaleEnumeration value>");
  EXPECT_STREQ(QxGetEnumNodeClassString(64), "DataType");
  EXPECT_STREQ(QxGetEnumWriteMaskString(0x200000u), "ValueForVariableType");
  EXPECT_STREQ(QxGetEnumServerStateString(as<tagEnumServerState>(6)), "Communication Fault");
  // 25 is DiagnosticInfo in the node id row but has no entry in the data type row. The narrower
  // wrapper answers its own fallback and does not look in the wider row.
  EXPECT_STREQ(QxGetEnumDataTypeIdString(as<tagEnumDataTypeId>(25)), "<Unknown EnumDataTypeIdStrings value>");
  EXPECT_STREQ(QxGetEnumNumericNodeIdString(as<tagEnumNumericNodeId>(25)), "DiagnosticInfo");
}

TEST(EnumerationWrappers, EightBitFormsAnswerTheLowByte) {
  EXPECT_STREQ(QxGetEnumAccessLevelString(128), "Executable");
  // 3 combines two bits and has no entry. The lookup searches the number as a whole and does not
  // put names together from its bits.
  EXPECT_STREQ(QxGetEnumAccessLevelString(3), "<Unknown EnumAccessLevel value>");
  EXPECT_EQ(QxGetEnumAccessLevelFromString("Executable"), 128);
  // "Unknown" is not an entry, so the lookup gives 0xFFFFFFFF, of which the 8-bit result keeps
  // 255.
  EXPECT_EQ(QxGetEnumAccessLevelFromString("Unknown"), 255);
  EXPECT_EQ(QxGetEnumEventNotifierFromString("HistoryRead"), 4);
  // A null text ends in the same 255 as an unknown one.
  EXPECT_EQ(QxGetEnumEventNotifierFromString(nullptr), 255);
  EXPECT_STREQ(QxGetEnumValueArrayTypeString(2), "Matrix");
  EXPECT_EQ(QxGetEnumValueArrayTypeFromString("Array"), 1);
}

// The argument type picks the direction: an enumerator gives its text and a text gives its
// enumerator, both under one function name.
TEST(EnumerationWrappers, DataTypeDescriptionTypeIsOneOverloadedName) {
  EXPECT_STREQ(QxGetEnumDataTypeDescriptionTypeString(as<tagEnumDataTypeDescriptionType>(2)), "Enumeration");
  EXPECT_EQ(QxGetEnumDataTypeDescriptionTypeString("Structure"), as<tagEnumDataTypeDescriptionType>(1));
  EXPECT_EQ(QxGetEnumDataTypeDescriptionTypeString("structure"), as<tagEnumDataTypeDescriptionType>(kUnknown));
}

// The status code row and the stack's status code header come from the same lists;
// the row leaves out four codes of the standard and adds one name of its own.
TEST(EnumerationData, StatusCodeRowAgreesWithTheStackHeader) {
  // Reads the header as text, since the names of its defines cannot be listed at run time.
  std::ifstream in(projectFile("stack/core/opcua_statuscodes.h"));
  ASSERT_TRUE(in.good());
  // Matches a define whose value has exactly eight hex digits and the suffix U; the first group is
  // the name without its OpcUa_ prefix, the second the digits. Other lines are passed over.
  const std::regex define(R"(#define OpcUa_(\w+)\s+0x([0-9A-Fa-f]{8})U)");
  std::set<std::string> named;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, define)) continue;
    // The match refers into the line, which the next read overwrites, so the name is copied out.
    const std::string name = m[1];
    const unsigned int value = static_cast<unsigned int>(std::stoul(m[2], nullptr, 16));
    named.insert(name);
    // First direction: a code in the header must have the same name in the row. The lookup drops
    // the low 16 bits, which does no harm while the codes leave them clear.
    EXPECT_STREQ(QxGetEnumStatusCodeString(as<tagEnumStatusCode>(value)), name.c_str());
  }
  // 246 less 2 leaves 244 names. A wrong count also shows when the pattern stops matching the
  // header, in which case the loop above would check nothing.
  EXPECT_EQ(named.size(), 246u - 2u);  // all but the library's own name and the fallback
  // Writing i + 1 < count leaves out the fallback, and unlike count - 1 it does not wrap around
  // for an empty row.
  for (unsigned int i = 0; i + 1 < enumStrings[QxEnumRowStatusCode].count; ++i) {
    const std::string text = EnumStatusCodeStrings[i];
    // This name is not in the header, so its value is checked here and the search below is
    // skipped.
    if (text == "GoodDependendValueChanged") {
      EXPECT_EQ(EnumStatusCodeValues[i], 0x00DF0000u);
      continue;
    }
    // Second direction: the remaining names in the row must come from the header, so neither side
    // can gain a name unnoticed.
    EXPECT_EQ(named.count(text), 1u) << text;
  }
}

// Row 17 names the nodes of the standard's 1.03 list of node ids: samples of that
// list, and the ids that the standard gives the object types which the later list in
// the project's data renamed or dropped (LockType, AuthorityType, the two RSA types).
TEST(EnumerationData, NodeIdRowNamesTheStandardNodes) {
  const std::pair<unsigned int, const char*> samples[] = {
      {0, "Null"}, {1, "Boolean"}, {2, "SByte"}, {3, "Byte"}, {25, "DiagnosticInfo"}, {85, "ObjectsFolder"},
      {2253, "Server"}, {2258, "Server_ServerStatus_CurrentTime"}, {3075, "ServerType_ServerStatus_CurrentTime"},
      {8921, "LockType"}, {12555, "AuthorityType"}, {12559, "RsaBasicApplicationCertificateType"},
      {12560, "Rsa2084ApplicationCertificateType"}, {12723, "OpcUa_BinarySchema_RelativePath_DictionaryFragment"}};
  // Each pair is checked both ways, which also shows that no other entry answers to the same name.
  for (const auto& [id, name] : samples) {
    EXPECT_STREQ(QxGetEnumNumericNodeIdString(as<tagEnumNumericNodeId>(id)), name);
    EXPECT_EQ(QxGetEnumNumericNodeIdFromString(name), as<tagEnumNumericNodeId>(id));
  }
  // Ids 0 to 30, the built-in data types and the abstract numeric types, are all named.
  for (unsigned int id = 0; id <= 30; ++id) {
    // Compares with the fallback and not with fixed names, so a gap in this range shows with its
    // id.
    EXPECT_STRNE(QxGetEnumNumericNodeIdString(as<tagEnumNumericNodeId>(id)), "<Unknown EnumNumericNodeId value>")
        << id;
  }
}

// Rows 18 to 21 hold exactly the standard's names listed here, in this order, each
// with its value in row 17.
TEST(EnumerationData, TypeIdRowsHoldTheirNamesInOrder) {
  // The order is that of the ids, as the rows must ascend. DiagnosticInfo (25) is left out between
  // BaseDataType and Number, in line with the wrapper test that expects the fallback for it. The
  // closing text is not listed here.
  const char* const row18[] = {
      "Null", "Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Float",
      "Double", "String", "DateTime", "Guid", "ByteString", "XmlElement", "NodeId", "ExpandedNodeId",
      "StatusCode", "QualifiedName", "LocalizedText", "Structure", "DataValue", "BaseDataType", "Number",
      "Integer", "UInteger", "Enumeration", "Image", "NamingRuleType", "Duration", "NumericRange", "UtcTime",
      "LocaleId", "Argument", "ApplicationDescription", "UserIdentityToken", "AnonymousIdentityToken",
      "UserNameIdentityToken", "X509IdentityToken", "BuildInfo", "SignedSoftwareCertificate",
      "ReferenceDescription", "EventFilter", "ServerDiagnosticsSummaryDataType", "ServerStatusDataType",
      "SessionDiagnosticsDataType", "SessionSecurityDiagnosticsDataType", "ServiceCounterDataType",
      "SubscriptionDiagnosticsDataType", "ModelChangeStructureDataType", "Range", "EUInformation",
      "SemanticChangeStructureDataType", "IssuedIdentityToken", "ImageBMP", "ImageGIF", "ImageJPG",
      "ImagePNG", "EnumValueType", "TimeZoneDataType"
  };
  // These names are compared with the row and also serve as search keys in row 17, so a spelling
  // such as "Rsa2084ApplicationCertificateType" must be the same in both tables and here.
  const char* const row19[] = {
      "BaseObjectType", "FolderType", "DataTypeSystemType", "DataTypeEncodingType", "ModellingRuleType",
      "ServerType", "ServerCapabilitiesType", "ServerDiagnosticsType", "SessionsDiagnosticsSummaryType",
      "SessionDiagnosticsObjectType", "VendorServerInfoType", "ServerRedundancyType",
      "TransparentRedundancyType", "NonTransparentRedundancyType", "BaseEventType", "AuditEventType",
      "AuditSecurityEventType", "AuditChannelEventType", "AuditOpenSecureChannelEventType",
      "AuditSessionEventType", "AuditCreateSessionEventType", "AuditActivateSessionEventType",
      "AuditCancelEventType", "AuditCertificateEventType", "AuditCertificateDataMismatchEventType",
      "AuditCertificateExpiredEventType", "AuditCertificateInvalidEventType",
      "AuditCertificateUntrustedEventType", "AuditCertificateRevokedEventType",
      "AuditCertificateMismatchEventType", "AuditNodeManagementEventType", "AuditAddNodesEventType",
      "AuditDeleteNodesEventType", "AuditAddReferencesEventType", "AuditDeleteReferencesEventType",
      "AuditUpdateEventType", "AuditWriteUpdateEventType", "AuditHistoryUpdateEventType",
      "AuditUpdateMethodEventType", "SystemEventType", "DeviceFailureEventType", "BaseModelChangeEventType",
      "GeneralModelChangeEventType", "StateMachineType", "StateType", "InitialStateType", "TransitionType",
      "TransitionEventType", "AuditUpdateStateEventType", "HistoricalDataConfigurationType",
      "HistoryServerCapabilitiesType", "AggregateFunctionType", "ProgramTransitionEventType",
      "ProgramStateMachineType", "SemanticChangeEventType", "AuditUrlMismatchEventType",
      "FiniteStateMachineType", "ConditionType", "RefreshStartEventType", "RefreshEndEventType",
      "RefreshRequiredEventType", "AuditConditionEventType", "AuditConditionEnableEventType",
      "AuditConditionCommentEventType", "DialogConditionType", "AcknowledgeableConditionType",
      "AlarmConditionType", "ShelvedStateMachineType", "LimitAlarmType", "AuditHistoryEventUpdateEventType",
      "AuditHistoryValueUpdateEventType", "AuditHistoryDeleteEventType",
      "AuditHistoryRawModifyDeleteEventType", "AuditHistoryAtTimeDeleteEventType",
      "AuditHistoryEventDeleteEventType", "EventQueueOverflowEventType", "ProgramTransitionAuditEventType",
      "LockType", "AuditConditionRespondEventType", "AuditConditionAcknowledgeEventType",
      "AuditConditionConfirmEventType", "ExclusiveLimitStateMachineType", "ExclusiveLimitAlarmType",
      "ExclusiveLevelAlarmType", "ExclusiveRateOfChangeAlarmType", "ExclusiveDeviationAlarmType",
      "NonExclusiveLimitAlarmType", "NonExclusiveLevelAlarmType", "NonExclusiveRateOfChangeAlarmType",
      "NonExclusiveDeviationAlarmType", "DiscreteAlarmType", "OffNormalAlarmType", "TripAlarmType",
      "AuditConditionShelvingEventType", "BaseConditionClassType", "ProcessConditionClassType",
      "MaintenanceConditionClassType", "SystemConditionClassType", "AggregateConfigurationType",
      "ProgressEventType", "SystemStatusChangeEventType", "OperationLimitsType", "FileType",
      "AddressSpaceFileType", "NamespaceMetadataType", "NamespacesType", "SystemOffNormalAlarmType",
      "AuditProgramTransitionEventType", "NonTransparentNetworkRedundancyType", "TrustListType",
      "AuthorityType", "CertificateType", "ApplicationCertificateType", "HttpsCertificateType",
      "RsaBasicApplicationCertificateType", "Rsa2084ApplicationCertificateType",
      "TrustListUpdatedAuditEventType", "ServerConfigurationType", "CertificateUpdatedAuditEventType"
  };
  // The row has one entry more than this list, its fallback. A name added to the table has to be
  // added here at the same position, as the comparison goes by index.
  const char* const row20[] = {
      "References", "NonHierarchicalReferences", "HierarchicalReferences", "HasChild", "Organizes",
      "HasEventSource", "HasModellingRule", "HasEncoding", "HasDescription", "HasTypeDefinition",
      "GeneratesEvent", "Aggregates", "HasSubtype", "HasProperty", "HasComponent", "HasNotifier",
      "HasOrderedComponent", "FromState", "ToState", "HasCause", "HasEffect", "HasHistoricalConfiguration",
      "HasSubStateMachine", "AlwaysGeneratesEvent", "HasTrueSubState", "HasFalseSubState", "HasCondition"
  };
  const char* const row21[] = {
      "BaseVariableType", "BaseDataVariableType", "PropertyType", "DataTypeDescriptionType",
      "DataTypeDictionaryType", "ServerVendorCapabilityType", "ServerStatusType",
      "ServerDiagnosticsSummaryType", "SamplingIntervalDiagnosticsArrayType",
      "SamplingIntervalDiagnosticsType", "SubscriptionDiagnosticsArrayType", "SubscriptionDiagnosticsType",
      "SessionDiagnosticsArrayType", "SessionDiagnosticsVariableType", "SessionSecurityDiagnosticsArrayType",
      "SessionSecurityDiagnosticsType", "DataItemType", "AnalogItemType", "DiscreteItemType",
      "TwoStateDiscreteType", "MultiStateDiscreteType", "ProgramDiagnosticType", "StateVariableType",
      "FiniteStateVariableType", "TransitionVariableType", "FiniteTransitionVariableType", "BuildInfoType",
      "TwoStateVariableType", "ConditionVariableType", "MultiStateValueDiscreteType", "OptionSetType",
      "ArrayItemType", "YArrayItemType", "XYArrayItemType", "ImageItemType", "CubeItemType",
      "NDimensionArrayItemType"
  };
  struct Case {
    int row;
    const char* const* names;
    unsigned int count;
  };
  // The sizes are taken while the lists are still arrays. Once stored as a pointer in a case, a
  // list no longer knows its length.
  const Case cases[] = {
      {QxEnumRowDataTypeId, row18, sizeof row18 / sizeof *row18},
      {QxEnumRowObjectTypeId, row19, sizeof row19 / sizeof *row19},
      {QxEnumRowReferenceTypeId, row20, sizeof row20 / sizeof *row20},
      {QxEnumRowVariableTypeId, row21, sizeof row21 / sizeof *row21},
  };
  // The added one stands for the fallback entry. The totals repeat those in kRows, so a name lost
  // from both a list and its table is noticed.
  EXPECT_EQ(cases[0].count + 1, 63u);
  EXPECT_EQ(cases[1].count + 1, 120u);
  EXPECT_EQ(cases[2].count + 1, 28u);
  EXPECT_EQ(cases[3].count + 1, 38u);
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row));
    // Fatal, because the loop below indexes the row by the length of the list.
    ASSERT_EQ(enumStrings[c.row].count, c.count + 1);
    for (unsigned int i = 0; i < c.count; ++i) {
      EXPECT_STREQ(enumStrings[c.row].strings[i], c.names[i]) << i;
      // The expected value comes from row 17 by name. A name missing there gives 0xFFFFFFFF, which
      // does not match a real id, so the comparison fails.
      EXPECT_EQ(enumValues[c.row].values[i], QxGetEnumerationValue(c.names[i], QxEnumRowNumericNodeId, false))
          << c.names[i];
    }
  }
}

TEST(EnumerationData, AttributeRowIsTheAttributeList) {
  const auto list = readCsv("data/opcua-1.03/AttributeIds.csv");
  // The file has no fallback, hence the added one. A file that could not be read gives a size of 0
  // and ends the test here instead of passing an empty loop.
  ASSERT_EQ(list.size() + 1, enumValues[QxEnumRowAttributeId].count);
  for (unsigned int i = 0; i < list.size(); ++i) {
    // Compares by position, so the lines of the file must stand in ascending order of their
    // numbers, as the row does.
    EXPECT_EQ(EnumAttributeIdValues[i], list[i].second);
    EXPECT_STREQ(EnumAttributeIdStrings[i], list[i].first.c_str());
  }
}

// Starts from the names in the tables themselves and not from a written list, so an entry added to
// one of these rows is checked without a change here.
TEST(EnumerationData, TypeIdRowsAreSubsetsOfTheNodeIdRow) {
  for (int row : {QxEnumRowDataTypeId, QxEnumRowObjectTypeId, QxEnumRowReferenceTypeId, QxEnumRowVariableTypeId}) {
    SCOPED_TRACE("row " + std::to_string(row));
    for (unsigned int i = 0; i + 1 < enumValues[row].count; ++i) {
      const char* text = enumStrings[row].strings[i];
      // Searches by text and compares numbers; the same name with two different ids in the two
      // rows would fail.
      EXPECT_EQ(QxGetEnumerationValue(text, QxEnumRowNumericNodeId, false), enumValues[row].values[i]) << text;
    }
  }
}

TEST_F(EnumerationLogging, FailedLookupsWriteOneCoreErrorRecordEach) {
  collectErrors(NaltoUtil::TraceGroup::Core);
  // 2158624768 is 0x80AA0000. The status code case passes 0x80AA0001 and expects the same record,
  // because the number is logged after its low 16 bits are dropped.
  const std::string toText = "Unexpected enumeration value (2158624768) -- conversion to string failed!!!";
  // Carries neither the text nor the row, so the five kinds of lookup by text that fail cannot be
  // told apart in the log.
  const std::string fromText = "Unexpected enumeration value -- conversion from string failed!!!";
  struct Case {
    const char* what;
    std::function<void()> lookup;
    const std::string* record;  // null: no record
  };
  // A miss in a filled row is recorded. Finding the fallback by its number counts as a hit and
  // stays silent, with the flag false too; finding it by its text is a hit only with the flag
  // true. A row that does not exist or is empty gives no record at all.
  const Case cases[] = {
      {"unknown status code", [] { QxGetEnumStatusCodeString(as<tagEnumStatusCode>(0x80AA0001u)); }, &toText},
      {"unknown value", [] { QxGetEnumerationString(0x80AA0000u, QxEnumRowNodeClass, false); }, &toText},
      {"unknown text", [] { QxGetEnumTraceLevelFromString("Warn"); }, &fromText},
      {"null text", [] { QxGetEnumerationValue(nullptr, QxEnumRowTraceLevel, true); }, &fromText},
      {"fallback text left out",
       [] { QxGetEnumerationValue("<Unknown EnumNodeClass value>", QxEnumRowNodeClass, false); }, &fromText},
      {"known value", [] { QxGetEnumTraceGroupString(4096); }, nullptr},
      {"known text", [] { QxGetEnumAccessLevelFromString("Executable"); }, nullptr},
      {"fallback value", [] { QxGetEnumerationString(kUnknown, QxEnumRowNodeClass, false); }, nullptr},
      {"fallback text included",
       [] { QxGetEnumerationValue("<Unknown EnumNodeClass value>", QxEnumRowNodeClass, true); }, nullptr},
      {"row past the end", [] { QxGetEnumerationString(0, 49, true); }, nullptr},
      {"negative row", [] { QxGetEnumerationValue("x", -1, true); }, nullptr},
      {"row without a table", [] { QxGetEnumerationValue("x", 6, true); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The logger and its appender serve all cases, so records of the case before must go first.
    events.clear();
    c.lookup();
    if (c.record == nullptr) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    // Fatal, because the checks below read the first event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level(), NaltoUtil::TraceLevel::Error);
    EXPECT_EQ(events[0].group(), NaltoUtil::TraceGroup::Core);
    EXPECT_EQ(events[0].message(), *c.record);
    // Checks the front of the source and leaves the line number in the brackets open, as it moves
    // with edits to the lookup code.
    EXPECT_EQ(events[0].source().rfind("qx_enumerations(", 0), 0u) << events[0].source();
  }
}

TEST_F(EnumerationLogging, NoRecordWhenTheErrorMaskLacksCore) {
  // The other groups stay open at Error level, so the missing Core bit is the one thing that can
  // hold the records back.
  collectErrors(NaltoUtil::TraceGroup::All & ~NaltoUtil::TraceGroup::Core);
  // The answers are the same as with logging on: the record is a side effect, and closing the mask
  // does not change a lookup.
  EXPECT_STREQ(QxGetEnumMonitoringModeString(as<tagEnumMonitoringMode>(7)), "<Unknown EnumMonitoringMode value>");
  EXPECT_EQ(QxGetEnumMonitoringModeFromString("disabled"), as<tagEnumMonitoringMode>(kUnknown));
  EXPECT_TRUE(events.empty());
}

}  // namespace qx_enumerations_test
