// Feeds hostile bytes through the binary decoder into the core's records: a
// Variant into ValueStruct, a DataValue into DataValueStruct, a
// DiagnosticInfo into DiagnosticInfoStruct. The first byte chooses which.
//
// Whatever the core takes must copy to an equal value and order consistently
// against its copy and an empty value; it must go back into the stack's record
// and come back, and after that one pass (empty texts go out as null strings,
// as the records' contract says) every further pass must give an equal value.
// Any crash, leak, sanitizer report or broken round trip is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/application/qxlocalizedtextmanager.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/valuestruct.h"
#include "opcua_binarydecoder.h"
#include "opcua_memorystream.h"
#include "opcua_proxystub.h"

namespace {

OpcUa_MessageContext s_context;

bool Start() {
    OpcUa_Port_CallTable* table = nullptr;
    if (OpcUa_P_Initialize(&table) != OpcUa_Good) return false;
    OpcUa_ProxyStubConfiguration config;
    std::memset(&config, 0xFF, sizeof(config));
    if (OpcUa_ProxyStub_Initialize(table, &config) != OpcUa_Good) return false;
    OpcUa_MessageContext_Initialize(&s_context);
    s_context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    s_context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    return static_cast<unsigned int>(QxLocalizedTextManager::create()) == OpcUa_Good;
}

bool Bad(tagEnumStatusCode status) { return QxStatusIsBad(status); }
int Sign(int x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

// Reads one record of the chosen kind; false when the decoder refuses the bytes.
template <typename Read>
bool Decode(const uint8_t* data, size_t size, Read read) {
    std::vector<uint8_t> copy(data, data + size);
    OpcUa_InputStream* stream = nullptr;
    if (OpcUa_MemoryStream_CreateReadable(copy.data(), static_cast<OpcUa_UInt32>(copy.size()), &stream) != OpcUa_Good)
        abort();
    OpcUa_Decoder* decoder = nullptr;
    if (OpcUa_BinaryDecoder_Create(&decoder) != OpcUa_Good) abort();
    OpcUa_Handle instance = nullptr;
    if (decoder->Open(decoder, stream, &s_context, &instance) != OpcUa_Good) abort();
    const OpcUa_StatusCode status = read(static_cast<OpcUa_Decoder*>(instance));
    decoder->Close(decoder, &instance);
    OpcUa_Decoder_Delete(&decoder);
    OpcUa_Stream_Delete(&stream);
    return OpcUa_IsGood(status);
}

/* value -> stack -> back, then back -> stack -> again: again equals back. */
template <typename Record, typename Stack, typename Init, typename Clear, typename Get, typename Set>
void CheckRoundTrips(const Record& value, Init init, Clear clear, Get get, Set set) {
    Stack stack;
    init(&stack);
    if (Bad(get(value, stack))) abort();
    Record back;
    if (Bad(set(back, stack))) abort();
    clear(&stack);
    if (Bad(get(back, stack))) abort();
    Record again;
    if (Bad(set(again, stack)) || again != back) abort();
    clear(&stack);
}

template <typename Record>
void CheckOrder(const Record& value, const Record& copy, const Record& empty) {
    if (value.compare(&copy) != 0 || copy.compare(&value) != 0) abort();
    if (Sign(value.compare(&empty)) != -Sign(empty.compare(&value))) abort();
}

void CheckVariant(const OpcUa_Variant& wire) {
    ValueStruct value;
    if (Bad(value.set(wire, 0))) {
        if (!value.isNull() && value.getElements() != nullptr) abort();  // a refusal holds no elements
        return;
    }
    ValueStruct copy(value), empty;
    CheckOrder(value, copy, empty);
    CheckRoundTrips<ValueStruct, OpcUa_Variant>(
        value, OpcUa_Variant_Initialize, OpcUa_Variant_Clear,
        [](const ValueStruct& v, OpcUa_Variant& t) { return v.get(t, {}); },
        [](ValueStruct& v, const OpcUa_Variant& t) { return v.set(t, 0); });
}

void CheckDataValue(const OpcUa_DataValue& wire) {
    DataValueStruct value;
    if (Bad(value.set(wire, 0))) return;
    DataValueStruct copy(value), empty;
    CheckOrder(value, copy, empty);
    CheckRoundTrips<DataValueStruct, OpcUa_DataValue>(
        value, OpcUa_DataValue_Initialize, OpcUa_DataValue_Clear,
        [](const DataValueStruct& v, OpcUa_DataValue& t) { return v.get(t, {}); },
        [](DataValueStruct& v, const OpcUa_DataValue& t) { return v.set(t, 0); });
}

void CheckDiagnosticInfo(const OpcUa_DiagnosticInfo& wire) {
    DiagnosticInfoStruct info;
    if (Bad(info.set(wire))) abort();  // only memory can fail
    DiagnosticInfoStruct copy(info), empty;
    CheckOrder(info, copy, empty);
    CheckRoundTrips<DiagnosticInfoStruct, OpcUa_DiagnosticInfo>(
        info, OpcUa_DiagnosticInfo_Initialize, OpcUa_DiagnosticInfo_Clear,
        [](const DiagnosticInfoStruct& v, OpcUa_DiagnosticInfo& t) { return v.get(t); },
        [](DiagnosticInfoStruct& v, const OpcUa_DiagnosticInfo& t) { return v.set(t); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started) abort();
    if (size < 1) return 0;
    const uint8_t choice = data[0] % 3;
    ++data;
    --size;
    if (choice == 0) {
        OpcUa_Variant wire;
        OpcUa_Variant_Initialize(&wire);
        if (Decode(data, size, [&](OpcUa_Decoder* d) { return d->ReadVariant(d, "V", &wire); })) CheckVariant(wire);
        OpcUa_Variant_Clear(&wire);
    } else if (choice == 1) {
        OpcUa_DataValue wire;
        OpcUa_DataValue_Initialize(&wire);
        if (Decode(data, size, [&](OpcUa_Decoder* d) { return d->ReadDataValue(d, "D", &wire); }))
            CheckDataValue(wire);
        OpcUa_DataValue_Clear(&wire);
    } else {
        OpcUa_DiagnosticInfo wire;
        OpcUa_DiagnosticInfo_Initialize(&wire);
        if (Decode(data, size, [&](OpcUa_Decoder* d) { return d->ReadDiagnosticInfo(d, "I", &wire); }))
            CheckDiagnosticInfo(wire);
        OpcUa_DiagnosticInfo_Clear(&wire);
    }
    return 0;
}
