/* The public face of the server's diagnostics singleton. */
#ifndef VELQUIN_SERVER_DIAGNOSTICS_H_
#define VELQUIN_SERVER_DIAGNOSTICS_H_

#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

class OSTRIK_EXPORT Diagnostics : public Base {
public:
    // The twin of the core diagnostics; the handle is ignored, the core's singleton is taken.
    explicit Diagnostics(void* handle);
    ~Diagnostics() override;
    /* The singleton from its cell, constructed directly when empty; empty
     * when the library is not loaded. */
    static ObjectPointer<Diagnostics> instance();
};

}  // namespace Server
}  // namespace Velquin

#endif
