/* Appenders that write log records as fixed-column text lines:
 *
 *   2024.02.29 13:05:09.007   12345 (0x00003039) Error        source(12) message
 *
 * time stamp in UTC (24 columns), thread id in decimal and hex (21), level
 * (8), source right-aligned in 30 columns (a long source keeps its end, where
 * the file name and line are), then the message.
 *
 * RollingLogFileAppender is the file log of the library: it appends to a file,
 * writes a header with system information at every open and, once the file
 * has reached its size limit, renames it to "<base>_<17 digits>.log" and keeps
 * a bounded number of those backups. LogFileAppender is the plain variant for
 * a given stream or a truncated file, without header or rolling.
 * ConsoleLogAppender writes the same lines, one per record, to a standard
 * stream and flushes each, for the trace facade's console switches. */
#ifndef NALTO_LOGFILEAPPENDER_H_
#define NALTO_LOGFILEAPPENDER_H_

#include <stdio.h>

#include <string>

#include "nalto_logger.h"
#include "ostrik_export.h"

namespace NaltoUtil {

class OSTRIK_EXPORT LogFileAppender : public LogAppender {
public:
    static const unsigned int SourceWidth = 30;
    // 64 blanks: the padding of the columns.
    static const char paddString[65];

    // Writes to a stream of the owner, which the appender never closes.
    explicit LogFileAppender(FILE* stream);
    // Writes to the named file, truncated when the first record opens it.
    LogFileAppender(const std::string& fileName, unsigned int bufferSize);
    ~LogFileAppender() override;

    void log(const LogEvent& event) override;
    void close() override;
    bool flush();

    // Column writers; each answers true when all requested bytes were written.
    static bool write(FILE* stream, const char* text, unsigned long length);
    static bool writeFixWidthAlignLeft(FILE* stream, const char* text, unsigned long length, unsigned long width);
    static bool writeFixWidthAlignRight(FILE* stream, const char* text, unsigned long length, unsigned long width);
    // One record as a line, ended by lineEnd.
    static void writeLogLine(FILE* stream, const LogEvent& event, unsigned int sourceWidth, const char* lineEnd);

private:
    std::string m_fileName;
    bool m_open;
    bool m_externalStream;
    bool m_active;
    FILE* m_stream;
    unsigned int m_bufferSize;
};

/* One line per record on a stream the appender never closes (standard output
 * or standard error), flushed at once so that a console shows each record as
 * it comes. A write that fails (a closed console) costs the record only. */
class OSTRIK_EXPORT ConsoleLogAppender : public LogAppender {
public:
    explicit ConsoleLogAppender(FILE* stream) : m_stream(stream), m_active(true) {}
    ~ConsoleLogAppender() override;

    void log(const LogEvent& event) override;
    // Later records are ignored; the stream stays open.
    void close() override;

private:
    FILE* m_stream;
    bool m_active;
};

class OSTRIK_EXPORT RollingLogFileAppender : public LogAppender {
public:
    /* maximumSize: the file is rolled once it holds at least this many bytes;
     * maximumBackups: how many backups may exist after a roll, 0 for no limit;
     * bufferSize: stdio buffer of the file (rounded up to a multiple of 4),
     * 0 for stdio's default. Nothing is opened before the first record. */
    RollingLogFileAppender(const char* fileName, unsigned int maximumSize, unsigned int maximumBackups,
                           unsigned int bufferSize);
    ~RollingLogFileAppender() override;

    void log(const LogEvent& event) override;
    // Closes the file for good: later records are ignored.
    void close() override;
    bool flush();

    const std::string& getFileName() const { return m_fileName; }
    unsigned int getMaximumSize() const { return m_maximumSize; }
    unsigned int getMaximumBackups() const { return m_maximumBackups; }
    bool isOpen() const { return m_open; }

    // The header's facts: the kernel text of a /proc/version-like file and the
    // "model name" of a /proc/cpuinfo-like file (empty when there is none).
    static std::string readSystemVersion(const char* path);
    static std::string readProcessorModel(const char* path);
    // True for "<prefix><17 digits>.log", the only names a roll may delete.
    static bool isBackupName(const std::string& name, const std::string& prefix);

private:
    bool openFile();
    void closeFile();
    void appendSysInfo();
    void backupFile();

    bool m_active;
    bool m_open;
    std::string m_fileName;
    unsigned int m_maximumSize;
    unsigned int m_maximumBackups;
    unsigned int m_bufferSize;
    char* m_buffer;
    FILE* m_stream;
};

}  // namespace NaltoUtil

#endif
