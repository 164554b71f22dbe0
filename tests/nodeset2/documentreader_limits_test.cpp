// The document reader against hostile files and its process-wide traces:
// entities and document types, network names, libxml2's generic error
// handler, and lines beyond 16 bits.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <iconv.h>
#include <libxml/globals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlversion.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nodeset2/XmlParser.h"
#include "tests/api/nodeset2_reader.h"
#include "tests/nodeset2/documentreader_support.h"

namespace documentreader_limits_test {

using namespace ModelDesigner::NodeSet2Import;
using DocumentReaderSupport::DataFile;
using DocumentReaderSupport::Pass;
using DocumentReaderSupport::readPass;

class HostileDocuments : public Nodeset2Reader::LoadedSuite {};

// Every name libxml2 opens while a spy is installed (it matches none, so libxml2's own handlers open them).
std::vector<std::string> g_opened;
int spyMatch(const char* name) {
    g_opened.push_back(name != nullptr ? name : "");
    return 0;
}
void* spyOpen(const char*) { return nullptr; }
int spyRead(void*, char*, int) { return -1; }
int spyClose(void*) { return 0; }

struct OpenSpy {
    OpenSpy() {
        xmlInitParser();  // libxml2's own handlers first, or popping the spy leaves none
        g_opened.clear();
        xmlRegisterInputCallbacks(spyMatch, spyOpen, spyRead, spyClose);
    }
    ~OpenSpy() { xmlPopInputCallbacks(); }
};

TEST_F(HostileDocuments, OptionsKeepTheNetworkEntitiesAndLimitsOut) {
    EXPECT_NE(XmlParser::ReaderOptions & XML_PARSE_NONET, 0);
    EXPECT_NE(XmlParser::ReaderOptions & XML_PARSE_NOBLANKS, 0);
    const int never[] = {XML_PARSE_NOENT, XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR, XML_PARSE_DTDVALID,
                         XML_PARSE_HUGE, XML_PARSE_XINCLUDE, XML_PARSE_RECOVER};
    for (int option : never) EXPECT_EQ(XmlParser::ReaderOptions & option, 0) << option;
}

TEST_F(HostileDocuments, EntitiesAndDocumentTypesFailAndReadNothingOutsideTheFile) {
    const char* files[] = {"external_entity.xml", "external_dtd.xml", "entity_expansion.xml"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        XmlParserContext context;
        std::vector<std::string> opened;
        const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        Pass pass;
        {
            OpenSpy spy;
            pass = readPass(DataFile(file), XmlElementKindAll, &context);
            opened = g_opened;
        }
        EXPECT_EQ(pass.status, ModelDesignerStatus_BadParserError) << context.message;
        // Refused for the declaration, not for what libxml2 would make of it.
        EXPECT_EQ(context.message.rfind("The document has a document type declaration (<!DOCTYPE ...>)", 0), 0u)
            << context.message;
        EXPECT_EQ(context.line, 2);
        EXPECT_TRUE(pass.kinds.empty());
        EXPECT_TRUE(context.namespaceUris.empty());
        EXPECT_EQ(opened, std::vector<std::string>{DataFile(file)}) << "only the document itself";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "no expansion";
    }
}

/* libxml2 fetches http:// and ftp:// names itself; a name a client gave
 * must not make the server connect anywhere. */
TEST_F(HostileDocuments, NetworkNamesAreRefusedWithoutConnecting) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    std::atomic<int> connections(0);
    std::atomic<bool> stop(false);
    // Answers every connection by closing it, so that a fetch ends at once.
    std::thread acceptor([&] {
        while (!stop) {
            pollfd waiting = {listener, POLLIN, 0};
            if (poll(&waiting, 1, 20) == 1) {
                int peer = accept(listener, nullptr, nullptr);
                if (peer >= 0) {
                    ++connections;
                    close(peer);
                }
            }
        }
    });
    const std::string port = std::to_string(ntohs(address.sin_port));
    const std::string names[] = {"http://127.0.0.1:" + port + "/a.xml", "HTTP://127.0.0.1:" + port + "/b.xml",
                                 "ftp://127.0.0.1:" + port + "/c.xml"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(XmlParser::isNetworkName(name));
        XmlParserContext context;
        Pass pass = readPass(name, XmlElementKindAll, &context);
        EXPECT_EQ(pass.status, ModelDesignerStatus_BadFileOpenError);
    }
    stop = true;
    acceptor.join();
    close(listener);
    EXPECT_EQ(connections.load(), 0);
    EXPECT_FALSE(XmlParser::isNetworkName(DataFile("every_field.xml")));
    EXPECT_FALSE(XmlParser::isNetworkName("file:///tmp/x.xml"));
}

