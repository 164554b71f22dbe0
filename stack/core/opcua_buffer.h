/* A growable byte buffer with a read/write position and an end-of-data mark.
 * Reads, writes and positioning keep position <= end of data <= size. */
#ifndef OPCUA_BUFFER_H_
#define OPCUA_BUFFER_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_BUFFER_SANITY_CHECK 0x43824B55U

typedef struct _OpcUa_Buffer
{
    OpcUa_UInt32 SanityCheck; /* OPCUA_BUFFER_SANITY_CHECK while valid */
    OpcUa_UInt32 Size;        /* bytes Data holds (never more than it holds: writes
                               * trust it, and an owned block of the spare size
                               * serves the next buffer, see opcua_spareblocks.h) */
    OpcUa_UInt32 EndOfData;   /* valid bytes: the high-water mark of writes */
    OpcUa_UInt32 Position;    /* where the next read or write happens */
    OpcUa_UInt32 BlockSize;   /* the growth step, never 0 */
    OpcUa_UInt32 MaxSize;     /* largest size to grow to; 0 for no limit */
    OpcUa_Byte* Data;
    OpcUa_Boolean FreeBuffer; /* Data is freed with the buffer */
} OpcUa_Buffer;

/* A chain of buffers handed to a transport to send. */
typedef struct _OpcUa_BufferList
{
    OpcUa_Buffer Buffer;
    struct _OpcUa_BufferList* pNext;
} OpcUa_BufferList;

/* The unsent bytes of a chain's buffers (end of data less position), from
 * pEntry to its end; saturates at 0xFFFFFFFF. A library-internal helper of
 * the transports' send queues. */
OpcUa_UInt32 OpcUa_BufferList_UnsentBytes(const OpcUa_BufferList* pEntry);

/* The buffer over pData (size uBlockSize when data is given, else 0) holding
 * uEndOfData valid bytes; a block size of 0 becomes 1. BadInvalidArgument for
 * a null buffer and for an end of data beyond that size. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Buffer_Initialize(OpcUa_Buffer* pBuffer, OpcUa_Byte* pData,
                                                      OpcUa_UInt32 uEndOfData, OpcUa_UInt32 uBlockSize,
                                                      OpcUa_UInt32 uMaxSize, OpcUa_Boolean bFreeBuffer);
/* A new buffer record initialised as above; *ppBuffer stays null on failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Buffer_Create(OpcUa_Byte* pData, OpcUa_UInt32 uEndOfData, OpcUa_UInt32 uBlockSize,
                                                  OpcUa_UInt32 uMaxSize, OpcUa_Boolean bFreeBuffer,
                                                  OpcUa_Buffer** ppBuffer);
/* Frees owned data and zeroes the record; owned data of exactly
 * OPCUA_SPAREBLOCKS_SIZE bytes is kept for the next buffer when a spare slot
 * is free (opcua_spareblocks.h). */
OPCUA_EXPORT OpcUa_Void OpcUa_Buffer_Clear(OpcUa_Buffer* pBuffer);
/* Frees owned data and the record, nulls the pointer. */
OPCUA_EXPORT OpcUa_Void OpcUa_Buffer_Delete(OpcUa_Buffer** ppBuffer);

/* Copies up to *puCount bytes from the position and sets *puCount to the
 * bytes copied; at the end of data *puCount becomes 0 and the answer is
 * BadEndOfStream. A count of 0 reads nothing. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Buffer_Read(OpcUa_Buffer* pBuffer, OpcUa_Byte* pDestination,
                                                OpcUa_UInt32* puCount);
/* BadEndOfStream when fewer than uCount bytes are left (or none). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Buffer_Skip(OpcUa_Buffer* pBuffer, OpcUa_UInt32 uCount);
/* Writes at the position, growing by whole blocks; growing past the maximum
 * size is BadEndOfStream and writes nothing. Data that the buffer does not
 * own is copied into owned memory when it has to grow (a kept spare block
 * when the new size is the spare size). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Buffer_Write(OpcUa_Buffer* pBuffer, const OpcUa_Byte* pSource,
                                                 OpcUa_UInt32 uCount);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Buffer_GetPosition(OpcUa_Buffer* pBuffer, OpcUa_UInt32* puPosition);
/* 0xFFFFFFFF moves to the end of data; beyond it is BadEndOfStream. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Buffer_SetPosition(OpcUa_Buffer* pBuffer, OpcUa_UInt32 uPosition);
/* BadEndOfStream beyond the size. The position is not moved; reading from a
 * position past the new end answers BadEndOfStream. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Buffer_SetEndOfData(OpcUa_Buffer* pBuffer, OpcUa_UInt32 uEndOfData);
/* End of data and position 0. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Buffer_SetEmpty(OpcUa_Buffer* pBuffer);
/* True for null or no data. */
OPCUA_EXPORT OpcUa_Boolean OpcUa_Buffer_IsEmpty(OpcUa_Buffer* pBuffer);
/* The data and its end, each only when asked for. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Buffer_GetData(OpcUa_Buffer* pBuffer, OpcUa_Byte** ppData,
                                                   OpcUa_UInt32* puEndOfData);

OPCUA_END_EXTERN_C

#endif
