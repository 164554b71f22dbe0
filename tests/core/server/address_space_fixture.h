/* Test fixture of the server address space: the library statics, a root that
 * records the model changes reported to it, the standard reference type tree
 * of namespace 0 (as far as the tests need it) and helpers to make nodes. */
#ifndef TESTS_CORE_SERVER_ADDRESS_SPACE_FIXTURE_H_
#define TESTS_CORE_SERVER_ADDRESS_SPACE_FIXTURE_H_

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserverreferencetype.h"
#include "core/types/datavaluestruct.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "test_status.h"

inline NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

inline NodeIdStruct StringId(unsigned short ns, const char* text) {
    NodeIdStruct id;
    id.setString_API(ns, text);
    return id;
}

// A root that records every model change with the node's NodeId and the verbs.
class RecordingRoot : public QxServerAddressSpaceRoot {
public:
    void modelChanged(KwCmnPointer<QxServerBaseNode> node, unsigned char verb) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_changes.emplace_back(node.isNull() ? std::string("null") : node->getNodeId().toString(), verb);
    }
    std::vector<std::pair<std::string, unsigned char>> changes() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_changes;
    }
    void forget() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_changes.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, unsigned char>> m_changes;
};

// A node with a type definition (as Objects and Variables have once typed).
class TypedNode : public QxServerBaseNode {
public:
    explicit TypedNode(unsigned int nodeClass) : QxServerBaseNode(nodeClass) {}
    const NodeIdStruct* getTypeAddress() const override { return m_hasType ? &m_type : nullptr; }
    void setType(const NodeIdStruct& type) {
        m_type.set(type);
        m_hasType = true;
    }

private:
    NodeIdStruct m_type;
    bool m_hasType = false;
};

/* A data-change item that records the attribute ids it is told about. It
 * watches the BrowseName, which every node has, so it attaches to any node. */
class RecordingItem : public QxServerDataChangeMonitoredItem {
public:
    explicit RecordingItem(std::vector<std::pair<int, unsigned int>>* log, int name)
        : QxServerDataChangeMonitoredItem(static_cast<tagEnumAttributeId>(3),
                                          static_cast<tagEnumMonitoringMode>(cModeReporting), 0, 0),
          m_log(log),
          m_name(name) {}
    tagEnumStatusCode dataChanged(tagEnumAttributeId id, const DataValueStruct&, bool) override {
        m_log->emplace_back(m_name, static_cast<unsigned int>(id));
        return QxStatus(OpcUa_Good);
    }

private:
    std::vector<std::pair<int, unsigned int>>* m_log;
    int m_name;
};

class AddressSpaceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        m_root = makeRoot();
        QxServerAddressSpaceRoot::m_instance = m_root.get();
        buildReferenceTypes();
        m_root->forget();
    }

    void TearDown() override {
        m_types.clear();
        QxServerAddressSpaceRoot::destroy();
        m_root = nullptr;
        Statics::uninit();
    }

    // The root the fixture installs; a suite may record more than the model changes.
    virtual RecordingRoot* makeRoot() { return new RecordingRoot(); }

    // The namespace-0 reference types the rules name, linked by HasSubtype.
    void buildReferenceTypes() {
        struct Row {
            unsigned int id;
            bool isAbstract;
            unsigned int parent;
            const char* name;
        };
        static const Row rows[] = {
            {31, true, 0, "References"},           {33, true, 31, "HierarchicalReferences"},
            {32, true, 31, "NonHierarchicalReferences"}, {34, true, 33, "HasChild"},
            {35, false, 33, "Organizes"},           {44, true, 34, "Aggregates"},
            {45, false, 34, "HasSubtype"},          {46, false, 44, "HasProperty"},
            {47, false, 44, "HasComponent"},        {49, false, 47, "HasOrderedComponent"},
            {40, false, 32, "HasTypeDefinition"},   {37, false, 32, "HasModellingRule"},
            {9006, false, 32, "HasCondition"}};
        for (const Row& row : rows) {
            KwCmnPointer<QxServerReferenceType> type(new QxServerReferenceType());
            ASSERT_EQ(code(type->setNodeId(Id(0, row.id), false)), OpcUa_Good);
            type->setIsAbstract_API(row.isAbstract);
            type->setIsSymmetric_API(false);
            QualifiedNameStruct name(row.name, 0);
            type->setBrowseName_API(&name);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
            m_types.push_back(type);
        }
        for (const Row& row : rows) {
            if (row.parent == 0) continue;
            const NodeIdStruct hasSubtype = Id(0, 45);
            ASSERT_EQ(code(type(row.parent)->addReference(type(row.id).get(), &hasSubtype, false)), OpcUa_Good)
                << row.name;
        }
    }

    KwCmnPointer<QxServerReferenceType> type(unsigned int id) {
        for (const auto& t : m_types)
            if (t->getNodeId() == Id(0, id)) return t;
        return KwCmnPointer<QxServerReferenceType>();
    }

    // A node of a class in namespace 2, inserted into the index unless told otherwise.
    KwCmnPointer<QxServerBaseNode> node(unsigned int nodeClass, unsigned int number, const char* name,
                                        bool insert = true) {
        KwCmnPointer<QxServerBaseNode> n(new QxServerBaseNode(nodeClass));
        n->m_nodeId.setNumeric_API(2, number);
        QualifiedNameStruct browseName(name, 2);
        n->setBrowseName_API(&browseName);
        if (insert) {
            EXPECT_EQ(code(m_root->addNode(n.get())), OpcUa_Good);
        }
        return n;
    }

    KwCmnPointer<QxServerBaseNode> find(unsigned short ns, unsigned int number) {
        const NodeIdStruct id = Id(ns, number);
        return m_root->getNodeInternal(&id);
    }

    static unsigned int link(QxServerBaseNode* source, unsigned int referenceType, QxServerBaseNode* target,
                             bool allowExisting = false) {
        const NodeIdStruct type = Id(0, referenceType);
        return code(source->addReference(target, &type, allowExisting));
    }

    KwCmnPointer<RecordingRoot> m_root;
    std::vector<KwCmnPointer<QxServerReferenceType>> m_types;
};

#endif
