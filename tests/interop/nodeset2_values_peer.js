// node-opcua's server loads a NodeSet2 document that holds values written by
// our export (after node-opcua's standard nodeset) on a free loopback port;
// node-opcua's client then reads each named variable of the document's
// namespace back. One JSON object per output line.
//
//   node nodeset2_values_peer.js PKI_DIR NODESET_FILE NAME...
//     for each NAME (the string identifier of a variable in the document's
//     namespace): {"name":NAME,"status":"0x........","dataType":N,
//     "arrayType":N,"items":[TEXT...]}, a scalar as one item, where TEXT is
//     the decimal number, "true"/"false", the text, the ISO date-time, the
//     bytes in hex, or the IEEE bits of a Float or Double in hex
//     (little-endian) so that equality is exact; then {"done":true},
//     or {"error":"...","status":"0x........"}
//
// Every run ends within 60 s whatever happens.
"use strict";
const path = require("path");
const { OPCUAServer, OPCUACertificateManager, AttributeIds, DataType, nodesets } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun, openSession } = require("./client_common");

function bigOf(value, signed) {
    // node-opcua keeps 64-bit integers as [high, low].
    const big = (BigInt(value[0] >>> 0) << 32n) + BigInt(value[1] >>> 0);
    return String(signed ? BigInt.asIntN(64, big) : big);
}

// A structure as "<type>|<field>|<field>...", the fields that the cases check.
function structureText(item) {
    if (!item) {
        return "null";
    }
    const lt = (t) => (t ? (t.locale || "") + "/" + (t.text || "") : "");
    switch (item.constructor.name) {
        case "Argument":
            return ["Argument", item.name, item.dataType.toString(), item.valueRank,
                (item.arrayDimensions || []).join(","), lt(item.description)].join("|");
        case "Range":
            return ["Range", item.low, item.high].join("|");
        case "EUInformation":
            return ["EUInformation", item.namespaceUri, item.unitId, lt(item.displayName), lt(item.description)].join("|");
        case "EnumValueType":
            return ["EnumValueType", String(item.value), lt(item.displayName), lt(item.description)].join("|");
        case "TimeZoneDataType":
            return ["TimeZoneDataType", item.offset, item.daylightSavingInOffset].join("|");
        case "BuildInfo":
            return ["BuildInfo", item.productUri, item.manufacturerName, item.productName, item.softwareVersion,
                item.buildNumber].join("|");
        case "ServerStatusDataType":
            return ["ServerStatusDataType", item.state, item.secondsTillShutdown, item.buildInfo.productName,
                lt(item.shutdownReason)].join("|");
        case "ServiceCounterDataType":
            return ["ServiceCounterDataType", item.totalCount, item.errorCount].join("|");
        default:
            return item.constructor.name;
    }
}

function text(dataType, item) {
    switch (dataType) {
        case DataType.Float: {
            const b = Buffer.alloc(4);
            b.writeFloatLE(item);
            return b.toString("hex");
        }
        case DataType.Double: {
            const b = Buffer.alloc(8);
            b.writeDoubleLE(item);
            return b.toString("hex");
        }
        case DataType.Int64:
            return bigOf(item, true);
        case DataType.UInt64:
            return bigOf(item, false);
        case DataType.DateTime:
            return item ? item.toISOString() : "";
        case DataType.ByteString:
            return item ? Buffer.from(item).toString("hex") : "";
        case DataType.LocalizedText:
            return (item.locale || "") + "|" + (item.text || "");
        case DataType.QualifiedName:
            return item.namespaceIndex + ":" + item.name;
        case DataType.NodeId:
        case DataType.ExpandedNodeId:
            return item.toString();
        case DataType.StatusCode:
            return String(item.value);
        case DataType.ExtensionObject:
            return structureText(item);
        default:
            return String(item);
    }
}

async function main(args) {
    const [pkiDir, file, ...names] = args;
    const server = new OPCUAServer({
        port: 0, // the kernel's choice, read back once the server listens
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        serverCertificateManager: new OPCUACertificateManager({
            rootFolder: path.join(pkiDir, "server"),
            automaticallyAcceptUnknownCertificate: true,
        }),
        nodeset_filename: [nodesets.standard, file],
        allowAnonymous: true,
    });
    await server.start();
    const port = server.endpoints[0].port;
    try {
        const namespace = server.engine.addressSpace.getNamespaceIndex("urn:ostrik:export-values");
        const client = await makeClient("None", "None", pkiDir);
        await connectAndRun(client, "opc.tcp://127.0.0.1:" + port, async () => {
            const session = await openSession(client);
            if (!session) {
                return;
            }
            for (const name of names) {
                const read = await session.read({ nodeId: "ns=" + namespace + ";s=" + name, attributeId: AttributeIds.Value });
                const v = read.value;
                const items = v.arrayType === 0 ? [v.value] : Array.from(v.value || []);
                out({
                    name,
                    status: hex(read.statusCode),
                    dataType: v.dataType,
                    arrayType: v.arrayType,
                    items: items.map((item) => text(v.dataType, item)),
                });
            }
            await session.close();
        });
    } finally {
        await server.shutdown();
    }
}

runAlone(module, main, 60000);
module.exports = { main, limit: 60000 };
