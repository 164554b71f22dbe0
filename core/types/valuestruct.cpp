/*
 * Holds one value as a scalar, an array or a matrix of a table of data types, and copies,
 * compares, measures and converts it to and from the stack's OpcUa_Variant. The table kTypes gives
 * each data type its element layout and operations; the methods look up the row and then treat
 * elements as untyped blocks. Setters build the new storage before they clear the old, so an
 * argument may point into the value itself, while reading a stack variant clears first. The get
 * method copies into a variant; moveTo hands memory over where the heaps allow it and falls back
 * to get. Elements live in zero-filled memory without constructor calls, so all-zero bits must be
 * a valid empty element of each record type.
 */
#include "valuestruct.h"

#include <limits.h>
#include <string.h>

#include "applicationdescriptionstruct.h"
#include "typeidindex.h"
#include "argumentstruct.h"
#include "bytestringstruct.h"
#include "datavaluestruct.h"
#include "datetimestruct.h"
#include "diagnosticsdatatypestructs.h"
#include "enumvaluetypestruct.h"
#include "euinformationstruct.h"
#include "filterstructs.h"
#include "guidstruct.h"
#include "localizedtextstruct.h"
#include "nalto_log.h"
#include "nodeidstruct.h"
#include "opcua_decoder.h"
#include "opcua_memory.h"
#include "opcua_types.h"
#include "qx_enumerations.h"
#include "qx_enumeration_tables.h"
#include "qx_memory.h"
#include "qxextensionobject.h"
#include "rangestruct.h"
#include "servicestructs.h"
#include "signaturedatastruct.h"
#include "structhelpers.h"
#include "timezonestruct.h"
#include "uahelper.h"
#include "valueheapbytes.h"
#include "stackelements.h"
#include "useridentitytokenstruct.h"
#include "stackarray.h"

