/* Helpers of the known-type tests: the standard's schema and ids read from the
 * project's data, a recording encoder and a filling decoder that stand in for
 * a real codec and see every field that a type's functions hand over. */
#ifndef OSTRIK_TESTS_STACK_TYPES_SUPPORT_H_
#define OSTRIK_TESTS_STACK_TYPES_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "opcua_decoder.h"
#include "opcua_encoder.h"
#include "opcua_memory.h"
#include "opcua_types.h"
#include "stack/core/stack_test_support.h"

namespace TypesTest {

// The directory macro must be a string literal set by the build. The data lies beside the test
// directory, hence the step up.
inline std::string DataPath(const char* name)
{
    return std::string(OSTRIK_TEST_SOURCE_DIR) + "/../data/opcua-1.03/" + name;
}

// Returns the text between the quotes after the attribute's name. The space put in front of the
// name keeps "Name" from matching inside "TypeName": in a line with Name="A" TypeName="opc:Int32",
// asking for "Name" gives A. A missing attribute and an empty one both give an empty string.
inline std::string Attribute(const std::string& line, const char* name)
{
    const std::string key = std::string(" ") + name + "=\"";
    size_t start = line.find(key);
    if (start == std::string::npos)
    {
        return std::string();
    }
    start += key.size();
    // Without a closing quote, find returns npos and the length becomes huge, so substr gives the
    // rest of the line.
    return line.substr(start, line.find('"', start) - start);
}

/* One field of a structured type as the schema lists it (the element counts
 * of arrays left out): its name, its schema type name and whether it is an
 * array. */
struct SchemaField
{
    std::string name;
    // Kept as the schema writes it, with any namespace prefix.
    std::string typeName;
    bool isArray;
};

// Structures and enumerations are looked up by name, while their fields and values stay in file
// order. The enumeration test depends on that when it compares position by position.
struct Schema
{
    std::map<std::string, std::vector<SchemaField>> structures;
    std::map<std::string, std::vector<std::pair<std::string, OpcUa_Int32>>> enumerations;
};

/* The standard's binary schema, read line by line (one element a line). */
inline const Schema& LoadSchema()
{
    // The lambda runs on the first call only; later calls share the same parsed object, so callers
    // get a const reference and the file is read once.
    static Schema schema = [] {
        Schema s;
        std::ifstream in(DataPath("Opc.Ua.Types.bsd"));
        // ASSERT macros cannot be used in a function that returns a value. An unreadable file is
        // therefore recorded as a failure and parsing goes on to an empty schema.
        EXPECT_TRUE(in.good());
        // A non-empty name means that the reader is inside that element. Field and value lines are
        // taken only then, and the closing tag empties the name again.
        std::string line, structure, enumeration;
        std::vector<std::string> counts;
        while (std::getline(in, line))
        {
            if (line.find("<opc:StructuredType ") != std::string::npos)
            {
                structure = Attribute(line, "Name");
                // Indexing creates the entry, so a structure without any fields is still in the
                // map.
                s.structures[structure];
            }
            else if (line.find("</opc:StructuredType>") != std::string::npos)
            {
                std::vector<SchemaField>& fields = s.structures[structure];
                // Count fields are dropped at the closing tag, when all names given as a
                // LengthField are known. With NoOfNodesToRead followed by NodesToRead, whose
                // LengthField names the former, only NodesToRead stays, marked as an array.
                for (const std::string& count : counts)
                {
                    for (size_t i = 0; i < fields.size(); ++i)
                    {
                        if (fields[i].name == count)
                        {
                            fields.erase(fields.begin() + i);
                            // Leaves the loop after the erase has shifted the later fields down;
                            // one field goes for each recorded count.
                            break;
                        }
                    }
                }
                counts.clear();
                structure.clear();
            }
            else if (!structure.empty() && line.find("<opc:Field ") != std::string::npos)
            {
                // Only arrays carry this attribute, so its presence alone decides isArray.
                std::string length = Attribute(line, "LengthField");
                if (!length.empty())
                {
                    counts.push_back(length);
                }
                s.structures[structure].push_back({Attribute(line, "Name"), Attribute(line, "TypeName"), !length.empty()});
            }
            else if (line.find("<opc:EnumeratedType ") != std::string::npos)
            {
                enumeration = Attribute(line, "Name");
            }
            else if (line.find("</opc:EnumeratedType>") != std::string::npos)
            {
                enumeration.clear();
            }
            else if (!enumeration.empty() && line.find("<opc:EnumeratedValue ") != std::string::npos)
            {
                // std::stoi throws when the value is missing or is not a number, which ends the
                // test that asked for the schema first.
                s.enumerations[enumeration].emplace_back(Attribute(line, "Name"),
                                                         std::stoi(Attribute(line, "Value")));
            }
        }
        return s;
    }();
    return schema;
}

/* The standard's symbolic names and numeric ids of namespace 0. */
inline const std::map<std::string, OpcUa_UInt32>& LoadNodeIds()
{
    // Parsed once, like the schema. A name that occurs twice would keep the id of its last row.
    static std::map<std::string, OpcUa_UInt32> ids = [] {
        std::map<std::string, OpcUa_UInt32> m;
        std::ifstream in(DataPath("NodeIds.csv"));
        EXPECT_TRUE(in.good());
        std::string line;
        while (std::getline(in, line))
        {
            std::stringstream row(line);
            std::string name, id;
            // Only the first two columns count and the rest of the row is ignored. A line without
            // a second column is skipped, but one whose second column is not a number makes
            // std::stoul throw, so the file may have no heading row.
            if (std::getline(row, name, ',') && std::getline(row, id, ','))
            {
                m[name] = static_cast<OpcUa_UInt32>(std::stoul(id));
            }
        }
        return m;
    }();
    return ids;
}

inline std::vector<OpcUa_EncodeableType*> KnownTypes()
{
    std::vector<OpcUa_EncodeableType*> types;
    // The table ends with a null pointer. The pointers are to the stack's own records, so callers
    // must not free them.
    for (OpcUa_EncodeableType** p = OpcUa_KnownEncodeableTypes; *p != nullptr; ++p)
    {
        types.push_back(*p);
    }
    return types;
}

inline std::vector<OpcUa_EnumeratedType*> KnownEnumerations()
{
    // Each macro entry expands to an address and a comma; the comma after the last one is allowed
    // in a braced list.
    return {
#define TYPES_TEST_ENUM_RECORD(xEnum) &OpcUa_##xEnum##_EnumeratedType,
        OPCUA_KNOWN_ENUMERATED_TYPES(TYPES_TEST_ENUM_RECORD)
#undef TYPES_TEST_ENUM_RECORD
    };
}

/* A record of a type in memory of its allocation size, zeroed before use
 * and cleared and freed at the end. */
class Value
{
public:
    // The zeroed bytes let the destructor call Clear even when the record was never initialized or
    // filled. The 16 bytes beyond the allocation size are not part of the record, and sameBytes
    // leaves them out.
    explicit Value(OpcUa_EncodeableType* type) : m_type(type), m_bytes(type->AllocationSize + 16, 0) {}
    // Releases what the record owns; the vector then frees the record's own memory.
    ~Value() { m_type->Clear(get()); }
    // A copy would hold the same pointers, and both destructors would clear them.
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    OpcUa_Void* get() { return m_bytes.data(); }
    OpcUa_EncodeableType* type() const { return m_type; }
    // Meant for a record that owns nothing yet, since initializing is not clearing.
    OpcUa_Void initialize() { m_type->Initialize(get()); }
    /* every field filled by the filling decoder (below) */
    OpcUa_StatusCode fill();
    // Compares raw memory, pointers included. Two filled records with strings differ because each
    // owns its own copy, so this suits records in their empty form. Both must be of the same type,
    // as only this one's size is used.
    bool sameBytes(Value& other) const
    {
        return std::memcmp(m_bytes.data(), other.m_bytes.data(), m_type->AllocationSize) == 0;
    }

private:
    OpcUa_EncodeableType* m_type;
    std::vector<OpcUa_Byte> m_bytes;
};

/* ---- empty forms ---- */

template <typename T>
bool IsEmpty(const T* value)
{
    return *value == 0;
}
// These overloads win over the template for their exact pointer types. They have to be declared
// ahead of the encoder's templates: the argument types live outside this namespace, so a later
// overload would not be found there.
inline bool IsEmpty(const OpcUa_DateTime* v) { return v->dwLowDateTime == 0 && v->dwHighDateTime == 0; }
inline bool IsEmpty(const OpcUa_Guid* v) { return OpcUa_Guid_IsNull(v); }
inline bool IsEmpty(const OpcUa_String* v) { return v->strContent == nullptr && v->uLength == 0; }
// Accepts a length of -1, the null form, as well as 0.
inline bool IsEmpty(const OpcUa_ByteString* v) { return v->Data == nullptr && v->Length <= 0; }
// The type is tested before the numeric identifier is read, because the identifier is a union.
inline bool IsEmpty(const OpcUa_NodeId* v)
{
    return v->IdentifierType == OpcUa_IdentifierType_Numeric && v->NamespaceIndex == 0 && v->Identifier.Numeric == 0;
}
inline bool IsEmpty(const OpcUa_ExpandedNodeId* v)
{
    return IsEmpty(&v->NodeId) && IsEmpty(&v->NamespaceUri) && v->ServerIndex == 0;
}
inline bool IsEmpty(const OpcUa_QualifiedName* v) { return v->NamespaceIndex == 0 && IsEmpty(&v->Name); }
inline bool IsEmpty(const OpcUa_LocalizedText* v) { return IsEmpty(&v->Locale) && IsEmpty(&v->Text); }
inline bool IsEmpty(const OpcUa_ExtensionObject* v)
{
    return v->Encoding == OpcUa_ExtensionObjectEncoding_None && IsEmpty(&v->TypeId) &&
           v->Body.EncodeableObject.Object == nullptr;
}
// Only the type information is looked at; with datatype 0 the value union holds nothing to
// compare.
inline bool IsEmpty(const OpcUa_Variant* v) { return v->Datatype == 0 && v->ArrayType == 0; }
inline bool IsEmpty(const OpcUa_DataValue* v)
{
    return IsEmpty(&v->Value) && v->StatusCode == 0 && IsEmpty(&v->SourceTimestamp) &&
           IsEmpty(&v->ServerTimestamp) && v->SourcePicoseconds == 0 && v->ServerPicoseconds == 0;
}
// Four members are indexes for which 0 is a real entry, so absent is -1. A zeroed record is
// therefore not empty; it has to go through Initialize first.
inline bool IsEmpty(const OpcUa_DiagnosticInfo* v)
{
    return v->SymbolicId == -1 && v->NamespaceUri == -1 && v->Locale == -1 && v->LocalizedText == -1 &&
           IsEmpty(&v->AdditionalInfo) && v->InnerStatusCode == 0 && v->InnerDiagnosticInfo == nullptr;
}

/* ---- recording encoder ---- */

/* The name of a built-in type by its id. */
inline const char* KindName(int kind)
{
    // The cases come from the same list that fills the slots, so a recorded operation is named
    // after its slot: the String kind gives "WriteString" or "ReadStringArray".
    switch (kind)
    {
#define TYPES_TEST_KIND_NAME(xName, xType) \
    case OpcUaType_##xName:                \
        return #xName;
        OPCUA_CODEC_BUILTIN_TYPES(TYPES_TEST_KIND_NAME)
#undef TYPES_TEST_KIND_NAME
    default:
        return "?";
    }
}

/* One call of an encoder slot: the operation, the field name, the type or
 * enumeration record's name, the nesting depth, whether the value (for an
 * array: count and pointer) was in its empty form, and an enumeration's
 * value. */
struct EncoderCall
{
    // The filling decoder uses the same record for its reads, with empty always false and
    // enumValue always 0. The type name is blank for built-in types.
    std::string op;
    std::string field;
    std::string typeName;
    // 0 for the fields of the record whose function the test calls, 1 for the fields of a
    // structure inside it, and so on.
    int depth;
    bool empty;
    OpcUa_Int32 enumValue;
};

/* Records every call and answers each non-structure field with a size of
 * 3 bytes in size mode. Structures, also the elements of structure arrays,
 * are measured and written through their type records, as a codec does.
 * The call numbered failAt (counted from 0) fails with failStatus; the
 * others answer goodStatus. */
class RecordingEncoder
{
public:
    std::vector<EncoderCall> calls;
    // -1 never matches a call's index, so nothing fails by default.
    int failAt = -1;
    OpcUa_StatusCode failStatus = OpcUa_BadEncodingError;
    // Can be set to another status that is not bad, to see how a type's functions treat it.
    OpcUa_StatusCode goodStatus = OpcUa_Good;
    OpcUa_Int32 sizePerField = 3;

