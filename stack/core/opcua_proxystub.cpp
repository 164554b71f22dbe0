/*
 * Builds, shares and tears down the state the stack keeps once per process. The first
 * initialisation stores the platform call table, creates the lock, copies the configuration,
 * starts the network and fills the type and namespace tables; later ones only raise a count that
 * clearing lowers, and the last clear undoes the work. One table of configuration fields drives
 * both the filling in of defaults and the text form of the configuration. Channel and endpoint
 * counts, kept under the same lock, decide whether the configuration may be replaced.
 */
#include "opcua_proxystub.h"

#include <stddef.h>
#include <string.h>

#include "opcua_memory.h"
#include "opcua_mutex.h"
#include "opcua_spareblocks.h"
#include "opcua_types.h"
#include "opcua_utilities.h"

OpcUa_Port_CallTable* OpcUa_ProxyStub_g_PlatformLayerCalltable = OpcUa_Null;
OpcUa_ProxyStubConfiguration OpcUa_ProxyStub_g_Configuration;
OpcUa_EncodeableTypeTable OpcUa_ProxyStub_g_EncodeableTypes;
OpcUa_StringTable OpcUa_ProxyStub_g_NamespaceUris;
OpcUa_StringA OpcUa_ProxyStub_g_pConfigString = OpcUa_Null;
const OpcUa_CharA OpcUa_ProxyStub_g_VersionString[] = "1.03.340.0";
const OpcUa_CharA OpcUa_ProxyStub_g_StaticConfigString[] = "default";

