/*
 * Checks the platform layer's function table from the caller's side: first that each position in
 * the raw table has the expected function, then that initialising and cleaning follow their
 * states, and last that calls through the slots reach working functions. The tests share the
 * global g_OpcUa_Port_CallTable and its initialised flag, so a test that calls OpcUa_P_Initialize
 * also calls OpcUa_P_Clean before it ends. The TLS, crypto and PKI tests call through the table
 * without initialising it, which works because the slots are filled even while the flag is 0.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "opcua_crypto.h"
#include "opcua_p_interface.h"

namespace calltable_test {

namespace {

// Reads the table as a row of pointer-sized slots: with 8-byte pointers, index 2 is the pointer at
// byte 16. Copying the bytes avoids reading a member through a pointer of another type. The index
// must be below OPCUA_P_CALLTABLE_SLOTS, as it is not checked here.
void* SlotOf(const OpcUa_Port_CallTable& table, size_t index)
{
    void* slot = nullptr;
    std::memcpy(&slot, reinterpret_cast<const char*>(&table) + index * sizeof(void*), sizeof(slot));
    return slot;
}

// Turns a function into the plain pointer that SlotOf returns, so that functions of different
// signatures fit in one array. POSIX platforms allow this conversion; the C++ standard leaves it
// to the implementation.
template <typename F>
void* Address(F* function)
{
    return reinterpret_cast<void*>(function);
}

// Two slots with the same signature could be swapped without a compile error; comparing raw
// positions catches that. The flag slot is expected to read 0, so this must run while the layer is
// not initialised.
TEST(PlatformCallTable, SlotsHoldTheirFunctionsInOrder)
{
    // The position in this list is the slot index: Alloc is 2, MemCpy is 5 and the null after it
    // is 6. A list longer than the slot count does not compile; a shorter one is padded with
    // nulls, which then differ from the filled slots.
    void* const expected[OPCUA_P_CALLTABLE_SLOTS] = {
        nullptr,
        nullptr, /* the flag, 0 while not initialised */
        Address(OpcUa_P_Memory_Alloc),
        Address(OpcUa_P_Memory_Free),
        Address(OpcUa_P_Memory_ReAlloc),
        Address(OpcUa_P_Memory_MemCpy),
        nullptr,
        Address(OpcUa_P_DateTime_UtcNow),
        Address(OpcUa_P_DateTime_GetTimeOfDay),
        Address(OpcUa_P_DateTime_GetStringFromDateTime),
        Address(OpcUa_P_DateTime_GetDateTimeFromString),
        Address(OpcUa_P_Mutex_CreateImp),
        Address(OpcUa_P_Mutex_DeleteImp),
        Address(OpcUa_P_Mutex_LockImp),
        Address(OpcUa_P_Mutex_UnlockImp),
        Address(OpcUa_P_Guid_Create),
        Address(OpcUa_P_Semaphore_Create),
        Address(OpcUa_P_Semaphore_Delete),
        Address(OpcUa_P_Semaphore_Wait),
        Address(OpcUa_P_Semaphore_TimedWait),
        Address(OpcUa_P_Semaphore_Post),
        Address(OpcUa_P_Thread_Create),
        Address(OpcUa_P_Thread_Delete),
        Address(OpcUa_P_Thread_Start),
        Address(OpcUa_P_Thread_Sleep),
        Address(OpcUa_P_Thread_GetCurrentThreadId),
        Address(OpcUa_P_Trace),
        Address(OpcUa_P_Trace_Initialize),
        Address(OpcUa_P_Trace_Clear),
        Address(OpcUa_P_String_strncpy),
        Address(OpcUa_P_String_strncat),
        Address(OpcUa_P_String_strlen),
        Address(OpcUa_P_String_strncmp),
        Address(OpcUa_P_String_strnicmp),
        Address(OpcUa_P_String_vsnprintf),
        Address(OpcUa_P_QSort),
        Address(OpcUa_P_BSearch),
        Address(OpcUa_P_GetLastError),
        Address(OpcUa_P_GetTickCount),
        Address(OpcUa_P_CharAToInt),
        Address(OpcUa_P_Socket_InetAddr),
        Address(OpcUa_P_SocketManager_Create),
        Address(OpcUa_P_SocketManager_Delete),
        Address(OpcUa_P_SocketManager_CreateServer),
        Address(OpcUa_P_SocketManager_CreateClient),
        Address(OpcUa_P_SocketManager_CreateSslServer),
        Address(OpcUa_P_SocketManager_CreateSslClient),
        Address(OpcUa_P_SocketManager_SignalEvent),
        Address(OpcUa_P_SocketManager_ServeLoop),
        Address(OpcUa_P_Socket_Read),
        Address(OpcUa_P_Socket_Write),
        Address(OpcUa_P_Socket_Close),
        Address(OpcUa_P_Socket_GetPeerInfo),
        Address(OpcUa_P_Socket_GetLastError),
        Address(OpcUa_P_Socket_SetUserData),
        Address(OpcUa_P_Socket_InitializeNetwork),
        Address(OpcUa_P_Socket_CleanupNetwork),
        Address(OpcUa_P_CryptoFactory_CreateCryptoProvider),
        Address(OpcUa_P_CryptoFactory_DeleteCryptoProvider),
        Address(OpcUa_P_PKIFactory_CreatePKIProvider),
        Address(OpcUa_P_PKIFactory_DeletePKIProvider),
        Address(OpcUa_P_Timer_Create),
        Address(OpcUa_P_Timer_Delete),
        Address(OpcUa_P_Timer_CleanupTimers),
        Address(OpcUa_P_OpenSSL_Thread_Cleanup),
        Address(OpcUa_P_OpenSSL_SeedPRNG),
    };
    for (size_t i = 0; i < OPCUA_P_CALLTABLE_SLOTS; ++i)
    {
        EXPECT_EQ(SlotOf(g_OpcUa_Port_CallTable, i), expected[i]) << "slot " << i;
    }
}

