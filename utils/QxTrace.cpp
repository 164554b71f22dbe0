#include "QxTrace.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <new>
#include <string>

#include "nalto_callbacklogappender.h"
#include "nalto_log.h"
#include "nalto_logfileappender.h"
#include "nalto_stringstream.h"
#include "nalto_tcplogappender.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"

using NaltoUtil::LogEvent;
using NaltoUtil::Logger;
using NaltoUtil::StringUtils;
using NaltoUtil::SyncLock;
namespace TraceGroup = NaltoUtil::TraceGroup;
namespace TraceLevel = NaltoUtil::TraceLevel;

namespace {

/* Guards the singleton pointer only; never held while another lock is taken
 * (nothing is made, destroyed or logged under it). */
NaltoUtil::Sync s_instanceLock;

/* Facades that exist. The library replaces its singleton while callers may
 * still hold the old one, and a derived facade may live beside it: the logger
 * is shared by all of them and goes with the last one. The lock is held
 * across the logger's destruction, so that a facade made meanwhile finds
 * either the old logger in service or a new one, never one being destroyed. */
std::mutex s_facadesLock;
unsigned int s_facades = 0;

}  // namespace

// Defined after the locks, so that a singleton still set at exit is destroyed
// while they exist.
KwCmnPointer<QxTrace> QxTrace::m_instance;

namespace {

// Unlinks, closes and deletes the appender of an output, which is then off.
template <class Appender>
void dropAppender(Appender*& slot) {
    if (slot == nullptr) return;
    Logger* logger = Logger::instance();
    if (logger != nullptr) logger->removeAppender(slot);
    slot->close();
    delete slot;
    slot = nullptr;
}

// Links a new appender as the output's appender; a refusal drops it again.
template <class Appender>
tagEnumStatusCode linkAppender(Appender* appender, Appender*& slot) {
    Logger* logger = Logger::instance();
    if (logger == nullptr || !logger->addAppender(appender)) {
        appender->close();
        delete appender;
        NALTO_LOG(TraceLevel::Error, TraceGroup::Core, "Failed to add appender to logger.");
        return QxStatus(OpcUa_BadInternalError);
    }
    slot = appender;
    return QxStatus(OpcUa_Good);
}

bool isUserGroup(unsigned int group) {
    switch (group) {
        case TraceGroup::Api:
        case TraceGroup::User1:
        case TraceGroup::User2:
        case TraceGroup::User3:
        case TraceGroup::User4:
        case TraceGroup::ModelDesignerImport: return true;
        default: return false;
    }
}

bool isSingleLevel(unsigned int level) {
    switch (level) {
        case TraceLevel::Debug:
        case TraceLevel::Info:
        case TraceLevel::Warning:
        case TraceLevel::Error:
        case TraceLevel::Fatal: return true;
        default: return false;
    }
}

}  // namespace

QxTrace::QxTrace()
    : m_tcpAppender(nullptr), m_callbackAppender(nullptr), m_fileAppender(nullptr), m_socketPort(0),
      m_traceCallback(nullptr), m_stdOutAppender(nullptr), m_stdErrAppender(nullptr) {
    std::lock_guard<std::mutex> guard(s_facadesLock);
    ++s_facades;
    Logger::instance();
}

QxTrace::~QxTrace() {
    // This facade's own outputs go with it, whoever else still logs.
    {
        SyncLock guard(m_lock);
        dropAppender(m_fileAppender);
        dropAppender(m_tcpAppender);
        dropAppender(m_callbackAppender);
        dropAppender(m_stdOutAppender);
        dropAppender(m_stdErrAppender);
        m_traceCallback.store(nullptr);
    }
    std::lock_guard<std::mutex> guard(s_facadesLock);
    // The last facade takes the logger, and whatever else is still linked, with it.
    if (--s_facades == 0) Logger::destroy();
}

KwCmnPointer<QxTrace> QxTrace::getInstance() {
    {
        SyncLock guard(s_instanceLock);
        if (!m_instance.isNull()) return m_instance;
    }
    /* Made outside the lock: a facade's construction takes the facades' lock,
     * which is held while the logger (and with it the logger's lock) goes,
     * and the callback appender takes this lock under the logger's lock. */
    KwCmnPointer<QxTrace> made(new (std::nothrow) QxTrace());
    KwCmnPointer<QxTrace> result;
    {
        SyncLock guard(s_instanceLock);
        if (m_instance.isNull()) m_instance = made;
        result = m_instance;
    }
    // A facade that another thread made first goes here, outside the lock.
    return result;
}

