// node-opcua's client as a black box against a server whose address space
// was built through the object interface's node handles; one JSON object
// per line.
//
//   node velquin_nodes_peer.js URL PKIDIR
//     in one anonymous session: browses the Objects folder and the Widget
//     object found there, reads the InverseName and Symmetric attributes
//     of the reference type Touches, the IsAbstract of WidgetType, and the
//     value of Widget's NodeVersion property
//   prints {"connected":true}, the lines, then {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds } = require("node-opcua");
const { browseAll, runAlone, out, hex, statusOf, makeClient, connectAndRun } = require("./client_common");

async function readAttribute(session, nodeId, attributeId) {
    try {
        const v = await session.read({ nodeId, attributeId });
        const value = v.value.value;
        return {
            status: hex(v.statusCode),
            value: value && value.text !== undefined ? value.text : value,
        };
    } catch (err) {
        return { fault: statusOf(err) };
    }
}

async function main(args) {
    const [url, pkiDir] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        out({ session: "created" });
        const objects = await browseAll(session, "i=85");
        out({ objects: objects.filter((r) => r.target.startsWith("ns=1;")) });
        const widget = objects.find((r) => r.name === "1:Widget");
        const children = widget ? await browseAll(session, widget.target) : [];
        out({ widget: children });
        const version = children.find((r) => r.name === "NodeVersion");
        out({ inverseName: await readAttribute(session, "ns=1;i=5002", AttributeIds.InverseName) });
        out({ symmetric: await readAttribute(session, "ns=1;i=5002", AttributeIds.Symmetric) });
        out({ abstract: await readAttribute(session, "ns=1;i=5001", AttributeIds.IsAbstract) });
        out({ nodeVersion: version ? await readAttribute(session, version.target, AttributeIds.Value) : null });
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
