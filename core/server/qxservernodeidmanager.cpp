/*
 * Makes NodeIds by trying candidates against the root's node index until one is free. The shorter
 * generateNodeId overloads fill in the manager's own form and namespace and end in the overload
 * that takes both. A returned NodeId is not reserved in the index; it counts as taken once a node
 * carrying it is inserted. Apart from that, a process-wide atomic caches the index of the
 * library's namespace, which is registered through the same root.
 */
#include "core/server/qxservernodeidmanager.h"

#include <stdio.h>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/types/bytestringstruct.h"
#include "core/types/guidstruct.h"
#include "nalto_sync.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

const char* const QxServerNodeIdManager::cOstrikNamespaceUri = "urn:ostrik:ua:library";
const char* const QxServerNodeIdManager::cUpdateInterval = "UpdateInterval";
// 0 stands for "not registered yet", which is free for that use because index 0 belongs to the OPC
// UA standard namespace.
std::atomic<unsigned short> QxServerNodeIdManager::sOstrikNamespaceIndex(0);

namespace {
// These follow the order of identifier types in OPC UA. generateNodeId relies on cOpaque being the
// largest when it refuses other forms.
const unsigned int cNumeric = 0;
const unsigned int cString = 1;
const unsigned int cGuid = 2;
const unsigned int cOpaque = 3;

KwCmnPointer<QxServerAddressSpaceRoot> RootMadeWhenMissing() {
    // instance() reads and makes the singleton under the type dependency map's lock.
    return QxServerAddressSpaceRoot::instance();
}
}  // namespace

// Without a root or a namespace table the manager stays usable and generates in namespace 1.
QxServerNodeIdManager::QxServerNodeIdManager()
    : m_namespaceIndex(1), m_counter(0), m_identifierType(static_cast<tagEnumIdentifierType>(cGuid)) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = RootMadeWhenMissing();
    if (root.isNull() || root->getNamespaceTable().isNull()) return;
    // The last index is one less than the size and is capped to 16 bits: a table of 3 entries
    // gives index 2.
    const unsigned int size = root->getNamespaceTable()->getSize();
    // An empty table has no last namespace: the default stays.
    if (size > 0) m_namespaceIndex = static_cast<unsigned short>(size - 1 > 0xFFFF ? 0xFFFF : size - 1);
}

QxServerNodeIdManager::~QxServerNodeIdManager() {}

tagEnumStatusCode QxServerNodeIdManager::setIdentifierType(tagEnumIdentifierType type) {
    m_identifierType = type;
    return QxStatus(OpcUa_Good);
}

// Answers the value after the increment, so a fresh manager starts with 1. From 0xFFFFFFFF the
// next value is 1 with skipZero and 0 without it.
unsigned int QxServerNodeIdManager::nextCounter(bool skipZero) {
    unsigned int current = m_counter.load();
    unsigned int next;
    // A failed exchange loads the value another thread stored into current, so next is worked out
    // anew on each round.
    do {
        next = current + 1;
        if (skipZero && next == 0) next = 1;
    } while (!m_counter.compare_exchange_weak(current, next));
    return next;
}

tagEnumStatusCode QxServerNodeIdManager::generateNodeId(NodeIdStruct& id, tagEnumIdentifierType type,
                                                        unsigned short namespaceIndex) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = RootMadeWhenMissing();
    const unsigned int form = static_cast<unsigned int>(type);
    if (form > cOpaque) return QxStatus(OpcUa_BadNotImplemented);
    // Each round takes a new number or GUID. Without a root there is nothing to compare with, and
    // the first candidate is taken.
    for (;;) {
        NodeIdStruct candidate;
        tagEnumStatusCode status = QxStatus(OpcUa_Good);
        switch (form) {
        // Zero is skipped because numeric identifier 0 in namespace 0 is the null NodeId.
        case cNumeric: status = candidate.setNumeric_API(namespaceIndex, nextCounter(true)); break;
        case cString: {
            // The longest text is 10 characters of prefix, 10 digits and the terminator, 21 bytes
            // in all.
            char text[32];
            snprintf(text, sizeof(text), "%s%u", "Generated_", nextCounter(false));
            status = candidate.setString_API(namespaceIndex, text);
            break;
        }
        case cGuid: {
            GuidStruct guid;
            if (QxStatusIsBad(guid.generateGuid())) return QxStatus(OpcUa_BadInternalError);
            status = candidate.setGuid_API(namespaceIndex, &guid);
            break;
        }
        default: {
            const unsigned int number = nextCounter(true);
            // Lowest byte first, whatever the byte order of the machine: 258 becomes 02 01 00 00.
            const unsigned char bytes[4] = {static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                                            static_cast<unsigned char>(number >> 16),
                                            static_cast<unsigned char>(number >> 24)};
            ByteStringStruct opaque(4, bytes);
            status = candidate.setOpaque_API(namespaceIndex, &opaque);
            break;
        }
        }
        if (QxStatusIsBad(status)) return status;
        if (root.isNull() || root->getNodeInternalNoLock(&candidate).isNull()) return id.set(candidate);
    }
}

tagEnumStatusCode QxServerNodeIdManager::generateNodeId(NodeIdStruct& id, tagEnumIdentifierType type) {
    return generateNodeId(id, type, m_namespaceIndex);
}

tagEnumStatusCode QxServerNodeIdManager::generateNodeId(NodeIdStruct& id) {
    return generateNodeId(id, m_identifierType, m_namespaceIndex);
}

unsigned short QxServerNodeIdManager::getOstrikNamespaceIndex() {
    // Once the index is known, calls end here without taking the lock.
    const unsigned short known = sOstrikNamespaceIndex.load();
    if (known != 0) return known;
    KwCmnPointer<QxServerAddressSpaceRoot> root = RootMadeWhenMissing();
    if (root.isNull()) return 0xFFFF;
    unsigned short index = 0xFFFF;
    {
        // One registration when several threads ask at once; the table answers a present URI's index.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        // A failed registration is not remembered: the next call tries again.
        if (!QxStatusIsBad(root->addNamespace(cOstrikNamespaceUri, &index)) && index != 0xFFFF)
            sOstrikNamespaceIndex.store(index);
    }
    return index;
}
