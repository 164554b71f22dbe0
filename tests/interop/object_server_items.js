// node-opcua's client against examples/object_server's data access items and
// its structure variable; one JSON object per output line.
//
//   node object_server_items.js URL PKIDIR NS
//     Demo.Level (AnalogItem, InstrumentRange [0,100]): writes 75.5, 100.5,
//       -1 and reads the value back, reads InstrumentRange and the unit:
//       {"case":"level...","write":"0x........","after":N}
//     Demo.Mode (MultiStateItem, 3 states): writes UInt32 2, UInt32 3, Byte 1:
//       {"case":"mode...","write":"0x........","after":N}, {"enumStrings":[...]}
//     Demo.Point: read, its structure promoted through the server's type
//       dictionary: {"point":"0x........","type":"PointType","number":N,"text":"..."}
//   then {"closed":true} and {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, DataType, Variant, makeBrowsePath } = require("node-opcua");
const { promoteOpaqueStructure } = require("node-opcua-client-dynamic-extension-object");
const { runAlone, out, hex, makeClient, connectAndRun, openSession } = require("./client_common");

async function write(session, nodeId, dataType, value) {
    const status = await session.write({
        nodeId,
        attributeId: AttributeIds.Value,
        value: { value: new Variant({ dataType, value }) },
    });
    const after = await session.read({ nodeId, attributeId: AttributeIds.Value });
    return { write: hex(status), after: after.value.value };
}

async function property(session, nodeId, name) {
    const found = await session.translateBrowsePath(makeBrowsePath(nodeId, "." + name));
    if (!found.targets || found.targets.length === 0) {
        return { status: hex(found.statusCode) };
    }
    const value = await session.read({ nodeId: found.targets[0].targetId, attributeId: AttributeIds.Value });
    return { status: hex(value.statusCode), value: value.value.value };
}

async function main(args) {
    const [url, pkiDir, ns] = args;
    const level = "ns=" + ns + ";s=Demo.Level";
    const mode = "ns=" + ns + ";s=Demo.Mode";
    const point = "ns=" + ns + ";s=Demo.Point";
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await openSession(client);
        if (!session) {
            return;
        }
        out(Object.assign({ case: "levelInside" }, await write(session, level, DataType.Double, 75.5)));
        out(Object.assign({ case: "levelAbove" }, await write(session, level, DataType.Double, 100.5)));
        out(Object.assign({ case: "levelBelow" }, await write(session, level, DataType.Double, -1)));
        const range = await property(session, level, "InstrumentRange");
        out({ instrumentRange: range.status, low: range.value && range.value.low, high: range.value && range.value.high });
        const units = await property(session, level, "EngineeringUnits");
        out({
            engineeringUnits: units.status,
            unit: units.value && units.value.displayName ? units.value.displayName.text : null,
        });
        out(Object.assign({ case: "modeAuto" }, await write(session, mode, DataType.UInt32, 2)));
        out(Object.assign({ case: "modeOutside" }, await write(session, mode, DataType.UInt32, 3)));
        out(Object.assign({ case: "modeByte" }, await write(session, mode, DataType.Byte, 1)));
        const states = await property(session, mode, "EnumStrings");
        out({ enumStrings: (states.value || []).map((t) => t.text) });

        const read = await session.read({ nodeId: point, attributeId: AttributeIds.Value });
        await promoteOpaqueStructure(session, [read]);
        const structure = read.value.value || {};
        out({
            point: hex(read.statusCode),
            type: structure.schema ? structure.schema.name : structure.constructor && structure.constructor.name,
            number: structure.number !== undefined ? structure.number : structure.Number,
            text: structure.text !== undefined ? structure.text : structure.Text,
        });
        await session.close();
        out({ closed: true });
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
