/* The standard namespace-0 model: reference types, data types, enumeration
 * strings, the compiled-in type table, the Server object with its initial
 * values, and the initialisation that builds them and registers the
 * namespaces and the server URI. It runs on the initialising thread before
 * any other thread uses the address space. */
#include <stdio.h>

#include <new>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxnamespacezerotable.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdatatype.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverfactoryclasses.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervariabletype.h"
#include "core/server/standardnodeids.h"
#include "core/types/bytestringstruct.h"
#include "core/types/diagnosticsdatatypestructs.h"
#include "core/types/enumvaluetypestruct.h"
#include "core/types/qxdictionary.h"
#include "core/types/qxextensionobject.h"
#include "core/types/qualifiednamestruct.h"
#include "nalto_log.h"
#include "opcua_binaryencoder.h"
#include "opcua_builtintypes.h"
#include "opcua_encodeableobject.h"
#include "opcua_encoder.h"
#include "opcua_memorystream.h"
#include "opcua_messagecontext.h"
#include "opcua_stringtable.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

// Refused as an application URI by initialize and registered there before the application's own
// URI, which is what leaves index 1 free for the application.
constexpr const char* cOpcUaNamespace = "http://opcfoundation.org/UA/";
// Access level given by addVariable to the variables it makes, so they start out readable but not
// writable.
constexpr unsigned char cCurrentRead = 1;
// A single access level bit (bit 4), passed to addAccessLevelBits_API for a handful of properties
// at the end of setStandardObjectValues. It is combined with the level they already have, for
// example 0x01 with 0x10 gives 0x11.
constexpr unsigned char cSemanticChange = 0x10;

// The tables below hold plain integers, while the node functions take the enumeration. The cast
// checks nothing, so a mistyped number in a table shows up only as a node that cannot be found or
// that carries the wrong id.
tagEnumNumericNodeId N(unsigned int number) { return static_cast<tagEnumNumericNodeId>(number); }

// The text must not be null, because std::string cannot be built from a null pointer. Callers with
// an optional text replace null first, as registerReferenceType does for the inverse name.
LocalizedTextStruct Text(const char* text) { return LocalizedTextStruct(std::string(text), std::string()); }

// Gives a node its numeric id, a browse name in namespace 0, a display name with the same text and
// an empty description. The callers in this file run it before they add the node, so the address
// space sees the final id. A caller that wants a description sets it afterwards, as initialize
// does for FolderType.
void SetNames(QxServerBaseNode* node, const char* name, unsigned int id) {
    node->setNodeId(QxIds::Numeric(id), false);
    QualifiedNameStruct browseName(name, 0);
    node->setBrowseName_API(&browseName);
    LocalizedTextStruct displayName = Text(name);
    node->setDisplayName_API(&displayName);
    LocalizedTextStruct empty;
    node->setDescription_API(&empty);
}

// A null end is ignored rather than reported. The table-driven builders rely on this: they pass on
// the result of a lookup or creation unchecked, and a node that could not be made costs one
// reference instead of a crash.
void Link(QxServerBaseNode* source, unsigned int referenceType, QxServerBaseNode* target) {
    if (source == nullptr || target == nullptr) return;
    const NodeIdStruct type = QxIds::Numeric(referenceType);
    source->addReference(target, &type, true);
}

/* The binary body of a record wrapped as an encodeable object: the value
 * carries it as a Structure, as a client reads it. */
tagEnumStatusCode EncodeBody(const OpcUa_ExtensionObject& object, ByteStringStruct& body) {
    // Only the encodeable object form of an extension object is accepted. Both the type, which
    // supplies the Encode function, and the record itself must be present.
    const OpcUa_EncodeableType* type = object.Body.EncodeableObject.Type;
    if (type == nullptr || object.Body.EncodeableObject.Object == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    OpcUa_MessageContext context;
    OpcUa_StringTable namespaces;
    OpcUa_EncodeableTypeTable types;
    OpcUa_MessageContext_Initialize(&context);
    OpcUa_StringTable_Initialize(&namespaces);
    OpcUa_StatusCode raw = OpcUa_EncodeableTypeTable_Create(&types);
    // Remembered separately because raw is overwritten by the steps that follow, and the cleanup
    // may delete the type table only if it was really created.
    const bool typesMade = OpcUa_IsGood(raw);
    // The context only points at the two local tables, so they have to stay alive until the
    // encoder is finished with it.
    context.NamespaceUris = &namespaces;
    context.KnownTypes = &types;
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_OutputStream* stream = nullptr;
    OpcUa_Handle instance = nullptr;
    // From here each step runs only while raw is still good. The first failure therefore skips the
    // remaining steps and reaches the common cleanup with its own status intact.
    if (OpcUa_IsGood(raw)) raw = OpcUa_BinaryEncoder_Create(&encoder);
    // The last limit is 0x100000, or 1,048,576 bytes. A record whose body would grow beyond that
    // fails to encode, and the failure is returned like any other.
    if (OpcUa_IsGood(raw)) raw = OpcUa_MemoryStream_CreateWriteable(1024, 0x100000, &stream);
    if (OpcUa_IsGood(raw)) raw = encoder->Open(encoder, stream, &context, &instance);
    if (OpcUa_IsGood(raw)) {
        // Encode is called on the type directly, so only the fields of the record are written,
        // without a type id or length in front. SetStructure supplies the encoding id separately
        // through setRawData.
        raw = type->Encode(object.Body.EncodeableObject.Object, static_cast<OpcUa_Encoder*>(instance));
        // Runs whether or not Encode succeeded, because Open did succeed and the encoder instance
        // must be given back. Its own result is not needed, so raw keeps the status from Encode.
        encoder->Close(encoder, &instance);
        if (OpcUa_IsGood(raw)) raw = OpcUa_Stream_Close(reinterpret_cast<OpcUa_Stream*>(stream));
        OpcUa_Byte* data = nullptr;
        OpcUa_UInt32 size = 0, position = 0;
        if (OpcUa_IsGood(raw)) raw = OpcUa_MemoryStream_GetBuffer(stream, &data, &size);
        // The position after writing is the number of encoded bytes, and that is the length given
        // to the body, not the size reported for the buffer. With 300 bytes written the body is
        // initialised with 300. A position beyond the size would read past the buffer, so it
        // becomes BadInternalError.
        if (OpcUa_IsGood(raw)) raw = OpcUa_Stream_GetPosition(reinterpret_cast<OpcUa_Stream*>(stream), &position);
        if (OpcUa_IsGood(raw) && position > size) raw = OpcUa_BadInternalError;
        if (OpcUa_IsGood(raw)) raw = static_cast<OpcUa_StatusCode>(body.init(position, data));
    }
    // Success and failure both come through here. The null checks and typesMade leave out whatever
    // was never created, while the string table and the context were initialised unconditionally
    // and are cleared unconditionally.
    if (encoder != nullptr) OpcUa_Encoder_Delete(&encoder);
    if (stream != nullptr) OpcUa_Stream_Delete(reinterpret_cast<OpcUa_Stream**>(&stream));
    if (typesMade) OpcUa_EncodeableTypeTable_Delete(&types);
    OpcUa_StringTable_Clear(&namespaces);
    OpcUa_MessageContext_Clear(&context);
    return QxStatus(raw);
}

// A Structure value holding the binary body of a record; left empty when it cannot be encoded.
template <class Record, class Wrap>
void SetStructure(ValueStruct& value, const Record& record, Wrap wrap) {
    // Cleared first, so a failure in any later step leaves a value with data type 0.
    // QxRefreshServerStatus tests for exactly that to tell that encoding failed.
    value.clear();
    OpcUa_ExtensionObject wrapped;
    // Initialised before wrap sees it, so the Clear at the end is valid even when wrap fails
    // without filling it.
    OpcUa_ExtensionObject_Initialize(&wrapped);
    ByteStringStruct body;
    QxExtensionObject object;
    // The three steps depend on each other and stop at the first bad status: wrap turns the record
    // into an encodeable object, EncodeBody turns that into bytes, and setRawData joins the bytes
    // with the record's own EncodingId. The value is touched only when all three succeed.
    if (!QxStatusIsBad(wrap(record, wrapped)) && !QxStatusIsBad(EncodeBody(wrapped, body)) &&
        !QxStatusIsBad(object.setRawData(QxIds::Numeric(Record::EncodingId), body)))
        value.setExtensionObject(object);
    OpcUa_ExtensionObject_Clear(&wrapped);
}

}  // namespace