/* beginParse names the parser in libxml2's process-wide generic error
 * handler; once the pass has ended, failed or the parser is gone, the
 * handler must be back to what it was, so that a later libxml2 error does
 * not reach a freed parser. */
TEST_F(HostileDocuments, GenericErrorHandlerIsResetAfterEveryPass) {
    const xmlGenericErrorFunc handlerBefore = xmlGenericError;
    void* const contextBefore = xmlGenericErrorContext;
    const char* files[] = {"mismatched_end_tag.xml", "missing_nodeid.xml", "no_such_file.xml", "every_field.xml"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        XmlParserContext context;
        context.namespaceIndexMap[1] = 1;
        {
            XmlParser* parser = new XmlParser();
            ASSERT_EQ(parser->setFile(DataFile(file)), ModelDesignerStatus_Good);
            bool done = false;
            tagEnumModelDesignerStatus status = parser->beginParse(&context, XmlElementKindAll, &done);
            while (status == ModelDesignerStatus_Good && !done) status = parser->parseNext(&context, &done);
            EXPECT_EQ(xmlGenericError, handlerBefore);
            EXPECT_EQ(xmlGenericErrorContext, contextBefore);
            delete parser;
        }
        // A libxml2 error after the parser is gone (AddressSanitizer watches the freed parser).
        xmlTextReaderPtr other = xmlReaderForMemory("<a></b>", 7, nullptr, nullptr, XmlParser::ReaderOptions);
        ASSERT_NE(other, nullptr);
        while (xmlTextReaderRead(other) == 1) {
        }
        xmlFreeTextReader(other);
    }
    // A parser dropped in the middle of a pass resets it too.
    {
        XmlParserContext context;
        context.namespaceIndexMap[1] = 1;
        XmlParser parser;
        ASSERT_EQ(parser.setFile(DataFile("every_field.xml")), ModelDesignerStatus_Good);
        bool done = true;
        ASSERT_EQ(parser.beginParse(&context, XmlElementKindAll, &done), ModelDesignerStatus_Good);
        EXPECT_FALSE(done);
    }
    EXPECT_EQ(xmlGenericError, handlerBefore);
    EXPECT_EQ(xmlGenericErrorContext, contextBefore);
}

struct LineCase {
    unsigned int stored;
    int parser;
    int line;
};

TEST(DocumentReaderLines, FullLineFromTheStoredBitsAndTheParsersLine) {
    const LineCase cases[] = {{4464, 70005, 70000}, {4464, 4470, 4464}, {7, 7, 7},
                              {65534, 65540, 65534}, {3, 65540, 65539}, {65535, 70010, 70010},
                              {65535, 65535, 65535}, {12, -1, 12}};
    for (const LineCase& c : cases) {
        EXPECT_EQ(XmlParser::fullLine(c.stored, c.parser), c.line) << c.stored << " at " << c.parser;
    }
}

class LongDocuments : public Nodeset2Reader::LoadedSuite {
protected:
    void TearDown() override {
        if (!m_file.empty()) std::remove(m_file.c_str());
    }
    std::string write(const std::string& text) {
        m_file = testing::TempDir() + "documentreader_long_" + std::to_string(getpid()) + ".xml";
        std::ofstream out(m_file, std::ios::binary);
        out << text;
        return m_file;
    }
    std::string m_file;
};

/* A node whose own content spans more than 65535 lines keeps the line of
 * its start tag, and nodes far down the file get their own lines. */
