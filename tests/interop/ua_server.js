// node-opcua's server as a black box on a free loopback port, for our client
// channel to connect to.
//
//   node [--security-revert=CVE-2023-46809] ua_server.js PKI_DIR
//
// Offers None and, in Sign and SignAndEncrypt, Basic128Rsa15, Basic256 and
// Basic256Sha256 (the two older policies listed explicitly; Node refuses the
// RSA PKCS#1 v1.5 decryption of Basic128Rsa15 without the flag above). Its
// certificate store lives in PKI_DIR and accepts unknown client
// certificates. Prints one JSON line once it listens:
//   {"port":N,"endpointUrl":"opc.tcp://127.0.0.1:N"}
// and runs until it is stopped (SIGTERM or SIGINT) or 300 s have passed.
"use strict";
const net = require("net");
const path = require("path");
const {
    OPCUAServer,
    OPCUACertificateManager,
    SecurityPolicy,
    MessageSecurityMode,
} = require("node-opcua");

const pkiDir = process.argv[2];
if (!pkiDir) {
    console.error("usage: ua_server.js PKI_DIR");
    process.exit(64);
}

setTimeout(() => {
    console.log(JSON.stringify({ timeout: true }));
    process.exit(2);
}, 300000).unref();

function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.once("error", reject);
        probe.listen(0, "127.0.0.1", () => {
            const port = probe.address().port;
            probe.close(() => resolve(port));
        });
    });
}

async function main() {
    const port = await freePort();
    const serverCertificateManager = new OPCUACertificateManager({
        rootFolder: path.join(pkiDir, "server"),
        automaticallyAcceptUnknownCertificate: true,
    });
    const server = new OPCUAServer({
        port,
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        serverCertificateManager,
        securityPolicies: [
            SecurityPolicy.None,
            SecurityPolicy.Basic128Rsa15,
            SecurityPolicy.Basic256,
            SecurityPolicy.Basic256Sha256,
        ],
        securityModes: [MessageSecurityMode.None, MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt],
        allowAnonymous: true,
        serverInfo: { applicationUri: "urn:ostrik:interop:node-server", productUri: "urn:ostrik:interop" },
    });
    await server.start();
    console.log(JSON.stringify({ port, endpointUrl: "opc.tcp://127.0.0.1:" + port }));
    const stop = () => server.shutdown(0).then(() => process.exit(0), () => process.exit(1));
    process.on("SIGTERM", stop);
    process.on("SIGINT", stop);
}

main().catch((err) => {
    console.log(JSON.stringify({ error: String((err && err.message) || err) }));
    process.exit(1);
});
