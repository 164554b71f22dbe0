/* The public address space root: one per process, kept in its singleton
 * cell while the library is loaded. */
#ifndef VELQUIN_SERVER_ADDRESSSPACEROOT_H_
#define VELQUIN_SERVER_ADDRESSSPACEROOT_H_

#include <string>
#include <vector>

#include "api/velquinbase.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"

namespace Velquin {

class INodeId;

namespace Server {

class BaseNode;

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
};

}  // namespace Server
}  // namespace Velquin

#endif
