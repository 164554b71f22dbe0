// Feeds hostile texts to every decoder of NodeSet2 value texts: the first
// byte picks the decoder, the rest (cut at a zero byte, as the XML reader
// delivers text) is the text. Whatever decodes must satisfy the type's
// bounds: integers print and decode back equal, date-times lie between
// 1601 and the end of 9999, byte strings fit the length bound, and node
// ids decode again from a second, unchanged copy of the text to an equal value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nodeset2/UaTypesDecoder.h"

namespace Decoder = ModelDesigner::NodeSet2Import::UaTypesDecoder;

namespace {

template <typename T, typename F>
void integer(F decode, const char* text) {
    T value = 0;
    if (decode(text, &value) != ModelDesignerStatus_Good) return;
    std::string printed = std::to_string(value);
    T back = 0;
    if (decode(printed.c_str(), &back) != ModelDesignerStatus_Good || back != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* t = text.c_str();
    switch (data[0] % 18) {
    case 0: integer<signed char>(Decoder::decodeSByte, t); break;
    case 1: integer<unsigned char>(Decoder::decodeByte, t); break;
    case 2: integer<short>(Decoder::decodeInt16, t); break;
    case 3: integer<unsigned short>(Decoder::decodeUInt16, t); break;
    case 4: integer<int>(Decoder::decodeInt32, t); break;
    case 5: integer<unsigned int>(Decoder::decodeUInt32, t); break;
    case 6: integer<long long>(Decoder::decodeInt64, t); break;
    case 7: integer<unsigned long long>(Decoder::decodeUInt64, t); break;
    case 8: { bool b; Decoder::decodeBoolean(t, &b); break; }
    case 9: { float f; Decoder::decodeFloat(t, &f); break; }
    case 10: { double d; Decoder::decodeDouble(t, &d); break; }
    case 11: {
        DateTimeStruct value;
        if (Decoder::decodeDateTime(t, &value) == ModelDesignerStatus_Good &&
            value.getValue() > 2650467743999990000ULL) {
            std::abort();
        }
        break;
    }
    case 12: { GuidStruct g; Decoder::decodeGuid(t, &g); break; }
    case 13: {
        ByteStringStruct value;
        tagEnumModelDesignerStatus status = Decoder::decodeByteString(t, &value);
        if (status != ModelDesignerStatus_Good && value.getLength() != 0) std::abort();
        if (value.getLength() > Decoder::Impl::getMaximumDecodedBase64Length(std::char_traits<char>::length(t))) {
            std::abort();
        }
        break;
    }
    case 14: {
        NodeIdStruct first, second;
        tagEnumModelDesignerStatus a = Decoder::decodeNodeId(t, &first);
        tagEnumModelDesignerStatus b = Decoder::decodeNodeId(t, &second);
        if (a != b || (a == ModelDesignerStatus_Good && !(first == second))) std::abort();
        if (a != ModelDesignerStatus_Good && !first.isNull_API()) std::abort();
        break;
    }
    case 15: {
        ExpandedNodeIdStruct value;
        if (Decoder::decodeExpandedNodeId(t, &value) != ModelDesignerStatus_Good && value.m_namespaceUri != nullptr) {
            std::abort();
        }
        break;
    }
    case 16: { tagEnumStatusCode code; Decoder::decodeStatusCode(t, &code); break; }
    default: {
        ByteStringStruct xml;
        Decoder::decodeXmlElement(t, &xml);
        unsigned int bufferSize = 0;
        if (Decoder::getDecodedStringBufferSize(t, &bufferSize) == ModelDesignerStatus_Good) {
            std::string buffer(bufferSize, 'x');
            if (Decoder::decodeString(t, &buffer[0], bufferSize) != ModelDesignerStatus_Good) std::abort();
        }
        break;
    }
    }
    return 0;
}
