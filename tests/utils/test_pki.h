/* Test helper: a small certificate store made at test time with the openssl
 * command in a temporary folder: a CA, a leaf it signed (application URI
 * "urn:test:leaf"), an expired leaf and the CA's empty revocation list.
 *
 *   trusted/ca.der    the CA, as the one trusted certificate
 *   issuers/          empty issuer folder
 *   crl/ca.crl        the CA's revocation list (PEM)
 *   ca.crl            the same list as a single file
 *   leaf.der, leaf.pem, leaf.key, expired.der */
#ifndef TESTS_UTILS_TEST_PKI_H_
#define TESTS_UTILS_TEST_PKI_H_

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "utils/temp_dir.h"

class TestPki {
public:
    TestPki() { m_ok = make(); }

    bool ok() const { return m_ok; }
    const std::string& dir() const { return m_dir.path(); }
    std::string path(const std::string& name) const { return m_dir.file(name); }
    std::vector<unsigned char> bytes(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    bool run(const std::string& command) const {
        return system(("cd '" + dir() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
    }

    bool make() {
        if (dir().empty()) return false;
        m_dir.write("ca.cnf",
                    "[ ca ]\ndefault_ca = testca\n"
                    "[ testca ]\ndir = .\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
                    "crlnumber = crlnumber\ndefault_md = sha256\npolicy = anything\ndefault_crl_days = 30\n"
                    "unique_subject = no\n"
                    "[ anything ]\ncommonName = supplied\n"
                    "[ req ]\ndistinguished_name = dn\nprompt = no\n"
                    "[ dn ]\nCN = x\n"
                    "[ leaf ]\nbasicConstraints = CA:FALSE\n"
                    "keyUsage = digitalSignature, keyEncipherment, nonRepudiation, dataEncipherment\n"
                    "extendedKeyUsage = serverAuth, clientAuth\n"
                    "subjectAltName = URI:urn:test:leaf, DNS:localhost\n"
                    "[ caext ]\nbasicConstraints = critical, CA:TRUE\nkeyUsage = keyCertSign, cRLSign\n"
                    "subjectKeyIdentifier = hash\n");
        m_dir.write("index.txt", "");
        m_dir.write("serial", "01\n");
        m_dir.write("crlnumber", "01\n");
        const std::string ca = "openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key ";
        return run("mkdir trusted issuers crl") &&
               run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj /CN=TestCA "
                   "-config ca.cnf -extensions caext") &&
               run("openssl req -new -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=Leaf "
                   "-config ca.cnf") &&
               run(ca + "-in leaf.csr -out leaf.pem -days 30 -extensions leaf -notext") &&
               run(ca + "-in leaf.csr -out expired.pem -startdate 20200101000000Z -enddate 20210101000000Z "
                        "-extensions leaf -notext") &&
               run(ca + "-gencrl -out ca.crl") && run("cp ca.crl crl/ca.crl") &&
               run("openssl x509 -in ca.pem -outform DER -out trusted/ca.der") &&
               run("openssl x509 -in leaf.pem -outform DER -out leaf.der") &&
               run("openssl x509 -in expired.pem -outform DER -out expired.der");
    }

    TempDir m_dir;
    bool m_ok = false;
};

#endif
