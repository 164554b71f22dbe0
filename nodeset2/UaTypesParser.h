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

#include "nodeset2/UaTypesParserGenerated.h"

#endif
