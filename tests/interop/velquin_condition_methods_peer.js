// node-opcua's client as a black box calling the standard methods of a
// condition built through the object interface; one JSON object per line.
//
//   node velquin_condition_methods_peer.js URL PKIDIR CONDITION
//
// A subscription (100 ms) with one event item on the Server object (i=2253)
// selecting EventType, EventId, SourceNode, the ConditionType fields
// EnabledState/Id and Comment, and the audit Status. Through the type's
// method nodes it calls, on CONDITION: Disable (i=9028) twice, Enable
// (i=9027), AddComment (i=9029) with the EventId of the last event of the
// condition and with an unknown one, and ConditionRefresh (i=3875 on i=2782)
// for its subscription. Each call prints {"call":name,"status":hex}; after a
// good call it waits (5 s at most) for what the call brings and prints
// {"seen":name,"events":[...]} with the events of the condition and the
// audit events since the call ({type, enabled, comment, status}). Lines come
// between {"connected":true} and {"done":true}, or {"error":...,"status":...}.
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, DataType, SimpleAttributeOperand, Variant, resolveNodeId } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, startSubscription, watchEvents } = require("./client_common");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function field(type, ...names) {
    return new SimpleAttributeOperand({
        typeDefinitionId: resolveNodeId(type),
        browsePath: names.map((name) => ({ namespaceIndex: 0, name })),
        attributeId: AttributeIds.Value,
    });
}

const selectClauses = [
    field("i=2041", "EventType"),
    field("i=2041", "EventId"),
    field("i=2041", "SourceNode"),
    field("i=2782", "EnabledState", "Id"),
    field("i=2782", "Comment"),
    field("i=2052", "Status"),
];

async function main(argv) {
    const [url, pkiDir, condition] = argv;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        const { subscription, id: subscriptionId } = await startSubscription(session);
        const seen = [];
        await watchEvents(subscription, "i=2253", selectClauses, (values) => {
            const [type, eventId, source, enabled, comment, status] = values;
            seen.push({
                type: type ? type.toString() : null,
                eventId: Buffer.isBuffer(eventId) ? eventId.toString("hex") : null,
                source: source ? source.toString() : null,
                enabled: enabled === undefined ? null : enabled,
                comment: comment && comment.text !== undefined ? comment.text : null,
                status: status === undefined ? null : status,
            });
        });
        const isCondition = (e) => e.type === "ns=0;i=2782";
        const shown = (events) =>
            events.map((e) => ({ type: e.type, enabled: e.enabled, comment: e.comment, status: e.status }));

        // One call; when it is good, the events it brings (want: a test on the events since the call).
        async function call(name, objectId, methodId, inputArguments, want) {
            const from = seen.length;
            const result = await session.call({ objectId, methodId, inputArguments });
            out({ call: name, status: hex(result.statusCode) });
            if (result.statusCode.value !== 0 || !want) return;
            const since = () => seen.slice(from);
            for (const end = Date.now() + 5000; !want(since()) && Date.now() < end; ) await sleep(20);
            out({ seen: name, events: shown(since()) });
        }
        const audit = (type) => (events) => events.some((e) => e.type === type);
        const both = (a, b) => (events) => a(events) && b(events);
        const conditionWith = (test) => (events) => events.some((e) => isCondition(e) && test(e));

        await call("Disable", condition, "i=9028", [],
            both(audit("ns=0;i=2803"), conditionWith((e) => e.enabled === false)));
        await call("Disable again", condition, "i=9028", []);
        await call("Enable", condition, "i=9027", [],
            both(audit("ns=0;i=2803"), conditionWith((e) => e.enabled === true)));
        const last = seen.filter(isCondition).pop();
        const comment = (id, text) => [
            new Variant({ dataType: DataType.ByteString, value: Buffer.from(id || "", "hex") }),
            new Variant({ dataType: DataType.LocalizedText, value: { locale: "en", text } }),
        ];
        await call("AddComment", condition, "i=9029", comment(last ? last.eventId : "", "checked by node-opcua"),
            both(audit("ns=0;i=2829"), conditionWith((e) => e.comment === "checked by node-opcua")));
        await call("AddComment unknown", condition, "i=9029", comment("00112233", "nobody"));
        await call("ConditionRefresh", "i=2782", "i=3875",
            [new Variant({ dataType: DataType.UInt32, value: subscriptionId })],
            (events) => events.some((e) => e.type === "ns=0;i=2788"));
        await subscription.terminate();
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