namespace {

typedef std::vector<std::string> Locales;

tagEnumStatusCode Good() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode Status(OpcUa_StatusCode code) { return QxStatus(code); }

// How the elements of a data type are stored.
enum class Store : unsigned char {
    Inline,  // the bits themselves (a scalar in the content word)
    String,  // one owned text pointer per element
    Flat,    // a record without owned memory, copied by its bits (DateTime, Guid)
    Record,  // a record with its own clear and deep set
};

/* One row per data type the value holds: element layout, the element
 * operations, and the stack's built-in type of the element. */
struct TypeOps {
    // The id the value reports as its data type, and the key of the lookup in Find.
    unsigned short id;
    Store store;
    // The size of one element in the value's own block, and so the stride that At uses. The
    // stack's element may have another size.
    unsigned int size;
    // For a structure this is 22, since it travels as an extension object. Ids 290 and 294 are not
    // built-in types and travel as 11 and 13.
    unsigned char stackType;
    // Whether a failing offset setter leaves the array as it was.
    bool keepOnOffsetFailure;
    // Null for elements that own no memory; ClearElements then returns without a loop. It releases
    // what the element owns, not the block the element lies in.
    void (*clear)(void* element);
    // The flag reaches the element's own set only in the rows built with CopyFlaggedRecord or
    // CopyValue; the other copies ignore it.
    tagEnumStatusCode (*copy)(void* target, const void* source, bool mergeTexts);
    int (*compare)(const void* a, const void* b);
    tagEnumStatusCode (*toStack)(void* stackElement, const void* element, const Locales& locales);
    // The number is used by LocalizedText and reference descriptions; the other readers ignore it.
    // For a structure type the second argument is the decoded body, not the extension object
    // around it.
    tagEnumStatusCode (*fromStack)(void* element, const void* stackElement, unsigned int number);
};

// ---- element operations ---------------------------------------------------

template <typename T>
int CompareNumber(const void* a, const void* b) {
    T x, y;
    // Copying the bits out avoids any assumption about the type or alignment of the storage, which
    // may be the content word or a block.
    memcpy(&x, a, sizeof(T));
    memcpy(&y, b, sizeof(T));
    return x < y ? -1 : (y < x ? 1 : 0);
}

/* NaN equals only NaN and sorts after every number, so that a change to or
 * from NaN is a change. */
template <typename T>
int CompareFloating(const void* a, const void* b) {
    T x, y;
    memcpy(&x, a, sizeof(T));
    memcpy(&y, b, sizeof(T));
    const bool xNaN = x != x, yNaN = y != y;
    // With x NaN and y 5 the result is 1, with x 5 and y NaN it is -1, and two NaNs give 0. Plain
    // comparisons would call NaN equal to every number, and the order would no longer be
    // consistent.
    if (xNaN || yNaN) return xNaN == yNaN ? 0 : (xNaN ? 1 : -1);
    return x < y ? -1 : (y < x ? 1 : 0);
}

// The arguments point to text pointers, not to texts. An absent text sorts before an empty one,
// and the rest follows strcmp.
int CompareText(const void* a, const void* b) {
    const char* x = *static_cast<const char* const*>(a);
    const char* y = *static_cast<const char* const*>(b);
    if (x == nullptr || y == nullptr) return x == y ? 0 : (x == nullptr ? -1 : 1);
    return strcmp(x, y);
}

// The tick values are compared rather than subtracted, since an unsigned 64-bit difference does
// not fit the int result.
int CompareDateTime(const void* a, const void* b) {
    const unsigned long long x = static_cast<const DateTimeStruct*>(a)->getValue();
    const unsigned long long y = static_cast<const DateTimeStruct*>(b)->getValue();
    return x < y ? -1 : (y < x ? 1 : 0);
}

// Serves the inline types and also the flat records DateTime and Guid, which own no memory and can
// be copied by their bits.
template <typename T>
tagEnumStatusCode CopyInline(void* target, const void* source, bool) {
    memcpy(target, source, sizeof(T));
    return Good();
}

/* The one text that every empty element of a String array or matrix points
 * to, instead of a heap block of its own: an array of a million empty
 * strings then holds its pointers and nothing more (a block of one byte
 * costs 32 on the system heap). Only the element copy below puts it in;
 * clearing an element passes it by, and handing elements to the stack
 * lends it read-only (the stack never frees it). It is never written: a
 * text written in place must be at least as long as what is written. */
const char kSharedEmptyText[1] = {'\0'};

// Compares the address, not the content: an empty text in its own heap block is not the shared one
// and still has to be freed.
bool IsSharedEmptyText(const char* text) { return text == kSharedEmptyText; }

void ClearText(void* element) {
    char*& text = *static_cast<char**>(element);
    // The shared text is a static constant and not a heap block, so it must be recognized before
    // ReleaseString could try to free it.
    if (IsSharedEmptyText(text))
        text = nullptr;
    else
        StructHelpers::ReleaseString(text);
}

tagEnumStatusCode CopyText(void* target, const void* source, bool) {
    const char* text = *static_cast<const char* const*>(source);
    if (text != nullptr && text[0] == '\0') {
        // Releases the old text first; overwriting the pointer at once would leak it. For the
        // shared text this only resets the pointer.
        ClearText(target);
        *static_cast<char**>(target) = const_cast<char*>(kSharedEmptyText);
        return Good();
    }
    char*& copy = *static_cast<char**>(target);
    // CopyString frees the old text: the shared one is not its to free.
    if (IsSharedEmptyText(copy)) copy = nullptr;
    return StructHelpers::CopyString(copy, text);
}

// Releases what the record owns. The memory of the record itself belongs to a block or to the
// scalar and is freed separately, after this.
template <typename R>
void ClearRecord(void* element) {
    static_cast<R*>(element)->clear();
}
// The target must already be a valid record, at least an all-zero one, because set works on an
// existing object. AllocateElements provides that.
template <typename R>
tagEnumStatusCode CopyRecord(void* target, const void* source, bool) {
    return static_cast<R*>(target)->set(*static_cast<const R*>(source));
}
// For records that hold localized texts and can merge the new texts into those they already hold.
template <typename R>
tagEnumStatusCode CopyFlaggedRecord(void* target, const void* source, bool mergeTexts) {
    return static_cast<R*>(target)->set(*static_cast<const R*>(source), mergeTexts);
}
template <typename R>
int CompareRecord(const void* a, const void* b) {
    return static_cast<const R*>(a)->compare(static_cast<const R*>(b));
}

// Inline numbers: the stack holds the same bits.
template <typename T>
tagEnumStatusCode InlineToStack(void* stackElement, const void* element, const Locales&) {
    // Converts a single number. Whole arrays of numbers normally skip this and go through the
    // block copy in ElementsToStack.
    memcpy(stackElement, element, sizeof(T));
    return Good();
}
template <typename T>
tagEnumStatusCode InlineFromStack(void* element, const void* stackElement, unsigned int) {
    memcpy(element, stackElement, sizeof(T));
    return Good();
}

tagEnumStatusCode TextToStack(void* stackElement, const void* element, const Locales&) {
    const char* text = *static_cast<const char* const*>(element);
    OpcUa_String* target = static_cast<OpcUa_String*>(stackElement);
    // Releases what the target held, so the stack element must be initialized; NewStackElements
    // sees to that for blocks.
    OpcUa_String_Clear(target);
    // An absent text is the null string; an empty one stays a string of length 0.
    if (text == nullptr) return Good();
    return OpcUa_String_AttachCopy(target, text) == OpcUa_Good ? Good() : Status(OpcUa_BadOutOfMemory);
}
tagEnumStatusCode TextFromStack(void* element, const void* stackElement, unsigned int) {
    return UaHelper::OpcUa_StringToQxString(*static_cast<char**>(element),
                                            static_cast<const OpcUa_String*>(stackElement));
}

tagEnumStatusCode DateTimeToStack(void* stackElement, const void* element, const Locales&) {
    static_cast<const DateTimeStruct*>(element)->get(*static_cast<OpcUa_DateTime*>(stackElement));
    return Good();
}
tagEnumStatusCode DateTimeFromStack(void* element, const void* stackElement, unsigned int) {
    static_cast<DateTimeStruct*>(element)->set(*static_cast<const OpcUa_DateTime*>(stackElement));
    return Good();
}

// Records whose stack conversion is get(stack record) and set(stack record).
template <typename R, typename S>
tagEnumStatusCode RecordToStack(void* stackElement, const void* element, const Locales&) {
    return static_cast<const R*>(element)->get(*static_cast<S*>(stackElement));
}
template <typename R, typename S>
tagEnumStatusCode RecordFromStack(void* element, const void* stackElement, unsigned int) {
    return static_cast<R*>(element)->set(*static_cast<const S*>(stackElement));
}

// Separate from RecordToStack because that one drops the locales, while the text's own get needs
// them. The pair below does the same with the number.
tagEnumStatusCode LocalizedTextToStack(void* stackElement, const void* element, const Locales& locales) {
    return static_cast<const LocalizedTextStruct*>(element)->get(*static_cast<OpcUa_LocalizedText*>(stackElement),
                                                                 locales);
}
tagEnumStatusCode LocalizedTextFromStack(void* element, const void* stackElement, unsigned int number) {
    return static_cast<LocalizedTextStruct*>(element)->set(*static_cast<const OpcUa_LocalizedText*>(stackElement),
                                                           number);
}

tagEnumStatusCode DataValueToStack(void* stackElement, const void* element, const Locales& locales) {
    return static_cast<const DataValueStruct*>(element)->get(*static_cast<OpcUa_DataValue*>(stackElement), locales);
}
// Passes 0 instead of the number, so texts nested in a data value do not receive it.
// ValueFromStack does the same for nested variants.
tagEnumStatusCode DataValueFromStack(void* element, const void* stackElement, unsigned int) {
    return static_cast<DataValueStruct*>(element)->set(*static_cast<const OpcUa_DataValue*>(stackElement), 0);
}

// Calls ValueStruct::get again for each nested value, so an array of variants is converted
// recursively, one level per nesting.
tagEnumStatusCode ValueToStack(void* stackElement, const void* element, const Locales& locales) {
    return static_cast<const ValueStruct*>(element)->get(*static_cast<OpcUa_Variant*>(stackElement), locales);
}
tagEnumStatusCode ValueFromStack(void* element, const void* stackElement, unsigned int) {
    return static_cast<ValueStruct*>(element)->set(*static_cast<const OpcUa_Variant*>(stackElement), 0);
}
// Each nested value is set with the flag, so the recursion keeps the caller's choice about merging
// texts.
tagEnumStatusCode CopyValue(void* target, const void* source, bool mergeTexts) {
    return static_cast<ValueStruct*>(target)->set(*static_cast<const ValueStruct*>(source), mergeTexts);
}

tagEnumStatusCode ExtensionToStack(void* stackElement, const void* element, const Locales& locales) {
    return static_cast<const QxExtensionObject*>(element)->get(*static_cast<OpcUa_ExtensionObject*>(stackElement),
                                                               locales);
}
tagEnumStatusCode ExtensionFromStack(void* element, const void* stackElement, unsigned int) {
    return static_cast<QxExtensionObject*>(element)->set(*static_cast<const OpcUa_ExtensionObject*>(stackElement),
                                                         false);
}

/* Structure records travel as extension objects holding the decoded stack
 * record; from the stack the body is the stack record itself. */
template <typename R>
tagEnumStatusCode WrapWithLocales(void* stackElement, const void* element, const Locales& locales) {
    return static_cast<const R*>(element)->getOpcUaExtensionObject(*static_cast<OpcUa_ExtensionObject*>(stackElement),
                                                                   locales);
}
template <typename R>
tagEnumStatusCode Wrap(void* stackElement, const void* element, const Locales&) {
    return static_cast<const R*>(element)->getOpcUaExtensionObject(*static_cast<OpcUa_ExtensionObject*>(stackElement));
}
// Reads the decoded stack record directly. ExtensionFromStackAs has already taken it out of the
// extension object.
template <typename R, typename S>
tagEnumStatusCode BodyFromStack(void* element, const void* body, unsigned int) {
    return static_cast<R*>(element)->set(*static_cast<const S*>(body));
}

// A reference description hands the number to its DisplayName.
tagEnumStatusCode ReferenceDescriptionFromStack(void* element, const void* body, unsigned int number) {
    return static_cast<ReferenceDescriptionStruct*>(element)->set(*static_cast<const OpcUa_ReferenceDescription*>(body),
                                                                   number);
}

/* Identity tokens come from the stack as the decoded token record; the
 * holder reads it through an extension object of the token's type. */
template <OpcUa_EncodeableType* Type>
tagEnumStatusCode TokenFromStack(void* element, const void* body, unsigned int) {
    OpcUa_ExtensionObject object;
    OpcUa_ExtensionObject_Initialize(&object);
    object.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    object.Body.EncodeableObject.Type = Type;
    // The local object only borrows the body, which still belongs to the source variant. It must
    // not be cleared here, or the body would be freed under its owner.
    object.Body.EncodeableObject.Object = const_cast<void*>(body);
    return static_cast<UserIdentityTokenStruct*>(element)->set(object);
}

// ---- the table ------------------------------------------------------------

#define INLINE_ROW(id, T, cmp) INLINE_ROW_AS(id, id, T, cmp)
// Splits the data type id from the stack type: row 290 keeps its own id in the value but is sent
// as stack type 11.
#define INLINE_ROW_AS(id, stack, T, cmp) \
    {id, Store::Inline, sizeof(T), stack, true, nullptr, CopyInline<T>, cmp, InlineToStack<T>, InlineFromStack<T>}
// An argument that contains a comma, such as a template with two parameters, must be put in
// parentheses at the use, or the preprocessor splits it into two arguments.
#define RECORD_ROW(id, R, stack, keep, copy, toStack, fromStack) \
    {id, Store::Record, sizeof(R), stack, keep, ClearRecord<R>, copy, CompareRecord<R>, toStack, fromStack}

// A new data type needs a row here and its four conversions and copies; the generic code below
// then handles it. Rows are not in id order, since the lookup goes through the index built from
// them. Several ids may share one record: 15 and 16 both use ByteStringStruct, and 319, 322, 325
// and 938 all use UserIdentityTokenStruct and differ only in the token type they read from the
// stack.
constexpr TypeOps kTypes[] = {
    INLINE_ROW(1, unsigned char, CompareNumber<unsigned char>),
    INLINE_ROW(2, signed char, CompareNumber<signed char>),
    INLINE_ROW(3, unsigned char, CompareNumber<unsigned char>),
    INLINE_ROW(4, short, CompareNumber<short>),
    INLINE_ROW(5, unsigned short, CompareNumber<unsigned short>),
    INLINE_ROW(6, int, CompareNumber<int>),
    INLINE_ROW(7, unsigned int, CompareNumber<unsigned int>),
    INLINE_ROW(8, long long, CompareNumber<long long>),
    INLINE_ROW(9, unsigned long long, CompareNumber<unsigned long long>),
    INLINE_ROW(10, float, CompareFloating<float>),
    INLINE_ROW(11, double, CompareFloating<double>),
    {12, Store::String, sizeof(char*), 12, true, ClearText, CopyText, CompareText, TextToStack, TextFromStack},
    {13, Store::Flat, sizeof(DateTimeStruct), 13, false, nullptr, CopyInline<DateTimeStruct>, CompareDateTime,
     DateTimeToStack, DateTimeFromStack},
    {14, Store::Flat, sizeof(GuidStruct), 14, false, nullptr, CopyInline<GuidStruct>, CompareRecord<GuidStruct>,
     RecordToStack<GuidStruct, OpcUa_Guid>, RecordFromStack<GuidStruct, OpcUa_Guid>},
    RECORD_ROW(15, ByteStringStruct, 15, false, CopyRecord<ByteStringStruct>,
               (RecordToStack<ByteStringStruct, OpcUa_ByteString>),
               (RecordFromStack<ByteStringStruct, OpcUa_ByteString>)),
    RECORD_ROW(16, ByteStringStruct, 16, false, CopyRecord<ByteStringStruct>,
               (RecordToStack<ByteStringStruct, OpcUa_ByteString>),
               (RecordFromStack<ByteStringStruct, OpcUa_ByteString>)),
    RECORD_ROW(17, NodeIdStruct, 17, false, CopyRecord<NodeIdStruct>, (RecordToStack<NodeIdStruct, OpcUa_NodeId>),
               (RecordFromStack<NodeIdStruct, OpcUa_NodeId>)),
    RECORD_ROW(18, ExpandedNodeIdStruct, 18, false, CopyRecord<ExpandedNodeIdStruct>,
               (RecordToStack<ExpandedNodeIdStruct, OpcUa_ExpandedNodeId>),
               (RecordFromStack<ExpandedNodeIdStruct, OpcUa_ExpandedNodeId>)),
    INLINE_ROW(19, unsigned int, CompareNumber<unsigned int>),
    RECORD_ROW(20, QualifiedNameStruct, 20, false, CopyRecord<QualifiedNameStruct>,
               (RecordToStack<QualifiedNameStruct, OpcUa_QualifiedName>),
               (RecordFromStack<QualifiedNameStruct, OpcUa_QualifiedName>)),
    RECORD_ROW(21, LocalizedTextStruct, 21, false, CopyFlaggedRecord<LocalizedTextStruct>, LocalizedTextToStack,
               LocalizedTextFromStack),
    RECORD_ROW(22, QxExtensionObject, 22, false, CopyFlaggedRecord<QxExtensionObject>, ExtensionToStack,
               ExtensionFromStack),
    RECORD_ROW(23, DataValueStruct, 23, false, CopyRecord<DataValueStruct>, DataValueToStack, DataValueFromStack),
    RECORD_ROW(24, ValueStruct, 24, false, CopyValue, ValueToStack, ValueFromStack),
    INLINE_ROW_AS(290, 11, double, CompareFloating<double>),
    {294, Store::Flat, sizeof(DateTimeStruct), 13, false, nullptr, CopyInline<DateTimeStruct>, CompareDateTime,
     DateTimeToStack, DateTimeFromStack},
    RECORD_ROW(296, ArgumentStruct, 22, true, CopyFlaggedRecord<ArgumentStruct>, WrapWithLocales<ArgumentStruct>,
               (BodyFromStack<ArgumentStruct, OpcUa_Argument>)),
    RECORD_ROW(319, UserIdentityTokenStruct, 22, true, CopyRecord<UserIdentityTokenStruct>,
               Wrap<UserIdentityTokenStruct>, TokenFromStack<&OpcUa_AnonymousIdentityToken_EncodeableType>),
    RECORD_ROW(322, UserIdentityTokenStruct, 22, true, CopyRecord<UserIdentityTokenStruct>,
               Wrap<UserIdentityTokenStruct>, TokenFromStack<&OpcUa_UserNameIdentityToken_EncodeableType>),
    RECORD_ROW(325, UserIdentityTokenStruct, 22, true, CopyRecord<UserIdentityTokenStruct>,
               Wrap<UserIdentityTokenStruct>, TokenFromStack<&OpcUa_X509IdentityToken_EncodeableType>),
    RECORD_ROW(518, ReferenceDescriptionStruct, 22, false, CopyRecord<ReferenceDescriptionStruct>,
               WrapWithLocales<ReferenceDescriptionStruct>, ReferenceDescriptionFromStack),
    RECORD_ROW(725, EventFilterStruct, 22, false, CopyRecord<EventFilterStruct>, WrapWithLocales<EventFilterStruct>,
               (BodyFromStack<EventFilterStruct, OpcUa_EventFilter>)),
    RECORD_ROW(877, ModelChangeStructureDataTypeStruct, 22, false, CopyRecord<ModelChangeStructureDataTypeStruct>,
               Wrap<ModelChangeStructureDataTypeStruct>,
               (BodyFromStack<ModelChangeStructureDataTypeStruct, OpcUa_ModelChangeStructureDataType>)),
    RECORD_ROW(884, RangeStruct, 22, false, CopyRecord<RangeStruct>, Wrap<RangeStruct>,
               (BodyFromStack<RangeStruct, OpcUa_Range>)),
    RECORD_ROW(887, EUInformationStruct, 22, true, CopyFlaggedRecord<EUInformationStruct>,
               WrapWithLocales<EUInformationStruct>, (BodyFromStack<EUInformationStruct, OpcUa_EUInformation>)),
    RECORD_ROW(897, SemanticChangeStructureDataTypeStruct, 22, false, CopyRecord<SemanticChangeStructureDataTypeStruct>,
               Wrap<SemanticChangeStructureDataTypeStruct>,
               (BodyFromStack<SemanticChangeStructureDataTypeStruct, OpcUa_SemanticChangeStructureDataType>)),
    RECORD_ROW(938, UserIdentityTokenStruct, 22, true, CopyRecord<UserIdentityTokenStruct>,
               Wrap<UserIdentityTokenStruct>, TokenFromStack<&OpcUa_IssuedIdentityToken_EncodeableType>),
    RECORD_ROW(7594, EnumValueTypeStruct, 22, true, CopyFlaggedRecord<EnumValueTypeStruct>,
               WrapWithLocales<EnumValueTypeStruct>, (BodyFromStack<EnumValueTypeStruct, OpcUa_EnumValueType>)),
    RECORD_ROW(8912, TimeZoneStruct, 22, false, CopyRecord<TimeZoneStruct>, Wrap<TimeZoneStruct>,
               (BodyFromStack<TimeZoneStruct, OpcUa_TimeZoneDataType>)),
    RECORD_ROW(308, ApplicationDescriptionStruct, 22, false, CopyRecord<ApplicationDescriptionStruct>, WrapWithLocales<ApplicationDescriptionStruct>,
               (BodyFromStack<ApplicationDescriptionStruct, OpcUa_ApplicationDescription>)),
    RECORD_ROW(338, BuildInfoStruct, 22, false, CopyRecord<BuildInfoStruct>, Wrap<BuildInfoStruct>,
               (BodyFromStack<BuildInfoStruct, OpcUa_BuildInfo>)),
    RECORD_ROW(344, SignedSoftwareCertificateStruct, 22, false, CopyRecord<SignedSoftwareCertificateStruct>, Wrap<SignedSoftwareCertificateStruct>,
               (BodyFromStack<SignedSoftwareCertificateStruct, OpcUa_SignedSoftwareCertificate>)),
    RECORD_ROW(859, ServerDiagnosticsSummaryDataTypeStruct, 22, false, CopyRecord<ServerDiagnosticsSummaryDataTypeStruct>, Wrap<ServerDiagnosticsSummaryDataTypeStruct>,
               (BodyFromStack<ServerDiagnosticsSummaryDataTypeStruct, OpcUa_ServerDiagnosticsSummaryDataType>)),
    RECORD_ROW(862, ServerStatusDataTypeStruct, 22, false, CopyRecord<ServerStatusDataTypeStruct>, WrapWithLocales<ServerStatusDataTypeStruct>,
               (BodyFromStack<ServerStatusDataTypeStruct, OpcUa_ServerStatusDataType>)),
    RECORD_ROW(865, SessionDiagnosticsDataTypeStruct, 22, false, CopyRecord<SessionDiagnosticsDataTypeStruct>, WrapWithLocales<SessionDiagnosticsDataTypeStruct>,
               (BodyFromStack<SessionDiagnosticsDataTypeStruct, OpcUa_SessionDiagnosticsDataType>)),
    RECORD_ROW(868, SessionSecurityDiagnosticsDataTypeStruct, 22, false, CopyRecord<SessionSecurityDiagnosticsDataTypeStruct>, Wrap<SessionSecurityDiagnosticsDataTypeStruct>,
               (BodyFromStack<SessionSecurityDiagnosticsDataTypeStruct, OpcUa_SessionSecurityDiagnosticsDataType>)),
    RECORD_ROW(871, ServiceCounterDataTypeStruct, 22, false, CopyRecord<ServiceCounterDataTypeStruct>, Wrap<ServiceCounterDataTypeStruct>,
               (BodyFromStack<ServiceCounterDataTypeStruct, OpcUa_ServiceCounterDataType>)),
    RECORD_ROW(874, SubscriptionDiagnosticsDataTypeStruct, 22, false, CopyRecord<SubscriptionDiagnosticsDataTypeStruct>, Wrap<SubscriptionDiagnosticsDataTypeStruct>,
               (BodyFromStack<SubscriptionDiagnosticsDataTypeStruct, OpcUa_SubscriptionDiagnosticsDataType>)),
};
#undef INLINE_ROW
#undef INLINE_ROW_AS
#undef RECORD_ROW

// Every per-type dispatch of a value goes through this: one indexed read, whatever the type.
constexpr TypeIdIndex::Index kTypeIndex = TypeIdIndex::Make(kTypes, &TypeOps::id);

// An id without a row gives null, so callers test the result before they use its operations.
const TypeOps* Find(unsigned short id) { return TypeIdIndex::Find(kTypes, kTypeIndex, id); }

// Selects the types that are sent as a decoded body in an extension object: 884 qualifies, 22
// itself does not, and neither do 290 and 294, whose stack types are 11 and 13.
bool IsStructureType(const TypeOps* ops) { return ops != nullptr && ops->id > 24 && ops->stackType == 22; }

// ---- element blocks -------------------------------------------------------

unsigned char* At(void* elements, const TypeOps* ops, size_t index) {
    // Element 3 of a block of 2-byte numbers lies at byte 6. There is no bounds check; the callers
    // keep the index below their count.
    return static_cast<unsigned char*>(elements) + index * ops->size;
}
const unsigned char* At(const void* elements, const TypeOps* ops, size_t index) {
    return static_cast<const unsigned char*>(elements) + index * ops->size;
}

// Empties the elements but keeps the block. For types without owned memory it returns at once, so
// a large array of numbers costs no loop.
void ClearElements(const TypeOps* ops, void* elements, size_t count) {
    if (ops == nullptr || elements == nullptr || ops->clear == nullptr) return;
    for (size_t i = 0; i < count; ++i) ops->clear(At(elements, ops, i));
}

// count elements, zero-filled; null for none. The caller checked count against INT_MAX.
void* AllocateElements(const TypeOps* ops, size_t count) {
    if (count == 0) return nullptr;
    // The zero fill stands in for constructors: clear, set and the text copy all read the old
    // pointers of an element, which must therefore be null and not random bits.
    return QxAllocateMemoryInitialized(count * ops->size);
}

// The count must be the one the block was allocated with. A smaller one would leak what the
// remaining elements own, a larger one would read past the end.
void FreeElements(const TypeOps* ops, void* elements, size_t count) {
    ClearElements(ops, elements, count);
    QxFreeMemory(elements);
}

tagEnumStatusCode CopyElements(const TypeOps* ops, void* target, const void* source, size_t count, bool mergeTexts) {
    if (count == 0) return Good();
    // These elements own nothing, so one block copy replaces the loop and cannot fail.
    if (ops->store == Store::Inline || ops->store == Store::Flat) {
        memcpy(target, source, count * ops->size);
        return Good();
    }
    for (size_t i = 0; i < count; ++i) {
        const tagEnumStatusCode status = ops->copy(At(target, ops, i), At(source, ops, i), mergeTexts);
        // Stops at the first failure and leaves the elements before it copied. The caller decides
        // whether to free the block or keep it.
        if (QxStatusIsBad(status)) return status;
    }
    return Good();
}

// A new block holding copies of count elements; nothing on failure.
tagEnumStatusCode DuplicateElements(const TypeOps* ops, const void* source, size_t count, bool mergeTexts,
                                    void*& out) {
    out = nullptr;
    // An empty array is stored without a block, so a null result together with a good status is
    // normal here.
    if (count == 0) return Good();
    if (source == nullptr) return Status(OpcUa_BadInvalidArgument);
    // Elements copied by their bits need no zero fill first.
    void* block = ops->store == Store::Inline || ops->store == Store::Flat ? QxAllocateMemory(count * ops->size)
                                                                           : AllocateElements(ops, count);
    if (block == nullptr) return Status(OpcUa_BadOutOfMemory);
    const tagEnumStatusCode status = CopyElements(ops, block, source, count, mergeTexts);
    // Freeing all count elements is right even after a failure halfway: those not reached are
    // still zero-filled and clear as empty ones. Only per-element copies can fail, and their block
    // came from AllocateElements.
    if (QxStatusIsBad(status)) {
        FreeElements(ops, block, count);
        return status;
    }
    out = block;
    return status;
}

// The product of the lengths in 64 bits; 0 when one is 0; above INT_MAX when too large.
unsigned long long FlatProduct(unsigned int dimensionCount, const unsigned int* lengths) {
    unsigned long long product = 1;
    for (unsigned int i = 0; i < dimensionCount; ++i) {
        // Before each step the product is at most INT_MAX, so multiplying it by a 32-bit length
        // stays below 2 to the power of 63. Lengths 65536 and 65536 give 4294967296, which is over
        // the limit and is returned as 2147483648.
        product *= lengths[i];
        if (product == 0) return 0;
        if (product > static_cast<unsigned long long>(INT_MAX)) return static_cast<unsigned long long>(INT_MAX) + 1;
    }
    return product;
}

// A length that cannot be held counts as 0, so callers that loop over the elements touch nothing.
// Lengths 2 and 3 give 6; a matrix record with neither lengths nor dimensions gives 1.
unsigned int MatrixFlatLength(const ValueStructMatrix* matrix) {
    if (matrix == nullptr) return 0;
    if (matrix->dimensionLengths == nullptr) return matrix->dimensionCount == 0 ? 1 : 0;
    const unsigned long long product = FlatProduct(matrix->dimensionCount, matrix->dimensionLengths);
    return product > static_cast<unsigned long long>(INT_MAX) ? 0 : static_cast<unsigned int>(product);
}

void FreeMatrix(const TypeOps* ops, ValueStructMatrix* matrix) {
    if (matrix == nullptr) return;
    // The elements go first, because their number is computed from the lengths freed in the next
    // step. A null ops is allowed while the matrix has no elements.
    FreeElements(ops, matrix->flatElements, MatrixFlatLength(matrix));
    QxFreeMemory(matrix->dimensionLengths);
    QxFreeMemory(matrix);
}

// A matrix record with a copy of the lengths and no elements yet.
tagEnumStatusCode NewMatrix(unsigned int dimensionCount, const unsigned int* lengths, ValueStructMatrix*& out) {
    // The zero fill leaves flatElements null, so FreeMatrix can be called on this record before
    // any elements are attached.
    out = static_cast<ValueStructMatrix*>(QxAllocateMemoryInitialized(sizeof(ValueStructMatrix)));
    if (out == nullptr) return Status(OpcUa_BadOutOfMemory);
    out->dimensionLengths =
        static_cast<unsigned int*>(QxAllocateMemory(static_cast<size_t>(dimensionCount) * sizeof(unsigned int)));
    // The half-built record is freed here and out is reset, so the caller has nothing to release
    // after a failure.
    if (out->dimensionLengths == nullptr) {
        QxFreeMemory(out);
        out = nullptr;
        return Status(OpcUa_BadOutOfMemory);
    }
    memcpy(out->dimensionLengths, lengths, static_cast<size_t>(dimensionCount) * sizeof(unsigned int));
    out->dimensionCount = dimensionCount;
    return Good();
}

/* The name of a data type id for a record. The enumeration of data type ids
 * lacks the built-in DiagnosticInfo (25), and its lookup writes a record of
 * its own for an id it does not know: one failure gives one record here. */
const char* DataTypeName(unsigned short dataType) {
    if (dataType == ValueStruct::DataTypeDiagnosticInfo) return "DiagnosticInfo";
    // The two tables run in parallel, and the value 0xFFFFFFFF marks their end.
    for (size_t i = 0; EnumDataTypeIdValues[i] != 0xFFFFFFFFu; ++i)
        if (EnumDataTypeIdValues[i] == dataType) return EnumDataTypeIdStrings[i];
    return "<Unknown EnumDataTypeIdStrings value>";
}

// ---- the stack's side -----------------------------------------------------

// count initialized stack elements from the stack's allocator.
void* NewStackElements(unsigned char stackType, size_t count) {
    const size_t size = ValueStackElements::size(stackType);
    // The stack's allocator takes 32-bit sizes.
    if (size == 0 || count > 0xFFFFFFFFu / size) return nullptr;
    // A count of 0 still asks for a block. Callers rely on getting one, because an empty array and
    // a null array differ only by its presence.
    void* block = OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * size));
    if (block == nullptr) return nullptr;
    // Numbers are overwritten whole; every other element starts initialized.
    const bool numbers = stackType <= OpcUaType_Double || stackType == OpcUaType_StatusCode;
    // This block is returned uninitialized, so the caller must write every element before the
    // variant is used.
    if (numbers) return block;
    memset(block, 0, count * size);
    // Initialized elements can be cleared at any time, so a variant whose conversion stops halfway
    // can still be released as a whole.
    for (size_t i = 0; i < count; ++i) ValueStackElements::init(stackType, static_cast<unsigned char*>(block) + i * size);
    return block;
}

