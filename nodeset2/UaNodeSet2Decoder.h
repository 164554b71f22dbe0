/* The attribute texts of NodeSet2 node elements (NodeId, BrowseName,
 * ArrayDimensions, ...) turned into values, NodeId texts resolved through
 * the document's alias table; and the record of one parsed reference.
 * Nothing here logs or locks; namespace indexes stay as the file numbers
 * them (the caller maps them). Hidden from applications. */
#ifndef NODESET2_UANODESET2DECODER_H_
#define NODESET2_UANODESET2DECODER_H_

#include <map>
#include <string>

#include "ModelCompiler/MCErrorReport.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"

namespace ModelDesigner {
namespace NodeSet2Import {

// Alias name -> NodeId as written in the file (file namespace numbering).
typedef std::map<std::string, NodeIdStruct> AliasMap;
// File namespace index -> server namespace index; 0 is never looked up.
typedef std::map<unsigned short, unsigned short> NamespaceMap;

/* One parsed Reference element. Each one, copies included, is in the set of
 * live records (LiveRecords.h) from its construction to its destruction:
 * one made in allocator memory is constructed in place and destroyed before
 * the memory is freed. */
struct ReferenceStruct {
    ExpandedNodeIdStruct target;
    ExpandedNodeIdStruct referenceType;
    bool isForward;

    ReferenceStruct();
    ReferenceStruct(const ReferenceStruct& other);
    ReferenceStruct& operator=(const ReferenceStruct& other) = default;
    ~ReferenceStruct();
};
// Null target and type, isForward false.
void ReferenceStruct_Init(ReferenceStruct* reference);
// Releases both NodeIds; isForward false. Null: nothing.
void ReferenceStruct_Clear(ReferenceStruct* reference);

namespace UaNodeSet2Decoder {

// The longest name part of a qualified name text, in bytes.
const unsigned int MaxQualifiedNameLength = 511;

tagEnumModelDesignerStatus decodeLocale(const char* text, std::string* out);
/* "<UInt16>:<name>" or a name alone (a prefix that is no UInt16 belongs
 * to the name). out must be empty; cleared on failure. An empty text or a
 * name longer than MaxQualifiedNameLength: BadParserError. */
tagEnumModelDesignerStatus decodeQualifiedName(const char* text, QualifiedNameStruct* out);
tagEnumModelDesignerStatus decodeWriteMask(const char* text, unsigned int* out);
tagEnumModelDesignerStatus decodeEventNotifier(const char* text, unsigned char* out);
tagEnumModelDesignerStatus decodeValueRank(const char* text, int* out);
tagEnumModelDesignerStatus decodeDuration(const char* text, double* out);
tagEnumModelDesignerStatus decodeAccessLevel(const char* text, unsigned char* out);
/* An alias name of aliases (null: none) gives a copy of its NodeId,
 * otherwise the text is a NodeId text. out must be the null NodeId
 * (BadInvalidArgument); cleared on failure. */
tagEnumModelDesignerStatus decodeNodeId(const char* text, const AliasMap* aliases, NodeIdStruct* out);
// The same for an ExpandedNodeId; an alias fills its NodeId part.
tagEnumModelDesignerStatus decodeExpandedNodeId(const char* text, const AliasMap* aliases,
                                                ExpandedNodeIdStruct* out);
tagEnumModelDesignerStatus decodeExpandedNodeId(const char* text, ExpandedNodeIdStruct* out);
/* The most dimensions (and the highest ValueRank) a variable or variable
 * type of the address space keeps: one length is held per dimension. */
const unsigned int MaxArrayDimensions = 1024;
/* Comma-separated UInt32 values into a new allocator array (QxFreeMemory)
 * and its count; on failure *out is null and *count 0. An empty text, a
 * piece that is no UInt32, or more than MaxArrayDimensions dimensions (or
 * than an array may have elements, the serializer's maximum array length):
 * BadParserError. */
tagEnumModelDesignerStatus decodeArrayDimensions(const char* text, unsigned int** out, unsigned int* count);

}  // namespace UaNodeSet2Decoder
}  // namespace NodeSet2Import
}  // namespace ModelDesigner

#endif
