// node-opcua's client as a black box against a server whose subscriptions
// and monitored items reach an application's derived classes; one JSON
// object per line.
//
//   node velquin_subscriptions_peer.js URL PKIDIR
//     in one anonymous session and one subscription (no Publish is sent):
//     refused   CreateMonitoredItems of CurrentTime (i=2258) and
//               ServerStatus (i=2256), which the application refuses as a
//               whole: {"refused":[status,status]}
//     filtered  an item on ServiceLevel (i=2267) with a DataChangeFilter
//               (StatusValue, no deadband), then ModifyMonitoredItems to
//               (StatusValueTimestamp, absolute deadband 5):
//               {"created":status,"modified":status}
//     triggering  items on CurrentTime and ServiceLevel, SetTriggering
//               adding the link, then one that only removes it:
//               {"add":[status],"remove":[status]}
//     revised   the publishing interval the application revised in onCreate
//               ({"revisedInterval":ms}) and the queue sizes of the
//               triggering pair, CurrentTime's revised while its request
//               was open: {"queues":[n,n]}
//     getItems  the Server object's GetMonitoredItems: for this session's
//               subscription ({"own":status,"ascending":bool,"count":n,
//               "clientsMatch":bool}), from a second session
//               ({"otherSession":status}), for an unknown id and with a
//               Double argument ({"unknown":status,"double":status})
//     plain     a Call of the application's plain method ns=1;i=7001 on
//               the Objects folder: {"plain":status}
//     refusedModify  ModifyMonitoredItems of CurrentTime, which the
//               application refuses as a whole: {"modifyRefused":status}
//     deleted   DeleteMonitoredItems of the three items: {"deleted":[...]}
//     eventItem an event item on the Server object asking a sampling
//               interval of 0, whose interval the application tries to
//               revise to 250: {"eventItem":status,"eventInterval":ms},
//               then deleted again
//   then DeleteSubscriptions, CloseSession and {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const {
    AttributeIds,
    MonitoringMode,
    TimestampsToReturn,
    DataChangeFilter,
    DataChangeTrigger,
    DeadbandType,
    DataType,
    constructEventFilter,
} = require("node-opcua");
const { runAlone, out, hex, statusOf, makeClient, connectAndRun } = require("./client_common");

let nextHandle = 1;
function itemOn(nodeId, filter) {
    return {
        itemToMonitor: { nodeId, attributeId: AttributeIds.Value },
        monitoringMode: MonitoringMode.Reporting,
        requestedParameters: {
            clientHandle: nextHandle++,
            samplingInterval: 100,
            queueSize: 1,
            discardOldest: true,
            filter: filter || null,
        },
    };
}

async function create(session, subscriptionId, items) {
    const response = await session.createMonitoredItems({
        subscriptionId,
        timestampsToReturn: TimestampsToReturn.Both,
        itemsToCreate: items,
    });
    return response.results;
}

