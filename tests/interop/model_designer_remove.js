// node-opcua's client against examples/object_server --modeling: the model
// designer's RemoveNode called by an anonymous session and by a granted user,
// on a Demo node and on the Server object; one JSON object per output line.
//
//   node model_designer_remove.js URL PKIDIR USER PASSWORD DEMO_URI
//     per identity ("anonymous", then "user") and target ("demo", "server"):
//       {"who":"...","target":"...","call":"0x........","status":N,"results":[...],
//        "readAfter":"0x........","lastAction":"..."}
//   then {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, DataType, UserTokenType, Variant, resolveNodeId } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, openSession } = require("./client_common");

async function attempt(client, who, identity, demoUri) {
    const session = await openSession(client, identity);
    if (!session) {
        return;
    }
    const table = (await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value })).value.value || [];
    const ns = table.indexOf("urn:ostrik:ua:library");
    const demo = table.indexOf(demoUri);
    const targets = [
        ["demo", "ns=" + demo + ";s=Demo.StringArray"],
        ["server", "i=2253"],
    ];
    for (const [target, nodeId] of targets) {
        const result = await session.call({
            objectId: "ns=" + ns + ";s=ModelDesignerRoot",
            methodId: "ns=" + ns + ";s=RemoveNode",
            inputArguments: [new Variant({ dataType: DataType.NodeId, value: resolveNodeId(nodeId) })],
        });
        const outputs = result.outputArguments || [];
        const after = await session.read({ nodeId, attributeId: AttributeIds.BrowseName });
        const last = await session.read({ nodeId: "ns=" + ns + ";s=ModelDesignerLastAction", attributeId: AttributeIds.Value });
        out({
            who,
            target,
            call: hex(result.statusCode),
            status: outputs[0] ? outputs[0].value : null,
            results: outputs[1] ? (outputs[1].value || []).map((t) => t.text) : null,
            readAfter: hex(after.statusCode),
            lastAction: last.value.value,
        });
    }
    await session.close();
}

async function main(args) {
    const [url, pkiDir, user, password, demoUri] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        await attempt(client, "anonymous", undefined, demoUri);
        await attempt(client, "user", { type: UserTokenType.UserName, userName: user, password }, demoUri);
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
