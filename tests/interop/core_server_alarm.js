// node-opcua's client against the example server's Demo.DoubleAlarm: event
// items on the Server object, Acknowledge and ConditionRefresh. One JSON
// object per output line.
//
//   node core_server_alarm.js URL PKIDIR NAMESPACE
//
// Session A's subscription (100 ms) has two event items on i=2253 selecting
// EventId, EventType, Severity, Retain, AckedState/Id and ConditionId: item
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
// what the item with the where clause saw.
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
];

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
        const [id, type, severity, retain, acked, condition] = values.map((v) => v && v.value);
        const bytes = Buffer.isBuffer(id) ? id : Buffer.alloc(0);
        seen.push({
            id: bytes.toString("hex"),
            idLength: bytes.length,
            type: type ? type.toString() : null,
            severity,
            retain,
            acked,
            condition: condition ? condition.toString() : null,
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

async function acknowledge(session, conditionId, id, text) {
    const result = await session.call({
        objectId: conditionId,
        methodId: "i=9111",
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
    out({ alarm: raised() });

    /* Each move of the alarm's LimitState is reported with a new EventId
     * (a few a second with the short period): when one came between the
     * last event seen and the call, the call is refused and made again with
     * the report that replaced it, once that arrived. */
    let acknowledged;
    let ackStatus;
    for (let attempt = 0; attempt < 8; ++attempt) {
        acknowledged = raised();
        ackStatus = await acknowledge(a, alarmId, acknowledged.id, "seen by the interop test");
        if (ackStatus !== "0x809a0000") break;
        await until(() => raised() !== acknowledged, 2000);
    }
    out({ ack: ackStatus });
    const afterAck = all.length;
    const acked = () => all.slice(afterAck - 1).find((e) => isAlarm(e) && e.acked === true);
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

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
