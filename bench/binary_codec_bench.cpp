// Throughput of the binary encoder and decoder on memory streams, in bytes of
// the encoding per second and in values (or messages) per second: an Int32
// array of 1,000,000 elements (beside a memcpy of the same 4 MB, the limit for
// fixed-size little-endian arrays), a String array, a Variant array of mixed
// scalars, an array of DataValues, and the service messages that dominate
// data access, each a whole message with its encoding id: a ReadRequest of
// 1,000 string NodeIds, a ReadRequest of 1,000 numeric NodeIds (AttributeId
// 13, TimestampsToReturn Both), a ReadResponse of 1,000 Double values and a
// PublishResponse whose one DataChangeNotification carries 1,000 monitored
// item values.
//
// Every encode and decode also prints ns_per_msg and x_memcpy: its time per
// message, and that time divided by the time of a memcpy of the same number
// of bytes measured in the same run, so that figures from different machines
// compare. A decode's time is that of decoding with its allocations; the
// release of what was decoded runs outside it (the benchmark's own Time
// column includes both). The Clear benchmarks print ns_per_element. Nothing
// is asserted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_memory.h"
#include "opcua_memorystream.h"
#include "opcua_proxystub.h"
#include "opcua_types.h"
#include "tests/stack/securechannel/secure_pair.h"

namespace {

// One encoder, one decoder and one message context serve all benchmarks. The encoder and decoder
// work as factories: Open() gives an instance for one message and Close() ends it.
struct Stack
{
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_MessageContext context;

    Stack()
    {
        OpcUa_Port_CallTable* table = nullptr;
        OpcUa_ProxyStubConfiguration config;
        // Sets each signed field to -1 and each unsigned one to its largest value, so no field is
        // left uninitialised.
        std::memset(&config, 0xFF, sizeof(config));
        // The calls depend on their order: the platform layer supplies the call table that the
        // proxy stub is started with, and the encoder and decoder are created after both. The
        // first failure stops the chain.
        if (OpcUa_P_Initialize(&table) != OpcUa_Good || OpcUa_ProxyStub_Initialize(table, &config) != OpcUa_Good ||
            OpcUa_BinaryEncoder_Create(&encoder) != OpcUa_Good || OpcUa_BinaryDecoder_Create(&decoder) != OpcUa_Good)
        {
            std::fprintf(stderr, "the stack did not start\n");
            std::abort();
        }
        OpcUa_MessageContext_Initialize(&context);
        // Both tables belong to the proxy stub, so they are taken after it has started. KnownTypes
        // is what lets ReadMessage() find the type that belongs to an encoding id.
        context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
        context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
        /* the large arrays here are beyond the default array limit */
        context.MaxArrayLength = 0;
    }
};

Stack& TheStack()
{
    // Built on first use. The message subjects call TheStack() in their constructors for this
    // reason, as they allocate from the stack's memory before any encoding takes place.
    static Stack s_stack;
    return s_stack;
}

/* One value kind: how it is written and read, and the value itself. */
struct Subject
{
    virtual ~Subject() = default;
    // Writes into an instance that the caller has opened and will close. The same value is written
    // many times over, so a Write must leave the subject unchanged.
    virtual OpcUa_StatusCode Write(OpcUa_Encoder* e) = 0;
    /* reads one value and keeps it until Free */
    virtual OpcUa_StatusCode Read(OpcUa_Decoder* d) = 0;
    // Releases what the last Read produced. Decode() calls it after each Read and before it looks
    // at the status; without it the next Read would overwrite the pointer and leak the block.
    virtual void Free() = 0;
};

/* Writes the subject once to learn its bytes. */
std::vector<OpcUa_Byte> Encoded(Subject& subject)
{
    Stack& stack = TheStack();
    OpcUa_OutputStream* out = nullptr;
    OpcUa_Handle instance = nullptr;
    // The first block is 1 MiB. The Int32 array needs about 4 MB, so for that subject the stream
    // has to grow here; Encode() avoids this by asking for the full size at once.
    OpcUa_MemoryStream_CreateWriteable(1 << 20, 0, &out);
    stack.encoder->Open(stack.encoder, out, &stack.context, &instance);
    // A subject that cannot be written ends the program here, before any timing. Encode() relies
    // on this and does not look at the status of its own writes.
    if (subject.Write((OpcUa_Encoder*)instance) != OpcUa_Good)
    {
        std::abort();
    }
    // The encoder is closed before the stream, and the stream before its buffer is read, so that
    // nothing is still to be written when the bytes are taken.
    stack.encoder->Close(stack.encoder, &instance);
    OpcUa_Stream_Close(out);
    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    OpcUa_UInt32 position = 0;
    OpcUa_MemoryStream_GetBuffer(out, &data, &length);
    OpcUa_Stream_GetPosition(out, &position);
    // The write position, not the buffer length, marks the end of the encoding. The bytes are
    // copied because the buffer goes away with the stream on the next line.
    std::vector<OpcUa_Byte> bytes(data, data + position);
    OpcUa_Stream_Delete(&out);
    return bytes;
}

/* The thread's own processor time: on a shared machine the figures leave out
 * the time the thread waited for a processor. */
struct Clock
{
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    static time_point now()
    {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        // The cast comes before the multiplication so that the product is formed in 64 bits: 2 s
        // and 5 ns give 2,000,000,005.
        return time_point(duration((int64_t)t.tv_sec * 1000000000 + t.tv_nsec));
    }
};

/* Nanoseconds of one memcpy of uSize bytes between two warm buffers: the
 * best of several rounds, the way the codec's loops run warm too. */
double MemcpyNanos(size_t uSize)
{
    // Filling both vectors touches their pages in advance, so the first copy does not pay for page
    // faults.
    std::vector<OpcUa_Byte> from(uSize, 0x5a);
    std::vector<OpcUa_Byte> to(uSize);
    // Aims at 64 MiB copied over the eight rounds, but at least 16 copies in each. 8,192 bytes
    // give 67,108,864 / 8,192 / 8 = 1,024 copies; 4,000,000 bytes would give 2 and are raised to
    // 16. The inner max() keeps a size of 0 from dividing by zero.
    const int rounds = (int)std::max<size_t>(16, (64u << 20) / std::max<size_t>(uSize, 1) / 8);
    double best = 1e30;
    for (int r = 0; r < 8; ++r)
    {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < rounds; ++i)
        {
            std::memcpy(to.data(), from.data(), uSize);
            // Makes the compiler treat the target as read, as it could otherwise drop copies whose
            // result nobody uses.
            benchmark::ClobberMemory();
        }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
        // The smallest time is kept because interruptions and cold caches can only make a round
        // slower.
        best = std::min(best, ns);
    }
    return best;
}

