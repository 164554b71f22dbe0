/* The import's side of the node descriptions (api/server/importdescriptions.h):
 * making the view of a parsed record and the common work of a
 * duplicate-node callback. */
#ifndef VELQUIN_SERVER_NODESET2_IMPORTUADESCRIPTIONS_H_
#define VELQUIN_SERVER_NODESET2_IMPORTUADESCRIPTIONS_H_

#include <functional>

#include "api/server/importdescriptions.h"
#include "ostrik_export.h"

class ByteStringStruct;

namespace Velquin {
class ByteString;
namespace Server {
class BaseNode;
namespace NodeSet2Import {

/* A new view of the class for nodeClass bound to parserContext; null for a
 * node class without one. The caller deletes it. */
OSTRIK_EXPORT ImportUANodeDescription* makeImportDescription(unsigned int nodeClass, void* parserContext);

/* The common work of a duplicate-node callback: the existing core node's
 * public object, the description fitting the parsed record's node class
 * (null for none) and the element's XML text are handed to decide, whose
 * answer is returned; without a decision maker, or when it throws (logged
 * under upcall's name), the answer is fallback. Description and public node
 * are released afterwards. */
using DuplicateDecision = std::function<unsigned int(ObjectPointer<BaseNode>, const ImportUANodeDescription*,
                                                     const ByteString&)>;
unsigned int decideDuplicateNode(const char* upcall, void* existingCoreNode, void* parsedRecord,
                                 ByteStringStruct* xmlElement, unsigned int fallback, const DuplicateDecision& decide);

}  // namespace NodeSet2Import
}  // namespace Server
}  // namespace Velquin

#endif
