#include "datavaluestruct.h"

DataValueStruct::DataValueStruct()
    : m_statusCode(QxStatus(OpcUa_Good)), m_sourcePicoseconds(0), m_serverPicoseconds(0), m_mergeTexts(0) {}

DataValueStruct::~DataValueStruct() {
    clear();
    m_value.clear();
}

tagEnumStatusCode DataValueStruct::clear() {
    m_statusCode = QxStatus(OpcUa_Good);
    m_sourceTimestamp.clear();
    m_serverTimestamp.clear();
    m_sourcePicoseconds = 0;
    m_serverPicoseconds = 0;
    const bool keepTexts = m_mergeTexts != 0 && m_value.getDataType() == ValueStruct::DataTypeLocalizedText &&
                           m_value.getContentWord() != 0;
    if (!keepTexts) m_value.clear();
    return QxStatus(OpcUa_Good);
}
