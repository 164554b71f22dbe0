/*
 * Gives C callers flat functions over the core's value records. A call usually tests its pointers,
 * takes the struct lock where the function needs it, hands the work to the record's own method and
 * turns the outcome into a plain number, a flag or a new text. Record copies all go through
 * copyRecord, and texts mostly through handOutValueTypesApi, so the rules for ownership and failed
 * allocation sit in those two helpers. The shared state is s_structAccessSync,
 * Statics::initialized and, for localized texts, the manager's reference counts. The localized
 * text functions work only while the statics are up, so the library must be initialised before
 * them.
 */
#include "capi/QxValueTypesApi.h"

#include <new>
#include <string>
#include <vector>

#include "capi/QxInit.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/guidstruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/numericrangestruct.h"
#include "core/types/qualifiednamestruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace {

// The status macros are given the return type of the exported functions once here, so the returns
// below need no casts.
constexpr unsigned int cGoodValueTypesApi = OpcUa_Good;
constexpr unsigned int cInvalidArgumentValueTypesApi = OpcUa_BadInvalidArgument;
constexpr unsigned int cInternalValueTypesApi = OpcUa_BadInternalError;
constexpr unsigned int cOutOfMemoryValueTypesApi = OpcUa_BadOutOfMemory;
constexpr unsigned int cInvalidState = OpcUa_BadInvalidState;

// The core answers with an enum while the C interface promises an unsigned int. The value passes
// through unchanged, so Good and Uncertain codes from the core reach the caller as well as Bad
// ones.
unsigned int codeValueTypesApi(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// A new text of the installed allocator; null when it cannot be had.
char* handOutValueTypesApi(const std::string& text) { return allocString(text.c_str()); }

/* The Copy functions: a zero-filled record (the type's empty value) stored
 * through the out pointer first, then filled under the struct lock, so that
 * the caller owns the record whatever the copy answers. */
template <typename Record, typename Fill>
unsigned int copyRecord(const Record* source, Record** copy, Fill fill) {
    // Nothing is written through copy when this test fails, so a caller must not look at its
    // pointer after BadInvalidArgument.
    if (source == nullptr || copy == nullptr) return cInvalidArgumentValueTypesApi;
    // No constructor runs on this block. A type may use this template only if all-zero bytes are a
    // valid empty value of it, since fill calls the record's methods straight away.
    Record* record = static_cast<Record*>(QxAllocateMemoryInitialized(sizeof(Record)));
    *copy = record;
    // The null has already been stored in *copy, so after a failed allocation the caller sees null
    // and not an old pointer.
    if (record == nullptr) return cOutOfMemoryValueTypesApi;
    // The lock is taken after the allocation and held until fill returns, so functions that change
    // the source under the same lock cannot alter it halfway through the copy.
    NaltoUtil::SyncLock guard(s_structAccessSync);
    // A Bad answer from fill does not free the record. The caller holds it through *copy and must
    // clear and free it on this path too, or it leaks.
    return fill(*record, *source);
}

// The localized text functions work only while the statics (and with them the manager) are up.
bool textsUsable() { return Statics::initialized; }

}  // namespace

// ---- DateTime -------------------------------------------------------------

unsigned int QxDateTimeSet(DateTimeStruct* target, const DateTimeStruct* source) {
    // Both pointers are tested before the comparison of the two, so two nulls are an error and not
    // a successful self-assignment.
    if (target == nullptr || source == nullptr) return cInvalidArgumentValueTypesApi;
    if (target != source) target->setValue(source->getValue());
    return cGoodValueTypesApi;
}

unsigned int QxDateTimeClear(DateTimeStruct* time) {
    if (time == nullptr) return cInvalidArgumentValueTypesApi;
    time->clear();
    return cGoodValueTypesApi;
}

// The answer goes through isNull because the return value carries the status; *isNull keeps its
// old value when the call fails.
unsigned int QxDateTimeIsNull(const DateTimeStruct* time, bool* isNull) {
    if (time == nullptr || isNull == nullptr) return cInternalValueTypesApi;
    *isNull = time->isNull();
    return cGoodValueTypesApi;
}