TEST(PlatformCallTable, InitializeAndCleanLifeCycle)
{
    EXPECT_EQ(OpcUa_P_Initialize(nullptr), OpcUa_BadInvalidArgument);

    OpcUa_Port_CallTable* table = nullptr;
    ASSERT_EQ(OpcUa_P_Initialize(&table), OpcUa_Good);
    ASSERT_EQ(table, &g_OpcUa_Port_CallTable);
    EXPECT_EQ(table->uInitialized, 1u);
    EXPECT_EQ(SlotOf(*table, 0), nullptr);
    EXPECT_EQ(SlotOf(*table, 6), nullptr);

    /* a second initialisation is refused and leaves the first table valid */
    OpcUa_Port_CallTable* second = nullptr;
    EXPECT_EQ(OpcUa_P_Initialize(&second), OpcUa_BadInvalidState);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(table->uInitialized, 1u);

    /* a copy of the table is not the platform's table */
    OpcUa_Port_CallTable copy = *table;
    // Clean takes the address of the caller's pointer, hence this extra variable. The copy has its
    // flag set to 1 too, so its address is what tells it from the real table.
    OpcUa_Port_CallTable* copyPointer = &copy;
    EXPECT_EQ(OpcUa_P_Clean(&copyPointer), OpcUa_BadInvalidArgument);
    EXPECT_EQ(table->uInitialized, 1u);

    OpcUa_Byte seed[4] = {1, 2, 3, 4};
    EXPECT_EQ(table->OpenSSLSeedPRNG(seed, sizeof(seed)), OpcUa_Good);

    ASSERT_EQ(OpcUa_P_Clean(&table), OpcUa_Good);
    // A successful clean resets both sides: the caller's pointer becomes null and the global flag
    // returns to 0, which lets a later initialisation through.
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(g_OpcUa_Port_CallTable.uInitialized, 0u);
    // Once the layer is down the state decides the answer: a null table, no pointer at all and
    // even the right address all give BadInvalidState, not BadInvalidArgument.
    EXPECT_EQ(OpcUa_P_Clean(&table), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_P_Clean(nullptr), OpcUa_BadInvalidState);
    OpcUa_Port_CallTable* stale = &g_OpcUa_Port_CallTable;
    EXPECT_EQ(OpcUa_P_Clean(&stale), OpcUa_BadInvalidState);

    /* the layer starts again after a clean, OpenSSL included */
    ASSERT_EQ(OpcUa_P_Initialize(&table), OpcUa_Good);
    OpcUa_Guid guid;
    EXPECT_EQ(table->GuidCreate(&guid), &guid);
    EXPECT_EQ(OpcUa_P_Clean(&table), OpcUa_Good);
}

