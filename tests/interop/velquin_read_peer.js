// node-opcua's client as a black box against a server whose Read requests
// reach an application's derived ReadTransaction; one JSON object per line.
//
//   node velquin_read_peer.js URL PKIDIR
//     in one anonymous session: reads i=2258 (CurrentTime) twice, then
//     i=2256, which the application refuses as a whole, then i=2258 again
//   prints {"connected":true}, the lines, then {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, DataType } = require("node-opcua");
const { runAlone, out, hex, statusOf, makeClient, connectAndRun } = require("./client_common");

async function readOne(session, nodeId) {
    try {
        const v = await session.read({ nodeId, attributeId: AttributeIds.Value });
        return {
            status: hex(v.statusCode),
            type: DataType[v.value.dataType],
            isDate: v.value.value instanceof Date,
        };
    } catch (err) {
        return { fault: statusOf(err) };
    }
}

async function main(args) {
    const [url, pkiDir] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        out({ session: "created" });
        out({ first: await readOne(session, "i=2258") });
        out({ second: await readOne(session, "i=2258") });
        out({ refused: await readOne(session, "i=2256") });
        out({ after: await readOne(session, "i=2258") });
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
