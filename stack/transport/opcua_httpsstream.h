/* One HTTP/1.1 message as a stream of the stack: an OPC UA message travels
 * as the body of an HTTPS POST or of its response.
 *
 * Input: OpcUa_HttpsStream_DataReady reads what the socket has into receive
 * buffers of 64 KiB (at most 100) and parses the start line, the header
 * fields and the body framing (Content-Length or chunked) as bytes arrive;
 * once it answers Good, Read hands out the body. Lines are at most 1024
 * bytes with their CR LF; a longer line fails the message.
 *
 * Output: Write fills body buffers of 256 KiB (at most 50), each with room
 * for the head in front and the chunk framing behind, so that Close (Flush)
 * hands every chunk to the socket in one write. A single buffer goes out
 * with a Content-Length, more go chunked. What the socket does not take at
 * once stays in the buffers for the transport to queue (DetachBuffer). */
#ifndef OPCUA_HTTPSSTREAM_H_
#define OPCUA_HTTPSSTREAM_H_

#include "opcua_platformdefs.h"
#include "opcua_buffer.h"
#include "opcua_httpsheader.h"
#include "opcua_socket.h"
#include "opcua_stream.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_HTTPSSTREAM_INPUT_SANITY 0xB4155377U
#define OPCUA_HTTPSSTREAM_OUTPUT_SANITY 0x83514D85U

#define OPCUA_HTTPS_MESSAGETYPE_REQUEST 2
#define OPCUA_HTTPS_MESSAGETYPE_RESPONSE 3

#define OPCUA_HTTPS_METHOD_UNKNOWN 0
#define OPCUA_HTTPS_METHOD_GET 1
#define OPCUA_HTTPS_METHOD_HEAD 2
#define OPCUA_HTTPS_METHOD_POST 3
#define OPCUA_HTTPS_METHOD_OPTIONS 4

/* Parse states of an input stream. */
#define OPCUA_HTTPS_STATE_NOTHING 0
#define OPCUA_HTTPS_STATE_STARTLINE 1
#define OPCUA_HTTPS_STATE_HEADERS 2
#define OPCUA_HTTPS_STATE_CHUNKEND 3
#define OPCUA_HTTPS_STATE_BODY 4
#define OPCUA_HTTPS_STATE_COMPLETE 5

#define OPCUA_HTTPS_RECEIVE_BUFFER_SIZE 65536U
#define OPCUA_HTTPS_RECEIVE_BUFFERS 100U
#define OPCUA_HTTPS_MAX_LINE 1024U
#define OPCUA_HTTPS_MAX_CHUNK_SIZE 0x640000U
#define OPCUA_HTTPS_HEAD_ROOM 350U
#define OPCUA_HTTPS_BODY_SIZE 262144U
#define OPCUA_HTTPS_TAIL_ROOM 7U
#define OPCUA_HTTPS_SEND_BUFFERS 50U

/* A line assembled from two receive buffers, kept until the stream goes. */
typedef struct _OpcUa_HttpsAssembledLine
{
    struct _OpcUa_HttpsAssembledLine* pNext;
    OpcUa_CharA Bytes[1];
} OpcUa_HttpsAssembledLine;

