#include "opcua_securechannel.h"
#include "opcua_securechannel_shared.h"
#include "opcua_securestream.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "nalto_log.h"
#include "opcua_datetime.h"
#include "opcua_memory.h"
#include "opcua_platform_access.h"
#include "opcua_spareslot.h"
#include "opcua_standardstatus.h"
#include "opcua_utilities.h"

namespace {

using NaltoUtil::TraceGroup::Stack;
using NaltoUtil::TraceLevel::Error;

/* A copy of a certificate; an absent or empty one is stored empty. */
OpcUa_StatusCode copyCertificate(const OpcUa_ByteString* source, OpcUa_ByteString* target)
{
    OpcUa_ByteString_Initialize(target);
    if (source == OpcUa_Null || source->Data == OpcUa_Null || source->Length <= 0) {
        return OpcUa_Good;
    }
    target->Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(source->Length)));
    if (target->Data == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    memcpy(target->Data, source->Data, static_cast<size_t>(source->Length));
    target->Length = source->Length;
    return OpcUa_Good;
}

/* The server certificate a channel keeps: none under security None, where
 * no message carries or is checked against it; a copy per channel would only
 * cost memory for as long as the channel lives. The client certificate is
 * always kept: a renewal must come with the same one. */
const OpcUa_ByteString* serverCertificateKept(OpcUa_UInt32 uSecurityMode, const OpcUa_ByteString* pServerCertificate)
{
    return uSecurityMode == OpcUa_SecureChannel_Mode_None ? OpcUa_Null : pServerCertificate;
}

OpcUa_UInt32 reviseLifetime(OpcUa_UInt32 requested)
{
    if (requested < OpcUa_SecureChannel_MinTokenLifetime) {
        return OpcUa_SecureChannel_MinTokenLifetime;
    }
    if (requested > OpcUa_SecureChannel_MaxTokenLifetime) {
        return OpcUa_SecureChannel_MaxTokenLifetime;
    }
    return requested;
}

void setTicks(OpcUa_SecureChannel* channel, const OpcUa_ChannelSecurityToken& token)
{
    channel->LifetimeTicks = token.RevisedLifetime / 10000;
    channel->GraceTicks = token.RevisedLifetime / 40000;
}

/* Issues a token under the channel mutex; the two token operations differ
 * only in where the channel id comes from. */
OpcUa_StatusCode issueToken(OpcUa_SecureChannel* channel, OpcUa_UInt32 channelId, OpcUa_UInt32 requestedLifetime,
                            OpcUa_ChannelSecurityToken** token)
{
    if (channel == OpcUa_Null || token == OpcUa_Null || channel->TransportData == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *token = OpcUa_Null;
    auto* issued = static_cast<OpcUa_ChannelSecurityToken*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ChannelSecurityToken)));
    if (issued == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_ChannelSecurityToken_Initialize(issued);
    OpcUa_Mutex_Lock(channel->Mutex);
    issued->ChannelId = channelId;
    issued->TokenId = channel->NextTokenId++;
    issued->CreatedAt = OpcUa_DateTime_UtcNow();
    issued->RevisedLifetime = reviseLifetime(requestedLifetime);
    OpcUa_Mutex_Unlock(channel->Mutex);
    *token = issued;
    return OpcUa_Good;
}

/* Validates Open and Renew arguments and the token's channel id; on any
 * refusal the offered key sets are freed, as both callers expect. */
OpcUa_StatusCode refuseKeysets(OpcUa_StatusCode status, OpcUa_SecurityKeyset* receiving, OpcUa_SecurityKeyset* sending)
{
    OpcUa_SecureChannel_DeleteKeyset(&receiving);
    OpcUa_SecureChannel_DeleteKeyset(&sending);
    return status;
}

void freeQueuedOutput(OpcUa_SecureChannel* channel)
{
    OpcUa_BufferList* element = channel->QueuedOutput;
    while (element != OpcUa_Null) {
        OpcUa_BufferList* next = element->pNext;
        OpcUa_Buffer_Clear(&element->Buffer);
        OpcUa_Memory_Free(element);
        element = next;
    }
    channel->QueuedOutput = OpcUa_Null;
    OpcUa_SecureChannel_ForgetQueuedOutput(channel);
}

/* The channel's private block (TransportData), made by
 * OpcUa_TcpSecureChannel_Create and freed by its Clear: the spare stream
 * record blocks the channel keeps (see OpcUa_TcpSecureChannel_KeepSpareStream).
 * Each slot is a pointer that goes only from null to a block (a keeper's
 * compare-exchange from null, release) and from a block back to null (a
 * taker's exchange with null, acquire): a block is so owned by one thread at
 * a time, the keeper's clearing of it happens before the taker's use, and
 * there is no ABA (nothing is ever compared against a block). */
constexpr int kChannelSpareStreamSlots = 4;

/* The stream records a channel frees before it keeps any: a channel's
 * set-up (OPN, CreateSession and ActivateSession, a request and an answer
 * each) ends six, and a session that then idles, as most of a server's many
 * sessions do, would hold kept blocks it never uses again. A channel that
 * goes on serving keeps them from its second request after that on. */
constexpr OpcUa_UInt32 kStreamsBeforeSpares = 8;

/* Why the previous token no longer names keys for receiving (see
 * previousRetired). */
enum : OpcUa_UInt32 {
    kPreviousUsable = 0,
    kPreviousReplaced = 1, /* a chunk under the current token has arrived */
    kPreviousExpired = 2   /* its lifetime and grace ran out */
};

struct SecureChannelPrivate {
    OpcUa_Void* spareStreams[kChannelSpareStreamSlots];
    /* the stream records offered to be kept so far (atomic, stops counting
     * at kStreamsBeforeSpares) */
    OpcUa_UInt32 streamsOffered;
    /* set before the channel is shared (opcua_securechannel_shared.h) */
    bool keysUnderListenerLocks;
    /* The tick (OpcUa_GetTickCount) of the current token's Open or Renew,
     * and of the previous token's with the span it may be used for: its
     * lifetime and the quarter of grace the channel gives its own lifetime
     * (GraceTicks). Under the Mutex. */
    OpcUa_UInt32 currentSince;
    OpcUa_UInt32 previousSince;
    OpcUa_UInt32 previousSpan;
    /* Whether a peer may still secure what it sends with the previous token:
     * until it used the current one or the previous one's span ran out,
     * whichever comes first; otherwise the old keys would stay good for the
     * channel's whole life after one renewal. Set back to usable by Renew
     * (under every lock the channel's keys change under); set to a reason
     * by the receiving side (on a marked channel without the Mutex) and by
     * OpcUa_TcpSecureChannel_AgePreviousToken under the Mutex: atomic. */
    OpcUa_UInt32 previousRetired;
    /* whether a chunk under the retired previous token was reported (once
     * per channel); atomic, for the same reason */
    OpcUa_UInt32 retiredRefusalReported;
};

