// node-opcua's client as a black box against a server whose HistoryRead
// calls reach the object interface's default handling; one JSON object per
// line.
//
//   node velquin_history_peer.js URL PKIDIR NODE...
//     in one anonymous session: an event history read of each NODE (the
//     last hour, fields EventId and Time), one call per node
//   prints {"connected":true}, {"node":"...","status":"0x........","events":N}
//   per node, then {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const {
    HistoryReadRequest,
    ReadEventDetails,
    TimestampsToReturn,
    constructEventFilter,
} = require("node-opcua");
const { runAlone, out, hex, statusOf, makeClient, connectAndRun } = require("./client_common");

async function eventRead(session, nodeId) {
    const now = Date.now();
    try {
        const response = await session.historyRead(
            new HistoryReadRequest({
                historyReadDetails: new ReadEventDetails({
                    numValuesPerNode: 10,
                    startTime: new Date(now - 3600000),
                    endTime: new Date(now),
                    filter: constructEventFilter(["EventId", "Time"]),
                }),
                timestampsToReturn: TimestampsToReturn.Both,
                releaseContinuationPoints: false,
                nodesToRead: [{ nodeId }],
            })
        );
        const result = response.results[0];
        const events = (result.historyData && result.historyData.events) || [];
        return { node: nodeId, status: hex(result.statusCode), events: events.length };
    } catch (err) {
        return { node: nodeId, fault: statusOf(err) };
    }
}

async function main(args) {
    const [url, pkiDir, ...nodes] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        for (const nodeId of nodes) out(await eventRead(session, nodeId));
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
