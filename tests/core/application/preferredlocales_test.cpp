// The application's preferred locales: the localized text manager's default locales, the flat copies, the stack
// strings and the server's LocaleIdArray variable.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientsession.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "utils/fake_address_space_root.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace preferredlocales_test {

namespace {

enum : int { Server = 0, Client = 1, Both = 2, DiscoveryServer = 3 };

// Puts an application into a given type and started state without a real start: setStarted becomes
// callable, and the type is written straight into the description.
class TestApplication : public QxApplication {
public:
    using QxApplication::setStarted;
    void setType(int type) { getDescriptionHandle_API()->m_applicationType = type; }
};

// Copies the flat list into strings and then frees it: the caller of getPreferredLocales_API owns
// both the strings and the array, so the strings go first. count starts at 12345 so that a call
// that does not write it shows up.
std::vector<std::string> Listed(QxApplication& app, unsigned int* countOut = nullptr) {
    unsigned int count = 12345;
    char** locales = nullptr;
    EXPECT_EQ(code(app.getPreferredLocales_API(&count, &locales)), OpcUa_Good);
    if (countOut != nullptr) *countOut = count;
    std::vector<std::string> result;
    if (count == 0) {
        EXPECT_EQ(locales, nullptr);
    }
    // The null check matters when the call failed: the expectation above does not end the test,
    // and count may still be 12345.
    for (unsigned int i = 0; locales != nullptr && i < count; ++i) {
        result.push_back(locales[i]);
        QxFreeMemory(locales[i]);
    }
    QxFreeMemory(locales);
    return result;
}

// The LocaleIdArray value: a String array of the locales in order, Good, both time stamps equal, no picoseconds.
void ExpectLocaleIdArray(QxServerVariable& variable, const std::vector<std::string>& expected) {
    const DataValueStruct value = variable.getDataValue();
    EXPECT_EQ(code(value.m_statusCode), OpcUa_Good);
    ASSERT_EQ(value.m_value.getDataType(), 12u);
    ASSERT_EQ(value.m_value.getArrayType(), 1u);
    ASSERT_EQ(value.m_value.getArrayLength(), static_cast<int>(expected.size()));
    const char* const* texts = static_cast<const char* const*>(value.m_value.getElements());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_STREQ(texts[i], expected[i].c_str());
    EXPECT_NE(value.m_sourceTimestamp.getValue(), 0u);
    EXPECT_TRUE(value.m_sourceTimestamp == value.m_serverTimestamp);
    EXPECT_EQ(value.m_sourcePicoseconds, 0u);
    EXPECT_EQ(value.m_serverPicoseconds, 0u);
}

// The members are built before SetUp and destroyed after TearDown, so the application and the fake
// root outlive the statics of the test. root goes before app, in reverse order of declaration.
class ApplicationLocales : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        QxApplication::m_instance = app.get();
    }
    void TearDown() override { Statics::uninit(); }

    KwCmnPointer<TestApplication> app{new TestApplication()};
    InstalledFakeRoot root;
};

}  // namespace

