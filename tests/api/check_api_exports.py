#!/usr/bin/env python3
"""Checks what the shared library exports of the object interface: the list
up-calls as unmangled text symbols, the virtual table of every value class
of data/api/valueclasses.txt, and some operations of each.

Usage: check_api_exports.py <nm> <library> <source root>
"""
import os
import subprocess
import sys

UPCALLS = ["_QxLockObject", "_QxUnlockObject", "_QxRegisterApiObject", "_QxUnregisterApiObject", "_QxUnregisterAll",
           "_QxCreateApiObject", "_QxTraceLogMessage", "globals_common_advise", "globals_server_advise",
           "_QxSReadTransactionHandleRequests", "_QxSWriteTransactionHandleRequests",
           "_QxSHistoryReadRawTransactionHandleRequests", "_QxSHistoryReadProcessedTransactionHandleRequests",
           "_QxSHistoryReadEventTransactionHandleRequests", "_QxSMethodCallTransactionHandleRequests",
           "_QxSBrowseTransactionHandleRequests", "_QxSBrowseNextTransactionHandleRequests",
           "_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests",
           "_QxSAddressSpaceRootOnIncrementNodeVersion", "_QxSAddressSpaceRootOnValidateError",
           "_QxSEndpointOnCreateSession", "_QxSEndpointHandleDeleteSession", "_QxSEndpointOnInvalidCertificate",
           "_QxSEndpointOnSecureChannelOpened", "_QxSEndpointOnSessionCreated", "_QxSEndpointOnUrlMismatch",
           "_QxSSessionOnDeleteContinuationPoint", "_QxSSessionOnRegisterNodes", "_QxSSessionOnUnregisterNodes",
           "_QxSSessionOnRequestCancelled", "_QxSEndpointAuthenticate", "_QxSEndpointOnSessionActivated",
           "_QxSServerSubscriptionOnCreate", "_QxSServerSubscriptionOnModify", "_QxSServerSubscriptionHandleDelete",
           "_QxSServerSubscriptionOnProvideInitialValues", "_QxSSubscriptionHandleCreateMonitoredItems",
           "_QxSSubscriptionHandleModifyMontoredItems", "_QxSSubscriptionHandleDeleteMontoredItems",
           "_QxSMonitoredItemOnSetTriggering", "_QxSserverConditionOnEnable", "_QxSserverConditionOnDisable",
           "_QxSConditionOnVariableChanged", "_QxSAcknowledgeableConditionOnAcknowledge",
           "_QxSAcknowledgeableConditionOnConfirm", "_QxSVariableOnDataValueChanged",
           "_QxSIContentFilterTargetGetTypeDefinitionId", "_QxSIContentFilterTargetGetAttributeValue"]
# The client tables' up-calls, in slot order of the six tables.
UPCALLS += ["globals_client_advise",
            "_QxCSessionItemOnError", "_QxCSessionOnStatusChange", "_QxCSessionOnReadComplete",
            "_QxCSessionOnHistoryReadRawComplete", "_QxCSessionOnHistoryReadProcessedComplete",
            "_QxCSessionOnQueryFirstComplete", "_QxCSessionOnQueryNextComplete", "_QxCSessionOnWriteComplete",
            "_QxCSessionOnCallMethodsComplete", "_QxCSessionOnBrowseComplete", "_QxCSessionOnBrowseNextComplete",
            "_QxCSessionOnHistoryReadEventComplete",
            "_QxCSubscriptionOnDataChange", "_QxCSubscriptionOnEventsReceived", "_QxCSubscriptionOnError",
            "_QxCSubscriptionOnStatusChange",
            "_QxCMonitoredItemOnError", "_QxCMonitoredItemOnStatusChange",
            "_QxCRedundantSessionOnError", "_QxCRedundantSessionOnStatusChange", "_QxCRedundantSessionOnReadComplete",
            "_QxCRedundantSessionOnHistoryReadRawComplete", "_QxCRedundantSessionOnHistoryReadProcessedComplete",
            "_QxCRedundantSessionOnQueryFirstComplete", "_QxCRedundantSessionOnQueryNextComplete",
            "_QxCRedundantSessionOnWriteComplete", "_QxCRedundantSessionOnCallMethodsComplete",
            "_QxCRedundantSessionOnBrowseComplete", "_QxCRedundantSessionOnBrowseNextComplete",
            "_QxCRedundantSessionOnHistoryReadEventComplete", "_QxCRedundantSessionOnServiceLevelChanged",
            "_QxCRedundantSessionOnSwitchoverComplete",
            "_QxCRedundantSubscriptionOnDataChange", "_QxCRedundantSubscriptionOnEventsReceived",
            "_QxCRedundantSubscriptionOnError", "_QxCRedundantSubscriptionOnStatusChange",
            "_QxCRedundantMonitoredItemOnError", "_QxCRedundantMonitoredItemOnStatusChange"]
# The application's monitoring change slot and the import parser context's node class.
UPCALLS += ["_QxApplicationHandleMonitoringChange", "MCXmlParserContextGetNodeClass"]
# The model designer's status names and descriptions.
UPCALLS += ["MCGetEnumModelDesignerStatusString", "MCGetEnumModelDesignerStatusDescription",
            "MCGetEnumMCErrorContextTypeString"]
