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
//     deleted   DeleteMonitoredItems of the four items: {"deleted":[...]}
//   then DeleteSubscriptions, CloseSession and {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, MonitoringMode, TimestampsToReturn, DataChangeFilter, DataChangeTrigger, DeadbandType } =
    require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun } = require("./client_common");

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

        const [trigger, linked] = await create(session, subscriptionId, [itemOn("i=2258"), itemOn("i=2267")]);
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

        const ids = [filtered, trigger, linked].map((r) => r.monitoredItemId);
        const deleted = await session.deleteMonitoredItems({ subscriptionId, monitoredItemIds: ids });
        out({ deleted: deleted.results.map(hex) });
        const gone = await session.deleteSubscriptions({ subscriptionIds: [subscriptionId] });
        out({ deleteSubscriptions: gone.results.map(hex) });
        await session.close(true);
        out({ closed: true });
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
