#include "nodeset2/MCNodeSet2Import.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "api/values/bytestring.h"
#include "api/values/datetime.h"
#include "capi/QxValueTypesApi.h"
#include "core/server/qxservervariable.h"
#include "core/types/bytestringstruct.h"
#include "nalto_log.h"
#include "nodeset2/UaNodeSet2Importer.h"
#include "nodeset2/XmlParser.h"
#include "qx_memory.h"

void MCNodeSet2ImportInitialize(void) {
    // libxml2's set-up is process-wide; once is enough, and it is never taken down while the library runs.
    static std::once_flag once;
    std::call_once(once, [] {
        xmlCheckVersion(20901);
        xmlInitParser();
    });
}

void MCNodeSet2ImportUninitialize(void) {
    /* Deliberately empty: xmlCleanupParser frees the library's global state,
     * which another thread's import or the application's own XML work may be
     * using; a process that wants it released calls it itself at its end. */
}

namespace ModelDesigner {
namespace NodeSet2Import {

namespace {
// The gate (see ImportSlot): its mutex guards only busy; waiters sleep on turn.
std::mutex s_gateLock;
std::condition_variable s_turn;
bool s_busy = false;
size_t s_waiting = 0;
thread_local bool t_holdsSlot = false;
}  // namespace

ImportSlot::ImportSlot() : m_admitted(false) {
    if (t_holdsSlot) return;
    {
        std::unique_lock<std::mutex> gate(s_gateLock);
        ++s_waiting;
        s_turn.wait(gate, [] { return !s_busy; });
        --s_waiting;
        s_busy = true;
    }
    t_holdsSlot = true;
    m_admitted = true;
}

size_t ImportSlot::waiting() {
    std::lock_guard<std::mutex> gate(s_gateLock);
    return s_waiting;
}

ImportSlot::~ImportSlot() {
    if (!m_admitted) return;
    t_holdsSlot = false;
    {
        std::lock_guard<std::mutex> gate(s_gateLock);
        s_busy = false;
    }
    s_turn.notify_one();
}

namespace {
// Takes the returned entries over into owned values and frees the returned array.
void takeByteStrings(ByteStringStruct* array, unsigned int count, std::vector<Velquin::ByteString>* into) {
    for (unsigned int i = 0; array != nullptr && i < count; ++i) {
        if (into != nullptr) {
            into->emplace_back();
            if (array[i].m_length > 0 && array[i].m_pData != nullptr)
                into->back().init(static_cast<unsigned int>(array[i].m_length), array[i].m_pData);
        }
        QxByteStringClear(&array[i]);
    }
    QxFreeMemory(array);
}
}  // namespace

bool collectedErrorPlace(unsigned int group, const char* message, const MCErrorContext* context,
                         std::string& fileName, int& line) {
    if (context == nullptr || message == nullptr) return false;
    if (context->type == 0) {
        if (context->xmlContext == nullptr || context->xmlContext->fileName == nullptr) return false;
        fileName = context->xmlContext->fileName;
        line = context->xmlContext->line;
    } else if (context->type == 1) {
        fileName.clear();
        line = 0;
    } else {
        return false;
    }
    return group == NaltoUtil::TraceGroup::ModelDesignerImport;
}

unsigned int runImport(const std::string& fileName, tagEnumApiObjectCreation creation,
                       std::vector<Velquin::ByteString>& extensions, std::string& version,
                       Velquin::DateTime& lastModified, const std::function<unsigned int()>& setUp,
                       const std::function<void()>& tearDown) {
    extensions.clear();
    version.clear();
    lastModified = Velquin::DateTime();
    ImportSlot slot;
    if (!slot.admitted()) return ModelDesignerStatus_BadInvalidState;
    /* A value the import writes would tell the conditions on that variable
     * at once, among them a file's alarm that has no type definition or
     * members yet: they are told once the import has ended, of the values
     * then, when every node is whole. */
    QxServerVariable::DeferredConditionNotices notices;
    ImportErrorReport report;
    const unsigned int ready = setUp ? setUp() : 0u;
    if (ready != ModelDesignerStatus_Good) return ready;
    ByteStringStruct* extensionArray = nullptr;
    ByteStringStruct* modelArray = nullptr;
    unsigned int extensionCount = 0, modelCount = 0;
    char* versionText = nullptr;
    const unsigned int result = MCNodeSet2ImportLoadNodeSetXmlFile(
        fileName.c_str(), creation, &extensionArray, &extensionCount, &modelArray, &modelCount, &versionText,
        static_cast<DateTimeStruct*>(lastModified.getInternHandle()));
    try {
        takeByteStrings(extensionArray, extensionCount, &extensions);
        extensionArray = nullptr;
        takeByteStrings(modelArray, modelCount, nullptr);
        modelArray = nullptr;
        if (versionText != nullptr) version = versionText;
    } catch (...) {
        // Out of memory while taking the outputs over: release what is left, end the import, pass it on.
        takeByteStrings(extensionArray, extensionCount, nullptr);
        takeByteStrings(modelArray, modelCount, nullptr);
        QxFreeMemory(versionText);
        if (tearDown) tearDown();
        throw;
    }
    QxFreeMemory(versionText);
    if (tearDown) tearDown();
    return result;
}

}  // namespace NodeSet2Import
}  // namespace ModelDesigner

