// node-opcua's client as a black box against a server whose Read and Write
// calls are served by the object interface's default transactions and
// variables; one JSON object per line.
//
//   node velquin_values_peer.js URL PKIDIR
//     in one anonymous session: reads ns=1;i=6001 with each TimestampsToReturn
//     and maxAge 0, then with a large maxAge; writes the read-only
//     ns=1;i=6002; writes three items at once (a good one, an unknown node,
//     a range "1:2" of the array ns=1;i=6003) and reads both back
//   prints {"connected":true}, the lines, then {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, DataType, ReadRequest, TimestampsToReturn, VariantArrayType } = require("node-opcua");
const { runAlone, out, hex, statusOf, makeClient, connectAndRun } = require("./client_common");

// One Read call with the TimestampsToReturn and maxAge given (session.read asks for Both).
function readWith(session, nodeId, timestampsToReturn, maxAge) {
    const request = new ReadRequest({
        maxAge,
        timestampsToReturn,
        nodesToRead: [{ nodeId, attributeId: AttributeIds.Value }],
    });
    return new Promise((resolve, reject) =>
        session.performMessageTransaction(request, (err, response) => (err ? reject(err) : resolve(response.results[0])))
    );
}

function described(dv) {
    return {
        status: hex(dv.statusCode),
        value: dv.value.value,
        source: dv.sourceTimestamp ? dv.sourceTimestamp.getUTCFullYear() : null,
        server: dv.serverTimestamp ? dv.serverTimestamp.getUTCFullYear() : null,
    };
}

async function main(args) {
    const [url, pkiDir] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        out({ session: "created" });
        const counter = "ns=1;i=6001";
        try {
            out({ stored: described(await readWith(session, counter, TimestampsToReturn.Both, 1e12)) });
            for (const [name, mode] of [
                ["source", TimestampsToReturn.Source],
                ["server", TimestampsToReturn.Server],
                ["both", TimestampsToReturn.Both],
                ["neither", TimestampsToReturn.Neither],
            ]) {
                out({ [name]: described(await readWith(session, counter, mode, 0)) });
            }
        } catch (err) {
            out({ readFault: statusOf(err) });
        }
        const int32 = (value) => ({ value: { dataType: DataType.Int32, value } });
        out({ readOnly: hex(await session.write({ nodeId: "ns=1;i=6002", attributeId: AttributeIds.Value, value: int32(5) })) });
        const results = await session.write([
            { nodeId: counter, attributeId: AttributeIds.Value, value: int32(7) },
            { nodeId: "ns=1;i=6999", attributeId: AttributeIds.Value, value: int32(8) },
            {
                nodeId: "ns=1;i=6003",
                attributeId: AttributeIds.Value,
                indexRange: "1:2",
                value: { value: { dataType: DataType.Int32, arrayType: VariantArrayType.Array, value: new Int32Array([20, 30]) } },
            },
        ]);
        out({ written: results.map(hex) });
        const back = await session.read([
            { nodeId: counter, attributeId: AttributeIds.Value },
            { nodeId: "ns=1;i=6003", attributeId: AttributeIds.Value },
        ]);
        out({ counter: back[0].value.value, array: Array.from(back[1].value.value || []) });
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
