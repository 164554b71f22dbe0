/*
 * Carries a value together with its status and its source and server times, and moves the record
 * between the core's form and the stack's. Both set methods clear first and end in the value's own
 * set, whose status they answer. The outgoing methods share getStatusAndTimestamps and differ in
 * whether the value is copied or handed over. The merge-texts flag belongs to the record, not to
 * its contents: clear and set leave it as it is.
 */
#include "datavaluestruct.h"

#include "structcompare.h"

DataValueStruct::DataValueStruct()
    : m_statusCode(QxStatus(OpcUa_Good)), m_sourcePicoseconds(0), m_serverPicoseconds(0), m_mergeTexts(0) {}

// Unlike set, this copies the value through its own copy constructor, so there are no earlier
// texts to merge with and no status to ask for.
DataValueStruct::DataValueStruct(const DataValueStruct& other)
    : m_statusCode(other.m_statusCode),
      m_sourceTimestamp(other.m_sourceTimestamp),
      m_serverTimestamp(other.m_serverTimestamp),
      m_sourcePicoseconds(other.m_sourcePicoseconds),
      m_serverPicoseconds(other.m_serverPicoseconds),
      m_value(other.m_value),
      m_mergeTexts(other.m_mergeTexts) {}

// The value's own destruction releases it, whatever the merge-texts flag says; the rest holds nothing.
DataValueStruct::~DataValueStruct() {}

// The status of the value copy is dropped here; a caller that must notice a failure needs set.
DataValueStruct& DataValueStruct::operator=(const DataValueStruct& other) {
    set(other);
    return *this;
}

tagEnumStatusCode DataValueStruct::clear() {
    m_statusCode = QxStatus(OpcUa_Good);
    m_sourceTimestamp.clear();
    m_serverTimestamp.clear();
    m_sourcePicoseconds = 0;
    m_serverPicoseconds = 0;
    // The texts are kept so that a following merging set still finds them. A value of another
    // type, or a LocalizedText whose content word is 0, is cleared even with the flag on.
    const bool keepTexts = m_mergeTexts != 0 && m_value.getDataType() == ValueStruct::DataTypeLocalizedText &&
                           m_value.getContentWord() != 0;
    if (!keepTexts) m_value.clear();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode DataValueStruct::set(const DataValueStruct& other) {
    // Without this check clear would wipe the source before it is read.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    m_statusCode = other.m_statusCode;
    m_sourceTimestamp = other.m_sourceTimestamp;
    m_serverTimestamp = other.m_serverTimestamp;
    m_sourcePicoseconds = other.m_sourcePicoseconds;
    m_serverPicoseconds = other.m_serverPicoseconds;
    return m_value.set(other.m_value, m_mergeTexts != 0);
}

tagEnumStatusCode DataValueStruct::set(const OpcUa_DataValue& source, unsigned int number) {
    clear();
    m_statusCode = static_cast<tagEnumStatusCode>(source.StatusCode);
    m_sourceTimestamp.set(source.SourceTimestamp);
    m_serverTimestamp.set(source.ServerTimestamp);
    m_sourcePicoseconds = source.SourcePicoseconds;
    m_serverPicoseconds = source.ServerPicoseconds;
    // A value that does not convert must not pass as an empty value with Good.
    return m_value.set(source.Value, number);
}

void DataValueStruct::getStatusAndTimestamps(OpcUa_DataValue& target) const {
    // Clear has to come first, since it would reset the fields written below. It also releases a
    // value the target still holds, so the target must be an initialised record.
    OpcUa_DataValue_Clear(&target);
    target.StatusCode = static_cast<OpcUa_StatusCode>(m_statusCode);
    m_sourceTimestamp.get(target.SourceTimestamp);
    m_serverTimestamp.get(target.ServerTimestamp);
    target.SourcePicoseconds = m_sourcePicoseconds;
    target.ServerPicoseconds = m_serverPicoseconds;
}

tagEnumStatusCode DataValueStruct::get(OpcUa_DataValue& target, const std::vector<std::string>& preferredLocales) const {
    getStatusAndTimestamps(target);
    return m_value.get(target.Value, preferredLocales);
}

tagEnumStatusCode DataValueStruct::moveTo(OpcUa_DataValue& target, const std::vector<std::string>& preferredLocales) {
    getStatusAndTimestamps(target);
    // The value gives up its content here, which is why this method, unlike get, is not const.
    return m_value.moveTo(target.Value, preferredLocales);
}

namespace {
// High half, then low half, both unsigned.
int CompareTime(const DateTimeStruct& a, const DateTimeStruct& b) {
    int result = StructCompare::Value(a.dwHighDateTime, b.dwHighDateTime);
    return result != 0 ? result : StructCompare::Value(a.dwLowDateTime, b.dwLowDateTime);
}
}  // namespace

int DataValueStruct::compare(const DataValueStruct* other) const {
    if (other == nullptr) return 1;
    // Compared as unsigned numbers, Good (0) sorts before a Bad code such as 0x80000000; as signed
    // numbers the Bad code would be negative and come first.
    int result = StructCompare::Value(static_cast<unsigned int>(m_statusCode),
                                      static_cast<unsigned int>(other->m_statusCode));
    if (result == 0) result = CompareTime(m_sourceTimestamp, other->m_sourceTimestamp);
    if (result == 0) result = CompareTime(m_serverTimestamp, other->m_serverTimestamp);
    if (result == 0) result = StructCompare::Value(m_sourcePicoseconds, other->m_sourcePicoseconds);
    if (result == 0) result = StructCompare::Value(m_serverPicoseconds, other->m_serverPicoseconds);
    // The value counts only when all before it is equal, so two records with the same value but
    // different server times are unequal.
    if (result == 0) result = m_value.compare(&other->m_value);
    return result;
}