    RecordingEncoder()
    {
        // Slots that are not assigned below stay null.
        std::memset(&m_record, 0, sizeof(m_record));
        // The slots are plain C functions without a this pointer, so they find the recorder
        // through the handle.
        m_record.Handle = this;
#define TYPES_TEST_WRITE_SLOTS(xName, xType)                    \
    m_record.Write##xName = &WriteScalar<xType, OpcUaType_##xName>; \
    m_record.Write##xName##Array = &WriteArray<xType, OpcUaType_##xName>;
        OPCUA_CODEC_BUILTIN_TYPES(TYPES_TEST_WRITE_SLOTS)
#undef TYPES_TEST_WRITE_SLOTS
        m_record.WriteEncodeable = &WriteEncodeable;
        m_record.WriteEncodeableArray = &WriteEncodeableArray;
        m_record.WriteEnumerated = &WriteEnumerated;
    }
    // A copy's handle would still point to the original, and its calls would be recorded there.
    RecordingEncoder(const RecordingEncoder&) = delete;
    RecordingEncoder& operator=(const RecordingEncoder&) = delete;

    OpcUa_Encoder* get() { return &m_record; }

    std::vector<EncoderCall> topLevel() const
    {
        std::vector<EncoderCall> top;
        for (const EncoderCall& c : calls)
        {
            if (c.depth == 0)
            {
                top.push_back(c);
            }
        }
        return top;
    }

private:
    // A slot is passed the encoder itself as its handle, and that encoder's own Handle leads on to
    // the recorder.
    static RecordingEncoder* self(OpcUa_Handle h) { return static_cast<RecordingEncoder*>(static_cast<OpcUa_Encoder*>(h)->Handle); }

