// node-opcua's client as a black box against a server whose Browse,
// BrowseNext, TranslateBrowsePathsToNodeIds and HistoryRead requests an
// application serves through the flat functions alone; one JSON object per
// output line.
//
//   node flat_browse_history_peer.js URL PKIDIR NS
//     in one anonymous session:
//     {"browse":"0x........","references":N,"point":N}    Demo with at most 2 per node
//     {"next":["0x........",...],"pages":[N,...],"points":[N,...],"names":[...]}
//                                                          BrowseNext until no point is left
//     {"released":"0x........","releasedReferences":N,"again":"0x........"}
//                                                          a fresh point released, then named again
//     {"translate":"0x........","targets":[...],"missing":"0x........"}
//     {"read":"first"|"second","status":"0x........","values":[...],"point":N}
//                                                          Demo.Double's raw history, 3 per portion
//     {"release":"0x........","point":N}  {"again":"0x........"}
//   framed by {"connected":true} and {"done":true}, or {"error":...}.
"use strict";
const {
    BrowseDirection,
    HistoryReadRequest,
    ReadRawModifiedDetails,
    TimestampsToReturn,
    makeBrowsePath,
} = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun } = require("./client_common");

const describe = (nodeId) => ({
    nodeId,
    browseDirection: BrowseDirection.Forward,
    referenceTypeId: "HierarchicalReferences",
    includeSubtypes: true,
    nodeClassMask: 0,
    resultMask: 63,
});
const pointLength = (result) => (result.continuationPoint ? result.continuationPoint.length : 0);
const names = (result) => (result.references || []).map((r) => r.browseName.name);

async function rawRead(session, nodeId, point, release) {
    const now = Date.now();
    const response = await session.historyRead(
        new HistoryReadRequest({
            historyReadDetails: new ReadRawModifiedDetails({
                isReadModified: false,
                startTime: new Date(now - 60000),
                endTime: new Date(now + 60000),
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

function describeRead(name, result) {
    const values = (result.historyData && result.historyData.dataValues) || [];
    out({ read: name, status: hex(result.statusCode), values: values.map((v) => v.value.value), point: pointLength(result) });
}

async function main(args) {
    const [url, pkiDir, nsText] = args;
    const ns = nsText || "2";
    const demo = "ns=" + ns + ";s=Demo";
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        session.requestedMaxReferencesPerNode = 2;
        const first = await session.browse(describe(demo));
        out({ browse: hex(first.statusCode), references: (first.references || []).length, point: pointLength(first) });
        const statuses = [];
        const pages = [];
        const points = [];
        const all = names(first);
        let point = first.continuationPoint;
        for (let calls = 0; point && point.length > 0 && calls < 20; ++calls) {
            const next = await session.browseNext(point, false);
            statuses.push(hex(next.statusCode));
            pages.push((next.references || []).length);
            points.push(pointLength(next));
            all.push(...names(next));
            point = next.continuationPoint;
        }
        out({ next: statuses, pages, points, names: all });

        const cut = await session.browse(describe(demo));
        const released = await session.browseNext(cut.continuationPoint, true);
        const again = await session.browseNext(cut.continuationPoint, false);
        out({
            released: hex(released.statusCode),
            releasedReferences: (released.references || []).length,
            again: hex(again.statusCode),
        });

        const translated = await session.translateBrowsePath(makeBrowsePath("i=85", "/" + ns + ":Demo"));
        const missing = await session.translateBrowsePath(makeBrowsePath("i=85", "/" + ns + ":Nowhere"));
        out({
            translate: hex(translated.statusCode),
            targets: (translated.targets || []).map((t) => t.targetId.toString()),
            missing: hex(missing.statusCode),
        });

        const variable = "ns=" + ns + ";s=Demo.Double";
        const one = await rawRead(session, variable, undefined, false);
        describeRead("first", one);
        const two = await rawRead(session, variable, one.continuationPoint, false);
        describeRead("second", two);
        const release = await rawRead(session, variable, two.continuationPoint, true);
        out({ release: hex(release.statusCode), point: pointLength(release) });
        const named = await rawRead(session, variable, two.continuationPoint, false);
        out({ again: hex(named.statusCode) });
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
