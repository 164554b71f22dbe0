// Browse names and relative paths: the text parsers with their log records,
// the order, and the stack conversions and wrappings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/client/clientsessionnodecache.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/relativepathstruct.h"
#include "opcua_memory.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace names_test {

namespace {

// Reduces a compare() result to -1, 0 or 1, so that the tests depend on its sign and not on its
// size.
int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

const unsigned int kError = NaltoUtil::TraceLevel::Error;

// A record counts only if both its level and its whole message match; a message that merely
// contains the text does not.
bool Logged(LogCapture& log, unsigned int level, const std::string& message) {
    for (const CapturedRecord& r : log.records())
        if (r.level == level && r.message == message) return true;
    return false;
}

TEST(QualifiedNameParse, Table) {
    struct Case {
        const char* text;
        bool referenceName;
        // Offset at which parsing begins: "x/2:y" with start 2 skips "x/" and reads "2:y".
        unsigned int start;
        unsigned int status;
        const char* name;  // null: absent
        unsigned short ns;
        // Offset expected after the call. On success it is the end of what was read: 7 for
        // "2:Motor", or 5 for "Motor/x", where the separator itself is not consumed. An invalid
        // text puts it back to 0 even if it started elsewhere, as "Name!" with start 4 shows,
        // while the empty text leaves its 5 alone.
        unsigned int position;
        const char* error;  // the Error record, if any
    } cases[] = {
        {"2:Motor", false, 0, OpcUa_Good, "Motor", 2, 7, nullptr},
        {"Motor/x", false, 0, OpcUa_GoodMoreData, "Motor", 0, 5, nullptr},
        {"Motor.x", false, 0, OpcUa_GoodMoreData, "Motor", 0, 5, nullptr},
        {"Motor<x>", false, 0, OpcUa_GoodMoreData, "Motor", 0, 5, nullptr},
        {"a&/b", false, 0, OpcUa_Good, "a/b", 0, 4, nullptr},
        {"a&&b", false, 0, OpcUa_Good, "a&b", 0, 4, nullptr},
        {"/", false, 0, OpcUa_GoodMoreData, "", 0, 0, nullptr},
        {"x/2:y", false, 2, OpcUa_Good, "y", 2, 5, nullptr},
        {"0:1:Name", false, 0, OpcUa_Good, "Name", 1, 8, nullptr},  // "0:" leaves the prefix open
        {"65535:n", false, 0, OpcUa_Good, "n", 65535, 7, nullptr},
        {"HasChild>", true, 0, OpcUa_Good, "HasChild", 0, 9, nullptr},
        {"1:HasChild>rest", true, 0, OpcUa_Good, "HasChild", 1, 11, nullptr},
        {"x:y", false, 0, OpcUa_BadNodeIdInvalid, nullptr, 0, 0, "Invalid browse name: x:y"},
        {":y", false, 0, OpcUa_BadNodeIdInvalid, nullptr, 0, 0, "Invalid browse name: :y"},
        // A prefix that does not fit 16 bits must not wrap into namespace 1.
        {"65537:Name", false, 0, OpcUa_BadNodeIdInvalid, nullptr, 0, 0, "Invalid browse name: 65537:Name"},
        {"-1:Name", false, 0, OpcUa_BadNodeIdInvalid, nullptr, 0, 0, "Invalid browse name: -1:Name"},
        {"1x:Name", false, 0, OpcUa_BadNodeIdInvalid, nullptr, 0, 0, "Invalid browse name: 1x:Name"},
        {"1:2:Name", false, 0, OpcUa_BadBrowseNameInvalid, nullptr, 0, 0, "Invalid character ':58' found in string."},
        {"Name!", false, 4, OpcUa_BadBrowseNameInvalid, nullptr, 0, 0, "Invalid character ':33' found in string."},
        {"Na>me", false, 0, OpcUa_BadBrowseNameInvalid, nullptr, 0, 0, "Invalid character ':62' found in string."},
        {"Has/Child>", true, 0, OpcUa_BadBrowseNameInvalid, nullptr, 0, 0, "Invalid character ':47' found in string."},
        {"HasChild", true, 0, OpcUa_BadBrowseNameInvalid, nullptr, 0, 0,
         "Invalid termination character :100 found in reference name."},
        {">", true, 0, OpcUa_BadBrowseNameInvalid, nullptr, 0, 0, "Reference name cannot be NULL"},
        {"", false, 5, OpcUa_BadNoDataAvailable, nullptr, 0, 5, nullptr},
    };
    // The rows cover both modes of the parser. With referenceName set, the name must be closed by
    // '>', which is consumed, so "HasChild>" ends at 9. Without it, '/', '.' and '<' end the name
    // with GoodMoreData, and '&' makes the next character an ordinary one, so "a&/b" gives "a/b".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        // The output starts with a name and an index that no row expects, so a failing parse has
        // to clear both to give the absent name and index 0.
        QualifiedNameStruct out("old", 9);
        unsigned int position = c.start;
        EXPECT_EQ(code(QualifiedNameStruct::parse(c.text, c.referenceName, out, position)), c.status);
        EXPECT_EQ(position, c.position);
        // An absent name and an empty one are different results: "/" gives "", whereas the refused
        // texts give null.
        if (c.name == nullptr) {
            EXPECT_EQ(out.getName(), nullptr);
        } else {
            ASSERT_NE(out.getName(), nullptr);
            EXPECT_STREQ(out.getName(), c.name);
        }
        EXPECT_EQ(out.getNamespaceIndex(), c.ns);
        // A row without an error text must log nothing at Error level; records of other levels are
        // allowed.
        if (c.error != nullptr)
            EXPECT_TRUE(Logged(log, kError, c.error));
        else
            for (const CapturedRecord& r : log.records()) EXPECT_NE(r.level, kError) << r.message;
    }
}

