// Service messages encoded and decoded as the stack's endpoints and channels
// do, with the stack's namespace table and known types, for the harnesses
// that play one side of a conversation.
#ifndef FUZZ_MESSAGES_H_
#define FUZZ_MESSAGES_H_

#include <cstdint>
#include <vector>

#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_encodeableobject.h"
#include "opcua_memorystream.h"
#include "opcua_messagecontext.h"
#include "opcua_proxystub.h"

namespace FuzzMessages {

inline void MessageContext(OpcUa_MessageContext& context) {
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
}

// The record encoded as a whole message (its type's encoding id, then the body); empty when it does not encode.
inline std::vector<uint8_t> Encode(void* record, OpcUa_EncodeableType* type) {
    std::vector<uint8_t> out;
    OpcUa_MessageContext context;
    MessageContext(context);
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_OutputStream* stream = nullptr;
    OpcUa_Handle encoding = nullptr;
    if (OpcUa_IsGood(OpcUa_BinaryEncoder_Create(&encoder)) &&
        OpcUa_IsGood(OpcUa_MemoryStream_CreateWriteable(1024, 1 << 24, &stream)) &&
        OpcUa_IsGood(encoder->Open(encoder, stream, &context, &encoding)) &&
        OpcUa_IsGood(static_cast<OpcUa_Encoder*>(encoding)->WriteMessage(encoding, record, type))) {
        encoder->Close(encoder, &encoding);
        encoding = nullptr;
        OpcUa_Stream_Close(stream);
        OpcUa_Byte* data = nullptr;
        OpcUa_UInt32 length = 0, position = 0;
        OpcUa_MemoryStream_GetBuffer(stream, &data, &length);
        OpcUa_Stream_GetPosition(stream, &position);
        out.assign(data, data + position);
    }
    if (encoding != nullptr) encoder->Close(encoder, &encoding);
    OpcUa_Stream_Delete(&stream);
    OpcUa_Encoder_Delete(&encoder);
    OpcUa_MessageContext_Clear(&context);
    return out;
}

// A new record of the type decoded from the body (no encoding id before it); null when it does not decode.
inline void* Decode(const uint8_t* body, size_t size, OpcUa_EncodeableType* type) {
    OpcUa_MessageContext context;
    MessageContext(context);
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_InputStream* in = nullptr;
    OpcUa_Handle instance = nullptr;
    void* record = nullptr;
    bool decoded = false;
    if (OpcUa_IsGood(OpcUa_BinaryDecoder_Create(&decoder)) &&
        OpcUa_IsGood(OpcUa_MemoryStream_CreateReadable(const_cast<uint8_t*>(body), static_cast<OpcUa_UInt32>(size), &in)) &&
        OpcUa_IsGood(decoder->Open(decoder, in, &context, &instance)) &&
        OpcUa_IsGood(OpcUa_EncodeableObject_Create(type, &record))) {
        decoded = OpcUa_IsGood(type->Decode(record, static_cast<OpcUa_Decoder*>(instance)));
    }
    if (instance != nullptr) decoder->Close(decoder, &instance);
    OpcUa_Stream_Delete(&in);
    OpcUa_Decoder_Delete(&decoder);
    OpcUa_MessageContext_Clear(&context);
    if (!decoded && record != nullptr) OpcUa_EncodeableObject_Delete(type, &record);
    return decoded ? record : nullptr;
}

}  // namespace FuzzMessages

#endif  // FUZZ_MESSAGES_H_
