// node-opcua's client against the example server: event monitored items.
// One JSON object per output line.
//
//   node core_server_events.js URL POLICY MODE PKIDIR NAMESPACE
//
// A subscription (100 ms) with two event items selecting EventId,
// EventType, SourceName, Message and Severity: one on the Server object
// (i=2253) with the where clause Severity >= 500, one on the Demo object
// without a where clause. Demo reports "tick N" every 2 s, Severity 100 and
// 700 by turns, and the Server object notifies of Demo. Once the Demo item
// has three events (8 s at most): {"events":{...}} with the severities and
// tick numbers each item saw, the EventId lengths, the number of distinct
// EventIds at Demo, whether the Server item saw each tick under Demo's
// EventId, and the EventTypes and SourceNames seen; then the subscription
// is deleted and the session closed.
// Prints {"connected":true} first and {"done":true} or {"error":...,
// "status":...} last.
"use strict";
const {
    ClientMonitoredItem,
    AttributeIds,
    DataType,
    TimestampsToReturn,
    Variant,
    constructEventFilter,
    ContentFilter,
    ContentFilterElement,
    FilterOperator,
    SimpleAttributeOperand,
    LiteralOperand,
    resolveNodeId,
} = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, startSubscription } = require("./client_common");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const fields = ["EventId", "EventType", "SourceName", "Message", "Severity"];

function filterOf(minimumSeverity) {
    const filter = constructEventFilter(fields);
    if (minimumSeverity !== undefined) {
        filter.whereClause = new ContentFilter({
            elements: [
                new ContentFilterElement({
                    filterOperator: FilterOperator.GreaterThanOrEqual,
                    filterOperands: [
                        new SimpleAttributeOperand({
                            typeDefinitionId: resolveNodeId("i=2041"),
                            browsePath: [{ namespaceIndex: 0, name: "Severity" }],
                            attributeId: AttributeIds.Value,
                        }),
                        new LiteralOperand({ value: new Variant({ dataType: DataType.UInt16, value: minimumSeverity }) }),
                    ],
                }),
            ],
        });
    }
    return filter;
}

// An event item on the node; seen collects its events.
async function watch(subscription, nodeId, filter, seen) {
    const item = ClientMonitoredItem.create(
        subscription,
        { nodeId, attributeId: AttributeIds.EventNotifier },
        { samplingInterval: 0, discardOldest: true, queueSize: 100, filter },
        TimestampsToReturn.Neither
    );
    item.on("changed", (values) => {
        const [id, type, source, message, severity] = values.map((v) => v && v.value);
        // Demo.DoubleAlarm's reports reach the Server object too; this script looks at Demo's ticks.
        if (source === "Demo.Double") return;
        const bytes = Buffer.isBuffer(id) ? id : Buffer.alloc(0);
        seen.push({
            id: bytes.length,
            idHex: bytes.toString("hex"),
            type: type ? type.toString() : null,
            source,
            message: message && message.text,
            severity,
        });
    });
    await new Promise((resolve, reject) => {
        item.once("initialized", resolve);
        item.once("err", (message) => reject(new Error(String(message))));
    });
    return item;
}

async function run(client, ns) {
    const session = await client.createSession();
    out({ session: "created" });
    const { subscription, id } = await startSubscription(session);
    const server = [];
    const demo = [];
    await watch(subscription, "i=2253", filterOf(500), server);
    await watch(subscription, "ns=" + ns + ";s=Demo", filterOf(), demo);
    const end = Date.now() + 8000;
    while (demo.length < 3 && Date.now() < end) await sleep(50);
    // The server item's copy of the last tick travels in the same publish.
    await sleep(300);
    const tick = (e) => Number(/^tick (\d+)$/.exec(e.message || "") ? RegExp.$1 : -1);
    const all = server.concat(demo);
    const idOfTick = new Map(demo.map((e) => [tick(e), e.idHex]));
    out({
        events: {
            serverSeverities: server.map((e) => e.severity),
            demoSeverities: demo.map((e) => e.severity),
            serverTicks: server.map(tick),
            demoTicks: demo.map(tick),
            idLengths: all.map((e) => e.id),
            distinctDemoIds: new Set(demo.map((e) => e.idHex)).size,
            serverIdsAsDemos: server.every((e) => !idOfTick.has(tick(e)) || idOfTick.get(tick(e)) === e.idHex),
            types: Array.from(new Set(all.map((e) => e.type))),
            sources: Array.from(new Set(all.map((e) => e.source))),
        },
    });
    const deleted = await session.deleteSubscriptions({ subscriptionIds: [id] });
    out({ deleteSubscriptions: deleted.results.map(hex) });
    await session.close(true);
    out({ closed: true });
}

async function main(args) {
    const [url, policy, mode, pkiDir, ns] = args;
    const client = await makeClient(policy, mode, pkiDir);
    await connectAndRun(client, url, () => run(client, ns));
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
