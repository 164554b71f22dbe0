// node-opcua's client against examples/core_server: values that must come
// back as they were written (an empty String; empty UInt32, Int32 and String
// arrays; an empty text inside a String array; null Int32 and String
// arrays); the diagnostics summaries read as structures; an empty extension object
// array refused by an Int32 array's type. One JSON object per line.
//
//   node core_server_values.js URL PKIDIR NS
//   prints {"connected":true}, {"session":"created"}, one line per case,
//   {"closed":true}, {"done":true}; or {"error":...,"status":...}
"use strict";
const { AttributeIds, DataType, VariantArrayType } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, openSession } = require("./client_common");

async function writeAndReadBack(session, name, nodeId, value) {
    const written = await session.write({ nodeId, attributeId: AttributeIds.Value, value: { value } });
    const read = await session.read({ nodeId, attributeId: AttributeIds.Value });
    const v = read.value.value;
    out({
        case: name,
        write: hex(written),
        read: hex(read.statusCode),
        isNull: v === null || v === undefined,
        value: v === null || v === undefined ? null : ArrayBuffer.isView(v) ? Array.from(v) : v,
        arrayType: VariantArrayType[read.value.arrayType],
    });
}

async function main(args) {
    const [url, pkiDir, nsNumber] = args;
    const ns = "ns=" + (nsNumber || "2");
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await openSession(client);
        if (!session) return;
        await writeAndReadBack(session, "emptyString", ns + ";s=Demo.String", {
            dataType: DataType.String,
            value: "",
        });
        await writeAndReadBack(session, "emptyUInt32Array", ns + ";s=Demo.UInt32Array", {
            dataType: DataType.UInt32,
            arrayType: VariantArrayType.Array,
            value: new Uint32Array(0),
        });
        await writeAndReadBack(session, "emptyInt32Array", ns + ";s=Demo.Int32Array", {
            dataType: DataType.Int32,
            arrayType: VariantArrayType.Array,
            value: new Int32Array(0),
        });
        await writeAndReadBack(session, "emptyStringArray", ns + ";s=Demo.StringArray", {
            dataType: DataType.String,
            arrayType: VariantArrayType.Array,
            value: [],
        });
        // An empty text among the elements stays an empty text.
        await writeAndReadBack(session, "emptyStringElement", ns + ";s=Demo.StringArray", {
            dataType: DataType.String,
            arrayType: VariantArrayType.Array,
            value: ["", "b"],
        });
        // A null array (count -1) comes back null, not empty.
        await writeAndReadBack(session, "nullInt32Array", ns + ";s=Demo.Int32Array", {
            dataType: DataType.Int32,
            arrayType: VariantArrayType.Array,
            value: null,
        });
        await writeAndReadBack(session, "nullStringArray", ns + ";s=Demo.StringArray", {
            dataType: DataType.String,
            arrayType: VariantArrayType.Array,
            value: null,
        });
        // The diagnostics summary, on the Server object and as the type's
        // declaration, decodes as a structure of its own type.
        for (const id of [2275, 2021]) {
            const read = await session.read({ nodeId: "ns=0;i=" + id, attributeId: AttributeIds.Value });
            const v = read.value.value;
            out({
                case: "diagnosticsSummary" + id,
                read: hex(read.statusCode),
                dataType: DataType[read.value.dataType],
                arrayType: VariantArrayType[read.value.arrayType],
                type: v && v.schema ? v.schema.name : v === null || v === undefined ? null : typeof v,
                currentSessionCount: v && v.currentSessionCount !== undefined ? v.currentSessionCount : null,
                cumulatedSessionCount: v && v.cumulatedSessionCount !== undefined ? v.cumulatedSessionCount : null,
            });
        }
        // An empty array of extension objects names no structure: an Int32
        // array refuses it by its data type, as any other foreign type.
        await writeAndReadBack(session, "emptyExtensionObjectArray", ns + ";s=Demo.Int32Array", {
            dataType: DataType.ExtensionObject,
            arrayType: VariantArrayType.Array,
            value: [],
        });
        await session.close();
        out({ closed: true });
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