typedef struct _OpcUa_HttpsStream
{
    OpcUa_Stream Base; /* Handle points to this record */
    OpcUa_UInt32 SanityCheck;
    OpcUa_UInt32 MessageType;
    OpcUa_Socket Socket;
    OpcUa_Boolean Closed;
    OpcUa_HttpsRequestLine RequestLine;
    OpcUa_HttpsStatusLine StatusLine;

    /* input */
    OpcUa_UInt32 MethodCode;
    OpcUa_Int32 ParseState;
    OpcUa_HttpsHeaderCollection Headers;
    OpcUa_Int32 ContentLength; /* 0 unknown, > 0 Content-Length, -1 chunked */
    OpcUa_UInt32 LastBuffer;
    OpcUa_UInt32 Position;     /* body bytes handed out by Read */
    OpcUa_Int32 ChunkSize;     /* -1 while the size line is unread */
    OpcUa_Int32 BodyReceived;
    OpcUa_UInt32 ChunkRemaining;
    OpcUa_UInt32 CurrentBuffer;
    OpcUa_Boolean MessageComplete;
    OpcUa_Boolean ReadStarted; /* Read has passed the first chunk size line */
    OpcUa_UInt32 BodyStartBuffer;
    OpcUa_UInt32 BodyStartPosition;
    /* where the complete message ends: a peer may send the next message
     * right behind it (pipelining), and those bytes are not this one's */
    OpcUa_UInt32 MessageEndBuffer;
    OpcUa_UInt32 MessageEndPosition;
    /* buffer 0 holds bytes that arrived behind the previous message; they
     * are parsed before the socket is read */
    OpcUa_Boolean Seeded;
    OpcUa_HttpsAssembledLine* AssembledLines;

    /* output */
    OpcUa_Void* Connection;
    OpcUa_Buffer HeaderBuffer;
    OpcUa_UInt32 ChunksSent;

    /* receive buffers (input) or body buffers (output, the first 50) */
    OpcUa_Buffer Buffers[OPCUA_HTTPS_RECEIVE_BUFFERS];
} OpcUa_HttpsStream;

/* An input stream for a request (2) or response (3) read from the socket;
 * no buffer is allocated yet. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_CreateInput(OpcUa_Socket hSocket, OpcUa_UInt32 uMessageType,
                                                            OpcUa_InputStream** ppStream);
/* An output stream for a request: the head begins with "METHOD URI
 * HTTP/1.1" and the header text (complete lines with CR LF, may be null).
 * The socket may be set later. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_CreateRequest(OpcUa_Socket hSocket, const OpcUa_CharA* sMethod,
                                                              const OpcUa_CharA* sRequestUri,
                                                              const OpcUa_CharA* sHeaders,
                                                              OpcUa_OutputStream** ppStream);
/* An output stream for a response with a status from 100 to 999. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_CreateResponse(OpcUa_Socket hSocket, OpcUa_UInt32 uStatusCode,
                                                               const OpcUa_CharA* sReasonPhrase,
                                                               const OpcUa_CharA* sHeaders,
                                                               OpcUa_Void* pConnection,
                                                               OpcUa_OutputStream** ppStream);
OPCUA_EXPORT OpcUa_Void OpcUa_HttpsStream_Delete(OpcUa_Stream** ppStream);

/* Generic operations. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_Read(OpcUa_Stream* pStream, OpcUa_Byte* pBuffer,
                                                     OpcUa_UInt32* puCount);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_Write(OpcUa_Stream* pStream, OpcUa_Byte* pData,
                                                      OpcUa_UInt32 uLength);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_Flush(OpcUa_Stream* pStream, OpcUa_Boolean bLastCall);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_Close(OpcUa_Stream* pStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_GetPosition(OpcUa_Stream* pStream, OpcUa_UInt32* puPosition);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_SetPosition(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_GetChunkLength(OpcUa_Stream* pStream, OpcUa_UInt32* puLength);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_DetachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_AttachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer);

/* HTTPS operations. */
/* Good when the message is complete, GoodCallAgain when more bytes are
 * needed, else the failure (the socket's, or the parse's). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_DataReady(OpcUa_Stream* pStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_GetState(OpcUa_Stream* pStream, OpcUa_Int32* pState);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_GetMessageType(OpcUa_Stream* pStream, OpcUa_UInt32* puType);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_GetMethod(OpcUa_Stream* pStream, OpcUa_UInt32* puMethod);
/* Good for HEAD and POST, else BadHttpMethodNotAllowed. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_CheckRequestLine(OpcUa_Stream* pStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_GetRequestUri(OpcUa_Stream* pStream, OpcUa_Boolean bCopy,
                                                              OpcUa_String* pRequestUri);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_GetStatusCode(OpcUa_Stream* pStream, OpcUa_UInt32* puStatusCode);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_GetHeader(OpcUa_Stream* pStream, const OpcUa_String* pName,
                                                          OpcUa_Boolean bCopy, OpcUa_String* pValue);
/* Output: appends "name: value" and CR LF to the head (a name or value with
 * CR, LF or a zero byte is BadInvalidArgument). Input: sets the value in the
 * received headers. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_SetHeader(OpcUa_Stream* pStream, const OpcUa_String* pName,
                                                          const OpcUa_String* pValue);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_GetSocket(OpcUa_Stream* pStream, OpcUa_Socket* phSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_SetSocket(OpcUa_Stream* pStream, OpcUa_Socket hSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_GetConnection(OpcUa_Stream* pStream, OpcUa_Void** ppConnection);

/* Steps of Flush. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_PrepareChunk(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer,
                                                             OpcUa_Boolean bChunked, OpcUa_Boolean bFirst,
                                                             OpcUa_Boolean bLast);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_SerializeChunkHeader(OpcUa_UInt32 uChunkLength,
                                                                     OpcUa_Buffer* pBuffer);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_SerializeHeaders(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer);
/* Good when all was written (the buffer is emptied), BadWouldBlock when
 * the socket took less (the position moves on), BadDisconnect on failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStream_SendChunk(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer);

/* Internal: line and chunk size readers, exposed for tests and fuzzing.
 * ReadLine gives the next line of the input stream without its CR LF:
 * Good, GoodCallAgain (nothing consumed) or BadDecodingError for a stray CR
 * or LF, BadRequestHeaderInvalid for a line over 1024 bytes. */