int QxDateTimeCompare(const DateTimeStruct* first, const DateTimeStruct* second) {
    // A null on either side gives -1, so (null, x) and (x, null) both claim "first is smaller".
    // Code that sorts with this function must screen out nulls first, as no consistent order
    // exists otherwise.
    if (first == nullptr || second == nullptr) return -1;
    if (first == second) return 0;
    // Both values are read under one lock, so a writer that takes the same lock cannot slip in
    // between the two reads.
    NaltoUtil::SyncLock guard(s_structAccessSync);
    const unsigned long long a = first->getValue();
    const unsigned long long b = second->getValue();
    // The two are compared and not subtracted, because a 64-bit unsigned difference wraps and does
    // not fit an int. With a = 5 and b = 9 the first test gives -1; with a = 9 and b = 5 the
    // second gives 1; equal values fall through to 0.
    return a < b ? -1 : (a > b ? 1 : 0);
}

void QxDateTimeNow(DateTimeStruct* time) {
    if (time != nullptr) *time = DateTimeStruct::utcNow();
}

// Both names give the same UTC value. Local time comes in only when a calendar field without the
// GMT suffix is read.
void QxDateTimeUtcNow(DateTimeStruct* time) { QxDateTimeNow(time); }

// The amount is unsigned, so moving a time back is done with QxDateTimeSubtractMilliseconds and
// not with a negative number.
void QxDateTimeAddMilliseconds(DateTimeStruct* time, uint64_t milliseconds) {
    if (time != nullptr) time->addMillis(milliseconds);
}

void QxDateTimeSubtractMilliseconds(DateTimeStruct* time, uint64_t milliseconds) {
    if (time != nullptr) time->substractMillis(milliseconds);
}

// From 1000 ms to 3500 ms gives 2500, and the same two the other way round give 0. As 0 also
// stands for equal times and for a null argument, a caller who needs the order should ask
// QxDateTimeCompare.
uint64_t QxDateTimeDurationMilliseconds(const DateTimeStruct* from, const DateTimeStruct* to) {
    if (from == nullptr || to == nullptr) return 0;
    return DateTimeStruct::getDurationMilliseconds(*from, *to);
}

// An empty result may mean a null pointer or the null time. Either way it is a real allocation
// that the caller has to free; only a null result means that there was no memory.
char* QxDateToString(const DateTimeStruct* time) { return handOutValueTypesApi(time == nullptr ? std::string() : time->toString()); }

// A null text is turned into "" before the call, because fromString takes the text as a string and
// a null must not reach it.
unsigned int QxDateFromString(DateTimeStruct* time, const char* text) {
    if (time == nullptr) return cInvalidArgumentValueTypesApi;
    return codeValueTypesApi(time->fromString(text == nullptr ? "" : text));
}

// Each use below defines one exported function, so the names must match the header's declarations
// exactly. The 0 for a null record looks the same as a real 0, such as the minute of a full hour,
// so callers must test the pointer themselves if that matters.
#define QX_DATETIME_FIELD(Function, method) \
    int Function(const DateTimeStruct* time) { return time == nullptr ? 0 : time->method(); }
QX_DATETIME_FIELD(QxDateTimeMilliSecond, milliSecond)
QX_DATETIME_FIELD(QxDateTimeSecond, second)
QX_DATETIME_FIELD(QxDateTimeMinute, minute)
QX_DATETIME_FIELD(QxDateTimeHour, hour)
QX_DATETIME_FIELD(QxDateTimeDay, day)
QX_DATETIME_FIELD(QxDateTimeMonth, month)
QX_DATETIME_FIELD(QxDateTimeYear, year)
QX_DATETIME_FIELD(QxDateTimeMilliSecondGMT, milliSecondGMT)
QX_DATETIME_FIELD(QxDateTimeSecondGMT, secondGMT)
QX_DATETIME_FIELD(QxDateTimeMinuteGMT, minuteGMT)
QX_DATETIME_FIELD(QxDateTimeHourGMT, hourGMT)
QX_DATETIME_FIELD(QxDateTimeDayGMT, dayGMT)
QX_DATETIME_FIELD(QxDateTimeMonthGMT, monthGMT)
QX_DATETIME_FIELD(QxDateTimeYearGMT, yearGMT)
#undef QX_DATETIME_FIELD

// ---- Guid -----------------------------------------------------------------

