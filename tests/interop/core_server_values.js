// node-opcua's client against examples/core_server: values that must come
// back as they were written (an empty String; empty UInt32, Int32 and String
// arrays; an empty text inside a String array; null Int32 and String
// arrays); the diagnostics summaries read as structures; an empty extension object
// array refused by an Int32 array's type; index ranges of Read and Write on
// Demo.UInt32Array and Demo.String. One JSON object per line.
//
//   node core_server_values.js URL PKIDIR NS [status]
//   with "status" only ServerStatus read twice 2.5 s apart and BuildInfo;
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

function plain(v) {
    return v === null || v === undefined ? null : ArrayBuffer.isView(v) ? Array.from(v) : v;
}

// Reads nodeId with the range: the status and the value answered.
async function readRange(session, name, nodeId, indexRange) {
    const read = await session.read({ nodeId, attributeId: AttributeIds.Value, indexRange });
    out({ case: name, read: hex(read.statusCode), value: plain(read.value.value) });
}

// Writes the part at the range, then reads the whole value back.
async function writeRange(session, name, nodeId, indexRange, value) {
    const written = await session.write({ nodeId, attributeId: AttributeIds.Value, indexRange, value: { value } });
    const read = await session.read({ nodeId, attributeId: AttributeIds.Value });
    out({ case: name, write: hex(written), after: plain(read.value.value) });
}

async function indexRanges(session, ns) {
    const array = ns + ";s=Demo.UInt32Array";
    const text = ns + ";s=Demo.String";
    const uint32s = (values) => ({ dataType: DataType.UInt32, arrayType: VariantArrayType.Array, value: values });
    await session.write({ nodeId: array, attributeId: AttributeIds.Value, value: { value: uint32s([1, 2, 3, 4, 5]) } });
    await session.write({
        nodeId: text,
        attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.String, value: "Hello" } },
    });
    await readRange(session, "readRange1to3", array, "1:3");
    await readRange(session, "readRangeCut", array, "3:9");
    await readRange(session, "readRangePastEnd", array, "5:7");
    await readRange(session, "readRangeReversed", array, "3:1");
    await readRange(session, "readRangeMalformed", array, "1-3");
    await readRange(session, "readRangeString", text, "1:3");
    await readRange(session, "readRangeScalar", ns + ";s=Demo.Int32", "0");
    const bad = await session.read({ nodeId: array, attributeId: AttributeIds.DisplayName, indexRange: "0" });
    out({ case: "readRangeDisplayName", read: hex(bad.statusCode) });
    // A text of another length than the range's: the attribute is judged first.
    const badWrite = await session.write({
        nodeId: array,
        attributeId: AttributeIds.DisplayName,
        indexRange: "0",
        value: { value: { dataType: DataType.String, value: "ab" } },
    });
    out({ case: "writeRangeDisplayName", write: hex(badWrite) });
    await writeRange(session, "writeRange", array, "1:2", uint32s([20, 30]));
    await writeRange(session, "writeRangePastEnd", array, "7:8", uint32s([70, 80]));
    await writeRange(session, "writeRangeReversed", array, "2:1", uint32s([70, 80]));
    await writeRange(session, "writeRangeLength", array, "1:3", uint32s([70, 80]));
    await writeRange(session, "writeRangeType", array, "0:1", {
        dataType: DataType.Int32,
        arrayType: VariantArrayType.Array,
        value: [70, 80],
    });
    await writeRange(session, "writeRangeString", text, "1:3", { dataType: DataType.String, value: "ELL" });
}

// Reads with a DataEncoding: the statuses by case.
async function encodings(session, ns) {
    const cases = {
        int32: [ns + ";s=Demo.Int32", AttributeIds.Value, "Default Binary"],
        structure: ["ns=0;i=2256", AttributeIds.Value, "Default Binary"],
        structureXml: ["ns=0;i=2256", AttributeIds.Value, "Default XML"],
        displayName: ["ns=0;i=2256", AttributeIds.DisplayName, "Default Binary"],
        none: [ns + ";s=Demo.Int32", AttributeIds.Value, null],
    };
    const result = { case: "encodings" };
    for (const [name, [nodeId, attributeId, encoding]] of Object.entries(cases)) {
        const read = await session.read({
            nodeId,
            attributeId,
            dataEncoding: encoding ? { namespaceIndex: 0, name: encoding } : undefined,
        });
        result[name] = hex(read.statusCode);
    }
    out(result);
}

// The Server object's BuildInfo texts and date.
async function buildInfo(session) {
    const ids = { productName: 2261, productUri: 2262, manufacturer: 2263, software: 2264, build: 2265, date: 2266 };
    const info = { case: "buildInfo" };
    for (const [name, id] of Object.entries(ids)) {
        const read = await session.read({ nodeId: "ns=0;i=" + id, attributeId: AttributeIds.Value });
        const v = read.value.value;
        info[name] = v instanceof Date ? v.toISOString() : v;
    }
    out(info);
}

/* ServerStatus (i=2256) read until its CurrentTime has moved (15 s at most):
 * it moves and lies close to the CurrentTime variable (i=2258), its State is
 * the State variable's (i=2259) and its BuildInfo is that of the variables
 * below it. */
async function serverStatus(session) {
    const read = async (id) => (await session.read({ nodeId: "ns=0;i=" + id, attributeId: AttributeIds.Value })).value.value;
    const time = (v) => (v && v.currentTime instanceof Date ? v.currentTime.getTime() : 0);
    const first = await read(2256);
    let second = await read(2256);
    for (const end = Date.now() + 15000; time(second) === time(first) && Date.now() < end; ) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        second = await read(2256);
    }
    const currentTime = await read(2258);
    const state = await read(2259);
    const productName = await read(2261);
    out({
        case: "serverStatus",
        movedMs: time(second) - time(first),
        toVariableMs: Math.abs(currentTime.getTime() - time(second)),
        afterStart: !!(second && second.startTime instanceof Date && time(second) > second.startTime.getTime()),
        state: second ? second.state : null,
        stateVariable: state,
        productName: second && second.buildInfo ? second.buildInfo.productName : null,
        productNameVariable: productName,
    });
}

async function main(args) {
    const [url, pkiDir, nsNumber, only] = args;
    const ns = "ns=" + (nsNumber || "2");
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await openSession(client);
        if (!session) return;
        if (only === "status") {
            // What the Server object tells of the server: its status and build, for any example server.
            await serverStatus(session);
            await buildInfo(session);
            await session.close();
            out({ closed: true });
            return;
        }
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
        await indexRanges(session, ns);
        await buildInfo(session);
        await encodings(session, ns);
        await session.close();
        out({ closed: true });
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
