// node-opcua's client as a black box against examples/core_server over
// loopback: RegisterNodes and UnregisterNodes, and a Read through a
// registered id; one JSON object per output line.
//
//   node core_server_registernodes.js URL PKIDIR NS
//     registers Demo.Int32, Demo.Double and an unknown id of namespace NS,
//     reads Demo.Int32 through its registered id, unregisters the three,
//     then sends an empty RegisterNodes and an empty UnregisterNodes
//   prints {"connected":true}, the lines, then {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, RegisterNodesRequest, UnregisterNodesRequest } = require("node-opcua");
const { runAlone, out, hex, statusOf, makeClient, connectAndRun } = require("./client_common");

// The service result of a request sent as it is (the client's own shortcuts bypassed).
async function serviceResult(session, request) {
    try {
        const response = await new Promise((resolve, reject) =>
            session.performMessageTransaction(request, (err, r) => (err ? reject(err) : resolve(r)))
        );
        return hex(response.responseHeader.serviceResult);
    } catch (err) {
        return statusOf(err);
    }
}

async function main(args) {
    const [url, pkiDir, nsText] = args;
    const ns = "ns=" + (nsText || "2");
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        const asked = [ns + ";s=Demo.Int32", ns + ";s=Demo.Double", ns + ";s=Demo.NoSuchNode"];
        const registered = await session.registerNodes(asked);
        out({ registered: registered.map((id) => id.toString()) });
        const value = await session.read({ nodeId: registered[0], attributeId: AttributeIds.Value });
        out({ readStatus: hex(value.statusCode), readValueType: typeof value.value.value });
        await session.unregisterNodes(registered);
        out({ unregistered: true });
        out({ emptyRegister: await serviceResult(session, new RegisterNodesRequest({ nodesToRegister: [] })) });
        out({ emptyUnregister: await serviceResult(session, new UnregisterNodesRequest({ nodesToUnregister: [] })) });
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
