// What the node-opcua client scripts of the interop tests share: JSON lines
// out, status codes as "0x........", a hard end, and the client with its
// own certificate store. A script runs either as a process of its own (its
// command line, one run) or inside peer_driver.js, which serves many runs,
// some at the same time, from one process: out and env then belong to the
// run the current code serves.
"use strict";
const path = require("path");
const { AsyncLocalStorage } = require("async_hooks");
const {
    OPCUAClient,
    MessageSecurityMode,
    SecurityPolicy,
    OPCUACertificateManager,
    AttributeIds,
    DataType,
    ClientSubscription,
    ClientMonitoredItem,
    EventFilter,
    TimestampsToReturn,
    BrowseDirection,
    SimpleAttributeOperand,
    resolveNodeId,
} = require("node-opcua");

// Ends the process with code 2 after ms, whatever happens.
function endWithin(ms) {
    setTimeout(() => {
        console.log(JSON.stringify({ timeout: true }));
        process.exit(2);
    }, ms).unref();
}

// The driver's run that the current code serves ({print, env}); none when the script is a process of its own.
const currentRun = new AsyncLocalStorage();

function out(o) {
    const run = currentRun.getStore();
    if (run) {
        run.print(o);
    } else {
        console.log(JSON.stringify(o));
    }
}

// An environment variable of the run (of the process when the script runs alone).
function env(name) {
    const run = currentRun.getStore();
    return run ? run.env[name] : process.env[name];
}

/* When the script module is the process's main module: runs main with the
 * command line, ends the process after ms whatever happens, and with code 0
 * once main is done (1 and an error line when it failed). Under the driver
 * it does nothing: the driver calls main itself. */
function runAlone(scriptModule, main, ms) {
    if (require.main !== scriptModule) {
        return;
    }
    endWithin(ms);
    main(process.argv.slice(2)).then(
        () => process.exit(0),
        (err) => {
            out({ error: String(err && err.message), status: statusOf(err) });
            process.exit(1);
        }
    );
}

function hex(status) {
    return "0x" + ((status && status.value) >>> 0).toString(16).padStart(8, "0");
}

// The status code of a failure, from its message or its response header ("" when it has none).
function statusOf(err) {
    const m = /0x[0-9a-fA-F]{8}/.exec(String(err && err.message));
    if (m) {
        return m[0].toLowerCase();
    }
    if (err && err.response && err.response.responseHeader) {
        return hex(err.response.responseHeader.serviceResult);
    }
    return "";
}

// The first initialization of each certificate store, which makes its own certificate: runs that share a
// store wait for it rather than make a certificate at the same time.
const storesMade = new Map();

// A client for POLICY and MODE whose own certificate lives in pkiDir (made when absent); extra options added.
async function makeClient(policy, mode, pkiDir, extra) {
    const rootFolder = path.resolve(pkiDir);
    const certificateManager = new OPCUACertificateManager({ rootFolder, automaticallyAcceptUnknownCertificate: true });
    const first = storesMade.get(rootFolder);
    if (first) {
        await first.catch(() => {});
        await certificateManager.initialize();
    } else {
        const made = certificateManager.initialize();
        storesMade.set(rootFolder, made);
        await made.catch((err) => {
            storesMade.delete(rootFolder);
            throw err;
        });
    }
    const client = OPCUAClient.create(
        Object.assign(
            {
                applicationName: "ostrik-interop-client",
                applicationUri: "urn:ostrik:interop:client",
                securityPolicy: SecurityPolicy[policy],
                securityMode: MessageSecurityMode[mode],
                endpointMustExist: false,
                connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
                clientCertificateManager: certificateManager,
                requestedSessionTimeout: 10000,
            },
            extra || {}
        )
    );
    storeOfClient.set(client, rootFolder);
    return client;
}

// Runs sharing a store connect one at a time: accepting the server's certificate
// moves it from the store's rejected folder to its trusted one, and two runs doing
// that at once make one of them fail (the file is gone when it renames it).
const storeOfClient = new WeakMap();
const connectsOfStore = new Map();

async function connectClient(client, url) {
    const store = storeOfClient.get(client);
    if (store === undefined) {
        return client.connect(url);
    }
    const before = connectsOfStore.get(store) || Promise.resolve();
    const mine = before.catch(() => {}).then(() => client.connect(url));
    connectsOfStore.set(store, mine);
    return mine;
}

/* In a session: Read of ServerStatus, CurrentTime and NamespaceArray; Write
 * of 4242 to the Int32 variable writable and its read back; a Write to the
 * read-only variable readOnly of the given data type. One line per step. */
