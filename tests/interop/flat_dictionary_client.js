// node-opcua's client reads a type dictionary that a server built with the
// flat description functions; one JSON object per output line.
//
//   node flat_dictionary_client.js URL PKIDIR DICTIONARY DESCRIPTION TYPE
//     reads the dictionary variable's value (a ByteString of XML) and parses
//     it with node-opcua's binary type dictionary reader:
//     {"structure":TYPE,"fields":[{"name":...,"type":...,"array":bool}...]}
//     reads the description variable's value: {"description":"..."}
//   prints {"connected":true}, the lines above, {"closed":true} and
//   {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { AttributeIds, NodeId } = require("node-opcua");
const { parseBinaryXSD } = require("node-opcua-schemas");
const { DataTypeFactory, getStandardDataTypeFactory } = require("node-opcua-factory");
const { runAlone, out, hex, makeClient, connectAndRun, openSession } = require("./client_common");

async function main(args) {
    const [url, pkiDir, dictionaryId, descriptionId, typeName] = args;
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await openSession(client);
        if (!session) {
            return;
        }
        const dictionary = await session.read({ nodeId: dictionaryId, attributeId: AttributeIds.Value });
        out({ dictionaryStatus: hex(dictionary.statusCode) });
        const xml = Buffer.from(dictionary.value.value || []).toString("utf8");
        let next = 7000;
        const ids = {
            getDataTypeAndEncodingId() {
                next += 2;
                return {
                    dataTypeNodeId: new NodeId(NodeId.NodeIdType.NUMERIC, next, 1),
                    binaryEncodingNodeId: new NodeId(NodeId.NodeIdType.NUMERIC, next + 1, 1),
                    xmlEncodingNodeId: NodeId.nullNodeId,
                    jsonEncodingNodeId: NodeId.nullNodeId,
                };
            },
        };
        const factory = new DataTypeFactory([getStandardDataTypeFactory()]);
        await parseBinaryXSD(xml, ids, factory);
        const info = factory.getStructureInfoByTypeName(typeName);
        const fields = info.schema.fields.map((f) => ({ name: f.name, type: f.fieldType, array: !!f.isArray }));
        out({ structure: info.schema.name, fields });
        const description = await session.read({ nodeId: descriptionId, attributeId: AttributeIds.Value });
        out({ description: description.value.value, descriptionStatus: hex(description.statusCode) });
        await session.close();
        out({ closed: true });
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
