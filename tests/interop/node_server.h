/* node-opcua's server for the interop tests: started as a child process
 * (ua_server.js) on a free loopback port and stopped by its process id; and
 * a self-signed client identity for secured channels to it. */
#ifndef TESTS_INTEROP_NODE_SERVER_H_
#define TESTS_INTEROP_NODE_SERVER_H_

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "opcua_builtintypes.h"

extern char** environ;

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

/* node-opcua's server, started as a child process and stopped by its id. */
class NodeServer
{
public:
    explicit NodeServer(const std::string& pkiDir)
    {
        int fds[2];
        if (pipe(fds) != 0)
        {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string script = std::string(OSTRIK_INTEROP_DIR) + "/ua_server.js";
        std::vector<std::string> args = {"node", "--security-revert=CVE-2023-46809", script, pkiDir};
        std::vector<char*> argv;
        for (std::string& a : args)
        {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "node", &actions, nullptr, argv.data(), environ) != 0)
        {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fds[0];
        /* its first line, once it listens (certificate creation takes a while) */
        const std::string line = ReadLine(std::chrono::seconds(90));
        const size_t at = line.find("\"port\":");
        if (at != std::string::npos)
        {
            m_port = std::atoi(line.c_str() + at + 7);
        }
        m_firstLine = line;
    }
    ~NodeServer()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (waitpid(m_pid, &status, WNOHANG) == 0)
            {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
        }
        if (m_out >= 0)
        {
            close(m_out);
        }
    }
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    int port() const { return m_port; }
    const std::string& firstLine() const { return m_firstLine; }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(m_port); }

private:
    std::string ReadLine(std::chrono::seconds limit)
    {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
            {
                continue;
            }
            char c = 0;
            if (read(m_out, &c, 1) != 1)
            {
                break;
            }
            if (c == '\n')
            {
                if (line.find('{') == 0)
                {
                    return line;
                }
                line.clear(); /* a warning of Node's own */
                continue;
            }
            line += c;
        }
        return line;
    }

    pid_t m_pid = -1;
    int m_out = -1;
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
