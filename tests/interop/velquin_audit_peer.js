// node-opcua's client as a black box against a server with audit events on,
// whose Endpoint and Session keep the library's defaults; one JSON object
// per line.
//
//   node velquin_audit_peer.js URL PKIDIR [USER PASSWORD [WAITMS]]
//     a watcher session with an event item on the Server object (i=2253)
//     selecting EventType, SourceName, Status, ClientAuditEntryId,
//     ClientUserId, SecureChannelId, RequestHandle and UserIdentityToken;
//     then a second client connects, creates and activates a session, sends
//     a Cancel of request handle 4711 with the audit entry id
//     "cancel-audit-4711" and closes; with USER, a third client tries a
//     session with that user name and password: {"user":"created"|"refused"};
//     once the watcher has the Cancel event and the user's activation (WAITMS, default 5000, at most):
//     {"audit":[{type, source, status, auditEntryId, userId, channel, handle,
//       tokenUser, passwordBytes}...]} (the last two for a user name token)
//   prints {"connected":true}, the lines, then {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const {
    ClientMonitoredItem,
    AttributeIds,
    TimestampsToReturn,
    CancelRequest,
    UserTokenType,
    constructEventFilter,
} = require("node-opcua");
const { runAlone, out, hex, statusOf, makeClient, connectAndRun, startSubscription } = require("./client_common");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const fields = [
    "EventType",
    "SourceName",
    "Status",
    "ClientAuditEntryId",
    "ClientUserId",
    "SecureChannelId",
    "RequestHandle",
    "UserIdentityToken",
];

function perform(session, request) {
    return new Promise((resolve, reject) =>
        session.performMessageTransaction(request, (err, r) => (err ? reject(err) : resolve(r)))
    );
}

async function main(args) {
    const [url, pkiDir, user, password, waitText] = args;
    const wait = waitText ? Number(waitText) : 5000;
    const watcher = await makeClient("None", "None", pkiDir);
    await connectAndRun(watcher, url, async () => {
        const session = await watcher.createSession();
        const { subscription } = await startSubscription(session);
        const seen = [];
        const item = ClientMonitoredItem.create(
            subscription,
            { nodeId: "i=2253", attributeId: AttributeIds.EventNotifier },
            { samplingInterval: 0, discardOldest: false, queueSize: 100, filter: constructEventFilter(fields) },
            TimestampsToReturn.Neither
        );
        item.on("changed", (values) => {
            const [type, source, status, auditEntryId, userId, channel, handle, token] = values.map(
                (v) => v && v.value
            );
            const named = token && typeof token.userName === "string";
            seen.push({
                type: type ? type.toString() : null,
                source,
                status,
                auditEntryId: auditEntryId === undefined ? null : auditEntryId,
                userId: userId === undefined ? null : userId,
                channel: channel === undefined ? null : channel,
                handle: handle === undefined ? null : handle,
                tokenUser: named ? token.userName : null,
                passwordBytes: named ? (token.password ? token.password.length : 0) : null,
            });
        });
        await new Promise((resolve, reject) => {
            item.once("initialized", resolve);
            item.once("err", (message) => reject(new Error(String(message))));
        });
        out({ watching: true });

        const other = await makeClient("None", "None", pkiDir);
        await other.connect(url);
        const second = await other.createSession();
        const cancel = new CancelRequest({ requestHandle: 4711 });
        cancel.requestHeader.auditEntryId = "cancel-audit-4711";
        try {
            const response = await perform(second, cancel);
            out({ cancel: hex(response.responseHeader.serviceResult) });
        } catch (err) {
            out({ cancel: statusOf(err) });
        }
        await second.close();
        await other.disconnect();
        if (user) {
            const third = await makeClient("None", "None", pkiDir);
            await third.connect(url);
            try {
                const named = await third.createSession({ type: UserTokenType.UserName, userName: user, password });
                out({ user: "created" });
                await named.close();
            } catch (err) {
                out({ user: "refused", status: statusOf(err) });
            }
            await third.disconnect();
        }

        // The Cancel, and with a user the activation that names it.
        const complete = () =>
            seen.some((e) => e.type === "ns=0;i=2078") && (!user || seen.some((e) => e.tokenUser === user));
        for (let waited = 0; waited < wait && !complete(); waited += 100) {
            await sleep(100);
        }
        out({ audit: seen });
        await subscription.terminate();
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
