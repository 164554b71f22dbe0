/* Text helpers of every log call: the growable buffer StringStream, the
 * LogStream that log calls build their messages in, and StringUtils. */
#ifndef NALTO_STRINGSTREAM_H_
#define NALTO_STRINGSTREAM_H_

#include <stddef.h>

#include <string>

#include "ostrik_export.h"

namespace NaltoUtil {

/* Growable text buffer. The text is not zero-terminated while it is built;
 * c_str() terminates it (the growth rule always leaves the spare byte).
 * Capacities run 64, 256, 1024, ...; when memory runs out an append adds
 * nothing and the previous text stays. */
class OSTRIK_EXPORT StringStream {
public:
    StringStream() = default;
    ~StringStream();
    StringStream(const StringStream&) = delete;
    StringStream& operator=(const StringStream&) = delete;

    StringStream& operator<<(const char* text);  // null appends nothing
    StringStream& operator<<(const std::string& text);
    StringStream& operator<<(char c);
    StringStream& operator<<(int value);
    StringStream& operator<<(unsigned int value);
    StringStream& operator<<(long value);
    StringStream& operator<<(unsigned long value);
    StringStream& operator<<(long long value);
    StringStream& operator<<(unsigned long long value);
    StringStream& operator<<(double value);
    StringStream& operator<<(const void* pointer);

    // Appends count raw bytes; false when memory ran out.
    bool dumpBuf(const char* bytes, unsigned long count);

    // The text, terminated at its length; "" for an untouched stream.
    const char* c_str();
    size_t length() const { return m_length; }
    size_t capacity() const { return m_capacity; }

private:
    bool append(const char* bytes, size_t count);
    StringStream& appendFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

    char* m_buffer = nullptr;
    size_t m_capacity = 0;
    size_t m_length = 0;
};

/* The buffer of every log call. A null char* from anywhere becomes a visible
 * marker instead of silently vanishing; every other operand is appended as
 * StringStream does. */
class OSTRIK_EXPORT LogStream {
public:
    static const char* const NullText;  // " -- null char* string -- "

    LogStream() = default;
    virtual ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    LogStream& operator<<(const char* text);
    LogStream& operator<<(char* text) { return *this << static_cast<const char*>(text); }
    template <typename T>
    LogStream& operator<<(const T& value) {
        m_stream << value;
        return *this;
    }

    const char* c_str() { return m_stream.c_str(); }
    size_t length() const { return m_stream.length(); }
    StringStream& stream() { return m_stream; }

private:
    StringStream m_stream;
};

struct OSTRIK_EXPORT StringUtils {
    // strcmp, where two nulls are equal and a null sorts first.
    static int compare(const char* a, const char* b);
    static const char* nullToEmpty(const char* text);

    /* The platform text type is UTF-8, so the conversions copy bytes unchanged.
     * Buffer forms answer 2, writing nothing, when the buffer cannot hold the
     * text and its terminating zero; otherwise 0. */
    static int tstringToUtf8(const char* text, unsigned int length, char* buffer, unsigned int bufferSize);
    static int tstringToUtf8(const std::string& text, char* buffer, unsigned int bufferSize);
    static int tstringToUtf8(const char* text, unsigned int length, std::string& target);
    static int tstringToUtf8(const std::string& text, std::string& target);
    static int utf8StringToTstring(const char* text, unsigned int length, char* buffer, unsigned int bufferSize);
    static int utf8StringToTstring(const std::string& text, char* buffer, unsigned int bufferSize);
    static int utf8StringToTstring(const char* text, unsigned int length, std::string& target);
    static int utf8StringToTstring(const std::string& text, std::string& target);
};

}  // namespace NaltoUtil

#endif
