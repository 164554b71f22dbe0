// node-opcua's client as a black box against a server whose endpoint and
// session callbacks reach an application's derived Endpoint and Session;
// one JSON object per line.
//
//   node velquin_sessions_peer.js URL PKIDIR NS [USER PASSWORD]...
//     a first CreateSession (which the application refuses), then an
//     anonymous session: RegisterNodes of i=2258, i=2256 and i=85, their
//     UnregisterNodes, a Browse of the Server object one reference at a
//     time and the release of its continuation point, a Cancel of request
//     handle 4711 with the audit entry id "cancel-audit-4711", close; then
//     for each USER PASSWORD pair a
//     session of that user reading the value of ns=NS;i=12
//   prints {"connected":true}, the lines, then {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, BrowseDirection, CancelRequest, UserTokenType } = require("node-opcua");
const { runAlone, out, hex, statusOf, makeClient, connectAndRun } = require("./client_common");

// The response of a request sent as it is (the client's own shortcuts bypassed).
function perform(session, request) {
    return new Promise((resolve, reject) =>
        session.performMessageTransaction(request, (err, r) => (err ? reject(err) : resolve(r)))
    );
}

async function userRead(client, ns, user, password) {
    let session;
    try {
        session = await client.createSession({ type: UserTokenType.UserName, userName: user, password });
    } catch (err) {
        out({ user, session: "refused", status: statusOf(err) });
        return;
    }
    const value = await session.read({ nodeId: "ns=" + ns + ";i=12", attributeId: AttributeIds.Value });
    out({ user, session: "created", read: hex(value.statusCode) });
    const access = await session.read({ nodeId: "ns=" + ns + ";i=12", attributeId: AttributeIds.UserAccessLevel });
    out({ user, userAccessLevel: access.value.value });
    await session.close();
}

async function main(args) {
    const [url, pkiDir, ns, ...users] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        try {
            const first = await client.createSession();
            out({ firstSession: "created" });
            await first.close();
        } catch (err) {
            out({ firstSession: "refused", status: statusOf(err) });
        }
        const session = await client.createSession();
        out({ session: "created" });
        const registered = await session.registerNodes(["i=2258", "i=2256", "i=85"]);
        out({ registered: registered.map((id) => id.toString()) });
        await session.unregisterNodes(registered);
        out({ unregistered: true });
        session.requestedMaxReferencesPerNode = 1;
        const browsed = await session.browse({
            nodeId: "i=2253",
            referenceTypeId: "i=33",
            includeSubtypes: true,
            browseDirection: BrowseDirection.Forward,
            resultMask: 63,
        });
        const point = browsed.continuationPoint;
        out({ browsed: hex(browsed.statusCode), references: browsed.references.length, continued: !!point });
        if (point) {
            const released = await session.browseNext(point, true);
            out({ released: hex(released.statusCode) });
        }
        const cancel = new CancelRequest({ requestHandle: 4711 });
        cancel.requestHeader.auditEntryId = "cancel-audit-4711";
        try {
            const response = await perform(session, cancel);
            out({ cancel: hex(response.responseHeader.serviceResult), cancelCount: response.cancelCount });
        } catch (err) {
            out({ cancel: statusOf(err) });
        }
        await session.close();
        out({ closed: true });
        for (let i = 0; i + 1 < users.length; i += 2) {
            await userRead(client, ns, users[i], users[i + 1]);
        }
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
