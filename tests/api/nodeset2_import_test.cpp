/* NodeSet2 imports through the object interface: the address space root's
 * importNodes with the application's callbacks, and two imports at once
 * (the root's and the model designer's). */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "ModelCompiler/ModelCompilerRoot.h"
#include "api/application.h"
#include "api/creator.h"
#include "api/server/addressspaceroot.h"
#include "api/server/nodeclasses.h"
#include "api/server/variable.h"
#include "api/values/applicationdescription.h"
#include "api/values/bytestring.h"
#include "api/values/datetime.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "api/values/stringtable.h"
#include "nodeset2/MCNodeSet2Import.h"
#include "nodeset2/importuadescriptions.h"
#include "tests/api/pellux_fixture.h"

namespace nodeset2_import_test {

using Velquin::NodeId;
using Velquin::ObjectPointer;
using namespace Velquin::Server;

std::string DataFile(const std::string& name) { return OSTRIK_TEST_SOURCE_DIR "/nodeset2/data/" + name; }

// What the application's import callbacks saw; s_onDuplicate runs inside the decision.
struct Heard {
    std::vector<std::string> duplicates;
    std::vector<std::string> errors;
    unsigned int answer = 13;
    std::function<void()> onDuplicate;
};
Heard g_heard;

class HookRoot : public AddressSpaceRoot {
public:
    explicit HookRoot(void* handle) : AddressSpaceRoot(handle) {}
    void onImportNodesError(const std::string& fileName, int line, tagEnumTraceLevel, tagEnumModelDesignerStatus status,
                            const std::string& message) override {
        g_heard.errors.push_back(fileName + ":" + std::to_string(line) + ":" + std::to_string(status) + ":" + message);
    }
    unsigned int onImportDuplicateNode(ObjectPointer<BaseNode> existing,
                                       const NodeSet2Import::ImportUANodeDescription* description,
                                       const Velquin::ByteString&) override {
        std::string seen = existing.get() != nullptr ? NodeId(existing->getNodeId()).toString() : "none";
        if (description != nullptr) seen += " as " + NodeId(description->getNodeId()).toString();
        g_heard.duplicates.push_back(seen);
        if (g_heard.onDuplicate) g_heard.onDuplicate();
        return g_heard.answer;
    }
};

class HookCreator : public Velquin::Creator {
public:
    AddressSpaceRoot* createServerAddressSpaceRoot(void* handle) override { return new HookRoot(handle); }
};

class RootImport : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        g_heard = Heard();
        load(&m_creator);
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:import");
        ASSERT_EQ(static_cast<unsigned int>(m_app->initialize()), 0u);
        m_root = AddressSpaceRoot::instance();
        ASSERT_NE(m_root.get(), nullptr);
    }
    void TearDown() override {
        if (m_root.get() != nullptr) (void)m_root->disableModeling();
        g_heard = Heard();
        m_root = ObjectPointer<AddressSpaceRoot>();
        m_app = ObjectPointer<Velquin::Application>();
        PelluxFixture::Loaded::TearDown();
    }
    unsigned short index(const std::string& uri) {
        ObjectPointer<Velquin::StringTable> table = m_root->getNamespaces();
        for (unsigned int i = 0; table.get() != nullptr && i < table->getSize(); ++i) {
            std::string entry;
            (void)table->getEntry(static_cast<int>(i), entry);
            if (entry == uri) return static_cast<unsigned short>(i);
        }
        return 0;
    }
    bool exists(unsigned short ns, unsigned int id) {
        const NodeId nodeId(ns, id);
        return m_root->getNode(&nodeId).get() != nullptr;
    }
    ObjectPointer<BaseNode> objects() {
        const NodeId id(0, 85u);
        return m_root->getNode(&id);
    }

    // A fresh server: the library unloaded and loaded again, the application initialised anew.
    void restart() {
        if (m_root.get() != nullptr) (void)m_root->disableModeling();
        m_root = ObjectPointer<AddressSpaceRoot>();
        m_app = ObjectPointer<Velquin::Application>();
        unload();
        SetUp();
    }

    HookCreator m_creator;
    ObjectPointer<Velquin::Application> m_app;
    ObjectPointer<AddressSpaceRoot> m_root;
};

/* The root's import hands the file's header back; a second import of the
 * same file meets its first node as an existing one, which the library's
 * default refuses (13) with the address space as before. The application
 * sees the existing node and the file's node in the server's namespace. */
