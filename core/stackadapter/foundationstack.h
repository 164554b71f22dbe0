/* The stack adapter: the core's side of the protocol stack. For now it is the
 * process-wide singleton that the statics create and release and that frees
 * the per-thread state of the core's threads when they end. */
#ifndef FOUNDATIONSTACK_H_
#define FOUNDATIONSTACK_H_

#include "ostrik_export.h"
#include "refcounted.h"

class OSTRIK_EXPORT FoundationStack : public Refcounted {
public:
    // Reference count 0: the first holder (m_instance) gives the first reference.
    FoundationStack();
    ~FoundationStack() override;

    // The singleton, made and installed on first use.
    static KwCmnPointer<FoundationStack> instance();

    /* Frees what the calling thread holds of OpenSSL (its error queue). Runs
     * on ending threads through QxCleanupThreadInternal. */
    virtual void cleanupThreadState();

    static KwCmnPointer<FoundationStack> m_instance;
};

/* The cleanup handler of the scheduler's and every work-item processor's
 * thread, run on the ending thread: holds a reference on the stack adapter
 * (making one when none exists) while it frees the thread's state. */
OSTRIK_EXPORT void QxCleanupThreadInternal();

#endif
