/* Test helper: an event that answers its type as the property "EventType"
 * and its fields from a map keyed by the browse path ("Severity",
 * "Source/Name"). It is its own content filter target and counts the field
 * reads, so that tests see how often a filter asks. */
#ifndef TESTS_CORE_SERVER_TEST_EVENT_H_
#define TESTS_CORE_SERVER_TEST_EVENT_H_

#include <map>
#include <string>

#include "core/server/ievent.h"
#include "core/server/iqueryfiltertarget.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/valuestruct.h"
#include "opcua_statuscodes.h"

class TestEvent : public IEvent, public IContentFilterTarget {
public:
    explicit TestEvent(const NodeIdStruct& type) { m_type.set(type); }

    void setField(const std::string& path, const ValueStruct& value) { m_fields[path] = value; }
    unsigned int reads() const { return m_reads; }
    // The type question fails from now on (an event that lost its type).
    void loseType() { m_typeKnown = false; }

    // ---- IContentFilterTarget ----
    tagEnumStatusCode getTypeDefinitionId(NodeIdStruct* typeId) const override {
        if (!m_typeKnown) return QxStatus(OpcUa_BadInternalError);
        return typeId->set(m_type);
    }
    // The Value attribute (13) of a field; a missing field is BadNoMatch.
    tagEnumStatusCode getAttributeValue(const QualifiedNameStruct* names, unsigned int count,
                                        tagEnumAttributeId attributeId, ValueStruct* value) const override {
        ++m_reads;
        if (static_cast<unsigned int>(attributeId) != 13) return QxStatus(OpcUa_BadAttributeIdInvalid);
        std::string path;
        for (unsigned int i = 0; i < count; ++i) {
            if (i > 0) path += "/";
            path += names[i].m_name != nullptr ? names[i].m_name : "";
        }
        auto it = m_fields.find(path);
        if (it == m_fields.end()) return QxStatus(OpcUa_BadNoMatch);
        return value->set(it->second, false);
    }

    // ---- IEvent ----
    tagEnumStatusCode removeProperty_API(const QualifiedNameStruct* name) override {
        return QxStatus(m_fields.erase(name->m_name) > 0 ? OpcUa_Good : OpcUa_BadNoMatch);
    }
    tagEnumStatusCode setProperty_API(const QualifiedNameStruct* name, const ValueStruct* value) override {
        m_fields[name->m_name] = *value;
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode getProperty_API(const QualifiedNameStruct* name, ValueStruct* value) const override {
        if (std::string(name->m_name != nullptr ? name->m_name : "") == "EventType") return value->setNodeId(m_type);
        auto it = m_fields.find(name->m_name != nullptr ? name->m_name : "");
        if (it == m_fields.end()) return QxStatus(OpcUa_BadNoMatch);
        return value->set(it->second, false);
    }
    QxServerBaseNode* getEventNode() override { return nullptr; }
    EventContext* getContext() const override { return nullptr; }
    void setContext(EventContext*) override {}
    void setNotified(const NodeIdStruct*) override {}
    bool isServerNotified() const override { return false; }
    bool isNotified(const NodeIdStruct*) const override { return false; }
    void clearNotifiedMap() override {}
    const IContentFilterTarget* getContentFilterTarget() const override { return this; }
    tagEnumStatusCode report_API(QxServerBaseNode*) override { return QxStatus(OpcUa_BadNotImplemented); }

private:
    NodeIdStruct m_type;
    bool m_typeKnown = true;
    std::map<std::string, ValueStruct> m_fields;
    mutable unsigned int m_reads = 0;
};

#endif
