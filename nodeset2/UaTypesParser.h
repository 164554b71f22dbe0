/* The value readers of the NodeSet2 import: values written in the XML
 * encoding of the OPC UA Types schema read into the core's records. For a
 * type T, parse<T> reads the element T (the reader on its start; it ends on
 * the element's end, or on its single empty tag, and the caller moves on),
 * parse<T>Type the content inside it (the reader on the first node inside;
 * it ends on the first node that is not content), and parseListOf<T> and
 * parseListOf<T>Type the same for a "ListOf<T>" of T items, into a new
 * allocator array (each element cleared, then QxFreeMemory). File namespace
 * indexes of NodeIds, ExpandedNodeIds and QualifiedNames are mapped through
 * the namespace map (missing: BadNamespaceUnknown). A failure leaves a
 * record cleared and a list empty. No logging, no locks; the members are
 * generated from data/nodeset2/valuetypes.txt, the structured content
 * readers written by hand. Hidden from applications. */
#ifndef NODESET2_UATYPESPARSER_H_
#define NODESET2_UATYPESPARSER_H_

#include "core/types/datavaluestruct.h"
#include "core/types/filterstructs.h"
#include "core/types/valuestruct.h"
#include "nodeset2/UaTypesParserGenerated.h"

namespace ModelDesigner {
namespace NodeSet2Import {
namespace UaTypesParser {

/* A value whose element names its type: the reader stands on the value
 * element ("Int32", "ListOfString", "ListOfVariant", ...); on success it
 * stands on the node after the element. Scalars and arrays of the built-in
 * types 1 to 21 and arrays of variants (24); an empty element gives the
 * type's default (an empty array for a list). DataValue, Variant,
 * DiagnosticInfo and unknown elements: BadParserError. ExtensionObjects as
 * parseExtensionObject and parseListOfExtensionObject read them. Variants
 * nest at most the
 * serializer's maximum recursion depth (BadParserError beyond). The value
 * is cleared on every failure. */
Status parseVariantType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct* value);
/* "ExtensionObject": the body of the structure its TypeId (the XML encoding
 * id) names, as a scalar of the structure's data type; an empty element
 * leaves the value empty. The reader ends on the element's end. */
Status parseExtensionObject(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct* value);
/* "ListOfExtensionObject" whose items all carry one TypeId, as an array;
 * value must be empty (BadInvalidArgument). */
Status parseListOfExtensionObject(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct* value);
/* The operands of a ContentFilterElement: ExtensionObject items whose
 * TypeId (namespace 0, else BadParserError) is an operand's XML encoding id
 * (593 element, 596 literal, 599 attribute, 602 simple attribute; another
 * BadDataTypeUnsupported); each operand record is held on the heap by its
 * holder (QxFilterOperandClear each, then QxFreeMemory the array). */
Status parseListOfFilterOperandType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap,
                                    FilterOperandStruct** array, unsigned int* count);
// Fields "FilterOperator" and "FilterOperands"; a failure clears the record.
Status parseContentFilterElementType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap,
                                     ContentFilterElementStruct* out);
Status parseContentFilterElement(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap,
                                 ContentFilterElementStruct* out);
Status parseListOfContentFilterElementType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap,
                                           ContentFilterElementStruct** array, unsigned int* count);
Status parseListOfContentFilterElement(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap,
                                       ContentFilterElementStruct** array, unsigned int* count);
/* Fields "Value" (a Variant: the value element directly inside), "StatusCode",
 * "SourceTimestamp", "SourcePicoseconds", "ServerTimestamp",
 * "ServerPicoseconds"; a failure clears the record. A DataValue is no
 * node's value (the Variant reader refuses it); these read it where a
 * caller expects one. */
Status parseDataValueType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, DataValueStruct* out);
Status parseDataValue(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, DataValueStruct* out);
Status parseListOfDataValueType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, DataValueStruct** array,
                                unsigned int* count);
Status parseListOfDataValue(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, DataValueStruct** array,
                            unsigned int* count);
// "Variant" holding the value element; the reader ends on its end element.
Status parseVariant(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct* value);
/* "Variant" items (an empty item is an empty value) into a new allocator
 * array of values (each cleared, then QxFreeMemory). */
Status parseListOfVariantType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct** array,
                              unsigned int* count);
Status parseListOfVariant(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct** array,
                          unsigned int* count);

}  // namespace UaTypesParser
}  // namespace NodeSet2Import
}  // namespace ModelDesigner

#endif
