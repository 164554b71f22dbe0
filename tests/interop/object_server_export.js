// node-opcua's client against two servers that should hold the same Demo
// namespace: examples/object_server itself and node-opcua's server that
// loaded the NodeSet2 file object_server exported. One JSON object per line.
//
//   node object_server_export.js OBJECT_URL PKIDIR NODE_URL
//     walks both Demo trees (forward references from s=Demo to nodes outside
//     namespace 0, HasTypeDefinition aside) and prints, per node found on
//     either side with a difference in its node class, data type,
//     references (type, direction, target browse name) or value (of a
//     built-in type, or a standard structure such as Argument and Range;
//     Demo.Double and the alarms' own nodes change and are left out; null
//     values are not compared):
//       {"node":"Demo/...","object":{...},"loaded":{...}}
//     then {"nodes":N,"differences":M} and {"done":true}, or
//     {"error":"...","status":"0x........"}
//
// Every run ends within 60 s whatever happens.
"use strict";
const { AttributeIds, BrowseDirection } = require("node-opcua");
const { runAlone, out, makeClient, connectClient } = require("./client_common");

const DEMO = "urn:ostrik:core_server:demo";
// Values that change while the server runs: Demo.Double's and every node of an alarm (its states, times, EventId).
const changing = (name) => name === "Demo/Double" || /(^|\/)(LevelAlarm|DoubleAlarm|SwitchAlarm)(\/|$)/.test(name);

// A NodeId as text with its namespace named by URI, so both servers' texts compare.
function portable(nodeId, uris) {
    const text = nodeId.toString().replace(/^ns=\d+;/, "");
    return nodeId.namespace === 0 ? text : uris[nodeId.namespace] + "|" + text;
}

async function tree(url, pkiDir) {
    const client = await makeClient("None", "None", pkiDir);
    await connectClient(client, url);
    const session = await client.createSession();
    const nsArray = await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value });
    const uris = nsArray.value.value;
    const ns = uris.indexOf(DEMO);
    const nodes = {};
    const queue = [["Demo", "ns=" + ns + ";s=Demo"]];
    while (queue.length > 0 && Object.keys(nodes).length < 500) {
        const [name, nodeId] = queue.shift();
        if (nodes[name]) {
            continue;
        }
        const all = await session.browse({ nodeId, browseDirection: BrowseDirection.Both, includeSubtypes: true,
                                           referenceTypeId: "i=31", resultMask: 63 });
        const references = (all.references || [])
            .map((r) => portable(r.referenceTypeId, uris) + (r.isForward ? ">" : "<") + r.browseName.name)
            .sort();
        const reads = await session.read([AttributeIds.NodeClass, AttributeIds.DataType, AttributeIds.Value,
                                          AttributeIds.ValueRank].map((attributeId) => ({ nodeId, attributeId })));
        const node = { nodeClass: reads[0].value.value, references };
        if (reads[1].statusCode.value === 0) {
            node.dataType = portable(reads[1].value.value, uris);
        }
        if (reads[2].statusCode.value === 0 && !changing(name)) {
            const v = reads[2].value.value;
            const primitive = (x) => ["number", "string", "boolean"].includes(typeof x);
            // Values of built-in types without inner structure only: the export skips the others.
            // Structures (Argument, Range, EUInformation, LocalizedText) as node-opcua's JSON of them.
            const structure = (x) => x !== null && typeof x === "object" && typeof x.toJSON === "function";
            if (primitive(v) || ArrayBuffer.isView(v) || (Array.isArray(v) && v.every(primitive))) {
                node.value = JSON.stringify(ArrayBuffer.isView(v) ? Array.from(v) : v);
            } else if ((structure(v) || (Array.isArray(v) && v.length > 0 && v.every(structure))) &&
                       node.dataType && !node.dataType.includes("|")) {
                // Standard structures only: the application's own (Demo.Point) have no writer and are
                // skipped. node-opcua gives a loaded Argument an empty ArrayDimensions; the null
                // DateTime (1601) is not written, and node-opcua reads the missing value as 1970.
                const json = JSON.parse(JSON.stringify(v), (key, x) =>
                    key === "arrayDimensions" && Array.isArray(x) && x.length === 0 ? undefined : x);
                if (json !== "1601-01-01T00:00:00.000Z") {
                    node.value = JSON.stringify(json);
                }
            }
        }
        nodes[name] = node;
        for (const r of all.references || []) {
            if (r.isForward && r.nodeId.namespace !== 0 && !r.referenceTypeId.toString().endsWith("i=40")) {
                queue.push([name + "/" + r.browseName.name, r.nodeId.toString()]);
            }
        }
    }
    await session.close();
    await client.disconnect();
    return nodes;
}

async function main(args) {
    const [objectUrl, pkiDir, nodeUrl] = args;
    try {
        const object = await tree(objectUrl, pkiDir);
        const loaded = await tree(nodeUrl, pkiDir);
        let differences = 0;
        const names = new Set(Object.keys(object).concat(Object.keys(loaded)));
        for (const name of names) {
            // A value object_server does not show as a plain one (null, or a structure) is not compared.
            if (object[name] && loaded[name] && !("value" in object[name])) {
                delete loaded[name].value;
            }
            const a = JSON.stringify(object[name] || null);
            const b = JSON.stringify(loaded[name] || null);
            if (a !== b) {
                ++differences;
                out({ node: name, object: object[name] || null, loaded: loaded[name] || null });
            }
        }
        out({ nodes: names.size, differences });
        out({ done: true });
    } catch (err) {
        out({ error: String(err && err.message), status: "0x" + ((err && err.statusCode && err.statusCode.value) || 0).toString(16) });
    }
}

runAlone(module, main, 60000);
module.exports = { main, limit: 60000 };
