/* The generic close and delete of encoders and decoders. */
#include "opcua_decoder.h"
#include "opcua_encoder.h"

#include "opcua_record_dispatch.h"

// The dispatch status is dropped because this function returns nothing, so a caller never learns
// that the encoder was null or its Close slot empty.
OpcUa_Void OpcUa_Encoder_Close(OpcUa_Encoder* pEncoder, OpcUa_Handle* phEncodeContext)
{
    (void)OpcUaRecordDispatch::call(pEncoder, &OpcUa_Encoder::Close, phEncodeContext);
}

OpcUa_Void OpcUa_Encoder_Delete(OpcUa_Encoder** ppEncoder)
{
    OpcUaRecordDispatch::destroy(ppEncoder, &OpcUa_Encoder::Delete);
}

OpcUa_Void OpcUa_Decoder_Close(OpcUa_Decoder* pDecoder, OpcUa_Handle* phDecodeContext)
{
    (void)OpcUaRecordDispatch::call(pDecoder, &OpcUa_Decoder::Close, phDecodeContext);
}

OpcUa_Void OpcUa_Decoder_Delete(OpcUa_Decoder** ppDecoder)
{
    // The slot gets the address of the caller's pointer, so it can reset that pointer too.
    OpcUaRecordDispatch::destroy(ppDecoder, &OpcUa_Decoder::Delete);
}
