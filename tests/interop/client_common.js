// What the node-opcua client scripts of the interop tests share: JSON lines
// out, status codes as "0x........", a hard end, and the client with its
// own certificate store.
"use strict";
const path = require("path");
const {
    OPCUAClient,
    MessageSecurityMode,
    SecurityPolicy,
    OPCUACertificateManager,
    AttributeIds,
    DataType,
} = require("node-opcua");

// Ends the process with code 2 after ms, whatever happens.
function endWithin(ms) {
    setTimeout(() => {
        console.log(JSON.stringify({ timeout: true }));
        process.exit(2);
    }, ms).unref();
}

function out(o) {
    console.log(JSON.stringify(o));
}

function hex(status) {
    return "0x" + ((status && status.value) >>> 0).toString(16).padStart(8, "0");
}

// The status code of a failure, from its message or its response header ("" when it has none).
function statusOf(err) {
    const m = /0x[0-9a-fA-F]{8}/.exec(String(err && err.message));
    if (m) {
        return m[0].toLowerCase();
    }
    if (err && err.response && err.response.responseHeader) {
        return hex(err.response.responseHeader.serviceResult);
    }
    return "";
}

// A client for POLICY and MODE whose own certificate lives in pkiDir (made when absent); extra options added.
async function makeClient(policy, mode, pkiDir, extra) {
    const certificateManager = new OPCUACertificateManager({
        rootFolder: path.resolve(pkiDir),
        automaticallyAcceptUnknownCertificate: true,
    });
    await certificateManager.initialize();
    return OPCUAClient.create(
        Object.assign(
            {
                applicationName: "ostrik-interop-client",
                applicationUri: "urn:ostrik:interop:client",
                securityPolicy: SecurityPolicy[policy],
                securityMode: MessageSecurityMode[mode],
                endpointMustExist: false,
                connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
                clientCertificateManager: certificateManager,
                requestedSessionTimeout: 10000,
            },
            extra || {}
        )
    );
}

/* In a session: Read of ServerStatus, CurrentTime and NamespaceArray; Write
 * of 4242 to the Int32 variable writable and its read back; a Write to the
 * read-only variable readOnly of the given data type. One line per step. */
async function readAndWrite(session, writable, readOnly, readOnlyType) {
    const values = await session.read(
        [2256, 2258, 2255].map((id) => ({ nodeId: "ns=0;i=" + id, attributeId: AttributeIds.Value }))
    );
    const status = values[0].value.value;
    out({
        read: values.map((v) => hex(v.statusCode)),
        serverStatusType: status && status.constructor ? status.constructor.name : DataType[values[0].value.dataType],
        currentTime: values[1].value.value instanceof Date ? values[1].value.value.toISOString() : "",
        namespaces: Array.isArray(values[2].value.value) ? values[2].value.value : [],
    });
    const written = await session.write({
        nodeId: writable,
        attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.Int32, value: 4242 } },
    });
    const back = await session.read({ nodeId: writable, attributeId: AttributeIds.Value });
    out({ write: hex(written), readBack: back.value.value, readBackStatus: hex(back.statusCode) });
    const refused = await session.write({
        nodeId: readOnly,
        attributeId: AttributeIds.Value,
        value: { value: { dataType: readOnlyType, value: 1 } },
    });
    out({ readOnlyWrite: hex(refused) });
}

/* Connects to url, prints {"connected":true}, runs action (which may answer
 * a function giving further fields for the last line, asked after the
 * disconnect), disconnects and prints {"done":true};
 * a failure prints {"error":...,"status":...} instead. Ends the process. */
async function connectAndRun(client, url, action) {
    try {
        await client.connect(url);
        out({ connected: true });
        const extra = await action();
        await client.disconnect();
        out(Object.assign({ done: true }, extra ? extra() : {}));
    } catch (err) {
        out({ error: String(err && err.message), status: statusOf(err) });
        try {
            await client.disconnect();
        } catch (e) {
            // already gone
        }
    }
    process.exit(0);
}

module.exports = { endWithin, out, hex, statusOf, makeClient, readAndWrite, connectAndRun };