tagEnumStatusCode ElementsToStack(const TypeOps* ops, void* stackElements, const void* elements, size_t count,
                                  const Locales& locales) {
    // The two sides may use different strides, so the stack's size is applied to the target and
    // the row's size to the source.
    const size_t stackSize = ValueStackElements::size(ops->stackType);
    // Numbers have the same bits on both sides: one block copy.
    if (ops->store == Store::Inline && stackSize == ops->size) {
        if (count > 0) memcpy(stackElements, elements, count * stackSize);
        return Good();
    }
    for (size_t i = 0; i < count; ++i) {
        const tagEnumStatusCode status =
            ops->toStack(static_cast<unsigned char*>(stackElements) + i * stackSize, At(elements, ops, i), locales);
        // The elements already converted stay in the block. They belong to the variant the caller
        // is building, which releases them when it is cleared.
        if (QxStatusIsBad(status)) return status;
    }
    return Good();
}

/* The data type that a stack extension object holds: a structure type for a
 * decoded body of one of the records, otherwise Structure. A decoded body
 * of a built-in type id is refused. */
tagEnumStatusCode ExtensionDataType(const OpcUa_ExtensionObject& object, unsigned short& dataType) {
    // Structure is the fallback for whatever is not recognized below, so an unknown or undecoded
    // body is kept as an extension object instead of being refused.
    dataType = ValueStruct::DataTypeStructure;
    if (object.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject) return Good();
    // Only a numeric id of namespace 0 can name one of the table's structures.
    if (object.TypeId.NodeId.IdentifierType != OpcUa_IdentifierType_Numeric || object.TypeId.NodeId.NamespaceIndex != 0)
        return Good();
    const OpcUa_EncodeableType* type = object.Body.EncodeableObject.Type;
    // An object marked as decoded must have both its type and its body; later steps read the body
    // without a further check.
    if (type == nullptr || object.Body.EncodeableObject.Object == nullptr) return Status(OpcUa_BadInvalidArgument);
    // Ids are only unique within their namespace: a type with a namespace URI could carry the
    // number 884 and still not be a Range.
    if (type->NamespaceUri != nullptr) return Good();
    if (type->TypeId <= OpcUaType_DiagnosticInfo) return Status(OpcUa_BadInvalidArgument);
    // The range test comes before the narrowing to 16 bits, or id 66420 would turn into 884 and be
    // read as a Range.
    const TypeOps* ops = type->TypeId <= 0xFFFF ? Find(static_cast<unsigned short>(type->TypeId)) : nullptr;
    if (IsStructureType(ops)) dataType = ops->id;
    return Good();
}