# The NodeSet2 import's error report, under plain names.
UPCALLS += ["MCErrorReportInitialize", "MCErrorReportUninitialize", "MCErrorReportRegisterErrorCallback",
            "MCErrorReportUnregisterErrorCallback", "MCErrorReportRegisterDuplicateNodeCallback",
            "MCErrorReportUnregisterDuplicateNodeCallback", "MCErrorReportReportError", "MCErrorReportReportXMLError",
            "MCErrorReportReportDuplicateNode", "MCXMLContextInitialize", "MCRollbackContextInitialize"]
OPERATIONS = [
    "Velquin::Base::release() const",
    "Velquin::Base::addRef() const",
    "getEnumTraceLevelString(tagEnumTraceLevel)",
    "getStringFromAllocatedMemory[abi:cxx11](char const*)",
    "allocateQxBString(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)",
    "Velquin::NodeId::parse(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)",
    "Velquin::QualifiedName::set(Velquin::IQualifiedName const*)",
    "Velquin::ValueHelper::getUInt32(ValueStruct const*)",
    "Velquin::ValueHelper::getInt32(ValueStruct const*)",
    "vtable for Velquin::InnerValue",
    "vtable for Velquin::StringTable",
    "Velquin::StringTable::create()",
    "Velquin::DiagnosticInfo::returnServiceLevelDiagnostics(unsigned int)",
    "Velquin::StructuredDataTypeDescription::create()",
    "Velquin::EnumerationDataTypeDescription::create()",
    "Velquin::FieldDescription::create()",
    "Velquin::EnumeratedValueDescription::create()",
    "vtable for Velquin::StructuredDataTypeDescription",
    "vtable for Velquin::EnumerationDataTypeDescription",
    "vtable for Velquin::FieldDescription",
    "vtable for Velquin::EnumeratedValueDescription",
    "Velquin::ValueHelper::getStructuredValue(ValueStruct const*, Velquin::ObjectPointer<Velquin::StructuredDataTypeDescription const>, std::vector<Velquin::Value, std::allocator<Velquin::Value> >&)",
]
# The application object, the import callbacks and the import's node views.
OPERATIONS += [
    "vtable for Velquin::Application",
    "Velquin::Application::initialize(Velquin::IApplicationDescription const*)",
    "Velquin::Application::getMaxPipedPublishRequests() const",
    "onModelDesignerDuplicateNode(void*, void*, ByteStringStruct*)",
    "globals_modeldesigner_register_callbacks()",
    "vtable for Velquin::Server::MonitoringChange",
    "vtable for Velquin::Server::NodeSet2Import::ImportUAViewDescription",
]
# The bases of transactions, requests and continuation points, the Read and Write members and the session's accessors.
OPERATIONS += [
    "Velquin::Server::DataTransaction::getSession()",
    "Velquin::Server::DataTransaction::getStringTable()",
    "Velquin::Server::DataTransaction::setStringTable(Velquin::ObjectPointer<Velquin::StringTable>)",
    "Velquin::Server::DataTransaction::setServiceDiagnostics(Velquin::IDiagnosticInfo const*)",
    "Velquin::Server::DataTransaction::getServiceDiagnostics() const",
    "Velquin::Server::DataTransaction::isCancelled() const",
    "Velquin::Server::DataTransaction::complete(tagEnumStatusCode)",
    "Velquin::Server::DataRequest::complete()",
    "Velquin::Server::DataRequest::setRequestState(tagEnumRequestState)",
    "Velquin::Server::DataRequest::getRequestState() const",
    "Velquin::Server::ContinuationPoint::setContext(void const*, unsigned int)",
    "Velquin::Server::ContinuationPoint::getContext(void**) const",
    "Velquin::Server::BrowseContinuationPoint::releaseReferenceIterator()",
    "Velquin::Server::BrowseContinuationPoint::getNodeToBrowse()",
    "Velquin::Server::BrowseRequest::setReferences(std::vector<Velquin::ReferenceDescription, "
    "std::allocator<Velquin::ReferenceDescription> > const&)",
    "Velquin::Server::TranslateBrowsePathsToNodeIdsRequest::getRelativePath(Velquin::RelativePath&) const",
    "Velquin::Server::TranslateBrowsePathsToNodeIdsTransaction::setMaxMatches(unsigned int)",
    "Velquin::Server::Endpoint::create()",
    "Velquin::Server::Endpoint::getSessions()",
    "Velquin::Server::Endpoint::setUrl(std::__cxx11::basic_string<char, std::char_traits<char>, "
    "std::allocator<char> > const&)",
    "Velquin::Server::HistoryReadContinuationPoint::getContextAsTimestamp() const",
    "Velquin::Server::ReadRequest::setDataValue(Velquin::IDataValue const*)",
    "Velquin::Server::ReadRequest::getNode()",
    "Velquin::Server::ReadTransaction::updateTimeStamps(Velquin::IDataValue*, tagEnumAttributeId)",
    "Velquin::Server::ReadTransaction::getMaxAge() const",
    "Velquin::Server::WriteRequest::getWriteValue()",
    "Velquin::Server::Session::setTimeout(double)",
    "Velquin::Server::Session::getClientIpAddress[abi:cxx11]() const",
    "Velquin::Server::Session::getSubscriptions()",
    "vtable for Velquin::Server::BrowseContinuationPoint",
    "vtable for Velquin::Server::WriteTransaction",
]

