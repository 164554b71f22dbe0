// node-opcua's client against a server whose application reports events
// through the object interface's event classes; one JSON object per line.
//
//   node velquin_events_peer.js URL PKIDIR DEMO EVENTNODE
//
// A subscription (100 ms) with two event items, on the Server object
// (i=2253) and on the notifier DEMO, both selecting EventId, EventType,
// SourceNode, Severity, Message, the field "Extra" of namespace 2 and the
// Changes of GeneralModelChangeEventType (i=2133). It collects (10 s at
// most) until the Server object's item has the node-less event (Message
// "hello"), the node event (SourceNode DEMO) and a model change event with
// two changes, and DEMO's item has the node event; then it browses the
// properties (HasProperty) of EVENTNODE. Prints {"server":[...]}, {"demo":[...]},
// {"browsed":[names]} between {"connected":true} and {"done":true}, or
// {"error":...,"status":...}. Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, SimpleAttributeOperand, BrowseDirection, resolveNodeId } = require("node-opcua");
const { runAlone, out, makeClient, connectAndRun, startSubscription, watchEvents } = require("./client_common");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function field(type, namespaceIndex, name) {
    return new SimpleAttributeOperand({
        typeDefinitionId: resolveNodeId(type),
        browsePath: [{ namespaceIndex, name }],
        attributeId: AttributeIds.Value,
    });
}

const selectClauses = [
    field("i=2041", 0, "EventId"),
    field("i=2041", 0, "EventType"),
    field("i=2041", 0, "SourceNode"),
    field("i=2041", 0, "Severity"),
    field("i=2041", 0, "Message"),
    field("i=2041", 2, "Extra"),
    field("i=2133", 0, "Changes"),
];

function changesOf(value) {
    if (!Array.isArray(value)) return null;
    return value.map((c) => [c.affected ? c.affected.toString() : null, c.affectedType ? c.affectedType.toString() : null, c.verb].join("|"));
}

function watch(subscription, nodeId, into) {
    return watchEvents(subscription, nodeId, selectClauses, (values) => {
        const [id, type, source, severity, message, extra, changes] = values;
        into.push({
            idLength: Buffer.isBuffer(id) ? id.length : -1,
            type: type ? type.toString() : null,
            source: source ? source.toString() : null,
            severity: severity === undefined ? null : severity,
            message: message && message.text !== undefined ? message.text : null,
            extra: extra === undefined ? null : extra,
            changes: changesOf(changes),
        });
    });
}

async function main(argv) {
    const [url, pkiDir, demo, eventNode] = argv;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        const { subscription } = await startSubscription(session);
        const atServer = [];
        const atDemo = [];
        await watch(subscription, "i=2253", atServer);
        await watch(subscription, demo, atDemo);

        const demoId = resolveNodeId(demo).toString();
        const seenAll = () =>
            atServer.some((e) => e.message === "hello") &&
            atServer.some((e) => e.source === demoId) &&
            atServer.some((e) => e.changes && e.changes.length === 2) &&
            atDemo.some((e) => e.source === demoId);
        for (const end = Date.now() + 10000; !seenAll() && Date.now() < end; ) await sleep(20);
        const pick = (list) => [
            list.find((e) => e.message === "hello") || null,
            list.find((e) => e.source === demoId) || null,
            list.find((e) => e.changes && e.changes.length === 2) || null,
        ];
        out({ server: pick(atServer) });
        out({ demo: pick(atDemo) });
        const browsed = await session.browse({
            nodeId: eventNode,
            browseDirection: BrowseDirection.Forward,
            referenceTypeId: resolveNodeId("i=46"),
            includeSubtypes: true,
            resultMask: 63,
        });
        out({ browsed: (browsed.references || []).map((r) => r.browseName.name).sort() });
        await subscription.terminate();
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
