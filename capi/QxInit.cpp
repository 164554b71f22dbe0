#include "capi/QxInit.h"

#include <cstring>
#include <new>

#include "core/types/bytestringstruct.h"

#include "core/application/qxapplication.h"
#include "core/server/qxheapreturn.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdatatransaction.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_memory.h"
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
    /* A library already started keeps running on its allocator, locks and
     * singletons: replacing them would pull them from under their holders. */
    if (Statics::initialized) {
        const tagEnumStatusCode refused = QxStatus(OpcUa_BadInvalidState);
        logFailure("Failed to initialize statics: ", refused);
        return refused;
    }
    const tagEnumStatusCode memory = QxStatus(QxInitializeMemorySystem(allocate, reallocate, freeMemory));
    if (QxStatusIsBad(memory)) {
        logFailure("Failed to initialize memory system: ", memory);
        return memory;
    }
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "CApi", "Loading pellux");
    // Freed heap kept for reuse up to a bound, whatever the server served before (qxheapreturn.h).
    QxHeapReturn::settleAllocator();
    // And handed back once peers that held megabytes of unfinished requests have gone.
    OpcUa_Memory_SetHeldBytesGoneHook([](OpcUa_UInt64 bytes) { QxHeapReturn::afterHeldBytesGone(bytes); });
    if (QxServerDataTransaction::m_TransactionSync == nullptr)
        QxServerDataTransaction::m_TransactionSync = new (std::nothrow) NaltoUtil::Sync();
    const tagEnumStatusCode statics = Statics::init();
    if (QxStatusIsBad(statics)) logFailure("Failed to initialize statics: ", statics);
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    const tagEnumStatusCode status = stack->initialize();
    if (QxStatusIsBad(status)) logFailure("Failed to initialize foundation stack: ", status);
    // A set-up failure is answered, not hidden behind the adapter's success.
    return QxStatusIsBad(status) ? status : statics;
}

unsigned int QxExit(void) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "CApi", "Unloading pellux");
    if (Statics::initialized) {
        /* What the application left running is stopped and uninitialised
         * (its endpoints, threads and address space), and a root made without
         * an initialised application is destroyed: nothing of it outlives
         * the library, and the next QxInit starts from nothing. */
        KwCmnPointer<QxApplication> application = QxApplication::existingInstance();
        if (!application.isNull() && application->isInitialized()) {
            const tagEnumStatusCode uninitialized = application->uninitialize_API();
            if (QxStatusIsBad(uninitialized)) logFailure("Failed to uninitialize the application: ", uninitialized);
        }
        QxServerAddressSpaceRoot::destroy();
    }
    {
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        const tagEnumStatusCode terminated = stack->terminate();
        if (QxStatusIsBad(terminated)) logFailure("Failed to terminate foundation stack: ", terminated);
    }
    const tagEnumStatusCode status = Statics::uninit();
    if (QxStatusIsBad(status)) logFailure("Failed to uninitialize statics: ", status);
    // The address space is gone: the reference records' slabs go too, unless a record outlived it.
    ReferenceRecords::releaseUnused();
    delete QxServerDataTransaction::m_TransactionSync;
    QxServerDataTransaction::m_TransactionSync = nullptr;
    QxUninitializeMemorySystem();
    return status;
}

void QxThreadCleanup(void) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "CApi", "QxThreadCleanup");
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (!stack.isNull()) stack->cleanupThreadState();
}

unsigned int QxSeedPrngState(const ByteStringStruct* seed) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "CApi", "QxSeedPrngState");
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return OpcUa_BadOutOfMemory;
    if (seed == nullptr) return OpcUa_BadInvalidArgument;
    return stack->seedPrngState(*seed);
}

namespace {
char* copyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(QxAllocateMemory(length + 1));
    if (copy == nullptr) return nullptr;
    if (length > 0) memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}
}  // namespace

char* allocString(const char* text) { return copyText(text, text == nullptr ? 0 : strlen(text)); }

char* duplicateQxBString(const char* text) {
    if (text == nullptr || text[0] == '\0') return nullptr;
    return copyText(text, strlen(text));
}
