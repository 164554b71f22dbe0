/*
 * Keeps what a later call needs to resume one that was cut short: a byte context, a numeric id
 * and, for Browse, the view, the description and the reference to go on from. The id goes out
 * through getClientBytes and comes back through parseClientContinuationPoint, which must agree on
 * byte order. Two locks divide the state: s_sync, shared by every point, covers ids, contexts and
 * valid flags, while s_LifeTimeSemaphore covers the resume reference and node look-ups. The stored
 * view and description are set only during construction, so their getters take no lock.
 */
#include "core/server/qxservercontinuationpoint.h"

#include <cstring>

#include "core/types/recordheapbytes.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "qxserveraddressspaceroot.h"
#include "qxserverbasenode.h"

using NaltoUtil::SyncLock;

namespace {
// A context fits the 32-bit lengths of the client side and of ByteStrings.
const unsigned long long cMaxContextLength = 0x7FFFFFFFull;
}  // namespace

unsigned int QxServerContinuationPoint::s_nextClientContinuationPoint = 0;
NaltoUtil::Sync QxServerContinuationPoint::s_sync;

QxServerContinuationPoint::QxServerContinuationPoint() { construct(); }

QxServerContinuationPoint::QxServerContinuationPoint(void* twinHandle) : ApiObject(twinHandle) { construct(); }

// Shared by both constructors. The fields are set without s_sync because no other thread can know
// the point yet; only the id draw, which touches the shared counter, takes it.
void QxServerContinuationPoint::construct() {
    m_pNext = nullptr;
    m_pPrevious = nullptr;
    m_contextLength = 0;
    m_context = nullptr;
    m_clientContinuationPoint = 0;
    m_isValid = false;
    m_chargedBytes = 0;
    createNextClientContinuationPoint();
}

QxServerContinuationPoint::~QxServerContinuationPoint() {
    SyncLock guard(s_sync);
    freeContext();
}

// Takes no lock itself: the callers here already hold s_sync. Pointer and length are reset
// together, so if the allocation that follows fails, the point reads as having no context.
void QxServerContinuationPoint::freeContext() {
    QxFreeMemory(m_context);
    m_context = nullptr;
    m_contextLength = 0;
}

// Arguments are checked before anything is freed. A length of 0 is accepted even with null bytes
// and just drops the context. The old block goes before the new one is allocated, so bytes must
// not be the address that getContext_API handed out.
tagEnumStatusCode QxServerContinuationPoint::setContext_API(const unsigned char* bytes, unsigned long long length) {
    // A refused argument leaves the context as it was.
    if (length > 0 && (bytes == nullptr || length > cMaxContextLength)) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_sync);
    freeContext();
    if (length == 0) return QxStatus(OpcUa_Good);
    unsigned char* copy = static_cast<unsigned char*>(QxAllocateMemory(static_cast<size_t>(length)));
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    memcpy(copy, bytes, static_cast<size_t>(length));
    m_context = copy;
    m_contextLength = length;
    return QxStatus(OpcUa_Good);
}

// Address and length are read under one hold of the lock, so they belong to the same context. A
// null out-parameter asks for the length alone.
unsigned long long QxServerContinuationPoint::getContext_API(const unsigned char** bytes) {
    SyncLock guard(s_sync);
    if (bytes != nullptr) *bytes = m_context;
    return m_contextLength;
}

unsigned long long QxServerContinuationPoint::getContextBytes() {
    SyncLock guard(s_sync);
    return m_context != nullptr ? m_contextLength + cHeapBlockBytes : 0;
}

unsigned long long QxServerContinuationPoint::getHeldBytes() { return sizeof(QxServerContinuationPoint) + getContextBytes(); }

unsigned int QxServerContinuationPoint::getClientContinuationPoint() {
    SyncLock guard(s_sync);
    return m_clientContinuationPoint;
}

// Reading, advancing and storing the counter happen under one lock, so two threads cannot draw the
// same value. The valid flag is left as it is; a caller that renews the id has to set the flag
// separately.
void QxServerContinuationPoint::createNextClientContinuationPoint() {
    SyncLock guard(s_sync);
    const unsigned int last = s_nextClientContinuationPoint;
    s_nextClientContinuationPoint = last == 0xFFFFFFFFu ? 1u : last + 1u;
    m_clientContinuationPoint = s_nextClientContinuationPoint;
}

bool QxServerContinuationPoint::isClientContinuationPointValid() {
    SyncLock guard(s_sync);
    return m_isValid;
}

