// node-opcua's client against examples/object_server's Demo alarms; one JSON
// object per output line.
//
//   node object_server_alarms.js URL PKIDIR NS
//
// An event item on i=2253 selects EventId, EventType, SourceNode, Severity,
// Retain, ConditionId and the Active, Acked, Confirmed, limit and shelving
// states. The client writes Demo.Level 85 and 95 ({"high":{...}},
// {"highHigh":{...}}), acknowledges the last report with a comment
// ({"ack":status}) and confirms it ({"confirm":status}), shelves it for 500 ms
// ({"timedShelve":status,"shelved":text,"after":text}), one-shot shelves it
// and ends that by writing Demo.Level 50 ({"oneShot":status,"shelved":text,
// "after":text}), calls ConditionRefresh ({"refresh":status,"sequence":"S..E"},
// S RefreshStart, A the level alarm, E RefreshEnd), acknowledges an old
// EventId ({"ackOld":status}), writes Demo.Switch true ({"offNormal":{...}})
// and counts the audit events of the method calls ({"audits":{...}}).
// Prints {"done":true} or {"error":...} last; every run ends within 30 s.
"use strict";
const { AttributeIds, DataType, Variant, makeBrowsePath } = require("node-opcua");
const {
    runAlone,
    out,
    hex,
    makeClient,
    connectAndRun,
    openSession,
    startSubscription,
    watchEvents,
    eventField: field,
} = require("./client_common");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const selectClauses = [
    field("i=2041", ["EventId"]),
    field("i=2041", ["EventType"]),
    field("i=2041", ["SourceNode"]),
    field("i=2041", ["Severity"]),
    field("i=2782", ["Retain"]),
    field("i=2782", [], AttributeIds.NodeId),
    field("i=2915", ["ActiveState", "Id"]),
    field("i=2881", ["AckedState", "Id"]),
    field("i=2881", ["ConfirmedState", "Id"]),
    field("i=9341", ["LimitState", "CurrentState"]),
    field("i=2915", ["ShelvingState", "CurrentState"]),
];

function text(v) {
    return v && v.text !== undefined ? v.text : v === undefined || v === null ? null : String(v);
}

function shown(f) {
    return {
        id: f[0] ? Buffer.from(f[0]).toString("hex") : "",
        type: f[1] ? f[1].toString() : "",
        source: f[2] ? f[2].toString() : "",
        severity: f[3],
        retain: f[4],
        condition: f[5] ? f[5].toString() : "",
        active: f[6],
        acked: f[7],
        confirmed: f[8],
        limit: text(f[9]),
        shelving: text(f[10]),
    };
}

async function until(check, ms) {
    const end = Date.now() + ms;
    while (!check() && Date.now() < end) await sleep(50);
    return check();
}

async function write(session, nodeId, dataType, value) {
    return hex(
        await session.write({ nodeId, attributeId: AttributeIds.Value, value: { value: new Variant({ dataType, value }) } })
    );
}

async function call(session, objectId, methodId, inputArguments) {
    const result = await session.call({ objectId, methodId, inputArguments });
    return hex(result.statusCode);
}

function acknowledge(session, alarm, id, comment, methodId) {
    return call(session, alarm, methodId || "i=9111", [
        new Variant({ dataType: DataType.ByteString, value: Buffer.from(id, "hex") }),
        new Variant({ dataType: DataType.LocalizedText, value: { text: comment, locale: "en" } }),
    ]);
}

async function shelvingText(session, machine) {
    const found = await session.translateBrowsePath(makeBrowsePath(machine, ".CurrentState"));
    if (!found.targets || found.targets.length === 0) return null;
    const read = await session.read({ nodeId: found.targets[0].targetId, attributeId: AttributeIds.Value });
    return text(read.value.value);
}

// The state's text once it reads want (polled; the last one read after ms when it never does).
async function shelvingBecomes(session, machine, want, ms) {
    const end = Date.now() + ms;
    for (;;) {
        const state = await shelvingText(session, machine);
        if (state === want || Date.now() >= end) return state;
        await sleep(20);
    }
}

