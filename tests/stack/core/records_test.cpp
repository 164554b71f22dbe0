/*
 * Checks the thin dispatch functions that sit in front of the function pointers in stream,
 * connection, listener, encoder and decoder records. Records start zeroed, so their slots are
 * empty, and calls through them must be refused or do nothing. Tests then fill slots with small
 * fakes that append their name and arguments to a shared log and return a chosen status. Comparing
 * that log with an exact list proves which calls got through, in what order and with which values.
 * The log outlives a single test, so each test that uses it clears it first.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "opcua_connection.h"
#include "opcua_decoder.h"
#include "opcua_encoder.h"
#include "opcua_listener.h"
#include "opcua_stream.h"

namespace records_test {

namespace {

/* Every fake operation records its name and answers this status. */
std::vector<std::string> g_calls;
// Differs from OpcUa_Good, so a dispatcher that returned a fixed success instead of the slot's
// answer would fail the comparison.
const OpcUa_StatusCode kAnswer = 0x002E0000u; /* a good code the dispatchers must pass on unchanged */

// Clears a record byte by byte, which leaves its function pointers null. This suits plain C
// structs only; a type with constructors or virtual functions would be damaged by it.
template <class T>
T Zeroed()
{
    T record;
    std::memset(&record, 0, sizeof(record));
    return record;
}

// Runs the same calls on a record without functions and on no record at all, and expects the same
// error from both.
TEST(StreamRecords, EmptySlotsAndNullRecordsAreCallerErrors)
{
    OpcUa_Stream input = Zeroed<OpcUa_Stream>();
    // Type is set so that the record looks like a real input stream and lacks nothing but its
    // functions.
    input.Type = OpcUa_StreamType_Input;
    OpcUa_Byte byte = 0;
    OpcUa_UInt32 value = 0;
    OpcUa_Buffer buffer = Zeroed<OpcUa_Buffer>();
    // The cast is needed because the elements of a braced list must share one type, and a bare
    // nullptr has its own.
    for (OpcUa_Stream* stream : {&input, static_cast<OpcUa_Stream*>(nullptr)})
    {
        // The remaining arguments are valid in these calls, so the error can only come from the
        // stream or its empty slot.
        EXPECT_EQ(OpcUa_Stream_Write(stream, &byte, 1), OpcUa_BadInvalidArgument);
        EXPECT_EQ(OpcUa_Stream_Read(stream, &byte, &value), OpcUa_BadInvalidArgument);
        EXPECT_EQ(OpcUa_Stream_Flush(stream, OpcUa_True), OpcUa_BadInvalidArgument);
        EXPECT_EQ(OpcUa_Stream_Close(stream), OpcUa_BadInvalidArgument);
        EXPECT_EQ(OpcUa_Stream_GetChunkLength(stream, &value), OpcUa_BadInvalidArgument);
        EXPECT_EQ(OpcUa_Stream_AttachBuffer(stream, &buffer), OpcUa_BadInvalidArgument);
        EXPECT_EQ(OpcUa_Stream_DetachBuffer(stream, &buffer), OpcUa_BadInvalidArgument);
        EXPECT_EQ(OpcUa_Stream_GetPosition(stream, &value), OpcUa_BadInvalidArgument);
        EXPECT_EQ(OpcUa_Stream_SetPosition(stream, 0), OpcUa_BadInvalidArgument);
    }
    OpcUa_Stream* pointer = &input;
    OpcUa_Stream_Delete(&pointer); /* empty slot: nothing */
    // Delete must not reset the caller's pointer by itself; that is left to the slot's function,
    // which is missing here.
    EXPECT_EQ(pointer, &input);
    pointer = nullptr;
    // Two different nulls: first a valid address holding a null pointer, then no address at all.
    // Both must return without a crash.
    OpcUa_Stream_Delete(&pointer);
    OpcUa_Stream_Delete(nullptr);
}

