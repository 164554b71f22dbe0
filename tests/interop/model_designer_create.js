// node-opcua's client against examples/object_server --modeling: the model
// designer's creating methods called by an anonymous session and by a
// granted user; one JSON object per output line.
//
//   node model_designer_create.js URL PKIDIR USER PASSWORD DEMO_URI
//     {"who":"anonymous","status":N,"readAfter":"0x........"}
//     per creating call of the user: {"who":"user","step":"...","call":"0x........","status":N,
//                                     "results":[...],"nodeIds":[...]}
//     then {"browse":[browse names of WireObject's components], "typeDefinition":"...",
//           "levelDataType":"...","symmetric":B,"inverseName":"...","inverseLocale":"..."}
//   then {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, BrowseDirection, DataType, UserTokenType, Variant, resolveNodeId } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, openSession } = require("./client_common");

const none = () => new Variant({ dataType: DataType.Null });
const id = (text) => new Variant({ dataType: DataType.NodeId, value: resolveNodeId(text) });
const name = (ns, text) => new Variant({ dataType: DataType.QualifiedName, value: { namespaceIndex: ns, name: text } });
const shown = (text, locale) => new Variant({ dataType: DataType.LocalizedText, value: { text, locale } });
const flag = (value) => new Variant({ dataType: DataType.Boolean, value });
const int32 = (value) => new Variant({ dataType: DataType.Int32, value });

async function designer(session, method, inputArguments) {
    const table = (await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value })).value.value || [];
    const ns = table.indexOf("urn:ostrik:ua:library");
    const result = await session.call({
        objectId: "ns=" + ns + ";s=ModelDesignerRoot",
        methodId: "ns=" + ns + ";s=" + method,
        inputArguments,
    });
    const outputs = result.outputArguments || [];
    return {
        call: hex(result.statusCode),
        status: outputs[0] ? outputs[0].value : null,
        results: outputs[1] ? (outputs[1].value || []).map((t) => t.text) : null,
        nodeIds: outputs.slice(2).map((o) => (o.value ? o.value.toString() : null)),
    };
}

async function main(args) {
    const [url, pkiDir, user, password, demoUri] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const anonymous = await openSession(client, undefined);
        if (anonymous) {
            const table = (await anonymous.read({ nodeId: "i=2255", attributeId: AttributeIds.Value })).value.value;
            const demo = table.indexOf(demoUri);
            const made = await designer(anonymous, "CreateObjectType", [id("i=58"), id("ns=" + demo + ";s=AnonType"), none(), none(), none(), none()]);
            const after = await anonymous.read({ nodeId: "ns=" + demo + ";s=AnonType", attributeId: AttributeIds.BrowseName });
            out({ who: "anonymous", status: made.status, readAfter: hex(after.statusCode) });
            await anonymous.close();
        }
        const session = await openSession(client, { type: UserTokenType.UserName, userName: user, password });
        if (!session) {
            return;
        }
        const table = (await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value })).value.value;
        const demo = table.indexOf(demoUri);
        const at = (text) => "ns=" + demo + ";s=" + text;
        const steps = [
            ["objectType", "CreateObjectType", [id("i=58"), id(at("WireType")), name(demo, "WireType"), shown("WireType", "en"), none(), flag(false)]],
            ["variable", "CreateInstance", [id("i=63"), id(at("WireType")), id("i=47"), id(at("WireType.Level")), name(demo, "Level"),
                shown("Level", "en"), none(), id("i=11"), int32(-1), none(), none(), none(), none()]],
            ["instance", "CreateInstance", [id(at("WireType")), id("i=85"), none(), id(at("WireObject")), name(demo, "WireObject"),
                shown("WireObject", "en"), none(), none(), none(), none(), none(), none(), none()]],
            ["method", "CreateMethod", [id(at("WireObject")), id(at("WireObject.Run")), name(demo, "Run"), shown("Run", "en"), none(),
                flag(true), flag(true)]],
            ["referenceType", "CreateReferenceType", [id("i=32"), id(at("WireLink")), name(demo, "WireLink"), shown("WireLink", "en"),
                none(), none(), none(), none()]],
        ];
        for (const [step, method, inputs] of steps) {
            out(Object.assign({ who: "user", step }, await designer(session, method, inputs)));
        }
        const browsed = await session.browse({
            nodeId: at("WireObject"),
            browseDirection: BrowseDirection.Forward,
            referenceTypeId: "i=47",
            includeSubtypes: true,
            resultMask: 63,
        });
        const definition = await session.browse({
            nodeId: at("WireObject"),
            browseDirection: BrowseDirection.Forward,
            referenceTypeId: "i=40",
            resultMask: 63,
        });
        const level = (browsed.references || []).find((r) => r.browseName.name === "Level");
        const levelType = level
            ? await session.read({ nodeId: level.nodeId, attributeId: AttributeIds.DataType })
            : null;
        const symmetric = await session.read({ nodeId: at("WireLink"), attributeId: AttributeIds.Symmetric });
        const inverse = await session.read({ nodeId: at("WireLink"), attributeId: AttributeIds.InverseName });
        out({
            browse: (browsed.references || []).map((r) => r.browseName.name).sort(),
            typeDefinition: definition.references && definition.references[0] ? definition.references[0].nodeId.toString() : null,
            levelDataType: levelType ? levelType.value.value.toString() : null,
            symmetric: symmetric.value.value,
            inverseName: inverse.value.value ? inverse.value.value.text : null,
            inverseLocale: inverse.value.value ? inverse.value.value.locale : null,
        });
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