/* Time per message against memcpy of its bytes. */
void ReportAgainstMemcpy(benchmark::State& state, Clock::duration elapsed, size_t uSize)
{
    // A run that was skipped may have no iterations, and the division below would then have no
    // meaning.
    if (state.iterations() == 0)
    {
        return;
    }
    const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / (double)state.iterations();
    state.counters["ns_per_msg"] = ns;
    // Measured after the benchmark loop has ended, so it does not count in the reported time. A
    // message of 2,000 ns whose bytes copy in 50 ns gives 40.
    state.counters["x_memcpy"] = ns / MemcpyNanos(uSize);
}

void Encode(benchmark::State& state, Subject& subject)
{
    Stack& stack = TheStack();
    // A trial run that gives the size for the buffer and for the bytes per second, and also warms
    // up the encoder.
    const size_t size = Encoded(subject).size();
    OpcUa_OutputStream* out = nullptr;
    // Room for the whole encoding and 64 bytes more, so the stream need not grow inside the timed
    // loop.
    OpcUa_MemoryStream_CreateWriteable((OpcUa_UInt32)size + 64, 0, &out);
    const Clock::time_point start = Clock::now();
    for (auto _ : state)
    {
        // Rewinds so that each message overwrites the one before. Without this the stream would
        // grow with the number of iterations.
        OpcUa_Stream_SetPosition(out, 0);
        OpcUa_Handle instance = nullptr;
        // Opening and closing the instance belongs to the work for each message, so both are
        // inside the timing.
        stack.encoder->Open(stack.encoder, out, &stack.context, &instance);
        benchmark::DoNotOptimize(subject.Write((OpcUa_Encoder*)instance));
        stack.encoder->Close(stack.encoder, &instance);
    }
    ReportAgainstMemcpy(state, Clock::now() - start, size);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
    state.SetItemsProcessed((int64_t)state.iterations());
    OpcUa_Stream_Delete(&out);
}

