/* The abstract stream: the bytes of one message, in or out. An
 * implementation fills the record's slots and keeps its state behind the
 * handle; callers go through the dispatch functions below, which answer
 * BadInvalidArgument for a missing record or an empty slot. */
#ifndef OPCUA_STREAM_H_
#define OPCUA_STREAM_H_

#include "opcua_platformdefs.h"
#include "opcua_buffer.h"

OPCUA_BEGIN_EXTERN_C

typedef enum _OpcUa_StreamType
{
    OpcUa_StreamType_Input = 1,
    OpcUa_StreamType_Output = 2
} OpcUa_StreamType;

typedef struct _OpcUa_Stream OpcUa_Stream;
typedef OpcUa_Stream OpcUa_InputStream;
typedef OpcUa_Stream OpcUa_OutputStream;

typedef OpcUa_StatusCode (OpcUa_Stream_PfnGetPosition)(OpcUa_Stream* pStream, OpcUa_UInt32* puPosition);
typedef OpcUa_StatusCode (OpcUa_Stream_PfnSetPosition)(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition);
typedef OpcUa_StatusCode (OpcUa_Stream_PfnGetChunkLength)(OpcUa_Stream* pStream, OpcUa_UInt32* puLength);
typedef OpcUa_StatusCode (OpcUa_Stream_PfnDetachBuffer)(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer);
typedef OpcUa_StatusCode (OpcUa_Stream_PfnAttachBuffer)(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer);
typedef OpcUa_StatusCode (OpcUa_Stream_PfnClose)(OpcUa_Stream* pStream);
typedef OpcUa_Void (OpcUa_Stream_PfnDelete)(OpcUa_Stream** ppStream);
typedef OpcUa_StatusCode (OpcUa_Stream_PfnRead)(OpcUa_Stream* pStream, OpcUa_Byte* pDestination,
                                                OpcUa_UInt32* puCount);
typedef OpcUa_StatusCode (OpcUa_Stream_PfnWrite)(OpcUa_Stream* pStream, OpcUa_Byte* pSource, OpcUa_UInt32 uCount);
typedef OpcUa_StatusCode (OpcUa_Stream_PfnFlush)(OpcUa_Stream* pStream, OpcUa_Boolean bLastCall);

/* An input stream leaves Write and Flush empty, an output stream Read. */
struct _OpcUa_Stream
{
    OpcUa_UInt32 Type; /* OpcUa_StreamType */
    OpcUa_Handle Handle;
    OpcUa_Stream_PfnGetPosition* GetPosition;
    OpcUa_Stream_PfnSetPosition* SetPosition;
    OpcUa_Stream_PfnGetChunkLength* GetChunkLength;
    OpcUa_Stream_PfnDetachBuffer* DetachBuffer;
    OpcUa_Stream_PfnAttachBuffer* AttachBuffer;
    OpcUa_Stream_PfnClose* Close;
    OpcUa_Stream_PfnDelete* Delete;
    OpcUa_Stream_PfnRead* Read;
    OpcUa_Stream_PfnWrite* Write;
    OpcUa_Stream_PfnFlush* Flush;
};

/* Reads up to *puCount bytes; *puCount receives the number read. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Stream_Read(OpcUa_Stream* pStream, OpcUa_Byte* pDestination,
                                                OpcUa_UInt32* puCount);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Stream_Write(OpcUa_Stream* pStream, OpcUa_Byte* pSource, OpcUa_UInt32 uCount);
/* bLastCall: the message is complete. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Stream_Flush(OpcUa_Stream* pStream, OpcUa_Boolean bLastCall);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Stream_Close(OpcUa_Stream* pStream);
/* BadInvalidArgument also for a null out. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Stream_GetChunkLength(OpcUa_Stream* pStream, OpcUa_UInt32* puLength);
/* BadInvalidArgument also for a null buffer. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Stream_AttachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Stream_DetachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Stream_GetPosition(OpcUa_Stream* pStream, OpcUa_UInt32* puPosition);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Stream_SetPosition(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition);
/* Nothing for a null pointer, a null stream or an empty slot; the
 * implementation nulls the caller's pointer. */
OPCUA_EXPORT OpcUa_Void OpcUa_Stream_Delete(OpcUa_Stream** ppStream);

OPCUA_END_EXTERN_C

#endif
