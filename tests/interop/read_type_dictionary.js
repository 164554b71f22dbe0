// Reads two of our binary type dictionary documents (the golden files of the
// core type tests: a units dictionary and the Sample dictionary that imports
// it) with node-opcua's type dictionary reader, then encodes values of the
// types it built and writes them as JSON, [{ "name": ..., "hex": ... }], to
// the file named by the first argument. A document the reader refuses fails
// the script.
"use strict";
const fs = require("fs");
const path = require("path");
const { parseBinaryXSD } = require("node-opcua-schemas");
const { DataTypeFactory, getStandardDataTypeFactory } = require("node-opcua-factory");
const { NodeId } = require("node-opcua-nodeid");
const { BinaryStream } = require("node-opcua-binary-stream");

const golden = (name) => fs.readFileSync(path.join(__dirname, "..", "core", "types", "golden", name), "utf8");
let next = 5000;
const ids = {
  getDataTypeAndEncodingId() {
    next += 2;
    return {
      dataTypeNodeId: new NodeId(NodeId.NodeIdType.NUMERIC, next, 2),
      binaryEncodingNodeId: new NodeId(NodeId.NodeIdType.NUMERIC, next + 1, 2),
      xmlEncodingNodeId: NodeId.nullNodeId,
      jsonEncodingNodeId: NodeId.nullNodeId,
    };
  },
};

(async () => {
  const units = new DataTypeFactory([getStandardDataTypeFactory()]);
  await parseBinaryXSD(golden("units.xml"), ids, units);
  const factory = new DataTypeFactory([units]);
  await parseBinaryXSD(golden("sample.xml"), ids, factory);
  if (!factory.hasEnumeration("Mode")) throw new Error("no enumeration Mode");
  const Sample = factory.getStructureInfoByTypeName("Sample").constructor;
  const UnitInfo = units.getStructureInfoByTypeName("UnitInfo").constructor;
  const samples = [];
  const put = (name, value) => {
    const s = new BinaryStream(value.binaryStoreSize());
    value.encode(s);
    samples.push({ name, hex: s.buffer.toString("hex") });
  };
  put("Sample.full", new Sample({ id: 7, readings: [1.5, -2], unit: new UnitInfo({ symbol: "m" }) }));
  put("Sample.noReadings", new Sample({ id: -1, readings: [], unit: new UnitInfo({ symbol: "" }) }));
  fs.writeFileSync(process.argv[2], JSON.stringify(samples));
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
