/* Frees the calling thread's OpenSSL state, its error queue among it. Every
 * thread of the core that may have used OpenSSL calls it (through the stack
 * adapter's thread clean-up) before it ends. Safe on any thread at any time:
 * a thread without OpenSSL state has nothing to free, and OpenSSL's global
 * state is left alone, so OpenSSL stays usable in the process. */
#ifndef OPENSSLTHREADCLEANUP_H_
#define OPENSSLTHREADCLEANUP_H_

void QxOpenSSLThreadCleanup();

#endif