# Structured values, raw bodies, Value arrays and matrices, and the text form of a value.
OPERATIONS += [
    "Velquin::ValueHelper::getComplexValueRawArray(ValueStruct const*, unsigned char, Velquin::NodeId&, std::vector<Velquin::ByteString, std::allocator<Velquin::ByteString> >&, std::vector<unsigned int, std::allocator<unsigned int> >*)",
    "Velquin::ValueHelper::getStructuredValueArray(ValueStruct const*, unsigned char, Velquin::ObjectPointer<Velquin::StructuredDataTypeDescription const>, std::vector<std::vector<Velquin::Value, std::allocator<Velquin::Value> >, std::allocator<std::vector<Velquin::Value, std::allocator<Velquin::Value> > > >&, std::vector<unsigned int, std::allocator<unsigned int> >*)",
    "Velquin::ValueHelper::getValueArray(ValueStruct const*)",
    "Velquin::ValueHelper::getValueArray(ValueStruct const*, std::vector<Velquin::Value, std::allocator<Velquin::Value> >&)",
    "Velquin::ValueHelper::getValueMatrix(ValueStruct const*, std::vector<unsigned int, std::allocator<unsigned int> >&, std::vector<Velquin::Value, std::allocator<Velquin::Value> >&)",
    "Velquin::ValueHelper::setComplexValueRawArray(ValueStruct*, unsigned char, Velquin::INodeId const&, std::vector<Velquin::ByteString, std::allocator<Velquin::ByteString> > const&, std::vector<unsigned int, std::allocator<unsigned int> > const*)",
    "Velquin::ValueHelper::setStructuredValue(ValueStruct*, Velquin::INodeId const&, Velquin::ObjectPointer<Velquin::StructuredDataTypeDescription const>, std::vector<Velquin::Value, std::allocator<Velquin::Value> > const&)",
    "Velquin::ValueHelper::setStructuredValueArray(ValueStruct*, unsigned char, Velquin::INodeId const&, Velquin::ObjectPointer<Velquin::StructuredDataTypeDescription const>, std::vector<std::vector<Velquin::Value, std::allocator<Velquin::Value> >, std::allocator<std::vector<Velquin::Value, std::allocator<Velquin::Value> > > > const&, std::vector<unsigned int, std::allocator<unsigned int> > const*)",
    "Velquin::ValueHelper::setValueArray(ValueStruct*, std::vector<Velquin::Value, std::allocator<Velquin::Value> > const&)",
    "Velquin::ValueHelper::setValueMatrix(ValueStruct*, std::vector<unsigned int, std::allocator<unsigned int> > const&, Velquin::Value const*)",
    "Velquin::ValueHelper::toString[abi:cxx11](ValueStruct const*)",
]

# The server's events: the interface, the node-less and node events, the holder and the change events.
EVENT_CLASSES = ["IBaseEvent", "BaseEventNotification", "EventNotification", "BaseEvent", "ServerBaseModelChangeEvent",
                 "ServerGeneralModelChangeEvent", "ServerSemanticChangeEvent"]
OPERATIONS += ["vtable for Velquin::Server::" + c for c in EVENT_CLASSES]
OPERATIONS += ["Velquin::Server::%s::create()" % c for c in EVENT_CLASSES[2:]]
OPERATIONS += ["Velquin::Server::BaseEvent::get%sVar()%s" % (p, const)
               for p in ("EventId", "EventType", "SourceNode", "SourceName", "Time", "ReceiveTime", "LocalTime",
                         "Message", "Severity") for const in ("", " const")]
OPERATIONS += [
    "Velquin::Server::BaseEventNotification::BaseEventNotification(Velquin::INodeId const*)",
    "Velquin::Server::BaseEventNotification::BaseEventNotification(void*)",
    "Velquin::Server::BaseEventNotification::BaseEventNotification(bool)",
    "Velquin::Server::BaseEventNotification::create(Velquin::INodeId const*)",
    "Velquin::Server::BaseEvent::BaseEvent(void*)",
    "Velquin::Server::BaseEvent::BaseEvent(bool)",
    "Velquin::Server::EventNotification::init(Velquin::Server::BaseNode*)",
    "Velquin::Server::EventNotification::initFromTypeId(Velquin::INodeId const*)",
    "Velquin::Server::EventNotification::setEventFieldValue(Velquin::IQualifiedName const*, Velquin::IValue const*)",
    "Velquin::Server::EventNotification::removeEventField(Velquin::IQualifiedName const*)",
    "Velquin::Server::EventNotification::getEventFieldValue(Velquin::IQualifiedName const*, Velquin::IValue*) const",
    "Velquin::Server::BaseNode::reportEvent(Velquin::Server::EventNotification const&)",
    "Velquin::Server::ServerGeneralModelChangeEvent::setChanges(std::vector<Velquin::ModelChangeStructureDataType, "
    "std::allocator<Velquin::ModelChangeStructureDataType> > const&)",
    "Velquin::Server::ServerGeneralModelChangeEvent::getChanges()",
    "Velquin::Server::ServerSemanticChangeEvent::setChanges(std::vector<Velquin::SemanticChangeStructureDataType, "
    "std::allocator<Velquin::SemanticChangeStructureDataType> > const&)",
    "Velquin::Server::ServerSemanticChangeEvent::getChanges()",
]

