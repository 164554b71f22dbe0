/* The UA TCP message stream: the framing of every "opc.tcp:" connection.
 *
 * An input stream collects exactly one chunk (the 8-byte header and its
 * body) from a non-blocking socket over as many readable events as it takes
 * and never reads past the end of that chunk: the next chunk stays in the
 * socket for the next stream. An output stream fills one chunk-sized buffer
 * and writes it to the socket, once or as a series of chunks.
 *
 * Chunk header: 3 ASCII letters of the message type ("HEL", "ACK", "ERR",
 * "OPN", "MSG", "CLO"), the chunk type 'F' (final), 'C' (intermediate) or
 * 'A' (abort), and the UInt32 size of the whole chunk, header included; all
 * integers little-endian. HEL, ACK and ERR always travel as one final chunk.
 *
 * Both kinds begin with the generic stream record, whose handle points back
 * at the TCP stream record itself, so the binary encoder and decoder work on
 * them directly. A stream has no lock: its owner serialises its use. */
#ifndef OPCUA_TCPSTREAM_H_
#define OPCUA_TCPSTREAM_H_

#include "opcua_platformdefs.h"
#include "opcua_buffer.h"
#include "opcua_p_socket.h"
#include "opcua_stream.h"

OPCUA_BEGIN_EXTERN_C

/* The output stream's sanity value; an input stream has bit 2 set. */
#define OPCUA_TCPSTREAM_SANITY_CHECK 0x5B5941A2U
#define OPCUA_TCPINPUTSTREAM_SANITY_CHECK 0x5B5941A6U

/* Size of the chunk header. */
#define OPCUA_TCPSTREAM_HEADER_SIZE 8U
/* Smallest buffer size either side may settle on. */
#define OPCUA_TCPSTREAM_MIN_BUFFER_SIZE 8192U
/* The ACK is exactly this long; the listener's ERR (null Reason) 16. */
#define OPCUA_TCPSTREAM_ACK_SIZE 28U
#define OPCUA_TCPSTREAM_ERR_SIZE 16U
/* Placeholders in the size field until a HEL or ACK is flushed. */
#define OPCUA_TCPSTREAM_HEL_SIZE_PLACEHOLDER 0xFFFFFFFFU
#define OPCUA_TCPSTREAM_ACK_SIZE_PLACEHOLDER 0xAAAAAAAAU

typedef enum _OpcUa_TcpStream_MessageType
{
    OpcUa_TcpStream_MessageType_Invalid = 0,   /* not yet known; or an output stream without header */
    OpcUa_TcpStream_MessageType_Unknown = 1,   /* an input header is being recognised */
    OpcUa_TcpStream_MessageType_Hello = 2,
    OpcUa_TcpStream_MessageType_Acknowledge = 3,
    OpcUa_TcpStream_MessageType_Error = 4,
    OpcUa_TcpStream_MessageType_SecureChannel = 5 /* OPN, MSG or CLO */
} OpcUa_TcpStream_MessageType;

typedef enum _OpcUa_TcpStream_State
{
    OpcUa_TcpStream_State_Empty = 0,       /* no buffer yet */
    OpcUa_TcpStream_State_HeaderStarted = 1,
    OpcUa_TcpStream_State_MessageStarted = 2,
    OpcUa_TcpStream_State_MessageComplete = 3
} OpcUa_TcpStream_State;

typedef OpcUa_Void (OpcUa_TcpStream_PfnNotifyFailure)(OpcUa_Void* pCallbackData);

typedef struct _OpcUa_TcpInputStream
{
    OpcUa_InputStream Base;     /* kind 1; Handle points at this record */
    OpcUa_UInt32 SanityCheck;   /* OPCUA_TCPINPUTSTREAM_SANITY_CHECK */
    OpcUa_UInt32 MessageType;   /* OpcUa_TcpStream_MessageType */
    OpcUa_UInt32 MessageLength; /* the header's size field, 0 until decoded */
    OpcUa_Socket Socket;
    OpcUa_Boolean Closed;
    OpcUa_UInt32 State;         /* OpcUa_TcpStream_State */
    OpcUa_UInt32 BufferSize;    /* the largest chunk this stream accepts */
    OpcUa_Buffer Buffer;        /* the header room below until the size is known; then owns its memory */
    OpcUa_Boolean IsFinal;      /* 'F' and 'A' */
    OpcUa_Boolean IsAbort;      /* 'A' */
    /* The chunk header is read here: the chunk's own memory is allocated
     * once, at the size its header gives. */
    OpcUa_Byte Header[OPCUA_TCPSTREAM_HEADER_SIZE];
} OpcUa_TcpInputStream;

