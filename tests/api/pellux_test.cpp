// Loading and unloading the library under the object interface, and its singleton cells.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "api/application.h"
#include "api/creator.h"
#include "api/pellux.h"
#include "api/pelluxstate.h"
#include "api/server/addressspaceroot.h"
#include "api/server/diagnostics.h"
#include "api/server/standins.h"
#include "api/trace.h"
#include "api/values/bytestring.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxInit.h"
#include "core/application/ApiObject.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "tests/api/pellux_fixture.h"

namespace pellux_test {

namespace {

using Velquin::PelluxState::applicationCell;
using Velquin::PelluxState::creator;

// Destructors of the counted classes append here, so the order of entries is the order of
// destruction. It outlives each test: a test that checks it must clear it first. Only string
// literals go in, so the stored pointers stay valid.
std::vector<const char*> g_destroyed;

class CountedApplication : public Velquin::Application {
public:
    explicit CountedApplication(void* handle) : Velquin::Application(handle) {}
    ~CountedApplication() override {
        // The Creator cell is read during destruction, so the entry tells whether the library
        // still had a Creator at that moment.
        g_destroyed.push_back(creator() != nullptr ? "application, Creator in force" : "application, no Creator");
    }
};

class CountedTrace : public Velquin::Trace {
public:
    explicit CountedTrace(void* handle) : Velquin::Trace(handle) {}
    ~CountedTrace() override { g_destroyed.push_back("trace"); }
};

// Hands out the counted classes, so a test can see through g_destroyed when the library lets its
// singletons go.
class AppCreator : public Velquin::Creator {
public:
    Velquin::Application* createApplication(void* handle) override {
        ++applications;
        return new CountedApplication(handle);
    }
    Velquin::Trace* createTrace(void* handle) override { return new CountedTrace(handle); }
    // Goes up once per createApplication call; a value of 1 after several instance() calls shows
    // that the later ones reused the object.
    int applications = 0;
};

// A core object of a chosen class code.
class CodedObject : public ApiObject {
public:
    // Lives on the test's stack: the reference taken here keeps a twin's release from deleting it.
    explicit CodedObject(unsigned int code) : m_code(code) { addRef(); }
    // The cast lets a test pick a class code by number without a core class for each one.
    tagEnumApiClassType getApiObjectType() const override { return static_cast<tagEnumApiClassType>(m_code); }

private:
    unsigned int m_code;
};

using PelluxTest = PelluxFixture::Loaded;

TEST(PelluxLoad, ABadQxInitIsAnsweredUnchangedAndLeavesTheInterfaceUnloaded) {
    // A core started already refuses a second start.
    ASSERT_EQ(QxInit(nullptr, nullptr, nullptr), 0u);
    // Taken before the load, so the check below can show that a refused load left the callback
    // table as it was.
    const QxCreateApiObjectFunction slot3 = s_QxCommonCallbacks.m_QxCreateApiObject;
    AppCreator mine;
    EXPECT_EQ(Velquin::loadPellux(&mine, nullptr, nullptr, nullptr), static_cast<unsigned int>(OpcUa_BadInvalidState));
    EXPECT_EQ(creator(), nullptr);
    EXPECT_EQ(Velquin::PelluxState::defaultCreator(), nullptr);
    EXPECT_EQ(applicationCell(), nullptr);
    EXPECT_EQ(Velquin::PelluxState::traceCell(), nullptr);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxCreateApiObject, slot3);
    EXPECT_EQ(Velquin::Application::instance().get(), nullptr);
    // Pairs with the test's own QxInit. The 0 also shows that the refused load did not stop the
    // core that was already running.
    EXPECT_EQ(QxExit(), 0u);
}

// Atomic, so the count holds even if allocations come from several threads.
std::atomic<int> g_allocations{0};
void* countingAllocate(unsigned long size) {
    ++g_allocations;
    return malloc(size);
}
// Not counted: growing a block leaves g_allocations alone. All three functions use the same C
// heap, as a block from one is passed to the others.
void* countingReallocate(void* block, unsigned long size) { return realloc(block, size); }
void countingFree(void* block) { free(block); }

TEST(PelluxLoad, TheApplicationsMemoryFunctionsServeTheLibrary) {
    g_allocations = 0;
    ASSERT_EQ(Velquin::loadPellux(nullptr, countingAllocate, countingReallocate, countingFree), 0u);
    // Loading allocates an amount the test does not fix, so later checks compare with this
    // baseline: one allocString call must give exactly afterLoad + 1.
    const int afterLoad = g_allocations.load();
    EXPECT_GT(afterLoad, 0);
    char* text = allocString("handed out");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(g_allocations.load(), afterLoad + 1);
    // Given back before the unload, while the library still works with the functions that
    // allocated it.
    QxFreeMemory(text);
    EXPECT_EQ(Velquin::unloadPellux(), 0u);
}

TEST(PelluxLoad, UnloadBeforeAnyLoadOnlyStopsTheCore) {
    // Starts the core directly, without loadPellux, so unloadPellux meets a running core but no
    // Creator and no cells.
    ASSERT_EQ(QxInit(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(Velquin::unloadPellux(), 0u);
    EXPECT_EQ(applicationCell(), nullptr);
    // The core is down: it starts again.
    ASSERT_EQ(QxInit(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(QxExit(), 0u);
}

TEST_F(PelluxTest, ANullCreatorInstallsTheDefaultAndRegisterCreatorSwitches) {
    EXPECT_EQ(Velquin::Application::instance().get(), nullptr) << "not loaded yet";
    load();
    ASSERT_NE(Velquin::PelluxState::defaultCreator(), nullptr);
    EXPECT_EQ(creator(), Velquin::PelluxState::defaultCreator());
    EXPECT_EQ(s_QxCommonCallbacks.m_QxCreateApiObject, &_QxCreateApiObject);
    EXPECT_EQ(s_QxCommonCallbacks.m_QxTraceLogMessage, &_QxTraceLogMessage);
    AppCreator mine;
    EXPECT_EQ(Velquin::registerCreator(&mine), 0u);
    EXPECT_EQ(creator(), &mine);
    // Null means the default Creator, not none. It also takes mine out of force before the test
    // body ends and destroys it; the fixture unloads only later, in TearDown.
    EXPECT_EQ(Velquin::registerCreator(nullptr), 0u);
    EXPECT_EQ(creator(), Velquin::PelluxState::defaultCreator());
}

TEST_F(PelluxTest, TheApplicationSingletonIsMadeOnceThroughTheCreatorAndHeldByItsCell) {
    AppCreator mine;
    load(&mine);
    Velquin::ObjectPointer<Velquin::Application> first = Velquin::Application::instance();
    Velquin::ObjectPointer<Velquin::Application> second = Velquin::Application::instance();
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(mine.applications, 1);
    EXPECT_EQ(first->getCoreHandle(), QxBApplicationGetHandle(false));
    // The cell's reference and the two pointers'.
    EXPECT_EQ(first->addRef(), 4);
    // Undoes the addRef above, which was made only to read the count: cell 1, first 1, second 1,
    // plus this one gives 4.
    first->release();
    // The held object again: no count changes.
    EXPECT_EQ(Velquin::registerApplication(first.get()), 0u);
    EXPECT_EQ(first->addRef(), 4);
    first->release();
    EXPECT_EQ(Velquin::Application::constInstance().get(), first.get());
}

TEST_F(PelluxTest, RegisterApplicationWithAnotherObjectReleasesTheFirst) {
    load();
    g_destroyed.clear();
    // This pointer's own reference keeps the first object alive when the second one takes over the
    // cell.
    Velquin::ObjectPointer<Velquin::Application> first = Velquin::Application::instance();
    ASSERT_NE(first.get(), nullptr);
    // A raw pointer that holds no reference. Once first is registered again the object is deleted,
    // so other must not be used after that.
    CountedApplication* other = new CountedApplication(nullptr);  // the constructor takes the cell
    EXPECT_EQ(applicationCell()->get(), other);
    EXPECT_EQ(Velquin::registerApplication(first.get()), 0u);
    // The cell held the only reference of the second object.
    ASSERT_EQ(g_destroyed.size(), 1u);
    EXPECT_EQ(Velquin::Application::instance().get(), first.get());
}

TEST_F(PelluxTest, UnloadReleasesTheSingletonsInOrderWhileTheCreatorIsStillInForce) {
    AppCreator mine;
    load(&mine);
    g_destroyed.clear();
    // Trace is made before the application, yet the checks below expect the application to go
    // first, so the release order does not follow creation. The pointers here are temporaries;
    // they drop their references at the end of each statement, which lets the unload destroy both
    // objects.
    ASSERT_NE(Velquin::Trace::instance().get(), nullptr);
    ASSERT_NE(Velquin::Application::instance().get(), nullptr);
    unload();
    ASSERT_EQ(g_destroyed.size(), 2u);
    EXPECT_STREQ(g_destroyed[0], "application, Creator in force");
    EXPECT_STREQ(g_destroyed[1], "trace");
    EXPECT_EQ(applicationCell(), nullptr);
    EXPECT_EQ(Velquin::Application::instance().get(), nullptr);
}

TEST_F(PelluxTest, AfterUnloadTheCoreFindsNoCreatorAndLoadingAgainStartsAfresh) {
    load();
    unload();
    // The default Creator is gone: asking for a twin must not reach it.
    EXPECT_EQ(creator(), nullptr);
    CodedObject trace(7);
    EXPECT_EQ(_QxCreateApiObject(&trace, nullptr, nullptr, nullptr), nullptr);
    // The fixture's flag is set again here, so TearDown unloads this second load.
    load();
    EXPECT_NE(creator(), nullptr);
    EXPECT_NE(Velquin::Application::instance().get(), nullptr);
}

TEST_F(PelluxTest, TheOtherSingletonsComeFromTheirCells) {
    load();
    Velquin::ObjectPointer<Velquin::Server::AddressSpaceRoot> root = Velquin::Server::AddressSpaceRoot::instance();
    ASSERT_NE(root.get(), nullptr);
    EXPECT_EQ(Velquin::Server::AddressSpaceRoot::instance().get(), root.get());
    EXPECT_EQ(Velquin::Server::AddressSpaceRoot::create(), 0);
    EXPECT_EQ(Velquin::Server::AddressSpaceRoot::destroy(), 0);
    // The first destroy succeeded although root still holds a reference; a second finds no
    // singleton and answers with a status. The cast makes the comparison unsigned, as the status
    // has its top bit set.
    EXPECT_EQ(static_cast<unsigned int>(Velquin::Server::AddressSpaceRoot::destroy()), 0x80AF0000u);
    root = nullptr;
    Velquin::ObjectPointer<Velquin::Server::Diagnostics> diagnostics = Velquin::Server::Diagnostics::instance();
    EXPECT_NE(diagnostics.get(), nullptr);
    EXPECT_EQ(Velquin::Server::Diagnostics::instance().get(), diagnostics.get());
}

TEST_F(PelluxTest, TheSeedReachesTheRandomNumberGeneratorOnlyWhileLoaded) {
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const Velquin::ByteString seed(sizeof(bytes), bytes);
    // Same seed, two answers: an error status before the load and 0 after it.
    EXPECT_EQ(Velquin::seedPrngState(seed), 0x80000000u);
    load();
    EXPECT_EQ(Velquin::seedPrngState(seed), 0u);
    Velquin::cleanupUserThreadState();
}

// A plain TEST without the fixture, so nothing is loaded here. The library's state is global to
// the process, so this relies on earlier tests having unloaded it.
TEST(PelluxLoad, TheRootSingletonAnswersNotLoaded) {
    EXPECT_EQ(static_cast<unsigned int>(Velquin::Server::AddressSpaceRoot::create()), 0x80AF0000u);
    EXPECT_EQ(static_cast<unsigned int>(Velquin::Server::AddressSpaceRoot::destroy()), 0x80AF0000u);
    EXPECT_EQ(Velquin::Server::Diagnostics::instance().get(), nullptr);
    EXPECT_EQ(Velquin::Trace::instance().get(), nullptr);
}

}  // namespace

}  // namespace pellux_test
