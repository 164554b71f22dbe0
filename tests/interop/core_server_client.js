// node-opcua's client as a black box against examples/core_server over
// loopback; one JSON object per output line.
//
//   node core_server_client.js URL POLICY MODE PKIDIR ACTION [KEY=VALUE ...]
//     POLICY: None, Basic128Rsa15, Basic256 or Basic256Sha256
//     MODE: None, Sign or SignAndEncrypt
//     PKIDIR: the client's own certificate store (made when absent)
//     KEY=VALUE: ns=N (the Demo namespace, default 2), user=NAME and
//                password=TEXT (a user name session; anonymous without user)
//     ACTION: endpoints   GetEndpoints, one line per endpoint, and FindServers,
//                         one line per server; or one or more
//                         of the session actions below, joined by commas
//             session     CreateSession and ActivateSession, CloseSession
//             attributes  in a session: Read of ServerStatus, CurrentTime and
//                         NamespaceArray; Write of Demo.Int32 and its read
//                         back; a Write to the read-only Demo.Double; Read
//                         of Demo.String and Demo.UInt32Array
//             call        in a session: Demo.Add with two Doubles, with one,
//                         with three and with a String in place of a Double
//             time        in a session: Read of CurrentTime (i=2258)
//             limits      alone: opens sessions=N sessions at once, then
//                         items=M monitored items in one subscription of the
//                         first: {"sessions":[...]}, {"items":[...]}
//   prints {"connected":true}, then the action's lines, then {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { MessageSecurityMode, AttributeIds, DataType, UserTokenType } = require("node-opcua");
const { TimestampsToReturn } = require("node-opcua");
const { runAlone, out, hex, statusOf, makeClient, readAndWrite, connectAndRun, openSession } = require("./client_common");

async function attributes(session, ns) {
    await readAndWrite(session, ns + ";s=Demo.Int32", ns + ";s=Demo.Double", DataType.Double);
    const others = await session.read(
        ["Demo.String", "Demo.UInt32Array", "Demo.Double"].map((id) => ({
            nodeId: ns + ";s=" + id,
            attributeId: AttributeIds.Value,
        }))
    );
    out({
        demo: others.map((v) => hex(v.statusCode)),
        string: others[0].value.value,
        array: others[1].value.value ? Array.from(others[1].value.value) : null,
        doubleType: DataType[others[2].value.dataType],
    });
}

async function call(session, ns) {
    const d = (value) => ({ dataType: DataType.Double, value });
    const cases = [
        ["sum", [d(2.5), d(4)]],
        ["missing", [d(1)]],
        ["tooMany", [d(1), d(2), d(3)]],
        ["mismatch", [d(1), { dataType: DataType.String, value: "two" }]],
    ];
    const results = await session.call(
        cases.map(([, args]) => ({ objectId: ns + ";s=Demo", methodId: ns + ";s=Demo.Add", inputArguments: args }))
    );
    results.forEach((r, i) => {
        out({
            call: cases[i][0],
            status: hex(r.statusCode),
            outputs: (r.outputArguments || []).map((v) => v.value),
            inputResults: (r.inputArgumentResults || []).map(hex),
        });
    });
}

// Opens `sessions` sessions at once, then asks the first for `items` monitored items in one subscription.
async function limits(client, ns, sessions, items) {
    const opened = [];
    const statuses = [];
    for (let i = 0; i < sessions; ++i) {
        try {
            opened.push(await client.createSession());
            statuses.push("0x00000000");
        } catch (err) {
            statuses.push(statusOf(err));
        }
    }
    out({ sessions: statuses });
    if (opened.length > 0) {
        const session = opened[0];
        const subscription = await session.createSubscription({
            requestedPublishingInterval: 1000,
            requestedLifetimeCount: 60,
            requestedMaxKeepAliveCount: 10,
            maxNotificationsPerPublish: 0,
            publishingEnabled: false,
            priority: 0,
        });
        const created = await session.createMonitoredItems({
            subscriptionId: subscription.subscriptionId,
            timestampsToReturn: TimestampsToReturn.Both,
            itemsToCreate: Array.from({ length: items }, (_, i) => ({
                itemToMonitor: { nodeId: ns + ";s=Demo.Int32", attributeId: AttributeIds.Value },
                monitoringMode: 2,
                requestedParameters: { clientHandle: i + 1, samplingInterval: 1000, queueSize: 1, discardOldest: true },
            })),
        });
        out({ items: created.results.map((r) => hex(r.statusCode)) });
    }
    for (const session of opened) await session.close();
    out({ closed: true });
}

async function main(args) {
    const [url, policy, mode, pkiDir, action, ...rest] = args;
    const opts = {};
    for (const kv of rest) {
        const at = kv.indexOf("=");
        if (at > 0) {
            opts[kv.slice(0, at)] = kv.slice(at + 1);
        }
    }
    const ns = "ns=" + (opts.ns || "2");
    const client = await makeClient(policy, mode, pkiDir);
    await connectAndRun(client, url, async () => {
        if (action === "limits") {
            await limits(client, ns, Number(opts.sessions || 1), Number(opts.items || 1));
        } else if (action === "endpoints") {
            for (const e of await client.getEndpoints()) {
                out({
                    endpointUrl: e.endpointUrl,
                    securityPolicyUri: e.securityPolicyUri,
                    securityMode: MessageSecurityMode[e.securityMode],
                    tokens: e.userIdentityTokens.map((t) => t.tokenType),
                    tokenPolicyUris: e.userIdentityTokens.map((t) => t.securityPolicyUri || ""),
                    applicationUri: e.server.applicationUri,
                    certificateLength: e.serverCertificate ? e.serverCertificate.length : 0,
                });
            }
            for (const server of await client.findServers()) {
                out({ foundServer: server.applicationUri, discoveryUrls: server.discoveryUrls || [] });
            }
        } else {
            const identity = opts.user
                ? { type: UserTokenType.UserName, userName: opts.user, password: opts.password || "" }
                : undefined;
            const session = await openSession(client, identity);
            if (session) {
                for (const step of action.split(",")) {
                    if (step === "attributes") {
                        await attributes(session, ns);
                    } else if (step === "call") {
                        await call(session, ns);
                    } else if (step === "time") {
                        const v = await session.read({ nodeId: "i=2258", attributeId: AttributeIds.Value });
                        out({ time: hex(v.statusCode.value), type: v.value.dataType });
                    }
                }
                await session.close();
                out({ closed: true });
            }
        }
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
