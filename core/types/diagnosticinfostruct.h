/* An OPC UA DiagnosticInfo. Its texts live in a string table and the record
 * holds their indexes (-1: absent); the inner diagnostic info is an owned
 * record in zero-filled memory of the installed allocator, a chain of any
 * length. Every operation walks the chain in a loop, never by recursion. */
#ifndef DIAGNOSTICINFOSTRUCT_H_
#define DIAGNOSTICINFOSTRUCT_H_

#include <string>

#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"

class QxStringTable;

class OSTRIK_EXPORT DiagnosticInfoStruct {
public:
    // The empty diagnostic info: indexes -1, nothing else.
    DiagnosticInfoStruct();
    DiagnosticInfoStruct(const DiagnosticInfoStruct& other);
    ~DiagnosticInfoStruct();
    DiagnosticInfoStruct& operator=(const DiagnosticInfoStruct& other);

    // For memory that holds no record yet: fields to none, then clear.
    void initialize_API();
    /* Indexes -1, additional info released, inner status Good, the inner
     * diagnostic info cleared and freed (the whole chain). Stays usable. */
    void clear();
    bool isNull() const;
    // Replaces the additional info with a copy; null leaves none.
    tagEnumStatusCode setAdditionalInfo(const char* text);
    // A deep copy of the argument's chain as the inner diagnostic info; null leaves none.
    tagEnumStatusCode setInnerDiagnosticInfo_API(const DiagnosticInfoStruct* inner);

    // Deep copy of the whole chain; a failure leaves the empty record.
    tagEnumStatusCode set(const DiagnosticInfoStruct& other);
    tagEnumStatusCode get(DiagnosticInfoStruct& other) const { return other.set(*this); }
    /* Conversions of the whole chain; the stack record holds the symbolic id
     * before the namespace URI. A failure leaves the target empty. */
    tagEnumStatusCode set(const OpcUa_DiagnosticInfo& source);
    tagEnumStatusCode get(OpcUa_DiagnosticInfo& target) const;

    /* Level by level: the four indexes (signed), the additional info, the
     * inner status (unsigned); a chain that ends first sorts first. */
    int compare(const DiagnosticInfoStruct* other) const;
    bool operator==(const DiagnosticInfoStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const DiagnosticInfoStruct& other) const { return compare(&other) != 0; }

    // The table's entry at the field's index; BadInvalidArgument without a table.
    tagEnumStatusCode getNamespaceUri_API(QxStringTable* table, std::string& text) const;
    tagEnumStatusCode getSymbolicId_API(QxStringTable* table, std::string& text) const;
    tagEnumStatusCode getLocale_API(QxStringTable* table, std::string& text) const;
    tagEnumStatusCode getLocalizedText_API(QxStringTable* table, std::string& text) const;
    // Appends the text to the table (unless present) and stores its index.
    tagEnumStatusCode setNamespaceUri_API(const char* text, QxStringTable* table);
    tagEnumStatusCode setSymbolicId_API(const char* text, QxStringTable* table);
    tagEnumStatusCode setLocale_API(const char* text, QxStringTable* table);
    tagEnumStatusCode setLocalizedText_API(const char* text, QxStringTable* table);

    /* 'NamespaceUri: N/A, SymbolicId: N/A, Locale: N/A, LocalizedText: N/A,
     * AdditionalInfo: N/A, InnerStatusCode: Good, InnerDiagnosticInfo: N/A';
     * an inner one in parentheses; "" without a table. */
    std::string toString(QxStringTable* table) const;

    int m_namespaceUri;
    int m_symbolicId;
    int m_locale;
    int m_localizedText;
    char* m_additionalInfo;
    tagEnumStatusCode m_innerStatusCode;
    DiagnosticInfoStruct* m_pInnerDiagnosticInfo;
};

#endif
