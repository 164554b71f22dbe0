/* The count of the locks of the library that the calling thread holds, and
 * the work that waits for it to fall to zero. */
#ifndef NALTO_HELDLOCKS_H_
#define NALTO_HELDLOCKS_H_

namespace NaltoUtil {

/* The locks of the library that the calling thread holds: every Sync (once,
 * however deep), every Mutex and the protocol stack's platform mutexes.
 * Work that must run under none of them, the application's trace callback
 * first of all, waits for the moment the thread lets go of its last one:
 * a callback run under a lock blocks every other thread that needs it, and
 * deadlocks when it waits for such a thread. */
namespace HeldLocks {
void acquired();
// When the count falls to zero, runs the function runWhenUnlocked left.
void released();
unsigned int count();
typedef void (*Deferred)();
/* Runs deferred once the calling thread holds no lock: at once when it holds
 * none, else when it lets go of its last. A thread keeps one such function,
 * the last given; it must not throw. */
void runWhenUnlocked(Deferred deferred);
}  // namespace HeldLocks

}  // namespace NaltoUtil

#endif
