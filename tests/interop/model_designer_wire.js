// node-opcua's client against examples/object_server --modeling --model-folder DIR:
// a model edited over the wire and taken away. One JSON object per output line.
//
//   node model_designer_wire.js URL PKIDIR USER PASSWORD build ABSOLUTE
//     an anonymous session calls each of the model designer's methods with
//     arguments of the right types: {"who":"anonymous","step":"<method>",...}
//     the user imports base.xml and plant.xml (both in DIR), creates WireType
//     (a subtype of the base model's PumpType) and its instance WireObject below
//     Objects, sets and reads WireObject's extensions, tries "<a>", exports both
//     namespaces to "out.xml" and tries ABSOLUTE and "../x.xml":
//     {"who":"user","step":"...","call":"0x........","arguments":[...],"status":N,
//      "results":[...],"outputs":[...],"lastAction":"..."}
//   node model_designer_wire.js URL PKIDIR USER PASSWORD again
//     the user imports "out.xml", reads WireObject's extensions and exports
//     both namespaces to "again.xml"
//   node model_designer_wire.js URL PKIDIR - - loaded
//     an anonymous session against node-opcua's own server that loaded "out.xml"
//   every mode ends with {"values":{...}}: values read from the imported nodes;
//   then {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, BrowseDirection, DataType, UserTokenType, Variant, VariantArrayType, resolveNodeId } =
    require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, openSession } = require("./client_common");

const baseUri = "urn:ostrik:test:companion:base";
const plantUri = "urn:ostrik:test:companion:plant";

const none = () => new Variant({ dataType: DataType.Null });
const id = (text) => new Variant({ dataType: DataType.NodeId, value: resolveNodeId(text) });
const name = (ns, text) => new Variant({ dataType: DataType.QualifiedName, value: { namespaceIndex: ns, name: text } });
const shown = (text) => new Variant({ dataType: DataType.LocalizedText, value: { text, locale: "en" } });
const flag = (value) => new Variant({ dataType: DataType.Boolean, value });
const text = (value) => new Variant({ dataType: DataType.String, value });
const uint16 = (value) => new Variant({ dataType: DataType.UInt16, value });
const strings = (values) => new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array, value: values });
const xml = (values) => new Variant({ dataType: DataType.XmlElement, arrayType: VariantArrayType.Array, value: values });

// A well-typed value for an input argument as the method's InputArguments describe it.
function sample(argument) {
    const type = argument.dataType.namespace === 0 ? argument.dataType.value : -1;
    const samples = {
        1: [DataType.Boolean, false],
        3: [DataType.Byte, 0],
        5: [DataType.UInt16, 0],
        6: [DataType.Int32, -1],
        7: [DataType.UInt32, 0],
        11: [DataType.Double, 0],
        12: [DataType.String, "x.xml"],
        16: [DataType.XmlElement, "<x/>"],
        17: [DataType.NodeId, resolveNodeId("i=85")],
        20: [DataType.QualifiedName, { namespaceIndex: 0, name: "X" }],
        21: [DataType.LocalizedText, { text: "X", locale: "en" }],
    };
    const known = samples[type];
    if (!known) {
        return none();
    }
    if (argument.valueRank === 1) {
        return new Variant({ dataType: known[0], arrayType: VariantArrayType.Array, value: [known[1]] });
    }
    return new Variant({ dataType: known[0], value: known[1] });
}

async function tableOf(session) {
    return (await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value })).value.value || [];
}

async function designer(session, who, step, method, inputs) {
    const ns = (await tableOf(session)).indexOf("urn:ostrik:ua:library");
    const result = await session.call({
        objectId: "ns=" + ns + ";s=ModelDesignerRoot",
        methodId: "ns=" + ns + ";s=" + method,
        inputArguments: inputs,
    });
    const outputs = result.outputArguments || [];
    const last = await session.read({ nodeId: "ns=" + ns + ";s=ModelDesignerLastAction", attributeId: AttributeIds.Value });
    out({
        who,
        step,
        call: hex(result.statusCode),
        arguments: (result.inputArgumentResults || []).map(hex),
        status: outputs[0] ? outputs[0].value : null,
        results: outputs[1] ? (outputs[1].value || []).map((t) => t.text) : null,
        outputs: outputs.slice(2).map((o) => (o.value === null || o.value === undefined ? null
            : Array.isArray(o.value) || ArrayBuffer.isView(o.value) ? Array.from(o.value).map(String) : String(o.value))),
        lastAction: last.value.value,
    });
}

