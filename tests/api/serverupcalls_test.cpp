// The server callback table and the transaction up-calls.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "api/creator.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/server/standins.h"
#include "api/server/transactions.h"
#include "api/serverupcalls.h"
#include "api/values/nodeid.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxCallbackTables.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverobject.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "tests/api/pellux_fixture.h"

namespace serverupcalls_test {

namespace {

// Calls the server up-call functions directly and checks what arrives in the application's C++
// classes. A CodedObject or a real Qx server object plays the core side, and a registered Creator
// supplies its twin when the up-call needs one. The twin's override leaves its findings in
// file-level globals or in static vectors, because the twin itself is gone once the call returns.
// Those records outlive a test, so a test that checks one resets it before the up-call.
class CodedObject : public ApiObject {
public:
    // Lives on the test's stack: the reference taken here keeps a twin's release from deleting it.
    explicit CodedObject(unsigned int code) : m_code(code) { addRef(); }
    // The number is cast unchecked, so one class can pose as different API classes: the read
    // up-call accepts 30, while 31 serves as the wrong class.
    tagEnumApiClassType getApiObjectType() const override { return static_cast<tagEnumApiClassType>(m_code); }

private:
    unsigned int m_code;
};

int g_handled = 0;
int g_underLock = 0;  // application code reached with a process-wide lock held

// Counts instead of asserting, so the test can check the total after the up-call returns. Only
// locks owned by the calling thread are noticed, a lock that doesn't exist yet counts as not held,
// and holding both adds one, not two.
void noteLocks() {
    if ((s_LifeTimeSemaphore != nullptr && s_LifeTimeSemaphore->isOwnedByCurrentThread()) ||
        (s_structAccessSync != nullptr && s_structAccessSync->isOwnedByCurrentThread()))
        ++g_underLock;
}
unsigned int g_answer = 0;
bool g_throw = false;

class MyRead : public Velquin::Server::ReadTransaction {
public:
    explicit MyRead(void* handle) : Velquin::Server::ReadTransaction(handle) {}
    tagEnumStatusCode handleRequests() override {
        ++g_handled;
        noteLocks();
        // Thrown only after the call has been counted, so g_handled still shows that the override
        // was reached.
        if (g_throw) throw std::runtime_error("application fault");
        return static_cast<tagEnumStatusCode>(g_answer);
    }
};

class ReadCreator : public Velquin::Creator {
public:
    Velquin::Server::ReadTransaction* createServerReadTransaction(void* handle) override {
        ++made;
        noteLocks();
        // Handed over as a raw pointer that no test deletes; the twin goes away when the up-call
        // releases it.
        return new MyRead(handle);
    }
    int made = 0;
};

class NullCreator : public Velquin::Creator {
public:
    Velquin::Server::ReadTransaction* createServerReadTransaction(void*) override { return nullptr; }
};

using ServerUpcallsTest = PelluxFixture::Loaded;

TEST_F(ServerUpcallsTest, TheTableHasSlot0EmptyAndAdvisingTwiceChangesNothing) {
    load();
    ASSERT_EQ(globals_server_advise(), 0u);
    // A copy by value, so the second advise is compared with a snapshot and not with the live
    // table.
    const QxServerCallbackFunctions first = s_QxServerCallbacks;
    EXPECT_EQ(first.m_reserved0, nullptr);
    EXPECT_EQ(first.m_QxSReadTransactionHandleRequests, &_QxSReadTransactionHandleRequests);
    EXPECT_EQ(first.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests,
              &_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests);
    EXPECT_EQ(first.m_QxSAddressSpaceRootOnIncrementNodeVersion, &_QxSAddressSpaceRootOnIncrementNodeVersion);
    ASSERT_EQ(globals_server_advise(), 0u);
    // Compares the whole table, which also covers the slots not named above.
    EXPECT_EQ(memcmp(&first, &s_QxServerCallbacks, sizeof(first)), 0);
    const QxServerCallbackFunctions empty = {};
    QxServerAdvise(&empty);
}

TEST_F(ServerUpcallsTest, ATransactionReachesTheApplicationsOverrideWhoseStatusIsPassedBack) {
    ReadCreator creator;
    load(&creator);
    g_handled = 0;
    g_underLock = 0;
    g_throw = false;
    // A bad status comes first and a good one second, so an up-call returning a constant would
    // fail one of the two checks.
    g_answer = OpcUa_BadTooManyOperations;
    {
        CodedObject transaction(30);
        EXPECT_EQ(_QxSReadTransactionHandleRequests(&transaction), static_cast<unsigned int>(OpcUa_BadTooManyOperations));
        g_answer = OpcUa_Good;
        EXPECT_EQ(_QxSReadTransactionHandleRequests(&transaction), 0u);
        EXPECT_EQ(g_handled, 2);
        // The up-calls held the twin only while they ran: it was released and is made anew.
        EXPECT_EQ(creator.made, 2);
        EXPECT_EQ(transaction.getApiObject(), nullptr);
        // Neither the Creator nor handleRequests ran under the lifetime or struct lock.
        EXPECT_EQ(g_underLock, 0);
    }
}

TEST_F(ServerUpcallsTest, AThrowingOperationAndAMissingTwinGiveABadStatusNotACrash) {
    NullCreator creator;
    load(&creator);
    CodedObject read(30);
    EXPECT_EQ(_QxSReadTransactionHandleRequests(&read), static_cast<unsigned int>(OpcUa_BadInternalError));
    // A twin of another class than the slot's is not taken for it either.
    CodedObject write(31);
    EXPECT_EQ(_QxSReadTransactionHandleRequests(&write), static_cast<unsigned int>(OpcUa_BadInternalError));
    ReadCreator reads;
    // The same read object is used again: the earlier failure must not stop a twin from being made
    // once a Creator delivers one.
    Velquin::registerCreator(&reads);
    g_throw = true;
    g_handled = 0;
    // A fault in the override gives a different status from a missing twin, which gave
    // OpcUa_BadInternalError above.
    EXPECT_EQ(_QxSReadTransactionHandleRequests(&read), static_cast<unsigned int>(OpcUa_BadUnexpectedError));
    EXPECT_EQ(g_handled, 1);
    g_throw = false;
    EXPECT_EQ(read.getApiObject(), nullptr) << "the twin was released while unwinding";
}

class VersionRoot : public Velquin::Server::AddressSpaceRoot {
public:
    explicit VersionRoot(void* core) : Velquin::Server::AddressSpaceRoot(core) {}
    void onIncrementNodeVersion(const std::vector<Velquin::Server::BaseNode*>& nodes) override {
        std::vector<void*> cores;
        // Keeps core handles because the node twins may not outlive the call. A null node is
        // stored as null, so positions still match the array passed in.
        for (Velquin::Server::BaseNode* node : nodes) cores.push_back(node ? node->getCoreHandle() : nullptr);
        s_calls.push_back(cores);
    }
    void onValidateError(const Velquin::INodeId* nodeId, unsigned short kind, const std::string& text) override {
        // Joins the arguments into one comparable string: node id ns=2;i=7, kind 1 and a text give
        // "ns=2;i=7|1|no type definition".
        s_errors.push_back((nodeId != nullptr ? nodeId->toString() : "null") + "|" + std::to_string(kind) + "|" + text);
    }
    // Static because the root twin is created and released inside the up-call, so the test never
    // holds an instance to ask.
    static std::vector<std::vector<void*>> s_calls;
    static std::vector<std::string> s_errors;
};
std::vector<std::vector<void*>> VersionRoot::s_calls;
std::vector<std::string> VersionRoot::s_errors;

class VersionCreator : public Velquin::Creator {
public:
    Velquin::Server::AddressSpaceRoot* createServerAddressSpaceRoot(void* core) override {
        return new VersionRoot(core);
    }
};

TEST_F(ServerUpcallsTest, NodeVersionTwinsAreMadeOnDemandAndANullNodeStaysNull) {
    VersionCreator creator;
    load(&creator);
    VersionRoot::s_calls.clear();
    {
        KwCmnPointer<QxServerAddressSpaceRoot> root(new QxServerAddressSpaceRoot());
        KwCmnPointer<QxServerObject> node(new QxServerObject());
        void* nodes[2] = {node.get(), nullptr};
        _QxSAddressSpaceRootOnIncrementNodeVersion(root.get(), 2, nodes);
        // Must stop the test on failure, since the lines below index into the recorded vectors.
        ASSERT_EQ(VersionRoot::s_calls.size(), 1u);
        ASSERT_EQ(VersionRoot::s_calls[0].size(), 2u);
        // The cast to ApiObject comes before the one to void*, because a base class part may have
        // another address than the whole object.
        EXPECT_EQ(VersionRoot::s_calls[0][0], static_cast<void*>(static_cast<ApiObject*>(node.get())));
        EXPECT_EQ(VersionRoot::s_calls[0][1], nullptr);
        EXPECT_EQ(root->getApiObject(), nullptr);
        EXPECT_EQ(node->getApiObject(), nullptr);
    }
}

TEST_F(ServerUpcallsTest, AValidateErrorReachesTheRootWithAViewOnTheNodeId) {
    VersionCreator creator;
    load(&creator);
    VersionRoot::s_errors.clear();
    KwCmnPointer<QxServerAddressSpaceRoot> root(new QxServerAddressSpaceRoot());
    NodeIdStruct id;
    NodeIdStruct::parse("ns=2;i=7", id);
    _QxSAddressSpaceRootOnValidateError(root.get(), &id, 1, "no type definition");
    // A null text must arrive as an empty string, leaving nothing after the last bar: "null|1|".
    _QxSAddressSpaceRootOnValidateError(root.get(), nullptr, 1, nullptr);
    EXPECT_EQ(VersionRoot::s_errors, (std::vector<std::string>{"ns=2;i=7|1|no type definition", "null|1|"}));
    EXPECT_EQ(root->getApiObject(), nullptr);
}

}  // namespace

}  // namespace serverupcalls_test