// Fills the slots and checks that arguments, output values and status travel through the
// dispatchers unaltered.
TEST(StreamRecords, DispatchPassesEverythingOnUnchanged)
{
    g_calls.clear();
    OpcUa_Stream stream = Zeroed<OpcUa_Stream>();
    // The fakes capture nothing, because only such lambdas convert to the plain function pointers
    // of the record. That is also why the log is at namespace scope.
    stream.Read = [](OpcUa_Stream* s, OpcUa_Byte* d, OpcUa_UInt32* n) -> OpcUa_StatusCode {
        // Logs the count before overwriting it, so the entry shows the 5 the caller passed in,
        // while the caller gets 1 back.
        g_calls.push_back("Read " + std::to_string(s->Type) + " " + std::to_string(*n));
        d[0] = 42;
        *n = 1;
        return kAnswer;
    };
    stream.Write = [](OpcUa_Stream*, OpcUa_Byte* d, OpcUa_UInt32 n) -> OpcUa_StatusCode {
        g_calls.push_back("Write " + std::to_string(d[0]) + " " + std::to_string(n));
        return kAnswer;
    };
    stream.Flush = [](OpcUa_Stream*, OpcUa_Boolean last) -> OpcUa_StatusCode {
        g_calls.push_back("Flush " + std::to_string(last));
        return kAnswer;
    };
    stream.GetChunkLength = [](OpcUa_Stream*, OpcUa_UInt32* n) -> OpcUa_StatusCode {
        g_calls.push_back("GetChunkLength");
        *n = 8192;
        return kAnswer;
    };
    stream.SetPosition = [](OpcUa_Stream*, OpcUa_UInt32 p) -> OpcUa_StatusCode {
        g_calls.push_back("SetPosition " + std::to_string(p));
        return kAnswer;
    };
    // The stream is a local variable, so there is nothing to free; clearing the pointer is enough
    // to show that the slot was reached.
    stream.Delete = [](OpcUa_Stream** pp) {
        g_calls.push_back("Delete");
        *pp = nullptr;
    };
    stream.Type = OpcUa_StreamType_Input;

    OpcUa_Byte byte = 7;
    OpcUa_UInt32 count = 5;
    EXPECT_EQ(OpcUa_Stream_Read(&stream, &byte, &count), kAnswer);
    EXPECT_EQ(byte, 42);
    EXPECT_EQ(count, 1u);
    // Forwarded although the record is marked as an input stream: the dispatcher goes by the
    // filled slot, not by the type. The byte is now 42, left there by the read, so the log says
    // Write 42 3.
    EXPECT_EQ(OpcUa_Stream_Write(&stream, &byte, 3), kAnswer);
    EXPECT_EQ(OpcUa_Stream_Flush(&stream, OpcUa_True), kAnswer);
    // The largest 32-bit value must arrive whole, so a signed or narrowed conversion on the way
    // would show in the log.
    EXPECT_EQ(OpcUa_Stream_SetPosition(&stream, 0xFFFFFFFFu), kAnswer);
    /* a null out is refused before the stream is asked */
    EXPECT_EQ(OpcUa_Stream_GetChunkLength(&stream, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Stream_GetChunkLength(&stream, &count), kAnswer);
    EXPECT_EQ(count, 8192u);
    OpcUa_Stream* pointer = &stream;
    OpcUa_Stream_Delete(&pointer);
    EXPECT_EQ(pointer, nullptr);
    // GetChunkLength appears once although it was called twice, which proves that the call with
    // the null output never reached the slot.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Read 1 5", "Write 42 3", "Flush 1", "SetPosition 4294967295",
                                                 "GetChunkLength", "Delete"}));
}

