// node-opcua's client as a black box against our stack-level test server
// over loopback; one JSON object per output line.
//
//   node stack_client_peer.js URL POLICY MODE PKIDIR ACTION [RECEIVE SEND]
//     POLICY: None, Basic128Rsa15, Basic256 or Basic256Sha256
//     MODE: None, Sign or SignAndEncrypt
//     PKIDIR: the client's own certificate store (made when absent)
//     ACTION: endpoints  connect, GetEndpoints, print each endpoint, disconnect
//             session    connect, CreateSession, print the service result
//             discovery  connect, GetEndpoints and FindServers asked for ASKED_URL
//                        (given in place of RECEIVE): every endpoint field by
//                        field, every server, and the count of servers for a
//                        server URI that is not the server's
//             attributes USER PASSWORD (given in place of RECEIVE and SEND;
//                        USER "-" for anonymous): CreateSession and
//                        ActivateSession, Read of ServerStatus, CurrentTime and
//                        NamespaceArray, Write of the Int32 i=10 and its
//                        read back, a Write to the read-only i=11 (both in
//                        namespace ATTR_NS of the environment, default 2),
//                        CloseSession; one line per step
//             diagnostics USER PASSWORD (as for attributes): CreateSession
//                        and ActivateSession, a Write of 1 to i=12, a Read of
//                        the unknown i=999, CreateSubscription and
//                        CreateMonitoredItems on i=10 and i=12 (no Publish),
//                        CloseSession; one line per step
//     RECEIVE, SEND: the transport buffer sizes the client offers
//   prints {"connected":...}, then the action's lines, then {"done":true} or
//   {"error":"...","status":"0x........"}
//
// Every run ends within 20 s whatever happens.
"use strict";
const crypto = require("crypto");
const { MessageSecurityMode, DataType, UserTokenType, AttributeIds, TimestampsToReturn } = require("node-opcua");

const { runAlone, env, out, hex, statusOf, makeClient, readAndWrite, connectAndRun, openSession } = require("./client_common");

async function main(args) {
    const [url, policy, mode, pkiDir, action, receive, send] = args;
    const options = {};
    if (receive && action !== "discovery" && action !== "attributes" && action !== "diagnostics") {
        options.transportSettings = {
            receiveBufferSize: Number(receive),
            sendBufferSize: Number(send),
            maxChunkCount: 1000,
            maxMessageSize: Number(receive) * 1000,
        };
    }
    const client = await makeClient(policy, mode, pkiDir, options);
    let closedWithError = null;
    client.on("connection_lost", () => out({ connectionLost: true }));
    client.on("close", (err) => {
        closedWithError = err ? String(err.message) : null;
    });
    await connectAndRun(client, url, async () => {
        if (action === "endpoints") {
            const endpoints = await client.getEndpoints();
            for (const e of endpoints) {
                out({
                    endpointUrl: e.endpointUrl,
                    securityPolicyUri: e.securityPolicyUri,
                    securityMode: MessageSecurityMode[e.securityMode],
                    certificateSha1: e.serverCertificate
                        ? crypto.createHash("sha1").update(e.serverCertificate).digest("hex")
                        : "",
                    tokens: e.userIdentityTokens.map((t) => t.tokenType),
                    transportProfileUri: e.transportProfileUri,
                    applicationUri: e.server.applicationUri,
                    applicationType: e.server.applicationType,
                    securityLevel: e.securityLevel,
                });
            }
        } else if (action === "discovery") {
            const asked = receive;
            const endpoints = await client.getEndpoints({ endpointUrl: asked });
            for (const e of endpoints) {
                out({
                    endpointUrl: e.endpointUrl,
                    securityPolicyUri: e.securityPolicyUri,
                    securityMode: MessageSecurityMode[e.securityMode],
                    securityLevel: e.securityLevel,
                    transportProfileUri: e.transportProfileUri,
                    certificateSha1: e.serverCertificate
                        ? crypto.createHash("sha1").update(e.serverCertificate).digest("hex")
                        : "",
                    tokens: e.userIdentityTokens.map((t) => t.tokenType),
                    tokenPolicyIds: e.userIdentityTokens.map((t) => t.policyId),
                    applicationUri: e.server.applicationUri,
                    applicationType: e.server.applicationType,
                });
            }
            const servers = await client.findServers({ endpointUrl: asked });
            for (const a of servers) {
                out({
                    serverUri: a.applicationUri,
                    serverType: a.applicationType,
                    discoveryUrls: a.discoveryUrls || [],
                });
            }
            const none = await client.findServers({ endpointUrl: asked, serverUris: ["urn:not:this:server"] });
            out({ filteredServers: none.length });
        } else if (action === "attributes") {
            // The namespace of the test's variables (ATTR_NS, 2 when not given).
            const ns = "ns=" + (env("ATTR_NS") || "2");
            const identity =
                receive === "-" ? undefined : { type: UserTokenType.UserName, userName: receive, password: send };
            const session = await openSession(client, identity);
            if (session) {
                await readAndWrite(session, ns + ";i=10", ns + ";i=11", DataType.Int32);
                await session.close();
                out({ closed: true });
            }
        } else if (action === "diagnostics") {
            const ns = "ns=" + (env("ATTR_NS") || "2");
            const identity =
                receive === "-" ? undefined : { type: UserTokenType.UserName, userName: receive, password: send };
            const session = await openSession(client, identity);
            if (session) {
                const denied = await session.write({
                    nodeId: ns + ";i=12",
                    attributeId: AttributeIds.Value,
                    value: { value: { dataType: DataType.Int32, value: 1 } },
                });
                out({ deniedWrite: hex(denied) });
                const unknown = await session.read({ nodeId: ns + ";i=999", attributeId: AttributeIds.Value });
                out({ unknownRead: hex(unknown.statusCode) });
                const subscription = await session.createSubscription({
                    requestedPublishingInterval: 1000,
                    requestedLifetimeCount: 60,
                    requestedMaxKeepAliveCount: 10,
                    maxNotificationsPerPublish: 0,
                    publishingEnabled: true,
                    priority: 5,
                });
                out({ subscription: subscription.subscriptionId });
                const created = await session.createMonitoredItems({
                    subscriptionId: subscription.subscriptionId,
                    timestampsToReturn: TimestampsToReturn.Both,
                    itemsToCreate: [10, 12].map((id, i) => ({
                        itemToMonitor: { nodeId: ns + ";i=" + id, attributeId: AttributeIds.Value },
                        monitoringMode: 2,
                        requestedParameters: { clientHandle: i + 1, samplingInterval: 1000, queueSize: 1, discardOldest: true },
                    })),
                });
                out({ items: created.results.map((r) => hex(r.statusCode)) });
                await session.close();
                out({ closed: true });
            }
        } else if (action === "session") {
            try {
                const session = await client.createSession();
                out({ session: "created" });
                await session.close();
                out({ session: "closed" });
            } catch (err) {
                out({ session: "refused", status: statusOf(err) });
            }
        }
        return () => ({ closedWithError });
    });
}

runAlone(module, main, 20000);
module.exports = { main, limit: 20000 };
