/* The secure conversation chunk stream: one OPN, MSG or CLO message.
 *
 * An output stream is what an encoder writes a message into. It cuts the
 * bytes into chunks that fit the transport's chunk length and finishes each
 * chunk (headers, padding, signature, encryption under the channel's policy
 * and mode) before handing it to the transport output stream.
 *
 * An input stream is what a decoder reads a message from. Its owner appends
 * every received chunk (AppendInput), which verifies, decrypts and strips the
 * chunk and checks its sequence number and request id; reading then yields
 * the bodies of all chunks in order.
 *
 * Chunk layout (little-endian):
 *   MSG/CLO: type[3] chunkType[1] MessageSize[4] SecureChannelId[4] TokenId[4]
 *            SequenceNumber[4] RequestId[4] body padding signature
 *   OPN:     type[3] chunkType[1] MessageSize[4] SecureChannelId[4]
 *            SecurityPolicyUri[String] SenderCertificate[ByteString]
 *            ReceiverCertificateThumbprint[ByteString]
 *            SequenceNumber[4] RequestId[4] body padding signature
 * Under SignAndEncrypt everything from the SequenceNumber on is encrypted;
 * the signature covers the chunk from offset 0 to the end of the padding.
 * An OPN message always fits one chunk: longer ones are refused both ways. */
#ifndef OPCUA_SECURESTREAM_H_
#define OPCUA_SECURESTREAM_H_

#include "opcua_platformdefs.h"
#include "opcua_buffer.h"
#include "opcua_crypto.h"
#include "opcua_securechannel.h"
#include "opcua_stream.h"
#include "opcua_string.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_SECURESTREAM_SANITY_CHECK 0x725BED4Fu

/* Message types of CreateOutput. */
#define OpcUa_SecureStream_MessageType_Msg 1u
#define OpcUa_SecureStream_MessageType_Clo 3u

/* Types answered by CheckInputHeaderType. */
#define OpcUa_SecureStream_HeaderType_Opn 0u
#define OpcUa_SecureStream_HeaderType_Clo 1u
#define OpcUa_SecureStream_HeaderType_Msg 2u

/* Stream kinds. */
#define OpcUa_SecureStream_Kind_Symmetric 1u
#define OpcUa_SecureStream_Kind_Asymmetric 2u

/* Read limits of the asymmetric security header. */
#define OpcUa_SecureStream_MaxPolicyUriLength 255u
#define OpcUa_SecureStream_MaxCertificateLength 50000u
#define OpcUa_SecureStream_MaxThumbprintLength 20u

/* Sizes of the fixed headers. */
#define OpcUa_SecureStream_SymmetricHeaderSize 24u
#define OpcUa_SecureStream_SequenceHeaderSize 8u

