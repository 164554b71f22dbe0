/* OPC UA AggregateConfiguration: how a server computes processed history. */
#ifndef AGGREGATECONFIGURATIONSTRUCT_H_
#define AGGREGATECONFIGURATIONSTRUCT_H_

#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_types.h"

// Holds its five settings as plain bytes and owns no memory, so the implicit copy constructor,
// assignment and destructor are enough, and clear() and the record-to-record set() are built on
// assignment.
class OSTRIK_EXPORT AggregateConfigurationStruct {
public:
    // Handed to WrapEncodeable together with the stack's encodeable type for this structure; the
    // two belong together and must change together.
    static constexpr unsigned int EncodingId = 950;

    void clear() { *this = AggregateConfigurationStruct(); }
    tagEnumStatusCode set(const AggregateConfigurationStruct& other) {
        *this = other;
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode get(AggregateConfigurationStruct& other) const { return other.set(*this); }
    // Each boolean is stored as 0 or 1.
    tagEnumStatusCode set(const OpcUa_AggregateConfiguration& source);
    tagEnumStatusCode get(OpcUa_AggregateConfiguration& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;

    // All five as unsigned bytes, in declared order.
    int compare(const AggregateConfigurationStruct* other) const;
    // The four operators rest on compare(), so equality and order cannot disagree: two records are
    // equal exactly when neither sorts before the other.
    bool operator==(const AggregateConfigurationStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const AggregateConfigurationStruct& other) const { return compare(&other) != 0; }
    bool operator<(const AggregateConfigurationStruct& other) const { return compare(&other) < 0; }
    bool operator>(const AggregateConfigurationStruct& other) const { return compare(&other) > 0; }

    unsigned char m_useServerCapabilitiesDefaults = 0;
    unsigned char m_treatUncertainAsBad = 0;
    // The percentages are copied and compared as raw bytes; only the booleans are normalized on
    // the way in from the stack.
    unsigned char m_percentDataBad = 0;
    unsigned char m_percentDataGood = 0;
    unsigned char m_useSlopedExtrapolation = 0;
};

/* An application's certificate store settings (no OPC UA structure of its
 * own): the four store locations, the suppressed certificate checks, the
 * revocation check option and three flags. */
class OSTRIK_EXPORT PkiStoreConfigurationStruct {
public:
    PkiStoreConfigurationStruct() {}
    PkiStoreConfigurationStruct(const PkiStoreConfigurationStruct& other);
    // The record owns its strings, so copying must duplicate them: with the implicit copy two
    // records would release the same memory.
    ~PkiStoreConfigurationStruct() { clear(); }
    PkiStoreConfigurationStruct& operator=(const PkiStoreConfigurationStruct& other);

    // Also the first step of set(), so the string members must be null or owned by this record at
    // any time.
    void clear();
    // The empty record again.
    void initialize_API() { clear(); }
    tagEnumStatusCode set(const PkiStoreConfigurationStruct& other);
    tagEnumStatusCode get(PkiStoreConfigurationStruct& other) const { return other.set(*this); }

    int compare(const PkiStoreConfigurationStruct* other) const;
    bool operator==(const PkiStoreConfigurationStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const PkiStoreConfigurationStruct& other) const { return compare(&other) != 0; }
    bool operator<(const PkiStoreConfigurationStruct& other) const { return compare(&other) < 0; }
    bool operator>(const PkiStoreConfigurationStruct& other) const { return compare(&other) > 0; }

    // Filled through StructHelpers::CopyString and given back through
    // StructHelpers::ReleaseString. The members are public, but a literal or another owner's
    // pointer must not be stored here, since the destructor releases it.
    char* m_certificateTrustListLocation = nullptr;
    char* m_issuerCertificateListLocation = nullptr;
    char* m_certificateRevocationListLocation = nullptr;
    char* m_rejectedCertificateLocation = nullptr;
    unsigned int m_suppressedCertificateChecks = 0;
    int m_revocationCheckOptions = 0;  // tagEnumCrlCheckOption
    unsigned char m_allowProxyCertificates = 0;
    unsigned char m_checkSelfSignedSignature = 0;
    unsigned char m_checkUrlMatch = 0;
};

#endif
