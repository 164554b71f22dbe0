/*
 * Tests how an application stores access groups and turns them into decisions on nodes. A group is
 * a key plus one access byte per user group index. The first tests file groups, list them back and
 * read single bytes; the later ones combine such a byte with a node's own access attributes to get
 * the user's level and a permission. Expected results sit mostly in row tables, and captured Error
 * records are compared along with the status codes. The last test files groups while another
 * thread checks permissions under the lifetime lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxservervariable.h"
#include "core/types/servicestructs.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace accessgroups_test {

namespace {

constexpr unsigned int Good = OpcUa_Good;
constexpr unsigned int Bad = OpcUa_Bad;
constexpr unsigned int Internal = OpcUa_BadInternalError;
constexpr unsigned int Denied = OpcUa_BadUserAccessDenied;
constexpr unsigned int AttributeInvalid = OpcUa_BadAttributeIdInvalid;

// Attribute ids as OPC UA numbers them. The permission check consults access groups for the value
// of a variable but not for its display name, so the rows need one of each.
constexpr unsigned int cValue = 13;
constexpr unsigned int cDisplayName = 4;

tagEnumAttributeId attribute(unsigned int id) { return static_cast<tagEnumAttributeId>(id); }

// With empty bytes the access field is never set. The group can still be filed, but a lookup in it
// then fails for want of data, which the raw lookup test relies on for key 9.
AccessPatternStruct group(unsigned int key, std::vector<unsigned char> bytes, const char* name = nullptr) {
    AccessPatternStruct record;
    record.m_key = key;
    if (!bytes.empty()) record.setAccessField(static_cast<unsigned int>(bytes.size()), bytes.data());
    record.setName(name);
    return record;
}

std::vector<unsigned char> bytesOf(const AccessPatternStruct& record) {
    const unsigned char* data = record.m_accessField.getData();
    return std::vector<unsigned char>(data, data + record.m_accessField.getLength());
}

// The Error records' texts, in order.
std::vector<std::string> errors(LogCapture& log) {
    std::vector<std::string> texts;
    for (const CapturedRecord& record : log.records())
        if (record.level == NaltoUtil::TraceLevel::Error) {
            // Searching backwards from position 0 can match only at the very start, so the result
            // is 0 for a source that begins with this prefix and npos otherwise.
            EXPECT_EQ(record.source.rfind("QxApplication(", 0), 0u) << record.source;
            texts.push_back(record.message);
        }
    return texts;
}

// Turns a row's log text into the list that errors() should return: an empty text stands for no
// Error record at all, not for a record with an empty message.
std::vector<std::string> one(const char* text) {
    return text[0] == '\0' ? std::vector<std::string>() : std::vector<std::string>{text};
}

// Each record's own contents go first, because they are reached through the array that is released
// last.
void freeGroups(unsigned int count, AccessPatternStruct* groups) {
    for (unsigned int i = 0; i < count; ++i) groups[i].clear();
    QxFreeMemory(groups);
}

// An installed allocator whose n-th allocation from now on fails (0: none fails).
struct FailingAllocator {
    // Static because the memory system takes plain function pointers, which carry no object. Set
    // it only after everything that must succeed has been allocated.
    static inline int countdown = 0;
    static void* allocate(size_t size) {
        // Fails exactly once. With countdown 2 the first call lowers it to 1 and succeeds, the
        // second reaches 0 and returns null, and later calls see 0 and succeed again.
        if (countdown > 0 && --countdown == 0) return nullptr;
        // malloc(0) may return null, which would look like exhausted memory, so at least one byte
        // is requested.
        return malloc(size > 0 ? size : 1);
    }
    static void* reallocate(void* p, size_t size) { return realloc(p, size > 0 ? size : 1); }
    FailingAllocator() { QxInitializeMemorySystem(&allocate, &reallocate, &free); }
    ~FailingAllocator() {
        countdown = 0;
        QxInitializeMemorySystem(nullptr, nullptr, nullptr);
    }
};

// The test framework builds a new fixture for each test, so each starts with an application that
// has no groups filed.
class AccessGroups : public testing::Test {
protected:
    KwCmnPointer<QxApplication> app{new QxApplication()};
};

}  // namespace

TEST_F(AccessGroups, FiledUnderTheLow16BitsAndListedAsDeepCopiesInKeyOrder) {
    unsigned int count = 99;
    // A deliberately non-null pointer, never dereferenced: together with the count of 99 it shows
    // that an empty table overwrites both outputs.
    AccessPatternStruct* groups = reinterpret_cast<AccessPatternStruct*>(&count);
    EXPECT_EQ(code(app->getAccessGroups_API(count, groups)), Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(groups, nullptr);

    AccessPatternStruct first = group(0x00010005u, {1, 2}, "first");
    EXPECT_EQ(code(app->setAccessGroup_API(&first)), Good);
    // The caller keeps and may change its record; the table holds its own copy.
    first.setAccessField(1, reinterpret_cast<const unsigned char*>("\x7F"));
    // Same low 16 bits: the first group stays.
    AccessPatternStruct clash = group(0x00020005u, {3});
    // A clash is reported as Good although nothing is stored. 0x00010005 and 0x00020005 both
    // reduce to 5, and the list below still shows bytes 1 and 2 under the first key.
    EXPECT_EQ(code(app->setAccessGroup_API(&clash)), Good);
    AccessPatternStruct lower = group(2, {4});
    EXPECT_EQ(code(app->setAccessGroup_API(&lower)), Good);
    EXPECT_EQ(code(app->setAccessGroup_API(nullptr)), static_cast<unsigned int>(OpcUa_BadInvalidArgument));

    ASSERT_EQ(code(app->getAccessGroups_API(count, groups)), Good);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(groups[0].m_key, 2u);
    EXPECT_EQ(bytesOf(groups[0]), (std::vector<unsigned char>{4}));
    // The record keeps its full 32-bit key; only the filing uses the low 16 bits.
    EXPECT_EQ(groups[1].m_key, 0x00010005u);
    EXPECT_EQ(bytesOf(groups[1]), (std::vector<unsigned char>{1, 2}));
    EXPECT_STREQ(groups[1].m_name, "first");
    // The list is the caller's: releasing it leaves the table whole.
    freeGroups(count, groups);
    unsigned char byte = 0;
    // Lookup takes the 16-bit key, and the index counts from zero: index 1 of bytes {1, 2} is 2.
    EXPECT_EQ(code(app->getUserAccessLevel_API(5, 1, byte)), Good);
    EXPECT_EQ(byte, 2);
}

TEST_F(AccessGroups, ExhaustedMemoryChangesNothingAndHandsOutNothing) {
    const unsigned int outOfMemory = OpcUa_BadOutOfMemory;
    AccessPatternStruct a = group(1, {1}), b = group(2, {2});
    ASSERT_EQ(code(app->setAccessGroup_API(&a)), Good);
    unsigned int count = 0;
    AccessPatternStruct* groups = nullptr;
    {
        FailingAllocator failing;
        // The copy's access bytes cannot be had: refused, and key 2 stays free.
        FailingAllocator::countdown = 1;
        EXPECT_EQ(code(app->setAccessGroup_API(&b)), outOfMemory);
        // The single failure is spent, so the same call now goes through.
        ASSERT_EQ(code(app->setAccessGroup_API(&b)), Good);
        // The array, the first record's bytes, the second record's bytes.
        for (int failAt : {1, 2, 3}) {
            FailingAllocator::countdown = failAt;
            count = 7;
            // Preset to non-null, with a count of 7, so that a failed listing has to reset both.
            // The caller is then left with nothing to free, even when the failure comes after the
            // array was allocated.
            groups = &a;
            EXPECT_EQ(code(app->getAccessGroups_API(count, groups)), outOfMemory) << failAt;
            EXPECT_EQ(count, 0u) << failAt;
            EXPECT_EQ(groups, nullptr) << failAt;
        }
    }
    ASSERT_EQ(code(app->getAccessGroups_API(count, groups)), Good);
    ASSERT_EQ(count, 2u);
    // Filing under a taken key also returns Good, so the status of the retry alone proves little.
    // The bytes show that the refused attempt left no half-filled group behind.
    EXPECT_EQ(bytesOf(groups[1]), (std::vector<unsigned char>{2}));
    freeGroups(count, groups);
}

TEST_F(AccessGroups, RawAccessByteLookup) {
    const AccessPatternStruct groups[] = {group(1, {0x00, 0x01, 0x83, 0x80}), group(3, {1, 1, 1}), group(9, {})};
    for (const AccessPatternStruct& g : groups) ASSERT_EQ(code(app->setAccessGroup_API(&g)), Good);
    struct Row {
        unsigned short key;
        unsigned int index;
        unsigned int status;
        unsigned char byte;  // 0xAA: left unwritten
        const char* log;
    };
    // The byte comes back raw, 0x83 included, with no masking. Index 3 is the first one outside a
    // group of three bytes. Index 0xFFFFFFFF returns Bad without an Error record, and key 0 is
    // looked up like any other key; both differ from the node-level rules in the next test.
    const Row rows[] = {
        {1, 2, Good, 0x83, ""},
        {1, 0, Good, 0x00, ""},
        {1, 0xFFFFFFFFu, Bad, 0xAA, ""},
        {3, 3, Internal, 0xAA, "Invalid user group index (out of bounds): 3"},
        {7, 0, Internal, 0xAA, "Unable to find access group for key: 7"},
        {0, 0, Internal, 0xAA, "Unable to find access group for key: 0"},
        {9, 0, Internal, 0xAA, "NULL pointer encountered in access group data for key: 9"},
    };
    for (const Row& row : rows) {
        LogCapture log;
        unsigned char byte = 0xAA;
        EXPECT_EQ(code(app->getUserAccessLevel_API(row.key, row.index, byte)), row.status)
            << row.key << "/" << row.index;
        EXPECT_EQ(byte, row.byte) << row.key << "/" << row.index;
        EXPECT_EQ(errors(log), one(row.log)) << row.key << "/" << row.index;
    }
}

TEST_F(AccessGroups, NodeLevelsAndPermissions) {
    // User group i of key 1 gets byte i: nothing, CurrentRead, CurrentRead|CurrentWrite|execute, execute only.
    const AccessPatternStruct keyOne = group(1, {0x00, 0x01, 0x83, 0x80});
    ASSERT_EQ(code(app->setAccessGroup_API(&keyOne)), Good);
    // With no group filed, a node's key is not looked up at all: key 1 here yields the node's own
    // rights and no error.
    KwCmnPointer<QxApplication> withoutGroups(new QxApplication());

    enum Kind { Variable, Method, Object, VariableType };
    struct Row {
        const char* what;
        Kind kind;
        unsigned char access;  // AccessLevel, or Executable for a method
        unsigned short key;
        bool groups;
        unsigned int index;
        unsigned int attributeId;
        // Bit mask of requested rights; one bit held by both the node and the user is enough.
        unsigned char wanted;
        unsigned char level, user;
        // The first is the result of getUserAccessLevel, the second that of checkUserPermission
        // for the same node and index.
        unsigned int status, check;
        const char* log;
    };
    const unsigned int all = 0xFFFFFFFFu;
    // The user level is the node's level masked with the group byte, bit 7 dropped for variables:
    // 3 with 0x83 gives 3, 5 with 0x83 gives 1. Wanting 2 on node level 1 returns Bad, since the
    // node itself lacks the right; on level 3 with user level 1 it returns Denied. When the lookup
    // fails, the user level keeps at most bit 0 of the node's level, so 3 becomes 1 and 2 becomes
    // 0, but the permission check still returns the error.
    const Row rows[] = {
        {"variable, no groups", Variable, 3, 1, false, 7, cValue, 2, 3, 3, Good, Good, ""},
        {"variable, key 0", Variable, 3, 0, true, 99, cValue, 2, 3, 3, Good, Good, ""},
        {"executable method, no groups", Method, 1, 1, false, 5, cValue, 1, 0x80, 0x80, Good, AttributeInvalid, ""},
        {"method not executable, no groups", Method, 0, 1, false, 0, cValue, 1, 0, 0, Good, AttributeInvalid, ""},
        {"group grants read: read", Variable, 3, 1, true, 1, cValue, 1, 3, 1, Good, Good, ""},
        {"group grants read: write", Variable, 3, 1, true, 1, cValue, 2, 3, 1, Good, Denied, ""},
        {"node lacks write", Variable, 1, 1, true, 1, cValue, 2, 1, 1, Good, Bad, ""},
        {"bit 7 is masked off", Variable, 3, 1, true, 2, cValue, 1, 3, 3, Good, Good, ""},
        {"bit 7 alone grants no variable right", Variable, 0x7F, 1, true, 3, cValue, 1, 0x7F, 0, Good, Denied, ""},
        {"history read", Variable, 5, 1, true, 2, cValue, 4, 5, 1, Good, Denied, ""},
        {"any wanted bit suffices", Variable, 3, 1, true, 1, cValue, 6 | 1, 3, 1, Good, Good, ""},
        {"index out of bounds", Variable, 3, 1, true, 4, cValue, 1, 3, 1, Internal, Internal,
         "Invalid user group index (out of bounds): 4"},
        {"index 0xFFFFFFFF is out of bounds", Variable, 2, 1, true, all, cValue, 2, 2, 0, Internal, Internal,
         "Invalid user group index (out of bounds): 4294967295"},
        {"unknown key", Variable, 3, 7, true, 0, cValue, 1, 3, 1, Internal, Internal,
         "Unable to find access group for key: 7"},
        {"method, group grants", Method, 1, 1, true, 2, cValue, 1, 0x80, 0x80, Good, AttributeInvalid, ""},
        {"method, group denies", Method, 1, 1, true, 1, cValue, 1, 0x80, 0, Good, AttributeInvalid, ""},
        {"method not executable, group grants", Method, 0, 1, true, 3, cValue, 1, 0, 0, Good, AttributeInvalid, ""},
        {"method, unknown key", Method, 1, 7, true, 0, cValue, 1, 0x80, 0, Internal, AttributeInvalid,
         "Unable to find access group for key: 7"},
        {"object", Object, 0, 0, true, 0, cValue, 1, 0xFF, 0xFF, Good, AttributeInvalid, ""},
        {"object, other attribute", Object, 0, 0, true, 0, cDisplayName, 1, 0xFF, 0xFF, Good, Good, ""},
        {"variable type", VariableType, 0, 0, true, 3, cValue, 2, 0xFF, 0xFF, Good, Good, ""},
        {"variable, other attribute", Variable, 0, 7, true, 0, cDisplayName, 2, 0, 0, Internal, Good,
         "Unable to find access group for key: 7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KwCmnPointer<QxServerBaseNode> node;
        if (row.kind == Variable) {
            QxServerVariable* variable = new QxServerVariable();
            variable->setAccessLevel_API(row.access);
            variable->setAccessGroupKey_API(row.key);
            node = variable;
        } else if (row.kind == Method) {
            QxServerMethod* method = new QxServerMethod();
            method->setExecutable_API(row.access != 0);
            method->setAccessGroupKey_API(row.key);
            node = method;
        } else {
            // Node classes 1 (Object) and 16 (VariableType) have no access attributes of their
            // own, so a plain base node will do and both levels come out as 0xFF.
            node = new QxServerBaseNode(row.kind == Object ? 1 : 16);
        }
        QxApplication& application = row.groups ? *app : *withoutGroups;

        LogCapture log;
        // No row expects 0xAA, so an output left unwritten shows up, even where the call fails.
        unsigned char level = 0xAA, user = 0xAA;
        EXPECT_EQ(code(application.getUserAccessLevel(node, row.index, level, user)), row.status);
        EXPECT_EQ(level, row.level);
        EXPECT_EQ(user, row.user);
        EXPECT_EQ(errors(log), one(row.log));

        log.clear();
        // Other attributes and node classes are answered without a group lookup. A method with an
        // unknown key therefore logs an error for its levels above but none here.
        const bool looksAtGroups =
            row.attributeId == cValue && (row.kind == Variable || row.kind == VariableType);
        EXPECT_EQ(code(application.checkUserPermission(node, attribute(row.attributeId), row.index, row.wanted)),
                  row.check);
        EXPECT_EQ(errors(log), looksAtGroups ? one(row.log) : std::vector<std::string>());
    }
    // A null node is not refused: there is nothing to restrict, and the result is Good.
    EXPECT_EQ(code(app->checkUserPermission(nullptr, attribute(cValue), 0, 1)), Good);
    // A node that claims a class without being an object of it grants nothing.
    KwCmnPointer<QxServerBaseNode> impostor(new QxServerBaseNode(2));
    LogCapture log;
    EXPECT_EQ(code(app->checkUserPermission(impostor, attribute(cValue), 0, 1)), Internal);
    EXPECT_EQ(errors(log), one("Node of class 2 without its access attributes: i=0"));
}

TEST_F(AccessGroups, PermissionAsksTheOverridableLevels) {
    // An application that decides user access levels by its own rules.
    class OwnRules : public QxApplication {
    public:
        tagEnumStatusCode getUserAccessLevel(QxServerBaseNode*, unsigned int userGroupIndex, unsigned char& level,
                                             unsigned char& user) override {
            level = 3;
            // Index 1 may read and write, any other index only read; index 2 additionally reports
            // a failure.
            user = userGroupIndex == 1 ? 3 : 1;
            return QxStatus(userGroupIndex == 2 ? OpcUa_BadInternalError : OpcUa_Good);
        }
    };
    KwCmnPointer<OwnRules> own(new OwnRules());
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());  // AccessLevel 1, no group
    // The variable's own level of 1 lacks the write bit and would give Bad. Good shows that both
    // levels come from the override, not from the node.
    EXPECT_EQ(code(own->checkUserPermission(variable, attribute(cValue), 1, 2)), Good);
    EXPECT_EQ(code(own->checkUserPermission(variable, attribute(cValue), 0, 2)), Denied);
    // The override sets a user level that includes read, yet its failed status decides the result.
    EXPECT_EQ(code(own->checkUserPermission(variable, attribute(cValue), 2, 1)), Internal);
}

/* A Read checks its items under the lifetime lock alone (the hold of its node
 * look-ups) while the application files more groups: the groups change under
 * the lifetime lock as well, so the check reads a table that no one changes
 * meanwhile (ThreadSanitizer names the race of the map otherwise). */