namespace {

// Guards the counts below, the writing of the configuration and the building of its text. Null
// also stands for "not initialised": reconfiguring, counting and the configuration text all test
// it before they lock.
OpcUa_Mutex s_hLock = OpcUa_Null;
// Initialisations not yet matched by a clear. Only the step from 0 to 1 builds the stack, and only
// the clear that finds 1 or less tears it down.
OpcUa_UInt32 s_uInitCount = 0;
OpcUa_Int32 s_iRegisteredChannels = 0;
OpcUa_Int32 s_iRegisteredEndpoints = 0;

// The table a freshly initialised stack starts with. The list is passed on without a length, so
// the closing null must stay last.
const OpcUa_CharA* s_BaseNamespaceUris[] = {"http://opcfoundation.org/UA/", OpcUa_Null};

// The limit for the configuration text in bytes; the buffer is allocated one byte larger.
const OpcUa_UInt32 kConfigStringRoom = 2048;

// The kind sets how many bytes of the field are read for the text, one for kBoolean and four for
// the others, and whether the number is printed signed.
enum FieldKind
{
    kBoolean,
    kUnsigned,
    kSigned
};

/* The configuration fields in record order: key, place, kind and whether
 * -1 asks for a default. */
struct ConfigField
{
    const char* sKey;
    size_t nOffset;
    FieldKind eKind;
    // May be true only for 32-bit fields: the default is tested and written as four bytes, which
    // on a one-byte field would run into what follows it.
    bool bHasDefault;
    OpcUa_Int32 iDefault;
};

// Makes the key and the offset from the same member name, so the text key cannot drift from the
// field it describes.
#define OPCUA_CONFIG_FIELD(xName, xKind, xHasDefault, xDefault) \
    {#xName, offsetof(OpcUa_ProxyStubConfiguration, xName), xKind, xHasDefault, xDefault}

// A field added to the record needs a line here too, or its -1 is never replaced and it does not
// appear in the configuration text. The order of the lines is the order of the text.
const ConfigField kConfigFields[] = {
    OPCUA_CONFIG_FIELD(TraceEnabled, kBoolean, false, 0),
    OPCUA_CONFIG_FIELD(TraceLevel, kUnsigned, false, 0),
    OPCUA_CONFIG_FIELD(iSerializer_MaxAlloc, kSigned, true, 16777216),
    OPCUA_CONFIG_FIELD(iSerializer_MaxStringLength, kSigned, true, 16777216),
    OPCUA_CONFIG_FIELD(iSerializer_MaxByteStringLength, kSigned, true, 16777216),
    OPCUA_CONFIG_FIELD(iSerializer_MaxArrayLength, kSigned, true, 65536),
    OPCUA_CONFIG_FIELD(iSerializer_MaxMessageSize, kSigned, true, 16777216),
    OPCUA_CONFIG_FIELD(iSerializer_MaxRecursionDepth, kSigned, true, 100),
    OPCUA_CONFIG_FIELD(bSecureListener_ThreadPool_Enabled, kBoolean, false, 0),
    OPCUA_CONFIG_FIELD(iSecureListener_ThreadPool_MinThreads, kSigned, false, 0),
    OPCUA_CONFIG_FIELD(iSecureListener_ThreadPool_MaxThreads, kSigned, false, 0),
    OPCUA_CONFIG_FIELD(iSecureListener_ThreadPool_MaxJobs, kSigned, false, 0),
    OPCUA_CONFIG_FIELD(bSecureListener_ThreadPool_BlockOnAdd, kBoolean, false, 0),
    OPCUA_CONFIG_FIELD(uSecureListener_ThreadPool_Timeout, kUnsigned, false, 0),
    OPCUA_CONFIG_FIELD(bTcpListener_ClientThreadsEnabled, kBoolean, false, 0),
    OPCUA_CONFIG_FIELD(iTcpListener_DefaultChunkSize, kSigned, true, 65536),
    OPCUA_CONFIG_FIELD(iTcpListener_HelloTimeout, kSigned, true, 5000),
    OPCUA_CONFIG_FIELD(iTcpListener_MaxUnestablishedConnections, kSigned, true, 20),
    OPCUA_CONFIG_FIELD(iTcpConnection_DefaultChunkSize, kSigned, true, 65536),
    OPCUA_CONFIG_FIELD(iTcpTransport_MaxMessageLength, kSigned, true, 16777216),
    OPCUA_CONFIG_FIELD(iTcpTransport_MaxChunkCount, kSigned, true, 0),
    OPCUA_CONFIG_FIELD(bTcpStream_ExpectWriteToBlock, kBoolean, false, 0),
    OPCUA_CONFIG_FIELD(iTcpListener_MessageTimeout, kSigned, true, 60000),
    OPCUA_CONFIG_FIELD(iTcpListener_MaxAssemblyBytes, kSigned, true, 67108864),
    OPCUA_CONFIG_FIELD(iTcpListener_MaxClientThreads, kSigned, true, OPCUA_P_SOCKETMANAGER_MAX_SOCKETS),
    OPCUA_CONFIG_FIELD(iSecureListener_SessionlessTimeout, kSigned, true, 15000),
    OPCUA_CONFIG_FIELD(iSecureListener_MaxSessionlessChannels, kSigned, true, 64),
    OPCUA_CONFIG_FIELD(iSecureListener_MaxSessionlessPerPeer, kSigned, true, 32),
    OPCUA_CONFIG_FIELD(iHttpsListener_HeadTimeout, kSigned, true, 5000),
    OPCUA_CONFIG_FIELD(iHttpsListener_MessageTimeout, kSigned, true, 60000),
    OPCUA_CONFIG_FIELD(iHttpsListener_MaxUnestablishedConnections, kSigned, true, 20),
    OPCUA_CONFIG_FIELD(iTcpListener_MaxQueuedBytes, kSigned, true, 4194304),
    OPCUA_CONFIG_FIELD(iTcpConnection_MaxQueuedBytes, kSigned, true, 4194304),
    OPCUA_CONFIG_FIELD(iTcpListener_MaxQueuedBytesTotal, kSigned, true, 67108864),
    OPCUA_CONFIG_FIELD(iHttpsListener_IdleTimeout, kSigned, true, 15000),
    OPCUA_CONFIG_FIELD(iHttpsListener_MaxConnectionsPerPeer, kSigned, true, 32),
};

#undef OPCUA_CONFIG_FIELD

// Gives a plain byte address because the fields differ in type; callers copy 32-bit values from it
// with memcpy and read a boolean as its single byte.
OpcUa_Byte* FieldOf(OpcUa_ProxyStubConfiguration* pConfiguration, const ConfigField& field)
{
    return (OpcUa_Byte*)pConfiguration + field.nOffset;
}

/* Everything the first initialisation built, in reverse order. */
void TearDown()
{
    // Must not be null here; OpcUa_ProxyStub_Clear checks that before it calls.
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    /* with the memory functions that made them: the next initialisation may
     * bring others */
    OpcUa_SpareBlocks_FreeAll();
    OpcUa_Memory_Free(OpcUa_ProxyStub_g_pConfigString);
    // Without this the next OpcUa_ProxyStub_GetConfigString would write into freed memory, since
    // it allocates only when the pointer is null.
    OpcUa_ProxyStub_g_pConfigString = OpcUa_Null;
    pTable->NetworkCleanup();
    pTable->TimerCleanup();
    OpcUa_Mutex_Delete(&s_hLock);
    OpcUa_EncodeableTypeTable_Delete(&OpcUa_ProxyStub_g_EncodeableTypes);
    OpcUa_StringTable_Clear(&OpcUa_ProxyStub_g_NamespaceUris);
    s_uInitCount = 0;
    s_iRegisteredChannels = 0;
    s_iRegisteredEndpoints = 0;
    // Last, because wrappers that go through the table do nothing once it is null, and the
    // releases above still have to reach the platform.
    OpcUa_ProxyStub_g_PlatformLayerCalltable = OpcUa_Null;
}

// Shared by the four register and deregister functions. Before initialisation there is no lock and
// the call is dropped uncounted.
void AdjustCount(OpcUa_Int32* piCount, OpcUa_Int32 iDelta)
{
    if (s_hLock == OpcUa_Null)
    {
        return;
    }
    OpcUa_Mutex_Lock(s_hLock);
    /* an unbalanced deregistration must not make the count negative */
    if (iDelta > 0 || *piCount > 0)
    {
        *piCount += iDelta;
    }
    OpcUa_Mutex_Unlock(s_hLock);
}

} // namespace

OpcUa_StatusCode OpcUa_ProxyStub_Initialize(OpcUa_Port_CallTable* pProxyStubCalltable,
                                           OpcUa_ProxyStubConfiguration* pProxyStubConfiguration)
{
    if (pProxyStubCalltable == OpcUa_Null || pProxyStubConfiguration == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Stored before anything else, since the steps below reach the platform through it. A repeated
    // initialisation replaces the table as well.
    OpcUa_ProxyStub_g_PlatformLayerCalltable = pProxyStubCalltable;

    OpcUa_StatusCode uStatus = OpcUa_Good;
    if (s_hLock == OpcUa_Null)
    {
        uStatus = OpcUa_Mutex_Create(&s_hLock);
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_ProxyStub_Clear();
            return uStatus;
        }
    }
    OpcUa_Mutex_Lock(s_hLock);
    ++s_uInitCount;
    if (s_uInitCount > 1)
    {
        OpcUa_Mutex_Unlock(s_hLock);
        return OpcUa_Good;
    }
    // Released before the building starts, because OpcUa_ProxyStub_ReInitialize takes the same
    // lock itself.
    OpcUa_Mutex_Unlock(s_hLock);

    // From here each step runs only if the status is still Good, so the first failure skips the
    // rest and reaches the check at the end.
    uStatus = OpcUa_ProxyStub_ReInitialize(pProxyStubConfiguration);
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = pProxyStubCalltable->NetworkInitialize();
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_EncodeableTypeTable_Create(&OpcUa_ProxyStub_g_EncodeableTypes);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_EncodeableTypeTable_AddTypes(&OpcUa_ProxyStub_g_EncodeableTypes, OpcUa_KnownEncodeableTypes);
    }
    if (OpcUa_IsGood(uStatus))
    {
        OpcUa_StringTable_Initialize(&OpcUa_ProxyStub_g_NamespaceUris);
        uStatus = OpcUa_StringTable_AddStringList(&OpcUa_ProxyStub_g_NamespaceUris, s_BaseNamespaceUris);
    }
    if (OpcUa_IsBad(uStatus))
    {
        // The count is 1 at this point, so the clear does not merely lower it but goes on to tear
        // down what was built.
        OpcUa_ProxyStub_Clear();
        return uStatus;
    }
    return OpcUa_Good;
}

