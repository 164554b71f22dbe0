#include "nodeset2/MCNodeSet2Import.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <mutex>

#include "api/values/bytestring.h"
#include "api/values/datetime.h"
#include "capi/QxValueTypesApi.h"
#include "core/types/bytestringstruct.h"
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
std::mutex s_importLock;
thread_local bool t_holdsImportLock = false;
}  // namespace

ImportLock::ImportLock() : m_owns(false) {
    if (t_holdsImportLock) return;
    s_importLock.lock();
    t_holdsImportLock = true;
    m_owns = true;
}

ImportLock::~ImportLock() {
    if (!m_owns) return;
    t_holdsImportLock = false;
    s_importLock.unlock();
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

unsigned int runImport(const std::string& fileName, tagEnumApiObjectCreation creation,
                       std::vector<Velquin::ByteString>& extensions, std::string& version,
                       Velquin::DateTime& lastModified, const std::function<unsigned int()>& setUp,
                       const std::function<void()>& tearDown) {
    extensions.clear();
    version.clear();
    lastModified = Velquin::DateTime();
    ImportLock lock;
    if (!lock.owns()) return ModelDesignerStatus_BadInvalidState;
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

// Stand-in until the document reader and the import transaction land: nothing is read.
tagEnumModelDesignerStatus MCNodeSet2ImportLoadNodeSetXmlFile(const char* fileName, tagEnumApiObjectCreation,
                                                              ByteStringStruct**, unsigned int*, ByteStringStruct**,
                                                              unsigned int*, char**, DateTimeStruct*) {
    if (fileName == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    return ModelDesignerStatus_BadNotImplemented;
}