typedef struct _OpcUa_SecureStream
{
    OpcUa_UInt32 SanityCheck;
    OpcUa_UInt32 ChunksSent;
    OpcUa_Stream* TransportStream;
    OpcUa_Boolean Closed;
    OpcUa_Boolean HoldsWriteMutex;
    /* output: HoldsWriteMutex stands for the hold of the caller that finishes
     * the last chunk within its own hold of the channel's write mutex (the
     * secure listener's EndSendResponse): the stream neither takes the mutex
     * again nor leaves it; the lender clears both flags after the close */
    OpcUa_Boolean WriteMutexLent;
    /* input: the caller of AppendInput holds the channel's Mutex (it took
     * the security set from OpcUa_TcpSecureChannel_GetSecuritySet), so the
     * sequence check takes no hold of its own */
    OpcUa_Boolean ChannelMutexHeld;
    OpcUa_Buffer* Buffers;     /* output: one; input: BufferCapacity slots, allocated as needed */
    OpcUa_UInt32 BuffersUsed;
    OpcUa_UInt32 BufferCapacity;
    OpcUa_UInt32 CurrentBuffer;
    OpcUa_UInt32 Position;     /* input: message bytes read so far */
    OpcUa_UInt32 RequestId;
    OpcUa_UInt32 SecureChannelId;
    OpcUa_SecureChannel* SecureChannel;
    OpcUa_CryptoProvider* CryptoProvider; /* OPN output; not owned */
    OpcUa_UInt32 Kind;
    /* OPN streams: copies, owned. */
    OpcUa_ByteString SenderCertificate;
    OpcUa_ByteString ReceiverCertificate;
    OpcUa_Key PrivateKey;
    OpcUa_Key SenderPublicKey;
    OpcUa_Key ReceiverPublicKey;
    OpcUa_ByteString ReceiverCertificateThumbprint;
    OpcUa_UInt32 SecurityMode;
    OpcUa_UInt32 ChunkLimit; /* the largest end of body a chunk may reach */
    OpcUa_UInt32 HeaderSize; /* offset of the body in each chunk */
    OpcUa_UInt32 PlainBlockSize;
    OpcUa_UInt32 CipherBlockSize;
    OpcUa_UInt32 SignatureSize;
    /* Own additions: the message type of output chunks ("MSG" or "CLO"), the
     * token id of the last finished chunk, the transport's chunk length
     * (output), the chunk slots allocated so far (input) and the body offset
     * of the first received chunk. */
    OpcUa_UInt32 MessageType;
    OpcUa_UInt32 TokenId;
    OpcUa_UInt32 ChunkLength;
    OpcUa_UInt32 BufferSlots;
    OpcUa_UInt32 FirstBodyOffset;
    /* Output: the receiver's limits (0: none) and the body bytes sent so
     * far. A chunk that would break a limit is refused before it takes a
     * sequence number; TooLarge then tells the owner, and the stream stays
     * open for its answer: a fault while no chunk has gone out, else an
     * abort chunk. */
    OpcUa_UInt32 PeerMaxChunkCount;
    OpcUa_UInt32 PeerMaxMessageSize;
    OpcUa_UInt32 BodyBytesSent;
    OpcUa_Boolean TooLarge;
    /* Output: while HoldFirstChunk is set, a message that needs a second
     * chunk is refused before its first one leaves (FirstChunkFull tells
     * the owner), so that its owner may still take the whole of it back. */
    OpcUa_Boolean HoldFirstChunk;
    OpcUa_Boolean FirstChunkFull;
    /* The first chunk slots, made with the records in one block (a stream
     * is made for every message); Buffers points at them until more slots
     * are needed. */
    OpcUa_Buffer* InlineBuffers;
    /* Input: the body bytes of the chunks appended so far. */
    OpcUa_UInt64 BodyBytesReceived;
    /* Input of an OPN: the most cipher blocks its ciphertext may have (0:
     * no bound). A chunk with more is refused with BadRequestTooLarge before
     * any block is decrypted: each block is a private-key operation. */
    OpcUa_UInt32 MaxCipherBlocks;
} OpcUa_SecureStream;

/* CreateOutput of a MSG response, called under the channel's write mutex
 * (the secure listener's BeginSendResponse): with the channel's own security
 * set functions the channel's response shape (ResponseShapeKnown) is made
 * within the first response's hold of the security set and taken without a
 * hold by every later one. The token id and the state are read within each
 * chunk's hold, when it is finished. */
OpcUa_StatusCode OpcUa_SecureStream_CreateResponseOutput(OpcUa_OutputStream* pTransportStream, OpcUa_UInt32 uRequestId,
                                                         OpcUa_SecureChannel* pChannel, OpcUa_OutputStream** ppStream);
