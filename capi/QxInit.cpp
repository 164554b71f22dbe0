#include "capi/QxInit.h"

#include <new>

#include "core/server/qxserverdatatransaction.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace {
void logFailure(const char* text, tagEnumStatusCode status) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "CApi",
                  text << QxGetEnumStatusCodeString(status));
}
}  // namespace

unsigned int QxInit(void* (*allocate)(size_t), void* (*reallocate)(void*, size_t), void (*freeMemory)(void*)) {
    const tagEnumStatusCode memory = QxStatus(QxInitializeMemorySystem(allocate, reallocate, freeMemory));
    if (QxStatusIsBad(memory)) {
        logFailure("Failed to initialize memory system: ", memory);
        return memory;
    }
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "CApi", "Loading pellux");
    if (QxServerDataTransaction::m_TransactionSync == nullptr)
        QxServerDataTransaction::m_TransactionSync = new (std::nothrow) NaltoUtil::Sync();
    const tagEnumStatusCode statics = Statics::init();
    if (QxStatusIsBad(statics)) logFailure("Failed to initialize statics: ", statics);
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    const tagEnumStatusCode status = stack->initialize();
    if (QxStatusIsBad(status)) logFailure("Failed to initialize foundation stack: ", status);
    return status;
}

unsigned int QxExit(void) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "CApi", "Unloading pellux");
    {
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        const tagEnumStatusCode terminated = stack->terminate();
        if (QxStatusIsBad(terminated)) logFailure("Failed to terminate foundation stack: ", terminated);
    }
    const tagEnumStatusCode status = Statics::uninit();
    if (QxStatusIsBad(status)) logFailure("Failed to uninitialize statics: ", status);
    delete QxServerDataTransaction::m_TransactionSync;
    QxServerDataTransaction::m_TransactionSync = nullptr;
    QxUninitializeMemorySystem();
    return status;
}