// ---------------------------------------------------------------- reference types

void QxServerAddressSpaceRoot::registerReferenceType(const char* name, const char* inverseName,
                                                     tagEnumNumericNodeId id, bool isSymmetric, bool isAbstract) {
    // Makes one reference type and records it with the address space. When allocation or adding
    // fails the type is dropped without a message, and addStandardReferenceTypes later leaves out
    // the links whose ends it cannot find.
    KwCmnPointer<QxServerReferenceType> type(new (std::nothrow) QxServerReferenceType());
    if (type.isNull()) return;
    SetNames(type.get(), name, id);
    if (QxStatusIsBad(addNodeNoSync(type.get()))) return;
    type->setIsAbstract_API(isAbstract);
    // A null inverse name becomes an empty text, since Text cannot take a null pointer.
    LocalizedTextStruct inverse = Text(inverseName != nullptr ? inverseName : "");
    type->setInverseName_API(&inverse);
    type->setIsSymmetric_API(isSymmetric);
    // The lock covers only the registration by the one-argument overload. The node has been added
    // and given its attributes before the lock is taken.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    registerReferenceType(type.get());
}

// Creates the types without any references between them. The hierarchy comes from
// addStandardReferenceTypes, which looks both ends up by id, so this must run first but the order
// of the rows does not matter.
void QxServerAddressSpaceRoot::registerStandardReferenceTypes() {
    struct Row {
        const char* name;
        unsigned int id;
        const char* inverse;
        bool symmetric;
        bool isAbstract;
    };
    // The five rows without an inverse name are exactly the five abstract types, ids 31, 32, 33,
    // 34 and 44. Of these only 31 and 32 are symmetric.
    static const Row rows[] = {
        {"References", 31, nullptr, true, true},
        {"HierarchicalReferences", 33, nullptr, false, true},
        {"HasChild", 34, nullptr, false, true},
        {"Aggregates", 44, nullptr, false, true},
        {"HasHistoricalConfiguration", 56, "HistoricalConfigurationOf", false, false},
        {"Organizes", 35, "OrganizedBy", false, false},
        {"HasComponent", 47, "ComponentOf", false, false},
        {"HasOrderedComponent", 49, "OrderedComponentOf", false, false},
        {"HasProperty", 46, "PropertyOf", false, false},
        {"HasSubtype", 45, "SubtypeOf", false, false},
        {"HasEventSource", 36, "EventSourceOf", false, false},
        {"HasNotifier", 48, "NotifierOf", false, false},
        {"NonHierarchicalReferences", 32, nullptr, true, true},
        {"HasModellingRule", 37, "ModellingRuleOf", false, false},
        {"HasTypeDefinition", 40, "TypeDefinitionOf", false, false},
        {"HasEncoding", 38, "EncodingOf", false, false},
        {"HasDescription", 39, "DescriptionOf", false, false},
        {"GeneratesEvent", 41, "GeneratedBy", false, false},
        {"AlwaysGeneratesEvent", 3065, "AlwaysGeneratedBy", false, false},
        {"FromState", 51, "ToTransition", false, false},
        {"ToState", 52, "FromTransition", false, false},
        {"HasCause", 53, "MayBeCausedBy", false, false},
        {"HasEffect", 54, "MayBeEffectedBy", false, false},
        {"HasSubStateMachine", 117, "SubStateMachineOf", false, false},
        {"HasTrueSubState", 9004, "IsTrueSubStateOf", false, false},
        {"HasFalseSubState", 9005, "IsFalseSubStateOf", false, false},
        {"HasCondition", 9006, "IsConditionOf", false, false}};
    for (const Row& row : rows) registerReferenceType(row.name, row.inverse, N(row.id), row.symmetric, row.isAbstract);
}

void QxServerAddressSpaceRoot::addStandardReferenceTypes(QxServerObject* referenceTypesFolder) {
    // Only the root of the hierarchy, id 31, is organised by the folder. The other types are
    // reached from it through HasSubtype references.
    KwCmnPointer<QxServerReferenceType> references = getReferenceType(N(31));
    Link(referenceTypesFolder, QxIds::Organizes, references.get());
    // Each pair is {supertype, subtype}. The 26 pairs give each of the 27 registered types except
    // 31 exactly one supertype. HasOrderedComponent (49), for example, is reached by 31, 33, 34,
    // 44, 47, 49. A type added to the registration table needs a pair here too, or it stays
    // outside the tree.
    static const unsigned int pairs[][2] = {
        {31, 33},  {33, 34},  {34, 44},  {44, 56},  {33, 35},  {44, 47},   {47, 49},   {44, 46},   {34, 45},
        {33, 36},  {36, 48},  {31, 32},  {32, 53},  {32, 54},  {32, 52},   {32, 51},   {32, 117},  {32, 37},
        {32, 40},  {32, 38},  {32, 39},  {32, 41},  {41, 3065}, {32, 9004}, {32, 9005}, {32, 9006}};
    const NodeIdStruct hasSubtype = QxIds::Numeric(QxIds::HasSubtype);
    for (const auto& pair : pairs) {
        KwCmnPointer<QxServerReferenceType> super = getReferenceType(N(pair[0]));
        KwCmnPointer<QxServerReferenceType> sub = getReferenceType(N(pair[1]));
        // A pair with a missing end is passed over, and the rest of the tree is still linked.
        if (!super.isNull() && !sub.isNull()) super->addReference(sub.get(), &hasSubtype, true);
    }
}

// ---------------------------------------------------------------- data types

KwCmnPointer<QxServerDataType> QxServerAddressSpaceRoot::addDataType(QxServerBaseNode* parent, const char* name,
                                                                     tagEnumNumericNodeId id, bool isAbstract,
                                                                     tagEnumNumericNodeId referenceType) {
    // Makes one data type node, names it, links it below its parent and only then adds it. The
    // caller gets a null pointer when allocation or adding fails. A null parent is accepted and
    // yields a node without a parent reference.
    KwCmnPointer<QxServerDataType> type(new (std::nothrow) QxServerDataType());
    if (type.isNull()) return type;
    SetNames(type.get(), name, id);
    Link(parent, referenceType, type.get());
    if (QxStatusIsBad(addNodeNoSync(type.get()))) return KwCmnPointer<QxServerDataType>();
    type->setIsAbstract_API(isAbstract);
    return type;
}