# The client session's settings, identity, connection and lists (a sample of each).
CLIENT_SESSION_OPERATIONS = [
    "vtable for Velquin::Client::Session",
    "Velquin::Client::Session::create()",
    "Velquin::Client::Session::connect(bool)",
    "Velquin::Client::Session::disconnect()",
    "Velquin::Client::Session::isConnected() const",
    "Velquin::Client::Session::setAutoReconnectInterval(unsigned int)",
    "Velquin::Client::Session::getServiceTimeout(tagEnumTimeoutGroup) const",
    "Velquin::Client::Session::setDefaultRequestTimeoutHint(unsigned int)",
    "Velquin::Client::Session::setUserIdentityToken(Velquin::IUserIdentityToken const*)",
    "Velquin::Client::Session::setUserIdentity(Velquin::IUserAuthenticationToken const*)",
    "Velquin::Client::Session::getUserIdentityToken() const",
    "Velquin::Client::Session::getSessionId() const",
    "Velquin::Client::Session::getServerCertificate() const",
    "Velquin::Client::Session::addSubscription(Velquin::ObjectPointer<Velquin::Client::Subscription>)",
    "Velquin::Client::Session::getSubscriptions()",
    "Velquin::Client::Session::getNamespaceTable(Velquin::ObjectPointer<Velquin::StringTable const>*) const",
    "Velquin::Client::Session::getDataTypeNodeIds(std::vector<Velquin::NodeId, std::allocator<Velquin::NodeId> >&) const",
    "vtable for Velquin::Client::Subscription",
    "Velquin::Client::Subscription::create()",
    "Velquin::Client::Subscription::getPublishingInterval() const",
    "Velquin::Client::Subscription::getRePublishingEnabled() const",
    "Velquin::Client::Subscription::getMonitoredItems()",
    "Velquin::Client::Subscription::getSession() const",
    "Velquin::Client::Subscription::conditionRefresh()",
    "Velquin::Client::Subscription::connectMonitoredItems(std::vector<Velquin::ObjectPointer<Velquin::Client::MonitoredItem>, std::allocator<Velquin::ObjectPointer<Velquin::Client::MonitoredItem> > >&, std::vector<tagEnumStatusCode, std::allocator<tagEnumStatusCode> >*)",
    "vtable for Velquin::Client::MonitoredItem",
    "Velquin::Client::MonitoredItem::create()",
    "Velquin::Client::MonitoredItem::getNodeId() const",
    "Velquin::Client::MonitoredItem::setNodeId(Velquin::INodeId const&)",
    "Velquin::Client::MonitoredItem::setEventFilter(Velquin::IEventFilter const*)",
    "Velquin::Client::MonitoredItem::getSubscription()",
]
# The redundant client session's server set, settings, per-server questions and lists (a sample of each;
# its services come from the client service table).
REDUNDANT_SESSION_OPERATIONS = [
    "vtable for Velquin::Client::RedundantSession",
    "Velquin::Client::RedundantSession::create()",
    "Velquin::Client::RedundantSession::setServerInformation(std::vector<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >, std::allocator<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > > > const&, std::vector<Velquin::ByteString, std::allocator<Velquin::ByteString> > const&)",
    "Velquin::Client::RedundantSession::getUrls(std::vector<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >, std::allocator<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > > >&) const",
    "Velquin::Client::RedundantSession::connect(bool)",
    "Velquin::Client::RedundantSession::disconnect()",
    "Velquin::Client::RedundantSession::isConnected()",
    "Velquin::Client::RedundantSession::isConnected(bool&, unsigned int) const",
    "Velquin::Client::RedundantSession::getSessionId(Velquin::NodeId&, unsigned int) const",
    "Velquin::Client::RedundantSession::getUserIdentityToken() const",
    "Velquin::Client::RedundantSession::setRedundancyMode(tagEnumRedundancySupport)",
    "Velquin::Client::RedundantSession::getPrimaryServerIndex() const",
    "Velquin::Client::RedundantSession::switchoverAsync(void*, unsigned int)",
    "Velquin::Client::RedundantSession::setAutoReconnectInterval(unsigned int)",
    "Velquin::Client::RedundantSession::getNamespaceTable(Velquin::ObjectPointer<Velquin::StringTable const>&, unsigned int) const",
    "Velquin::Client::RedundantSession::updateNamespaceTable(unsigned int)",
    "Velquin::Client::RedundantSession::addSubscription(Velquin::ObjectPointer<Velquin::Client::RedundantSubscription>)",
    "Velquin::Client::RedundantSession::getSubscriptions()",
    # The redundant subscription and monitored item (their forwarding rows come from the table).
    "vtable for Velquin::Client::RedundantSubscription",
    "Velquin::Client::RedundantSubscription::create()",
    "Velquin::Client::RedundantSubscription::getPublishingInterval() const",
    "Velquin::Client::RedundantSubscription::setLifeTimeCount(unsigned int)",
    "Velquin::Client::RedundantSubscription::getRePublishingEnabled() const",
    "Velquin::Client::RedundantSubscription::setRePublishingEnabled(bool)",
    "Velquin::Client::RedundantSubscription::getPrimaryServerIndex() const",
    "Velquin::Client::RedundantSubscription::getRevisedPublishingInterval(double*, unsigned int) const",
    "Velquin::Client::RedundantSubscription::getRevisedLifeTimeCount(unsigned int*, unsigned int) const",
    "Velquin::Client::RedundantSubscription::getRevisedMaxKeepAliveCount(unsigned int*, unsigned int) const",
    "Velquin::Client::RedundantSubscription::getId(unsigned int*, unsigned int) const",
    "Velquin::Client::RedundantSubscription::isConnected(bool*, unsigned int) const",
    "Velquin::Client::RedundantSubscription::isConnected() const",
    "Velquin::Client::RedundantSubscription::addMonitoredItem(Velquin::ObjectPointer<Velquin::Client::RedundantMonitoredItem>)",
    "Velquin::Client::RedundantSubscription::connectMonitoredItems(std::vector<Velquin::ObjectPointer<Velquin::Client::RedundantMonitoredItem>, std::allocator<Velquin::ObjectPointer<Velquin::Client::RedundantMonitoredItem> > >&, std::vector<tagEnumStatusCode, std::allocator<tagEnumStatusCode> >*)",
    "Velquin::Client::RedundantSubscription::getMonitoredItems()",
    "Velquin::Client::RedundantSubscription::getSession() const",
    "Velquin::Client::RedundantSubscription::conditionRefresh(unsigned int)",
    "vtable for Velquin::Client::RedundantMonitoredItem",
    "Velquin::Client::RedundantMonitoredItem::create()",
    "Velquin::Client::RedundantMonitoredItem::getNodeId() const",
    "Velquin::Client::RedundantMonitoredItem::setNodeId(Velquin::INodeId const&)",
    "Velquin::Client::RedundantMonitoredItem::getIndexRange() const",
    "Velquin::Client::RedundantMonitoredItem::getFilter(Velquin::DataChangeFilter&) const",
    "Velquin::Client::RedundantMonitoredItem::getEventFilter(Velquin::EventFilter&) const",
    "Velquin::Client::RedundantMonitoredItem::setEventFilter(Velquin::IEventFilter const*)",
    "Velquin::Client::RedundantMonitoredItem::getPrimaryServerIndex() const",
    "Velquin::Client::RedundantMonitoredItem::getId(unsigned int&, unsigned int) const",
    "Velquin::Client::RedundantMonitoredItem::isConnected(bool&, unsigned int) const",
    "Velquin::Client::RedundantMonitoredItem::getRevisedSamplingInterval(double&, unsigned int) const",
    "Velquin::Client::RedundantMonitoredItem::getRevisedQueueSize(unsigned int&, unsigned int) const",
    "Velquin::Client::RedundantMonitoredItem::getSubscription()",
]
# The audit events: every class's virtual table, create of each class with a standard type, and the
# setters that do more than store one field.
AUDIT_CLASSES = ["AuditEvent", "AuditSessionEvent", "AuditCreateSessionEvent", "AuditUrlMismatchEvent",
                 "AuditActivateSessionEvent", "AuditCancelEvent", "AuditOpenSecureChannelEvent",
                 "AuditCertificateEvent", "AuditCertificateDataMismatchEvent", "AuditCertificateExpiredEvent",
                 "AuditCertificateInvalidEvent", "AuditCertificateMismatchEvent", "AuditCertificateRevokedEvent",
                 "AuditCertificateUntrustedEvent", "AuditUpdateMethodEvent", "AuditConditionAcknowledgeEvent",
                 "AuditConditionCommentEvent", "AuditConditionConfirmEvent", "AuditConditionEnableEvent",
                 "AuditConditionRespondEvent", "AuditConditionShelvingEvent", "AuditWriteUpdateEvent"]
