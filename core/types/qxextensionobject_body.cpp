/* Crossing between the two forms of a structured value in an extension
 * object: field values encode into a binary body, a raw body decodes into
 * field values with a description. Every call encodes or decodes anew; only
 * the index of the standard's known types is built once. */
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_decoder.h"
#include "opcua_encodeableobject.h"
#include "opcua_encoder.h"
#include "opcua_memorystream.h"
#include "opcua_mutex.h"
#include "opcua_messagecontext.h"
#include "opcua_stringtable.h"
#include "opcua_types.h"
#include "qx_memory.h"
#include "qxextensionobject.h"
#include "qxstructureddatatypedescription.h"
#include "valuestruct.h"

namespace {

tagEnumStatusCode GoodExtensionObjectBody() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusExtensionObjectBody(OpcUa_StatusCode code) { return QxStatus(code); }

const OpcUa_UInt32 kBlockSize = 1024;
const OpcUa_UInt32 kMaxBodySize = 0x1000000;  // 16 MiB

/* The standard's known encodeable types, indexed once per process: the
 * index sorts some hundreds of entries, far more work than decoding a small
 * body, and every body decoded needs it. Its arrays live in memory of its own
 * (not the stack allocator's, whose blocks callers count), and it is never
 * released, so a decode may run as late as the process lives. Decoders only
 * look types up in it; the table's lock serialises those look-ups. */
class KnownTypeIndex {
public:
    // The index, built on first use; null with the failure's status when it could not be built (tried again later).
    static OpcUa_EncodeableTypeTable* get(OpcUa_StatusCode& status) {
        KnownTypeIndex* index = s_index.load(std::memory_order_acquire);
        if (index == nullptr) {
            std::lock_guard<std::mutex> guard(s_building);
            index = s_index.load(std::memory_order_relaxed);
            if (index == nullptr) {
                index = build(status);
                if (index == nullptr) return nullptr;
                s_index.store(index, std::memory_order_release);
            }
        }
        status = OpcUa_Good;
        return &index->m_table;
    }

private:
    KnownTypeIndex() = default;

    // A table built the stack's way, then moved into this index's own arrays.
    static KnownTypeIndex* build(OpcUa_StatusCode& status) {
        OpcUa_EncodeableTypeTable scratch;
        status = OpcUa_EncodeableTypeTable_Create(&scratch);
        if (OpcUa_IsBad(status)) return nullptr;
        status = OpcUa_EncodeableTypeTable_AddTypes(&scratch, OpcUa_KnownEncodeableTypes);
        KnownTypeIndex* index = nullptr;
        if (OpcUa_IsGood(status)) {
            index = new KnownTypeIndex();
            status = OpcUa_Mutex_Create(&index->m_table.Mutex);
        }
        if (OpcUa_IsGood(status)) {
            index->m_types.assign(scratch.Types, scratch.Types + scratch.TypeCount);
            index->m_entries.assign(scratch.Entries, scratch.Entries + scratch.EntryCount);
            for (OpcUa_EncodeableTypeTableEntry& entry : index->m_entries) {
                // Every entry names one of the records just copied; none owns its URI.
                entry.Type = index->m_types.data() + (entry.Type - scratch.Types);
                entry.FreeUri = OpcUa_False;
            }
            index->m_table.TypeCount = scratch.TypeCount;
            index->m_table.Types = index->m_types.data();
            index->m_table.EntryCount = scratch.EntryCount;
            index->m_table.Entries = index->m_entries.data();
        } else {
            delete index;
            index = nullptr;
        }
        OpcUa_EncodeableTypeTable_Delete(&scratch);
        return index;
    }

    OpcUa_EncodeableTypeTable m_table{};
    std::vector<OpcUa_EncodeableType> m_types;
    std::vector<OpcUa_EncodeableTypeTableEntry> m_entries;

