/* The generator of unused NodeIds for nodes made without one: numeric,
 * string ("Generated_<n>"), GUID or opaque identifiers that no node in the
 * node index carries yet. Numeric, string and opaque identifiers share one
 * counter, which is advanced atomically, so that threads generating at the
 * same time never receive the same candidate; a candidate that a node of
 * the index already carries is skipped.
 *
 * The class also keeps the index of the library's own namespace
 * ("urn:ostrik:ua:library"), registered in the namespace table on first use. */
#ifndef QXSERVERNODEIDMANAGER_H_
#define QXSERVERNODEIDMANAGER_H_

#include <atomic>

#include "core/types/nodeidstruct.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

enum tagEnumIdentifierType : unsigned int;

class OSTRIK_EXPORT QxServerNodeIdManager : public Refcounted {
public:
    // The URI of the library's own namespace.
    static const char* const cOstrikNamespaceUri;
    // The string identifier of the diagnostics' UpdateInterval property in that namespace.
    static const char* const cUpdateInterval;

    /* Generates in the last namespace of the root's table (made when
     * missing), GUIDs unless told otherwise. */
    QxServerNodeIdManager();
    ~QxServerNodeIdManager() override;

    tagEnumIdentifierType getIdentifierType() const { return m_identifierType; }
    tagEnumStatusCode setIdentifierType(tagEnumIdentifierType type);
    unsigned short getNamespaceIdx() const { return m_namespaceIndex; }

    /* Writes an unused NodeId of the form into id. BadNotImplemented for a
     * form other than 0 to 3, BadInternalError when no GUID can be made;
     * id is then unchanged. */
    tagEnumStatusCode generateNodeId(NodeIdStruct& id, tagEnumIdentifierType type, unsigned short namespaceIndex);
    tagEnumStatusCode generateNodeId(NodeIdStruct& id, tagEnumIdentifierType type);
    tagEnumStatusCode generateNodeId(NodeIdStruct& id);

    // The last number handed out (for tests and diagnostics) and its setter.
    unsigned int getCounter() const { return m_counter.load(); }
    void setCounter(unsigned int counter) { m_counter.store(counter); }

    /* The index of the library's namespace, registered when unknown;
     * 0xFFFF when it cannot be registered (the next call tries again). */
    static unsigned short getOstrikNamespaceIndex();
    static bool hasOstrikNamespace() { return sOstrikNamespaceIndex.load() != 0; }
    static void resetOstrikNamespace() { sOstrikNamespaceIndex.store(0); }

private:
    // The next counter value: plain increment, or never 0 when wrapping.
    unsigned int nextCounter(bool skipZero);

    unsigned short m_namespaceIndex;
    std::atomic<unsigned int> m_counter;
    tagEnumIdentifierType m_identifierType;

    static std::atomic<unsigned short> sOstrikNamespaceIndex;
};

#endif
