/*
 * Brings the nodes, references, URIs and header data of a NodeSet2 XML file into the server's
 * address space, as a transaction that is committed or rolled back. The parser fills one record at
 * a time, and import() sends it to a URI table, a header field or the node steps. An
 * identification pass can first match renumbered members to existing nodes; a creation pass then
 * makes the nodes and a reference pass links them, since a reference may point further down the
 * file. Existing nodes have their references recorded before they are changed. Commit reties
 * replaced nodes from these records; rollback uses them to undo the import.
 */
#include "nodeset2/UaNodeSet2Importer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "ModelCompiler/MCStatus.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxDiagnosticInfo.h"
#include "capi/QxErrorTextApi.h"
#include "capi/QxRecords.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerNodeClassApi.h"
#include "capi/QxValueApi.h"
#include "capi/QxValueTypesApi.h"
#include "core/server/qxnodeindextable.h"
#include "core/types/datavaluestruct.h"
#include "core/types/servicestructs.h"
#include "nalto_escapedtext.h"
#include "nalto_logger.h"
#include "nodeset2/XmlParser.h"
#include "qx_enumeration_tables.h"
#include "qx_memory.h"
#include "qx_types.h"

namespace ModelDesigner {
namespace NodeSet2Import {

namespace {

// Short names for the results that the methods here return. They are a different set from the
// cBad... constants below, which are compared with what the flat Qx functions answer:
// BadNodeIdExists is returned to a caller, cBadNodeIdExists is recognised in a call's result.
const tagEnumModelDesignerStatus Good = ModelDesignerStatus_Good;
const tagEnumModelDesignerStatus Bad = ModelDesignerStatus_Bad;
const tagEnumModelDesignerStatus BadInvalidArgument = ModelDesignerStatus_BadInvalidArgument;
const tagEnumModelDesignerStatus BadOutOfMemory = ModelDesignerStatus_BadOutOfMemory;
const tagEnumModelDesignerStatus BadInvalidState = ModelDesignerStatus_BadInvalidState;
const tagEnumModelDesignerStatus BadInternalError = ModelDesignerStatus_BadInternalError;
const tagEnumModelDesignerStatus BadNotSupported = ModelDesignerStatus_BadNotSupported;
const tagEnumModelDesignerStatus BadNodeIdExists = ModelDesignerStatus_BadNodeIdExists;
const tagEnumModelDesignerStatus BadNoMatch = ModelDesignerStatus_BadNoMatch;
const tagEnumModelDesignerStatus BadImportError = ModelDesignerStatus_BadImportError;
const tagEnumModelDesignerStatus BadDataTypeInvalid = ModelDesignerStatus_BadDataTypeInvalid;
const tagEnumModelDesignerStatus BadNodeIdUnknown = ModelDesignerStatus_BadNodeIdUnknown;
const tagEnumModelDesignerStatus BadTypeMismatch = ModelDesignerStatus_BadTypeMismatch;
const tagEnumModelDesignerStatus BadReferenceNotAllowed = ModelDesignerStatus_BadReferenceNotAllowed;
const tagEnumModelDesignerStatus BadTypeDefinitionInvalid = ModelDesignerStatus_BadTypeDefinitionInvalid;
const tagEnumModelDesignerStatus BadDuplicateReferenceNotAllowed = ModelDesignerStatus_BadDuplicateReferenceNotAllowed;
const tagEnumModelDesignerStatus BadInvalidSelfReference = ModelDesignerStatus_BadInvalidSelfReference;

const unsigned int cImportGroup = NaltoUtil::TraceGroup::ModelDesignerImport;
const char* const cStandardNamespaceUri = "http://opcfoundation.org/UA/";

// OPC UA status codes of the flat functions.
const unsigned int cGoodEntryReplaced = 0x00A30000u;
const unsigned int cBadNodeIdExists = 0x805E0000u;
const unsigned int cBadReferenceTypeIdInvalid = 0x804C0000u;
const unsigned int cBadReferenceNotAllowed = 0x805C0000u;
const unsigned int cBadSelfReference = 0x80670000u;

const unsigned int cBothDirections = 2;
// References is the root of the reference type tree, so a query for it that includes subtypes
// meets references of whatever type. The next three are the families whose references
// checkUniqueReference guards on existing nodes.
const unsigned int cReferencesType = 31;
const unsigned int cHasTypeDefinition = 40;
const unsigned int cHasModellingRule = 37;
const unsigned int cHasSubtype = 45;
const unsigned int cForwardOnly = 0;
const unsigned int cInverseOnly = 1;
const unsigned int cDataTypeClass = 64;
const unsigned int cValueAttribute = 13;
const unsigned int cFirstBuiltInType = 1;         // Boolean
const unsigned int cLastCheckedBuiltInType = 21;  // LocalizedText

// The two top bits are the severity, so an Uncertain code (01) counts as a failure just as a Bad
// one (10) does. cGoodEntryReplaced, 0x00A30000, has both bits clear and passes as a success,
// which is why setReferences has to compare for it explicitly.
bool Failed(unsigned int code) { return (code & 0xC0000000u) != 0; }

// Builds the NodeId of a standard node: namespace 0 with a numeric identifier, so NumericZero(45)
// is HasSubtype.
NodeIdStruct NumericZero(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

/* The flat text form of a NodeId or ExpandedNodeId, for a message. The
 * NodeIds of the messages come from the file: a String identifier may hold
 * line breaks and control bytes, and be as long as the file allows. In a
 * message they are escaped and cut, as the reader's element names are. */
const size_t cNodeIdTextBound = 200;

// The text (the allocator's, freed here) escaped and cut; null gives "".
std::string MessageText(char* text) {
    // The escaped copy has to be made before the block is freed on the next line, and strlen is
    // reached only for a non-null pointer.
    std::string result = text != nullptr ? NaltoUtil::boundedEscapedText(text, std::strlen(text), cNodeIdTextBound) : "";
    QxFreeMemory(text);
    return result;
}

std::string Text(const NodeIdStruct* id) { return MessageText(QxNodeIdToString(id)); }

// "Int32" or "array of Int32": the type a value has, for a message.
std::string ValueTypeName(const ValueStruct& value) {
    // A data type without a name in the table falls back to its number, so a message reads "type
    // 300" instead of ending in an empty word. Whatever is not a scalar is called an array, a
    // matrix included.
    const char* name = QxGetEnumDataTypeIdString(static_cast<tagEnumDataTypeId>(value.getDataType()));
    const std::string type = name != nullptr && *name != '\0' ? name : "type " + std::to_string(value.getDataType());
    return value.getArrayType() == ValueStruct::ArrayTypeScalar ? type : "array of " + type;
}
std::string Text(const ExpandedNodeIdStruct* id) { return MessageText(QxExpandedNodeIdToString(id)); }

// Reports the record's message without stopping the import. The message is cleared afterwards
// because import() puts in the status description only where the message is empty: a warning's
// text left behind would be printed as the reason of a later, unrelated failure.
void ReportWarning(XmlParserContext* record, tagEnumModelDesignerStatus status) {
    MCErrorReportReportXMLError(static_cast<tagEnumTraceLevel>(TraceLevel_Warning), cImportGroup, status,
                                record->message.c_str(), record->fileName.c_str(), record->line);
    record->message.clear();
}

// Clears the entries, then the array, and resets both of the caller's variables through the
// references, so a second call finds null and 0 and does nothing more.
void FreeByteStrings(ByteStringStruct*& array, unsigned int& count) {
    if (array != nullptr)
        for (unsigned int i = 0; i < count; ++i) QxByteStringClear(&array[i]);
    QxFreeMemory(array);
    array = nullptr;
    count = 0;
}

// Moves the record's entries into a new array of the importer (no copy of the entries).
tagEnumModelDesignerStatus MoveByteStrings(ByteStringStruct*& from, unsigned int& fromCount, ByteStringStruct*& to,
                                           unsigned int& toCount) {
    // The old target goes first: a second section of the same kind replaces the first one instead
    // of being appended to it. If the allocation then fails, the target is empty and the source
    // still belongs to the record.
    FreeByteStrings(to, toCount);
    // A count of 0 still asks for one entry, so that a null answer means out of memory and not an
    // empty list.
    void* memory = QxAllocateMemoryInitialized(sizeof(ByteStringStruct) * (fromCount == 0 ? 1 : fromCount));
    if (memory == nullptr) return BadOutOfMemory;
    to = static_cast<ByteStringStruct*>(memory);
    // The entries are plain records: their bytes change owner.
    if (fromCount != 0) std::copy_n(reinterpret_cast<const char*>(from), sizeof(ByteStringStruct) * fromCount,
                                    reinterpret_cast<char*>(to));
    toCount = fromCount;
    // Only the outer array is freed. The entries' bytes now belong to the new array, and clearing
    // them here would free them under it.
    QxFreeMemory(from);
    from = nullptr;
    fromCount = 0;
    return Good;
}

// Makes a deep copy that the caller has to free. The outputs are null and 0 until the copy is
// complete, so a failure leaves nothing behind; an empty source gives a non-null array with count
// 0, which the caller still frees.
tagEnumModelDesignerStatus CopyByteStrings(const ByteStringStruct* from, unsigned int count, ByteStringStruct** out,
                                           unsigned int* outCount) {
    if (out == nullptr || outCount == nullptr) return BadInvalidArgument;
    *out = nullptr;
    *outCount = 0;
    ByteStringStruct* array =
        static_cast<ByteStringStruct*>(QxAllocateMemoryInitialized(sizeof(ByteStringStruct) * (count == 0 ? 1 : count)));
    if (array == nullptr) return BadOutOfMemory;
    for (unsigned int i = 0; i < count; ++i) {
        if (Failed(QxByteStringSet(&array[i], &from[i]))) {
            // Runs up to and including entry i, whose copy failed and may be half made. The array
            // came initialized, so clearing an entry that received nothing is no problem.
            for (unsigned int j = 0; j <= i; ++j) QxByteStringClear(&array[j]);
            QxFreeMemory(array);
            return BadOutOfMemory;
        }
    }
    *out = array;
    *outCount = count;
    return Good;
}

// The node comes with a reference that the caller has to give back with QxBRelease. Null has two
// meanings told apart by callFailed: false means that no node has this NodeId, true that the
// question itself could not be answered.
void* LookUp(void* root, const NodeIdStruct* id, bool* callFailed) {
    void* node = nullptr;
    *callFailed = Failed(QxSAddressSpaceRootGetNode(root, id, &node));
    return *callFailed ? nullptr : node;
}

// Copies the descriptions of all references of node (both directions, every type).
bool ReadReferences(void* node, std::vector<ReferenceDescriptionStruct>* out) {
    // The root reference type, asked for with its subtypes, makes the iterator stop at references
    // of every type.
    const NodeIdStruct references = NumericZero(cReferencesType);
    void* iterator = nullptr;
    if (Failed(QxSBaseNodeGetReferenceIterator(node, cBothDirections, &references, true, 0, 3, &iterator)) ||
        iterator == nullptr)
        return false;
    bool end = true;
    bool ok = true;
    while (!Failed(QxSReferenceIteratorIsEnd(iterator, &end)) && !end) {
        const ReferenceDescriptionStruct* description = QxSReferenceIteratorGetReferenceDescriptionHandle(iterator);
        if (description != nullptr) {
            // The description is copied, because the handle belongs to the iterator, which moves
            // on and is released at the end. A failed copy turns the result false, but the reading
            // goes on, so the caller still gets the others.
            out->emplace_back();
            if (Failed(QxReferenceDescriptionSet(&out->back(), description))) ok = false;
        }
        if (Failed(QxSReferenceIteratorMoveNext(iterator))) break;
    }
    QxBRelease(iterator);
    return ok;
}

/* The references of one node element met so far, by (type, target,
 * direction), so that a file's repeat of a reference is told in constant
 * time: a node may list tens of thousands of references, and asking every
 * earlier one for each would cost their square. Equal as
 * ExpandedNodeIdStruct::compare says (server index, URI, NodeId); the records
 * belong to the importing thread, so no lock is taken per comparison.
 * *comparisons counts the equality checks. */
size_t TextHash(const char* text) { return text == nullptr ? 0x9e3779b9u : std::hash<std::string>()(text); }
// Mixes NodeId, namespace URI and server index, the same parts the comparison looks at. Ids that
// compare equal must hash equal, so a part added to the comparison may be missing here, but a part
// added here must also be one the comparison distinguishes.
size_t ExpandedHash(const ExpandedNodeIdStruct& id) {
    size_t h = QxNodeIdHash(id.m_nodeId);
    h ^= TextHash(id.m_namespaceUri) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= static_cast<size_t>(id.m_serverIndex) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}
// The set holds pointers, yet hashes what they point to; with the default pointer hash two records
// of the same reference would never meet.
struct ReferenceHash {
    size_t operator()(const ReferenceStruct* r) const {
        size_t h = ExpandedHash(r->target);
        h ^= ExpandedHash(r->referenceType) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        // The direction flips the lowest bit, so the forward and the inverse reference between the
        // same two nodes get different hashes.
        return h ^ static_cast<size_t>(r->isForward);
    }
};
// The counter is a pointer because the set keeps its own copy of this object: through the pointer
// the counts reach the importer's member rather than a number inside the copy. The cheap direction
// test comes before the two id comparisons.
struct ReferenceEqual {
    unsigned long long* comparisons;
    bool operator()(const ReferenceStruct* a, const ReferenceStruct* b) const {
        ++*comparisons;
        return a->isForward == b->isForward && a->target.compare(&b->target) == 0 &&
               a->referenceType.compare(&b->referenceType) == 0;
    }
};
// Holds pointers into the record's references and owns nothing, so it must not outlive the
// record's current element. setReferences makes a new one for each node.
typedef std::unordered_set<const ReferenceStruct*, ReferenceHash, ReferenceEqual> SeenReferences;

// The references hold one of that end, type and direction.
bool Recorded(const std::vector<ReferenceStruct>& references, const ExpandedNodeIdStruct& target,
              const NodeIdStruct& type, bool forward) {
    // Targets are compared as expanded ids, types by their plain NodeId alone. That loses nothing,
    // since recordReferences writes the type from a plain NodeId.
    return std::any_of(references.begin(), references.end(), [&](const ReferenceStruct& r) {
        return QxExpandedNodeIdCompare(&target, &r.target) == 0 &&
               QxNodeIdCompare(&type, &r.referenceType.m_nodeId) == 0 && forward == r.isForward;
    });
}

// The map's entry of source holds one to target of that type and direction.
bool Recorded(const ReferenceMap& referenceMap, const NodeIdStruct& source, const ExpandedNodeIdStruct& target,
              const NodeIdStruct& type, bool forward) {
    // The cast only satisfies the map's key type. The order compares what the pointers point to,
    // so the address of any equal NodeId finds the entry.
    const auto entry = referenceMap.find(const_cast<NodeIdStruct*>(&source));
    return entry != referenceMap.end() && Recorded(entry->second, target, type, forward);
}

/* Which end holds a reference of a type as the only one of its kind: the
 * source its one type definition and its one modelling rule, the target
 * (the subtype) its one supertype. Either: the core replaced a reference of
 * a type that is none of these, so both ends are suspects. */
enum class UniqueHolder { None, Source, Target, Either };

struct UniqueKind {
    UniqueHolder holder;
    unsigned int family;  // the numeric namespace-0 id of the kind; 0 for Either and None
};

// Namespace and identifier type are checked before the number: ns=2;i=45 is a node of some model,
// not HasSubtype, and a String identifier has no number to read.
bool IsStandard(const NodeIdStruct& id, unsigned int number) {
    return id.m_namespaceIndex == 0 && id.getIdentifierType() == NodeIdStruct::IdentifierNumeric &&
           id.getNumeric() == number;
}

const UniqueKind cUniqueKinds[] = {{UniqueHolder::Source, cHasTypeDefinition},
                                   {UniqueHolder::Source, cHasModellingRule},
                                   {UniqueHolder::Target, cHasSubtype}};

// By the type's id alone: cheap enough for every reference of a file.
UniqueKind UniqueKindById(const NodeIdStruct& type) {
    // Matches the three standard ids exactly. None therefore does not prove a type to be
    // unrestricted: a model's own subtype of HasSubtype also ends here, and checkUniqueReference
    // asks the type tree about such types.
    for (const UniqueKind& kind : cUniqueKinds)
        if (IsStandard(type, kind.family)) return kind;
    return {UniqueHolder::None, 0};
}

// By the type's place in the type tree (a subtype of one of the kinds); Either when it is below none of them.
UniqueKind UniqueKindByTypeNode(void* root, const NodeIdStruct& type) {
    bool callFailed = false;
    void* node = LookUp(root, &type, &callFailed);
    UniqueKind found = {UniqueHolder::Either, 0};
    // Either also stands for a type that is unknown or whose look-up failed. After a replacement
    // this makes both ends suspects; before an addition checkUniqueReference uses the answer only
    // when it is Target, so Either has no effect there.
    if (node == nullptr) return found;
    for (const UniqueKind& kind : cUniqueKinds) {
        const NodeIdStruct family = NumericZero(kind.family);
        bool below = false;
        if (!Failed(QxSBaseNodeIsOfUaType(node, &family, true, &below)) && below) {
            found = kind;
            break;
        }
    }
    QxBRelease(node);
    return found;
}

}  // namespace

// ------------------------------------------------------------------ free functions

bool NodeIdPointerLess::operator()(const NodeIdStruct* first, const NodeIdStruct* second) const {
    // Orders the keys by NodeId value instead of by address. The map's keys are heap copies, and a
    // look-up with the NodeId of a record or a local variable would otherwise find nothing.
    return QxNodeIdCompare(first, second) < 0;
}

void ReferenceMap_RemoveEntry(ReferenceMap& referenceMap, const NodeIdStruct* nodeId) {
    const auto found = referenceMap.find(const_cast<NodeIdStruct*>(nodeId));
    if (found == referenceMap.end()) return;
    // The key is remembered before the erase, which drops the map's pointer to it without freeing
    // it. It is freed last; nodeId may be that same key, as it is when ReferenceMap_Clear calls,
    // so nodeId must not be used after this point.
    NodeIdStruct* key = found->first;
    for (ReferenceStruct& reference : found->second) ReferenceStruct_Clear(&reference);
    referenceMap.erase(found);
    QxNodeIdClear(key);
    QxFreeMemory(key);
}

void ReferenceMap_Clear(ReferenceMap& referenceMap) {
    while (!referenceMap.empty()) ReferenceMap_RemoveEntry(referenceMap, referenceMap.begin()->first);
}

// Looks at the server index alone. An id may be local and still carry a namespace URI that has to
// be turned into an index first.
bool isLocalNodeId(const ExpandedNodeIdStruct* id) { return id != nullptr && id->m_serverIndex == 0; }

// Despite its name this looks at the namespace URI alone and not at the server index. Where both
// matter, callers ask isLocalNodeId as well.
bool isResolvedLocalNodeId(const ExpandedNodeIdStruct* id) {
    return id != nullptr && (id->m_namespaceUri == nullptr || id->m_namespaceUri[0] == '\0');
}

tagEnumModelDesignerStatus resolveLocalNodeId(const ExpandedNodeIdStruct* id, const std::vector<std::string>& uris,
                                              NodeIdStruct* out) {
    // An id without a URI is refused, not copied, so callers test isResolvedLocalNodeId first. The
    // test also guarantees that the URI is non-null before the next line makes a string of it.
    if (id == nullptr || out == nullptr || isResolvedLocalNodeId(id)) return BadInvalidArgument;
    // The URI must be one the file itself declares. One that the server knows but the file does
    // not list is answered with BadNoMatch.
    if (std::find(uris.begin(), uris.end(), std::string(id->m_namespaceUri)) == uris.end()) return BadNoMatch;
    // The file's URIs were merged into the server's table by the creation pass: its index is the server's.
    void* root = QxSAddressSpaceRootGetHandle(true);
    if (root == nullptr) return BadInternalError;
    void* table = nullptr;
    int index = -1;
    // The index has to fit the 16 bits of m_namespaceIndex. Failure is only noted here, so that
    // the table and the root are released below on both outcomes.
    const bool found = !Failed(QxSAddressSpaceRootGetNamespaces(root, &table)) && table != nullptr &&
                       !Failed(QxBStringTableGetIndex(table, id->m_namespaceUri, &index)) && index >= 0 &&
                       index <= 0xFFFF;
    if (table != nullptr) QxBRelease(table);
    QxSAddressSpaceRootReleaseHandle(root);
    if (!found) return BadNoMatch;
    if (Failed(QxNodeIdSet(out, &id->m_nodeId))) return BadInternalError;
    // Set after the copy, which brought along the index stored in the id. With the URI at position
    // 5 of the server's table, the result is the same identifier in namespace 5.
    out->m_namespaceIndex = static_cast<unsigned short>(index);
    return Good;
}

// ------------------------------------------------------------------ transaction

UaNodeSet2Importer::UaNodeSet2Importer(XmlParser& parser) : m_parser(parser) {}

// Gives back what the importer holds, but is no rollback: nodes, references and URIs that an
// unfinished transaction added stay in the address space. Whoever wants them gone has to call
// rollbackTransaction first.
UaNodeSet2Importer::~UaNodeSet2Importer() {
    freeHeaderData();
    QxDateTimeClear(&m_lastModified);
    // Commit or rollback released these; an importer dropped mid-transaction must not leak them.
    releaseKeptNodes();
    releaseLeftOutNodes();
    for (void* node : m_insertedNodes) QxBRelease(node);
    for (const ReplacedNode& replaced : m_replacedNodes) {
        // Both nodes of an entry carry a reference of their own. The replacement is null when the
        // application took the node out and no new one was made.
        QxBRelease(replaced.previous);
        if (replaced.replacement != nullptr) QxBRelease(replaced.replacement);
    }
    ReferenceMap_Clear(m_referenceMap);
    ReferenceMap_Clear(m_targetReferenceMap);
}

// One transaction at a time. The counters restart here and not in import(), so the node and
// reference limits apply to the passes of a transaction together.
tagEnumModelDesignerStatus UaNodeSet2Importer::beginTransaction() {
    if (m_transactionActive) return BadInvalidState;
    m_transactionActive = true;
    m_createdNodes = 0;
    m_addedReferences = 0;
    return Good;
}

// Runs at commit, at rollback and in the destructor. The extensions and models have to be fetched
// before the transaction ends; later the getters answer with empty lists.
void UaNodeSet2Importer::freeHeaderData() {
    FreeByteStrings(m_extensions, m_extensionCount);
    FreeByteStrings(m_models, m_modelCount);
    m_version.clear();
}

// Gives up the reference targets that recordReferences kept alive. They are needed for the length
// of one pass, so import() calls this on its way out, whether it succeeded or not.
void UaNodeSet2Importer::releaseKeptNodes() {
    for (void* node : m_keptNodes) QxBRelease(node);
    m_keptNodes.clear();
}

// Unlike the kept nodes, these last until the transaction ends: the creation pass fills the set
// and the reference pass, a later import() call, reads it.
void UaNodeSet2Importer::releaseLeftOutNodes() {
    for (void* node : m_leftOutNodes) QxBRelease(node);
    m_leftOutNodes.clear();
}

tagEnumModelDesignerStatus UaNodeSet2Importer::getGlobalExtensions(ByteStringStruct** out, unsigned int* count) const {
    return CopyByteStrings(m_extensions, m_extensionCount, out, count);
}

tagEnumModelDesignerStatus UaNodeSet2Importer::getModels(ByteStringStruct** out, unsigned int* count) const {
    return CopyByteStrings(m_models, m_modelCount, out, count);
}

// Copies the time taken from the file. Commit and rollback clear it, so it has to be asked for
// before either.
tagEnumModelDesignerStatus UaNodeSet2Importer::getNodeSetLastModified(DateTimeStruct* out) const {
    if (out == nullptr) return BadInvalidArgument;
    return Failed(QxDateTimeSet(out, &m_lastModified)) ? BadInternalError : Good;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::import(unsigned int passFlags, NamespaceMap& namespaceIndexMap,
                                                      bool create, bool references) {
    // Reads the file once and applies the chosen steps to its nodes. A full import takes a call
    // with create and then one with references: if both were done in one reading, a reference to a
    // node further down would find no target and be dropped with a warning.
    if (!m_transactionActive) return BadInvalidState;
    // addNamespaceUris does not overwrite entries that are there, so a map left from another file
    // would keep its wrong indexes. A later pass gets the filled map and leaves the NamespaceUris
    // flag out.
    if ((passFlags & XmlElementKindNamespaceUris) != 0 && !namespaceIndexMap.empty()) return BadInvalidArgument;
    XmlParserContext record;
    XmlParserContext_Init(&record);
    // The pass works on a copy. The caller's map is written only after success, so a failed pass
    // leaves it as it was.
    record.namespaceIndexMap = namespaceIndexMap;
    void* root = QxSAddressSpaceRootGetHandle(true);
    // A missing root does not return at once: the loop is skipped and the failure takes the common
    // path below, which reports it and clears the record.
    tagEnumModelDesignerStatus status = root == nullptr ? BadInternalError : Good;
    bool done = true;
    // A value the creation pass could not read was reported there; the second reading says it again.
    m_parser.setReportValueWarnings(create);
    if (status == Good) status = m_parser.beginParse(&record, passFlags, &done);
    while (status == Good && !done) {
        const unsigned int kind = record.elementKind;
        switch (kind) {
            case XmlElementKindVersion:
                m_version = record.version;
                break;
            case XmlElementKindLastModified:
                if (Failed(QxDateTimeSet(&m_lastModified, &record.lastModified))) status = BadInternalError;
                break;
            case XmlElementKindNamespaceUris:
                // The map is filled inside the record that goes back to the parser, so it is in
                // place when the next records are read. This relies on NamespaceUris coming before
                // the nodes.
                status = addNamespaceUris(record.namespaceUris, record.namespaceIndexMap, &record.message);
                break;
            case XmlElementKindServerUris:
                status = addServerUris(record.serverUris, &record.message);
                break;
            case XmlElementKindExtensions:
                status = MoveByteStrings(record.extensions, record.extensionCount, m_extensions, m_extensionCount);
                break;
            case XmlElementKindModels:
                status = MoveByteStrings(record.models, record.modelCount, m_models, m_modelCount);
                break;
            default:
                if ((kind & XmlElementKindNodes) != 0) {
                    // The identification pass calls with create and references false, so its nodes
                    // are only noted and the address space gets no new nodes from it.
                    if (m_identifying) identifySteps(&record);
                    // Creation comes first, so that with both flags set the reference step finds
                    // its own node.
                    if (create) status = creationSteps(root, &record);
                    if (status == Good && references) status = referenceSteps(root, &record);
                }
                break;
        }
        if (status == Good) status = m_parser.parseNext(&record, &done);
    }
    // Comes before the root handle is released and before the status is looked at, so a failed
    // pass holds no targets either.
    releaseKeptNodes();
    if (root != nullptr) QxSAddressSpaceRootReleaseHandle(root);
    if (status == Good) {
        namespaceIndexMap = record.namespaceIndexMap;
        XmlParserContext_Clear(&record);
        return Good;
    }
    // Some steps fail with a status alone, such as BadNodeIdExists from setNodeAttributes. The
    // status description then stands in, so the report is not empty.
    if (record.message.empty()) record.message = MCGetEnumModelDesignerStatusDescription(status);
    if (record.fileName.empty()) record.fileName = m_parser.getFile();
    // The element goes with the reason: a line alone does not say which node of a generated file failed.
    const std::string element = m_parser.describeElement();
    const std::string text = element.empty() ? record.message : element + ": " + record.message;
    MCErrorReportReportXMLError(static_cast<tagEnumTraceLevel>(TraceLevel_Error), cImportGroup, status,
                                text.c_str(), record.fileName.c_str(), record.line);
    record.message.clear();
    XmlParserContext_Clear(&record);
    return status;
}

// ------------------------------------------------------------------ URI tables

tagEnumModelDesignerStatus UaNodeSet2Importer::addNamespaceUris(const std::vector<std::string>& uris,
                                                                NamespaceMap& namespaceIndexMap,
                                                                std::string* message) {
    // Maps the file's namespace indexes to the server's, appending URIs the server lacks. Each one
    // added is remembered with its index, because rollback has to recognise it as the import's
    // own.
    if (message == nullptr) return BadInvalidArgument;
    if (uris.empty()) return Good;
    void* root = QxSAddressSpaceRootGetHandle(true);
    if (root == nullptr) return BadInternalError;
    void* table = nullptr;
    if (Failed(QxSAddressSpaceRootGetNamespaces(root, &table)) || table == nullptr) {
        QxSAddressSpaceRootReleaseHandle(root);
        return BadInternalError;
    }
    // The file's index 0 means the standard namespace whether listed or not. If the list starts
    // with it, entry i has index i; otherwise entry i has index i + 1. The lists {standard, A} and
    // {A} thus both give A the file index 1.
    const bool standardFirst = uris.front() == cStandardNamespaceUri;
    /* First every URI is looked up, without changing anything: the URIs new
     * to the server are counted against the bound before the first one is
     * added, and all of them go in before NamespaceArray is written once
     * (writing it per URI copied the whole table each time). */
    tagEnumModelDesignerStatus status = Good;
    // -1 marks a URI without a known server index. For a new URI that the file repeats, the later
    // entries stay at -1 and are resolved through freshByUri at the end.
    std::vector<int> serverIndexes(uris.size(), -1);
    std::vector<size_t> fresh;  // positions in uris of the URIs new to the server, each once
    std::map<std::string, size_t> freshByUri;
    for (size_t i = 0; i < uris.size() && status == Good; ++i) {
        // Tests the index that the file would use, which is one higher than the position when the
        // standard URI is not listed first. It has to fit 16 bits like the server's index.
        if ((standardFirst ? i : i + 1) > 0xFFFF) {
            status = BadInternalError;
            break;
        }
        int found = -1;
        if (!Failed(QxBStringTableGetIndex(table, uris[i].c_str(), &found)) && found >= 0) {
            if (found > 0xFFFF) status = BadInternalError;
            serverIndexes[i] = found;
        } else if (uris[i].empty()) {
            *message = "Failed to insert namespace URI.";
            status = BadImportError;
        } else if (freshByUri.emplace(uris[i], i).second) {
            // Reached for the first occurrence only. With {A, B, B} and B new, fresh is {1}; once
            // B is appended at server index 7, entry 1 holds 7 and entry 2 finds it through
            // freshByUri[B] = 1.
            fresh.push_back(i);
        }
    }
    // Counts distinct new URIs. URIs the server knows and repeats within the file do not use up
    // the bound.
    if (status == Good && fresh.size() > m_maxNewNamespaceUris) {
        *message = "The file adds " + std::to_string(fresh.size()) +
                   " namespace URIs the server does not know, more than the import's bound of " +
                   std::to_string(m_maxNewNamespaceUris) + " (setMaxNewNamespaceUris).";
        status = BadImportError;
    }
    for (size_t k = 0; k < fresh.size() && status == Good; ++k) {
        const size_t i = fresh[k];
        int position = -1;
        if (Failed(QxBStringTableAppendEntry(table, uris[i].c_str(), &position)) || position < 0 ||
            position > 0xFFFF) {
            *message = "Failed to insert namespace URI.";
            status = BadImportError;
            break;
        }
        serverIndexes[i] = position;
        // Noted directly after each append, so that if a later URI fails the earlier ones can
        // still be taken out by a rollback. The two lists run in parallel and in table order,
        // which removeAddedUris relies on.
        m_addedNamespaceIndexes.push_back(static_cast<unsigned short>(position));
        m_addedNamespaceUris.push_back(uris[i]);
    }
    // The update runs even when an append failed, since earlier URIs of the loop may already be in
    // the table and the array node has to show them. Its own failure does not displace an earlier
    // status.
    if (!fresh.empty() && Failed(QxSAddressSpaceRootUpdateNamespacesArrayNode(root)) && status == Good)
        status = BadInternalError;
    if (status == Good) {
        // Without the standard URI in the list, the file's index 0 would have no entry, although
        // nodes and types of namespace 0 are addressed by it.
        if (!standardFirst && namespaceIndexMap.count(0) == 0) namespaceIndexMap[0] = 0;
        for (size_t i = 0; i < uris.size(); ++i) {
            const int index = serverIndexes[i] >= 0 ? serverIndexes[i] : serverIndexes[freshByUri[uris[i]]];
            // insert keeps an entry that is there already, hence import()'s demand for an empty
            // map.
            namespaceIndexMap.insert(std::make_pair(static_cast<unsigned short>(standardFirst ? i : i + 1),
                                                    static_cast<unsigned short>(index)));
        }
    }
    QxBRelease(table);
    QxSAddressSpaceRootReleaseHandle(root);
    return status;
}

// Adds the file's server URIs that the table lacks. No index map is made, because ids that point
// to another server are refused by setReferences. Additions made before a failure stay noted for
// rollback.
tagEnumModelDesignerStatus UaNodeSet2Importer::addServerUris(const std::vector<std::string>& uris,
                                                             std::string* message) {
    if (message == nullptr) return BadInvalidArgument;
    if (uris.empty()) return Good;
    void* root = QxSAddressSpaceRootGetHandle(true);
    if (root == nullptr) return BadInternalError;
    void* table = nullptr;
    if (Failed(QxSAddressSpaceRootGetServerUris(root, &table)) || table == nullptr) {
        QxSAddressSpaceRootReleaseHandle(root);
        return BadInternalError;
    }
    tagEnumModelDesignerStatus status = Good;
    for (const std::string& uri : uris) {
        int found = -1;
        // A known URI is skipped and not noted, so rollback leaves it alone. Looking each one up
        // just before adding it also covers a URI listed twice in the file.
        if (!Failed(QxBStringTableGetIndex(table, uri.c_str(), &found)) && found >= 0) continue;
        unsigned short index = 0;
        unsigned int added = 0;
        if (Failed(QxSAddressSpaceRootAddServerUri(root, uri.c_str(), &index, &added))) {
            status = BadInternalError;
            break;
        }
        // Two results: the return value says whether the call went through, added whether the URI
        // was accepted. Flat functions elsewhere in this code answer in the same way, and both
        // have to be checked.
        if (Failed(added)) {
            *message = "Failed to insert server URI.";
            status = BadImportError;
            break;
        }
        m_addedServerUriIndexes.push_back(index);
        m_addedServerUris.push_back(uri);
    }
    QxBRelease(table);
    QxSAddressSpaceRootReleaseHandle(root);
    return status;
}

// ------------------------------------------------------------------ identification pass

namespace {
// The common supertype of the member references below. decideLiveChildren searches with it and its
// subtypes, while a parent named by the file is recognised by the three exact ids.
const unsigned int cAggregates = 44;
const unsigned int cHasProperty = 46;
const unsigned int cHasComponent = 47;
const unsigned int cHasOrderedComponent = 49;

/* A reference that makes its target a member of its source. Only members
 * count: their BrowseName is unique below their parent, which a folder's
 * organized nodes need not be. */
bool IsParentReference(const ReferenceStruct& reference) {
    const ExpandedNodeIdStruct& type = reference.referenceType;
    // The identifier type is tested before m_identifier.numeric is read, which has a meaning for
    // numeric ids only. A type still carrying a namespace URI is not counted.
    if (type.m_serverIndex != 0 || !isResolvedLocalNodeId(&type) || type.m_nodeId.m_namespaceIndex != 0 ||
        type.m_nodeId.m_identifierType != NodeIdStruct::IdentifierNumeric)
        return false;
    const unsigned int number = type.m_nodeId.m_identifier.numeric;
    return number == cHasProperty || number == cHasComponent || number == cHasOrderedComponent;
}

// Pairs the two tests, as each covers only half: the target is on this server, and its NodeId can
// be used without resolving a URI.
bool IsLocalTarget(const ReferenceStruct& reference) {
    return isLocalNodeId(&reference.target) && isResolvedLocalNodeId(&reference.target);
}
}  // namespace

bool UaNodeSet2Importer::namesKnownNamespace() {
    /* Only the head of the file is read: the reader hands out one record at
     * a time, and NamespaceUris comes before the first node. A failure
     * here is left to the creation pass, which reports it. */
    XmlParserContext record;
    XmlParserContext_Init(&record);
    bool done = true;
    bool known = false;
    // The first node stops the reading too (a file without NamespaceUris is not read to its end).
    if (m_parser.beginParse(&record, XmlElementKindNamespaceUris | XmlElementKindNodes, &done) == Good && !done &&
        record.elementKind == XmlElementKindNamespaceUris) {
        void* root = QxSAddressSpaceRootGetHandle(true);
        void* table = nullptr;
        if (root != nullptr && !Failed(QxSAddressSpaceRootGetNamespaces(root, &table)) && table != nullptr) {
            for (const std::string& uri : record.namespaceUris) {
                int found = -1;
                // The standard namespace is left out by its URI and by index 0, since every server
                // knows it and it would make the pass run for each file. One other known URI is
                // enough, such as when a newer edition of a loaded model is imported.
                if (uri != cStandardNamespaceUri && !Failed(QxBStringTableGetIndex(table, uri.c_str(), &found)) &&
                    found > 0)
                    known = true;
            }
            QxBRelease(table);
        }
        if (root != nullptr) QxSAddressSpaceRootReleaseHandle(root);
    }
    XmlParserContext_Clear(&record);
    return known;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::identificationPass(unsigned int passFlags) {
    // Finds members that the server already has under a different NodeId, and leaves the pairs in
    // m_liveChildren for the two later passes. It has to run before the creation pass, within the
    // transaction, as import() demands one.
    m_identities.clear();
    m_parentsByChild.clear();
    m_liveChildren.clear();
    /* A file whose every namespace is new to the server has no member the
     * server knows under another NodeId (its members' BrowseNames are the
     * file's): the pass, a reading of the whole file, is left out. */
    if (!namesKnownNamespace()) return Good;
    // A fresh map, because import() refuses a filled one when the flags ask for the NamespaceUris.
    // It is dropped afterwards; the creation pass builds its own.
    NamespaceMap map;
    m_identifying = true;
    m_parser.setIdentityOnly(true);
    const tagEnumModelDesignerStatus status = import(passFlags, map, false, false);
    // Both switches go back before the status is examined, so that a failed pass cannot leave the
    // parser or the importer in identification mode for the next call.
    m_parser.setIdentityOnly(false);
    m_identifying = false;
    if (status == Good) {
        void* root = QxSAddressSpaceRootGetHandle(true);
        if (root != nullptr) {
            decideLiveChildren(root);
            QxSAddressSpaceRootReleaseHandle(root);
        }
    }
    // These lists were only input to the decision. m_liveChildren stays, as creationSteps,
    // referenceSteps and setReferences ask it.
    m_identities.clear();
    m_parentsByChild.clear();
    return status;
}

void UaNodeSet2Importer::identifySteps(XmlParserContext* record) {
    // Copies what is needed from the record, since the record is reused for the next element. The
    // parent attribute has precedence; an inverse member reference fills in only when it is
    // missing.
    Identity identity;
    identity.id = record->nodeId;
    identity.browseName = record->browseName;
    if (!record->parentNodeId.isNull_API()) identity.parent = record->parentNodeId;
    for (const ReferenceStruct* reference : record->references) {
        if (reference == nullptr || !IsLocalTarget(*reference) || !IsParentReference(*reference)) continue;
        // A forward member reference names this node as the parent of its target, which may be
        // noted before the target's own element is read. emplace keeps the first parent found for
        // a child.
        if (reference->isForward)
            m_parentsByChild.emplace(reference->target.m_nodeId.toString(), record->nodeId);
        else if (identity.parent.isNull_API())
            identity.parent = reference->target.m_nodeId;
    }
    m_identities.push_back(identity);
}

// Example: the server has child 2:Speed with i=11 below i=10, and the file gives 2:Speed the id
// i=99 below i=10. Since i=99 is unknown and i=10 has a child of that name which the file does not
// list, i=99 is mapped to i=11. The creation pass then treats the element as a duplicate of i=11
// instead of making a second Speed.
void UaNodeSet2Importer::decideLiveChildren(void* root) {
    const size_t count = m_identities.size();
    std::unordered_map<std::string, size_t> named;  // every NodeId the file gives a node, and its entry
    named.reserve(count);
    std::vector<std::string> texts(count);
    for (size_t i = 0; i < count; ++i) {
        texts[i] = m_identities[i].id.toString();
        // emplace keeps the first entry of a NodeId that the file uses twice. The texts are stored
        // because the sweeps below use them repeatedly.
        named.emplace(texts[i], i);
    }
    /* An entry waits only for its parent's: the file's node that is its
     * parent, while that one may still be taken as a live node. Nodes the
     * server knows by their NodeId, and those without a parent, are never
     * taken as another. */
    std::vector<bool> decided(count, false);
    std::vector<std::string> parents(count);
    for (size_t i = 0; i < count; ++i) {
        const Identity& identity = m_identities[i];
        bool callFailed = false;
        void* own = LookUp(root, &identity.id, &callFailed);
        // The node can be released at once, since own serves below only as the answer to whether
        // it exists.
        if (own != nullptr) QxBRelease(own);
        if (!identity.parent.isNull_API()) {
            parents[i] = identity.parent.toString();
        } else {
            const auto listed = m_parentsByChild.find(texts[i]);
            // The element's own statement was missing, so the parent that listed it as a member is
            // taken. With neither, the text stays empty and the entry counts as decided.
            if (listed != m_parentsByChild.end()) parents[i] = listed->second.toString();
        }
        decided[i] = own != nullptr || callFailed || parents[i].empty();
    }
    const NodeIdStruct aggregates = NumericZero(cAggregates);
    // A live child stands for one node of the file: a second of its name (the file doubles it itself) is its own.
    std::set<std::string> taken;
    /* A parent the file renumbered is known as a live node only once it is
     * decided: sweeps until none decides more (a file nests its members a
     * few levels deep; a cycle of parents ends the sweeps undecided). */
    for (bool progress = true; progress;) {
        progress = false;
        for (size_t i = 0; i < count; ++i) {
            if (decided[i]) continue;
            const auto entry = named.find(parents[i]);
            // Waits until the parent's entry is settled, as the parent may itself turn out to be a
            // live node with another id. The test against i lets through a node that names itself
            // as parent. If a child stands before its renumbered parent, the first sweep settles
            // the parent and the second the child.
            if (entry != named.end() && entry->second != i && !decided[entry->second]) continue;
            decided[i] = progress = true;
            const Identity& identity = m_identities[i];
            // Chooses under which NodeId to look for the parent in the server: the live node it
            // was matched with, else the id the file gives it, else the id of a parent that is not
            // among the file's nodes.
            const auto asLive = m_liveChildren.find(parents[i]);
            NodeIdStruct parent;
            if (asLive != m_liveChildren.end()) {
                parent = asLive->second;
            } else if (entry != named.end()) {
                parent = m_identities[entry->second].id;
            } else {
                // The find cannot fail here: parents[i] is not empty and identity.parent is null,
                // so the text came from this very map, which has not changed since.
                parent = !identity.parent.isNull_API() ? identity.parent : m_parentsByChild.find(texts[i])->second;
            }
            bool callFailed = false;
            void* parentNode = LookUp(root, &parent, &callFailed);
            // A parent the server does not have is new, so it has no children to match. The entry
            // stays decided without a live child and is created under its own id.
            if (parentNode == nullptr) continue;
            void** children = nullptr;
            unsigned long long found = 0;
            const unsigned int call =
                QxSBaseNodeFindNode(parentNode, 0, &aggregates, true, &identity.browseName, &children, &found);
            // Goes through all of the found nodes even after a match, since each has to be
            // released.
            for (unsigned long long k = 0; children != nullptr && k < found; ++k) {
                const NodeIdStruct* childId = QxSBaseNodeGetNodeIdHandle(children[k]);
                // The candidate must differ from the file's id and must not be a node that the
                // file lists itself, which would then stand for two elements. The insertion into
                // taken comes last because it changes the set: it may happen only when the other
                // conditions hold.
                if (!Failed(call) && childId != nullptr && !(*childId == identity.id) &&
                    named.count(childId->toString()) == 0 && m_liveChildren.count(texts[i]) == 0 &&
                    taken.insert(childId->toString()).second)
                    m_liveChildren.emplace(texts[i], *childId);
                QxBRelease(children[k]);
            }
            // Frees the array alone, after its nodes have been released one by one.
            QxFreeMemory(children);
            QxBRelease(parentNode);
        }
    }
}

// Null means that the file's NodeId is to be used as it stands. The pointer leads into
// m_liveChildren and is good until the next identification pass clears it. The first test spares
// making the text of every id when nothing was matched.
const NodeIdStruct* UaNodeSet2Importer::liveChildFor(const NodeIdStruct& fileId) const {
    if (m_liveChildren.empty()) return nullptr;
    const auto found = m_liveChildren.find(fileId.toString());
    return found == m_liveChildren.end() ? nullptr : &found->second;
}

// Puts the live child's NodeId into the record, so the steps that follow look up and change that
// node. The creation pass warns; the reference pass meets the same element again and stays quiet,
// so the message comes once.
bool UaNodeSet2Importer::takeAsLiveChild(XmlParserContext* record, bool warn) {
    const NodeIdStruct* live = liveChildFor(record->nodeId);
    if (live == nullptr) return false;
    if (warn) {
        const std::string element = m_parser.describeElement();
        // The element names the file's node by its NodeId already.
        record->message = (element.empty() ? "The node " + Text(&record->nodeId) : element + ":") +
                          " would be a second child '" +
                          NaltoUtil::boundedEscapedText(std::to_string(record->browseName.m_namespaceIndex) + ":" +
                                                            (record->browseName.m_name != nullptr ? record->browseName.m_name : ""),
                                                        cNodeIdTextBound) +
                          "' of its parent: it is taken as the existing child " + Text(live) +
                          ", which the handling of existing nodes decides about.";
        ReportWarning(record, BadNodeIdExists);
    }
    // Has to come after the message, which names the node by the id it has in the file.
    record->nodeId = *live;
    return true;
}

// ------------------------------------------------------------------ creation pass

tagEnumModelDesignerStatus UaNodeSet2Importer::creationSteps(void* root, XmlParserContext* record) {
    (void)takeAsLiveChild(record, true);
    bool callFailed = false;
    // A node found here carries a reference that decideDuplicate takes over on each of its ways
    // out, so it is not released in this method.
    void* existing = LookUp(root, &record->nodeId, &callFailed);
    if (callFailed) return BadInternalError;
    bool listAsInserted = true;
    bool replacing = false;
    if (existing != nullptr) {
        bool createNew = false;
        const tagEnumModelDesignerStatus status = decideDuplicate(root, existing, record, &createNew, &replacing);
        // Good with createNew false means that there is nothing to make: the node stayed, was left
        // out, or was exchanged by the application itself.
        if (status != Good || !createNew) return status;
        listAsInserted = false;
    }
    // Tested before the node is made. The limit counts nodes that this method created and
    // inserted, not existing ones that were kept or exchanged by the application.
    if (m_createdNodes >= m_maxNodes) {
        record->message = "The import's node limit of " + std::to_string(m_maxNodes) + " nodes is reached.";
        return BadImportError;
    }
    void* node = nullptr;
    tagEnumModelDesignerStatus status = createNode(record, &node);
    // Inserted after the attributes are set, so the address space does not show a node without its
    // NodeId and names.
    if (status == Good) status = insertNode(node, record);
    if (status == Good) {
        ++m_createdNodes;
        // Plain pointers without a reference of their own; the list chosen below keeps the node
        // alive. The set answers whether a node is the import's or was there before, which decides
        // what may be changed and what rollback mends.
        m_importedNodes.insert(node);
    }
    if (status != Good) {
        // createNode leaves the node in place when setting an attribute failed, so it may be there
        // even though the status is bad.
        if (node != nullptr) QxBRelease(node);
        return status;
    }
    // The creator's reference stays with the list that undoes the insertion.
    if (listAsInserted)
        m_insertedNodes.push_back(node);
    else if (replacing)
        m_replacedNodes.back().replacement = node;
    else
        QxBRelease(node);
    return Good;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::decideDuplicate(void* root, void* existing, XmlParserContext* record,
                                                               bool* createNew, bool* replacing) {
    *createNew = false;
    *replacing = false;
    // A copy of the id, because it is used for the look-up after the application has had its turn
    // with the node.
    NodeIdStruct id;
    const NodeIdStruct* handle = QxSBaseNodeGetNodeIdHandle(existing);
    if (handle == nullptr || Failed(QxNodeIdSet(&id, handle))) {
        QxBRelease(existing);
        return BadInternalError;
    }
    bool recorded = false;
    // The references are recorded before the application is asked. If it takes the node out, its
    // references go too, and commit or rollback could no longer tell what they were.
    const tagEnumModelDesignerStatus recordStatus = recordReferences(root, existing, id, m_referenceMap, &recorded);
    if (recordStatus != Good) {
        QxBRelease(existing);
        return recordStatus;
    }
    // Reset for each record, so that an earlier element's answer is not read as this one's.
    record->leftOut = false;
    const unsigned int answer = MCErrorReportReportDuplicateNode(existing, record, &record->xmlElement);
    if (answer != Good) {
        // The entry goes only if this call made it. One from an earlier duplicate of the same node
        // describes its state before the import and is still needed by rollback.
        if (recorded) ReferenceMap_RemoveEntry(m_referenceMap, &id);
        QxBRelease(existing);
        return static_cast<tagEnumModelDesignerStatus>(answer);
    }
    bool callFailed = false;
    // The look-up shows what the application did: the same node means it stayed, null means it was
    // taken out and a new one is to be made, another node means the application put in its own.
    void* now = LookUp(root, &id, &callFailed);
    if (callFailed) {
        QxBRelease(existing);
        return BadInternalError;
    }
    // There are two references to the same node now. The one from this look-up is dropped; the
    // first is either kept in the left-out set or dropped as well.
    if (now == existing) {
        QxBRelease(now);
        // Left out: the node is held (our reference moves to the set) so that the pass can tell it again.
        if (!record->leftOut || !m_leftOutNodes.insert(existing).second) QxBRelease(existing);
        return Good;
    }
    /* The application took the node out: keep it (its attributes stay with
     * it) so that a rollback can put it back. */
    m_replacedNodes.push_back(ReplacedNode{existing, now});
    // The application's own replacement counts as part of the import, so the file may shape it and
    // rollback removes it.
    if (now != nullptr) m_importedNodes.insert(now);
    *replacing = true;
    *createNew = now == nullptr;
    return Good;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::recordReferences(void* root, void* node, const NodeIdStruct& id,
                                                                ReferenceMap& referenceMap, bool* recorded) {
    *recorded = false;
    // The first recording wins. A later one would contain references the import has added
    // meanwhile, and rollback would take them for original ones.
    if (referenceMap.find(const_cast<NodeIdStruct*>(&id)) != referenceMap.end()) return Good;
    NodeIdStruct* key = nullptr;
    // The map stores pointers, so it needs a NodeId of its own on the heap;
    // ReferenceMap_RemoveEntry frees it.
    if (Failed(QxNodeIdCopy(&id, &key)) || key == nullptr) {
        if (key != nullptr) {
            QxNodeIdClear(key);
            QxFreeMemory(key);
        }
        return BadOutOfMemory;
    }
    std::vector<ReferenceStruct>& entry =
        referenceMap.insert(std::make_pair(key, std::vector<ReferenceStruct>())).first->second;
    *recorded = true;
    std::vector<ReferenceDescriptionStruct> descriptions;
    ReadReferences(node, &descriptions);
    for (const ReferenceDescriptionStruct& description : descriptions) {
        // The first target stays alive while the pass may still need it.
        if (entry.empty() && isLocalNodeId(&description.m_nodeId)) {
            bool lookUpFailed = false;
            void* target = LookUp(root, &description.m_nodeId.m_nodeId, &lookUpFailed);
            if (target != nullptr) m_keptNodes.push_back(target);
        }
        // Not cleared here after the push: what it owns is released through the map's entry by
        // ReferenceMap_RemoveEntry.
        ReferenceStruct reference;
        ReferenceStruct_Init(&reference);
        QxExpandedNodeIdSet(&reference.target, &description.m_nodeId);
        QxExpandedNodeIdSetNodeId(&reference.referenceType, &description.m_referenceTypeId);
        reference.isForward = description.m_isForward != 0;
        entry.push_back(reference);
    }
    return Good;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::getTypeDefinitionId(const std::vector<ReferenceStruct*>& references,
                                                                   NodeIdStruct* out) {
    // Takes the first forward HasTypeDefinition reference with a target on this server. If there
    // is none the answer is still Good and out is untouched, so callers pass a null NodeId and
    // test whether it stayed null.
    if (out == nullptr) return BadInvalidArgument;
    for (const ReferenceStruct* reference : references) {
        if (reference == nullptr || !reference->isForward) continue;
        const ExpandedNodeIdStruct& type = reference->referenceType;
        if (type.m_serverIndex != 0 || type.m_nodeId.m_namespaceIndex != 0 ||
            type.m_nodeId.m_identifierType != NodeIdStruct::IdentifierNumeric ||
            type.m_nodeId.m_identifier.numeric != cHasTypeDefinition || reference->target.m_serverIndex != 0)
            continue;
        if (Failed(QxNodeIdSet(out, &reference->target.m_nodeId))) {
            // A failed copy may have filled part of out, which is cleared so that it cannot be
            // taken for an id.
            QxNodeIdClear(out);
            return BadInternalError;
        }
        return Good;
    }
    return Good;
}

namespace {
// For constructors that return the node itself, where null is the one sign of failure. Created
// below serves the calls that answer with a code and an output.
tagEnumModelDesignerStatus Constructed(void* made, void** node) {
    *node = made;
    return made == nullptr ? BadInternalError : Good;
}
tagEnumModelDesignerStatus Created(unsigned int code, void* made, void** node) {
    if (Failed(code) || made == nullptr) {
        // A call may fail and still hand out a node; that one is released, so the caller gets
        // either a node with Good or null with an error.
        if (made != nullptr) QxBRelease(made);
        *node = nullptr;
        return BadInternalError;
    }
    *node = made;
    return Good;
}
}  // namespace

tagEnumModelDesignerStatus UaNodeSet2Importer::createObject(XmlParserContext* record, void** node) {
    if (record == nullptr || node == nullptr) return BadInvalidArgument;
    NodeIdStruct type;
    if (getTypeDefinitionId(record->references, &type) != Good) return BadInternalError;
    // A missing type definition is a warning and the object is made with a null type. The type
    // only goes into the making of the instance here; the HasTypeDefinition reference itself is
    // added with the others by setReferences.
    if (QxNodeIdIsNull(&type)) {
        const std::string element = m_parser.describeElement();
        record->message = (element.empty() ? std::string() : element + ": ") + "The object does not have a type definition";
        ReportWarning(record, BadTypeDefinitionInvalid);
    }
    void* made = nullptr;
    const unsigned int code = QxSBaseNodeCreateObjectInstance(&type, &made, true);
    return Created(code, made, node);
}

tagEnumModelDesignerStatus UaNodeSet2Importer::createVariable(XmlParserContext* record, void** node) {
    if (record == nullptr || node == nullptr) return BadInvalidArgument;
    NodeIdStruct type;
    if (getTypeDefinitionId(record->references, &type) != Good) return BadInternalError;
    if (QxNodeIdIsNull(&type)) {
        const std::string element = m_parser.describeElement();
        record->message = (element.empty() ? std::string() : element + ": ") + "The variable does not have a type definition";
        ReportWarning(record, BadTypeDefinitionInvalid);
    }
    void* made = nullptr;
    // Takes the NodeId as well as the type, which the object's call does not. setNodeAttributes
    // sets the NodeId again along with the other attributes.
    const unsigned int code = QxSBaseNodeCreateVariableInstance(&record->nodeId, &type, &made, true);
    return Created(code, made, node);
}

tagEnumModelDesignerStatus UaNodeSet2Importer::createMethod(XmlParserContext* record, void** node) {
    if (record == nullptr || node == nullptr) return BadInvalidArgument;
    void* made = nullptr;
    const unsigned int code = QxSBaseNodeCreateMethodInstance(&record->nodeId, &made);
    return Created(code, made, node);
}

// Views and the type node classes need nothing from the record to be constructed, so the parameter
// has no name. It is there because the table in createNode calls all creators with one signature.
tagEnumModelDesignerStatus UaNodeSet2Importer::createView(XmlParserContext*, void** node) {
    return node == nullptr ? BadInvalidArgument : Constructed(QxSView_Internal_Construct(nullptr, true), node);
}
tagEnumModelDesignerStatus UaNodeSet2Importer::createObjectType(XmlParserContext*, void** node) {
    return node == nullptr ? BadInvalidArgument : Constructed(QxSObjectType_Internal_Construct(nullptr, true), node);
}
tagEnumModelDesignerStatus UaNodeSet2Importer::createVariableType(XmlParserContext*, void** node) {
    return node == nullptr ? BadInvalidArgument
                           : Constructed(QxSVariableType_Internal_Construct(nullptr, true), node);
}
tagEnumModelDesignerStatus UaNodeSet2Importer::createDataType(XmlParserContext*, void** node) {
    return node == nullptr ? BadInvalidArgument : Constructed(QxSDataType_Internal_Construct(nullptr, true), node);
}
tagEnumModelDesignerStatus UaNodeSet2Importer::createReferenceType(XmlParserContext*, void** node) {
    return node == nullptr ? BadInvalidArgument
                           : Constructed(QxSReferenceType_Internal_Construct(nullptr, true), node);
}

tagEnumModelDesignerStatus UaNodeSet2Importer::createNode(XmlParserContext* record, void** node) {
    *node = nullptr;
    // The answer for an element kind without a row in the table.
    tagEnumModelDesignerStatus status = BadInternalError;
    typedef tagEnumModelDesignerStatus (UaNodeSet2Importer::*Creator)(XmlParserContext*, void**);
    typedef tagEnumModelDesignerStatus (UaNodeSet2Importer::*Filler)(void*, XmlParserContext*);
    static const struct {
        unsigned int kind;
        Creator create;
        Filler fill;
    } steps[] = {
        {XmlElementKindUAObject, &UaNodeSet2Importer::createObject, &UaNodeSet2Importer::setObjectAttributes},
        {XmlElementKindUAVariable, &UaNodeSet2Importer::createVariable, &UaNodeSet2Importer::setVariableAttributes},
        {XmlElementKindUAMethod, &UaNodeSet2Importer::createMethod, &UaNodeSet2Importer::setMethodAttributes},
        {XmlElementKindUAView, &UaNodeSet2Importer::createView, &UaNodeSet2Importer::setViewAttributes},
        {XmlElementKindUAObjectType, &UaNodeSet2Importer::createObjectType,
         &UaNodeSet2Importer::setObjectTypeAttributes},
        {XmlElementKindUAVariableType, &UaNodeSet2Importer::createVariableType,
         &UaNodeSet2Importer::setVariableTypeAttributes},
        {XmlElementKindUADataType, &UaNodeSet2Importer::createDataType, &UaNodeSet2Importer::setDataTypeAttributes},
        {XmlElementKindUAReferenceType, &UaNodeSet2Importer::createReferenceType,
         &UaNodeSet2Importer::setReferenceTypeAttributes},
    };
    // Finds the row of the element's kind and runs its creator and then its filler. If the filler
    // fails, the node stays in *node and creationSteps releases it. A new node class needs a row
    // here with both methods.
    for (const auto& step : steps) {
        if (step.kind != record->elementKind) continue;
        status = (this->*step.create)(record, node);
        if (status == Good) status = (this->*step.fill)(*node, record);
        break;
    }
    return status;
}

namespace {
// One attribute step: a failed flat call sets the message and answers status.
tagEnumModelDesignerStatus Step(unsigned int code, XmlParserContext* record, const char* message,
                                tagEnumModelDesignerStatus status) {
    // The setters run their steps one after another while the status is Good, so the first failure
    // ends the chain and its message is the one reported.
    if (!Failed(code)) return Good;
    record->message = message;
    return status;
}
tagEnumModelDesignerStatus ValueStep(unsigned int (*setter)(void*, const DataValueStruct*), void* node,
                                     XmlParserContext* record) {
    // Wraps a copy of the record's value in a DataValue with status 0, Good. The value is stored
    // as it was read; whether it fits the DataType is tested in the reference pass by
    // checkValueType.
    DataValueStruct value;
    if (Failed(QxValueSet(&value.m_value, &record->value))) {
        record->message = "Failed to set the Value.";
        return BadInternalError;
    }
    value.m_statusCode = static_cast<tagEnumStatusCode>(0);
    return Step(setter(node, &value), record, "Failed to set the Value.", BadInternalError);
}
// DataType, ArrayDimensions and ValueRank, which variables and variable types share.
tagEnumModelDesignerStatus ShapeSteps(unsigned int (*setDataType)(void*, const NodeIdStruct*, bool),
                                      unsigned int (*setArrayDimensions)(void*, unsigned int, const unsigned int*),
                                      unsigned int (*setValueRank)(void*, int), void* node, XmlParserContext* record) {
    // The setters come as function pointers, since variables and variable types have separate flat
    // functions of the same form. A DataType that is refused answers BadImportError, the other two
    // BadInternalError. Whether the DataType node exists is left to checkDataType.
    tagEnumModelDesignerStatus status =
        Step(setDataType(node, &record->dataType, false), record, "Failed to set the DataType.", BadImportError);
    if (status == Good)
        status = Step(setArrayDimensions(node, record->arrayDimensionCount, record->arrayDimensions), record,
                      "Failed to set the ArrayDimensions.", BadInternalError);
    if (status == Good)
        status = Step(setValueRank(node, record->valueRank), record, "Failed to set the ValueRank.", BadInternalError);
    return status;
}
}  // namespace

tagEnumModelDesignerStatus UaNodeSet2Importer::setNodeAttributes(void* node, XmlParserContext* record) {
    if (node == nullptr || record == nullptr) return BadInvalidArgument;
    const unsigned int idStatus = QxSBaseNodeSetNodeId(node, &record->nodeId);
    // Kept apart from the general failure, so that the caller gets a status that says the NodeId
    // is taken. No message is set; import() supplies the status description.
    if (idStatus == cBadNodeIdExists) return BadNodeIdExists;
    tagEnumModelDesignerStatus status = Step(idStatus, record, "Failed to set the NodeId.", BadInternalError);
    if (status == Good)
        status = Step(QxSBaseNodeSetBrowseName(node, &record->browseName), record, "Failed to set the BrowseName.",
                      BadInternalError);
    if (status == Good)
        status = Step(QxSBaseNodeSetDescription(node, &record->description), record,
                      "Failed to set the Description.", BadInternalError);
    if (status == Good)
        status = Step(QxSBaseNodeSetDisplayName(node, &record->displayName), record,
                      "Failed to set the DisplayName.", BadInternalError);
    if (status == Good)
        status = Step(QxSBaseNodeSetWriteMask(node, record->writeMask), record, "Failed to set the WriteMask.",
                      BadInternalError);
    // Warns only if the file's wish is lost. With WriteMask 3, a UserWriteMask of 1 gives a
    // warning, while 3 says the same and 0 passes without a word.
    if (status == Good && record->userWriteMask != 0 && record->userWriteMask != record->writeMask) {
        record->message = "Import of UserWriteMask is not supported.";
        ReportWarning(record, BadNoMatch);
    }
    return status;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::setInstanceAttributes(void* node, XmlParserContext* record) {
    // Parents come from the references of the second pass.
    return setNodeAttributes(node, record);
}

tagEnumModelDesignerStatus UaNodeSet2Importer::setObjectAttributes(void* node, XmlParserContext* record) {
    // The attributes common to all node classes come first, here and in the other setters, so a
    // refused NodeId or BrowseName is reported before anything particular to the class.
    tagEnumModelDesignerStatus status = setInstanceAttributes(node, record);
    if (status == Good)
        status = Step(QxSObjectSetEventNotifier(node, record->eventNotifier), record,
                      "Failed to set the EventNotifier.", BadInternalError);
    return status;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::setVariableAttributes(void* node, XmlParserContext* record) {
    tagEnumModelDesignerStatus status = setInstanceAttributes(node, record);
    // DataType, dimensions and rank are set before the value, which comes last in this method.
    if (status == Good)
        status = ShapeSteps(&QxSVariableSetDataType, &QxSVariableSetArrayDimensions, &QxSVariableSetValueRank, node,
                            record);
    if (status == Good)
        status = Step(QxSVariableSetAccessLevel(node, record->accessLevel), record, "Failed to set the AccessLevel.",
                      BadInternalError);
    // With AccessLevel 3, a UserAccessLevel of 3 or 1 is silent and 2 gives a warning. The import
    // goes on, and the user level is not stored.
    if (status == Good && record->userAccessLevel != 1 && record->userAccessLevel != record->accessLevel) {
        record->message = "Import of UserAccessLevel is not supported.";
        ReportWarning(record, BadNoMatch);
    }
    if (status == Good)
        status = Step(QxSVariableSetMinimumSamplingInterval(node, record->minimumSamplingInterval), record,
                      "Failed to set the MinimumSamplingInterval.", BadInternalError);
    if (status == Good)
        status = Step(QxSVariableSetIsHistorizing(node, record->historizing), record, "Failed to set Historizing.",
                      BadInternalError);
    if (status == Good) status = ValueStep(&QxSVariableSetDataValue, node, record);
    return status;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::setMethodAttributes(void* node, XmlParserContext* record) {
    tagEnumModelDesignerStatus status = setInstanceAttributes(node, record);
    if (status == Good)
        status = Step(QxSMethodSetExecutable(node, record->executable), record, "Failed to set Executable.",
                      BadInternalError);
    // Warns about the one combination that loses something: executable in general but not for the
    // user. If the method is not executable at all, the user's flag adds nothing.
    if (status == Good && !record->userExecutable && record->executable) {
        record->message = "Import of UserExecutable is not supported.";
        ReportWarning(record, BadNoMatch);
    }
    return status;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::setViewAttributes(void* node, XmlParserContext* record) {
    tagEnumModelDesignerStatus status = setInstanceAttributes(node, record);
    if (status == Good)
        status = Step(QxSViewSetEventNotifier(node, record->eventNotifier), record, "Failed to set EventNotifier.",
                      BadInternalError);
    if (status == Good)
        status = Step(QxSViewSetContainsNoLoops(node, record->containsNoLoops), record,
                      "Failed to set the ContainsNoLoops.", BadInternalError);
    return status;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::setObjectTypeAttributes(void* node, XmlParserContext* record) {
    tagEnumModelDesignerStatus status = setNodeAttributes(node, record);
    if (status == Good)
        status = Step(QxSObjectTypeSetIsAbstract(node, record->isAbstract), record, "Failed to set IsAbstract.",
                      BadInternalError);
    return status;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::setVariableTypeAttributes(void* node, XmlParserContext* record) {
    tagEnumModelDesignerStatus status = setNodeAttributes(node, record);
    if (status == Good)
        status = Step(QxSVariableTypeSetIsAbstract(node, record->isAbstract), record, "Failed to set IsAbstract.",
                      BadInternalError);
    // The same shape and value steps as for a variable, with the variable type's own setters.
    if (status == Good)
        status = ShapeSteps(&QxSVariableTypeSetDataType, &QxSVariableTypeSetArrayDimensions,
                            &QxSVariableTypeSetValueRank, node, record);
    if (status == Good) status = ValueStep(&QxSVariableTypeSetDataValue, node, record);
    return status;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::setDataTypeAttributes(void* node, XmlParserContext* record) {
    tagEnumModelDesignerStatus status = setNodeAttributes(node, record);
    if (status == Good)
        status = Step(QxSDataTypeSetIsAbstract(node, record->isAbstract), record, "Failed to set IsAbstract.",
                      BadInternalError);
    return status;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::setReferenceTypeAttributes(void* node, XmlParserContext* record) {
    tagEnumModelDesignerStatus status = setNodeAttributes(node, record);
    if (status == Good)
        status = Step(QxSReferenceTypeSetIsAbstract(node, record->isAbstract), record, "Failed to set IsAbstract.",
                      BadInternalError);
    if (status == Good)
        status = Step(QxSReferenceTypeSetInverseName(node, &record->inverseName), record,
                      "Failed to set the InverseName.", BadInternalError);
    if (status == Good)
        status = Step(QxSReferenceTypeSetIsSymmetric(node, record->symmetric), record, "Failed to set IsSymmetric.",
                      BadInternalError);
    return status;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::insertNode(void* node, XmlParserContext* record) {
    if (node == nullptr || record == nullptr) return BadInvalidArgument;
    unsigned int status = 0;
    // The return value tells whether the call went through, status whether the node was accepted.
    // A taken NodeId has its own answer, so that it is not reported as an internal error.
    if (Failed(QxSBaseNodeInsert(node, &status))) return BadInternalError;
    if (status == cBadNodeIdExists) return BadNodeIdExists;
    // Tests the Bad bit alone, so an Uncertain result counts as inserted here, where Failed()
    // would refuse it.
    if ((status & 0x80000000u) != 0) {
        record->message = "Failed to insert the current node";
        return BadInternalError;
    }
    return Good;
}

// ------------------------------------------------------------------ reference pass

tagEnumModelDesignerStatus UaNodeSet2Importer::referenceSteps(void* root, XmlParserContext* record) {
    (void)takeAsLiveChild(record, false);
    bool callFailed = false;
    void* node = LookUp(root, &record->nodeId, &callFailed);
    // The creation pass has made or kept a node for this element, so its absence is an internal
    // error and not a fault of the file.
    if (node == nullptr) return BadInternalError;
    // A record the application left out touches its existing node in no way: no references, no public object.
    if (m_leftOutNodes.count(node) != 0) {
        QxBRelease(node);
        return Good;
    }
    const tagEnumModelDesignerStatus status = setReferences(node, record);
    if (status == Good) {
        const tagEnumApiObjectCreation option = m_apiObjectCreateOption;
        // Public objects are made after the node's references are in place. With
        // AllExceptDefaultNodes the nodes of namespace 0 get none; any option other than these two
        // skips the step.
        if (option == ApiObjectCreation_All ||
            (option == ApiObjectCreation_AllExceptDefaultNodes && record->nodeId.m_namespaceIndex != 0)) {
            // Our own node reference is dropped once below, so the look-up keeps it.
            // A missing type definition was reported as the node was made, at its line.
            QxMissingTypeDefinitionReported reported;
            void* object = QxGetApiHandleExtended(node, false, &record->xmlElement);
            if (object != nullptr) {
                QxRegisterApiObject(node, object);
                QxProtectApiObject(node);
                unsigned int released = 0;
                QxReleaseApiRef(node, &released);
            }
        }
    }
    // Comes after the public object was made from the node. Failures of setReferences take this
    // way out too.
    QxBRelease(node);
    return status;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::setReferences(void* node, XmlParserContext* record) {
    if (node == nullptr || record == nullptr) return BadInvalidArgument;
    // From here on the ways out of the loop are breaks with a status, so that the root handle is
    // released once at the end.
    void* root = QxSAddressSpaceRootGetHandle(true);
    if (root == nullptr) return BadInternalError;
    tagEnumModelDesignerStatus status = Good;
    // Notes this node's references as they are met. The comparisons are added up in a member of
    // the importer, over all nodes.
    SeenReferences seen(0, ReferenceHash(), ReferenceEqual{&m_referenceComparisons});
    for (size_t index = 0; index < record->references.size(); ++index) {
        const ReferenceStruct* reference = record->references[index];
        if (reference == nullptr) continue;
        // Every earlier one counts, also those whose target was unknown.
        const bool repeatsEarlier = !seen.insert(reference).second;
        // A target on another server ends the import, whereas a local target that does not exist
        // only costs the reference.
        if (!isLocalNodeId(&reference->target)) {
            record->message = "The target node " + Text(&reference->target) +
                              " is located at a remote server. This is not supported.";
            status = BadNotSupported;
            break;
        }
        NodeIdStruct targetId;
        // Either the NodeId is usable as it stands, or its namespace URI has to be turned into the
        // server's index first.
        if (isResolvedLocalNodeId(&reference->target)) {
            if (Failed(QxNodeIdSet(&targetId, &reference->target.m_nodeId))) status = BadInternalError;
        } else {
            status = resolveLocalNodeId(&reference->target, record->namespaceUris, &targetId);
            if (status == BadNoMatch)
                record->message = "Could not resolve the NamespaceUri for NodeId " + Text(&reference->target) + ".";
        }
        if (status != Good) break;
        // A node of the file taken as a live child is reached by that child's NodeId.
        if (const NodeIdStruct* live = liveChildFor(targetId)) targetId = *live;
        bool callFailed = false;
        void* target = LookUp(root, &targetId, &callFailed);
        if (callFailed) {
            status = BadInternalError;
            break;
        }
        // After a creation pass over the whole file, this means that neither the server nor the
        // file has the target. As the type is looked at later, a reference with an unknown target
        // is skipped even if its type could not have been resolved.
        if (target == nullptr) {
            record->message = "The target NodeId " + Text(&targetId) + " is unknown.";
            ReportWarning(record, BadNoMatch);
            continue;
        }
        NodeIdStruct typeId;
        // A problem with the type is only noted in status, because the target is held from here
        // on; the common exit below releases it.
        if (!isLocalNodeId(&reference->referenceType)) {
            record->message = "The reference type " + Text(&reference->referenceType) +
                              " is located at a remote server. This is not supported.";
            status = BadNotSupported;
        } else if (isResolvedLocalNodeId(&reference->referenceType)) {
            if (Failed(QxNodeIdSet(&typeId, &reference->referenceType.m_nodeId))) status = BadInternalError;
        } else {
            status = resolveLocalNodeId(&reference->referenceType, record->namespaceUris, &typeId);
            if (status == BadNoMatch)
                record->message =
                    "Could not resolve the NamespaceUri for NodeId " + Text(&reference->referenceType) + ".";
        }
        // Adding a reference changes the target too. If it was there before the import, its
        // references are recorded before the first change. Nodes of the import need no record,
        // since rollback removes them, and duplicates are already in m_referenceMap.
        if (status == Good && m_importedNodes.count(target) == 0 &&
            m_referenceMap.find(&targetId) == m_referenceMap.end()) {
            bool recorded = false;
            status = recordReferences(root, target, targetId, m_targetReferenceMap, &recorded);
        }
        // The core wants source and target in forward order. An inverse HasComponent written at
        // child B with target A is added as A to B.
        void* source = reference->isForward ? node : target;
        void* sink = reference->isForward ? target : node;
        if (status == Good) status = checkUniqueReference(root, source, sink, typeId, false, record);
        if (status != Good) {
            QxBRelease(target);
            break;
        }
        // Counts what is handed to the core, so a reference that turns out to exist already uses
        // up the limit too.
        if (m_addedReferences >= m_maxReferences) {
            QxBRelease(target);
            record->message =
                "The import's reference limit of " + std::to_string(m_maxReferences) + " references is reached.";
            status = BadImportError;
            break;
        }
        ++m_addedReferences;
        unsigned int added = 0;
        const unsigned int call = QxSBaseNodeAddReferenceEx(source, &typeId, sink, true, &added);
        /* The check before knows the standard kinds by their ids; whatever
         * else the core replaced (a subtype of one of them, say) is caught
         * here, and the rollback puts the replaced reference back. */
        if (!Failed(call) && added == cGoodEntryReplaced)
            status = checkUniqueReference(root, source, sink, typeId, true, record);
        // Released after the second check, which may use the target as source or sink, and before
        // the breaks below, so none of them has to do it.
        QxBRelease(target);
        if (Failed(call)) {
            status = BadInternalError;
            break;
        }
        if (status != Good) break;
        /* The core keeps an equal reference as it is and answers Good; the
         * file's second copy still replaces the first as far as the file goes. */
        if (added == cGoodEntryReplaced || (!Failed(added) && repeatsEarlier)) {
            // A repeated or replaced reference and a self reference are warnings; the remaining
            // refusals end the import, and the message names the type and, where it helps, the
            // target.
            record->message = "The reference replaced an already existing reference.";
            ReportWarning(record, BadDuplicateReferenceNotAllowed);
        } else if (added == cBadSelfReference) {
            record->message = "The reference could not be created because it targets to itself.";
            ReportWarning(record, BadInvalidSelfReference);
        } else if (added == cBadReferenceTypeIdInvalid) {
            // Which one: a model of a later version names reference types the server's namespace 0 lacks.
            record->message = "The reference type id does not refer to a valid reference type node: " +
                              Text(&typeId) + ".";
            status = Bad;
            break;
        } else if (added == cBadReferenceNotAllowed) {
            // Which one: a subtype cycle, for one, shows only at the reference that closes it.
            record->message =
                "The reference could not be created because it violates constraints imposed by the data model: " +
                Text(&typeId) + (reference->isForward ? " to " : " from ") + Text(&targetId) + ".";
            status = Bad;
            break;
        } else if (Failed(added)) {
            // The core's refusal (a subtype cycle, a forbidden pair of node classes, ...) named as it came.
            const char* why = QxGetErrorText(added);
            record->message = "The reference " + Text(&typeId) + (reference->isForward ? " to " : " from ") +
                              Text(&targetId) + " was refused: " + (why != nullptr ? why : "") + ".";
            status = Bad;
            break;
        }
    }
    // Done when the node's references are in, in a pass in which the file's data types exist. The
    // creation pass could not ask this, as a DataType may stand further down than the variable
    // that uses it.
    if (status == Good && (record->elementKind == XmlElementKindUAVariable ||
                           record->elementKind == XmlElementKindUAVariableType))
        status = checkDataType(root, node, record);
    QxSAddressSpaceRootReleaseHandle(root);
    return status;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::checkUniqueReference(void* root, void* source, void* target,
                                                                    const NodeIdStruct& typeId, bool replaced,
                                                                    XmlParserContext* record) {
    // Called before the addition with replaced false, to refuse what would change an existing
    // node, and again with true if the core reports a replacement. Before it, the type's id
    // decides for the standard types; after it, the type tree is asked as well.
    UniqueKind kind = UniqueKindById(typeId);
    if (replaced && kind.holder == UniqueHolder::None) kind = UniqueKindByTypeNode(root, typeId);
    /* A reference type of the file's below HasSubtype towards a node that
     * was there before: only a first supertype is caught here; taking the
     * place of one the core reports as a replacement (the check after the
     * addition). Looked up only for such types: namespace 0 has none. */
    bool firstSupertypeOnly = false;
    if (!replaced && kind.holder == UniqueHolder::None && typeId.m_namespaceIndex != 0 &&
        m_importedNodes.count(target) == 0) {
        const UniqueKind below = UniqueKindByTypeNode(root, typeId);
        if (below.holder == UniqueHolder::Target) {
            kind = below;
            firstSupertypeOnly = true;
        }
    }
    // Types of none of the guarded families may be added as often as the file likes.
    if (kind.holder == UniqueHolder::None) return Good;
    // A node this import created is the file's to shape; one that was there before is not.
    const bool sourceExisted = m_importedNodes.count(source) == 0;
    const bool targetExisted = m_importedNodes.count(target) == 0;
    const bool bySource = kind.holder == UniqueHolder::Source || kind.holder == UniqueHolder::Either;
    const bool byTarget = kind.holder == UniqueHolder::Target || kind.holder == UniqueHolder::Either;
    // The end that holds the reference as its single one, provided it was there before the import.
    // If the file hangs a new type below BaseObjectType, the holder is the new subtype, which the
    // import created, so the check ends with Good. If it puts an existing type below a new one,
    // the existing type is the holder.
    void* holder = bySource && sourceExisted ? source : byTarget && targetExisted ? target : nullptr;
    if (holder == nullptr) return Good;
    const NodeIdStruct* sourceId = QxSBaseNodeGetNodeIdHandle(source);
    const NodeIdStruct* targetId = QxSBaseNodeGetNodeIdHandle(target);
    const NodeIdStruct* holderId = holder == source ? sourceId : targetId;
    const std::string reference = "The reference " + Text(&typeId) + " from " + Text(sourceId) + " to " +
                                  Text(targetId);
    const std::string why = ": an import does not change the type definition, modelling rule or supertype of a node "
                            "it did not create.";
    // The core has already exchanged the reference, so all that is left is to refuse. The import
    // fails, and rollback puts the old reference back.
    if (replaced) {
        // For a type outside the known families it is not clear which end lost its reference, so
        // both are named if both existed before.
        const std::string holders = kind.holder == UniqueHolder::Either && sourceExisted && targetExisted
                                        ? Text(sourceId) + " or " + Text(targetId)
                                        : Text(holderId);
        record->message = reference + " replaced a reference that the existing node " + holders +
                          " holds only once" + why;
        return BadReferenceNotAllowed;
    }
    // The one the holder has now, unless it is this very reference (the core keeps that one as it is).
    const bool forward = holder == source;
    const NodeIdStruct* otherId = forward ? targetId : sourceId;
    const NodeIdStruct family = NumericZero(kind.family);
    void* iterator = nullptr;
    if (Failed(QxSBaseNodeGetReferenceIterator(holder, forward ? cForwardOnly : cInverseOnly, &family, true, 0, 3,
                                               &iterator)) ||
        iterator == nullptr)
        return BadInternalError;
    std::string held;
    // Whether the holder has this very reference already (the file repeats what the server has).
    bool same = false;
    bool end = true;
    // Looks for a reference of the family that leads to another node and stops at the first.
    // Meeting the same other end only sets same.
    while (held.empty() && !Failed(QxSReferenceIteratorIsEnd(iterator, &end)) && !end) {
        const ReferenceDescriptionStruct* description = QxSReferenceIteratorGetReferenceDescriptionHandle(iterator);
        // A target on another server counts as different, whatever its NodeId, because the numbers
        // of two servers cannot be compared.
        if (description != nullptr && (description->m_nodeId.m_serverIndex != 0 || otherId == nullptr ||
                                        QxNodeIdCompare(&description->m_nodeId.m_nodeId, otherId) != 0))
            held = Text(&description->m_referenceTypeId) + (forward ? " to " : " from ") +
                   (isLocalNodeId(&description->m_nodeId) && isResolvedLocalNodeId(&description->m_nodeId)
                        ? Text(&description->m_nodeId.m_nodeId)
                        : Text(&description->m_nodeId));
        else if (description != nullptr)
            same = true;
        if (Failed(QxSReferenceIteratorMoveNext(iterator))) break;
    }
    QxBRelease(iterator);
    // Nothing of the family is held and it is not a repeat. For a supertype this is refused as
    // well; a first modelling rule or type definition on an existing node passes at the next test.
    if (held.empty() && !same && kind.holder == UniqueHolder::Target && holder == target) {
        /* A type that has no supertype (a root of a type tree, BaseObjectType
         * say) is no file's to place below one of its own types: every type
         * of the server would become the file's type's subtype. */
        record->message = reference + " would give the existing node " + Text(holderId) +
                          ", which has no supertype, the supertype " + Text(sourceId) + why;
        return BadReferenceNotAllowed;
    }
    // With an existing variable of type A: a file that says A again leaves held empty and passes,
    // one that says B is refused with the reference to A named. For a model's own subtype of
    // HasSubtype a different supertype passes here, and the check after the addition judges what
    // the core did.
    if (held.empty() || firstSupertypeOnly) return Good;
    record->message = reference + " would take the place of the reference " + held + " of the existing node " +
                      Text(holderId) + why;
    return BadReferenceNotAllowed;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::checkDataType(void* root, void* node, XmlParserContext* record) {
    // Asks the node rather than the record, so an existing node that was kept is checked with the
    // DataType it really has.
    const NodeIdStruct* dataType = record->elementKind == XmlElementKindUAVariable
                                       ? QxSVariableGetDataTypeHandle(node)
                                       : QxSVariableTypeGetDataTypeHandle(node);
    if (dataType == nullptr) return Good;
    bool callFailed = false;
    void* type = LookUp(root, dataType, &callFailed);
    if (callFailed) return BadInternalError;
    // An unknown DataType is a warning and the node stays, but the value is then not checked. A
    // node that exists and is no data type ends the import below.
    if (type == nullptr) {
        record->message = "WARNING DataType node " + Text(dataType) + " does not exist";
        ReportWarning(record, BadDataTypeInvalid);
        return Good;
    }
    unsigned int nodeClass = 0;
    const unsigned int call = QxSBaseNodeGetNodeClass(type, &nodeClass);
    QxBRelease(type);
    if (Failed(call)) return BadInternalError;
    // No message is set, so import() reports the description of BadDataTypeInvalid together with
    // the element.
    if (nodeClass != cDataTypeClass) return BadDataTypeInvalid;
    return checkValueType(node, record);
}

tagEnumModelDesignerStatus UaNodeSet2Importer::checkValueType(void* node, XmlParserContext* record) {
    /* The creation pass stored the value before the file's data types
     * existed; now they do, the value passes the checks of a client's
     * Write, so that the node never serves a type it does not have. Only
     * nodes of this import: an existing node keeps its own value. */
    if (m_importedNodes.count(node) == 0 || record->value.isNull()) return Good;
    /* Only where the DataType is a built-in type (Boolean .. LocalizedText)
     * is the answer certain; enumerations and structures lean on type
     * trees that the compiled-in namespace 0 may not hold in full. */
    const NodeIdStruct& dataType = record->dataType;
    // Int32, i=6, and LocalizedText, i=21, are checked; Structure, i=22, and ns=2;i=5 are not.
    // Namespace and identifier type come first, because the number has a meaning only after them.
    if (dataType.m_namespaceIndex != 0 || dataType.getIdentifierType() != NodeIdStruct::IdentifierNumeric ||
        dataType.getNumeric() < cFirstBuiltInType || dataType.getNumeric() > cLastCheckedBuiltInType)
        return Good;
    DataValueStruct value;
    if (Failed(QxValueSet(&value.m_value, &record->value))) return BadOutOfMemory;
    value.m_statusCode = static_cast<tagEnumStatusCode>(0);
    unsigned int result = 0;
    // Two results again: a failed call is an internal error, while a refusal in result is the
    // answer asked for and leads to the warning below.
    if (Failed(QxSBaseNodeSetAttribute(node, cValueAttribute, &value, true, &result))) return BadInternalError;
    if (!Failed(result)) return Good;
    const char* why = QxGetErrorText(result);
    // Named like every other reason: a line alone does not say which node of a generated file it is.
    const std::string element = m_parser.describeElement();
    record->message = (element.empty() ? std::string() : element + ": ") + "The value (" +
                      ValueTypeName(record->value) + ") does not fit the DataType " + Text(&record->dataType) + ", ValueRank " + std::to_string(record->valueRank) + ": " +
                      (why != nullptr ? why : "") + " The value is set to NULL.";
    ReportWarning(record, BadTypeMismatch);
    // The refused write left the value from the creation pass in the node, so it is overwritten
    // with an empty one. The type's own setter is used, as when the value was first stored.
    DataValueStruct empty;
    empty.m_statusCode = static_cast<tagEnumStatusCode>(0);
    const unsigned int cleared = record->elementKind == XmlElementKindUAVariable
                                     ? QxSVariableSetDataValue(node, &empty)
                                     : QxSVariableTypeSetDataValue(node, &empty);
    return Failed(cleared) ? BadInternalError : Good;
}

// ------------------------------------------------------------------ commit and rollback

void UaNodeSet2Importer::reportRollback(const std::string& text, tagEnumModelDesignerStatus status) const {
    // The rollback steps do not stop at a failure: they report it here as a warning and go on, so
    // that one node that cannot be mended does not keep the others from being restored.
    const MCErrorContext context = {1, nullptr};
    MCErrorReportReportError(static_cast<tagEnumTraceLevel>(TraceLevel_Warning), cImportGroup, status, text.c_str(),
                             &context);
    // The report logs no rollback context; the log still gets the line.
    NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport, text);
}

void UaNodeSet2Importer::restoreRecordedReferences(void* root, const ReferenceMap& referenceMap,
                                                   bool beforeRemoval) {
    for (const auto& entry : referenceMap) {
        bool callFailed = false;
        // The entry is looked up by NodeId and not by a stored pointer, so it reaches whichever
        // node has the id now: the replacement after a commit, the original after a rollback has
        // put it back.
        void* node = LookUp(root, entry.first, &callFailed);
        // Before the removal only the nodes that were there before and stay are mended, quietly.
        if (beforeRemoval && node != nullptr && m_importedNodes.count(node) != 0) {
            QxBRelease(node);
            continue;
        }
        if (node == nullptr) {
            // Before the removal a missing node is no fault yet, as it may be one that
            // reinsertReplacedNodes brings back. The later run reports it if it is still missing.
            if (beforeRemoval) continue;
            reportRollback("The previously existing node \"" + Text(entry.first) +
                               "\" does no longer exist. Unable to reestablish a reference.",
                           BadNodeIdUnknown);
            continue;
        }
        for (const ReferenceStruct& reference : entry.second) {
            // Stays null for a target on another server or with an unresolved URI, which is then
            // treated like one that no longer exists.
            void* target = nullptr;
            if (isLocalNodeId(&reference.target) && isResolvedLocalNodeId(&reference.target))
                target = LookUp(root, &reference.target.m_nodeId, &callFailed);
            // A target of the import is about to be removed or exchanged, so a reference to it
            // would not last. The run after the removal restores it to the original node.
            if (beforeRemoval && target != nullptr && m_importedNodes.count(target) != 0) {
                QxBRelease(target);
                continue;
            }
            if (target == nullptr) {
                if (beforeRemoval) continue;
                reportRollback("The previously existing node \"" + Text(&reference.target.m_nodeId) +
                                   "\" does no longer exist. Unable to reestablish a reference.",
                               BadNodeIdUnknown);
                continue;
            }
            // The core's answer is not looked at. Many recorded references are still in place, and
            // the core keeps an equal one as it is, so adding the whole list again is enough.
            unsigned int ignored = 0;
            if (reference.isForward)
                QxSBaseNodeAddReferenceEx(node, &reference.referenceType.m_nodeId, target, true, &ignored);
            else
                QxSBaseNodeAddReferenceEx(target, &reference.referenceType.m_nodeId, node, true, &ignored);
            QxBRelease(target);
        }
        QxBRelease(node);
    }
}

// Removes the references that a recorded node has now but did not have before. It has to run after
// the restoring, and it works on a copy of the list, so that removing does not disturb the
// reading. With A to T recorded and A to T and A to N present, A to N goes.
void UaNodeSet2Importer::removeAddedReferences(void* root, const ReferenceMap& referenceMap) {
    for (const auto& entry : referenceMap) {
        bool callFailed = false;
        void* node = LookUp(root, entry.first, &callFailed);
        if (node == nullptr) continue;
        std::vector<ReferenceDescriptionStruct> current;
        // A failed reading is reported, and the references that were read are still worked
        // through.
        if (!ReadReferences(node, &current))
            reportRollback("Failed to read the references of the node \"" + Text(entry.first) + "\".",
                           BadInternalError);
        // The node in expanded form, because the record of the other end names this node as a
        // target and targets are compared as expanded ids.
        ExpandedNodeIdStruct self;
        self.set(*entry.first);
        for (const ReferenceDescriptionStruct& description : current) {
            const bool forward = description.m_isForward != 0;
            if (!isLocalNodeId(&description.m_nodeId)) continue;
            // Recorded at either end: a reference the other end had before is put back, not removed.
            const NodeIdStruct& other = description.m_nodeId.m_nodeId;
            // Asks the node's own entry with the direction as read and the other end's entries
            // with it reversed: what is forward here was recorded as inverse over there.
            if (Recorded(entry.second, description.m_nodeId, description.m_referenceTypeId, forward) ||
                Recorded(m_referenceMap, other, self, description.m_referenceTypeId, !forward) ||
                Recorded(m_targetReferenceMap, other, self, description.m_referenceTypeId, !forward))
                continue;
            void* target = LookUp(root, &description.m_nodeId.m_nodeId, &callFailed);
            if (target == nullptr) continue;
            unsigned int removed = 0;
            // The source is the first argument, so the two nodes change places for an inverse
            // reference, as they did when it was added.
            if (description.m_isForward)
                QxSBaseNodeRemoveReferenceTo(node, target, &description.m_referenceTypeId, &removed);
            else
                QxSBaseNodeRemoveReferenceTo(target, node, &description.m_referenceTypeId, &removed);
            if (Failed(removed))
                reportRollback("Failed to remove a reference that the import added to the node \"" +
                                   Text(entry.first) + "\".",
                               BadInternalError);
            QxBRelease(target);
        }
        QxBRelease(node);
    }
}

void UaNodeSet2Importer::removeInsertedNodes(void* root) {
    // Replacements go with the inserted nodes: the nodes they replaced come back.
    std::vector<void*> nodes = m_insertedNodes;
    for (const ReplacedNode& replaced : m_replacedNodes)
        if (replaced.replacement != nullptr) nodes.push_back(replaced.replacement);
    // Without a root nothing can be removed, but the references held on the inserted nodes are
    // still released at the end.
    if (!nodes.empty() && root != nullptr) {
        unsigned int result = 0;
        void** array = static_cast<void**>(QxAllocateMemory(sizeof(void*) * nodes.size()));
        if (array != nullptr) {
            std::copy(nodes.begin(), nodes.end(), array);
            result = QxSAddressSpaceRootRemoveNodesWithoutChecking(root, static_cast<unsigned int>(nodes.size()), array);
            QxFreeMemory(array);
        } else {
            // Without the array the nodes still have to go: one call per node needs no memory of ours.
            reportRollback("Failed to allocate the list of the imported nodes; removing them one by one.",
                           BadOutOfMemory);
            for (void* node : nodes) {
                const unsigned int one = QxSAddressSpaceRootRemoveNodesWithoutChecking(root, 1, &node);
                // Keeps the first failure, so the report below shows the code that came up first
                // and later successes do not hide it.
                if (!Failed(result)) result = one;
            }
        }
        if (Failed(result)) {
            char text[16];
            // Two characters for the prefix, eight digits and the terminator make 11, within the
            // 16 of the buffer.
            snprintf(text, sizeof(text), "0x%08X", result);
            reportRollback(std::string("Failed to remove the imported nodes: ") + text + ".", BadInternalError);
        }
    }
    // Releases the inserted nodes only. The replacements among the removed nodes still have their
    // reference in m_replacedNodes, which reinsertReplacedNodes gives back.
    for (void* node : m_insertedNodes) QxBRelease(node);
    m_insertedNodes.clear();
}

void UaNodeSet2Importer::reinsertReplacedNodes() {
    // Last replaced first, so that a NodeId replaced twice ends with its first node.
    for (auto replaced = m_replacedNodes.rbegin(); replaced != m_replacedNodes.rend(); ++replaced) {
        unsigned int inserted = 0;
        // Needs the NodeId to be free, so removeInsertedNodes has to run first. The node brings
        // its attributes along; its references come back with the restoring that follows.
        if (Failed(QxSBaseNodeInsert(replaced->previous, &inserted)) || Failed(inserted))
            reportRollback("Failed to put back the node \"" + Text(QxSBaseNodeGetNodeIdHandle(replaced->previous)) +
                               "\" that the import replaced.",
                           BadInternalError);
        QxBRelease(replaced->previous);
        if (replaced->replacement != nullptr) QxBRelease(replaced->replacement);
    }
    m_replacedNodes.clear();
}

// Serves both URI tables, chosen by the flag, and takes the import's entries off the end again. It
// runs after the imported nodes are gone, as their ids use the namespace indexes.
void UaNodeSet2Importer::removeAddedUris(void* root, bool namespaces) {
    void* table = nullptr;
    const unsigned int call = namespaces ? QxSAddressSpaceRootGetNamespaces(root, &table)
                                         : QxSAddressSpaceRootGetServerUris(root, &table);
    if (Failed(call) || table == nullptr) {
        reportRollback(namespaces ? "Failed to get the handle of the namespace string table."
                                  : "Failed to get the handle of the server URI string table.",
                       BadInternalError);
    } else {
        const std::vector<unsigned short>& indexes = namespaces ? m_addedNamespaceIndexes : m_addedServerUriIndexes;
        const std::vector<std::string>& uris = namespaces ? m_addedNamespaceUris : m_addedServerUris;
        // From the last addition to the first, since only the end of a table is cut. With 4 and 5
        // added, 5 goes first, which leaves a size of 5 and makes 4 the last entry. The form of
        // the loop also copes with an empty list.
        for (size_t i = indexes.size(); i-- > 0;) {
            /* Only the entry the import added goes, and only while it is the
             * last: removing another URI, or one from the middle, would move
             * the namespaces of other nodes. */
            unsigned int size = 0;
            char* entry = nullptr;
            const bool readable = !Failed(QxBStringTableGetSize(table, &size)) &&
                                  !Failed(QxBStringTableGetEntry(table, indexes[i], &entry)) && entry != nullptr;
            // The text must be the one added and the size exactly one more than the index, or
            // others have appended entries since. If one entry has to stay, those before it are no
            // longer last either and stay too.
            const bool ours = readable && i < uris.size() && uris[i] == entry && size == indexes[i] + 1u;
            // The text is the caller's to free, and it is freed on either outcome, after the
            // comparison.
            QxFreeMemory(entry);
            if (!ours) {
                reportRollback(std::string(namespaces ? "The namespace URI \"" : "The server URI \"") +
                                   (i < uris.size() ? uris[i] : std::string()) + "\" at index " +
                                   std::to_string(indexes[i]) +
                                   " is no longer the table's last entry; it is left in the table.",
                               BadInternalError);
                continue;
            }
            if (Failed(QxBStringTableRemoveLastEntry(table, indexes[i])))
                reportRollback(namespaces ? "Failed to remove last entry of namespace URIs."
                                          : "Failed to remove last entry of server URIs.",
                               BadInternalError);
        }
        QxBRelease(table);
    }
    // The array node is written from the table in any case, even after a removal failed, so that
    // it shows what the table really holds.
    const unsigned int updated = namespaces ? QxSAddressSpaceRootUpdateNamespacesArrayNode(root)
                                            : QxSAddressSpaceRootUpdateServerArrayNode(root);
    if (Failed(updated))
        reportRollback(namespaces ? "Failed to update the namespace array node." : "Failed to update the server array node.",
                       BadInternalError);
}

tagEnumModelDesignerStatus UaNodeSet2Importer::commitTransaction() {
    if (!m_transactionActive) return BadInvalidState;
    // The transaction counts as closed whatever follows: a commit that fails below cannot be
    // repeated or rolled back.
    m_transactionActive = false;
    releaseKeptNodes();
    releaseLeftOutNodes();
    // Gives up the importer's references only; the address space keeps the nodes. The replaced
    // originals released below are what a rollback would have needed, so from here on there is no
    // way back.
    for (void* node : m_insertedNodes) QxBRelease(node);
    m_insertedNodes.clear();
    for (const ReplacedNode& replaced : m_replacedNodes) {
        QxBRelease(replaced.previous);
        if (replaced.replacement != nullptr) QxBRelease(replaced.replacement);
    }
    m_replacedNodes.clear();
    void* root = QxSAddressSpaceRootGetHandle(true);
    if (root == nullptr) {
        ReferenceMap_Clear(m_referenceMap);
        ReferenceMap_Clear(m_targetReferenceMap);
        m_importedNodes.clear();
        return BadInternalError;
    }
    // Ties replacements to the neighbours of the nodes they took over from, found under the same
    // NodeId. The map of mere targets is not applied: those nodes stayed, and what the import
    // added to them is meant to last.
    restoreRecordedReferences(root, m_referenceMap, false);
    ReferenceMap_Clear(m_referenceMap);
    ReferenceMap_Clear(m_targetReferenceMap);
    m_importedNodes.clear();
    QxSAddressSpaceRootSetStandardObjectValues(root);
    freeHeaderData();
    // The added URIs now belong to the server. If they stayed on the lists, the rollback of a
    // later transaction would try to take them out.
    m_addedNamespaceIndexes.clear();
    m_addedServerUriIndexes.clear();
    m_addedNamespaceUris.clear();
    m_addedServerUris.clear();
    const tagEnumModelDesignerStatus status = Failed(QxDateTimeClear(&m_lastModified)) ? BadInternalError : Good;
    QxSAddressSpaceRootReleaseHandle(root);
    return status;
}

tagEnumModelDesignerStatus UaNodeSet2Importer::rollbackTransaction() {
    // Undoes the import in a fixed order: secure the references of nodes that stay, remove the
    // imported nodes, put the replaced ones back, restore all recorded references, take off the
    // added ones and then the URIs. Failures on the way are reported as warnings, and the answer
    // is still Good.
    if (!m_transactionActive) return BadInvalidState;
    m_transactionActive = false;
    releaseKeptNodes();
    releaseLeftOutNodes();
    void* root = QxSAddressSpaceRootGetHandle(true);
    if (root == nullptr) reportRollback("Failed to get the AddressSpace handle.", BadInternalError);
    /* The core removes a node that is left without references: a node that
     * was there before gets its recorded references back before the
     * imported nodes go, or it would go with them (its one supertype
     * reference replaced by the file's, say). */
    if (root != nullptr) {
        restoreRecordedReferences(root, m_referenceMap, true);
        restoreRecordedReferences(root, m_targetReferenceMap, true);
    }
    // Called without a root too, since it also releases the references the importer holds on the
    // nodes.
    removeInsertedNodes(root);
    reinsertReplacedNodes();
    // Cleared only now, because the restoring before the removal asks the set which nodes are the
    // import's. The runs below do not use it.
    m_importedNodes.clear();
    if (root != nullptr) {
        // The second run covers what the first had to pass over: nodes that had been replaced and
        // are back now, and references that lead to them. What is still missing is reported this
        // time.
        restoreRecordedReferences(root, m_referenceMap, false);
        restoreRecordedReferences(root, m_targetReferenceMap, false);
        // After both maps are restored, whatever a recorded node holds beyond the records was
        // added by the import. Both maps must still be filled here, as each removal asks them
        // about the other end.
        removeAddedReferences(root, m_referenceMap);
        removeAddedReferences(root, m_targetReferenceMap);
    }
    ReferenceMap_Clear(m_referenceMap);
    ReferenceMap_Clear(m_targetReferenceMap);
    freeHeaderData();
    if (root != nullptr) {
        // Namespace URIs and server URIs are separate tables with separate lists, so each gets its
        // own call.
        removeAddedUris(root, true);
        removeAddedUris(root, false);
    }
    if (Failed(QxDateTimeClear(&m_lastModified)))
        reportRollback("Failed to clear the LastModified time.", BadInternalError);
    if (root != nullptr) QxSAddressSpaceRootReleaseHandle(root);
    return Good;
}

}  // namespace NodeSet2Import
}  // namespace ModelDesigner