/* Makes an open output stream that has sent nothing start its message
 * again: the body written so far is dropped. BadInvalidState when a chunk
 * has gone out or the stream is closed. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_RestartOutput(OpcUa_OutputStream* pStream);
/* Writes the symmetric header (24 bytes) of the chunk a MSG or CLO output
 * stream starts, at its buffer's place: for an owner that found the buffer
 * empty (the header after a chunk that went out found no memory).
 * BadOutOfMemory when it cannot be written whole. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_WriteHeader(OpcUa_OutputStream* pStream);
/* With bHold set, an output stream that has sent nothing keeps its first
 * chunk: a write that needs a second chunk is refused with
 * BadEncodingLimitsExceeded before anything leaves, and the stream stays
 * open (for RestartOutput, or for the last chunk when the message ended
 * within the first). A message that fits the first chunk is written as
 * ever. BadInvalidArgument for anything but a secure output stream. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_HoldFirstChunk(OpcUa_OutputStream* pStream, OpcUa_Boolean bHold);
/* What a stream that held its first chunk took: the body bytes written into
 * that chunk, and whether a write needed a second one (and was refused).
 * BadInvalidState once a chunk has gone out. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_GetHeldBody(OpcUa_OutputStream* pStream, OpcUa_UInt32* puBodySize,
                                                            OpcUa_Boolean* pbNeededMore);
/* The largest message body the peer takes on this output stream (its HEL's
 * MaxMessageSize; 0: no bound or not known). BadInvalidArgument for anything
 * but a secure output stream. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_GetPeerMaxMessageSize(OpcUa_OutputStream* pStream,
                                                                      OpcUa_UInt32* puMaxMessageSize);

OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_CreateOutput(OpcUa_OutputStream* pTransportStream,
                                                              OpcUa_UInt32 uMessageType, OpcUa_UInt32 uRequestId,
                                                              OpcUa_SecureChannel* pChannel,
                                                              OpcUa_OutputStream** ppStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_CreateOpenSecureChannelOutput(
    OpcUa_OutputStream* pTransportStream, OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uRequestId,
    OpcUa_String* pSecurityPolicyUri, OpcUa_UInt32 uSecurityMode, OpcUa_CryptoProvider* pCryptoProvider,
    OpcUa_ByteString* pSenderCertificate, OpcUa_Key* pSenderPrivateKey, OpcUa_ByteString* pReceiverCertificate,
    OpcUa_ByteString* pReceiverCertificateThumbprint, OpcUa_OutputStream** ppStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_CreateInput(OpcUa_CryptoProvider* pCryptoProvider,
                                                             OpcUa_UInt32 uSecurityMode, OpcUa_UInt32 uMaxChunkCount,
                                                             OpcUa_InputStream** ppStream);
/* CreateInput of a server channel's message, called by the holder of a
 * reference to the channel: the stream's records may come from the
 * channel's spare blocks (see OpcUa_TcpSecureChannel_KeepSpareStream). */
