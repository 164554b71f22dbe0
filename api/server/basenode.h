/* The twin of a core address-space node, as far as the object interface has
 * it yet: the handle constructor and the node's extension texts (the
 * "Extension" elements of its NodeSet2 description, kept by the twin). */
#ifndef VELQUIN_SERVER_BASENODE_H_
#define VELQUIN_SERVER_BASENODE_H_

#include <vector>

#include "../values/bytestring.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

class OSTRIK_EXPORT BaseNode : public Base {
public:
    // The twin of the core node handle.
    explicit BaseNode(void* handle);
    ~BaseNode() override;

    // Copies the node's extension texts, in the order they were added, into extensions.
    void getExtensions(std::vector<ByteString>& extensions) const;
    void addExtension(const ByteString& extension);

private:
    std::vector<ByteString> m_extensions;
};

}  // namespace Server
}  // namespace Velquin

#endif