// Starts with the empty record, then fills three slots and checks what reaches them, including a
// bad status.
TEST(ConnectionRecords, DispatchAndEmptySlots)
{
    g_calls.clear();
    OpcUa_Connection connection = Zeroed<OpcUa_Connection>();
    EXPECT_EQ(OpcUa_Connection_Connect(&connection, nullptr, nullptr, 0, nullptr, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Connection_GetReceiveBufferSize(&connection, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Connection_AddToSendQueue(&connection, nullptr, 0), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Connection_CheckProtocolVersion(nullptr, 0), OpcUa_BadInvalidArgument);
    OpcUa_Connection* pointer = &connection;
    OpcUa_Connection_Delete(&pointer);
    // With no Delete function in the record, the caller's pointer stays as it was.
    EXPECT_EQ(pointer, &connection);

    connection.Connect = [](OpcUa_Connection*, OpcUa_String* url, OpcUa_ClientCredential*, OpcUa_UInt32 setting,
                            OpcUa_Connection_PfnOnNotify* callback, OpcUa_Void* data) -> OpcUa_StatusCode {
        // Reads the user data as text, so the caller has to pass a null-terminated string. The
        // callback is logged only as present or missing, since its address has no fixed value to
        // compare.
        g_calls.push_back(std::string("Connect ") + url->strContent + " " + std::to_string(setting) + " " +
                          (callback != nullptr ? "callback " : "none ") + static_cast<const char*>(data));
        return kAnswer;
    };
    connection.Disconnect = [](OpcUa_Connection*, OpcUa_Boolean notify) -> OpcUa_StatusCode {
        g_calls.push_back("Disconnect " + std::to_string(notify));
        // A bad status on purpose: the dispatcher must hand errors back as faithfully as good
        // answers.
        return OpcUa_BadDisconnect;
    };
    connection.AbortSendRequest = [](OpcUa_Connection*, OpcUa_StatusCode status, OpcUa_String* reason,
                                     OpcUa_OutputStream** stream) -> OpcUa_StatusCode {
        // Dereferences the stream argument without a check, so the test passes the address of a
        // null pointer rather than null. The reason may be null and is logged as such.
        g_calls.push_back("Abort " + std::to_string(status) + (reason == nullptr ? " no reason" : " reason") +
                          (*stream == nullptr ? " null" : " stream"));
        return kAnswer;
    };
    OpcUa_String url;
    OpcUa_String_Initialize(&url);
    OpcUa_String_AttachReadOnly(&url, "opc.tcp://localhost:4840");
    char data[] = "data";
    // Never run; it only gives Connect a callback that is not null.
    auto onNotify = [](OpcUa_Connection*, OpcUa_Void*, OpcUa_ConnectionEvent, OpcUa_InputStream**,
                       OpcUa_StatusCode) -> OpcUa_StatusCode { return OpcUa_Good; };
    EXPECT_EQ(OpcUa_Connection_Connect(&connection, &url, nullptr, 30000, onNotify, data), kAnswer);
    EXPECT_EQ(OpcUa_Connection_Disconnect(&connection, OpcUa_True), OpcUa_BadDisconnect);
    OpcUa_OutputStream* stream = nullptr;
    EXPECT_EQ(OpcUa_Connection_AbortSendRequest(&connection, OpcUa_BadTimeout, nullptr, &stream), kAnswer);
    // Status codes are logged in decimal: 2148139008 is 0x800A0000, the value of OpcUa_BadTimeout.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Connect opc.tcp://localhost:4840 30000 callback data",
                                                 "Disconnect 1", "Abort 2148139008 no reason null"}));
}

