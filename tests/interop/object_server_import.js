// node-opcua's client against examples/object_server started with
// --import of the two companion models (tests/nodeset2/data/companion):
// it browses and reads the imported nodes; one JSON object per output line.
//
//   node object_server_import.js URL PKIDIR
//     {"namespaces":true}                 both URIs in the server's table, past the server's own
//     {"objects":["Pump1","Pump2"]}       the imported instances below Objects
//     {"pump1Type":true}                  Pump1's type definition is the base model's PumpType
//     {"speed":12.5,"dataType":"ns=0;i=11","writable":true}
//     {"installed":"2024-01-02T03:04:05.000Z"}
//     {"counts":[1,2,3]}
//     {"argument":"Rate","argumentType":"ns=0;i=11","argumentText":"The pump rate"}
//     {"pump2Speed":7.25,"speedName":true}  Pump2's Speed under the base model's BrowseName namespace
//     {"supertype":true}                  BigPumpType is a subtype of PumpType
//   then {"closed":true} and {"done":true}, or {"error":"...","status":"0x........"}
"use strict";
const { AttributeIds, BrowseDirection } = require("node-opcua");
const { runAlone, out, makeClient, connectAndRun, openSession, browseAll } = require("./client_common");

async function value(session, nodeId, attributeId = AttributeIds.Value) {
    const read = await session.read({ nodeId, attributeId });
    return read.value.value;
}

async function main(args) {
    const [url, pkiDir] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await openSession(client);
        if (!session) {
            return;
        }
        const table = await value(session, "ns=0;i=2255");
        const base = table.indexOf("urn:ostrik:test:companion:base");
        const plant = table.indexOf("urn:ostrik:test:companion:plant");
        out({ namespaces: base > 1 && plant > base });
        const objects = await browseAll(session, "ns=0;i=85");
        const own = objects.filter((r) => r.name.startsWith(base + ":") || r.name.startsWith(plant + ":"));
        out({ objects: own.map((r) => r.name.replace(/^\d+:/, "")).sort() });
        const pump1 = own.find((r) => r.name === base + ":Pump1");
        out({ pump1Type: !!pump1 && pump1.typeDefinition === `ns=${base};i=1000` });
        const speed = `ns=${base};i=5001`;
        out({
            speed: await value(session, speed),
            dataType: (await value(session, speed, AttributeIds.DataType)).toString(),
            writable: ((await value(session, speed, AttributeIds.AccessLevel)) & 2) !== 0,
        });
        out({ installed: (await value(session, `ns=${base};s=Installed`)).toISOString() });
        out({ counts: Array.from(await value(session, `ns=${plant};s=Counts`)) });
        const args0 = (await value(session, `ns=${base};i=1003`))[0];
        out({
            argument: args0.name,
            argumentType: args0.dataType.toString(),
            argumentText: args0.description.text,
        });
        const name = await value(session, `ns=${plant};i=11`, AttributeIds.BrowseName);
        out({ pump2Speed: await value(session, `ns=${plant};i=11`), speedName: name.namespaceIndex === base });
        const up = await session.browse({
            nodeId: `ns=${plant};i=1`,
            browseDirection: BrowseDirection.Inverse,
            referenceTypeId: "ns=0;i=45",
            includeSubtypes: false,
            resultMask: 63,
        });
        out({ supertype: (up.references || []).some((r) => r.nodeId.toString() === `ns=${base};i=1000`) });
        await session.close();
        out({ closed: true });
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
