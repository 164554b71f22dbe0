/*
 * Writes log records as fixed-column text lines to a file, to a given stream, or to a file that is
 * rolled into time-stamped backups. All three appenders format through the same line writer and
 * differ in who owns the stream, when it is flushed and what ends a line. Files are opened by the
 * first record, not by the constructor, and a failed open drops that record and is tried again
 * with the next. A closed appender ignores later records. The rolling appender closes and renames
 * its file once it is large enough, so the next record starts a new one with a fresh header.
 */
#include "nalto_logfileappender.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <vector>

#include "nalto_filesystem.h"
#include "ostrik_version.h"

namespace NaltoUtil {

namespace {

const char kProductName[] = "OstrikUA";
// Renders to 24 characters, the blank at the end included, which separates the time from the
// thread column.
const char kTimeFormat[] = "$yyyy$.$MM$.$dd$ $hh$:$mm$:$ss$.$zzz$ ";
const char kBackupTimeFormat[] = "$yyyy$$MM$$dd$$hh$$mm$$ss$$zzz$.log";
// The digits kBackupTimeFormat yields: 4 + 2 + 2 + 2 + 2 + 2 + 3. isBackupName tests for exactly
// this many, so the two must change together.
const size_t kBackupDigits = 17;
// Upper bounds on what the header reads from the system files.
const size_t kMaxSystemVersionBytes = 4096;
const size_t kMaxCpuInfoBytes = 1024 * 1024;

/* Opens a log file for writing without ever blocking: a FIFO without a reader
 * (or any other special file that could stall the logging thread) is refused
 * like a file that does not exist, and the record is dropped. */
FILE* openLogStream(const std::string& path, bool truncate) {
    if (path.empty()) return nullptr;
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of waiting for one.
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    struct stat status;
    // The check uses the open descriptor, not the path, so it judges the very file that will be
    // written. It also refuses a FIFO that does have a reader.
    if (fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISCHR(status.st_mode))) {
        ::close(fd);
        return nullptr;
    }
    int current = fcntl(fd, F_GETFL);
    // Non-blocking mode was needed only for the open. Left on, a write to a busy terminal could
    // fail and lose part of a record.
    if (current != -1) fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
    FILE* stream = fdopen(fd, truncate ? "wb" : "ab");
    // The stream takes over the descriptor only when fdopen succeeds; otherwise it has to be
    // closed here.
    if (stream == nullptr) ::close(fd);
    return stream;
}

/* Installs full buffering of the given size (stdio allocates when buffer is
 * null). A refusal only costs the buffering: the stream stays usable with
 * stdio's default, and the reason goes to the standard error stream. */
void setStreamBuffer(FILE* stream, char* buffer, unsigned int size, const char* owner) {
    if (size == 0) return;
    // setvbuf must come before any other operation on the stream, so both callers do this right
    // after opening.
    int code = setvbuf(stream, buffer, _IOFBF, size);
    if (code != 0)
        fprintf(stderr,
                "!!! ERROR !!! (%s::openFile) Failed to set the buffer for the log file stream. Error code %d.\n",
                owner, code);
}

}  // namespace

// ---------------------------------------------------------------- LogFileAppender

const char LogFileAppender::paddString[65] = "                                                                ";

// m_open stays false for a stream handed in, so neither close() nor the destructor closes it; it
// remains the caller's.
LogFileAppender::LogFileAppender(FILE* stream)
    : m_open(false), m_externalStream(true), m_active(true), m_stream(stream), m_bufferSize(0) {}

LogFileAppender::LogFileAppender(const std::string& fileName, unsigned int bufferSize)
    : m_fileName(fileName), m_open(false), m_externalStream(false), m_active(true), m_stream(nullptr),
      m_bufferSize(bufferSize) {}

LogFileAppender::~LogFileAppender() {
    if (m_open && m_stream != nullptr) fclose(m_stream);
    m_stream = nullptr;
}

// An empty text succeeds even without a stream; a short write counts as failure.
bool LogFileAppender::write(FILE* stream, const char* text, unsigned long length) {
    if (length == 0) return true;
    if (stream == nullptr || text == nullptr) return false;
    return fwrite(text, 1, length, stream) == length;
}

