// Required before node-opcua by the Node.js processes the tests start most
// (the peer servers and the peer driver). node-opcua's secure channel, as it
// loads on Node 20 and 21, makes a 4096-bit RSA key (about a CPU second, at
// times several) to find out whether Node still decrypts RSA PKCS#1 v1.5, and
// only prints a warning when it does not. These processes run with the revert
// that keeps it (--security-revert=CVE-2023-46809), and the Basic128Rsa15
// cases would fail without it, so the probe is replaced by one that does
// nothing. Nothing else of the package changes; should its file move, the
// probe simply runs.
"use strict";
try {
    require("node-opcua-secure-channel/dist/source/verify_pcks1.js").testRSAPKCS1V15_EncryptDecrypt = async () => {};
} catch (_err) {
    // another layout of the package: its probe runs as before
}
