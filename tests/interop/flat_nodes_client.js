// node-opcua's client against a server whose namespace and nodes were made
// through the flat functions alone; one JSON object per output line.
//
//   node flat_nodes_client.js URL PKIDIR URI
//     reads NamespaceArray (i=2255): {"namespaces":[...]} and the URI's
//     index {"index":N}; browses the Objects folder (i=85) forward along
//     hierarchical references and, for each target in that namespace,
//     {"object":...}, then browses it and reads each child's Value:
//     {"child":...,"nodeClass":...,"value":...,"valueStatus":"0x........"}
//   prints {"connected":true}, the lines above, {"closed":true} and
//   {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, BrowseDirection, NodeClass } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, openSession } = require("./client_common");

async function browse(session, nodeId) {
    const result = await session.browse({
        nodeId,
        browseDirection: BrowseDirection.Forward,
        referenceTypeId: "HierarchicalReferences",
        includeSubtypes: true,
        nodeClassMask: 0,
        resultMask: 63,
    });
    out({ browsed: nodeId.toString(), status: hex(result.statusCode) });
    return result.references || [];
}

async function main(args) {
    const [url, pkiDir, uri] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await openSession(client);
        if (!session) {
            return;
        }
        const array = await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value });
        const namespaces = (array.value && array.value.value) || [];
        out({ namespaces: Array.from(namespaces), status: hex(array.statusCode) });
        const index = Array.from(namespaces).indexOf(uri);
        out({ index });
        for (const reference of await browse(session, "ns=0;i=85")) {
            if (reference.nodeId.namespace !== index) {
                continue;
            }
            out({
                object: reference.browseName.name,
                nodeId: reference.nodeId.toString(),
                nodeClass: NodeClass[reference.nodeClass],
            });
            for (const child of await browse(session, reference.nodeId)) {
                const value = await session.read({ nodeId: child.nodeId, attributeId: AttributeIds.Value });
                out({
                    child: child.browseName.name,
                    nodeId: child.nodeId.toString(),
                    nodeClass: NodeClass[child.nodeClass],
                    value: value.value && value.value.value !== undefined ? value.value.value : null,
                    valueStatus: hex(value.statusCode),
                });
            }
        }
        await session.close();
        out({ closed: true });
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
