// node-opcua's client against the example server's Demo.DoubleAlarm: event
// items on the Server object, Acknowledge and ConditionRefresh. One JSON
// object per output line.
//
//   node core_server_alarm.js URL PKIDIR NAMESPACE
//
// Session A's subscription (100 ms) has two event items on i=2253 selecting
// EventId, EventType, Severity, Retain, AckedState/Id, ConditionId and the
// fields an alarm screen shows (Time, ReceiveTime, Message, ConditionName,
// ConditionClassId, LastSeverity, the state texts, ConfirmedState/Id and
// ActiveState/Id): item
// "all" without a where clause, item "acks" with the where clause OfType
// AcknowledgeableConditionType (i=2881). Once the alarm is seen raised (8 s
// at most): {"alarm":{...}}; A acknowledges its last report with a comment
// ({"ack":status}),
// waits for the acknowledged report ({"acked":{...}}), acknowledges the old
// EventId again ({"ackAgain":status}), calls ConditionRefresh (i=3875 on
// i=2782) with its subscription id and waits for RefreshEnd
// ({"refresh":status,"sequence":...} where the sequence holds the "all"
// item's events from RefreshStart on: S RefreshStart, A the alarm, E
// RefreshEnd, others left out); session B calls ConditionRefresh with A's
// subscription id ({"otherSession":status}); last {"acksItem":{...}} with
// what the item with the where clause saw. Then A confirms the alarm
// ({"confirm":status,"before":...,"confirmedReport":...}) and again
// ({"confirmAgain":status}), reads the texts and Ids of EnabledState,
// ActiveState, AckedState and ConfirmedState ({"readStates":{...}}), waits
// for a whole cycle of Demo.Double's moves and sums up every report of the
// alarm ({"reports":{...}}): its Time per change (increasing, equal to
// ReceiveTime, close to the arrival and not after the server's clock),
// ConditionName, ConditionClassId, the state texts against their Ids,
// Message and Severity of each state, and LastSeverity against the
// Severity of the change before.
// Prints {"connected":true} first and {"done":true} or {"error":...,
// "status":...} last.
"use strict";
const {
    ClientMonitoredItem,
    AttributeIds,
    DataType,
    TimestampsToReturn,
    Variant,
    EventFilter,
    ContentFilter,
    ContentFilterElement,
    FilterOperator,
    SimpleAttributeOperand,
    LiteralOperand,
    resolveNodeId,
    makeBrowsePath,
} = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, startSubscription } = require("./client_common");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const RefreshStart = resolveNodeId("i=2787");
const RefreshEnd = resolveNodeId("i=2788");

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
    field("i=2041", ["Severity"]),
    field("i=2782", ["Retain"]),
    field("i=2881", ["AckedState", "Id"]),
    field("i=2782", [], AttributeIds.NodeId),
    field("i=2041", ["Time"]),
    field("i=2041", ["ReceiveTime"]),
    field("i=2041", ["Message"]),
    field("i=2782", ["ConditionName"]),
    field("i=2782", ["ConditionClassId"]),
    field("i=2782", ["LastSeverity"]),
    field("i=2782", ["EnabledState"]),
    field("i=2881", ["AckedState"]),
    field("i=2881", ["ConfirmedState"]),
    field("i=2881", ["ConfirmedState", "Id"]),
    field("i=2915", ["ActiveState"]),
    field("i=2915", ["ActiveState", "Id"]),
];
const text = (t) => (t && t.text !== undefined ? t.text : null);

function filterOf(ofType) {
    const filter = new EventFilter({ selectClauses });
    if (ofType) {
        filter.whereClause = new ContentFilter({
            elements: [
                new ContentFilterElement({
                    filterOperator: FilterOperator.OfType,
                    filterOperands: [
                        new LiteralOperand({ value: new Variant({ dataType: DataType.NodeId, value: resolveNodeId(ofType) }) }),
                    ],
                }),
            ],
        });
    }
    return filter;
}