OPERATIONS += ["vtable for Velquin::Server::" + c for c in AUDIT_CLASSES]
OPERATIONS += ["Velquin::Server::%s::create()" % c for c in AUDIT_CLASSES
               if c not in ("AuditEvent", "AuditCertificateEvent")]
OPERATIONS += ["Velquin::Server::%s::%s(Velquin::INodeId const*)" % (c, c) for c in AUDIT_CLASSES]
OPERATIONS += [
    "Velquin::Server::AuditWriteUpdateEvent::setIndexRange(Velquin::INumericRange const*)",
    "Velquin::Server::AuditUpdateMethodEvent::setMethodAuditInformation(Velquin::Server::MethodCallRequest const*, "
    "Velquin::Server::MethodCallTransaction const*, bool)",
    "Velquin::Server::AuditActivateSessionEvent::setUserIdentityToken(Velquin::IUserIdentityToken const*)",
    "Velquin::Server::AuditConditionEnableEvent::setEnabledTexts(bool, bool)",
    "Velquin::Server::AuditCertificateDataMismatchEvent::setInvalidHostname(std::__cxx11::basic_string<char, "
    "std::char_traits<char>, std::allocator<char> > const&)",
]


# The server node handles: virtual tables, the handle pattern's static
# create, and every accessor of data/api/servernodes.txt.
NODE_CLASSES = ["BaseNode", "Object", "ObjectType", "DataType", "ReferenceType", "VariableType", "View",
                "ReferenceIterator", "Variable"]