// Fills a column of width characters that always ends in a blank. In width 8, a text of 5 gets 3
// blanks, and one of 8 or more is cut to its first 7 plus a blank. Padding stops at 64 blanks, the
// length of paddString.
bool LogFileAppender::writeFixWidthAlignLeft(FILE* stream, const char* text, unsigned long length,
                                             unsigned long width) {
    if (width == 0) return true;
    if (length <= width - 1) {
        unsigned long blanks = std::min(width - length, 64UL);
        bool ok = write(stream, text, length);
        return write(stream, paddString, blanks) && ok;
    }
    bool ok = write(stream, text, width - 1);
    return write(stream, paddString, 1) && ok;
}

// The blanks come first and one more closes the column: a text of 4 in width 10 is written as 5
// blanks, the text and 1 blank. The cap of 63 plus the closing blank makes at most 64.
bool LogFileAppender::writeFixWidthAlignRight(FILE* stream, const char* text, unsigned long length,
                                              unsigned long width) {
    if (width == 0) return true;
    bool ok;
    if (length <= width - 1) {
        unsigned long blanks = std::min(width - length - 1, 63UL);
        ok = write(stream, paddString, blanks);
        ok = write(stream, text, length) && ok;
    } else {
        // The end of a long source carries the file name and the line.
        ok = write(stream, text + (length - (width - 1)), width - 1);
    }
    return write(stream, paddString, 1) && ok;
}

void LogFileAppender::writeLogLine(FILE* stream, const LogEvent& event, unsigned int sourceWidth,
                                   const char* lineEnd) {
    // Large enough because toString never writes more characters than it walks, plus the
    // terminating zero.
    char timeText[sizeof kTimeFormat];
    unsigned int timeLength = event.time().toString(kTimeFormat, timeText, sizeof kTimeFormat - 1);
    write(stream, timeText, timeLength);

    char threadText[32];
    // At most 24 characters, with a ten-digit id, so the buffer never cuts it.
    int threadLength = snprintf(threadText, sizeof threadText, "%7u (0x%08X) ", event.threadId(), event.threadId());
    if (threadLength > 0) write(stream, threadText, static_cast<unsigned long>(threadLength));

    const char* level = event.getLogLevelString();
    writeFixWidthAlignLeft(stream, level, strlen(level), 8);
    writeFixWidthAlignRight(stream, event.source().data(), event.source().size(), sourceWidth);
    write(stream, event.message().data(), event.message().size());
    write(stream, lineEnd, strlen(lineEnd));
}

void LogFileAppender::log(const LogEvent& event) {
    if (!m_active) return;
    if (!m_open && !m_externalStream) {
        // Truncates what an earlier run left. m_open then stays set until close(), so later
        // records follow in the same file.
        m_stream = openLogStream(m_fileName, true);
        if (m_stream != nullptr) setStreamBuffer(m_stream, nullptr, m_bufferSize, "LogFileAppender");
        m_open = (m_stream != nullptr);
    }
    if (m_stream == nullptr) return;  // dropped; the next record tries again
    writeLogLine(m_stream, event, SourceWidth, "\n\n");
}

void LogFileAppender::close() {
    if (m_open) {
        if (m_stream != nullptr) fclose(m_stream);
        m_stream = nullptr;
    }
    m_open = false;
    // Without this the next record would reopen the file and truncate everything written so far.
    m_active = false;
}

bool LogFileAppender::flush() { return m_stream != nullptr && fflush(m_stream) == 0; }

// ---------------------------------------------------------------- ConsoleLogAppender

ConsoleLogAppender::~ConsoleLogAppender() = default;

void ConsoleLogAppender::log(const LogEvent& event) {
    if (!m_active || m_stream == nullptr) return;
    LogFileAppender::writeLogLine(m_stream, event, LogFileAppender::SourceWidth, "\n");
    // Pushes out each record at once instead of leaving it in the stream's buffer.
    fflush(m_stream);
}

void ConsoleLogAppender::close() { m_active = false; }

// ---------------------------------------------------------------- RollingLogFileAppender

