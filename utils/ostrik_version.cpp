/*
 * Gives callers the library's own build-time version text, whatever header they compiled with.
 */
#include "ostrik_version.h"

namespace NaltoUtil {
const char* libraryVersionText() { return OSTRIK_VERSION_TEXT; }
}
