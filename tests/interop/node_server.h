/* node-opcua's server for the interop tests: started as a child process
 * (ua_server.js) on a free loopback port and stopped by its process id; and
 * a self-signed client identity for secured channels to it. */
#ifndef TESTS_INTEROP_NODE_SERVER_H_
#define TESTS_INTEROP_NODE_SERVER_H_

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/interop/child_process.h"
#include "opcua_builtintypes.h"

namespace NodePeer {

/* Why the peer cannot run here ("" when it can). */
inline std::string PeerMissing()
{
    struct stat info;
    if (std::system("command -v node >/dev/null 2>&1") != 0)
    {
        return "Node.js is not installed";
    }
    if (stat((std::string(OSTRIK_INTEROP_DIR) + "/node_modules/node-opcua").c_str(), &info) != 0)
    {
        return "node-opcua is not installed (npm ci in tests/interop)";
    }
    return "";
}

}  // namespace NodePeer

/* Skips a test when node-opcua cannot run here, except under CI=true, where it fails. */
#define REQUIRE_NODE_PEER()                                                     \
    do {                                                                        \
        const std::string why = NodePeer::PeerMissing();                        \
        if (!why.empty()) {                                                     \
            const char* ci = std::getenv("CI");                                 \
            if (ci != nullptr && std::string(ci) == "true") FAIL() << why;      \
            GTEST_SKIP() << why;                                                \
        }                                                                       \
    } while (0)

namespace NodePeer {

// The text of a JSON line's string field key ("" when absent).
inline std::string Text(const std::string& line, const std::string& key)
{
    const std::string marker = "\"" + key + "\":\"";
    size_t at = line.find(marker);
    if (at == std::string::npos)
    {
        return "";
    }
    at += marker.size();
    return line.substr(at, line.find('"', at) - at);
}

inline bool Has(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

inline std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
    {
        all += line;
    }
    return all;
}

// The names in a folder ("." and ".." left out).
inline std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
    {
        return names;
    }
    while (dirent* entry = readdir(d))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
        {
            names.push_back(name);
        }
    }
    closedir(d);
    return names;
}

/* Runs a client script of this folder with node (Basic128Rsa15 needs the
 * security revert) and the given quoted arguments: the JSON lines it
 * printed. environment is put before the command ("NAME=value "). */
inline std::vector<std::string> RunScript(const std::string& script, const std::string& arguments,
                                          const std::string& policy, const std::string& environment = "")
{
    std::string node = environment + "node";
    if (policy == "Basic128Rsa15")
    {
        node += " --security-revert=CVE-2023-46809";
    }
    const std::string command =
        "cd '" + std::string(OSTRIK_INTEROP_DIR) + "' && " + node + " " + script + " " + arguments + " 2>/dev/null";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        return lines;
    }
    char buffer[8192];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
    {
        if (buffer[0] == '{')
        {
            lines.emplace_back(buffer);
        }
    }
    pclose(pipe);
    return lines;
}

/* node-opcua's server, started as a child process and stopped by its id. */
class NodeServer
{
public:
    explicit NodeServer(const std::string& pkiDir)
        : m_process({"node", "--security-revert=CVE-2023-46809", std::string(OSTRIK_INTEROP_DIR) + "/ua_server.js",
                     pkiDir})
    {
        /* its first line, once it listens (certificate creation takes a
         * while); lines of Node's own warnings are skipped */
        const std::string line = m_process.readLine(std::chrono::seconds(90),
                                                    [](const std::string& l) { return l.find('{') == 0; });
        const size_t at = line.find("\"port\":");
        if (at != std::string::npos)
        {
            m_port = std::atoi(line.c_str() + at + 7);
        }
        m_firstLine = line;
    }
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    int port() const { return m_port; }
    const std::string& firstLine() const { return m_firstLine; }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(m_port); }

private:
    Interop::ChildProcess m_process;
    int m_port = 0;
    std::string m_firstLine;
};


/* A self-signed RSA 2048 client certificate (SHA-256) and its DER key. */
struct ClientIdentity
{
    std::vector<OpcUa_Byte> certificate;
    std::vector<OpcUa_Byte> key;

    ClientIdentity()
    {
        EVP_PKEY* pkey = EVP_RSA_gen(2048);
        X509* x509 = X509_new();
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), static_cast<long>(std::time(nullptr)));
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 3600L * 24 * 365);
        X509_set_pubkey(x509, pkey);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("OstrikUA interop client"), -1, -1, 0);
        X509_set_issuer_name(x509, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
        const char* extensions[][2] = {
            {"subjectAltName", "URI:urn:ostrik:interop:client,DNS:localhost"},
            {"basicConstraints", "critical,CA:FALSE"},
            {"keyUsage", "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment"},
            {"extendedKeyUsage", "serverAuth,clientAuth"},
            {"subjectKeyIdentifier", "hash"},
        };
        for (auto& e : extensions)
        {
            X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1]);
            X509_add_ext(x509, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(x509, pkey, EVP_sha256());
        unsigned char* der = nullptr;
        int length = i2d_X509(x509, &der);
        certificate.assign(der, der + (length > 0 ? length : 0));
        OPENSSL_free(der);
        der = nullptr;
        length = i2d_PrivateKey(pkey, &der);
        key.assign(der, der + (length > 0 ? length : 0));
        OPENSSL_free(der);
        X509_free(x509);
        EVP_PKEY_free(pkey);
    }
};

}  // namespace NodePeer

#endif