    OpcUa_StatusCode record(EncoderCall call, OpcUa_Int32* pSize, OpcUa_Int32 size)
    {
        // Replaces the 0 that the slots put in as a placeholder.
        call.depth = m_depth;
        calls.push_back(call);
        // The call has just been appended, so its index is the size less one: failAt = 2 fails the
        // third call. The failing call stays in the list, and calls at all depths are counted.
        if (static_cast<int>(calls.size()) - 1 == failAt)
        {
            // A null size pointer means write mode, where there is no size to report.
            if (pSize != nullptr)
            {
                *pSize = -1;
            }
            return failStatus;
        }
        if (pSize != nullptr)
        {
            *pSize = size;
        }
        return goodStatus;
    }

    // Kind is a parameter of its own so that built-in types sharing one C type still get slots
    // with different names. Whether the value is empty is noted during the call, as the caller may
    // change it later.
    template <typename T, int Kind>
    static OpcUa_StatusCode WriteScalar(OpcUa_Handle h, const OpcUa_CharA* field, T* value, OpcUa_Int32* pSize)
    {
        RecordingEncoder* me = self(h);
        return me->record({std::string("Write") + KindName(Kind), field, "", 0, IsEmpty(value), 0}, pSize, me->sizePerField);
    }

    // The array is one call of sizePerField bytes whatever its count. It is empty only if the
    // pointer is null and the count is 0; an allocated array of length 0 is not.
    template <typename T, int Kind>
    static OpcUa_StatusCode WriteArray(OpcUa_Handle h, const OpcUa_CharA* field, T* array, OpcUa_Int32 count,
                                       OpcUa_Int32* pSize)
    {
        RecordingEncoder* me = self(h);
        return me->record({std::string("Write") + KindName(Kind) + "Array", field, "", 0, array == nullptr && count == 0, 0},
                          pSize, me->sizePerField);
    }

