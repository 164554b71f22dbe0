// node-opcua's client as a black box against a server whose Read, Write and
// Call requests an application serves through the flat functions alone;
// one JSON object per output line.
//
//   node flat_transactions_peer.js URL PKIDIR NS [SESSIONTIMEOUT]
//     in one anonymous session: a Read of Demo.Int32, Demo.Double and
//     Demo.String; a Write of 4242 to Demo.Int32 and its read back; a Write
//     to the read-only Demo.Double; Demo.Add with 2.5 and 4; a Read of
//     Demo.Slow with a timeout hint of 600 ms that the application answers
//     only after the hint has run out; then Demo.Int32 read again; then a
//     Read of Demo.Held, which the application serves for three session
//     timeouts (SESSIONTIMEOUT ms, asked for at CreateSession), and one more
//     Read of Demo.Int32 in the same session
//   prints {"connected":true}, the lines, then {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, DataType, ReadRequest, TimestampsToReturn } = require("node-opcua");
const { ClientSecureChannelLayer } = require("node-opcua-secure-channel");
const { runAlone, out, hex, statusOf, makeClient, connectAndRun } = require("./client_common");

const value = (v) => ({ nodeId: v, attributeId: AttributeIds.Value });

// A Read sent as it is, with its own timeout hint (the client's floor lowered for it alone).
async function readWithHint(session, nodeId, hint) {
    const floor = ClientSecureChannelLayer.minTransactionTimeout;
    ClientSecureChannelLayer.minTransactionTimeout = hint;
    const request = new ReadRequest({
        maxAge: 0,
        timestampsToReturn: TimestampsToReturn.Both,
        nodesToRead: [value(nodeId)],
        requestHeader: { timeoutHint: hint },
    });
    try {
        const response = await new Promise((resolve, reject) =>
            session.performMessageTransaction(request, (err, r) => (err ? reject(err) : resolve(r)))
        );
        return { answered: true, status: hex(response.results[0].statusCode) };
    } catch (err) {
        return { answered: false, status: statusOf(err), message: String(err && err.message) };
    } finally {
        ClientSecureChannelLayer.minTransactionTimeout = floor;
    }
}

async function main(args) {
    const [url, pkiDir, nsText, timeoutText] = args;
    const ns = "ns=" + (nsText || "2") + ";s=";
    const sessionTimeout = Number(timeoutText || "10000");
    const client = await makeClient("None", "None", pkiDir, { requestedSessionTimeout: sessionTimeout });
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        out({ session: "created", sessionTimeout: session.timeout });
        const read = await session.read(["Demo.Int32", "Demo.Double", "Demo.String"].map((id) => value(ns + id)));
        out({
            read: read.map((v) => hex(v.statusCode)),
            values: read.map((v) => v.value.value),
            types: read.map((v) => DataType[v.value.dataType]),
            sourceStamped: read.map((v) => v.sourceTimestamp instanceof Date),
        });
        const written = await session.write({
            nodeId: ns + "Demo.Int32",
            attributeId: AttributeIds.Value,
            value: { value: { dataType: DataType.Int32, value: 4242 } },
        });
        const back = await session.read(value(ns + "Demo.Int32"));
        out({ write: hex(written), readBack: back.value.value });
        const refused = await session.write({
            nodeId: ns + "Demo.Double",
            attributeId: AttributeIds.Value,
            value: { value: { dataType: DataType.Double, value: 1 } },
        });
        out({ readOnlyWrite: hex(refused) });
        const d = (v) => ({ dataType: DataType.Double, value: v });
        const [sum] = await session.call([
            { objectId: ns + "Demo", methodId: ns + "Demo.Add", inputArguments: [d(2.5), d(4)] },
        ]);
        out({
            call: hex(sum.statusCode),
            outputs: (sum.outputArguments || []).map((a) => a.value),
            inputResults: (sum.inputArgumentResults || []).map(hex),
        });
        out({ slow: await readWithHint(session, ns + "Demo.Slow", 600) });
        const after = await session.read(value(ns + "Demo.Int32"));
        out({ after: hex(after.statusCode), afterValue: after.value.value });
        let held;
        try {
            held = await session.read(value(ns + "Demo.Held"));
        } catch (err) {
            out({ held: statusOf(err), message: String(err && err.message) });
            throw err;
        }
        const afterHeld = await session.read(value(ns + "Demo.Int32"));
        out({ held: hex(held.statusCode), heldValue: held.value.value, afterHeld: hex(afterHeld.statusCode) });
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
