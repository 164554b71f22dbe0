// node-opcua's client against an example server: the NodeIds of the nodes
// below Objects, by browse path, to be compared with another run's. One JSON
// object per output line.
//
//   node stable_nodeids.js URL PKIDIR
//     walks the forward hierarchical references from Objects (i=85) to nodes
//     outside namespace 0, at most 8 deep, and prints
//     {"nodes":N,"ids":["<path>=<NodeId with its namespace named by URI>",...]}
//     sorted; then {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, BrowseDirection } = require("node-opcua");
const { runAlone, out, makeClient, connectAndRun, openSession } = require("./client_common");

async function main(args) {
    const [url, pkiDir] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await openSession(client, undefined);
        if (!session) {
            return;
        }
        const uris = (await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value })).value.value || [];
        const portable = (nodeId) => uris[nodeId.namespace] + "|" + nodeId.toString().replace(/^ns=\d+;/, "");
        const ids = [];
        const seen = new Set();
        const walk = async (nodeId, path, depth) => {
            if (depth > 8) {
                return;
            }
            const result = await session.browse({
                nodeId,
                browseDirection: BrowseDirection.Forward,
                referenceTypeId: "i=33",
                includeSubtypes: true,
                resultMask: 63,
            });
            for (const reference of result.references || []) {
                const target = reference.nodeId;
                if (target.namespace === 0) {
                    continue;
                }
                const where = path + "/" + reference.browseName.name;
                ids.push(where + "=" + portable(target));
                if (!seen.has(target.toString())) {
                    seen.add(target.toString());
                    await walk(target, where, depth + 1);
                }
            }
        };
        await walk("i=85", "", 0);
        ids.sort();
        out({ nodes: ids.length, ids });
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