SecureChannelPrivate* secureChannelPrivateOf(OpcUa_SecureChannel* channel)
{
    return static_cast<SecureChannelPrivate*>(channel->TransportData);
}

bool keysUnderListenerLocks(const OpcUa_SecureChannel* channel)
{
    return channel != OpcUa_Null && channel->TransportData != OpcUa_Null &&
           static_cast<const SecureChannelPrivate*>(channel->TransportData)->keysUnderListenerLocks;
}

OpcUa_UInt32 previousRetiredOf(const OpcUa_SecureChannel* channel)
{
    if (channel->TransportData == OpcUa_Null) {
        return kPreviousUsable;
    }
    return __atomic_load_n(&static_cast<const SecureChannelPrivate*>(channel->TransportData)->previousRetired,
                           __ATOMIC_RELAXED);
}

void retirePrevious(OpcUa_SecureChannel* channel, OpcUa_UInt32 reason)
{
    if (channel->TransportData != OpcUa_Null) {
        __atomic_store_n(&secureChannelPrivateOf(channel)->previousRetired, reason, __ATOMIC_RELAXED);
    }
}

/* The time the channel gives a token: its lifetime and a quarter more, the
 * grace the channel's own expiry grants (setTicks), at most 2^31 - 1 ms so
 * that tick differences stay unambiguous. */
OpcUa_UInt32 tokenSpan(const OpcUa_ChannelSecurityToken& token)
{
    const unsigned long long span =
        static_cast<unsigned long long>(token.RevisedLifetime) + token.RevisedLifetime / 4u;
    return span > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<OpcUa_UInt32>(span);
}

enum class TokenKeys { Found, Unknown, Retired };

/* The key sets and provider of the token a chunk names, the current or the
 * previous one; Unknown for any other id. Token ids start at 1: id 0 is the
 * empty slot of a token not yet issued and never names usable keys. A chunk
 * under the current token tells that the peer uses the renewed one: responses
 * follow it from then on (a store only when it changes, once per renewal),
 * and the previous token is retired for receiving, so that a peer cannot go
 * back to the old keys. A retired previous token answers Retired. The caller
 * holds what keeps the keys (see its own comment). */
TokenKeys SelectTokenKeysSecureChannel(OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uTokenId,
                                       OpcUa_SecurityKeyset** ppReceiving, OpcUa_SecurityKeyset** ppSending,
                                       OpcUa_CryptoProvider** ppProvider)
{
    if (uTokenId != 0 && uTokenId == pChannel->CurrentToken.TokenId && pChannel->CurrentReceivingKeyset != OpcUa_Null) {
        if (!OpcUa_SecureChannel_CurrentTokenActive(pChannel)) {
            OpcUa_SecureChannel_SetCurrentTokenActive(pChannel, OpcUa_True);
        }
        if (pChannel->PreviousToken.TokenId != 0 && previousRetiredOf(pChannel) == kPreviousUsable) {
            retirePrevious(pChannel, kPreviousReplaced);
        }
        *ppReceiving = pChannel->CurrentReceivingKeyset;
        *ppSending = pChannel->CurrentSendingKeyset;
        *ppProvider = pChannel->CurrentCryptoProvider;
        return TokenKeys::Found;
    }
    if (uTokenId != 0 && uTokenId == pChannel->PreviousToken.TokenId &&
        pChannel->PreviousReceivingKeyset != OpcUa_Null) {
        if (previousRetiredOf(pChannel) != kPreviousUsable) {
            return TokenKeys::Retired;
        }
        *ppReceiving = pChannel->PreviousReceivingKeyset;
        *ppSending = pChannel->PreviousSendingKeyset;
        *ppProvider = pChannel->PreviousCryptoProvider;
        return TokenKeys::Found;
    }
    return TokenKeys::Unknown;
}

/* The log record of a refused token id, taken while the keys are held and
 * written after: a chunk under the retired previous token is reported once
 * per channel (the channel is closed for it anyway; a peer that keeps trying
 * must not fill the log). */
struct RefusedToken {
    bool due = false;
    TokenKeys found = TokenKeys::Unknown;
    OpcUa_UInt32 channelId = 0;
    OpcUa_UInt32 tokenId = 0;
    OpcUa_UInt32 currentTokenId = 0;
    OpcUa_UInt32 reason = kPreviousUsable;
};

RefusedToken noteRefusedToken(OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uTokenId, TokenKeys found)
{
    RefusedToken note;
    note.found = found;
    note.channelId = pChannel->SecureChannelId;
    note.tokenId = uTokenId;
    note.currentTokenId = pChannel->CurrentToken.TokenId;
    note.reason = previousRetiredOf(pChannel);
    note.due = found != TokenKeys::Retired ||
               (pChannel->TransportData != OpcUa_Null &&
                __atomic_exchange_n(&secureChannelPrivateOf(pChannel)->retiredRefusalReported, 1u,
                                    __ATOMIC_RELAXED) == 0);
    return note;
}

void logRefusedToken(const RefusedToken& note)
{
    if (!note.due) {
        return;
    }
    if (note.found != TokenKeys::Retired) {
        NALTO_LOG(Error, Stack, "secure channel " << note.channelId << ": unknown security token id " << note.tokenId);
        return;
    }
    NALTO_LOG(Error, Stack,
              "secure channel " << note.channelId << ": chunk under its previous security token " << note.tokenId
                                << " refused, the current token is " << note.currentTokenId
                                << (note.reason == kPreviousReplaced
                                        ? " and a chunk under it has arrived"
                                        : " and the previous token's lifetime and grace ran out"));
}

} // namespace