unsigned int QxGuidSet(GuidStruct* target, const GuidStruct* source) {
    if (target == nullptr || source == nullptr) return cInvalidArgumentValueTypesApi;
    // Setting a record to itself is answered here, so set never runs with its own target as the
    // source and cannot release content that it is about to read.
    if (target == source) return cGoodValueTypesApi;
    return codeValueTypesApi(target->set(*source));
}

unsigned int QxGuidClear(GuidStruct* guid) {
    if (guid == nullptr) return cInvalidArgumentValueTypesApi;
    guid->clear();
    return cGoodValueTypesApi;
}

int QxGuidCompare(const GuidStruct* first, const GuidStruct* second) {
    if (first == nullptr || second == nullptr) return -1;
    if (first == second) return 0;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    // The receiver is second, so the sign is the reverse of what QxNodeIdCompare gives for the
    // same argument order. Turning this round would silently reverse the order for existing
    // callers.
    return second->compare(*first);
}

unsigned int QxGuidGenerate(GuidStruct* guid) {
    if (guid == nullptr) return cInvalidArgumentValueTypesApi;
    return codeValueTypesApi(guid->generateGuid());
}

// The text comes first and the record second, as in QxNodeIdParse; QxDateFromString and
// QxNumericRangeParse take them the other way round.
unsigned int QxGuidFromString(const char* text, GuidStruct* guid) {
    if (guid == nullptr) return cInvalidArgumentValueTypesApi;
    return codeValueTypesApi(GuidStruct::parse(text == nullptr ? "" : text, *guid));
}

char* QxGuidToString(const GuidStruct* guid) { return handOutValueTypesApi(guid == nullptr ? std::string() : guid->toString()); }

// ---- NodeId ---------------------------------------------------------------

unsigned int QxNodeIdSetNumeric(NodeIdStruct* nodeId, uint16_t namespaceIndex, uint32_t number) {
    if (nodeId == nullptr) return cInvalidArgumentValueTypesApi;
    return codeValueTypesApi(nodeId->setNumeric_API(namespaceIndex, number));
}

unsigned int QxNodeIdSetString(NodeIdStruct* nodeId, uint16_t namespaceIndex, const char* text) {
    // Unlike its sisters, a null node id is answered Good: callers rely on it.
    if (nodeId == nullptr) return cGoodValueTypesApi;
    // The text goes on as it came, null included, because a null has its own meaning here.
    // Replacing it with "" as the parse functions do would lose the difference between no text and
    // an empty text.
    return codeValueTypesApi(nodeId->setString_API(namespaceIndex, text));
}

unsigned int QxNodeIdSetGuid(NodeIdStruct* nodeId, uint16_t namespaceIndex, const GuidStruct* guid) {
    // The GUID must be there, while the string and opaque forms accept a null value and build an
    // identifier without content.
    if (nodeId == nullptr || guid == nullptr) return cInvalidArgumentValueTypesApi;
    return codeValueTypesApi(nodeId->setGuid_API(namespaceIndex, guid));
}

// Three inputs without bytes are told apart: a null byteString passes, a length of 0 with null
// data passes, and a length of 4 with null data is refused before the core would read four bytes
// from nowhere.
unsigned int QxNodeIdSetOpaque(NodeIdStruct* nodeId, uint16_t namespaceIndex, const ByteStringStruct* byteString) {
    if (nodeId == nullptr) return cInvalidArgumentValueTypesApi;
    // A C caller's record may claim bytes it does not have.
    if (byteString != nullptr && byteString->getLength() != 0 && byteString->getData() == nullptr)
        return cInvalidArgumentValueTypesApi;
    return codeValueTypesApi(nodeId->setOpaque_API(namespaceIndex, byteString));
}

unsigned int QxNodeIdSetNull(NodeIdStruct* nodeId) {
    if (nodeId == nullptr) return cInvalidArgumentValueTypesApi;
    nodeId->clear();
    return cGoodValueTypesApi;
}

// False for a null pointer means "not a null node id", so a false answer alone does not prove that
// there is a record to use.
bool QxNodeIdIsNull(const NodeIdStruct* nodeId) { return nodeId != nullptr && nodeId->isNull_API(); }

// Two null pointers are not equal here. Unlike QxNodeIdCompare this takes no lock, so the caller
// must keep both records still during the call.
bool QxNodeIdAreEqual(const NodeIdStruct* first, const NodeIdStruct* second) {
    if (first == nullptr || second == nullptr) return false;
    return *first == *second;
}