TEST_F(RootImport, AFileAndItsDuplicate) {
    std::vector<Velquin::ByteString> extensions;
    std::string version;
    Velquin::DateTime lastModified;
    ASSERT_EQ(m_root->importNodes(DataFile("driver_small.xml"), ApiObjectCreation_AllExceptDefaultNodes, extensions,
                                  version, lastModified),
              0u);
    EXPECT_EQ(extensions.size(), 1u);
    EXPECT_EQ(version, "2.5");
    EXPECT_FALSE(lastModified.isNull());
    const unsigned short ns = index("urn:ostrik:test:driver");
    ASSERT_NE(ns, 0u);
    EXPECT_TRUE(exists(ns, 1));
    EXPECT_TRUE(exists(ns, 2));
    const NodeId speedId(ns, 2u);
    EXPECT_NE(m_root->getVariable(&speedId).get(), nullptr) << "a public object for a node outside namespace 0";

    EXPECT_EQ(m_root->importNodes(DataFile("driver_small.xml")), 13u);
    const std::string pump = NodeId(ns, 1u).toString();
    EXPECT_EQ(g_heard.duplicates, std::vector<std::string>{pump + " as " + pump});
    EXPECT_TRUE(exists(ns, 1));
    EXPECT_EQ(index("urn:ostrik:test:driver"), ns) << "not added twice";
    EXPECT_FALSE(g_heard.errors.empty()) << "the refusal is reported";
}

/* Two imports at once, the root's and the model designer's: the second
 * waits for the first (the import lock) instead of failing its set-up or
 * ending the first one's error report under it. The first import's
 * application callback waits until the second one is under way. */
TEST_F(RootImport, TwoImportsAtOnceRunOneAfterTheOther) {
    ASSERT_EQ(m_root->importNodes(DataFile("driver_small.xml")), 0u);
    ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
    ObjectPointer<Velquin::Server::ModelDesigner::ModelDesignerRoot> md =
        Velquin::Server::ModelDesigner::modelDesignerRootInstance();
    ASSERT_NE(md.get(), nullptr);
    std::mutex lock;
    std::condition_variable changed;
    bool inCallback = false, secondStarted = false;
    std::atomic<bool> secondDone{false};
    bool secondDoneDuringCallback = false;
    g_heard.answer = 0;  // keep the existing nodes
    g_heard.onDuplicate = [&] {
        std::unique_lock<std::mutex> guard(lock);
        if (inCallback) return;
        inCallback = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(30), [&] { return secondStarted; });
        guard.unlock();
        // Give the second import time to reach the point where it would have disturbed this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        secondDoneDuringCallback = secondDone.load();
    };
    unsigned int first = 99, second = 99;
    std::thread a([&] { first = m_root->importNodes(DataFile("driver_small.xml")); });
    std::thread b([&] {
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return inCallback; });
            secondStarted = true;
            changed.notify_all();
        }
        std::vector<Velquin::ByteString> extensions;
        std::string version;
        Velquin::DateTime lastModified;
        md->setImportDuplicateNodesHandling(0);
        md->clearImportErrors();
        second = md->importNodes(DataFile("driver_second.xml"), ApiObjectCreation_AllExceptDefaultNodes, extensions,
                                 version, lastModified);
        secondDone = true;
    });
    a.join();
    b.join();
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u) << "the second import waited instead of failing its set-up";
    EXPECT_FALSE(secondDoneDuringCallback);
    EXPECT_EQ(g_heard.duplicates.size(), 2u) << "the first import kept its callbacks to its end";
    const unsigned short ns = index("urn:ostrik:test:second");
    ASSERT_NE(ns, 0u);
    EXPECT_TRUE(exists(ns, 1));
    EXPECT_TRUE(exists(ns, 2));
    EXPECT_TRUE(md->getImportErrors().empty());
}

// An import started from inside an import's callback on the same thread is refused, not deadlocked.
TEST_F(RootImport, AnImportInsideAnImportCallbackIsRefused) {
    ASSERT_EQ(m_root->importNodes(DataFile("driver_small.xml")), 0u);
    unsigned int inner = 99;
    g_heard.onDuplicate = [&] {
        if (inner == 99) inner = m_root->importNodes(DataFile("driver_second.xml"));
    };
    EXPECT_EQ(m_root->importNodes(DataFile("driver_small.xml")), 13u);
    EXPECT_EQ(inner, 5u);
    EXPECT_EQ(index("urn:ostrik:test:second"), 0u);
}