void QxServerContinuationPoint::setClientContinuationPointIsValid(bool valid) {
    SyncLock guard(s_sync);
    m_isValid = valid;
}

bool QxServerContinuationPoint::parseClientContinuationPoint(const unsigned char* bytes, long long length,
                                                             unsigned int& id) {
    // A refused input leaves 0, which is never given out as an id.
    id = 0;
    if (bytes == nullptr || length != 4) return false;
    // Bytes 2C 01 00 00 give 0x012C = 300. Each byte is widened to unsigned before the shift,
    // since a top byte of 0x80 or more shifted by 24 would not fit a signed int.
    id = static_cast<unsigned int>(bytes[0]) | (static_cast<unsigned int>(bytes[1]) << 8) |
         (static_cast<unsigned int>(bytes[2]) << 16) | (static_cast<unsigned int>(bytes[3]) << 24);
    return true;
}

tagEnumStatusCode QxServerContinuationPoint::setContextFromByteString(const ByteStringStruct* bytes) {
    if (bytes == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // A byte string without data counts as length 0 whatever its length field says, so it is
    // stored as four zero bytes, the same as an empty one.
    const unsigned int length = bytes->getData() != nullptr ? bytes->getLength() : 0;
    // Four bytes of length and the bytes must fit the bound (n + 4 computed without wrapping).
    if (length > cMaxContextLength - 4) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_sync);
    freeContext();
    unsigned char* block = static_cast<unsigned char*>(QxAllocateMemory(static_cast<size_t>(length) + 4));
    if (block == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // The length goes in front, least significant byte first: 300 bytes are stored as 2C 01 00 00
    // plus the data, and m_contextLength becomes 304.
    block[0] = static_cast<unsigned char>(length);
    block[1] = static_cast<unsigned char>(length >> 8);
    block[2] = static_cast<unsigned char>(length >> 16);
    block[3] = static_cast<unsigned char>(length >> 24);
    if (length > 0) memcpy(block + 4, bytes->getData(), length);
    m_context = block;
    m_contextLength = static_cast<unsigned long long>(length) + 4;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerContinuationPoint::getContextAsByteString(ByteStringStruct* out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_sync);
    // The test for fewer than 4 bytes must come before the subtraction of 4 below, which would
    // wrap around in unsigned arithmetic.
    if (m_context == nullptr || m_contextLength < 4) return QxStatus(OpcUa_BadInvalidArgument);
    const unsigned int length = static_cast<unsigned int>(m_context[0]) |
                                (static_cast<unsigned int>(m_context[1]) << 8) |
                                (static_cast<unsigned int>(m_context[2]) << 16) |
                                (static_cast<unsigned int>(m_context[3]) << 24);
    // Raw bytes stored through setContext_API may claim more than the block holds.
    if (static_cast<unsigned long long>(length) > m_contextLength - 4) return QxStatus(OpcUa_BadInvalidArgument);
    // Still under s_sync, so the block cannot be freed by another setter while out is filled from
    // it.
    return out->init(length, m_context + 4);
}

// ------------------------------------------------------------ Browse kind

QxServerBrowseContinuationPoint::QxServerBrowseContinuationPoint(unsigned int requestedMaxReferencesPerNode)
    : m_requestedMaxReferencesPerNode(requestedMaxReferencesPerNode) {}

QxServerBrowseContinuationPoint::QxServerBrowseContinuationPoint(const ViewDescriptionStruct& view,
                                                                 unsigned int requestedMaxReferencesPerNode,
                                                                 const BrowseDescriptionStruct& description)
    : m_requestedMaxReferencesPerNode(requestedMaxReferencesPerNode) {
    // A constructor has no status to return, so a failed copy is cleared rather than left half
    // filled.
    if (QxStatusIsBad(m_view.set(view))) m_view.clear();
    if (QxStatusIsBad(m_description.set(description))) m_description.clear();
}

QxServerBrowseContinuationPoint::~QxServerBrowseContinuationPoint() {
    clear();
    // The last hold of a removed reference may take its target and type nodes with it.
    SyncLock guard(s_LifeTimeSemaphore);
    // Released by hand because members are destroyed only after this body ends, when the guard has
    // already given up the lifetime lock.
    m_resumeAt = nullptr;
}

// Assigning drops the hold on the previous reference, which may be the last one, so this needs the
// lifetime lock as the destructor does.
void QxServerBrowseContinuationPoint::setResumeAt(const KwCmnPointer<NodeReference>& reference) {
    SyncLock guard(s_LifeTimeSemaphore);
    m_resumeAt = reference;
}

KwCmnPointer<NodeReference> QxServerBrowseContinuationPoint::getResumeAt() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_resumeAt;
}