char* QxNodeIdToString(const NodeIdStruct* nodeId) {
    return handOutValueTypesApi(nodeId == nullptr ? std::string() : nodeId->toString());
}

unsigned int QxNodeIdParse(const char* text, NodeIdStruct* nodeId) {
    if (nodeId == nullptr) return cInvalidArgumentValueTypesApi;
    return codeValueTypesApi(NodeIdStruct::parse(text == nullptr ? "" : text, *nodeId));
}

unsigned int QxCreateNodeId(NodeIdStruct* nodeId, uint32_t identifierType, uint16_t namespaceIndex) {
    if (nodeId == nullptr) return cInvalidArgumentValueTypesApi;
    // instance() finds or makes the root under the type dependency map's lock and releases it.
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    // The root is made on demand, so a null at this point is reported as a lack of memory and not
    // as a wrong argument.
    if (root.isNull()) return cOutOfMemoryValueTypesApi;
    KwCmnPointer<QxServerNodeIdManager> manager = root->getNodeIdManager();
    if (manager.isNull()) {
        // A root no application initialised has no generator yet. It is made outside every
        // lock (its constructor looks the root up) and installed only if still none is there.
        manager = root->adoptNodeIdManager(new (std::nothrow) QxServerNodeIdManager());
        // The pointer that adoptNodeIdManager returns is the one used, not the object just made,
        // because another thread may have installed its own in the meantime. The test is repeated
        // because a failed allocation passes a null in.
        if (manager.isNull()) return cOutOfMemoryValueTypesApi;
    }
    // The cast does no range check: an identifierType outside the known four reaches
    // generateNodeId as it is, and the refusal comes from there.
    return codeValueTypesApi(manager->generateNodeId(*nodeId, static_cast<tagEnumIdentifierType>(identifierType), namespaceIndex));
}

// Differs from QxNodeIdSetNull in two ways: it holds the struct lock while clearing, and it
// accepts a null pointer as nothing to do, which suits cleanup code.
unsigned int QxNodeIdClear(NodeIdStruct* nodeId) {
    if (nodeId == nullptr) return cGoodValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    nodeId->clear();
    return cGoodValueTypesApi;
}

unsigned int QxNodeIdSet(NodeIdStruct* target, const NodeIdStruct* source) {
    if (target == nullptr || source == nullptr) return cInvalidArgumentValueTypesApi;
    if (target == source) return cGoodValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return codeValueTypesApi(target->set(*source));
}

int QxNodeIdCompare(const NodeIdStruct* first, const NodeIdStruct* second) {
    if (first == nullptr || second == nullptr) return -1;
    if (first == second) return 0;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    // The receiver is first, so the result is the order of first against second. Check the
    // receiver before copying this line for another type, as the types differ.
    return first->compare(second);
}

unsigned int QxNodeIdCopy(const NodeIdStruct* source, NodeIdStruct** copy) {
    // A failed set is not cleared here, so the caller's own clear is what gives back whatever the
    // record holds by then.
    return copyRecord(source, copy,
                      [](NodeIdStruct& target, const NodeIdStruct& from) { return codeValueTypesApi(target.set(from)); });
}

// ---- ExpandedNodeId -------------------------------------------------------

char* QxExpandedNodeIdToString(const ExpandedNodeIdStruct* expandedNodeId) {
    return handOutValueTypesApi(expandedNodeId == nullptr ? std::string() : expandedNodeId->toString());
}

unsigned int QxExpandedNodeIdClear(ExpandedNodeIdStruct* expandedNodeId) {
    if (expandedNodeId == nullptr) return cGoodValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    expandedNodeId->clear();
    return cGoodValueTypesApi;
}

unsigned int QxExpandedNodeIdSet(ExpandedNodeIdStruct* target, const ExpandedNodeIdStruct* source) {
    if (target == nullptr || source == nullptr) return cInvalidArgumentValueTypesApi;
    if (target == source) return cGoodValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    // The status is kept in a variable because the clear comes between the copy and the return.
    // Both steps run under one lock, so no other function that takes it can see a half-copied
    // target. The target's former value is lost on failure.
    const tagEnumStatusCode status = target->set(*source);
    if (QxStatusIsBad(status)) target->clear();
    return codeValueTypesApi(status);
}