TEST_F(AccessGroups, ChecksUnderTheLifetimeLockWhileGroupsAreFiled) {
    ASSERT_EQ(code(Statics::init()), Good);
    // Against a node level of 3, index 1 yields user level 1 and read is granted, while index 0
    // yields 0 and read is denied. The reader expects these two answers however many groups have
    // been filed.
    const AccessPatternStruct keyOne = group(1, {0x00, 0x01});
    ASSERT_EQ(code(app->setAccessGroup_API(&keyOne)), Good);
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    variable->setAccessLevel_API(3);
    variable->setAccessGroupKey_API(1);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done.load()) {
            {
                // The scope ends before the yield, so the lock is free between batches of checks
                // and the filing thread can get its turn.
                NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
                for (int i = 0; i < 20; ++i) {
                    if (code(app->checkUserPermission(variable, attribute(cValue), 1, 1)) != Good) ++wrong;
                    if (code(app->checkUserPermission(variable, attribute(cValue), 0, 1)) != Denied) ++wrong;
                }
            }
            std::this_thread::yield();
        }
    });
    for (unsigned int key = 2; key < 400; ++key) {
        const AccessPatternStruct more = group(key, {0x01, 0x01});
        ASSERT_EQ(code(app->setAccessGroup_API(&more)), Good);
    }
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    unsigned int count = 0;
    AccessPatternStruct* groups = nullptr;
    ASSERT_EQ(code(app->getAccessGroups_API(count, groups)), Good);
    // Key 1 plus keys 2 to 399, which are 398 more.
    EXPECT_EQ(count, 399u);
    freeGroups(count, groups);
    Statics::uninit();
}

}  // namespace accessgroups_test