async function readAndWrite(session, writable, readOnly, readOnlyType) {
    const values = await session.read(
        [2256, 2258, 2255].map((id) => ({ nodeId: "ns=0;i=" + id, attributeId: AttributeIds.Value }))
    );
    const status = values[0].value.value;
    out({
        read: values.map((v) => hex(v.statusCode)),
        serverStatusType: status && status.constructor ? status.constructor.name : DataType[values[0].value.dataType],
        currentTime: values[1].value.value instanceof Date ? values[1].value.value.toISOString() : "",
        namespaces: Array.isArray(values[2].value.value) ? values[2].value.value : [],
    });
    const written = await session.write({
        nodeId: writable,
        attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.Int32, value: 4242 } },
    });
    const back = await session.read({ nodeId: writable, attributeId: AttributeIds.Value });
    out({ write: hex(written), readBack: back.value.value, readBackStatus: hex(back.statusCode) });
    const refused = await session.write({
        nodeId: readOnly,
        attributeId: AttributeIds.Value,
        value: { value: { dataType: readOnlyType, value: 1 } },
    });
    out({ readOnlyWrite: hex(refused) });
}

/* CreateSession and ActivateSession with the identity (anonymous when
 * undefined): prints {"session":"created"} and answers the session, or
 * prints {"session":"refused","status":...} and answers null. */
async function openSession(client, identity) {
    try {
        const session = await client.createSession(identity);
        out({ session: "created" });
        return session;
    } catch (err) {
        out({ session: "refused", status: statusOf(err) });
        return null;
    }
}

/* Connects to url, prints {"connected":true}, runs action (which may answer
 * a function giving further fields for the last line, asked after the
 * disconnect), disconnects and prints {"done":true};
 * a failure prints {"error":...,"status":...} instead. */
async function connectAndRun(client, url, action) {
    try {
        await connectClient(client, url);
        out({ connected: true });
        const extra = await action();
        await client.disconnect();
        out(Object.assign({ done: true }, extra ? extra() : {}));
    } catch (err) {
        out({ error: String(err && err.message), status: statusOf(err) });
        try {
            await client.disconnect();
        } catch (e) {
            // already gone
        }
    }
}

// A subscription publishing every 100 ms, once the server has created it: { subscription, id }.
async function startSubscription(session, lifetimeCount = 100, maxKeepAliveCount = 10) {
    const subscription = ClientSubscription.create(session, {
        requestedPublishingInterval: 100,
        requestedLifetimeCount: lifetimeCount,
        requestedMaxKeepAliveCount: maxKeepAliveCount,
        maxNotificationsPerPublish: 0,
        publishingEnabled: true,
        priority: 1,
    });
    const id = await new Promise((resolve, reject) => {
        subscription.once("started", resolve);
        subscription.once("internal_error", reject);
    });
    return { subscription, id };
}

/* An event item on the node's EventNotifier with those select clauses; each
 * event's field values (the Variants' values) go to onFields. Resolves when
 * the server has taken the item. */
function watchEvents(subscription, nodeId, selectClauses, onFields) {
    const item = ClientMonitoredItem.create(
        subscription,
        { nodeId, attributeId: AttributeIds.EventNotifier },
        { samplingInterval: 0, discardOldest: true, queueSize: 100, filter: new EventFilter({ selectClauses }) },
        TimestampsToReturn.Neither
    );
    item.on("changed", (fields) => onFields(fields.map((v) => v && v.value)));
    return new Promise((resolve, reject) => {
        item.once("initialized", resolve);
        item.once("err", (message) => reject(new Error(String(message))));
    });
}

/* A select clause of an event filter: the field of that path (namespace 0
 * browse names) below the event type, its Value unless attributeId says. */
function eventField(type, path, attributeId) {
    return new SimpleAttributeOperand({
        typeDefinitionId: resolveNodeId(type),
        browsePath: path.map((name) => ({ namespaceIndex: 0, name })),
        attributeId: attributeId || AttributeIds.Value,
    });
}

/* Every forward reference of the node, subtypes of every type included, as
 * { type, target, name, typeDefinition } (typeDefinition "" when none). */
async function browseAll(session, nodeId) {
    const result = await session.browse({
        nodeId,
        browseDirection: BrowseDirection.Forward,
        includeSubtypes: true,
        resultMask: 63,
    });
    return (result.references || []).map((r) => ({
        type: r.referenceTypeId.toString(),
        target: r.nodeId.toString(),
        name: r.browseName.toString(),
        typeDefinition: r.typeDefinition ? r.typeDefinition.toString() : "",
    }));
}

module.exports = {
    browseAll,
    currentRun,
    eventField,
    endWithin,
    runAlone,
    out,
    env,
    hex,
    statusOf,
    makeClient,
    connectClient,
    readAndWrite,
    connectAndRun,
    openSession,
    startSubscription,
    watchEvents,
};
