/* Renames of a node beside the service threads that read its names: every
 * writer path of BrowseName, DisplayName, Description and a reference
 * type's InverseName (the flat setters the import calls, the object
 * interface's setters, the Write's store that the model designer's
 * ModifyAttributes and a client's Write use) against every reader of them
 * (a Read's default handling, the object interface's views, a Browse's
 * descriptions of the targets, a browse path's name comparison). A store
 * frees the text it replaces, so a reader without the writers' lock reads
 * freed memory (AddressSanitizer) or races (ThreadSanitizer).
 *
 * OSTRIK_RENAME_RACE_SECONDS=N runs every writer and every reader together
 * for N seconds instead (the long soak, by hand). */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/application.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/server/nodeclasses.h"
#include "api/statics.h"
#include "api/values/applicationdescription.h"
#include "api/values/datavalue.h"
#include "api/values/localizedtext.h"
#include "api/values/qualifiedname.h"
#include "api/values/referencedescription.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerNodeClassApi.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "tests/api/pellux_fixture.h"

namespace node_texts_threads_test {

using Velquin::DataValue;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using Velquin::Value;
using namespace Velquin::Server;

unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }
tagEnumAttributeId Attribute(unsigned int id) { return static_cast<tagEnumAttributeId>(id); }

constexpr unsigned int cBrowseName = 3;
constexpr unsigned int cDisplayName = 4;
constexpr unsigned int cDescription = 5;
constexpr unsigned int cInverseName = 10;

#if defined(__SANITIZE_THREAD__)
constexpr bool cThreadSanitizer = true;
#else
constexpr bool cThreadSanitizer = false;
#endif

// The two texts a writer alternates: lengths apart, so that each store frees and allocates.
std::string TextOf(unsigned int round) {
    return round % 2 == 0 ? std::string("short") : std::string("a renamed node with a longer text, ") + "x";
}
bool IsOneOfTheTexts(const std::string& text) { return text == TextOf(0) || text == TextOf(1); }

class NodeTextsThreads : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        load(nullptr);
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:nodetexts");
        ASSERT_EQ(Code(m_app->initialize()), 0u);
        ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
        ASSERT_NE(root.get(), nullptr);
        const NodeId objectsId(0, 85);
        m_objects = root->getNode(&objectsId);
        ASSERT_NE(m_objects.get(), nullptr);
        m_object = Object::create();
        ASSERT_EQ(Code(m_object->setNodeId(NodeId(1, 7001))), 0u);
        ASSERT_EQ(Code(m_object->setBrowseName(QualifiedName(TextOf(0), 1))), 0u);
        ASSERT_EQ(Code(m_object->setDisplayName(LocalizedText(TextOf(0), ""))), 0u);
        ASSERT_EQ(Code(m_object->setDescription(LocalizedText(TextOf(0), ""))), 0u);
        ASSERT_EQ(Code(m_object->init(Velquin::Statics::ObjectTypeId_BaseObjectType)), 0u);
        ASSERT_EQ(Code(m_objects->addReference(Velquin::Statics::ReferenceTypeId_Organizes, m_object.get())), 0u);
        m_type = ReferenceType::create();
        ASSERT_EQ(Code(m_type->setNodeId(NodeId(1, 7002))), 0u);
        ASSERT_EQ(Code(m_type->setBrowseName(QualifiedName("RenamedType", 1))), 0u);
        ASSERT_EQ(Code(m_type->setInverseName(LocalizedText(TextOf(0), ""))), 0u);
        ASSERT_EQ(Code(m_type->insert()), 0u);
    }
    void TearDown() override {
        m_type = nullptr;
        m_object = nullptr;
        m_objects = nullptr;
        if (m_app.get() != nullptr) m_app->uninitialize();
        m_app = nullptr;
        unload();
    }
    BaseNode& nodeOf(unsigned int attribute) {
        return attribute == cInverseName ? static_cast<BaseNode&>(*m_type) : static_cast<BaseNode&>(*m_object);
    }

    struct Writer {
        const char* name;
        std::function<tagEnumStatusCode(BaseNode&, unsigned int attribute, const std::string& text)> write;
    };
    struct Reader {
        const char* name;
        bool names;  // reads only BrowseName and DisplayName (a Browse, a browse path)
        // Answers whether what it read was whole (a text of the writers, or nothing found).
        std::function<bool(NodeTextsThreads&, unsigned int attribute)> read;
    };
    static std::vector<Writer> writers();
    static std::vector<Reader> readers();

    ObjectPointer<Velquin::Application> m_app;
    ObjectPointer<BaseNode> m_objects;
    ObjectPointer<Object> m_object;
    ObjectPointer<ReferenceType> m_type;
};

