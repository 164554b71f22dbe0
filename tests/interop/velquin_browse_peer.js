// node-opcua's client as a black box against a server whose Browse,
// BrowseNext and TranslateBrowsePathsToNodeIds calls are served by the
// object interface's default handling; one JSON object per line.
//
//   node velquin_browse_peer.js URL PKIDIR
//     in one anonymous session: browses the Root folder (i=84) forward with
//     no maximum, then with a maximum of 1 following every continuation
//     point with BrowseNext, sends a used point again, releases a fresh
//     point and sends it again; translates /Objects/Server and
//     /Objects/NoSuchNode from the Root folder
//   prints {"connected":true}, the lines, then {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { BrowseDirection, makeBrowsePath } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun } = require("./client_common");

function browseRoot() {
    return {
        nodeId: "i=84",
        browseDirection: BrowseDirection.Forward,
        includeSubtypes: true,
        nodeClassMask: 0,
        resultMask: 63,
    };
}

const names = (result) => (result.references || []).map((r) => r.browseName.toString());
const pointOf = (result) =>
    result.continuationPoint && result.continuationPoint.length > 0 ? result.continuationPoint : null;

async function main(args) {
    const [url, pkiDir] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        out({ session: "created" });

        session.requestedMaxReferencesPerNode = 0;
        const all = await session.browse(browseRoot());
        out({ all: { status: hex(all.statusCode), names: names(all), point: pointOf(all) !== null } });

        session.requestedMaxReferencesPerNode = 1;
        const first = await session.browse(browseRoot());
        const pieces = [names(first).length];
        const seen = names(first);
        const ids = [];
        let point = pointOf(first);
        let used = null;
        while (point !== null && pieces.length < 20) {
            ids.push(point.toString("hex"));
            const next = await session.browseNext(point, false);
            if (hex(next.statusCode) !== "0x00000000") {
                out({ nextFailed: hex(next.statusCode) });
                break;
            }
            pieces.push(names(next).length);
            seen.push(...names(next));
            used = point;
            point = pointOf(next);
        }
        out({ pieces, seen, distinctIds: new Set(ids).size === ids.length });
        if (used !== null) {
            const again = await session.browseNext(used, false);
            out({ reused: hex(again.statusCode) });
        }

        const fresh = await session.browse(browseRoot());
        const freshPoint = pointOf(fresh);
        if (freshPoint !== null) {
            const released = await session.browseNext(freshPoint, true);
            out({ released: hex(released.statusCode) });
            const afterRelease = await session.browseNext(freshPoint, false);
            out({ afterRelease: hex(afterRelease.statusCode) });
        }

        const found = await session.translateBrowsePath(makeBrowsePath("RootFolder", "/Objects/Server"));
        out({
            translated: {
                status: hex(found.statusCode),
                targets: (found.targets || []).map((t) => [t.targetId.toString(), t.remainingPathIndex]),
            },
        });
        const missing = await session.translateBrowsePath(makeBrowsePath("RootFolder", "/Objects/NoSuchNode"));
        out({ missing: { status: hex(missing.statusCode), targets: (missing.targets || []).length } });
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
