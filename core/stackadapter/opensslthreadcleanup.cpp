/*
 * Releases the calling thread's OpenSSL state by forwarding directly to OPENSSL_thread_stop.
 */
#include "opensslthreadcleanup.h"

#include <openssl/crypto.h>

void QxOpenSSLThreadCleanup() { OPENSSL_thread_stop(); }