unsigned int QxExpandedNodeIdSetNodeId(ExpandedNodeIdStruct* expandedNodeId, const NodeIdStruct* nodeId) {
    // The two arguments have different types and cannot sensibly be the same record, so the usual
    // test for equal pointers is absent.
    if (expandedNodeId == nullptr || nodeId == nullptr) return cInvalidArgumentValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return codeValueTypesApi(expandedNodeId->set(*nodeId));
}

int QxExpandedNodeIdCompare(const ExpandedNodeIdStruct* first, const ExpandedNodeIdStruct* second) {
    if (first == nullptr || second == nullptr) return -1;
    if (first == second) return 0;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return first->compare(second);
}

unsigned int QxExpandedNodeIdCopy(const ExpandedNodeIdStruct* source, ExpandedNodeIdStruct** copy) {
    // Clears after a failed copy as QxExpandedNodeIdSet does, so the record left in *copy is
    // empty; its block still belongs to the caller and has to be freed.
    return copyRecord(source, copy, [](ExpandedNodeIdStruct& target, const ExpandedNodeIdStruct& from) {
        const tagEnumStatusCode status = target.set(from);
        if (QxStatusIsBad(status)) target.clear();
        return codeValueTypesApi(status);
    });
}

// ---- ByteString -----------------------------------------------------------

unsigned int QxByteStringSet(ByteStringStruct* target, const ByteStringStruct* source) {
    if (target == nullptr || source == nullptr) return cInvalidArgumentValueTypesApi;
    if (target == source) return cGoodValueTypesApi;
    return codeValueTypesApi(target->set(*source));
}

unsigned int QxByteStringClear(ByteStringStruct* byteString) {
    if (byteString == nullptr) return cInvalidArgumentValueTypesApi;
    byteString->clear();
    return cGoodValueTypesApi;
}

unsigned int QxByteStringInit(ByteStringStruct* byteString, uint32_t length, const uint8_t* data) {
    if (byteString == nullptr) return cInvalidArgumentValueTypesApi;
    // The core copies before it frees: the bytes may be the record's own.
    return codeValueTypesApi(byteString->init(length, data));
}

unsigned int QxByteStringSetUtf8FromString(ByteStringStruct* byteString, const char* text) {
    // A null text is refused here and not read as "", so a caller who wants an empty byte string
    // must pass "" or use QxByteStringClear.
    if (byteString == nullptr || text == nullptr) return cInvalidArgumentValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return codeValueTypesApi(byteString->setUtf8FromString(text));
}

char* QxByteStringGetStringFromUtf8(const ByteStringStruct* byteString) {
    if (byteString == nullptr) return nullptr;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    char* text = nullptr;
    // Null covers a null record and every Bad status alike, so the reason for a failure is not
    // available. The result carries no length: bytes 'a', 0, 'b' read as the C text "a", and
    // QxByteStringGetLength is needed to see all three.
    if (QxStatusIsBad(byteString->getStringFromUtf8_API(text))) return nullptr;
    return text;
}

int QxByteStringCompare(const ByteStringStruct* first, const ByteStringStruct* second) {
    if (first == nullptr || second == nullptr) return -1;
    if (first == second) return 0;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    // As with GUIDs, second is the receiver, so the sign tells how second stands to first.
    return second->compare(*first);
}

char* QxByteStringToString(const ByteStringStruct* byteString) {
    return handOutValueTypesApi(byteString == nullptr ? std::string() : byteString->toString());
}

// No lock is held here or in QxByteStringGetData, so a length and a pointer fetched in two calls
// belong together only if the record does not change between them.
unsigned int QxByteStringGetLength(const ByteStringStruct* byteString, uint32_t* length) {
    if (byteString == nullptr || length == nullptr) return cInternalValueTypesApi;
    *length = byteString->getLength();
    return cGoodValueTypesApi;
}

// The const_cast only fits the C signature. The bytes remain the record's property: the caller
// must not free them and must drop the pointer once the record is set, initialised or cleared.
unsigned int QxByteStringGetData(const ByteStringStruct* byteString, uint8_t** data) {
    if (byteString == nullptr || data == nullptr) return cInternalValueTypesApi;
    *data = const_cast<uint8_t*>(byteString->getData());
    return cGoodValueTypesApi;
}

// ---- NumericRange ---------------------------------------------------------

