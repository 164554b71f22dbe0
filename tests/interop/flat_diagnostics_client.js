// node-opcua's client against a server whose diagnostics are switched and
// timed through the flat functions; one JSON object per output line.
//
//   node flat_diagnostics_client.js URL PKIDIR NODEID...
//     reads the Value and the AccessLevel of each node:
//     {"node":"...","value":...,"valueStatus":"0x........","accessLevel":N}
//   prints {"connected":true}, the lines, {"closed":true} and {"done":true},
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, openSession } = require("./client_common");

async function main(args) {
    const [url, pkiDir, ...nodes] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await openSession(client);
        if (!session) {
            return;
        }
        for (const nodeId of nodes) {
            const [value, level] = await session.read([
                { nodeId, attributeId: AttributeIds.Value },
                { nodeId, attributeId: AttributeIds.AccessLevel },
            ]);
            out({
                node: nodeId,
                value: value.value && value.value.value !== undefined ? value.value.value : null,
                valueStatus: hex(value.statusCode),
                accessLevel: level.value && level.value.value !== undefined ? level.value.value : null,
            });
        }
        await session.close();
        out({ closed: true });
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
