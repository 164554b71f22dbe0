// The time of one model designer Import call over the wire, for bench/README.md.
// node-opcua (tests/interop/node_modules, after npm ci there) as the client of
// examples/object_server --modeling --users u1:p1 --modeling-users u1 --model-folder DIR:
//
//   node bench/model_designer_import.js URL PKIDIR FILE
//     imports FILE (a name in DIR) with the handling 0 as u1 and prints
//     {"ms":N,"status":"...","out":STATUS,"results":COUNT,"last":"..."}
"use strict";
const path = require("path");
const interop = path.join(__dirname, "..", "tests", "interop");
const { DataType, UserTokenType, Variant } = require(path.join(interop, "node_modules", "node-opcua"));
const { makeClient, connectAndRun, openSession } = require(path.join(interop, "client_common"));

const [url, pki, file] = process.argv.slice(2);
(async () => {
    const client = await makeClient("None", "None", pki);
    await connectAndRun(client, url, async () => {
        const session = await openSession(client, { type: UserTokenType.UserName, userName: "u1", password: "p1" });
        const table = (await session.read({ nodeId: "i=2255", attributeId: 13 })).value.value;
        const ns = table.indexOf("urn:ostrik:ua:library");
        const started = Date.now();
        const answer = await session.call({
            objectId: "ns=" + ns + ";s=ModelDesignerRoot",
            methodId: "ns=" + ns + ";s=Import",
            inputArguments: [new Variant({ dataType: DataType.String, value: file }),
                             new Variant({ dataType: DataType.UInt16, value: 0 })],
        });
        const ms = Date.now() - started;
        const outputs = answer.outputArguments || [];
        const results = outputs[1] ? outputs[1].value : [];
        console.log(JSON.stringify({
            ms,
            status: answer.statusCode.toString(),
            out: outputs[0] ? outputs[0].value : null,
            results: results.length,
            last: results.length ? results[results.length - 1].text : null,
        }));
        await session.close();
    });
})();