void QxServerAddressSpaceRoot::addStandardDataTypes(QxServerObject* typesFolder,
                                                    KwCmnPointer<QxServerObject>* dataTypesFolder) {
    KwCmnPointer<QxServerObject> folder =
        addObjectT<QxServerObject>(typesFolder, "DataTypes", N(90), N(QxIds::Organizes), N(QxIds::FolderType));
    // Handed out before the types are made, and possibly null if the folder could not be created.
    // initialize keeps it to hang another folder below it once the node table has been walked.
    if (dataTypesFolder != nullptr) *dataTypesFolder = folder;
    struct Row {
        unsigned int super;
        const char* name;
        unsigned int id;
        bool isAbstract;
    };
    // Grouped by supertype in the order they are made; 0 stands for the DataTypes folder.
    static const Row rows[] = {
        {0, "BaseDataType", 24, true},
        {24, "Boolean", 1, false}, {24, "ByteString", 15, true}, {24, "DateTime", 13, false},
        {24, "DataValue", 23, false}, {24, "DiagnosticInfo", 25, false}, {24, "Enumeration", 29, true},
        {24, "ExpandedNodeId", 18, false}, {24, "Guid", 14, false}, {24, "LocalizedText", 21, false},
        {24, "NodeId", 17, false}, {24, "Number", 26, true}, {24, "QualifiedName", 20, false},
        {24, "String", 12, false}, {24, "Structure", 22, true}, {24, "XmlElement", 16, false},
        {24, "StatusCode", 19, false},
        {22, "Argument", 296, false}, {22, "UserIdentityToken", 316, true}, {22, "AddNodesItem", 376, false},
        {22, "AddReferencesItem", 379, false}, {22, "DeleteNodesItem", 382, false},
        {22, "DeleteReferencesItem", 385, false}, {22, "ApplicationDescription", 308, false},
        {22, "BuildInfo", 338, false}, {22, "RedundantServerDataType", 853, false},
        {22, "SamplingIntervalDiagnosticsDataType", 856, false},
        {22, "ServerDiagnosticsSummaryDataType", 859, false}, {22, "ServerStatusDataType", 862, false},
        {22, "SessionDiagnosticsDataType", 865, false}, {22, "SessionSecurityDiagnosticsDataType", 868, false},
        {22, "ServiceCounterDataType", 871, false}, {22, "StatusResult", 299, false},
        {22, "SubscriptionDiagnosticsDataType", 874, false}, {22, "ModelChangeStructureDataType", 877, false},
        {22, "SemanticChangeStructureDataType", 897, false}, {22, "SignedSoftwareCertificate", 344, false},
        {22, "TimeZoneDataType", 8912, false}, {22, "EnumValueType", 7594, false},
        {22, "SoftwareCertificate", 341, false}, {22, "EUInformation", 887, false}, {22, "Range", 884, false},
        {22, "ReferenceDescription", 518, false}, {22, "MonitoringFilter", 719, false},
        {719, "EventFilter", 725, false},
        {316, "UserNameIdentityToken", 322, false}, {316, "X509IdentityToken", 325, false},
        {316, "AnonymousIdentityToken", 319, false},
        {29, "IdType", 256, false}, {29, "NamingRuleType", 120, false}, {29, "NodeClass", 257, false},
        {29, "SecurityTokenRequestType", 315, false}, {29, "MessageSecurityMode", 302, false},
        {29, "RedundancySupport", 851, false}, {29, "ServerState", 852, false},
        {15, "Image", 30, true},
        {26, "Integer", 27, true}, {26, "UInteger", 28, true}, {26, "Double", 11, false}, {26, "Float", 10, false},
        {11, "Duration", 290, false},
        {27, "SByte", 2, false}, {27, "Int16", 4, false}, {27, "Int32", 6, false}, {27, "Int64", 8, false},
        {13, "UtcTime", 294, false},
        {12, "LocaleId", 295, false}, {12, "NumericRange", 291, false},
        {28, "Byte", 3, false}, {28, "UInt16", 5, false}, {28, "UInt32", 7, false}, {28, "UInt64", 9, false},
        {30, "ImageBMP", 2000, false}, {30, "ImageGIF", 2001, false}, {30, "ImageJPG", 2002, false},
        {30, "ImagePNG", 2003, false}};
    // Each supertype is looked up among the nodes already added, so its row must come before those
    // of its subtypes: MonitoringFilter (719) before EventFilter, Image (30) before ImageBMP. A
    // row placed too early would find no parent, and Link would leave out its HasSubtype reference
    // without any message.
    for (const Row& row : rows) {
        KwCmnPointer<QxServerBaseNode> parent;
        if (row.super == 0)
            parent = folder.get();
        else {
            const NodeIdStruct super = QxIds::Numeric(row.super);
            parent = getNodeInternalNoLock(&super);
        }
        // The first row, with supertype 0, is organised by the folder; the others become subtypes.
        // {26, "Double", 11} thus gives node 11 a HasSubtype reference from Number, and {11,
        // "Duration", 290} then finds Double as its own parent.
        addDataType(parent.get(), row.name, N(row.id), row.isAbstract,
                    N(row.super == 0 ? QxIds::Organizes : QxIds::HasSubtype));
    }
}

KwCmnPointer<QxServerVariableType> QxServerAddressSpaceRoot::addVariableType(
    QxServerBaseNode* parent, const char* name, tagEnumNumericNodeId id, int valueRank, tagEnumNumericNodeId dataType,
    bool isAbstract, tagEnumNumericNodeId referenceType) {
    // Follows the same steps as addDataType, then sets value rank and data type. The callers in
    // this file pass rank -2 and data type 24, BaseDataType, so the type allows a value of any
    // shape and any data type.
    KwCmnPointer<QxServerVariableType> type(new (std::nothrow) QxServerVariableType());
    if (type.isNull()) return type;
    SetNames(type.get(), name, id);
    Link(parent, referenceType, type.get());
    if (QxStatusIsBad(addNodeNoSync(type.get()))) return KwCmnPointer<QxServerVariableType>();
    type->setIsAbstract_API(isAbstract);
    type->setValueRank_API(valueRank);
    const NodeIdStruct dataTypeId = QxIds::Numeric(dataType);
    type->setDataType_API(&dataTypeId, false);
    return type;
}

KwCmnPointer<QxServerVariable> QxServerAddressSpaceRoot::addDataTypeEnum(tagEnumNumericNodeId enumerationDataType,
                                                                         const char* name, tagEnumNumericNodeId id) {
    // The enumeration must already exist as a data type, so addStandardDataTypes has to run before
    // this. Without it the property would have no parent, so nothing is created and the id is
    // logged.
    KwCmnPointer<QxServerBaseNode> enumeration = getDataType(enumerationDataType);
    if (enumeration.isNull()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Could not get parent data type:" << static_cast<int>(enumerationDataType));
        return KwCmnPointer<QxServerVariable>();
    }
    // The property name alone selects the element type: "EnumStrings" gives LocalizedText (21),
    // and any other name gives EnumValueType (7594). The name must therefore match the kind of
    // array that addStandardDataTypesEnums stores later.
    const bool strings = std::string(name) == "EnumStrings";
    KwCmnPointer<QxServerVariable> property = addVariable(enumeration.get(), name, id, N(strings ? 21 : 7594),
                                                          N(QxIds::HasProperty), N(QxIds::PropertyType));
    // The value is a one-dimensional array. The property is still empty here; its entries are
    // written in a second pass by the caller.
    if (!property.isNull()) property->setValueRank_API(1);
    return property;
}