void QxTrace::releaseInstance() {
    KwCmnPointer<QxTrace> last;
    {
        SyncLock guard(s_instanceLock);
        last = m_instance;
        m_instance = nullptr;
    }
    // The destruction (which closes every appender) runs outside the lock.
}

tagEnumApiClassType QxTrace::getApiObjectType() const { return ApiClassType_Trace; }

const char* QxTrace::getFileName_API() {
    SyncLock guard(m_lock);
    return m_fileAppender != nullptr ? m_fileAppender->getFileName().c_str() : nullptr;
}

std::string QxTrace::copyFileName() {
    SyncLock guard(m_lock);
    return m_fileAppender != nullptr ? m_fileAppender->getFileName() : std::string();
}

unsigned int QxTrace::getFileMaxSize_API() {
    SyncLock guard(m_lock);
    return m_fileAppender != nullptr ? m_fileAppender->getMaximumSize() : 0;
}

unsigned int QxTrace::getMaximumBackups_API() {
    SyncLock guard(m_lock);
    return m_fileAppender != nullptr ? m_fileAppender->getMaximumBackups() : 0;
}

unsigned int QxTrace::getSocketPort_API() {
    SyncLock guard(m_lock);
    return m_socketPort;
}

tagEnumStatusCode QxTrace::setSocketPort_API(unsigned int port) {
    SyncLock guard(m_lock);
    m_socketPort = port;
    return QxStatus(OpcUa_Good);
}

void QxTrace::writeLine_API(tagEnumTraceLevel level, unsigned int group, const char* message, const char* source) {
    // The library's own groups are not the application's to write in.
    if (!isUserGroup(group)) {
        NALTO_LOG(TraceLevel::Error, TraceGroup::Core, "Invalid user group - correcting to User1");
        group = TraceGroup::User1;
    }
    unsigned int levelValue = level;
    if (!isSingleLevel(levelValue)) {
        NALTO_LOG(TraceLevel::Error, TraceGroup::Core, "Invalid trace level - corrrecting to Error");
        levelValue = TraceLevel::Error;
    }
    Logger* logger = Logger::instance();
    if (logger == nullptr) return;
    // No mask test here: the logger filters.
    logger->log(LogEvent(levelValue, static_cast<unsigned int>(NaltoUtil::Thread::getCurrentThreadId()), group,
                         StringUtils::nullToEmpty(source), StringUtils::nullToEmpty(message)));
}

void QxTrace::writeSourceLine_API(tagEnumTraceLevel level, unsigned int group, const char* message,
                                  const char* fileName, unsigned int line) {
    char lineText[16];
    snprintf(lineText, sizeof lineText, "(%u)", line);
    std::string source(StringUtils::nullToEmpty(fileName));
    source += lineText;
    writeLine_API(level, group, message, source.c_str());
}

void QxTrace::stop_API() {
    disableFileLogging_API();
    disableTcpLogging_API();
    disableCallbackLogging_API();
    disableStdOutLogging_API();
    disableStdErrLogging_API();
}

