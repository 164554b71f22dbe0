/* Test helpers of the type dictionaries: the counting allocators with the
 * data type lock, the type dependency map and its lock in place (made here
 * when the library's statics are not up), description builders, and a
 * libxml2 reading of a document that counts every error and warning. */
#ifndef CORE_TYPES_DICTIONARY_FIXTURE_H_
#define CORE_TYPES_DICTIONARY_FIXTURE_H_

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/types/bytestringstruct.h"
#include "core/types/qxdictionary.h"
#include "core/types/qxenumerationdatatypedescription.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "qx_statics.h"
#include "tests/core/types/counting_allocator.h"
#include "test_status.h"

namespace DictionaryTest {

inline NodeIdStruct Numeric(unsigned short ns, unsigned int id) {
    NodeIdStruct node;
    node.setNumeric_API(ns, id);
    return node;
}

/* Fields asked for without a type: setFields refuses them, so Structure
 * stores them typed and takes the type away afterwards. Tests build
 * descriptions from several threads: the set is used only under its lock. */
inline std::set<const QxFieldDescription*>& UntypedFields() {
    static std::set<const QxFieldDescription*> fields;
    return fields;
}
inline std::mutex& UntypedFieldsLock() {
    static std::mutex lock;
    return lock;
}

inline KwCmnPointer<QxFieldDescription> Field(const std::string& name, unsigned int type, unsigned int length = 1) {
    KwCmnPointer<QxFieldDescription> field(new QxFieldDescription);
    field->setName(name);
    field->setType(static_cast<tagEnumDataTypeId>(type != 0 ? type : 6));
    if (type == 0) {
        std::lock_guard<std::mutex> guard(UntypedFieldsLock());
        UntypedFields().insert(field.get());
    }
    field->setLength(length);
    return field;
}

inline KwCmnPointer<QxFieldDescription> Field(const std::string& name,
                                              KwCmnPointer<QxStructuredDataTypeDescription> type) {
    KwCmnPointer<QxFieldDescription> field(new QxFieldDescription);
    field->setName(name);
    field->setType(type, false);
    return field;
}

inline KwCmnPointer<QxStructuredDataTypeDescription> Structure(const std::string& name,
                                                               const QxFieldDescriptionList& fields) {
    static std::atomic<unsigned int> s_nextId{1};
    KwCmnPointer<QxStructuredDataTypeDescription> d(new QxStructuredDataTypeDescription);
    if (!name.empty()) d->setName(name);
    // Distinct description ids: nested descriptions with equal ids count as circular.
    d->setDataTypeDescriptionId(Numeric(1, s_nextId++));
    if (!fields.empty()) d->setFields(fields, false);
    for (const KwCmnPointer<QxFieldDescription>& field : fields) {
        {
            std::lock_guard<std::mutex> guard(UntypedFieldsLock());
            if (UntypedFields().erase(field.get()) == 0) continue;
        }
        const std::string fieldName = field->getName();
        const unsigned int length = field->getLength();
        field->clear();
        field->setName(fieldName);
        field->setLength(length);
    }
    return d;
}

inline KwCmnPointer<QxEnumerationDataTypeDescription> Enumeration(
    const std::string& name, const std::vector<std::pair<std::string, int>>& values) {
    KwCmnPointer<QxEnumerationDataTypeDescription> d(new QxEnumerationDataTypeDescription);
    if (!name.empty()) d->setName(name);
    QxEnumeratedValueList list;
    for (const auto& v : values) {
        KwCmnPointer<QxEnumeratedValueDescription> value(new QxEnumeratedValueDescription);
        value->setName(v.first);
        value->setValue(v.second);
        list.push_back(value);
    }
    if (!list.empty()) d->setEnumeratedValues(list);
    return d;
}

inline KwCmnPointer<QxDictionary> Dictionary(const std::string& uri) {
    KwCmnPointer<QxDictionary> dictionary(new QxDictionary);
    if (!uri.empty()) dictionary->setNamespaceUri(uri);
    return dictionary;
}

// The document as a text; empty with the status when it fails.
inline std::string Xml(const QxDictionary& dictionary, tagEnumStatusCode* status = nullptr) {
    ByteStringStruct bytes;
    const tagEnumStatusCode result = dictionary.generateXml(&bytes);
    if (status != nullptr) *status = result;
    return std::string(reinterpret_cast<const char*>(bytes.m_pData), bytes.m_pData != nullptr ? bytes.m_length : 0);
}

/* A document read by libxml2, namespace-aware and without network; every
 * error and warning that the reading reports is counted and kept. */
class ParsedXml {
public:
    explicit ParsedXml(const std::string& text) {
        xmlSetStructuredErrorFunc(this, &ParsedXml::onError);
        m_doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "typedictionary.xml", "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
    }
    ~ParsedXml() {
        if (m_doc != nullptr) xmlFreeDoc(m_doc);
    }
    ParsedXml(const ParsedXml&) = delete;
    ParsedXml& operator=(const ParsedXml&) = delete;