NODE_OPERATIONS = [
    "Velquin::Server::BaseNode::init(Velquin::INodeId const*)",
    "Velquin::Server::BaseNode::defineTranslation(Velquin::INodeId const&, tagEnumAttributeId, "
    "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, "
    "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)",
    "Velquin::Server::BaseNode::setVersioned(std::__cxx11::basic_string<char, std::char_traits<char>, "
    "std::allocator<char> > const&)",
    "Velquin::Server::BaseNode::findNodes(tagEnumBrowseDirection, Velquin::INodeId const*, bool, "
    "Velquin::IQualifiedName const*)",
    "Velquin::Server::ReferenceIterator::moveNext()",
    "vtable for Velquin::Server::AddressSpaceRoot",
    "Velquin::Server::AddressSpaceRoot::setServiceLevel(unsigned char)",
    "Velquin::Server::AddressSpaceRoot::getOstrikNamespaceIndex(unsigned short*) const",
    "vtable for Velquin::Server::NodeSet2Export::ExportCustomNodesTransaction",
    "Velquin::Server::NodeSet2Export::ExportCustomNodesTransaction::complete(tagEnumModelDesignerStatus)",
    "Velquin::Server::AddressSpaceRoot::handleExportCustomNodes("
    "Velquin::ObjectPointer<Velquin::Server::NodeSet2Export::ExportCustomNodesTransaction>)",
]


