// node-opcua's client as a black box browsing our server over loopback; one
// JSON object per output line.
//
//   node view_client_peer.js URL PKIDIR [POLICY MODE]
//
// Connects under POLICY and MODE (default None), creates an anonymous session and, for the Objects
// folder (i=85) and the Server object (i=2253):
//   - browses both directions with every reference type and no limit;
//   - browses the same with RequestedMaxReferencesPerNode 2 and follows each
//     continuation point with BrowseNext until none is left;
// and prints {"node":...,"unlimited":[...],"limited":[...],"calls":N,
// "largest":N,"statuses":[...],"points":[...]} where the lists hold
// "nodeId|referenceTypeId|isForward" per reference in the order received.
// Then releases a point of a fresh limited browse ({"released":...,
// "again":...}), translates /Objects/Server/ServerStatus from the root
// ({"translated":[...],"translateStatus":...}), browses with filters
// ({"filter":NAME,"status":...,"refs":["nodeId|referenceTypeId|nodeClass|browseName"]})
// and closes the session.
// Ends with {"done":true} or {"error":...}; every run ends within 20 s.
"use strict";
const { BrowseDirection, BrowseRequest, NodeClass, makeBrowsePath } = require("node-opcua");
const { runAlone, out, hex, makeClient, statusOf } = require("./client_common");

const describe = (r) => r.nodeId.toString() + "|" + r.referenceTypeId.toString() + "|" + r.isForward;

function description(nodeId) {
    return {
        nodeId,
        browseDirection: BrowseDirection.Both,
        includeSubtypes: true,
        nodeClassMask: 0,
        resultMask: 63,
    };
}

// One Browse of one node with the given description fields (and view), answered as one line.
async function filtered(session, name, fields, viewId) {
    const request = new BrowseRequest({
        view: viewId ? { viewId } : {},
        requestedMaxReferencesPerNode: 0,
        nodesToBrowse: [Object.assign({ browseDirection: BrowseDirection.Forward, resultMask: 63 }, fields)],
    });
    let response;
    try {
        response = await new Promise((resolve, reject) =>
            session.performMessageTransaction(request, (err, r) => (err ? reject(err) : resolve(r))),
        );
    } catch (err) {
        // A server may refuse the whole call (a view it does not serve): its service result stands for the item.
        out({ filter: name, status: statusOf(err), fault: true, refs: [] });
        return;
    }
    const result = response.results[0];
    out({
        filter: name,
        status: hex(result.statusCode),
        refs: (result.references || []).map(
            (r) =>
                r.nodeId.toString() +
                "|" +
                r.referenceTypeId.toString() +
                "|" +
                NodeClass[r.nodeClass] +
                "|" +
                (r.browseName && r.browseName.name ? r.browseName.name : ""),
        ),
    });
}

// The reference type, subtype, node class, result mask and view filters of Browse.
async function filters(session) {
    const root = "ns=0;i=84";
    await filtered(session, "hierarchical", { nodeId: root, referenceTypeId: "ns=0;i=33", includeSubtypes: true });
    await filtered(session, "typeDefinition", { nodeId: root, referenceTypeId: "ns=0;i=40", includeSubtypes: true });
    await filtered(session, "organizesOnly", { nodeId: root, referenceTypeId: "ns=0;i=35", includeSubtypes: false });
    await filtered(session, "abstractWithoutSubtypes", {
        nodeId: root,
        referenceTypeId: "ns=0;i=33",
        includeSubtypes: false,
    });
    await filtered(session, "variablesOnly", {
        nodeId: "ns=0;i=2253",
        referenceTypeId: "ns=0;i=33",
        includeSubtypes: true,
        nodeClassMask: NodeClass.Variable,
    });
    await filtered(session, "resultMaskTypeOnly", {
        nodeId: root,
        referenceTypeId: "ns=0;i=35",
        includeSubtypes: false,
        resultMask: 1,
    });
    await filtered(session, "notAReferenceType", { nodeId: root, referenceTypeId: "ns=0;i=85", includeSubtypes: true });
    await filtered(session, "notAView", { nodeId: root, referenceTypeId: "ns=0;i=33", includeSubtypes: true }, "ns=0;i=85");
    await filtered(
        session,
        "unknownView",
        { nodeId: root, referenceTypeId: "ns=0;i=33", includeSubtypes: true },
        "ns=0;i=999999",
    );
}

async function main(args) {
    const [url, pkiDir, policy = "None", mode = "None"] = args;
    const client = await makeClient(policy, mode, pkiDir);
    try {
        await client.connect(url);
        const session = await client.createSession();
        out({ session: "created" });
        for (const nodeId of ["ns=0;i=85", "ns=0;i=2253"]) {
            session.requestedMaxReferencesPerNode = 0;
            const whole = await session.browse(description(nodeId));
            session.requestedMaxReferencesPerNode = 2;
            let result = await session.browse(description(nodeId));
            const limited = [];
            const statuses = [];
            const points = [];
            let calls = 1;
            let largest = 0;
            for (;;) {
                statuses.push(hex(result.statusCode));
                largest = Math.max(largest, (result.references || []).length);
                for (const r of result.references || []) limited.push(describe(r));
                const point = result.continuationPoint;
                if (!point || point.length === 0 || calls > 200) break;
                points.push(point.toString("hex"));
                result = await session.browseNext(point, false);
                calls += 1;
            }
            out({
                node: nodeId,
                unlimitedStatus: hex(whole.statusCode),
                unlimitedPoint: whole.continuationPoint ? whole.continuationPoint.length : 0,
                unlimited: (whole.references || []).map(describe),
                limited,
                calls,
                largest,
                statuses,
                points,
            });
        }
        session.requestedMaxReferencesPerNode = 2;
        const cut = await session.browse(description("ns=0;i=2253"));
        const released = await session.browseNext(cut.continuationPoint, true);
        const again = await session.browseNext(cut.continuationPoint, false);
        out({
            released: hex(released.statusCode),
            releasedReferences: (released.references || []).length,
            again: hex(again.statusCode),
        });
        const translated = await session.translateBrowsePath(makeBrowsePath("i=84", "/Objects/Server/ServerStatus"));
        out({
            translateStatus: hex(translated.statusCode),
            translated: (translated.targets || []).map((t) => t.targetId.toString()),
        });
        await filters(session);
        await session.close();
        out({ closed: true });
        await client.disconnect();
        out({ done: true });
    } catch (err) {
        out({ error: String(err && err.message) });
        try {
            await client.disconnect();
        } catch (e) {
            // already gone
        }
    }
}

runAlone(module, main, 20000);
module.exports = { main, limit: 20000 };
