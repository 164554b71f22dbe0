// node-opcua's client against the example server: a subscription's life.
// One JSON object per output line.
//
//   node core_server_subscriptions.js URL POLICY MODE PKIDIR
//
// CreateSubscription (100 ms, keep-alive count 3), the keep-alives that
// follow for 2 s with the gaps between them, ModifySubscription (50 ms,
// keep-alive count 4) and its keep-alives for 1.5 s, SetPublishingMode off
// (with an unknown id) and on, CloseSession. Prints {"connected":true},
// one line per step, then {"done":true} or {"error":...,"status":...}.
"use strict";
const { ClientSubscription } = require("node-opcua");
const { runAlone, out, hex, makeClient, startSubscription } = require("./client_common");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The gaps in ms between the keep-alives seen while waiting ms.
async function keepAlives(subscription, ms) {
    const times = [];
    const seen = () => times.push(Date.now());
    subscription.on("keepalive", seen);
    await sleep(ms);
    subscription.removeListener("keepalive", seen);
    const gaps = [];
    for (let i = 1; i < times.length; ++i) gaps.push(times[i] - times[i - 1]);
    return { count: times.length, gaps };
}

async function main(args) {
    const [url, policy, mode, pkiDir] = args;
    const client = await makeClient(policy, mode, pkiDir);
    await client.connect(url);
    out({ connected: true });
    const session = await client.createSession();
    out({ session: "created" });

    const { subscription, id } = await startSubscription(session, 30, 3);
    out({
        created: {
            id,
            interval: subscription.publishingInterval,
            keepAlive: subscription.maxKeepAliveCount,
            lifetime: subscription.lifetimeCount,
        },
    });
    out({ keepAlives: await keepAlives(subscription, 2000) });

    const modified = await session.modifySubscription({
        subscriptionId: id,
        requestedPublishingInterval: 50,
        requestedLifetimeCount: 40,
        requestedMaxKeepAliveCount: 4,
        maxNotificationsPerPublish: 0,
        priority: 1,
    });
    out({
        modified: {
            status: hex(modified.responseHeader.serviceResult),
            interval: modified.revisedPublishingInterval,
            keepAlive: modified.revisedMaxKeepAliveCount,
            lifetime: modified.revisedLifetimeCount,
        },
    });
    out({ keepAlivesAfterModify: await keepAlives(subscription, 1500) });

    const off = await session.setPublishingMode(false, [id, 4242424]);
    out({ publishingOff: off.map(hex) });
    const on = await session.setPublishingMode(true, [id]);
    out({ publishingOn: on.map(hex) });

    await session.close(true);
    out({ closed: true });
    await client.disconnect();
    out({ done: true });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