unsigned int QxNumericRangeClear(NumericRangeStruct* range) {
    if (range == nullptr) return cInvalidArgumentValueTypesApi;
    range->clear();
    return cGoodValueTypesApi;
}

unsigned int QxNumericRangeSet(NumericRangeStruct* target, const NumericRangeStruct* source) {
    if (target == nullptr || source == nullptr) return cInvalidArgumentValueTypesApi;
    if (target == source) return cGoodValueTypesApi;
    return codeValueTypesApi(target->set(*source));
}

unsigned int QxNumericRangeCopy(const NumericRangeStruct* source, NumericRangeStruct** copy) {
    return copyRecord(source, copy,
                      [](NumericRangeStruct& target, const NumericRangeStruct& from) { return codeValueTypesApi(target.set(from)); });
}

int QxNumericRangeCompare(const NumericRangeStruct* first, const NumericRangeStruct* second) {
    if (first == nullptr || second == nullptr) return -1;
    if (first == second) return 0;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    // The receiver is second, which turns the sign round as in QxGuidCompare and
    // QxByteStringCompare.
    return second->compare(first);
}

uint32_t QxNumericRangeCapacity(const NumericRangeStruct* range) {
    if (range == nullptr) return 0;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    // The result is in bytes while QxNumericRangeReserve takes a count of dimensions: room for 3
    // dimensions shows here as 24.
    return range->capacity();
}

// There is no status to return, so a caller who must know whether the room was obtained has to
// compare QxNumericRangeCapacity before and after.
void QxNumericRangeReserve(NumericRangeStruct* range, uint32_t count) {
    if (range == nullptr) return;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    range->reserve(count);
}

unsigned int QxNumericRangeAddRange(NumericRangeStruct* range, uint32_t low, uint32_t high) {
    if (range == nullptr) return cInvalidArgumentValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return codeValueTypesApi(range->addRange(low, high));
}

unsigned int QxNumericRangeParse(NumericRangeStruct* range, const char* text) {
    if (range == nullptr || text == nullptr) return cInvalidArgumentValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    // The outcome of the parse stays in the record and is not passed on, so the Good below says
    // only that both pointers were valid and the parse has run.
    range->parse(text);
    return cGoodValueTypesApi;
}

char* QxNumericRangeToString(const NumericRangeStruct* range) {
    if (range == nullptr) return handOutValueTypesApi(std::string());
    // The text is built into a local string under the lock and handed out after the inner block
    // ends. The allocator therefore runs without the struct lock, and later changes to the record
    // cannot touch the result.
    std::string text;
    {
        NaltoUtil::SyncLock guard(s_structAccessSync);
        text = range->toString();
    }
    return handOutValueTypesApi(text);
}

// ---- QualifiedName --------------------------------------------------------

unsigned int QxQualifiedNameClear(QualifiedNameStruct* name) {
    if (name == nullptr) return cGoodValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    name->clear();
    return cGoodValueTypesApi;
}

unsigned int QxQualifiedNameSet(QualifiedNameStruct* target, const QualifiedNameStruct* source) {
    if (target == nullptr || source == nullptr) return cInvalidArgumentValueTypesApi;
    if (target == source) return cGoodValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return codeValueTypesApi(target->set(*source));
}

int QxQualifiedNameCompare(const QualifiedNameStruct* first, const QualifiedNameStruct* second) {
    if (first == nullptr || second == nullptr) return -1;
    if (first == second) return 0;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    // The result may be any int and not just -1, 0 or 1, because a byte comparison's value can
    // come through. Callers should test its sign and never compare it with 1 or -1.
    return first->compare(second);
}

unsigned int QxQualifiedNameCopy(const QualifiedNameStruct* source, QualifiedNameStruct** copy) {
    return copyRecord(source, copy, [](QualifiedNameStruct& target, const QualifiedNameStruct& from) {
        return codeValueTypesApi(target.set(from));
    });
}

// ---- LocalizedText --------------------------------------------------------

unsigned int QxLocalizedTextClear(LocalizedTextStruct* text) {
    // The state test stands before the null test, so even a null record, otherwise Good, answers
    // BadInvalidState while the statics are down.
    if (!textsUsable()) return cInvalidState;
    if (text == nullptr) return cGoodValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    text->clear();
    return cGoodValueTypesApi;
}

