/* Secure channel records: token issue and lifetimes, Open and Renew with the
 * token switch-over, sequence numbers and the channel key derivation. */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include "opcua_securechannel_shared.h"
#include "opcua_utilities.h"
#include "stack/securechannel/secure_pair.h"
#include "utils/log_capture.h"

namespace securechannel_test {

namespace {

using namespace SecureTest;

// Tests a secure channel at two levels. A bare channel from ChannelHolder is opened by hand with
// mode None placeholder keys, so that ids, ticks and sequence numbers can be set directly; a
// ChannelPair has a client and a server with policy keys, and the client's captured chunks are fed
// to the server. In both, Open installs a first token, Renew makes it the previous one beside a
// new current one, and GetSecuritySet finds the keys by token id. Each successful lookup is
// followed by a ReleaseSecuritySet with the same id. The last tests leave the token cycle and
// check key derivation against an HMAC computation written here.
class SecureChannelTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this is constructed before the test
    // body and destroyed after the body's own channels, providers and keys are gone.
    StackScope stack;
};

// Owns one channel for a scope, so that a failed ASSERT, which returns from the test early, still
// deletes it. Keep one holder per channel: a copy would delete the same channel again.
struct ChannelHolder {
    OpcUa_SecureChannel* channel = nullptr;
    // ASSERT macros return from the function and so cannot be used in a constructor; after a
    // failed create the test goes on, with the failure recorded.
    ChannelHolder() { EXPECT_EQ(OpcUa_TcpSecureChannel_Create(&channel), OpcUa_Good); }
    ~ChannelHolder() { OpcUa_TcpSecureChannel_Delete(&channel); }
};

/* Placeholder key sets of mode None, freshly allocated. */
void noneKeysets(OpcUa_SecurityKeyset** a, OpcUa_SecurityKeyset** b)
{
    // Mode None needs neither a provider nor nonces, hence the nulls. The caller gets both sets
    // and normally passes them on to Open or Renew, which take them over. A failing ASSERT leaves
    // only this helper, not the test that called it.
    ASSERT_EQ(OpcUa_SecureChannel_DeriveKeys(OpcUa_SecureChannel_Mode_None, nullptr, nullptr, nullptr, a, b),
              OpcUa_Good);
}

// Builds a token by hand instead of having the channel issue one, so that a test can choose an id
// that does not fit the channel. The token is initialized first so that the fields not set here
// have defined values.
OpcUa_ChannelSecurityToken tokenOf(OpcUa_UInt32 channelId, OpcUa_UInt32 tokenId)
{
    OpcUa_ChannelSecurityToken token;
    OpcUa_ChannelSecurityToken_Initialize(&token);
    token.ChannelId = channelId;
    token.TokenId = tokenId;
    // Ten minutes in milliseconds, the shortest lifetime the channel grants; the ageing test below
    // counts with it.
    token.RevisedLifetime = 600000;
    return token;
}

TEST_F(SecureChannelTest, NewChannelHasTheInitialValues)
{
    ChannelHolder h;
    OpcUa_SecureChannel* c = h.channel;
    EXPECT_EQ(c->SecureChannelId, 0u);
    // The highest number stands for nothing received yet. It lets the wrap rule admit the first
    // chunk too: after 0xFFFFFFFF any number from 0 to 1023 is accepted.
    EXPECT_EQ(c->LastReceivedSequenceNumber, 0xFFFFFFFFu);
    // The counter is raised before it is handed out, so the first number sent is 1.
    EXPECT_EQ(c->LastSentSequenceNumber, 0u);
    EXPECT_EQ(c->State, 0u);
    // In the OPC UA enumeration 1 is the mode None, while 0 is Invalid.
    EXPECT_EQ(c->MessageSecurityMode, 1u);
    // Ids start at 1, which leaves 0 free as an id that no issued token has.
    EXPECT_EQ(c->NextTokenId, 1u);
    EXPECT_FALSE(OpcUa_SecureChannel_IsOpen(c));
    EXPECT_FALSE(OpcUa_SecureChannel_IsOpen(nullptr));
}

TEST_F(SecureChannelTest, LifetimesAreRevisedIntoTheAllowedRange)
{
    // The request is clamped to 600000 to 3600000 ms. Each bound is tried exactly and one step
    // outside it: 599999 rises to 600000 and 3600001 falls to 3600000. The last row catches a
    // signed comparison, which would take 0xFFFFFFFF for -1 and give the minimum instead of the
    // maximum.
    const struct {
        OpcUa_UInt32 requested, revised;
    } cases[] = {{0, 600000},        {599999, 600000},   {600000, 600000},   {1800000, 1800000},
                 {3600000, 3600000}, {3600001, 3600000}, {5000000, 3600000}, {0xFFFFFFFFu, 3600000}};
    ChannelHolder h;
    for (const auto& c : cases) {
        OpcUa_ChannelSecurityToken* token = nullptr;
        ASSERT_EQ(OpcUa_SecureChannel_GenerateSecurityToken(h.channel, c.requested, &token), OpcUa_Good);
        EXPECT_EQ(token->RevisedLifetime, c.revised) << c.requested;
        // A generated token belongs to the caller, who frees it.
        OpcUa_Memory_Free(token);
    }
}

TEST_F(SecureChannelTest, TokenIdsRunPerChannelAcrossGenerateAndRenew)
{
    ChannelHolder h;
    ChannelHolder other;
    // The channel's own id is 42 while the token to renew says 99, so that the ids of the results
    // show which of the two each call used.
    h.channel->SecureChannelId = 42;
    OpcUa_ChannelSecurityToken* first = nullptr;
    OpcUa_ChannelSecurityToken* second = nullptr;
    OpcUa_ChannelSecurityToken* third = nullptr;
    OpcUa_ChannelSecurityToken* elsewhere = nullptr;
    // Generate and Renew draw from one counter in the channel: the calls on h give 1, 2 and 3 in
    // turn. The second channel has its own counter and starts at 1 again.
    ASSERT_EQ(OpcUa_SecureChannel_GenerateSecurityToken(h.channel, 0, &first), OpcUa_Good);
    OpcUa_ChannelSecurityToken existing = tokenOf(99, 1);
    ASSERT_EQ(OpcUa_SecureChannel_RenewSecurityToken(h.channel, &existing, 0, &second), OpcUa_Good);
    ASSERT_EQ(OpcUa_SecureChannel_GenerateSecurityToken(h.channel, 0, &third), OpcUa_Good);
    ASSERT_EQ(OpcUa_SecureChannel_GenerateSecurityToken(other.channel, 0, &elsewhere), OpcUa_Good);
    EXPECT_EQ(first->TokenId, 1u);
    EXPECT_EQ(second->TokenId, 2u);
    EXPECT_EQ(third->TokenId, 3u);
    EXPECT_EQ(elsewhere->TokenId, 1u);
    EXPECT_EQ(first->ChannelId, 42u);
    EXPECT_EQ(second->ChannelId, 99u); /* renewal keeps the existing token's channel */
    // The time counts units of 100 ns from 1601, so the high word grows by one about every seven
    // minutes; it is zero only if the creation time was never filled in.
    EXPECT_NE(first->CreatedAt.dwHighDateTime, 0u);
    for (OpcUa_ChannelSecurityToken* t : {first, second, third, elsewhere}) {
        OpcUa_Memory_Free(t);
    }
    EXPECT_EQ(OpcUa_SecureChannel_RenewSecurityToken(h.channel, nullptr, 0, &first), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_SecureChannel_GenerateSecurityToken(nullptr, 0, &first), OpcUa_BadInvalidArgument);
}

TEST_F(SecureChannelTest, OpenAndRenewRefuseForeignChannelsAndFreeTheOfferedKeysets)
{
    /* LeakSanitizer proves the refused key sets are freed. */
    ChannelHolder h;
    h.channel->SecureChannelId = 5;
    // Two ints give two distinct addresses to pass as connections. The channel remembers the one
    // it was opened on, and a Renew that names the other is refused.
    int connection = 0;
    int otherConnection = 0;
    OpcUa_CryptoProvider* provider = makeProvider(OpcUa_SecurityPolicy_None);
    OpcUa_SecurityKeyset *a = nullptr, *b = nullptr;

    // The sets of a refused call are gone, so each attempt below needs a new pair; passing an old
    // one again would use freed memory.
    noneKeysets(&a, &b);
    // The token names channel 6 and the channel is 5. Only the key sets are consumed by the
    // refusal: the provider stays with the caller and is used again for the Open that succeeds.
    EXPECT_EQ(h.channel->Open(h.channel, &connection, 1, nullptr, nullptr, a, tokenOf(6, 1), b, provider),
              OpcUa_BadSecureChannelIdInvalid);
    EXPECT_FALSE(OpcUa_SecureChannel_IsOpen(h.channel));

    noneKeysets(&a, &b);
    ASSERT_EQ(h.channel->Open(h.channel, &connection, 1, nullptr, nullptr, a, tokenOf(5, 1), b, provider), OpcUa_Good);
    EXPECT_TRUE(OpcUa_SecureChannel_IsOpen(h.channel));

    OpcUa_CryptoProvider* renewed = makeProvider(OpcUa_SecurityPolicy_None);
    noneKeysets(&a, &b);
    // Here the token fits and only the connection differs; in the next attempt the connection fits
    // and only the token's channel differs. Each check is thus seen to refuse by itself.
    EXPECT_EQ(h.channel->Renew(h.channel, &otherConnection, 1, nullptr, nullptr, a, tokenOf(5, 2), b, renewed),
              OpcUa_BadSecureChannelIdInvalid);
    noneKeysets(&a, &b);
    EXPECT_EQ(h.channel->Renew(h.channel, &connection, 1, nullptr, nullptr, a, tokenOf(4, 2), b, renewed),
              OpcUa_BadSecureChannelIdInvalid);
    // A refused Renew changes nothing: the token from the Open is still the current one.
    EXPECT_EQ(h.channel->CurrentToken.TokenId, 1u);
    // No Renew took this provider over, so the test deletes it. The one given to the successful
    // Open is left to the channel.
    OpcUa_SecureChannel_DeleteCryptoProvider(&renewed);

    EXPECT_EQ(OpcUa_SecureChannel_Close(h.channel), OpcUa_Good);
    EXPECT_FALSE(OpcUa_SecureChannel_IsOpen(h.channel));
    EXPECT_EQ(
        OpcUa_SecureChannel_Open(nullptr, &connection, 1, nullptr, nullptr, nullptr, tokenOf(5, 1), nullptr, provider),
        OpcUa_BadInvalidArgument);
}

/* What a channel keeps of the certificates it was opened and renewed with:
 * the client's always (a renewal must come with the same one), the server's
 * only under security, where messages carry and are checked against it. */
TEST_F(SecureChannelTest, TheServerCertificateIsKeptOnlyUnderSecurity)
{
    // The two certificates differ in length and content, so a channel that mixed them up would
    // fail the checks. Their bytes need not be a real certificate, as they are only stored and
    // compared here.
    OpcUa_Byte clientBytes[] = {1, 2, 3};
    OpcUa_Byte serverBytes[] = {4, 5, 6, 7};
    OpcUa_ByteString clientCertificate{3, clientBytes};
    OpcUa_ByteString serverCertificate{4, serverBytes};
    const struct {
        OpcUa_UInt32 mode;
        // The length expected, with -1 for a certificate that is not kept. The check below turns
        // any length that is not positive into -1, so an empty string and a null one count the
        // same.
        OpcUa_Int32 serverKept;
    } cases[] = {{OpcUa_SecureChannel_Mode_None, -1},
                 {OpcUa_SecureChannel_Mode_Sign, 4},
                 {OpcUa_SecureChannel_Mode_SignAndEncrypt, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ChannelHolder h;
        h.channel->SecureChannelId = 5;
        int connection = 0;
        OpcUa_SecurityKeyset *a = nullptr, *b = nullptr;
        // Placeholder keys do for the secured modes as well, because no message is sent: only what
        // the channel stores is looked at.
        noneKeysets(&a, &b);
        ASSERT_EQ(h.channel->Open(h.channel, &connection, c.mode, &clientCertificate, &serverCertificate, a,
                                  tokenOf(5, 1), b, makeProvider(OpcUa_SecurityPolicy_None)),
                  OpcUa_Good);
        // The same checks run twice: the first round looks at the state after the Open and then
        // renews, the second looks at the state after the Renew. That shows a renewal neither
        // loses the certificates nor starts to keep the server's under None.
        for (int step = 0; step < 2; ++step) {
            ASSERT_EQ(h.channel->ClientCertificate.Length, 3);
            EXPECT_NE(h.channel->ClientCertificate.Data, clientBytes) << "a copy, not the caller's bytes";
            EXPECT_EQ(memcmp(h.channel->ClientCertificate.Data, clientBytes, 3), 0);
            EXPECT_EQ(h.channel->ServerCertificate.Length > 0 ? h.channel->ServerCertificate.Length : -1,
                      c.serverKept);
            if (c.serverKept > 0) {
                EXPECT_EQ(memcmp(h.channel->ServerCertificate.Data, serverBytes, 4), 0);
            }
            if (step == 0) {
                noneKeysets(&a, &b);
                ASSERT_EQ(h.channel->Renew(h.channel, &connection, c.mode, &clientCertificate, &serverCertificate, a,
                                           tokenOf(5, 2), b, makeProvider(OpcUa_SecurityPolicy_None)),
                          OpcUa_Good);
            }
        }
    }
}

TEST_F(SecureChannelTest, AfterRenewBothTokensAreKnownAndSendingSwitchesOnFirstUseOfTheNewOne)
{
    ChannelPair pair(OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecureChannel_Mode_SignAndEncrypt);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    OpcUa_SecureChannel* c = pair.server;
    // Noted before the renewal, because afterwards CurrentSendingKeyset names the new token's keys
    // and the old ones could not be recognized.
    OpcUa_SecurityKeyset* firstSending = c->CurrentSendingKeyset;
    ASSERT_EQ(pair.renew(OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecureChannel_Mode_SignAndEncrypt, 9), OpcUa_Good);
    EXPECT_EQ(c->CurrentToken.TokenId, 2u);
    EXPECT_EQ(c->PreviousToken.TokenId, 1u);

    OpcUa_UInt32 tokenId = 0;
    OpcUa_SecurityKeyset* sending = nullptr;
    // Token 2 is already current, yet the server still sends under token 1: until a chunk under
    // token 2 has come, it has no sign that the client holds the new keys.
    ASSERT_EQ(c->GetCurrentSecuritySet(c, &tokenId, nullptr, &sending, nullptr), OpcUa_Good);
    c->ReleaseSecuritySet(c, tokenId);
    EXPECT_EQ(tokenId, 1u);
    EXPECT_EQ(sending, firstSending);

    OpcUa_SecurityKeyset* receiving = nullptr;
    // This is the lookup a received chunk causes. Token 1 must still be found, because the
    // client's chunks may have been secured before it learned of the renewal.
    ASSERT_EQ(c->GetSecuritySet(c, 1, &receiving, nullptr, nullptr), OpcUa_Good);
    c->ReleaseSecuritySet(c, 1);
    EXPECT_EQ(receiving, c->PreviousReceivingKeyset);
    ASSERT_EQ(c->GetCurrentSecuritySet(c, &tokenId, nullptr, nullptr, nullptr), OpcUa_Good);
    c->ReleaseSecuritySet(c, tokenId);
    EXPECT_EQ(tokenId, 1u) << "the previous token's use must not switch";

    // The first lookup of token 2 counts as the client's first use of it, and the server's sending
    // moves to token 2 with it. The order matters: the checks of token 1 above had to come before
    // this call.
    ASSERT_EQ(c->GetSecuritySet(c, 2, &receiving, nullptr, nullptr), OpcUa_Good);
    c->ReleaseSecuritySet(c, 2);
    EXPECT_EQ(receiving, c->CurrentReceivingKeyset);
    ASSERT_EQ(c->GetCurrentSecuritySet(c, &tokenId, nullptr, &sending, nullptr), OpcUa_Good);
    c->ReleaseSecuritySet(c, tokenId);
    EXPECT_EQ(tokenId, 2u);
    EXPECT_EQ(sending, c->CurrentSendingKeyset);

    // The channel knows tokens 1 and 2 at this point; 3 is the id that would be issued next and
    // must not be accepted ahead of its renewal.
    for (OpcUa_UInt32 unknown : {0u, 3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(c->GetSecuritySet(c, unknown, &receiving, nullptr, nullptr), OpcUa_BadSecureChannelTokenUnknown)
            << unknown;
    }
    /* A second renewal drops token 1 and its keys. */
    ASSERT_EQ(pair.renew(OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecureChannel_Mode_SignAndEncrypt, 17), OpcUa_Good);
    EXPECT_EQ(c->GetSecuritySet(c, 1, &receiving, nullptr, nullptr), OpcUa_BadSecureChannelTokenUnknown);
    // After the second renewal token 3 is current and token 2 previous. Token 2 is still accepted,
    // since nothing has yet arrived under token 3.
    ASSERT_EQ(c->GetSecuritySet(c, 2, &receiving, nullptr, nullptr), OpcUa_Good);
    c->ReleaseSecuritySet(c, 2);
}

/* The token a client's next chunk goes out under: the previous one (as a
 * client that keeps the old keys) or the current one. */
void sendUnder(OpcUa_SecureChannel* client, bool current)
{
    OpcUa_SecureChannel_SetCurrentTokenActive(client, current ? OpcUa_True : OpcUa_False);
}

OpcUa_UInt32 tokenOfChunk(const Bytes& chunk)
{
    // A MSG chunk starts with three bytes of type, one of chunk kind, four of size and four of
    // channel id, so the token id is at offset 12. An OPN chunk has its security policy there
    // instead.
    return getUInt32(chunk, 12);
}

/* After a renewal the server takes chunks under the previous token only until
 * one under the new token arrived: a client must not go back to the old keys,
 * which would otherwise stay good for the channel's whole life. Each step is
 * a whole message from the client, received as the owners receive it. */
TEST_F(SecureChannelTest, APreviousTokenIsRefusedOnceAChunkUnderTheNewOneArrived)
{
    enum Action { Renew, Previous, Current };
    struct Step {
        Action action;
        // A Renew step sends no chunk, so its token of 0 is never looked at.
        OpcUa_UInt32 token; /* the chunk's token id */
        OpcUa_StatusCode expected;
    };
    // The last case shows that the refusal belongs to a token and not to the channel. Token 2 is
    // used as the current one, becomes the previous one in the second renewal and is still
    // accepted, until a chunk under token 3 arrives.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"the old token before the new one is used",
         {{Renew, 0, OpcUa_Good}, {Previous, 1, OpcUa_Good}, {Previous, 1, OpcUa_Good}, {Current, 2, OpcUa_Good}}},
        {"the old token after the new one",
         {{Renew, 0, OpcUa_Good},
          {Previous, 1, OpcUa_Good},
          {Current, 2, OpcUa_Good},
          {Previous, 1, OpcUa_BadSecureChannelTokenUnknown}}},
        {"the new token at once, then the old one",
         {{Renew, 0, OpcUa_Good}, {Current, 2, OpcUa_Good}, {Previous, 1, OpcUa_BadSecureChannelTokenUnknown}}},
        {"the next renewal makes the then current token usable as the previous one",
         {{Renew, 0, OpcUa_Good},
          {Current, 2, OpcUa_Good},
          {Renew, 0, OpcUa_Good},
          {Previous, 2, OpcUa_Good},
          {Current, 3, OpcUa_Good},
          {Previous, 2, OpcUa_BadSecureChannelTokenUnknown}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelPair pair(OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecureChannel_Mode_SignAndEncrypt);
        ASSERT_EQ(pair.status(), OpcUa_Good);
        OpcUa_Byte seed = 9;
        OpcUa_UInt32 requestId = 1;
        for (const Step& step : c.steps) {
            if (step.action == Renew) {
                // The value is raised before it is passed, so the renewals of one pair get 17 and
                // then 25, never the same one twice.
                ASSERT_EQ(pair.renew(OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecureChannel_Mode_SignAndEncrypt,
                                     seed += 8),
                          OpcUa_Good);
                continue;
            }
            sendUnder(pair.client, step.action == Current);
            // A body of 100 bytes fits well within a chunk of 8192, so that each step is exactly
            // one chunk with one token id.
            CaptureTransport transport(8192);
            ASSERT_EQ(sendMessage(pair.client, transport, Bytes(100, 0x5A), requestId++), OpcUa_Good);
            ASSERT_EQ(transport.chunks.size(), 1u);
            // Confirms that the client really used the intended token, so that a wrong result
            // below can be put down to the server.
            ASSERT_EQ(tokenOfChunk(transport.chunks[0]), step.token);
            OpcUa_Stream* message = nullptr;
            EXPECT_EQ(receiveChunk(pair.server, transport.chunks[0], &message), step.expected) << step.token;
            if (step.expected == OpcUa_Good) {
                EXPECT_EQ(readAll(message), Bytes(100, 0x5A));
            }
            OpcUa_Stream_Delete(&message);
        }
        /* the current token stays good (the refused chunk's sequence number
         * was never taken: the owner closes the channel) */
        const OpcUa_UInt32 current = pair.server->CurrentToken.TokenId;
        ASSERT_EQ(pair.server->GetSecuritySet(pair.server, current, nullptr, nullptr, nullptr), OpcUa_Good);
        pair.server->ReleaseSecuritySet(pair.server, current);
    }
}

/* A message of several chunks whose first chunks went out under the old
 * token and whose later ones under the new (the sender switched while
 * writing it) is whole and good: each chunk is checked with the keys it
 * names. One that switches back to the old token within the message is
 * refused at its first old chunk. */
TEST_F(SecureChannelTest, AMessageMayMoveFromTheOldTokenToTheNewOneButNotBack)
{
    const struct {
        const char* name;
        // Whether the message starts under the current token, 2, or the previous one, 1; it is
        // always finished under the other.
        bool firstCurrent;
        OpcUa_StatusCode lastChunk;
    } cases[] = {
        {"old, then new", false, OpcUa_Good},
        {"new, then old", true, OpcUa_BadSecureChannelTokenUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelPair pair(OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecureChannel_Mode_SignAndEncrypt);
        ASSERT_EQ(pair.status(), OpcUa_Good);
        ASSERT_EQ(pair.renew(OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecureChannel_Mode_SignAndEncrypt, 9),
                  OpcUa_Good);
        Bytes body(20000);
        for (size_t i = 0; i < body.size(); ++i) {
            // The pattern runs through all 256 byte values before it repeats, so lost or swapped
            // parts of the body would show in the comparison.
            body[i] = static_cast<OpcUa_Byte>(i * 7);
        }
        // The first write overflows one chunk, so at least one goes out before the token is
        // switched. The other 8000 bytes are written after the switch.
        const size_t half = 12000; /* more than one chunk of 8192 bytes */
        CaptureTransport transport(8192);
        OpcUa_OutputStream* out = nullptr;
        ASSERT_EQ(OpcUa_SecureStream_CreateOutput(transport.stream(), OpcUa_SecureStream_MessageType_Msg, 1,
                                                  pair.client, &out),
                  OpcUa_Good);
        sendUnder(pair.client, c.firstCurrent);
        ASSERT_EQ(OpcUa_Stream_Write(out, body.data(), static_cast<OpcUa_UInt32>(half)), OpcUa_Good);
        sendUnder(pair.client, !c.firstCurrent);
        ASSERT_EQ(OpcUa_Stream_Write(out, body.data() + half, static_cast<OpcUa_UInt32>(body.size() - half)),
                  OpcUa_Good);
        ASSERT_EQ(OpcUa_Stream_Close(out), OpcUa_Good);
        OpcUa_Stream_Delete(&out);
        // 20000 bytes are more than two chunks of 8192 can hold, so there are at least three.
        ASSERT_GE(transport.chunks.size(), 3u);
        const OpcUa_UInt32 first = c.firstCurrent ? 2u : 1u;
        EXPECT_EQ(tokenOfChunk(transport.chunks.front()), first);
        // The ids are 1 and 2, so 3 minus one of them gives the other.
        EXPECT_EQ(tokenOfChunk(transport.chunks.back()), 3u - first);
        OpcUa_Stream* message = nullptr;
        OpcUa_StatusCode status = OpcUa_Good;
        // The loop ends at the first refusal and status keeps its code. For new, then old, that is
        // the first chunk under token 1; for old, then new, all chunks pass and the status stays
        // Good.
        for (size_t i = 0; i < transport.chunks.size() && status == OpcUa_Good; ++i) {
            status = receiveChunk(pair.server, transport.chunks[i], &message);
            if (tokenOfChunk(transport.chunks[i]) == first) {
                EXPECT_EQ(status, OpcUa_Good) << i;
            }
        }
        EXPECT_EQ(status, c.lastChunk);
        if (c.lastChunk == OpcUa_Good) {
            EXPECT_EQ(readAll(message), body);
        }
        OpcUa_Stream_Delete(&message);
    }
}

/* Independently of its replacement, the previous token secures nothing once
 * its own lifetime and the quarter of grace the channel gives (as for its own
 * expiry) ran out, counted on the tick clock from the Open or Renew that made
 * it current: here 600000 ms and 150000 ms, although the token that replaced
 * it lives longer. The owner's periodic check tells the tick. */
TEST_F(SecureChannelTest, APreviousTokenIsRefusedOnceItsLifetimeAndGraceRanOut)
{
    // The limit is 600000 plus a quarter of it, 150000, which makes 750000. The row of -1 gives a
    // tick before the Open: in unsigned arithmetic the time elapsed would be 0xFFFFFFFF, which
    // must not be taken for a very long time.
    const struct {
        const char* name;
        OpcUa_Int64 afterOpen; /* the check's tick from the Open */
        bool refused;
    } cases[] = {
        {"a tick read before the renewal", -1, false},
        {"just before the lifetime and grace end", 749999, false},
        {"when they end", 750000, true},
        {"long after", 3000000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelHolder h;
        h.channel->SecureChannelId = 5;
        int connection = 0;
        OpcUa_SecurityKeyset *a = nullptr, *b = nullptr;
        noneKeysets(&a, &b);
        OpcUa_ChannelSecurityToken first = tokenOf(5, 1);
        first.RevisedLifetime = 600000;
        /* the Open's tick lies between these two */
        const OpcUa_UInt32 before = OpcUa_GetTickCount();
        ASSERT_EQ(h.channel->Open(h.channel, &connection, 1, nullptr, nullptr, a, first, b,
                                  makeProvider(OpcUa_SecurityPolicy_None)),
                  OpcUa_Good);
        const OpcUa_UInt32 after = OpcUa_GetTickCount();
        OpcUa_ChannelSecurityToken second = tokenOf(5, 2);
        second.RevisedLifetime = 3600000;
        noneKeysets(&a, &b);
        ASSERT_EQ(h.channel->Renew(h.channel, &connection, 1, nullptr, nullptr, a, second, b,
                                   makeProvider(OpcUa_SecurityPolicy_None)),
                  OpcUa_Good);
        /* early ticks are counted from the earliest, late ones from the
         * latest the Open may have read */
        const OpcUa_UInt32 now = c.refused ? after + static_cast<OpcUa_UInt32>(c.afterOpen)
                                           : before + static_cast<OpcUa_UInt32>(c.afterOpen);
        // The result tells whether this call retired the previous token.
        EXPECT_EQ(OpcUa_TcpSecureChannel_AgePreviousToken(h.channel, now), c.refused ? OpcUa_True : OpcUa_False);
        EXPECT_EQ(h.channel->GetSecuritySet(h.channel, 1, nullptr, nullptr, nullptr),
                  c.refused ? OpcUa_BadSecureChannelTokenUnknown : OpcUa_Good);
        if (!c.refused) {
            h.channel->ReleaseSecuritySet(h.channel, 1);
        } else {
            /* once retired, a later tick that wrapped around revives nothing */
            OpcUa_TcpSecureChannel_AgePreviousToken(h.channel, now + 0x80000000u);
            EXPECT_EQ(h.channel->GetSecuritySet(h.channel, 1, nullptr, nullptr, nullptr),
                      OpcUa_BadSecureChannelTokenUnknown);
        }
        ASSERT_EQ(h.channel->GetSecuritySet(h.channel, 2, nullptr, nullptr, nullptr), OpcUa_Good)
            << "the current token stays good";
        h.channel->ReleaseSecuritySet(h.channel, 2);
        /* the token renewed next is counted with its own, longer lifetime */
        noneKeysets(&a, &b);
        ASSERT_EQ(h.channel->Renew(h.channel, &connection, 1, nullptr, nullptr, a, tokenOf(5, 3), b,
                                   makeProvider(OpcUa_SecurityPolicy_None)),
                  OpcUa_Good);
        // Token 2 is now the previous one and was given 3600000 ms, so it ends after 4500000. The
        // tick is 1000 ms short of that, to allow for the time passed since its Renew. Counted
        // with token 1's lifetime it would be long over.
        EXPECT_EQ(OpcUa_TcpSecureChannel_AgePreviousToken(h.channel, OpcUa_GetTickCount() + 4499000u), OpcUa_False);
        ASSERT_EQ(h.channel->GetSecuritySet(h.channel, 2, nullptr, nullptr, nullptr), OpcUa_Good);
        h.channel->ReleaseSecuritySet(h.channel, 2);
    }
}

/* The refusal names the channel, the refused token and the current one, and
 * is told once per channel however often the peer tries. */
TEST_F(SecureChannelTest, ARetiredPreviousTokenIsLoggedOncePerChannel)
{
    LogCapture capture;
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Stack, NaltoUtil::TraceLevel::All);
    // 31 is the channel id, which the log text is expected to name below.
    ChannelPair pair(OpcUa_SecurityPolicy_None, OpcUa_SecureChannel_Mode_None, 31);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    ASSERT_EQ(pair.renew(OpcUa_SecurityPolicy_None, OpcUa_SecureChannel_Mode_None, 9), OpcUa_Good);
    OpcUa_SecureChannel* c = pair.server;
    // Using token 2 is what retires token 1. Without this lookup the three attempts below would
    // succeed and nothing would be logged.
    ASSERT_EQ(c->GetSecuritySet(c, 2, nullptr, nullptr, nullptr), OpcUa_Good);
    c->ReleaseSecuritySet(c, 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c->GetSecuritySet(c, 1, nullptr, nullptr, nullptr), OpcUa_BadSecureChannelTokenUnknown);
    }
    int told = 0;
    for (const CapturedRecord& record : capture.records()) {
        // Other records of the stack may be captured as well, so only those with this text are
        // counted.
        if (record.message.find("previous security token") != std::string::npos) {
            ++told;
            EXPECT_EQ(record.level, NaltoUtil::TraceLevel::Error);
            EXPECT_NE(record.message.find("secure channel 31"), std::string::npos) << record.message;
            EXPECT_NE(record.message.find("token 1 refused"), std::string::npos) << record.message;
            EXPECT_NE(record.message.find("current token is 2"), std::string::npos) << record.message;
        }
    }
    EXPECT_EQ(told, 1);
}

TEST_F(SecureChannelTest, TokenIdZeroNeverNamesKeys)
{
    ChannelHolder h;
    // The channel was never opened and so has no token in force. An id of 0 must not match an
    // empty token entry by chance.
    EXPECT_EQ(h.channel->GetSecuritySet(h.channel, 0, nullptr, nullptr, nullptr), OpcUa_BadSecureChannelTokenUnknown);
}

TEST_F(SecureChannelTest, SequenceNumbersFollowTheWrapRule)
{
    struct Step {
        OpcUa_UInt32 number;
        OpcUa_StatusCode expected;
    };
    // A number is good if it is one above the last, or if it is below 1024 and the last was at
    // least 0xFFFFFC00, which is 1024 below the end of the range. So 17 may follow 0xFFFFFC00 but
    // not 0xFFFFFBFF. A new channel's 0xFFFFFFFF falls under the same rule, which is why 1023 is a
    // good first number and 1024 is not.
    const struct {
        const char* name;
        OpcUa_UInt32 last;
        std::vector<Step> steps;
    } cases[] = {
        {"first of a channel is 0", 0xFFFFFFFFu, {{0, OpcUa_Good}, {1, OpcUa_Good}}},
        {"first of a channel is 1023", 0xFFFFFFFFu, {{1023, OpcUa_Good}}},
        {"first of a channel is 1024", 0xFFFFFFFFu, {{1024, OpcUa_BadSequenceNumberInvalid}}},
        {"next after 5", 5, {{6, OpcUa_Good}}},
        {"replay, skip and restart after 5",
         5,
         {{5, OpcUa_BadSequenceNumberInvalid},
          {7, OpcUa_BadSequenceNumberInvalid},
          {0, OpcUa_BadSequenceNumberInvalid},
          {6, OpcUa_Good}}},
        {"next after 0xFFFFFC00", 0xFFFFFC00u, {{0xFFFFFC01u, OpcUa_Good}}},
        {"wrap after 0xFFFFFC00", 0xFFFFFC00u, {{17, OpcUa_Good}, {18, OpcUa_Good}}},
        {"no wrap before 0xFFFFFC00", 0xFFFFFBFFu, {{17, OpcUa_BadSequenceNumberInvalid}}},
        {"wrap beyond 1023", 0xFFFFFFF0u, {{1024, OpcUa_BadSequenceNumberInvalid}}},
        {"0 follows 0xFFFFFFFF", 0xFFFFFFFEu, {{0xFFFFFFFFu, OpcUa_Good}, {0, OpcUa_Good}}},
    };
    for (const auto& c : cases) {
        ChannelHolder h;
        h.channel->LastReceivedSequenceNumber = c.last;
        for (const Step& step : c.steps) {
            const OpcUa_UInt32 before = h.channel->LastReceivedSequenceNumber;
            EXPECT_EQ(h.channel->CheckSequenceNumber(h.channel, step.number), step.expected)
                << c.name << ": " << step.number;
            // Only an accepted number is stored. That is why 6 still passes after 5, 7 and 0 were
            // refused: the last one is still 5.
            EXPECT_EQ(h.channel->LastReceivedSequenceNumber, step.expected == OpcUa_Good ? step.number : before)
                << c.name;
        }
    }
}

TEST_F(SecureChannelTest, SentSequenceNumbersStartAtOneAndWrapToZero)
{
    ChannelHolder h;
    EXPECT_EQ(h.channel->GetSequenceNumber(h.channel), 1u);
    EXPECT_EQ(h.channel->GetSequenceNumber(h.channel), 2u);
    // Set two steps before the wrap, so that the next calls give 0xFFFFFFFF and then 0, a step the
    // receiving rule accepts.
    h.channel->LastSentSequenceNumber = 0xFFFFFFFEu;
    EXPECT_EQ(h.channel->GetSequenceNumber(h.channel), 0xFFFFFFFFu);
    EXPECT_EQ(h.channel->GetSequenceNumber(h.channel), 0u);
    EXPECT_EQ(OpcUa_TcpSecureChannel_GetSequenceNumber(nullptr), 0u);
}

/* TLS P_hash written here from the RFC, independent of the provider. */
Bytes pHash(const EVP_MD* md, const Bytes& secret, const Bytes& seed, size_t length)
{
    // Each round makes A(i) as the HMAC of A(i-1), beginning with the seed, and appends the HMAC
    // of A(i) followed by the seed. For 80 bytes with SHA-256 three rounds give 96, and the last
    // 16 are cut off.
    Bytes out;
    Bytes a = seed;
    unsigned int size = 0;
    unsigned char buffer[EVP_MAX_MD_SIZE];
    while (out.size() < length) {
        HMAC(md, secret.data(), static_cast<int>(secret.size()), a.data(), a.size(), buffer, &size);
        a.assign(buffer, buffer + size);
        // A copy, because a itself must go into the next round without the seed behind it.
        Bytes input = a;
        input.insert(input.end(), seed.begin(), seed.end());
        HMAC(md, secret.data(), static_cast<int>(secret.size()), input.data(), input.size(), buffer, &size);
        out.insert(out.end(), buffer, buffer + size);
    }
    out.resize(length);
    return out;
}

Bytes keyBytes(const OpcUa_Key& key)
{
    return Bytes(key.Key.Data, key.Key.Data + key.Key.Length);
}

TEST_F(SecureChannelTest, DerivedKeysMatchTheStandardPrfPerPolicy)
{
    // Key lengths in bytes per policy. With the 16 of the initialization vector they add up to 48,
    // 72 and 80 bytes of derived data.
    const struct {
        const char* policy;
        const EVP_MD* (*md)();
        size_t signing, encryption, nonce;
    } cases[] = {
        {OpcUa_SecurityPolicy_Basic128Rsa15, EVP_sha1, 16, 16, 16},
        {OpcUa_SecurityPolicy_Basic256, EVP_sha1, 24, 32, 32},
        {OpcUa_SecurityPolicy_Basic256Sha256, EVP_sha256, 32, 32, 32},
    };
    for (const auto& c : cases) {
        // Sign alone must derive the same three parts as SignAndEncrypt, the encryption key
        // included.
        for (OpcUa_UInt32 mode : {OpcUa_SecureChannel_Mode_Sign, OpcUa_SecureChannel_Mode_SignAndEncrypt}) {
            OpcUa_CryptoProvider* provider = makeProvider(c.policy);
            ASSERT_NE(provider, nullptr);
            Bytes clientNonce = fixedNonce(3, c.nonce);
            Bytes serverNonce = fixedNonce(77, c.nonce);
            OpcUa_ByteString cn = over(clientNonce), sn = over(serverNonce);
            OpcUa_SecurityKeyset *client = nullptr, *server = nullptr;
            ASSERT_EQ(OpcUa_SecureChannel_DeriveKeys(mode, provider, &cn, &sn, &client, &server), OpcUa_Good);
            const size_t total = c.signing + c.encryption + 16;
            // Each side's keys take the other side's nonce as the secret and its own as the seed.
            // The two nonces differ, so a derivation that swapped the roles would give other
            // bytes.
            const Bytes clientPrf = pHash(c.md(), serverNonce, clientNonce, total);
            const Bytes serverPrf = pHash(c.md(), clientNonce, serverNonce, total);
            for (auto [set, prf] : {std::make_pair(client, clientPrf), std::make_pair(server, serverPrf)}) {
                // The derived data is cut in a fixed order: signing key, encryption key,
                // initialization vector. For Basic256Sha256 these are bytes 0 to 31, 32 to 63 and
                // 64 to 79.
                EXPECT_EQ(keyBytes(set->SigningKey), Bytes(prf.begin(), prf.begin() + c.signing)) << c.policy;
                EXPECT_EQ(keyBytes(set->EncryptionKey),
                          Bytes(prf.begin() + c.signing, prf.begin() + c.signing + c.encryption))
                    << c.policy;
                EXPECT_EQ(keyBytes(set->InitializationVector), Bytes(prf.end() - 16, prf.end())) << c.policy;
            }
            // These sets were never given to a channel, so the test deletes them itself.
            OpcUa_SecureChannel_DeleteKeyset(&client);
            OpcUa_SecureChannel_DeleteKeyset(&server);
            OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
        }
    }
}

TEST_F(SecureChannelTest, ModeNoneGivesOneBytePlaceholdersUnderAnyPolicy)
{
    // The mode decides, not the policy: even a provider of Basic256 gives placeholders when the
    // mode is None, and the missing nonces do no harm.
    for (const char* policy : {OpcUa_SecurityPolicy_None, OpcUa_SecurityPolicy_Basic256}) {
        OpcUa_CryptoProvider* provider = makeProvider(policy);
        OpcUa_SecurityKeyset *client = nullptr, *server = nullptr;
        ASSERT_EQ(
            OpcUa_SecureChannel_DeriveKeys(OpcUa_SecureChannel_Mode_None, provider, nullptr, nullptr, &client, &server),
            OpcUa_Good);
        for (OpcUa_SecurityKeyset* set : {client, server}) {
            EXPECT_EQ(set->SigningKey.Key.Length, 1);
            EXPECT_EQ(set->EncryptionKey.Key.Length, 1);
            EXPECT_EQ(set->InitializationVector.Key.Length, 1);
            EXPECT_EQ(set->SigningKey.Type, 2u);
            EXPECT_EQ(set->EncryptionKey.Type, 2u);
            EXPECT_EQ(set->InitializationVector.Type, 1u);
        }
        OpcUa_SecureChannel_DeleteKeyset(&client);
        OpcUa_SecureChannel_DeleteKeyset(&server);
        OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
    }
}

TEST_F(SecureChannelTest, DerivationFailureHandsOutNothing)
{
    /* The None provider cannot derive: a secured mode over it fails whole. */
    OpcUa_CryptoProvider* provider = makeProvider(OpcUa_SecurityPolicy_None);
    Bytes nonce = fixedNonce(1);
    OpcUa_ByteString n = over(nonce);
    OpcUa_SecurityKeyset *client = nullptr, *server = nullptr;
    EXPECT_EQ(OpcUa_SecureChannel_DeriveKeys(OpcUa_SecureChannel_Mode_Sign, provider, &n, &n, &client, &server),
              OpcUa_BadNotSupported);
    // Both pointers are still null after the failure, so the caller has nothing to delete and no
    // half of a pair to use by mistake.
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(server, nullptr);
    // A missing provider is told apart from one that cannot derive: an invalid argument here, not
    // supported above.
    EXPECT_EQ(OpcUa_SecureChannel_DeriveKeys(OpcUa_SecureChannel_Mode_Sign, nullptr, &n, &n, &client, &server),
              OpcUa_BadInvalidArgument);
    OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
}

TEST_F(SecureChannelTest, ClearNeedsTheTransportDataOnce)
{
    // A plain pointer rather than a ChannelHolder, because the Delete and what it does to the
    // pointer are part of the test.
    OpcUa_SecureChannel* channel = nullptr;
    ASSERT_EQ(OpcUa_TcpSecureChannel_Create(&channel), OpcUa_Good);
    EXPECT_EQ(OpcUa_TcpSecureChannel_Clear(channel), OpcUa_Good);
    EXPECT_EQ(OpcUa_TcpSecureChannel_Clear(channel), OpcUa_BadInvalidArgument);
    OpcUa_ChannelSecurityToken* token = nullptr;
    // With the transport data gone, the channel can no longer issue tokens and says so with the
    // same code.
    EXPECT_EQ(channel->GenerateSecurityToken(channel, 0, &token), OpcUa_BadInvalidArgument);
    // Delete must still work on a channel that was cleared before, and it sets the caller's
    // pointer to null.
    OpcUa_TcpSecureChannel_Delete(&channel);
    EXPECT_EQ(channel, nullptr);
}

} // namespace

}  // namespace securechannel_test
