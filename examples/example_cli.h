/* What the C++ example programs share on their command line: --help with a
 * line of explanation per option, statuses printed by name and code with a
 * hint where one helps, the PKI folder used when no --pki is given, and
 * numbers and texts as JSON. It uses the library's public headers only, so
 * that an example written against them alone can share it
 * (example_core.h holds what the examples on the core share besides). */
#ifndef EXAMPLE_CLI_H_
#define EXAMPLE_CLI_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ostrikua/velquin/enumnames.h>

namespace example_cli {

// One option as --help shows it: its name with its value ("--port N"), then what it does.
struct Option {
    const char* name;
    const char* help;
};

inline bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

/* Every example shows the library's records of Warning and above on standard
 * error (never on standard output, where the examples print what they
 * report): a failure whose status says little ("BadCommunicationError",
 * "BadInvalidArgument") is told there with its reason, the address or file
 * and what the system answered. --quiet turns them off. */
constexpr Option kQuietOption = {"--quiet", "show no library records on standard error (by default those of Warning "
                                            "and above go there, with the reason of a failure)"};

/* The usage line, what the program does, then each option with its text
 * beside it, wrapped at 100 columns (a long name pushes the text to the next
 * line). */
template <size_t N>
void PrintHelp(FILE* out, const char* usage, const char* what, const Option (&options)[N]) {
    const size_t indent = 25, width = 100;
    std::fprintf(out, "usage: %s\n%s\n\noptions:\n", usage, what);
    for (const Option& option : options) {
        std::string line = std::string("  ") + option.name;
        line += line.size() + 1 > indent ? "\n" + std::string(indent, ' ') : std::string(indent - line.size(), ' ');
        size_t column = indent;
        const std::string help = option.help;
        for (size_t at = 0; at < help.size();) {
            size_t end = help.find(' ', at);
            if (end == std::string::npos) end = help.size();
            const std::string word = help.substr(at, end - at);
            if (column > indent && column + 1 + word.size() > width) {
                line += "\n" + std::string(indent, ' ');
                column = indent;
            } else if (column > indent) {
                line += ' ';
                ++column;
            }
            line += word;
            column += word.size();
            at = end + 1;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}

// The status's name, "" when the library knows none.
inline std::string StatusName(unsigned int status) {
    const char* name = getEnumStatusCodeString(static_cast<tagEnumStatusCode>(status));
    return name != nullptr && name[0] != '<' ? name : "";
}

// "BadCertificateUntrusted (0x801A0000)"; the code alone when it has no name.
inline std::string StatusText(unsigned int status) {
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08X", status);
    const std::string name = StatusName(status);
    return name.empty() ? std::string(code) : name + " (" + code + ")";
}

/* What a user can do about a status, one sentence, or "" when there is
 * nothing to add to its name. pki is the client's PKI folder; acceptAll
 * whether the client has --accept-all. */
inline std::string StatusHint(unsigned int status, const std::string& pki, bool acceptAll = true) {
    switch (status & 0xFFFF0000u) {
    case 0x801A0000u:  // BadCertificateUntrusted
        return "the server's certificate is not trusted: it was stored in " + pki +
               "/rejected/; check it and move it to " + pki + "/trusted/ to trust it" +
               (acceptAll ? " (--accept-all trusts every server, for trying only)" : "") + ". A password is "
               "encrypted with the server's certificate even on a None channel, so it is checked then too";
    case 0x80130000u:  // BadSecurityChecksFailed
        return "the server refused this client's certificate or its signature: put the client's certificate (" + pki +
               "/own/) into the server's trusted folder, or start the server with its option to trust every client";
    case 0x801F0000u:  // BadUserAccessDenied
        return "the server refused the user name or the password";
    case 0x80200000u:  // BadIdentityTokenInvalid
    case 0x80210000u:  // BadIdentityTokenRejected
        return "the server does not accept this kind of user token at the chosen endpoint (anonymous, or "
               "--user and --password)";
    case 0x80550000u:  // BadSecurityPolicyRejected
    case 0x80540000u:  // BadSecurityModeRejected
        return "the server offers no endpoint with this --policy and --mode";
    case 0x80160000u:  // BadCertificateHostNameInvalid
        return "the server's certificate does not name the host of the URL: connect by a name it lists";
    case 0x80140000u:  // BadCertificateTimeInvalid
        return "a certificate has expired or is not valid yet: check the clocks, or make a new certificate";
    case 0x800A0000u:  // BadTimeout
    case 0x80050000u:  // BadCommunicationError
    case 0x80AC0000u:  // BadConnectionRejected
    case 0x80AE0000u:  // BadConnectionClosed
    case 0x808A0000u:  // BadNotConnected
    case 0x81060000u:  // BadHostUnknown
        return "no OPC UA server answered at that URL: check the host, the port and that the server runs";
    case 0x80AD0000u:  // BadDisconnect
        return "the connection ended, or none came about (no OPC UA server answered at that URL): check the host, "
               "the port and that the server runs";
    default:
        return "";
    }
}

/* The PKI folder of an example run without --pki: one per example and user,
 * <TMPDIR or /tmp>/ostrik_<example>_<uid>, kept from run to run so that its
 * key and the certificates trusted in it stay. It must be a folder of this
 * user that no one else may write (a folder someone else made under that
 * name is refused rather than trusted); false with the reason otherwise. */
inline bool DefaultPki(const char* example, std::string* folder, std::string* why) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    *folder = base + "/ostrik_" + example + "_" + std::to_string(static_cast<unsigned long>(getuid()));
    if (mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
        *why = "cannot make the folder " + *folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (lstat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 022) != 0) {
        *why = *folder + " is not a private folder of this user; give a folder with --pki";
        return false;
    }
    return true;
}

/* The command line every example client shares: the server, the security,
 * the user, the PKI folder, the watch time and the network timeout. */
struct ClientOptions {
    std::string url, policy = "None", mode, user, password, pki;
    bool hasUser = false, hasPassword = false, quiet = false;
    double subscribeSeconds = 0;
    unsigned int networkTimeoutMs = 15000;
};

/* A number of milliseconds written in digits alone, at most 3600000 (an
 * hour): true with it in *ms. */
inline bool Milliseconds(const char* text, unsigned int* ms) {
    if (text == nullptr || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    if (end == nullptr || *end != '\0' || number > 3600000) return false;
    *ms = static_cast<unsigned int>(number);
    return true;
}

/* Takes argv[i] when it is one of the shared options, with its value (i
 * then stands on the value; --quiet has none): 1 when taken, 0 when it is none of them, -1
 * with the reason on a usage error. --subscribe-seconds takes minSeconds to
 * 86400. */
inline int TakeClientOption(int argc, char** argv, int& i, double minSeconds, ClientOptions& options, std::string* why) {
    const std::string arg = argv[i];
    if (arg == "--quiet") {
        options.quiet = true;
        return 1;
    }
    if (arg != "--url" && arg != "--policy" && arg != "--mode" && arg != "--user" && arg != "--password" &&
        arg != "--pki" && arg != "--subscribe-seconds" && arg != "--network-timeout")
        return 0;
    if (i + 1 >= argc) {
        *why = arg + " needs a value";
        return -1;
    }
    const char* value = argv[++i];
    if (arg == "--url") {
        options.url = value;
    } else if (arg == "--policy") {
        options.policy = value;
    } else if (arg == "--mode") {
        options.mode = value;
    } else if (arg == "--user") {
        options.user = value;
        options.hasUser = true;
    } else if (arg == "--password") {
        options.password = value;
        options.hasPassword = true;
    } else if (arg == "--pki") {
        options.pki = value;
    } else if (arg == "--network-timeout") {
        unsigned int number = 0;
        if (!Milliseconds(value, &number) || number < 1) {
            *why = "--network-timeout wants milliseconds from 1 to 3600000";
            return -1;
        }
        options.networkTimeoutMs = number;
    } else {
        char* end = nullptr;
        options.subscribeSeconds = std::strtod(value, &end);
        if (end == nullptr || *end != '\0' || !(options.subscribeSeconds >= minSeconds) ||
            options.subscribeSeconds > 86400) {
            char range[32];
            std::snprintf(range, sizeof(range), "%g", minSeconds);
            *why = std::string("--subscribe-seconds wants a number of seconds from ") + range + " to 86400";
            return -1;
        }
    }
    return 1;
}

// 1 None, 2 Sign, 3 SignAndEncrypt, 0 for anything else.
inline unsigned int ModeNumber(const std::string& mode) {
    return mode == "None" ? 1u : mode == "Sign" ? 2u : mode == "SignAndEncrypt" ? 3u : 0u;
}

/* The shared options checked together once read, the mode defaulted (None
 * goes with None; a secured policy signs and encrypts unless told
 * otherwise): "" when usable, else the reason. */
inline std::string CheckClientOptions(ClientOptions& options) {
    const bool knownPolicy = options.policy == "None" || options.policy == "Basic128Rsa15" ||
                             options.policy == "Basic256" || options.policy == "Basic256Sha256";
    if (options.mode.empty()) options.mode = options.policy == "None" ? "None" : "SignAndEncrypt";
    const unsigned int mode = ModeNumber(options.mode);
    if (options.url.empty()) return "--url is needed";
    if (!knownPolicy) return "unknown --policy " + options.policy;
    if (mode == 0) return "unknown --mode " + options.mode;
    if ((options.policy == "None") != (mode == 1)) return "--mode None goes with --policy None only";
    if (options.hasUser != options.hasPassword || (options.hasUser && options.user.empty()))
        return "--user and --password go together";
    return "";
}

// "0x801A0000".
inline std::string Hex(unsigned int status) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", status);
    return text;
}

// A JSON string: quotes, backslashes and control characters escaped.
inline std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A floating-point number as JSON: every digit it needs, null when it is not finite.
inline std::string JsonNumber(double number) {
    if (!std::isfinite(number)) return "null";
    char text[40];
    std::snprintf(text, sizeof(text), "%.17g", number);
    return text;
}

}  // namespace example_cli

#endif