typedef struct _OpcUa_TcpOutputStream
{
    OpcUa_OutputStream Base;  /* kind 2; Handle points at this record */
    OpcUa_UInt32 SanityCheck; /* OPCUA_TCPSTREAM_SANITY_CHECK */
    OpcUa_UInt32 MessageType; /* OpcUa_TcpStream_MessageType */
    OpcUa_Socket Socket;
    OpcUa_Boolean Closed;
    OpcUa_Void* NotifyFailureData;
    OpcUa_UInt32 BufferSize;      /* the chunk size */
    OpcUa_Buffer Buffer;
    OpcUa_UInt32 NoOfFlushes;     /* socket writes attempted so far */
    OpcUa_UInt32 MaxNoOfFlushes;  /* max chunk count, 0 for no limit */
    OpcUa_TcpStream_PfnNotifyFailure* NotifyFailure;
} OpcUa_TcpOutputStream;

/* An input stream in state Empty; its memory is allocated by the first
 * DataReady. BadInvalidArgument without out, BadOutOfMemory (out null). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpStream_CreateInput(OpcUa_Socket hSocket, OpcUa_UInt32 uBufferSize,
                                                          OpcUa_InputStream** ppIstrm);

/* An output stream. Its chunk memory: the caller's (pBuffer, not owned);
 * none for type SecureChannel without pBuffer (buffers are attached later);
 * else uBufferSize bytes allocated with the record. HEL writes "HELF" and the
 * placeholder 0xFFFFFFFF, ACK "ACKF" and 0xAAAAAAAA, ERR "ERRF" and 0; the
 * size is filled in at flush. Types Unknown and above SecureChannel, a
 * pBuffer without memory or a missing out are BadInvalidArgument; on any
 * failure nothing is kept and the out is null. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpStream_CreateOutput(OpcUa_Socket hSocket, OpcUa_UInt32 eMessageType,
                                                           OpcUa_Byte** pBuffer, OpcUa_UInt32 uBufferSize,
                                                           OpcUa_TcpStream_PfnNotifyFailure* pfnNotifyFailure,
                                                           OpcUa_UInt32 uMaxNoOfFlushes,
                                                           OpcUa_OutputStream** ppOstrm);

/* Reads what the current chunk still lacks: Good once it is complete (the
 * position then at the first body byte), GoodCallAgain while bytes are
 * missing, else the refusal (BadEncodingError for wrong letters,
 * BadDecodingError for an unknown message or chunk type, BadInvalidArgument
 * for a size below 8, BadTcpMessageTooLarge for a size above the buffer
 * size, a read failure). The stream holds the header's 8 bytes until the
 * size is known, then exactly the chunk's size; a final chunk of at most
 * OPCUA_SPAREBLOCKS_SIZE bytes a kept spare block of that size instead, when
 * there is one (the buffer's Size says which; its EndOfData ends the chunk). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpStream_DataReady(OpcUa_InputStream* pIstrm);

/* The slots of the stream record. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpStream_Read(OpcUa_InputStream* pIstrm, OpcUa_Byte* pTargetBuffer,
                                                   OpcUa_UInt32* puCount);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpStream_Write(OpcUa_OutputStream* pOstrm, OpcUa_Byte* pBuffer,
                                                    OpcUa_UInt32 uCount);
/* A partial write answers BadWouldBlock with the buffer's position at the
 * first unsent byte and its end of data at the chunk's end: the owner
 * detaches the buffer and queues the rest. A failed write calls the failure
 * callback and answers BadDisconnect. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpStream_Flush(OpcUa_OutputStream* pOstrm, OpcUa_Boolean bLastCall);
/* An output stream with data flushes it as the last chunk; a failed flush
 * is answered (the stream is closed even so). BadInvalidState when closed. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpStream_Close(OpcUa_Stream* pStrm);
/* An input stream is freed only when closed. */
OPCUA_EXPORT OpcUa_Void OpcUa_TcpStream_Delete(OpcUa_Stream** ppStrm);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpStream_GetPosition(OpcUa_Stream* pStrm, OpcUa_UInt32* puPosition);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpStream_SetPosition(OpcUa_Stream* pStrm, OpcUa_UInt32 uPosition);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpStream_GetChunkLength(OpcUa_Stream* pStrm, OpcUa_UInt32* puLength);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpStream_DetachBuffer(OpcUa_Stream* pStrm, OpcUa_Buffer* pBuffer);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpStream_AttachBuffer(OpcUa_Stream* pStrm, OpcUa_Buffer* pBuffer);

OPCUA_END_EXTERN_C

/* Internal helpers of the transports (not exported). */

