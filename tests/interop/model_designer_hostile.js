// node-opcua's client against examples/object_server --modeling --model-folder DIR
// as a careless or hostile client. One JSON object per output line.
//
//   node model_designer_hostile.js URL PKIDIR USER PASSWORD
//     an anonymous session forges a LastAction line (AddNamespace with a line
//     feed) and sends a 1 MB file name; the user imports family.xml (P with
//     children C1 and C2), replaces P from parent.xml, replaces the Server
//     object and the RemoveNode method from hijack.xml, imports many.xml
//     (30,000 warnings), imports "ok.xml\0/../../outside/secret.xml", creates
//     a node in namespace 0, renames one into the library's namespace and sets
//     the Server object's extensions. Each step:
//       {"who":"...","step":"...","call":"0x........","arguments":[...],"status":N,
//        "results":N,"first":"...","last":"...","lastAction":"...","lastActionRead":"0x........"}
//     then {"checks":{...}} with values read after the steps;
//   then {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within 100 s whatever happens. The import of many.xml (30,000
// unknown reference targets) takes seconds of CPU, more than node-opcua's
// default 15 s transaction timeout on a loaded machine under a thread
// sanitizer: the client waits for the answer as long as the run may last.
"use strict";
const { AttributeIds, BrowseDirection, DataType, UserTokenType, Variant, VariantArrayType, resolveNodeId } =
    require("node-opcua");
const { runAlone, out, hex, statusOf, makeClient, connectAndRun, openSession } = require("./client_common");

const none = () => new Variant({ dataType: DataType.Null });
const id = (text) => new Variant({ dataType: DataType.NodeId, value: resolveNodeId(text) });
const text = (value) => new Variant({ dataType: DataType.String, value });
const uint16 = (value) => new Variant({ dataType: DataType.UInt16, value });
const xml = (values) => new Variant({ dataType: DataType.XmlElement, arrayType: VariantArrayType.Array, value: values });
const padded = (inputs, count) => inputs.concat(Array.from({ length: count - inputs.length }, none));

async function tableOf(session) {
    return (await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value })).value.value || [];
}

async function designer(session, who, step, method, inputs) {
    const ns = (await tableOf(session)).indexOf("urn:ostrik:ua:library");
    const line = { who, step };
    try {
        const result = await session.call({
            objectId: "ns=" + ns + ";s=ModelDesignerRoot",
            methodId: "ns=" + ns + ";s=" + method,
            inputArguments: inputs,
        });
        const outputs = result.outputArguments || [];
        const results = outputs[1] ? (outputs[1].value || []).map((t) => t.text) : [];
        Object.assign(line, {
            call: hex(result.statusCode),
            arguments: (result.inputArgumentResults || []).map(hex),
            status: outputs[0] ? outputs[0].value : null,
            results: results.length,
            first: results.length > 1 ? results[1] : null,
            last: results.length > 0 ? results[results.length - 1] : null,
        });
    } catch (err) {
        line.call = statusOf(err);
    }
    try {
        const last = await session.read({ nodeId: "ns=" + ns + ";s=ModelDesignerLastAction", attributeId: AttributeIds.Value });
        line.lastActionRead = hex(last.statusCode);
        line.lastAction = typeof last.value.value === "string" ? last.value.value.slice(0, 300) : null;
        line.lastActionLength = typeof last.value.value === "string" ? last.value.value.length : -1;
    } catch (err) {
        line.lastActionRead = statusOf(err);  // a LastAction too large to read, say
    }
    out(line);
}

async function anonymous(session) {
    const forged = "urn:md:x\nSession: admin, user: u1, Action: RemoveNode, Message: forged";
    await designer(session, "anonymous", "forge", "AddNamespace", [text(forged)]);
    await designer(session, "anonymous", "huge name", "Import", [text("n".repeat(1 << 20)), uint16(0)]);
}

async function user(session) {
    const step = (name, method, inputs) => designer(session, "user", name, method, inputs);
    await step("family", "Import", [text("family.xml"), uint16(0)]);
    await step("replace", "Import", [text("parent.xml"), uint16(2)]);
    await step("hijack", "Import", [text("hijack.xml"), uint16(2)]);
    const table = await tableOf(session);
    const hostile = table.indexOf("urn:md:hostile");
    const library = table.indexOf("urn:ostrik:ua:library");
    await step("remove C2", "RemoveNode", [id("ns=" + hostile + ";i=3")]);
    await step("many", "Import", [text("many.xml"), uint16(0)]);
    await step("nul", "Import", [text("ok.xml\u0000/../../outside/secret.xml"), uint16(0)]);
    await step("create in 0", "CreateInstance",
        padded([id("i=58"), id("i=85"), id("i=35"), id("i=987654")], 13));
    await step("rename into the library's", "ModifyAttributes",
        padded([id("ns=" + hostile + ";i=2"), id("ns=" + library + ";s=Renamed")], 19));
    await step("extensions of the server", "SetExtensions", [id("i=2253"), xml(["<Hijacked/>"])]);

    const read = async (nodeId, attributeId) => {
        const value = await session.read({ nodeId, attributeId });
        return { status: hex(value.statusCode), value: value.value.value };
    };
    const children = await session.browse({
        nodeId: "ns=" + hostile + ";i=1",
        browseDirection: BrowseDirection.Forward,
        referenceTypeId: "i=47",
        resultMask: 63,
    });
    const name = (v) => (v.value && v.value.text !== undefined ? v.value.text : v.value);
    const after = await tableOf(session);
    out({
        checks: {
            parent: name(await read("ns=" + hostile + ";i=1", AttributeIds.DisplayName)),
            c1: (await read("ns=" + hostile + ";i=2", AttributeIds.DisplayName)).status,
            children: (children.references || []).map((r) => r.browseName.name).sort(),
            server: name(await read("i=2253", AttributeIds.DisplayName)),
            serverStatus: (await read("i=2256", AttributeIds.Value)).status,
            created: (await read("i=987654", AttributeIds.NodeId)).status,
            renamed: (await read("ns=" + library + ";s=Renamed", AttributeIds.NodeId)).status,
            nulImported: after.indexOf("urn:md:nul") >= 0,
        },
    });
}

async function main(args) {
    const [url, pkiDir, userName, password] = args;
    const client = await makeClient("None", "None", pkiDir, { defaultTransactionTimeout: 90000 });
    await connectAndRun(client, url, async () => {
        const guest = await openSession(client, undefined);
        if (!guest) {
            return;
        }
        await anonymous(guest);
        await guest.close();
        const session = await openSession(client, { type: UserTokenType.UserName, userName, password });
        if (!session) {
            return;
        }
        await user(session);
        await session.close();
    });
}

runAlone(module, main, 100000);
module.exports = { main, limit: 100000 };
