// node-opcua's client as a black box against examples/core_server over
// loopback: the raw history of Demo.Double, read in small portions.
//
//   node core_server_history.js URL PKIDIR ns=N
//
// Under None with an anonymous session: waits until the example has kept a
// few values, reads the raw history around now with three values per node,
// continues with the returned continuation point, then releases the next
// point and names it once more; then reads backwards (start after end) in
// the same portions. One JSON object per line:
//   {"read":"first"|"second","status":"0x........","values":N,"point":N,
//    "times":[ms,...],"ordered":true|false,"descending":true|false}
//   (and "reverseFirst"|"reverseSecond" for the backward reads)
//   {"continuesBackwards":true|false}
//   {"continues":true|false}   the second portion starts after the first
//   {"release":"0x........","point":N}
//   {"again":"0x........"}
//   {"processed":"0x........","values":N,"averages":N}   the Average of
//        each second of the last two, and how many of them had values
// framed by {"connected":true} and {"done":true}, or {"error":...}.
"use strict";
const {
    HistoryReadRequest,
    ReadRawModifiedDetails,
    ReadProcessedDetails,
    TimestampsToReturn,
} = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun } = require("./client_common");

// backwards: start after end, so that the values come newest first.
async function rawRead(session, nodeId, point, release, backwards) {
    const now = Date.now();
    const [from, to] = backwards ? [now + 60000, now - 60000] : [now - 60000, now + 60000];
    const response = await session.historyRead(
        new HistoryReadRequest({
            historyReadDetails: new ReadRawModifiedDetails({
                isReadModified: false,
                startTime: new Date(from),
                endTime: new Date(to),
                numValuesPerNode: 3,
                returnBounds: false,
            }),
            timestampsToReturn: TimestampsToReturn.Source,
            releaseContinuationPoints: release,
            nodesToRead: [{ nodeId, continuationPoint: point }],
        })
    );
    return response.results[0];
}

const values = (result) => (result.historyData && result.historyData.dataValues) || [];
const pointLength = (result) => (result.continuationPoint ? result.continuationPoint.length : 0);

function describe(name, result) {
    const times = values(result).map((v) => (v.sourceTimestamp ? v.sourceTimestamp.getTime() : 0));
    out({
        read: name,
        status: hex(result.statusCode),
        values: times.length,
        point: pointLength(result),
        times,
        ordered: times.every((t, i) => i === 0 || t >= times[i - 1]),
        descending: times.every((t, i) => i === 0 || t < times[i - 1]),
    });
}

async function main(args) {
    const [url, pkiDir, nsArg] = args;
    const nodeId = (nsArg || "ns=2") + ";s=Demo.Double";
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        // The ticker stores a value every 100 ms: wait until its oldest is 2.5 s old, more than two portions
        // and two whole seconds (15 s at most: a slow start shows in the reads below).
        for (const end = Date.now() + 15000; Date.now() < end; ) {
            const probe = await rawRead(session, nodeId, undefined, false);
            if (probe.continuationPoint) await rawRead(session, nodeId, probe.continuationPoint, true);
            const oldest = values(probe)[0];
            if (oldest && oldest.sourceTimestamp && oldest.sourceTimestamp.getTime() <= Date.now() - 2500) break;
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
        const first = await rawRead(session, nodeId, undefined, false);
        describe("first", first);
        const second = await rawRead(session, nodeId, first.continuationPoint, false);
        describe("second", second);
        const last = values(first).slice(-1)[0];
        const next = values(second)[0];
        out({ continues: !!(last && next && next.sourceTimestamp.getTime() > last.sourceTimestamp.getTime()) });
        const released = await rawRead(session, nodeId, second.continuationPoint, true);
        out({ release: hex(released.statusCode), point: pointLength(released) });
        const again = await rawRead(session, nodeId, second.continuationPoint, false);
        out({ again: hex(again.statusCode) });
        // Start after end: newest first, continued backwards.
        const newest = await rawRead(session, nodeId, undefined, false, true);
        describe("reverseFirst", newest);
        const older = await rawRead(session, nodeId, newest.continuationPoint, false, true);
        describe("reverseSecond", older);
        const oldestSent = values(newest).slice(-1)[0];
        const following = values(older)[0];
        out({
            continuesBackwards: !!(
                oldestSent &&
                following &&
                following.sourceTimestamp.getTime() < oldestSent.sourceTimestamp.getTime()
            ),
        });
        await rawRead(session, nodeId, older.continuationPoint, true, true);
        const now = Date.now();
        const processed = await session.historyRead(
            new HistoryReadRequest({
                historyReadDetails: new ReadProcessedDetails({
                    startTime: new Date(now - 2000),
                    endTime: new Date(now),
                    processingInterval: 1000,
                    aggregateType: ["ns=0;i=2342"],
                }),
                timestampsToReturn: TimestampsToReturn.Source,
                nodesToRead: [{ nodeId }],
            })
        );
        const averages = values(processed.results[0]);
        out({
            processed: hex(processed.results[0].statusCode),
            values: averages.length,
            averages: averages.filter((v) => v.statusCode.value === 0 && typeof v.value.value === "number").length,
        });
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
