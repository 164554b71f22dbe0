/* The service types of OPC UA requests and the two groupings the application
 * keeps for them: service groups (a server refuses the requests of a group
 * that is switched off) and timeout groups (a client's time-out per call). */
#ifndef QXSERVICETYPES_H_
#define QXSERVICETYPES_H_

enum tagEnumServiceType : unsigned int {
    ServiceType_FindServers = 2,
    ServiceType_GetEndpoints = 4,
    ServiceType_CreateSession = 5,
    ServiceType_ActivateSession = 6,
    ServiceType_CloseSession = 7,
    ServiceType_Read = 8,
    ServiceType_HistoryRead = 9,
    ServiceType_Write = 10,
    ServiceType_HistoryUpdate = 11,
    ServiceType_Call = 12,
    ServiceType_CreateMonitoredItems = 13,
    ServiceType_ModifyMonitoredItems = 14,
    ServiceType_SetMonitoringMode = 15,
    ServiceType_SetTriggering = 16,
    ServiceType_DeleteMonitoredItems = 17,
    ServiceType_CreateSubscription = 18,
    ServiceType_ModifySubscription = 19,
    ServiceType_SetPublishingMode = 20,
    ServiceType_Publish = 21,
    ServiceType_Republish = 22,
    ServiceType_TransferSubscriptions = 23,
    ServiceType_DeleteSubscriptions = 24,
    ServiceType_AddNodes = 25,
    ServiceType_AddReferences = 26,
    ServiceType_DeleteNodes = 27,
    ServiceType_DeleteReferences = 28,
    ServiceType_Browse = 29,
    ServiceType_BrowseNext = 30,
    ServiceType_TranslateBrowsePathsToNodeIds = 31,
    ServiceType_QueryFirst = 32,
    ServiceType_QueryNext = 33,
    ServiceType_RegisterNodes = 34,
    ServiceType_UnregisterNodes = 35,
    ServiceType_Cancel = 36
};

// Bits of the application's mask of enabled service groups; 0 is no group.
enum tagEnumServiceGroup : unsigned int {
    ServiceGroup_Invalid = 0,
    ServiceGroup_View = 1,
    ServiceGroup_Query = 2,
    ServiceGroup_DataAccess = 4,
    ServiceGroup_HistoricalAccess = 8,
    ServiceGroup_Methods = 32,
    ServiceGroup_SubscriptionAndMonitoredItem = 64
};

enum tagEnumTimeoutGroup : unsigned int {
    TimeoutGroup_Invalid = 0,
    TimeoutGroup_View = 1,
    TimeoutGroup_Query = 2,
    TimeoutGroup_DataAccess = 4,
    TimeoutGroup_HistoricalAccess = 8,
    TimeoutGroup_Methods = 32,
    TimeoutGroup_SubscriptionAndMonitoredItem = 64,
    TimeoutGroup_Publish = 128,
    TimeoutGroup_Session = 256
};

#endif