tagEnumStatusCode QxTrace::enableFileLogging_API(const char* fileName, unsigned int maximumSize,
                                                 unsigned int maximumBackups, unsigned int bufferSize) {
    if (fileName == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    dropAppender(m_fileAppender);
    auto* appender =
        new (std::nothrow) NaltoUtil::RollingLogFileAppender(fileName, maximumSize, maximumBackups, bufferSize);
    if (appender == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    return linkAppender(appender, m_fileAppender);
}

void QxTrace::disableFileLogging_API() {
    SyncLock guard(m_lock);
    dropAppender(m_fileAppender);
}

tagEnumStatusCode QxTrace::enableTcpLogging_API(const char* address, unsigned short port, unsigned int queueLimit) {
    if (address == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    dropAppender(m_tcpAppender);
    auto* appender = new (std::nothrow) NaltoUtil::TcpLogAppender();
    if (appender == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    appender->thread().socket().setHost(address);
    appender->thread().socket().setPort(port);
    appender->thread().setQueueLimit(queueLimit);
    if (!appender->thread().start()) {
        delete appender;
        NALTO_LOG(TraceLevel::Error, TraceGroup::Core, "Failed to start the TCP logging thread.");
        return QxStatus(OpcUa_BadInternalError);
    }
    return linkAppender(appender, m_tcpAppender);
}

void QxTrace::disableTcpLogging_API() {
    SyncLock guard(m_lock);
    dropAppender(m_tcpAppender);
}

void QxTrace::enableTraceLevel_API(unsigned int groups, tagEnumTraceLevel levels) {
    Logger* logger = Logger::instance();
    if (logger != nullptr) logger->enableTraceLevel(groups, levels);
}

void QxTrace::disableTraceLevel_API(unsigned int groups, tagEnumTraceLevel levels) {
    Logger* logger = Logger::instance();
    if (logger != nullptr) logger->disableTraceLevel(groups, levels);
}

tagEnumStatusCode QxTrace::enableConsoleLogging(NaltoUtil::ConsoleLogAppender*& slot, FILE* stream) {
    SyncLock guard(m_lock);
    dropAppender(slot);
    auto* appender = new (std::nothrow) NaltoUtil::ConsoleLogAppender(stream);
    if (appender == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    return linkAppender(appender, slot);
}

void QxTrace::disableConsoleLogging(NaltoUtil::ConsoleLogAppender*& slot) {
    SyncLock guard(m_lock);
    dropAppender(slot);
}

tagEnumStatusCode QxTrace::enableStdOutLogging_API() { return enableConsoleLogging(m_stdOutAppender, stdout); }

tagEnumStatusCode QxTrace::enableStdErrLogging_API() { return enableConsoleLogging(m_stdErrAppender, stderr); }

void QxTrace::disableStdOutLogging_API() { disableConsoleLogging(m_stdOutAppender); }

void QxTrace::disableStdErrLogging_API() { disableConsoleLogging(m_stdErrAppender); }

tagEnumStatusCode QxTrace::enableCallbackLogging_API(TraceCallback callback) {
    if (callback == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    dropAppender(m_callbackAppender);
    auto* appender = new (std::nothrow) NaltoUtil::CallbackLogAppender(&QxTrace::onLogMessage);
    if (appender == nullptr) {
        m_traceCallback.store(nullptr);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // Stored before the link: the first record may follow at once.
    m_traceCallback.store(callback);
    tagEnumStatusCode status = linkAppender(appender, m_callbackAppender);
    if (QxStatusIsBad(status)) m_traceCallback.store(nullptr);
    return status;
}

void QxTrace::disableCallbackLogging_API() {
    SyncLock guard(m_lock);
    dropAppender(m_callbackAppender);
    m_traceCallback.store(nullptr);
}

const char* QxTrace::getGroupText(unsigned int group) {
    switch (group) {
        case TraceGroup::Core: return "Core";
        case TraceGroup::Api: return "Api";
        case TraceGroup::Stack: return "Stack";
        case TraceGroup::DiagnosticInformation: return "DiagnosticInformation";
        case TraceGroup::Statistics: return "Statistics";
        case TraceGroup::User1: return "User1";
        case TraceGroup::User2: return "User2";
        case TraceGroup::User3: return "User3";
        case TraceGroup::User4: return "User4";
        case TraceGroup::ModelDesignerImport: return "ModelDesigner";
        default: return "<Unknown EnumTraceGroup value>";
    }
}

void QxTrace::onLogMessage(const LogEvent& event) {
    TraceCallback callback = nullptr;
    {
        // The singleton's own reference keeps it alive while the lock is held.
        SyncLock guard(s_instanceLock);
        if (!m_instance.isNull()) callback = m_instance->m_traceCallback.load();
    }
    QxTraceLogMessageFunction deliver = QxCommonCallback(s_QxCommonCallbacks.m_QxTraceLogMessage);
    if (deliver == nullptr || callback == nullptr) return;

    static const char timeFormat[] = "$yyyy$.$MM$.$dd$ $hh$:$mm$:$ss$.$zzz$";
    char timeText[sizeof timeFormat];
    timeText[event.time().toString(timeFormat, timeText, sizeof timeFormat - 1)] = '\0';
    deliver(callback, timeText, event.getLogLevelString(), event.threadId(), getGroupText(event.group()),
            event.source().c_str(), event.message().c_str());
}
