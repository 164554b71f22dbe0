// node-opcua's client as a black box against a server holding a finite
// state machine built through the object interface's node handles; one
// JSON object per line.
//
//   node velquin_statemachine_peer.js URL PKIDIR
//     in one anonymous session: browses the Objects folder and the Machine
//     found there, then its CurrentState and LastTransition, and reads the
//     values of both and of their Id and Number properties
//   prints {"connected":true}, the lines, then {"done":true}
//   or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds } = require("node-opcua");
const { browseAll, runAlone, out, hex, statusOf, makeClient, connectAndRun } = require("./client_common");

async function readValue(session, nodeId) {
    try {
        const v = await session.read({ nodeId, attributeId: AttributeIds.Value });
        const value = v.value.value;
        let shown = value;
        if (value && value.text !== undefined) shown = value.text;
        else if (value && value.namespace !== undefined && value.value !== undefined) shown = value.toString();
        return { status: hex(v.statusCode), value: shown };
    } catch (err) {
        return { fault: statusOf(err) };
    }
}

// The component's value and the values of its Id and Number properties.
async function component(session, children, name) {
    const found = children.find((r) => r.name === name);
    if (!found) return null;
    const parts = await browseAll(session, found.target);
    const result = { name, typeDefinition: found.typeDefinition, value: await readValue(session, found.target) };
    for (const part of ["Id", "Number"]) {
        const p = parts.find((r) => r.name === part);
        result[part] = p ? await readValue(session, p.target) : null;
    }
    return result;
}

async function main(args) {
    const [url, pkiDir] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        out({ session: "created" });
        const objects = await browseAll(session, "i=85");
        const machine = objects.find((r) => r.name === "1:Machine");
        out({ machine: machine || null });
        const children = machine ? await browseAll(session, machine.target) : [];
        out({ children: children.map((r) => r.name) });
        out({ currentState: await component(session, children, "CurrentState") });
        out({ lastTransition: await component(session, children, "LastTransition") });
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