// Works in two passes over the same table: the first creates a property below each enumeration,
// the second looks each one up by id and stores its array. A property that could not be created is
// skipped in the second pass.
void QxServerAddressSpaceRoot::addStandardDataTypesEnums() {
    struct Entry {
        // Stored only for EnumValues. For EnumStrings the position in the array is the value, so
        // those rows must run from 0 without gaps: in row 852 "Suspended" stands at position 3 and
        // has the value 3.
        long long value;
        const char* name;
        const char* description;  // null for an EnumStrings entry
    };
    struct Row {
        unsigned int enumeration;
        unsigned int id;
        std::vector<Entry> entries;
    };
    // Rows 120 and 257 need explicit values, because the first starts at 1 and the second goes up
    // in powers of two (1, 2, 4 up to 128). Their entries carry descriptions, which is also how
    // the code recognises them.
    const std::vector<Row> rows = {
        {256, 7591, {{0, "Numeric", nullptr}, {1, "String", nullptr}, {2, "Guid", nullptr}, {3, "Opaque", nullptr}}},
        {120, 12169,
         {{1, "Mandatory", "The BrowseName must appear in all instances of the type."},
          {2, "Optional", "The BrowseName may appear in an instance of the type."},
          {3, "Constraint",
           "The modelling rule defines a constraint and the BrowseName is not used in an instance of the type."}}},
        {257, 11878,
         {{0, "Unspecified", "No classes are selected."},
          {1, "Object", "The node is an object."},
          {2, "Variable", "The node is a variable."},
          {4, "Method", "The node is a method."},
          {8, "ObjectType", "The node is an object type."},
          {16, "VariableType", "The node is an variable type."},
          {32, "ReferenceType", "The node is a reference type."},
          {64, "DataType", "The node is a data type."},
          {128, "View", "The node is a view."}}},
        {315, 7598, {{0, "Issue", nullptr}, {1, "Renew", nullptr}}},
        {302, 7595, {{0, "Invalid", nullptr}, {1, "None", nullptr}, {2, "Sign", nullptr}, {3, "SignAndEncrypt", nullptr}}},
        {851, 7611,
         {{0, "None", nullptr}, {1, "Cold", nullptr}, {2, "Warm", nullptr}, {3, "Hot", nullptr},
          {4, "Transparent", nullptr}, {5, "HotAndMirrored", nullptr}}},
        {852, 7612,
         {{0, "Running", nullptr}, {1, "Failed", nullptr}, {2, "NoConfiguration", nullptr}, {3, "Suspended", nullptr},
          {4, "Shutdown", nullptr}, {5, "Test", nullptr}, {6, "CommunicationFault", nullptr},
          {7, "Unknown", nullptr}}}};
    for (const Row& row : rows) {
        // The first entry decides for the whole row, so a row must not be empty and must not mix
        // entries with and without a description. A null description further down would reach
        // Text, which cannot take it.
        const bool values = row.entries.front().description != nullptr;
        addDataTypeEnum(N(row.enumeration), values ? "EnumValues" : "EnumStrings", N(row.id));
    }
    for (const Row& row : rows) {
        KwCmnPointer<QxServerBaseNode> node = getVariable(N(row.id));
        // The lookup returns the base class, so the cast both checks the kind of node and gives
        // access to the value setter.
        QxServerVariable* property = node.isNull() ? nullptr : dynamic_cast<QxServerVariable*>(node.get());
        if (property == nullptr) continue;
        DataValueStruct value;
        // This must be the same test as in the first pass, since it picks the array type for a
        // property whose data type was fixed there.
        if (row.entries.front().description != nullptr) {
            std::vector<EnumValueTypeStruct> entries(row.entries.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                entries[i].m_value = row.entries[i].value;
                entries[i].m_displayName = Text(row.entries[i].name);
                entries[i].m_description = Text(row.entries[i].description);
            }
            value.m_value.setEnumValueTypeArray(entries.data(), static_cast<int>(entries.size()), false);
        } else {
            std::vector<LocalizedTextStruct> entries;
            for (const Entry& entry : row.entries) entries.push_back(Text(entry.name));
            value.m_value.setLocalizedTextArray(entries.data(), static_cast<int>(entries.size()), false);
        }
        property->setDataValue_API(&value);
    }
}

// ---------------------------------------------------------------- node templates

template <class T>
KwCmnPointer<T> QxServerAddressSpaceRoot::addObjectT(QxServerBaseNode* parent, const char* name,
                                                     tagEnumNumericNodeId id, tagEnumNumericNodeId referenceType,
                                                     tagEnumNumericNodeId typeDefinition) {
    // Creates a node of class T, links it to its type definition and to its parent, and adds it.
    // addVariable and the folders are built with it. T needs a default constructor and the setters
    // used by SetNames.
    KwCmnPointer<T> node(new (std::nothrow) T());
    if (node.isNull()) return node;
    SetNames(node.get(), name, id);
    // An id of 0 means no type definition. Otherwise the type is looked up now, so it must already
    // have been added; if it is missing, the node is still created but without a HasTypeDefinition
    // reference.
    if (typeDefinition != 0) {
        const NodeIdStruct typeId = QxIds::Numeric(typeDefinition);
        KwCmnPointer<QxServerBaseNode> type = getNodeInternal(&typeId);
        Link(node.get(), QxIds::HasTypeDefinition, type.get());
    }
    Link(parent, referenceType, node.get());
    if (QxStatusIsBad(addNodeNoSync(node.get()))) {
        // The node was linked to its parent before the address space refused it, so it is cleared
        // before the last pointer here lets go of it.
        if (parent != nullptr) node->clear();
        return KwCmnPointer<T>();
    }
    return node;
}

template <class T>
KwCmnPointer<T> QxServerAddressSpaceRoot::addNodeFromInstanceDeclarationT(QxServerBaseNode* parent,
                                                                          tagEnumNumericNodeId id,
                                                                          tagEnumNumericNodeId referenceType,
                                                                          tagEnumNumericNodeId declaration) {
    // Creates an instance by copying the attributes, names included, from a declaration that is
    // already in the address space. Only the id and the parent reference come from the caller:
    // node 2256, for example, takes its attributes from 2007.
    KwCmnPointer<T> node(new (std::nothrow) T());
    if (node.isNull()) return node;
    node->setNodeId(QxIds::Numeric(id), false);
    const NodeIdStruct declarationId = QxIds::Numeric(declaration);
    KwCmnPointer<QxServerBaseNode> source = getNodeInternal(&declarationId);
    // Without the declaration there is nothing to copy, and nothing has been linked or added yet,
    // so the new node is simply dropped. Building instances before their types would lose them in
    // this way without a message.
    if (source.isNull()) return KwCmnPointer<T>();
    node->initializeAttributeValues(source.get());
    Link(parent, referenceType, node.get());
    // The parent reference already exists at this point, so a refused node is cleared before null
    // is returned.
    if (QxStatusIsBad(addNodeNoSync(node.get()))) {
        node->clear();
        return KwCmnPointer<T>();
    }
    return node;
}

template <class T>
KwCmnPointer<T> QxServerAddressSpaceRoot::addNodeFromTypeDefinitionT(QxServerBaseNode* parent, const char* name,
                                                                     tagEnumNumericNodeId id,
                                                                     tagEnumNumericNodeId referenceType,
                                                                     tagEnumNumericNodeId typeDefinition) {
    // Uses the type node itself as the source of the attributes. The copied names would be those
    // of the type, so they are replaced with the instance's own name and the description is
    // emptied. The Server object, made from type 2004, gets the name "Server" this way.
    KwCmnPointer<T> node = addNodeFromInstanceDeclarationT<T>(parent, id, referenceType, typeDefinition);
    if (node.isNull()) return node;
    QualifiedNameStruct browseName(name, 0);
    node->setBrowseName_API(&browseName);
    LocalizedTextStruct displayName = Text(name);
    node->setDisplayName_API(&displayName);
    LocalizedTextStruct empty;
    node->setDescription_API(&empty);
    return node;
}

// The node classes that code outside this file makes through the templates (the redundancy nodes).
template KwCmnPointer<QxServerObject> QxServerAddressSpaceRoot::addNodeFromTypeDefinitionT<QxServerObject>(
    QxServerBaseNode*, const char*, tagEnumNumericNodeId, tagEnumNumericNodeId, tagEnumNumericNodeId);
// The template bodies are defined in this source file, so other source files can link only to the
// classes instantiated here. A further class used elsewhere needs a line of its own.
template KwCmnPointer<QxServerVariable> QxServerAddressSpaceRoot::addNodeFromInstanceDeclarationT<QxServerVariable>(
    QxServerBaseNode*, tagEnumNumericNodeId, tagEnumNumericNodeId, tagEnumNumericNodeId);

KwCmnPointer<QxServerVariable> QxServerAddressSpaceRoot::addVariable(QxServerBaseNode* parent, const char* name,
                                                                     tagEnumNumericNodeId id,
                                                                     tagEnumNumericNodeId dataType,
                                                                     tagEnumNumericNodeId referenceType,
                                                                     tagEnumNumericNodeId typeDefinition) {
    // Builds the node with addObjectT and then sets the data type and a read-only access level. A
    // caller that needs a different level or a value rank sets it on the returned pointer after
    // checking it for null.
    KwCmnPointer<QxServerVariable> variable =
        addObjectT<QxServerVariable>(parent, name, id, referenceType, typeDefinition);
    if (variable.isNull()) return variable;
    variable->setDataType(dataType);
    variable->setAccessLevel_API(cCurrentRead);
    return variable;
}

