/* OPC UA SignatureData and SignedSoftwareCertificate. SignatureDataStruct
 * holds the signature before the algorithm (the reverse of the standard's
 * order), and its order follows the record. */
#ifndef SIGNATUREDATASTRUCT_H_
#define SIGNATUREDATASTRUCT_H_

#include "bytestringstruct.h"
#include "opcua_types.h"

// Owns the algorithm text through a raw pointer, hence the hand-written copy constructor,
// assignment and destructor: memberwise copies would make two records free the same block.
class OSTRIK_EXPORT SignatureDataStruct {
public:
    // Handed to UaHelper::WrapEncodeable along with the stack's encodeable type; the two must
    // describe the same structure.
    static constexpr unsigned int EncodingId = 458;

    // The null matters: clear() hands this pointer to the release function, in the destructor too.
    SignatureDataStruct() : m_algorithm(nullptr) {}
    SignatureDataStruct(const SignatureDataStruct& other);
    ~SignatureDataStruct() { clear(); }
    SignatureDataStruct& operator=(const SignatureDataStruct& other);

    void clear();
    // Only the algorithm's status is answered; the signature bytes do not stop the copy.
    tagEnumStatusCode set(const SignatureDataStruct& other);
    // The copy with the roles swapped: other loses its old content and receives this record's.
    tagEnumStatusCode get(SignatureDataStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_SignatureData& source);
    tagEnumStatusCode get(OpcUa_SignatureData& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;

    // Signature, then Algorithm.
    int compare(const SignatureDataStruct* other) const;
    // The four operators rest on compare(), so equality and ordering cannot disagree; a new field
    // has to be added there.
    bool operator==(const SignatureDataStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const SignatureDataStruct& other) const { return compare(&other) != 0; }
    bool operator<(const SignatureDataStruct& other) const { return compare(&other) < 0; }
    bool operator>(const SignatureDataStruct& other) const { return compare(&other) > 0; }

    // Replaces only the signature bytes; the algorithm stays as it was, so the two setters can be
    // called in either order.
    tagEnumStatusCode setSignature(unsigned int length, const unsigned char* bytes) {
        return m_signature.init(length, bytes);
    }
    tagEnumStatusCode getSignature(unsigned int& length, unsigned char*& bytes) const {
        return m_signature.get(length, bytes);
    }
    tagEnumStatusCode setAlgorithm(const char* text);

    ByteStringStruct m_signature;
    // Zero-terminated and owned, null when absent. Assign it through StructHelpers, so that the
    // block comes from the allocator that clear() returns it to.
    char* m_algorithm;
};

// Holds no raw pointer of its own, so destruction and plain copying are left to the two
// ByteStringStruct members. Unlike plain assignment, set() answers a status and empties the record
// on failure.
class OSTRIK_EXPORT SignedSoftwareCertificateStruct {
public:
    static constexpr unsigned int EncodingId = 346;

    void clear();
    tagEnumStatusCode set(const SignedSoftwareCertificateStruct& other);
    // Since this runs other.set(), a failure leaves other empty, not with its former content.
    tagEnumStatusCode get(SignedSoftwareCertificateStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_SignedSoftwareCertificate& source);
    tagEnumStatusCode get(OpcUa_SignedSoftwareCertificate& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;

    int compare(const SignedSoftwareCertificateStruct* other) const;
    bool operator==(const SignedSoftwareCertificateStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const SignedSoftwareCertificateStruct& other) const { return compare(&other) != 0; }
    bool operator<(const SignedSoftwareCertificateStruct& other) const { return compare(&other) < 0; }
    bool operator>(const SignedSoftwareCertificateStruct& other) const { return compare(&other) > 0; }

    // Compared before m_signature, and also copied before it.
    ByteStringStruct m_certificateData;
    ByteStringStruct m_signature;
};

#endif