/* Spare records: a record kept in a slot for the next stream instead of
 * going back to the heap (the TCP listener keeps one of each kind per
 * connection). A slot holds one cleared record or null; it is taken by an
 * atomic exchange and filled by a compare-exchange from null, so any thread
 * may take and keep without a lock. The slot's owner frees what it holds
 * (OpcUa_TcpStream_FreeSpare) once nobody can keep into it any more.
 *
 * CreateSpareInput and CreateSpareOutput make an input stream, or an output
 * stream of type SecureChannel without chunk memory, on the slot's record
 * when it holds one, else on new memory (as CreateInput and CreateOutput);
 * the slot is left empty. KeepInput and KeepOutput end a stream: its
 * buffer is cleared (owned chunk memory freed), the record cleared whole
 * (a stale pointer to it is refused everywhere) and put into the slot when
 * the slot is empty, else freed; a record of another kind or size is closed
 * and deleted. The stream pointer is null afterwards. */
OpcUa_StatusCode OpcUa_TcpStream_CreateSpareInput(OpcUa_InputStream** ppSpare, OpcUa_Socket hSocket,
                                                  OpcUa_UInt32 uBufferSize, OpcUa_InputStream** ppIstrm);
OpcUa_StatusCode OpcUa_TcpStream_CreateSpareOutput(OpcUa_OutputStream** ppSpare, OpcUa_Socket hSocket,
                                                   OpcUa_UInt32 uBufferSize, OpcUa_UInt32 uMaxNoOfFlushes,
                                                   OpcUa_OutputStream** ppOstrm);
OpcUa_Void OpcUa_TcpStream_KeepInput(OpcUa_InputStream** ppIstrm, OpcUa_InputStream** ppSpare);
OpcUa_Void OpcUa_TcpStream_KeepOutput(OpcUa_OutputStream** ppOstrm, OpcUa_OutputStream** ppSpare);
/* Frees the record a slot holds and empties the slot. */
OpcUa_Void OpcUa_TcpStream_FreeSpare(OpcUa_Stream** ppSpare);

/* The bytes of a complete input chunk after its position; 0 for anything
 * else. Bounds the strings the transports decode from a chunk. */
OpcUa_UInt32 OpcUa_TcpStream_BytesLeft(OpcUa_InputStream* pIstrm);

/* Copies the unsent bytes of the buffer (position to end of data) into a new
 * queued buffer that owns them. BadOutOfMemory, BadInvalidArgument. */
OpcUa_StatusCode OpcUa_TcpStream_CopyToQueuedBuffer(const OpcUa_Buffer* pSource, OpcUa_BufferList** ppQueued);

/* Sends the stream's data as its last chunk without overtaking the queue
 * given by its head: with bytes queued the whole chunk is appended to it,
 * else it is flushed and an unsent rest is appended. *pbQueued tells whether
 * anything was queued. The caller holds the lock that guards the queue. */
OpcUa_StatusCode OpcUa_TcpStream_FlushLastBehindQueue(OpcUa_OutputStream* pOstrm, OpcUa_BufferList** ppQueue,
                                                      OpcUa_Boolean* pbQueued);

/* Appends a queued buffer (chain) at the tail of the queue. */
OpcUa_Void OpcUa_TcpStream_AppendToQueue(OpcUa_BufferList** ppQueue, OpcUa_BufferList* pEntry);

/* Frees a queued buffer chain. */
OpcUa_Void OpcUa_TcpStream_FreeQueue(OpcUa_BufferList** ppHead);

/* What a write of a send queue came to. */
typedef enum _OpcUa_TcpStream_QueueWrite
{
    OpcUa_TcpStream_QueueEmptied, /* every queued byte went to the socket */
    OpcUa_TcpStream_QueueWaiting, /* the socket took no more: the rest waits for its writable event */
    OpcUa_TcpStream_QueueFailed   /* the socket refused the write: the connection is broken */
} OpcUa_TcpStream_QueueWrite;

/* With the queue's lock held: writes the queue to hSocket from its head
 * until it is empty or the socket takes no more, freeing the entries
 * written whole; *puWritten gets the bytes written (one call writes what the
 * socket takes, far below 4 GiB). */
OpcUa_TcpStream_QueueWrite OpcUa_TcpStream_WriteQueue(OpcUa_BufferList** ppQueue, OpcUa_Socket hSocket,
                                                      OpcUa_UInt32* puWritten);

#ifdef __cplusplus
#include <stdio.h>
#include <string>
/* "0x" and eight hex digits, for status codes and letters in log records. */
inline std::string OpcUa_TcpStream_Hex(OpcUa_UInt32 uValue)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08X", (unsigned)uValue);
    return std::string(text);
}
/* The Reason of an ERR: the status's name, when it has one, and its code
 * (as "BadTimeout (0x800A0000)"), so that the peer learns why even when it
 * does not know the code. */
std::string OpcUa_TcpStream_ErrorReason(OpcUa_StatusCode uStatus);
#endif

#endif
