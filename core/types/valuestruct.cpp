#include "valuestruct.h"

#include "qx_memory.h"
#include "structhelpers.h"

ValueStruct::ValueStruct() { init(); }

ValueStruct::~ValueStruct() { clear(); }

tagEnumStatusCode ValueStruct::init() {
    m_arrayType = ArrayTypeScalar;
    m_dataType = DataTypeNull;
    m_content.word = 0;
    m_pElements = nullptr;
    return QxStatus(OpcUa_Good);
}

void ValueStruct::freeElements(void* elements, unsigned int count) {
    if (elements == nullptr) return;
    if (m_dataType == DataTypeString) {
        char** texts = static_cast<char**>(elements);
        for (unsigned int i = 0; i < count; ++i) QxFreeMemory(texts[i]);
    }
    QxFreeMemory(elements);
}

tagEnumStatusCode ValueStruct::clear() {
    switch (m_arrayType) {
    case ArrayTypeScalar:
        // Inline types own nothing; these own one text or one flat record.
        if (m_dataType == DataTypeString || m_dataType == DataTypeDateTime || m_dataType == DataTypeUtcTime ||
            m_dataType == DataTypeGuid)
            QxFreeMemory(m_content.record);
        break;
    case ArrayTypeArray:
        if (m_content.arrayLength > 0) freeElements(m_pElements, static_cast<unsigned int>(m_content.arrayLength));
        break;
    case ArrayTypeMatrix:
        if (m_content.matrix != nullptr) {
            unsigned int flatLength = 1;
            for (unsigned int i = 0; i < m_content.matrix->dimensionCount; ++i)
                flatLength *= m_content.matrix->dimensionLengths[i];
            freeElements(m_content.matrix->flatElements, flatLength);
            QxFreeMemory(m_content.matrix->dimensionLengths);
            QxFreeMemory(m_content.matrix);
        }
        break;
    default:
        break;
    }
    return init();
}

void ValueStruct::setInt32(int value) {
    clear();
    m_dataType = DataTypeInt32;
    m_content.int32Value = value;
}

tagEnumStatusCode ValueStruct::setString(const char* text) {
    clear();
    m_dataType = DataTypeString;
    tagEnumStatusCode status = StructHelpers::CopyString(m_content.text, text);
    if (QxStatusIsBad(status)) clear();
    return status;
}
