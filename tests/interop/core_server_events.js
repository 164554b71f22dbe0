// node-opcua's client against the example server: event monitored items.
// One JSON object per output line.
//
//   node core_server_events.js URL POLICY MODE PKIDIR NAMESPACE [noalarm]
//
// A subscription (100 ms) with two event items selecting EventId,
// EventType, SourceName, Message and Severity: one on the Server object
// (i=2253) with the where clause Severity >= 500, one on the Demo object
// without a where clause. Demo reports "tick N" every 2 s, Severity 100 and
// 700 by turns, and the Server object notifies of Demo. Once the Demo item
// has three events (8 s at most): {"events":{...}} with the severities and
// tick numbers each item saw, the EventId lengths, the number of distinct
// EventIds at Demo, whether the Server item saw each tick under Demo's
// EventId, and the EventTypes and SourceNames seen; then {"notifier":{...}}
// with Demo's EventNotifier attribute and whether the Server object's
// HasNotifier references (i=48) lead to Demo. At the end the subscription
// is deleted and the session closed.
//
// Then, unless "noalarm" is given (a server without Demo.DoubleAlarm),
// Demo.DoubleAlarm's shelving: an event item on the Server object
// selecting SourceName, ActiveState/Id, ShelvingState/CurrentState and
// SuppressedOrShelved and Time (AlarmConditionType i=2915); the ShelvingState's own
// methods are found by browse path. TimedShelve(1000) must bring an event in
// TimedShelved and, about 1 s later, one in Unshelved; OneShotShelve twice
// (the second is refused), Unshelve (the three again, up to three rounds,
// when the alarm's return to normal ended the one-shot shelving between
// them), and TimedShelve(60000) above the
// alarm's MaxTimeShelved of 30 s: {"shelving":{...}} with the statuses, the
// shelving states the item saw, the time between the two events' arrivals
// and between their Times, and how far a Time lies from its arrival.
//
// Demo.DoubleAlarm's LimitState (ExclusiveLevelAlarmType: LowLow -95, Low
// -80, High 80, HighHigh 95 against Demo.Double = 100 sin t): browsed, the
// HasTrueSubState (i=9004) references of ActiveState, the numbers of the four
// states and four transitions and each transition's FromState (i=51) and
// ToState (i=52); an event item on the Server object, made before the
// events above, selecting SourceName, LimitState/CurrentState,
// LimitState/LastTransition and its Number (ExclusiveLimitAlarmType i=9341)
// collects the moves until they hold High, HighHigh, High, none, Low,
// LowLow, Low in a row (20 s after the item at most): {"limit":{...}} with
// what the browse found and the seven moves as "State/LastTransition/Number".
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
    EventFilter,
    FilterOperator,
    SimpleAttributeOperand,
    LiteralOperand,
    resolveNodeId,
    makeBrowsePath,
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

function alarmField(path, type) {
    return new SimpleAttributeOperand({
        typeDefinitionId: resolveNodeId(type || "i=2915"),
        browsePath: path.map((name) => ({ namespaceIndex: 0, name })),
        attributeId: AttributeIds.Value,
    });
}

