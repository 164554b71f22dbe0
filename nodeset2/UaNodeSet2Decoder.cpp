/*
 * Turns the attribute texts of NodeSet2 elements into values and keeps each reference record
 * entered in the set of live records. Plain scalars go straight to UaTypesDecoder, while qualified
 * names and array dimensions are taken apart here first. NodeId texts are looked up in the alias
 * table before they are parsed. The functions share no state, report through their status and
 * expect a NodeId or name they fill to be empty on entry.
 */
#include "nodeset2/UaNodeSet2Decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/server/qxnodeshape.h"
#include "nodeset2/LiveRecords.h"
#include "nodeset2/UaParserSupport.h"
#include "nodeset2/UaTypesDecoder.h"
#include "utils/qx_memory.h"

namespace ModelDesigner {
namespace NodeSet2Import {

ReferenceStruct::ReferenceStruct() : isForward(false) { enterLiveRecord(this, RecordKind::Reference); }

// Written out because an implicit copy would take over the members without entering the new
// record, while the destructor leaves the set for each object. Assignment can stay defaulted: both
// records are entered by then.
ReferenceStruct::ReferenceStruct(const ReferenceStruct& other)
    : target(other.target), referenceType(other.referenceType), isForward(other.isForward) {
    enterLiveRecord(this, RecordKind::Reference);
}

ReferenceStruct::~ReferenceStruct() { leaveLiveRecord(this); }

// Works on a constructed record only, since it calls clear() on the members. The entry in the live
// set is left alone, so one record can be reset and reused any number of times.
void ReferenceStruct_Init(ReferenceStruct* reference) {
    if (reference == nullptr) return;
    reference->target.clear();
    reference->referenceType.clear();
    reference->isForward = false;
}

void ReferenceStruct_Clear(ReferenceStruct* reference) { ReferenceStruct_Init(reference); }

namespace UaNodeSet2Decoder {

namespace {

const tagEnumModelDesignerStatus Good = ModelDesignerStatus_Good;
const tagEnumModelDesignerStatus BadInvalidArgument = ModelDesignerStatus_BadInvalidArgument;
const tagEnumModelDesignerStatus BadOutOfMemory = ModelDesignerStatus_BadOutOfMemory;
const tagEnumModelDesignerStatus BadParserError = ModelDesignerStatus_BadParserError;

// The alias's NodeId, null when aliases is null or holds no such name.
const NodeIdStruct* findAlias(const char* text, const AliasMap* aliases) {
    if (aliases == nullptr) return nullptr;
    // The lookup builds a std::string from text, so text must not be null; both callers check that
    // first. The match is exact, and the result points into the map, so it lasts no longer than
    // the entry.
    AliasMap::const_iterator found = aliases->find(text);
    return found == aliases->end() ? nullptr : &found->second;
}

}  // namespace

tagEnumModelDesignerStatus decodeLocale(const char* text, std::string* out) {
    return UaTypesDecoder::decodeString(text, out);
}

tagEnumModelDesignerStatus decodeQualifiedName(const char* text, QualifiedNameStruct* out) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    if (out->getName() != nullptr || out->getNamespaceIndex() != 0) return BadInvalidArgument;
    if (*text == '\0') return BadParserError;
    unsigned short namespaceIndex = 0;
    const char* name = text;
    const char* colon = std::strchr(text, ':');
    if (colon != nullptr) {
        std::string prefix(text, colon);
        unsigned short index = 0;
        // Only the first colon can separate an index: "2:Motor:Speed" gives index 2 and the name
        // "Motor:Speed". With "abc:Speed" the prefix is no number, so the whole text stays the
        // name, with index 0.
        if (UaTypesDecoder::decodeUInt16(prefix.c_str(), &index) == Good) {
            namespaceIndex = index;
            name = colon + 1;
        }
    }
    // Measured after the prefix is cut off: a name of 511 bytes passes with any index before it,
    // one of 512 is refused.
    if (std::strlen(name) > MaxQualifiedNameLength) return BadParserError;
    if (QxStatusIsBad(out->setNameAndIndex_API(name, namespaceIndex))) {
        out->clear();
        return BadOutOfMemory;
    }
    return Good;
}

tagEnumModelDesignerStatus decodeWriteMask(const char* text, unsigned int* out) {
    return UaTypesDecoder::decodeUInt32(text, out);
}

tagEnumModelDesignerStatus decodeEventNotifier(const char* text, unsigned char* out) {
    return UaTypesDecoder::decodeByte(text, out);
}

tagEnumModelDesignerStatus decodeValueRank(const char* text, int* out) {
    return UaTypesDecoder::decodeInt32(text, out);
}

tagEnumModelDesignerStatus decodeDuration(const char* text, double* out) {
    return UaTypesDecoder::decodeDouble(text, out);
}

tagEnumModelDesignerStatus decodeAccessLevel(const char* text, unsigned char* out) {
    return UaTypesDecoder::decodeByte(text, out);
}

tagEnumModelDesignerStatus decodeNodeId(const char* text, const AliasMap* aliases, NodeIdStruct* out) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    if (!out->isNull_API()) return BadInvalidArgument;
    out->clear();  // an empty string identifier counts as null too
    // The alias table comes first, so an alias spelled like a NodeId text wins over parsing it.
    // The NodeId found is copied as it is and not looked up again.
    const NodeIdStruct* alias = findAlias(text, aliases);
    if (alias == nullptr) return UaTypesDecoder::decodeNodeId(text, out);
    if (QxStatusIsBad(out->set(*alias))) {
        out->clear();
        return BadOutOfMemory;
    }
    return Good;
}

tagEnumModelDesignerStatus decodeExpandedNodeId(const char* text, const AliasMap* aliases,
                                                ExpandedNodeIdStruct* out) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    // All three parts must be empty, not just the NodeId, because a namespace URI or server index
    // left over would otherwise belong to the id of another text.
    if (!out->m_nodeId.isNull_API() || out->m_namespaceUri != nullptr || out->m_serverIndex != 0) {
        return BadInvalidArgument;
    }
    out->clear();
    const NodeIdStruct* alias = findAlias(text, aliases);
    if (alias == nullptr) return UaTypesDecoder::decodeExpandedNodeId(text, out);
    if (QxStatusIsBad(out->m_nodeId.set(*alias))) {
        out->clear();
        return BadOutOfMemory;
    }
    return Good;
}

