/*
 * Turns raw numeric ids into text through the enumeration lookups; the casts do no range check of
 * their own.
 */
#include "core/application/qxmonitoringstate.h"

#include "qx_enumerations.h"

const char* QxMonitoringAttributeName(unsigned int attributeId) {
    return QxGetEnumAttributeIdString(static_cast<tagEnumAttributeId>(attributeId));
}

const char* QxMonitoringStateName(unsigned int state) {
    return QxGetEnumMonitoringStateString(static_cast<tagEnumMonitoringState>(state));
}