async function shelving(session, subscription, ns) {
    const alarmId = "ns=" + ns + ";s=Demo.DoubleAlarm";
    const target = async (path) => {
        const found = await session.translateBrowsePath(makeBrowsePath(alarmId, path));
        return found.targets && found.targets.length ? found.targets[0].targetId.toString() : null;
    };
    const machine = await target("/0:ShelvingState");
    const methods = {};
    for (const name of ["TimedShelve", "OneShotShelve", "Unshelve"]) methods[name] = await target("/0:ShelvingState/0:" + name);
    const seen = [];
    const filter = new EventFilter({
        selectClauses: [
            alarmField(["SourceName"]),
            alarmField(["ActiveState", "Id"]),
            alarmField(["ShelvingState", "CurrentState"]),
            alarmField(["SuppressedOrShelved"]),
            alarmField(["Time"]),
        ],
    });
    const item = ClientMonitoredItem.create(
        subscription,
        { nodeId: "i=2253", attributeId: AttributeIds.EventNotifier },
        { samplingInterval: 0, discardOldest: true, queueSize: 100, filter },
        TimestampsToReturn.Neither
    );
    item.on("changed", (values) => {
        const [source, active, state, shelved, time] = values.map((v) => v && v.value);
        if (source !== "Demo.Double") return;
        seen.push({ at: Date.now(), active, state: state && state.text, shelved, time: time ? time.getTime() : 0 });
    });
    await new Promise((resolve, reject) => {
        item.once("initialized", resolve);
        item.once("err", (message) => reject(new Error(String(message))));
    });
    const call = async (name, args) => {
        if (!machine || !methods[name]) return "missing";
        const result = await session.call({ objectId: machine, methodId: methods[name], inputArguments: args || [] });
        return hex(result.statusCode);
    };
    const indexOf = (name, from) => {
        const at = seen.slice(from).findIndex((e) => e.state === name);
        return at < 0 ? -1 : from + at;
    };
    const inState = (name, from) => (indexOf(name, from) < 0 ? undefined : seen[indexOf(name, from)]);
    // A report of Demo.Double's own made just before the shelving took effect still says Unshelved:
    // the unshelving is the first Unshelved report after the TimedShelved one.
    const unshelvedAfter = (from) => {
        const shelvedAt = indexOf("TimedShelved", from);
        return shelvedAt < 0 ? undefined : inState("Unshelved", shelvedAt + 1);
    };
    const duration = (ms) => [new Variant({ dataType: DataType.Double, value: ms })];
    const result = { found: machine !== null && Object.values(methods).every((m) => m !== null) };
    const first = seen.length;
    result.timed = await call("TimedShelve", duration(1000));
    const end = Date.now() + 5000;
    while (!unshelvedAfter(first) && Date.now() < end) await sleep(20);
    const shelvedEvent = inState("TimedShelved", first);
    const unshelvedEvent = unshelvedAfter(first);
    // Demo.Double's rises report the alarm too: the states are listed once per change, from the shelving on.
    const states = [];
    for (const e of seen.slice(first)) {
        if (states.length === 0 && e.state !== "TimedShelved") continue;
        if (states[states.length - 1] !== e.state) states.push(e.state);
    }
    result.states = states;
    result.shelvedFlags = [shelvedEvent, unshelvedEvent].map((e) => (e ? e.shelved : null));
    result.unshelvedAfterMs = shelvedEvent && unshelvedEvent ? unshelvedEvent.at - shelvedEvent.at : -1;
    // The reports the shelving makes carry the time of their change: a second apart, each close to its arrival.
    result.timeStepMs = shelvedEvent && unshelvedEvent ? unshelvedEvent.time - shelvedEvent.time : -1;
    result.timeLagMs = Math.max(...[shelvedEvent, unshelvedEvent].map((e) => (e ? Math.abs(e.at - e.time) : 1e9)));
    // A one-shot shelving ends when the alarm returns to normal, which Demo.Double's swing brings about
    // twice a period: should that fall between the calls below, they answer otherwise and the round is
    // made again (up to three rounds), but only when an Unshelved report of an inactive alarm shows it.
    const expected = ["0x00000000", "0x80d10000", "0x00000000"];
    result.oneShotRounds = 0;
    for (;;) {
        const mark = seen.length;
        result.oneShot = await call("OneShotShelve");
        result.oneShotAgain = await call("OneShotShelve");
        result.unshelve = await call("Unshelve");
        result.oneShotRounds++;
        const answers = [result.oneShot, result.oneShotAgain, result.unshelve];
        if (answers.every((answer, i) => answer === expected[i]) || result.oneShotRounds === 3) break;
        const ended = () => seen.slice(mark).some((e) => e.state === "Unshelved" && e.active === false);
        const until = Date.now() + 3000;
        while (!ended() && Date.now() < until) await sleep(20);
        if (!ended()) break;  // whichever way a round ends, the alarm is left unshelved
    }
    result.tooLong = await call("TimedShelve", duration(60000));
    result.activeIsBoolean = seen.every((e) => typeof e.active === "boolean");
    return result;
}


const limitCycle = ["High", "HighHigh", "High", "", "Low", "LowLow", "Low"];

// An event item on the Server object that lists the alarm's LimitState moves as they come.
async function watchLimitState(subscription) {
    const field = (path) => alarmField(path, "i=9341");
    const filter = new EventFilter({
        selectClauses: [
            field(["SourceName"]),
            field(["LimitState", "CurrentState"]),
            field(["LimitState", "LastTransition"]),
            field(["LimitState", "LastTransition", "Number"]),
        ],
    });
    const moves = [];
    const item = ClientMonitoredItem.create(
        subscription,
        { nodeId: "i=2253", attributeId: AttributeIds.EventNotifier },
        { samplingInterval: 0, discardOldest: true, queueSize: 100, filter },
        TimestampsToReturn.Neither
    );
    item.on("changed", (values) => {
        const [source, state, transition, number] = values.map((v) => v && v.value);
        if (source !== "Demo.Double") return;
        const move = [state ? state.text || "" : "?", transition ? transition.text || "" : "?", number].join("/");
        // A report that moved nothing (an acknowledgement, a shelving) repeats the last move.
        if (moves[moves.length - 1] !== move) moves.push(move);
    });
    await new Promise((resolve, reject) => {
        item.once("initialized", resolve);
        item.once("err", (message) => reject(new Error(String(message))));
    });
    return { moves, since: Date.now() };
}

