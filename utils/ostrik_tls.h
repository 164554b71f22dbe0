/* The thread-locals read on every request: the locks a thread holds, the
 * socket callback it runs, the endpoint it dispatches for.
 *
 * In a shared library every thread-local is found through a call to the
 * dynamic loader (__tls_get_addr, the general-dynamic model), about twenty
 * of them per request. These few are placed in the static TLS block instead
 * (initial-exec: one instruction to reach them). The loader keeps room in
 * that block for libraries that want it, also for one opened with dlopen
 * after start; these use a few dozen bytes of it. */
#ifndef OSTRIK_TLS_H_
#define OSTRIK_TLS_H_

#define OSTRIK_HOT_TLS __attribute__((tls_model("initial-exec")))

#endif