OPCUA_BEGIN_EXTERN_C

/* Called by a holder of one of the channel's references (or the only user of
 * a channel not handed out), so the channel and its private block stay while
 * it runs; every other holder may take or keep at the same time. */
OpcUa_Void* OpcUa_TcpSecureChannel_TakeSpareStream(OpcUa_SecureChannel* pChannel)
{
    if (pChannel == OpcUa_Null || pChannel->TransportData == OpcUa_Null) {
        return OpcUa_Null;
    }
    for (OpcUa_Void*& slot : secureChannelPrivateOf(pChannel)->spareStreams) {
        if (__atomic_load_n(&slot, __ATOMIC_RELAXED) == OpcUa_Null) {
            continue;
        }
        OpcUa_Void* block = OpcUa_SpareSlot_Take(&slot);
        if (block != OpcUa_Null) {
            return block;
        }
    }
    return OpcUa_Null;
}

/* As the taker, by a holder of a reference: the keeper gives its reference
 * back only after this returns, so the channel's Clear, which runs once no
 * reference is left, frees what the slots hold; nobody reads a kept block
 * but a taker. */
OpcUa_Boolean OpcUa_TcpSecureChannel_KeepSpareStream(OpcUa_SecureChannel* pChannel, OpcUa_Void* pBlock)
{
    if (pChannel == OpcUa_Null || pBlock == OpcUa_Null || pChannel->TransportData == OpcUa_Null) {
        return OpcUa_False;
    }
    OpcUa_UInt32& offered = secureChannelPrivateOf(pChannel)->streamsOffered;
    if (__atomic_load_n(&offered, __ATOMIC_RELAXED) < kStreamsBeforeSpares &&
        __atomic_add_fetch(&offered, 1, __ATOMIC_RELAXED) <= kStreamsBeforeSpares) {
        return OpcUa_False;
    }
    for (OpcUa_Void*& slot : secureChannelPrivateOf(pChannel)->spareStreams) {
        if (OpcUa_SpareSlot_Put(&slot, pBlock)) {
            return OpcUa_True;
        }
    }
    return OpcUa_False;
}

OpcUa_Void OpcUa_SecureChannel_DeleteKeyset(OpcUa_SecurityKeyset** ppKeyset)
{
    if (ppKeyset == OpcUa_Null || *ppKeyset == OpcUa_Null) {
        return;
    }
    OpcUa_SecurityKeyset* keyset = *ppKeyset;
    /* Key material does not linger in freed memory. */
    OpcUa_Key* const keys[] = {&keyset->SigningKey, &keyset->EncryptionKey, &keyset->InitializationVector};
    for (OpcUa_Key* key : keys) {
        if (key->Type < OpcUa_Crypto_KeyType_FirstHandle && key->Key.Data != OpcUa_Null && key->Key.Length > 0) {
            memset(key->Key.Data, 0, static_cast<size_t>(key->Key.Length));
        }
    }
    OpcUa_SecurityKeyset_Clear(keyset);
    OpcUa_Memory_Free(keyset);
    *ppKeyset = OpcUa_Null;
}

OpcUa_Void OpcUa_SecureChannel_DeleteCryptoProvider(OpcUa_CryptoProvider** ppProvider)
{
    if (ppProvider == OpcUa_Null || *ppProvider == OpcUa_Null) {
        return;
    }
    OpcUa_CryptoProvider* provider = *ppProvider;
    OpcUaPlatform::run([provider](OpcUa_Port_CallTable& table) {
        if (table.DeleteCryptoProvider != OpcUa_Null) {
            table.DeleteCryptoProvider(provider);
        }
    });
    OpcUa_Memory_Free(provider);
    *ppProvider = OpcUa_Null;
}

