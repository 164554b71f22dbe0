#ifndef OSTRIK_VERSION_H_
#define OSTRIK_VERSION_H_

// The library's full version with its build number, as log file headers show it.
#define OSTRIK_VERSION_TEXT "5.53.0.16083"
#define OSTRIK_VERSION_MAJOR 5
#define OSTRIK_VERSION_MINOR 53
#define OSTRIK_VERSION_PATCH 0
#define OSTRIK_VERSION_BUILD 16083

namespace NaltoUtil {
// The version text compiled into the library (same as OSTRIK_VERSION_TEXT).
const char* libraryVersionText();
}

#endif
