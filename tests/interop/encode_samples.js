// Encodes a fixed table of OPC UA values with node-opcua (a black-box peer) and
// writes them as JSON, [{ "name": ..., "hex": ... }], to the file named by the first
// argument (node-opcua itself may print warnings on standard output). The codec tests build the same
// values by name, decode these bytes and must re-encode them identically.
"use strict";
const o = require("node-opcua");
const { BinaryStream } = require("node-opcua-binary-stream");
const bt = require("node-opcua-basic-types");

const DT = o.DataType;
const samples = [];

function enc(name, fn, size = 4096) {
  const s = new BinaryStream(size);
  fn(s);
  samples.push({ name, hex: s.buffer.subarray(0, s.length).toString("hex") });
}
function obj(name, value) {
  const s = new BinaryStream(value.binaryStoreSize());
  value.encode(s);
  samples.push({ name, hex: s.buffer.toString("hex") });
}
const variant = (name, v) => obj(name, new o.Variant(v));

// Built-in scalars written with the primitive encoders.
enc("Boolean.true", (s) => bt.encodeBoolean(true, s));
enc("SByte.-128", (s) => bt.encodeSByte(-128, s));
enc("Byte.255", (s) => bt.encodeByte(255, s));
enc("Int16.-2", (s) => bt.encodeInt16(-2, s));
enc("UInt16.65535", (s) => bt.encodeUInt16(65535, s));
enc("Int32.-123456789", (s) => bt.encodeInt32(-123456789, s));
enc("UInt32.4000000000", (s) => bt.encodeUInt32(4000000000, s));
enc("Int64.-1", (s) => bt.encodeInt64([0xffffffff, 0xffffffff], s));
enc("UInt64.2^40+7", (s) => bt.encodeUInt64([0x100, 7], s));
enc("Float.1.5", (s) => bt.encodeFloat(1.5, s));
enc("Double.-0.25", (s) => bt.encodeDouble(-0.25, s));
enc("String.null", (s) => bt.encodeString(null, s));
enc("String.empty", (s) => bt.encodeString("", s));
enc("String.héllo", (s) => bt.encodeString("héllo", s));
enc("DateTime.2020-01-01T00:00:00Z", (s) => bt.encodeDateTime(new Date(Date.UTC(2020, 0, 1)), s));
enc("Guid.72962B91-FA75-4AE6-8D28-B404DC7DAF63", (s) => bt.encodeGuid("72962B91-FA75-4AE6-8D28-B404DC7DAF63", s));
enc("ByteString.010203", (s) => bt.encodeByteString(Buffer.from([1, 2, 3]), s));
enc("ByteString.null", (s) => bt.encodeByteString(null, s));
enc("StatusCode.BadInvalidArgument", (s) => bt.encodeStatusCode(o.StatusCodes.BadInvalidArgument, s));

// NodeId forms: the encoder picks the smallest form that holds the value.
const nodeIds = ["i=13", "i=255", "i=256", "ns=2;i=65535", "ns=256;i=1", "ns=1;i=70000",
  "ns=2;s=Hello", "ns=3;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", "ns=4;b=AQID"];
for (const n of nodeIds) enc("NodeId." + n, (s) => bt.encodeNodeId(o.resolveNodeId(n), s));
enc("ExpandedNodeId.nsu=urn:x;i=5", (s) =>
  bt.encodeExpandedNodeId(new o.ExpandedNodeId(o.NodeIdType.NUMERIC, 5, 0, "urn:x", 0), s));
enc("ExpandedNodeId.svr=3;ns=1;s=A", (s) =>
  bt.encodeExpandedNodeId(new o.ExpandedNodeId(o.NodeIdType.STRING, "A", 1, null, 3), s));

// With a namespace URI this peer always takes the full numeric form; the codec reads it
// and writes the smallest form back.
enc("ExpandedNodeId.nsu=urn:x;i=70000", (s) =>
  bt.encodeExpandedNodeId(new o.ExpandedNodeId(o.NodeIdType.NUMERIC, 70000, 0, "urn:x", 0), s));
enc("ExpandedNodeId.ns=2;i=5", (s) =>
  bt.encodeExpandedNodeId(new o.ExpandedNodeId(o.NodeIdType.NUMERIC, 5, 2, null, 0), s));

obj("QualifiedName.2:Name", new o.QualifiedName({ namespaceIndex: 2, name: "Name" }));
obj("LocalizedText.en:Hello", new o.LocalizedText({ locale: "en", text: "Hello" }));
obj("LocalizedText.text-only", new o.LocalizedText({ text: "Hi" }));
obj("LocalizedText.empty", new o.LocalizedText({}));