async function watch(subscription, filter, seen) {
    const item = ClientMonitoredItem.create(
        subscription,
        { nodeId: "i=2253", attributeId: AttributeIds.EventNotifier },
        { samplingInterval: 0, discardOldest: true, queueSize: 100, filter },
        TimestampsToReturn.Neither
    );
    item.on("changed", (values) => {
        const [id, type, severity, retain, acked, condition, time, receiveTime, message, conditionName, classId,
            lastSeverity, enabledText, ackedText, confirmedText, confirmed, activeText, active] = values.map((v) => v && v.value);
        const bytes = Buffer.isBuffer(id) ? id : Buffer.alloc(0);
        seen.push({
            id: bytes.toString("hex"),
            idLength: bytes.length,
            type: type ? type.toString() : null,
            severity,
            retain,
            acked,
            condition: condition ? condition.toString() : null,
            at: Date.now(),
            time: time instanceof Date ? time.getTime() : null,
            receiveTime: receiveTime instanceof Date ? receiveTime.getTime() : null,
            message: text(message),
            conditionName,
            classId: classId ? classId.toString() : null,
            lastSeverity,
            texts: [text(enabledText), text(activeText), text(ackedText), text(confirmedText)],
            confirmed,
            active,
        });
    });
    await new Promise((resolve, reject) => {
        item.once("initialized", resolve);
        item.once("err", (message) => reject(new Error(String(message))));
    });
    return item;
}

async function until(test, ms) {
    const end = Date.now() + ms;
    while (!test() && Date.now() < end) await sleep(20);
    return test();
}

// Acknowledge (i=9111), or Confirm (i=9113) when methodId names it.
async function acknowledge(session, conditionId, id, text, methodId) {
    const result = await session.call({
        objectId: conditionId,
        methodId: methodId || "i=9111",
        inputArguments: [
            new Variant({ dataType: DataType.ByteString, value: Buffer.from(id, "hex") }),
            new Variant({ dataType: DataType.LocalizedText, value: { locale: "en", text } }),
        ],
    });
    return hex(result.statusCode);
}

async function refresh(session, subscriptionId) {
    const result = await session.call({
        objectId: "i=2782",
        methodId: "i=3875",
        inputArguments: [new Variant({ dataType: DataType.UInt32, value: subscriptionId })],
    });
    return hex(result.statusCode);
}

