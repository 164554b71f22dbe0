/* The parts of a NodeSet2 document that are neither nodes nor values: the
 * namespace and server URI tables, the alias table, the Models and
 * Extensions lists (kept as XML text), a node's References, its localized
 * texts (DisplayName, Description, InverseName) and NodeId elements.
 *
 * Every operation starts with the reader on the element's start and, on
 * success, leaves it on the element's end (or on the element's single empty
 * tag); the caller moves on. Element names are the caller's, compared in the
 * node set schema's namespace. A failure leaves the output empty (tables
 * and lists emptied, records cleared) and may set *errorText; the caller
 * reports it with the element's line. No logging, no locks.
 * Hidden from applications. */
#ifndef NODESET2_UANODESET2PARSER_H_
#define NODESET2_UANODESET2PARSER_H_

#include <libxml/xmlreader.h>

#include <string>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "core/types/bytestringstruct.h"
#include "core/types/localizedtextstruct.h"
#include "nodeset2/UaNodeSet2Decoder.h"

namespace ModelDesigner {
namespace NodeSet2Import {
namespace UaNodeSet2Parser {

/* "Uri" children in order; an empty "Uri" adds nothing. uris must be
 * empty (BadInvalidState, emptied). More URIs than a 16-bit namespace index
 * can address: BadParserError. */
tagEnumModelDesignerStatus parseUriTable(xmlTextReaderPtr reader, const char* elementName,
                                         std::vector<std::string>* uris, std::string* errorText);
/* "Alias" children into aliases, NodeIds as written (not mapped). A name
 * given twice: BadInvalidState. Every failure empties the whole table. */
tagEnumModelDesignerStatus parseAliasTable(xmlTextReaderPtr reader, const char* elementName,
                                           const NamespaceMap& namespaceMap, AliasMap* aliases, std::string* errorText);
// One "Alias"; its text must be a NodeId text (an alias cannot name an alias).
tagEnumModelDesignerStatus parseNodeIdAlias(xmlTextReaderPtr reader, std::string* aliasName,
                                            const NamespaceMap& namespaceMap, NodeIdStruct* nodeId,
                                            std::string* errorText);
/* "Model" children: each entry the whole element as XML (an empty-tag
 * Model too, so its ModelUri, Version and PublicationDate survive). The
 * array comes from the allocator: QxByteStringClear each entry, then
 * QxFreeMemory. */
tagEnumModelDesignerStatus parseModels(xmlTextReaderPtr reader, const char* elementName, ByteStringStruct** models,
                                       unsigned int* count, std::string* errorText);
tagEnumModelDesignerStatus parseModel(xmlTextReaderPtr reader, ByteStringStruct* model, std::string* errorText);
// "Extension" children: each entry the element's content only.
tagEnumModelDesignerStatus parseExtensions(xmlTextReaderPtr reader, const char* elementName,
                                           ByteStringStruct** extensions, unsigned int* count,
                                           std::string* errorText);
tagEnumModelDesignerStatus parseExtension(xmlTextReaderPtr reader, ByteStringStruct* extension,
                                          std::string* errorText);
/* "Reference" children, each a new allocator record (ReferenceStruct_Clear,
 * then QxFreeMemory) appended to references; namespace indexes mapped. Any
 * failure releases every record of the vector, earlier ones included. */
tagEnumModelDesignerStatus parseListOfReferences(xmlTextReaderPtr reader, const char* elementName,
                                                 const NamespaceMap& namespaceMap, const AliasMap& aliases,
                                                 std::vector<ReferenceStruct*>* references, std::string* errorText);
/* One reference: "ReferenceType" (required), "IsForward" (default true),
 * the target as the text (empty: the null ExpandedNodeId). */
tagEnumModelDesignerStatus parseReference(xmlTextReaderPtr reader, const char* elementName,
                                          const NamespaceMap& namespaceMap, const AliasMap& aliases,
                                          ReferenceStruct* reference, std::string* errorText);
/* Adds (or replaces) the translation of the element's "Locale" (empty
 * without one); a failure clears the whole text, earlier translations
 * included. */
tagEnumModelDesignerStatus parseLocalizedText(xmlTextReaderPtr reader, const char* elementName,
                                              LocalizedTextStruct* text, std::string* errorText);
// "Text" children, each one translation; structure translations ("Field") are not supported.
tagEnumModelDesignerStatus parseTranslationType(xmlTextReaderPtr reader, const char* elementName,
                                                LocalizedTextStruct* text, std::string* errorText);
/* A NodeId text or an alias name (aliases null: none), mapped. nodeId must
 * be the null NodeId; an empty element leaves it so. */
tagEnumModelDesignerStatus parseNodeId(xmlTextReaderPtr reader, const char* elementName, const AliasMap* aliases,
                                       const NamespaceMap& namespaceMap, NodeIdStruct* nodeId, std::string* errorText);
tagEnumModelDesignerStatus parseNodeId(xmlTextReaderPtr reader, const char* elementName,
                                       const NamespaceMap& namespaceMap, NodeIdStruct* nodeId, std::string* errorText);

}  // namespace UaNodeSet2Parser
}  // namespace NodeSet2Import
}  // namespace ModelDesigner

#endif
