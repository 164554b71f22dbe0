#include "publishprocessor.h"

#include <new>

#include "core/stackadapter/foundationstack.h"

PublishProcessor* PublishProcessor::m_pInstance = nullptr;

// The publish thread sends through the stack, and so through OpenSSL: like
// every thread of the core it frees its OpenSSL state when it ends.
PublishProcessor::PublishProcessor() { m_processor.setCleanupHandler(QxCleanupThreadInternal); }

PublishProcessor::~PublishProcessor() {}

NaltoUtil::Processor* PublishProcessor::instance() {
    if (m_pInstance == nullptr) m_pInstance = new (std::nothrow) PublishProcessor();
    return m_pInstance != nullptr ? &m_pInstance->m_processor : nullptr;
}

void PublishProcessor::destroy() {
    delete m_pInstance;
    m_pInstance = nullptr;
}
