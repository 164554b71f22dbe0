// Encodes a fixed set of service messages with node-opcua (a black-box peer) and
// writes them as JSON, [{ "name": "Message.<Type>", "hex": ... }], to the file named by
// the first argument. Each message is its binary encoding id followed by its body, as
// on the wire. The message tests decode them, check their fields, encode them back and
// compare the bytes.
"use strict";
const o = require("node-opcua");
const { BinaryStream } = require("node-opcua-binary-stream");
const bt = require("node-opcua-basic-types");

const DT = o.DataType;
const when = new Date(Date.UTC(2021, 2, 4, 5, 6, 7));
const later = new Date(Date.UTC(2021, 2, 4, 5, 6, 9));
const samples = [];

function message(value) {
  const s = new BinaryStream(65536);
  bt.encodeNodeId(value.schema.encodingDefaultBinary, s);
  value.encode(s);
  samples.push({ name: "Message." + value.schema.name, hex: s.buffer.subarray(0, s.length).toString("hex") });
}

const requestHeader = {
  authenticationToken: o.resolveNodeId("ns=0;b=q83vEjRWeJA="), timestamp: when, requestHandle: 1001,
  returnDiagnostics: 0, auditEntryId: "audit-7", timeoutHint: 10000 };
const responseHeader = {
  timestamp: later, requestHandle: 1001, serviceResult: o.StatusCodes.Good, stringTable: ["one", "two"] };

const application = {
  applicationUri: "urn:ostrik:server", productUri: "urn:ostrik", applicationName: { locale: "en", text: "Ostrik Server" },
  applicationType: o.ApplicationType.Server, gatewayServerUri: null, discoveryProfileUri: null,
  discoveryUrls: ["opc.tcp://localhost:4840"] };
const endpoint = {
  endpointUrl: "opc.tcp://localhost:4840", server: application, serverCertificate: Buffer.from([0x30, 0x82, 0x01, 0x0a]),
  securityMode: o.MessageSecurityMode.SignAndEncrypt,
  securityPolicyUri: "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
  userIdentityTokens: [
    { policyId: "anonymous", tokenType: o.UserTokenType.Anonymous },
    { policyId: "username", tokenType: o.UserTokenType.UserName,
      securityPolicyUri: "http://opcfoundation.org/UA/SecurityPolicy#Basic256" }],
  transportProfileUri: "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary", securityLevel: 3 };

message(new o.GetEndpointsRequest({
  requestHeader, endpointUrl: "opc.tcp://localhost:4840", localeIds: ["en", "de"],
  profileUris: ["http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary"] }));
message(new o.GetEndpointsResponse({ responseHeader, endpoints: [endpoint, { ...endpoint, securityMode: o.MessageSecurityMode.None,
  securityPolicyUri: "http://opcfoundation.org/UA/SecurityPolicy#None", securityLevel: 0 }] }));

message(new o.CreateSessionRequest({
  requestHeader, clientDescription: { ...application, applicationUri: "urn:ostrik:client",
    applicationType: o.ApplicationType.Client, discoveryUrls: [] },
  serverUri: "urn:ostrik:server", endpointUrl: "opc.tcp://localhost:4840", sessionName: "session-1",
  clientNonce: Buffer.alloc(32, 0x5a), clientCertificate: Buffer.from([0x30, 0x82, 0x02]),
  requestedSessionTimeout: 60000, maxResponseMessageSize: 0 }));
message(new o.CreateSessionResponse({
  responseHeader, sessionId: o.resolveNodeId("ns=1;i=70001"),
  authenticationToken: o.resolveNodeId("ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63"),
  revisedSessionTimeout: 30000, serverNonce: Buffer.alloc(32, 0xa5), serverCertificate: Buffer.from([0x30, 0x82]),
  serverEndpoints: [endpoint], serverSoftwareCertificates: [],
  serverSignature: { algorithm: "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", signature: Buffer.from([1, 2, 3, 4]) },
  maxRequestMessageSize: 4194304 }));