    static OpcUa_StatusCode WriteEnumerated(OpcUa_Handle h, const OpcUa_CharA* field, OpcUa_Int32* value,
                                            OpcUa_EnumeratedType* type, OpcUa_Int32* pSize)
    {
        RecordingEncoder* me = self(h);
        return me->record({"WriteEnumerated", field, type->TypeName, 0, false, *value}, pSize, me->sizePerField);
    }

    /* measures or writes one structure through its type, one level deeper */
    OpcUa_StatusCode nested(OpcUa_Void* value, OpcUa_EncodeableType* type, OpcUa_Int32* pSize)
    {
        // The type gets this same encoder, so its fields come back through the slots and are
        // recorded at the raised depth. The depth is lowered again on failure too, which keeps
        // later calls at the right level.
        ++m_depth;
        OpcUa_StatusCode status;
        if (pSize != nullptr)
        {
            status = type->GetSize(value, &m_record, pSize);
        }
        else
        {
            status = type->Encode(value, &m_record);
        }
        --m_depth;
        return status;
    }

    static OpcUa_StatusCode WriteEncodeable(OpcUa_Handle h, const OpcUa_CharA* field, OpcUa_Void* value,
                                            OpcUa_EncodeableType* type, OpcUa_Int32* pSize)
    {
        RecordingEncoder* me = self(h);
        // Passes no size pointer, because the structure adds nothing of its own: one with two
        // scalar fields measures 3 + 3 = 6.
        OpcUa_StatusCode status = me->record({"WriteEncodeable", field, type->TypeName, 0, false, 0}, nullptr, 0);
        if (OpcUa_IsBad(status))
        {
            // record() was given no size pointer, so the -1 for a failure is set here.
            if (pSize != nullptr)
            {
                *pSize = -1;
            }
            return status;
        }
        return me->nested(value, type, pSize);
    }