void Decode(benchmark::State& state, Subject& subject)
{
    Stack& stack = TheStack();
    std::vector<OpcUa_Byte> bytes = Encoded(subject);
    OpcUa_InputStream* in = nullptr;
    // The stream reads from the vector's memory, so bytes must outlive it; the stream is deleted
    // at the end of the function, before the vector goes.
    OpcUa_MemoryStream_CreateReadable(bytes.data(), (OpcUa_UInt32)bytes.size(), &in);
    // Sums the decoding parts alone. A single start and stop around the loop, as in Encode(),
    // would also count the release of the decoded values.
    Clock::duration decoding{};
    for (auto _ : state)
    {
        const Clock::time_point start = Clock::now();
        OpcUa_Stream_SetPosition(in, 0);
        OpcUa_Handle instance = nullptr;
        stack.decoder->Open(stack.decoder, in, &stack.context, &instance);
        const OpcUa_StatusCode status = subject.Read((OpcUa_Decoder*)instance);
        stack.decoder->Close(stack.decoder, &instance);
        // The clock stops before Free(), so allocation counts in ns_per_msg and release does not.
        decoding += Clock::now() - start;
        subject.Free();
        if (status != OpcUa_Good)
        {
            state.SkipWithError("decoding failed");
        }
    }
    ReportAgainstMemcpy(state, decoding, bytes.size());
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
    state.SetItemsProcessed((int64_t)state.iterations());
    OpcUa_Stream_Delete(&in);
}

/* Clears the elements of a decoded array and frees its block. */
template <typename T>
void FreeArray(T* array, OpcUa_Int32 count, OpcUa_Void (*clear)(T*))
{
    // The elements are cleared first because they may own memory that can be reached only through
    // the block freed below. A count of 0 or less clears nothing.
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        clear(&array[i]);
    }
    OpcUa_Memory_Free(array);
}

struct Int32Array : Subject
{
    std::vector<OpcUa_Int32> values;
    Int32Array() : values(1000000)
    {
        for (size_t i = 0; i < values.size(); ++i)
        {
            // The cast keeps the low 32 bits, which spreads the values over the whole range,
            // negative ones included: i = 1 gives -1640531535.
            values[i] = (OpcUa_Int32)(i * 2654435761u);
        }
    }
    OpcUa_StatusCode Write(OpcUa_Encoder* e) override
    {
        return e->WriteInt32Array(e, "Values", values.data(), (OpcUa_Int32)values.size(), nullptr);
    }
    // Owned by the subject from Read() until Free(), and allocated by the decoder, so it goes back
    // through OpcUa_Memory_Free() and not delete.
    OpcUa_Int32* back = nullptr;
    OpcUa_Int32 backCount = 0;
    OpcUa_StatusCode Read(OpcUa_Decoder* d) override { return d->ReadInt32Array(d, "Values", &back, &backCount); }
    void Free() override
    {
        // Plain integers own nothing, so freeing the block is enough; the arrays of strings and
        // DataValues need FreeArray() instead.
        OpcUa_Memory_Free(back);
        back = nullptr;
    }
};

struct StringArray : Subject
{
    // Owns the characters that values merely points to. Both vectors get their full size in the
    // constructor and must not be resized or changed later, or the attached strings would dangle.
    std::vector<std::string> texts;
    std::vector<OpcUa_String> values;
    StringArray() : texts(100000), values(100000)
    {
        for (size_t i = 0; i < texts.size(); ++i)
        {
            texts[i] = "Device" + std::to_string(i) + ".Temperature";
            OpcUa_String_Initialize(&values[i]);
            // Attached without a copy, so these strings are never cleared. The text must be
            // complete before this line, because c_str() may move when the string changes.
            OpcUa_String_AttachReadOnly(&values[i], texts[i].c_str());
        }
    }
    OpcUa_StatusCode Write(OpcUa_Encoder* e) override
    {
        return e->WriteStringArray(e, "Values", values.data(), (OpcUa_Int32)values.size(), nullptr);
    }
    OpcUa_String* back = nullptr;
    OpcUa_Int32 backCount = 0;
    OpcUa_StatusCode Read(OpcUa_Decoder* d) override { return d->ReadStringArray(d, "Values", &back, &backCount); }
    void Free() override
    {
        FreeArray(back, backCount, OpcUa_String_Clear);
        back = nullptr;
        backCount = 0;
    }
};

/* One of six scalar kinds per element, as a read response might carry. */
void MixedScalar(OpcUa_Variant* v, size_t i, OpcUa_NodeId* ids, const std::string& text)
{
    OpcUa_Variant_Initialize(v);
    // The kinds take turns, so the decoder meets a new type at each element: i = 6 is an Int32 of
    // 6, i = 7 a Double of 3.5 and i = 11 a NodeId numbered 1011.
    switch (i % 6)
    {
    case 0:
        v->Datatype = OpcUaType_Int32;
        v->Value.Int32 = (OpcUa_Int32)i;
        break;
    case 1:
        v->Datatype = OpcUaType_Double;
        v->Value.Double = i * 0.5;
        break;
    case 2:
        v->Datatype = OpcUaType_Boolean;
        v->Value.Boolean = (OpcUa_Boolean)(i & 1);
        break;
    case 3:
        v->Datatype = OpcUaType_String;
        // All string elements share this one text, which must outlive the variants.
        OpcUa_String_AttachReadOnly(&v->Value.String, text.c_str());
        break;
    case 4:
        v->Datatype = OpcUaType_DateTime;
        // With a fixed high half and i in the low half, the times differ from element to element
        // by whole ticks of 100 ns.
        v->Value.DateTime.dwLowDateTime = (OpcUa_UInt32)i;
        v->Value.DateTime.dwHighDateTime = 0x01d5c036u;
        break;
    default:
        v->Datatype = OpcUaType_NodeId;
        // The variant holds just a pointer to a NodeId, so the NodeId needs a place of its own.
        // The slot has the same index as the element, which leaves the slots of the other kinds
        // unused but needs no second counter.
        OpcUa_NodeId_Initialize(&ids[i]);
        ids[i].NamespaceIndex = 2;
        ids[i].Identifier.Numeric = (OpcUa_UInt32)(1000 + i);
        v->Value.NodeId = &ids[i];
        break;
    }
}

struct MixedVariants : Subject
{
    std::string text = "Running";
    std::vector<OpcUa_NodeId> ids;
    std::vector<OpcUa_Variant> elements;
    OpcUa_Variant value;
    // Both vectors get their final size here, before addresses into them are stored in the
    // variants.
    MixedVariants() : ids(10000), elements(10000)
    {
        for (size_t i = 0; i < elements.size(); ++i)
        {
            MixedScalar(&elements[i], i, ids.data(), text);
        }
        OpcUa_Variant_Initialize(&value);
        value.Datatype = OpcUaType_Variant;
        value.ArrayType = OpcUa_VariantArrayType_Array;
        value.Value.Array.Length = (OpcUa_Int32)elements.size();
        // Borrows the vector's memory, so value must not be passed to OpcUa_Variant_Clear(), which
        // would free a block it does not own.
        value.Value.Array.Value.VariantArray = elements.data();
    }
    OpcUa_StatusCode Write(OpcUa_Encoder* e) override { return e->WriteVariant(e, "Value", &value, nullptr); }
    OpcUa_Variant back;
    OpcUa_StatusCode Read(OpcUa_Decoder* d) override { return d->ReadVariant(d, "Value", &back); }
    // Here Clear is right: the decoder allocated the array and the strings and NodeIds inside it,
    // and one call releases them all.
    void Free() override { OpcUa_Variant_Clear(&back); }
};

struct DataValues : Subject
{
    std::vector<OpcUa_DataValue> values;
    DataValues() : values(10000)
    {
        for (size_t i = 0; i < values.size(); ++i)
        {
            OpcUa_DataValue& v = values[i];
            OpcUa_DataValue_Initialize(&v);
            v.Value.Datatype = OpcUaType_Double;
            v.Value.Value.Double = i * 0.25;
            // One value in ten has a status other than Good. The binary format leaves out a Good
            // status, so the elements differ in length and the decoder has to follow the mask of
            // each: i = 10 carries the field and i = 11 does not.
            v.StatusCode = (i % 10 == 0) ? 0x40920000u : 0;
            v.SourceTimestamp.dwLowDateTime = (OpcUa_UInt32)i;
            v.SourceTimestamp.dwHighDateTime = 0x01d5c036u;
            v.ServerTimestamp = v.SourceTimestamp;
        }
    }
    OpcUa_StatusCode Write(OpcUa_Encoder* e) override
    {
        return e->WriteDataValueArray(e, "Results", values.data(), (OpcUa_Int32)values.size(), nullptr);
    }
    OpcUa_DataValue* back = nullptr;
    OpcUa_Int32 backCount = 0;
    OpcUa_StatusCode Read(OpcUa_Decoder* d) override
    {
        return d->ReadDataValueArray(d, "Results", &back, &backCount);
    }
    void Free() override
    {
        FreeArray(back, backCount, OpcUa_DataValue_Clear);
        back = nullptr;
        backCount = 0;
    }
};

/* A whole service message: its binary encoding id, then its body. */
struct Message : Subject
{
    OpcUa_EncodeableType* type;
    OpcUa_Void* message;
    // The derived classes pass the address of a member that is not yet constructed. That works
    // because the pointer is only stored here; the member is filled in before the first Write().
    Message(OpcUa_EncodeableType* t, OpcUa_Void* m) : type(t), message(m) {}
    OpcUa_StatusCode Write(OpcUa_Encoder* e) override { return e->WriteMessage(e, message, type); }
    // The type the decoder recognised from the encoding id. Free() needs it to know how to clear
    // the message.
    OpcUa_EncodeableType* found = nullptr;
    OpcUa_Void* back = nullptr;
    OpcUa_StatusCode Read(OpcUa_Decoder* d) override
    {
        // Cleared first so that, if the decoder finds no type, Free() does not use the one left
        // from an earlier message.
        found = nullptr;
        return d->ReadMessage(d, &found, &back);
    }
    void Free() override
    {
        if (found != nullptr)
        {
            OpcUa_EncodeableObject_Delete(found, &back);
        }
    }
};

/* 1,000 Value attributes of string NodeIds, as a client polls them. */
struct ReadRequestMessage : Message
{
    OpcUa_ReadRequest request;
    ReadRequestMessage() : Message(&OpcUa_ReadRequest_EncodeableType, &request)
    {
        // Starts the stack before the first allocation below.
        TheStack();
        OpcUa_ReadRequest_Initialize(&request);
        request.RequestHeader.RequestHandle = 42;
        request.RequestHeader.TimeoutHint = 10000;
        request.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
        request.NoOfNodesToRead = 1000;
        // Must come from the stack's allocator, because OpcUa_ReadRequest_Clear() in the
        // destructor frees the array with the matching function.
        request.NodesToRead = (OpcUa_ReadValueId*)OpcUa_Memory_Alloc(1000 * sizeof(OpcUa_ReadValueId));
        for (OpcUa_Int32 i = 0; i < request.NoOfNodesToRead; ++i)
        {
            OpcUa_ReadValueId* item = &request.NodesToRead[i];
            // The block comes back uninitialised, so each element needs this before single fields
            // are set; the fields not set here keep their defaults.
            OpcUa_ReadValueId_Initialize(item);
            item->NodeId.IdentifierType = OpcUa_IdentifierType_String;
            item->NodeId.NamespaceIndex = 2;
            const std::string name = "Line4.Boiler" + std::to_string(i) + ".Temperature";
            // Copied, because name ends with this pass of the loop. StringArray can attach without
            // a copy as it keeps its texts.
            OpcUa_String_AttachCopy(&item->NodeId.Identifier.String, name.c_str());
            item->AttributeId = 13;
        }
    }
    ~ReadRequestMessage() override { OpcUa_ReadRequest_Clear(&request); }
};

/* 1,000 Double values with both timestamps, as a server answers them. */
struct ReadResponseMessage : Message
{
    OpcUa_ReadResponse response;
    ReadResponseMessage() : Message(&OpcUa_ReadResponse_EncodeableType, &response)
    {
        TheStack();
        OpcUa_ReadResponse_Initialize(&response);
        response.ResponseHeader.RequestHandle = 42;
        response.NoOfResults = 1000;
        // Allocated by the stack for the same reason as in the requests: the destructor's Clear
        // releases it.
        response.Results = (OpcUa_DataValue*)OpcUa_Memory_Alloc(1000 * sizeof(OpcUa_DataValue));
        for (OpcUa_Int32 i = 0; i < response.NoOfResults; ++i)
        {
            OpcUa_DataValue* v = &response.Results[i];
            OpcUa_DataValue_Initialize(v);
            v->Value.Datatype = OpcUaType_Double;
            // Steps of 0.125 are exact in binary: i = 8 gives 21.0. Double takes eight bytes
            // whatever its value, so the numbers do not affect the size.
            v->Value.Value.Double = 20.0 + i * 0.125;
            v->SourceTimestamp.dwLowDateTime = (OpcUa_UInt32)i;
            v->SourceTimestamp.dwHighDateTime = 0x01d5c036u;
            v->ServerTimestamp = v->SourceTimestamp;
        }
    }
    ~ReadResponseMessage() override { OpcUa_ReadResponse_Clear(&response); }
};

/* 1,000 Value attributes of numeric NodeIds (namespace 2), both timestamps:
 * the message a server receives most. */
struct NumericReadRequestMessage : Message
{
    OpcUa_ReadRequest request;
    NumericReadRequestMessage() : Message(&OpcUa_ReadRequest_EncodeableType, &request)
    {
        TheStack();
        OpcUa_ReadRequest_Initialize(&request);
        request.RequestHeader.RequestHandle = 42;
        request.RequestHeader.TimeoutHint = 10000;
        request.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
        request.NoOfNodesToRead = 1000;
        request.NodesToRead = (OpcUa_ReadValueId*)OpcUa_Memory_Alloc(1000 * sizeof(OpcUa_ReadValueId));
        for (OpcUa_Int32 i = 0; i < request.NoOfNodesToRead; ++i)
        {
            OpcUa_ReadValueId* item = &request.NodesToRead[i];
            OpcUa_ReadValueId_Initialize(item);
            // The identifier type is not set, as an initialised NodeId is already numeric.
            item->NodeId.NamespaceIndex = 2;
            // Above 65,535, so the short four-byte form of a NodeId cannot hold it and the full
            // numeric form is written: one byte for the form, two for the namespace and four for
            // the number.
            item->NodeId.Identifier.Numeric = (OpcUa_UInt32)(100000 + i);
            item->AttributeId = 13;
        }
    }
    ~NumericReadRequestMessage() override { OpcUa_ReadRequest_Clear(&request); }
};

/* A PublishResponse whose one DataChangeNotification carries 1,000 monitored
 * item values (Double, status Good, both timestamps). */
struct PublishResponseMessage : Message
{
    OpcUa_PublishResponse response;
    // A shortcut for filling in the items. Once it is placed in the extension object it belongs to
    // the response and must not be freed through this pointer.
    OpcUa_DataChangeNotification* notification = nullptr;
    PublishResponseMessage() : Message(&OpcUa_PublishResponse_EncodeableType, &response)
    {
        TheStack();
        OpcUa_PublishResponse_Initialize(&response);
        response.ResponseHeader.RequestHandle = 42;
        response.SubscriptionId = 7;
        response.NotificationMessage.SequenceNumber = 1234;
        response.NotificationMessage.PublishTime.dwHighDateTime = 0x01d5c036u;
        void* object = nullptr;
        // Created through its type so that the block comes from the stack's allocator, already
        // initialised, and can be deleted through the same type when the response is cleared.
        OpcUa_EncodeableObject_Create(&OpcUa_DataChangeNotification_EncodeableType, &object);
        notification = (OpcUa_DataChangeNotification*)object;
        notification->NoOfMonitoredItems = 1000;
        notification->MonitoredItems =
            (OpcUa_MonitoredItemNotification*)OpcUa_Memory_Alloc(1000 * sizeof(OpcUa_MonitoredItemNotification));
        for (OpcUa_Int32 i = 0; i < notification->NoOfMonitoredItems; ++i)
        {
            OpcUa_MonitoredItemNotification* item = &notification->MonitoredItems[i];
            OpcUa_MonitoredItemNotification_Initialize(item);
            item->ClientHandle = (OpcUa_UInt32)i;
            item->Value.Value.Datatype = OpcUaType_Double;
            item->Value.Value.Value.Double = 20.0 + i * 0.125;
            item->Value.SourceTimestamp.dwLowDateTime = (OpcUa_UInt32)i;
            item->Value.SourceTimestamp.dwHighDateTime = 0x01d5c036u;
            item->Value.ServerTimestamp = item->Value.SourceTimestamp;
        }
        response.NotificationMessage.NoOfNotificationData = 1;
        // An array of one element, which is why it is allocated although a single object is
        // needed; Clear frees it as an array.
        response.NotificationMessage.NotificationData =
            (OpcUa_ExtensionObject*)OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject));
        OpcUa_ExtensionObject* extension = response.NotificationMessage.NotificationData;
        OpcUa_ExtensionObject_Initialize(extension);
        // Tells the encoder that the body is a live object to be written through its Type, and not
        // bytes already encoded. Type and Object must therefore agree.
        extension->Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
        extension->Body.EncodeableObject.Type = &OpcUa_DataChangeNotification_EncodeableType;
        // Hands the notification over: clearing the response in the destructor now releases the
        // extension object, the notification and its 1,000 items.
        extension->Body.EncodeableObject.Object = notification;
    }
    ~PublishResponseMessage() override { OpcUa_PublishResponse_Clear(&response); }
};

// One subject for each type, built when first asked for and shared by its encode, decode and clear
// benchmarks, so a filtered run builds only the subjects it needs.
template <typename T>
T& The()
{
    static T s_subject;
    return s_subject;
}

void BM_Memcpy_Int32Array(benchmark::State& state)
{
    // Copies the very values that the Int32 benchmarks encode, 4,000,000 bytes, so the bytes per
    // second can be set side by side.
    const std::vector<OpcUa_Int32>& values = The<Int32Array>().values;
    std::vector<OpcUa_Int32> target(values.size());
    const size_t bytes = values.size() * sizeof(OpcUa_Int32);
    for (auto _ : state)
    {
        std::memcpy(target.data(), values.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

void BM_Encode_Int32Array(benchmark::State& state) { Encode(state, The<Int32Array>()); }
void BM_Decode_Int32Array(benchmark::State& state) { Decode(state, The<Int32Array>()); }
void BM_Encode_StringArray(benchmark::State& state) { Encode(state, The<StringArray>()); }
void BM_Decode_StringArray(benchmark::State& state) { Decode(state, The<StringArray>()); }
void BM_Encode_MixedVariants(benchmark::State& state) { Encode(state, The<MixedVariants>()); }
void BM_Decode_MixedVariants(benchmark::State& state) { Decode(state, The<MixedVariants>()); }
void BM_Encode_DataValues(benchmark::State& state) { Encode(state, The<DataValues>()); }
void BM_Decode_DataValues(benchmark::State& state) { Decode(state, The<DataValues>()); }
void BM_Encode_ReadRequest1000(benchmark::State& state) { Encode(state, The<ReadRequestMessage>()); }
void BM_Decode_ReadRequest1000(benchmark::State& state) { Decode(state, The<ReadRequestMessage>()); }
void BM_Encode_ReadResponse1000(benchmark::State& state) { Encode(state, The<ReadResponseMessage>()); }
void BM_Decode_ReadResponse1000(benchmark::State& state) { Decode(state, The<ReadResponseMessage>()); }

void BM_Encode_NumericReadRequest1000(benchmark::State& state) { Encode(state, The<NumericReadRequestMessage>()); }
void BM_Decode_NumericReadRequest1000(benchmark::State& state) { Decode(state, The<NumericReadRequestMessage>()); }
void BM_Encode_PublishResponse1000(benchmark::State& state) { Encode(state, The<PublishResponseMessage>()); }
void BM_Decode_PublishResponse1000(benchmark::State& state) { Decode(state, The<PublishResponseMessage>()); }

/* Clear of a decoded message, per element of its one large array: the
 * decoding of each copy is outside the timing. */
void ClearDecoded(benchmark::State& state, Message& subject, OpcUa_Int32 nElements)
{
    Stack& stack = TheStack();
    std::vector<OpcUa_Byte> bytes = Encoded(subject);
    OpcUa_InputStream* in = nullptr;
    OpcUa_MemoryStream_CreateReadable(bytes.data(), (OpcUa_UInt32)bytes.size(), &in);
    Clock::duration cleared{};
    for (auto _ : state)
    {
        // Clear destroys the message, so each iteration needs a newly decoded one, made while the
        // timer stands still.
        state.PauseTiming();
        OpcUa_Stream_SetPosition(in, 0);
        OpcUa_Handle instance = nullptr;
        stack.decoder->Open(stack.decoder, in, &stack.context, &instance);
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_Void* message = nullptr;
        if (((OpcUa_Decoder*)instance)->ReadMessage(instance, &type, &message) != OpcUa_Good)
        {
            state.SkipWithError("decoding failed");
        }
        stack.decoder->Close(stack.decoder, &instance);
        state.ResumeTiming();
        // Read after ResumeTiming() and again right after Clear, so the cost of stopping and
        // starting the benchmark's timer stays out of ns_per_element.
        const Clock::time_point start = Clock::now();
        // Releases what the message owns but not the message structure, which is freed below
        // outside the timing.
        type->Clear(message);
        cleared += Clock::now() - start;
        state.PauseTiming();
        OpcUa_Memory_Free(message);
        state.ResumeTiming();
    }
    if (state.iterations() > 0)
    {
        // The count is taken from the caller and not checked against the message, so it must match
        // the array: 50,000 ns for one Clear and 1,000 elements give 50.
        state.counters["ns_per_element"] =
            std::chrono::duration<double, std::nano>(cleared).count() / (double)state.iterations() / nElements;
    }
    OpcUa_Stream_Delete(&in);
}

void BM_Clear_NumericReadRequest1000(benchmark::State& state)
{
    ClearDecoded(state, The<NumericReadRequestMessage>(), 1000);
}
void BM_Clear_ReadResponse1000(benchmark::State& state) { ClearDecoded(state, The<ReadResponseMessage>(), 1000); }

/* The 1000-node ReadRequest decoded as the server decodes a received
 * request (texts packed into shared blocks), side by side: range(0) 0 from a
 * memory stream, 1 from a secure input stream holding it in one chunk (the
 * server's path for a request up to the chunk size), 2 from one holding it
 * in chunks of 8 KiB. Making the secure stream (the chunks' copies and
 * checks) is outside the timing. */
void BM_DecodeServerPath_ReadRequest1000(benchmark::State& state)
{
    Stack& stack = TheStack();
    Message& subject = The<ReadRequestMessage>();
    const std::vector<OpcUa_Byte> bytes = Encoded(subject);
    const int source = (int)state.range(0);
    // Without signing or encryption, so the comparison shows the cost of reading through chunks
    // and not that of cryptography.
    SecureTest::ChannelPair pair(OpcUa_SecurityPolicy_None, OpcUa_MessageSecurityMode_None);
    // The transport keeps the sent chunks. The larger size lets the request fit in one chunk and
    // the smaller one splits it; the chunks counter shows the actual number.
    SecureTest::CaptureTransport transport(source == 2 ? 8192 : 65536);
    if (pair.status() != OpcUa_Good ||
        SecureTest::sendMessage(pair.client, transport, bytes, 1) != OpcUa_Good)
    {
        state.SkipWithError("the message was not sent through a secure channel");
        return;
    }
    state.counters["chunks"] = source == 0 ? 0 : (double)transport.chunks.size();
    OpcUa_MessageContext context = stack.context;
    // Set on a copy, because the context in TheStack() is shared and the other decode benchmarks
    // would otherwise pack their texts too.
    context.PackTexts = OpcUa_True;
    OpcUa_InputStream* memory = nullptr;
    // The cast only satisfies the parameter type; the stream is opened for reading.
    OpcUa_MemoryStream_CreateReadable(const_cast<OpcUa_Byte*>(bytes.data()), (OpcUa_UInt32)bytes.size(), &memory);
    Clock::duration decoding{};
    for (auto _ : state)
    {
        OpcUa_InputStream* in = memory;
        OpcUa_InputStream* secure = nullptr;
        if (source == 0)
        {
            // The memory stream is reused and has to be rewound, whereas a secure stream is made
            // anew for each iteration.
            OpcUa_Stream_SetPosition(memory, 0);
        }
        else
        {
            state.PauseTiming();
            // The same chunks again: the channel takes their sequence numbers as new.
            pair.server->LastReceivedSequenceNumber = 0xFFFFFFFFu;
            for (const SecureTest::Bytes& chunk : transport.chunks)
            {
                // The same stream pointer is passed for each chunk, so the parts of the message
                // gather in one stream before decoding starts.
                SecureTest::receiveChunk(pair.server, chunk, &secure);
            }
            in = secure;
            state.ResumeTiming();
        }
        const Clock::time_point start = Clock::now();
        OpcUa_Handle instance = nullptr;
        stack.decoder->Open(stack.decoder, in, &context, &instance);
        const OpcUa_StatusCode status = subject.Read((OpcUa_Decoder*)instance);
        stack.decoder->Close(stack.decoder, &instance);
        decoding += Clock::now() - start;
        // The decoded message is released before the secure stream it was read from is deleted,
        // and both happen after the clock has stopped.
        subject.Free();
        if (secure != nullptr)
        {
            OpcUa_Stream_Delete(&secure);
        }
        if (status != OpcUa_Good)
        {
            state.SkipWithError("decoding failed");
            break;
        }
    }
    // Uses the size of the message without the chunk headers, so the three sources are measured
    // against the same memcpy.
    ReportAgainstMemcpy(state, decoding, bytes.size());
    state.SetItemsProcessed((int64_t)state.iterations());
    // Created for all three sources, so it is deleted here even when the secure streams were the
    // ones read.
    OpcUa_Stream_Delete(&memory);
}

BENCHMARK(BM_Memcpy_Int32Array);
BENCHMARK(BM_Encode_Int32Array);
BENCHMARK(BM_Decode_Int32Array);
BENCHMARK(BM_Encode_StringArray);
BENCHMARK(BM_Decode_StringArray);
BENCHMARK(BM_Encode_MixedVariants);
BENCHMARK(BM_Decode_MixedVariants);
BENCHMARK(BM_Encode_DataValues);
BENCHMARK(BM_Decode_DataValues);
BENCHMARK(BM_Encode_ReadRequest1000);
BENCHMARK(BM_Decode_ReadRequest1000);
BENCHMARK(BM_Encode_ReadResponse1000);
BENCHMARK(BM_Decode_ReadResponse1000);
BENCHMARK(BM_Encode_NumericReadRequest1000);
BENCHMARK(BM_Decode_NumericReadRequest1000);
BENCHMARK(BM_Clear_NumericReadRequest1000);
BENCHMARK(BM_Encode_PublishResponse1000);
BENCHMARK(BM_Decode_PublishResponse1000);
BENCHMARK(BM_Clear_ReadResponse1000);
// The three runs differ in the stream alone: 0 sets the base, 1 adds the secure stream, and 2 adds
// the crossing of chunk borders.
BENCHMARK(BM_DecodeServerPath_ReadRequest1000)->ArgName("source")->Arg(0)->Arg(1)->Arg(2);

} // namespace
