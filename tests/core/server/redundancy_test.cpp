/* The Server object's ServerRedundancy against the standard namespace-0
 * model that the root's initialisation builds: every mode, refusals, a
 * missing Server object, items that follow replaced properties, and the
 * update that the application's start makes. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxservervariable.h"
#include "core/types/structhelpers.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace redundancy_test {

namespace {

NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

// The cast lets a test pass a number outside the accepted modes, such as 5, as well as the modes 0
// to 4.
tagEnumRedundancySupport Mode(unsigned int mode) { return static_cast<tagEnumRedundancySupport>(mode); }

// An application whose start can be stood in for: the started flag and the update the start makes.
class ServerApplication : public QxApplication {
public:
    using QxApplication::setStarted;
};

// Each test gets a freshly initialised address space with its own application, and works on the
// Server object held in m_server. Tests call the root or the application and then compare
// snapshots taken with look().
class Redundancy : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        m_app = new ServerApplication();
        // The application instance and its URI are in place before the root is initialised, so the
        // model is built with an application to refer to.
        QxApplication::m_instance = m_app.get();
        StructHelpers::CopyString(m_app->getDescriptionHandle_API()->m_applicationUri, "urn:test:redundancy");
        m_root = QxServerAddressSpaceRoot::instance();
        ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
        // The cast yields null both when 2253 is missing and when it is of another class, so the
        // assertion below covers both.
        m_server = dynamic_cast<QxServerObject*>(find(0, 2253).get());
        ASSERT_FALSE(m_server.isNull());
    }
    void TearDown() override {
        // The counted pointers into the address space are dropped before the root is destroyed,
        // and the application goes only after the root. Statics come last, mirroring SetUp.
        m_server = nullptr;
        m_root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        Statics::uninit();
    }
    KwCmnPointer<QxServerBaseNode> find(unsigned short ns, unsigned int number) {
        const NodeIdStruct id = Id(ns, number);
        return m_root->getNodeInternal(&id);
    }

    // What the Server object shows of redundancy.
    struct Seen {
        // The defaults describe an absent node. A support of -1 cannot be confused with mode 0,
        // which is a real value.
        bool present = false;
        unsigned int type = 0;
        std::string browseName;
        // Kept only to compare identity between snapshots. It holds no reference, so it must not
        // be dereferenced once the configuration has changed again.
        QxServerBaseNode* node = nullptr;
        int support = -1;
        bool hasUris = false;
        std::vector<std::string> uris;
    };
    // Each node is looked up twice, by browse path from its parent and by its fixed id in the
    // index, and both must agree. That catches a node that was unlinked but left in the index, or
    // the reverse. When the node is absent both lookups must give null.
    Seen look() {
        Seen seen;
        QualifiedNameStruct name("ServerRedundancy", 0);
        QxServerBaseNode* redundancy = m_server->simpleTranslateBrowsePath(&name);
        KwCmnPointer<QxServerBaseNode> indexed = find(0, 2296);
        EXPECT_EQ(redundancy, indexed.get());
        if (redundancy == nullptr) return seen;
        seen.present = true;
        seen.node = redundancy;
        seen.browseName = redundancy->getBrowseName().m_name;
        if (redundancy->getTypeAddress() != nullptr) seen.type = redundancy->getTypeAddress()->getNumeric();
        QualifiedNameStruct supportName("RedundancySupport", 0);
        QxServerBaseNode* support = redundancy->simpleTranslateBrowsePath(&supportName);
        EXPECT_EQ(support, find(0, 3709).get());
        if (support != nullptr) {
            const DataValueStruct value = dynamic_cast<QxServerVariable*>(support)->getDataValue();
            seen.support = value.m_value.getInt32();
            EXPECT_FALSE(value.m_sourceTimestamp.isNull());
            // One write stamps both times with the same value.
            EXPECT_EQ(value.m_sourceTimestamp.getValue(), value.m_serverTimestamp.getValue());
        }
        QualifiedNameStruct urisName("ServerUriArray", 0);
        QxServerBaseNode* uris = redundancy->simpleTranslateBrowsePath(&urisName);
        EXPECT_EQ(uris, find(0, 11314).get());
        if (uris != nullptr) {
            seen.hasUris = true;
            const DataValueStruct value = dynamic_cast<QxServerVariable*>(uris)->getDataValue();
            // 12 is the built-in type number of String; the elements are read as C strings on that
            // ground.
            EXPECT_EQ(value.m_value.getDataType(), 12u);
            const char* const* texts = static_cast<const char* const*>(value.m_value.getElements());
            for (int i = 0; i < value.m_value.getArrayLength(); ++i)
                seen.uris.push_back(texts[i] != nullptr ? texts[i] : "(null)");
        }
        return seen;
    }

    // Declared first, so it is constructed before the pointers below and destroyed after them.
    StackTest::StackUp m_stack;  // structure values of the model are encoded through the stack's memory
    KwCmnPointer<ServerApplication> m_app;
    KwCmnPointer<QxServerAddressSpaceRoot> m_root;
    KwCmnPointer<QxServerObject> m_server;
};

// Walks one Server object through the modes in sequence, so each step also tests the change from
// the previous one. Modes 1 to 3 share type 2039 with a ServerUriArray, while 0 uses 2034 and 4
// uses 2036, both without the array.
TEST_F(Redundancy, EachModeShapesTheServerObject) {
    LogCapture log;
    EXPECT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(5), 0, nullptr)), OpcUa_BadInvalidArgument);
    ASSERT_FALSE(log.records().empty());
    EXPECT_EQ(log.records().back().message,
              "Error while updating server redundancy configuration: The provided redundancy mode is not supported");
    // The refused mode must not leave a half-built ServerRedundancy behind; the freshly built
    // model has none.
    EXPECT_FALSE(look().present);

    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(0), 0, nullptr)), OpcUa_Good);
    Seen none = look();
    ASSERT_TRUE(none.present);
    EXPECT_EQ(none.type, 2034u);
    EXPECT_EQ(none.browseName, "ServerRedundancy");
    EXPECT_EQ(none.support, 0);
    EXPECT_FALSE(none.hasUris);
    // Setting the same mode again keeps the node and writes the value once more, so the counter
    // rises by exactly one. A rebuilt variable would not carry on from the old count.
    const unsigned long long writes = dynamic_cast<QxServerVariable*>(find(0, 3709).get())->getWriteCount();
    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(0), 0, nullptr)), OpcUa_Good);
    EXPECT_EQ(look().node, none.node);
    EXPECT_EQ(dynamic_cast<QxServerVariable*>(find(0, 3709).get())->getWriteCount(), writes + 1);

    const char* two[] = {"urn:a", "urn:b"};
    // Going from 0 to 2 changes the type from 2034 to 2039, which brings in the array.
    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(2), 2, two)), OpcUa_Good);
    Seen warm = look();
    EXPECT_EQ(warm.type, 2039u);
    EXPECT_EQ(warm.support, 2);
    EXPECT_EQ(warm.uris, (std::vector<std::string>{"urn:a", "urn:b"}));

    const char* one[] = {"urn:c"};
    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(3), 1, one)), OpcUa_Good);
    Seen hot = look();
    // Modes 2 and 3 have the same type, so the node is reused and the array shrinks from two URIs
    // to one in place.
    EXPECT_EQ(hot.node, warm.node);
    EXPECT_EQ(hot.support, 3);
    EXPECT_EQ(hot.uris, std::vector<std::string>{"urn:c"});

    // A URI is passed here too, but type 2036 has no ServerUriArray, so it is not shown and 11314
    // must vanish from the index.
    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(4), 1, one)), OpcUa_Good);
    Seen transparent = look();
    EXPECT_EQ(transparent.type, 2036u);
    EXPECT_EQ(transparent.support, 4);
    EXPECT_FALSE(transparent.hasUris);
    EXPECT_TRUE(find(0, 11314).isNull());

    // A count without URIs changes nothing; a missing URI is a null String.
    EXPECT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(1), 2, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(look().node, transparent.node);
    EXPECT_EQ(look().support, 4);
    const char* holey[] = {"urn:a", nullptr};
    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(1), 2, holey)), OpcUa_Good);
    EXPECT_EQ(look().uris, (std::vector<std::string>{"urn:a", "(null)"}));
}

// Nodes that do not fit are placed under id 2296 by hand. They are never linked to the Server
// object here, yet they are refused, so the check finds them by id.
TEST_F(Redundancy, UnexpectedNodesAndAMissingServerAreRefused) {
    LogCapture log;
    auto lastLog = [&log]() { return log.records().empty() ? std::string() : log.records().back().message; };

    KwCmnPointer<QxServerObject> odd(new QxServerObject());
    odd->m_nodeId.setNumeric_API(0, 2296);
    NodeIdStruct serverType = Id(0, 2004);
    ASSERT_EQ(code(odd->init_API(&serverType)), OpcUa_Good);
    EXPECT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(0), 0, nullptr)), OpcUa_BadInternalError);
    EXPECT_EQ(lastLog(), "Error while updating server redundancy configuration: ServerRedundancy has unexpected type");
    // The refusal leaves the foreign node where it was instead of replacing it.
    EXPECT_EQ(find(0, 2296).get(), odd.get());
    // Frees id 2296 for the variable that takes it next.
    ASSERT_EQ(code(odd->remove_API(false)), OpcUa_Good);

    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    variable->m_nodeId.setNumeric_API(0, 2296);
    ASSERT_EQ(code(m_root->addNode(variable.get())), OpcUa_Good);
    EXPECT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(0), 0, nullptr)), OpcUa_BadInternalError);
    EXPECT_EQ(lastLog(),
              "Error while updating server redundancy configuration: ServerRedundancy has unexpected node class");
    ASSERT_EQ(code(variable->remove_API(false)), OpcUa_Good);

    ASSERT_EQ(code(m_server->remove_API(true)), OpcUa_Good);
    // A count of 0 with no array is a valid argument for each of these modes, so the missing
    // Server object is what gets reported.
    for (unsigned int mode = 0; mode <= 4; ++mode) {
        EXPECT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(mode), 0, nullptr)), OpcUa_BadInternalError);
        EXPECT_EQ(lastLog(), "Error while updating server redundancy configuration: Could net retrieve Server node");
    }
}

// Going from mode 2 to 0 changes the type and so replaces the node under id 3709. An item attached
// to the old node must end up on the new one.
TEST_F(Redundancy, ItemsOnTheReplacedPropertiesFollowToTheNewOnes) {
    const char* two[] = {"urn:a", "urn:b"};
    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(2), 2, two)), OpcUa_Good);
    // The address space's own kind of item: complete without a subscription taking it in.
    KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem(
        static_cast<tagEnumAttributeId>(13), static_cast<tagEnumMonitoringMode>(QxServerMonitoredItem::cModeReporting),
        0, 0));
    // The id stays the same across the replacement while the node does not, so the item carries
    // both.
    item->m_nodeIdToMonitor.set(Id(0, 3709));
    ASSERT_EQ(code(item->attachToNode(find(0, 3709).get())), OpcUa_Good);
    ASSERT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    EXPECT_EQ(item->getLatestValue().m_value.getInt32(), 2);

    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(0), 0, nullptr)), OpcUa_Good);
    ASSERT_NE(item->getNode(), nullptr);
    EXPECT_EQ(item->getNode(), find(0, 3709).get());
    EXPECT_FALSE(m_root->hasDanglingMonitoredItems(Id(0, 3709)));
    // Following the node is not enough: the pending values are provided again before the latest
    // value is checked, which then goes from 2 to 0.
    ASSERT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    EXPECT_EQ(item->getLatestValue().m_value.getInt32(), 0);
}

// Takes the path through the application: settings made before the start are only stored, and
// those made afterwards reach the Server object at once.
TEST_F(Redundancy, TheApplicationsStartShapesTheStandardServerObject) {
    LogCapture log;
    ApplicationDescriptionStruct a;
    StructHelpers::CopyString(a.m_applicationUri, "urn:a");
    const ApplicationDescriptionStruct* one[] = {&a};
    ASSERT_EQ(code(m_app->setRedundancyMode_API(Mode(1))), OpcUa_Good);
    ASSERT_EQ(code(m_app->setRedundantServerArray_API(1, one)), OpcUa_Good);
    EXPECT_FALSE(look().present) << "nothing is written before the start";

    m_app->setStarted(true);
    ASSERT_EQ(code(m_app->updateRedundancyConfiguration()), OpcUa_Good);  // what the start does
    Seen cold = look();
    EXPECT_EQ(cold.type, 2039u);
    EXPECT_EQ(cold.support, 1);
    EXPECT_EQ(cold.uris, std::vector<std::string>{"urn:a"});
    // No explicit update follows this call; on a started application the setter itself reshapes
    // the object from 2039 to 2034.
    ASSERT_EQ(code(m_app->setRedundancyMode_API(Mode(0))), OpcUa_Good);
    EXPECT_EQ(look().type, 2034u);
    EXPECT_EQ(look().support, 0);
    // Nothing of redundancy failed (a started application without an API layer logs its missing up-calls).
    for (const CapturedRecord& r : log.records()) {
        // The shortened word matches both "redundancy" and "redundant", whatever the rest of the
        // message says.
        EXPECT_EQ(r.message.find("redundan"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("Server node"), std::string::npos) << r.message;
    }
    m_app->setStarted(false);
}

}  // namespace

}  // namespace redundancy_test
