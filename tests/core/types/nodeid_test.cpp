// NodeId and ExpandedNodeId records: parser, text form, order and stack conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/types/nodeidstruct.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"

namespace nodeid_test {

namespace {

// Only the sign of a compare() result matters, and the tests also negate it to check the swapped
// operands.
int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

NodeIdStruct numeric(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

// A null value gives a string identifier with an absent text, which differs from the empty text ""
// in order and in print.
NodeIdStruct text(unsigned short ns, const char* value) {
    NodeIdStruct id;
    id.setString_API(ns, value);
    return id;
}

// Separates two cases: absent passes no byte string at all, while an empty vector passes a byte
// string of length 0.
NodeIdStruct opaque(unsigned short ns, std::vector<unsigned char> bytes, bool absent = false) {
    NodeIdStruct id;
    if (absent) {
        id.setOpaque_API(ns, nullptr);
    } else {
        // data() of an empty vector may be null, so the empty case points at a literal instead and
        // keeps a non-null pointer with length 0.
        ByteStringStruct b(static_cast<unsigned int>(bytes.size()), bytes.empty() ? reinterpret_cast<const unsigned char*>("") : bytes.data());
        id.setOpaque_API(ns, &b);
    }
    return id;
}

// Texts that parse, and what they print back.
TEST(NodeIdParse, AcceptedTexts) {
    struct Case {
        std::string input;
        unsigned short ns;
        // Identifier type: 0 numeric, 1 string, 2 GUID, 3 opaque.
        unsigned char type;
        // The printed form is normalized: namespace 0 is left out, "n=" becomes "i=", hex digits
        // turn to lower case and a GUID gets braces. A string identifier is kept as it stands, so
        // the ';' in "s=a;b=c" belongs to the text.
        std::string printed;
    } cases[] = {
        {"i=5", 0, 0, "i=5"},
        {"ns=3;i=5", 3, 0, "ns=3;i=5"},
        {"n=5", 0, 0, "i=5"},
        {"i=4294967295", 0, 0, "i=4294967295"},
        {"ns=65535;i=0", 65535, 0, "ns=65535;i=0"},
        {"ns=0;i=85", 0, 0, "i=85"},
        {"i= +7", 0, 0, "i=7"},
        {"ns=2;s=Motor", 2, 1, "ns=2;s=Motor"},
        {"s=a;b=c", 0, 1, "s=a;b=c"},
        {"ns=1;b=0A1b", 1, 3, "ns=1;b=0a1b"},
        {"g=01234567-89ab-cdef-0123-456789abcdef", 0, 2, "g={01234567-89ab-cdef-0123-456789abcdef}"},
        {"ns=4;g={01234567-89AB-CDEF-0123-456789ABCDEF}", 4, 2, "ns=4;g={01234567-89ab-cdef-0123-456789abcdef}"},
        {"s=" + std::string(253, 'x'), 0, 1, "s=" + std::string(253, 'x')},
    };
    for (const Case& c : cases) {
        // Starts with another namespace and number, so that anything parse fails to overwrite
        // shows up in the checks.
        NodeIdStruct out = numeric(9, 9);
        ASSERT_EQ(code(NodeIdStruct::parse(c.input.c_str(), out)), OpcUa_Good) << c.input;
        EXPECT_EQ(out.getNamespaceIndex(), c.ns) << c.input;
        EXPECT_EQ(out.getIdentifierType(), c.type) << c.input;
        EXPECT_EQ(out.toString(), c.printed) << c.input;
        NodeIdStruct again;
        // The printed form must itself parse to an equal id, even where it differs from the input,
        // as with the braces of a GUID.
        ASSERT_EQ(code(NodeIdStruct::parse(out.toString().c_str(), again)), OpcUa_Good) << c.input;
        EXPECT_TRUE(again == out) << c.input;
    }
    NodeIdStruct bytes;
    ASSERT_EQ(code(NodeIdStruct::parse("b=0A1b", bytes)), OpcUa_Good);
    ASSERT_NE(bytes.getOpaque(), nullptr);
    // Two hex digits make one byte, the first being the high half: "0A1b" gives the two bytes 0x0a
    // and 0x1b.
    ASSERT_EQ(bytes.getOpaque()->getLength(), 2u);
    EXPECT_EQ(bytes.getOpaque()->getData()[0], 0x0a);
    EXPECT_EQ(bytes.getOpaque()->getData()[1], 0x1b);
}

// Refused texts, and whether the output keeps its old value ('keeps') or ends as the null node id.
TEST(NodeIdParse, RefusedTexts) {
    // What a refused text leaves in the output. Keeps: the old value is untouched. Null: it equals
    // a new node id, as after "i=5x", where digits are followed by something else. Invalid255: an
    // unknown type letter leaves identifier type 255 in namespace 0.
    enum Leaves { Keeps, Null, Invalid255 };
    struct Case {
        // A std::string allows rows of computed length: 254 characters after "s=" are refused,
        // whereas the accepted texts go up to 253.
        std::string input;
        unsigned int status;
        Leaves leaves;
    } cases[] = {
        {"", OpcUa_BadNodeIdInvalid, Keeps},
        {"ns=3i=5", OpcUa_BadNodeIdInvalid, Keeps},
        {"ns=3;", OpcUa_BadNodeIdInvalid, Keeps},
        {"ns=2;s=", OpcUa_BadNodeIdInvalid, Keeps},
        {"s=", OpcUa_BadNodeIdInvalid, Keeps},
        {"i=", OpcUa_BadNodeIdInvalid, Keeps},
        {"i=x", OpcUa_BadNodeIdInvalid, Keeps},
        {"i:5", OpcUa_BadNodeIdInvalid, Keeps},
        {"i=5x", OpcUa_BadNodeIdInvalid, Null},
        {"x=1", OpcUa_BadNodeIdInvalid, Invalid255},
        {"ns=1;x=1", OpcUa_BadNodeIdInvalid, Invalid255},
        {"b=0A1", OpcUa_BadNodeIdInvalid, Keeps},
        {"b=0G", OpcUa_BadNodeIdInvalid, Keeps},
        {"g=xyz", OpcUa_BadInvalidArgument, Keeps},
        {"s=" + std::string(254, 'x'), OpcUa_BadNodeIdInvalid, Null},
        {"ns=1;s=" + std::string(254, 'x'), OpcUa_BadNodeIdInvalid, Null},
        // Numbers that do not fit are refused rather than wrapped onto other nodes.
        {"ns=65536;i=1", OpcUa_BadNodeIdInvalid, Keeps},
        {"ns=65537;i=1", OpcUa_BadNodeIdInvalid, Keeps},
        {"ns=-1;i=1", OpcUa_BadNodeIdInvalid, Keeps},
        {"ns=99999999999999999999;i=1", OpcUa_BadNodeIdInvalid, Keeps},
        {"i=4294967296", OpcUa_BadNodeIdInvalid, Keeps},
        {"i=4294967297", OpcUa_BadNodeIdInvalid, Keeps},
        {"i=-1", OpcUa_BadNodeIdInvalid, Keeps},
        {"i=" + std::string(300, '9'), OpcUa_BadNodeIdInvalid, Keeps},
    };
    // Neither null nor the value of any row, so a kept output can be told from a cleared or a
    // partly written one.
    const NodeIdStruct old = numeric(7, 77);
    for (const Case& c : cases) {
        // A fresh copy for each row, since some rows destroy the value.
        NodeIdStruct out = old;
        EXPECT_EQ(code(NodeIdStruct::parse(c.input.c_str(), out)), c.status) << c.input;
        switch (c.leaves) {
        case Keeps:
            EXPECT_TRUE(out == old) << c.input << " left " << out.toString();
            break;
        case Null:
            EXPECT_TRUE(out == NodeIdStruct()) << c.input << " left " << out.toString();
            break;
        case Invalid255:
            // Checked by its parts and not with ==, because an id of type 255 is not equal even to
            // itself.
            EXPECT_EQ(out.getIdentifierType(), 255) << c.input;
            // The namespace read from the text is not kept either: "ns=1;x=1" also ends with index
            // 0.
            EXPECT_EQ(out.getNamespaceIndex(), 0) << c.input;
            EXPECT_FALSE(out.isNull_API());
            EXPECT_EQ(out.toString(), "");
            break;
        }
    }
    NodeIdStruct out;
    // A null text is refused in the same way as an empty one.
    EXPECT_EQ(code(NodeIdStruct::parse(nullptr, out)), OpcUa_BadNodeIdInvalid);
}

TEST(NodeIdStruct, TextForms) {
    GuidStruct guid;
    GuidStruct::parse("{01234567-89ab-cdef-0123-456789abcdef}", guid);
    NodeIdStruct withGuid;
    // The GUID id is built apart from the table, as the helpers above cover only numeric, string
    // and opaque identifiers.
    withGuid.setGuid_API(0, &guid);
    struct Case {
        NodeIdStruct id;
        std::string printed;
    } cases[] = {
        {numeric(0, 85), "i=85"},
        {numeric(0, 0), "i=0"},
        {text(2, "Motor"), "ns=2;s=Motor"},
        {text(0, nullptr), "s=null string"},
        {text(0, ""), "s="},
        {opaque(1, {0x0a, 0xff}), "ns=1;b=0aff"},
        {opaque(0, {}, true), "b=is null"},
        {opaque(0, {}), "b="},
        {text(65535, std::string(300, 'x').c_str()), ("ns=65535;s=" + std::string(300, 'x')).substr(0, 256)},
        {opaque(1, std::vector<unsigned char>(200, 0xab)), ("ns=1;b=" + std::string(400, 'a')).substr(0, 7) +
                                                                [] { std::string s; for (int i = 0; i < 200; ++i) s += "ab"; return s; }().substr(0, 249)},
    };
    // The long rows show the cut at 256 characters, prefix included. "ns=65535;s=" takes 11 and
    // leaves 245 for the text. "ns=1;b=" takes 7 and leaves 249 hex digits, so the cut falls in
    // the middle of a byte.
    for (const Case& c : cases) EXPECT_EQ(c.id.toString(), c.printed);
    EXPECT_EQ(withGuid.toString(), "g={01234567-89ab-cdef-0123-456789abcdef}");
}

// An id is null only in namespace 0 and with an identifier that is zero, empty or absent. The same
// empty text or zero number in namespace 1 is an ordinary id.
TEST(NodeIdStruct, NullTest) {
    GuidStruct zero;
    NodeIdStruct nullGuid;
    nullGuid.setGuid_API(0, &zero);
    EXPECT_TRUE(NodeIdStruct().isNull_API());
    EXPECT_TRUE(text(0, "").isNull_API());
    EXPECT_TRUE(text(0, nullptr).isNull_API());
    EXPECT_FALSE(text(1, "").isNull_API());
    EXPECT_FALSE(numeric(1, 0).isNull_API());
    EXPECT_TRUE(nullGuid.isNull_API());
    EXPECT_TRUE(opaque(0, {}, true).isNull_API());
    EXPECT_TRUE(opaque(0, {}).isNull_API());
    EXPECT_FALSE(opaque(0, {1}).isNull_API());
}

TEST(NodeIdStruct, OrderAndEquality) {
    // The namespace decides first, then the identifier type, then the identifier: (1, 9) sorts
    // before (2, 1) although 9 is the larger number.
    struct Case {
        NodeIdStruct a, b;
        int expected;
    } cases[] = {
        {numeric(1, 9), numeric(2, 1), -1},
        {numeric(0, 7), numeric(0, 5), 1},
        {numeric(0, 0xFFFFFFFF), numeric(0, 1), 1},  // unsigned
        {numeric(0, 5), text(0, "a"), -1},           // identifier type before identifier
        {text(0, "ab"), text(0, "b"), -1},
        {text(0, "a"), text(0, "a"), 0},
        // Absent texts sort first and equal each other, where a plain strcmp would crash.
        {text(0, nullptr), text(0, ""), -1},
        {text(0, "x"), text(0, nullptr), 1},
        {text(0, nullptr), text(0, nullptr), 0},
        {opaque(0, {1, 2}), opaque(0, {1, 2, 0}), -1},
        {opaque(0, {2}), opaque(0, {1}), 1},
        {opaque(0, {}), opaque(0, {}), 0},
        {opaque(0, {}, true), opaque(0, {}), -1},
        {opaque(0, {}, true), opaque(0, {}, true), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(c.a.compare(&c.b)), c.expected) << c.a.toString() << " vs " << c.b.toString();
        // Each pair is also compared the other way round, which must give the opposite sign.
        EXPECT_EQ(sign(c.b.compare(&c.a)), -c.expected) << c.a.toString() << " vs " << c.b.toString();
        // The equality operators must agree with compare(): equal exactly when it gives 0.
        EXPECT_EQ(c.a == c.b, c.expected == 0) << c.a.toString() << " vs " << c.b.toString();
        EXPECT_EQ(c.a != c.b, c.expected != 0);
    }
    GuidStruct g1, g2;
    // In little-endian memory 0x100 is stored as 00 01 00 00 and 0x001 as 01 00 00 00. The first
    // byte decides, 00 before 01, so the GUID with the larger Data1 sorts first.
    g1.Data1 = 0x100;
    g2.Data1 = 0x001;
    NodeIdStruct a, b;
    a.setGuid_API(0, &g1);
    b.setGuid_API(0, &g2);
    EXPECT_LT(a.compare(&b), 0);  // stored bytes, not the value of Data1

    // Type 255 answers -1 both ways and is never equal; the less functor still orders it strictly.
    NodeIdStruct bad1, bad2;
    // A refused type letter is how the test obtains ids of type 255.
    NodeIdStruct::parse("x=1", bad1);
    NodeIdStruct::parse("y=2", bad2);
    EXPECT_EQ(bad1.compare(&bad2), -1);
    EXPECT_EQ(bad2.compare(&bad1), -1);
    EXPECT_FALSE(bad1 == bad1);
    NodeIdStruct_less less;
    // Neither is less than the other, which makes the two equivalent as keys. Using the -1 of
    // compare() directly would put each before the other and break the ordering that std::map
    // requires.
    EXPECT_FALSE(less(bad1, bad2));
    EXPECT_FALSE(less(bad2, bad1));
    EXPECT_TRUE(less(numeric(0, 1), bad1));
    std::map<NodeIdStruct, int, NodeIdStruct_less> keys;
    keys[bad1] = 1;
    keys[text(0, nullptr)] = 2;
    keys[text(0, "")] = 3;
    keys[numeric(0, 1)] = 4;
    keys[bad2] = 5;  // equivalent to bad1
    // Five assignments leave four keys: bad2 finds the entry of bad1 and overwrites its value,
    // while the absent and the empty text remain separate keys.
    EXPECT_EQ(keys.size(), 4u);
}

TEST(NodeIdStruct, DeepCopiesOwnTheirIdentifiers) {
    NodeIdStruct original = opaque(3, {1, 2, 3});
    NodeIdStruct copy(original);
    ASSERT_TRUE(copy == original);
    // Both levels must be separate, the byte string object and the bytes it points to; sharing
    // either would let one id affect or free what the other holds.
    EXPECT_NE(copy.getOpaque(), original.getOpaque());
    EXPECT_NE(copy.getOpaque()->getData(), original.getOpaque()->getData());
    // Setting an id from itself must keep its value, so the identifier may not be released before
    // it is copied.
    EXPECT_EQ(code(copy.set(copy)), OpcUa_Good);
    EXPECT_TRUE(copy == original);
    // The assignment changes the identifier type, so the old bytes have to go and a text takes
    // their place.
    copy = text(1, "abc");
    EXPECT_EQ(copy.toString(), "ns=1;s=abc");
    NodeIdStruct bad;
    NodeIdStruct::parse("x=1", bad);
    // An id of type 255 cannot be copied: set refuses it, and the target ends as the null id
    // rather than keeping "abc".
    EXPECT_EQ(code(copy.set(bad)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(copy == NodeIdStruct());
    // A null GUID is an error, whereas a null text or byte string is stored as an absent
    // identifier.
    EXPECT_EQ(code(copy.setGuid_API(1, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(copy.isNull_API());
    // A node id set from its own identifier (ASan reports a read of freed memory otherwise).
    NodeIdStruct self = text(1, "own");
    ASSERT_EQ(code(self.setString_API(2, self.getString())), OpcUa_Good);
    EXPECT_EQ(self.toString(), "ns=2;s=own");
    self = opaque(1, {7, 8});
    // The argument is the id's own byte string, so it must be copied before the old identifier is
    // released. The GUID case below needs the same order.
    ASSERT_EQ(code(self.setOpaque_API(3, self.getOpaque())), OpcUa_Good);
    EXPECT_EQ(self.toString(), "ns=3;b=0708");
    GuidStruct guid;
    guid.Data1 = 5;
    self.setGuid_API(1, &guid);
    ASSERT_EQ(code(self.setGuid_API(4, self.getGuid())), OpcUa_Good);
    EXPECT_EQ(self.getGuid()->Data1, 5u);
    // The constructor from the enumeration gives a numeric id in namespace 0.
    NodeIdStruct standard(static_cast<tagEnumNumericNodeId>(85));
    EXPECT_EQ(standard.toString(), "i=85");
}

class NodeIdStack : public StackTest::Fixture {};

/* A node id holding a text of the decoder's shared blocks releases it to its
 * block when cleared or set anew (the block goes with its last text: LSan),
 * and its copies own copies of the text as usual. */
TEST_F(NodeIdStack, ASharedTextIsHeldUntilClearedAndCopiedAsUsual) {
    OpcUa_TextBlock* block = nullptr;
    // The 3 counts the characters without the terminating zero, which is why four bytes are copied
    // in below. Both texts are carved from the same block.
    char* first = OpcUa_TextBlock_Carve(&block, 3);
    char* second = OpcUa_TextBlock_Carve(&block, 3);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::memcpy(first, "abc", 4);
    std::memcpy(second, "xyz", 4);
    // Gives up the test's own hold on the block. From here on only the two carved texts keep it
    // alive, so each must be handed to an owner.
    OpcUa_TextBlock_LetGo(&block);

    NodeIdStruct a, b;
    // The id takes over the text itself without copying it, and becomes responsible for giving it
    // back.
    a.takeSharedText(2, first);
    b.takeSharedText(3, second);
    EXPECT_TRUE(a.hasSharedText());
    EXPECT_EQ(a.toString(), "ns=2;s=abc");
    NodeIdStruct copy(a);
    EXPECT_FALSE(copy.hasSharedText());
    EXPECT_NE(copy.getString(), a.getString());
    EXPECT_TRUE(copy == a);
    // Set from its own shared text: copied before the text goes back to its block.
    ASSERT_EQ(code(a.setString_API(4, a.getString())), OpcUa_Good);
    EXPECT_FALSE(a.hasSharedText());
    EXPECT_EQ(a.toString(), "ns=4;s=abc");
    // The text of a went back when it was set anew above, so this releases the last text of the
    // block.
    b.clear();
    EXPECT_FALSE(b.hasSharedText());
    EXPECT_TRUE(b.isNull_API());
    NodeIdStruct none;
    none.takeSharedText(1, nullptr);  // the absent string identifier, nothing held
    EXPECT_FALSE(none.hasSharedText());
}

TEST_F(NodeIdStack, RoundTripsThroughTheStackRecord) {
    GuidStruct guid;
    guid.generateGuid();
    NodeIdStruct withGuid;
    withGuid.setGuid_API(5, &guid);
    // Includes a number above the signed 32-bit range, an empty text, bytes containing a zero and
    // an empty byte string, each of which must survive both directions.
    const NodeIdStruct ids[] = {numeric(0, 0), numeric(7, 4000000000u), text(2, "Motor"), text(3, ""), withGuid,
                                opaque(1, {0, 1, 255}), opaque(4, {})};
    for (const NodeIdStruct& id : ids) {
        OpcUa_NodeId stack;
        OpcUa_NodeId_Initialize(&stack);
        ASSERT_EQ(code(id.get(stack)), OpcUa_Good) << id.toString();
        // A different id to begin with, so that set has to replace namespace, type and identifier.
        NodeIdStruct back = numeric(9, 9);
        ASSERT_EQ(code(back.set(stack)), OpcUa_Good) << id.toString();
        EXPECT_TRUE(back == id) << id.toString() << " came back as " << back.toString();
        OpcUa_NodeId_Clear(&stack);
    }
    // An empty text goes to the stack as an empty string, not as the null one.
    OpcUa_NodeId stack;
    OpcUa_NodeId_Initialize(&stack);
    ASSERT_EQ(code(text(3, "").get(stack)), OpcUa_Good);
    EXPECT_FALSE(OpcUa_String_IsNull(&stack.Identifier.String));
    EXPECT_TRUE(OpcUa_String_IsEmpty(&stack.Identifier.String));
    EXPECT_EQ(stack.NamespaceIndex, 3);
    OpcUa_NodeId_Clear(&stack);
    // What the stack record cannot express.
    EXPECT_EQ(code(text(1, nullptr).get(stack)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(opaque(1, {}, true).get(stack)), OpcUa_BadInvalidArgument);
    NodeIdStruct bad;
    NodeIdStruct::parse("x=1", bad);
    EXPECT_EQ(code(bad.get(stack)), OpcUa_BadInvalidArgument);

    // A null stack string gives the null node id in any namespace; so do an absent GUID and empty bytes.
    stack.IdentifierType = OpcUa_IdentifierType_String;
    stack.NamespaceIndex = 4;
    NodeIdStruct fromStack = numeric(1, 1);
    EXPECT_EQ(code(fromStack.set(stack)), OpcUa_Good);
    // Namespace 4 is dropped together with the null string, so the result is the plain null id.
    EXPECT_TRUE(fromStack == NodeIdStruct());
    stack.IdentifierType = OpcUa_IdentifierType_Guid;
    stack.Identifier.Guid = nullptr;
    EXPECT_EQ(code(fromStack.set(stack)), OpcUa_Good);
    EXPECT_TRUE(fromStack == NodeIdStruct());
    stack.IdentifierType = OpcUa_IdentifierType_Opaque;
    // A length of -1 with no data is how the stack marks a null byte string.
    stack.Identifier.ByteString.Length = -1;
    stack.Identifier.ByteString.Data = nullptr;
    EXPECT_EQ(code(fromStack.set(stack)), OpcUa_Good);
    EXPECT_TRUE(fromStack == NodeIdStruct());
    stack.IdentifierType = 9;
    EXPECT_EQ(code(fromStack.set(stack)), OpcUa_BadInvalidArgument);
    // Reset rather than cleared: the record carries the unknown type 9, and the values set by hand
    // own no memory.
    OpcUa_NodeId_Initialize(&stack);
}

TEST_F(NodeIdStack, ExpandedNodeId) {
    ExpandedNodeIdStruct e;
    e.set(numeric(0, 85));
    // A missing URI is printed as "is null", and the server index is padded with zeros to six
    // digits, so 12 appears below as 000012.
    EXPECT_EQ(e.toString(), "ExpandedNodeId:NamespaceUri: is null;NodeId: i=85;ServerIndex: 000000;");
    e.setNamespaceUri("urn:x");
    e.m_serverIndex = 12;
    EXPECT_EQ(e.toString(), "ExpandedNodeId:NamespaceUri: urn:x;NodeId: i=85;ServerIndex: 000012;");

    ExpandedNodeIdStruct out;
    out.set(text(1, "keep"));
    EXPECT_EQ(code(ExpandedNodeIdStruct::parse("i=85", out)), OpcUa_BadNotImplemented);
    EXPECT_EQ(out.m_nodeId.toString(), "ns=1;s=keep");

    auto make = [](unsigned int server, const char* uri, unsigned int number) {
        ExpandedNodeIdStruct x;
        // The node id has to be set first, because set() also resets the URI and the server index,
        // as the end of this test shows.
        x.set(numeric(0, number));
        x.setNamespaceUri(uri);
        x.m_serverIndex = server;
        return x;
    };
    struct Case {
        // The server index decides first, then the namespace URI, with a missing one before any
        // text, and the node id last.
        ExpandedNodeIdStruct a, b;
        int expected;
    } cases[] = {
        {make(1, "b", 1), make(2, "a", 0), -1},  // server index first
        {make(1, nullptr, 9), make(1, "a", 0), -1},
        {make(1, "b", 0), make(1, "a", 9), 1},
        {make(1, "a", 1), make(1, "a", 2), -1},
        {make(1, "a", 2), make(1, "a", 2), 0},
        {make(1, nullptr, 2), make(1, nullptr, 2), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(c.a.compare(&c.b)), c.expected) << c.a.toString() << " vs " << c.b.toString();
        EXPECT_EQ(c.a == c.b, c.expected == 0);
    }

    ExpandedNodeIdStruct full = make(3, "urn:y", 7);
    full.setNodeId(text(2, "Pump"));
    EXPECT_EQ(full.m_serverIndex, 3u);  // setNodeId keeps URI and server index
    OpcUa_ExpandedNodeId stack;
    OpcUa_ExpandedNodeId_Initialize(&stack);
    ASSERT_EQ(code(full.get(stack)), OpcUa_Good);
    ExpandedNodeIdStruct back;
    ASSERT_EQ(code(back.set(stack)), OpcUa_Good);
    EXPECT_TRUE(back == full);
    OpcUa_ExpandedNodeId_Clear(&stack);
    ExpandedNodeIdStruct copy(full);
    EXPECT_TRUE(copy == full);
    // The copy must own its URI text; with a shared pointer, the set() below would take it away
    // from full.
    EXPECT_NE(copy.m_namespaceUri, full.m_namespaceUri);
    // Unlike setNodeId, set() with a plain node id replaces the whole record: the URI becomes null
    // and the server index 0.
    copy.set(numeric(0, 1));
    EXPECT_EQ(copy.m_namespaceUri, nullptr);
    EXPECT_EQ(copy.m_serverIndex, 0u);
}

}  // namespace

}  // namespace nodeid_test
