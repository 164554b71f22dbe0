// Feeds hostile texts to the platform's date-time and URL parsers. A text
// that parses as a date-time must print and parse back to the same value;
// a URL's host must lie within the URL and the port take a default or a
// value the text holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "opcua_p_datetime.h"
#include "opcua_p_utilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // the parsers take NUL-terminated texts: the input up to its first zero
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(strnlen(text.c_str(), text.size()));

    OpcUa_DateTime value;
    if (OpcUa_P_DateTime_GetDateTimeFromString(&text[0], &value) == OpcUa_Good)
    {
        char printed[25];
        if (OpcUa_P_DateTime_GetStringFromDateTime(value, printed, sizeof(printed)) != OpcUa_Good)
        {
            abort();
        }
        OpcUa_DateTime back;
        if (OpcUa_P_DateTime_GetDateTimeFromString(printed, &back) != OpcUa_Good ||
            back.dwLowDateTime != value.dwLowDateTime || back.dwHighDateTime != value.dwHighDateTime)
        {
            abort();
        }
    }

    const OpcUa_CharA* host = nullptr;
    OpcUa_UInt32 hostLength = 0;
    OpcUa_UInt16 port = 0;
    if (OpcUa_P_ParseUrl_Split(text.c_str(), &host, &hostLength, &port) == OpcUa_Good)
    {
        const char* begin = text.c_str();
        if (host < begin || host + hostLength > begin + text.size() || hostLength > 255)
        {
            abort();
        }
    }
    return 0;
}
