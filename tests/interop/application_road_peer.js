// node-opcua's client as a black box against a server that an application
// runs through Velquin::Application; one JSON object per line.
//
//   node application_road_peer.js URL PKIDIR
//     in one anonymous session: reads i=2258 (CurrentTime), then monitors
//     it in a subscription until one data change has come (5 s at most),
//     deletes the subscription and closes the session
//   prints {"connected":true}, {"read":{...}}, {"changes":N},
//   {"deleted":true}, then {"done":true} or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, ClientMonitoredItem, DataType, TimestampsToReturn } = require("node-opcua");
const { runAlone, out, hex, statusOf, makeClient, connectAndRun, startSubscription } = require("./client_common");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main(args) {
    const [url, pkiDir] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        try {
            const v = await session.read({ nodeId: "i=2258", attributeId: AttributeIds.Value });
            out({ read: { status: hex(v.statusCode), type: DataType[v.value.dataType] } });
        } catch (err) {
            out({ read: { fault: statusOf(err) } });
        }
        const { subscription } = await startSubscription(session);
        const item = ClientMonitoredItem.create(
            subscription,
            { nodeId: "i=2258", attributeId: AttributeIds.Value },
            { samplingInterval: 100, discardOldest: true, queueSize: 1 },
            TimestampsToReturn.Both
        );
        let changes = 0;
        item.on("changed", () => {
            changes += 1;
        });
        await new Promise((resolve, reject) => {
            item.once("initialized", resolve);
            item.once("err", (message) => reject(new Error(String(message))));
        });
        const end = Date.now() + 5000;
        while (changes < 1 && Date.now() < end) await sleep(20);
        out({ changes });
        await subscription.terminate();
        out({ deleted: true });
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