    static std::atomic<KnownTypeIndex*> s_index;
    static std::mutex s_building;
};

std::atomic<KnownTypeIndex*> KnownTypeIndex::s_index{nullptr};
std::mutex KnownTypeIndex::s_building;

/* A message context with an empty namespace table and a type table: an empty
 * one of its own, released with it, or the shared index of the known types. */
struct Context {
    OpcUa_MessageContext context;
    OpcUa_StringTable namespaces;
    OpcUa_EncodeableTypeTable types;
    bool typesMade = false;

    explicit Context(bool knownTypes, OpcUa_StatusCode& status) {
        OpcUa_MessageContext_Initialize(&context);
        OpcUa_StringTable_Initialize(&namespaces);
        if (knownTypes) {
            context.KnownTypes = KnownTypeIndex::get(status);
        } else {
            status = OpcUa_EncodeableTypeTable_Create(&types);
            typesMade = OpcUa_IsGood(status);
            context.KnownTypes = &types;
        }
        context.NamespaceUris = &namespaces;
        context.AlwaysCheckLengths = OpcUa_False;
    }
    ~Context() {
        if (typesMade) OpcUa_EncodeableTypeTable_Delete(&types);
        OpcUa_StringTable_Clear(&namespaces);
        OpcUa_MessageContext_Clear(&context);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

void FreeValuesExtensionObjectBody(std::vector<ValueStruct*>& values, size_t from) {
    for (size_t i = from; i < values.size(); ++i) {
        values[i]->clear();
        QxFreeMemory(values[i]);
    }
    values.resize(from);
}

}  // namespace

tagEnumStatusCode QxExtensionObject::encode(ByteStringStruct& body,
                                            const std::vector<std::string>& preferredLocales) const {
    body.clear();
    if (m_pDescription == nullptr) return StatusExtensionObjectBody(OpcUa_BadInvalidState);
    OpcUa_StatusCode raw = OpcUa_Good;
    Context context(false, raw);
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_OutputStream* stream = nullptr;
    OpcUa_Handle instance = nullptr;
    if (OpcUa_IsGood(raw)) raw = OpcUa_BinaryEncoder_Create(&encoder);
    if (OpcUa_IsGood(raw)) raw = OpcUa_MemoryStream_CreateWriteable(kBlockSize, kMaxBodySize, &stream);
    if (OpcUa_IsGood(raw)) raw = encoder->Open(encoder, stream, &context.context, &instance);
    tagEnumStatusCode status = QxStatus(raw);
    if (!QxStatusIsBad(status)) {
        std::vector<const ValueStruct*> values;
        values.reserve(m_fieldCount);
        for (unsigned int i = 0; i < m_fieldCount && m_pFieldValues != nullptr; ++i) values.push_back(&m_pFieldValues[i]);
        status = m_pDescription->encode(static_cast<OpcUa_Encoder*>(instance), values, preferredLocales);
        encoder->Close(encoder, &instance);
        if (!QxStatusIsBad(status)) status = QxStatus(OpcUa_Stream_Close(reinterpret_cast<OpcUa_Stream*>(stream)));
        OpcUa_Byte* data = nullptr;
        OpcUa_UInt32 size = 0;
        OpcUa_UInt32 position = 0;
        if (!QxStatusIsBad(status)) status = QxStatus(OpcUa_MemoryStream_GetBuffer(stream, &data, &size));
        if (!QxStatusIsBad(status))
            status = QxStatus(OpcUa_Stream_GetPosition(reinterpret_cast<OpcUa_Stream*>(stream), &position));
        if (!QxStatusIsBad(status) && position > size) status = StatusExtensionObjectBody(OpcUa_BadInternalError);
        if (!QxStatusIsBad(status)) status = body.init(position, position > 0 ? data : nullptr);
        // Field values that encode to nothing still give a present, empty body.
        if (!QxStatusIsBad(status) && position == 0) status = body.alloc(0);
    }
    if (encoder != nullptr) OpcUa_Encoder_Delete(&encoder);
    if (stream != nullptr) OpcUa_Stream_Delete(reinterpret_cast<OpcUa_Stream**>(&stream));
    if (QxStatusIsBad(status)) body.clear();
    return status;
}

tagEnumStatusCode QxExtensionObject::getFieldValues(const QxStructuredDataTypeDescription* description,
                                                    std::vector<ValueStruct*>& values, bool keepValues) const {
    const size_t before = values.size();
    if (m_kind == KindFieldValues) {
        if (!keepValues) return GoodExtensionObjectBody();
        tagEnumStatusCode status = GoodExtensionObjectBody();
        for (unsigned int i = 0; i < m_fieldCount && m_pFieldValues != nullptr; ++i) {
            ValueStruct* copy = static_cast<ValueStruct*>(QxAllocateMemoryInitialized(sizeof(ValueStruct)));
            if (copy == nullptr) {
                status = StatusExtensionObjectBody(OpcUa_BadOutOfMemory);
                break;
            }
            values.push_back(copy);
            status = copy->set(m_pFieldValues[i], false);
            if (QxStatusIsBad(status)) break;
        }
        if (QxStatusIsBad(status)) FreeValuesExtensionObjectBody(values, before);
        return status;
    }
    if (m_kind != KindRawData) return GoodExtensionObjectBody();
    if (description == nullptr) return StatusExtensionObjectBody(OpcUa_BadInvalidArgument);
    OpcUa_StatusCode raw = OpcUa_Good;
    Context context(true, raw);
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_InputStream* stream = nullptr;
    OpcUa_Handle instance = nullptr;
    const unsigned int length = m_rawData.getLength();
    // A readable stream over the body in place: the stream only reads it.
    OpcUa_Byte* bytes = const_cast<OpcUa_Byte*>(m_rawData.getData());
    static OpcUa_Byte s_none = 0;
    if (bytes == nullptr) bytes = &s_none;
    if (OpcUa_IsGood(raw)) raw = OpcUa_BinaryDecoder_Create(&decoder);
    if (OpcUa_IsGood(raw)) raw = OpcUa_MemoryStream_CreateReadable(bytes, length, &stream);
    if (OpcUa_IsGood(raw)) raw = decoder->Open(decoder, stream, &context.context, &instance);
    tagEnumStatusCode status = QxStatus(raw);
    if (!QxStatusIsBad(status)) {
        std::vector<ValueStruct*> decoded;
        status = description->decode(static_cast<OpcUa_Decoder*>(instance), decoded, keepValues);
        decoder->Close(decoder, &instance);
        OpcUa_UInt32 position = 0;
        if (!QxStatusIsBad(status))
            status = QxStatus(OpcUa_Stream_GetPosition(reinterpret_cast<OpcUa_Stream*>(stream), &position));
        if (!QxStatusIsBad(status) && position != length) status = StatusExtensionObjectBody(OpcUa_BadDecodingError);
        values.insert(values.end(), decoded.begin(), decoded.end());
        if (QxStatusIsBad(status)) FreeValuesExtensionObjectBody(values, before);
    }
    if (decoder != nullptr) OpcUa_Decoder_Delete(&decoder);
    if (stream != nullptr) OpcUa_Stream_Delete(reinterpret_cast<OpcUa_Stream**>(&stream));
    return status;
}

bool QxExtensionObject::matchesToDataTypeDescription(const QxStructuredDataTypeDescription* description) const {
    if (description == nullptr) return false;
    if (m_kind == KindFieldValues) return m_pDescription == description;
    if (m_kind != KindRawData) return false;
    if (description->compareEncodingId(m_encodingNodeId) != 0) return false;
    std::vector<ValueStruct*> values;
    const tagEnumStatusCode status = getFieldValues(description, values, false);
    FreeValuesExtensionObjectBody(values, 0);
    return !QxStatusIsBad(status);
}