std::vector<NodeTextsThreads::Writer> NodeTextsThreads::writers() {
    return {
        // The flat setters: what the NodeSet2 import and a flat application call.
        {"flat QxS setter",
         [](BaseNode& node, unsigned int attribute, const std::string& text) {
             void* core = node.getCoreHandle();
             if (attribute == cBrowseName) {
                 QualifiedNameStruct name(text.c_str(), 1);
                 return static_cast<tagEnumStatusCode>(QxSBaseNodeSetBrowseName(core, &name));
             }
             LocalizedTextStruct record(text.c_str());
             if (attribute == cDisplayName) return static_cast<tagEnumStatusCode>(QxSBaseNodeSetDisplayName(core, &record));
             if (attribute == cDescription) return static_cast<tagEnumStatusCode>(QxSBaseNodeSetDescription(core, &record));
             return static_cast<tagEnumStatusCode>(QxSReferenceTypeSetInverseName(core, &record));
         }},
        // The object interface's node setters.
        {"object interface setter",
         [](BaseNode& node, unsigned int attribute, const std::string& text) {
             if (attribute == cBrowseName) return node.setBrowseName(QualifiedName(text, 1));
             const LocalizedText record(text, "");
             if (attribute == cDisplayName) return node.setDisplayName(record);
             if (attribute == cDescription) return node.setDescription(record);
             return static_cast<ReferenceType&>(node).setInverseName(record);
         }},
        // The Write's store, past the WriteMask as the model designer's ModifyAttributes writes.
        {"Write's store",
         [](BaseNode& node, unsigned int attribute, const std::string& text) {
             Value value;
             const QualifiedName name(text, 1);
             const LocalizedText record(text, "");
             if (attribute == cBrowseName)
                 (void)value.setQualifiedName(&name);
             else
                 (void)value.setLocalizedText(&record);
             DataValue written;
             (void)written.setValue(value);
             return node.setAttribute(Attribute(attribute), &written, true);
         }},
    };
}

std::vector<NodeTextsThreads::Reader> NodeTextsThreads::readers() {
    return {
        // What a Read's default handling copies (BaseNode::handleReadRequest), holding no lock.
        {"Read", false,
         [](NodeTextsThreads& test, unsigned int attribute) {
             DataValue read;
             if (Code(test.nodeOf(attribute).getAttribute(Attribute(attribute), &read)) != 0) return false;
             const Velquin::IValue* value = read.getValue();
             if (value == nullptr) return false;
             return IsOneOfTheTexts(attribute == cBrowseName ? value->getQualifiedName().getName()
                                                             : value->getLocalizedText().getText());
         }},
        // The application's views on the core's records.
        {"view", false,
         [](NodeTextsThreads& test, unsigned int attribute) {
             switch (attribute) {
             case cBrowseName: return IsOneOfTheTexts(test.m_object->getBrowseName()->getName());
             case cDisplayName: return IsOneOfTheTexts(test.m_object->getDisplayName()->getText());
             case cDescription: return IsOneOfTheTexts(test.m_object->getDescription()->getText());
             default: return IsOneOfTheTexts(test.m_type->getInverseName()->getText());
             }
         }},
        // A Browse's descriptions of the references' targets (BrowseName and DisplayName).
        {"Browse", true,
         [](NodeTextsThreads& test, unsigned int attribute) {
             ObjectPointer<ReferenceIterator> it =
                 test.m_objects->getReferenceIterator(static_cast<tagEnumBrowseDirection>(0),
                                                      Velquin::Statics::ReferenceTypeId_Organizes, false);
             if (it.get() == nullptr) return false;
             const NodeId target(1, 7001);
             for (; !it->isEnd(); it->moveNext()) {
                 const Velquin::IReferenceDescription* description = it->getReferenceDescription();
                 if (description->getNodeId()->getNodeId().compare(&target) != 0) continue;
                 return IsOneOfTheTexts(attribute == cBrowseName ? description->getBrowseName()->getName()
                                                                 : description->getDisplayName()->getText());
             }
             return false;
         }},
        // A browse path's step: the targets' BrowseNames compared with the path's name.
        {"browse path", true,
         [](NodeTextsThreads& test, unsigned int) {
             const QualifiedName name(TextOf(1), 1);
             (void)test.m_objects->findNodes(static_cast<tagEnumBrowseDirection>(0),
                                             Velquin::Statics::ReferenceTypeId_Organizes, false, &name);
             return true;
         }},
    };
}

