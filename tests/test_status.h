#pragma once

#include "qx_types.h"

// Statuses compared as plain numbers, so that a failed expectation prints the
// code (2158690304) instead of an enumerator GoogleTest cannot name.
inline unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }
