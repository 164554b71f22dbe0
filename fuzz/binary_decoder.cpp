// Feeds hostile bytes to the binary decoder: Variants, DataValues,
// ExtensionObjects, DiagnosticInfos, service messages, the body of any known
// structured type and a structure type of this target's own that nests
// Variants, ExtensionObjects and arrays of itself. The first byte chooses
// what is read and under which limits; for a known type's body the second
// byte picks the type.
//
// Every decoded Variant, DataValue and ExtensionObject (also those inside a
// Holder or a Variant array) goes into the core's ValueStruct as well: what
// the core takes must copy, compare 0 with itself and its copy, and go back
// into a stack Variant that encodes.
//
// Whatever decodes must encode; its size in size mode must equal the bytes
// written; those bytes must decode again, and after that one pass every
// further decode and encode must give the same bytes. Any crash, leak,
// sanitizer report or broken round trip is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/application/qxlocalizedtextmanager.h"
#include "core/types/valuestruct.h"
#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_memory.h"
#include "opcua_memorystream.h"
#include "opcua_proxystub.h"
#include "opcua_stringtable.h"
#include "opcua_types.h"

namespace {

/* Holder: Int32 A, String B, Variant V, ExtensionObject E, DiagnosticInfo D
 * and an array of Holders, under the namespace "urn:fuzz". */
struct Holder
{
    OpcUa_Int32 A;
    OpcUa_String B;
    OpcUa_Variant V;
    OpcUa_ExtensionObject E;
    OpcUa_DiagnosticInfo D;
    OpcUa_Int32 NoOfChildren;
    Holder* Children;
};

OpcUa_EncodeableType s_HolderType;

void Holder_Initialize(OpcUa_Void* p)
{
    Holder* v = (Holder*)p;
    v->A = 0;
    OpcUa_String_Initialize(&v->B);
    OpcUa_Variant_Initialize(&v->V);
    OpcUa_ExtensionObject_Initialize(&v->E);
    OpcUa_DiagnosticInfo_Initialize(&v->D);
    v->NoOfChildren = 0;
    v->Children = nullptr;
}

void Holder_Clear(OpcUa_Void* p)
{
    Holder* v = (Holder*)p;
    OpcUa_String_Clear(&v->B);
    OpcUa_Variant_Clear(&v->V);
    OpcUa_ExtensionObject_Clear(&v->E);
    OpcUa_DiagnosticInfo_Clear(&v->D);
    for (OpcUa_Int32 i = 0; i < v->NoOfChildren && v->Children != nullptr; ++i)
    {
        Holder_Clear(&v->Children[i]);
    }
    OpcUa_Memory_Free(v->Children);
    Holder_Initialize(v);
}

/* Each field through the encoder with the size pointer (null to write). */
OpcUa_StatusCode Holder_Write(Holder* v, OpcUa_Encoder* e, OpcUa_Int32* pSize)
{
    OpcUa_Int32 sizes[6] = {0};
    const bool sizing = pSize != nullptr;
    OpcUa_StatusCode status = e->WriteInt32(e, "A", &v->A, sizing ? &sizes[0] : nullptr);
    if (OpcUa_IsNotBad(status))
    {
        status = e->WriteString(e, "B", &v->B, sizing ? &sizes[1] : nullptr);
    }
    if (OpcUa_IsNotBad(status))
    {
        status = e->WriteVariant(e, "V", &v->V, sizing ? &sizes[2] : nullptr);
    }
    if (OpcUa_IsNotBad(status))
    {
        status = e->WriteExtensionObject(e, "E", &v->E, sizing ? &sizes[3] : nullptr);
    }
    if (OpcUa_IsNotBad(status))
    {
        status = e->WriteDiagnosticInfo(e, "D", &v->D, sizing ? &sizes[4] : nullptr);
    }
    if (OpcUa_IsNotBad(status))
    {
        status = e->WriteEncodeableArray(e, "Children", v->Children, v->NoOfChildren, &s_HolderType,
                                         sizing ? &sizes[5] : nullptr);
    }
    if (sizing)
    {
        *pSize = OpcUa_IsBad(status) ? -1 : sizes[0] + sizes[1] + sizes[2] + sizes[3] + sizes[4] + sizes[5];
    }
    return status;
}

OpcUa_StatusCode Holder_GetSize(OpcUa_Void* p, OpcUa_Encoder* e, OpcUa_Int32* pSize)
{
    return Holder_Write((Holder*)p, e, pSize);
}

OpcUa_StatusCode Holder_Encode(OpcUa_Void* p, OpcUa_Encoder* e)
{
    return Holder_Write((Holder*)p, e, nullptr);
}

OpcUa_StatusCode Holder_Decode(OpcUa_Void* p, OpcUa_Decoder* d)
{
    Holder* v = (Holder*)p;
    Holder_Initialize(v);
    OpcUa_StatusCode status = d->ReadInt32(d, "A", &v->A);
    if (OpcUa_IsNotBad(status))
    {
        status = d->ReadString(d, "B", &v->B);
    }
    if (OpcUa_IsNotBad(status))
    {
        status = d->ReadVariant(d, "V", &v->V);
    }
    if (OpcUa_IsNotBad(status))
    {
        status = d->ReadExtensionObject(d, "E", &v->E);
    }
    if (OpcUa_IsNotBad(status))
    {
        status = d->ReadDiagnosticInfo(d, "D", &v->D);
    }
    if (OpcUa_IsNotBad(status))
    {
        status = d->ReadEncodeableArray(d, "Children", &s_HolderType, (OpcUa_Void**)&v->Children, &v->NoOfChildren);
    }
    if (OpcUa_IsBad(status))
    {
        Holder_Clear(v);
    }
    return status;
}

struct Codec
{
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_StringTable namespaces;
};

Codec* Start()
{
    OpcUa_Port_CallTable* table = nullptr;
    if (OpcUa_P_Initialize(&table) != OpcUa_Good)
    {
        return nullptr;
    }
    OpcUa_ProxyStubConfiguration config;
    std::memset(&config, 0xFF, sizeof(config));
    if (OpcUa_ProxyStub_Initialize(table, &config) != OpcUa_Good)
    {
        return nullptr;
    }
    std::memset(&s_HolderType, 0, sizeof(s_HolderType));
    s_HolderType.TypeName = const_cast<char*>("Holder");
    s_HolderType.TypeId = 1;
    s_HolderType.XmlEncodingTypeId = 2;
    s_HolderType.BinaryEncodingTypeId = 3;
    s_HolderType.NamespaceUri = const_cast<char*>("urn:fuzz");
    s_HolderType.AllocationSize = sizeof(Holder);
    s_HolderType.Initialize = Holder_Initialize;
    s_HolderType.Clear = Holder_Clear;
    s_HolderType.GetSize = Holder_GetSize;
    s_HolderType.Encode = Holder_Encode;
    s_HolderType.Decode = Holder_Decode;
    OpcUa_EncodeableType* types[] = {&s_HolderType, nullptr};
    if (static_cast<unsigned int>(QxLocalizedTextManager::create()) != OpcUa_Good)
    {
        return nullptr;
    }
    Codec* codec = new Codec;
    OpcUa_StringTable_Initialize(&codec->namespaces);
    const OpcUa_CharA* uris[] = {"http://opcfoundation.org/UA/", "urn:fuzz", nullptr};
    if (OpcUa_ProxyStub_AddTypes(types) != OpcUa_Good ||
        OpcUa_StringTable_AddStringList(&codec->namespaces, uris) != OpcUa_Good ||
        OpcUa_BinaryEncoder_Create(&codec->encoder) != OpcUa_Good ||
        OpcUa_BinaryDecoder_Create(&codec->decoder) != OpcUa_Good)
    {
        return nullptr;
    }
    return codec;
}

enum Kind
{
    kVariant,
    kDataValue,
    kExtensionObject,
    kDiagnosticInfo,
    kMessage,
    kHolder,
    kVariantArray,
    kExpandedNodeId,
    kKnownType,
    kKinds
};

/* One decoded value of any kind; cleared by its kind. */
struct Value
{
    Kind kind;
    OpcUa_Variant variant;
    OpcUa_DataValue dataValue;
    OpcUa_ExtensionObject extensionObject;
    OpcUa_DiagnosticInfo diagnosticInfo;
    OpcUa_ExpandedNodeId expandedNodeId;
    Holder holder;
    OpcUa_Variant* variants = nullptr;
    OpcUa_Int32 count = 0;
    OpcUa_EncodeableType* messageType = nullptr;
    OpcUa_Void* message = nullptr;

