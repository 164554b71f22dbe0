/* The public face of the server's diagnostics singleton: switches the
 * periodic update of the standard diagnostics nodes, sets its period and
 * decides whether clients may switch it themselves by writing EnabledFlag
 * (ns=0;i=2294) or the library's UpdateInterval variable.
 *
 * There is one handle per process, kept in the object interface's
 * diagnostics cell from construction (or the first instance()) to
 * unloadPellux; a newly constructed handle takes the cell and becomes the
 * core singleton's twin, and the cell's old handle is released and let go
 * of the singleton (what else holds it then answers BadInvalidArgument and
 * its defaults). The cell is replaced without a lock: make the handle
 * before threads use it. */
#ifndef VELQUIN_SERVER_DIAGNOSTICS_H_
#define VELQUIN_SERVER_DIAGNOSTICS_H_

#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

class OSTRIK_EXPORT Diagnostics : public Base {
public:
    Diagnostics();
    // The twin of the core diagnostics; the handle is ignored, the core's singleton is taken.
    explicit Diagnostics(void* handle);
    ~Diagnostics() override;
    /* The singleton from its cell, constructed directly when empty; empty
     * when the library is not loaded. */
    static ObjectPointer<Diagnostics> instance();
    static ObjectPointer<const Diagnostics> constInstance();

    bool isEnabled() const;
    /* The same value again: Good, nothing done. Before the server starts its
     * diagnostics only the wish is kept; while they run the update starts or
     * stops and EnabledFlag shows it. */
    tagEnumStatusCode setEnabled(bool enabled);
    // Milliseconds.
    unsigned int getUpdateInterval() const;
    /* Outside the application's minimum and maximum diagnostics update
     * intervals (both allowed): BadInvalidArgument, the interval kept. */
    tagEnumStatusCode setUpdateInterval(unsigned int milliseconds);
    /* Whether clients may write UpdateInterval; kept and applied when the
     * variable is made (the server's diagnostics start). */
    tagEnumStatusCode setUpdateIntervalWritable(bool writable);
    /* Sets (true) or clears (false) CurrentWrite in the AccessLevel of
     * EnabledFlag, keeping its other bits. No address space, or no Variable
     * ns=0;i=2294: BadInternalError. */
    tagEnumStatusCode setEnabledFlagWritable(bool writable);

protected:
    // Nothing to bind: the handle has no views.
    void initMembers();
};

}  // namespace Server
}  // namespace Velquin

#endif