unsigned int QxLocalizedTextSet(LocalizedTextStruct* target, const LocalizedTextStruct* source) {
    if (!textsUsable()) return cInvalidState;
    if (target == nullptr || source == nullptr) return cInvalidArgumentValueTypesApi;
    // With the same record on both sides the text id and its reference stay as they are, and the
    // manager is not involved.
    if (target == source) return cGoodValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return codeValueTypesApi(target->set(*source, false));
}

unsigned int QxLocalizedTextCopy(const LocalizedTextStruct* source, LocalizedTextStruct** copy) {
    // Tested outside copyRecord, so *copy is not written on BadInvalidState. After a successful
    // copy the new record shares the source's text id and must go through QxLocalizedTextClear
    // before its block is freed, or its reference stays counted.
    if (!textsUsable()) return cInvalidState;
    return copyRecord(source, copy, [](LocalizedTextStruct& target, const LocalizedTextStruct& from) {
        return codeValueTypesApi(target.set(from, false));
    });
}

int QxLocalizedTextCompare(const LocalizedTextStruct* first, const LocalizedTextStruct* second) {
    // Here -1 has a third meaning besides "smaller" and "null argument": the statics are down.
    // Only 0 can be relied on without checking those cases first.
    if (!textsUsable() || first == nullptr || second == nullptr) return -1;
    if (first == second) return 0;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return first->compare(second);
}

unsigned int QxLocalizedTextAddReference(const uint64_t* textId) {
    if (!textsUsable()) return cInvalidState;
    // Id 0 stands for a record without a text, which has nothing to count. Answering Good lets
    // callers pass a record's id on without testing it.
    if (textId == nullptr || *textId == 0) return cGoodValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    QxLocalizedTextManager* manager = QxLocalizedTextManager::instance();
    return manager == nullptr ? cInternalValueTypesApi : codeValueTypesApi(manager->addReference(*textId));
}

// Each call undoes one QxLocalizedTextAddReference. The reference that a record holds is dropped
// by QxLocalizedTextClear, so releasing it here as well would take the count below what the
// records still need.
unsigned int QxLocalizedTextReleaseReference(const uint64_t* textId) {
    if (!textsUsable()) return cInvalidState;
    if (textId == nullptr || *textId == 0) return cGoodValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    QxLocalizedTextManager* manager = QxLocalizedTextManager::instance();
    return manager == nullptr ? cInternalValueTypesApi : codeValueTypesApi(manager->releaseReference(*textId));
}

unsigned int QxLocalizedTextGetTranslation(const LocalizedTextStruct* text, uint32_t localeCount,
                                           const char* const* locales, char** translation, char** locale) {
    if (!textsUsable()) return cInvalidState;
    if (text == nullptr) return cInternalValueTypesApi;
    // A null locales is accepted with a count of 0, which is how a caller states no preference;
    // with a count of 2 it would make the core read two entries from a null array.
    if ((locales == nullptr && localeCount != 0) || translation == nullptr || locale == nullptr)
        return cInvalidArgumentValueTypesApi;
    // The choice is made into local strings under the lock, and the caller's copies are allocated
    // after it is released. Of the Bad statuses only the one for lack of memory keeps its meaning;
    // the others are answered as BadInternalError.
    std::string chosenText;
    std::string chosenLocale;
    tagEnumStatusCode status;
    {
        NaltoUtil::SyncLock guard(s_structAccessSync);
        status = text->getTranslation_API(localeCount, locales, chosenText, chosenLocale);
    }
    // An id the manager does not hold is the caller's broken record, not a missing entry.
    if (QxStatusIsBad(status)) return codeValueTypesApi(status) == OpcUa_BadOutOfMemory ? cOutOfMemoryValueTypesApi : cInternalValueTypesApi;
    // Both texts are allocated before either out pointer is written, so the caller gets the pair
    // or nothing.
    char* newText = handOutValueTypesApi(chosenText);
    char* newLocale = handOutValueTypesApi(chosenLocale);
    // One allocation may have succeeded while the other failed. That text has not been handed out
    // yet, so it must be given back here or it would leak.
    if (newText == nullptr || newLocale == nullptr) {
        QxFreeMemory(newText);
        QxFreeMemory(newLocale);
        return cOutOfMemoryValueTypesApi;
    }
    *translation = newText;
    *locale = newLocale;
    // The core's status is returned and not a fixed Good, so a code that is neither Good nor Bad
    // still reaches the caller together with the two texts.
    return codeValueTypesApi(status);
}

