// The flat functions of string tables and DiagnosticInfo records.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxDiagnosticInfo.h"
#include "capi/include/ostrikua/types.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/qxstringtable.h"
#include "library_marked_running.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "test_status.h"
#include "flat_shapes.gen.h"

namespace diagnosticinfo_test {

// Checks at compile time that a field lies at the same offset and has the same size in both
// structures. The tests pass DiagnosticInfoStruct records to the flat functions, so a caller's
// record and the core record must agree byte for byte. The field name is turned into the text of
// the message and so tells which field moved.
#define DIAGNOSTICINFO_SAME_FIELD(cField, coreField)                                                     \
    static_assert(offsetof(QxDiagnosticInfo, cField) == offsetof(DiagnosticInfoStruct, coreField), #cField); \
    static_assert(sizeof(QxDiagnosticInfo::cField) == sizeof(DiagnosticInfoStruct::coreField), #cField " size")
// Size and alignment of the whole complete the field checks: a member added at the end of only one
// structure could leave the known offsets as they are and still change the size.
static_assert(sizeof(QxDiagnosticInfo) == sizeof(DiagnosticInfoStruct) &&
                  alignof(QxDiagnosticInfo) == alignof(DiagnosticInfoStruct),
              "diagnostic info");
DIAGNOSTICINFO_SAME_FIELD(namespaceUri, m_namespaceUri);
DIAGNOSTICINFO_SAME_FIELD(symbolicId, m_symbolicId);
DIAGNOSTICINFO_SAME_FIELD(locale, m_locale);
DIAGNOSTICINFO_SAME_FIELD(localizedText, m_localizedText);
DIAGNOSTICINFO_SAME_FIELD(additionalInfo, m_additionalInfo);
DIAGNOSTICINFO_SAME_FIELD(innerStatusCode, m_innerStatusCode);
DIAGNOSTICINFO_SAME_FIELD(innerDiagnosticInfo, m_pInnerDiagnosticInfo);
#undef DIAGNOSTICINFO_SAME_FIELD

// The reviewed tables: six string table functions and fifteen DiagnosticInfo functions.
static_assert(flat_shapes_gen::c_stringtableCount == 6, "string table functions");
static_assert(flat_shapes_gen::c_diagnosticinfoCount == 15, "DiagnosticInfo functions");

// Held as unsigned int, the type the flat functions return, so that the expectations compare like
// with like.
constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cInternal = OpcUa_BadInternalError;
constexpr unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;
constexpr unsigned int cNotFound = OpcUa_BadNotFound;
constexpr unsigned int cInvalidState = OpcUa_BadInvalidState;
constexpr unsigned int cOutOfMemory = OpcUa_BadOutOfMemory;

// A string table the flat way: made with one reference, dropped at the end.
class Table {
public:
    // The reference taken here is the one the destructor gives back. Copying is forbidden because
    // two objects with one handle would release it twice.
    Table() : m_handle(QxBStringTable_Internal_Construct(nullptr, true)) {}
    ~Table() { QxBRelease(m_handle); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    void* get() const { return m_handle; }
    // Returns the index the table gave the text. It starts at -2, which is neither an index nor
    // the -1 of a failed look-up, so an unwritten result stands out. A method with a return value
    // cannot use the ASSERT macros, hence EXPECT.
    int append(const char* text) {
        int index = -2;
        EXPECT_EQ(QxBStringTableAppendEntry(m_handle, text, &index), cGood);
        return index;
    }
    unsigned int size() {
        unsigned int count = 0xFFFFu;
        EXPECT_EQ(QxBStringTableGetSize(m_handle, &count), cGood);
        return count;
    }

private:
    void* m_handle;
};

// Takes a handed-out text and frees it.
std::string taken(char* text) {
    // Copied before the free, with "(null)" for a null pointer, so that a missing text and an
    // empty one do not look alike.
    std::string copy = text == nullptr ? std::string("(null)") : std::string(text);
    QxFreeMemory(text);
    return copy;
}

// An installed allocator that refuses every request once its allowance is spent, while set.
bool g_refuse = false;
// The number of requests still granted. It is reset before each use, since it goes on falling with
// each refusal.
int g_allowance = 0;
// The old value is compared and then lowered. With an allowance of 1 the first request sees 1 and
// passes, the second sees 0 and is refused, and so are those after it. While g_refuse is false the
// right side is not evaluated and the allowance stays as it is.
bool refuses() { return g_refuse && g_allowance-- <= 0; }
// A request for 0 bytes is raised to 1, because malloc(0) may return null and that would look like
// a refusal.
void* refusingAllocate(size_t size) { return refuses() ? nullptr : std::malloc(size > 0 ? size : 1); }
// A refusal leaves the old block untouched, as a failed realloc does, so the caller still owns p.
void* refusingReallocate(void* p, size_t size) { return refuses() ? nullptr : std::realloc(p, size); }
// Freeing is never refused, so code that backs out after a failure can still give back what it
// has.
void refusingFree(void* p) { std::free(p); }

TEST(FlatStringTable, ConstructBindsTheTwinAndCountsTheReference) {
    const LibraryMarkedRunning running;  // objects built by hand, not through QxInit
    int twin = 0;
    // With false the table starts without a reference. The first QxBAddRef answers 1 and the
    // release 0: both return the count after the change.
    void* table = QxBStringTable_Internal_Construct(&twin, false);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(QxBGetObjectType(table), static_cast<unsigned int>(ApiClassType_StringTable));
    EXPECT_EQ(static_cast<ApiObject*>(table)->getApiObject(), &twin);
    EXPECT_EQ(QxBAddRef(table), 1u);
    EXPECT_EQ(QxBRelease(table), 0u) << "the last release deletes it";
}

TEST(FlatStringTable, AppendLookUpAndRemoveTheLastEntry) {
    const LibraryMarkedRunning running;  // objects built by hand, not through QxInit
    // Declared after the running mark and therefore destroyed before it, so the table is released
    // while the library still counts as running.
    Table table;
    EXPECT_EQ(table.append("urn:a"), 0);
    EXPECT_EQ(table.append("urn:a"), 0) << "a present text keeps its index";
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.append(nullptr), 1) << "null counts as the empty text";
    EXPECT_EQ(table.append(""), 1);
    EXPECT_EQ(table.size(), 2u);

    char* text = nullptr;
    EXPECT_EQ(QxBStringTableGetEntry(table.get(), 0, &text), cGood);
    EXPECT_EQ(taken(text), "urn:a");
    // With two entries the valid indexes are 0 and 1, so -1 and 2 are the nearest ones outside.
    for (const int outside : {-1, 2}) {
        // A recognisable address that is never read through; finding it unchanged shows that a
        // failed GetEntry leaves the out-pointer alone.
        text = reinterpret_cast<char*>(&table);
        EXPECT_EQ(QxBStringTableGetEntry(table.get(), outside, &text), cNotFound) << outside;
        EXPECT_EQ(text, reinterpret_cast<char*>(&table)) << "nothing written";
    }
    int index = 7;
    // A failed search by text does write its result: the 7 becomes -1. That differs from GetEntry,
    // which writes nothing when it finds nothing.
    EXPECT_EQ(QxBStringTableGetIndex(table.get(), "urn:A", &index), cNotFound) << "byte for byte";
    EXPECT_EQ(index, -1);

    // Only the last entry can go, so the indexes of the remaining ones stay valid. The caller has
    // to name it: with two entries 1 is accepted and 0 refused.
    EXPECT_EQ(QxBStringTableRemoveLastEntry(table.get(), 0), cInvalidArgument) << "not the last index";
    EXPECT_EQ(QxBStringTableRemoveLastEntry(table.get(), 1), cGood);
    // The removed text can no longer be found, so the search by text and the list of entries are
    // kept in step.
    EXPECT_EQ(QxBStringTableGetIndex(table.get(), "", &index), cNotFound);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(QxBStringTableRemoveLastEntry(table.get(), 0), cGood);
    // The same index 0 that was just accepted now answers BadInvalidState, because an empty table
    // has no last entry at all.
    EXPECT_EQ(QxBStringTableRemoveLastEntry(table.get(), 0), cInvalidState) << "empty";
    EXPECT_EQ(table.size(), 0u);
}

/* Every string table function: a null table answers BadInternalError, a
 * null out-pointer BadInvalidArgument, and neither writes anything. */
TEST(FlatStringTable, NullTableAndNullOutPointers) {
    const LibraryMarkedRunning running;  // objects built by hand, not through QxInit
    Table table;
    table.append("x");
    int index = 5;
    char* text = nullptr;
    unsigned int count = 5;
    // Gives functions with different parameters one common shape. The lambdas capture nothing and
    // so convert to plain function pointers; each uses only the out-pointer that its function
    // needs.
    struct Case {
        const char* name;
        unsigned int (*call)(void* table, int* index, char** text, unsigned int* count);
    };
    const Case withTable[] = {
        {"AppendEntry", [](void* t, int* i, char**, unsigned int*) { return QxBStringTableAppendEntry(t, "y", i); }},
        {"GetEntry", [](void* t, int*, char** s, unsigned int*) { return QxBStringTableGetEntry(t, 0, s); }},
        {"GetIndex", [](void* t, int* i, char**, unsigned int*) { return QxBStringTableGetIndex(t, "x", i); }},
        {"GetSize", [](void* t, int*, char**, unsigned int* c) { return QxBStringTableGetSize(t, c); }},
    };
    for (const Case& c : withTable) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(nullptr, &index, &text, &count), cInternal);
        // The table is valid here, so the null out-pointer alone leads to the refusal.
        EXPECT_EQ(c.call(table.get(), nullptr, nullptr, nullptr), cInvalidArgument);
    }
    // Checked outside the list because this function has no out-pointer.
    EXPECT_EQ(QxBStringTableRemoveLastEntry(nullptr, 0), cInternal);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(table.size(), 1u) << "the refused append added nothing";
}

/* A table that travels with a response is read while another thread still
 * appends to it: the count is read under the table's lock too. */
TEST(FlatStringTable, SizeReadWhileAnotherThreadAppends) {
    const LibraryMarkedRunning running;  // objects built by hand, not through QxInit
    Table table;
    std::thread writer([&table] {
        // 300 different texts, so each append adds one entry; equal texts would keep their index
        // and the count would stand still.
        for (int i = 0; i < 300; ++i) {
            int index = -1;
            QxBStringTableAppendEntry(table.get(), std::to_string(i).c_str(), &index);
        }
    });
    unsigned int last = 0;
    for (int i = 0; i < 300; ++i) {
        unsigned int count = 0;
        ASSERT_EQ(QxBStringTableGetSize(table.get(), &count), cGood);
        // The reader may see the same count twice or miss some steps, but the count must never
        // fall, since nothing is removed.
        EXPECT_GE(count, last);
        last = count;
    }
    // Joined before the exact count is taken, and before the table that the thread uses by
    // reference goes away. An append lost between the threads would show as fewer than 300.
    writer.join();
    EXPECT_EQ(table.size(), 300u);
}

TEST(FlatDiagnosticInfo, TextsGoThroughTheTableGiven) {
    const LibraryMarkedRunning running;  // objects built by hand, not through QxInit
    Table table;
    DiagnosticInfoStruct info;
    char* text = nullptr;
    // A new record has index -1 for its texts, which no table can resolve, so the getter answers
    // BadNotFound and the text stays null.
    EXPECT_EQ(QxDiagnosticInfoGetLocale(&info, table.get(), &text), cNotFound) << "index -1";
    EXPECT_EQ(text, nullptr);
    // The record keeps only a number: the text goes into the table, where it becomes entry 0, and
    // m_locale gets that 0.
    EXPECT_EQ(QxDiagnosticInfoSetLocale(&info, "en-US", table.get()), cGood);
    EXPECT_EQ(info.m_locale, 0);
    EXPECT_EQ(QxDiagnosticInfoGetLocale(&info, table.get(), &text), cGood);
    EXPECT_EQ(taken(text), "en-US");
    int index = -2;
    EXPECT_EQ(QxBStringTableGetIndex(table.get(), "en-US", &index), cGood);
    EXPECT_EQ(index, 0);

    // The four texts share the table; a present text keeps its index.
    typedef unsigned int (*Setter)(void*, const char*, void*);
    typedef unsigned int (*Getter)(const void*, void*, char**);
    struct Field {
        Setter set;
        Getter get;
        const char* text;
        int index;
    };
    // The table already holds "en-US" at 0. "urn:ns" is added as 1 and "Why" as 2, the second
    // "Why" finds 2 again, and the null locale is stored as the empty text at 3. The order of the
    // rows therefore matters for the expected indexes.
    const Field fields[] = {{QxDiagnosticInfoSetNamespaceUri, QxDiagnosticInfoGetNamespaceUri, "urn:ns", 1},
                            {QxDiagnosticInfoSetSymbolicId, QxDiagnosticInfoGetSymbolicId, "Why", 2},
                            {QxDiagnosticInfoSetLocalizedText, QxDiagnosticInfoGetLocalizedText, "Why", 2},
                            {QxDiagnosticInfoSetLocale, QxDiagnosticInfoGetLocale, nullptr, 3}};
    for (const Field& field : fields) {
        SCOPED_TRACE(field.index);
        EXPECT_EQ(field.set(&info, field.text, table.get()), cGood);
        EXPECT_EQ(field.get(&info, table.get(), &text), cGood);
        EXPECT_EQ(taken(text), field.text == nullptr ? "" : field.text);
        // A null record answers BadInternalError, a null table or null out-pointer
        // BadInvalidArgument, the same for all four texts.
        EXPECT_EQ(field.set(nullptr, "a", table.get()), cInternal);
        EXPECT_EQ(field.set(&info, "a", nullptr), cInvalidArgument);
        EXPECT_EQ(field.get(nullptr, table.get(), &text), cInternal);
        EXPECT_EQ(field.get(&info, nullptr, &text), cInvalidArgument);
        EXPECT_EQ(field.get(&info, table.get(), nullptr), cInvalidArgument);
    }
    // "en-US", "urn:ns", "Why" and the empty text. The old locale stays in the table although the
    // record now points to 3, and the refused setters did not add their "a".
    EXPECT_EQ(table.size(), 4u);
    EXPECT_EQ(info.m_symbolicId, 2);
    EXPECT_EQ(info.m_localizedText, 2);

    // An index outside the table the caller passes: BadNotFound.
    Table other;
    // The record holds index 1 for the namespace, but this table is empty; indexes mean something
    // only together with the table they came from.
    EXPECT_EQ(QxDiagnosticInfoGetNamespaceUri(&info, other.get(), &text), cNotFound);
}

TEST(FlatDiagnosticInfo, TextForm) {
    const LibraryMarkedRunning running;  // objects built by hand, not through QxInit
    Table table;
    DiagnosticInfoStruct info;
    // The text of a record with nothing set. It is used again below for the inner record, which is
    // printed in the same form between brackets.
    const std::string empty =
        "NamespaceUri: N/A, SymbolicId: N/A, Locale: N/A, LocalizedText: N/A, AdditionalInfo: N/A, "
        "InnerStatusCode: Good, InnerDiagnosticInfo: N/A";
    EXPECT_EQ(taken(QxDiagnosticInfoToString(&info, table.get())), empty);
    // Without a table or without a record the answer is an empty text, not null: taken would have
    // turned null into "(null)".
    EXPECT_EQ(taken(QxDiagnosticInfoToString(&info, nullptr)), "");
    EXPECT_EQ(taken(QxDiagnosticInfoToString(nullptr, table.get())), "");

    ASSERT_EQ(QxDiagnosticInfoSetSymbolicId(&info, "Sym", table.get()), cGood);
    // The additional info is kept in the record itself and so needs no table, unlike the symbolic
    // id set just above.
    info.setAdditionalInfo("more");
    info.m_innerStatusCode = QxStatus(OpcUa_BadInternalError);
    DiagnosticInfoStruct inner;
    ASSERT_EQ(QxDiagnosticInfoSetInnerDiagnosticInfo(&info, &inner), cGood);
    EXPECT_EQ(taken(QxDiagnosticInfoToString(&info, table.get())),
              "NamespaceUri: N/A, SymbolicId: Sym, Locale: N/A, LocalizedText: N/A, AdditionalInfo: more, "
              "InnerStatusCode: BadInternalError, InnerDiagnosticInfo: (" + empty + ")");
    EXPECT_EQ(QxDiagnosticInfoSetInnerDiagnosticInfo(&info, nullptr), cGood);
    EXPECT_EQ(info.m_pInnerDiagnosticInfo, nullptr) << "null only removes it";
    EXPECT_EQ(QxDiagnosticInfoSetInnerDiagnosticInfo(nullptr, &inner), cInternal);
}

TEST(FlatDiagnosticInfo, RecordFunctionsAndTheirNullAnswers) {
    DiagnosticInfoStruct empty;
    DiagnosticInfoStruct first;
    // Index 0 against the -1 of the empty record is the only difference between the two, so it
    // alone decides the order.
    first.m_namespaceUri = 0;
    EXPECT_EQ(QxDiagnosticInfoCompare(&empty, &first), -1) << "-1 sorts first";
    EXPECT_EQ(QxDiagnosticInfoCompare(&first, &empty), 1);
    EXPECT_EQ(QxDiagnosticInfoCompare(&first, &first), 0);
    // A null on either side gives -1, so for null records the result does not tell which one would
    // sort first.
    EXPECT_EQ(QxDiagnosticInfoCompare(nullptr, &first), -1);
    EXPECT_EQ(QxDiagnosticInfoCompare(&first, nullptr), -1);

    first.setAdditionalInfo("a");
    first.m_innerStatusCode = QxStatus(OpcUa_BadTimeout);
    // The record becomes its own inner record at a moment when it has none itself, which gives a
    // chain of one further level. Comparing and deep copying below follow that chain and need it
    // to end.
    ASSERT_EQ(first.setInnerDiagnosticInfo_API(&first), QxStatus(OpcUa_Good));
    DiagnosticInfoStruct target;
    EXPECT_EQ(QxDiagnosticInfoSet(&target, &first), cGood);
    EXPECT_EQ(QxDiagnosticInfoCompare(&target, &first), 0);
    ASSERT_NE(target.m_pInnerDiagnosticInfo, nullptr);
    EXPECT_NE(target.m_pInnerDiagnosticInfo, first.m_pInnerDiagnosticInfo) << "a deep copy";
    // Source and target may be the same record; this is answered with Good and is not an error.
    EXPECT_EQ(QxDiagnosticInfoSet(&target, &target), cGood);
    EXPECT_EQ(QxDiagnosticInfoSet(nullptr, &first), cInternal);
    EXPECT_EQ(QxDiagnosticInfoSet(&target, nullptr), cInternal);

    EXPECT_EQ(QxDiagnosticInfoClear(&target), cGood);
    EXPECT_TRUE(target.isNull());
    EXPECT_EQ(QxDiagnosticInfoClear(nullptr), cInternal);

    // Raw memory becomes the empty record; nothing it held is freed.
    unsigned char raw[sizeof(DiagnosticInfoStruct)];
    // Fills the pointer members with meaningless addresses. QxDiagnosticInfoClear expects a record
    // that already exists, while QxDiagnosticInfoInitialize must not look at the old bytes; isNull
    // then shows that they were replaced.
    std::memset(raw, 0xAB, sizeof(raw));
    EXPECT_EQ(QxDiagnosticInfoInitialize(raw), cGood);
    DiagnosticInfoStruct* made = reinterpret_cast<DiagnosticInfoStruct*>(raw);
    EXPECT_TRUE(made->isNull());
    EXPECT_EQ(QxDiagnosticInfoInitialize(nullptr), cInternal);
}

TEST(FlatDiagnosticInfo, CopyHandsOutANewRecordOrNothing) {
    DiagnosticInfoStruct source;
    source.m_locale = 3;
    source.setAdditionalInfo("why");
    void* copy = nullptr;
    ASSERT_EQ(QxDiagnosticInfoCopy(&source, &copy), cGood);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(QxDiagnosticInfoCompare(copy, &source), 0);
    // Two steps are needed: clearing gives back what the record holds, and only then is the memory
    // of the record itself freed.
    EXPECT_EQ(QxDiagnosticInfoClear(copy), cGood);
    QxFreeMemory(copy);

    // Marks the variable so that the next call can show it untouched: a null source writes
    // nothing, whereas running out of memory below writes null.
    copy = &source;
    EXPECT_EQ(QxDiagnosticInfoCopy(nullptr, &copy), cInternal);
    EXPECT_EQ(copy, &source);
    EXPECT_EQ(QxDiagnosticInfoCopy(&source, nullptr), cInvalidArgument) << "no out pointer: no dereference";

    // No memory: BadOutOfMemory and null written, never a record half made.
    QxInitializeMemorySystem(refusingAllocate, refusingReallocate, refusingFree);
    g_refuse = true;
    // With no allowance the very first request fails, so not even the record itself is obtained.
    g_allowance = 0;
    EXPECT_EQ(QxDiagnosticInfoCopy(&source, &copy), cOutOfMemory);
    EXPECT_EQ(copy, nullptr);
    // The record, but not its additional info: the record goes back (no leak), null written.
    g_allowance = 1;
    copy = &source;
    EXPECT_EQ(QxDiagnosticInfoCopy(&source, &copy), cOutOfMemory);
    EXPECT_EQ(copy, nullptr);
    // The switch is global to the test program, so it is turned off before the allocator is
    // removed and later tests find it unset.
    g_refuse = false;
    QxUninitializeMemorySystem();
}

}  // namespace diagnosticinfo_test
