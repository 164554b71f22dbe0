/* The certificate fixtures of the platform tests, built into this program
 * too: the test servers and the HTTPS channel test make their TLS identities
 * the same way. */
#include "../../platforms/linux/crypto_test_support.cpp"
#include "../../platforms/linux/pki_test_support.cpp"