async function run(client, ns) {
    const alarmId = "ns=" + ns + ";s=Demo.DoubleAlarm";
    const a = await client.createSession();
    const { subscription, id: subscriptionId } = await startSubscription(a);
    const all = [];
    const acks = [];
    await watch(subscription, filterOf(), all);
    await watch(subscription, filterOf("i=2881"), acks);

    const isAlarm = (e) => e.condition === alarmId;
    const raised = () => all.filter((e) => isAlarm(e) && e.acked === false).pop();
    if (!(await until(raised, 8000))) {
        out({ alarm: null, seen: all });
        return;
    }
    const firstRaised = all.find((e) => isAlarm(e) && e.acked === false);
    out({ alarm: { idLength: firstRaised.idLength, type: firstRaised.type, severity: firstRaised.severity,
                   retain: firstRaised.retain, acked: firstRaised.acked, condition: firstRaised.condition } });

    /* Each move of the alarm's LimitState is reported with a new EventId
     * (a few a second with the short period): when one came between the
     * last event seen and the call, the call is refused and made again with
     * the report that replaced it, once that arrived. */
    let acknowledged;
    let ackStatus;
    let ackFrom;
    for (let attempt = 0; attempt < 8; ++attempt) {
        acknowledged = raised();
        /* its report may come before the call's answer, other moves with it */
        ackFrom = all.length;
        ackStatus = await acknowledge(a, alarmId, acknowledged.id, "seen by the interop test");
        if (ackStatus !== "0x809a0000") break;
        await until(() => raised() !== acknowledged, 2000);
    }
    out({ ack: ackStatus });
    const acked = () => all.slice(ackFrom).find((e) => isAlarm(e) && e.acked === true);
    await until(acked, 3000);
    const ackedEvent = acked();
    out({
        acked: ackedEvent
            ? { idLength: ackedEvent.idLength, newId: ackedEvent.id !== acknowledged.id, retain: ackedEvent.retain }
            : null,
    });
    out({ ackAgain: await acknowledge(a, alarmId, acknowledged.id, "once more") });

    const before = all.length;
    const refreshStatus = await refresh(a, subscriptionId);
    const isStart = (e) => e.type === RefreshStart.toString();
    const isEnd = (e) => e.type === RefreshEnd.toString();
    const ended = () => all.slice(before).some(isEnd);
    await until(ended, 3000);
    // Reports before RefreshStart and after RefreshEnd are live ones; between them only refreshed conditions.
    const startAt = all.findIndex((e, i) => i >= before && isStart(e));
    const endAt = all.findIndex((e, i) => i > startAt && isEnd(e));
    const letters =
        startAt < 0 || endAt < 0
            ? ""
            : all
                  .slice(startAt, endAt + 1)
                  .map((e) => (isStart(e) ? "S" : isEnd(e) ? "E" : isAlarm(e) ? "A" : "?"))
                  .join("");
    const refreshed = startAt < 0 ? undefined : all.slice(startAt).find(isAlarm);
    const lastLive = startAt < 0 ? undefined : all.slice(0, startAt).filter(isAlarm).pop();
    /* The demo's alarm reports each move of its limit state: a move while the
     * refresh runs gives the refreshed copy the new report's EventId, whose
     * live report comes after RefreshEnd. */
    const sameAsLive = async () => {
        if (refreshed === undefined) return false;
        if (lastLive !== undefined && refreshed.id === lastLive.id) return true;
        const liveAfter = () => endAt >= 0 && all.slice(endAt + 1).some((e) => isAlarm(e) && e.id === refreshed.id);
        await until(liveAfter, 2000);
        return liveAfter();
    };
    const sameId = await sameAsLive();
    out({
        refresh: refreshStatus,
        sequence: letters,
        refreshed: refreshed
            ? { retain: refreshed.retain, sameId: sameId }
            : null,
        startEndIds: [startAt, endAt].filter((i) => i >= 0).map((i) => all[i].idLength),
    });

    const b = await client.createSession();
    out({ otherSession: await refresh(b, subscriptionId) });
    await b.close();

    // Confirm: the acknowledged alarm waits for it; confirmed once, a second time is refused.
    const lastAlarm = () => all.filter(isAlarm).pop();
    const answer = async (methodId, comment) => {
        let status;
        let named;
        for (let attempt = 0; attempt < 8; ++attempt) {
            named = lastAlarm();
            status = await acknowledge(a, alarmId, named.id, comment, methodId);
            if (status !== "0x809a0000") break;
            await until(() => lastAlarm() !== named, 2000);
        }
        return { status, named };
    };
    /* The last report of an acknowledged occurrence is Unconfirmed; a new
     * occurrence that came meanwhile is acknowledged first (a move reported
     * between the look and the call makes the call name an old EventId: then
     * again with the newer report). */
    const confirmWaiting = async () => {
        for (let attempt = 0; attempt < 10; ++attempt) {
            const named = lastAlarm();
            if (named.confirmed !== false) {
                if (named.acked === false) await acknowledge(a, alarmId, named.id, "seen again");
                await until(() => lastAlarm() !== named, 2000);
                continue;
            }
            /* The report of the confirmation may come before the call's
             * answer, and other moves of the alarm with it: look from here. */
            const from = all.length;
            const status = await acknowledge(a, alarmId, named.id, "confirmed by the interop test", "i=9113");
            if (status === "0x809a0000" || status === "0x80d00000") {
                await until(() => lastAlarm() !== named, 2000);
                continue;
            }
            return { status, named, from };
        }
        return { status: "gave up", named: lastAlarm(), from: all.length };
    };
    const { status: confirmStatus, named: confirmedOne, from: confirmedFrom } = await confirmWaiting();
    const waiting = confirmedOne;
    /* The confirmation's report carries its own message, unless a move of
     * Demo.Double came between the confirmation and its report: the report
     * then shows that move, confirmed (the server reports the newest state),
     * and its message is the move's ("moved" below). */
    const confirmedMessage = "Demo.DoubleAlarm confirmed";
    const confirmedReport = () =>
        all.slice(confirmedFrom).find((e) => isAlarm(e) && e.id !== confirmedOne.id && e.message === confirmedMessage) ||
        all.slice(confirmedFrom).find((e) => isAlarm(e) && e.id !== confirmedOne.id && e.confirmed === true);
    await until(confirmedReport, 3000);
    const report = confirmedReport();
    out({
        confirm: confirmStatus,
        before: { confirmed: waiting.confirmed, text: waiting.texts[3] },
        confirmedReport: report
            ? { confirmed: report.confirmed, text: report.texts[3], message: report.message === confirmedMessage ? report.message : "moved" }
            : null,
        ...(report ? {} : { messagesSince: all.slice(confirmedFrom).map((e) => e.message) }),
    });
    const { status: againStatus } = await answer("i=9113", "confirmed again");
    out({ confirmAgain: againStatus });

    // The state texts on Read: each two-state variable's value is the text of its state.
    const states = {};
    for (const name of ["EnabledState", "ActiveState", "AckedState", "ConfirmedState"]) {
        const found = await a.translateBrowsePath(makeBrowsePath(alarmId, "/0:" + name));
        const state = found.targets && found.targets.length ? found.targets[0].targetId : null;
        const idFound = state ? await a.translateBrowsePath(makeBrowsePath(state, "/0:Id")) : null;
        const idNode = idFound && idFound.targets && idFound.targets.length ? idFound.targets[0].targetId : null;
        if (!state || !idNode) {
            states[name] = null;
            continue;
        }
        const [value, id] = await a.read([
            { nodeId: state, attributeId: AttributeIds.Value },
            { nodeId: idNode, attributeId: AttributeIds.Value },
        ]);
        states[name] = { text: text(value.value.value), id: id.value.value };
    }
    out({ readStates: states });

    /* What an alarm screen reads from the reports: one per change (reports
     * that cross show the later state twice, with the same Time), each with
     * the time of its change, close to the server's clock. */
    const changesOf = (alarms) => alarms.filter((e, i) => i === 0 || e.time !== alarms[i - 1].time);
    // A whole cycle of Demo.Double at least: every limit state entered and left.
    await until(() => {
        const seen = changesOf(all.filter(isAlarm)).filter((e) => /^Demo\.Double is/.test(e.message));
        return ["above 95", "below -95", "within"].every((w) => seen.some((e) => e.message.includes(w))) && seen.length >= 8;
    }, 10000);
    const serverNow = (await a.read({ nodeId: "i=2258", attributeId: AttributeIds.Value })).value.value.getTime();
    const alarms = all.filter(isAlarm);
    const changes = changesOf(alarms);
    const expectedTexts = (e) => [
        "Enabled",
        e.active ? "Active" : "Inactive",
        e.acked ? "Acknowledged" : "Unacknowledged",
        e.confirmed ? "Confirmed" : "Unconfirmed",
    ];
    const messageFits = (e) =>
        e.message === "Demo.DoubleAlarm acknowledged" ||
        e.message === "Demo.DoubleAlarm confirmed" ||
        (e.active ? /^Demo\.Double is (above|below) -?(80|95): -?[0-9.]+$/ : /^Demo\.Double is within -80 and 80: -?[0-9.]+$/).test(e.message);
    const severityOf = (e) => (!e.active ? 100 : /is (above|below) -?95:/.test(e.message) ? 900 : 700); // the limit, not the value's digits
    const misfits = changes.filter((e) => JSON.stringify(e.texts) !== JSON.stringify(expectedTexts(e)));
    out({
        reports: {
            changes: changes.length,
            timesIncrease: changes.every((e, i) => i === 0 || e.time > changes[i - 1].time),
            receiveTimeIsTime: alarms.every((e) => e.receiveTime === e.time),
            closeToArrival: alarms.every((e) => e.time !== null && Math.abs(e.at - e.time) < 5000),
            notAfterServerClock: alarms.every((e) => e.time <= serverNow + 1000),
            conditionNames: [...new Set(alarms.map((e) => e.conditionName))],
            classIds: [...new Set(alarms.map((e) => e.classId))],
            textMisfits: misfits.slice(0, 3),
            messagesFit: changes.filter((e) => !messageFits(e)).map((e) => e.message).slice(0, 3),
            inactiveSeen: changes.some((e) => e.active === false && /within/.test(e.message)),
            // A move's Severity follows its state; LastSeverity is the Severity of the change before when it changed.
            severityMisfits: changes.filter((e) => /^Demo\.Double is/.test(e.message) && e.severity !== severityOf(e)).length,
            lastSeverityMisfits: changes.filter(
                (e, i) => i > 0 && e.severity !== changes[i - 1].severity && e.lastSeverity !== changes[i - 1].severity
            ).length,
            severityChanges: changes.filter((e, i) => i > 0 && e.severity !== changes[i - 1].severity).length,
        },
    });

    out({
        acksItem: {
            // The raised and the acknowledged report at least.
            alarms: acks.filter(isAlarm).length >= 2,
            others: acks.filter((e) => !isAlarm(e) && e.type !== RefreshStart.toString() && e.type !== RefreshEnd.toString()).length,
        },
    });
    await a.deleteSubscriptions({ subscriptionIds: [subscriptionId] });
    await a.close(true);
}

async function main(args) {
    const [url, pkiDir, ns] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, () => run(client, ns));
}

runAlone(module, main, 45000);
module.exports = { main, limit: 45000 };
