/* Test helpers of the NodeSet2 export's writers: an encoder context whose
 * writer writes into memory, inside one element "V" so that content
 * writers have the element they expect; libxml2's allocator made to fail
 * from a chosen allocation on; the trace records of the export's groups. */
#ifndef TESTS_API_NODESET2_DOCUMENT_H_
#define TESTS_API_NODESET2_DOCUMENT_H_

#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlwriter.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/trace.h"
#include "api/values/bytestring.h"
#include "api/values/datetime.h"
#include "nodeset2/EncoderContext.h"

namespace Nodeset2Document {

typedef Velquin::ObjectPointer<Velquin::Server::NodeSet2Export::EncoderContext> Context;

inline Velquin::ByteString Bytes(const std::string& bytes) {
    return Velquin::ByteString(static_cast<unsigned int>(bytes.size()),
                               reinterpret_cast<const unsigned char*>(bytes.data()));
}

inline Velquin::DateTime At(unsigned long long unixSeconds, unsigned long long milliseconds) {
    Velquin::DateTime time;
    time.setUnixTime(unixSeconds);
    time.addMilliseconds(milliseconds);
    return time;
}

class Document {
public:
    explicit Document(bool openElement = true)
        : m_buffer(xmlBufferCreate()), m_context(Velquin::Server::NodeSet2Export::EncoderContext::create()) {
        m_context->setWriter(xmlNewTextWriterMemory(m_buffer, 0));
        if (openElement) xmlTextWriterStartElement(m_context->getWriter(), reinterpret_cast<const xmlChar*>("V"));
    }
    ~Document() {
        xmlTextWriterPtr writer = m_context->getWriter();
        m_context->setWriter(nullptr);
        xmlFreeTextWriter(writer);
        xmlBufferFree(m_buffer);
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const Context& context() const { return m_context; }
    // What was written so far, elements left open as they are.
    std::string text() {
        xmlTextWriterFlush(m_context->getWriter());
        return std::string(reinterpret_cast<const char*>(xmlBufferContent(m_buffer)),
                           static_cast<size_t>(xmlBufferLength(m_buffer)));
    }
    // Closes every open element first ("<V>5</V>", "<V/>").
    std::string closed() {
        xmlTextWriterEndDocument(m_context->getWriter());
        std::string all = text();
        if (!all.empty() && all.back() == '\n') all.pop_back();  // the document's last line feed
        return all;
    }

private:
    xmlBufferPtr m_buffer;
    Context m_context;
};

/* libxml2's allocator on this thread lets failAfter allocations through and
 * fails every later one; other threads allocate as usual. */
class FailingXmlAllocator {
public:
    explicit FailingXmlAllocator(long failAfter) {
        xmlMemGet(&s_free, &s_malloc, &s_realloc, &s_strdup);
        s_left = failAfter;
        s_failures = 0;
        s_thread = std::this_thread::get_id();
        xmlMemSetup(s_free, &Malloc, &Realloc, &Strdup);
        xmlSetGenericErrorFunc(nullptr, &Quiet);  // libxml2 prints each refused allocation
    }
    ~FailingXmlAllocator() {
        xmlSetGenericErrorFunc(nullptr, nullptr);
        xmlMemSetup(s_free, s_malloc, s_realloc, s_strdup);
    }
    FailingXmlAllocator(const FailingXmlAllocator&) = delete;
    FailingXmlAllocator& operator=(const FailingXmlAllocator&) = delete;
    long failures() const { return s_failures; }

private:
    static bool fail() {
        if (std::this_thread::get_id() != s_thread) return false;
        if (s_left == 0) {
            ++s_failures;
            return true;
        }
        --s_left;
        return false;
    }
    static void Quiet(void*, const char*, ...) {}
    static void* Malloc(size_t size) { return fail() ? nullptr : s_malloc(size); }
    static void* Realloc(void* pointer, size_t size) { return fail() ? nullptr : s_realloc(pointer, size); }
    static char* Strdup(const char* text) { return fail() ? nullptr : s_strdup(text); }

    static inline xmlFreeFunc s_free;
    static inline xmlMallocFunc s_malloc;
    static inline xmlReallocFunc s_realloc;
    static inline xmlStrdupFunc s_strdup;
    static inline long s_left;
    static inline long s_failures;
    static inline std::atomic<std::thread::id> s_thread;
};

/* "level|group|source|message" of each record of the export's groups while
 * it lives, but for the flat interface's own record of each call. */
class TraceRecords {
public:
    TraceRecords() {
        s_records.clear();
        m_trace = Velquin::Trace::instance();
        if (m_trace.get() == nullptr) return;
        m_trace->enableTraceLevel(cGroups, static_cast<tagEnumTraceLevel>(cAllLevels));
        m_trace->enableCallbackLogging(&Record);
    }
    ~TraceRecords() {
        if (m_trace.get() == nullptr) return;
        m_trace->disableCallbackLogging();
        m_trace->disableTraceLevel(cGroups, static_cast<tagEnumTraceLevel>(cAllLevels));
    }
    TraceRecords(const TraceRecords&) = delete;
    TraceRecords& operator=(const TraceRecords&) = delete;
    std::vector<std::string> records() const {
        std::lock_guard<std::mutex> guard(s_mutex);
        return s_records;
    }

private:
    static const unsigned int cGroups = 2 | 4096;
    static const unsigned int cAllLevels = 2 | 4 | 8;
    static void Record(const std::string&, const std::string& level, unsigned int, const std::string& group,
                       const std::string& source, const std::string& message) {
        if (source.compare(0, 5, "CApi(") == 0) return;
        std::string trimmed = level;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        std::lock_guard<std::mutex> guard(s_mutex);
        s_records.push_back(trimmed + "|" + group + "|" + source + "|" + message);
    }
    static inline std::mutex s_mutex;
    static inline std::vector<std::string> s_records;
    Velquin::ObjectPointer<Velquin::Trace> m_trace;
};

}  // namespace Nodeset2Document

#endif
