#include "core/types/decoderbounds.h"

#include "opcua_binarydecoder.h"
#include "opcua_memorystream.h"

/* What a count read now may claim: the bytes the memory stream still holds
 * and the maximum message size leaves, less what arrays being read around
 * this field still need; and the maximum array length (0: none). A decoder
 * that is not the binary one gives no bound but its own. */
unsigned long long QxDecoderBytesLeft(OpcUa_Decoder* decoder, unsigned int& maxArrayLength) {
    maxArrayLength = 0;
    unsigned long long left = ~0ull;
    const OpcUa_BinaryDecoder* state = static_cast<const OpcUa_BinaryDecoder*>(decoder->Handle);
    if (state == nullptr || state->SanityCheck != OPCUA_BINARYDECODER_SANITY_CHECK) return left;
    if (state->Context != nullptr) {
        maxArrayLength = state->Context->MaxArrayLength;
        const unsigned long long maxMessage = state->Context->MaxMessageLength;
        if (maxMessage != 0) left = maxMessage > state->BytesRead ? maxMessage - state->BytesRead : 0;
    }
    const OpcUa_InputStream* stream = state->Istrm;
    if (stream != nullptr && stream->Read == OpcUa_MemoryStream_Read && stream->Handle != nullptr) {
        const OpcUa_MemoryStream* memory = static_cast<const OpcUa_MemoryStream*>(stream->Handle);
        if (memory->SanityCheck == OPCUA_MEMORYSTREAM_SANITY_CHECK && memory->pBuffer != nullptr) {
            const OpcUa_Buffer* buffer = memory->pBuffer;
            const unsigned long long inStream =
                buffer->EndOfData > buffer->Position ? buffer->EndOfData - buffer->Position : 0;
            if (inStream < left) left = inStream;
        }
    }
    return left > state->BytesPromised ? left - state->BytesPromised : 0;
}
