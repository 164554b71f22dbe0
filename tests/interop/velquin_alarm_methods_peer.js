// node-opcua's client as a black box acknowledging, confirming and shelving
// an alarm built through the object interface; one JSON object per line.
//
//   node velquin_alarm_methods_peer.js URL PKIDIR ALARM SHELVINGSTATE
//
// A subscription (100 ms) with one event item on the Server object selecting
// EventType, EventId, AckedState/Id, ConfirmedState/Id,
// ShelvingState/CurrentState/Id and Retain. A ConditionRefresh brings the
// retained alarm; then, each with the EventId of the alarm's last event:
// Acknowledge (i=9111), Confirm (i=9113) on ALARM; OneShotShelve (i=2948),
// TimedShelve (i=2949, 60000 ms), Unshelve (i=2947) on SHELVINGSTATE, and
// Unshelve again. Each call prints {"call":name,"status":hex}; after a good
// call it waits (5 s at most) for the alarm's next event and prints
// {"seen":name,"event":{acked,confirmed,shelving,retain}}. Lines come between
// {"connected":true} and {"done":true}. Every run ends within 30 s.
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
    field("i=2881", "AckedState", "Id"),
    field("i=2881", "ConfirmedState", "Id"),
    field("i=2915", "ShelvingState", "CurrentState", "Id"),
    field("i=2782", "Retain"),
];

async function main(argv) {
    const [url, pkiDir, alarm, shelvingText] = argv;
    const shelving = shelvingText.replace(/[{}]/g, "");
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        const { subscription, id: subscriptionId } = await startSubscription(session);
        const seen = [];
        await watchEvents(subscription, "i=2253", selectClauses, (values) => {
            const [type, eventId, acked, confirmed, shelved, retain] = values;
            if (!type || type.toString() !== "ns=0;i=2915") return;
            seen.push({
                eventId: Buffer.isBuffer(eventId) ? eventId.toString("hex") : "",
                acked: acked === undefined ? null : acked,
                confirmed: confirmed === undefined ? null : confirmed,
                shelving: shelved ? shelved.toString() : null,
                retain: retain === undefined ? null : retain,
            });
        });
        const waitNew = async (from) => {
            for (const end = Date.now() + 5000; seen.length <= from && Date.now() < end; ) await sleep(20);
        };
        let from = seen.length;
        await session.call({ objectId: "i=2782", methodId: "i=3875",
            inputArguments: [new Variant({ dataType: DataType.UInt32, value: subscriptionId })] });
        await waitNew(from);
        async function call(name, objectId, methodId, inputArguments) {
            from = seen.length;
            const result = await session.call({ objectId, methodId, inputArguments });
            out({ call: name, status: hex(result.statusCode) });
            if (result.statusCode.value !== 0) return;
            await waitNew(from);
            const e = seen[seen.length - 1];
            out({ seen: name, event: e ? { acked: e.acked, confirmed: e.confirmed, shelving: e.shelving,
                retain: e.retain } : null });
        }
        const comment = (text) => {
            const last = seen[seen.length - 1];
            return [
                new Variant({ dataType: DataType.ByteString, value: Buffer.from(last ? last.eventId : "", "hex") }),
                new Variant({ dataType: DataType.LocalizedText, value: { locale: "en", text } }),
            ];
        };
        await call("Acknowledge", alarm, "i=9111", comment("seen"));
        await call("Acknowledge again", alarm, "i=9111", comment("twice"));
        await call("Confirm", alarm, "i=9113", comment("done"));
        await call("OneShotShelve", shelving, "i=2948", []);
        await call("TimedShelve", shelving, "i=2949", [new Variant({ dataType: DataType.Double, value: 60000 })]);
        await call("Unshelve", shelving, "i=2947", []);
        await call("Unshelve again", shelving, "i=2947", []);
        await subscription.terminate();
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
