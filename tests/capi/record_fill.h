/* Fillers for the structure record tests: each gives a record of its type
 * content in every field (texts, nested records, two-element arrays of
 * filled elements), through the core's own setters and the installed
 * allocator, so that a deep copy, a compare and a clear meet every kind of
 * field. Needs a localized text manager. */
#ifndef TESTS_CAPI_RECORD_FILL_H_
#define TESTS_CAPI_RECORD_FILL_H_

#include "capi/QxRecords.h"
#include "core/types/recordarray.h"
#include "core/types/structhelpers.h"
#include "qx_memory.h"

namespace RecordFill {

// Overloads of one function give a record content in its fields and are picked by the record's
// static type, so a record is filled by filling its nested records and arrays in turn. Small
// helpers at the bottom of that recursion make the texts, number arrays and two-element record
// arrays, and set count and pointer together. The array helpers overwrite both without releasing
// what was there, so a record must come in empty and be filled once. No allocation result is
// checked, so filling belongs before a test makes the allocator fail.
void Fill(AggregateConfigurationStruct& r);
void Fill(BuildInfoStruct& r);
void Fill(ContentFilterElementResultStruct& r);
void Fill(ContentFilterResultStruct& r);
void Fill(EnumValueTypeStruct& r);
void Fill(HistoryEventStruct& r);
void Fill(HistoryEventFieldListStruct& r);
void Fill(ModelChangeStructureDataTypeStruct& r);
void Fill(ReadProcessedDetailsStruct& r);
void Fill(SemanticChangeStructureDataTypeStruct& r);
void Fill(ServerDiagnosticsSummaryDataTypeStruct& r);
void Fill(ServerStatusDataTypeStruct& r);
void Fill(ServiceCounterDataTypeStruct& r);
void Fill(SessionDiagnosticsDataTypeStruct& r);
void Fill(SessionSecurityDiagnosticsDataTypeStruct& r);
void Fill(SignedSoftwareCertificateStruct& r);
void Fill(SubscriptionDiagnosticsDataTypeStruct& r);
void Fill(UserTokenPolicyStruct& r);
void Fill(AccessPatternStruct& r);
void Fill(ApplicationDescriptionStruct& r);
void Fill(ArgumentStruct& r);
void Fill(AttributeOperandStruct& r);
void Fill(BrowseDescriptionStruct& r);
void Fill(BrowsePathStruct& r);
void Fill(BrowsePathResultStruct& r);
void Fill(BrowsePathTargetStruct& r);
void Fill(BrowseResultStruct& r);
void Fill(CallMethodRequestStruct& r);
void Fill(CallMethodResultStruct& r);
void Fill(ContentFilterStruct& r);
void Fill(ContentFilterElementStruct& r);
void Fill(DataChangeFilterStruct& r);
void Fill(DataValueStruct& r);
void Fill(ElementOperandStruct& r);
void Fill(EndpointDescriptionStruct& r);
void Fill(EUInformationStruct& r);
void Fill(EventFieldListStruct& r);
void Fill(EventFilterStruct& r);
void Fill(HistoryDataStruct& r);
void Fill(HistoryReadResultStruct& r);
void Fill(HistoryReadValueIdStruct& r);
void Fill(LiteralOperandStruct& r);
void Fill(MonitoringChangeStruct& r);
void Fill(PkiStoreConfigurationStruct& r);
void Fill(RangeStruct& r);
void Fill(ReadEventDetailsStruct& r);
void Fill(ReadRawModifiedDetailsStruct& r);
void Fill(ReadValueIdStruct& r);
void Fill(ReferenceDescriptionStruct& r);
void Fill(RelativePathStruct& r);
void Fill(RelativePathElementStruct& r);
void Fill(SignatureDataStruct& r);
void Fill(SimpleAttributeOperandStruct& r);
void Fill(ViewDescriptionStruct& r);
void Fill(WriteValueStruct& r);
void Fill(NodeTypeDescriptionStruct& r);
void Fill(ParsingResultStruct& r);
void Fill(QueryDataDescriptionStruct& r);
void Fill(QueryDataSetStruct& r);
void Fill(NodeIdStruct& r);
void Fill(ExpandedNodeIdStruct& r);
void Fill(QualifiedNameStruct& r);
void Fill(LocalizedTextStruct& r);
void Fill(NumericRangeStruct& r);
void Fill(DateTimeStruct& r);
void Fill(ByteStringStruct& r);
void Fill(ValueStruct& r);
void Fill(DiagnosticInfoStruct& r);
void Fill(OpcUa_AggregateConfiguration& r);
void Fill(FilterOperandStruct& r);
void Fill(HistoryDataExtensionObjectStruct& r);

// The pointer is taken by reference because the field itself has to end up pointing at the new
// text. Its old value is passed on to CopyString, so it must be null or a valid text on entry, not
// leftover bytes.
inline void Text(char*& target, const char* text) { StructHelpers::CopyString(target, text); }

// Builds an array of two owned texts: one block for the pointers and a separate text behind each.
// A deep copy or a clear therefore has to handle three allocations here, not one.
inline void TextArray(unsigned int& count, char**& texts) {
    // The block has to be zeroed, since each slot goes to Text as a target and must not hold a
    // stray pointer by then.
    texts = static_cast<char**>(QxAllocateMemoryInitialized(2 * sizeof(char*)));
    count = 2;
    Text(texts[0], "first");
    Text(texts[1], "second");
}

// Gives two different values, so a copy that repeats the first element or stops after it no longer
// compares equal. The first one also needs all 32 bits: cut to its low 16 bits, 0x80340000 would
// become 0.
inline void Numbers(unsigned int& count, unsigned int*& numbers) {
    // Plain memory is enough here, because both elements are assigned before anything reads them.
    numbers = static_cast<unsigned int*>(QxAllocateMemory(2 * sizeof(unsigned int)));
    count = 2;
    numbers[0] = 0x80340000u;
    numbers[1] = 7;
}

// Two filled records in a block of the installed allocator, as the records' own copies make them.
template <typename T>
void Records(unsigned int& count, T*& records) {
    // The array comes from RecordArray so that the record's clear can give it back the same way; a
    // block from new[] would reach the wrong heap.
    records = RecordArray::New<T>(2);
    count = 2;
    // This call depends on T, and the record types live outside this namespace, so
    // argument-dependent lookup does not find the fillers. Only overloads declared above the
    // template are seen, which is why a new record type needs its declaration in the list at the
    // top as well as its definition.
    Fill(records[0]);
    Fill(records[1]);
}

// The history data's values live on the general heap, as its own copies make them.
template <typename T>
void HeapRecords(unsigned int& count, T*& records) {
    // new[] constructs both elements, so each is a valid empty record before it is filled. The
    // block pairs with delete[] and must never be passed to QxFreeMemory.
    records = new T[2];
    count = 2;
    Fill(records[0]);
    Fill(records[1]);
}

// Uses a string identifier while the expanded node id below takes a numeric one, so the tests meet
// both an identifier with text behind it and one without.
inline void Fill(NodeIdStruct& r) { r.setString_API(2, "node"); }
inline void Fill(ExpandedNodeIdStruct& r) {
    r.m_nodeId.setNumeric_API(3, 4711);
    r.setNamespaceUri("urn:ostrik:test");
    r.m_serverIndex = 2;
}
// The browse path test reads this "name" back from a copied path element, so changing the text
// here means changing that test too.
inline void Fill(QualifiedNameStruct& r) {
    r.setName("name");
    r.m_namespaceIndex = 4;
}
inline void Fill(LocalizedTextStruct& r) { r.set(LocalizedTextStruct("text", "en"), false); }
// The text has two dimensions, the range 1 to 2 and the single index 5, so both forms of a
// dimension are present.
inline void Fill(NumericRangeStruct& r) { r.parse("1:2,5"); }
// Both 32-bit halves are non-zero, so a copy or compare that drops either of them is noticed.
inline void Fill(DateTimeStruct& r) {
    r.dwLowDateTime = 0x12345678u;
    r.dwHighDateTime = 0x01d00000u;
}
// The bytes are a local array that ends with this call, so the record must hold its own copy after
// init. There is no terminating zero, which leaves the length of 3 as the only mark of where the
// content ends.
inline void Fill(ByteStringStruct& r) {
    const unsigned char bytes[] = {1, 2, 0xff};
    r.init(sizeof(bytes), bytes);
}
// A string rather than a number, so that the value has content beyond a plain scalar to copy and
// release.
inline void Fill(ValueStruct& r) { r.setString("value"); }
inline void Fill(DiagnosticInfoStruct& r) {
    r.m_symbolicId = 1;
    Text(r.m_additionalInfo, "additional");
    // This field takes a QxStatus object, unlike the plain number assigned to m_statusCode in most
    // records below.
    r.m_innerStatusCode = QxStatus(0x80340000u);
}
// Sets plain numbers only, so nothing in this structure needs releasing on account of the filler.
inline void Fill(OpcUa_AggregateConfiguration& r) {
    r.UseServerCapabilitiesDefaults = 1;
    r.PercentDataBad = 20;
    r.PercentDataGood = 80;
}


// From here on a number tells the field's place in its filler: integers are 4 plus the fields
// before them, floating values 3.5 plus them, and an array counts as two, its count and its
// pointer. Neighbouring numbers thus differ, and swapped fields show up in a compare. The status
// of the data value is the one exception. Keep to the scheme when adding a field.
inline void Fill(AggregateConfigurationStruct& r) {
    r.m_useServerCapabilitiesDefaults = 4;
    r.m_treatUncertainAsBad = 5;
    r.m_percentDataBad = 6;
    r.m_percentDataGood = 7;
    r.m_useSlopedExtrapolation = 8;
}
// Each text is the name of its own field, here and in the records below, so two text fields mixed
// up by a copy do not compare equal.
inline void Fill(BuildInfoStruct& r) {
    Text(r.m_productUri, "productUri");
    Text(r.m_manufacturerName, "manufacturerName");
    Text(r.m_productName, "productName");
    Text(r.m_softwareVersion, "softwareVersion");
    Text(r.m_buildNumber, "buildNumber");
    Fill(r.m_buildDate);
}
inline void Fill(ContentFilterElementResultStruct& r) {
    r.m_statusCode = 4;
    Numbers(r.m_noOfOperandStatusCodes, r.m_operandStatusCodes);
    Records(r.m_noOfOperandDiagnosticInfos, r.m_operandDiagnosticInfos);
}
// The nesting multiplies: two element results with two diagnostic infos each make four, and the
// two of this record's own bring the total to six, each with its own text.
inline void Fill(ContentFilterResultStruct& r) {
    Records(r.m_noOfElementResults, r.m_elementResults);
    Records(r.m_noOfElementDiagnosticInfos, r.m_elementDiagnosticInfos);
}
inline void Fill(EnumValueTypeStruct& r) {
    r.m_value = 4;
    Fill(r.m_displayName);
    Fill(r.m_description);
}
inline void Fill(HistoryEventStruct& r) {
    Records(r.m_noOfEvents, r.m_events);
}
inline void Fill(HistoryEventFieldListStruct& r) {
    Records(r.m_noOfEventFields, r.m_eventFields);
}
inline void Fill(ModelChangeStructureDataTypeStruct& r) {
    Fill(r.m_affected);
    Fill(r.m_affectedType);
    r.m_verb = 6;
}
inline void Fill(ReadProcessedDetailsStruct& r) {
    Fill(r.m_startTime);
    Fill(r.m_endTime);
    r.m_processingInterval = 5.5;
    Records(r.m_noOfAggregateType, r.m_aggregateType);
    // Two aggregate configuration types have a filler, the record and the stack's structure. The
    // declared type of this field decides which one runs.
    Fill(r.m_aggregateConfiguration);
}
inline void Fill(SemanticChangeStructureDataTypeStruct& r) {
    Fill(r.m_affected);
    Fill(r.m_affectedType);
}
inline void Fill(ServerDiagnosticsSummaryDataTypeStruct& r) {
    r.m_serverViewCount = 4;
    r.m_currentSessionCount = 5;
    r.m_cumulatedSessionCount = 6;
    r.m_securityRejectedSessionCount = 7;
    r.m_rejectedSessionCount = 8;
    r.m_sessionTimeoutCount = 9;
    r.m_sessionAbortCount = 10;
    r.m_currentSubscriptionCount = 11;
    r.m_cumulatedSubscriptionCount = 12;
    r.m_publishingIntervalCount = 13;
    r.m_securityRejectedRequestsCount = 14;
    r.m_rejectedRequestsCount = 15;
}
inline void Fill(ServerStatusDataTypeStruct& r) {
    Fill(r.m_startTime);
    Fill(r.m_currentTime);
    // Two times come before this field, so it gets 4 + 2 = 6; the build info then takes the place
    // of 7 and the seconds get 8.
    r.m_state = 6;
    Fill(r.m_buildInfo);
    r.m_secondsTillShutdown = 8;
    Fill(r.m_shutdownReason);
}
inline void Fill(ServiceCounterDataTypeStruct& r) {
    r.m_totalCount = 4;
    r.m_errorCount = 5;
}
inline void Fill(SessionDiagnosticsDataTypeStruct& r) {
    Fill(r.m_sessionId);
    Text(r.m_sessionName, "sessionName");
    Fill(r.m_clientDescription);
    Text(r.m_serverUri, "serverUri");
    Text(r.m_endpointUrl, "endpointUrl");
    TextArray(r.m_noOfLocaleIds, r.m_localeIds);
    // Five single fields and the locale array, which counts as two, come before this one: 3.5 + 7
    // = 10.5.
    r.m_actualSessionTimeout = 10.5;
    r.m_maxResponseMessageSize = 12;
    Fill(r.m_clientConnectionTime);
    Fill(r.m_clientLastContactTime);
    r.m_currentSubscriptionsCount = 15;
    r.m_currentMonitoredItemsCount = 16;
    r.m_currentPublishRequestsInQueue = 17;
    // The service counters are nested records, each getting a total of 4 and an error count of 5.
    // They use up a place but show no number of it, which is why 17 above is followed by 19 below.
    Fill(r.m_totalRequestCount);
    r.m_unauthorizedRequestCount = 19;
    Fill(r.m_readCount);
    Fill(r.m_historyReadCount);
    Fill(r.m_writeCount);
    Fill(r.m_historyUpdateCount);
    Fill(r.m_callCount);
    Fill(r.m_createMonitoredItemsCount);
    Fill(r.m_modifyMonitoredItemsCount);
    Fill(r.m_setMonitoringModeCount);
    Fill(r.m_setTriggeringCount);
    Fill(r.m_deleteMonitoredItemsCount);
    Fill(r.m_createSubscriptionCount);
    Fill(r.m_modifySubscriptionCount);
    Fill(r.m_setPublishingModeCount);
    Fill(r.m_publishCount);
    Fill(r.m_republishCount);
    Fill(r.m_transferSubscriptionsCount);
    Fill(r.m_deleteSubscriptionsCount);
    Fill(r.m_addNodesCount);
    Fill(r.m_addReferencesCount);
    Fill(r.m_deleteNodesCount);
    Fill(r.m_deleteReferencesCount);
    Fill(r.m_browseCount);
    Fill(r.m_browseNextCount);
    Fill(r.m_translateBrowsePathsToNodeIdsCount);
    Fill(r.m_queryFirstCount);
    Fill(r.m_queryNextCount);
    Fill(r.m_registerNodesCount);
    Fill(r.m_unregisterNodesCount);
}
inline void Fill(SessionSecurityDiagnosticsDataTypeStruct& r) {
    Fill(r.m_sessionId);
    Text(r.m_clientUserIdOfSession, "clientUserIdOfSession");
    TextArray(r.m_noOfClientUserIdHistory, r.m_clientUserIdHistory);
    Text(r.m_authenticationMechanism, "authenticationMechanism");
    Text(r.m_encoding, "encoding");
    Text(r.m_transportProtocol, "transportProtocol");
    r.m_securityMode = 11;
    Text(r.m_securityPolicyUri, "securityPolicyUri");
    Fill(r.m_clientCertificate);
}
inline void Fill(SignedSoftwareCertificateStruct& r) {
    Fill(r.m_certificateData);
    Fill(r.m_signature);
}
inline void Fill(SubscriptionDiagnosticsDataTypeStruct& r) {
    Fill(r.m_sessionId);
    r.m_subscriptionId = 5;
    r.m_publishingInterval = 5.5;
    r.m_priority = 7;
    r.m_maxKeepAliveCount = 8;
    r.m_maxLifetimeCount = 9;
    r.m_maxNotificationsPerPublish = 10;
    r.m_publishingEnabled = 11;
    r.m_modifyCount = 12;
    r.m_enableCount = 13;
    r.m_disableCount = 14;
    r.m_republishRequestCount = 15;
    r.m_republishMessageRequestCount = 16;
    r.m_republishMessageCount = 17;
    r.m_transferRequestCount = 18;
    r.m_transferredToAltClientCount = 19;
    r.m_transferredToSameClientCount = 20;
    r.m_publishRequestCount = 21;
    r.m_dataChangeNotificationsCount = 22;
    r.m_eventNotificationsCount = 23;
    r.m_notificationsCount = 24;
    r.m_latePublishRequestCount = 25;
    r.m_currentKeepAliveCount = 26;
    r.m_currentLifetimeCount = 27;
    r.m_unacknowledgedMessageCount = 28;
    r.m_discardedMessageCount = 29;
    r.m_monitoredItemCount = 30;
    r.m_disabledMonitoredItemCount = 31;
    r.m_monitoringQueueOverflowCount = 32;
    r.m_nextSequenceNumber = 33;
    r.m_eventQueueOverFlowCount = 34;
}
inline void Fill(UserTokenPolicyStruct& r) {
    Text(r.m_policyId, "policyId");
    // Such numbers only have to be distinct, not meaningful: 5 is no token type that OPC UA
    // defines. A filled record suits copy, compare and clear, but not a real service call.
    r.m_tokenType = 5;
    Text(r.m_issuedTokenType, "issuedTokenType");
    Text(r.m_issuerEndpointUrl, "issuerEndpointUrl");
    Text(r.m_securityPolicyUri, "securityPolicyUri");
}
inline void Fill(AccessPatternStruct& r) {
    Fill(r.m_accessField);
    r.m_key = 5;
    Text(r.m_name, "name");
}
inline void Fill(ApplicationDescriptionStruct& r) {
    Text(r.m_applicationUri, "applicationUri");
    Text(r.m_productUri, "productUri");
    Fill(r.m_applicationName);
    r.m_applicationType = 7;
    Text(r.m_gatewayServerUri, "gatewayServerUri");
    Text(r.m_discoveryProfileUri, "discoveryProfileUri");
    TextArray(r.m_noOfDiscoveryUrls, r.m_discoveryUrls);
}
inline void Fill(ArgumentStruct& r) {
    Fill(r.m_dataType);
    Text(r.m_name, "name");
    r.m_valueRank = 6;
    Numbers(r.m_noOfArrayDimensions, r.m_arrayDimensions);
    Fill(r.m_description);
}
inline void Fill(AttributeOperandStruct& r) {
    Fill(r.m_nodeId);
    Text(r.m_alias, "alias");
    Fill(r.m_browsePath);
    r.m_attributeId = 7;
    Fill(r.m_indexRange);
}
inline void Fill(BrowseDescriptionStruct& r) {
    Fill(r.m_nodeId);
    r.m_browseDirection = 5;
    Fill(r.m_referenceTypeId);
    r.m_includeSubtypes = 7;
    r.m_nodeClassMask = 8;
    r.m_resultMask = 9;
}
inline void Fill(BrowsePathStruct& r) {
    Fill(r.m_startingNode);
    // Gives the path two elements, and the browse path test expects exactly that count in the
    // copy.
    Fill(r.m_relativePath);
}
inline void Fill(BrowsePathResultStruct& r) {
    r.m_statusCode = 4;
    Records(r.m_noOfTargets, r.m_targets);
}
inline void Fill(BrowsePathTargetStruct& r) {
    Fill(r.m_targetId);
    r.m_remainingPathIndex = 5;
}
inline void Fill(BrowseResultStruct& r) {
    r.m_statusCode = 4;
    Fill(r.m_continuationPoint);
    Records(r.m_noOfReferences, r.m_references);
}
inline void Fill(CallMethodRequestStruct& r) {
    Fill(r.m_objectId);
    Fill(r.m_methodId);
    Records(r.m_noOfInputArguments, r.m_inputArguments);
}
inline void Fill(CallMethodResultStruct& r) {
    Numbers(r.m_noOfInputArgumentResults, r.m_inputArgumentResults);
    Records(r.m_noOfOutputArguments, r.m_outputArguments);
    // The two arrays above take four places, so this is 4 + 4 = 8.
    r.m_statusCode = 8;
    Records(r.m_noOfInputArgumentDiagnosticInfos, r.m_inputArgumentDiagnosticInfos);
}
inline void Fill(ContentFilterStruct& r) {
    Records(r.m_noOfElements, r.m_elements);
}
// Two elements with two operands each give a filter four operands. The recursion ends there,
// because an operand is filled with a literal and not with anything that holds a filter again.
inline void Fill(ContentFilterElementStruct& r) {
    r.m_filterOperator = 4;
    Records(r.m_noOfFilterOperands, r.m_filterOperands);
}
inline void Fill(DataChangeFilterStruct& r) {
    r.m_trigger = 4;
    r.m_deadbandType = 5;
    r.m_deadbandValue = 5.5;
}
inline void Fill(DataValueStruct& r) {
    // A QxStatus object outside the numbering scheme; the picoseconds below follow it again with 7
    // and 8.
    r.m_statusCode = QxStatus(0x40920000u);
    Fill(r.m_sourceTimestamp);
    Fill(r.m_serverTimestamp);
    r.m_sourcePicoseconds = 7;
    r.m_serverPicoseconds = 8;
    Fill(r.m_value);
}
inline void Fill(ElementOperandStruct& r) {
    r.m_index = 4;
}
inline void Fill(EndpointDescriptionStruct& r) {
    Text(r.m_endpointUrl, "endpointUrl");
    Fill(r.m_server);
    Fill(r.m_serverCertificate);
    r.m_securityMode = 7;
    Text(r.m_securityPolicyUri, "securityPolicyUri");
    Records(r.m_noOfUserIdentityTokens, r.m_userIdentityTokens);
    Text(r.m_transportProfileUri, "transportProfileUri");
    r.m_securityLevel = 12;
}
inline void Fill(EUInformationStruct& r) {
    Fill(r.m_displayName);
    Text(r.m_namespaceUri, "namespaceUri");
    r.m_unitId = 6;
    Fill(r.m_description);
}
inline void Fill(EventFieldListStruct& r) {
    Records(r.m_noOfEventFields, r.m_eventFields);
}
// The deepest filler for arrays: two select clauses with two browse names each, and a where clause
// with two elements of two operands each.
inline void Fill(EventFilterStruct& r) {
    Records(r.m_noOfSelectClauses, r.m_selectClauses);
    Fill(r.m_whereClause);
}
inline void Fill(HistoryDataStruct& r) {
    // This array must come from the general heap, since the record releases it there; Records
    // would hand it a block of the installed allocator.
    HeapRecords(r.m_noOfDataValues, r.m_dataValues);
}
inline void Fill(HistoryReadResultStruct& r) {
    r.m_statusCode = 4;
    Fill(r.m_continuationPoint);
    // Goes through the extension object's filler, which first creates the history data and then
    // fills it, so this one call reaches the heap array of data values.
    Fill(r.m_historyData);
}
inline void Fill(HistoryReadValueIdStruct& r) {
    Fill(r.m_nodeId);
    Fill(r.m_indexRange);
    Fill(r.m_dataEncoding);
    Fill(r.m_continuationPoint);
}
inline void Fill(LiteralOperandStruct& r) {
    Fill(r.m_value);
}
inline void Fill(MonitoringChangeStruct& r) {
    r.m_minimumSamplingInterval = 3.5;
    r.m_previousState = 5;
    r.m_currentState = 6;
    r.m_attributeId = 7;
}
// One test runs this on raw bytes that only Initialize has prepared, with no constructor. The four
// text pointers must therefore already be null when Text receives them.
inline void Fill(PkiStoreConfigurationStruct& r) {
    Text(r.m_certificateTrustListLocation, "certificateTrustListLocation");
    Text(r.m_issuerCertificateListLocation, "issuerCertificateListLocation");
    Text(r.m_certificateRevocationListLocation, "certificateRevocationListLocation");
    Text(r.m_rejectedCertificateLocation, "rejectedCertificateLocation");
    r.m_suppressedCertificateChecks = 8;
    r.m_revocationCheckOptions = 9;
    r.m_allowProxyCertificates = 10;
    r.m_checkSelfSignedSignature = 11;
    r.m_checkUrlMatch = 12;
}
inline void Fill(RangeStruct& r) {
    r.m_low = 3.5;
    r.m_high = 4.5;
}
inline void Fill(ReadEventDetailsStruct& r) {
    r.m_numValuesPerNode = 4;
    Fill(r.m_startTime);
    Fill(r.m_endTime);
    Fill(r.m_filter);
}
inline void Fill(ReadRawModifiedDetailsStruct& r) {
    r.m_isReadModified = 4;
    Fill(r.m_startTime);
    Fill(r.m_endTime);
    r.m_numValuesPerNode = 7;
    r.m_returnBounds = 8;
}
inline void Fill(ReadValueIdStruct& r) {
    Fill(r.m_nodeId);
    r.m_attributeId = 5;
    Fill(r.m_indexRange);
    Fill(r.m_dataEncoding);
}
inline void Fill(ReferenceDescriptionStruct& r) {
    Fill(r.m_referenceTypeId);
    r.m_isForward = 5;
    Fill(r.m_nodeId);
    Fill(r.m_browseName);
    Fill(r.m_displayName);
    r.m_nodeClass = 9;
    Fill(r.m_typeDefinition);
}
inline void Fill(RelativePathStruct& r) {
    Records(r.m_noOfElements, r.m_elements);
}
inline void Fill(RelativePathElementStruct& r) {
    Fill(r.m_referenceTypeId);
    r.m_isInverse = 5;
    r.m_includeSubtypes = 6;
    Fill(r.m_targetName);
}
inline void Fill(SignatureDataStruct& r) {
    Fill(r.m_signature);
    Text(r.m_algorithm, "algorithm");
}
inline void Fill(SimpleAttributeOperandStruct& r) {
    Fill(r.m_typeDefinitionId);
    Records(r.m_noOfBrowsePath, r.m_browsePath);
    r.m_attributeId = 7;
    Fill(r.m_indexRange);
}
inline void Fill(ViewDescriptionStruct& r) {
    Fill(r.m_viewId);
    Fill(r.m_timestamp);
    r.m_viewVersion = 6;
}
inline void Fill(WriteValueStruct& r) {
    Fill(r.m_nodeId);
    r.m_attributeId = 5;
    Fill(r.m_indexRange);
    Fill(r.m_value);
}
// Each of the two data descriptions holds a relative path of two elements, so four path elements
// hang below one record.
inline void Fill(NodeTypeDescriptionStruct& r) {
    Fill(r.m_typeDefinitionNode);
    r.m_includeSubTypes = 5;
    Records(r.m_noOfDataToReturn, r.m_dataToReturn);
}
inline void Fill(ParsingResultStruct& r) {
    r.m_statusCode = 4;
    Numbers(r.m_noOfDataStatusCodes, r.m_dataStatusCodes);
    Records(r.m_noOfDataDiagnosticInfos, r.m_dataDiagnosticInfos);
}
inline void Fill(QueryDataDescriptionStruct& r) {
    Fill(r.m_relativePath);
    r.m_attributeId = 5;
    Fill(r.m_indexRange);
}
inline void Fill(QueryDataSetStruct& r) {
    Fill(r.m_nodeId);
    Fill(r.m_typeDefinitionNode);
    Records(r.m_noOfValues, r.m_values);
}

// An operand has to be given a kind, because copying an empty one is answered with
// BadInvalidArgument and every record holding it would fail to copy as well.
inline void Fill(FilterOperandStruct& r) {
    LiteralOperandStruct literal;
    Fill(literal);
    // The literal is a local that is destroyed when this filler returns, so the operand must own
    // its content and not keep this address.
    r.setLiteralOperand_API(&literal);
}
inline void Fill(HistoryDataExtensionObjectStruct& r) {
    // Has to come first, as the next line writes through m_pData. The kind given here and the type
    // in the cast must be changed together: static_cast does no check at run time, and a mismatch
    // would write one record's fields over another's.
    r.init(HistoryDataType_Data);
    Fill(*static_cast<HistoryDataStruct*>(r.m_pData));
}

}  // namespace RecordFill

#endif