async function main(args) {
    const [url, pkiDir] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        out({ session: "created" });
        const made = await session.createSubscription({
            requestedPublishingInterval: 100,
            requestedLifetimeCount: 600,
            requestedMaxKeepAliveCount: 10,
            maxNotificationsPerPublish: 0,
            publishingEnabled: true,
            priority: 1,
        });
        const subscriptionId = made.subscriptionId;
        out({ subscription: subscriptionId });
        out({ revisedInterval: made.revisedPublishingInterval });

        const refused = await create(session, subscriptionId, [itemOn("i=2258"), itemOn("i=2256")]);
        out({ refused: refused.map((r) => hex(r.statusCode)) });

        const first = new DataChangeFilter({ trigger: DataChangeTrigger.StatusValue, deadbandType: DeadbandType.None });
        const [filtered] = await create(session, subscriptionId, [itemOn("i=2267", first)]);
        const second = new DataChangeFilter({
            trigger: DataChangeTrigger.StatusValueTimestamp,
            deadbandType: DeadbandType.Absolute,
            deadbandValue: 5,
        });
        const modified = await session.modifyMonitoredItems({
            subscriptionId,
            timestampsToReturn: TimestampsToReturn.Both,
            itemsToModify: [
                {
                    monitoredItemId: filtered.monitoredItemId,
                    requestedParameters: {
                        clientHandle: 99,
                        samplingInterval: 100,
                        queueSize: 1,
                        discardOldest: true,
                        filter: second,
                    },
                },
            ],
        });
        out({ created: hex(filtered.statusCode), modified: hex(modified.results[0].statusCode) });

        const pairHandles = [nextHandle, nextHandle + 1];
        const [trigger, linked] = await create(session, subscriptionId, [itemOn("i=2258"), itemOn("i=2267")]);
        out({ queues: [trigger.revisedQueueSize, linked.revisedQueueSize] });
        const added = await session.setTriggering({
            subscriptionId,
            triggeringItemId: trigger.monitoredItemId,
            linksToAdd: [linked.monitoredItemId],
            linksToRemove: [],
        });
        const removed = await session.setTriggering({
            subscriptionId,
            triggeringItemId: trigger.monitoredItemId,
            linksToAdd: [],
            linksToRemove: [linked.monitoredItemId],
        });
        out({ add: (added.addResults || []).map(hex), remove: (removed.removeResults || []).map(hex) });

        const getItems = (s, value, dataType) =>
            s.call({
                objectId: "ns=0;i=2253",
                methodId: "ns=0;i=11492",
                inputArguments: [{ dataType: dataType || DataType.UInt32, value }],
            });
        const own = await getItems(session, subscriptionId);
        const outputs = (own.outputArguments || []).map((v) => (v.value ? Array.from(v.value) : []));
        const servers = outputs[0] || [];
        const clients = outputs[1] || [];
        const clientOf = {};
        clientOf[filtered.monitoredItemId] = 99;
        clientOf[trigger.monitoredItemId] = pairHandles[0];
        clientOf[linked.monitoredItemId] = pairHandles[1];
        out({
            own: hex(own.statusCode),
            ascending: servers.every((v, i) => i === 0 || servers[i - 1] < v),
            count: servers.length,
            clientsMatch: clients.length === servers.length && servers.every((id, i) => clientOf[id] === clients[i]),
        });
        const other = await client.createSession();
        const otherSession = await getItems(other, subscriptionId);
        out({ otherSession: hex(otherSession.statusCode) });
        await other.close(false);
        const unknown = await getItems(session, 4242424);
        const double = await getItems(session, 1.5, DataType.Double);
        out({ unknown: hex(unknown.statusCode), double: hex(double.statusCode) });
        const plain = await session.call({ objectId: "ns=0;i=85", methodId: "ns=1;i=7001", inputArguments: [] });
        out({ plain: hex(plain.statusCode) });

        let modifyRefused = "none";
        try {
            const answer = await session.modifyMonitoredItems({
                subscriptionId,
                timestampsToReturn: TimestampsToReturn.Both,
                itemsToModify: [
                    {
                        monitoredItemId: trigger.monitoredItemId,
                        requestedParameters: { clientHandle: 77, samplingInterval: 100, queueSize: 1, discardOldest: true },
                    },
                ],
            });
            modifyRefused = "answered " + hex(answer.responseHeader.serviceResult);
        } catch (err) {
            modifyRefused = statusOf(err) || String(err && err.message);
        }
        out({ modifyRefused });

        const ids = [filtered, trigger, linked].map((r) => r.monitoredItemId);
        const deleted = await session.deleteMonitoredItems({ subscriptionId, monitoredItemIds: ids });
        out({ deleted: deleted.results.map(hex) });

        const [eventItem] = await create(session, subscriptionId, [
            {
                itemToMonitor: { nodeId: "i=2253", attributeId: AttributeIds.EventNotifier },
                monitoringMode: MonitoringMode.Reporting,
                requestedParameters: {
                    clientHandle: nextHandle++,
                    samplingInterval: 0,
                    queueSize: 10,
                    discardOldest: true,
                    filter: constructEventFilter(["EventId", "Message"]),
                },
            },
        ]);
        out({ eventItem: hex(eventItem.statusCode), eventInterval: eventItem.revisedSamplingInterval });
        await session.deleteMonitoredItems({ subscriptionId, monitoredItemIds: [eventItem.monitoredItemId] });
        const gone = await session.deleteSubscriptions({ subscriptionIds: [subscriptionId] });
        out({ deleteSubscriptions: gone.results.map(hex) });
        await session.close(true);
        out({ closed: true });
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