OpcUa_StatusCode OpcUa_SecureStream_CreateChannelInput(OpcUa_CryptoProvider* pCryptoProvider,
                                                       OpcUa_UInt32 uSecurityMode, OpcUa_UInt32 uMaxChunkCount,
                                                       OpcUa_SecureChannel* pChannel, OpcUa_InputStream** ppStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_CreateOpenSecureChannelInput(
    OpcUa_CryptoProvider* pCryptoProvider, OpcUa_UInt32 uSecurityMode, OpcUa_ByteString* pOwnCertificate,
    OpcUa_Key* pOwnPrivateKey, OpcUa_ByteString* pSenderCertificate, OpcUa_ByteString* pReceivedThumbprint,
    OpcUa_UInt32 uMaxChunkCount, OpcUa_InputStream** ppStream);

/* Reading a received chunk from its transport stream, in this order. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_CheckInputHeaderType(OpcUa_InputStream* pTransportStream,
                                                                      OpcUa_UInt32* puType);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_DecodeSymmetricSecurityHeader(OpcUa_InputStream* pTransportStream,
                                                                               OpcUa_UInt32* puChannelId,
                                                                               OpcUa_UInt32* puTokenId);
/* The outs are cleared first and hold owned copies on success. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_DecodeAsymmetricSecurityHeader(
    OpcUa_InputStream* pTransportStream, OpcUa_UInt32* puChannelId, OpcUa_String* pSecurityPolicyUri,
    OpcUa_ByteString* pSenderCertificate, OpcUa_ByteString* pReceiverCertificateThumbprint);
/* Takes the chunk from the transport stream (positioned after the security
 * header), checks and strips it and appends its body to the secure input
 * stream. For OPN streams null keys stand for the stream's own keys. After
 * success the stream reads from the body of its first chunk. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_AppendInput(OpcUa_InputStream* pTransportStream,
                                                             OpcUa_InputStream* pSecureStream, OpcUa_Key* pVerifyKey,
                                                             OpcUa_Key* pDecryptKey,
                                                             OpcUa_Key* pInitializationVector,
                                                             OpcUa_CryptoProvider* pCryptoProvider,
                                                             OpcUa_SecureChannel* pChannel);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_DecodeSequenceHeader(OpcUa_InputStream* pStream,
                                                                      OpcUa_UInt32* puSequenceNumber,
                                                                      OpcUa_UInt32* puRequestId);

/* Finishing steps. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_SignOutput(OpcUa_OutputStream* pStream,
                                                            OpcUa_CryptoProvider* pCryptoProvider,
                                                            OpcUa_Key* pSigningKey, OpcUa_Boolean bSymmetric);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_EncryptOutput(OpcUa_OutputStream* pStream,
                                                               OpcUa_CryptoProvider* pCryptoProvider,
                                                               OpcUa_Key* pEncryptionKey, OpcUa_Boolean bSymmetric,
                                                               OpcUa_Key* pInitializationVector);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_CalculateEncryptionOutputLength(
    OpcUa_UInt32 uLength, OpcUa_CryptoProvider* pCryptoProvider, OpcUa_Key* pKey, OpcUa_Boolean bSymmetric,
    OpcUa_Key* pInitializationVector, OpcUa_UInt32* puOutputLength);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_CalculateSignatureOutputLength(OpcUa_UInt32 uLength,
                                                                                OpcUa_CryptoProvider* pCryptoProvider,
                                                                                OpcUa_Key* pKey,
                                                                                OpcUa_Boolean bSymmetric,
                                                                                OpcUa_UInt32* puOutputLength);

/* Stream slots. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_GetPosition(OpcUa_Stream* pStream, OpcUa_UInt32* puPosition);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_SetPosition(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_GetChunkLength(OpcUa_Stream* pStream, OpcUa_UInt32* puLength);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_AttachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_DetachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_Close(OpcUa_Stream* pStream);
OPCUA_EXPORT OpcUa_Void OpcUa_SecureStream_Delete(OpcUa_Stream** ppStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_Read(OpcUa_InputStream* pStream, OpcUa_Byte* pDestination,
                                                      OpcUa_UInt32* puCount);
/* The chunk an input stream reads now, for a decoder that copies from its
 * memory itself: it moves the buffer's Position and *ppuPosition (the
 * stream's count of bytes read) by what it took. *puBeyond receives the
 * message's bytes in the chunks after it. Null for an output stream, a
 * closed one, or when the chunk is read to its end (the stream's Read then
 * moves on to the next). */
OpcUa_Buffer* OpcUa_SecureStream_InputWindow(OpcUa_InputStream* pStream, OpcUa_UInt32** ppuPosition,
                                             OpcUa_UInt64* puBeyond);
/* The chunk an output stream fills now, for an encoder that copies into
 * its memory itself up to *puRoom (the chunk's end, or the buffer's size
 * when that is less), moving the buffer's Position and EndOfData; beyond it
 * the stream's Write finishes the chunk. Null for an input stream, a closed
 * one, or a chunk without memory yet. */
OpcUa_Buffer* OpcUa_SecureStream_OutputWindow(OpcUa_OutputStream* pStream, OpcUa_UInt32* puRoom);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_Write(OpcUa_OutputStream* pStream, OpcUa_Byte* pSource,
                                                       OpcUa_UInt32 uCount);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureStream_FinishChunk(OpcUa_OutputStream* pStream, OpcUa_Boolean bIsLast);

/* OpcUa_TcpSecureChannel_CheckSequenceNumber for a caller that holds the
 * channel's Mutex already (the hold of OpcUa_TcpSecureChannel_GetSecuritySet
 * until ReleaseSecuritySet): only the stream calls it, within the secure
 * listener's hold (see ChannelMutexHeld). */
OpcUa_StatusCode OpcUa_TcpSecureChannel_CheckSequenceNumberHeld(OpcUa_SecureChannel* pChannel,
                                                                OpcUa_UInt32 uSequenceNumber);

/* The spare stream record blocks of a channel made by
 * OpcUa_TcpSecureChannel_Create (a stream's records and its first chunk
 * slots, in one block, made for every message): a stream that holds one of
 * the channel's references (a server channel's, given back through its
 * Release slot) clears its block when deleted and keeps it in one of the
 * channel's few slots, if one is free, before it gives the reference back;
 * the next stream made for the channel takes it instead of allocating. The
 * channel's Clear frees what is kept. No lock: see the slots' argument in
 * opcua_securechannel.cpp. A channel keeps nothing for its first eight
 * records (its set-up's, kStreamsBeforeSpares): an idle session's channel
 * holds no spare blocks. Take answers null when nothing is kept, Keep false
 * when the slots are full or the channel keeps none yet (the caller frees
 * the block). */
OpcUa_Void* OpcUa_TcpSecureChannel_TakeSpareStream(OpcUa_SecureChannel* pChannel);
OpcUa_Boolean OpcUa_TcpSecureChannel_KeepSpareStream(OpcUa_SecureChannel* pChannel, OpcUa_Void* pBlock);

OPCUA_END_EXTERN_C

#endif