TEST(PlatformCallTable, CleanStopsTimersTheStackLeftRunning)
{
    OpcUa_Port_CallTable* table = nullptr;
    ASSERT_EQ(OpcUa_P_Initialize(&table), OpcUa_Good);
    OpcUa_Timer timer = nullptr;
    // The timer is not deleted by this test, so Clean has to end the timer thread and release
    // entry 0, the one this first timer takes.
    ASSERT_EQ(table->TimerCreate(&timer, 100000, nullptr, nullptr, nullptr), OpcUa_Good);
    ASSERT_EQ(OpcUa_P_Clean(&table), OpcUa_Good);
    EXPECT_EQ(g_pTimerThread, nullptr);
    EXPECT_FALSE(g_OpcUa_P_Timer_Timers[0].bUsed);

    /* a new initialisation has exactly one timer service again */
    ASSERT_EQ(OpcUa_P_Initialize(&table), OpcUa_Good);
    EXPECT_NE(g_pTimerThread, nullptr);
    EXPECT_EQ(OpcUa_P_Clean(&table), OpcUa_Good);
}

TEST(PlatformCallTable, TlsSlotsCheckTheirArguments)
{
    OpcUa_Port_CallTable& t = g_OpcUa_Port_CallTable;
    // The socket holds its own address just to be non-null, so the null found after the refused
    // call must have been written by that call. It is set again before the client call for the
    // same reason.
    OpcUa_Socket socket = &socket;
    EXPECT_EQ(t.SocketManagerCreateSslServer(nullptr, nullptr, OpcUa_False, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, &socket),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(socket, nullptr);
    socket = &socket;
    EXPECT_EQ(t.SocketManagerCreateSslClient(nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             &socket),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(socket, nullptr);
    EXPECT_EQ(t.NetworkInitialize(), OpcUa_Good);
    EXPECT_EQ(t.NetworkCleanup(), OpcUa_Good);
}

TEST(PlatformCallTable, CryptoSlotsMakeProvidersForSecurityPolicies)
{
    OpcUa_Port_CallTable& t = g_OpcUa_Port_CallTable;
    OpcUa_CryptoProvider provider;
    ASSERT_EQ(t.CreateCryptoProvider(const_cast<char*>(OpcUa_SecurityPolicy_Basic256Sha256), &provider), OpcUa_Good);
    // An HMAC-SHA256 signature has 32 bytes.
    EXPECT_EQ(provider.SymmetricSignatureLength, 32);
    EXPECT_EQ(t.DeleteCryptoProvider(&provider), OpcUa_Good);
    EXPECT_EQ(t.CreateCryptoProvider(nullptr, &provider), OpcUa_BadInvalidArgument);
    EXPECT_EQ(t.DeleteCryptoProvider(nullptr), OpcUa_BadInvalidArgument);
}

TEST(PlatformCallTable, PkiSlotsMakeProvidersForStoreConfigurations)
{
    OpcUa_Port_CallTable& t = g_OpcUa_Port_CallTable;
    OpcUa_P_PKI_StoreConfig config = {};
    config.PkiType = OpcUa_P_PKI_Type_None;
    OpcUa_PKIProvider provider = {};
    ASSERT_EQ(t.CreatePKIProvider(&config, &provider), OpcUa_Good);
    // The provider keeps the address of the configuration instead of a copy, so the configuration
    // has to live as long as the provider.
    EXPECT_EQ(provider.Handle, &config);
    EXPECT_EQ(OpcUa_PKIProvider_OpenCertificateStore(&provider, nullptr), OpcUa_BadNotSupported);
    EXPECT_EQ(t.DeletePKIProvider(&provider), OpcUa_Good);
    // Deleting empties the function slots, so a deleted provider no longer offers its operations.
    EXPECT_EQ(provider.OpenCertificateStore, nullptr);
    EXPECT_EQ(t.CreatePKIProvider(nullptr, &provider), OpcUa_BadInvalidArgument);
    EXPECT_EQ(t.DeletePKIProvider(nullptr), OpcUa_BadInvalidArgument);
}

TEST(PlatformCallTable, InetAddrReadsDottedIPv4)
{
    EXPECT_EQ(OpcUa_P_Socket_InetAddr(nullptr), 0u);
    EXPECT_EQ(OpcUa_P_Socket_InetAddr(const_cast<char*>("1.2.3.4")), 0x04030201u);
    EXPECT_EQ(OpcUa_P_Socket_InetAddr(const_cast<char*>("300.1.1.1")), 0xFFFFFFFFu);
    EXPECT_EQ(OpcUa_P_Socket_InetAddr(const_cast<char*>("")), 0xFFFFFFFFu);
}

} // namespace

}  // namespace calltable_test
