// node-opcua's client as a black box against examples/core_server over
// loopback: the server diagnostics nodes as sessions and a subscription
// come and go, and the EnabledFlag switch; one JSON object per output line.
//
//   node core_server_diagnostics.js URL PKIDIR [USER PASSWORD]
//     session A reads ServerDiagnosticsSummary (i=2275), CurrentSessionCount
//     (i=2277) and SessionDiagnosticsArray (i=3707); session B opens, then
//     closes, with a read after each; A makes a subscription and reads
//     SubscriptionDiagnosticsArray (i=2290) and browses its own session
//     object; A reads its own SessionSecurityDiagnostics, another anonymous
//     session reads A's and SessionSecurityDiagnosticsArray (i=3708); A
//     (anonymous) writes false to EnabledFlag (i=2294). With a user, that
//     user's session reads A's security diagnostics, writes false to
//     EnabledFlag, A reads and browses again, the user writes true, A reads
//     again, and the user writes a String to it
//   prints {"connected":true}, the lines, then {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, BrowseDirection, DataType, UserTokenType, resolveNodeId } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun } = require("./client_common");

const HasComponent = resolveNodeId("i=47");

async function read(session, id) {
    return session.read({ nodeId: id, attributeId: AttributeIds.Value });
}

// What the summary, the session count and the session array show now.
async function snapshot(session, label) {
    const summary = await read(session, "i=2275");
    const count = await read(session, "i=2277");
    const sessions = await read(session, "i=3707");
    const records = Array.isArray(sessions.value.value) ? sessions.value.value : [];
    const s = summary.value.value || {};
    out({
        at: label,
        summaryStatus: hex(summary.statusCode),
        summaryCurrent: s.currentSessionCount,
        summaryCumulated: s.cumulatedSessionCount,
        count: count.value.value,
        countStatus: hex(count.statusCode),
        sessionsStatus: hex(sessions.statusCode),
        sessionNames: records.map((r) => r.sessionName).sort(),
        // The service counters: the fields holding a total and an error count, TotalRequestCount apart.
        serviceCounters: records.map(
            (r) =>
                Object.keys(r).filter(
                    (k) => k !== "totalRequestCount" && r[k] && typeof r[k] === "object" && "totalCount" in r[k]
                ).length
        ),
    });
}

// The HasComponent targets of a node, by BrowseName, and the browse status.
async function children(session, nodeId) {
    const result = await session.browse({
        nodeId,
        browseDirection: BrowseDirection.Forward,
        referenceTypeId: HasComponent,
        includeSubtypes: true,
        resultMask: 63,
    });
    return {
        status: hex(result.statusCode),
        names: (result.references || []).map((r) => r.browseName.name),
        ids: (result.references || []).map((r) => r.nodeId),
    };
}

async function write(session, nodeId, dataType, value) {
    const status = await session.write({
        nodeId,
        attributeId: AttributeIds.Value,
        value: { value: { dataType, value } },
    });
    return hex(status);
}

async function main(args) {
    const [url, pkiDir, user, password] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const a = await client.createSession();
        await snapshot(a, "A");
        const b = await client.createSession();
        await snapshot(a, "A+B");
        await b.close();
        await snapshot(a, "A-B");

        const subscription = await a.createSubscription2({
            requestedPublishingInterval: 1000,
            requestedMaxKeepAliveCount: 10,
            requestedLifetimeCount: 100,
            publishingEnabled: true,
        });
        const all = await read(a, "i=2290");
        const records = Array.isArray(all.value.value) ? all.value.value : [];
        out({ subscriptions: records.map((r) => r.subscriptionId), subscriptionId: subscription.subscriptionId });
        const own = await children(a, a.sessionId);
        const arrayIndex = own.names.indexOf("SubscriptionDiagnosticsArray");
        const below = arrayIndex < 0 ? { names: [] } : await children(a, own.ids[arrayIndex]);
        out({ sessionObject: [...own.names].sort(), underArray: below.names });

        // A's security details (its user, its certificate): A's own; another anonymous session reads neither.
        const securityIndex = own.names.indexOf("SessionSecurityDiagnostics");
        const securityId = securityIndex < 0 ? "i=0" : own.ids[securityIndex];
        const other = await client.createSession();
        out({
            securityOwn: hex((await read(a, securityId)).statusCode),
            securityOther: hex((await read(other, securityId)).statusCode),
            securityAll: hex((await read(other, "i=3708")).statusCode),
        });
        await other.close();
        out({ anonymousSwitchOff: await write(a, "i=2294", DataType.Boolean, false) });

        if (user) {
            const admin = await client.createSession({ type: UserTokenType.UserName, userName: user, password });
            out({ securityByUser: hex((await read(admin, securityId)).statusCode) });
            out({ switchOff: await write(admin, "i=2294", DataType.Boolean, false) });
            const off = await read(a, "i=2277");
            const gone = await children(a, a.sessionId);
            out({ offRead: hex(off.statusCode), offBrowse: gone.status, offChildren: gone.names.length });
            out({ switchOn: await write(admin, "i=2294", DataType.Boolean, true) });
            const on = await read(a, "i=2277");
            out({ onRead: hex(on.statusCode), onCount: on.value.value });
            out({ stringWrite: await write(admin, "i=2294", DataType.String, "false") });
            await admin.close();
        }
        await subscription.terminate();
        await a.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