    static OpcUa_StatusCode WriteEncodeableArray(OpcUa_Handle h, const OpcUa_CharA* field, OpcUa_Void* array,
                                                 OpcUa_Int32 count, OpcUa_EncodeableType* type, OpcUa_Int32* pSize)
    {
        RecordingEncoder* me = self(h);
        // Starts with one field size for the array itself, to which the elements are added. Two
        // elements with two scalar fields each give 3 + 6 + 6 = 15.
        OpcUa_Int32 total = me->sizePerField;
        OpcUa_StatusCode status = me->record(
            {"WriteEncodeableArray", field, type->TypeName, 0, array == nullptr && count == 0, 0}, pSize, total);
        // Stops at the first element that fails. A null array with a count other than 0 is
        // recorded but has no elements visited.
        for (OpcUa_Int32 i = 0; OpcUa_IsNotBad(status) && array != nullptr && i < count; ++i)
        {
            // Each element is measured into a variable of its own and then added. In write mode it
            // stays 0 and the total is not reported.
            OpcUa_Int32 size = 0;
            status = me->nested(static_cast<OpcUa_Byte*>(array) + i * type->AllocationSize, type,
                                pSize != nullptr ? &size : nullptr);
            total += size;
        }
        // A failure in a later element replaces the size already stored by record().
        if (pSize != nullptr)
        {
            *pSize = OpcUa_IsBad(status) ? -1 : total;
        }
        return status;
    }

