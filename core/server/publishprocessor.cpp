#include "publishprocessor.h"

#include <new>

#include "core/stackadapter/foundationstack.h"

// Subscriptions queue their publishing work from many threads.
NaltoUtil::ThreadSingleton<PublishProcessor> PublishProcessor::s_instance;

// The publish thread sends through the stack, and so through OpenSSL: like
// every thread of the core it frees its OpenSSL state when it ends.
PublishProcessor::PublishProcessor() { m_processor.setCleanupHandler(QxCleanupThreadInternal); }

PublishProcessor::~PublishProcessor() {}

NaltoUtil::Processor* PublishProcessor::instance() {
    PublishProcessor* publish = s_instance.get(true, [] { return new (std::nothrow) PublishProcessor(); });
    return publish != nullptr ? &publish->m_processor : nullptr;
}

PublishProcessor::Ref PublishProcessor::acquire() { return s_instance.acquire(); }

PublishProcessor::Ref PublishProcessor::acquireOrCreate() {
    instance();
    return s_instance.acquire();
}

void PublishProcessor::destroy() {
    // The thread runs the queued items and is joined; they may still ask for it.
    s_instance.destroy([](PublishProcessor* publish) {
        if (!publish->m_processor.isRunning()) return;
        publish->m_processor.stop();
        publish->m_processor.wait(NaltoUtil::Event::Infinite);
    });
}