def server_node_operations(root):
    import gen_servernodes as nodes
    params = {"Byte": "unsigned char", "Boolean": "bool", "Int32": "int", "UInt32": "unsigned int",
              "Pointer": "void*", "NodeClass": "tagEnumNodeClass", "Double": "double"}
    ops = ["vtable for Velquin::Server::" + c for c in NODE_CLASSES] + list(NODE_OPERATIONS)
    ops += ["Velquin::Server::%s::create()" % c for c in NODE_CLASSES if c != "BaseNode"]
    for r in nodes.read_table(os.path.join(root, nodes.TABLE)):
        ops.append("Velquin::Server::%s::get%s() const" % (r.cls, r.attribute))
        if r.settable:
            ops.append("Velquin::Server::%s::set%s(%s)" % (r.cls, r.attribute, params[r.type]))
    # The property setters of the data access items.
    property_params = {"String": "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                       "Double": "double", "Range": "Velquin::IRange const&",
                       "EUInformation": "Velquin::IEUInformation const&",
                       "LocalizedText": "Velquin::ILocalizedText const&"}
    for p in nodes.read_properties(os.path.join(root, nodes.TABLE)):
        ops.append("Velquin::Server::%s::set%s(%s)" % (p.cls, p.setter, property_params[p.type]))
    # The components of the state variables and state machines.
    component_params = {"Value": "Velquin::IValue", "NodeId": "Velquin::INodeId",
                        "QualifiedName": "Velquin::IQualifiedName", "LocalizedText": "Velquin::ILocalizedText",
                        "DateTime": "Velquin::IDateTime", "UInt32": None, "UInt16": None, "Boolean": None, "Double": None,
                        "StatusCode": None, "String": None}
    plain = {"UInt32": "unsigned int", "UInt16": "unsigned short", "Boolean": "bool", "Double": "double", "StatusCode": "tagEnumStatusCode",
             "String": "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&"}
    for c in nodes.read_components(os.path.join(root, nodes.TABLE)):
        name = "Velquin::Server::%s::" % c.cls
        if "var" in c.access:
            ops += [name + "get%sVar()" % c.name, name + "get%sVar() const" % c.name]
        if "get" in c.access:
            # A function answering a std::string carries the library's ABI tag.
            ops.append(name + "get%s%s() const" % (c.name, "[abi:cxx11]" if c.type == "String" else ""))
        if "set" in c.access:
            if component_params[c.type] is None:
                ops.append(name + "set%s(%s)" % (c.name, plain[c.type]))
            else:
                ops += [name + "set%s(%s const*)" % (c.name, component_params[c.type]),
                        name + "set%s(%s const&)" % (c.name, component_params[c.type])]
    state_classes = ("StateVariable", "FiniteStateVariable", "TwoStateVariable", "TransitionVariable",
                     "FiniteTransitionVariable", "ConditionVariable", "StateMachine", "FiniteStateMachine", "State",
                     "Transition")
    ops += ["vtable for Velquin::Server::" + c for c in state_classes]
    ops += ["Velquin::Server::%s::create()" % c for c in state_classes]
    ops += ["Velquin::Server::StateVariable::reset()", "Velquin::Server::TransitionVariable::reset()",
            "Velquin::Server::TwoStateVariable::setCurrentState(bool)",
            "Velquin::Server::TwoStateVariable::getCurrentState() const",
            "Velquin::Server::TwoStateVariable::activate()", "Velquin::Server::TwoStateVariable::deactivate()",
            "Velquin::Server::TwoStateVariable::isActive() const", "Velquin::Server::StateMachine::isActive() const",
            "Velquin::Server::FiniteStateMachine::changeState(Velquin::Server::State*)"]
    # The condition: its handle pattern, methods, name, branches and report.
    condition = "Velquin::Server::Condition::"
    string = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"
    ops += ["vtable for Velquin::Server::Condition", condition + "create()", condition + "Condition()",
            condition + "Condition(bool)", condition + "enable()", condition + "disable()",
            condition + "getConditionName(%s&) const" % string, condition + "setConditionName(%s const&)" % string,
            condition + "createBranch(Velquin::Server::Condition*)",
            condition + "addBranch(Velquin::ObjectPointer<Velquin::Server::Condition>, bool, Velquin::NodeId&)",
            condition + "addBranch(Velquin::ObjectPointer<Velquin::Server::Condition>, Velquin::NodeId&)",
            condition + "getBranch(Velquin::INodeId const*, Velquin::ObjectPointer<Velquin::Server::Condition>&)",
            condition + "getBranch(Velquin::INodeId const*, Velquin::ObjectPointer<Velquin::Server::Condition const>&)"
            " const",
            condition + "getTrunk(Velquin::ObjectPointer<Velquin::Server::Condition>&)",
            condition + "getTrunk(Velquin::ObjectPointer<Velquin::Server::Condition const>&) const",
            condition + "getBranches(std::vector<Velquin::NodeId, std::allocator<Velquin::NodeId> >&) const",
            condition + "deleteBranch(Velquin::INodeId const*)", condition + "deleteBranch(Velquin::INodeId const*, bool)",
            condition + "report(Velquin::INodeId const*)"]
    ops += [condition + "get%s()%s" % (m, const) for m in ("Enable", "Disable", "ConditionRefresh", "AddComment")
            for const in ("", " const")]
    # The condition's standard methods: handle pattern and their handling of a call.
    call = "(Velquin::Server::MethodCallTransaction*, Velquin::Server::MethodCallRequest*)"
    for c in ("ConditionEnable", "ConditionDisable", "ConditionAddComment", "ConditionRefresh"):
        name = "Velquin::Server::%s::" % c
        ops += ["vtable for Velquin::Server::" + c, name + "create()", name + "%s()" % c, name + "%s(bool)" % c,
                name + "%s(void*)" % c, name + "handleExecuteRequest" + call]
    ops.append("Velquin::Server::ConditionAddComment::doRequest" + call)
    # The acknowledgeable condition: its handle pattern, methods and branch; its components come from the table.
    acknowledgeable = "Velquin::Server::AcknowledgeableCondition::"
    ops += ["vtable for Velquin::Server::AcknowledgeableCondition", acknowledgeable + "create()",
            acknowledgeable + "AcknowledgeableCondition()", acknowledgeable + "AcknowledgeableCondition(bool)",
            acknowledgeable + "createBranch(Velquin::Server::Condition*)"]
    ops += [acknowledgeable + "get%s()%s" % (m, const) for m in ("Acknowledge", "Confirm") for const in ("", " const")]
    alarm = "Velquin::Server::AlarmCondition::"
    ops += ["vtable for Velquin::Server::AlarmCondition", alarm + "create()", alarm + "AlarmCondition()",
            alarm + "AlarmCondition(bool)", alarm + "suppress(bool)", alarm + "getShelvingState()",
            alarm + "getShelvingState() const"]
    shelving = "Velquin::Server::ShelvedStateMachine::"
    ops += ["vtable for Velquin::Server::ShelvedStateMachine", shelving + "create()", shelving + "ShelvedStateMachine()",
            shelving + "ShelvedStateMachine(bool)", shelving + "shelve()", shelving + "timeShelve(double)",
            shelving + "unshelve()"]
    ops += [shelving + "get%s()%s" % (m, const)
            for m in ("AlarmCondition", "Unshelved", "TimedShelved", "OneShotShelved", "UnshelvedToTimedShelved",
                      "TimedShelvedToUnshelved", "UnshelvedToOneShotShelved", "OneShotShelvedToUnshelved",
                      "OneShotShelvedToTimedShelved", "TimedShelvedToOneShotShelved", "TimedShelve", "OneShotShelve",
                      "Unshelve") for const in ("", " const")]
    # The alarm kinds: their handle pattern, limits, limit state machine, setpoints and evaluation.
    kinds = ("LimitAlarm", "ExclusiveLimitStateMachine", "ExclusiveLimitAlarm", "ExclusiveLevelAlarm",
             "ExclusiveRateOfChangeAlarm", "ExclusiveDeviationAlarm", "NonExclusiveLimitAlarm",
             "NonExclusiveLevelAlarm", "NonExclusiveRateOfChangeAlarm", "NonExclusiveDeviationAlarm",
             "DiscreteAlarm", "OffNormalAlarm", "TripAlarm")
    for c in kinds:
        name = "Velquin::Server::%s::" % c
        ops += ["vtable for Velquin::Server::" + c, name + "create()", name + "%s()" % c, name + "%s(bool)" % c,
                name + "%s(void*)" % c]
    ops += ["Velquin::Server::LimitAlarm::get%sLimit(double&) const" % l for l in ("HighHigh", "High", "Low", "LowLow")]
    ops += ["Velquin::Server::ExclusiveLimitStateMachine::get%s()%s" % (m, const)
            for m in ("HighHigh", "High", "Low", "LowLow", "LowLowToLow", "LowToLowLow", "HighHighToHigh",
                      "HighToHighHigh") for const in ("", " const")]
    ops += ["Velquin::Server::ExclusiveLimitAlarm::getLimitState()%s" % const for const in ("", " const")]
    changed = "onVariableChanged(Velquin::Server::Variable*, Velquin::IDataValue const*)"
    branch = "createBranch(Velquin::Server::Condition*)"
    for c in ("ExclusiveLimitAlarm", "ExclusiveDeviationAlarm", "NonExclusiveLimitAlarm", "NonExclusiveDeviationAlarm",
              "OffNormalAlarm"):
        ops += ["Velquin::Server::%s::%s" % (c, changed), "Velquin::Server::%s::%s" % (c, branch)]
    ops.append("Velquin::Server::LimitAlarm::" + branch)
    for c in ("ExclusiveDeviationAlarm", "NonExclusiveDeviationAlarm"):
        name = "Velquin::Server::%s::" % c
        ops += [name + "setSetpointVar(Velquin::Server::Variable*)", name + "getSetpointVar()",
                name + "getSetpointVar() const"]
    for c in ("ShelvedStateMachineTimedShelve", "ShelvedStateMachineOneShotShelve", "ShelvedStateMachineUnshelve"):
        name = "Velquin::Server::%s::" % c
        ops += ["vtable for Velquin::Server::" + c, name + "create()", name + "%s()" % c, name + "%s(bool)" % c,
                name + "%s(void*)" % c, name + "handleExecuteRequest" + call]
    for c in ("AcknowledgeableConditionAcknowledge", "AcknowledgeableConditionConfirm"):
        name = "Velquin::Server::%s::" % c
        ops += ["vtable for Velquin::Server::" + c, name + "create()", name + "%s()" % c, name + "%s(bool)" % c,
                name + "%s(void*)" % c, name + "handleExecuteRequest" + call, name + "doRequest" + call]
    ops += ["vtable for Velquin::Server::" + c for c in ("DataItem", "DiscreteItem", "TwoStateItem", "MultiStateItem",
                                                         "MultiStateValueItem", "AnalogItem", "DictionaryVariable",
                                                         "Diagnostics")]
    return ops


