/* Test helper: RSA private keys made at test time and written as PEM files,
 * plain or encrypted with a password, with the DER (PKCS#1) encoding that
 * the platform layer hands back for them. */
#ifndef TESTS_UTILS_PEM_KEYS_H_
#define TESTS_UTILS_PEM_KEYS_H_

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

#include "utils/temp_dir.h"

class PemKey {
public:
    // A fresh RSA key; 1024 bits keep the tests quick under the sanitizers.
    explicit PemKey(int bits = 1024) : m_key(EVP_RSA_gen(static_cast<unsigned int>(bits)), EVP_PKEY_free) {}

    bool valid() const { return m_key != nullptr; }

    // The PEM text; encrypted with AES-256-CBC when a password is given.
    std::string pem(const std::string& password = std::string()) const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        const EVP_CIPHER* cipher = password.empty() ? nullptr : EVP_aes_256_cbc();
        unsigned char* pass =
            password.empty() ? nullptr : reinterpret_cast<unsigned char*>(const_cast<char*>(password.data()));
        if (!bio || PEM_write_bio_PrivateKey(bio.get(), m_key.get(), cipher, pass, static_cast<int>(password.size()),
                                             nullptr, nullptr) != 1)
            return std::string();
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(length));
    }

    // The PKCS#1 RSAPrivateKey DER of the key.
    std::vector<unsigned char> der() const {
        unsigned char* out = nullptr;
        const int length = i2d_PrivateKey(m_key.get(), &out);
        std::vector<unsigned char> bytes;
        if (length > 0) bytes.assign(out, out + length);
        OPENSSL_free(out);
        return bytes;
    }

    // Writes the PEM into the directory and answers the file's path.
    std::string write(const TempDir& dir, const std::string& name, const std::string& password = std::string()) const {
        dir.write(name, pem(password));
        return dir.file(name);
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

#endif
