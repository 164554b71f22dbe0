// node-opcua's client against the example server: monitored items.
// One JSON object per output line.
//
//   node core_server_monitoring.js URL POLICY MODE PKIDIR NAMESPACE ACTIONS
//
// A subscription (100 ms), then the comma separated ACTIONS in order:
//   clock     an item on the server's CurrentTime (i=2258) whose data
//             changes are timed for 3.5 s: {"clock":{"count","gaps"}}
//   changes   an item on CurrentTime until two data changes have come
//             (5 s at most): {"changes":N}
//   int32     an item on the Demo namespace's writable Int32, written 1 to
//             5, then DeleteMonitoredItems of it: {"written","values"},
//             {"itemDeleted":true}
//   modify    ModifyMonitoredItems of an item on Demo.Double to sampling
//             250 ms and queue 4, then to sampling -1 (the publishing
//             interval): {"modified":[{"status","sampling","queue"},...]}
//   modes     SetMonitoringMode Disabled then Reporting of the Demo.Double
//             item and of one on the Int32, written 77 while disabled:
//             {"modes":{...}}
//   triggering  a Sampling item on Demo.Double linked to a Reporting one on
//             the Int32 with SetTriggering; the Int32 written while linked
//             and after the link is removed: {"triggering":{...}}
//   getItems  two items on the Demo Int32 and Double, then the Server
//             object's GetMonitoredItems for the subscription and for an
//             unknown one: {"getItems":{...}}
// then DeleteSubscriptions of the subscription and an unknown id, and
// CloseSession. Prints {"connected":true}, one line per step, then
// {"done":true} or {"error":...,"status":...}.
"use strict";
const {
    ClientMonitoredItem,
    AttributeIds,
    DataType,
    MonitoringMode,
    TimestampsToReturn,
} = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, startSubscription } = require("./client_common");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A monitored item of the subscription, once the server has created it.
async function monitor(subscription, nodeId, queueSize) {
    const item = ClientMonitoredItem.create(
        subscription,
        { nodeId, attributeId: AttributeIds.Value },
        { samplingInterval: 100, discardOldest: true, queueSize: queueSize || 10 },
        TimestampsToReturn.Both
    );
    await new Promise((resolve, reject) => {
        item.once("initialized", resolve);
        item.once("err", (message) => reject(new Error(String(message))));
    });
    return item;
}

// Counts the data changes of an item; counter.values holds their values.
function counting(item) {
    const counter = { count: 0, values: [] };
    item.on("changed", (dataValue) => {
        counter.count += 1;
        counter.values.push(dataValue.value.value);
    });
    return counter;
}

// Resolves once the counter has reached n data changes or ms have passed.
async function waitFor(counter, n, ms) {
    const end = Date.now() + ms;
    while (counter.count < n && Date.now() < end) await sleep(20);
}

async function writeInt32(session, ns, value) {
    return hex(
        await session.write({
            nodeId: "ns=" + ns + ";s=Demo.Int32",
            attributeId: AttributeIds.Value,
            value: { value: { dataType: DataType.Int32, value } },
        })
    );
}

