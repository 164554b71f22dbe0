/*
 * Builds text in one growing heap buffer and offers null-tolerant compare and copy helpers for C
 * strings. Strings and single characters go straight to append, while numbers and pointers are
 * first printed into a stack array by appendFormatted; append alone grows the buffer and advances
 * the length. LogStream passes its operands on to a StringStream, and the StringUtils conversions
 * all end in two shared copy functions. Nothing here locks, so a stream needs one thread at a
 * time, even for c_str, which writes to the buffer.
 */
#include "nalto_stringstream.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace NaltoUtil {

StringStream::~StringStream() { free(m_buffer); }

bool StringStream::append(const char* bytes, size_t count) {
    if (count == 0) return true;
    // Keeps the sum below from wrapping: a wrapped size would look small, skip the growth and let
    // memcpy run past the block.
    if (count > SIZE_MAX - m_length - 1) return false;
    size_t needed = m_length + count + 1;
    if (needed >= m_capacity) {
        // A full buffer always grows at least once: capacity 64 holding 60 bytes
        // becomes 256 when 3 more come, so there is room for the terminator.
        if (m_capacity > SIZE_MAX / 4) return false;
        size_t capacity = m_capacity == 0 ? 64 : m_capacity * 4;
        // One large append may need several steps: 300 bytes into an empty stream need 301, so 64
        // becomes 256 and then 1024.
        while (capacity < needed) {
            if (capacity > SIZE_MAX / 4) return false;
            capacity *= 4;
        }
        // A failed realloc leaves the old block valid, so its result goes into a local first and
        // m_buffer still owns the earlier text.
        char* grown = static_cast<char*>(realloc(m_buffer, capacity));
        if (grown == nullptr) return false;
        m_buffer = grown;
        m_capacity = capacity;
    }
    memcpy(m_buffer + m_length, bytes, count);
    m_length += count;
    return true;
}

StringStream& StringStream::appendFormatted(const char* format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    int written = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not what it stored. A result of
    // 64 or more is therefore cut to the 63 characters present, and a negative one (a format
    // error) appends nothing.
    if (written > 0) append(text, static_cast<size_t>(written) < sizeof text ? written : sizeof text - 1);
    return *this;
}

StringStream& StringStream::operator<<(const char* text) {
    if (text != nullptr) append(text, strlen(text));
    return *this;
}

StringStream& StringStream::operator<<(const std::string& text) {
    append(text.data(), text.size());
    return *this;
}

StringStream& StringStream::operator<<(char c) {
    append(&c, 1);
    return *this;
}

StringStream& StringStream::operator<<(int value) { return appendFormatted("%d", value); }
StringStream& StringStream::operator<<(unsigned int value) { return appendFormatted("%u", value); }
StringStream& StringStream::operator<<(long value) { return appendFormatted("%ld", value); }
StringStream& StringStream::operator<<(unsigned long value) { return appendFormatted("%lu", value); }
StringStream& StringStream::operator<<(long long value) { return appendFormatted("%lld", value); }
StringStream& StringStream::operator<<(unsigned long long value) { return appendFormatted("%llu", value); }
// Five significant digits, so 3.14159265 gives 3.1416 and 1234567.0 gives 1.2346e+06.
StringStream& StringStream::operator<<(double value) { return appendFormatted("%0.5g", value); }
StringStream& StringStream::operator<<(const void* pointer) { return appendFormatted("%p", pointer); }

bool StringStream::dumpBuf(const char* bytes, unsigned long count) {
    // Null is accepted with a count of 0, because append then returns before it touches the
    // pointer.
    if (count != 0 && bytes == nullptr) return false;
    return append(bytes, count);
}

const char* StringStream::c_str() {
    if (m_buffer == nullptr) return "";
    // The zero is not counted in m_length, so the next append overwrites it. That append may also
    // move the buffer, which ends the life of the pointer returned here.
    m_buffer[m_length] = '\0';
    return m_buffer;
}

// ---------------------------------------------------------------- LogStream

const char* const LogStream::NullText = " -- null char* string -- ";

LogStream::~LogStream() = default;

LogStream& LogStream::operator<<(const char* text) {
    // The marker has to be chosen here, since StringStream skips a null without a trace.
    m_stream << (text != nullptr ? text : NullText);
    return *this;
}

// ---------------------------------------------------------------- StringUtils

int StringUtils::compare(const char* a, const char* b) {
    // Null and "" stay distinct: comparing null with "" gives -1.
    if (a == nullptr) return b == nullptr ? 0 : -1;
    if (b == nullptr) return 1;
    return strcmp(a, b);
}

const char* StringUtils::nullToEmpty(const char* text) { return text != nullptr ? text : ""; }

namespace {
int copyToBuffer(const char* text, unsigned int length, char* buffer, unsigned int bufferSize) {
    // The size is tested for 0 first, as bufferSize - 1 would otherwise wrap to the largest value.
    // A buffer of 8 takes a length of 7 and refuses 8.
    if (buffer == nullptr || bufferSize < 1 || length > bufferSize - 1) return 2;
    if (length != 0) {
        // A null text passes only with length 0, which yields an empty string.
        if (text == nullptr) return 2;
        memcpy(buffer, text, length);
    }
    buffer[length] = '\0';
    return 0;
}

int copyToString(const char* text, unsigned int length, std::string& target) {
    // A null text empties the target whatever length was given, and still counts as success.
    if (text == nullptr) length = 0;
    target.assign(text != nullptr ? text : "", length);
    return 0;
}
}  // namespace

int StringUtils::tstringToUtf8(const char* text, unsigned int length, char* buffer, unsigned int bufferSize) {
    return copyToBuffer(text, length, buffer, bufferSize);
}
int StringUtils::tstringToUtf8(const std::string& text, char* buffer, unsigned int bufferSize) {
    // The length comes from size(), so zero bytes inside the string are copied too.
    return copyToBuffer(text.data(), static_cast<unsigned int>(text.size()), buffer, bufferSize);
}
int StringUtils::tstringToUtf8(const char* text, unsigned int length, std::string& target) {
    return copyToString(text, length, target);
}
int StringUtils::tstringToUtf8(const std::string& text, std::string& target) {
    return copyToString(text.data(), static_cast<unsigned int>(text.size()), target);
}
int StringUtils::utf8StringToTstring(const char* text, unsigned int length, char* buffer, unsigned int bufferSize) {
    return copyToBuffer(text, length, buffer, bufferSize);
}
int StringUtils::utf8StringToTstring(const std::string& text, char* buffer, unsigned int bufferSize) {
    return copyToBuffer(text.data(), static_cast<unsigned int>(text.size()), buffer, bufferSize);
}
int StringUtils::utf8StringToTstring(const char* text, unsigned int length, std::string& target) {
    return copyToString(text, length, target);
}
int StringUtils::utf8StringToTstring(const std::string& text, std::string& target) {
    return copyToString(text.data(), static_cast<unsigned int>(text.size()), target);
}

}  // namespace NaltoUtil
