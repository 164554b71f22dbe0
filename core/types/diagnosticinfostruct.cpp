#include "diagnosticinfostruct.h"

#include "qx_memory.h"
#include "structhelpers.h"

DiagnosticInfoStruct::DiagnosticInfoStruct() { initialize_API(); }

DiagnosticInfoStruct::~DiagnosticInfoStruct() { clear(); }

void DiagnosticInfoStruct::initialize_API() {
    m_additionalInfo = nullptr;
    m_pInnerDiagnosticInfo = nullptr;
    clear();
}

void DiagnosticInfoStruct::clear() {
    m_namespaceUri = -1;
    m_symbolicId = -1;
    m_locale = -1;
    m_localizedText = -1;
    QxFreeMemory(m_additionalInfo);
    m_additionalInfo = nullptr;
    m_innerStatusCode = QxStatus(OpcUa_Good);
    // Walk the chain rather than recurse: its length is not bounded.
    DiagnosticInfoStruct* inner = m_pInnerDiagnosticInfo;
    m_pInnerDiagnosticInfo = nullptr;
    while (inner != nullptr) {
        DiagnosticInfoStruct* next = inner->m_pInnerDiagnosticInfo;
        inner->m_pInnerDiagnosticInfo = nullptr;
        inner->clear();
        QxFreeMemory(inner);
        inner = next;
    }
}

bool DiagnosticInfoStruct::isNull() const {
    return m_namespaceUri == -1 && m_symbolicId == -1 && m_locale == -1 && m_localizedText == -1 &&
           m_additionalInfo == nullptr && m_innerStatusCode == QxStatus(OpcUa_Good) &&
           m_pInnerDiagnosticInfo == nullptr;
}

tagEnumStatusCode DiagnosticInfoStruct::setAdditionalInfo(const char* text) {
    return StructHelpers::CopyString(m_additionalInfo, text);
}