tagEnumStatusCode QxServerBrowseContinuationPoint::getView_API(ViewDescriptionStruct* out) const {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return out->set(m_view);
}

tagEnumStatusCode QxServerBrowseContinuationPoint::getNodeIdToBrowse_API(NodeIdStruct* out) const {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return out->set(m_description.m_nodeId);
}

tagEnumStatusCode QxServerBrowseContinuationPoint::getReferenceTypeId_API(NodeIdStruct* out) const {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return out->set(m_description.m_referenceTypeId);
}

// Only the NodeId is kept, not the node, so the look-up runs anew on each call and fails once the
// node is gone.
tagEnumStatusCode QxServerBrowseContinuationPoint::getNodeToBrowse_API(QxServerBaseNode** out) const {
    return lookUpNode(m_description.m_nodeId, out);
}

tagEnumStatusCode QxServerBrowseContinuationPoint::lookUpNode(const NodeIdStruct& id, QxServerBaseNode** out) {
    // A non-null *out is refused because overwriting it would lose the reference the caller holds
    // there.
    if (out == nullptr || *out != nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return QxStatus(OpcUa_BadNodeIdUnknown);
    KwCmnPointer<QxServerBaseNode> node = root->getNodeInternalNoLock(&id);
    if (node.isNull()) return QxStatus(OpcUa_BadNodeIdUnknown);
    // The local pointer gives up its own hold on return, so the caller needs this extra one and
    // must release it later. Both smart pointers are declared after the guard and are therefore
    // destroyed while the lock is still held.
    node->addRef();
    *out = node.get();
    return QxStatus(OpcUa_Good);
}

tagEnumApiClassType QxServerBrowseContinuationPoint::getApiObjectType() const {
    return ApiClassType_ServerBrowseContinuationPoint;
}

bool QxServerBrowseContinuationPoint::isOfType(tagEnumApiClassType type) const {
    return type == ApiClassType_ServerBrowseContinuationPoint;
}

tagEnumContinuationPointType QxServerBrowseContinuationPoint::getType_API() {
    return static_cast<tagEnumContinuationPointType>(Browse);
}

// Starts from this class's own size instead of calling the base version, which would count the
// base record twice. The reference kept in m_resumeAt is not included.
unsigned long long QxServerBrowseContinuationPoint::getHeldBytes() {
    return sizeof(QxServerBrowseContinuationPoint) + NodeIdHeapBytes(m_view.m_viewId) +
           NodeIdHeapBytes(m_description.m_nodeId) + NodeIdHeapBytes(m_description.m_referenceTypeId) +
           getContextBytes();
}

tagEnumStatusCode QxServerBrowseContinuationPoint::setContextFromByteString_API(const ByteStringStruct* bytes) {
    return setContextFromByteString(bytes);
}

tagEnumStatusCode QxServerBrowseContinuationPoint::getContextAsByteString_API(ByteStringStruct* out) {
    return getContextAsByteString(out);
}

tagEnumStatusCode QxServerBrowseContinuationPoint::get(OpcUa_ByteString& target) { return getClientBytes(target); }

tagEnumStatusCode QxServerContinuationPoint::getClientBytes(OpcUa_ByteString& target) {
    OpcUa_ByteString_Clear(&target);
    // Taken from the stack's allocator, not QxAllocateMemory, because the stack frees it when the
    // byte string is cleared. If it fails, target stays empty.
    OpcUa_Byte* bytes = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(4));
    if (bytes == nullptr) return QxStatus(OpcUa_BadResourceUnavailable);
    // Read once into a local, so the four bytes come from one id even if another thread draws a
    // new one meanwhile.
    const unsigned int id = getClientContinuationPoint();
    bytes[0] = static_cast<OpcUa_Byte>(id);
    bytes[1] = static_cast<OpcUa_Byte>(id >> 8);
    bytes[2] = static_cast<OpcUa_Byte>(id >> 16);
    bytes[3] = static_cast<OpcUa_Byte>(id >> 24);
    target.Data = bytes;
    target.Length = 4;
    return QxStatus(OpcUa_Good);
}

// Resets only the maximum; view, description, context and resume reference stay.
void QxServerBrowseContinuationPoint::clear() { m_requestedMaxReferencesPerNode = 0; }
