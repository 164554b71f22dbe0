/* Test helper: an address space root that records the standard values written
 * to it and answers a chosen status, and that holds the standard Variable
 * nodes ServerStatus.CurrentTime (i=2258) and ServerCapabilities.LocaleIdArray
 * (i=2271), which a test may replace or take away. Installing it makes it the
 * singleton; destruction removes it again. */
#ifndef TESTS_UTILS_FAKE_ADDRESS_SPACE_ROOT_H_
#define TESTS_UTILS_FAKE_ADDRESS_SPACE_ROOT_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"

// One write of the ServerRedundancy object: the mode and the server URIs ("(null)" for a null one).
struct RecordedRedundancy {
    unsigned int mode;
    std::vector<std::string> serverUris;
};

struct RecordedStandardValue {
    unsigned int nodeId;
    unsigned short dataType;
    unsigned long long contentWord;
};

class FakeAddressSpaceRoot : public QxServerAddressSpaceRoot {
public:
    tagEnumStatusCode setStandardValue(tagEnumNumericNodeId nodeId, const DataValueStruct& value) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_writes.push_back({static_cast<unsigned int>(nodeId), value.m_value.getDataType(),
                            value.m_value.getContentWord()});
        return m_answer;
    }
    std::vector<RecordedStandardValue> writes() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_writes;
    }
    tagEnumStatusCode setServerRedundancyConfiguration(tagEnumRedundancySupport mode, unsigned int count,
                                                       const char* const* serverUris) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        RecordedRedundancy record{static_cast<unsigned int>(mode), {}};
        for (unsigned int i = 0; i < count; ++i)
            record.serverUris.push_back(serverUris != nullptr && serverUris[i] != nullptr ? serverUris[i] : "(null)");
        m_redundancy.push_back(record);
        return m_answer;
    }
    std::vector<RecordedRedundancy> redundancyWrites() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_redundancy;
    }
    tagEnumStatusCode m_answer = QxStatus(OpcUa_Good);

    // Records the create flag of every initialise and answers m_initializeAnswer.
    tagEnumStatusCode initialize(bool create) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_initializeCalls.push_back(create);
        return m_initializeAnswer;
    }
    std::vector<bool> initializeCalls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_initializeCalls;
    }
    tagEnumStatusCode m_initializeAnswer = QxStatus(OpcUa_Good);

    // The standard nodes, found by their numeric NodeId in namespace 0.
    static constexpr unsigned int CurrentTime = 2258;
    static constexpr unsigned int LocaleIdArray = 2271;
    FakeAddressSpaceRoot() {
        m_nodes[CurrentTime] = new QxServerVariable();
        m_nodes[LocaleIdArray] = new QxServerVariable();
    }
    KwCmnPointer<QxServerBaseNode> getNodeInternal(const NodeIdStruct* nodeId) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lookups.push_back(nodeId != nullptr ? nodeId->m_identifier.numeric : 0);
        if (nodeId == nullptr || nodeId->m_namespaceIndex != 0 || nodeId->m_identifierType != 0) return nullptr;
        const auto node = m_nodes.find(nodeId->m_identifier.numeric);
        return node != m_nodes.end() ? node->second : KwCmnPointer<QxServerBaseNode>();
    }
    // Null takes the node away.
    void setNode(unsigned int id, QxServerBaseNode* node) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (node == nullptr)
            m_nodes.erase(id);
        else
            m_nodes[id] = node;
    }
    // The standard variable of that id, null when it is gone or no variable.
    KwCmnPointer<QxServerVariable> variable(unsigned int id) {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto node = m_nodes.find(id);
        return node != m_nodes.end() ? dynamic_cast<QxServerVariable*>(node->second.get()) : nullptr;
    }
    std::vector<unsigned int> lookups() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lookups;
    }

private:
    std::mutex m_mutex;
    std::vector<RecordedStandardValue> m_writes;
    std::vector<RecordedRedundancy> m_redundancy;
    std::map<unsigned int, KwCmnPointer<QxServerBaseNode>> m_nodes;
    std::vector<unsigned int> m_lookups;
    std::vector<bool> m_initializeCalls;
};

// Installs a fake root as the singleton for the span of a test.
class InstalledFakeRoot {
public:
    InstalledFakeRoot() : m_root(new FakeAddressSpaceRoot()) { QxServerAddressSpaceRoot::m_instance = m_root.get(); }
    ~InstalledFakeRoot() { QxServerAddressSpaceRoot::destroy(); }
    FakeAddressSpaceRoot* operator->() const { return m_root.get(); }
    // Whether the fake is still the singleton (the root's destroy drops it).
    bool installed() const { return QxServerAddressSpaceRoot::m_instance.get() == m_root.get(); }

private:
    KwCmnPointer<FakeAddressSpaceRoot> m_root;
};

#endif