message(new o.ActivateSessionRequest({
  requestHeader, clientSignature: { algorithm: "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", signature: Buffer.from([9, 8, 7]) },
  clientSoftwareCertificates: [], localeIds: ["en"],
  userIdentityToken: new o.UserNameIdentityToken({ policyId: "username", userName: "operator",
    password: Buffer.from("secret"), encryptionAlgorithm: null }),
  userTokenSignature: { algorithm: null, signature: null } }));
message(new o.ActivateSessionResponse({
  responseHeader, serverNonce: Buffer.alloc(32, 0x11), results: [o.StatusCodes.Good, o.StatusCodes.BadIdentityTokenInvalid],
  diagnosticInfos: [] }));

message(new o.ReadRequest({
  requestHeader, maxAge: 100, timestampsToReturn: o.TimestampsToReturn.Both,
  nodesToRead: [
    { nodeId: o.resolveNodeId("ns=2;s=Boiler.Temperature"), attributeId: 13, indexRange: null, dataEncoding: null },
    { nodeId: o.resolveNodeId("i=2258"), attributeId: 13, indexRange: "1:2", dataEncoding: { namespaceIndex: 0, name: "Default Binary" } }] }));
message(new o.ReadResponse({
  responseHeader, results: [
    new o.DataValue({ value: { dataType: DT.Double, value: 21.5 }, sourceTimestamp: when, serverTimestamp: later }),
    new o.DataValue({ value: { dataType: DT.String, arrayType: o.VariantArrayType.Array, value: ["a", "b"] } }),
    new o.DataValue({ statusCode: o.StatusCodes.BadNodeIdUnknown })],
  diagnosticInfos: [] }));

message(new o.WriteRequest({
  requestHeader, nodesToWrite: [
    { nodeId: o.resolveNodeId("ns=2;s=Setpoint"), attributeId: 13, indexRange: null,
      value: new o.DataValue({ value: { dataType: DT.Int32, arrayType: o.VariantArrayType.Array, value: [1, -2, 3] } }) },
    { nodeId: o.resolveNodeId("ns=2;i=42"), attributeId: 13, indexRange: "0",
      value: new o.DataValue({ value: { dataType: DT.Boolean, value: true }, sourceTimestamp: when }) }] }));
message(new o.WriteResponse({ responseHeader, results: [o.StatusCodes.Good, o.StatusCodes.BadTypeMismatch], diagnosticInfos: [] }));

message(new o.BrowseRequest({
  requestHeader, view: { viewId: o.resolveNodeId("ns=1;i=5"), timestamp: null, viewVersion: 2 }, requestedMaxReferencesPerNode: 100,
  nodesToBrowse: [{ nodeId: o.resolveNodeId("i=85"), browseDirection: o.BrowseDirection.Forward,
    referenceTypeId: o.resolveNodeId("i=33"), includeSubtypes: true, nodeClassMask: 3, resultMask: 63 }] }));
message(new o.BrowseResponse({
  responseHeader, results: [{
    statusCode: o.StatusCodes.Good, continuationPoint: Buffer.from([0xca, 0xfe]),
    references: [
      { referenceTypeId: o.resolveNodeId("i=35"), isForward: true, nodeId: o.coerceExpandedNodeId("ns=2;s=Boiler"),
        browseName: { namespaceIndex: 2, name: "Boiler" }, displayName: { locale: "en", text: "Boiler" },
        nodeClass: o.NodeClass.Object, typeDefinition: o.coerceExpandedNodeId("i=58") },
      { referenceTypeId: o.resolveNodeId("i=47"), isForward: false, nodeId: o.coerceExpandedNodeId("i=2253"),
        browseName: { namespaceIndex: 0, name: "Server" }, displayName: { text: "Server" },
        nodeClass: o.NodeClass.Variable, typeDefinition: o.coerceExpandedNodeId("i=63") }] }],
  diagnosticInfos: [] }));