TEST_F(LongDocuments, LinesBeyondSixteenBits) {
    std::string text = "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n";
    text += "<UAObject NodeId=\"i=1\" BrowseName=\"A\">\n<Description>";
    for (int i = 0; i < 70000; ++i) text += "x\n";
    text += "</Description>\n</UAObject>\n";                          // lines 70003, 70004
    text += "<UAObject NodeId=\"i=2\" BrowseName=\"B\"/>\n";          // line 70005
    for (int i = 0; i < 200; ++i) text += "<!-- padding -->\n";       // lines 70006 to 70205
    text += "<UAObject NodeId=\"i=3\" BrowseName=\"C\"/>\n";          // line 70206
    text += "<UAObject NodeId=\"i=4\" BrowseName=\"D\" WriteMask=\"x\"/>\n";  // line 70207
    text += "</UANodeSet>\n";
    XmlParserContext context;
    Pass pass = readPass(write(text), XmlElementKindAll, &context);
    EXPECT_EQ(pass.status, ModelDesignerStatus_BadParserError) << "the last node's WriteMask";
    ASSERT_EQ(pass.lines.size(), 3u);
    EXPECT_EQ(pass.lines[0], 2) << "the start tag, not the parser's line after the element";
    /* libxml2 keeps element lines only below 65535; beyond, the line is the
     * parser's when the reader reached the tag, at most its read-ahead (a
     * few hundred bytes) further down. */
    EXPECT_GE(pass.lines[1], 70005);
    EXPECT_LE(pass.lines[1], 70005 + 40);
    EXPECT_GE(pass.lines[2], 70206);
    EXPECT_LE(pass.lines[2], 70206 + 40);
    EXPECT_GE(context.line, 70207);
    EXPECT_LE(context.line, 70207 + 40);
}

}  // namespace documentreader_limits_test