// The seven moves of one cycle in a row, from a High entered from none; null until they came.
function limitCycleIn(moves) {
    for (let i = 0; i + limitCycle.length <= moves.length; ++i) {
        const window = moves.slice(i, i + limitCycle.length);
        if (window.every((m, k) => m.split("/")[0] === limitCycle[k])) return window;
    }
    return null;
}

async function limitState(session, ns, watched) {
    const alarmId = "ns=" + ns + ";s=Demo.DoubleAlarm";
    const target = async (path) => {
        const found = await session.translateBrowsePath(makeBrowsePath(alarmId, path));
        return found.targets && found.targets.length ? found.targets[0].targetId.toString() : null;
    };
    const result = {};
    const active = await target("/0:ActiveState");
    const machine = await target("/0:LimitState");
    const browse = async (nodeId, referenceTypeId, includeSubtypes) =>
        nodeId
            ? await session.browse({ nodeId, referenceTypeId, includeSubtypes, browseDirection: 0, resultMask: 63 })
            : { references: [] };
    const subStates = await browse(active, "i=9004", true);
    result.subStates = (subStates.references || []).map((r) => r.browseName.name).sort();
    result.limitStateIsSubState = (subStates.references || []).some((r) => r.nodeId.toString() === machine);
    const numbers = {};
    const links = {};
    for (const name of ["LowLow", "Low", "High", "HighHigh"]) {
        const id = await target("/0:LimitState/0:" + name + "/0:StateNumber");
        numbers[name] = id ? (await session.read({ nodeId: id, attributeId: AttributeIds.Value })).value.value : null;
    }
    for (const name of ["LowToLowLow", "LowLowToLow", "HighHighToHigh", "HighToHighHigh"]) {
        const id = await target("/0:LimitState/0:" + name + "/0:TransitionNumber");
        numbers[name] = id ? (await session.read({ nodeId: id, attributeId: AttributeIds.Value })).value.value : null;
        const transition = await target("/0:LimitState/0:" + name);
        const ends = [];
        for (const type of ["i=51", "i=52"]) {
            const found = await browse(transition, type, false);
            ends.push((found.references || []).map((r) => r.browseName.name).join(","));
        }
        links[name] = ends.join(">");
    }
    result.numbers = numbers;
    result.links = links;
    const end = watched.since + 20000;
    while (!limitCycleIn(watched.moves) && Date.now() < end) await sleep(50);
    result.cycle = limitCycleIn(watched.moves);
    if (!result.cycle) result.moves = watched.moves;
    return result;
}

async function run(client, ns, alarms) {
    const session = await client.createSession();
    out({ session: "created" });
    const { subscription, id } = await startSubscription(session);
    const watched = alarms ? await watchLimitState(subscription) : null;
    const server = [];
    const demo = [];
    await watch(subscription, "i=2253", filterOf(500), server);
    await watch(subscription, "ns=" + ns + ";s=Demo", filterOf(), demo);
    const end = Date.now() + 8000;
    while (demo.length < 3 && Date.now() < end) await sleep(50);
    const tick = (e) => Number(/^tick (\d+)$/.exec(e.message || "") ? RegExp.$1 : -1);
    // The server item's copies of Demo's even ticks (since Demo's item began) have come, and no tick that
    // Demo's item has yet to see: the two items agree (a tick comes every 2 s, so they do between two).
    const agree = () => {
        const evens = demo.map(tick).filter((t) => t % 2 === 0);
        const copies = server.map(tick).filter((t) => demo.length > 0 && t >= tick(demo[0]));
        return evens.length === copies.length && evens.every((t, i) => t === copies[i]);
    };
    const agreeEnd = Date.now() + 5000;
    while (!agree() && Date.now() < agreeEnd) await sleep(20);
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
    const notifier = await session.read({ nodeId: "ns=" + ns + ";s=Demo", attributeId: AttributeIds.EventNotifier });
    const below = await session.browse({
        nodeId: "i=2253",
        referenceTypeId: "i=48",
        includeSubtypes: false,
        browseDirection: 0,
        resultMask: 63,
    });
    out({
        notifier: {
            eventNotifier: notifier.value.value,
            hasNotifierToDemo: (below.references || []).some((r) => r.nodeId.toString() === "ns=" + ns + ";s=Demo"),
        },
    });
    if (alarms) {
        out({ shelving: await shelving(session, subscription, ns) });
        out({ limit: await limitState(session, ns, watched) });
    }
    const deleted = await session.deleteSubscriptions({ subscriptionIds: [id] });
    out({ deleteSubscriptions: deleted.results.map(hex) });
    await session.close(true);
    out({ closed: true });
}

async function main(args) {
    const [url, policy, mode, pkiDir, ns, which] = args;
    const client = await makeClient(policy, mode, pkiDir);
    await connectAndRun(client, url, () => run(client, ns, which !== "noalarm"));
}

runAlone(module, main, 40000);
module.exports = { main, limit: 40000 };