    void Clear()
    {
        switch (kind)
        {
        case kVariant:
            OpcUa_Variant_Clear(&variant);
            break;
        case kDataValue:
            OpcUa_DataValue_Clear(&dataValue);
            break;
        case kExtensionObject:
            OpcUa_ExtensionObject_Clear(&extensionObject);
            break;
        case kDiagnosticInfo:
            OpcUa_DiagnosticInfo_Clear(&diagnosticInfo);
            break;
        case kExpandedNodeId:
            OpcUa_ExpandedNodeId_Clear(&expandedNodeId);
            break;
        case kHolder:
            Holder_Clear(&holder);
            break;
        case kVariantArray:
            for (OpcUa_Int32 i = 0; i < count; ++i)
            {
                OpcUa_Variant_Clear(&variants[i]);
            }
            OpcUa_Memory_Free(variants);
            break;
        case kMessage:
        case kKnownType:
            OpcUa_EncodeableObject_Delete(messageType, &message);
            break;
        default:
            break;
        }
    }
};

OpcUa_StatusCode Read(Codec* codec, OpcUa_MessageContext* context, const uint8_t* data, size_t size, Value* value)
{
    OpcUa_InputStream* stream = nullptr;
    if (OpcUa_MemoryStream_CreateReadable((OpcUa_Byte*)data, (OpcUa_UInt32)size, &stream) != OpcUa_Good)
    {
        abort();
    }
    OpcUa_Handle handle = nullptr;
    if (codec->decoder->Open(codec->decoder, stream, context, &handle) != OpcUa_Good)
    {
        abort();
    }
    OpcUa_Decoder* d = (OpcUa_Decoder*)handle;
    OpcUa_StatusCode status = OpcUa_BadInternalError;
    switch (value->kind)
    {
    case kVariant:
        status = d->ReadVariant(d, nullptr, &value->variant);
        break;
    case kDataValue:
        status = d->ReadDataValue(d, nullptr, &value->dataValue);
        break;
    case kExtensionObject:
        status = d->ReadExtensionObject(d, nullptr, &value->extensionObject);
        break;
    case kDiagnosticInfo:
        status = d->ReadDiagnosticInfo(d, nullptr, &value->diagnosticInfo);
        break;
    case kExpandedNodeId:
        status = d->ReadExpandedNodeId(d, nullptr, &value->expandedNodeId);
        break;
    case kHolder:
        status = d->ReadEncodeable(d, nullptr, &s_HolderType, &value->holder);
        break;
    case kVariantArray:
        status = d->ReadVariantArray(d, nullptr, &value->variants, &value->count);
        break;
    case kMessage:
        value->messageType = nullptr;
        status = d->ReadMessage(d, &value->messageType, &value->message);
        break;
    case kKnownType:
        /* a record of the type's allocation size, as for a message body */
        if (OpcUa_EncodeableObject_Create(value->messageType, &value->message) != OpcUa_Good)
        {
            abort();
        }
        status = d->ReadEncodeable(d, nullptr, value->messageType, value->message);
        if (OpcUa_IsBad(status))
        {
            OpcUa_EncodeableObject_Delete(value->messageType, &value->message);
        }
        break;
    default:
        break;
    }
    /* a failed read owns nothing and leaves the depth at the top */
    const OpcUa_BinaryDecoder* state = (const OpcUa_BinaryDecoder*)d->Handle;
    if (state->RecursionDepth != 0 || state->BytesPromised != 0)
    {
        abort();
    }
    codec->decoder->Close(codec->decoder, &handle);
    OpcUa_Stream_Delete(&stream);
    return status;
}

/* The value written in size mode (size) or onto a stream (bytes). */
OpcUa_StatusCode Write(Codec* codec, OpcUa_MessageContext* context, Value* value, OpcUa_Int32* size,
                       std::vector<uint8_t>* bytes)
{
    OpcUa_OutputStream* stream = nullptr;
    if (OpcUa_MemoryStream_CreateWriteable(256, 0, &stream) != OpcUa_Good)
    {
        abort();
    }
    OpcUa_Handle handle = nullptr;
    if (codec->encoder->Open(codec->encoder, stream, context, &handle) != OpcUa_Good)
    {
        abort();
    }
    OpcUa_Encoder* e = (OpcUa_Encoder*)handle;
    OpcUa_StatusCode status = OpcUa_BadInternalError;
    switch (value->kind)
    {
    case kVariant:
        status = e->WriteVariant(e, nullptr, &value->variant, size);
        break;
    case kDataValue:
        status = e->WriteDataValue(e, nullptr, &value->dataValue, size);
        break;
    case kExtensionObject:
        status = e->WriteExtensionObject(e, nullptr, &value->extensionObject, size);
        break;
    case kDiagnosticInfo:
        status = e->WriteDiagnosticInfo(e, nullptr, &value->diagnosticInfo, size);
        break;
    case kExpandedNodeId:
        status = e->WriteExpandedNodeId(e, nullptr, &value->expandedNodeId, size);
        break;
    case kHolder:
        status = e->WriteEncodeable(e, nullptr, &value->holder, &s_HolderType, size);
        break;
    case kVariantArray:
        status = e->WriteVariantArray(e, nullptr, value->variants, value->count, size);
        break;
    case kMessage:
        if (size != nullptr)
        {
            OpcUa_Int32 body = 0;
            status = e->WriteEncodeable(e, nullptr, value->message, value->messageType, &body);
            *size = body;
        }
        else
        {
            status = e->WriteMessage(e, value->message, value->messageType);
        }
        break;
    case kKnownType:
        status = e->WriteEncodeable(e, nullptr, value->message, value->messageType, size);
        break;
    default:
        break;
    }
    codec->encoder->Close(codec->encoder, &handle);
    OpcUa_Stream_Close(stream);
    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    OpcUa_UInt32 position = 0;
    if (OpcUa_MemoryStream_GetBuffer(stream, &data, &length) != OpcUa_Good ||
        OpcUa_Stream_GetPosition(stream, &position) != OpcUa_Good)
    {
        abort();
    }
    bytes->assign(data, data + position);
    OpcUa_Stream_Delete(&stream);
    return status;
}

/* A stack variant through the core: refused values are fine (the core takes
 * less than the decoder); a taken value must copy, compare 0 with itself and
 * its copy, and give back a stack variant that encodes. */
void ThroughCore(Codec* codec, OpcUa_MessageContext* context, const OpcUa_Variant& wire)
{
    ValueStruct value;
    if (QxStatusIsBad(value.set(wire, 0)))
    {
        return;
    }
    ValueStruct copy;
    if (QxStatusIsBad(copy.set(value, false)) || value.compare(&value) != 0 || copy.compare(&value) != 0 ||
        value.compare(&copy) != 0)
    {
        abort();
    }
    Value back;
    back.kind = kVariant;
    OpcUa_Variant_Initialize(&back.variant);
    if (QxStatusIsBad(copy.get(back.variant, {})))
    {
        abort();
    }
    OpcUa_Int32 measured = -1;
    std::vector<uint8_t> none;
    std::vector<uint8_t> bytes;
    const OpcUa_StatusCode sized = Write(codec, context, &back, &measured, &none);
    const OpcUa_StatusCode written = Write(codec, context, &back, nullptr, &bytes);
    back.Clear();
    if (OpcUa_IsBad(sized) || OpcUa_IsBad(written) || (size_t)measured != bytes.size())
    {
        abort();
    }
}

void ThroughCore(Codec* codec, OpcUa_MessageContext* context, OpcUa_DataValue* dataValue)
{
    OpcUa_Variant wrapper;
    OpcUa_Variant_Initialize(&wrapper);
    wrapper.Datatype = OpcUaType_DataValue;
    wrapper.Value.DataValue = dataValue;
    ThroughCore(codec, context, wrapper);
}

void ThroughCore(Codec* codec, OpcUa_MessageContext* context, OpcUa_ExtensionObject* object)
{
    OpcUa_Variant wrapper;
    OpcUa_Variant_Initialize(&wrapper);
    wrapper.Datatype = OpcUaType_ExtensionObject;
    wrapper.Value.ExtensionObject = object;
    ThroughCore(codec, context, wrapper);
}

void ThroughCore(Codec* codec, OpcUa_MessageContext* context, Holder* holder)
{
    ThroughCore(codec, context, holder->V);
    ThroughCore(codec, context, &holder->E);
    for (OpcUa_Int32 i = 0; i < holder->NoOfChildren && holder->Children != nullptr; ++i)
    {
        ThroughCore(codec, context, &holder->Children[i]);
    }
}

void ThroughCore(Codec* codec, OpcUa_MessageContext* context, Value* value)
{
    switch (value->kind)
    {
    case kVariant:
        ThroughCore(codec, context, value->variant);
        break;
    case kDataValue:
        ThroughCore(codec, context, &value->dataValue);
        break;
    case kExtensionObject:
        ThroughCore(codec, context, &value->extensionObject);
        break;
    case kHolder:
        ThroughCore(codec, context, &value->holder);
        break;
    case kVariantArray:
        for (OpcUa_Int32 i = 0; i < value->count; ++i)
        {
            ThroughCore(codec, context, value->variants[i]);
        }
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Codec* codec = Start();
    if (codec == nullptr)
    {
        abort();
    }
    if (size < 1)
    {
        return 0;
    }
    const uint8_t selector = data[0];
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = &codec->namespaces;
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    if (selector & 0x08)
    {
        /* nothing limited but the nesting */
        context.MaxArrayLength = 0;
        context.MaxStringLength = 0;
        context.MaxByteStringLength = 0;
        context.MaxMessageLength = 0;
    }
    static const OpcUa_UInt32 depths[4] = {100, 0, 3, 0xFFFFFFFFu};
    context.MaxRecursionDepth = depths[(selector >> 4) & 3];
    if (selector & 0x80)
    {
        /* a bound on decoded memory that small inputs reach */
        context.MaxDecodedMemory = 256 + 8 * (OpcUa_UInt64)size;
    }

    Value value;
    size_t start = 1;
    if (selector & 0x40)
    {
        if (size < 2)
        {
            return 0;
        }
        value.kind = kKnownType;
        value.messageType = OpcUa_KnownEncodeableTypes[data[1] % OPCUA_KNOWN_ENCODEABLE_TYPE_COUNT];
        start = 2;
    }
    else
    {
        value.kind = (Kind)(selector & 7);
    }
    OpcUa_StatusCode status = Read(codec, &context, data + start, size - start, &value);
    if (OpcUa_IsBad(status))
    {
        return 0;
    }

    ThroughCore(codec, &context, &value);

    OpcUa_Int32 measured = -1;
    std::vector<uint8_t> none;
    std::vector<uint8_t> first;
    OpcUa_StatusCode sized = Write(codec, &context, &value, &measured, &none);
    OpcUa_StatusCode written = Write(codec, &context, &value, nullptr, &first);
    value.Clear();
    if (OpcUa_IsBad(written) || OpcUa_IsBad(sized) || !none.empty())
    {
        abort();
    }
    /* a message's size mode measures the body; the type id goes before it */
    if (value.kind != kMessage && (size_t)measured != first.size())
    {
        abort();
    }

    /* what was written reads back; from there on the bytes are stable (the
     * first pass may still normalise: a namespace index that goes out as 0
     * beside a namespace URI comes back as 0 and takes a smaller form) */
    std::vector<uint8_t> previous = first;
    std::vector<uint8_t> next;
    for (int pass = 0; pass < 2; ++pass)
    {
        Value again;
        again.kind = value.kind;
        again.messageType = value.messageType;
        if (OpcUa_IsBad(Read(codec, &context, previous.data(), previous.size(), &again)))
        {
            abort();
        }
        written = Write(codec, &context, &again, nullptr, &next);
        again.Clear();
        if (OpcUa_IsBad(written) || (pass == 1 && next != previous))
        {
            abort();
        }
        previous.swap(next);
    }
    return 0;
}
