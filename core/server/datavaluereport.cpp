#include "datavaluereport.h"

DataValueReport::DataValueReport() : m_roles(0), m_pNext(nullptr), m_pPrevious(nullptr) {}

void DataValueReport::clear() {
    m_dataValue.clear();
    m_roles = 0;
}