TEST(QualifiedName, OrderTextAndCopies) {
    QualifiedNameStruct a("a", 5), b("b", 1), a1("a", 1), absent;
    EXPECT_LT(a.compare(&b), 0);  // the name decides before the index
    // The names are equal here, so index 1 against index 5 decides.
    EXPECT_EQ(sign(a1.compare(&a)), -1);
    EXPECT_EQ(sign(absent.compare(&a1)), -1);
    EXPECT_TRUE(QualifiedNameStruct() == absent);
    EXPECT_TRUE(QualifiedNameStruct("", 0) != absent);  // empty is not absent
    // An absent name is printed as the word "empty".
    EXPECT_EQ(absent.toString(), "QualifiedNameStruct: namespace index=0 name=empty");
    EXPECT_EQ(a.toString(), "QualifiedNameStruct: namespace index=5 name=a");
    // The text form is cut at 256 characters, prefix included, so a name of 400 characters does
    // not appear in full.
    EXPECT_EQ(QualifiedNameStruct(std::string(400, 'n').c_str(), 1).toString().size(), 256u);
    QualifiedNameStruct copy(a);
    EXPECT_TRUE(copy == a);
    // Setting a record from itself must not release the name before it has been copied.
    EXPECT_EQ(code(copy.set(copy)), OpcUa_Good);
    EXPECT_TRUE(copy == a);
    // A null name is accepted and makes the name absent, yet the index 7 is still stored.
    EXPECT_EQ(code(copy.setNameAndIndex_API(nullptr, 7)), OpcUa_Good);
    EXPECT_EQ(copy.getName(), nullptr);
    EXPECT_EQ(copy.getNamespaceIndex(), 7);
}

// The tests that fill or read stack records run on the stack fixture; the others in these groups
// need only plain TEST.
class Names : public StackTest::Fixture {};

TEST_F(Names, QualifiedNameStackConversion) {
    // The second value has an absent name, which must come back as absent and not as an empty
    // text.
    for (const QualifiedNameStruct& name : {QualifiedNameStruct("Motor", 3), QualifiedNameStruct()}) {
        OpcUa_QualifiedName stack;
        OpcUa_QualifiedName_Initialize(&stack);
        ASSERT_EQ(code(name.get(stack)), OpcUa_Good);
        // Starts with values unlike either input, so equality afterwards shows that set replaced
        // both the name and the index.
        QualifiedNameStruct back("x", 1);
        ASSERT_EQ(code(back.set(stack)), OpcUa_Good);
        EXPECT_TRUE(back == name) << back.toString();
        // get filled the stack record, so it is cleared in each round before the next one
        // initializes it again.
        OpcUa_QualifiedName_Clear(&stack);
    }
}