/* The flat load called on its own also takes its turn: started on another
 * thread while an import's callback runs, it has not begun when the callback
 * ends, and both files come in; called from inside the callback on the same
 * thread it is refused (5) with its outputs untouched and nothing added. */
TEST_F(RootImport, TheFlatLoadWaitsItsTurnAndIsRefusedInsideACallback) {
    ASSERT_EQ(m_root->importNodes(DataFile("driver_small.xml")), 0u);
    std::mutex lock;
    std::condition_variable changed;
    bool inCallback = false;
    std::atomic<bool> flatDone{false};
    bool flatDoneDuringCallback = true;
    unsigned int nested = 99;
    unsigned int nestedCount = 77;
    g_heard.answer = 0;  // keep the existing nodes
    g_heard.onDuplicate = [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (inCallback) return;
            inCallback = true;
            changed.notify_all();
        }
        nested = MCNodeSet2ImportLoadNodeSetXmlFile(DataFile("driver_second.xml").c_str(), ApiObjectCreation_None,
                                                    nullptr, &nestedCount, nullptr, nullptr, nullptr, nullptr);
        // Give the other thread's load time to reach the point where it would have begun.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        flatDoneDuringCallback = flatDone.load();
    };
    unsigned int first = 99, flat = 99;
    std::thread a([&] { first = m_root->importNodes(DataFile("driver_small.xml")); });
    std::thread b([&] {
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return inCallback; });
        }
        flat = MCNodeSet2ImportLoadNodeSetXmlFile(DataFile("driver_second.xml").c_str(), ApiObjectCreation_None,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        flatDone = true;
    });
    a.join();
    b.join();
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(nested, 5u);
    EXPECT_EQ(nestedCount, 77u) << "a refused load touches no output";
    EXPECT_FALSE(flatDoneDuringCallback) << "the flat load waited for the running import";
    EXPECT_EQ(flat, 0u);
    const unsigned short ns = index("urn:ostrik:test:second");
    ASSERT_NE(ns, 0u);
    EXPECT_TRUE(exists(ns, 1));
    EXPECT_TRUE(exists(ns, 2));
}