// ---------------------------------------------------------------- the Server object

void QxServerAddressSpaceRoot::addStandardObjects(QxServerObject* objectsFolder) {
    // The whole tree below the Server object is built from pairs of instance id and declaration
    // id. The declarations come from the type model, so the node table must have been walked
    // before this runs. P and C only shorten the reference types in the calls.
    const unsigned int P = QxIds::HasProperty, C = QxIds::HasComponent;
    auto variable = [this](QxServerBaseNode* parent, unsigned int id, unsigned int reference,
                           unsigned int declaration) {
        return addNodeFromInstanceDeclarationT<QxServerVariable>(parent, N(id), N(reference), N(declaration));
    };
    // Objects made here are always attached with HasComponent. Variables need the reference type
    // as an argument, because they occur both as properties and as components.
    auto object = [this](QxServerBaseNode* parent, unsigned int id, unsigned int declaration) {
        return addNodeFromInstanceDeclarationT<QxServerObject>(parent, N(id), N(QxIds::HasComponent),
                                                               N(declaration));
    };
    KwCmnPointer<QxServerObject> server =
        addNodeFromTypeDefinitionT<QxServerObject>(objectsFolder, "Server", N(2253), N(QxIds::Organizes), N(2004));
    if (!server.isNull()) {
        DataValueStruct notifier;
        // The notifier attribute is an unsigned byte, so the number is stored as UInt8 before it
        // goes through the general setAttribute.
        notifier.m_value.setUInt8(1);
        server->setAttribute(static_cast<tagEnumAttributeId>(12), &notifier, true);
    }
    // This may be null if the Server object could not be made. The calls below still work, because
    // Link ignores a null parent; the children are then created without a reference from above.
    QxServerBaseNode* s = server.get();
    variable(s, 2254, P, 2005);
    variable(s, 2255, P, 2006);
    // Kept because the status fields become its components. QxRefreshServerStatus later reads
    // these components back to rebuild the structure held by 2256.
    KwCmnPointer<QxServerVariable> status = variable(s, 2256, C, 2007);
    variable(status.get(), 2257, C, 2139);
    variable(status.get(), 2258, C, 2140);
    variable(status.get(), 2259, C, 2141);
    KwCmnPointer<QxServerVariable> build = variable(status.get(), 2260, C, 2142);
    // Each pair is {instance, declaration}. The first one creates 2262 below the build information
    // with the attributes of 3052.
    static const unsigned int buildRows[][2] = {{2262, 3052}, {2263, 3053}, {2261, 3054},
                                                {2264, 3055}, {2265, 3056}, {2266, 3057}};
    for (const auto& row : buildRows) variable(build.get(), row[0], C, row[1]);
    variable(status.get(), 2992, C, 2752);
    variable(status.get(), 2993, C, 2753);
    variable(s, 2267, P, 2008);
    variable(s, 2994, P, 2742);
    KwCmnPointer<QxServerObject> capabilities = object(s, 2268, 2009);
    static const unsigned int capabilityRows[][2] = {{2269, 2014}, {2271, 2016}, {2272, 2017}, {2735, 2732},
                                                     {2737, 2734}, {2736, 2733}, {3704, 3049}};
    for (const auto& row : capabilityRows) variable(capabilities.get(), row[0], P, row[1]);
    object(capabilities.get(), 2997, 2754);
    KwCmnPointer<QxServerObject> rules = object(capabilities.get(), 2996, 2019);
    // These are the Mandatory (78) and Optional (80) rule objects that initialize has already
    // created. They are referenced where they are, not copied, so each rule stays a single node
    // with several parents.
    for (unsigned int rule : {78u, 80u}) {
        const NodeIdStruct ruleId = QxIds::Numeric(rule);
        KwCmnPointer<QxServerBaseNode> target = getNodeInternal(&ruleId);
        Link(rules.get(), C, target.get());
    }
    KwCmnPointer<QxServerObject> history = addNodeFromTypeDefinitionT<QxServerObject>(
        capabilities.get(), "HistoryServerCapabilities", N(11192), N(C), N(2330));
    static const unsigned int historyRows[][2] = {
        {11193, 2331},  {11242, 2332},  {11273, 11268}, {11274, 11269}, {11196, 2334},
        {11197, 2335},  {11198, 2336},  {11199, 2337},  {11200, 2338},  {11281, 11278},
        {11282, 11279}, {11283, 11280}, {11502, 11501}, {11275, 11270}};
    for (const auto& row : historyRows) variable(history.get(), row[0], P, row[1]);
    object(history.get(), 11201, 11172);
    KwCmnPointer<QxServerObject> diagnostics = object(s, 2274, 2010);
    KwCmnPointer<QxServerVariable> summary = variable(diagnostics.get(), 2275, C, 2021);
    static const unsigned int summaryRows[][2] = {{2276, 2151}, {2277, 2152}, {2278, 2153}, {2279, 2154},
                                                  {3705, 2155}, {2281, 2156}, {2282, 2157}, {2284, 2159},
                                                  {2285, 2160}, {2286, 2161}, {2287, 2162}, {2288, 2163}};
    for (const auto& row : summaryRows) variable(summary.get(), row[0], C, row[1]);
    variable(diagnostics.get(), 2290, C, 2023);
    KwCmnPointer<QxServerObject> sessions = object(diagnostics.get(), 3706, 2744);
    variable(sessions.get(), 3707, C, 2027);
    variable(sessions.get(), 3708, C, 2028);
    // Made with its own node class instead of a plain variable, unlike the other variables here.
    // Its access level 3 combines read (1) and write (2) and replaces the level copied from the
    // declaration.
    KwCmnPointer<QxServerDiagnosticsEnabledFlagVariable> enabledFlag =
        addNodeFromInstanceDeclarationT<QxServerDiagnosticsEnabledFlagVariable>(diagnostics.get(), N(2294), N(P),
                                                                               N(2025));
    // Clients switch the diagnostics by writing it.
    if (!enabledFlag.isNull()) enabledFlag->setAccessLevel_API(3);
    object(s, 2295, 2011);
    KwCmnPointer<QxServerGetMonitoredItems> getMonitoredItems =
        addNodeFromInstanceDeclarationT<QxServerGetMonitoredItems>(s, N(11492), N(C), N(11489));
    // The two properties hang from the method node, so the method has to be created first.
    variable(getMonitoredItems.get(), 11493, P, 11490);
    variable(getMonitoredItems.get(), 11494, P, 11491);
}

// ---------------------------------------------------------------- values

tagEnumStatusCode QxServerAddressSpaceRoot::setInitialValue(unsigned int id, const DataValueStruct& value) {
    // Fills a variable only while it is empty, so a value that something else stored earlier is
    // kept. A missing variable counts as success, because not every node that
    // setStandardObjectValues names has to exist.
    KwCmnPointer<QxServerBaseNode> node = getVariable(N(id));
    QxServerVariable* variable = node.isNull() ? nullptr : dynamic_cast<QxServerVariable*>(node.get());
    if (variable == nullptr) return QxStatus(OpcUa_Good);
    DataValueStruct current;
    variable->getValue(&current);
    // Data type 0 is an empty value. Anything else, even a number 0 or an empty array that carries
    // a type, counts as already set and is left alone.
    if (current.m_value.getDataType() != 0) return QxStatus(OpcUa_Good);
    return variable->setDataValue_API(&value);
}

