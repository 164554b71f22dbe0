// node-opcua's client against examples/object_server --modeling --model-folder DIR:
// the model designer's Export, ModifyNamespace, GetExtensions, SetExtensions and
// ResetAddressSpace, first as an anonymous session, then as a granted user.
// One JSON object per output line:
//
//   node model_designer_files.js URL PKIDIR USER PASSWORD ABSOLUTE
//     {"who":"...","step":"...","call":"0x........","arguments":["0x...",...],
//      "status":N,"results":[...],"outputs":[...],"lastAction":"..."}
//   then {"done":true}, or {"error":"...","status":"0x........"}
//
// ABSOLUTE is an absolute file name the user tries to export to (refused).
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, DataType, UserTokenType, Variant, VariantArrayType, resolveNodeId } = require("node-opcua");
const { runAlone, makeClient, connectAndRun, openSession } = require("./client_common");
const { designer } = require("./model_designer_wire");

const demoUri = "urn:ostrik:core_server:demo";

function strings(values) {
    return new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array, value: values });
}
function text(value) {
    return new Variant({ dataType: DataType.String, value });
}
function xml(values) {
    return new Variant({ dataType: DataType.XmlElement, arrayType: VariantArrayType.Array, value: values });
}
function index(value) {
    return new Variant({ dataType: DataType.UInt16, value });
}
function nodeId(value) {
    return new Variant({ dataType: DataType.NodeId, value: resolveNodeId(value) });
}

async function attempt(client, who, identity, absolute) {
    const session = await openSession(client, identity);
    if (!session) {
        return;
    }
    const table = (await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value })).value.value || [];
    const demo = table.indexOf(demoUri);
    const node = "ns=" + demo + ";s=Demo";
    const steps = [
        ["set", "SetExtensions", [nodeId(node), xml(["<Vendor>wire</Vendor>", "<Note a=\"1\"/>"])]],
        ["get", "GetExtensions", [nodeId(node)]],
        ["set not well-formed", "SetExtensions", [nodeId(node), xml(["<a>"])]],
        // Demo's members keep some of their nodes in the application's own namespace (1).
        ["export", "Export", [strings([demoUri, table[1]]), text("out.xml"), xml(["<Global/>"])]],
        ["export absolute", "Export", [strings([demoUri]), text(absolute), xml([])]],
        ["export up", "Export", [strings([demoUri]), text("../x.xml"), xml([])]],
        ["modify namespace 0", "ModifyNamespace", [index(0), text("urn:md:wire")]],
        ["reset", "ResetAddressSpace", []],
    ];
    for (const [step, method, inputs] of steps) {
        await designer(session, who, step, method, inputs);
    }
    await session.close();
}

async function main(args) {
    const [url, pkiDir, user, password, absolute] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        await attempt(client, "anonymous", undefined, absolute);
        await attempt(client, "user", { type: UserTokenType.UserName, userName: user, password }, absolute);
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