// Also serves the first initialisation, which calls it once the lock exists. The state is tested
// before the argument, so a null configuration given before initialisation answers
// BadInvalidState, not BadInvalidArgument.
OpcUa_StatusCode OpcUa_ProxyStub_ReInitialize(OpcUa_ProxyStubConfiguration* pProxyStubConfiguration)
{
    /* without the lock there is no initialised stack to reconfigure */
    if (s_hLock == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_Mutex_Lock(s_hLock);
    if (pProxyStubConfiguration == OpcUa_Null)
    {
        OpcUa_Mutex_Unlock(s_hLock);
        return OpcUa_BadInvalidArgument;
    }
    // The layers read the configuration without a lock, so it is replaced only while no channel or
    // endpoint is counted.
    if (s_iRegisteredChannels > 0 || s_iRegisteredEndpoints > 0)
    {
        OpcUa_Mutex_Unlock(s_hLock);
        return OpcUa_BadInvalidState;
    }
    OpcUa_ProxyStub_g_Configuration = *pProxyStubConfiguration;
    for (const ConfigField& field : kConfigFields)
    {
        if (!field.bHasDefault)
        {
            continue;
        }
        OpcUa_Int32 iValue;
        memcpy(&iValue, FieldOf(&OpcUa_ProxyStub_g_Configuration, field), sizeof(iValue));
        // Only -1 is replaced: iTcpListener_HelloTimeout passed as -1 becomes 5000, while 0 is
        // stored as 0 and left to the code that reads it.
        if (iValue == -1)
        {
            memcpy(FieldOf(&OpcUa_ProxyStub_g_Configuration, field), &field.iDefault, sizeof(iValue));
        }
    }
    OpcUa_Mutex_Unlock(s_hLock);
    return OpcUa_Good;
}

// With three initialisations outstanding, two calls lower the count to 2 and then 1 and return;
// the third finds 1, sets 0 and tears down. Without a call table there is nothing to undo, so a
// surplus call returns at once.
OpcUa_Void OpcUa_ProxyStub_Clear(OpcUa_Void)
{
    if (OpcUa_ProxyStub_g_PlatformLayerCalltable == OpcUa_Null)
    {
        return;
    }
    if (s_hLock != OpcUa_Null)
    {
        OpcUa_Mutex_Lock(s_hLock);
        if (s_uInitCount > 1)
        {
            --s_uInitCount;
            OpcUa_Mutex_Unlock(s_hLock);
            return;
        }
        s_uInitCount = 0;
        // Must come before the teardown, which deletes this very lock.
        OpcUa_Mutex_Unlock(s_hLock);
    }
    TearDown();
}

OpcUa_Void OpcUa_ProxyStub_RegisterChannel(OpcUa_Void)
{
    AdjustCount(&s_iRegisteredChannels, 1);
}

OpcUa_Void OpcUa_ProxyStub_DeRegisterChannel(OpcUa_Void)
{
    AdjustCount(&s_iRegisteredChannels, -1);
}

OpcUa_Void OpcUa_ProxyStub_RegisterEndpoint(OpcUa_Void)
{
    AdjustCount(&s_iRegisteredEndpoints, 1);
}

OpcUa_Void OpcUa_ProxyStub_DeRegisterEndpoint(OpcUa_Void)
{
    AdjustCount(&s_iRegisteredEndpoints, -1);
}

OpcUa_StatusCode OpcUa_ProxyStub_AddTypes(OpcUa_EncodeableType** ppTypes)
{
    return OpcUa_EncodeableTypeTable_AddTypes(&OpcUa_ProxyStub_g_EncodeableTypes, ppTypes);
}

OpcUa_StatusCode OpcUa_ProxyStub_SetNamespaceUris(OpcUa_StringA* psNamespaceUris)
{
    if (psNamespaceUris == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (OpcUa_ProxyStub_g_PlatformLayerCalltable == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    // The old entries go first so that the new texts start at index 0. If adding them then fails,
    // the earlier table is already gone.
    OpcUa_StringTable_Clear(&OpcUa_ProxyStub_g_NamespaceUris);
    return OpcUa_StringTable_AddStringList(&OpcUa_ProxyStub_g_NamespaceUris, (const OpcUa_CharA**)psNamespaceUris);
}

const OpcUa_CharA* OpcUa_ProxyStub_GetVersion(OpcUa_Void)
{
    return OpcUa_ProxyStub_g_VersionString;
}

const OpcUa_CharA* OpcUa_ProxyStub_GetStaticConfigString(OpcUa_Void)
{
    return OpcUa_ProxyStub_g_StaticConfigString;
}

// Every outcome is a text, never null. The result belongs to the stack, either a literal or the
// shared buffer, so callers must not free it.
const OpcUa_CharA* OpcUa_ProxyStub_GetConfigString(OpcUa_Void)
{
    if (s_hLock == OpcUa_Null)
    {
        return "ProxyStub not initialized!";
    }
    OpcUa_Mutex_Lock(s_hLock);
    if (OpcUa_ProxyStub_g_pConfigString == OpcUa_Null)
    {
        // Allocated once and reused by later calls until the teardown frees it.
        OpcUa_ProxyStub_g_pConfigString = (OpcUa_StringA)OpcUa_Memory_Alloc(kConfigStringRoom + 1);
        if (OpcUa_ProxyStub_g_pConfigString == OpcUa_Null)
        {
            OpcUa_Mutex_Unlock(s_hLock);
            return "Could not update ConfigString!";
        }
    }
    OpcUa_StringA sText = OpcUa_ProxyStub_g_pConfigString;
    // Clears the extra last byte too, so nothing of an earlier, longer text remains behind the new
    // one.
    memset(sText, 0, kConfigStringRoom + 1);
    OpcUa_UInt32 uLength = 0;
    for (const ConfigField& field : kConfigFields)
    {
        const OpcUa_Byte* pField = FieldOf(&OpcUa_ProxyStub_g_Configuration, field);
        OpcUa_Int32 iWritten = -1;
        if (field.eKind == kBoolean)
        {
            // A boolean set to 1 gives a piece such as TraceEnabled:1 followed by one backslash.
            iWritten = OpcUa_StringA_snprintf(sText + uLength, kConfigStringRoom - uLength, "%s:%u\\", field.sKey,
                                              (unsigned)*pField);
        }
        else
        {
            OpcUa_UInt32 uValue;
            memcpy(&uValue, pField, sizeof(uValue));
            if (field.eKind == kUnsigned)
            {
                iWritten = OpcUa_StringA_snprintf(sText + uLength, kConfigStringRoom - uLength, "%s:%u\\",
                                                  field.sKey, (unsigned)uValue);
            }
            else
            {
                // The cast back to signed makes a field without a default that was passed as -1
                // print as -1 and not as 4294967295.
                iWritten = OpcUa_StringA_snprintf(sText + uLength, kConfigStringRoom - uLength, "%s:%i\\",
                                                  field.sKey, (int)(OpcUa_Int32)uValue);
            }
        }
        // A piece must leave room for its terminator. With uLength at 2040 there are 8 bytes left:
        // a piece of 7 characters is accepted, one of 8 gives up the whole text.
        if (iWritten <= 0 || (OpcUa_UInt32)iWritten >= kConfigStringRoom - uLength)
        {
            OpcUa_Mutex_Unlock(s_hLock);
            return "Could not update ConfigString!";
        }
        // Moves onto the terminator just written, so the next piece overwrites it and the pieces
        // join into one string.
        uLength += (OpcUa_UInt32)iWritten;
    }
    OpcUa_Mutex_Unlock(s_hLock);
    return sText;
}
