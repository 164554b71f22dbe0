/* The parser context of the NodeSet2 import as far as the import's callbacks
 * read it: the node class of the node the reader stands on. The reading
 * itself comes with the import; until then the context is set by hand. */
#ifndef MCXMLPARSERCONTEXT_H_
#define MCXMLPARSERCONTEXT_H_

#include "ModelCompiler/MCErrorReport.h"
#include "ostrik_export.h"

// The node class is one of 1, 2, 4, ... 128 (OPC UA NodeClass), 0 when the context stands on no node.
struct MCXmlParserContext {
    unsigned int nodeClass;
};

OSTRIK_BEGIN_EXTERN_C
/* The node class of the node parserContext stands on; BadInvalidArgument
 * for a null context or output. */
OSTRIK_EXPORT tagEnumModelDesignerStatus MCXmlParserContextGetNodeClass(const void* parserContext,
                                                                        unsigned int* nodeClass);
OSTRIK_END_EXTERN_C

#endif
