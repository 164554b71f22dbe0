// node-opcua's client against examples/object_server --modeling: the model
// designer's AddNamespace called by an anonymous session and by a user;
// one JSON object per output line.
//
//   node model_designer_client.js URL PKIDIR USER PASSWORD URI
//     per identity ("anonymous", then "user"):
//       {"who":"...","call":"0x........","status":N,"results":[...],"index":N,
//        "namespacesBefore":N,"namespacesAfter":N,"lastAction":"...","userExecutable":B}
//   then {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, DataType, UserTokenType, Variant } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, openSession } = require("./client_common");

async function namespaces(session) {
    const read = await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value });
    return read.value.value || [];
}

async function attempt(client, who, identity, uri) {
    const session = await openSession(client, identity);
    if (!session) {
        return;
    }
    const before = await namespaces(session);
    const ns = before.indexOf("urn:ostrik:ua:library");
    const result = await session.call({
        objectId: "ns=" + ns + ";s=ModelDesignerRoot",
        methodId: "ns=" + ns + ";s=AddNamespace",
        inputArguments: [new Variant({ dataType: DataType.String, value: uri })],
    });
    const outputs = result.outputArguments || [];
    const after = await namespaces(session);
    const executable = await session.read({ nodeId: "ns=" + ns + ";s=AddNamespace", attributeId: AttributeIds.UserExecutable });
    const last = await session.read({ nodeId: "ns=" + ns + ";s=ModelDesignerLastAction", attributeId: AttributeIds.Value });
    out({
        who,
        call: hex(result.statusCode),
        status: outputs[0] ? outputs[0].value : null,
        results: outputs[1] ? (outputs[1].value || []).map((t) => t.text) : null,
        index: outputs[2] ? outputs[2].value : null,
        namespacesBefore: before.length,
        namespacesAfter: after.length,
        lastAction: last.value.value,
        userExecutable: executable.value.value,
    });
    await session.close();
}

async function main(args) {
    const [url, pkiDir, user, password, uri] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        await attempt(client, "anonymous", undefined, uri);
        await attempt(client, "user", { type: UserTokenType.UserName, userName: user, password }, uri);
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
