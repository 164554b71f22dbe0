/*
 * Checks the plain LogFileAppender and the RollingLogFileAppender: column layout, opening and
 * closing, rolling by size, pruning of backups and the system details read for the header. Events
 * come from fixedEvent with a fixed time and a fixed id, so whole output lines can be compared
 * literally. Plain output is mostly caught in a MemoryStream, while the rolling tests work in a
 * TempDir and find rolled files through backupsIn. Buffered output must be flushed, closed or
 * rolled before a test reads the file back.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <list>
#include <regex>
#include <string>
#include <vector>

#include "nalto_filesystem.h"
#include "nalto_logfileappender.h"
#include "temp_dir.h"

namespace logfileappender_test {

using namespace NaltoUtil;

namespace {

// Collects what a stdio writer produces.
class MemoryStream {
public:
    MemoryStream() : m_stream(open_memstream(&m_data, &m_size)) {}
    // The buffer of open_memstream belongs to the caller and may still be changed by fclose, so it
    // is freed only after that.
    ~MemoryStream() {
        if (m_stream != nullptr) fclose(m_stream);
        free(m_data);
    }
    FILE* get() { return m_stream; }
    std::string text() {
        // m_data and m_size are brought up to date only by a flush or close, so without this the
        // text could be old or missing.
        fflush(m_stream);
        return std::string(m_data, m_size);
    }

private:
    // Must stay declared before m_stream: members are initialised in this order, so null and zero
    // are set before open_memstream receives the two addresses and not over its results.
    char* m_data = nullptr;
    size_t m_size = 0;
    FILE* m_stream;
};

// 2024-02-29 13:05:09.007 UTC
LogEvent fixedEvent(unsigned int level, const std::string& source, const std::string& message) {
    // tm counts years from 1900 and months from 0, so 124 and 1 mean February 2024. timegm reads
    // the fields as UTC, which keeps the result independent of the machine's time zone.
    struct tm fields = {};
    fields.tm_year = 124;
    fields.tm_mon = 1;
    fields.tm_mday = 29;
    fields.tm_hour = 13;
    fields.tm_min = 5;
    fields.tm_sec = 9;
    LogEvent event(level, 12345, 1, source, message);
    // The fraction is in nanoseconds: 7000000 appears as .007 in the expected lines.
    event.setTime(DateTime(timegm(&fields), 7000000, true));
    return event;
}

const char kBanner[] = "OstrikUA 5.53.0.16083 tracing on\nLinux\n";

// Sorted by name, which is also oldest first, since the names differ only in a fixed-width time
// stamp. A directory that cannot be listed gives an empty result.
std::vector<std::string> backupsIn(const TempDir& dir, const std::string& prefix) {
    std::list<std::string> names;
    FileSystem::listDir(dir.path(), names);
    std::vector<std::string> backups;
    for (const auto& name : names)
        if (RollingLogFileAppender::isBackupName(name, prefix)) backups.push_back(name);
    std::sort(backups.begin(), backups.end());
    return backups;
}

bool exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

}  // namespace

TEST(LogFileAppender, ColumnWriters) {
    struct Case {
        bool right;
        const char* text;
        unsigned long width;
        const char* expected;
    };
    // The last column is kept for a separating blank, so width 10 leaves 9 for text: "src(1)" has
    // 6 characters and gets 3 blanks before it and 1 after. Right alignment cuts the front, which
    // saves the line number at the end of a source.
    const Case cases[] = {
        {false, "Warn   ", 8, "Warn    "},
        {false, "abcdefgh", 8, "abcdefg "},      // too long: first width - 1 and a blank
        {false, "", 3, "   "},
        {true, "src(1)", 10, "   src(1) "},
        {true, "0123456789", 10, "123456789 "},  // too long: the end survives
        {true, "", 2, "  "},
    };
    for (const Case& c : cases) {
        MemoryStream out;
        size_t length = strlen(c.text);
        bool ok = c.right ? LogFileAppender::writeFixWidthAlignRight(out.get(), c.text, length, c.width)
                          : LogFileAppender::writeFixWidthAlignLeft(out.get(), c.text, length, c.width);
        EXPECT_TRUE(ok);
        EXPECT_EQ(out.text(), c.expected) << c.text << " in " << c.width;
    }
    // Width 100 would take 99 blanks after the "x", but only 64 are written.
    MemoryStream wide;  // padding never exceeds the 64 blanks at hand
    LogFileAppender::writeFixWidthAlignLeft(wide.get(), "x", 1, 100);
    EXPECT_EQ(wide.text(), "x" + std::string(64, ' '));
}

TEST(LogFileAppender, FixedColumnLineWithEmptyLineBetweenRecords) {
    MemoryStream out;
    LogFileAppender appender(out.get());
    appender.log(fixedEvent(8, "file.cpp(12)", "hello"));
    appender.log(fixedEvent(99, std::string(40, 'a') + "end.cpp(7)", "second"));
    appender.log(fixedEvent(1, std::string(29, 's'), ""));
    // The level fills 8 columns and the source 30, each with its closing blank. "file.cpp(12)" has
    // 12 characters, hence 17 blanks before it; the 50-character source keeps its last 29, which
    // are 19 times "a" and "end.cpp(7)". Level 99 has no name and prints as Unknown.
    EXPECT_EQ(out.text(),
              "2024.02.29 13:05:09.007   12345 (0x00003039) Error" + std::string(3 + 17, ' ') + "file.cpp(12) hello\n\n" +
                  "2024.02.29 13:05:09.007   12345 (0x00003039) Unknown " +
                  (std::string(19, 'a') + "end.cpp(7)") + " second\n\n" +
                  "2024.02.29 13:05:09.007   12345 (0x00003039) Debug   " + std::string(29, 's') + " \n\n");
    // The test relies on close leaving a stream that was handed in open: out is still read below
    // and is closed by MemoryStream.
    appender.close();
    appender.log(fixedEvent(8, "x", "after close"));
    EXPECT_EQ(out.text().find("after close"), std::string::npos);
}

// The plain appender starts its file afresh, whereas the rolling one appends to what it finds.
TEST(LogFileAppender, NamedFileIsTruncatedAtOpen) {
    TempDir dir;
    dir.write("plain.log", "old content\n");
    {
        LogFileAppender appender(dir.file("plain.log"), 512);
        appender.log(fixedEvent(2, "s", "new"));
        EXPECT_TRUE(appender.flush());
    }
    std::string text = dir.read("plain.log");
    EXPECT_EQ(text.find("old content"), std::string::npos);
    EXPECT_NE(text.find(" new\n\n"), std::string::npos);
}

TEST(RollingLogFileAppender, HeaderAtEveryOpenThenLines) {
    TempDir dir;
    const std::string path = dir.file("app.txt");
    for (int run = 0; run < 2; ++run) {  // a new process appends to the existing file
        // After the path come the size limit in bytes, the number of backups to keep and the
        // buffer size. The limit is far above what two short runs write, so nothing rolls here.
        RollingLogFileAppender appender(path.c_str(), 1000000, 3, 0);
        if (run == 0) {
            EXPECT_FALSE(exists(path));  // nothing opened before the first record
        }
        appender.log(fixedEvent(4, "main.cpp(3)", "run " + std::to_string(run)));
        EXPECT_TRUE(appender.isOpen());
        appender.close();
    }
    std::string text = dir.read("app.txt");
    ASSERT_EQ(text.rfind(kBanner, 0), 0u);
    // The search starts at 1 to pass over the header at position 0.
    size_t second = text.find(kBanner, 1);
    ASSERT_NE(second, std::string::npos);
    // Same columns as the plain appender, but a record ends with a single newline and no empty
    // line follows.
    const std::string line0 =
        "2024.02.29 13:05:09.007   12345 (0x00003039) Warn" + std::string(4 + 18, ' ') + "main.cpp(3) run 0\n";
    // The first run's only record must end exactly where the second header begins.
    EXPECT_EQ(text.substr(second - line0.size(), line0.size()), line0);
    EXPECT_EQ(text.substr(text.size() - 6), "run 1\n");
    // The third header line is the system version, read here by the same function so that the test
    // fits any Linux machine.
    std::string version = RollingLogFileAppender::readSystemVersion("/proc/version");
    EXPECT_NE(text.find(std::string(kBanner) + version + "\n"), std::string::npos);
}

TEST(RollingLogFileAppender, RollsWhenTheSizeIsReachedCountingBufferedBytes) {
    TempDir dir;
    const std::string path = dir.file("app.txt");
    const unsigned int limit = 3000;
    // The buffer is larger than the limit, so the file on disk may still be short when the roll is
    // due; bytes waiting in the buffer have to count.
    RollingLogFileAppender appender(path.c_str(), limit, 5, 8190);  // buffer rounded to 8192
    const std::string message(100, 'm');
    // Ends up as the number of the last record logged, which is used below. A line takes about 185
    // bytes, so some 16 records reach the limit; the cap of 100 ends the loop if no roll comes.
    int records = 0;
    while (backupsIn(dir, "app_").empty() && records < 100) appender.log(fixedEvent(2, "s", message + std::to_string(++records)));
    std::vector<std::string> backups = backupsIn(dir, "app_");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_FALSE(exists(path));  // reopened only by the next record
    std::string rolled = dir.read(backups[0]);
    // The roll follows the write, so the file is never below the limit, and it exceeds it by less
    // than one record.
    EXPECT_GE(rolled.size(), limit);
    EXPECT_LT(rolled.size(), limit + 200);  // the record that reached the limit stays in it
    const std::string last = message + std::to_string(records) + "\n";
    EXPECT_EQ(rolled.substr(rolled.size() - last.size()), last);
    EXPECT_EQ(rolled.rfind(kBanner, 0), 0u);

    appender.log(fixedEvent(2, "s", "next"));
    // Without the flush the short record could still sit in the 8192-byte buffer when the file is
    // read.
    appender.flush();
    std::string fresh = dir.read("app.txt");
    EXPECT_EQ(fresh.rfind(kBanner, 0), 0u);
    EXPECT_EQ(fresh.substr(fresh.size() - 5), "next\n");
}

TEST(RollingLogFileAppender, ExistingContentCountsTowardsTheLimit) {
    TempDir dir;
    // These 5001 bytes already exceed the limit of 3000, so the first record is appended to them
    // and the roll follows at once.
    dir.write("app.txt", std::string(5000, 'o') + "\n");  // left by an earlier run
    RollingLogFileAppender appender(dir.file("app.txt").c_str(), 3000, 2, 0);
    appender.log(fixedEvent(2, "s", "first of this run"));
    std::vector<std::string> backups = backupsIn(dir, "app_");
    ASSERT_EQ(backups.size(), 1u);
    std::string rolled = dir.read(backups[0]);
    EXPECT_EQ(rolled.rfind(std::string(5000, 'o'), 0), 0u);
    EXPECT_EQ(rolled.substr(rolled.size() - 18), "first of this run\n");
}

TEST(RollingLogFileAppender, RollKeepsAtMostTheBackupLimitAndDeletesOnlyBackupNames) {
    struct Case {
        unsigned int maximumBackups;
        size_t oldBackupsKept;  // of the four made beforehand, the newest this many survive
    };
    // The new backup counts towards the limit: 3 leaves room for two old ones, 1 for none. A limit
    // of 0 means no limit, so all four stay.
    const Case cases[] = {{1, 0}, {3, 2}, {5, 4}, {0, 4}};
    const std::vector<std::string> old = {"app_20000101000000001.log", "app_20000101000000002.log",
                                          "app_20000101000000003.log", "app_20000101000000004.log"};
    // Each name breaks the backup pattern in one way: no stamp, too few digits, another extension,
    // a letter in the stamp, another prefix, 18 digits instead of 17.
    const std::vector<std::string> strangers = {"app_notes.txt", "app_2000.log", "app_20000101000000003.txt",
                                                "app_2000010100000000x.log", "other_20000101000000001.log",
                                                "app_200001010000000001.log"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximumBackups);
        TempDir dir;
        for (const auto& name : old) dir.write(name, "old");
        for (const auto& name : strangers) dir.write(name, "keep me");
        // A size limit of 0 makes the first record roll the file, which sets off the pruning.
        RollingLogFileAppender appender(dir.file("app.txt").c_str(), 0, c.maximumBackups, 0);
        appender.log(fixedEvent(2, "s", "rolled"));

        std::vector<std::string> backups = backupsIn(dir, "app_");
        ASSERT_EQ(backups.size(), c.oldBackupsKept + 1);
        // Leaves out the new backup at the end. With a limit of 3 the first two names must be
        // those ending in 003 and 004.
        EXPECT_TRUE(std::equal(backups.begin(), backups.end() - 1, old.end() - c.oldBackupsKept));
        EXPECT_GT(backups.back(), old.back());  // today's stamp
        EXPECT_NE(dir.read(backups.back()).find("rolled\n"), std::string::npos);
        for (const auto& name : strangers) EXPECT_EQ(dir.read(name), "keep me") << name;
    }
}

TEST(RollingLogFileAppender, RollsWithinOneMillisecondLoseNoBackup) {
    TempDir dir;
    RollingLogFileAppender appender(dir.file("app.log").c_str(), 0, 0, 0);
    // Each record causes a roll, and stamps reach only to the millisecond, so quick rolls would
    // get equal names and overwrite each other unless the names are kept distinct and rising.
    for (int i = 0; i < 5; ++i) appender.log(fixedEvent(2, "s", "record " + std::to_string(i)));
    std::vector<std::string> backups = backupsIn(dir, "app_");
    ASSERT_EQ(backups.size(), 5u);
    for (size_t i = 0; i < backups.size(); ++i)  // name order is the order of age
        EXPECT_NE(dir.read(backups[i]).find("record " + std::to_string(i) + "\n"), std::string::npos);
}

TEST(RollingLogFileAppender, UnopenableFileDropsRecordsWithoutBlockingAndRetries) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.log").c_str(), 0600), 0);  // no reader: opening for writing would block
    ASSERT_EQ(mkdir(dir.file("folder.log").c_str(), 0700), 0);
    // Three ways for opening to fail: no parent directory, a pipe without a reader, and a
    // directory in the file's place.
    for (const char* name : {"missing/app.log", "pipe.log", "folder.log"}) {
        RollingLogFileAppender appender(dir.file(name).c_str(), 100, 2, 64);
        appender.log(fixedEvent(8, "s", "dropped"));
        EXPECT_FALSE(appender.isOpen()) << name;
    }
    RollingLogFileAppender empty(nullptr, 100, 2, 0);
    empty.log(fixedEvent(8, "s", "dropped"));
    EXPECT_FALSE(empty.isOpen());

    // One appender sees both states: the first record is lost, not held back, and the second one
    // tries the open again once the directory exists.
    RollingLogFileAppender appender(dir.file("missing/app.log").c_str(), 100000, 2, 0);
    appender.log(fixedEvent(8, "s", "dropped"));
    ASSERT_EQ(mkdir(dir.file("missing").c_str(), 0700), 0);
    appender.log(fixedEvent(8, "s", "kept"));
    ASSERT_TRUE(appender.isOpen());
    appender.flush();
    std::string text = dir.read("missing/app.log");
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find(" kept\n"), std::string::npos);
}

TEST(RollingLogFileAppender, CloseEndsLoggingForGood) {
    TempDir dir;
    RollingLogFileAppender appender(dir.file("app.log").c_str(), 100000, 2, 0);
    appender.log(fixedEvent(8, "s", "one"));
    appender.close();
    // With the file gone, a reopening by the next record would show as a new file.
    std::remove(dir.file("app.log").c_str());
    appender.log(fixedEvent(8, "s", "two"));
    EXPECT_FALSE(appender.isOpen());
    EXPECT_FALSE(exists(dir.file("app.log")));
}

TEST(RollingLogFileAppender, BackupNamePattern) {
    struct Case {
        const char* name;
        bool backup;
    };
    // A backup name is the prefix, exactly 17 digits (date and time to the millisecond) and
    // ".log", with nothing before or after.
    const Case cases[] = {{"app_20240229130509007.log", true}, {"app_2024022913050900.log", false},
                          {"app_20240229130509007.txt", false}, {"app_2024022913050900a.log", false},
                          {"xapp_20240229130509007.log", false}, {"app_20240229130509007.log.1", false},
                          {"app_notes.txt", false}};
    for (const Case& c : cases) EXPECT_EQ(RollingLogFileAppender::isBackupName(c.name, "app_"), c.backup) << c.name;
}

TEST(RollingLogFileAppender, ProcessorModelFromCpuInfo) {
    struct Case {
        const char* content;
        const char* model;
    };
    // In the first case the plain "model" line must not match, or the result would be 85.
    const Case cases[] = {
        {"processor\t: 0\nmodel\t\t: 85\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.00GHz\nflags\t: x\n",
         "Intel(R) Xeon(R) CPU @ 2.00GHz"},
        {"model name\t:\nmodel name\t: Second\n", "Second"},  // an empty value is skipped
        {"processor\t: 0\nflags\t: fpu\n", ""},                // no such line: no model
        {"model name : a: b:  last", "last"},                   // text after the last ":", end of file
        {"model names: x\n", "x"},                              // marked once the key reads "model name"
        {"", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        dir.write("cpuinfo", c.content);
        EXPECT_EQ(RollingLogFileAppender::readProcessorModel(dir.file("cpuinfo").c_str()), c.model) << c.content;
    }
    // The value is cut to 98 characters, and the 400-character key before it must not disturb the
    // reading of the next line.
    std::string longValue(300, 'v');
    dir.write("cpuinfo", std::string(400, 'k') + ": x\nmodel name: " + longValue + "\n");
    EXPECT_EQ(RollingLogFileAppender::readProcessorModel(dir.file("cpuinfo").c_str()), std::string(98, 'v'));
    // A file that cannot be opened yields this message in place of the model, not an empty string.
    EXPECT_EQ(RollingLogFileAppender::readProcessorModel(dir.file("none").c_str()),
              "failed to open " + dir.file("none"));
}

TEST(RollingLogFileAppender, SystemVersionStopsAtZeroBytesAndIsBounded) {
    TempDir dir;
    // The length is given because a string built from the bare literal would end at the zero byte:
    // 17 characters, the zero and "hidden" make 24.
    dir.write("version", std::string("Linux version 6.1\0hidden", 24));
    EXPECT_EQ(RollingLogFileAppender::readSystemVersion(dir.file("version").c_str()), "Linux version 6.1");
    dir.write("version", std::string(100000, 'v'));
    EXPECT_LE(RollingLogFileAppender::readSystemVersion(dir.file("version").c_str()).size(), 4096u);
    EXPECT_EQ(RollingLogFileAppender::readSystemVersion(dir.file("none").c_str()), "failed to open " + dir.file("none"));
}

}  // namespace logfileappender_test
