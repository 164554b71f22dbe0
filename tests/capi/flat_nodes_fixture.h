/* Test fixture of the flat server functions: the library statics, an
 * application and a root with the standard namespace-0 model, the Api and Core
 * records captured, and helpers that reach nodes through flat functions. */
#ifndef TESTS_CAPI_FLAT_NODES_FIXTURE_H_
#define TESTS_CAPI_FLAT_NODES_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/types/datavaluestruct.h"
#include "core/types/structhelpers.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "test_status.h"
#include "../utils/log_capture.h"

namespace flat_nodes_fixture {


constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cInternal = OpcUa_BadInternalError;
constexpr unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;
constexpr unsigned int cUnset = 0x12345678u;

inline NodeIdStruct Numeric(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

inline QxServerBaseNode* Core(void* handle) { return static_cast<QxServerBaseNode*>(static_cast<ApiObject*>(handle)); }

inline std::string TextOf(const LocalizedTextStruct& text) {
    std::string value, locale;
    text.getTranslation(value, locale);
    return value;
}

/* A data-change item on one attribute of a node that records the values it
 * is told of, as a client's item would receive them. */
class WatchingItem : public QxServerDataChangeMonitoredItem {
public:
    explicit WatchingItem(unsigned int attributeId)
        : QxServerDataChangeMonitoredItem(static_cast<tagEnumAttributeId>(attributeId),
                                          static_cast<tagEnumMonitoringMode>(cModeReporting), 0, 0),
          m_attributeId(attributeId) {}
    tagEnumStatusCode dataChanged(tagEnumAttributeId id, const DataValueStruct& value, bool) override {
        if (static_cast<unsigned int>(id) == m_attributeId) m_values.push_back(value);
        return QxStatus(OpcUa_Good);
    }
    std::vector<DataValueStruct> m_values;

private:
    unsigned int m_attributeId;
};

// A running server's address space: the statics, an application and the standard model, Api records captured.
class FlatNodes : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        m_app = new QxApplication();
        QxApplication::m_instance = m_app.get();
        StructHelpers::CopyString(m_app->getDescriptionHandle_API()->m_applicationUri, "urn:test:flatnodes");
        m_root = QxServerAddressSpaceRoot::instance();
        ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
    }
    void TearDown() override {
        m_root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        Statics::uninit();
    }
    void* root() { return static_cast<ApiObject*>(m_root.get()); }
    // A node of the standard model, with one core reference the test drops.
    void* standard(unsigned int number) {
        const NodeIdStruct id = Numeric(0, number);
        void* node = nullptr;
        EXPECT_EQ(QxSAddressSpaceRootGetNode(root(), &id, &node), 0u);
        EXPECT_NE(node, nullptr) << number;
        m_held.emplace_back(static_cast<ApiObject*>(node));
        QxBRelease(node);
        return node;
    }
    // A plain object in namespace 1 made, named and inserted with flat functions.
    void* object(unsigned int number, const char* name) {
        const NodeIdStruct noType;
        void* node = nullptr;
        EXPECT_EQ(QxSBaseNodeCreateObjectInstance(&noType, &node, true), cGood);
        m_held.emplace_back(static_cast<ApiObject*>(node));
        QxBRelease(node);
        const NodeIdStruct id = Numeric(1, number);
        EXPECT_EQ(QxSBaseNodeSetNodeId(node, &id), cGood);
        QualifiedNameStruct browseName(name, 1);
        EXPECT_EQ(QxSBaseNodeSetBrowseName(node, &browseName), cGood);
        unsigned int status = cUnset;
        EXPECT_EQ(QxSBaseNodeInsert(node, &status), 0u);
        EXPECT_EQ(status, cGood);
        return node;
    }
    int count(unsigned int level, const std::string& text) {
        int n = 0;
        for (const CapturedRecord& record : m_log.records()) n += record.level == level && record.message == text;
        return n;
    }
    int records(unsigned int level) {
        int n = 0;
        for (const CapturedRecord& record : m_log.records()) n += record.level == level;
        return n;
    }

    LogCapture m_log;
    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerAddressSpaceRoot> m_root;
    std::vector<KwCmnPointer<ApiObject>> m_held;
};


}  // namespace flat_nodes_fixture

#endif
