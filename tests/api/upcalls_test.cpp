/*
 * Checks the flat functions through which the core calls out to application code: trace messages
 * and node version increments. Trace lines collect in the shared g_calls, so a test clears it
 * before calling. For node versions an installed creator supplies the root's twin, which records
 * the node lists it is handed; the core objects keep the link to their twins between calls. The
 * creator and the links have to be removed before the creator goes out of scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/upcalls.h"
#include "api/velquinserver.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "qx_statics.h"

#include <memory>

namespace upcalls_test {

namespace {

std::vector<std::string> g_calls;

// Joins the six arguments with bars, so one string comparison checks their order and shows empty
// texts as gaps.
void applicationTrace(const std::string& time, const std::string& level, unsigned int threadId,
                      const std::string& group, const std::string& source, const std::string& message) {
    g_calls.push_back(time + "|" + level + "|" + std::to_string(threadId) + "|" + group + "|" + source + "|" +
                      message);
}

}  // namespace

TEST(TraceUpcall, CallsTheApplicationWithTheTextsInOrder) {
    g_calls.clear();
    _QxTraceLogMessage(applicationTrace, "2024.01.02 03:04:05.006", "Info   ", 4294967295u, "User2", "src(3)",
                       "hello");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "2024.01.02 03:04:05.006|Info   |4294967295|User2|src(3)|hello");
}

TEST(TraceUpcall, NullCallbackDoesNothingAndNullTextsAreEmpty) {
    g_calls.clear();
    _QxTraceLogMessage(nullptr, "t", "l", 1, "g", "s", "m");
    EXPECT_TRUE(g_calls.empty());
    _QxTraceLogMessage(applicationTrace, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "||0|||");
}

// ---------------------------------------------------------------- node version up-call

namespace {

class VersionRoot : public Velquin::Server::AddressSpaceRoot {
public:
    explicit VersionRoot(void* core) : Velquin::Server::AddressSpaceRoot(core) {}
    void onIncrementNodeVersion(const std::vector<Velquin::Server::BaseNode*>& nodes) override { m_calls.push_back(nodes); }
    std::vector<std::vector<Velquin::Server::BaseNode*>> m_calls;
};

class VersionCreator : public Velquin::Creator {
public:
    Velquin::Server::AddressSpaceRoot* createAddressSpaceRoot(void* core) override {
        // The creator owns the root it returns and a second request would delete the first, so the
        // pointer given to the core is valid as long as m_root keeps it.
        m_root.reset(new VersionRoot(core));
        return m_root.get();
    }
    std::unique_ptr<VersionRoot> m_root;
};

}  // namespace

TEST(NodeVersionUpcall, TwinsAreMadeOnDemandAndANullNodeStaysNull) {
    ASSERT_EQ(static_cast<unsigned int>(Statics::init()), 0u);
    {
        // The inner block releases the core objects before the statics go down.
        KwCmnPointer<QxServerAddressSpaceRoot> root(new QxServerAddressSpaceRoot());
        KwCmnPointer<QxServerBaseNode> node(new QxServerBaseNode(1u));
        void* nodes[2] = {node.get(), nullptr};
        // Without a creator nothing has a twin and nothing is called.
        _QxSAddressSpaceRootOnIncrementNodeVersion(root.get(), 2, nodes);
        EXPECT_EQ(root->getApiObject(), nullptr);

        VersionCreator creator;
        Velquin::Creator::install(&creator);
        _QxSAddressSpaceRootOnIncrementNodeVersion(root.get(), 2, nodes);
        _QxSAddressSpaceRootOnIncrementNodeVersion(root.get(), 2, nodes);
        ASSERT_NE(creator.m_root, nullptr);
        ASSERT_EQ(creator.m_root->m_calls.size(), 2u);
        const auto& first = creator.m_root->m_calls[0];
        ASSERT_EQ(first.size(), 2u);
        ASSERT_NE(first[0], nullptr);
        EXPECT_EQ(first[0]->getCoreHandle(), node.get());
        EXPECT_EQ(first[1], nullptr);
        // The second call finds the twin made by the first.
        EXPECT_EQ(creator.m_root->m_calls[1][0], first[0]);
        // The creator is destroyed before root and node, being declared later. Uninstalling it and
        // nulling both links first keeps the core from reaching a deleted twin.
        Velquin::Creator::install(nullptr);
        root->setApiObject(nullptr);
        node->setApiObject(nullptr);
    }
    Statics::uninit();
}

}  // namespace upcalls_test