unsigned int QxLocalizedTextDefineTranslation(LocalizedTextStruct* text, const char* translation, const char* locale) {
    if (!textsUsable()) return cInvalidState;
    if (text == nullptr) return cInternalValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    // Null strings become "" here, so a null locale addresses the entry with the empty locale, and
    // QxLocalizedTextRemoveTranslation reaches the same entry with a null.
    return codeValueTypesApi(text->defineTranslation_API(translation == nullptr ? "" : translation, locale == nullptr ? "" : locale,
                                            0));
}

unsigned int QxLocalizedTextRemoveTranslation(LocalizedTextStruct* text, const char* locale) {
    if (!textsUsable()) return cInvalidState;
    if (text == nullptr) return cInternalValueTypesApi;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return codeValueTypesApi(text->removeTranslation_API(locale == nullptr ? "" : locale));
}

namespace {

// Frees the first count texts and then the array itself. The count must cover just the filled
// slots; a null array is accepted, which lets QxLocalizedTextGetAllTranslations call this after
// either of its two allocations failed.
void freeTextsValueTypesApi(char** texts, size_t count) {
    if (texts == nullptr) return;
    for (size_t i = 0; i < count; ++i) QxFreeMemory(texts[i]);
    QxFreeMemory(texts);
}

// A new array of new texts; null when any allocation fails (nothing left behind).
char** handOutTexts(const std::vector<std::string>& texts) {
    // The one caller leaves early for an empty list, so the size is above 0 here and a null result
    // can be taken as a lack of memory.
    char** array = static_cast<char**>(QxAllocateMemoryInitialized(texts.size() * sizeof(char*)));
    if (array == nullptr) return nullptr;
    for (size_t i = 0; i < texts.size(); ++i) {
        array[i] = handOutValueTypesApi(texts[i]);
        if (array[i] == nullptr) {
            // Slot i is the one that failed, so i is also the number of texts made so far: with
            // three texts and a failure at i = 1, array[0] is freed and then the array.
            freeTextsValueTypesApi(array, i);
            return nullptr;
        }
    }
    return array;
}

}  // namespace

unsigned int QxLocalizedTextGetAllTranslations(const LocalizedTextStruct* text, char*** translations,
                                               uint64_t* translationCount, char*** locales, uint64_t* localeCount) {
    // The out values are reset before the first test, each behind its own null check, so every
    // early return below leaves zero counts and null arrays and a caller can run its cleanup
    // without looking at the status.
    if (translationCount != nullptr) *translationCount = 0;
    if (localeCount != nullptr) *localeCount = 0;
    if (translations != nullptr) *translations = nullptr;
    if (locales != nullptr) *locales = nullptr;
    if (!textsUsable()) return cInvalidState;
    if (text == nullptr) return cInternalValueTypesApi;
    if (translations == nullptr || translationCount == nullptr || locales == nullptr || localeCount == nullptr)
        return cInvalidArgumentValueTypesApi;
    std::vector<std::string> localeList;
    std::vector<std::string> textList;
    tagEnumStatusCode status;
    {
        NaltoUtil::SyncLock guard(s_structAccessSync);
        status = text->getAllTranslations_API(localeList, textList);
    }
    // The two lists are parallel: entry i of one belongs to entry i of the other. Lists of
    // different length would pair texts with wrong locales, so they are answered as an internal
    // error.
    if (QxStatusIsBad(status) || localeList.size() != textList.size()) return cInternalValueTypesApi;
    // An empty set is a success without arrays; the counts and pointers keep the values set at the
    // top.
    if (textList.empty()) return cGoodValueTypesApi;
    char** newTexts = handOutTexts(textList);
    // The locales are tried only if the texts succeeded, so newLocales is null after either
    // failure and the single test below covers both. In the first case newTexts is null as well
    // and the freeing call does nothing.
    char** newLocales = newTexts == nullptr ? nullptr : handOutTexts(localeList);
    if (newLocales == nullptr) {
        freeTextsValueTypesApi(newTexts, textList.size());
        return cOutOfMemoryValueTypesApi;
    }
    *translations = newTexts;
    *translationCount = textList.size();
    *locales = newLocales;
    *localeCount = localeList.size();
    return cGoodValueTypesApi;
}
