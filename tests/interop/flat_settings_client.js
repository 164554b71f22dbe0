// node-opcua's client against a server whose settings were changed through
// the flat functions; one JSON object per output line.
//
//   node flat_settings_client.js URL PKIDIR
//     reads the Value of MaxBrowseContinuationPoints (i=2735) and
//     MaxQueryContinuationPoints (i=2736) of ServerCapabilities:
//     {"node":"i=2735","value":N,"dataType":"UInt16","status":"0x........"}
//   prints {"connected":true}, the lines above, {"closed":true} and
//   {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, DataType } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, openSession } = require("./client_common");

async function main(args) {
    const [url, pkiDir] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await openSession(client);
        if (!session) {
            return;
        }
        for (const node of ["i=2735", "i=2736"]) {
            const read = await session.read({ nodeId: "ns=0;" + node, attributeId: AttributeIds.Value });
            out({
                node,
                value: read.value && read.value.value !== undefined ? read.value.value : null,
                dataType: read.value ? DataType[read.value.dataType] : null,
                status: hex(read.statusCode),
            });
        }
        await session.close();
        out({ closed: true });
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
