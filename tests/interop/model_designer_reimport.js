// node-opcua's client against examples/object_server --modeling --model-folder DIR:
// the server's own export loaded back into it. One JSON object per output line.
//
//   node model_designer_reimport.js URL PKIDIR USER PASSWORD FILE HANDLING BEFORE AFTER
//     the user exports the Demo namespace to BEFORE, imports FILE (in DIR) with
//     the DuplicateNodeHandling HANDLING and exports the Demo namespace to AFTER:
//     {"who":"user","step":"before"|"import"|"after",...} as model_designer_wire.js writes
//     then the targets of Demo.Level/EURange, Demo.Add(1, 2) and two reads of
//     Demo.Double a second apart:
//     {"euRange":N,"add":{"status":"0x........","sum":S},"double":[A,B]}
//   then {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within 100 s whatever happens: an Import of the whole Demo
// namespace under a sanitizer on a busy machine takes more than node-opcua's
// default 15 s a call (seen under ThreadSanitizer at a load of 50).
"use strict";
const { AttributeIds, DataType, UserTokenType, Variant, VariantArrayType, makeBrowsePath } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, openSession } = require("./client_common");
const { designer } = require("./model_designer_wire");

const DEMO = "urn:ostrik:core_server:demo";
const text = (value) => new Variant({ dataType: DataType.String, value });
const uint16 = (value) => new Variant({ dataType: DataType.UInt16, value });
const strings = (values) => new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array, value: values });
const xml = (values) => new Variant({ dataType: DataType.XmlElement, arrayType: VariantArrayType.Array, value: values });
const double = (value) => new Variant({ dataType: DataType.Double, value });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main(args) {
    const [url, pkiDir, userName, password, file, handling, before, after] = args;
    const client = await makeClient("None", "None", pkiDir, { defaultTransactionTimeout: 90000 });
    await connectAndRun(client, url, async () => {
        const session = await openSession(client, { type: UserTokenType.UserName, userName, password });
        if (!session) {
            return;
        }
        const user = (step, method, inputs) => designer(session, "user", step, method, inputs);
        await user("before", "Export", [strings([DEMO]), text(before), xml([])]);
        await user("import", "Import", [text(file), uint16(Number(handling))]);
        await user("after", "Export", [strings([DEMO]), text(after), xml([])]);
        const table = (await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value })).value.value || [];
        const ns = table.indexOf(DEMO);
        const at = (what) => "ns=" + ns + ";s=" + what;
        const found = await session.translateBrowsePath(makeBrowsePath(at("Demo.Level"), "/0:EURange"));
        const added = await session.call({
            objectId: at("Demo"),
            methodId: at("Demo.Add"),
            inputArguments: [double(1), double(2)],
        });
        const read = async () => (await session.read({ nodeId: at("Demo.Double"), attributeId: AttributeIds.Value })).value.value;
        const first = await read();
        await pause(1000);
        const second = await read();
        out({
            euRange: (found.targets || []).length,
            add: {
                status: hex(added.statusCode),
                sum: added.outputArguments && added.outputArguments[0] ? added.outputArguments[0].value : null,
            },
            double: [first, second],
        });
        await session.close();
    });
}

runAlone(module, main, 100000);
module.exports = { main, limit: 100000 };