// Separates what the dispatcher checks itself from what it leaves to the listener.
TEST(ListenerRecords, OpenNeedsACallbackBeforeTheListenerIsAsked)
{
    g_calls.clear();
    OpcUa_Listener listener = Zeroed<OpcUa_Listener>();
    listener.Open = [](OpcUa_Listener*, OpcUa_String*, OpcUa_Boolean all, OpcUa_Listener_PfnOnNotify*,
                       OpcUa_Void*) -> OpcUa_StatusCode {
        g_calls.push_back("Open " + std::to_string(all));
        return kAnswer;
    };
    listener.GetPeerInfo = [](OpcUa_Listener*, OpcUa_Handle connection, OpcUa_String* peer) -> OpcUa_StatusCode {
        // The handle is opaque to the dispatcher, so the fake can read it as text. Finding conn in
        // the log proves that the caller's handle arrived.
        g_calls.push_back(std::string("GetPeerInfo ") + static_cast<const char*>(connection));
        // Returns the result of the string call instead of the shared answer, so the test expects
        // OpcUa_Good here.
        return OpcUa_String_AttachReadOnly(peer, "opc.tcp://peer");
    };
    auto onNotify = [](OpcUa_Listener*, OpcUa_Void*, OpcUa_ListenerEvent, OpcUa_Handle, OpcUa_InputStream**,
                       OpcUa_StatusCode) -> OpcUa_StatusCode { return OpcUa_Good; };
    EXPECT_EQ(OpcUa_Listener_Open(&listener, nullptr, OpcUa_True, nullptr, nullptr), OpcUa_BadInvalidArgument);
    // The slot is filled by now, so an empty log means the missing callback was caught before the
    // listener was called.
    EXPECT_TRUE(g_calls.empty());
    // The URL is null here as well, yet the call goes through: checking it is left to the
    // listener.
    EXPECT_EQ(OpcUa_Listener_Open(&listener, nullptr, OpcUa_True, onNotify, nullptr), kAnswer);
    EXPECT_EQ(OpcUa_Listener_Open(nullptr, nullptr, OpcUa_True, onNotify, nullptr), OpcUa_BadInvalidArgument);

    char connection[] = "conn";
    OpcUa_String peer;
    OpcUa_String_Initialize(&peer);
    EXPECT_EQ(OpcUa_Listener_GetPeerInfo(&listener, connection, &peer), OpcUa_Good);
    EXPECT_STREQ(peer.strContent, "opc.tcp://peer");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Open 1", "GetPeerInfo conn"}));

    /* the slots the secure and HTTPS listeners leave empty */
    OpcUa_UInt32 size = 0;
    // These slots were never filled, while Open and GetPeerInfo were. A partly filled record must
    // still give an error for each missing function instead of jumping through a null pointer.
    EXPECT_EQ(OpcUa_Listener_GetReceiveBufferSize(&listener, connection, &size), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Listener_AddToSendQueue(&listener, connection, nullptr, 0), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Listener_CheckProtocolVersion(&listener, connection, 0), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Listener_Close(&listener), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Listener_BeginSendResponse(&listener, connection, nullptr, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Listener_EndSendResponse(&listener, OpcUa_Good, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Listener_AbortSendResponse(&listener, OpcUa_Good, nullptr, nullptr), OpcUa_BadInvalidArgument);
    OpcUa_Listener* pointer = &listener;
    OpcUa_Listener_Delete(&pointer);
    EXPECT_EQ(pointer, &listener);
}

// Uses one log for both codecs, so the final comparison also proves that no encoder call ended up
// in a decoder slot or the other way round.
TEST(CodecRecords, CloseAndDeleteGoThroughTheirSlots)
{
    g_calls.clear();
    OpcUa_Encoder encoder = Zeroed<OpcUa_Encoder>();
    OpcUa_Decoder decoder = Zeroed<OpcUa_Decoder>();
    // Any address that is not null serves as the handle; it is only compared afterwards to see
    // whether a Close function cleared it.
    OpcUa_Handle instance = &encoder;
    /* empty slots and null records: nothing happens */
    OpcUa_Encoder_Close(&encoder, &instance);
    OpcUa_Encoder_Close(nullptr, &instance);
    OpcUa_Decoder_Close(&decoder, &instance);
    OpcUa_Encoder* encoderPointer = &encoder;
    OpcUa_Encoder_Delete(&encoderPointer);
    OpcUa_Encoder_Delete(nullptr);
    EXPECT_EQ(encoderPointer, &encoder);
    // Still set after three Close calls without a usable slot, so the dispatcher does not clear
    // the handle itself.
    EXPECT_EQ(instance, &encoder);

    // Clears the handle so that the test can see the effect at the caller's side, not only in the
    // log.
    encoder.Close = [](OpcUa_Encoder*, OpcUa_Handle* handle) -> OpcUa_StatusCode {
        g_calls.push_back("Encoder Close");
        *handle = nullptr;
        return OpcUa_Good;
    };
    encoder.Delete = [](OpcUa_Encoder** pp) {
        g_calls.push_back("Encoder Delete");
        *pp = nullptr;
    };
    decoder.Close = [](OpcUa_Decoder*, OpcUa_Handle* handle) -> OpcUa_StatusCode {
        g_calls.push_back("Decoder Close");
        *handle = nullptr;
        return OpcUa_Good;
    };
    decoder.Delete = [](OpcUa_Decoder** pp) {
        g_calls.push_back("Decoder Delete");
        *pp = nullptr;
    };
    OpcUa_Encoder_Close(&encoder, &instance);
    EXPECT_EQ(instance, nullptr);
    OpcUa_Encoder_Delete(&encoderPointer);
    EXPECT_EQ(encoderPointer, nullptr);
    // The encoder's Close has set the handle to null, so it is given a new value to make the
    // decoder's Close visible.
    instance = &decoder;
    OpcUa_Decoder_Close(&decoder, &instance);
    OpcUa_Decoder* decoderPointer = &decoder;
    OpcUa_Decoder_Delete(&decoderPointer);
    EXPECT_EQ(decoderPointer, nullptr);
    EXPECT_EQ(g_calls,
              (std::vector<std::string>{"Encoder Close", "Encoder Delete", "Decoder Close", "Decoder Delete"}));

    /* the slot positions callers rely on */
    EXPECT_EQ(offsetof(OpcUa_Encoder, WriteBoolean) / sizeof(void*), 7u);
    EXPECT_EQ(offsetof(OpcUa_Encoder, WriteString) / sizeof(void*), 18u);
    EXPECT_EQ(offsetof(OpcUa_Encoder, WriteNodeId) / sizeof(void*), 23u);
    EXPECT_EQ(offsetof(OpcUa_Encoder, WriteEncodeable) / sizeof(void*), 32u);
    EXPECT_EQ(offsetof(OpcUa_Encoder, WriteBooleanArray) / sizeof(void*), 34u);
    EXPECT_EQ(offsetof(OpcUa_Encoder, WriteEnumeratedArray) / sizeof(void*), 60u);
    EXPECT_EQ(offsetof(OpcUa_Decoder, ReadMessage) / sizeof(void*), 61u);
}

} // namespace

}  // namespace records_test
