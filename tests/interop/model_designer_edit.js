// node-opcua's client against examples/object_server --modeling: the model
// designer's editing methods called by an anonymous session and by a granted
// user: AddReference (HasEventSource from the Server object to Demo.Double),
// MoveNode (Demo.String from Demo to the Objects folder), ModifyAttributes
// (Demo.Double's DisplayName), RemoveReference (the HasEventSource again); then
// what a browse and a read show. One JSON object per output line.
//
//   node model_designer_edit.js URL PKIDIR USER PASSWORD DEMO_URI
//     per identity ("anonymous", then "user") and step:
//       {"who":"...","step":"...","call":"0x........","status":N,"results":[...]}
//     then per identity {"who":"...","serverToDouble":[types],"objectsToString":[types],
//       "demoToString":[types],"shown":"..."}
//   then {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, DataType, LocalizedText, UserTokenType, Variant, resolveNodeId } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, openSession, browseAll } = require("./client_common");

function id(nodeId) {
    return new Variant({ dataType: DataType.NodeId, value: resolveNodeId(nodeId) });
}
const none = new Variant({ dataType: DataType.Null });

async function attempt(client, who, identity, demoUri) {
    const session = await openSession(client, identity);
    if (!session) {
        return;
    }
    const table = (await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value })).value.value || [];
    const ns = table.indexOf("urn:ostrik:ua:library");
    const demo = "ns=" + table.indexOf(demoUri) + ";s=Demo";
    const modify = [id(demo + ".Double"), none, none, new Variant({ dataType: DataType.LocalizedText,
        value: new LocalizedText({ text: "Renamed Double" }) })];
    while (modify.length < 19) {
        modify.push(none);
    }
    const steps = [
        ["AddReference", "AddReference", [id("i=36"), id("i=2253"), id(demo + ".Double")]],
        ["MoveNode", "MoveNode", [id(demo + ".String"), none, id("i=85")]],
        ["ModifyAttributes", "ModifyAttributes", modify],
        ["RemoveReference", "RemoveReference", [id("i=36"), id("i=2253"), id(demo + ".Double")]],
    ];
    for (const [step, method, inputArguments] of steps) {
        const result = await session.call({
            objectId: "ns=" + ns + ";s=ModelDesignerRoot",
            methodId: "ns=" + ns + ";s=" + method,
            inputArguments,
        });
        const outputs = result.outputArguments || [];
        out({
            who,
            step,
            call: hex(result.statusCode),
            status: outputs[0] ? outputs[0].value : null,
            results: outputs[1] ? (outputs[1].value || []).map((t) => t.text) : null,
        });
    }
    const typesTo = async (source, target) =>
        (await browseAll(session, source)).filter((r) => r.target === resolveNodeId(target).toString()).map((r) => r.type);
    const shown = await session.read({ nodeId: demo + ".Double", attributeId: AttributeIds.DisplayName });
    out({
        who,
        serverToDouble: await typesTo("i=2253", demo + ".Double"),
        objectsToString: await typesTo("i=85", demo + ".String"),
        demoToString: await typesTo(demo, demo + ".String"),
        shown: shown.value.value ? shown.value.value.text : null,
    });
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