    // Parsed, with no error and no warning.
    bool clean() const { return m_doc != nullptr && m_messages.empty(); }
    /* Parsed, with warnings at most, and only warnings that a namespace
     * name is no (absolute) URI reference, which XML namespaces allow. */
    bool cleanButNamespaceUris() const {
        if (m_doc == nullptr || m_errors > 0) return false;
        for (const std::string& m : m_messages)
            if (m.find("is not a valid URI") == std::string::npos && m.find("is not absolute") == std::string::npos)
                return false;
        return true;
    }
    std::string messages() const {
        std::string all;
        for (const std::string& m : m_messages) all += m;
        return all;
    }
    xmlNodePtr root() const { return m_doc != nullptr ? xmlDocGetRootElement(m_doc) : nullptr; }

    // The element children of node, in order.
    static std::vector<xmlNodePtr> children(xmlNodePtr node) {
        std::vector<xmlNodePtr> out;
        for (xmlNodePtr child = node != nullptr ? node->children : nullptr; child != nullptr; child = child->next)
            if (child->type == XML_ELEMENT_NODE) out.push_back(child);
        return out;
    }
    // The attribute without namespace, or "<none>".
    static std::string attribute(xmlNodePtr node, const char* name) {
        xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
        if (value == nullptr) return "<none>";
        std::string text(reinterpret_cast<const char*>(value));
        xmlFree(value);
        return text;
    }
    static std::string content(xmlNodePtr node) {
        xmlChar* value = xmlNodeGetContent(node);
        std::string text(value != nullptr ? reinterpret_cast<const char*>(value) : "");
        xmlFree(value);
        return text;
    }
    static std::string nameOf(xmlNodePtr node) { return reinterpret_cast<const char*>(node->name); }
    static std::string namespaceOf(xmlNodePtr node) {
        return node->ns != nullptr && node->ns->href != nullptr ? reinterpret_cast<const char*>(node->ns->href) : "";
    }
    /* The namespace URI that prefix:local names in the scope of node, or
     * empty when the prefix is not declared there. */
    static std::string resolve(xmlNodePtr node, const std::string& qualified) {
        const size_t colon = qualified.find(':');
        if (colon == std::string::npos) return "";
        xmlNsPtr ns =
            xmlSearchNs(node->doc, node, reinterpret_cast<const xmlChar*>(qualified.substr(0, colon).c_str()));
        return ns != nullptr && ns->href != nullptr ? reinterpret_cast<const char*>(ns->href) : "";
    }

private:
    static void onError(void* self, xmlErrorPtr error) {
        ParsedXml* parsed = static_cast<ParsedXml*>(self);
        if (error->level != XML_ERR_WARNING) ++parsed->m_errors;
        parsed->m_messages.push_back(std::to_string(error->level) + ":" + std::to_string(error->line) + ": " +
                                     (error->message != nullptr ? error->message : ""));
    }

    xmlDocPtr m_doc = nullptr;
    std::vector<std::string> m_messages;
    size_t m_errors = 0;
};

/* The counting allocators, and the data type lock, the type dependency map
 * and its lock (made here when missing, so the registry runs locked). The
 * address space root made by a test is destroyed before the leak check. */
class Fixture : public CountingAllocator::Fixture {
protected:
    void SetUp() override {
        CountingAllocator::Fixture::SetUp();
        if (s_dataTypeLock == nullptr) s_dataTypeLock = m_ownLock = new NaltoUtil::Sync();
        if (QxServerBaseNode::m_typeDependencyMapSync == nullptr)
            QxServerBaseNode::m_typeDependencyMapSync = m_ownMapLock = new NaltoUtil::Sync();
        if (g_TypesDependencyMap == nullptr) g_TypesDependencyMap = m_ownMap = new TypesDependencyMap();
    }
    void TearDown() override {
        QxServerAddressSpaceRoot::destroy();
        if (g_TypesDependencyMap != nullptr) g_TypesDependencyMap->clear();
        if (m_ownMap != nullptr) {
            g_TypesDependencyMap = nullptr;
            delete m_ownMap;
        }
        if (m_ownMapLock != nullptr) {
            QxServerBaseNode::m_typeDependencyMapSync = nullptr;
            delete m_ownMapLock;
        }
        if (m_ownLock != nullptr) {
            s_dataTypeLock = nullptr;
            delete m_ownLock;
        }
        CountingAllocator::Fixture::TearDown();
    }

private:
    NaltoUtil::Sync* m_ownLock = nullptr;
    NaltoUtil::Sync* m_ownMapLock = nullptr;
    TypesDependencyMap* m_ownMap = nullptr;
};

}  // namespace DictionaryTest

#endif
