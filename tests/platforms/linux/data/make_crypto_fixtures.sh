#!/usr/bin/env bash
# Regenerates the certificate, key and key-derivation fixtures of the
# platform crypto tests with the openssl command line alone, so the tests
# compare against an implementation other than ours. Run from this folder;
# the outputs are committed. Every key here is a throw-away test key.
set -euo pipefail
cd "$(dirname "$0")"
pass=fixture-pass

# RSA-2048 key in the three file forms the loader reads.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out tmp_key.pem 2>/dev/null
openssl rsa -in tmp_key.pem -traditional -outform DER -out rsa2048_key.der 2>/dev/null
openssl pkey -in tmp_key.pem -aes-256-cbc -passout pass:$pass -out rsa2048_key_encrypted.pem

# A self-signed certificate for it with two URIs, a DNS name and two IPs.
openssl req -x509 -new -key tmp_key.pem -sha256 -days 36500 -subj "/CN=Fixture/O=OstrikUA Tests" \
  -addext "subjectAltName=URI:urn:ostrik:first,URI:urn:ostrik:second,DNS:fixture.example,DNS:other.example,IP:10.1.2.3,IP:::1" \
  -addext "basicConstraints=critical,CA:FALSE" -out rsa2048_cert.pem
openssl x509 -in rsa2048_cert.pem -outform DER -out rsa2048_cert.der
openssl x509 -in rsa2048_cert.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f' > rsa2048_cert.sha1
openssl x509 -in rsa2048_cert.pem -noout -subject_hash > rsa2048_cert.subject_hash

# PKCS#12 with current algorithms and with the old ones that need the legacy provider.
openssl pkcs12 -export -inkey tmp_key.pem -in rsa2048_cert.pem -passout pass:$pass -out rsa2048.p12
openssl pkcs12 -export -legacy -inkey tmp_key.pem -in rsa2048_cert.pem -passout pass:$pass -out rsa2048_legacy.p12

# An EC key and certificate: not RSA.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out tmp_ec.pem
openssl req -x509 -new -key tmp_ec.pem -sha256 -days 36500 -subj "/CN=EC Fixture" -out tmp_ec_cert.pem
openssl pkcs12 -export -inkey tmp_ec.pem -in tmp_ec_cert.pem -passout pass:$pass -out ec.p12
openssl x509 -in tmp_ec_cert.pem -outform DER -out ec_cert.der

# A certificate followed by a second one in the same bytes.
cat rsa2048_cert.der ec_cert.der > chain.der

# The public half of an 8192-bit key, beyond every policy's limit (PKCS#1 DER).
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:8192 -out tmp_8192.pem 2>/dev/null
openssl rsa -in tmp_8192.pem -RSAPublicKey_out -outform DER -out rsa8192_pub.der 2>/dev/null

rm -f tmp_key.pem tmp_ec.pem tmp_ec_cert.pem tmp_8192.pem

# P_SHA1 and P_SHA256 outputs: the TLS PRF with an empty label is exactly the
# P_hash of the key derivation (secret = HMAC key, seed as given).
: > psha_vectors.txt
while read -r digest secret seed length; do
  out=$(openssl kdf -keylen "$length" -kdfopt digest:"$digest" -kdfopt hexsecret:"$secret" \
        -kdfopt hexseed:"$seed" TLS1-PRF | tr -d ':' | tr 'A-F' 'a-f')
  echo "$digest $secret $seed $length $out" >> psha_vectors.txt
done <<'CASES'
SHA1 000102030405060708090a0b0c0d0e0f 101112131415161718191a1b1c1d1e1f 48
SHA1 5b6e0b5c9ee71a4b84b8a8e4d3f4f2ce71b6c2f0e2d6b9a3f1d0c4e8a7b2c9d1 0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0 72
SHA1 0a 0b 512
SHA256 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f 202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f 80
SHA256 c0ffee 00 100
CASES