// Element i of a stack block of extension objects into a core element of dataType.
tagEnumStatusCode ExtensionFromStackAs(const TypeOps* ops, void* element, const OpcUa_ExtensionObject& object,
                                       unsigned int number) {
    // An extension object is read whole, any other structure from its decoded body.
    // ExtensionDataType must have accepted the object first, since it is what guarantees that the
    // body is there.
    if (ops->id == ValueStruct::DataTypeStructure) return ops->fromStack(element, &object, number);
    return ops->fromStack(element, object.Body.EncodeableObject.Object, number);
}

}  // namespace

// ---- record ---------------------------------------------------------------

ValueStruct::ValueStruct() { init(); }

ValueStruct::~ValueStruct() { clear(); }

// The status is dropped; a variant that cannot be converted leaves this value with data type Null.
ValueStruct& ValueStruct::operator=(const OpcUa_Variant& source) {
    set(source, 0);
    return *this;
}

// Says which types init may create, which is less than the table holds. The four refused types
// have rows and reach a value by other ways, for example by reading a variant, setNullArray or
// setDataTypeOfSameStorage.
bool ValueStruct::supportsDataType(unsigned short dataType) {
    if (dataType == DataTypeNull) return true;
    if (dataType == DataTypeStructure || dataType == DataTypeBaseDataType || dataType == DataTypeDuration ||
        dataType == DataTypeUtcTime)
        return false;
    return Find(dataType) != nullptr;
}

// Prepares an empty value of a type. A refused type or kind is reported before anything is
// changed, so the old content survives that error.
tagEnumStatusCode ValueStruct::init(unsigned short dataType, unsigned char arrayKind) {
    if (arrayKind > ArrayTypeMatrix || !supportsDataType(dataType) ||
        (dataType == DataTypeNull && arrayKind != ArrayTypeScalar))
        return Status(OpcUa_BadInvalidArgument);
    if (m_dataType != DataTypeNull || m_arrayType != ArrayTypeScalar) clear();
    const TypeOps* ops = Find(dataType);
    // A scalar kept as a record gets its zero-filled record now, because readers of such a scalar
    // expect a pointer in the content. Numbers and texts live in the content word itself, and
    // arrays and matrices start without elements.
    if (arrayKind == ArrayTypeScalar && ops != nullptr && (ops->store == Store::Flat || ops->store == Store::Record)) {
        m_content.record = QxAllocateMemoryInitialized(ops->size);
        if (m_content.record == nullptr) return Status(OpcUa_BadOutOfMemory);
    }
    // The type and kind are written only after the allocation succeeded; on failure the value
    // stays as the clear left it.
    m_arrayType = arrayKind;
    m_nullArray = false;
    m_dataType = dataType;
    return Good();
}

// Takes every type with a row, unlike init. The null array has no elements, just as the empty one,
// and only m_nullArray tells them apart; compareArray and get both depend on that flag.
tagEnumStatusCode ValueStruct::setNullArray(unsigned short dataType) {
    if (dataType == DataTypeNull || Find(dataType) == nullptr) return Status(OpcUa_BadInvalidArgument);
    clear();
    m_arrayType = ArrayTypeArray;
    m_dataType = dataType;
    m_nullArray = true;
    return Good();
}

// Gives the start of the element storage for any kind of value, so the block functions can treat a
// scalar as a block of one element.
void* ValueStruct::elements() {
    switch (m_arrayType) {
    case ArrayTypeArray:
        return m_pElements;
    case ArrayTypeMatrix:
        return m_content.matrix != nullptr ? m_content.matrix->flatElements : nullptr;
    default: {
        const TypeOps* ops = Find(m_dataType);
        if (ops == nullptr) return nullptr;
        // Here the content word is the element, so its address is returned. For a String this is
        // the address of the text pointer, which is what the text operations expect.
        if (ops->store == Store::Inline || ops->store == Store::String) return &m_content;
        return m_content.record;
    }
    }
}

const void* ValueStruct::getElements() const { return const_cast<ValueStruct*>(this)->elements(); }

// The content is a pointer to a record only for flat and record types; for the others its bits are
// a number or a text pointer, so they answer null.
const void* ValueStruct::getScalarRecord() const {
    if (m_arrayType != ArrayTypeScalar) return nullptr;
    const TypeOps* ops = Find(m_dataType);
    return ops != nullptr && (ops->store == Store::Flat || ops->store == Store::Record) ? m_content.record : nullptr;
}

// A scalar counts as one element unless its data type is Null, and a negative array length counts
// as none.
unsigned int ValueStruct::elementCount() const {
    switch (m_arrayType) {
    case ArrayTypeArray:
        return m_content.arrayLength > 0 ? static_cast<unsigned int>(m_content.arrayLength) : 0;
    case ArrayTypeMatrix:
        return MatrixFlatLength(m_content.matrix);
    default:
        return m_dataType == DataTypeNull ? 0 : 1;
    }
}

namespace {

unsigned long long ElementHeapBytes(const TypeOps* ops, const void* element) {
    switch (ops->id) {
    case ValueStruct::DataTypeString: {
        const char* text = *static_cast<char* const*>(element);
        // The shared empty text occupies no heap of its own and counts 0. Other texts count their
        // terminating zero, so "ab" adds 3.
        return text != nullptr && !IsSharedEmptyText(text) ? strlen(text) + 1 : 0;
    }
    case ValueStruct::DataTypeByteString:
    case ValueStruct::DataTypeXmlElement:
        return static_cast<const ByteStringStruct*>(element)->getLength();
    case ValueStruct::DataTypeStructure: {
        const QxExtensionObject* object = static_cast<const QxExtensionObject*>(element);
        // Adds up the raw body and the decoded fields. Each field counts as one record plus what
        // it holds in turn, through a recursive call.
        unsigned long long bytes = object->getRawDataRef().getLength();
        const ValueStruct* fields = object->getFieldValuesRef();
        for (unsigned int i = 0; fields != nullptr && i < object->getFieldCount(); ++i)
            bytes += sizeof(ValueStruct) + ValueHeapBytes(fields[i]);
        return bytes;
    }
    case ValueStruct::DataTypeDataValue:
        return ValueHeapBytes(static_cast<const DataValueStruct*>(element)->m_value);
    case ValueStruct::DataTypeBaseDataType:
        return ValueHeapBytes(*static_cast<const ValueStruct*>(element));
    default:
        return 0;  // the record itself, counted by its size
    }
}

}  // namespace

unsigned long long ValueHeapBytes(const ValueStruct& value) {
    const TypeOps* ops = Find(value.getDataType());
    if (ops == nullptr) return 0;
    // ValueStruct_GetFlatLength answers 0 for a scalar, so the scalar's single element is counted
    // separately.
    const unsigned int count = value.isNull() ? 0 : value.getArrayType() == ValueStruct::ArrayTypeScalar ? 1 : ValueStruct_GetFlatLength(&value);
    const void* block = value.getElements();
    unsigned long long bytes = 0;
    if (value.getArrayType() != ValueStruct::ArrayTypeScalar) {
        // Counts the block of elements themselves. Three strings "ab", "" and an absent one, set
        // as an array, give 24 bytes of pointers on a 64-bit platform plus 3 for the text, 27 in
        // all.
        bytes += static_cast<unsigned long long>(count) * ops->size;
        const ValueStructMatrix* matrix = value.getMatrix();
        if (matrix != nullptr) bytes += sizeof(ValueStructMatrix) + matrix->dimensionCount * sizeof(unsigned int);
    } else if (ops->store == Store::Flat || ops->store == Store::Record) {
        bytes += ops->size;  // the scalar's record
    }
    // Numbers and flat records own nothing beyond their block, so the walk over the elements is
    // skipped.
    if (block == nullptr || ops->store == Store::Inline || ops->store == Store::Flat) return bytes;
    for (unsigned int i = 0; i < count; ++i) bytes += ElementHeapBytes(ops, At(block, ops, i));
    return bytes;
}

// Releases whatever the current kind and data type say is held, so both fields must still describe
// the content when this runs.
tagEnumStatusCode ValueStruct::clearHeld() {
    const TypeOps* ops = Find(m_dataType);
    switch (m_arrayType) {
    case ArrayTypeScalar:
        if (ops != nullptr && ops->store != Store::Inline) {
            // The content is cleared before the record is freed, since clear reads the record. A
            // String has no record: its text hangs directly on the content word.
            ClearElements(ops, elements(), 1);
            if (ops->store != Store::String) QxFreeMemory(m_content.record);
        }
        break;
    case ArrayTypeArray:
        // Nothing to clear for a count of 0 or less; the block goes either way.
        if (m_content.arrayLength > 0) ClearElements(ops, m_pElements, static_cast<size_t>(m_content.arrayLength));
        QxFreeMemory(m_pElements);
        break;
    case ArrayTypeMatrix:
        FreeMatrix(ops, m_content.matrix);
        break;
    default:
        break;
    }
    // Returns the fields to the state the constructor sets up, so that no pointer to freed memory
    // stays behind.
    return init();
}

// Changes only the label between Double and Duration, or between DateTime and UtcTime. Both types
// of a pair have the same store and element size, so scalars, arrays and matrices keep their
// memory untouched. Any other pair is refused and the value stays as it was.
tagEnumStatusCode ValueStruct::setDataTypeOfSameStorage(unsigned short dataType) {
    const bool doubles = (m_dataType == DataTypeDouble || m_dataType == DataTypeDuration) &&
                         (dataType == DataTypeDouble || dataType == DataTypeDuration);
    const bool times = (m_dataType == DataTypeDateTime || m_dataType == DataTypeUtcTime) &&
                       (dataType == DataTypeDateTime || dataType == DataTypeUtcTime);
    if (!doubles && !times) return Status(OpcUa_BadTypeMismatch);
    m_dataType = dataType;
    return Good();
}

// ---- setters --------------------------------------------------------------

void ValueStruct::setInline(unsigned short dataType, const void* value, unsigned int size) {
    // The clear may run first because the setters pass the address of their own by-value
    // parameter, never memory of this value.
    clear();
    memcpy(&m_content, value, size);
    m_dataType = dataType;
}

