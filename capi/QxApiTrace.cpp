/*
 * Builds the trace lines of the flat functions and hands them to the log macro, entry lines at
 * Info and error lines at Error. The error writers differ in which statuses they let through and
 * in the brackets they print. One flag per thread, raised and put back by QuietErrors, silences
 * the error writers on that thread and leaves the entry writers alone.
 */
#include "capi/QxApiTrace.h"

#include "nalto_log.h"
#include "qx_enumerations.h"

namespace QxApiTrace {

namespace {
thread_local bool t_quiet = false;
}

// Keeping the former value lets scopes nest: the destructor of an inner scope puts back true, and
// the outer one puts back false.
QuietErrors::QuietErrors() : m_wasQuiet(t_quiet) { t_quiet = true; }
QuietErrors::~QuietErrors() { t_quiet = m_wasQuiet; }

void entry(const char* className, const char* method) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Api, "CApi",
                  className << "::" << method << "(...) ");
}

void error(const char* className, const char* method, unsigned int status) {
    // 0x80000000 is logged, while 0 and 0x40000000 return here. The inline result() makes the same
    // bit test, but a direct caller relies on this one.
    if ((status & 0x80000000u) == 0 || t_quiet) return;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "CApi",
                  "Error result from API call " << className << "::" << method << "(...) "
                                                << QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(status)));
}

void errorUnlessGood(const char* className, const char* method, unsigned int status) {
    if (status == 0 || t_quiet) return;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "CApi",
                  "Error result from API call " << className << "::" << method << "(...) "
                                                << QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(status)));
}

void setterError(const char* className, const char* method, unsigned int status) {
    if ((status & 0x80000000u) == 0 || t_quiet) return;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "CApi",
                  "Error result from API call " << className << "::" << method << "() "
                                                << QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(status)));
}

void entryText(const char* text) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Api, "CApi", text);
}

void errorText(const char* text, unsigned int status) {
    if (t_quiet) return;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "CApi",
                  "Error result from API call " << text
                                                << QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(status)));
}

unsigned int setterResultUnlessGood(const char* className, const char* method, unsigned int status) {
    // The mask covers both top bits, so 0x40000000 is logged too. A status such as 0x00010000
    // passes silently here, though errorUnlessGood would log it. The status is returned even when
    // the thread is quiet.
    if ((status & 0xC0000000u) == 0 || t_quiet) return status;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "CApi",
                  "Error result from API call " << className << "::" << method << "() "
                                                << QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(status)));
    return status;
}

}  // namespace QxApiTrace
