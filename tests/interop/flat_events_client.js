// node-opcua's client against a server that raises events, drives an alarm
// and feeds a value through the flat functions; one JSON object per line.
//
//   node flat_events_client.js URL PKIDIR VARIABLE ALARM
//
// A subscription (100 ms) with an event item on the Server object (i=2253)
// selecting EventId, EventType, SourceNode, Severity, Message, the
// ConditionId (NodeId of ConditionType i=2782), EnabledState/Id,
// ActiveState/Id and ShelvingState/CurrentState (AlarmConditionType i=2915),
// and a data item on VARIABLE's Value. It collects until it has seen (10 s
// at most) an event whose Message is "flat notification", the alarm ALARM
// enabled and active, in TimedShelved and again in Unshelved, and a value of
// at least 100; then {"notification":{...}}, {"alarm":[...]} with the
// alarm's events as "enabled/active/shelving", {"values":[...]} with the
// values the data item got.
// Prints {"connected":true} first and {"done":true} or {"error":...,
// "status":...} last. Every run ends within 30 s whatever happens.
"use strict";
const {
    ClientMonitoredItem,
    AttributeIds,
    TimestampsToReturn,
    EventFilter,
    SimpleAttributeOperand,
    resolveNodeId,
} = require("node-opcua");
const { runAlone, out, makeClient, connectAndRun, startSubscription } = require("./client_common");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function field(type, path, attributeId) {
    return new SimpleAttributeOperand({
        typeDefinitionId: resolveNodeId(type),
        browsePath: path.map((name) => ({ namespaceIndex: 0, name })),
        attributeId: attributeId || AttributeIds.Value,
    });
}

const selectClauses = [
    field("i=2041", ["EventId"]),
    field("i=2041", ["EventType"]),
    field("i=2041", ["SourceNode"]),
    field("i=2041", ["Severity"]),
    field("i=2041", ["Message"]),
    field("i=2782", [], AttributeIds.NodeId),
    field("i=2782", ["EnabledState", "Id"]),
    field("i=2915", ["ActiveState", "Id"]),
    field("i=2915", ["ShelvingState", "CurrentState"]),
];

async function until(test, ms) {
    const end = Date.now() + ms;
    while (!test() && Date.now() < end) await sleep(20);
    return test();
}

async function initialized(item) {
    await new Promise((resolve, reject) => {
        item.once("initialized", resolve);
        item.once("err", (message) => reject(new Error(String(message))));
    });
}

async function main(argv) {
    const [url, pkiDir, variable, alarm] = argv;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        const { subscription } = await startSubscription(session);
        const events = [];
        const values = [];
        const eventItem = ClientMonitoredItem.create(
            subscription,
            { nodeId: "i=2253", attributeId: AttributeIds.EventNotifier },
            { samplingInterval: 0, discardOldest: true, queueSize: 100, filter: new EventFilter({ selectClauses }) },
            TimestampsToReturn.Neither
        );
        eventItem.on("changed", (fields) => {
            const [id, type, source, severity, message, condition, enabled, active, shelving] = fields.map(
                (v) => v && v.value
            );
            const bytes = Buffer.isBuffer(id) ? id : Buffer.alloc(0);
            events.push({
                idLength: bytes.length,
                type: type ? type.toString() : null,
                source: source ? source.toString() : null,
                severity,
                message: message && message.text !== undefined ? message.text : null,
                condition: condition ? condition.toString() : null,
                enabled,
                active,
                shelving: shelving && shelving.text !== undefined ? shelving.text : null,
            });
        });
        await initialized(eventItem);
        const dataItem = ClientMonitoredItem.create(
            subscription,
            { nodeId: variable, attributeId: AttributeIds.Value },
            { samplingInterval: 100, discardOldest: true, queueSize: 10 },
            TimestampsToReturn.Both
        );
        dataItem.on("changed", (dataValue) => values.push(dataValue.value.value));
        await initialized(dataItem);

        const notification = () => events.find((e) => e.message === "flat notification");
        const ofAlarm = () => events.filter((e) => e.condition === alarm);
        const states = () => ofAlarm().map((e) => [e.enabled, e.active, e.shelving].join("/"));
        const seenAll = () =>
            notification() !== undefined &&
            states().includes("true/true/Unshelved") &&
            states().includes("true/true/TimedShelved") &&
            states().lastIndexOf("true/true/Unshelved") > states().indexOf("true/true/TimedShelved") &&
            values.some((v) => v >= 100);
        await until(seenAll, 10000);
        out({ notification: notification() || null });
        out({ alarm: states() });
        out({ values: values.slice(0, 20) });
        await subscription.terminate();
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