// One pair: an attribute, a writer path and a reader path (indices into writers() and readers()).
struct Pair {
    unsigned int attribute;
    size_t writer;
    size_t reader;
};

std::vector<Pair> EveryPair() {
    std::vector<Pair> pairs;
    const size_t writerCount = 3, readerCount = 4;
    for (unsigned int attribute : {cBrowseName, cDisplayName, cDescription, cInverseName})
        for (size_t w = 0; w < writerCount; ++w)
            for (size_t r = 0; r < readerCount; ++r)
                // A Browse reads BrowseName and DisplayName, a browse path compares BrowseNames.
                if (r < 2 || (r == 2 && attribute == cDisplayName) || attribute == cBrowseName)
                    pairs.push_back({attribute, w, r});
    return pairs;
}

std::string PairName(const testing::TestParamInfo<Pair>& info) {
    const char* attributes[] = {"", "", "", "BrowseName", "DisplayName", "Description", "", "", "", "", "InverseName"};
    const char* writers[] = {"FlatSetter", "ObjectSetter", "WriteStore"};
    const char* readers[] = {"Read", "View", "Browse", "BrowsePath"};
    return std::string(attributes[info.param.attribute]) + "_" + writers[info.param.writer] + "_" +
           readers[info.param.reader];
}

class NodeTextsPair : public NodeTextsThreads, public testing::WithParamInterface<Pair> {};

/* One writer and one reader: the writer alternates the two texts, the
 * reader reads until the writer is done; each read is whole. */
TEST_P(NodeTextsPair, WriterBesideReader) {
    const Pair pair = GetParam();
    const Writer writer = writers().at(pair.writer);
    const Reader reader = readers().at(pair.reader);
    const unsigned int attribute = pair.attribute;
    /* ThreadSanitizer sees the unlocked pair in its first rounds; without it
     * a read must fall between a store's free and its new text (or catch a
     * text half set), which takes thousands of rounds. */
    constexpr unsigned int cRounds = cThreadSanitizer ? 300 : 5000;
    BaseNode& node = nodeOf(attribute);
    std::atomic<bool> done{false};
    std::atomic<unsigned int> failed{0};
    std::thread writing([&] {
        for (unsigned int i = 0; i < cRounds; ++i)
            if (Code(writer.write(node, attribute, TextOf(i))) != 0) ++failed;
        done = true;
    });
    unsigned int reads = 0, broken = 0;
    while (!done.load() || reads == 0) {
        if (!reader.read(*this, attribute)) ++broken;
        ++reads;
    }
    writing.join();
    EXPECT_EQ(failed.load(), 0u);
    EXPECT_EQ(broken, 0u) << "reads of a text that was neither, of " << reads;
}

INSTANTIATE_TEST_SUITE_P(EveryWriterAndReader, NodeTextsPair, testing::ValuesIn(EveryPair()), PairName);

/* Every writer and every reader at once for OSTRIK_RENAME_RACE_SECONDS
 * (skipped without it): the soak of the same pairs. */
TEST_F(NodeTextsThreads, AllTogetherForAWhile) {
    const char* soak = std::getenv("OSTRIK_RENAME_RACE_SECONDS");
    const int seconds = soak != nullptr ? std::atoi(soak) : 0;
    if (seconds <= 0) GTEST_SKIP() << "set OSTRIK_RENAME_RACE_SECONDS to run";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<unsigned long long> failed{0}, broken{0}, reads{0}, writes{0};
    std::vector<std::thread> threads;
    const unsigned int attributes[] = {cBrowseName, cDisplayName, cDescription, cInverseName};
    for (const Writer& writer : writers()) {
        threads.emplace_back([&, writer] {
            for (unsigned int i = 0; std::chrono::steady_clock::now() < end; ++i) {
                const unsigned int attribute = attributes[i % 4];
                if (Code(writer.write(nodeOf(attribute), attribute, TextOf(i / 4))) != 0) ++failed;
                ++writes;
            }
        });
    }
    for (const Reader& reader : readers()) {
        threads.emplace_back([&, reader] {
            for (unsigned int i = 0; std::chrono::steady_clock::now() < end; ++i) {
                const unsigned int attribute = reader.names ? attributes[i % 2] : attributes[i % 4];
                if (!reader.read(*this, attribute)) ++broken;
                ++reads;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::printf("%llu writes, %llu reads in %d s\n", writes.load(), reads.load(), seconds);
    EXPECT_EQ(failed.load(), 0u);
    EXPECT_EQ(broken.load(), 0u);
}

}  // namespace node_texts_threads_test
