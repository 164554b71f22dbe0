// The Creator: twins by class code, the forms of its operations and the extension texts of nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/creator.h"
#include "api/pelluxstate.h"
#include "api/server/basenode.h"
#include "api/server/conditionmethods.h"
#include "api/server/dataitems.h"
#include "api/server/standins.h"
#include "api/server/transactions.h"
#include "api/values/bytestring.h"
#include "api/values/nodeid.h"
#include "capi/QxApiObjectRegistry.h"
#include "core/server/qxserverobject.h"
#include "core/types/bytestringstruct.h"
#include "core/types/nodeidstruct.h"
#include "opcua_statuscodes.h"
#include "tests/api/pellux_fixture.h"

namespace creator_test {

namespace {

class CodedObject : public ApiObject {
public:
    // Lives on the test's stack: the reference taken here keeps a twin's release from deleting it.
    explicit CodedObject(unsigned int code) : m_code(code) { addRef(); }
    tagEnumApiClassType getApiObjectType() const override { return static_cast<tagEnumApiClassType>(m_code); }

private:
    unsigned int m_code;
};

// A node of a chosen class code with NodeId ns=1;s=N and type definition i=63.
class CodedNode : public QxServerObject {
public:
    explicit CodedNode(unsigned int code) : m_code(code) {
        addRef();  // on the test's stack, as CodedObject
        NodeIdStruct id;
        NodeIdStruct::parse("ns=1;s=N", id);
        setNodeId_API(&id);
    }
    tagEnumApiClassType getApiObjectType() const override { return static_cast<tagEnumApiClassType>(m_code); }
    tagEnumStatusCode getTypeDefinitionId(NodeIdStruct* out) const override {
        return NodeIdStruct::parse("i=63", *out);
    }

private:
    unsigned int m_code;
};

class MyVariable : public Velquin::Server::Variable {
public:
    explicit MyVariable(void* handle) : Velquin::Server::Variable(handle) {}
};

// Overrides the plain Variable form only.
class PlainVariableCreator : public Velquin::Creator {
public:
    Velquin::Server::Variable* createServerVariable(void* handle) override {
        ++made;
        return new MyVariable(handle);
    }
    int made = 0;
};

// Overrides the Ex2 Variable form: sees what the core passed.
class Ex2Creator : public Velquin::Creator {
public:
    Velquin::Server::Variable* createServerVariableEx2(void* handle, const Velquin::INodeId* nodeId,
                                                       const Velquin::INodeId* typeDefinitionId,
                                                       const Velquin::ByteString& extension) override {
        seenNodeId = nodeId->toString();
        seenType = typeDefinitionId->toString();
        seenExtension = extension.getStringFromUtf8();
        return new MyVariable(handle);
    }
    std::string seenNodeId, seenType, seenExtension;
};

class ThrowingCreator : public Velquin::Creator {
public:
    Velquin::Server::Object* createServerObject(void*) override { throw 42; }
};

// The twins the core asked for (as an up-call would); their references go back when it goes.
class Twins {
public:
    ~Twins() {
        for (Velquin::Base* twin : m_held)
            if (twin != nullptr) twin->release();
    }
    template <class Core>
    Velquin::Base* of(Core& core, const char* extension = nullptr) {
        ByteStringStruct text;
        if (extension != nullptr)
            text.init(static_cast<unsigned int>(std::string(extension).size()),
                      reinterpret_cast<const unsigned char*>(extension));
        Velquin::Base* twin =
            static_cast<Velquin::Base*>(QxGetApiHandleExtended(&core, false, extension ? &text : nullptr));
        m_held.push_back(twin);
        return twin;
    }
    void dropLast() {
        if (m_held.back() != nullptr) m_held.back()->release();
        m_held.pop_back();
    }

private:
    std::vector<Velquin::Base*> m_held;
};

using CreatorTest = PelluxFixture::Loaded;

TEST_F(CreatorTest, APlainOverrideIsReachedForEveryVariableNodeAndDataItemsKeepTheLibrarysClass) {
    PlainVariableCreator creator;
    load(&creator);
    CodedNode variable(11);
    CodedNode dataItem(126);
    CodedObject bare(11);
    Twins twins;
    EXPECT_NE(dynamic_cast<MyVariable*>(twins.of(variable)), nullptr);  // a Variable code without node data: the plain form all the same
    Velquin::Server::Variable* plain = creator.createServerVariableEx2(&bare, nullptr, nullptr, Velquin::ByteString());
    EXPECT_NE(dynamic_cast<MyVariable*>(plain), nullptr);
    EXPECT_EQ(creator.made, 2);
    plain->addRef();
    plain->release();
    Velquin::Base* item = twins.of(dataItem);
    EXPECT_NE(dynamic_cast<Velquin::Server::DataItem*>(item), nullptr);
    EXPECT_EQ(dynamic_cast<MyVariable*>(item), nullptr);
    EXPECT_EQ(creator.made, 2);
}

TEST_F(CreatorTest, AnEx2OverrideSeesNodeIdTypeDefinitionAndExtension) {
    Ex2Creator creator;
    load(&creator);
    CodedNode variable(11);
    Twins twins;
    ASSERT_NE(twins.of(variable, "<Extensions/>"), nullptr);
    EXPECT_EQ(creator.seenNodeId, "ns=1;s=N");
    EXPECT_EQ(creator.seenType, "i=63");
    EXPECT_EQ(creator.seenExtension, "<Extensions/>");
}

TEST_F(CreatorTest, ClassCodesMapToTheirClassesAndTheOthersGetNoTwin) {
    load();
    struct Case {
        unsigned int code;
        bool twin;
    };
    for (const Case& c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{4, false}, Case{5, false},
                          Case{6, false}, Case{24, false}, Case{32, false}, Case{118, false}, Case{0, false},
                          Case{500, false}, Case{30, true}, Case{41, true}, Case{111, true}, Case{121, true}}) {
        CodedObject core(c.code);
        Twins twins;
        Velquin::Base* twin = twins.of(core);
        EXPECT_EQ(twin != nullptr, c.twin) << "code " << c.code;
        if (twin != nullptr) {
            EXPECT_EQ(twin->getCoreHandle(), static_cast<void*>(static_cast<ApiObject*>(&core)));
        }
    }
    CodedObject read(30);
    CodedNode analog(131);
    CodedNode refresh(66);
    Twins twins;
    EXPECT_NE(dynamic_cast<Velquin::Server::ReadTransaction*>(twins.of(read)), nullptr);
    EXPECT_NE(dynamic_cast<Velquin::Server::AnalogItem*>(twins.of(analog)), nullptr);
    EXPECT_NE(dynamic_cast<Velquin::Server::ConditionRefresh*>(twins.of(refresh)), nullptr);
}

TEST_F(CreatorTest, ACreatorThatThrowsGivesNoTwin) {
    ThrowingCreator creator;
    load(&creator);
    CodedNode object(12);
    Twins twins;
    EXPECT_EQ(twins.of(object), nullptr);
}

TEST_F(CreatorTest, ExtensionElementsBecomeTheNodesExtensions) {
    load();
    struct Case {
        std::string text;
        std::vector<std::string> extensions;
    };
    const Case cases[] = {
        {"<Extensions><Extension><A/></Extension><Extension><B x=\"1\"/></Extension></Extensions>",
         {"<A/>", "<B x=\"1\"/>"}},
        {"<Extensions><Extension><Outer><Extension><In/></Extension></Outer></Extension></Extensions>",
         {"<Outer><Extension><In/></Extension></Outer>"}},
        {"<Extensions><Extension/><Extension></Extension></Extensions>", {}},
        {"<Extensions xmlns:u=\"urn:u\"><u:Extension><C/></u:Extension></Extensions>", {"<C/>"}},
        // As an exported file holds them: the xmlns="" the export declared on a root without a
        // namespace of its own is taken off; a prefix or a namespace of its own stays.
        {"<Extensions xmlns=\"urn:doc\"><Extension><V xmlns=\"\" a=\"1\">w<c/></V></Extension>"
         "<Extension><v:A xmlns:v=\"urn:x\">1</v:A></Extension><Extension><B xmlns=\"urn:y\"/></Extension>"
         "</Extensions>",
         {"<V a=\"1\">w<c/></V>", "<v:A xmlns:v=\"urn:x\">1</v:A>", "<B xmlns=\"urn:y\"/>"}},
        // A prefixed root gets the export's xmlns="" too (lest its unprefixed children take the
        // document's namespace): taken off as well.
        {"<Extensions xmlns=\"urn:doc\"><Extension><v:A xmlns=\"\" xmlns:v=\"urn:x\"><c/></v:A></Extension></Extensions>",
         {"<v:A xmlns:v=\"urn:x\"><c/></v:A>"}},
        // Malformed well after the first (the reader parses ahead in chunks): the first stays.
        {"<Extensions><Extension><D/></Extension>" + std::string(20000, ' ') + "<Extension><E></Extension></Extensions>",
         {"<D/>"}},
        {"not xml at all", {}},
    };
    for (const Case& c : cases) {
        CodedNode node(12);
        Twins twins;
        Velquin::Server::BaseNode* twin = dynamic_cast<Velquin::Server::BaseNode*>(twins.of(node, c.text.c_str()));
        ASSERT_NE(twin, nullptr) << c.text;
        std::vector<Velquin::ByteString> got;
        twin->getExtensions(got);
        std::vector<std::string> texts;
        for (const Velquin::ByteString& e : got) texts.push_back(e.getStringFromUtf8());
        EXPECT_EQ(texts, c.extensions) << c.text;
    }
}

TEST_F(CreatorTest, ANodeWithExtensionsIsNotReadAgain) {
    load();
    CodedNode node(12);
    Twins twins;
    Velquin::Server::BaseNode* twin =
        dynamic_cast<Velquin::Server::BaseNode*>(twins.of(node, "<Extension><A/></Extension>"));
    ASSERT_NE(twin, nullptr);
    // The core asks again with another text: the existing twin keeps its one extension.
    twins.of(node, "<Extension><B/></Extension>");
    std::vector<Velquin::ByteString> got;
    twin->getExtensions(got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getStringFromUtf8(), "<A/>");
}

}  // namespace

}  // namespace creator_test
