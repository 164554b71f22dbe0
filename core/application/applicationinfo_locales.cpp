/* The application's preferred locales as the stack strings of a request's
 * LocaleIds. */
#include <string.h>

#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "nalto_log.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "qx_enumerations.h"

// Hands out the text manager's default locales in an array from the stack's allocator. On Good the
// caller owns the array and the strings in it; both outputs are reset first and set again only at
// the end, so a failure leaves null and 0.
tagEnumStatusCode ApplicationInfo::getPreferredLocales(OpcUa_String*& strings, OpcUa_Int32& count) const {
    strings = nullptr;
    count = 0;
    std::vector<std::string> locales;
    const QxLocalizedTextManager* manager = QxLocalizedTextManager::instance();
    if (manager != nullptr) manager->getDefaultLocales(locales);
    // The list is the application's own, yet its size still has to fit the stack's count and block size.
    const size_t size = locales.size() * sizeof(OpcUa_String);
    // Tested before the cast to 32 bits: with a string record of 16 bytes, 268,435,456 locales
    // would need 4,294,967,296 bytes, which the cast would wrap to 0.
    OpcUa_String* array = locales.size() > 0x7FFFFFFFu || size > 0xFFFFFFFFu
                              ? nullptr
                              : static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size)));
    if (array == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ApplicationInfo",
                      "Failed to init locale IDs array");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    OpcUa_Int32 filled = 0;
    for (const std::string& locale : locales) {
        OpcUa_String_Initialize(&array[filled]);
        // Counted before the text is attached, so that the cleanup below also clears the string
        // whose attach failed.
        ++filled;
        // An empty locale stays a freshly initialised string. The others are copied, because the
        // vector and its texts are gone when the method returns.
        const OpcUa_StatusCode status =
            locale.empty() ? OpcUa_Good
                           : OpcUa_String_AttachToString(const_cast<char*>(locale.c_str()),
                                                         static_cast<OpcUa_UInt32>(locale.size()), 0, OpcUa_True,
                                                         OpcUa_True, &array[filled - 1]);
        if (OpcUa_IsBad(status)) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ApplicationInfo",
                          "Failed to set localeId string: " << QxGetEnumStatusCodeString(QxStatus(status)));
            for (OpcUa_Int32 i = 0; i < filled; ++i) OpcUa_String_Clear(&array[i]);
            OpcUa_Memory_Free(array);
            return QxStatus(status);
        }
    }
    strings = array;
    count = filled;
    return QxStatus(OpcUa_Good);
}
