// Feeds hostile texts to the core's text parsers: node ids, GUIDs, date-times
// and hexadecimal byte texts. Whatever parses must print and parse back to an
// equal value. Node id texts longer than 256 characters are cut when printed,
// so only shorter ones must come back whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/guidstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/structhelpers.h"
#include "opcua_proxystub.h"
#include "qx_memory.h"

namespace {

bool StartStack() {
    OpcUa_Port_CallTable* table = nullptr;
    if (OpcUa_P_Initialize(&table) != OpcUa_Good) return false;
    OpcUa_ProxyStubConfiguration config;
    std::memset(&config, 0xFF, sizeof(config));
    return OpcUa_ProxyStub_Initialize(table, &config) == OpcUa_Good;
}

bool Good(tagEnumStatusCode status) { return static_cast<unsigned int>(status) == OpcUa_Good; }

void CheckNodeId(const char* text) {
    NodeIdStruct id;
    const tagEnumStatusCode status = NodeIdStruct::parse(text, id);
    const std::string printed = id.toString();  // must not fail whatever parse left behind
    (void)id.isNull_API();
    if (!Good(status)) {
        // Only these statuses may come out of the parser.
        const unsigned int code = static_cast<unsigned int>(status);
        if (code != OpcUa_BadNodeIdInvalid && code != OpcUa_BadInvalidArgument) abort();
        return;
    }
    if (id.getIdentifierType() > 3) abort();
    if (printed.size() > 256) abort();
    if (printed.size() == 256) return;  // possibly cut
    NodeIdStruct back;
    if (!Good(NodeIdStruct::parse(printed.c_str(), back)) || !(back == id) || back.compare(&id) != 0 ||
        back.toString() != printed)
        abort();
    NodeIdStruct copy(id);
    if (!(copy == id)) abort();
}

void CheckGuid(const char* text) {
    GuidStruct guid;
    if (!Good(GuidStruct::parse(text, guid))) return;
    GuidStruct back;
    const std::string printed = guid.toString();
    if (printed.size() != 38 || !Good(GuidStruct::parse(printed.c_str(), back)) || back != guid) abort();
}

void CheckDateTime(const char* text) {
    DateTimeStruct time(7);
    const tagEnumStatusCode status = time.fromString(text);
    if (!Good(status)) {
        if (time.getValue() != 7) abort();  // a refused text leaves the time unchanged
        return;
    }
    const std::string printed = time.toString();
    DateTimeStruct back(9);
    if (printed == "Invalid date-time" || !Good(back.fromString(printed)) || back != time) abort();
}

void CheckHex(const char* text) {
    OpcUa_ByteString bytes;
    OpcUa_ByteString_Initialize(&bytes);
    const tagEnumStatusCode status = StructHelpers::MakeBufFromHexString(bytes, text);
    const size_t expected = strlen(text) / 2;
    if (bytes.Length > 0 && static_cast<size_t>(bytes.Length) != expected) abort();
    if (Good(status)) {
        char* printed = nullptr;
        const unsigned int length = bytes.Length > 0 ? static_cast<unsigned int>(bytes.Length) : 0;
        if (!Good(StructHelpers::MakeHexString(printed, bytes.Data, length))) abort();
        // Only upper-case digits parse, so the print is the text itself, up to an odd last character.
        if (std::strncmp(printed, text, 2 * length) != 0 || strlen(printed) != 2 * length) abort();
        OpcUa_ByteString back;
        OpcUa_ByteString_Initialize(&back);
        if (!Good(StructHelpers::MakeBufFromHexString(back, printed)) || back.Length != bytes.Length ||
            (length > 0 && std::memcmp(back.Data, bytes.Data, length) != 0))
            abort();
        OpcUa_ByteString_Clear(&back);
        QxFreeMemory(printed);
    }
    OpcUa_ByteString_Clear(&bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = StartStack();
    if (!started) abort();
    // The parsers take zero-terminated texts: the input up to its first zero.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(strnlen(text.c_str(), text.size()));
    CheckNodeId(text.c_str());
    CheckGuid(text.c_str());
    CheckDateTime(text.c_str());
    CheckHex(text.c_str());
    ExpandedNodeIdStruct expanded;
    if (static_cast<unsigned int>(ExpandedNodeIdStruct::parse(text.c_str(), expanded)) != OpcUa_BadNotImplemented)
        abort();
    return 0;
}
