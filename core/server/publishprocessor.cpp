#include "publishprocessor.h"

#include <new>

PublishProcessor* PublishProcessor::m_pInstance = nullptr;

PublishProcessor::~PublishProcessor() {}

NaltoUtil::Processor* PublishProcessor::instance() {
    if (m_pInstance == nullptr) m_pInstance = new (std::nothrow) PublishProcessor();
    return m_pInstance != nullptr ? &m_pInstance->m_processor : nullptr;
}

void PublishProcessor::destroy() {
    delete m_pInstance;
    m_pInstance = nullptr;
}
