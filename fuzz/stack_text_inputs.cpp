// Feeds hostile bytes to the stack's text and stream readers: the GUID text
// parser, the UTF-8 character count of a string and a readable memory
// stream. A GUID that parses must print as lower-case text that parses back
// to the same GUID; a string of n bytes counts at most n characters; the
// stream hands out exactly the bytes it was given, in any read sizes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "opcua_builtintypes.h"
#include "opcua_memorystream.h"
#include "opcua_proxystub.h"

namespace {

bool StartStack()
{
    OpcUa_Port_CallTable* table = nullptr;
    if (OpcUa_P_Initialize(&table) != OpcUa_Good)
    {
        return false;
    }
    OpcUa_ProxyStubConfiguration config;
    std::memset(&config, 0xFF, sizeof(config));
    return OpcUa_ProxyStub_Initialize(table, &config) == OpcUa_Good;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = StartStack();
    if (!started)
    {
        abort();
    }

    // the GUID parser takes a NUL-terminated text: the input up to its first zero
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(strnlen(text.c_str(), text.size()));
    OpcUa_Guid guid;
    if (OpcUa_Guid_FromString(text.c_str(), &guid) == OpcUa_Good)
    {
        char printed[OPCUA_GUID_LEXICAL_LENGTH + 1];
        OpcUa_Guid back;
        if (OpcUa_Guid_ToStringA(&guid, printed) == nullptr || OpcUa_Guid_FromString(printed, &back) != OpcUa_Good ||
            !OpcUa_Guid_IsEqual(&guid, &back))
        {
            abort();
        }
    }

    // a string record over exactly the input bytes, no terminator after them
    std::vector<char> bytes(data, data + size);
    bytes.shrink_to_fit();
    OpcUa_String s;
    OpcUa_String_Initialize(&s);
    if (size > 0)
    {
        OpcUa_String_AttachToString(bytes.data(), static_cast<OpcUa_UInt32>(size), 0, OpcUa_False, OpcUa_False, &s);
        if (OpcUa_String_StrLen(&s) > size || OpcUa_String_StrnCmp(&s, &s, 0xFFFFFFFFu, OpcUa_False) != 0)
        {
            abort();
        }
    }

    // read the input back through a memory stream, in sizes taken from the input
    OpcUa_InputStream* stream = nullptr;
    if (OpcUa_MemoryStream_CreateReadable(const_cast<OpcUa_Byte*>(data), static_cast<OpcUa_UInt32>(size), &stream) !=
        OpcUa_Good)
    {
        abort();
    }
    std::vector<OpcUa_Byte> out;
    OpcUa_Byte chunk[256];
    for (size_t i = 0;; ++i)
    {
        OpcUa_UInt32 count = size > 0 ? static_cast<OpcUa_UInt32>(data[i % size]) + 1 : 1;
        OpcUa_StatusCode status = OpcUa_Stream_Read(stream, chunk, &count);
        if (status == OpcUa_BadEndOfStream)
        {
            break;
        }
        if (status != OpcUa_Good || count == 0)
        {
            abort();
        }
        out.insert(out.end(), chunk, chunk + count);
    }
    OpcUa_Stream_Delete(&stream);
    if (out.size() != size || (size > 0 && std::memcmp(out.data(), data, size) != 0))
    {
        abort();
    }
    return 0;
}