    OpcUa_Encoder m_record;
    int m_depth = 0;
};

/* ---- filling decoder ---- */

template <typename T>
OpcUa_StatusCode Fill(T* value)
{
    *value = static_cast<T>(7);
    return OpcUa_Good;
}
// The overloads from here on take precedence over the template, which gives 7 to the remaining
// scalars. Like those of IsEmpty, they must be declared ahead of the templates that call them.
inline OpcUa_StatusCode Fill(OpcUa_Boolean* v)
{
    *v = OpcUa_True;
    return OpcUa_Good;
}
// This value and the one for doubles are exact in binary, so they compare equal after any round
// trip.
inline OpcUa_StatusCode Fill(OpcUa_Float* v)
{
    *v = 1.5f;
    return OpcUa_Good;
}
inline OpcUa_StatusCode Fill(OpcUa_Double* v)
{
    *v = -2.25;
    return OpcUa_Good;
}
inline OpcUa_StatusCode Fill(OpcUa_DateTime* v)
{
    v->dwLowDateTime = 0x12345678u;
    v->dwHighDateTime = 0x01D5C000u;
    return OpcUa_Good;
}
inline OpcUa_StatusCode Fill(OpcUa_Guid* v)
{
    OpcUa_Guid guid = {0x72962B91u, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
    *v = guid;
    return OpcUa_Good;
}
inline OpcUa_StatusCode FillText(OpcUa_String* v, const char* text)
{
    // Initializing drops the old content without freeing it, so the target must not own a string
    // yet. The attached copy belongs to the record and goes with its Clear.
    OpcUa_String_Initialize(v);
    return OpcUa_String_AttachCopy(v, text);
}
inline OpcUa_StatusCode Fill(OpcUa_String* v) { return FillText(v, "filled"); }
inline OpcUa_StatusCode Fill(OpcUa_ByteString* v)
{
    // Taken from the stack's allocator, because the record's Clear is what releases it.
    v->Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(3));
    if (v->Data == nullptr)
    {
        return OpcUa_BadOutOfMemory;
    }
    v->Data[0] = 1;
    v->Data[1] = 2;
    v->Data[2] = 3;
    v->Length = 3;
    return OpcUa_Good;
}
inline OpcUa_StatusCode Fill(OpcUa_NodeId* v)
{
    // Set before the text, so that the identifier union is read, and later cleared, as a string.
    v->IdentifierType = OpcUa_IdentifierType_String;
    v->NamespaceIndex = 2;
    return FillText(&v->Identifier.String, "node");
}
inline OpcUa_StatusCode Fill(OpcUa_ExpandedNodeId* v)
{
    // The identifier type is left as found, which has to be numeric, as it is in an empty record.
    v->NodeId.Identifier.Numeric = 4711;
    v->ServerIndex = 3;
    return FillText(&v->NamespaceUri, "urn:filled");
}
inline OpcUa_StatusCode Fill(OpcUa_QualifiedName* v)
{
    v->NamespaceIndex = 1;
    return FillText(&v->Name, "name");
}
inline OpcUa_StatusCode Fill(OpcUa_LocalizedText* v)
{
    OpcUa_StatusCode status = FillText(&v->Locale, "en");
    // If the second text fails, the locale stays in the record and is released when that is
    // cleared.
    return OpcUa_IsBad(status) ? status : FillText(&v->Text, "text");
}
/* a decoded Range object as the body */
inline OpcUa_StatusCode Fill(OpcUa_ExtensionObject* v)
{
    OpcUa_Void* object = nullptr;
    // The extension object owns the new Range; the pointer returned here is only for setting its
    // fields.
    OpcUa_StatusCode status = OpcUa_EncodeableObject_CreateExtension(&OpcUa_Range_EncodeableType, v, &object);
    if (OpcUa_IsNotBad(status))
    {
        static_cast<OpcUa_Range*>(object)->Low = -1.0;
        static_cast<OpcUa_Range*>(object)->High = 8.5;
    }
    return status;
}
inline OpcUa_StatusCode Fill(OpcUa_Variant* v)
{
    // The datatype must be set along with the value, since it decides which union member is
    // encoded and cleared.
    v->Datatype = OpcUaType_String;
    v->ArrayType = OpcUa_VariantArrayType_Scalar;
    return FillText(&v->Value.String, "variant");
}
inline OpcUa_StatusCode Fill(OpcUa_DataValue* v)
{
    v->StatusCode = OpcUa_BadInvalidArgument;
    // The server's timestamp and picoseconds stay empty, so the codec meets present and absent
    // members in one value.
    Fill(&v->SourceTimestamp);
    v->SourcePicoseconds = 10;
    return Fill(&v->Value);
}
inline OpcUa_StatusCode Fill(OpcUa_DiagnosticInfo* v)
{
    // NamespaceUri, LocalizedText and the inner record are left alone; in an initialized record
    // they are absent, which mixes both cases here too.
    v->SymbolicId = 1;
    v->Locale = 2;
    v->InnerStatusCode = OpcUa_BadTimeout;
    return FillText(&v->AdditionalInfo, "diagnostics");
}

/* Fills every field it reads: scalars with a fixed non-empty value, arrays
 * with two such elements, structures by their types' Decode (one level
 * deeper), enumerations with the last value of their table. The call
 * numbered failAt (counted from 0) fails with failStatus and reads nothing;
 * a structure or structure array that fails is cleared as a codec does. */
class FillingDecoder
{
public:
    int failAt = -1;
    OpcUa_StatusCode failStatus = OpcUa_BadDecodingError;
    OpcUa_StatusCode goodStatus = OpcUa_Good;
    int callCount = 0;
    /* every read, in order, with its nesting depth */
    std::vector<EncoderCall> calls;
    // Two elements, so that the step from one element to the next is exercised as well.
    static constexpr OpcUa_Int32 ArrayLength = 2;