RollingLogFileAppender::RollingLogFileAppender(const char* fileName, unsigned int maximumSize,
                                               unsigned int maximumBackups, unsigned int bufferSize)
    : m_active(true), m_open(false), m_fileName(fileName != nullptr ? fileName : ""), m_maximumSize(maximumSize),
      m_maximumBackups(maximumBackups), m_bufferSize(0), m_buffer(nullptr), m_stream(nullptr) {
    if (bufferSize != 0 && bufferSize <= 0xFFFFFFFCu) {
        // Rounds up to a multiple of 4, so 10 becomes 12. The limit tested above keeps the
        // addition from wrapping: 0xFFFFFFFC + 3 is the largest unsigned value.
        unsigned int rounded = (bufferSize + 3u) & ~3u;
        m_buffer = static_cast<char*>(malloc(rounded));
        // Without the buffer the file simply keeps stdio's default buffering.
        if (m_buffer != nullptr) m_bufferSize = rounded;
    }
}

RollingLogFileAppender::~RollingLogFileAppender() {
    // The file must be closed before the buffer is freed, because stdio still writes out of that
    // buffer during fclose.
    closeFile();
    free(m_buffer);
}

void RollingLogFileAppender::log(const LogEvent& event) {
    if (!m_active) return;
    if (!m_open) openFile();
    // A file that cannot be opened drops the record; the next one tries again.
    if (!m_open) return;
    LogFileAppender::writeLogLine(m_stream, event, LogFileAppender::SourceWidth, "\n");
    // The position includes bytes still in the stdio buffer, and the header as well, so both count
    // towards the limit. A failed ftell gives -1 and does not roll.
    long position = ftell(m_stream);
    // The record that reaches the limit stays in the file that is rolled.
    if (position >= 0 && static_cast<unsigned long>(position) >= m_maximumSize) backupFile();
}

void RollingLogFileAppender::close() {
    closeFile();
    m_active = false;
}

bool RollingLogFileAppender::flush() { return m_stream != nullptr && fflush(m_stream) == 0; }

bool RollingLogFileAppender::openFile() {
    // Appends, so a restarted process continues the existing file and adds another header to it.
    m_stream = openLogStream(m_fileName, false);
    if (m_stream == nullptr) {
        m_open = false;
        return false;
    }
    setStreamBuffer(m_stream, m_buffer, m_bufferSize, "RollingLogFileAppender");
    // Set before the header is written, since appendSysInfo does nothing while the file is not
    // open.
    m_open = true;
    appendSysInfo();
    return true;
}

void RollingLogFileAppender::closeFile() {
    if (m_open && m_stream != nullptr) fclose(m_stream);
    m_open = false;
    m_stream = nullptr;
}

std::string RollingLogFileAppender::readSystemVersion(const char* path) {
    FILE* file = (path != nullptr) ? fopen(path, "rb") : nullptr;
    // The failure text is returned like a result, so it ends up as a line of the log header.
    if (file == nullptr) return std::string("failed to open ") + (path != nullptr ? path : "");
    std::string text;
    char piece[256];
    while (text.size() < kMaxSystemVersionBytes) {
        size_t count = fread(piece, 1, 255, file);
        if (count == 0) break;
        piece[count] = '\0';
        // strlen ends the piece at a zero byte, so nothing after one in the same piece is taken.
        text.append(piece, strlen(piece));
    }
    fclose(file);
    // The loop may overshoot by part of a piece: 16 full reads give 4080 bytes, the 17th makes
    // 4335, and the excess is cut here.
    if (text.size() > kMaxSystemVersionBytes) text.resize(kMaxSystemVersionBytes);
    return text;
}

// Reads character by character and keeps the value of the first line whose key begins with "model
// name" and whose value is not empty. For "model name", a tab and ": Foo CPU" it answers "Foo
// CPU". When no line matches the answer is empty and the header leaves the line out.
std::string RollingLogFileAppender::readProcessorModel(const char* path) {
    FILE* file = (path != nullptr) ? fopen(path, "rb") : nullptr;
    if (file == nullptr) return std::string("failed to open ") + (path != nullptr ? path : "");
    static const char kKey[] = "model name";
    std::string key;
    std::string value;
    bool inValue = false;   // past the first ":" of the line
    bool marked = false;    // the key reached "model name"
    bool skipBlanks = false;
    size_t read = 0;
    int c;
    while (read++ < kMaxCpuInfoBytes && (c = fgetc(file)) != EOF) {
        if (c == '\n') {
            // The first value found ends the search, so further processors are not read.
            if (!value.empty()) break;
            key.clear();
            inValue = marked = skipBlanks = false;
            continue;
        }
        if (!inValue) {
            if (c == ':') {
                inValue = true;
                skipBlanks = true;
                continue;
            }
            if (key.size() < 254) key += static_cast<char>(c);
            // Tested after each character, so the tab that pads the key before the colon does not
            // undo the match.
            if (key == kKey) marked = true;
            continue;
        }
        if (!marked) continue;
        if (c == ':') {
            // The value is what follows the last ":" of the line.
            value.clear();
            skipBlanks = true;
            continue;
        }
        if (skipBlanks && (c == ' ' || c == '\t')) continue;
        // Only leading blanks are skipped; those inside the value are kept.
        skipBlanks = false;
        if (value.size() < 98) value += static_cast<char>(c);
    }
    fclose(file);
    return value;
}