namespace {

using ModelDesigner::NodeSet2Import::NamespaceMap;
using ModelDesigner::NodeSet2Import::UaNodeSet2Importer;
using ModelDesigner::NodeSet2Import::XmlParser;

// Pass flags of the creation pass: the URI tables and the eight node elements.
constexpr unsigned int cCreationPass = 0x1FEC;
constexpr unsigned int cReferencePass = 0x1FE0;

void freeByteStrings(ByteStringStruct** array, unsigned int* count) {
    if (array == nullptr || count == nullptr) return;
    for (unsigned int i = 0; *array != nullptr && i < *count; ++i) QxByteStringClear(&(*array)[i]);
    QxFreeMemory(*array);
    *array = nullptr;
    *count = 0;
}

/* An import's peak (the element's text, the decoded list, the copies of the
 * value on its way into the node, the records of the passes) is many times
 * what it leaves behind, in blocks freed between those that stay. The
 * system heap keeps such freed memory for the process: a large array's
 * import left the server holding several times its value while it served.
 * Once the import is over, the freed pages go back to the system. Only for
 * the system heap (an installed allocator manages its own), and once per
 * import, which is rare and slow next to it. */
void giveFreedHeapBack() {
#if defined(__GLIBC__)
    if (QxMemoryIsSystemHeap() != 0) (void)malloc_trim(0);
#endif
}

}  // namespace

tagEnumModelDesignerStatus MCNodeSet2ImportLoadNodeSetXmlFile(const char* fileName,
                                                              tagEnumApiObjectCreation apiObjectCreation,
                                                              ByteStringStruct** extensions,
                                                              unsigned int* extensionCount, ByteStringStruct** models,
                                                              unsigned int* modelCount, char** version,
                                                              DateTimeStruct* lastModified) {
    if (fileName == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    /* A load from inside a load's callback on the same thread would open a
     * second transaction inside the first: refused, outputs untouched. */
    static thread_local bool t_loading = false;
    if (t_loading) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::ModelDesignerImport,
                  "NodeSet2 import of " << fileName << " refused: an import is running on this thread");
        return ModelDesignerStatus_BadInvalidState;
    }
    /* A caller of the flat function alone waits for its turn like every
     * other import (two transactions at once could roll back each other's
     * references); one that came through runImport holds the slot already. */
    ModelDesigner::NodeSet2Import::ImportSlot slot;
    struct Loading {
        Loading() { t_loading = true; }
        ~Loading() { t_loading = false; }
    } loading;
    const bool wantExtensions = extensions != nullptr && extensionCount != nullptr;
    const bool wantModels = models != nullptr && modelCount != nullptr;
    if (extensions != nullptr) *extensions = nullptr;
    if (extensionCount != nullptr) *extensionCount = 0;
    if (models != nullptr) *models = nullptr;
    if (modelCount != nullptr) *modelCount = 0;
    if (version != nullptr) *version = nullptr;
    if (lastModified != nullptr) QxDateTimeClear(lastModified);

    tagEnumModelDesignerStatus status = ModelDesignerStatus_Good;
    try {
        XmlParser parser;
        UaNodeSet2Importer importer(parser);
        NamespaceMap map;
        status = parser.setFile(fileName);
        if (status == ModelDesignerStatus_Good) {
            importer.setApiObjectCreateOption(apiObjectCreation);
            status = importer.beginTransaction();
        }
        if (status == ModelDesignerStatus_Good) status = importer.identificationPass(cCreationPass);
        if (status == ModelDesignerStatus_Good) {
            unsigned int flags = cCreationPass;
            if (version != nullptr) flags |= 0x1;
            if (lastModified != nullptr) flags |= 0x2;
            if (wantExtensions) flags |= 0x10;
            if (wantModels) flags |= 0x2000;
            status = importer.import(flags, map, true, false);
        }
        if (status == ModelDesignerStatus_Good) {
            // The header data: a pair that cannot be had stays empty and the import goes on.
            if (wantExtensions && importer.getGlobalExtensions(extensions, extensionCount) != ModelDesignerStatus_Good)
                freeByteStrings(extensions, extensionCount);
            if (wantModels && importer.getModels(models, modelCount) != ModelDesignerStatus_Good)
                freeByteStrings(models, modelCount);
            if (version != nullptr) {
                const std::string text = importer.getNodeSetVersion();
                *version = static_cast<char*>(QxAllocateMemory(text.size() + 1));
                if (*version == nullptr) {
                    status = ModelDesignerStatus_BadOutOfMemory;
                } else {
                    std::memcpy(*version, text.c_str(), text.size() + 1);
                }
            }
            if (status == ModelDesignerStatus_Good && lastModified != nullptr)
                status = importer.getNodeSetLastModified(lastModified);
        }
        if (status == ModelDesignerStatus_Good) status = importer.import(cReferencePass, map, false, true);
        if (status == ModelDesignerStatus_Good) {
            // The commit's own status does not change the import's: the nodes are in.
            (void)importer.commitTransaction();
        } else {
            (void)importer.rollbackTransaction();
        }
    } catch (const std::bad_alloc&) {
        status = ModelDesignerStatus_BadOutOfMemory;
    }
    if (status != ModelDesignerStatus_Good) {
        // After a failure every output is empty, so that a caller needs no clean-up.
        freeByteStrings(extensions, extensionCount);
        freeByteStrings(models, modelCount);
        if (version != nullptr) {
            QxFreeMemory(*version);
            *version = nullptr;
        }
        if (lastModified != nullptr) QxDateTimeClear(lastModified);
    }
    giveFreedHeapBack();
    return status;
}