const actions = {
    async getItems(session, subscription, ns) {
        const int32 = await monitor(subscription, "ns=" + ns + ";s=Demo.Int32", 1);
        const double = await monitor(subscription, "ns=" + ns + ";s=Demo.Double", 1);
        const call = (id) =>
            session.call({
                objectId: "ns=0;i=2253",
                methodId: "ns=0;i=11492",
                inputArguments: [{ dataType: DataType.UInt32, value: id }],
            });
        const known = await call(subscription.subscriptionId);
        const unknown = await call(4242424);
        const outputs = (known.outputArguments || []).map((v) => (v.value ? Array.from(v.value) : null));
        out({
            getItems: {
                status: hex(known.statusCode),
                serverHandles: outputs[0] || null,
                clientHandles: outputs[1] || null,
                expectedServer: [int32.monitoredItemId, double.monitoredItemId].sort((a, b) => a - b),
                expectedClient: [int32.monitoringParameters.clientHandle, double.monitoringParameters.clientHandle],
                unknown: hex(unknown.statusCode),
            },
        });
        await double.terminate();
        await int32.terminate();
    },
    async clock(session, subscription) {
        const times = [];
        const clock = await monitor(subscription, "i=2258");
        clock.on("changed", () => times.push(Date.now()));
        out({ clockItem: clock.monitoredItemId });
        await sleep(3500);
        clock.removeAllListeners("changed");
        const gaps = [];
        for (let i = 1; i < times.length; ++i) gaps.push(times[i] - times[i - 1]);
        out({ clock: { count: times.length, gaps } });
    },

    async changes(session, subscription) {
        const counter = counting(await monitor(subscription, "i=2258"));
        await waitFor(counter, 2, 5000);
        out({ changes: counter.count });
    },

    async int32(session, subscription, ns) {
        const int32 = await monitor(subscription, "ns=" + ns + ";s=Demo.Int32");
        const counter = counting(int32);
        // The first value, then each written one, came before the next write (a busy machine may be slow).
        await waitFor(counter, 1, 20000);
        const written = [];
        for (let v = 1; v <= 5; ++v) {
            written.push(await writeInt32(session, ns, v));
            await waitFor(counter, v + 1, 20000);
        }
        out({ written, values: counter.values });
        await int32.terminate();
        out({ itemDeleted: true });
    },

    async modify(session, subscription, ns) {
        const item = await monitor(subscription, "ns=" + ns + ";s=Demo.Double", 1);
        const modified = [];
        for (const parameters of [
            { samplingInterval: 250, queueSize: 4, discardOldest: true },
            { samplingInterval: -1, queueSize: 2, discardOldest: true },
        ]) {
            const result = await item.modify(parameters);
            modified.push({
                status: hex(result.statusCode),
                sampling: result.revisedSamplingInterval,
                queue: result.revisedQueueSize,
            });
        }
        out({ modified });
        await item.terminate();
    },

    async modes(session, subscription, ns) {
        const double = await monitor(subscription, "ns=" + ns + ";s=Demo.Double", 1);
        const doubles = counting(double);
        const int32 = await monitor(subscription, "ns=" + ns + ";s=Demo.Int32", 1);
        const int32s = counting(int32);
        await waitFor(int32s, 1, 2000);
        await sleep(600);
        const before = doubles.count;
        const disabled = [hex(await double.setMonitoringMode(MonitoringMode.Disabled))];
        disabled.push(hex(await int32.setMonitoringMode(MonitoringMode.Disabled)));
        // What was published before the change may still be on its way.
        await sleep(300);
        const quietFrom = [doubles.count, int32s.count];
        const writeWhileDisabled = await writeInt32(session, ns, 77);
        await sleep(800);
        const whileDisabled = [doubles.count - quietFrom[0], int32s.count - quietFrom[1]];
        const resumedFrom = [doubles.count, int32s.count];
        const reporting = [hex(await double.setMonitoringMode(MonitoringMode.Reporting))];
        reporting.push(hex(await int32.setMonitoringMode(MonitoringMode.Reporting)));
        await waitFor(int32s, resumedFrom[1] + 1, 2000);
        await sleep(600);
        out({
            modes: {
                disabled,
                reporting,
                doublesBefore: before,
                writeWhileDisabled,
                whileDisabled,
                doublesAfter: doubles.count - resumedFrom[0],
                int32After: int32s.values.slice(resumedFrom[1]),
            },
        });
        await double.terminate();
        await int32.terminate();
    },

    async triggering(session, subscription, ns) {
        const trigger = await monitor(subscription, "ns=" + ns + ";s=Demo.Int32", 1);
        const triggers = counting(trigger);
        await waitFor(triggers, 1, 2000);
        const linked = await monitor(subscription, "ns=" + ns + ";s=Demo.Double", 1);
        const sampling = hex(await linked.setMonitoringMode(MonitoringMode.Sampling));
        // The first value of the Double may still be on its way.
        await sleep(300);
        const linkedCount = counting(linked);
        const added = await subscription.setTriggering(trigger, [linked], null);
        await sleep(500);
        const beforeTrigger = linkedCount.count;
        const written = [await writeInt32(session, ns, 501)];
        await waitFor(linkedCount, beforeTrigger + 1, 2000);
        await sleep(300);
        const whenTriggered = linkedCount.count - beforeTrigger;
        const removed = await subscription.setTriggering(trigger, null, [linked]);
        const removedAgain = await subscription.setTriggering(trigger, null, [linked]);
        const afterRemoval = linkedCount.count;
        written.push(await writeInt32(session, ns, 502));
        await sleep(600);
        out({
            triggering: {
                sampling,
                add: (added.addResults || []).map(hex),
                remove: (removed.removeResults || []).map(hex),
                removeAgain: (removedAgain.removeResults || []).map(hex),
                written,
                triggerValues: triggers.values,
                beforeTrigger,
                whenTriggered,
                afterRemoval: linkedCount.count - afterRemoval,
            },
        });
        await linked.terminate();
        await trigger.terminate();
    },
};

async function run(ns, client, steps) {
    const session = await client.createSession();
    out({ session: "created" });

    const { subscription, id } = await startSubscription(session);
    out({ subscription: id });

    for (const step of steps) {
        if (!actions[step]) throw new Error("unknown action " + step);
        await actions[step](session, subscription, ns);
    }

    const deleted = await session.deleteSubscriptions({ subscriptionIds: [id, 4242424] });
    out({ deleteSubscriptions: deleted.results.map(hex) });

    await session.close(true);
    out({ closed: true });
}

async function main(args) {
    const [url, policy, mode, pkiDir, ns, steps] = args;
    const client = await makeClient(policy, mode, pkiDir);
    await connectAndRun(client, url, () => run(ns, client, (steps || "clock,int32").split(",")));
}

runAlone(module, main, 40000);
module.exports = { main, limit: 40000 };