// Entries are neither dropped nor merged: the null at index 1 reads back as an empty string in its
// place and the second de-DE stays, so four entries go in and four come out.
TEST_F(ApplicationLocales, SetAndReadKeepTheOrderAndNullEntries) {
    const char* locales[] = {"de-DE", nullptr, "en", "de-DE"};
    ASSERT_EQ(code(app->setPreferredLocales_API(4, locales)), OpcUa_Good);
    const std::vector<std::string> expected{"de-DE", "", "en", "de-DE"};
    EXPECT_EQ(Listed(*app), expected);
    EXPECT_EQ(app->getPreferredLocales(), expected);
    std::vector<std::string> defaults;
    ASSERT_EQ(code(QxLocalizedTextManager::instance()->getDefaultLocales(defaults)), OpcUa_Good);
    EXPECT_EQ(defaults, expected);  // the list is the manager's fallback

    // A count without an array is refused and the stored list stays; a count of 0 with a null
    // array, further down, is the way to clear it.
    EXPECT_EQ(code(app->setPreferredLocales_API(2, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(app->getPreferredLocales(), expected);
    unsigned int count = 0;
    EXPECT_EQ(code(app->getPreferredLocales_API(nullptr, nullptr)), OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(app->setPreferredLocales_API(0, nullptr)), OpcUa_Good);
    EXPECT_TRUE(Listed(*app, &count).empty());
    EXPECT_EQ(count, 0u);
}

TEST_F(ApplicationLocales, LocaleIdArrayIsWrittenByStartedServersOnly) {
    const struct {
        int type;
        bool started;
        bool written;
    } cases[] = {{Server, false, false}, {Server, true, true},          {Client, true, false},
                 {Both, false, false},   {Both, true, true},            {DiscoveryServer, true, false}};
    KwCmnPointer<QxServerVariable> variable = root->variable(FakeAddressSpaceRoot::LocaleIdArray);
    const char* locales[] = {"en", "de"};
    for (const auto& c : cases) {
        app->setType(c.type);
        app->setStarted(c.started);
        // The write count runs on through the cases, so differences are compared: 1 for a written
        // case, 0 for the others.
        const unsigned long long before = variable->getWriteCount();
        ASSERT_EQ(code(app->setPreferredLocales_API(2, locales)), OpcUa_Good);
        EXPECT_EQ(variable->getWriteCount() - before, c.written ? 1u : 0u) << c.type << " " << c.started;
        EXPECT_EQ(app->getPreferredLocales(), (std::vector<std::string>{"en", "de"}));
    }
    // The value still stems from the started Both case, the last one that wrote; the
    // DiscoveryServer case after it left the variable alone.
    ExpectLocaleIdArray(*variable, {"en", "de"});
}

TEST_F(ApplicationLocales, TheStartPublishesWhatWasSetBefore) {
    app->setType(Server);
    KwCmnPointer<QxServerVariable> variable = root->variable(FakeAddressSpaceRoot::LocaleIdArray);
    const char* locales[] = {"fr", "en"};
    ASSERT_EQ(code(app->setPreferredLocales_API(2, locales)), OpcUa_Good);
    EXPECT_EQ(variable->getWriteCount(), 0u);
    app->setStarted(true);
    ASSERT_EQ(code(app->updatePreferredLocalesVariable()), OpcUa_Good);
    ExpectLocaleIdArray(*variable, {"fr", "en"});
    ASSERT_EQ(code(app->setPreferredLocales_API(0, nullptr)), OpcUa_Good);
    // Clearing the list is published too, as a String array of length 0 and not as a null value.
    ExpectLocaleIdArray(*variable, {});
}

TEST_F(ApplicationLocales, AMissingOrWrongNode) {
    app->setType(Both);
    app->setStarted(true);
    const char* locales[] = {"en"};
    // A base node is not a variable, so the update reports an error; with no node at all, below,
    // there is nothing to write and the update is Good. The list is stored in spite of both.
    KwCmnPointer<QxServerBaseNode> object(new QxServerBaseNode(1));
    root->setNode(FakeAddressSpaceRoot::LocaleIdArray, object);
    EXPECT_EQ(code(app->updatePreferredLocalesVariable()), OpcUa_BadUnexpectedError);
    EXPECT_EQ(code(app->setPreferredLocales_API(1, locales)), OpcUa_Good);  // whatever the publication gave
    root->setNode(FakeAddressSpaceRoot::LocaleIdArray, nullptr);
    EXPECT_EQ(code(app->updatePreferredLocalesVariable()), OpcUa_Good);
    EXPECT_EQ(app->getPreferredLocales(), std::vector<std::string>{"en"});
}

namespace {
std::atomic<int> g_allocationsLeft{-1};  // -1: no limit
// Hands out as many blocks as the counter allows, then null. Size 0 is raised to 1 because
// malloc(0) may return null, which would look like a failure.
void* LimitedAllocate(size_t size) {
    if (g_allocationsLeft.load() == 0) return nullptr;
    if (g_allocationsLeft.load() > 0) --g_allocationsLeft;
    return malloc(size > 0 ? size : 1);
}
void* Reallocate(void* p, size_t size) { return realloc(p, size); }
void Free(void* p) { free(p); }
}  // namespace

// The array or a string that cannot be had: a null array, the count of locales, and nothing left allocated.
TEST_F(ApplicationLocales, FlatCopiesWithoutMemory) {
    const char* locales[] = {"en", "de", "fr"};
    ASSERT_EQ(code(app->setPreferredLocales_API(3, locales)), OpcUa_Good);
    ASSERT_EQ(QxInitializeMemorySystem(LimitedAllocate, Reallocate, Free), 0u);
    // A full copy takes four blocks, the array and three strings. With 0 the array fails, with 1
    // the first string and with 3 the third, so a partly filled copy has to be taken back.
    for (int allowed : {0, 1, 3}) {
        g_allocationsLeft = allowed;
        unsigned int count = 0;
        // A non-null start value, so that the null checked below must have been written by the
        // call.
        char** out = reinterpret_cast<char**>(&count);
        EXPECT_EQ(code(app->getPreferredLocales_API(&count, &out)), OpcUa_BadOutOfMemory) << allowed;
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(out, nullptr);
    }
    g_allocationsLeft = -1;
    QxUninitializeMemorySystem();
}

namespace {
OpcUa_Port_CallTable* g_realTable = nullptr;
std::atomic<int> g_stackAllocationsLeft{-1};
OpcUa_Void* LimitedStackAllocate(OpcUa_UInt32 size) {
    if (g_stackAllocationsLeft.load() == 0) return nullptr;
    if (g_stackAllocationsLeft.load() > 0) --g_stackAllocationsLeft;
    return g_realTable->MemAlloc(size);
}
}  // namespace

TEST_F(ApplicationLocales, StackStringsForTheDiscoveryRequests) {
    ApplicationInfo info;
    OpcUa_String* strings = nullptr;
    int count = -1;
    ASSERT_EQ(code(info.getPreferredLocales(strings, count)), OpcUa_Good);  // none: an empty array
    EXPECT_EQ(count, 0);
    // Unlike the flat copies, an empty list still gives an array that has to be freed.
    ASSERT_NE(strings, nullptr);
    OpcUa_Memory_Free(strings);

    const char* locales[] = {"de", "", "en-US"};
    ASSERT_EQ(code(app->setPreferredLocales_API(3, locales)), OpcUa_Good);
    ASSERT_EQ(code(info.getPreferredLocales(strings, count)), OpcUa_Good);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < count; ++i) {
        EXPECT_STREQ(OpcUa_String_GetRawString(&strings[i]), locales[i]);
        // The stack strings own their text, so they are cleared before the array that holds them
        // is freed.
        OpcUa_String_Clear(&strings[i]);
    }
    OpcUa_Memory_Free(strings);

    g_realTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    // A copy with one function replaced; the rest of the table stays real. limited is a local, so
    // the global pointer must be set back before the test returns, and the loop below must not
    // leave early through a fatal assertion.
    OpcUa_Port_CallTable limited = *g_realTable;
    limited.MemAlloc = LimitedStackAllocate;
    OpcUa_ProxyStub_g_PlatformLayerCalltable = &limited;
    // With 0 the array cannot be had; with 2 the array is there and a string fails, which gives a
    // different log text.
    const struct {
        int allowed;
        const char* log;
    } failures[] = {{0, "Failed to init locale IDs array"}, {2, "Failed to set localeId string: BadOutOfMemory"}};
    for (const auto& failure : failures) {
        LogCapture log;
        g_stackAllocationsLeft = failure.allowed;
        // On the first pass the pointer still holds the address of the array freed above.
        strings = nullptr;
        EXPECT_EQ(code(info.getPreferredLocales(strings, count)), OpcUa_BadOutOfMemory);
        EXPECT_EQ(strings, nullptr);
        bool logged = false;
        // rfind with position 0 tests for a prefix, so a source that goes on after the class name
        // matches too.
        for (const CapturedRecord& record : log.records())
            if (record.message == failure.log && record.source.rfind("ApplicationInfo", 0) == 0) logged = true;
        EXPECT_TRUE(logged) << failure.log;
    }
    g_stackAllocationsLeft = -1;
    OpcUa_ProxyStub_g_PlatformLayerCalltable = g_realTable;
}

TEST_F(ApplicationLocales, NewClientSessionsStartWithThem) {
    const char* locales[] = {"de", "en"};
    ASSERT_EQ(code(app->setPreferredLocales_API(2, locales)), OpcUa_Good);
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    KwCmnPointer<QxClientRedundantSession> redundant(new QxClientRedundantSession());
    EXPECT_EQ(session->getPreferredLocales(), (std::vector<std::string>{"de", "en"}));
    EXPECT_EQ(redundant->getPreferredLocales(), (std::vector<std::string>{"de", "en"}));
    ASSERT_EQ(code(app->setPreferredLocales_API(0, nullptr)), OpcUa_Good);
    EXPECT_EQ(session->getPreferredLocales().size(), 2u);  // a copy taken at construction
}

}  // namespace preferredlocales_test