    FillingDecoder()
    {
        std::memset(&m_record, 0, sizeof(m_record));
        m_record.Handle = this;
#define TYPES_TEST_READ_SLOTS(xName, xType)                   \
    m_record.Read##xName = &ReadScalar<xType, OpcUaType_##xName>; \
    m_record.Read##xName##Array = &ReadArray<xType, OpcUaType_##xName>;
        OPCUA_CODEC_BUILTIN_TYPES(TYPES_TEST_READ_SLOTS)
#undef TYPES_TEST_READ_SLOTS
        m_record.ReadEncodeable = &ReadEncodeable;
        m_record.ReadEncodeableArray = &ReadEncodeableArray;
        m_record.ReadEnumerated = &ReadEnumerated;
    }
    // The handle set in the constructor points to this very object, so a copy would fill through
    // the original.
    FillingDecoder(const FillingDecoder&) = delete;
    FillingDecoder& operator=(const FillingDecoder&) = delete;

    OpcUa_Decoder* get() { return &m_record; }

private:
    static FillingDecoder* self(OpcUa_Handle h) { return static_cast<FillingDecoder*>(static_cast<OpcUa_Decoder*>(h)->Handle); }

    bool failsNow(const char* op, const OpcUa_CharA* field, const char* typeName = "")
    {
        calls.push_back({op, field != nullptr ? field : "", typeName, m_depth, false, 0});
        // Compares the index of this call and then counts it: failAt = 0 fails the first read. The
        // call was recorded just before, so a failing read is in the list as well.
        return callCount++ == failAt;
    }

    template <typename T, int Kind>
    static OpcUa_StatusCode ReadScalar(OpcUa_Handle h, const OpcUa_CharA* field, T* value)
    {
        FillingDecoder* me = self(h);
        if (me->failsNow((std::string("Read") + KindName(Kind)).c_str(), field))
        {
            return me->failStatus;
        }
        OpcUa_StatusCode status = Fill(value);
        // A real failure, such as running out of memory, goes ahead of the configured good status.
        return OpcUa_IsBad(status) ? status : me->goodStatus;
    }

    template <typename T, int Kind>
    static OpcUa_StatusCode ReadArray(OpcUa_Handle h, const OpcUa_CharA* field, T** array, OpcUa_Int32* count)
    {
        FillingDecoder* me = self(h);
        if (me->failsNow((std::string("Read") + KindName(Kind) + "Array").c_str(), field))
        {
            return me->failStatus;
        }
        T* block = static_cast<T*>(OpcUa_Memory_Alloc(ArrayLength * sizeof(T)));
        if (block == nullptr)
        {
            return OpcUa_BadOutOfMemory;
        }
        // The Fill functions set only some members and rely on the others being empty already.
        std::memset(static_cast<void*>(block), 0, ArrayLength * sizeof(T));
        for (OpcUa_Int32 i = 0; i < ArrayLength; ++i)
        {
            // For this type zeroed memory is not the empty form, as its absent indexes are -1. The
            // test has to be constexpr, since the call would not compile for other element types.
            if constexpr (std::is_same<T, OpcUa_DiagnosticInfo>::value)
            {
                OpcUa_DiagnosticInfo_Initialize(&block[i]);
            }
            Fill(&block[i]);
        }
        *array = block;
        *count = ArrayLength;
        return me->goodStatus;
    }