// Builds an expected path element whose reference type is a numeric id in namespace 0. The
// defaults, subtypes included and direction forward, are what a plain '/' or '.' step gives.
RelativePathElementStruct Element(unsigned int reference, const char* name, unsigned short ns,
                                  unsigned char subtypes = 1, unsigned char inverse = 0) {
    RelativePathElementStruct e;
    e.m_referenceTypeId.setNumeric_API(0, reference);
    e.m_includeSubtypes = subtypes;
    e.m_isInverse = inverse;
    // A null name leaves the target name absent and ns unused, while "" sets a present but empty
    // name. The first step of "//x" needs the latter, a lone "/" the former.
    if (name != nullptr) e.m_targetName.setNameAndIndex_API(name, ns);
    return e;
}

TEST(RelativePathParse, Table) {
    // The cache resolves the names written between '<' and '>'. It knows only HasChild, so
    // "<Unknown>x" ends in BadNoMatch. The steps '/' and '.' need no entry and yield the reference
    // types 33 and 44.
    ClientSessionNodeCache cache;
    ASSERT_EQ(code(cache.addReferenceType(QualifiedNameStruct("HasChild", 0),
                                          NodeIdStruct(static_cast<tagEnumNumericNodeId>(34)))),
              OpcUa_Good);
    struct Case {
        const char* text;
        // False passes a null cache, and then even the known name HasChild cannot be resolved.
        bool withCache;
        unsigned int status;
        // Expected elements in path order, empty for each refused text. In "<!HasChild>1:x/y" the
        // '!' sets the inverse flag for the first element only; in "<#HasChild>x" the '#' turns
        // the subtypes off.
        std::vector<RelativePathElementStruct> elements;
    } cases[] = {
        {"/", true, OpcUa_Good, {Element(33, nullptr, 0)}},
        {"/2:Objects.2:Motor", true, OpcUa_Good, {Element(33, "Objects", 2), Element(44, "Motor", 2)}},
        {"//x", true, OpcUa_Good, {Element(33, "", 0), Element(33, "x", 0)}},
        {"<#HasChild>x", true, OpcUa_Good, {Element(34, "x", 0, 0)}},
        {"<!HasChild>1:x/y", true, OpcUa_Good, {Element(34, "x", 1, 1, 1), Element(33, "y", 0)}},
        {"<HasChild>", true, OpcUa_Good, {Element(34, nullptr, 0)}},
        {"<#HasChild>x", false, OpcUa_BadNoMatch, {}},
        {"<Unknown>x", true, OpcUa_BadNoMatch, {}},
        {"<#!HasChild>x", true, OpcUa_BadBrowseNameInvalid, {}},
        {"/a<", true, OpcUa_BadNoDataAvailable, {}},
        {"/x:a", true, OpcUa_BadNodeIdInvalid, {}},
        {"Objects", true, OpcUa_BadInvalidArgument, {}},
        {"/a/b!", true, OpcUa_BadBrowseNameInvalid, {}},  // a late failure drops the elements before it
        {"", true, OpcUa_BadInvalidArgument, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RelativePathStruct out;
        const RelativePathElementStruct junk = Element(1, "junk", 1);
        // The output already holds an element, so every row also shows that parse drops old
        // content, on failure as well as on success.
        out.addElement(&junk);
        EXPECT_EQ(code(RelativePathStruct::parse(c.text, out, c.withCache ? &cache : nullptr)), c.status);
        // Stops the test on a wrong count, since the loop below indexes m_elements by the expected
        // size.
        ASSERT_EQ(out.m_noOfElements, c.elements.size());
        for (size_t i = 0; i < c.elements.size(); ++i)
            EXPECT_TRUE(out.m_elements[i] == c.elements[i]) << i << ": " << out.m_elements[i].m_targetName.toString();
    }
}

TEST(RelativePathParse, LogsWhatItDoes) {
    ClientSessionNodeCache cache;
    cache.addReferenceType(QualifiedNameStruct("HasChild", 0), NodeIdStruct(static_cast<tagEnumNumericNodeId>(34)));
    LogCapture log;
    RelativePathStruct out;
    ASSERT_EQ(code(RelativePathStruct::parse("<#HasChild>2:x", out, &cache)), OpcUa_Good);
    EXPECT_TRUE(Logged(log, NaltoUtil::TraceLevel::Debug, "Parse [ <#HasChild>2:x ]"));
    EXPECT_TRUE(Logged(log, NaltoUtil::TraceLevel::Info, "Do not include reference subtypes."));
    EXPECT_TRUE(Logged(log, NaltoUtil::TraceLevel::Info, "Browse along i=34 references."));
    EXPECT_TRUE(Logged(log, NaltoUtil::TraceLevel::Info,
                       "Target node browse name: QualifiedNameStruct: namespace index=2 name=x"));
    // Drops the records of the first parse, so that the error looked up below can come only from
    // the second.
    log.clear();
    EXPECT_EQ(code(RelativePathStruct::parse("/a.b!", out, &cache)), OpcUa_BadBrowseNameInvalid);
    // The message quotes the text from the failing element onwards, here ".b!", and not the whole
    // path.
    EXPECT_TRUE(Logged(log, kError, "Error at parsing RelativePathElement: .b!"));
    EXPECT_EQ(out.m_noOfElements, 0u);

    // The element parser alone: a failure resets the caller's position.
    RelativePathElementStruct element;
    unsigned int position = 0;
    // One call reads one element: "/a" ends at offset 2, where the next '/' begins, and
    // GoodMoreData tells the caller to go on from there.
    EXPECT_EQ(code(RelativePathElementStruct::parse("/a/b", element, position, nullptr)), OpcUa_GoodMoreData);
    EXPECT_EQ(position, 2u);
    position = 3;
    EXPECT_EQ(code(RelativePathElementStruct::parse("", element, position, nullptr)), OpcUa_Bad);
    EXPECT_EQ(code(RelativePathElementStruct::parse("<>", element, position, &cache)), OpcUa_BadBrowseNameInvalid);
    EXPECT_EQ(position, 0u);
    // The element still held "a" from the successful call above; a failure must leave it as newly
    // constructed.
    EXPECT_TRUE(element == RelativePathElementStruct());
}

TEST(NodeCache, FindClearsAndCopies) {
    ClientSessionNodeCache cache;
    NodeIdStruct found;
    // Holds an old value, so that the failed lookup below is seen to clear it to the null node id.
    found.setString_API(3, "old");
    EXPECT_EQ(code(cache.findNode(QualifiedNameStruct("HasChild", 0), found)), OpcUa_BadNodeIdUnknown);
    EXPECT_TRUE(found.isNull_API());
    NodeIdStruct id;
    id.setString_API(2, "MyRef");
    cache.addReferenceType(QualifiedNameStruct("MyRef", 2), id);
    // The namespace is part of the key: MyRef was added under index 2, so index 1 does not find
    // it.
    EXPECT_EQ(code(cache.findNode(QualifiedNameStruct("MyRef", 1), found)), OpcUa_BadNodeIdUnknown);
    EXPECT_EQ(code(cache.findNode(QualifiedNameStruct("MyRef", 2), found)), OpcUa_Good);
    EXPECT_TRUE(found == id);
}

TEST(RelativePath, OrderCopyAndAppend) {
    const RelativePathElementStruct a = Element(33, "a", 0), b = Element(33, "b", 0);
    const RelativePathElementStruct z33 = Element(33, "z", 0), a44 = Element(44, "a", 0);
    // Reference type 33 sorts before 44 although the name "z" would sort after "a".
    EXPECT_LT(z33.compare(&a44), 0);  // the reference type first
    // These three share reference type and name, so only the two flags can decide between them.
    const RelativePathElementStruct forward = Element(33, "a", 0, 0, 0), inverse = Element(33, "a", 0, 0, 1),
                                    subtypes = Element(33, "a", 0, 1, 0);
    EXPECT_LT(forward.compare(&inverse), 0);
    EXPECT_GT(inverse.compare(&subtypes), 0);  // is inverse decides before include subtypes
    RelativePathStruct one, two;
    ASSERT_EQ(code(one.addElement(&b)), OpcUa_Good);
    ASSERT_EQ(code(two.addElement(&a)), OpcUa_Good);
    ASSERT_EQ(code(two.addElement(&a)), OpcUa_Good);
    EXPECT_LT(one.compare(&two), 0);  // fewer elements first, whatever they hold
    RelativePathStruct copy(two);
    EXPECT_TRUE(copy == two);
    // Changes one name in the copy only. "c" then sorts after "a", and the source must still hold
    // its own "a".
    copy.m_elements[1].m_targetName.setName("c");
    EXPECT_TRUE(copy > two);
    EXPECT_STREQ(two.m_elements[1].m_targetName.getName(), "a");  // deep
    EXPECT_EQ(code(copy.set(copy)), OpcUa_Good);
    // Assigning an empty path has to release the old elements and leave a null array with count 0.
    copy = RelativePathStruct();
    EXPECT_EQ(copy.m_noOfElements, 0u);
    EXPECT_EQ(copy.m_elements, nullptr);
}

// Sends one path through text, record, stack record and back. The reference type has a string
// identifier this time, so the conversion must carry more than numeric ids.
TEST_F(Names, RelativePathThroughStackRecordsAndWrapping) {
    RelativePathStruct path;
    ClientSessionNodeCache cache;
    NodeIdStruct hasChild;
    hasChild.setString_API(4, "HasChild");
    cache.addReferenceType(QualifiedNameStruct("HasChild", 0), hasChild);
    // Gives three elements: Objects, Motor along an inverse reference, and the trailing '.' with
    // an absent target name.
    ASSERT_EQ(code(RelativePathStruct::parse("/2:Objects<!HasChild>3:Motor.", path, &cache)), OpcUa_Good);
    ASSERT_EQ(path.m_noOfElements, 3u);

    OpcUa_ExtensionObject wrapped;
    OpcUa_ExtensionObject_Initialize(&wrapped);
    ASSERT_EQ(code(path.getOpcUaExtensionObject(wrapped)), OpcUa_Good);
    EXPECT_EQ(wrapped.TypeId.NodeId.Identifier.Numeric, 542u);
    EXPECT_EQ(wrapped.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
    // Points into the object that wrapped holds, so it may be used only until wrapped is cleared
    // below.
    const OpcUa_RelativePath* stack = static_cast<const OpcUa_RelativePath*>(wrapped.Body.EncodeableObject.Object);
    ASSERT_EQ(stack->NoOfElements, 3);
    EXPECT_EQ(stack->Elements[1].IsInverse, OpcUa_True);
    RelativePathStruct back;
    ASSERT_EQ(code(back.set(*stack)), OpcUa_Good);
    EXPECT_TRUE(back == path);
    OpcUa_ExtensionObject_Clear(&wrapped);

    // A single element can be wrapped too, under its own type id 539, where the whole path had
    // 542.
    ASSERT_EQ(code(path.m_elements[1].getOpcUaExtensionObject(wrapped)), OpcUa_Good);
    EXPECT_EQ(wrapped.TypeId.NodeId.Identifier.Numeric, 539u);
    RelativePathElementStruct element;
    OpcUa_RelativePathElement* stackElement =
        static_cast<OpcUa_RelativePathElement*>(wrapped.Body.EncodeableObject.Object);
    stackElement->IncludeSubtypes = 2;  // any true value is stored as 1
    ASSERT_EQ(code(element.set(*stackElement)), OpcUa_Good);
    EXPECT_EQ(element.m_includeSubtypes, 1);
    // The element was parsed without '#', so its flag is 1, and the 2 written above compares equal
    // only after being reduced to 1.
    EXPECT_TRUE(element == path.m_elements[1]);
    OpcUa_ExtensionObject_Clear(&wrapped);
}

}  // namespace

}  // namespace names_test