message(new o.CreateSubscriptionRequest({
  requestHeader, requestedPublishingInterval: 500, requestedLifetimeCount: 3000, requestedMaxKeepAliveCount: 10,
  maxNotificationsPerPublish: 1000, publishingEnabled: true, priority: 5 }));
message(new o.CreateSubscriptionResponse({
  responseHeader, subscriptionId: 17, revisedPublishingInterval: 250, revisedLifetimeCount: 2400, revisedMaxKeepAliveCount: 8 }));

message(new o.CreateMonitoredItemsRequest({
  requestHeader, subscriptionId: 17, timestampsToReturn: o.TimestampsToReturn.Source,
  itemsToCreate: [{
    itemToMonitor: { nodeId: o.resolveNodeId("ns=2;s=Boiler.Temperature"), attributeId: 13 },
    monitoringMode: o.MonitoringMode.Reporting,
    requestedParameters: { clientHandle: 7, samplingInterval: 100,
      filter: new o.DataChangeFilter({ trigger: o.DataChangeTrigger.StatusValueTimestamp, deadbandType: 1, deadbandValue: 0.5 }),
      queueSize: 10, discardOldest: true } }] }));
message(new o.CreateMonitoredItemsResponse({
  responseHeader, results: [{ statusCode: o.StatusCodes.Good, monitoredItemId: 99, revisedSamplingInterval: 100,
    revisedQueueSize: 10, filterResult: null }], diagnosticInfos: [] }));

message(new o.PublishRequest({
  requestHeader, subscriptionAcknowledgements: [{ subscriptionId: 17, sequenceNumber: 3 }, { subscriptionId: 17, sequenceNumber: 4 }] }));
message(new o.PublishResponse({
  responseHeader, subscriptionId: 17, availableSequenceNumbers: [5, 6], moreNotifications: true,
  notificationMessage: { sequenceNumber: 5, publishTime: later, notificationData: [
    new o.DataChangeNotification({ monitoredItems: [
      { clientHandle: 7, value: new o.DataValue({ value: { dataType: DT.Double, value: 22.25 }, sourceTimestamp: when }) }],
      diagnosticInfos: [] })] },
  results: [o.StatusCodes.Good, o.StatusCodes.BadSequenceNumberUnknown], diagnosticInfos: [] }));

// An event filter (two select clauses, an OfType where clause) and raw
// history details, the yardsticks of the value classes that build them.
const eventField = (name) => ({ typeDefinitionId: o.resolveNodeId("i=2041"),
  browsePath: [{ namespaceIndex: 0, name }], attributeId: o.AttributeIds.Value, indexRange: null });
message(new o.ModifyMonitoredItemsRequest({
  requestHeader, subscriptionId: 17, timestampsToReturn: o.TimestampsToReturn.Both,
  itemsToModify: [{ monitoredItemId: 99, requestedParameters: { clientHandle: 8, samplingInterval: 0,
    filter: new o.EventFilter({
      selectClauses: [eventField("Message"), eventField("Severity")],
      whereClause: { elements: [{ filterOperator: o.FilterOperator.OfType, filterOperands: [
        new o.LiteralOperand({ value: { dataType: DT.NodeId, value: o.resolveNodeId("i=2041") } })] }] } }),
    queueSize: 100, discardOldest: true } }] }));
message(new o.HistoryReadRequest({
  requestHeader, historyReadDetails: new o.ReadRawModifiedDetails({
    isReadModified: false, startTime: when, endTime: later, numValuesPerNode: 100, returnBounds: true }),
  timestampsToReturn: o.TimestampsToReturn.Source, releaseContinuationPoints: false,
  nodesToRead: [{ nodeId: o.resolveNodeId("ns=2;s=Boiler.Temperature"), indexRange: null, dataEncoding: null,
    continuationPoint: null }] }));

require("fs").writeFileSync(process.argv[2], JSON.stringify(samples, null, 1) + "\n");
