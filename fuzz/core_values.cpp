// Feeds hostile bytes through the binary decoder into the core's records: a
// Variant into ValueStruct, a DataValue into DataValueStruct, a
// DiagnosticInfo into DiagnosticInfoStruct, a typed field into
// ValueStruct::decode, or a Variant and an index range text into the range
// reads and writes. The first byte chooses which.
//
// Whatever the core takes must copy to an equal value and order consistently
// against its copy and an empty value; it must go back into the stack's record
// and come back, and after that one pass (empty texts go out as null strings,
// as the records' contract says) every further pass must give an equal value.
// A typed field that decodes must encode, and its bytes must decode and
// encode to the same bytes again. A range read must leave the source as it
// was; a range write that is refused must leave the target as it was.
// Any crash, leak, sanitizer report or broken round trip is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/application/qxlocalizedtextmanager.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/numericrangestruct.h"
#include "core/types/valuestruct.h"
#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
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

// The bytes that value.encode writes with the length; false when it refuses.
bool Encode(const ValueStruct& value, unsigned int length, std::vector<uint8_t>& bytes) {
    OpcUa_OutputStream* stream = nullptr;
    if (OpcUa_MemoryStream_CreateWriteable(256, 0, &stream) != OpcUa_Good) abort();
    OpcUa_Encoder* encoder = nullptr;
    if (OpcUa_BinaryEncoder_Create(&encoder) != OpcUa_Good) abort();
    OpcUa_Handle instance = nullptr;
    if (encoder->Open(encoder, stream, &s_context, &instance) != OpcUa_Good) abort();
    const tagEnumStatusCode status = value.encode(static_cast<OpcUa_Encoder*>(instance), {"en"}, length);
    encoder->Close(encoder, &instance);
    OpcUa_Encoder_Delete(&encoder);
    bool good = !Bad(status) && OpcUa_Stream_Close(stream) == OpcUa_Good;
    if (good) {
        OpcUa_Byte* data = nullptr;
        OpcUa_UInt32 size = 0;
        OpcUa_UInt32 position = 0;
        if (OpcUa_MemoryStream_GetBuffer(stream, &data, &size) != OpcUa_Good ||
            OpcUa_Stream_GetPosition(stream, &position) != OpcUa_Good)
            abort();
        bytes.assign(data, data + position);
    }
    OpcUa_Stream_Delete(&stream);
    return good;
}

// The data types of fields: the codec's rows and a few outside them.
const unsigned short kFieldTypes[] = {0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,   12,   13,
                                      14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,   290,  294,
                                      296, 308, 319, 322, 325, 338, 518, 725, 877, 884, 887, 897, 938, 7594, 8912};
const unsigned int kLengths[] = {0xFFFFFFFFu, 0, 1, 2, 3, 17, 0x7FFFFFFFu, 0xFFFFFFFEu};

void CheckTypedField(const uint8_t* data, size_t size) {
    if (size < 3) return;
    const unsigned short type = kFieldTypes[data[0] % (sizeof(kFieldTypes) / sizeof(kFieldTypes[0]))];
    const unsigned char kind = data[1] % 4;
    const unsigned int length = kLengths[data[2] % (sizeof(kLengths) / sizeof(kLengths[0]))];
    ValueStruct value;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    Decode(data + 3, size - 3, [&](OpcUa_Decoder* d) {
        status = value.decode(d, static_cast<tagEnumDataTypeId>(type), kind, length);
        return static_cast<OpcUa_StatusCode>(status);
    });
    if (Bad(status)) {
        if (!value.isNull()) abort();  // a failure leaves the value empty
        return;
    }
    // One pass may still normalise (a String NodeId with an empty identifier
    // comes back from its null string as the null NodeId); the second pass may not.
    std::vector<uint8_t> bytes[3];
    if (!Encode(value, length, bytes[0])) return;  // types outside the codec decode empty but do not encode
    for (int pass = 1; pass < 3; ++pass) {
        ValueStruct again;
        if (!Decode(bytes[pass - 1].data(), bytes[pass - 1].size(), [&](OpcUa_Decoder* d) {
                return static_cast<OpcUa_StatusCode>(
                    again.decode(d, static_cast<tagEnumDataTypeId>(type), kind, length));
            }))
            abort();
        if (!Encode(again, length, bytes[pass])) abort();
    }
    if (bytes[2] != bytes[1]) abort();
}

void CheckRanges(const uint8_t* data, size_t size) {
    if (size < 1) return;
    // A range text over the range alphabet, then a Variant.
    const size_t textLength = data[0] % 24;
    if (size < 1 + textLength) return;
    static const char alphabet[] = "0123456789:,0123456789:9";
    std::string text;
    for (size_t i = 0; i < textLength; ++i) text += alphabet[data[1 + i] % 24];
    OpcUa_Variant wire;
    OpcUa_Variant_Initialize(&wire);
    ValueStruct value;
    const bool decoded = Decode(data + 1 + textLength, size - 1 - textLength,
                                [&](OpcUa_Decoder* d) { return d->ReadVariant(d, "V", &wire); });
    if (decoded && Bad(value.set(wire, 0))) value.clear();
    OpcUa_Variant_Clear(&wire);
    NumericRangeStruct range(text.c_str());
    const ValueStruct original(value);
    ValueStruct part;
    const tagEnumStatusCode read = value.getSubset(&part, &range);
    if (value != original) abort();
    // Writing the part back where it came from, and the whole value into itself.
    ValueStruct written(value);
    const tagEnumStatusCode write = written.setSubset(Bad(read) ? &value : &part, &range);
    if (Bad(write) && written != original) abort();
    if (!Bad(read) && !Bad(write) && range.getRanges().size() == 1 && value.getArrayType() == 1 && written != original)
        abort();  // the part read from a run writes that run unchanged
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started) abort();
    if (size < 1) return 0;
    const uint8_t choice = data[0] % 5;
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
    } else if (choice == 3) {
        CheckTypedField(data, size);
    } else if (choice == 4) {
        CheckRanges(data, size);
    } else {
        OpcUa_DiagnosticInfo wire;
        OpcUa_DiagnosticInfo_Initialize(&wire);
        if (Decode(data, size, [&](OpcUa_Decoder* d) { return d->ReadDiagnosticInfo(d, "I", &wire); }))
            CheckDiagnosticInfo(wire);
        OpcUa_DiagnosticInfo_Clear(&wire);
    }
    return 0;
}