def symbols(nm, library, demangle):
    cmd = [nm, "-D", "--defined-only"] + (["-C"] if demangle else []) + [library]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            found[parts[2]] = parts[1]
    return found


def main(argv):
    nm, library, root = argv[1], argv[2], argv[3]
    sys.path.insert(0, os.path.join(root, "tools"))
    import gen_valueclasses as gen
    classes, _ = gen.read_table(os.path.join(root, gen.TABLE))
    raw = symbols(nm, library, False)
    demangled = symbols(nm, library, True)
    missing = [s for s in UPCALLS if raw.get(s) != "T"]
    for cls in classes:
        names = (["I" + cls.name] if getattr(cls, "has_interface", True) else []) + [cls.name] + \
            (["Inner" + cls.name] if cls.view else [])
        missing += ["vtable for Velquin::" + n for n in names if ("vtable for Velquin::" + n) not in demangled]
    missing += [op for op in OPERATIONS if op not in demangled]
    # The accessors the transaction and request classes share, from their table.
    import gen_requestaccessors
    missing += [op for op in gen_requestaccessors.exported_operations(root) if op not in demangled]
    # The creators of the standard aggregate function objects, from their table.
    import gen_aggregatefunctions
    missing += [op for op in gen_aggregatefunctions.exported_operations(root) if op not in demangled]
    missing += ["vtable for Velquin::Server::" + c for c in ("AggregateFunction", "AggregateConfiguration",
                                                             "HistoricalDataConfiguration")
                if "vtable for Velquin::Server::" + c not in demangled]
    missing += [op for op in server_node_operations(root) if op not in demangled]
    # The client session's services in their forms, from their table, and its own operations.
    import gen_clientservices
    missing += [op for op in gen_clientservices.exported_operations(root) if op not in demangled]
    missing += [op for op in CLIENT_SESSION_OPERATIONS if op not in demangled]
    missing += [op for op in REDUNDANT_SESSION_OPERATIONS if op not in demangled]
    missing += [v for v in ("vtable for Velquin::Creator", "vtable for Velquin::Trace",
                            "vtable for Velquin::Server::ReadTransaction") if v not in demangled]
    # The variant's constructors (one per row of the table that has them, and
    # the table's further forms), its assignments and its own operations.
    gen.read_table(os.path.join(root, gen.TABLE))
    value_types = gen.read_table.value_types
    constructors = {name for name in demangled if name.startswith("Velquin::Value::Value(")}
    # Beyond the default, the copy and the copy through the interface.
    made = len(constructors) - 3
    if made != len(gen.value_constructors(value_types)):
        missing.append("Velquin::Value constructors: %d of %d" % (made, len(gen.value_constructors(value_types))))
    missing += [op for op in ("Velquin::Value::operator=(Velquin::IValue const&)",
                              "Velquin::Value::operator=(Velquin::IValue const*)",
                              "Velquin::Value::operator=(Velquin::Value const&)",
                              "Velquin::Value::areEqual(Velquin::Value const&, Velquin::Value const&)",
                              "Velquin::Value::setByteString(Velquin::IByteString const*)") if op not in demangled]
    for vt in value_types:
        if not vt.pointer_array:
            continue
        vector = "std::vector<Velquin::%s const*, std::allocator<Velquin::%s const*> > const&" % (vt.interface, vt.interface)
        missing += [op for op in ("Velquin::Value::set%sArray(%s)" % (vt.name, vector),
                                  "Velquin::ValueHelper::set%sArray(ValueStruct*, %s)" % (vt.name, vector))
                    if op not in demangled]
    for m in missing:
        print("not exported: " + m, file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
