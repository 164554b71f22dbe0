// node-opcua's client as a black box against a server whose application
// revises each session's timeout in onCreateSession and answers Read from a
// worker thread 200 ms after the call arrived; one JSON object per line.
//
//   node velquin_late_read_peer.js URL PKIDIR
//     one anonymous session: its revised timeout, a Read of two values and
//     how long the answer took, close
//   prints {"connected":true}, the lines, then {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun } = require("./client_common");

async function main(args) {
    const [url, pkiDir] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        out({ session: "created", revisedTimeout: session.timeout });
        const started = Date.now();
        const values = await session.read([
            { nodeId: "i=2258", attributeId: AttributeIds.Value },
            { nodeId: "i=2256", attributeId: AttributeIds.Value },
        ]);
        const elapsed = Date.now() - started;
        out({
            read: values.map((v) => hex(v.statusCode)),
            values: values.map((v) => v.value.value),
            late: elapsed >= 190,
        });
        await session.close();
        out({ closed: true });
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
