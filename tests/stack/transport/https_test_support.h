/* Helpers of the HTTPS transport tests: a socket of the platform's socket
 * interface that reads scripted bytes and records what is written, and
 * small string helpers. */
#ifndef OSTRIK_TESTS_HTTPS_TEST_SUPPORT_H_
#define OSTRIK_TESTS_HTTPS_TEST_SUPPORT_H_

#include <string>
#include <vector>

#include "opcua_p_socket.h"
#include "opcua_string.h"

namespace HttpsTest {

/* A socket whose reads hand out what the test queued (BadWouldBlock once
 * it is used up) and whose writes take at most a chosen number of bytes. */
struct FakeSocket {
    OpcUa_SocketServiceTable* table;
    std::string incoming;
    OpcUa_StatusCode readFailure = 0; /* answered instead of WouldBlock when set */
    std::vector<std::string> writes;  /* each accepted write */
    long writeLimit = -1;             /* bytes the next writes take; -1 all */
    bool writeFails = false;
    int closes = 0;

    FakeSocket();
    std::string written() const
    {
        std::string all;
        for (const std::string& w : writes) {
            all += w;
        }
        return all;
    }
};

inline std::string Text(const OpcUa_String& s)
{
    const char* p = OpcUa_String_GetRawString(&s);
    return p != nullptr ? std::string(p, OpcUa_String_StrSize(&s)) : std::string();
}

/* A string record viewing the bytes of a std::string that outlives it. */
inline OpcUa_String View(const std::string& text)
{
    OpcUa_String s;
    OpcUa_String_Initialize(&s);
    s.flags = 0;
    s.uLength = static_cast<OpcUa_UInt32>(text.size());
    s.strContent = const_cast<char*>(text.data());
    return s;
}

/* The same over a literal. */
inline OpcUa_String View(const char* text)
{
    OpcUa_String s;
    OpcUa_String_Initialize(&s);
    s.flags = 0;
    s.uLength = static_cast<OpcUa_UInt32>(std::char_traits<char>::length(text));
    s.strContent = const_cast<char*>(text);
    return s;
}

}  // namespace HttpsTest

#endif
