/* The stream implementation over one buffer in memory: readable streams read
 * the caller's bytes, writeable streams grow a buffer of their own. The
 * stream is open until Close; afterwards only GetPosition, GetBuffer, the
 * buffer exchange and Delete are meaningful. */
#ifndef OPCUA_MEMORYSTREAM_H_
#define OPCUA_MEMORYSTREAM_H_

#include "opcua_platformdefs.h"
#include "opcua_buffer.h"
#include "opcua_stream.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_MEMORYSTREAM_SANITY_CHECK 0x25B49A0EU

typedef struct _OpcUa_MemoryStream
{
    OpcUa_UInt32 SanityCheck;
    OpcUa_Buffer* pBuffer;
    OpcUa_Boolean Closed;
} OpcUa_MemoryStream;

/* An input stream over the uLength bytes (not owned, not copied: they must
 * outlive the stream). BadInvalidArgument for a null out or null bytes with
 * a length; BadOutOfMemory. *ppStream stays null on failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_MemoryStream_CreateReadable(OpcUa_Byte* pData, OpcUa_UInt32 uLength,
                                                                OpcUa_InputStream** ppStream);

/* An output stream that owns a buffer of uBlockSize bytes growing by blocks
 * up to uMaxSize (0: no limit). The bytes written are its position; its end
 * of data starts at the block size. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_MemoryStream_CreateWriteable(OpcUa_UInt32 uBlockSize, OpcUa_UInt32 uMaxSize,
                                                                 OpcUa_OutputStream** ppStream);

/* The data and end of data of a closed writeable memory stream (the data
 * stays the stream's). BadInvalidState before Close, BadInvalidArgument for
 * any other stream or null outs. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_MemoryStream_GetBuffer(OpcUa_OutputStream* pStream, OpcUa_Byte** ppData,
                                                           OpcUa_UInt32* puLength);

/* The slots of the stream record. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_MemoryStream_Read(OpcUa_InputStream* pStream, OpcUa_Byte* pDestination,
                                                      OpcUa_UInt32* puCount);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_MemoryStream_Write(OpcUa_OutputStream* pStream, OpcUa_Byte* pSource,
                                                       OpcUa_UInt32 uCount);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_MemoryStream_Flush(OpcUa_OutputStream* pStream, OpcUa_Boolean bLastCall);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_MemoryStream_Close(OpcUa_Stream* pStream);
OPCUA_EXPORT OpcUa_Void OpcUa_MemoryStream_Delete(OpcUa_Stream** ppStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_MemoryStream_GetPosition(OpcUa_Stream* pStream, OpcUa_UInt32* puPosition);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_MemoryStream_SetPosition(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition);
/* The buffer's maximum size. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_MemoryStream_GetChunkLength(OpcUa_Stream* pStream, OpcUa_UInt32* puLength);
/* Takes over the given buffer record whole (its data and owns flag) and
 * leaves it cleared; the stream's former buffer is cleared. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_MemoryStream_AttachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer);
/* Hands the stream's buffer record over whole and leaves the stream without
 * data (nothing freed). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_MemoryStream_DetachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer);

OPCUA_END_EXTERN_C

#endif
