/* Test fixture of the NodeSet2 import transaction: the library statics, an
 * application and a root with the standard namespace-0 model (or none),
 * the model designer's error report with a collecting error callback and a
 * chosen duplicate-node answer, hand-made node records, and an allocator
 * that can fail one chosen allocation of the test's thread. */
#ifndef TESTS_NODESET2_IMPORTER_FIXTURE_H_
#define TESTS_NODESET2_IMPORTER_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <new>
#include <string>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationSettings.h"
#include "capi/QxDiagnosticInfo.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerNodeClassApi.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/servicestructs.h"
#include "core/types/structhelpers.h"
#include "nodeset2/UaNodeSet2Importer.h"
#include "nodeset2/XmlParser.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "test_status.h"
#include "snapshot.h"

namespace importer_fixture {

using namespace ModelDesigner::NodeSet2Import;

/* The program's allocator: the system heap, except that the test's thread
 * may make every allocation of one chosen size fail (0: none). Installed
 * before the statics start any thread (their end uninstalls it). */
inline thread_local size_t t_failingSize = 0;
// Counts the allocations refused on this thread. start() resets the s_ variables but neither this
// counter nor t_failingSize, so a test that sets them puts them back to 0 itself.
inline thread_local int t_failures = 0;
// Matches the exact size, not the order of calls: with t_failingSize at 120, each 120-byte request
// on this thread returns null while 119 or 121 bytes succeed.
inline void* Allocate(size_t size) {
    if (t_failingSize != 0 && size == t_failingSize) {
        ++t_failures;
        return nullptr;
    }
    return std::malloc(size);
}
// Not subject to t_failingSize: growing a block here goes straight to the heap, whatever size is
// chosen to fail.
inline void* Reallocate(void* pointer, size_t size) { return std::realloc(pointer, size); }
inline void Free(void* pointer) { std::free(pointer); }

// A file that cannot be opened yields an empty string, just as an empty file does.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Holds its own copies of the texts, so an entry stays valid after the callback's pointers are
// gone. line is -1 when the report had no XML context.
struct Reported {
    unsigned int level;
    unsigned int status;
    std::string message;
    std::string file;  // of an XML context; empty otherwise
    int line;
};
// Global because the error callback has no parameter through which a fixture object could be
// passed. start() empties it for each test.
inline std::vector<Reported> s_reports;
inline unsigned int s_duplicateAnswer = 0;
// 0 keep, 1 remove the existing node (replace), 2 remove it and insert one of its own.
inline int s_duplicateAction = 0;
inline int s_duplicateCalls = 0;

inline void CollectError(tagEnumTraceLevel level, unsigned int, tagEnumModelDesignerStatus status, const char* message,
                         const MCErrorContext* context) {
    // The type is tested before xmlContext is read, so other kinds of context are recorded without
    // file or line.
    const bool xml = context != nullptr && context->type == 0 && context->xmlContext != nullptr;
    // Null texts become "" because a std::string must not be built from a null pointer.
    s_reports.push_back({static_cast<unsigned int>(level), static_cast<unsigned int>(status),
                         message != nullptr ? message : "",
                         xml && context->xmlContext->fileName != nullptr ? context->xmlContext->fileName : "",
                         xml ? context->xmlContext->line : -1});
}

// The existing node is removed only when the answer is 0; any other answer is returned with the
// node untouched. The call is counted in both cases.
inline unsigned int AnswerDuplicate(void* existing, void*, ByteStringStruct*) {
    ++s_duplicateCalls;
    if (s_duplicateAnswer == 0 && s_duplicateAction != 0) {
        unsigned int status = 0;
        QxSBaseNodeRemove(existing, false, &status);
    }
    return s_duplicateAnswer;
}

inline NodeIdStruct Numeric(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

inline ExpandedNodeIdStruct Expanded(const NodeIdStruct& id, unsigned int serverIndex = 0,
                                     const char* uri = nullptr) {
    ExpandedNodeIdStruct expanded;
    expanded.set(id);
    expanded.m_serverIndex = serverIndex;
    if (uri != nullptr) expanded.setNamespaceUri(uri);
    return expanded;
}

// A node record as the reader hands it over, with the reader's defaults.
class Record {
public:
    Record(unsigned int kind, const NodeIdStruct& id, const std::string& name) {
        XmlParserContext_Init(&r);
        r.elementKind = kind;
        r.fileName = "hand-made.xml";
        r.line = 7;
        r.nodeId.set(id);
        // The browse name takes the NodeId's namespace: a record for Numeric(2, 5001) gets a
        // browse name in namespace 2.
        r.browseName = QualifiedNameStruct(name.c_str(), id.m_namespaceIndex);
        r.displayName = LocalizedTextStruct(name, "");
        // In the standard namespace, i=24 is BaseDataType; the value rank -1 below means scalar
        // and access level 1 means readable only.
        r.dataType.set(Numeric(0, 24));
        r.valueRank = -1;
        r.accessLevel = 1;
        r.userAccessLevel = 1;
        r.executable = true;
        r.userExecutable = true;
    }
    ~Record() {
        for (ReferenceStruct* reference : r.references) {
            // reference() built these by placement new in Qx memory, so the destructor call and
            // the release are separate steps; a plain delete would use the wrong heap.
            reference->~ReferenceStruct();
            QxFreeMemory(reference);
        }
        // Emptied before the context is cleared, so that XmlParserContext_Clear finds no pointers
        // to freed references.
        r.references.clear();
        XmlParserContext_Clear(&r);
    }
    // The record owns the added reference until its destructor. Since the memory comes from the
    // allocator installed by start(), a record with references must be gone before stop(). Returns
    // the record so calls can be chained.
    Record& reference(unsigned int type, const ExpandedNodeIdStruct& target, bool forward = true) {
        void* memory = QxAllocateMemoryInitialized(sizeof(ReferenceStruct));
        ReferenceStruct* added = new (memory) ReferenceStruct();
        added->referenceType.set(Numeric(0, type));
        added->target = target;
        added->isForward = forward;
        r.references.push_back(added);
        return *this;
    }
    Record& reference(unsigned int type, const NodeIdStruct& target, bool forward = true) {
        return reference(type, Expanded(target), forward);
    }
    XmlParserContext r;
};

class ImportFixture : public testing::Test {
protected:
    void SetUp() override { start(true); }
    void TearDown() override { stop(); }

    // For a root without the standard model, a test can call stop() and then start(false). Each
    // ASSERT leaves this function at the first failure.
    void start(bool createStandardModel) {
        // Has to come first: the statics and all objects created below allocate through these
        // functions.
        ASSERT_EQ(QxInitializeMemorySystem(&Allocate, &Reallocate, &Free), 0u);
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        m_app = new QxApplication();
        QxApplication::m_instance = m_app.get();
        StructHelpers::CopyString(m_app->getDescriptionHandle_API()->m_applicationUri, "urn:test:import");
        // The application's setting, read back as the application's initialisation passes it on.
        void* application = static_cast<ApiObject*>(m_app.get());
        // The setting is the negation of the parameter: start(true) stores false, reads back 0 and
        // so calls initialize(true).
        ASSERT_EQ(QxSApplicationSetSuppressAddresspaceCreation(application, !createStandardModel), 0u);
        uint8_t suppressed = 0;
        ASSERT_EQ(QxSApplicationGetSuppressAddresspaceCreation(application, &suppressed), 0u);
        m_root = QxServerAddressSpaceRoot::instance();
        ASSERT_EQ(code(m_root->initialize(suppressed == 0)), OpcUa_Good);
        // Cleared before the callback is registered; reports raised while the root was being
        // initialised are not collected.
        s_reports.clear();
        s_duplicateAnswer = 0;
        s_duplicateAction = 0;
        s_duplicateCalls = 0;
        ASSERT_EQ(MCErrorReportInitialize(), ModelDesignerStatus_Good);
        ASSERT_EQ(MCErrorReportRegisterErrorCallback(&CollectError), ModelDesignerStatus_Good);
        // Set last, so stop() does nothing after a start() that failed halfway.
        m_started = true;
    }
    // Undoes start() in reverse order. The flag makes a second call harmless, as when a test stops
    // early and TearDown() follows.
    void stop() {
        if (!m_started) return;
        m_started = false;
        MCErrorReportUnregisterDuplicateNodeCallback(&AnswerDuplicate);
        MCErrorReportUninitialize();
        // The fixture gives up its own reference before the singleton is destroyed.
        m_root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        Statics::uninit();
    }
    // Optional per test. Call it after start(), which initialises the error report and resets the
    // answer.
    void answerDuplicates() { ASSERT_EQ(MCErrorReportRegisterDuplicateNodeCallback(&AnswerDuplicate), 0u); }

    // The cast to ApiObject comes before the conversion to void*, because a base class can lie at
    // a different address than the whole object.
    void* root() { return static_cast<ApiObject*>(m_root.get()); }
    unsigned short addNamespace(const std::string& uri) {
        unsigned short index = 0;
        unsigned int status = 0;
        EXPECT_EQ(QxSAddressSpaceRootAddNamespace(root(), uri.c_str(), &index, &status), 0u);
        return index;
    }
    unsigned int namespaceCount() {
        void* table = nullptr;
        QxSAddressSpaceRootGetNamespaces(root(), &table);
        unsigned int size = 0;
        QxBStringTableGetSize(table, &size);
        // The table was handed out with a reference that belongs to this caller.
        QxBRelease(table);
        return size;
    }
    // The node of that NodeId with one reference for the caller, or null.
    void* node(const NodeIdStruct& id) {
        void* found = nullptr;
        // An unknown NodeId is expected to return 0 as well, with found left null; exists() relies
        // on that.
        EXPECT_EQ(QxSAddressSpaceRootGetNode(root(), &id, &found), 0u);
        return found;
    }
    bool exists(const NodeIdStruct& id) {
        void* found = node(id);
        if (found != nullptr) QxBRelease(found);
        return found != nullptr;
    }
    // Counts reports of level 4 whose message equals the text exactly.
    int warnings(const std::string& text) {
        int n = 0;
        for (const Reported& report : s_reports) n += report.level == 4 && report.message == text;
        return n;
    }
    // Counts reports of any level, not occurrences: a message containing the part twice adds 1.
    int reportsContaining(const std::string& part) {
        int n = 0;
        for (const Reported& report : s_reports) n += report.message.find(part) != std::string::npos;
        return n;
    }
    // One line per report, such as "4 0 text (hand-made.xml:7)"; a report without XML context ends
    // in "(:-1)".
    std::string reports() {
        std::string text;
        for (const Reported& report : s_reports)
            text += std::to_string(report.level) + " " + std::to_string(report.status) + " " + report.message + " (" +
                    report.file + ":" + std::to_string(report.line) + ")\n";
        return text;
    }

    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerAddressSpaceRoot> m_root;
    bool m_started = false;
};

}  // namespace importer_fixture

#endif