namespace {

// The value a standard variable holds now; an empty value without the variable.
ValueStruct StandardValueOf(QxServerAddressSpaceRoot& root, unsigned int id) {
    KwCmnPointer<QxServerBaseNode> node = root.getVariable(static_cast<tagEnumNumericNodeId>(id));
    QxServerVariable* variable = node.isNull() ? nullptr : dynamic_cast<QxServerVariable*>(node.get());
    DataValueStruct current;
    if (variable != nullptr) variable->getValue(&current);
    ValueStruct value;
    // Takes the value out of the local result by swapping instead of copying it a second time. The
    // variable's own value is not touched, since current belongs to this function.
    value.swap(current.m_value);
    return value;
}

// Guards the typed getters and the casts from getScalarRecord in QxRefreshServerStatus. An empty
// value, an array or another data type fails the test, and the field concerned then keeps its
// default.
bool IsScalar(const ValueStruct& value, unsigned short dataType) {
    return value.getDataType() == dataType && value.getArrayType() == ValueStruct::ArrayTypeScalar;
}

}  // namespace

tagEnumStatusCode QxRefreshServerStatus(QxServerAddressSpaceRoot& root) {
    // Rebuilds the structure in 2256 from the single variables below it, never the other way
    // round. Whoever changes one of those variables must write it first and call this afterwards,
    // or the structure goes on showing the old value.
    KwCmnPointer<QxServerBaseNode> node = root.getVariable(static_cast<tagEnumNumericNodeId>(2256));
    QxServerVariable* structure = node.isNull() ? nullptr : dynamic_cast<QxServerVariable*>(node.get());
    if (structure == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    ServerStatusDataTypeStruct status;
    // Leaves the target unchanged when the variable is missing or does not hold a single DateTime.
    auto time = [&](unsigned int id, DateTimeStruct& into) {
        const ValueStruct value = StandardValueOf(root, id);
        if (IsScalar(value, ValueStruct::DataTypeDateTime))
            into = *static_cast<const DateTimeStruct*>(value.getScalarRecord());
    };
    time(2257, status.m_startTime);
    time(2258, status.m_currentTime);
    const ValueStruct state = StandardValueOf(root, 2259);
    if (IsScalar(state, ValueStruct::DataTypeInt32)) status.m_state = state.getInt32();
    BuildInfoStruct& build = status.m_buildInfo;
    using TextSetter = tagEnumStatusCode (BuildInfoStruct::*)(const char*);
    // Each id is paired with the setter for its field, so one loop handles all five texts. The
    // order follows the build information table in addStandardObjects.
    const std::pair<unsigned int, TextSetter> texts[] = {
        {2262, &BuildInfoStruct::setProductUri},     {2263, &BuildInfoStruct::setManufacturerName},
        {2261, &BuildInfoStruct::setProductName},    {2264, &BuildInfoStruct::setSoftwareVersion},
        {2265, &BuildInfoStruct::setBuildNumber}};
    for (const auto& text : texts) {
        const ValueStruct value = StandardValueOf(root, text.first);
        // A null string is skipped, so the setters are called only with real text.
        if (IsScalar(value, ValueStruct::DataTypeString) && value.getString() != nullptr)
            (build.*text.second)(value.getString());
    }
    DateTimeStruct buildDate;
    time(2266, buildDate);
    build.setBuildDate(buildDate);
    const ValueStruct shutdown = StandardValueOf(root, 2992);
    if (IsScalar(shutdown, ValueStruct::DataTypeUInt32)) status.m_secondsTillShutdown = shutdown.getUInt32();
    const ValueStruct reason = StandardValueOf(root, 2993);
    if (IsScalar(reason, ValueStruct::DataTypeLocalizedText))
        status.m_shutdownReason = *static_cast<const LocalizedTextStruct*>(reason.getScalarRecord());
    DataValueStruct value;
    SetStructure(value.m_value, status, [](const ServerStatusDataTypeStruct& r, OpcUa_ExtensionObject& x) {
        return r.getOpcUaExtensionObject(x, std::vector<std::string>());
    });
    // An empty value means that encoding failed. Returning here keeps the last good structure in
    // the variable instead of replacing it with nothing.
    if (value.m_value.getDataType() == 0) return QxStatus(OpcUa_BadEncodingError);
    // The source timestamp repeats the current time inside the structure, so the two agree for the
    // reader, while the server timestamp is the moment of this refresh.
    value.m_sourceTimestamp = status.m_currentTime;
    value.m_serverTimestamp = DateTimeStruct::utcNow();
    return structure->setDataValue_API(&value);
}

tagEnumStatusCode QxServerAddressSpaceRoot::setStandardValue(tagEnumNumericNodeId nodeId,
                                                             const DataValueStruct& value) {
    // Overwrites whatever the variable holds and reports a missing variable as BadNodeIdUnknown.
    // setInitialValue does the opposite in both cases.
    KwCmnPointer<QxServerBaseNode> node = getVariable(nodeId);
    QxServerVariable* variable = node.isNull() ? nullptr : dynamic_cast<QxServerVariable*>(node.get());
    if (variable == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    return variable->setDataValue_API(&value);
}

tagEnumStatusCode QxServerAddressSpaceRoot::setStandardObjectValues() {
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    DataValueStruct value;
    // One time is taken for the whole run. write clears only the value part, so each initial value
    // carries the same source and server timestamps, and the start time below is that same moment.
    value.m_sourceTimestamp = DateTimeStruct::utcNow();
    value.m_serverTimestamp = value.m_sourceTimestamp;
    // Every value is tried; the first failure is the answer.
    tagEnumStatusCode first = QxStatus(OpcUa_Good);
    auto keep = [&](tagEnumStatusCode status) {
        if (QxStatusIsBad(status) && !QxStatusIsBad(first)) first = status;
    };
    // Writes the shared value and then empties it, so each call needs a value set just before it.
    // This is why the loops below set the value again for each id, even when it is the same one.
    auto write = [&](unsigned int id) {
        keep(setInitialValue(id, value));
        value.m_value.clear();
    };
    {
        // The two NoLock functions leave the locking to their caller. The inner block releases the
        // lock again before the remaining values are written.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        keep(updateServerArrayNodeNoLock());
        keep(updateNamespaceArrayNodeNoLock());
    }
    ServerStatusDataTypeStruct status;
    status.m_startTime = value.m_sourceTimestamp;
    status.m_currentTime = value.m_sourceTimestamp;
    BuildInfoStruct& build = status.m_buildInfo;
    // Without an application object the build information stays at its defaults, and the settings
    // read further down become false or 0.
    if (!application.isNull()) {
        ApplicationDescriptionStruct* description = application->getDescriptionHandle_API();
        build.setProductUri(description->m_productUri);
        std::string name, locale;
        description->m_applicationName.getTranslation(name, locale);
        build.setProductName(name.c_str());
        build.setManufacturerName(application->getManufacturerName_API().c_str());
        // The buffer is large enough for the longest version: three 32-bit numbers of up to 10
        // digits, two dots and the terminator make 33 characters.
        char text[40];
        snprintf(text, sizeof(text), "%u.%u.%u", application->getMajorVersion_API(),
                 application->getMinorVersion_API(), application->getPatchVersion_API());
        build.setSoftwareVersion(text);
        snprintf(text, sizeof(text), "%u", application->getBuildNumber_API());
        build.setBuildNumber(text);
        DateTimeStruct date;
        application->getBuildDate_API(&date);
        build.setBuildDate(date);
    }
    // The structure is encoded from the same record that supplies the single variables below, so
    // the parent and its components agree at the start.
    SetStructure(value.m_value, status, [](const ServerStatusDataTypeStruct& r, OpcUa_ExtensionObject& x) {
        return r.getOpcUaExtensionObject(x, std::vector<std::string>());
    });
    write(2256);
    value.m_value.setDateTime(status.m_startTime);
    write(2257);
    value.m_value.setDateTime(status.m_currentTime);
    write(2258);
    // State 0 is "Running" in the enumeration strings of ServerState. It is stored as Int32, which
    // is the type QxRefreshServerStatus checks for.
    value.m_value.setInt32(0);
    write(2259);
    SetStructure(value.m_value, build,
                 [](const BuildInfoStruct& r, OpcUa_ExtensionObject& x) { return r.getOpcUaExtensionObject(x); });
    write(2260);
    // texts and textIds run in parallel, so their order must match entry by entry: the third text,
    // the product name, goes to 2261. The loop count of 5 has to follow any change to either list.
    const char* texts[] = {build.m_productUri, build.m_manufacturerName, build.m_productName, build.m_softwareVersion,
                           build.m_buildNumber};
    const unsigned int textIds[] = {2262, 2263, 2261, 2264, 2265};
    for (int i = 0; i < 5; ++i) {
        value.m_value.setString(texts[i]);
        write(textIds[i]);
    }
    DateTimeStruct buildDate;
    buildDate.setValue(build.getBuildDate());
    value.m_value.setDateTime(buildDate);
    write(2266);
    value.m_value.setUInt32(0);
    write(2992);
    value.m_value.setLocalizedText(LocalizedTextStruct(), false);
    write(2993);
    value.m_value.setUInt8(0);
    write(2267);
    value.m_value.setBoolean(!application.isNull() && application->getEnableAuditEvents_API());
    write(2994);
    value.m_value.setStringArray(std::vector<std::string>{"Core Server Facet", "Attribute WriteMask Server Facet",
                                                          "Enhanced DataChange Subscription Server Facet"});
    write(2269);
    std::vector<std::string> locales;
    if (!application.isNull()) locales = application->getPreferredLocales();
    // With no preferred locale set, the array still gets one empty entry, so it is never written
    // with zero elements.
    if (locales.empty()) locales.push_back(std::string());
    value.m_value.setStringArray(locales);
    write(2271);
    value.m_value.setDouble(application.isNull() ? 0.0 : application->getMinSamplingInterval_API());
    write(2272);
    value.m_value.setUInt16(application.isNull() ? 0 : application->getMaxBrowseContinuationPoints_API());
    write(2735);
    value.m_value.setUInt16(application.isNull() ? 0 : application->getMaxHistoryContinuationPoints_API());
    write(2737);
    value.m_value.setUInt16(application.isNull() ? 0 : application->getMaxQueryContinuationPoints_API());
    write(2736);
    // One application setting, service group 8, decides both variables in the loop below. The
    // remaining history flags are written as false whatever it says.
    const bool history =
        !application.isNull() && application->isServiceGroupEnabled_API(static_cast<tagEnumServiceGroup>(8));
    for (unsigned int id : {11193u, 11242u}) {
        value.m_value.setBoolean(history);
        write(id);
    }
    for (unsigned int id : {11273u, 11274u}) {
        value.m_value.setUInt32(0);
        write(id);
    }
    for (unsigned int id : {11196u, 11197u, 11198u, 11199u, 11200u, 11281u, 11282u, 11283u, 11502u, 11275u}) {
        value.m_value.setBoolean(false);
        write(id);
    }
    SetStructure(value.m_value, ServerDiagnosticsSummaryDataTypeStruct(),
                 [](const ServerDiagnosticsSummaryDataTypeStruct& r, OpcUa_ExtensionObject& x) {
                     return r.getOpcUaExtensionObject(x);
                 });
    write(2275);
    // The type's declaration holds the same zeroed summary: a structure, never null.
    SetStructure(value.m_value, ServerDiagnosticsSummaryDataTypeStruct(),
                 [](const ServerDiagnosticsSummaryDataTypeStruct& r, OpcUa_ExtensionObject& x) {
                     return r.getOpcUaExtensionObject(x);
                 });
    write(2021);
    // RejectedSessionCount (3705) starts at 0 like its eleven siblings.
    for (unsigned int id : {2276u, 2277u, 2278u, 2279u, 3705u, 2281u, 2282u, 2284u, 2285u, 2286u, 2287u, 2288u}) {
        value.m_value.setUInt32(0);
        write(id);
    }
    // Each pair is {variable, encoding id of its elements}. The variables start as arrays with no
    // elements that still name their element type, so a reader can tell "no entries yet" from a
    // missing value.
    const unsigned int diagnosticArrays[][2] = {{2290, 876}, {3707, 867}, {3708, 870}};
    for (const auto& row : diagnosticArrays) {
        const NodeIdStruct encoding = QxIds::Numeric(row[1]);
        value.m_value.setComplexRawArray(1, &encoding, 0, nullptr, 0, nullptr);
        write(row[0]);
    }
    // The diagnostics' switch as it stands (off unless switched on before the model was built).
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::installedInstance();
    // Without an installed diagnostics object the flag starts as false.
    value.m_value.setBoolean(!diagnostics.isNull() && diagnostics->isEnabled_API());
    write(2294);
    value.m_value.setBoolean(true);
    write(11188);
    value.m_value.setUInt8(100);
    write(11189);
    value.m_value.setUInt8(100);
    write(11190);
    value.m_value.setBoolean(false);
    write(11191);
    for (unsigned int id : {2371u, 2369u, 2375u, 2374u, 2377u}) {
        const NodeIdStruct propertyId = QxIds::Numeric(id);
        KwCmnPointer<QxServerBaseNode> node = getNodeInternalNoLock(&propertyId);
        // The class is compared before the cast, and a missing node or one of another class is
        // passed over without an error. The bit is added to whatever access level the property
        // already has.
        QxServerVariable* property = node.isNull() || node->getNodeClass_API() != QxServerVariable::cNodeClass
                                         ? nullptr
                                         : dynamic_cast<QxServerVariable*>(node.get());
        if (property != nullptr) keep(property->addAccessLevelBits_API(cSemanticChange));
    }
    return first;
}

// ---------------------------------------------------------------- initialisation

tagEnumStatusCode QxServerAddressSpaceRoot::initialize(bool create) {
    /* A second initialisation would meet the nodes of the first one: it is
     * refused and changes nothing. */
    if (m_initialized) return QxStatus(OpcUa_BadInvalidState);
    // Checks the application URI, clears the tables, builds the nodes if asked and registers the
    // namespaces last. A missing application object is treated like a missing URI, and both are
    // refused before anything has been changed.
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    const char* applicationUri =
        application.isNull() ? nullptr : application->getDescriptionHandle_API()->m_applicationUri;
    /* The application's namespace must get index 1: an empty URI or the
     * OPC UA namespace URI would leave NodeId generation in namespace 0. */
    if (applicationUri == nullptr || applicationUri[0] == '\0' || std::string(applicationUri) == cOpcUaNamespace) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Application URI must be set and differ from the OPC UA namespace URI: '"
                      << (applicationUri != nullptr ? applicationUri : "") << "'");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // Keeps a copy of its own, because the pointer belongs to the application's description and
    // the text is needed again at the very end.
    const std::string uri(applicationUri);
    // Namespace indexes follow the order of adding. The table therefore has to be empty for the
    // OPC UA namespace to get 0 and the application's URI to get 1.
    if (!m_namespaceTable.isNull()) m_namespaceTable->clear();
    if (!m_serverUriTable.isNull()) m_serverUriTable->clear();
    {
        // Declared before the guard on purpose of lifetime: locals are destroyed in reverse order,
        // so the lock is released first and the old dictionaries are let go only afterwards.
        // Destroying them under the lock would run their cleanup while m_dictionarySync is held.
        std::vector<KwCmnPointer<QxDictionary>> released;
        NaltoUtil::SyncLock guard(m_dictionarySync);
        released.swap(m_dictionaries);
    }
    // Set after the URI check and before the build. A call refused for its URI can be repeated
    // with a better one, but a build that stops halfway counts as initialised, because its nodes
    // are already in the address space.
    m_initialized = true;

    // With create false no standard node is made here, and only the namespaces, the server URI and
    // the NodeId manager are set up.
    if (create) {
        registerStandardReferenceTypes();
        // FolderType has to exist before the first folder, since addObjectT looks the type
        // definition up at once and would otherwise leave the reference out.
        KwCmnPointer<QxServerObjectType> folderType(new (std::nothrow) QxServerObjectType());
        if (!folderType.isNull()) {
            SetNames(folderType.get(), "FolderType", QxIds::FolderType);
            LocalizedTextStruct description = Text("FolderType");
            folderType->setDescription_API(&description);
            folderType->setIsAbstract_API(false);
            addNode(folderType.get());
        }
        struct FolderRow {
            const char* name;
            unsigned int id;
            int parent;  // index into the folders made so far, -1 for none
        };
        // A parent index must point to an earlier row. "ReferenceTypes" has parent 2 and so ends
        // up below "Types". Later code picks folders by position as well (2, 3 and 4), so rows
        // must not be reordered without changing those indexes.
        static const FolderRow folderRows[] = {{"Root", 84, -1},           {"Views", 87, 0},
                                               {"Types", 86, 0},           {"Objects", 85, 0},
                                               {"ReferenceTypes", 91, 2},  {"ObjectTypes", 88, 2},
                                               {"VariableTypes", 89, 2},   {"EventTypes", 3048, 2}};
        std::vector<KwCmnPointer<QxServerObject>> folders;
        for (const FolderRow& row : folderRows) {
            QxServerObject* parent = row.parent < 0 ? nullptr : folders[static_cast<size_t>(row.parent)].get();
            KwCmnPointer<QxServerObject> folder =
                addObjectT<QxServerObject>(parent, row.name, N(row.id), N(QxIds::Organizes), N(QxIds::FolderType));
            // Unlike a single missing type, a missing folder ends the build: the later rows and
            // calls address folders by index, and a gap would shift them all.
            if (folder.isNull()) {
                NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                          "Could not create the standard folder " << row.name);
                return QxStatus(OpcUa_BadOutOfMemory);
            }
            folders.push_back(folder);
        }
        QxServerObject* types = folders[2].get();
        addStandardReferenceTypes(folders[4].get());
        KwCmnPointer<QxServerObject> dataTypesFolder;
        addStandardDataTypes(types, &dataTypesFolder);
        // Neither a parent nor a reference type is given, so Link does nothing here. The type is
        // attached to the VariableTypes folder (89) further down, in the organized table.
        KwCmnPointer<QxServerVariableType> baseVariableType =
            addVariableType(nullptr, "BaseVariableType", N(62), -2, N(24), true, N(0));
        addVariableType(baseVariableType.get(), "PropertyType", N(QxIds::PropertyType), -2, N(24), false,
                        N(QxIds::HasSubtype));
        // Needs the data types and PropertyType from the calls above: the first are the parents of
        // the new properties, the second is their type definition.
        addStandardDataTypesEnums();
        static const std::pair<const char*, unsigned int> ruleRows[] = {
            {"Mandatory", 78},           {"Optional", 80},        {"MandatoryShared", 79},
            {"ExposesItsArray", 83},     {"MandatoryPlaceholder", 11510}, {"OptionalPlaceholder", 11508}};
        // The rules are kept because their type definition, node 77, is looked up only after the
        // node table has been walked. The loop after the walk adds the missing references.
        std::vector<KwCmnPointer<QxServerObject>> rules;
        for (const auto& row : ruleRows) {
            KwCmnPointer<QxServerObject> rule(new (std::nothrow) QxServerObject());
            if (rule.isNull()) continue;
            QxNamespaceZero::setStandardFields(rule.get(), Text(row.first), N(row.second));
            addNode(rule.get());
            rules.push_back(rule);
        }
        // Builds the type model from the compiled-in table. The lookups that follow, for type 77,
        // the organized types and the declarations behind the Server object, depend on it having
        // run.
        QxNamespaceZero::walkNodeTable(QxNamespaceZero::s_objectTypes, QxNamespaceZero::s_objectTypeCount);
        const NodeIdStruct ruleTypeId = QxIds::Numeric(77);
        KwCmnPointer<QxServerBaseNode> ruleType = getNodeInternal(&ruleTypeId);
        for (const auto& rule : rules) Link(rule.get(), QxIds::HasTypeDefinition, ruleType.get());
        // Each pair is {folder, top type}: the object, event and variable type trees each hang
        // from their folder by this one Organizes reference.
        static const unsigned int organized[][2] = {{88, 58}, {3048, 2041}, {89, 62}};
        for (const auto& row : organized) {
            const NodeIdStruct from = QxIds::Numeric(row[0]), to = QxIds::Numeric(row[1]);
            KwCmnPointer<QxServerBaseNode> source = getNodeInternal(&from), target = getNodeInternal(&to);
            Link(source.get(), QxIds::Organizes, target.get());
        }
        addStandardObjects(folders[3].get());
        struct PropertyRow {
            unsigned int parent;
            const char* name;
            unsigned int id;
            unsigned int dataType;
            unsigned int rule;
        };
        // For example, {9011, "Id", 9012, 1, 78} gives node 9011 a property "Id" with the id 9012,
        // data type Boolean (1) and the Mandatory rule (78). Rule 80 marks a property as Optional.
        // The -1 in the call makes each of them a scalar.
        static const PropertyRow propertyRows[] = {
            {9011, "Id", 9012, 1, 78},           {9011, "TransitionTime", 9016, 294, 80},
            {9011, "EffectiveDisplayName", 9015, 21, 80}, {9011, "EffectiveTransitionTime", 9017, 294, 80},
            {9022, "SourceTimestamp", 9023, 294, 78},     {9020, "SourceTimestamp", 9021, 294, 78},
            {9024, "SourceTimestamp", 9025, 294, 78},     {9093, "Id", 9094, 1, 78},
            {9093, "TransitionTime", 9098, 294, 80},      {9093, "FalseState", 9101, 21, 80},
            {9093, "TrueState", 9100, 21, 80},            {9102, "Id", 9103, 1, 78},
            {9102, "TransitionTime", 9107, 294, 80},      {9102, "FalseState", 9110, 21, 80},
            {9102, "TrueState", 9109, 21, 80},            {9160, "FalseState", 9168, 21, 80},
            {9160, "TrueState", 9167, 21, 80},            {9160, "Id", 9161, 1, 78},
            {9169, "Id", 9170, 1, 78},                    {9169, "FalseState", 9177, 21, 80},
            {9169, "TrueState", 9176, 21, 80},            {9011, "FalseState", 9019, 21, 80},
            {9011, "TrueState", 9018, 21, 80}};
        for (const PropertyRow& row : propertyRows)
            QxNamespaceZero::addVariableProperty(N(row.parent), Text(row.name), N(row.id), N(row.dataType), -1,
                                                 N(row.rule));
        if (!dataTypesFolder.isNull())
            addObjectT<QxServerObject>(dataTypesFolder.get(), "OPC Binary", N(93), N(QxIds::Organizes), N(75));
        // Comes after the nodes are in place. setInitialValue treats a missing variable as
        // success, so running this earlier would lose the values without any sign of it.
        setStandardObjectValues();
    }

    // Held until the function returns, so both namespaces, the server URI and the NodeId manager
    // are put in place under one lock.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    addNamespace(cOpcUaNamespace, nullptr);
    // Starts with a number that cannot pass the check below, so an addNamespace that fails to
    // report an index is noticed as well. A wrong index is logged, and initialisation still goes
    // on.
    unsigned short index = 0xFFFF;
    addNamespace(uri, &index);
    if (index != 1)
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Application specific namespace has not index 1 but index " << static_cast<int>(index));
    addServerUri(uri.c_str(), nullptr);
    // Installed last, when the application's namespace already has its index.
    setNodeIdManager(new (std::nothrow) QxServerNodeIdManager());
    return QxStatus(OpcUa_Good);
}