OpcUa_StatusCode OpcUa_HttpsStream_ReadLine(OpcUa_HttpsStream* pStream, OpcUa_String* pLine);
OpcUa_StatusCode OpcUa_HttpsStream_ReadChunkSize(OpcUa_HttpsStream* pStream);
/* The number in a chunk size line: BadOutOfRange for a line over 19
 * bytes, BadRequestHeaderInvalid for no hexadecimal digit at its start or a
 * size above 0x640000. */
OpcUa_StatusCode OpcUa_HttpsStream_ParseChunkSize(const OpcUa_String* pLine, OpcUa_Int32* piSize);

/* Internal. Input: once DataReady has answered Good, moves the bytes received
 * behind the end of the message (the start of the next one on the same
 * connection) into a new input stream on the same socket, which parses them
 * before it reads the socket. A null stream when nothing follows; the
 * message itself keeps only its own bytes. BadInvalidState before the
 * message is complete. */
OpcUa_StatusCode OpcUa_HttpsStream_DetachSurplus(OpcUa_Stream* pStream, OpcUa_InputStream** ppNext);

/* Internal. Input: whether the message has any byte yet, read from the
 * socket or seeded by DetachSurplus (false for another kind of stream). */
OpcUa_Boolean OpcUa_HttpsStream_HasBytes(OpcUa_Stream* pStream);

/* Internal: frames every body buffer for sending without writing anything
 * (the final flush without its writes); the stream is closed after it. */
OpcUa_StatusCode OpcUa_HttpsStream_Prepare(OpcUa_Stream* pStream);

/* Internal: a transport's queue of buffers still to be written, in order. */
/* Moves every buffer the output stream still holds to the queue's end. */
OpcUa_StatusCode OpcUa_HttpsSendQueue_AddStream(OpcUa_BufferList** ppQueue, OpcUa_Stream* pStream);
/* Writes from the head: Good when the queue is empty, GoodCallAgain when the
 * socket took less, BadCommunicationError when a write failed. */
OpcUa_StatusCode OpcUa_HttpsSendQueue_Write(OpcUa_BufferList** ppQueue, OpcUa_Socket hSocket);
OpcUa_Void OpcUa_HttpsSendQueue_Clear(OpcUa_BufferList** ppQueue);
/* Sends a complete output stream behind what is queued: written at once
 * when the queue is empty, the rest (or everything) queued. Good,
 * BadWouldBlock when something was queued, or the failure. The stream is
 * closed afterwards; the caller deletes it. */
OpcUa_StatusCode OpcUa_HttpsSendQueue_Send(OpcUa_BufferList** ppQueue, OpcUa_Stream* pStream);

OPCUA_END_EXTERN_C

#endif
