/* Flat accessors of a parsed NodeSet2 record (the document reader's
 * XmlParserContext) for the import's callbacks, which receive the record as
 * an untyped handle. None changes the record. */
#ifndef MCXMLPARSERCONTEXT_H_
#define MCXMLPARSERCONTEXT_H_

#include "ModelCompiler/MCErrorReport.h"
#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C
/* The OPC UA NodeClass of the record's node element (UAObject 1, UAVariable
 * 2, UAMethod 4, UAObjectType 8, UAVariableType 16, UAReferenceType 32,
 * UADataType 64, UAView 128). A record of another kind gives 0 and
 * BadInternalError; a null record or output BadInternalError. */
OSTRIK_EXPORT tagEnumModelDesignerStatus MCXmlParserContextGetNodeClass(const void* parserContext,
                                                                        unsigned int* nodeClass);
OSTRIK_END_EXTERN_C

#endif