void RollingLogFileAppender::appendSysInfo() {
    if (!m_open) return;
    fprintf(m_stream, "%s 5.%u.%u.%u tracing on\n", kProductName, static_cast<unsigned>(OSTRIK_VERSION_MINOR),
            static_cast<unsigned>(OSTRIK_VERSION_PATCH), static_cast<unsigned>(OSTRIK_VERSION_BUILD));
    fputs("Linux\n", m_stream);
    std::string version = readSystemVersion("/proc/version");
    if (!version.empty()) {
        fwrite(version.data(), 1, version.size(), m_stream);
        fputc('\n', m_stream);
    }
    std::string model = readProcessorModel("/proc/cpuinfo");
    if (!model.empty()) {
        fwrite(model.data(), 1, model.size(), m_stream);
        fputc('\n', m_stream);
    }
}

bool RollingLogFileAppender::isBackupName(const std::string& name, const std::string& prefix) {
    const size_t suffixLength = 4;  // ".log"
    // The exact length is checked first, which also keeps the digit loop below within the name.
    // With the prefix "app_" a backup name has 4 + 17 + 4 = 25 characters.
    if (name.size() != prefix.size() + kBackupDigits + suffixLength) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < prefix.size() + kBackupDigits; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return name.compare(name.size() - suffixLength, suffixLength, ".log") == 0;
}

void RollingLogFileAppender::backupFile() {
    const std::string dir = FileSystem::getDir(m_fileName);
    const std::string prefix = FileSystem::getBaseName(m_fileName) + "_";

    // Only names of our own backup pattern are candidates: other files that
    // merely share the prefix ("app_notes.txt") are never deleted.
    std::list<std::string> entries;
    std::vector<std::string> backups;
    if (FileSystem::listDir(dir, entries))
        for (const std::string& name : entries)
            if (isBackupName(name, prefix)) backups.push_back(name);
    std::sort(backups.begin(), backups.end());  // the time stamps make this the order of age
    // Leaves room for the backup about to be made: with a maximum of 3 and 5 present, 2 are kept
    // and the 3 oldest removed. A maximum of 0 means no limit.
    size_t keep = m_maximumBackups == 0 ? backups.size() : m_maximumBackups - 1u;
    for (size_t i = 0; i + keep < backups.size(); ++i) FileSystem::remove(FileSystem::filePath(dir, backups[i]));

    // Closing writes out the buffered records before the rename and leaves m_open false, so the
    // next record opens a new file under the original name.
    closeFile();

    /* Two rolls within one millisecond would give the same name and the
     * second rename would replace, and so lose, the first backup: move on to
     * the next free millisecond instead. */
    DateTime now = DateTime::now();
    // One running count lets the step to the next millisecond carry into the seconds: after 5.999
    // comes 6.000.
    int64_t milliseconds = now.seconds() * 1000 + now.nanoseconds() / 1000000;
    std::string target;
    for (int attempt = 0; attempt < 1000; ++attempt, ++milliseconds) {
        DateTime stamp(milliseconds / 1000, (milliseconds % 1000) * 1000000, true);
        char timeText[sizeof kBackupTimeFormat];
        unsigned int length = stamp.toString(kBackupTimeFormat, timeText, sizeof kBackupTimeFormat - 1);
        target = FileSystem::filePath(dir, prefix + std::string(timeText, length));
        // A failing access call is taken to mean the name is free.
        if (::access(target.c_str(), F_OK) != 0) break;
    }
    FileSystem::rename(target, m_fileName);
}

}  // namespace NaltoUtil
