/* An OPC UA QualifiedName (a browse name): a name and a namespace index.
 * The name is an owned text of the installed allocator, null when absent;
 * an absent and an empty name are different values. */
#ifndef QUALIFIEDNAMESTRUCT_H_
#define QUALIFIEDNAMESTRUCT_H_

#include <string>

#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT QualifiedNameStruct {
public:
    QualifiedNameStruct() : m_name(nullptr), m_namespaceIndex(0) {}
    // The index is stored only when the name's copy succeeded.
    QualifiedNameStruct(const char* name, unsigned short namespaceIndex);
    QualifiedNameStruct(const QualifiedNameStruct& other);
    // An absent name (most read items' encoding) goes without a call.
    ~QualifiedNameStruct() {
        if (m_name != nullptr) clear();
    }
    QualifiedNameStruct& operator=(const QualifiedNameStruct& other);

    void clear();
    // Deep copy; a failing name copy (BadOutOfMemory) is answered and the index not stored.
    tagEnumStatusCode set(const QualifiedNameStruct& other);
    tagEnumStatusCode get(QualifiedNameStruct& other) const { return other.set(*this); }
    // A null stack name stays absent; a name that cannot be converted is Bad.
    tagEnumStatusCode set(const OpcUa_QualifiedName& source);
    tagEnumStatusCode get(OpcUa_QualifiedName& target) const;

    /* As set, with the name held as the process's kept copy (QxSharedText)
     * instead of an own one, for names that many records carry alike; a name
     * the store does not take is copied as by set. Every clear and write of
     * the record works as before (a kept name is never freed). */
    tagEnumStatusCode setShared(const QualifiedNameStruct& other);
    tagEnumStatusCode setName(const char* name);
    // setName, then the index whatever the copy answered; answers the copy's status.
    tagEnumStatusCode setNameAndIndex_API(const char* name, unsigned short namespaceIndex);
    const char* getName() const { return m_name; }
    unsigned short getNamespaceIndex() const { return m_namespaceIndex; }

    // The name first (byte-wise, absent first, result passed on), then the index.
    int compare(const QualifiedNameStruct* other) const;
    bool operator==(const QualifiedNameStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const QualifiedNameStruct& other) const { return compare(&other) != 0; }
    bool operator<(const QualifiedNameStruct& other) const { return compare(&other) < 0; }
    bool operator>(const QualifiedNameStruct& other) const { return compare(&other) > 0; }

    // 'QualifiedNameStruct: namespace index=2 name=Motor' ("empty" for no name); cut to 256 characters.
    std::string toString() const;

    /* Reads one browse name of the relative path syntax ('2:Motor', 'a&/b')
     * starting at position and leaves position behind what it consumed.
     * A browse name ends before ".", "/" or "<" (GoodMoreData) or at the end
     * of the text (Good); a reference type name ends with its ">" (Good).
     * Failures clear out, reset position to 0 and log the failed check:
     * BadNoDataAvailable (empty text), BadNodeIdInvalid (a namespace prefix
     * that is no number or does not fit 16 bits), BadBrowseNameInvalid. */
    static tagEnumStatusCode parse(const char* text, bool referenceName, QualifiedNameStruct& out,
                                   unsigned int& position);

    char* m_name;
    unsigned short m_namespaceIndex;
};

#endif