namespace documentreader_limits_test {

/* An element with N attributes: NodeId and BrowseName and N - 2 others whose
 * values hold what could mislead a count ('=', '>', the other quote). */
std::string ManyAttributes(unsigned int count) {
    std::string text = "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n";
    text += "<UAObject NodeId=\"ns=0;i=5001\" BrowseName=\"A\"\n";
    for (unsigned int i = 2; i < count; ++i)
        text += (i % 2 == 0 ? " a" + std::to_string(i) + "=\"x=1>'\"" : " a" + std::to_string(i) + "='y=\">'");
    text += "/>\n</UANodeSet>\n";
    return text;
}

// The same text in UTF-16LE with its byte order mark.
std::string Utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

class AttributeBound : public LongDocuments {
protected:
    void TearDown() override {
        XmlParser::setMaxAttributesPerElement(XmlParser::DefaultMaxAttributesPerElement);
        LongDocuments::TearDown();
    }
};

/* libxml2's duplicate check of a start tag takes time in the square of its
 * attributes (200,000 took minutes): the reader counts them in the bytes
 * before libxml2 parses the tag, and an element past the bound is refused
 * with its name and line, in UTF-8 and UTF-16 alike. At the bound it is
 * read. The bound is a setting, at least 64. */
TEST_F(AttributeBound, AnElementPastTheBoundIsRefusedBeforeItIsParsed) {
    EXPECT_EQ(XmlParser::getMaxAttributesPerElement(), 1000u);
    struct Case {
        std::string text;
        tagEnumModelDesignerStatus status;
    };
    const Case cases[] = {{ManyAttributes(1000), ModelDesignerStatus_Good},
                          {ManyAttributes(1001), ModelDesignerStatus_BadParserError},
                          {Utf16(ManyAttributes(1000)), ModelDesignerStatus_Good},
                          {Utf16(ManyAttributes(1001)), ModelDesignerStatus_BadParserError},
                          {ManyAttributes(200000), ModelDesignerStatus_BadParserError}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        XmlParserContext context;
        Pass pass = readPass(write(c.text), XmlElementKindAll, &context);
        EXPECT_EQ(pass.status, c.status) << context.message;
        if (c.status == ModelDesignerStatus_Good) {
            EXPECT_EQ(pass.nodeIds, std::vector<std::string>{"i=5001"});
            continue;
        }
        EXPECT_EQ(context.message, "The element UAObject has more than 1000 attributes, the bound of the import.");
        EXPECT_EQ(context.line, 2);
        EXPECT_TRUE(pass.kinds.empty());
    }
    XmlParser::setMaxAttributesPerElement(10);
    EXPECT_EQ(XmlParser::getMaxAttributesPerElement(), 64u) << "never below 64";
    XmlParserContext context;
    EXPECT_EQ(readPass(write(ManyAttributes(65)), XmlElementKindAll, &context).status,
              ModelDesignerStatus_BadParserError);
    EXPECT_EQ(context.message, "The element UAObject has more than 64 attributes, the bound of the import.");
}


/* The attribute count is only seen in a layout the scanner reads; libxml2
 * would convert any other (EBCDIC through iconv), and a start tag of 80,000
 * attributes in cp037 took 40 s in its duplicate check. Such a document is
 * refused naming its encoding, by its first bytes or by its declaration;
 * the encodings the scanner reads are still read. */
std::string Ebcdic(const std::string& ascii) {
    iconv_t convert = iconv_open("IBM037", "US-ASCII");
    if (convert == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string in = ascii, out(ascii.size() * 2, '\0');
    char* from = &in[0];
    char* to = &out[0];
    size_t left = in.size(), room = out.size();
    const size_t done = iconv(convert, &from, &left, &to, &room);
    iconv_close(convert);
    if (done == static_cast<size_t>(-1)) return std::string();
    out.resize(out.size() - room);
    return out;
}

TEST_F(AttributeBound, ADocumentInALayoutTheScannerCannotReadIsRefusedNamingItsEncoding) {
    const std::string body = "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n"
                             "<UAObject NodeId=\"ns=0;i=5001\" BrowseName=\"A\"/>\n</UANodeSet>\n";
    auto declared = [&](const char* encoding) {
        return std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n" + body;
    };
    const std::string ebcdic = Ebcdic(declared("IBM037"));
    ASSERT_FALSE(ebcdic.empty()) << "iconv knows IBM037";
    struct Case {
        const char* name;
        std::string text;
        const char* encoding;  // null: read
    };
    const Case cases[] = {
        {"cp037 bytes", ebcdic, "with the first bytes 4C 6F A7 94"},
        {"declared EBCDIC", declared("IBM037"), "\"IBM037\""},
        {"declared UTF-7", declared("UTF-7"), "\"UTF-7\""},
        {"a declared name with a control byte is escaped", declared("x\ty"), "\"x\\ty\""},
        {"windows-1252", declared("windows-1252"), nullptr},
        {"utf-8", declared("utf-8"), nullptr},
        {"ISO-8859-15", declared("ISO-8859-15"), nullptr},
        {"US-ASCII", declared("US-ASCII"), nullptr},
        {"no declaration", body, nullptr},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF" + declared("UTF-8"), nullptr},
        {"UTF-16", Utf16(declared("UTF-16")), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmlParserContext context;
        Pass pass = readPass(write(c.text), XmlElementKindAll, &context);
        if (c.encoding == nullptr) {
            EXPECT_EQ(pass.status, ModelDesignerStatus_Good) << context.message;
            EXPECT_EQ(pass.nodeIds, std::vector<std::string>{"i=5001"});
            continue;
        }
        EXPECT_EQ(pass.status, ModelDesignerStatus_BadParserError);
        EXPECT_EQ(context.message, std::string("The document's encoding ") + c.encoding +
                                       " is not one the import reads (UTF-8, US-ASCII, ISO-8859-n, windows-125n, UTF-16, UCS-4).");
        EXPECT_EQ(context.line, 1);
        EXPECT_TRUE(pass.kinds.empty());
    }
}

/* libxml2 decompresses gzip and xz files as it reads them, and the reader
 * keeps each node element's text: a 263 KB gzip file expanded to 1.3 GB of
 * memory. What the parser is given counts against the larger of
 * XmlParser::setMaxDecompressedBytes and the file's own size, so a plain file
 * is never refused for it, and a compressed one stops at the bound. */
class CompressedDocuments : public Nodeset2Reader::LoadedSuite {
protected:
    void TearDown() override {
        XmlParser::setMaxDecompressedBytes(XmlParser::DefaultMaxDecompressedBytes);
        for (const std::string& file : m_files) std::remove(file.c_str());
    }
    // The text into a file, gzip-compressed through libxml2's own output (the zlib the reader decompresses with).
    std::string write(const std::string& name, const std::string& text, bool compressed) {
        const std::string file = testing::TempDir() + "documentreader_" + std::to_string(getpid()) + "_" + name;
        m_files.push_back(file);
        xmlOutputBufferPtr out = xmlOutputBufferCreateFilename(file.c_str(), nullptr, compressed ? 9 : 0);
        EXPECT_NE(out, nullptr);
        if (out == nullptr) return file;
        for (size_t done = 0; done < text.size(); done += 65536) {
            const size_t chunk = std::min<size_t>(65536, text.size() - done);
            EXPECT_GE(xmlOutputBufferWrite(out, static_cast<int>(chunk), text.data() + done), 0);
        }
        EXPECT_GE(xmlOutputBufferClose(out), 0);
        return file;
    }
    std::vector<std::string> m_files;
};

// A node whose element holds size bytes of comments (the reader keeps them in the element's text).
std::string Padded(size_t size) {
    std::string text = "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n"
                       "<UAObject NodeId=\"ns=0;i=5001\" BrowseName=\"A\">\n";
    const std::string comment = "<!--" + std::string(1016, 'x') + "-->\n";
    while (text.size() < size) text += comment;
    return text + "</UAObject>\n</UANodeSet>\n";
}

TEST_F(CompressedDocuments, WhatTheParserReadsCountsAgainstTheBound) {
#ifndef LIBXML_ZLIB_ENABLED
    GTEST_SKIP() << "libxml2 without zlib reads no compressed file";
#endif
    EXPECT_EQ(XmlParser::getMaxDecompressedBytes(), 128u * 1024u * 1024u);
    XmlParser::setMaxDecompressedBytes(0);
    const size_t bound = XmlParser::getMaxDecompressedBytes();
    EXPECT_EQ(bound, 1024u * 1024u) << "0 gives the least bound";
    const struct {
        const char* name;
        std::string text;
        bool compressed;
        bool refused;
        // Read from tests/nodeset2/data rather than written: libxml2 writes no xz, so
        // those files were made from the same text by the xz tool.
        bool committed;
    } cases[] = {
        {"small.xml.gz", Padded(4096), true, false, false},
        // A bomb: 16 MiB that gzip writes in some 20 KB.
        {"bomb.xml.gz", Padded(16u * 1024u * 1024u), true, true, false},
        {"bound.xml.gz", Padded(bound - 4096), true, false, false},
        // A plain file larger than the bound is read: its size is what it gives.
        {"large.xml", Padded(3 * bound), false, false, false},
#ifdef LIBXML_LZMA_ENABLED
        {"compressed_small.xml.xz", Padded(4096), true, false, true},
        // The same 16 MiB in 2.7 KB of xz.
        {"compressed_bomb.xml.xz", Padded(16u * 1024u * 1024u), true, true, true},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.committed ? DataFile(c.name) : write(c.name, c.text, c.compressed);
        XmlParser parser;
        ASSERT_EQ(parser.setFile(file), ModelDesignerStatus_Good);
        XmlParserContext context;
        bool done = false;
        tagEnumModelDesignerStatus status = parser.beginParse(&context, XmlElementKindAll, &done);
        std::vector<std::string> nodeIds;
        while (status == ModelDesignerStatus_Good && !done) {
            if ((context.elementKind & XmlElementKindNodes) != 0) nodeIds.push_back(context.nodeId.toString());
            status = parser.parseNext(&context, &done);
        }
        if (!c.refused) {
            EXPECT_EQ(status, ModelDesignerStatus_Good) << context.message;
            EXPECT_EQ(nodeIds, std::vector<std::string>{"i=5001"});
            EXPECT_EQ(parser.getBytesRead(), c.text.size());
            continue;
        }
        EXPECT_EQ(status, ModelDesignerStatus_BadParserError);
        EXPECT_TRUE(nodeIds.empty());
        EXPECT_EQ(context.message, "The file " + file + " expands to more than " + std::to_string(bound) +
                                       " bytes as it is read, the import's bound on a compressed file: the larger of " +
                                       std::to_string(bound) +
                                       " bytes (XmlParser::setMaxDecompressedBytes) and the file's own size.");
        EXPECT_EQ(context.fileName, file);
        EXPECT_GT(context.line, 2) << "where the reading stopped";
        // Nothing past the bound reached libxml2: what the reader could keep is bounded by it.
        EXPECT_LE(parser.getBytesRead(), bound);
        EXPECT_GT(parser.getBytesRead(), bound / 2);
    }
}

}  // namespace documentreader_limits_test