tagEnumStatusCode ValueStruct::setScalarRecord(unsigned short dataType, const void* value, bool mergeTexts) {
    const TypeOps* ops = Find(dataType);
    // Only a LocalizedText scalar that already holds a record is merged in place. A new record
    // would have no earlier texts to merge with, so in other cases the flag acts on an empty one.
    if (mergeTexts && dataType == DataTypeLocalizedText && m_dataType == DataTypeLocalizedText &&
        m_arrayType == ArrayTypeScalar && m_content.record != nullptr)
        return ops->copy(m_content.record, value, true);
    // Copy before clearing: the argument may live inside this value.
    void* record = nullptr;
    const tagEnumStatusCode status = DuplicateElements(ops, value, 1, mergeTexts, record);
    // Runs whatever the copy's status was, so a failure leaves a null value and not the old one.
    clear();
    if (QxStatusIsBad(status)) return status;
    m_content.record = record;
    m_dataType = dataType;
    return status;
}

tagEnumStatusCode ValueStruct::setArrayPlain(unsigned short dataType, const void* elements, int count,
                                             bool mergeTexts) {
    // Null elements are accepted for a count of 0, which gives an empty array and not the null
    // array. Refused arguments clear the value as well.
    if ((elements == nullptr && count != 0) || count < 0) {
        clear();
        return Status(OpcUa_BadInvalidArgument);
    }
    // An array of the same length is written over element by element, so each new text merges with
    // the one at its position. With a different length the positions no longer match, and the
    // array is replaced.
    if (mergeTexts && dataType == DataTypeLocalizedText && m_dataType == DataTypeLocalizedText &&
        m_arrayType == ArrayTypeArray && m_content.arrayLength == count && count > 0)
        return setArrayOffset(dataType, elements, count, 0, true);
    // Build the new elements first: the argument may be this value's own array.
    void* block = nullptr;
    const tagEnumStatusCode status =
        DuplicateElements(Find(dataType), elements, static_cast<size_t>(count), mergeTexts, block);
    clear();
    if (QxStatusIsBad(status)) return status;
    // Kind, type, length and block are set together after the last step that can fail, so they
    // describe each other at every exit.
    m_arrayType = ArrayTypeArray;
    m_dataType = dataType;
    m_content.arrayLength = count;
    m_pElements = block;
    return status;
}

// Writes into an array that already exists: it neither grows the array nor changes its type, and a
// value of another type or kind is refused.
tagEnumStatusCode ValueStruct::setArrayOffset(unsigned short dataType, const void* elements, int count, int offset,
                                              bool mergeTexts) {
    const TypeOps* ops = Find(dataType);
    tagEnumStatusCode status = Good();
    // The sum is taken in 64 bits, so a large offset cannot wrap around to a small end. With
    // length 10, offset 8 and count 3 the end is 11, and the call is refused.
    if (offset < 0 || count < 0 || (elements == nullptr && count != 0) || m_arrayType != ArrayTypeArray ||
        m_dataType != dataType ||
        static_cast<long long>(m_content.arrayLength) < static_cast<long long>(offset) + count) {
        status = Status(OpcUa_BadInvalidArgument);
    } else if (m_content.arrayLength == 0 || count == 0) {
        // There is nothing to write, so no block is allocated and the value stays as it is.
        return Good();
    } else if (m_pElements == nullptr) {
        // The array may have a length but no block yet. The whole block is allocated zero-filled,
        // so elements outside the written part read as empty.
        m_pElements = AllocateElements(ops, static_cast<size_t>(m_content.arrayLength));
        if (m_pElements == nullptr) status = Status(OpcUa_BadOutOfMemory);
    }
    if (!QxStatusIsBad(status))
        status = CopyElements(ops, At(m_pElements, ops, static_cast<size_t>(offset)), elements,
                              static_cast<size_t>(count), mergeTexts);
    // Applies to refused arguments too: a bad offset leaves an array of Double as it was, but
    // clears an array of NodeId, as the flag in their rows says.
    if (QxStatusIsBad(status) && !ops->keepOnOffsetFailure) clear();
    return status;
}

tagEnumStatusCode ValueStruct::setMatrix(unsigned short dataType, const void* elements, unsigned int dimensionCount,
                                         const unsigned int* dimensionLengths, bool mergeTexts) {
    // A matrix needs at least one dimension and an element block; there is no empty form of it
    // through this setter.
    if (dimensionCount == 0 || elements == nullptr || dimensionLengths == nullptr) {
        clear();
        return Status(OpcUa_BadInvalidArgument);
    }
    // 64-bit product; a flat length beyond the signed 32-bit range is refused before anything is allocated.
    const unsigned long long flat = FlatProduct(dimensionCount, dimensionLengths);
    // A length of 0 makes the product 0 and is refused, so the matrices stored from here have at
    // least one element.
    if (flat == 0 || flat > static_cast<unsigned long long>(INT_MAX)) {
        clear();
        return Status(OpcUa_BadInvalidArgument);
    }
    const TypeOps* ops = Find(dataType);
    ValueStructMatrix* matrix = nullptr;
    // The new matrix is complete before clear runs below, because the elements and the lengths may
    // be those of this very value.
    tagEnumStatusCode status = NewMatrix(dimensionCount, dimensionLengths, matrix);
    if (!QxStatusIsBad(status)) {
        // On failure DuplicateElements leaves flatElements null, so the FreeMatrix that follows
        // releases just the lengths and the record.
        status = DuplicateElements(ops, elements, static_cast<size_t>(flat), mergeTexts, matrix->flatElements);
        if (QxStatusIsBad(status)) {
            FreeMatrix(ops, matrix);
            matrix = nullptr;
        }
    }
    clear();
    if (QxStatusIsBad(status)) return status;
    m_arrayType = ArrayTypeMatrix;
    m_dataType = dataType;
    m_content.matrix = matrix;
    return status;
}

// Generates the four setters of a number type: scalar, whole array, part of an array, and matrix.
// Type must have the same size as the table row of Id, because the elements are copied by the
// row's size.
#define VALUESTRUCT_INLINE_SETTERS(Name, Type, Id)                                                            \
    void ValueStruct::set##Name(Type value) { setInline(Id, &value, sizeof(Type)); }                          \
    tagEnumStatusCode ValueStruct::set##Name##Array(const Type* elements, int count) {                        \
        return setArrayPlain(Id, elements, count, false);                                                     \
    }                                                                                                         \
    tagEnumStatusCode ValueStruct::set##Name##Array(const Type* elements, int count, int offset) {            \
        return setArrayOffset(Id, elements, count, offset, false);                                            \
    }                                                                                                         \
    tagEnumStatusCode ValueStruct::set##Name##Matrix(const Type* elements, unsigned int dimensionCount,       \
                                                     const unsigned int* dimensionLengths) {                  \
        return setMatrix(Id, elements, dimensionCount, dimensionLengths, false);                              \
    }
VALUESTRUCT_INLINE_SETTERS(Int8, signed char, DataTypeSByte)
VALUESTRUCT_INLINE_SETTERS(UInt8, unsigned char, DataTypeByte)
VALUESTRUCT_INLINE_SETTERS(Int16, short, DataTypeInt16)
VALUESTRUCT_INLINE_SETTERS(UInt16, unsigned short, DataTypeUInt16)
VALUESTRUCT_INLINE_SETTERS(Int32, int, DataTypeInt32)
VALUESTRUCT_INLINE_SETTERS(UInt32, unsigned int, DataTypeUInt32)
VALUESTRUCT_INLINE_SETTERS(Int64, long long, DataTypeInt64)
VALUESTRUCT_INLINE_SETTERS(UInt64, unsigned long long, DataTypeUInt64)
VALUESTRUCT_INLINE_SETTERS(Float, float, DataTypeFloat)
VALUESTRUCT_INLINE_SETTERS(Double, double, DataTypeDouble)
VALUESTRUCT_INLINE_SETTERS(StatusCode, tagEnumStatusCode, DataTypeStatusCode)
#undef VALUESTRUCT_INLINE_SETTERS

static_assert(sizeof(bool) == 1, "Boolean elements are single bytes");

// Stores exactly 0 or 1 in the single byte that the Boolean row describes, whatever bits the
// argument had.
void ValueStruct::setBoolean(bool value) {
    const unsigned char byte = value ? 1 : 0;
    setInline(DataTypeBoolean, &byte, 1);
}
// The elements are handed on as raw memory and copied as single bytes; the assertion above is what
// makes this valid for bool.
tagEnumStatusCode ValueStruct::setBooleanArray(const bool* elements, int count) {
    return setArrayPlain(DataTypeBoolean, elements, count, false);
}
tagEnumStatusCode ValueStruct::setBooleanArray(const bool* elements, int count, int offset) {
    return setArrayOffset(DataTypeBoolean, elements, count, offset, false);
}
tagEnumStatusCode ValueStruct::setBooleanMatrix(const bool* elements, unsigned int dimensionCount,
                                                const unsigned int* dimensionLengths) {
    return setMatrix(DataTypeBoolean, elements, dimensionCount, dimensionLengths, false);
}

tagEnumStatusCode ValueStruct::setString(const char* text) {
    char* copy = nullptr;
    // Copied before the clear, so the argument may be the text this value already holds.
    const tagEnumStatusCode status = StructHelpers::ReplaceString(copy, text);
    clear();
    if (QxStatusIsBad(status)) return status;
    m_dataType = DataTypeString;
    m_content.text = copy;
    return status;
}

tagEnumStatusCode ValueStruct::setStringArray(const char* const* elements, int count) {
    return setArrayPlain(DataTypeString, elements, count, false);
}

// Replaces single texts within the array. A failed call keeps the array, because the String row
// has keepOnOffsetFailure set.
tagEnumStatusCode ValueStruct::setStringArray(const char* const* elements, int count, int offset) {
    return setArrayOffset(DataTypeString, elements, count, offset, false);
}

tagEnumStatusCode ValueStruct::setStringArray(const std::vector<std::string>& texts) {
    // Lengths are signed 32-bit numbers, so a longer list could not be described and is refused
    // before the cast below.
    if (texts.size() > static_cast<size_t>(INT_MAX)) {
        clear();
        return Status(OpcUa_BadInvalidArgument);
    }
    // An empty list becomes an empty array, not the null array.
    if (texts.empty()) return setArrayPlain(DataTypeString, nullptr, 0, false);
    const char** list = static_cast<const char**>(QxAllocateMemory(texts.size() * sizeof(const char*)));
    if (list == nullptr) {
        clear();
        return Status(OpcUa_BadOutOfMemory);
    }
    // The list only borrows the characters from the vector, which outlives the call; setArrayPlain
    // makes the copies that the value owns.
    for (size_t i = 0; i < texts.size(); ++i) list[i] = texts[i].c_str();
    const tagEnumStatusCode status = setArrayPlain(DataTypeString, list, static_cast<int>(texts.size()), false);
    // Frees only the list of pointers, on success and on failure alike; the characters still
    // belong to the vector.
    QxFreeMemory(list);
    return status;
}

tagEnumStatusCode ValueStruct::setByteString(unsigned int length, const unsigned char* bytes) {
    // The record is built apart from the value, so the bytes may come from the byte string it
    // currently holds. It starts zero-filled because init is called without a constructor.
    ByteStringStruct* record = static_cast<ByteStringStruct*>(QxAllocateMemoryInitialized(sizeof(ByteStringStruct)));
    tagEnumStatusCode status = record == nullptr ? Status(OpcUa_BadOutOfMemory) : record->init(length, bytes);
    if (QxStatusIsBad(status) && record != nullptr) {
        // A failed init may have left memory in the record, so it is cleared before the record
        // itself is freed.
        record->clear();
        QxFreeMemory(record);
    }
    clear();
    if (QxStatusIsBad(status)) return status;
    m_dataType = DataTypeByteString;
    m_content.record = record;
    return status;
}

// Generates the setters for records without text merging. No matrix setter is generated, so a
// matrix of these types comes from elsewhere, such as a stack variant.
#define VALUESTRUCT_RECORD_SETTERS(Name, Record, Id)                                                        \
    tagEnumStatusCode ValueStruct::set##Name(const Record& value) { return setScalarRecord(Id, &value, false); } \
    tagEnumStatusCode ValueStruct::set##Name##Array(const Record* elements, int count) {                    \
        return setArrayPlain(Id, elements, count, false);                                                   \
    }                                                                                                       \
    tagEnumStatusCode ValueStruct::set##Name##Array(const Record* elements, int count, int offset) {        \
        return setArrayOffset(Id, elements, count, offset, false);                                          \
    }