// Each of the model designer's methods, called with arguments of the types it declares.
async function everyMethod(session) {
    const ns = (await tableOf(session)).indexOf("urn:ostrik:ua:library");
    const methods = await session.browse({
        nodeId: "ns=" + ns + ";s=ModelDesignerRoot",
        browseDirection: BrowseDirection.Forward,
        referenceTypeId: "i=47",
        includeSubtypes: true,
        nodeClassMask: 4,
        resultMask: 63,
    });
    const names = (methods.references || []).map((r) => r.browseName.name).sort();
    out({ methods: names });
    for (const method of names) {
        const properties = await session.browse({
            nodeId: "ns=" + ns + ";s=" + method,
            browseDirection: BrowseDirection.Forward,
            referenceTypeId: "i=46",
            resultMask: 63,
        });
        const input = (properties.references || []).find((r) => r.browseName.name === "InputArguments");
        const declared = input
            ? (await session.read({ nodeId: input.nodeId, attributeId: AttributeIds.Value })).value.value || []
            : [];
        await designer(session, "anonymous", method, method, declared.map(sample));
    }
}

async function values(session) {
    const table = await tableOf(session);
    const base = table.indexOf(baseUri);
    const plant = table.indexOf(plantUri);
    const read = async (nodeId, attributeId = AttributeIds.Value) =>
        (await session.read({ nodeId, attributeId })).value.value;
    const definition = await session.browse({
        nodeId: "ns=" + base + ";s=WireObject",
        browseDirection: BrowseDirection.Forward,
        referenceTypeId: "i=40",
        resultMask: 63,
    });
    const supertype = await session.browse({
        nodeId: "ns=" + base + ";s=WireType",
        browseDirection: BrowseDirection.Inverse,
        referenceTypeId: "i=45",
        resultMask: 63,
    });
    const shownAs = await read("ns=" + base + ";s=WireObject", AttributeIds.DisplayName);
    out({
        values: {
            speed: await read("ns=" + base + ";i=5001"),
            counts: Array.from((await read("ns=" + plant + ";s=Counts")) || []),
            pump2Speed: await read("ns=" + plant + ";i=11"),
            wireObject: shownAs ? shownAs.text : null,
            typeDefinition: (definition.references || []).map((r) => r.nodeId.toString().replace("ns=" + base + ";", "base;")),
            supertype: (supertype.references || []).map((r) => r.nodeId.toString().replace("ns=" + base + ";", "base;")),
        },
    });
}

async function build(session, absolute) {
    const user = (step, method, inputs) => designer(session, "user", step, method, inputs);
    await user("import base", "Import", [text("base.xml"), uint16(0)]);
    await user("import plant", "Import", [text("plant.xml"), uint16(0)]);
    const base = (await tableOf(session)).indexOf(baseUri);
    const at = (what) => "ns=" + base + ";s=" + what;
    await user("type", "CreateObjectType",
        [id("ns=" + base + ";i=1000"), id(at("WireType")), name(base, "WireType"), shown("WireType"), none(), flag(false)]);
    await user("instance", "CreateInstance", [id(at("WireType")), id("i=85"), none(), id(at("WireObject")),
        name(base, "WireObject"), shown("WireObject"), none(), none(), none(), none(), none(), none(), none()]);
    const node = id(at("WireObject"));
    await user("set", "SetExtensions", [node, xml(["<Vendor>wire</Vendor>", "<Note a=\"1\"/>"])]);
    await user("get", "GetExtensions", [node]);
    await user("set not well-formed", "SetExtensions", [node, xml(["<a>"])]);
    await user("export", "Export", [strings([baseUri, plantUri]), text("out.xml"), xml(["<Global/>"])]);
    await user("export absolute", "Export", [strings([baseUri]), text(absolute), xml([])]);
    await user("export up", "Export", [strings([baseUri]), text("../x.xml"), xml([])]);
}

async function again(session) {
    const user = (step, method, inputs) => designer(session, "user", step, method, inputs);
    await user("import out", "Import", [text("out.xml"), uint16(0)]);
    const base = (await tableOf(session)).indexOf(baseUri);
    await user("get", "GetExtensions", [id("ns=" + base + ";s=WireObject")]);
    await user("export", "Export", [strings([baseUri, plantUri]), text("again.xml"), xml(["<Global/>"])]);
}

async function main(args) {
    const [url, pkiDir, userName, password, mode, absolute] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        if (mode === "build") {
            const anonymous = await openSession(client, undefined);
            if (!anonymous) {
                return;
            }
            await everyMethod(anonymous);
            await anonymous.close();
        }
        const session = mode === "loaded"
            ? await openSession(client, undefined)
            : await openSession(client, { type: UserTokenType.UserName, userName, password });
        if (!session) {
            return;
        }
        if (mode !== "loaded") {
            await (mode === "build" ? build(session, absolute) : again(session));
        }
        await values(session);
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000, designer };
