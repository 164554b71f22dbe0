/* An OPC UA DiagnosticInfo. Its texts live in a string table and the record
 * holds their indexes (-1: absent); the inner diagnostic info is an owned
 * record in zero-filled memory of the installed allocator, a chain of any
 * length. */
#ifndef DIAGNOSTICINFOSTRUCT_H_
#define DIAGNOSTICINFOSTRUCT_H_

#include "ostrik_export.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

class OSTRIK_EXPORT DiagnosticInfoStruct {
public:
    // The empty diagnostic info: indexes -1, nothing else.
    DiagnosticInfoStruct();
    ~DiagnosticInfoStruct();
    DiagnosticInfoStruct(const DiagnosticInfoStruct&) = delete;
    DiagnosticInfoStruct& operator=(const DiagnosticInfoStruct&) = delete;

    // For memory that holds no record yet: fields to none, then clear.
    void initialize_API();
    /* Indexes -1, additional info released, inner status Good, the inner
     * diagnostic info cleared and freed (the whole chain). Stays usable. */
    void clear();
    bool isNull() const;
    // Replaces the additional info with a copy; null leaves none.
    tagEnumStatusCode setAdditionalInfo(const char* text);

    int m_namespaceUri;
    int m_symbolicId;
    int m_locale;
    int m_localizedText;
    char* m_additionalInfo;
    tagEnumStatusCode m_innerStatusCode;
    DiagnosticInfoStruct* m_pInnerDiagnosticInfo;
};

#endif