// Variants: scalars, arrays and a matrix.
variant("Variant.Null", { dataType: DT.Null });
variant("Variant.Boolean", { dataType: DT.Boolean, value: true });
variant("Variant.Int32", { dataType: DT.Int32, value: -5 });
variant("Variant.Double", { dataType: DT.Double, value: 2.5 });
variant("Variant.String", { dataType: DT.String, value: "abc" });
variant("Variant.NodeId", { dataType: DT.NodeId, value: o.resolveNodeId("ns=1;i=42") });
variant("Variant.LocalizedText", { dataType: DT.LocalizedText, value: new o.LocalizedText({ locale: "de", text: "Hallo" }) });
variant("Variant.SByte", { dataType: DT.SByte, value: -3 });
variant("Variant.Guid", { dataType: DT.Guid, value: "72962B91-FA75-4AE6-8D28-B404DC7DAF63" });
variant("Variant.DateTime", { dataType: DT.DateTime, value: new Date(Date.UTC(2020, 0, 1)) });
variant("Variant.ByteString", { dataType: DT.ByteString, value: Buffer.from([9, 8]) });
variant("Variant.XmlElement", { dataType: DT.XmlElement, value: "<a/>" });
variant("Variant.StatusCode", { dataType: DT.StatusCode, value: o.StatusCodes.BadTimeout });
variant("Variant.QualifiedName", { dataType: DT.QualifiedName, value: new o.QualifiedName({ namespaceIndex: 3, name: "Q" }) });
variant("Variant.ExtensionObject.null", { dataType: DT.ExtensionObject, value: null });
// A structure body of a standard type (Argument, binary encoding 298).
variant("Variant.ExtensionObject.Argument", { dataType: DT.ExtensionObject,
  value: new o.Argument({ name: "a", dataType: o.resolveNodeId("i=6"), valueRank: -1 }) });
variant("Variant.DataValue", { dataType: DT.DataValue, value: new o.DataValue({ statusCode: o.StatusCodes.BadTimeout }) });
variant("Variant.Int32Array[1,2]", { dataType: DT.Int32, arrayType: o.VariantArrayType.Array, value: [1, 2] });
variant("Variant.StringArray[a,null,c]", { dataType: DT.String, arrayType: o.VariantArrayType.Array, value: ["a", null, "c"] });
variant("Variant.ByteArray[1,2,3]", { dataType: DT.Byte, arrayType: o.VariantArrayType.Array, value: Buffer.from([1, 2, 3]) });
variant("Variant.DoubleArray[1.5,-2]", { dataType: DT.Double, arrayType: o.VariantArrayType.Array, value: [1.5, -2] });
variant("Variant.BooleanArray[true,false]", { dataType: DT.Boolean, arrayType: o.VariantArrayType.Array, value: [true, false] });
variant("Variant.Int32Array[]", { dataType: DT.Int32, arrayType: o.VariantArrayType.Array, value: [] });
variant("Variant.NodeIdArray", { dataType: DT.NodeId, arrayType: o.VariantArrayType.Array,
  value: [o.resolveNodeId("i=1"), o.resolveNodeId("ns=2;s=A")] });
variant("Variant.LocalizedTextArray", { dataType: DT.LocalizedText, arrayType: o.VariantArrayType.Array,
  value: [new o.LocalizedText({ text: "a" }), new o.LocalizedText({ locale: "de" })] });
variant("Variant.VariantArray", { dataType: DT.Variant, arrayType: o.VariantArrayType.Array,
  value: [new o.Variant({ dataType: DT.Int32, value: 7 }), new o.Variant({ dataType: DT.String, value: "x" })] });
variant("Variant.Int32Matrix2x3", {
  dataType: DT.Int32, arrayType: o.VariantArrayType.Matrix, dimensions: [2, 3], value: [1, 2, 3, 4, 5, 6] });

// DataValues with the encoding mask bits set one by one.
obj("DataValue.empty", new o.DataValue({}));
obj("DataValue.value-status-source", new o.DataValue({
  value: { dataType: DT.Double, value: 3.5 }, statusCode: o.StatusCodes.BadInvalidArgument,
  sourceTimestamp: new Date(Date.UTC(2020, 0, 1)) }));
obj("DataValue.all", new o.DataValue({
  value: { dataType: DT.UInt16, value: 7 }, statusCode: o.StatusCodes.UncertainInitialValue,
  sourceTimestamp: new Date(Date.UTC(2020, 0, 1)), sourcePicoseconds: 10,
  serverTimestamp: new Date(Date.UTC(2021, 5, 30, 12)), serverPicoseconds: 20 }));

obj("DataValue.source-picoseconds-only", new o.DataValue({ sourcePicoseconds: 10 }));

// DiagnosticInfo with nested inner diagnostics.
obj("DiagnosticInfo.empty", new o.DiagnosticInfo({}));
obj("DiagnosticInfo.nested", new o.DiagnosticInfo({
  symbolicId: 1, namespaceURI: 2, locale: 3, localizedText: 4, additionalInfo: "more",
  innerStatusCode: o.StatusCodes.BadTimeout,
  innerDiagnosticInfo: new o.DiagnosticInfo({ symbolicId: 7 }) }));

// A complete service message body (type id 631 = ReadRequest_Encoding_DefaultBinary) with a fixed header.
const read = new o.ReadRequest({
  requestHeader: { timestamp: new Date(Date.UTC(2020, 0, 1)), requestHandle: 42, timeoutHint: 5000 },
  maxAge: 0, timestampsToReturn: o.TimestampsToReturn.Both,
  nodesToRead: [{ nodeId: o.resolveNodeId("ns=2;s=Hello"), attributeId: 13 }] });
enc("Message.ReadRequest", (s) => {
  bt.encodeNodeId(read.schema.encodingDefaultBinary, s);
  read.encode(s);
});

require("fs").writeFileSync(process.argv[2], JSON.stringify(samples, null, 1) + "\n");
