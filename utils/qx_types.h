/* Enumeration types that the core, the flat interface and the object
 * interface share. Every one keeps the unsigned int base, so that any 32-bit
 * value passes through them unchanged and they can be declared ahead
 * (`enum tagEnumStatusCode : unsigned int;`) where only the type is needed. */
#ifndef QX_TYPES_H_
#define QX_TYPES_H_

#include "nalto_logger.h"

/* A 32-bit OPC UA status code. The values are those of opcua_statuscodes.h;
 * a code is bad when either of its two top bits is set. */
enum tagEnumStatusCode : unsigned int {};

inline tagEnumStatusCode QxStatus(unsigned int code) { return static_cast<tagEnumStatusCode>(code); }
inline bool QxStatusIsBad(tagEnumStatusCode code) { return (static_cast<unsigned int>(code) & 0xC0000000u) != 0; }

/* Trace levels: single bits; the combined values enable several levels at
 * once, while a record carries exactly one level. */
enum tagEnumTraceLevel : unsigned int {
    TraceLevel_None = NaltoUtil::TraceLevel::None,
    TraceLevel_Debug = NaltoUtil::TraceLevel::Debug,
    TraceLevel_Info = NaltoUtil::TraceLevel::Info,
    TraceLevel_Warning = NaltoUtil::TraceLevel::Warning,
    TraceLevel_Error = NaltoUtil::TraceLevel::Error,
    TraceLevel_Fatal = NaltoUtil::TraceLevel::Fatal,
    TraceLevel_ErrorAndHigher = NaltoUtil::TraceLevel::ErrorAndHigher,
    TraceLevel_WarningAndHigher = NaltoUtil::TraceLevel::WarningAndHigher,
    TraceLevel_InfoAndHigher = NaltoUtil::TraceLevel::InfoAndHigher,
    TraceLevel_All = NaltoUtil::TraceLevel::All
};

#endif