    static OpcUa_StatusCode ReadEnumerated(OpcUa_Handle h, const OpcUa_CharA* field, OpcUa_EnumeratedType* type,
                                           OpcUa_Int32* value)
    {
        FillingDecoder* me = self(h);
        // Unlike the other slots, a failing one here still writes a value. A record that is not
        // reset after the failure would keep it, and a test can see that.
        if (me->failsNow("ReadEnumerated", field, type->TypeName))
        {
            *value = 12345;
            return me->failStatus;
        }
        // Walks to the entry before the null name, so the table needs at least one member. For
        // TimestampsToReturn this gives Invalid, 4.
        const OpcUa_EnumeratedValue* last = type->Values;
        while (last[1].Name != nullptr)
        {
            ++last;
        }
        *value = last->Value;
        return me->goodStatus;
    }

    static OpcUa_StatusCode ReadEncodeable(OpcUa_Handle h, const OpcUa_CharA* field, OpcUa_EncodeableType* type,
                                           OpcUa_Void* value)
    {
        FillingDecoder* me = self(h);
        // Done ahead of the failure check, so the caller's structure is in its empty form even
        // when the read fails at once.
        type->Initialize(value);
        if (me->failsNow("ReadEncodeable", field, type->TypeName))
        {
            return me->failStatus;
        }
        ++me->m_depth;
        // The nested fields are read through this same decoder and share its call count, so failAt
        // can hit a field at any depth: if the structure is call 3, its first field is call 4.
        OpcUa_StatusCode status = type->Decode(value, &me->m_record);
        --me->m_depth;
        if (OpcUa_IsBad(status))
        {
            type->Clear(value);
        }
        return status;
    }

    static OpcUa_StatusCode ReadEncodeableArray(OpcUa_Handle h, const OpcUa_CharA* field, OpcUa_EncodeableType* type,
                                                OpcUa_Void** array, OpcUa_Int32* count)
    {
        FillingDecoder* me = self(h);
        if (me->failsNow("ReadEncodeableArray", field, type->TypeName))
        {
            return me->failStatus;
        }
        OpcUa_Byte* block = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(ArrayLength * type->AllocationSize));
        if (block == nullptr)
        {
            return OpcUa_BadOutOfMemory;
        }
        std::memset(block, 0, ArrayLength * type->AllocationSize);
        OpcUa_StatusCode status = OpcUa_Good;
        // All elements are initialized before the first is decoded. If decoding stops early, the
        // cleanup below can then clear the whole block, including elements that were never
        // reached.
        for (OpcUa_Int32 i = 0; i < ArrayLength; ++i)
        {
            type->Initialize(block + i * type->AllocationSize);
        }
        ++me->m_depth;
        for (OpcUa_Int32 i = 0; i < ArrayLength && OpcUa_IsNotBad(status); ++i)
        {
            status = type->Decode(block + i * type->AllocationSize, &me->m_record);
        }
        --me->m_depth;
        if (OpcUa_IsBad(status))
        {
            for (OpcUa_Int32 i = 0; i < ArrayLength; ++i)
            {
                type->Clear(block + i * type->AllocationSize);
            }
            // The block is freed here and the caller's pointer and count stay untouched, so nobody
            // is left holding it.
            OpcUa_Memory_Free(block);
            return status;
        }
        *array = block;
        *count = ArrayLength;
        return me->goodStatus;
    }

    OpcUa_Decoder m_record;
    int m_depth = 0;
};

// Defined here because it needs the complete decoder. It calls Decode directly, not through
// ReadEncodeable, so the record's own fields are at depth 0. The decoder may go away on return:
// what it filled in belongs to the record and is released by the destructor.
inline OpcUa_StatusCode Value::fill()
{
    FillingDecoder filler;
    return m_type->Decode(get(), filler.get());
}

}  // namespace TypesTest

#endif