tagEnumModelDesignerStatus decodeExpandedNodeId(const char* text, ExpandedNodeIdStruct* out) {
    return decodeExpandedNodeId(text, nullptr, out);
}

static_assert(MaxArrayDimensions == static_cast<unsigned int>(QxNodeShape::cHighestRank),
              "the import's bound is the address space's");

tagEnumModelDesignerStatus decodeArrayDimensions(const char* text, unsigned int** out, unsigned int* count) {
    if (text == nullptr || out == nullptr || count == nullptr) return BadInvalidArgument;
    *out = nullptr;
    *count = 0;
    if (*text == '\0') return BadParserError;
    const unsigned int limit = std::min(UaParserSupport::getMaxArrayLength(), MaxArrayDimensions);
    std::vector<unsigned int> dimensions;
    const char* piece = text;
    for (;;) {
        const char* comma = std::strchr(piece, ',');
        std::string part = comma == nullptr ? std::string(piece) : std::string(piece, comma);
        unsigned int dimension = 0;
        tagEnumModelDesignerStatus status = UaTypesDecoder::decodeUInt32(part.c_str(), &dimension);
        if (status != Good) return status;
        // Checked before the push, so the vector stays within the limit: with a limit of 1024 the
        // 1025th piece fails. For "3,0,5" the loop takes 3, 0 and 5 and ends at the missing comma;
        // "3," leaves an empty last piece, which is decoded like any other.
        if (dimensions.size() >= limit) return BadParserError;
        dimensions.push_back(dimension);
        if (comma == nullptr) break;
        piece = comma + 1;
    }
    // At least one dimension is present here, as the loop pushes before it can break, so the size
    // is not zero. The outputs are set only after the copy, which keeps them null and 0 on each
    // earlier return.
    unsigned int* array = static_cast<unsigned int*>(QxAllocateMemory(dimensions.size() * sizeof(unsigned int)));
    if (array == nullptr) return BadOutOfMemory;
    std::memcpy(array, dimensions.data(), dimensions.size() * sizeof(unsigned int));
    *out = array;
    *count = static_cast<unsigned int>(dimensions.size());
    return Good;
}

}  // namespace UaNodeSet2Decoder
}  // namespace NodeSet2Import
}  // namespace ModelDesigner