VALUESTRUCT_RECORD_SETTERS(DateTime, DateTimeStruct, DataTypeDateTime)
VALUESTRUCT_RECORD_SETTERS(Guid, GuidStruct, DataTypeGuid)
VALUESTRUCT_RECORD_SETTERS(ByteString, ByteStringStruct, DataTypeByteString)
VALUESTRUCT_RECORD_SETTERS(XmlElement, ByteStringStruct, DataTypeXmlElement)
VALUESTRUCT_RECORD_SETTERS(NodeId, NodeIdStruct, DataTypeNodeId)
VALUESTRUCT_RECORD_SETTERS(ExpandedNodeId, ExpandedNodeIdStruct, DataTypeExpandedNodeId)
VALUESTRUCT_RECORD_SETTERS(DataValue, DataValueStruct, DataTypeDataValue)
VALUESTRUCT_RECORD_SETTERS(Range, RangeStruct, DataTypeRange)
VALUESTRUCT_RECORD_SETTERS(QualifiedName, QualifiedNameStruct, DataTypeQualifiedName)
VALUESTRUCT_RECORD_SETTERS(EventFilter, EventFilterStruct, DataTypeEventFilter)
VALUESTRUCT_RECORD_SETTERS(ReferenceDescription, ReferenceDescriptionStruct, DataTypeReferenceDescription)
VALUESTRUCT_RECORD_SETTERS(ModelChangeStructureDataType, ModelChangeStructureDataTypeStruct,
                           DataTypeModelChangeStructureDataType)
VALUESTRUCT_RECORD_SETTERS(SemanticChangeStructureDataType, SemanticChangeStructureDataTypeStruct,
                           DataTypeSemanticChangeStructureDataType)
VALUESTRUCT_RECORD_SETTERS(TimeZone, TimeZoneStruct, DataTypeTimeZoneDataType)
VALUESTRUCT_RECORD_SETTERS(ApplicationDescription, ApplicationDescriptionStruct, DataTypeApplicationDescription)
VALUESTRUCT_RECORD_SETTERS(BuildInfo, BuildInfoStruct, DataTypeBuildInfo)
VALUESTRUCT_RECORD_SETTERS(SignedSoftwareCertificate, SignedSoftwareCertificateStruct, DataTypeSignedSoftwareCertificate)
VALUESTRUCT_RECORD_SETTERS(ServerDiagnosticsSummaryDataType, ServerDiagnosticsSummaryDataTypeStruct, DataTypeServerDiagnosticsSummaryDataType)
VALUESTRUCT_RECORD_SETTERS(ServerStatusDataType, ServerStatusDataTypeStruct, DataTypeServerStatusDataType)
VALUESTRUCT_RECORD_SETTERS(SessionDiagnosticsDataType, SessionDiagnosticsDataTypeStruct, DataTypeSessionDiagnosticsDataType)
VALUESTRUCT_RECORD_SETTERS(SessionSecurityDiagnosticsDataType, SessionSecurityDiagnosticsDataTypeStruct, DataTypeSessionSecurityDiagnosticsDataType)
VALUESTRUCT_RECORD_SETTERS(ServiceCounterDataType, ServiceCounterDataTypeStruct, DataTypeServiceCounterDataType)
VALUESTRUCT_RECORD_SETTERS(SubscriptionDiagnosticsDataType, SubscriptionDiagnosticsDataTypeStruct, DataTypeSubscriptionDiagnosticsDataType)
#undef VALUESTRUCT_RECORD_SETTERS

#define VALUESTRUCT_FLAGGED_SETTERS(Name, Record, Id)                                                         \
    tagEnumStatusCode ValueStruct::set##Name(const Record& value, bool mergeTexts) {                          \
        return setScalarRecord(Id, &value, mergeTexts);                                                       \
    }                                                                                                         \
    tagEnumStatusCode ValueStruct::set##Name##Array(const Record* elements, int count, bool mergeTexts) {     \
        return setArrayPlain(Id, elements, count, mergeTexts);                                                \
    }                                                                                                         \
    tagEnumStatusCode ValueStruct::set##Name##Array(const Record* elements, int count, int offset,            \
                                                    bool mergeTexts) {                                        \
        return setArrayOffset(Id, elements, count, offset, mergeTexts);                                       \
    }
VALUESTRUCT_FLAGGED_SETTERS(LocalizedText, LocalizedTextStruct, DataTypeLocalizedText)
VALUESTRUCT_FLAGGED_SETTERS(EUInformation, EUInformationStruct, DataTypeEUInformation)
VALUESTRUCT_FLAGGED_SETTERS(Argument, ArgumentStruct, DataTypeArgument)
VALUESTRUCT_FLAGGED_SETTERS(EnumValueType, EnumValueTypeStruct, DataTypeEnumValueType)
#undef VALUESTRUCT_FLAGGED_SETTERS

tagEnumStatusCode ValueStruct::setExtensionObject(const QxExtensionObject& value) {
    // Passes false, so the extension object replaces the held value and no texts are merged.
    return setScalarRecord(DataTypeStructure, &value, false);
}

// ---- into the stack's variant ---------------------------------------------

tagEnumStatusCode ValueStruct::get(OpcUa_Variant& target, const Locales& locales) const {
    // The target must be initialized, since its old content is released here. From this point on a
    // failure leaves it empty.
    OpcUa_Variant_Clear(&target);
    if (m_arrayType > ArrayTypeMatrix) return Status(OpcUa_BadInvalidArgument);
    // A null scalar is a valid empty variant. Null together with an array or matrix kind, as a
    // failed read of mixed structures leaves it, cannot be sent.
    if (m_dataType == DataTypeNull)
        return m_arrayType == ArrayTypeScalar ? Good() : Status(OpcUa_BadInvalidArgument);
    const TypeOps* ops = Find(m_dataType);
    // A Variant is held as an element of a value array only.
    if (ops == nullptr || (m_arrayType == ArrayTypeScalar && m_dataType == DataTypeBaseDataType)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ValueStruct",
                      "Unexpected data type! " << DataTypeName(m_dataType));
        return Status(OpcUa_BadInvalidArgument);
    }
    const unsigned char stackType = ops->stackType;
    const void* source = getElements();
    // Elements counted but not held: nothing to read them from.
    if (m_arrayType == ArrayTypeArray && m_content.arrayLength != 0 && source == nullptr)
        return Status(OpcUa_BadInvalidArgument);
    if (m_arrayType == ArrayTypeArray && m_content.arrayLength < 0) return Status(OpcUa_BadInvalidArgument);
    tagEnumStatusCode status = Good();
    if (m_arrayType == ArrayTypeScalar) {
        // A scalar whose record is missing is sent as a null variant and is not treated as an
        // error.
        if (source == nullptr) return Good();
        // The stack's union holds larger types through a pointer, so they need a stack element of
        // their own; smaller ones are written into the union directly.
        if (ValueStackElements::heldByPointer(stackType)) {
            void* record = NewStackElements(stackType, 1);
            if (record == nullptr) return Status(OpcUa_BadOutOfMemory);
            // A pointer member of the union at its start.
            memcpy(&target.Value, &record, sizeof(record));
            // The pointer and the type are in place before the conversion runs, so the clear at
            // the end can release a half-filled record.
            target.Datatype = stackType;
            status = ops->toStack(record, source, locales);
        } else {
            target.Datatype = stackType;
            ValueStackElements::init(stackType, &target.Value);
            status = ops->toStack(&target.Value, source, locales);
        }
    } else if (m_arrayType == ArrayTypeArray && m_nullArray) {
        // No element block: the stack's encoder writes the null array (-1).
        target.Datatype = stackType;
        // Array with length 0 and a null element pointer is the stack's form of the null array.
        // The branch comes before the others, which would give an empty array a block.
        target.ArrayType = OpcUa_VariantArrayType_Array;
        target.Value.Array.Length = 0;
        target.Value.Array.Value.Array = nullptr;
    } else if (m_arrayType == ArrayTypeArray && stackType == OpcUaType_ExtensionObject) {
        const unsigned int count = elementCount();
        target.Datatype = stackType;
        target.ArrayType = OpcUa_VariantArrayType_Array;
        status = setExtensionArrayOrMatrix(target.Value.Array.Value, count, locales);
        // No block means that nothing was attached, so the variant is only reset to its initial
        // state; a clear would have to interpret half-set fields.
        if (target.Value.Array.Value.Array == nullptr && count > 0) {
            OpcUa_Variant_Initialize(&target);
            return status;
        }
        // An empty array of structures also keeps a block of its own, or it would go out as the null array.
        if (count == 0 && !QxStatusIsBad(status)) {
            target.Value.Array.Value.Array = NewStackElements(stackType, 0);
            if (target.Value.Array.Value.Array == nullptr) {
                OpcUa_Variant_Initialize(&target);
                return Status(OpcUa_BadOutOfMemory);
            }
        }
        // Set even when the conversion failed: the clear at the end needs the length to release
        // the objects already filled.
        target.Value.Array.Length = static_cast<OpcUa_Int32>(count);
    } else if (m_arrayType == ArrayTypeArray) {
        const size_t count = elementCount();
        /* An empty array keeps an element block of its own: the stack's
         * encoder writes a missing one as the null array (-1), and a peer's
         * empty array must go back as the empty array it was. */
        void* block = NewStackElements(stackType, count);
        if (block == nullptr) return Status(OpcUa_BadOutOfMemory);
        target.Datatype = stackType;
        target.ArrayType = OpcUa_VariantArrayType_Array;
        target.Value.Array.Length = static_cast<OpcUa_Int32>(count);
        // The block is attached before it is filled, so if an element fails the final clear
        // releases it along with the elements already converted.
        target.Value.Array.Value.Array = block;
        status = ElementsToStack(ops, block, source, count, locales);
    } else if (m_arrayType == ArrayTypeMatrix) {
        const ValueStructMatrix* matrix = m_content.matrix;
        // A matrix without usable dimensions is sent as a null variant with status Good.
        if (matrix == nullptr || matrix->dimensionLengths == nullptr || matrix->dimensionCount == 0) return Good();
        // The product in 64 bits: a stack variant holds at most 2147483647 elements.
        const unsigned long long product = FlatProduct(matrix->dimensionCount, matrix->dimensionLengths);
        // The number of dimensions is bounded too, because the stack keeps it as a signed 32-bit
        // number.
        if (product > static_cast<unsigned long long>(INT_MAX) || matrix->dimensionCount > static_cast<unsigned int>(INT_MAX))
            return Status(OpcUa_BadInvalidArgument);
        const size_t count = static_cast<size_t>(product);
        if (count > 0 && source == nullptr) return Status(OpcUa_BadInvalidArgument);
        OpcUa_Int32* dimensions =
            static_cast<OpcUa_Int32*>(StackArrayAlloc(matrix->dimensionCount, sizeof(OpcUa_Int32)));
        const bool structures = stackType == OpcUaType_ExtensionObject && source != nullptr;
        // Structures get their block from setExtensionArrayOrMatrix below, which allocates and
        // converts in one step; the other types get an initialized block here and are converted at
        // the end.
        void* block = dimensions != nullptr && !structures ? NewStackElements(stackType, count) : nullptr;
        OpcUa_VariantArrayUnion objects;
        objects.Array = nullptr;
        if (dimensions != nullptr && structures) {
            status = setExtensionArrayOrMatrix(objects, static_cast<unsigned int>(count), locales);
            block = objects.Array;
        }
        // Nothing is attached to the target yet, so the dimensions must be freed by hand. If a
        // structure fails to convert, its block does exist, so that case passes on and the final
        // clear releases it.
        if (block == nullptr) {
            OpcUa_Memory_Free(dimensions);
            return Status(OpcUa_BadOutOfMemory);
        }
        for (unsigned int i = 0; i < matrix->dimensionCount; ++i)
            dimensions[i] = static_cast<OpcUa_Int32>(matrix->dimensionLengths[i]);
        target.Datatype = stackType;
        target.ArrayType = OpcUa_VariantArrayType_Matrix;
        target.Value.Matrix.NoOfDimensions = static_cast<OpcUa_Int32>(matrix->dimensionCount);
        target.Value.Matrix.Dimensions = dimensions;
        target.Value.Matrix.Value.Array = block;
        // Structures were converted above, and a second pass would convert them again.
        if (source != nullptr && !structures) status = ElementsToStack(ops, block, source, count, locales);
    }
    // Single cleanup for all branches: whatever they attached to the target is released here, and
    // the caller never sees a partly filled variant.
    if (QxStatusIsBad(status)) OpcUa_Variant_Clear(&target);
    return status;
}