async function main(args) {
    const [url, pkiDir, ns] = args;
    const level = "ns=" + ns + ";s=Demo.Level";
    const alarm = "ns=" + ns + ";s=Demo.LevelAlarm";
    const switchId = "ns=" + ns + ";s=Demo.Switch";
    const switchAlarm = "ns=" + ns + ";s=Demo.SwitchAlarm";
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await openSession(client);
        if (!session) return;
        const { subscription, id: subscriptionId } = await startSubscription(session);
        const all = [];
        await watchEvents(subscription, "i=2253", selectClauses, (f) => all.push(shown(f)));
        const of = (condition) => all.filter((e) => e.condition === condition);
        const last = (condition) => of(condition)[of(condition).length - 1];
        const waitFor = async (condition, check) => {
            const from = all.length;
            await until(() => all.slice(from).some((e) => e.condition === condition && check(e)), 3000);
            return all.slice(from).filter((e) => e.condition === condition && check(e)).pop() || null;
        };

        await write(session, level, DataType.Double, 50);
        let seen = waitFor(alarm, (e) => e.limit === "High");
        await write(session, level, DataType.Double, 85);
        out({ high: await seen });
        seen = waitFor(alarm, (e) => e.limit === "HighHigh");
        await write(session, level, DataType.Double, 95);
        out({ highHigh: await seen });

        const raised = last(alarm);
        seen = waitFor(alarm, (e) => e.acked === true);
        out({ ack: await acknowledge(session, alarm, raised.id, "seen") });
        await seen;
        const acked = last(alarm);
        seen = waitFor(alarm, (e) => e.confirmed === true);
        out({ confirm: await acknowledge(session, alarm, acked.id, "done", "i=9113") });
        await seen;

        const found = await session.translateBrowsePath(makeBrowsePath(alarm, ".ShelvingState"));
        const machine = found.targets && found.targets.length > 0 ? found.targets[0].targetId.toString() : alarm;
        const timed = await call(session, machine, "i=2949", [new Variant({ dataType: DataType.Double, value: 500 })]);
        const timedState = await shelvingText(session, machine);
        // Its 500 ms run out, the timer unshelves it.
        out({ timedShelve: timed, shelved: timedState, after: await shelvingBecomes(session, machine, "Unshelved", 10000) });
        const oneShot = await call(session, machine, "i=2948", []);
        const oneShotState = await shelvingText(session, machine);
        // The level back to normal ends the one-shot shelving.
        await write(session, level, DataType.Double, 50);
        out({ oneShot: oneShot, shelved: oneShotState, after: await shelvingBecomes(session, machine, "Unshelved", 10000) });

        // Raised again and left unacknowledged, so that the refresh has it to send.
        seen = waitFor(alarm, (e) => e.limit === "High");
        await write(session, level, DataType.Double, 85);
        await seen;
        const before = all.length;
        const refreshed = await call(session, "i=2782", "i=3875", [
            new Variant({ dataType: DataType.UInt32, value: subscriptionId }),
        ]);
        const isEnd = (e) => e.type === "ns=0;i=2788";
        await until(() => all.slice(before).some(isEnd), 3000);
        const sequence = all
            .slice(before)
            .map((e) => (e.type === "ns=0;i=2787" ? "S" : isEnd(e) ? "E" : e.condition === alarm ? "A" : ""))
            .join("");
        out({ refresh: refreshed, sequence });
        out({ ackOld: await acknowledge(session, alarm, raised.id, "old") });

        seen = waitFor(switchAlarm, (e) => e.active === true);
        await write(session, switchId, DataType.Boolean, true);
        out({ offNormal: await seen });
        // With --audit the method calls raise their audit events on the Server object as well.
        const audits = { acknowledge: "ns=0;i=8944", confirm: "ns=0;i=8961", shelving: "ns=0;i=11093" };
        const counted = {};
        for (const [name, type] of Object.entries(audits)) counted[name] = all.filter((e) => e.type === type).length;
        out({ audits: counted });
        await subscription.terminate();
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
