/* The public address space root: one per process, kept in its singleton
 * cell while the library is loaded. */
#ifndef VELQUIN_SERVER_ADDRESSSPACEROOT_H_
#define VELQUIN_SERVER_ADDRESSSPACEROOT_H_

#include <string>
#include <vector>

#include "../common.h"
#include <ostrikua/types.h>
#include "../values/bytestring.h"
#include "../velquinbase.h"

namespace Velquin {

class INodeId;

namespace Server {

class BaseNode;
namespace NodeSet2Import {
class ImportUANodeDescription;
}  // namespace NodeSet2Import

class OSTRIK_EXPORT AddressSpaceRoot : public Base {
public:
    // The twin of the core root; null takes the core's root singleton.
    explicit AddressSpaceRoot(void* handle);
    ~AddressSpaceRoot() override;

    /* The root from its cell, made through the Creator in force when empty;
     * empty when the library is not loaded or the Creator made none. */
    static ObjectPointer<AddressSpaceRoot> instance();
    /* BadInvalidState (0x80AF0000) when not loaded; Good when the root
     * exists or was made; 0x80020000 when the Creator made none. */
    static tagEnumStatusCode create();
    // Empties the cell and releases the root; 0x80AF0000 when not loaded or empty.
    static tagEnumStatusCode destroy();

    // The application's hook for its localized texts; does nothing.
    virtual void defineTranslations();
    /* Before a GeneralModelChangeEvent goes out: the changed nodes, null for
     * one that has left the address space. Does nothing. */
    virtual void onIncrementNodeVersion(const std::vector<BaseNode*>& nodes);
    // A check of the address space failed at nodeId; does nothing.
    virtual void onValidateError(const INodeId* nodeId, unsigned short kind, const std::string& text);
    /* An error of a NodeSet2 import: the file and line where it was found
     * ("" and 0 when the import knows none). Does nothing. */
    virtual void onImportNodesError(const std::string& fileName, int line, tagEnumTraceLevel level,
                                    tagEnumModelDesignerStatus status, const std::string& message);
    /* The import met a node that exists already: the existing node's twin
     * (empty when it has none), a view of the new node for its node class
     * (null for a node class without one) and the new node's extension
     * text. The answer goes to the import unchanged; this one answers 13. */
    virtual unsigned int onImportDuplicateNode(ObjectPointer<BaseNode> existingNode,
                                               const NodeSet2Import::ImportUANodeDescription* description,
                                               const ByteString& extension);

    /* Before an import: starts the error report and registers the error
     * and duplicate-node callbacks that reach the two operations above;
     * when either registration fails both are unregistered and its status
     * answered. After the import uninitializeImport unregisters both and
     * ends the report. */
    tagEnumStatusCode initializeImport();
    tagEnumStatusCode uninitializeImport();
};

}  // namespace Server
}  // namespace Velquin

#endif
