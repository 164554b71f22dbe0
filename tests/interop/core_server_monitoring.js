// node-opcua's client against the example server: monitored items.
// One JSON object per output line.
//
//   node core_server_monitoring.js URL POLICY MODE PKIDIR NAMESPACE
//
// A subscription (100 ms) with an item on the server's CurrentTime
// (i=2258), whose data changes are timed for 3.5 s, and one on the Demo
// namespace's writable Int32, written 1 to 5; DeleteMonitoredItems of the
// Int32 item, DeleteSubscriptions of the subscription and an unknown id,
// CloseSession. Prints {"connected":true}, one line per step, then
// {"done":true} or {"error":...,"status":...}.
"use strict";
const {
    ClientSubscription,
    ClientMonitoredItem,
    AttributeIds,
    DataType,
    TimestampsToReturn,
} = require("node-opcua");
const { endWithin, out, hex, statusOf, makeClient, connectAndRun } = require("./client_common");

endWithin(40000);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A monitored item of the subscription, once the server has created it.
async function monitor(subscription, nodeId) {
    const item = ClientMonitoredItem.create(
        subscription,
        { nodeId, attributeId: AttributeIds.Value },
        { samplingInterval: 100, discardOldest: true, queueSize: 10 },
        TimestampsToReturn.Both
    );
    await new Promise((resolve, reject) => {
        item.once("initialized", resolve);
        item.once("err", (message) => reject(new Error(String(message))));
    });
    return item;
}

async function run(ns, client) {
    const session = await client.createSession();
    out({ session: "created" });

    const subscription = ClientSubscription.create(session, {
        requestedPublishingInterval: 100,
        requestedLifetimeCount: 100,
        requestedMaxKeepAliveCount: 10,
        maxNotificationsPerPublish: 0,
        publishingEnabled: true,
        priority: 1,
    });
    const id = await new Promise((resolve, reject) => {
        subscription.once("started", resolve);
        subscription.once("internal_error", reject);
    });
    out({ subscription: id });

    const times = [];
    const clock = await monitor(subscription, "i=2258");
    clock.on("changed", () => times.push(Date.now()));
    out({ clockItem: clock.monitoredItemId });
    await sleep(3500);
    clock.removeAllListeners("changed");
    const gaps = [];
    for (let i = 1; i < times.length; ++i) gaps.push(times[i] - times[i - 1]);
    out({ clock: { count: times.length, gaps } });

    const values = [];
    const int32 = await monitor(subscription, "ns=" + ns + ";s=Demo.Int32");
    int32.on("changed", (dataValue) => values.push(dataValue.value.value));
    await sleep(500);
    const written = [];
    for (let v = 1; v <= 5; ++v) {
        const status = await session.write({
            nodeId: "ns=" + ns + ";s=Demo.Int32",
            attributeId: AttributeIds.Value,
            value: { value: { dataType: DataType.Int32, value: v } },
        });
        written.push(hex(status));
        await sleep(400);
    }
    out({ written, values });

    await int32.terminate();
    out({ itemDeleted: true });

    const deleted = await session.deleteSubscriptions({ subscriptionIds: [id, 4242424] });
    out({ deleteSubscriptions: deleted.results.map(hex) });

    await session.close(true);
    out({ closed: true });
}

async function main() {
    const [url, policy, mode, pkiDir, ns] = process.argv.slice(2);
    const client = await makeClient(policy, mode, pkiDir);
    await connectAndRun(client, url, () => run(ns, client));
}

main().catch((err) => {
    out({ error: String(err && err.message), status: statusOf(err) });
    process.exit(1);
});