// Gives the same variant as get and leaves this value empty, but avoids copying where it can. A
// failure leaves this value's content in place.
tagEnumStatusCode ValueStruct::moveTo(OpcUa_Variant& target, const Locales& locales) {
    /* A number or a status code is the same bytes at the start of both
     * unions (a Duration is a Double on the wire), and a time's record holds
     * its ticks: copied without the type table, which every value of a
     * Read's response would look up. */
    if (m_arrayType == ArrayTypeScalar) {
        // A time without a record is left to the general path, since there are no ticks to read.
        const bool time = (m_dataType == DataTypeDateTime || m_dataType == DataTypeUtcTime) && m_content.record != nullptr;
        size_t bytes = 0;
        unsigned char stackType = static_cast<unsigned char>(m_dataType);
        // Yields the number of bytes to copy. It stays 0 for types that need more than a copy of
        // bits, and those go on to the paths below.
        switch (m_dataType) {
            case DataTypeBoolean: case DataTypeSByte: case DataTypeByte: bytes = 1; break;
            case DataTypeInt16: case DataTypeUInt16: bytes = 2; break;
            case DataTypeInt32: case DataTypeUInt32: case DataTypeFloat: case DataTypeStatusCode: bytes = 4; break;
            case DataTypeInt64: case DataTypeUInt64: case DataTypeDouble: bytes = 8; break;
            case DataTypeDuration: bytes = 8; stackType = OpcUaType_Double; break;
            default: if (time) stackType = OpcUaType_DateTime; break;
        }
        if (bytes != 0 || time) {
            // The clear is skipped for a target that is already empty, which saves a call per
            // value. A target with content must be released before its union is overwritten.
            if (target.Datatype != OpcUaType_Null || target.ArrayType != OpcUa_VariantArrayType_Scalar)
                OpcUa_Variant_Clear(&target);
            target.Datatype = stackType;
            target.ArrayType = OpcUa_VariantArrayType_Scalar;
            // Zeroes the whole union, so the bytes behind a short number are defined: after a
            // 2-byte Int16 the rest is 0.
            memset(&target.Value, 0, sizeof(target.Value));
            if (time) {
                static_cast<const DateTimeStruct*>(m_content.record)->get(target.Value.DateTime);
                // A time's record owns nothing (Store::Flat).
                QxFreeMemory(m_content.record);
            } else if (m_dataType == DataTypeBoolean) {
                // Any byte other than 0 becomes OpcUa_True, so the stack sees one of its two
                // Boolean values.
                target.Value.Boolean = m_content.byteValue != 0 ? OpcUa_True : OpcUa_False;
            } else {
                memcpy(&target.Value, &m_content, bytes);
            }
            // Only resets the fields. The time's record is already freed above, and clear would
            // free it a second time; numbers own nothing.
            return init();
        }
    }
    const TypeOps* ops = m_dataType != DataTypeNull ? Find(m_dataType) : nullptr;
    // An absent text has nothing to hand over, and the shared empty text is no heap block that the
    // stack could free. Both are converted by get instead.
    const bool textHeld = ops != nullptr && m_arrayType == ArrayTypeScalar && ops->store == Store::String &&
                          m_content.text != nullptr && !IsSharedEmptyText(m_content.text);
    // Null and empty arrays have no block to hand over, and get already builds the right form for
    // each.
    const bool elementsHeld = m_arrayType == ArrayTypeArray && !m_nullArray && m_content.arrayLength > 0 &&
                              m_pElements != nullptr;
    // Numbers can go as a block only if both sides use the same element size. For strings only the
    // character blocks are handed over, since the stack's string element is a structure and not a
    // bare pointer.
    const bool blockHeld = ops != nullptr && elementsHeld &&
                           ((ops->store == Store::Inline && ValueStackElements::size(ops->stackType) == ops->size) ||
                            ops->store == Store::String);
    // Whether the stack frees with this heap is asked only of a value whose memory could go over.
    const bool handed = (textHeld || blockHeld) && UaHelper::HeapIsShared();
    if (handed && textHeld) {
        OpcUa_Variant_Clear(&target);
        target.Datatype = ops->stackType;
        OpcUa_String_Initialize(&target.Value.String);
        OpcUa_String_AttachWithOwnership(&target.Value.String, m_content.text);
        // The stack's string now owns the characters, so the pointer must be dropped before clear,
        // which would free them.
        m_content.text = nullptr;
        return clear();
    }
    if (handed && ops->store == Store::Inline) {
        // The numbers have the same bits on both sides: the block itself goes.
        OpcUa_Variant_Clear(&target);
        target.Datatype = ops->stackType;
        target.ArrayType = OpcUa_VariantArrayType_Array;
        target.Value.Array.Length = static_cast<OpcUa_Int32>(m_content.arrayLength);
        target.Value.Array.Value.Array = m_pElements;
        // The block belongs to the variant from here on. With the pointer and the length reset,
        // clear finds nothing to release.
        m_pElements = nullptr;
        m_content.arrayLength = 0;
        return clear();
    }
    if (handed && ops->store == Store::String) {
        const size_t count = static_cast<size_t>(m_content.arrayLength);
        // Allocated before any text is handed over, so a failure here leaves the value with all of
        // its texts.
        OpcUa_String* strings = static_cast<OpcUa_String*>(NewStackElements(ops->stackType, count));
        if (strings == nullptr) {
            OpcUa_Variant_Clear(&target);
            return Status(OpcUa_BadOutOfMemory);
        }
        OpcUa_Variant_Clear(&target);
        char** texts = static_cast<char**>(m_pElements);
        for (size_t i = 0; i < count; ++i) {
            // An absent text stays the null string; the shared empty text is lent, never the stack's to free.
            if (IsSharedEmptyText(texts[i]))
                OpcUa_String_AttachReadOnly(&strings[i], kSharedEmptyText);
            else if (texts[i] != nullptr)
                OpcUa_String_AttachWithOwnership(&strings[i], texts[i]);
            // Each text now belongs to the stack's string or is the shared constant, so the slot
            // is emptied. The clear after the loop then frees only the block of pointers.
            texts[i] = nullptr;
        }
        target.Datatype = ops->stackType;
        target.ArrayType = OpcUa_VariantArrayType_Array;
        target.Value.Array.Length = static_cast<OpcUa_Int32>(count);
        target.Value.Array.Value.Array = strings;
        return clear();
    }
    const tagEnumStatusCode status = get(target, locales);
    // The content is given up only after a successful copy, so a caller can still use the value
    // when the conversion fails.
    if (!QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode ValueStruct::setExtensionArrayOrMatrix(OpcUa_VariantArrayUnion& target, unsigned int count,
                                                         const Locales& locales) const {
    target.Array = nullptr;
    if (count == 0) return Good();
    // The count comes from the caller, so it is checked against the elements held; reading further
    // would run past the block.
    if (m_arrayType != ArrayTypeScalar && count > elementCount()) return Status(OpcUa_BadInvalidArgument);
    OpcUa_ExtensionObject* objects =
        static_cast<OpcUa_ExtensionObject*>(NewStackElements(OpcUaType_ExtensionObject, count));
    if (objects == nullptr) return Status(OpcUa_BadOutOfMemory);
    // Every object is marked as carrying a decoded body under a numeric id before the elements are
    // converted into it.
    for (unsigned int i = 0; i < count; ++i) {
        objects[i].Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
        objects[i].TypeId.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    }
    // Handed to the caller before the conversion, so the caller owns the block and must release it
    // even when the returned status is bad.
    target.ExtensionObjectArray = objects;
    // A scalar has no element block to read, so the caller gets objects that are prepared but not
    // filled.
    if (m_arrayType == ArrayTypeScalar) return Good();
    tagValueArrayUnion elements;
    elements.Array = getElements();
    return attachExtensionArray(m_dataType, objects, elements, count, locales);
}

// Fills objects that the caller allocated and still owns. Types that are not sent as extension
// objects, such as Double, are refused as BadDataEncodingUnsupported.
tagEnumStatusCode ValueStruct::attachExtensionArray(unsigned short dataType, OpcUa_ExtensionObject* objects,
                                                    tagValueArrayUnion elements, unsigned int count,
                                                    const Locales& locales) {
    const TypeOps* ops = Find(dataType);
    if (ops == nullptr || ops->stackType != OpcUaType_ExtensionObject) return Status(OpcUa_BadDataEncodingUnsupported);
    if (count == 0) return Good();
    if (objects == nullptr || elements.Array == nullptr) return Status(OpcUa_BadInvalidArgument);
    // The first element that fails stops the loop: a partly filled array is never reported as Good.
    return ElementsToStack(ops, objects, elements.Array, count, locales);
}

// ---- from the stack's variant ---------------------------------------------

tagEnumStatusCode ValueStruct::set(const OpcUa_Variant& source, unsigned int number) {
    // The value is emptied before the source is read, so the source must not use memory that this
    // value owns. All failures below then leave the data type Null.
    clear();
    if (source.Datatype > OpcUaType_Variant) return Status(OpcUa_BadInvalidArgument);
    const unsigned char kind = source.ArrayType;

    if (kind == OpcUa_VariantArrayType_Scalar) {
        if (source.Datatype == OpcUaType_Null) return Good();
        // A variant directly inside a variant is refused; nested variants are accepted only as
        // elements of an array or matrix.
        if (source.Datatype == OpcUaType_Variant) return Status(OpcUa_BadInvalidArgument);
        const void* stackElement = &source.Value;
        if (ValueStackElements::heldByPointer(source.Datatype)) {
            // Here the union holds a pointer to the element, so the pointer is read out of it and
            // must not be null.
            memcpy(&stackElement, &source.Value, sizeof(stackElement));
            if (stackElement == nullptr) return Status(OpcUa_BadInvalidArgument);
        }
        unsigned short dataType = source.Datatype;
        // An extension object that holds a known decoded structure becomes a value of that
        // structure's type, so 884 is reported and not 22.
        if (dataType == OpcUaType_ExtensionObject) {
            const tagEnumStatusCode status =
                ExtensionDataType(*static_cast<const OpcUa_ExtensionObject*>(stackElement), dataType);
            if (QxStatusIsBad(status)) return status;
        }
        // Boolean goes through its setter, so any non-zero byte from the stack is stored as 1.
        if (dataType == DataTypeBoolean) {
            setBoolean(source.Value.Boolean != 0);
            return Good();
        }
        const TypeOps* ops = Find(dataType);
        if (ops == nullptr) return Status(OpcUa_BadDataEncodingUnsupported);
        if ((ops->store == Store::Inline || ops->store == Store::String) &&
            source.Datatype != OpcUaType_ExtensionObject && ops->size <= sizeof(m_content)) {
            // A number or a text pointer is read straight into the record's own word: no block for it.
            decltype(m_content) local;
            // The zero gives the text reader a null pointer to start from, and leaves the unused
            // bytes of a short number defined.
            local.word = 0;
            const tagEnumStatusCode status = ops->fromStack(&local, stackElement, number);
            if (QxStatusIsBad(status)) {
                // A text reader that failed may have left a text behind, so the local element is
                // cleared; for numbers this does nothing.
                ClearElements(ops, &local, 1);
                return status;
            }
            m_content = local;
            m_dataType = dataType;
            return status;
        }
        // The record starts zero-filled, so it can be read into and, after a failure, cleared like
        // any other element.
        void* record = AllocateElements(ops, 1);
        if (record == nullptr) return Status(OpcUa_BadOutOfMemory);
        const tagEnumStatusCode status =
            source.Datatype == OpcUaType_ExtensionObject
                ? ExtensionFromStackAs(ops, record, *static_cast<const OpcUa_ExtensionObject*>(stackElement), number)
                : ops->fromStack(record, stackElement, number);
        if (QxStatusIsBad(status)) {
            FreeElements(ops, record, 1);
            return status;
        }
        if (ops->store == Store::Inline || ops->store == Store::String) {
            memcpy(&m_content, record, ops->size);
            QxFreeMemory(record);
        } else {
            // The value takes over the record, which until here was freed on every failing path.
            m_content.record = record;
        }
        m_dataType = dataType;
        return status;
    }

    if (kind != OpcUa_VariantArrayType_Array && kind != OpcUa_VariantArrayType_Matrix)
        return Status(OpcUa_BadInvalidArgument);

    // The elements and their count, bounded before anything is allocated.
    const void* stackElements = nullptr;
    size_t count = 0;
    ValueStructMatrix* matrix = nullptr;
    if (kind == OpcUa_VariantArrayType_Array) {
        // An array needs an element type, while a matrix of Null elements is accepted below and
        // keeps just its dimensions.
        if (source.Datatype == OpcUaType_Null) return Status(OpcUa_BadInvalidArgument);
        stackElements = source.Value.Array.Value.Array;
        // A length of 0 or less means no elements. Whether that is the empty or the null array is
        // decided at the end by the element pointer.
        if (source.Value.Array.Length > 0) {
            if (stackElements == nullptr) return Status(OpcUa_BadInvalidArgument);
            count = static_cast<size_t>(source.Value.Array.Length);
        }
    } else {
        const OpcUa_VariantMatrixValue& m = source.Value.Matrix;
        if (m.NoOfDimensions < 1 || m.Dimensions == nullptr) return Status(OpcUa_BadInvalidArgument);
        unsigned long long product = 1;
        for (OpcUa_Int32 i = 0; i < m.NoOfDimensions; ++i) {
            // Stricter than FlatProduct, which returns 0 for a zero length: here a length of 0 or
            // less is refused outright.
            if (m.Dimensions[i] <= 0) return Status(OpcUa_BadInvalidArgument);
            product *= static_cast<unsigned long long>(m.Dimensions[i]);
            // Checked after each factor, so the product cannot overflow 64 bits. Lengths 50000 and
            // 50000 give 2500000000 and are refused.
            if (product > static_cast<unsigned long long>(INT_MAX)) return Status(OpcUa_BadInvalidArgument);
        }
        stackElements = m.Value.Array;
        if (source.Datatype != OpcUaType_Null && stackElements == nullptr) return Status(OpcUa_BadInvalidArgument);
        count = static_cast<size_t>(product);
        static_assert(sizeof(unsigned int) == sizeof(OpcUa_Int32), "dimension lengths keep their width");
        tagEnumStatusCode status = NewMatrix(static_cast<unsigned int>(m.NoOfDimensions),
                                             reinterpret_cast<const unsigned int*>(m.Dimensions), matrix);
        if (QxStatusIsBad(status)) return status;
        // There are no elements to read, so the value keeps the dimensions and the data type Null.
        if (source.Datatype == OpcUaType_Null) {
            m_arrayType = ArrayTypeMatrix;
            m_content.matrix = matrix;
            return Good();
        }
    }

    // Nested variants are held as elements of type BaseDataType, whose row stores a complete
    // ValueStruct for each.
    unsigned short dataType = source.Datatype == OpcUaType_Variant ? static_cast<unsigned short>(DataTypeBaseDataType)
                                                                   : static_cast<unsigned short>(source.Datatype);
    tagEnumStatusCode status = Good();
    const OpcUa_ExtensionObject* objects = static_cast<const OpcUa_ExtensionObject*>(stackElements);
    /* The first element decides; every other must be of the same kind. An
     * empty or null array names no structure and stays an array of extension
     * objects: a valid value, which a node's data type then judges. */
    if (source.Datatype == OpcUaType_ExtensionObject && count > 0) {
        status = ExtensionDataType(objects[0], dataType);
        // Two Range bodies give an array of Range. A Range followed by an undecoded body gives 884
        // and 22, which do not match, and the whole variant is refused.
        for (size_t i = 1; i < count && !QxStatusIsBad(status); ++i) {
            unsigned short other = 0;
            status = ExtensionDataType(objects[i], other);
            if (!QxStatusIsBad(status) && other != dataType) status = Status(OpcUa_BadTypeMismatch);
        }
        if (QxStatusIsBad(status)) {
            // The matrix has no elements yet, so no element operations are needed to free it.
            FreeMatrix(nullptr, matrix);
            // The kind stays with data type Null and no elements.
            m_arrayType = kind;
            return status;
        }
    }
    const TypeOps* ops = Find(dataType);
    if (ops == nullptr) {
        FreeMatrix(nullptr, matrix);
        return Status(OpcUa_BadDataEncodingUnsupported);
    }
    // Zero-filled, so the cleanup after a failure can clear the whole block, including elements
    // that were never read.
    void* block = AllocateElements(ops, count);
    if (block == nullptr && count > 0) status = Status(OpcUa_BadOutOfMemory);
    const size_t stackSize = ValueStackElements::size(source.Datatype);
    // Only the elements of an array receive the number; those of a matrix are read with 0.
    const unsigned int elementNumber = kind == OpcUa_VariantArrayType_Array ? number : 0;
    size_t next = 0;
    // Numbers have the same bits on both sides, so the block is copied at once and the loop below
    // starts at its end.
    if (ops->store == Store::Inline && stackSize == ops->size && count > 0 && block != nullptr) {
        memcpy(block, stackElements, count * stackSize);
        next = count;  // nothing left to convert one by one
    }
    for (size_t i = next; i < count && !QxStatusIsBad(status); ++i) {
        const void* stackElement = static_cast<const unsigned char*>(stackElements) + i * stackSize;
        status = source.Datatype == OpcUaType_ExtensionObject
                     ? ExtensionFromStackAs(ops, At(block, ops, i), objects[i], elementNumber)
                     : ops->fromStack(At(block, ops, i), stackElement, elementNumber);
    }
    if (QxStatusIsBad(status)) {
        // The elements are freed apart from the matrix, because the block has not been attached to
        // it yet.
        FreeElements(ops, block, count);
        FreeMatrix(nullptr, matrix);
        return status;
    }
    // The fields are written only now that every element is converted, so a failure before this
    // point leaves the value empty.
    m_arrayType = kind;
    // The stack holds the null array as one without element block.
    m_nullArray = kind == OpcUa_VariantArrayType_Array && stackElements == nullptr;
    m_dataType = dataType;
    if (matrix != nullptr) {
        matrix->flatElements = block;
        m_content.matrix = matrix;
    } else {
        m_content.arrayLength = static_cast<int>(count);
        m_pElements = block;
    }
    return Good();
}

// ---- order ----------------------------------------------------------------

int ValueStruct::compare(const ValueStruct* other) const {
    // Data type and kind decide before any content: an Int32 of 5 sorts before a Double of 1,
    // because 6 is less than 11. A Double and a Duration with the same number are therefore
    // different.
    if (other == nullptr) return 1;
    if (m_dataType != other->m_dataType) return m_dataType < other->m_dataType ? -1 : 1;
    if (m_arrayType != other->m_arrayType) return m_arrayType < other->m_arrayType ? -1 : 1;
    switch (m_arrayType) {
    case ArrayTypeScalar:
        return compareScalar(*other);
    case ArrayTypeArray:
        return compareArray(*other);
    case ArrayTypeMatrix:
        return compareMatrix(*other);
    default:
        return 1;
    }
}

int ValueStruct::compareScalar(const ValueStruct& other) const {
    const TypeOps* ops = Find(m_dataType);
    // Values without a row hold nothing to compare, so two Null scalars are equal.
    if (ops == nullptr || m_dataType == DataTypeBaseDataType) return 0;
    const void* a = getElements();
    const void* b = other.getElements();
    // A missing record sorts before a present one, and two missing ones are equal.
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    return ops->compare(a, b);
}

namespace {
int CompareBlocks(const TypeOps* ops, const void* a, const void* b, size_t count) {
    if (ops == nullptr || count == 0) return 0;
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    // Equal bits are equal numbers (NaN equals NaN here); unchanged samples take this path.
    if (ops->store == Store::Inline && memcmp(a, b, count * ops->size) == 0) return 0;
    for (size_t i = 0; i < count; ++i) {
        const int result = ops->compare(At(a, ops, i), At(b, ops, i));
        if (result != 0) return result;
    }
    return 0;
}
}  // namespace

int ValueStruct::compareArray(const ValueStruct& other) const {
    const int a = m_content.arrayLength, b = other.m_content.arrayLength;
    // The null array before every other, the empty one included.
    if (m_nullArray != other.m_nullArray) return m_nullArray ? -1 : 1;
    // The length decides before the elements, so the array {9} sorts before {1, 2}.
    if (a != b) return a < b ? -1 : 1;
    if (a <= 0) return 0;
    // Texts are owned pointers, so they are compared by content; equal texts usually lie at
    // different addresses.
    if (m_dataType == DataTypeString)
        return compareEqualSizedStringArrays(static_cast<const char* const*>(m_pElements),
                                             static_cast<const char* const*>(other.m_pElements), a);
    return CompareBlocks(Find(m_dataType), m_pElements, other.m_pElements, static_cast<size_t>(a));
}

int ValueStruct::compareMatrix(const ValueStruct& other) const {
    const ValueStructMatrix* a = m_content.matrix;
    const ValueStructMatrix* b = other.m_content.matrix;
    // A missing matrix record sorts before a present one, as for scalars.
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    // Fewer dimensions sort first, then the first differing length decides. The unsigned
    // difference is cast back to its sign: 2 against 3 wraps to 4294967295 and becomes -1. Callers
    // may use only the sign, since the result is not limited to -1, 0 and 1.
    if (a->dimensionCount != b->dimensionCount)
        return static_cast<int>(a->dimensionCount - b->dimensionCount);
    for (unsigned int i = 0; i < a->dimensionCount && a->dimensionLengths != nullptr && b->dimensionLengths != nullptr;
         ++i)
        if (a->dimensionLengths[i] != b->dimensionLengths[i])
            return static_cast<int>(a->dimensionLengths[i] - b->dimensionLengths[i]);
    // The dimensions are equal at this point, so the flat length of one matrix serves for both.
    const unsigned int flat = MatrixFlatLength(a);
    if (m_dataType == DataTypeString && a->flatElements != nullptr && b->flatElements != nullptr)
        return compareEqualSizedStringArrays(static_cast<const char* const*>(a->flatElements),
                                             static_cast<const char* const*>(b->flatElements),
                                             static_cast<int>(flat));
    return CompareBlocks(Find(m_dataType), a->flatElements, b->flatElements, flat);
}

// Both lists must have at least count entries, which the callers ensure by comparing the lengths
// first. A missing list compares as equal.
int compareEqualSizedStringArrays(const char* const* lhs, const char* const* rhs, int count) {
    if (count < 1 || lhs == nullptr || rhs == nullptr) return 0;
    for (int i = 0; i < count; ++i) {
        const int result = CompareText(&lhs[i], &rhs[i]);
        if (result != 0) return result;
    }
    return 0;
}

// Counts only arrays and matrices: a scalar gives 0, so a caller that wants its one element has to
// handle that case itself.
unsigned int ValueStruct_GetFlatLength(const ValueStruct* value) {
    if (value == nullptr) return 0;
    if (value->getArrayType() == ValueStruct::ArrayTypeArray)
        return value->getArrayLength() > 0 ? static_cast<unsigned int>(value->getArrayLength()) : 0;
    if (value->getArrayType() == ValueStruct::ArrayTypeMatrix) return MatrixFlatLength(value->getMatrix());
    return 0;
}
