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
//   (modes and triggering tell what came while an item was to stay quiet by
//   the order of the subscription's messages: marks written to Demo.String
//   around the time, a Reporting twin of the Double showing that it moved.)
//   getItems  two items on the Demo Int32 and Double, then the Server
//             object's GetMonitoredItems for the subscription and for an
//             unknown one: {"getItems":{...}}
//   duplicates  CreateMonitoredItems on the Demo Int32 with client handles
//             h+1, h+2, h+3, h+1 in one call and then h+2, h+4 (h = 900000,
//             clear of the handles node-opcua gives), GetMonitoredItems, a
//             write of 4711 and which of the handles brought it within 10 s:
//             {"duplicates":{"first","second","kept","listed","reached"}}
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

// The items' sampling interval in ms.
const samplingInterval = 100;

// A monitored item of the subscription, once the server has created it.
async function monitor(subscription, nodeId, queueSize) {
    const item = ClientMonitoredItem.create(
        subscription,
        { nodeId, attributeId: AttributeIds.Value },
        { samplingInterval, discardOldest: true, queueSize: queueSize || 10 },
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

// Resolves once test() holds; fails with what it waited for when ms have passed first.
async function until(what, ms, test) {
    const end = Date.now() + ms;
    while (!test()) {
        if (Date.now() >= end) throw new Error("waited " + ms + " ms in vain for " + what);
        await sleep(10);
    }
}

/* The data changes of the subscription as its messages brought them, each
 * with the message's sequence number. The server numbers its messages in the
 * order it makes them, so a change in a message after the one of a marker was
 * made after the marker's write, whatever the order in which the client saw
 * them (a keep-alive uses no number). */
function journalOf(subscription) {
    const changes = [];
    const seen = new Set();
    subscription.on("raw_notification", (message) => {
        const data = message.notificationData || [];
        if (data.length === 0) return;
        seen.add(message.sequenceNumber);
        for (const notification of data) {
            if (!notification || notification.schema.name !== "DataChangeNotification") continue;
            for (const change of notification.monitoredItems || [])
                changes.push({ seq: message.sequenceNumber, handle: change.clientHandle, value: change.value.value.value });
        }
    });
    const handle = (item) => item.monitoringParameters.clientHandle;
    const run = Math.random().toString(36).slice(2);
    let marks = 0;
    return {
        // A text not written before (marks of every step of the run are numbered together).
        newMark: () => "mark " + run + " " + ++marks,
        // The item's changes in the messages from..to (both included).
        of: (item, from = 0, to = Infinity) =>
            changes.filter((c) => c.handle === handle(item) && c.seq >= from && c.seq <= to),
        // The item's first change to value.
        find: (item, value) => changes.find((c) => c.handle === handle(item) && c.value === value),
        // Resolves once every message up to seq has come.
        complete: (seq) =>
            until("the messages up to " + seq, 10000, () => {
                for (let n = Math.min(...seen); n <= seq; ++n) if (!seen.has(n)) return false;
                return true;
            }),
    };
}

/* An item on Demo.String whose mark() writes it a new value and resolves, once
 * the value's change and every message before it have come, with the sequence
 * number of its message: a point in the order of the subscription's messages
 * after everything the client did before the mark. */
async function markerItem(session, subscription, ns, journal) {
    const item = await monitor(subscription, "ns=" + ns + ";s=Demo.String");
    return {
        item,
        async mark() {
            // A value the variable never had: its first change is this write's.
            const value = journal.newMark();
            const status = await session.write({
                nodeId: "ns=" + ns + ";s=Demo.String",
                attributeId: AttributeIds.Value,
                value: { value: { dataType: DataType.String, value } },
            });
            if (status.value !== 0) throw new Error("the write of the marker " + value + " failed: " + hex(status));
            await until("the marker " + value, 10000, () => journal.find(item, value) !== undefined);
            const seq = journal.find(item, value).seq;
            await journal.complete(seq);
            return seq;
        },
    };
}

/* A change the server has taken is sampled at the latest one sampling interval
 * later. Waiting two of them after a change (or after it was seen) before the
 * next mark puts any report of that change before the mark's: the mark's write
 * is sampled later still, and reports go out in the order of their samples.
 * The wait only sets a lower bound: a slow machine that waits longer makes it
 * no less true, and nothing here passes or fails on how long it took. */
function afterASample() {
    return sleep(2 * samplingInterval);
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
    async duplicates(session, subscription, ns, journal) {
        const base = 900000;
        const create = (handles) =>
            session.createMonitoredItems({
                subscriptionId: subscription.subscriptionId,
                timestampsToReturn: TimestampsToReturn.Both,
                itemsToCreate: handles.map((h) => ({
                    itemToMonitor: { nodeId: "ns=" + ns + ";s=Demo.Int32", attributeId: AttributeIds.Value },
                    monitoringMode: MonitoringMode.Reporting,
                    requestedParameters: { clientHandle: base + h, samplingInterval, queueSize: 1, discardOldest: true },
                })),
            });
        const first = (await create([1, 2, 3, 1])).results;
        const second = (await create([2, 4])).results;
        const kept = first
            .concat(second)
            .filter((r) => r.statusCode.value === 0)
            .map((r) => r.monitoredItemId)
            .sort((a, b) => a - b);
        const listedCall = await session.call({
            objectId: "ns=0;i=2253",
            methodId: "ns=0;i=11492",
            inputArguments: [{ dataType: DataType.UInt32, value: subscription.subscriptionId }],
        });
        const outputs = (listedCall.outputArguments || []).map((v) => (v.value ? Array.from(v.value) : []));
        await writeInt32(session, ns, 4711);
        const handles = [1, 2, 3, 4];
        const reached = () =>
            handles.filter((h) => journal.find({ monitoringParameters: { clientHandle: base + h } }, 4711) !== undefined);
        const end = Date.now() + 10000;
        while (reached().length < handles.length && Date.now() < end) await sleep(50);
        out({
            duplicates: {
                first: first.map((r) => hex(r.statusCode)),
                second: second.map((r) => hex(r.statusCode)),
                kept,
                listed: outputs[0] || [],
                reached: reached().map((h) => base + h),
            },
        });
        if (kept.length > 0)
            await session.deleteMonitoredItems({ subscriptionId: subscription.subscriptionId, monitoredItemIds: kept });
    },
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

    async modes(session, subscription, ns, journal) {
        const double = await monitor(subscription, "ns=" + ns + ";s=Demo.Double", 1);
        const int32 = await monitor(subscription, "ns=" + ns + ";s=Demo.Int32", 1);
        const twin = await monitor(subscription, "ns=" + ns + ";s=Demo.Double", 1);
        const marker = await markerItem(session, subscription, ns, journal);
        // The Double's first value and a change of it, the Int32's first value.
        await until("the Double's first two values and the Int32's first", 10000,
            () => journal.of(double).length >= 2 && journal.of(int32).length >= 1);
        const before = journal.of(double).length;
        const disabled = [hex(await double.setMonitoringMode(MonitoringMode.Disabled))];
        disabled.push(hex(await int32.setMonitoringMode(MonitoringMode.Disabled)));
        // Messages from the marker's on were made after both items were disabled; what was published
        // before may come in messages before it.
        const from = await marker.mark();
        const writeWhileDisabled = await writeInt32(session, ns, 77);
        // The Double moved on after the marker (its twin, still Reporting, says so), so the disabled item
        // had a change it would have reported.
        await until("a change of the Double after the items were disabled", 10000,
            () => journal.of(twin).some((change) => change.seq > from));
        await afterASample();
        const to = await marker.mark();
        const whileDisabled = [journal.of(double, from, to).length, journal.of(int32, from, to).length];
        const reporting = [hex(await double.setMonitoringMode(MonitoringMode.Reporting))];
        reporting.push(hex(await int32.setMonitoringMode(MonitoringMode.Reporting)));
        // A server that never disabled them has no new value of the Int32 to give: the line still comes.
        const missing = await until("the Double's and the Int32's first values after Reporting again", 10000,
            () => journal.of(double, to + 1).length >= 1 && journal.of(int32, to + 1).length >= 1).then(
            () => undefined,
            (err) => err.message
        );
        out({
            modes: {
                disabled,
                reporting,
                doublesBefore: before,
                writeWhileDisabled,
                whileDisabled,
                doublesAfter: journal.of(double, to + 1).length,
                int32After: journal.of(int32, to + 1).map((change) => change.value),
                missing,
            },
        });
        await marker.item.terminate();
        await twin.terminate();
        await double.terminate();
        await int32.terminate();
    },

    async triggering(session, subscription, ns, journal) {
        const trigger = await monitor(subscription, "ns=" + ns + ";s=Demo.Int32", 1);
        await until("the Int32's first value", 10000, () => journal.of(trigger).length >= 1);
        const linked = await monitor(subscription, "ns=" + ns + ";s=Demo.Double", 1);
        const twin = await monitor(subscription, "ns=" + ns + ";s=Demo.Double", 1);
        const marker = await markerItem(session, subscription, ns, journal);
        await until("the first value of the Double to be linked", 10000, () => journal.of(linked).length >= 1);
        const sampling = hex(await linked.setMonitoringMode(MonitoringMode.Sampling));
        const added = await subscription.setTriggering(trigger, [linked], null);
        // Messages from the marker's on were made after the Double's item was set Sampling and linked.
        const from = await marker.mark();
        // The Double moved on while the link waited for its trigger (its Reporting twin says so), and
        // the linked item sampled that change.
        await until("a change of the Double after the link was set", 10000,
            () => journal.of(twin).some((change) => change.seq > from));
        await afterASample();
        const to = await marker.mark();
        const beforeTrigger = journal.of(linked, from, to).length;

        const written = [await writeInt32(session, ns, 501)];
        await until("the Int32's 501 and the linked Double's sample it triggered", 10000,
            () => journal.find(trigger, 501) !== undefined && journal.of(linked, to + 1).length >= 1);
        const whenTriggered = journal.of(linked, to + 1).length;
        const triggered = journal.find(trigger, 501).seq;

        const removed = await subscription.setTriggering(trigger, null, [linked]);
        const removedAgain = await subscription.setTriggering(trigger, null, [linked]);
        // Again a change of the Double the linked item sampled: a link still there would bring it along.
        await until("a change of the Double after the link was removed", 10000,
            () => journal.of(twin).some((change) => change.seq > triggered));
        await afterASample();
        written.push(await writeInt32(session, ns, 502));
        // A triggered item reports with its trigger, in the same message at the latest.
        await until("the Int32's 502", 10000, () => journal.find(trigger, 502) !== undefined);
        const untriggered = journal.find(trigger, 502).seq;
        await journal.complete(untriggered);
        out({
            triggering: {
                sampling,
                add: (added.addResults || []).map(hex),
                remove: (removed.removeResults || []).map(hex),
                removeAgain: (removedAgain.removeResults || []).map(hex),
                written,
                triggerValues: journal.of(trigger).map((change) => change.value),
                beforeTrigger,
                whenTriggered,
                afterRemoval: journal.of(linked, triggered + 1, untriggered).length,
            },
        });
        await marker.item.terminate();
        await twin.terminate();
        await linked.terminate();
        await trigger.terminate();
    },
};

async function run(ns, client, steps) {
    const session = await client.createSession();
    out({ session: "created" });

    const { subscription, id } = await startSubscription(session);
    out({ subscription: id });
    const journal = journalOf(subscription);

    for (const step of steps) {
        if (!actions[step]) throw new Error("unknown action " + step);
        await actions[step](session, subscription, ns, journal);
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