/* A latch: count-down once, waited for with a generous bound. */
class Latch {
public:
    void open() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(60), [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

int g_otherHeard = 0;
void OtherListener(tagEnumTraceLevel, unsigned int, tagEnumModelDesignerStatus, const char*, const MCErrorContext*) {
    ++g_otherHeard;
}

/* The application's duplicate-node callback blocks (waits on a latch). While
 * it waits: another thread reads and browses the server, another thread uses
 * the process-wide error report for itself (start, a callback, a report,
 * end) without reaching the import's callbacks or ending the import's
 * report, and a second import waits for its turn. After the latch the first
 * import ends with its own callbacks, then the second runs. */
TEST_F(RootImport, AWaitingImportCallbackStallsNoServerWorkAndTheNextImportWaits) {
    ASSERT_EQ(m_root->importNodes(DataFile("driver_small.xml")), 0u);
    const unsigned short ns = index("urn:ostrik:test:driver");
    ASSERT_NE(ns, 0u);
    Latch inCallback, release, secondStarting;
    std::atomic<bool> secondDone{false};
    std::atomic<int> calls{0};
    g_heard.answer = 0;  // keep the existing nodes
    g_heard.onDuplicate = [&] {
        if (calls++ != 0) return;
        inCallback.open();
        EXPECT_TRUE(release.wait());
    };
    unsigned int first = 99, second = 99;
    std::thread a([&] { first = m_root->importNodes(DataFile("driver_small.xml")); });
    ASSERT_TRUE(inCallback.wait());

    std::thread b([&] {
        secondStarting.open();
        second = m_root->importNodes(DataFile("driver_second.xml"));
        secondDone = true;
    });
    std::thread reader([&] {
        const NodeId pumpId(ns, 1u), speedId(ns, 2u), organizes(0, 35u);
        ObjectPointer<BaseNode> pump = m_root->getNode(&pumpId);
        EXPECT_NE(pump.get(), nullptr);
        ObjectPointer<Variable> speed = m_root->getVariable(&speedId);
        ASSERT_NE(speed.get(), nullptr);
        EXPECT_NE(speed->getDataValue(), nullptr);
        const Velquin::QualifiedName pumpName("Pump", ns);
        EXPECT_EQ(objects()->findNodes(static_cast<tagEnumBrowseDirection>(0), &organizes, false, &pumpName).size(), 1u);
    });
    std::thread other([&] {
        g_otherHeard = 0;
        EXPECT_EQ(MCErrorReportInitialize(), ModelDesignerStatus_Good) << "the import's report is not this one";
        EXPECT_EQ(MCErrorReportRegisterErrorCallback(OtherListener), ModelDesignerStatus_Good);
        EXPECT_EQ(MCErrorReportReportXMLError(static_cast<tagEnumTraceLevel>(8), 4096, ModelDesignerStatus_BadParserError,
                                              "elsewhere", "other.xml", 3),
                  ModelDesignerStatus_Good);
        EXPECT_EQ(MCErrorReportUnregisterErrorCallback(OtherListener), ModelDesignerStatus_Good);
        EXPECT_EQ(MCErrorReportUninitialize(), ModelDesignerStatus_Good);
    });
    reader.join();
    other.join();
    EXPECT_EQ(g_otherHeard, 1);
    EXPECT_TRUE(g_heard.errors.empty()) << "the other thread's report did not reach the import's callbacks";
    ASSERT_TRUE(secondStarting.wait());
    // Time for the second import to pass the gate if it could; it must not finish meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(secondDone.load()) << "the second import waits for the first";
    release.open();
    a.join();
    b.join();
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(calls.load(), 2) << "the first import kept its duplicate-node callback to its end";
    EXPECT_NE(index("urn:ostrik:test:second"), 0u);
}

/* No mutex is held while the application's import callback runs: the
 * callback takes a lock of the application's, and later another thread
 * imports while holding that same lock. Were the import's callback run under
 * a lock of the import, the two orders would be a lock-order inversion
 * (ThreadSanitizer reports it); with the slot taken and given back under a
 * leaf mutex there is none. The two imports do not overlap. */
TEST_F(RootImport, AnImportCallbackRunsUnderNoLockOfTheImport) {
    ASSERT_EQ(m_root->importNodes(DataFile("driver_small.xml")), 0u);
    std::mutex applicationLock;
    bool taken = false;
    g_heard.answer = 0;
    g_heard.onDuplicate = [&] {
        if (taken) return;
        std::lock_guard<std::mutex> guard(applicationLock);
        taken = true;
    };
    unsigned int first = 99, second = 99;
    std::thread a([&] { first = m_root->importNodes(DataFile("driver_small.xml")); });
    a.join();
    std::thread b([&] {
        std::lock_guard<std::mutex> guard(applicationLock);
        second = m_root->importNodes(DataFile("driver_second.xml"));
    });
    b.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
}

std::string Shell(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    return status == 0 ? output : "failed: " + command + "\n" + output;
}

/* The companion model's round trip: imported, exported, imported into a
 * fresh server and exported again gives the same document (canonical XML),
 * valid against the UANodeSet schema. */
TEST_F(RootImport, TheCompanionModelsRoundTrip) {
    if (Shell("command -v xmllint").empty()) GTEST_SKIP() << "xmllint is not installed";
    const std::string companion = OSTRIK_TEST_SOURCE_DIR "/nodeset2/data/companion/";
    const std::string schema = OSTRIK_TEST_SOURCE_DIR "/../data/opcua-1.03/UANodeSet.xsd";
    char pattern[] = "/tmp/ostrik_import_roundtrip_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::vector<std::string> uris = {"urn:ostrik:test:companion:base", "urn:ostrik:test:companion:plant"};
    ASSERT_EQ(m_root->importNodes(companion + "base.xml"), 0u);
    ASSERT_EQ(m_root->importNodes(companion + "plant.xml"), 0u);
    ASSERT_EQ(m_root->exportNodes(uris, dir + "/first.xml"), 0u);
    restart();
    ASSERT_EQ(m_root->importNodes(dir + "/first.xml"), 0u) << g_heard.errors.size();
    ASSERT_EQ(m_root->exportNodes(uris, dir + "/second.xml"), 0u);
    const std::string first = Shell("xmllint --c14n '" + dir + "/first.xml'");
    const std::string second = Shell("xmllint --c14n '" + dir + "/second.xml'");
    EXPECT_NE(first.find("Pump2"), std::string::npos) << first.substr(0, 2000);
    EXPECT_NE(first.find("<Name>Rate</Name>"), std::string::npos) << "the InputArguments ExtensionObject";
    EXPECT_EQ(first, second);
    for (const char* name : {"/first.xml", "/second.xml"})
        EXPECT_EQ(Shell("xmllint --noout --schema '" + schema + "' '" + dir + name + "' 2>&1").find("failed"),
                  std::string::npos)
            << name;
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace nodeset2_import_test
