// node-opcua's client as a black box against a server holding a condition
// and one branch of it, built through the object interface; one JSON object
// per line.
//
//   node velquin_condition_peer.js URL PKIDIR CONDITION BRANCH
//
// A subscription (100 ms) with one event item on the Server object (i=2253)
// selecting EventType, SourceNode, Message and the ConditionType fields
// BranchId and Retain. It collects (10 s at most) until it has an event with
// Message "trunk" and one with Message "branch", and prints them as
// {"trunk":...} and {"branch":...}. Then it browses CONDITION and prints
// {"condition":{children, enabledId, quality, retain}} (the values of
// EnabledState/Id, Quality and Retain), and the HasComponent targets of
// CONDITION and BRANCH as {"methods":{trunk:[...], branch:[...]}}, each
// "name=nodeId" of a Method node, sorted. Lines come between
// {"connected":true} and {"done":true}, or {"error":...,"status":...}.
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, BrowseDirection, NodeClass, SimpleAttributeOperand, resolveNodeId } = require("node-opcua");
const {
    browseAll,
    runAlone,
    out,
    hex,
    makeClient,
    connectAndRun,
    startSubscription,
    watchEvents,
} = require("./client_common");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function field(type, name) {
    return new SimpleAttributeOperand({
        typeDefinitionId: resolveNodeId(type),
        browsePath: [{ namespaceIndex: 0, name }],
        attributeId: AttributeIds.Value,
    });
}

const selectClauses = [
    field("i=2041", "EventType"),
    field("i=2041", "SourceNode"),
    field("i=2041", "Message"),
    field("i=2782", "BranchId"),
    field("i=2782", "Retain"),
];

function watch(subscription, nodeId, into) {
    return watchEvents(subscription, nodeId, selectClauses, (values) => {
        const [type, source, message, branchId, retain] = values;
        into.push({
            type: type ? type.toString() : null,
            source: source ? source.toString() : null,
            message: message && message.text !== undefined ? message.text : null,
            branchId: branchId ? branchId.toString() : null,
            retain: retain === undefined ? null : retain,
        });
    });
}

async function readValue(session, nodeId) {
    const v = await session.read({ nodeId, attributeId: AttributeIds.Value });
    const value = v.value.value;
    return { status: hex(v.statusCode), value: value && value.value !== undefined ? hex(value) : value };
}

async function methodsOf(session, nodeId) {
    const result = await session.browse({
        nodeId,
        browseDirection: BrowseDirection.Forward,
        referenceTypeId: resolveNodeId("i=47"),
        includeSubtypes: false,
        nodeClassMask: NodeClass.Method,
        resultMask: 63,
    });
    return (result.references || []).map((r) => r.browseName.name + "=" + r.nodeId.toString()).sort();
}

async function main(argv) {
    const [url, pkiDir, condition, branch] = argv;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        const { subscription } = await startSubscription(session);
        const seen = [];
        await watch(subscription, "i=2253", seen);
        const find = (text) => seen.find((e) => e.message === text) || null;
        for (const end = Date.now() + 10000; !(find("trunk") && find("branch")) && Date.now() < end; ) await sleep(20);
        out({ trunk: find("trunk") });
        out({ branch: find("branch") });

        const children = await browseAll(session, condition);
        const child = (name) => children.find((r) => r.name === name);
        const enabled = child("EnabledState");
        const enabledParts = enabled ? await browseAll(session, enabled.target) : [];
        const id = enabledParts.find((r) => r.name === "Id");
        out({
            condition: {
                children: children.map((r) => r.name).sort(),
                enabledId: id ? await readValue(session, id.target) : null,
                quality: child("Quality") ? await readValue(session, child("Quality").target) : null,
                retain: child("Retain") ? await readValue(session, child("Retain").target) : null,
            },
        });
        out({ methods: { trunk: await methodsOf(session, condition), branch: await methodsOf(session, branch) } });
        await subscription.terminate();
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