OpcUa_StatusCode OpcUa_SecureChannel_Open(OpcUa_SecureChannel* pChannel, OpcUa_Handle hConnection,
                                          OpcUa_UInt32 uSecurityMode, OpcUa_ByteString* pClientCertificate,
                                          OpcUa_ByteString* pServerCertificate, OpcUa_SecurityKeyset* pReceivingKeyset,
                                          OpcUa_ChannelSecurityToken token, OpcUa_SecurityKeyset* pSendingKeyset,
                                          OpcUa_CryptoProvider* pCryptoProvider)
{
    if (pChannel == OpcUa_Null || pChannel->Open == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    return pChannel->Open(pChannel, hConnection, uSecurityMode, pClientCertificate, pServerCertificate,
                          pReceivingKeyset, token, pSendingKeyset, pCryptoProvider);
}

OpcUa_StatusCode OpcUa_SecureChannel_Renew(OpcUa_SecureChannel* pChannel, OpcUa_Handle hConnection,
                                           OpcUa_UInt32 uSecurityMode, OpcUa_ByteString* pClientCertificate,
                                           OpcUa_ByteString* pServerCertificate, OpcUa_SecurityKeyset* pReceivingKeyset,
                                           OpcUa_ChannelSecurityToken token, OpcUa_SecurityKeyset* pSendingKeyset,
                                           OpcUa_CryptoProvider* pCryptoProvider)
{
    if (pChannel == OpcUa_Null || pChannel->Renew == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    return pChannel->Renew(pChannel, hConnection, uSecurityMode, pClientCertificate, pServerCertificate,
                           pReceivingKeyset, token, pSendingKeyset, pCryptoProvider);
}

OpcUa_StatusCode OpcUa_SecureChannel_Close(OpcUa_SecureChannel* pChannel)
{
    if (pChannel == OpcUa_Null || pChannel->Close == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    return pChannel->Close(pChannel);
}

OpcUa_StatusCode OpcUa_SecureChannel_GenerateSecurityToken(OpcUa_SecureChannel* pChannel,
                                                           OpcUa_UInt32 uRequestedLifetime,
                                                           OpcUa_ChannelSecurityToken** ppToken)
{
    if (pChannel == OpcUa_Null || pChannel->GenerateSecurityToken == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    return pChannel->GenerateSecurityToken(pChannel, uRequestedLifetime, ppToken);
}

OpcUa_StatusCode OpcUa_SecureChannel_RenewSecurityToken(OpcUa_SecureChannel* pChannel,
                                                        OpcUa_ChannelSecurityToken* pExistingToken,
                                                        OpcUa_UInt32 uRequestedLifetime,
                                                        OpcUa_ChannelSecurityToken** ppToken)
{
    if (pChannel == OpcUa_Null || pExistingToken == OpcUa_Null || pChannel->RenewSecurityToken == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    return pChannel->RenewSecurityToken(pChannel, pExistingToken, uRequestedLifetime, ppToken);
}

OpcUa_StatusCode OpcUa_SecureChannel_GetPendingInputStream(OpcUa_SecureChannel* pChannel, OpcUa_Stream** ppStream)
{
    if (pChannel == OpcUa_Null || ppStream == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppStream = pChannel->PendingInputStream;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureChannel_SetPendingInputStream(OpcUa_SecureChannel* pChannel, OpcUa_Stream* pStream)
{
    if (pChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    pChannel->PendingInputStream = pStream;
    return OpcUa_Good;
}

OpcUa_Boolean OpcUa_SecureChannel_IsOpen(OpcUa_SecureChannel* pChannel)
{
    if (pChannel == OpcUa_Null || pChannel->IsOpen == OpcUa_Null) {
        return OpcUa_False;
    }
    return pChannel->IsOpen(pChannel);
}

OpcUa_StatusCode OpcUa_SecureChannel_DeriveKeys(OpcUa_UInt32 uSecurityMode, OpcUa_CryptoProvider* pCryptoProvider,
                                                OpcUa_ByteString* pClientNonce, OpcUa_ByteString* pServerNonce,
                                                OpcUa_SecurityKeyset** ppClientKeyset,
                                                OpcUa_SecurityKeyset** ppServerKeyset)
{
    if (ppClientKeyset == OpcUa_Null || ppServerKeyset == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppClientKeyset = OpcUa_Null;
    *ppServerKeyset = OpcUa_Null;
    const bool secured =
        uSecurityMode == OpcUa_SecureChannel_Mode_Sign || uSecurityMode == OpcUa_SecureChannel_Mode_SignAndEncrypt;
    if (secured && (pCryptoProvider == OpcUa_Null || pClientNonce == OpcUa_Null || pServerNonce == OpcUa_Null)) {
        return OpcUa_BadInvalidArgument;
    }
    auto* client = static_cast<OpcUa_SecurityKeyset*>(OpcUa_Memory_Alloc(sizeof(OpcUa_SecurityKeyset)));
    auto* server = static_cast<OpcUa_SecurityKeyset*>(OpcUa_Memory_Alloc(sizeof(OpcUa_SecurityKeyset)));
    if (client != OpcUa_Null) {
        OpcUa_SecurityKeyset_Initialize(client);
    }
    if (server != OpcUa_Null) {
        OpcUa_SecurityKeyset_Initialize(server);
    }
    OpcUa_StatusCode status = (client == OpcUa_Null || server == OpcUa_Null) ? OpcUa_BadOutOfMemory : OpcUa_Good;

    OpcUa_SecurityKeyset* const sets[] = {client, server};
    if (OpcUa_IsGood(status) && secured) {
        /* First pass: the provider sets the three lengths. */
        status = OpcUa_Crypto_DeriveChannelKeysets(pCryptoProvider, *pClientNonce, *pServerNonce, -1, client, server);
        for (OpcUa_SecurityKeyset* set : sets) {
            OpcUa_Key* const keys[] = {&set->SigningKey, &set->EncryptionKey, &set->InitializationVector};
            for (OpcUa_Key* key : keys) {
                if (OpcUa_IsBad(status)) {
                    break;
                }
                if (key->Key.Length <= 0 || key->Key.Length > 512) {
                    status = OpcUa_BadUnexpectedError;
                    break;
                }
                key->Key.Data =
                    static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(key->Key.Length)));
                if (key->Key.Data == OpcUa_Null) {
                    status = OpcUa_BadOutOfMemory;
                }
                key->Type = OpcUa_Crypto_KeyType_Symmetric;
            }
        }
        if (OpcUa_IsGood(status)) {
            status =
                OpcUa_Crypto_DeriveChannelKeysets(pCryptoProvider, *pClientNonce, *pServerNonce, -1, client, server);
        }
        for (OpcUa_SecurityKeyset* set : sets) {
            OpcUa_Key* const keys[] = {&set->SigningKey, &set->EncryptionKey, &set->InitializationVector};
            for (OpcUa_Key* key : keys) {
                /* The derivation leaves the type open; these are byte keys. */
                if (OpcUa_IsNotBad(status) && key->Key.Data != OpcUa_Null) {
                    key->Type = OpcUa_Crypto_KeyType_Symmetric;
                }
            }
        }
    } else if (OpcUa_IsGood(status)) {
        /* Mode None neither signs nor encrypts: the keys only hold a place. */
        for (OpcUa_SecurityKeyset* set : sets) {
            OpcUa_Key* const keys[] = {&set->SigningKey, &set->EncryptionKey, &set->InitializationVector};
            for (OpcUa_Key* key : keys) {
                key->Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(1));
                if (key->Key.Data == OpcUa_Null) {
                    status = OpcUa_BadOutOfMemory;
                    break;
                }
                key->Key.Data[0] = 0;
                key->Key.Length = 1;
                key->Type = key == &set->InitializationVector ? 1u : 2u;
            }
        }
    }
    if (OpcUa_IsBad(status)) {
        NALTO_LOG(Error, Stack,
                  "channel key derivation failed for security mode " << uSecurityMode << ": " << OpcUa_StatusCode_Text(status));
        OpcUa_SecureChannel_DeleteKeyset(&client);
        OpcUa_SecureChannel_DeleteKeyset(&server);
        return status;
    }
    *ppClientKeyset = client;
    *ppServerKeyset = server;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_Create(OpcUa_SecureChannel** ppChannel)
{
    if (ppChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppChannel = OpcUa_Null;
    auto* channel = static_cast<OpcUa_SecureChannel*>(OpcUa_Memory_Alloc(sizeof(OpcUa_SecureChannel)));
    if (channel == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    memset(channel, 0, sizeof(*channel));
    channel->TransportData = OpcUa_Memory_Alloc(sizeof(SecureChannelPrivate));
    if (channel->TransportData == OpcUa_Null) {
        OpcUa_Memory_Free(channel);
        return OpcUa_BadOutOfMemory;
    }
    memset(channel->TransportData, 0, sizeof(SecureChannelPrivate));
    OpcUa_StatusCode status = OpcUa_Mutex_Create(&channel->Mutex);
    if (OpcUa_IsGood(status)) {
        status = OpcUa_Mutex_Create(&channel->WriteMutex);
        if (OpcUa_IsBad(status)) {
            OpcUa_Mutex_Delete(&channel->Mutex);
        }
    }
    if (OpcUa_IsBad(status)) {
        OpcUa_Memory_Free(channel->TransportData);
        OpcUa_Memory_Free(channel);
        return status;
    }

    channel->Open = OpcUa_TcpSecureChannel_Open;
    channel->Renew = OpcUa_TcpSecureChannel_Renew;
    channel->Close = OpcUa_TcpSecureChannel_Close;
    channel->GenerateSecurityToken = OpcUa_TcpSecureChannel_GenerateSecurityToken;
    channel->RenewSecurityToken = OpcUa_TcpSecureChannel_RenewSecurityToken;
    channel->GetSecuritySet = OpcUa_TcpSecureChannel_GetSecuritySet;
    channel->GetCurrentSecuritySet = OpcUa_TcpSecureChannel_GetCurrentSecuritySet;
    channel->ReleaseSecuritySet = OpcUa_TcpSecureChannel_ReleaseSecuritySet;
    channel->GetSequenceNumber = OpcUa_TcpSecureChannel_GetSequenceNumber;
    channel->CheckSequenceNumber = OpcUa_TcpSecureChannel_CheckSequenceNumber;
    channel->IsOpen = OpcUa_TcpSecureChannel_IsOpen;
    channel->LockWriteMutex = OpcUa_TcpSecureChannel_LockWriteMutex;
    channel->UnlockWriteMutex = OpcUa_TcpSecureChannel_UnlockWriteMutex;

    channel->LastReceivedSequenceNumber = 0xFFFFFFFFu;
    channel->LastSentSequenceNumber = 0;
    channel->State = OpcUa_SecureChannelState_New;
    channel->MessageSecurityMode = OpcUa_SecureChannel_Mode_None;
    channel->NextTokenId = 1;
    OpcUa_String_Initialize(&channel->SecurityPolicyUri);
    OpcUa_String_Initialize(&channel->PeerInfo);
    OpcUa_ByteString_Initialize(&channel->ClientCertificate);
    OpcUa_ByteString_Initialize(&channel->ServerCertificate);
    OpcUa_ChannelSecurityToken_Initialize(&channel->CurrentToken);
    OpcUa_ChannelSecurityToken_Initialize(&channel->PreviousToken);
    *ppChannel = channel;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_Open(OpcUa_SecureChannel* pChannel, OpcUa_Handle hConnection,
                                             OpcUa_UInt32 uSecurityMode, OpcUa_ByteString* pClientCertificate,
                                             OpcUa_ByteString* pServerCertificate,
                                             OpcUa_SecurityKeyset* pReceivingKeyset, OpcUa_ChannelSecurityToken token,
                                             OpcUa_SecurityKeyset* pSendingKeyset,
                                             OpcUa_CryptoProvider* pCryptoProvider)
{
    if (pChannel == OpcUa_Null || hConnection == OpcUa_Null || pCryptoProvider == OpcUa_Null ||
        pChannel->TransportData == OpcUa_Null) {
        return refuseKeysets(OpcUa_BadInvalidArgument, pReceivingKeyset, pSendingKeyset);
    }
    OpcUa_Mutex_Lock(pChannel->Mutex);
    if (token.ChannelId != pChannel->SecureChannelId) {
        OpcUa_Mutex_Unlock(pChannel->Mutex);
        NALTO_LOG(Error, Stack,
                  "open of secure channel " << pChannel->SecureChannelId << " refused: the token names channel "
                                            << token.ChannelId);
        return refuseKeysets(OpcUa_BadSecureChannelIdInvalid, pReceivingKeyset, pSendingKeyset);
    }
    OpcUa_ByteString client;
    OpcUa_ByteString server;
    OpcUa_StatusCode status = copyCertificate(pClientCertificate, &client);
    if (OpcUa_IsGood(status)) {
        status = copyCertificate(serverCertificateKept(uSecurityMode, pServerCertificate), &server);
        if (OpcUa_IsBad(status)) {
            OpcUa_ByteString_Clear(&client);
        }
    }
    if (OpcUa_IsBad(status)) {
        OpcUa_Mutex_Unlock(pChannel->Mutex);
        return refuseKeysets(status, pReceivingKeyset, pSendingKeyset);
    }
    OpcUa_ByteString_Clear(&pChannel->ClientCertificate);
    OpcUa_ByteString_Clear(&pChannel->ServerCertificate);
    pChannel->ClientCertificate = client;
    pChannel->ServerCertificate = server;

    /* A second Open replaces what the first one left. */
    OpcUa_SecureChannel_DeleteKeyset(&pChannel->CurrentReceivingKeyset);
    OpcUa_SecureChannel_DeleteKeyset(&pChannel->CurrentSendingKeyset);
    if (pChannel->CurrentCryptoProvider != OpcUa_Null && pChannel->CurrentCryptoProvider != pCryptoProvider &&
        pChannel->CurrentCryptoProvider != pChannel->PreviousCryptoProvider) {
        OpcUa_SecureChannel_DeleteCryptoProvider(&pChannel->CurrentCryptoProvider);
    }

    OpcUa_SecureChannel_SetCurrentTokenActive(pChannel, OpcUa_True);
    pChannel->CurrentToken = token;
    secureChannelPrivateOf(pChannel)->currentSince = OpcUa_GetTickCount();
    OpcUa_SecureChannel_SetState(pChannel, OpcUa_SecureChannelState_Open);
    pChannel->TransportConnection = hConnection;
    pChannel->MessageSecurityMode = uSecurityMode;
    setTicks(pChannel, token);
    pChannel->CurrentReceivingKeyset = pReceivingKeyset;
    pChannel->CurrentSendingKeyset = pSendingKeyset;
    pChannel->CurrentCryptoProvider = pCryptoProvider;
    OpcUa_Mutex_Unlock(pChannel->Mutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_Renew(OpcUa_SecureChannel* pChannel, OpcUa_Handle hConnection,
                                              OpcUa_UInt32 uSecurityMode, OpcUa_ByteString* pClientCertificate,
                                              OpcUa_ByteString* pServerCertificate,
                                              OpcUa_SecurityKeyset* pReceivingKeyset, OpcUa_ChannelSecurityToken token,
                                              OpcUa_SecurityKeyset* pSendingKeyset,
                                              OpcUa_CryptoProvider* pCryptoProvider)
{
    if (pChannel == OpcUa_Null || pCryptoProvider == OpcUa_Null || pChannel->TransportData == OpcUa_Null) {
        return refuseKeysets(OpcUa_BadInvalidArgument, pReceivingKeyset, pSendingKeyset);
    }
    OpcUa_Mutex_Lock(pChannel->Mutex);
    if (hConnection != pChannel->TransportConnection || token.ChannelId != pChannel->SecureChannelId) {
        OpcUa_Mutex_Unlock(pChannel->Mutex);
        NALTO_LOG(Error, Stack,
                  "renewal of secure channel "
                      << pChannel->SecureChannelId << " refused: "
                      << (hConnection != pChannel->TransportConnection ? "it came over another connection"
                                                                       : "the token names another channel"));
        return refuseKeysets(OpcUa_BadSecureChannelIdInvalid, pReceivingKeyset, pSendingKeyset);
    }
    OpcUa_ByteString client;
    OpcUa_ByteString server;
    OpcUa_StatusCode status = copyCertificate(pClientCertificate, &client);
    if (OpcUa_IsGood(status)) {
        status = copyCertificate(serverCertificateKept(uSecurityMode, pServerCertificate), &server);
        if (OpcUa_IsBad(status)) {
            OpcUa_ByteString_Clear(&client);
        }
    }
    if (OpcUa_IsBad(status)) {
        OpcUa_Mutex_Unlock(pChannel->Mutex);
        return refuseKeysets(status, pReceivingKeyset, pSendingKeyset);
    }
    OpcUa_SecureChannel_SetCurrentTokenActive(pChannel, OpcUa_False);
    SecureChannelPrivate* own = secureChannelPrivateOf(pChannel);
    own->previousSince = own->currentSince;
    own->previousSpan = tokenSpan(pChannel->CurrentToken);
    own->currentSince = OpcUa_GetTickCount();
    retirePrevious(pChannel, kPreviousUsable);
    pChannel->PreviousToken = pChannel->CurrentToken;
    pChannel->CurrentToken = token;
    OpcUa_SecureChannel_SetState(pChannel, OpcUa_SecureChannelState_Open);
    pChannel->MessageSecurityMode = uSecurityMode;
    setTicks(pChannel, token);
    OpcUa_ByteString_Clear(&pChannel->ClientCertificate);
    OpcUa_ByteString_Clear(&pChannel->ServerCertificate);
    pChannel->ClientCertificate = client;
    pChannel->ServerCertificate = server;

    OpcUa_SecureChannel_DeleteKeyset(&pChannel->PreviousReceivingKeyset);
    OpcUa_SecureChannel_DeleteKeyset(&pChannel->PreviousSendingKeyset);
    pChannel->PreviousReceivingKeyset = pChannel->CurrentReceivingKeyset;
    pChannel->PreviousSendingKeyset = pChannel->CurrentSendingKeyset;
    if (pChannel->PreviousCryptoProvider != pChannel->CurrentCryptoProvider &&
        pChannel->PreviousCryptoProvider != pCryptoProvider) {
        OpcUa_SecureChannel_DeleteCryptoProvider(&pChannel->PreviousCryptoProvider);
    }
    pChannel->PreviousCryptoProvider = pChannel->CurrentCryptoProvider;
    pChannel->CurrentReceivingKeyset = pReceivingKeyset;
    pChannel->CurrentSendingKeyset = pSendingKeyset;
    pChannel->CurrentCryptoProvider = pCryptoProvider;
    OpcUa_Mutex_Unlock(pChannel->Mutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_Close(OpcUa_SecureChannel* pChannel)
{
    if (pChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pChannel->Mutex);
    OpcUa_SecureChannel_SetState(pChannel, OpcUa_SecureChannelState_Closed);
    OpcUa_Mutex_Unlock(pChannel->Mutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_GenerateSecurityToken(OpcUa_SecureChannel* pChannel,
                                                              OpcUa_UInt32 uRequestedLifetime,
                                                              OpcUa_ChannelSecurityToken** ppToken)
{
    if (pChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    return issueToken(pChannel, pChannel->SecureChannelId, uRequestedLifetime, ppToken);
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_RenewSecurityToken(OpcUa_SecureChannel* pChannel,
                                                           OpcUa_ChannelSecurityToken* pExistingToken,
                                                           OpcUa_UInt32 uRequestedLifetime,
                                                           OpcUa_ChannelSecurityToken** ppToken)
{
    if (pChannel == OpcUa_Null || pExistingToken == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    return issueToken(pChannel, pExistingToken->ChannelId, uRequestedLifetime, ppToken);
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_GetSecuritySet(OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uTokenId,
                                                       OpcUa_SecurityKeyset** ppReceivingKeyset,
                                                       OpcUa_SecurityKeyset** ppSendingKeyset,
                                                       OpcUa_CryptoProvider** ppCryptoProvider)
{
    if (pChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pChannel->Mutex);
    OpcUa_SecurityKeyset* receiving = OpcUa_Null;
    OpcUa_SecurityKeyset* sending = OpcUa_Null;
    OpcUa_CryptoProvider* provider = OpcUa_Null;
    const TokenKeys found = SelectTokenKeysSecureChannel(pChannel, uTokenId, &receiving, &sending, &provider);
    if (found != TokenKeys::Found) {
        const RefusedToken note = noteRefusedToken(pChannel, uTokenId, found);
        OpcUa_Mutex_Unlock(pChannel->Mutex);
        logRefusedToken(note);
        return OpcUa_BadSecureChannelTokenUnknown;
    }
    if (ppReceivingKeyset != OpcUa_Null) {
        *ppReceivingKeyset = receiving;
    }
    if (ppSendingKeyset != OpcUa_Null) {
        *ppSendingKeyset = sending;
    }
    if (ppCryptoProvider != OpcUa_Null) {
        *ppCryptoProvider = provider;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_GetCurrentSecuritySet(OpcUa_SecureChannel* pChannel, OpcUa_UInt32* puTokenId,
                                                              OpcUa_SecurityKeyset** ppReceivingKeyset,
                                                              OpcUa_SecurityKeyset** ppSendingKeyset,
                                                              OpcUa_CryptoProvider** ppCryptoProvider)
{
    if (pChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pChannel->Mutex);
    const bool current = OpcUa_SecureChannel_CurrentTokenActive(pChannel) != OpcUa_False;
    if (puTokenId != OpcUa_Null) {
        *puTokenId = current ? pChannel->CurrentToken.TokenId : pChannel->PreviousToken.TokenId;
    }
    if (ppReceivingKeyset != OpcUa_Null) {
        *ppReceivingKeyset = current ? pChannel->CurrentReceivingKeyset : pChannel->PreviousReceivingKeyset;
    }
    if (ppSendingKeyset != OpcUa_Null) {
        *ppSendingKeyset = current ? pChannel->CurrentSendingKeyset : pChannel->PreviousSendingKeyset;
    }
    if (ppCryptoProvider != OpcUa_Null) {
        *ppCryptoProvider = current ? pChannel->CurrentCryptoProvider : pChannel->PreviousCryptoProvider;
    }
    return OpcUa_Good;
}

OpcUa_Void OpcUa_TcpSecureChannel_MarkKeysUnderListenerLocks(OpcUa_SecureChannel* pChannel)
{
    if (pChannel != OpcUa_Null && pChannel->TransportData != OpcUa_Null) {
        secureChannelPrivateOf(pChannel)->keysUnderListenerLocks = true;
    }
}

OpcUa_Boolean OpcUa_TcpSecureChannel_KeysUnderListenerLocks(const OpcUa_SecureChannel* pChannel)
{
    return keysUnderListenerLocks(pChannel) ? OpcUa_True : OpcUa_False;
}

/* Why no hold is needed (opcua_securechannel_shared.h): the tokens, key sets
 * and providers read here change only in Open and Renew, which the secure
 * listener calls on a marked channel holding its mutex and the write mutex,
 * and in Clear, which runs once no reference is left (the caller holds one).
 * The caller holds the listener's mutex, so none of them changes meanwhile;
 * what the receiving side writes besides (CurrentTokenActive) is atomic. */
OpcUa_Boolean OpcUa_TcpSecureChannel_ReceivingSetUnheld(OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uTokenId,
                                                        OpcUa_SecurityKeyset** ppReceivingKeyset,
                                                        OpcUa_CryptoProvider** ppCryptoProvider,
                                                        OpcUa_StatusCode* pStatus)
{
    if (!keysUnderListenerLocks(pChannel) || pChannel->GetSecuritySet != OpcUa_TcpSecureChannel_GetSecuritySet ||
        pChannel->ReleaseSecuritySet != OpcUa_TcpSecureChannel_ReleaseSecuritySet) {
        return OpcUa_False;
    }
    OpcUa_SecurityKeyset* receiving = OpcUa_Null;
    OpcUa_SecurityKeyset* sending = OpcUa_Null;
    OpcUa_CryptoProvider* provider = OpcUa_Null;
    const TokenKeys found = SelectTokenKeysSecureChannel(pChannel, uTokenId, &receiving, &sending, &provider);
    if (found != TokenKeys::Found) {
        logRefusedToken(noteRefusedToken(pChannel, uTokenId, found));
        *pStatus = OpcUa_BadSecureChannelTokenUnknown;
        return OpcUa_True;
    }
    if (ppReceivingKeyset != OpcUa_Null) {
        *ppReceivingKeyset = receiving;
    }
    if (ppCryptoProvider != OpcUa_Null) {
        *ppCryptoProvider = provider;
    }
    *pStatus = OpcUa_Good;
    return OpcUa_True;
}

/* Why no hold is needed: as for the receiving half, but the caller holds the
 * write mutex, which Open and Renew of a marked channel hold too. The choice
 * between the current and the previous token follows the flag that
 * GetCurrentSecuritySet reads, so a response still goes out under the token
 * its client has used until the client uses the renewed one. */
OpcUa_Boolean OpcUa_TcpSecureChannel_SendingSetUnheld(OpcUa_SecureChannel* pChannel, OpcUa_UInt32* puTokenId,
                                                      OpcUa_SecurityKeyset** ppSendingKeyset,
                                                      OpcUa_CryptoProvider** ppCryptoProvider)
{
    if (!keysUnderListenerLocks(pChannel) ||
        pChannel->GetCurrentSecuritySet != OpcUa_TcpSecureChannel_GetCurrentSecuritySet ||
        pChannel->ReleaseSecuritySet != OpcUa_TcpSecureChannel_ReleaseSecuritySet) {
        return OpcUa_False;
    }
    const bool current = OpcUa_SecureChannel_CurrentTokenActive(pChannel) != OpcUa_False;
    if (puTokenId != OpcUa_Null) {
        *puTokenId = current ? pChannel->CurrentToken.TokenId : pChannel->PreviousToken.TokenId;
    }
    if (ppSendingKeyset != OpcUa_Null) {
        *ppSendingKeyset = current ? pChannel->CurrentSendingKeyset : pChannel->PreviousSendingKeyset;
    }
    if (ppCryptoProvider != OpcUa_Null) {
        *ppCryptoProvider = current ? pChannel->CurrentCryptoProvider : pChannel->PreviousCryptoProvider;
    }
    return OpcUa_True;
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_ReleaseSecuritySet(OpcUa_SecureChannel* pChannel, OpcUa_UInt32)
{
    if (pChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Unlock(pChannel->Mutex);
    return OpcUa_Good;
}

OpcUa_Boolean OpcUa_TcpSecureChannel_AgePreviousToken(OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uNow)
{
    if (pChannel == OpcUa_Null || pChannel->TransportData == OpcUa_Null) {
        return OpcUa_False;
    }
    OpcUa_Mutex_Lock(pChannel->Mutex);
    const SecureChannelPrivate* own = secureChannelPrivateOf(pChannel);
    bool retired = previousRetiredOf(pChannel) != kPreviousUsable;
    if (!retired && pChannel->PreviousToken.TokenId != 0) {
        OpcUa_UInt32 age = uNow - own->previousSince;
        if (age > 0x7FFFFFFFu) {
            /* uNow was read before the renewal that set previousSince (a
             * timer's walk of many channels): the token is young */
            age = 0;
        }
        if (age >= own->previousSpan) {
            retirePrevious(pChannel, kPreviousExpired);
            retired = true;
        }
    }
    OpcUa_Mutex_Unlock(pChannel->Mutex);
    return retired ? OpcUa_True : OpcUa_False;
}

OpcUa_UInt32 OpcUa_TcpSecureChannel_GetSequenceNumber(OpcUa_SecureChannel* pChannel)
{
    if (pChannel == OpcUa_Null) {
        return 0;
    }
    OpcUa_Mutex_Lock(pChannel->Mutex);
    /* Unsigned arithmetic: 0xFFFFFFFF is followed by 0. */
    const OpcUa_UInt32 next = ++pChannel->LastSentSequenceNumber;
    OpcUa_Mutex_Unlock(pChannel->Mutex);
    return next;
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_CheckSequenceNumber(OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uSequenceNumber)
{
    if (pChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pChannel->Mutex);
    const OpcUa_UInt32 last = pChannel->LastReceivedSequenceNumber;
    const OpcUa_StatusCode status = OpcUa_TcpSecureChannel_CheckSequenceNumberHeld(pChannel, uSequenceNumber);
    const OpcUa_UInt32 channelId = pChannel->SecureChannelId;
    OpcUa_Mutex_Unlock(pChannel->Mutex);
    if (OpcUa_IsBad(status)) {
        NALTO_LOG(Error, Stack,
                  "secure channel " << channelId << ": sequence number " << uSequenceNumber << " does not follow "
                                    << last);
    }
    return status;
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_CheckSequenceNumberHeld(OpcUa_SecureChannel* pChannel,
                                                                OpcUa_UInt32 uSequenceNumber)
{
    if (pChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_UInt32 last = pChannel->LastReceivedSequenceNumber;
    const bool next = uSequenceNumber == static_cast<OpcUa_UInt32>(last + 1u);
    const bool wrapped = last >= 0xFFFFFC00u && uSequenceNumber <= 1023u;
    if (next || wrapped) {
        pChannel->LastReceivedSequenceNumber = uSequenceNumber;
        return OpcUa_Good;
    }
    return OpcUa_BadSequenceNumberInvalid;
}

OpcUa_Boolean OpcUa_TcpSecureChannel_IsOpen(OpcUa_SecureChannel* pChannel)
{
    if (pChannel == OpcUa_Null) {
        return OpcUa_False;
    }
    OpcUa_Mutex_Lock(pChannel->Mutex);
    const bool open = pChannel->State == OpcUa_SecureChannelState_Open;
    OpcUa_Mutex_Unlock(pChannel->Mutex);
    return open ? OpcUa_True : OpcUa_False;
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_LockWriteMutex(OpcUa_SecureChannel* pChannel)
{
    if (pChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pChannel->WriteMutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_UnlockWriteMutex(OpcUa_SecureChannel* pChannel)
{
    if (pChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Unlock(pChannel->WriteMutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpSecureChannel_Clear(OpcUa_SecureChannel* pChannel)
{
    if (pChannel == OpcUa_Null || pChannel->TransportData == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_String_Clear(&pChannel->SecurityPolicyUri);
    OpcUa_String_Clear(&pChannel->PeerInfo);
    /* no reference is left: nobody takes or keeps a spare block now */
    for (OpcUa_Void*& slot : secureChannelPrivateOf(pChannel)->spareStreams) {
        OpcUa_Memory_Free(OpcUa_SpareSlot_Take(&slot));
    }
    OpcUa_Memory_Free(pChannel->TransportData);
    pChannel->TransportData = OpcUa_Null;
    OpcUa_ByteString_Clear(&pChannel->ClientCertificate);
    OpcUa_ByteString_Clear(&pChannel->ServerCertificate);
    OpcUa_SecureChannel_DeleteKeyset(&pChannel->CurrentReceivingKeyset);
    OpcUa_SecureChannel_DeleteKeyset(&pChannel->CurrentSendingKeyset);
    OpcUa_SecureChannel_DeleteKeyset(&pChannel->PreviousReceivingKeyset);
    OpcUa_SecureChannel_DeleteKeyset(&pChannel->PreviousSendingKeyset);
    if (pChannel->PreviousCryptoProvider == pChannel->CurrentCryptoProvider) {
        pChannel->PreviousCryptoProvider = OpcUa_Null;
    }
    OpcUa_SecureChannel_DeleteCryptoProvider(&pChannel->CurrentCryptoProvider);
    OpcUa_SecureChannel_DeleteCryptoProvider(&pChannel->PreviousCryptoProvider);
    if (pChannel->PendingInputStream != OpcUa_Null) {
        OpcUa_Stream_Close(pChannel->PendingInputStream);
        OpcUa_Stream_Delete(&pChannel->PendingInputStream);
        pChannel->PendingInputStream = OpcUa_Null;
    }
    freeQueuedOutput(pChannel);
    /* what it had queued left the account with the queue */
    OpcUa_PeerQueue_Release(&pChannel->PeerQueue);
    OpcUa_Mutex_Delete(&pChannel->Mutex);
    OpcUa_Mutex_Delete(&pChannel->WriteMutex);
    return OpcUa_Good;
}

OpcUa_Void OpcUa_TcpSecureChannel_Delete(OpcUa_SecureChannel** ppChannel)
{
    if (ppChannel == OpcUa_Null || *ppChannel == OpcUa_Null) {
        return;
    }
    OpcUa_TcpSecureChannel_Clear(*ppChannel);
    OpcUa_Memory_Free(*ppChannel);
    *ppChannel = OpcUa_Null;
}

OPCUA_END_EXTERN_C
