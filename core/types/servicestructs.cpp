/*
 * Gives the browse, method call, event, history, query, read and write records their deep copies,
 * their conversions to and from the stack's structures and their order. The pattern is that set()
 * takes values in, get() writes them to a stack record and compare() lets the first differing
 * member decide. Arrays are a count and a pointer handled through RecordList, which is given a
 * function for the single item where one is needed. Failure rules differ between records: some
 * clear themselves, others keep the members copied so far. A stack record passed to get() must be
 * initialised, since it is cleared first.
 */
#include "servicestructs.h"

#include <string.h>

#include "core/server/qxserverbasenode.h"
#include "recordlist.h"
#include "structcompare.h"
#include "structhelpers.h"
#include "uahelper.h"

namespace {

tagEnumStatusCode GoodServiceStructs() { return QxStatus(OpcUa_Good); }

// Times are ranked by the one value getValue() returns, so the history and view records can chain
// them with their number members.
int CompareDateServiceStructs(const DateTimeStruct& a, const DateTimeStruct& b) { return StructCompare::Value(a.getValue(), b.getValue()); }

// Values are copied with the merge flag off, so copied localized texts share their text ids.
tagEnumStatusCode CopyValueServiceStructs(ValueStruct& target, const ValueStruct& source) { return target.set(source, false); }
// RecordList passes an item function just the target and the source. This wrapper fixes the
// remaining argument of the value's set() at 0.
tagEnumStatusCode ValueFromStackServiceStructs(ValueStruct& target, const OpcUa_Variant& source) { return target.set(source, 0); }

// This function and the two after it give the copy, the reading from the stack and the writing to
// the stack separate names, so that each can be passed to RecordList as an item function.
tagEnumStatusCode CopyDiagnosticsServiceStructs(DiagnosticInfoStruct& target, const DiagnosticInfoStruct& source) {
    return target.set(source);
}
tagEnumStatusCode DiagnosticsFromStackServiceStructs(DiagnosticInfoStruct& target, const OpcUa_DiagnosticInfo& source) {
    return target.set(source);
}
tagEnumStatusCode DiagnosticsToStackServiceStructs(const DiagnosticInfoStruct& source, OpcUa_DiagnosticInfo& target) {
    return source.get(target);
}

// The template parameter occurs in no argument and cannot be deduced, so callers name it, as in
// ValuesToStack<void>(...). The shared body gives the records with value lists the same
// conversion.
template <typename F>
tagEnumStatusCode ValuesToStack(OpcUa_Int32& stackCount, OpcUa_Variant*& stack, unsigned int count,
                                const ValueStruct* values, const PreferredLocales& locales) {
    // The lambda carries the locales to each value, because the item function is called with the
    // value and its stack record only.
    return RecordList::ToStack(stackCount, stack, count, values, OpcUa_Variant_Initialize,
                               [&](const ValueStruct& v, OpcUa_Variant& s) { return v.get(s, locales); });
}

// Adds one value to the end of a list. The argument is copied before the list is touched, so a
// failing copy leaves the list unchanged, and a reference into the old array is no longer used
// once the list grows.
template <typename T>
tagEnumStatusCode AppendValue(unsigned int& count, ValueStruct*& values, const T& value) {
    ValueStruct copy;  // the argument may be one of the list's own values
    const tagEnumStatusCode status = copy.set(value, false);
    if (QxStatusIsBad(status)) return status;
    return RecordList::Append(count, values, [&](ValueStruct& v) { return v.set(copy, false); });
}

}  // namespace

// Defines getOpcUaExtensionObject() for class T. S is pasted into the stack's names, so
// WRAP(BrowsePathStruct, BrowsePath) uses OpcUa_BrowsePath for the cast and
// OpcUa_BrowsePath_EncodeableType for the type. EncodingId is looked up inside T. Both names come
// from S, which keeps cast and type in step.
#define WRAP(T, S)                                                                                 \
    tagEnumStatusCode T::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {            \
        return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_##S##_EncodeableType,            \
                                        [&](void* record) { return get(*static_cast<OpcUa_##S*>(record)); }); \
    }
// The same for records whose get() also takes the preferred locales. Such a record holds localized
// texts or values somewhere below it, and the lambda passes the caller's locales on.
#define WRAP_LOCALES(T, S)                                                                         \
    tagEnumStatusCode T::getOpcUaExtensionObject(OpcUa_ExtensionObject& target,                    \
                                                 const PreferredLocales& locales) const {           \
        return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_##S##_EncodeableType, [&](void* record) { \
            return get(*static_cast<OpcUa_##S*>(record), locales);                                 \
        });                                                                                        \
    }

// ---- AccessPatternStruct ----------------------------------------------------

void AccessPatternStruct::clear() {
    m_accessField.clear();
    m_key = 0;
    // The name is a string this record owns, so it is released and not merely overwritten.
    StructHelpers::ReleaseString(m_name);
}

tagEnumStatusCode AccessPatternStruct::set(const AccessPatternStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    // A record that lost its access bytes is no copy: the failure must reach the caller.
    const tagEnumStatusCode result = m_accessField.set(other.m_accessField);
    // The key is taken over even when the access bytes failed, but the name is not. After a bad
    // status the record is therefore only partly filled.
    m_key = other.m_key;
    if (QxStatusIsBad(result)) return result;
    return StructHelpers::CopyString(m_name, other.m_name);
}

tagEnumStatusCode AccessPatternStruct::setAccessField(unsigned int length, const unsigned char* bytes) {
    return m_accessField.init(length, bytes);
}
tagEnumStatusCode AccessPatternStruct::getAccessField(unsigned int& length, unsigned char*& bytes) const {
    return m_accessField.get(length, bytes);
}
tagEnumStatusCode AccessPatternStruct::setName(const char* name) { return StructHelpers::CopyString(m_name, name); }

// The access bytes rank first, then the key, then the name. As elsewhere in this unit, a null
// pointer answers 1, which places an existing record above a missing one.
int AccessPatternStruct::compare(const AccessPatternStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_accessField.compare(&other->m_accessField);
    if (result == 0) result = StructCompare::Value(m_key, other->m_key);
    return result != 0 ? result : StructCompare::Text(m_name, other->m_name);
}

// ---- BrowseDescriptionStruct ------------------------------------------------

void BrowseDescriptionStruct::clear() {
    m_nodeId.clear();
    m_browseDirection = 0;
    m_referenceTypeId.clear();
    m_includeSubtypes = 0;
    m_nodeClassMask = m_resultMask = 0;
}

tagEnumStatusCode BrowseDescriptionStruct::set(const BrowseDescriptionStruct& other) {
    // Needed because clear() would empty the source too when a record is copied onto itself.
    if (&other == this) return GoodServiceStructs();
    clear();
    // A node id that cannot be copied for want of memory is reported, not passed off as the null node id.
    tagEnumStatusCode status = m_nodeId.set(other.m_nodeId);
    if (!QxStatusIsBad(status)) status = m_referenceTypeId.set(other.m_referenceTypeId);
    // The first id may be in place when the second fails, so both are cleared. The plain members
    // are written only after this point, which leaves a failed record completely empty.
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    m_browseDirection = other.m_browseDirection;
    m_includeSubtypes = other.m_includeSubtypes;
    m_nodeClassMask = other.m_nodeClassMask;
    m_resultMask = other.m_resultMask;
    return GoodServiceStructs();
}

tagEnumStatusCode BrowseDescriptionStruct::set(const OpcUa_BrowseDescription& source) {
    clear();
    // Out of memory for a node id: reported, not browsed as the null node id.
    tagEnumStatusCode status = m_nodeId.set(source.NodeId);
    if (!QxStatusIsBad(status)) status = m_referenceTypeId.set(source.ReferenceTypeId);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    m_browseDirection = source.BrowseDirection;
    // Turns whatever non-zero value the stack holds into 1. Otherwise a flag of 2 would compare as
    // different from a flag of 1 though both mean true.
    m_includeSubtypes = source.IncludeSubtypes != 0;
    m_nodeClassMask = source.NodeClassMask;
    m_resultMask = source.ResultMask;
    return GoodServiceStructs();
}

tagEnumStatusCode BrowseDescriptionStruct::get(OpcUa_BrowseDescription& target) const {
    OpcUa_BrowseDescription_Clear(&target);
    m_nodeId.get(target.NodeId);
    // The direction is kept as a plain number and taken from the stack as it comes, with no range
    // check. The cast only gives it back its enumeration type.
    target.BrowseDirection = static_cast<OpcUa_BrowseDirection>(m_browseDirection);
    m_referenceTypeId.get(target.ReferenceTypeId);
    target.IncludeSubtypes = m_includeSubtypes;
    target.NodeClassMask = m_nodeClassMask;
    target.ResultMask = m_resultMask;
    return GoodServiceStructs();
}
WRAP(BrowseDescriptionStruct, BrowseDescription)

int BrowseDescriptionStruct::compare(const BrowseDescriptionStruct* other) const {
    if (other == nullptr) return 1;
    // Node id, direction, reference type, subtypes flag, class mask and result mask, in that
    // order. The sequence fixes how sorted browse requests lie, so moving a line changes the order
    // of existing lists.
    int result = m_nodeId.compare(&other->m_nodeId);
    if (result == 0) result = StructCompare::Value(m_browseDirection, other->m_browseDirection);
    if (result == 0) result = m_referenceTypeId.compare(&other->m_referenceTypeId);
    if (result == 0) result = StructCompare::Value(m_includeSubtypes, other->m_includeSubtypes);
    if (result == 0) result = StructCompare::Value(m_nodeClassMask, other->m_nodeClassMask);
    return result != 0 ? result : StructCompare::Value(m_resultMask, other->m_resultMask);
}

// ---- BrowsePathTargetStruct -------------------------------------------------

void BrowsePathTargetStruct::clear() {
    m_targetId.clear();
    m_remainingPathIndex = 0;
}

// Not cleared first: a failing TargetId keeps the old RemainingPathIndex.
tagEnumStatusCode BrowsePathTargetStruct::set(const BrowsePathTargetStruct& other) {
    if (&other == this) return GoodServiceStructs();
    const tagEnumStatusCode status = m_targetId.set(other.m_targetId);
    if (QxStatusIsBad(status)) return status;
    m_remainingPathIndex = other.m_remainingPathIndex;
    return status;
}

tagEnumStatusCode BrowsePathTargetStruct::set(const OpcUa_BrowsePathTarget& source) {
    clear();
    m_targetId.set(source.TargetId);
    // Copied unchanged. In OPC UA the highest UInt32 value stands here when the whole path was
    // followed, so the number must not be used as an index unchecked.
    m_remainingPathIndex = source.RemainingPathIndex;
    return GoodServiceStructs();
}

tagEnumStatusCode BrowsePathTargetStruct::get(OpcUa_BrowsePathTarget& target) const {
    OpcUa_BrowsePathTarget_Clear(&target);
    m_targetId.get(target.TargetId);
    target.RemainingPathIndex = m_remainingPathIndex;
    return GoodServiceStructs();
}
WRAP(BrowsePathTargetStruct, BrowsePathTarget)

int BrowsePathTargetStruct::compare(const BrowsePathTargetStruct* other) const {
    if (other == nullptr) return 1;
    const int result = m_targetId.compare(&other->m_targetId);
    // The index decides only between records with the same target id.
    return result != 0 ? result : StructCompare::Value(m_remainingPathIndex, other->m_remainingPathIndex);
}

// ---- BrowsePathResultStruct -------------------------------------------------

void BrowsePathResultStruct::clear() {
    m_statusCode = 0;
    RecordList::Release(m_noOfTargets, m_targets);
}

tagEnumStatusCode BrowsePathResultStruct::set(const BrowsePathResultStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    m_statusCode = other.m_statusCode;
    const tagEnumStatusCode status = RecordList::CopyAll(m_noOfTargets, m_targets, other.m_noOfTargets, other.m_targets);
    // Clears the status code along with the targets. A result that kept a good code with a
    // shortened list would look like a complete answer.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode BrowsePathResultStruct::set(const OpcUa_BrowsePathResult& source) {
    clear();
    m_statusCode = source.StatusCode;
    return RecordList::FromStack(m_noOfTargets, m_targets, source.NoOfTargets, source.Targets, true,
                                 [](BrowsePathTargetStruct& t, const OpcUa_BrowsePathTarget& s) { return t.set(s); });
}

tagEnumStatusCode BrowsePathResultStruct::get(OpcUa_BrowsePathResult& target) const {
    OpcUa_BrowsePathResult_Clear(&target);
    target.StatusCode = m_statusCode;
    // The initialiser makes the new stack records valid and empty before the lambda runs. This
    // matters because the target's get() starts by clearing the record it is given.
    const tagEnumStatusCode status =
        RecordList::ToStack(target.NoOfTargets, target.Targets, m_noOfTargets, m_targets, OpcUa_BrowsePathTarget_Initialize,
                            [](const BrowsePathTargetStruct& t, OpcUa_BrowsePathTarget& s) { return t.get(s); });
    // Releases the targets converted before the failure and resets the status code, so the caller
    // has no half-filled result to clean up.
    if (QxStatusIsBad(status)) OpcUa_BrowsePathResult_Clear(&target);
    return status;
}
WRAP(BrowsePathResultStruct, BrowsePathResult)

tagEnumStatusCode BrowsePathResultStruct::addTarget(const BrowsePathTargetStruct& target) {
    // The argument may be an item of m_targets itself. Appending can move that array, so the item
    // is filled from this copy and not from the caller's reference.
    BrowsePathTargetStruct copy;
    const tagEnumStatusCode status = copy.set(target);
    if (QxStatusIsBad(status)) return status;
    return RecordList::Append(m_noOfTargets, m_targets, [&](BrowsePathTargetStruct& t) { return t.set(copy); });
}

int BrowsePathResultStruct::compare(const BrowsePathResultStruct* other) const {
    if (other == nullptr) return 1;
    // The result's status code ranks before its targets. Two results with different codes are
    // therefore told apart without walking their lists.
    const int result = StructCompare::Value(m_statusCode, other->m_statusCode);
    return result != 0 ? result : RecordList::Compare(m_noOfTargets, m_targets, other->m_noOfTargets, other->m_targets);
}

// ---- BrowsePathStruct -------------------------------------------------------

void BrowsePathStruct::clear() {
    m_startingNode.clear();
    m_relativePath.clear();
}

// Good in every case; a member that fails to copy leaves the record cleared.
tagEnumStatusCode BrowsePathStruct::set(const BrowsePathStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    tagEnumStatusCode status = m_startingNode.set(other.m_startingNode);
    // The relative path is tried only when the starting node was copied, so the status that is
    // checked next is that of the first failure.
    if (!QxStatusIsBad(status)) status = m_relativePath.set(other.m_relativePath);
    // The emptied path is the failure's result, not a copy: its status goes back.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode BrowsePathStruct::set(const OpcUa_BrowsePath& source) {
    clear();
    // A path cut short for want of memory would be followed to the wrong node: reported instead.
    tagEnumStatusCode status = m_startingNode.set(source.StartingNode);
    if (!QxStatusIsBad(status)) status = m_relativePath.set(source.RelativePath);
    // Covers both members: a starting node that was read correctly is dropped again when its path
    // could not be read in full.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode BrowsePathStruct::get(OpcUa_BrowsePath& target) const {
    OpcUa_BrowsePath_Clear(&target);
    m_startingNode.get(target.StartingNode);
    m_relativePath.get(target.RelativePath);
    return GoodServiceStructs();
}
WRAP(BrowsePathStruct, BrowsePath)

int BrowsePathStruct::compare(const BrowsePathStruct* other) const {
    if (other == nullptr) return 1;
    // Paths that begin at the same node are ranked by their relative path, which in turn compares
    // the number of elements before the elements.
    const int result = m_startingNode.compare(&other->m_startingNode);
    return result != 0 ? result : m_relativePath.compare(&other->m_relativePath);
}

// ---- ReferenceDescriptionStruct ---------------------------------------------

void ReferenceDescriptionStruct::clear() {
    m_referenceTypeId.clear();
    m_isForward = 0;
    m_nodeId.clear();
    m_browseName.clear();
    m_displayName.clear();
    m_nodeClass = 0;
    m_typeDefinition.clear();
}

// The first failing member is answered; the members copied before it stay.
tagEnumStatusCode ReferenceDescriptionStruct::set(const ReferenceDescriptionStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    tagEnumStatusCode status = m_referenceTypeId.set(other.m_referenceTypeId);
    if (QxStatusIsBad(status)) return status;
    m_isForward = other.m_isForward;
    // Assigns and tests in one expression, and so do the lines below. The parentheses around the
    // assignment are part of the call, so the tested value is the status just stored.
    if (QxStatusIsBad(status = m_nodeId.set(other.m_nodeId))) return status;
    if (QxStatusIsBad(status = m_browseName.set(other.m_browseName))) return status;
    if (QxStatusIsBad(status = m_displayName.set(other.m_displayName, false))) return status;
    m_nodeClass = other.m_nodeClass;
    return m_typeDefinition.set(other.m_typeDefinition);
}

tagEnumStatusCode ReferenceDescriptionStruct::set(const OpcUa_ReferenceDescription& source, unsigned int number) {
    clear();
    m_referenceTypeId.set(source.ReferenceTypeId);
    m_isForward = source.IsForward != 0;
    m_nodeId.set(source.NodeId);
    m_browseName.set(source.BrowseName);
    // number concerns the display name alone; the other members are converted without it.
    m_displayName.set(source.DisplayName, number);
    m_nodeClass = static_cast<unsigned int>(source.NodeClass);
    m_typeDefinition.set(source.TypeDefinition);
    return GoodServiceStructs();
}

tagEnumStatusCode ReferenceDescriptionStruct::get(OpcUa_ReferenceDescription& target,
                                                  const PreferredLocales& locales) const {
    OpcUa_ReferenceDescription_Clear(&target);
    m_referenceTypeId.get(target.ReferenceTypeId);
    target.IsForward = m_isForward;
    m_nodeId.get(target.NodeId);
    m_browseName.get(target.BrowseName);
    // Of the members written here, the display name is the one that depends on the client's
    // preferred locales.
    m_displayName.get(target.DisplayName, locales);
    target.NodeClass = static_cast<OpcUa_NodeClass>(m_nodeClass);
    m_typeDefinition.get(target.TypeDefinition);
    return GoodServiceStructs();
}
WRAP_LOCALES(ReferenceDescriptionStruct, ReferenceDescription)

int ReferenceDescriptionStruct::compare(const ReferenceDescriptionStruct* other) const {
    if (other == nullptr) return 1;
    // The reference type ranks first, so in a sorted list the references of one type lie together.
    // Direction, target node, names, node class and type definition then decide in that order.
    int result = m_referenceTypeId.compare(&other->m_referenceTypeId);
    if (result == 0) result = StructCompare::Value(m_isForward, other->m_isForward);
    if (result == 0) result = m_nodeId.compare(&other->m_nodeId);
    if (result == 0) result = m_browseName.compare(&other->m_browseName);
    if (result == 0) result = m_displayName.compare(&other->m_displayName);
    if (result == 0) result = StructCompare::Value(m_nodeClass, other->m_nodeClass);
    return result != 0 ? result : m_typeDefinition.compare(&other->m_typeDefinition);
}

// ---- BrowseResultStruct -----------------------------------------------------

void BrowseResultStruct::clear() {
    m_statusCode = 0;
    m_continuationPoint.clear();
    RecordList::Release(m_noOfReferences, m_references);
}

tagEnumStatusCode BrowseResultStruct::set(const BrowseResultStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    m_statusCode = other.m_statusCode;
    m_continuationPoint.set(other.m_continuationPoint);
    const tagEnumStatusCode status =
        RecordList::CopyAll(m_noOfReferences, m_references, other.m_noOfReferences, other.m_references);
    // Empties the status code and the continuation point as well. The copy is either whole or
    // blank, so a caller never continues browsing from a shortened list.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode BrowseResultStruct::set(const OpcUa_BrowseResult& source, unsigned int number) {
    clear();
    m_statusCode = source.StatusCode;
    m_continuationPoint.set(source.ContinuationPoint);
    // The lambda captures number for the references' display names, since the item function itself
    // receives just the record and its stack source.
    return RecordList::FromStack(
        m_noOfReferences, m_references, source.NoOfReferences, source.References, true,
        [&](ReferenceDescriptionStruct& r, const OpcUa_ReferenceDescription& s) { return r.set(s, number); });
}

tagEnumStatusCode BrowseResultStruct::get(OpcUa_BrowseResult& target, const PreferredLocales& locales) const {
    OpcUa_BrowseResult_Clear(&target);
    target.StatusCode = m_statusCode;
    m_continuationPoint.get(target.ContinuationPoint);
    const tagEnumStatusCode status = RecordList::ToStack(
        target.NoOfReferences, target.References, m_noOfReferences, m_references, OpcUa_ReferenceDescription_Initialize,
        [&](const ReferenceDescriptionStruct& r, OpcUa_ReferenceDescription& s) { return r.get(s, locales); });
    // The continuation point was already written into target. This call releases it together with
    // the references converted so far.
    if (QxStatusIsBad(status)) OpcUa_BrowseResult_Clear(&target);
    return status;
}
WRAP_LOCALES(BrowseResultStruct, BrowseResult)

tagEnumStatusCode BrowseResultStruct::addReference(const ReferenceDescriptionStruct& reference) {
    // Copied first for the case that the argument is one of this result's own references, which
    // growing the array may move. A failing copy leaves the list as it was.
    ReferenceDescriptionStruct copy;
    const tagEnumStatusCode status = copy.set(reference);
    if (QxStatusIsBad(status)) return status;
    return RecordList::Append(m_noOfReferences, m_references, [&](ReferenceDescriptionStruct& r) { return r.set(copy); });
}
tagEnumStatusCode BrowseResultStruct::setContinuationPoint(unsigned int length, const unsigned char* bytes) {
    return m_continuationPoint.init(length, bytes);
}
tagEnumStatusCode BrowseResultStruct::getContinuationPoint(unsigned int& length, unsigned char*& bytes) const {
    return m_continuationPoint.get(length, bytes);
}

int BrowseResultStruct::compare(const BrowseResultStruct* other) const {
    if (other == nullptr) return 1;
    int result = StructCompare::Value(m_statusCode, other->m_statusCode);
    if (result == 0) result = m_continuationPoint.compare(&other->m_continuationPoint);
    // The references are compared only when status code and continuation point are equal, so two
    // equal pages of different browse operations still differ by their continuation points.
    return result != 0 ? result
                       : RecordList::Compare(m_noOfReferences, m_references, other->m_noOfReferences, other->m_references);
}

// ---- CallMethodRequestStruct ------------------------------------------------

void CallMethodRequestStruct::clear() {
    m_objectId.clear();
    m_methodId.clear();
    RecordList::Release(m_noOfInputArguments, m_inputArguments);
}

tagEnumStatusCode CallMethodRequestStruct::set(const CallMethodRequestStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    tagEnumStatusCode status = m_objectId.set(other.m_objectId);
    if (!QxStatusIsBad(status)) status = m_methodId.set(other.m_methodId);
    // An id that fails returns at once and is not followed by a clear(), unlike a failing argument
    // list below, which empties the record. After a bad status the contents should not be used in
    // either case.
    if (QxStatusIsBad(status)) return status;
    status = RecordList::CopyAll(m_noOfInputArguments, m_inputArguments, other.m_noOfInputArguments,
                                 other.m_inputArguments, CopyValueServiceStructs);
    // A call with fewer arguments than the source would be another call, so both ids go as well
    // and nothing is left that could be sent.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode CallMethodRequestStruct::set(const OpcUa_CallMethodRequest& source) {
    clear();
    m_objectId.set(source.ObjectId);
    m_methodId.set(source.MethodId);
    return RecordList::FromStack(m_noOfInputArguments, m_inputArguments, source.NoOfInputArguments,
                                 source.InputArguments, true, ValueFromStackServiceStructs);
}

tagEnumStatusCode CallMethodRequestStruct::get(OpcUa_CallMethodRequest& target, const PreferredLocales& locales) const {
    OpcUa_CallMethodRequest_Clear(&target);
    m_objectId.get(target.ObjectId);
    m_methodId.get(target.MethodId);
    // The arguments are converted with the locales in hand, because a value may contain localized
    // texts.
    const tagEnumStatusCode status = ValuesToStack<void>(target.NoOfInputArguments, target.InputArguments,
                                                         m_noOfInputArguments, m_inputArguments, locales);
    if (QxStatusIsBad(status)) OpcUa_CallMethodRequest_Clear(&target);
    return status;
}
WRAP_LOCALES(CallMethodRequestStruct, CallMethodRequest)

tagEnumStatusCode CallMethodRequestStruct::addInputArgument(const ValueStruct& value) {
    // AppendValue works from its own copy, so one of the arguments already in this request can be
    // passed to repeat it.
    return AppendValue(m_noOfInputArguments, m_inputArguments, value);
}

int CallMethodRequestStruct::compare(const CallMethodRequestStruct* other) const {
    if (other == nullptr) return 1;
    // Object id, then method id, then the arguments. Calls of one object thus lie together when
    // requests are sorted.
    int result = m_objectId.compare(&other->m_objectId);
    if (result == 0) result = m_methodId.compare(&other->m_methodId);
    return result != 0 ? result
                       : RecordList::Compare(m_noOfInputArguments, m_inputArguments, other->m_noOfInputArguments,
                                             other->m_inputArguments);
}

// ---- CallMethodResultStruct -------------------------------------------------

void CallMethodResultStruct::clear() {
    // The codes are plain numbers and have release, copy and stack functions of their own. The
    // output values and diagnostic infos are records whose contents have to be released item by
    // item.
    RecordList::ReleaseCodes(m_noOfInputArgumentResults, m_inputArgumentResults);
    RecordList::Release(m_noOfOutputArguments, m_outputArguments);
    m_statusCode = 0;
    RecordList::Release(m_noOfInputArgumentDiagnosticInfos, m_inputArgumentDiagnosticInfos);
}

tagEnumStatusCode CallMethodResultStruct::set(const CallMethodResultStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    // The three lists are copied in turn, each one only if those before it succeeded. The status
    // of the first failure is kept and returned at the end.
    tagEnumStatusCode status = RecordList::CopyCodes(m_noOfInputArgumentResults, m_inputArgumentResults,
                                                     other.m_noOfInputArgumentResults, other.m_inputArgumentResults);
    if (!QxStatusIsBad(status))
        status = RecordList::CopyAll(m_noOfOutputArguments, m_outputArguments, other.m_noOfOutputArguments,
                                     other.m_outputArguments, CopyValueServiceStructs);
    // Written whatever the state of the lists. After a failure the clear() at the end resets it
    // again, so no code survives without its lists.
    m_statusCode = other.m_statusCode;
    if (!QxStatusIsBad(status))
        status = RecordList::CopyAll(m_noOfInputArgumentDiagnosticInfos, m_inputArgumentDiagnosticInfos,
                                     other.m_noOfInputArgumentDiagnosticInfos, other.m_inputArgumentDiagnosticInfos,
                                     CopyDiagnosticsServiceStructs);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode CallMethodResultStruct::set(const OpcUa_CallMethodResult& source) {
    clear();
    tagEnumStatusCode status = RecordList::CodesFromStack(m_noOfInputArgumentResults, m_inputArgumentResults,
                                                          source.NoOfInputArgumentResults, source.InputArgumentResults);
    if (!QxStatusIsBad(status))
        status = RecordList::FromStack(m_noOfOutputArguments, m_outputArguments, source.NoOfOutputArguments,
                                       source.OutputArguments, false, ValueFromStackServiceStructs);
    m_statusCode = source.StatusCode;
    if (!QxStatusIsBad(status))
        status = RecordList::FromStack(m_noOfInputArgumentDiagnosticInfos, m_inputArgumentDiagnosticInfos,
                                       source.NoOfInputArgumentDiagnosticInfos, source.InputArgumentDiagnosticInfos,
                                       false, DiagnosticsFromStackServiceStructs);
    // The result is taken whole or not at all: when the diagnostic infos fail, the codes and
    // output values read before them are released too.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode CallMethodResultStruct::get(OpcUa_CallMethodResult& target, const PreferredLocales& locales) const {
    OpcUa_CallMethodResult_Clear(&target);
    target.StatusCode = m_statusCode;
    // Follows the same chain as the copy: codes, output values, diagnostic infos. Once one step
    // has failed the rest is skipped, and target is cleared below.
    tagEnumStatusCode status = RecordList::CodesToStack(target.NoOfInputArgumentResults, target.InputArgumentResults,
                                                        m_noOfInputArgumentResults, m_inputArgumentResults);
    if (!QxStatusIsBad(status))
        status = ValuesToStack<void>(target.NoOfOutputArguments, target.OutputArguments, m_noOfOutputArguments,
                                     m_outputArguments, locales);
    if (!QxStatusIsBad(status))
        status = RecordList::ToStack(target.NoOfInputArgumentDiagnosticInfos, target.InputArgumentDiagnosticInfos,
                                     m_noOfInputArgumentDiagnosticInfos, m_inputArgumentDiagnosticInfos,
                                     OpcUa_DiagnosticInfo_Initialize, DiagnosticsToStackServiceStructs);
    if (QxStatusIsBad(status)) OpcUa_CallMethodResult_Clear(&target);
    return status;
}
WRAP_LOCALES(CallMethodResultStruct, CallMethodResult)

tagEnumStatusCode CallMethodResultStruct::addOutputArgument(const ValueStruct& value) {
    // An existing output value may be given, because AppendValue copies it before the list
    // changes.
    return AppendValue(m_noOfOutputArguments, m_outputArguments, value);
}

// Hands out a copy of the codes that belongs to the caller, who has to release it. The record's
// own array stays untouched, so later changes to the record do not reach the caller.
tagEnumStatusCode CallMethodResultStruct::getInputArgumentResults(unsigned int& count, unsigned int*& codes) const {
    codes = nullptr;
    // With no codes the caller gets a null pointer, a count of 0 and a good status, and there is
    // nothing to release.
    if (m_noOfInputArgumentResults == 0 || m_inputArgumentResults == nullptr) {
        count = 0;
        return GoodServiceStructs();
    }
    codes = static_cast<unsigned int*>(QxAllocateMemoryInitialized(m_noOfInputArgumentResults * sizeof(unsigned int)));
    // codes is null here but count has not been written, so the caller must look at the status
    // before using the count.
    if (codes == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // The size is the number of codes times the size of one: three codes of 4 bytes take 12 bytes,
    // as in the allocation above.
    memcpy(codes, m_inputArgumentResults, m_noOfInputArgumentResults * sizeof(unsigned int));
    count = m_noOfInputArgumentResults;
    return GoodServiceStructs();
}

int CallMethodResultStruct::compare(const CallMethodResultStruct* other) const {
    if (other == nullptr) return 1;
    // The codes are numbers and go through StructCompare::List, while the two record lists use
    // RecordList::Compare. The status code ranks between the output values and the diagnostic
    // infos.
    int result = StructCompare::List(m_noOfInputArgumentResults, m_inputArgumentResults,
                                     other->m_noOfInputArgumentResults, other->m_inputArgumentResults);
    if (result == 0)
        result = RecordList::Compare(m_noOfOutputArguments, m_outputArguments, other->m_noOfOutputArguments,
                                     other->m_outputArguments);
    if (result == 0) result = StructCompare::Value(m_statusCode, other->m_statusCode);
    if (result == 0)
        result = RecordList::Compare(m_noOfInputArgumentDiagnosticInfos, m_inputArgumentDiagnosticInfos,
                                     other->m_noOfInputArgumentDiagnosticInfos, other->m_inputArgumentDiagnosticInfos);
    return result;
}

// ---- EventFieldListStruct ---------------------------------------------------

void EventFieldListStruct::clear() { RecordList::Release(m_noOfEventFields, m_eventFields); }

tagEnumStatusCode EventFieldListStruct::set(const EventFieldListStruct& other) {
    if (&other == this) return GoodServiceStructs();
    // The event fields are the one member this record copies, so there is no separate clear().
    // Replacing the old fields is left to CopyAll, which is given the count and the pointer by
    // reference.
    return RecordList::CopyAll(m_noOfEventFields, m_eventFields, other.m_noOfEventFields, other.m_eventFields, CopyValueServiceStructs);
}

tagEnumStatusCode EventFieldListStruct::set(const OpcUa_EventFieldList& source) {
    return RecordList::FromStack(m_noOfEventFields, m_eventFields, source.NoOfEventFields, source.EventFields, true,
                                 ValueFromStackServiceStructs);
}

tagEnumStatusCode EventFieldListStruct::get(OpcUa_EventFieldList& target, const PreferredLocales& locales) const {
    // Clearing also resets the stack record's ClientHandle, and this method fills in the event
    // fields only. A caller that needs the handle has to write it after this call.
    OpcUa_EventFieldList_Clear(&target);
    const tagEnumStatusCode status =
        ValuesToStack<void>(target.NoOfEventFields, target.EventFields, m_noOfEventFields, m_eventFields, locales);
    // Drops the fields converted so far. The position of an event field tells which selected field
    // it is, so a shortened list must not be left behind.
    if (QxStatusIsBad(status)) OpcUa_EventFieldList_Clear(&target);
    return status;
}
WRAP_LOCALES(EventFieldListStruct, EventFieldList)

tagEnumStatusCode EventFieldListStruct::addEventField(const ValueStruct& value) {
    // The fields keep the order in which they are added. AppendValue allows the argument to be a
    // field of this same list.
    return AppendValue(m_noOfEventFields, m_eventFields, value);
}

int EventFieldListStruct::compare(const EventFieldListStruct* other) const {
    if (other == nullptr) return 1;
    return RecordList::Compare(m_noOfEventFields, m_eventFields, other->m_noOfEventFields, other->m_eventFields);
}

// ---- ModelChangeStructureDataTypeStruct and SemanticChangeStructureDataTypeStruct

namespace {
// These templates serve both change records, which share the member names m_affected and
// m_affectedType. They stop at the first failure and do not undo the id already copied; clearing
// is the caller's part.
template <typename T>
tagEnumStatusCode CopyAffected(T& target, const T& source) {
    tagEnumStatusCode status = target.m_affected.set(source.m_affected);
    if (!QxStatusIsBad(status)) status = target.m_affectedType.set(source.m_affectedType);
    return status;
}
// S is one of the two stack structures. Both spell their fields Affected and AffectedType, which
// is all this code needs from them.
template <typename T, typename S>
tagEnumStatusCode AffectedFromStack(T& target, const S& source) {
    tagEnumStatusCode status = target.m_affected.set(source.Affected);
    if (!QxStatusIsBad(status)) status = target.m_affectedType.set(source.AffectedType);
    return status;
}
// The other direction, with the same rule: when the type id fails, Affected may already be filled,
// and the calling get() clears the target.
template <typename T, typename S>
tagEnumStatusCode AffectedToStack(const T& source, S& target) {
    tagEnumStatusCode status = source.m_affected.get(target.Affected);
    if (!QxStatusIsBad(status)) status = source.m_affectedType.get(target.AffectedType);
    return status;
}
template <typename T>
std::string AffectedText(const T& record) {
    // The part of the text that both records have in common. The model change record adds its
    // verbs behind it.
    return "Affected Node: " + record.m_affected.toString() + ", Affected Type: " + record.m_affectedType.toString();
}
}  // namespace

void ModelChangeStructureDataTypeStruct::clear() {
    m_affected.clear();
    m_affectedType.clear();
    m_verb = 0;
}

tagEnumStatusCode ModelChangeStructureDataTypeStruct::set(const ModelChangeStructureDataTypeStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    const tagEnumStatusCode status = CopyAffected(*this, other);
    // The affected node may have been copied before its type failed. Clearing keeps a change from
    // being reported with half of its ids.
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    m_verb = other.m_verb;
    return status;
}

tagEnumStatusCode ModelChangeStructureDataTypeStruct::set(const OpcUa_ModelChangeStructureDataType& source) {
    clear();
    const tagEnumStatusCode status = AffectedFromStack(*this, source);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    // Taken as it comes, including bits that toString() has no name for.
    m_verb = source.Verb;
    return status;
}

tagEnumStatusCode ModelChangeStructureDataTypeStruct::get(OpcUa_ModelChangeStructureDataType& target) const {
    OpcUa_ModelChangeStructureDataType_Clear(&target);
    const tagEnumStatusCode status = AffectedToStack(*this, target);
    // Clears the affected id that may already be written. The verb is set only afterwards, so a
    // failed target carries no verb either.
    if (QxStatusIsBad(status)) {
        OpcUa_ModelChangeStructureDataType_Clear(&target);
        return status;
    }
    target.Verb = m_verb;
    return status;
}
WRAP(ModelChangeStructureDataTypeStruct, ModelChangeStructureDataType)

tagEnumStatusCode ModelChangeStructureDataTypeStruct::set(const KwCmnPointer<QxServerBaseNode>& node,
                                                          unsigned char verb) {
    // The node is dereferenced in the next step, so a null pointer has to be refused here. The
    // record is still unchanged at this point.
    if (node.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode status = m_affected.set(node->getNodeId());
    if (QxStatusIsBad(status)) return status;
    const unsigned int nodeClass = node->getNodeClass_API();
    const NodeIdStruct* type = node->getTypeAddress();
    // In OPC UA node class 1 is Object and 2 is Variable, the classes whose nodes have a type
    // definition. For another class, or when the node has no type address, m_affectedType is not
    // written, so an empty record keeps its empty type id.
    if ((nodeClass == 1 || nodeClass == 2) && type != nullptr) {
        status = m_affectedType.set(*type);
        if (QxStatusIsBad(status)) return status;
    }
    m_verb = verb;
    return status;
}

std::string ModelChangeStructureDataTypeStruct::toString() const {
    // The position in this table is the number of the bit in the verb mask, so the order must not
    // change. Each name ends in a space, which separates the verbs when several are listed.
    static const char* const kVerbs[] = {"NodeAdded ", "NodeDeleted ", "ReferenceAdded ", "ReferenceDeleted ",
                                         "DataTypeChanged "};
    std::string text = AffectedText(*this) + ", Verb: ";
    // A mask may name several changes at once: 5 has bits 0 and 2 set and gives 'NodeAdded
    // ReferenceAdded '. Bits from 5 upwards are passed over, and a mask of 0 leaves nothing after
    // 'Verb: '.
    for (unsigned int bit = 0; bit < 5; ++bit)
        if ((m_verb & (1u << bit)) != 0) text += kVerbs[bit];
    return text;
}

int ModelChangeStructureDataTypeStruct::compare(const ModelChangeStructureDataTypeStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_affected.compare(&other->m_affected);
    if (result == 0) result = m_affectedType.compare(&other->m_affectedType);
    // Two changes of the same node and type are ranked by the mask as a number, so NodeAdded (1)
    // is set against NodeDeleted (2).
    return result != 0 ? result : StructCompare::Value(m_verb, other->m_verb);
}

void SemanticChangeStructureDataTypeStruct::clear() {
    m_affected.clear();
    m_affectedType.clear();
}

tagEnumStatusCode SemanticChangeStructureDataTypeStruct::set(const SemanticChangeStructureDataTypeStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    const tagEnumStatusCode status = CopyAffected(*this, other);
    // Undoes an affected id that was copied before the type id failed; CopyAffected itself leaves
    // it in place.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode SemanticChangeStructureDataTypeStruct::set(const OpcUa_SemanticChangeStructureDataType& source) {
    clear();
    const tagEnumStatusCode status = AffectedFromStack(*this, source);
    // The same rule for ids read from the stack: both or none.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode SemanticChangeStructureDataTypeStruct::get(OpcUa_SemanticChangeStructureDataType& target) const {
    OpcUa_SemanticChangeStructureDataType_Clear(&target);
    const tagEnumStatusCode status = AffectedToStack(*this, target);
    // Releases the Affected id when AffectedType could not be written, so that target is blank
    // after a bad status.
    if (QxStatusIsBad(status)) OpcUa_SemanticChangeStructureDataType_Clear(&target);
    return status;
}
WRAP(SemanticChangeStructureDataTypeStruct, SemanticChangeStructureDataType)

std::string SemanticChangeStructureDataTypeStruct::toString() const { return AffectedText(*this); }

int SemanticChangeStructureDataTypeStruct::compare(const SemanticChangeStructureDataTypeStruct* other) const {
    if (other == nullptr) return 1;
    // The affected node decides first; its type matters only when the same node is named in both
    // records.
    const int result = m_affected.compare(&other->m_affected);
    return result != 0 ? result : m_affectedType.compare(&other->m_affectedType);
}

// ---- MonitoringChangeStruct -------------------------------------------------

void MonitoringChangeStruct::clear() {
    m_minimumSamplingInterval = 0;
    m_previousState = m_currentState = 0;
    m_attributeId = 0;
}

// Needs neither a self-check nor a clear(): the members are plain numbers, each is overwritten,
// and assigning one to itself changes nothing.
tagEnumStatusCode MonitoringChangeStruct::set(const MonitoringChangeStruct& other) {
    m_minimumSamplingInterval = other.m_minimumSamplingInterval;
    m_previousState = other.m_previousState;
    m_currentState = other.m_currentState;
    m_attributeId = other.m_attributeId;
    return GoodServiceStructs();
}

int MonitoringChangeStruct::compare(const MonitoringChangeStruct* other) const {
    if (other == nullptr) return 1;
    // The interval is a floating-point number and has its own comparison, while the two states go
    // through the one for whole numbers.
    int result = StructCompare::Double(m_minimumSamplingInterval, other->m_minimumSamplingInterval);
    if (result == 0) result = StructCompare::Value(m_previousState, other->m_previousState);
    if (result == 0) result = StructCompare::Value(m_currentState, other->m_currentState);
    // Attribute ids go through AsSigned here and in the query, read and write records below. Using
    // another comparison in one of them could rank the same ids differently.
    return result != 0 ? result : StructCompare::AsSigned(m_attributeId, other->m_attributeId);
}

// ---- QueryDataDescriptionStruct ---------------------------------------------

void QueryDataDescriptionStruct::clear() {
    m_relativePath.clear();
    m_attributeId = 0;
    m_indexRange.clear();
}

tagEnumStatusCode QueryDataDescriptionStruct::set(const QueryDataDescriptionStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    tagEnumStatusCode status = m_relativePath.set(other.m_relativePath);
    // Written even when the path failed, which does no harm because the clear() below resets it.
    m_attributeId = other.m_attributeId;
    if (!QxStatusIsBad(status)) status = m_indexRange.set(other.m_indexRange);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode QueryDataDescriptionStruct::set(const OpcUa_QueryDataDescription& source) {
    clear();
    tagEnumStatusCode status = m_relativePath.set(source.RelativePath);
    m_attributeId = source.AttributeId;
    if (!QxStatusIsBad(status)) status = m_indexRange.set(source.IndexRange);
    // Path, attribute and index range together name the data to fetch. With one of them missing
    // the description would ask for something else, so none is kept.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode QueryDataDescriptionStruct::get(OpcUa_QueryDataDescription& target) const {
    OpcUa_QueryDataDescription_Clear(&target);
    tagEnumStatusCode status = m_relativePath.get(target.RelativePath);
    target.AttributeId = m_attributeId;
    if (!QxStatusIsBad(status)) status = m_indexRange.get(target.IndexRange);
    // Releases the path elements already written when the index range fails.
    if (QxStatusIsBad(status)) OpcUa_QueryDataDescription_Clear(&target);
    return status;
}
WRAP(QueryDataDescriptionStruct, QueryDataDescription)

int QueryDataDescriptionStruct::compare(const QueryDataDescriptionStruct* other) const {
    if (other == nullptr) return 1;
    // The path ranks first, then the attribute, then the index range, so descriptions that read
    // the same node lie together.
    int result = m_relativePath.compare(&other->m_relativePath);
    if (result == 0) result = StructCompare::AsSigned(m_attributeId, other->m_attributeId);
    return result != 0 ? result : m_indexRange.compare(&other->m_indexRange);
}

// ---- NodeTypeDescriptionStruct ----------------------------------------------

void NodeTypeDescriptionStruct::clear() {
    m_typeDefinitionNode.clear();
    m_includeSubTypes = 0;
    RecordList::Release(m_noOfDataToReturn, m_dataToReturn);
}

tagEnumStatusCode NodeTypeDescriptionStruct::set(const NodeTypeDescriptionStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    tagEnumStatusCode status = m_typeDefinitionNode.set(other.m_typeDefinitionNode);
    m_includeSubTypes = other.m_includeSubTypes;
    if (!QxStatusIsBad(status))
        status = RecordList::CopyAll(m_noOfDataToReturn, m_dataToReturn, other.m_noOfDataToReturn, other.m_dataToReturn);
    // Drops the type id and the flag when the list of data to return could not be copied, so the
    // query does not silently ask for fewer columns.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode NodeTypeDescriptionStruct::set(const OpcUa_NodeTypeDescription& source) {
    clear();
    tagEnumStatusCode status = m_typeDefinitionNode.set(source.TypeDefinitionNode);
    // Stored as 0 or 1, which keeps records from different sources comparable by number.
    m_includeSubTypes = source.IncludeSubTypes != 0;
    if (!QxStatusIsBad(status))
        status = RecordList::FromStack(
            m_noOfDataToReturn, m_dataToReturn, source.NoOfDataToReturn, source.DataToReturn, false,
            [](QueryDataDescriptionStruct& d, const OpcUa_QueryDataDescription& s) { return d.set(s); });
    // Each description in the list is converted by its own set(), and the failure of one reaches
    // this point as the status of the whole list.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode NodeTypeDescriptionStruct::get(OpcUa_NodeTypeDescription& target) const {
    OpcUa_NodeTypeDescription_Clear(&target);
    tagEnumStatusCode status = m_typeDefinitionNode.get(target.TypeDefinitionNode);
    target.IncludeSubTypes = m_includeSubTypes;
    // The list is converted only when the type id was written. Each item gets an initialised stack
    // record, which its get() clears and fills.
    if (!QxStatusIsBad(status))
        status = RecordList::ToStack(
            target.NoOfDataToReturn, target.DataToReturn, m_noOfDataToReturn, m_dataToReturn,
            OpcUa_QueryDataDescription_Initialize,
            [](const QueryDataDescriptionStruct& d, OpcUa_QueryDataDescription& s) { return d.get(s); });
    if (QxStatusIsBad(status)) OpcUa_NodeTypeDescription_Clear(&target);
    return status;
}
WRAP(NodeTypeDescriptionStruct, NodeTypeDescription)

int NodeTypeDescriptionStruct::compare(const NodeTypeDescriptionStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_typeDefinitionNode.compare(&other->m_typeDefinitionNode);
    // The flag ranks before the list: two queries for the same type that treat subtypes
    // differently are told apart without comparing their data descriptions.
    if (result == 0) result = StructCompare::Value(m_includeSubTypes, other->m_includeSubTypes);
    return result != 0 ? result
                       : RecordList::Compare(m_noOfDataToReturn, m_dataToReturn, other->m_noOfDataToReturn,
                                             other->m_dataToReturn);
}

// ---- ParsingResultStruct ----------------------------------------------------

void ParsingResultStruct::clear() {
    m_statusCode = 0;
    RecordList::ReleaseCodes(m_noOfDataStatusCodes, m_dataStatusCodes);
    RecordList::Release(m_noOfDataDiagnosticInfos, m_dataDiagnosticInfos);
}

tagEnumStatusCode ParsingResultStruct::set(const ParsingResultStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    m_statusCode = other.m_statusCode;
    // The codes come first and the diagnostic infos follow only if they succeeded. Both lists
    // describe the same data items by position, which is why they are kept or dropped together.
    tagEnumStatusCode status = RecordList::CopyCodes(m_noOfDataStatusCodes, m_dataStatusCodes,
                                                     other.m_noOfDataStatusCodes, other.m_dataStatusCodes);
    if (!QxStatusIsBad(status))
        status = RecordList::CopyAll(m_noOfDataDiagnosticInfos, m_dataDiagnosticInfos, other.m_noOfDataDiagnosticInfos,
                                     other.m_dataDiagnosticInfos, CopyDiagnosticsServiceStructs);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode ParsingResultStruct::set(const OpcUa_ParsingResult& source) {
    clear();
    m_statusCode = source.StatusCode;
    tagEnumStatusCode status = RecordList::CodesFromStack(m_noOfDataStatusCodes, m_dataStatusCodes,
                                                          source.NoOfDataStatusCodes, source.DataStatusCodes);
    if (!QxStatusIsBad(status))
        status = RecordList::FromStack(m_noOfDataDiagnosticInfos, m_dataDiagnosticInfos, source.NoOfDataDiagnosticInfos,
                                       source.DataDiagnosticInfos, false, DiagnosticsFromStackServiceStructs);
    // Also resets the overall status code that was stored at the start, so a failed conversion
    // does not pass for a parsing result.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode ParsingResultStruct::get(OpcUa_ParsingResult& target) const {
    OpcUa_ParsingResult_Clear(&target);
    target.StatusCode = m_statusCode;
    tagEnumStatusCode status = RecordList::CodesToStack(target.NoOfDataStatusCodes, target.DataStatusCodes,
                                                        m_noOfDataStatusCodes, m_dataStatusCodes);
    if (!QxStatusIsBad(status))
        status = RecordList::ToStack(target.NoOfDataDiagnosticInfos, target.DataDiagnosticInfos,
                                     m_noOfDataDiagnosticInfos, m_dataDiagnosticInfos, OpcUa_DiagnosticInfo_Initialize,
                                     DiagnosticsToStackServiceStructs);
    // Frees the code array when the diagnostic infos after it could not be converted.
    if (QxStatusIsBad(status)) OpcUa_ParsingResult_Clear(&target);
    return status;
}
WRAP(ParsingResultStruct, ParsingResult)

int ParsingResultStruct::compare(const ParsingResultStruct* other) const {
    if (other == nullptr) return 1;
    // Overall code, data codes, then diagnostic infos. The diagnostics decide only between results
    // whose codes are all equal.
    int result = StructCompare::Value(m_statusCode, other->m_statusCode);
    if (result == 0)
        result = StructCompare::List(m_noOfDataStatusCodes, m_dataStatusCodes, other->m_noOfDataStatusCodes,
                                     other->m_dataStatusCodes);
    return result != 0 ? result
                       : RecordList::Compare(m_noOfDataDiagnosticInfos, m_dataDiagnosticInfos,
                                             other->m_noOfDataDiagnosticInfos, other->m_dataDiagnosticInfos);
}

// ---- QueryDataSetStruct -----------------------------------------------------

void QueryDataSetStruct::clear() {
    m_nodeId.clear();
    m_typeDefinitionNode.clear();
    RecordList::Release(m_noOfValues, m_values);
}

tagEnumStatusCode QueryDataSetStruct::set(const QueryDataSetStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    tagEnumStatusCode status = m_nodeId.set(other.m_nodeId);
    // The three members form a chain in which each step runs only after a good one, so status
    // holds the first failure.
    if (!QxStatusIsBad(status)) status = m_typeDefinitionNode.set(other.m_typeDefinitionNode);
    if (!QxStatusIsBad(status))
        status = RecordList::CopyAll(m_noOfValues, m_values, other.m_noOfValues, other.m_values, CopyValueServiceStructs);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode QueryDataSetStruct::set(const OpcUa_QueryDataSet& source) {
    clear();
    tagEnumStatusCode status = m_nodeId.set(source.NodeId);
    if (!QxStatusIsBad(status)) status = m_typeDefinitionNode.set(source.TypeDefinitionNode);
    if (!QxStatusIsBad(status))
        status = RecordList::FromStack(m_noOfValues, m_values, source.NoOfValues, source.Values, false, ValueFromStackServiceStructs);
    // Releases values that were read before the failure along with both ids. A row of a query
    // result is kept complete or not at all.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode QueryDataSetStruct::get(OpcUa_QueryDataSet& target, const PreferredLocales& locales) const {
    OpcUa_QueryDataSet_Clear(&target);
    tagEnumStatusCode status = m_nodeId.get(target.NodeId);
    if (!QxStatusIsBad(status)) status = m_typeDefinitionNode.get(target.TypeDefinitionNode);
    // The values may contain localized texts and take the locales; the two ids are written without
    // them.
    if (!QxStatusIsBad(status))
        status = ValuesToStack<void>(target.NoOfValues, target.Values, m_noOfValues, m_values, locales);
    if (QxStatusIsBad(status)) OpcUa_QueryDataSet_Clear(&target);
    return status;
}
WRAP_LOCALES(QueryDataSetStruct, QueryDataSet)

int QueryDataSetStruct::compare(const QueryDataSetStruct* other) const {
    if (other == nullptr) return 1;
    // Rows are ranked by node first, then by type, and by their values last.
    int result = m_nodeId.compare(&other->m_nodeId);
    if (result == 0) result = m_typeDefinitionNode.compare(&other->m_typeDefinitionNode);
    return result != 0 ? result : RecordList::Compare(m_noOfValues, m_values, other->m_noOfValues, other->m_values);
}

// ---- ReadEventDetailsStruct -------------------------------------------------

void ReadEventDetailsStruct::clear() {
    m_numValuesPerNode = 0;
    m_startTime.clear();
    m_endTime.clear();
    m_filter.clear();
}

tagEnumStatusCode ReadEventDetailsStruct::set(const ReadEventDetailsStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    m_numValuesPerNode = other.m_numValuesPerNode;
    m_startTime = other.m_startTime;
    m_endTime = other.m_endTime;
    // The filter is the only member here whose copy reports a status; the count and the times are
    // assigned without one. Its failure therefore decides for the whole record.
    const tagEnumStatusCode status = m_filter.set(other.m_filter);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode ReadEventDetailsStruct::set(const OpcUa_ReadEventDetails& source) {
    clear();
    m_numValuesPerNode = source.NumValuesPerNode;
    m_startTime.set(source.StartTime);
    m_endTime.set(source.EndTime);
    const tagEnumStatusCode status = m_filter.set(source.Filter);
    // A read with a missing filter would return other events than were asked for, so the time
    // range is dropped together with it.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode ReadEventDetailsStruct::get(OpcUa_ReadEventDetails& target, const PreferredLocales& locales) const {
    OpcUa_ReadEventDetails_Clear(&target);
    target.NumValuesPerNode = m_numValuesPerNode;
    m_startTime.get(target.StartTime);
    m_endTime.get(target.EndTime);
    // The locales are needed for the filter alone.
    const tagEnumStatusCode status = m_filter.get(target.Filter, locales);
    if (QxStatusIsBad(status)) OpcUa_ReadEventDetails_Clear(&target);
    return status;
}
WRAP_LOCALES(ReadEventDetailsStruct, ReadEventDetails)

int ReadEventDetailsStruct::compare(const ReadEventDetailsStruct* other) const {
    if (other == nullptr) return 1;
    int result = StructCompare::Value(m_numValuesPerNode, other->m_numValuesPerNode);
    // The number of values ranks before the time range, so requests are not sorted by time unless
    // that number is equal.
    if (result == 0) result = CompareDateServiceStructs(m_startTime, other->m_startTime);
    if (result == 0) result = CompareDateServiceStructs(m_endTime, other->m_endTime);
    return result != 0 ? result : m_filter.compare(&other->m_filter);
}

// ---- ReadProcessedDetailsStruct ---------------------------------------------

void ReadProcessedDetailsStruct::clear() {
    m_startTime.clear();
    m_endTime.clear();
    m_processingInterval = 0;
    RecordList::Release(m_noOfAggregateType, m_aggregateType);
    // The configuration is a stack structure held by value. Its members are flags and percentages
    // that own no memory, so initialising it again is a full reset with nothing to release.
    OpcUa_AggregateConfiguration_Initialize(&m_aggregateConfiguration);
}

tagEnumStatusCode ReadProcessedDetailsStruct::set(const ReadProcessedDetailsStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    m_startTime = other.m_startTime;
    m_endTime = other.m_endTime;
    m_processingInterval = other.m_processingInterval;
    const tagEnumStatusCode status =
        RecordList::CopyAll(m_noOfAggregateType, m_aggregateType, other.m_noOfAggregateType, other.m_aggregateType);
    // The configuration is copied only after the aggregate list succeeded. On a failure the
    // clear() puts it and the time range back to the empty state.
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    m_aggregateConfiguration = other.m_aggregateConfiguration;
    return status;
}

tagEnumStatusCode ReadProcessedDetailsStruct::set(const OpcUa_ReadProcessedDetails& source) {
    clear();
    m_startTime.set(source.StartTime);
    m_endTime.set(source.EndTime);
    m_processingInterval = source.ProcessingInterval;
    const tagEnumStatusCode status =
        RecordList::FromStack(m_noOfAggregateType, m_aggregateType, source.NoOfAggregateType, source.AggregateType,
                              false, [](NodeIdStruct& n, const OpcUa_NodeId& s) { return n.set(s); });
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    // A plain structure assignment is enough, since the five members are single bytes without
    // pointers.
    m_aggregateConfiguration = source.AggregateConfiguration;
    return status;
}

tagEnumStatusCode ReadProcessedDetailsStruct::get(OpcUa_ReadProcessedDetails& target) const {
    OpcUa_ReadProcessedDetails_Clear(&target);
    m_startTime.get(target.StartTime);
    m_endTime.get(target.EndTime);
    target.ProcessingInterval = m_processingInterval;
    const tagEnumStatusCode status =
        RecordList::ToStack(target.NoOfAggregateType, target.AggregateType, m_noOfAggregateType, m_aggregateType,
                            OpcUa_NodeId_Initialize, [](const NodeIdStruct& n, OpcUa_NodeId& s) { return n.get(s); });
    // Releases the aggregate ids already written. The configuration has not been copied yet at
    // this point, so it stays as the clear left it.
    if (QxStatusIsBad(status)) {
        OpcUa_ReadProcessedDetails_Clear(&target);
        return status;
    }
    target.AggregateConfiguration = m_aggregateConfiguration;
    return status;
}
WRAP(ReadProcessedDetailsStruct, ReadProcessedDetails)

int ReadProcessedDetailsStruct::compare(const ReadProcessedDetailsStruct* other) const {
    if (other == nullptr) return 1;
    int result = CompareDateServiceStructs(m_startTime, other->m_startTime);
    if (result == 0) result = CompareDateServiceStructs(m_endTime, other->m_endTime);
    if (result == 0) result = StructCompare::Double(m_processingInterval, other->m_processingInterval);
    if (result == 0)
        result = RecordList::Compare(m_noOfAggregateType, m_aggregateType, other->m_noOfAggregateType,
                                     other->m_aggregateType);
    if (result != 0) return result;
    const OpcUa_AggregateConfiguration& a = m_aggregateConfiguration;
    const OpcUa_AggregateConfiguration& b = other->m_aggregateConfiguration;
    // The five settings are laid out as bytes in a fixed order, so the result does not depend on
    // how the structure is laid out in memory. If two requests differ only in PercentDataBad, the
    // third byte decides. A new setting has to be added to both arrays and to the two counts.
    const unsigned char x[] = {a.UseServerCapabilitiesDefaults, a.TreatUncertainAsBad, a.PercentDataBad,
                               a.PercentDataGood, a.UseSlopedExtrapolation};
    const unsigned char y[] = {b.UseServerCapabilitiesDefaults, b.TreatUncertainAsBad, b.PercentDataBad,
                               b.PercentDataGood, b.UseSlopedExtrapolation};
    return StructCompare::List(5, x, 5, y);
}

// ---- ReadRawModifiedDetailsStruct -------------------------------------------

void ReadRawModifiedDetailsStruct::clear() {
    m_startTime.clear();
    m_endTime.clear();
}

// Assigns the same five members that compare() looks at, so nothing of the old contents is left
// and no clear() is needed before.
tagEnumStatusCode ReadRawModifiedDetailsStruct::set(const ReadRawModifiedDetailsStruct& other) {
    m_isReadModified = other.m_isReadModified;
    m_startTime = other.m_startTime;
    m_endTime = other.m_endTime;
    m_numValuesPerNode = other.m_numValuesPerNode;
    m_returnBounds = other.m_returnBounds;
    return GoodServiceStructs();
}

tagEnumStatusCode ReadRawModifiedDetailsStruct::set(const OpcUa_ReadRawModifiedDetails& source) {
    // Brought to 0 or 1, like ReturnBounds below, because compare() treats the flags as numbers.
    m_isReadModified = source.IsReadModified != 0;
    m_startTime.set(source.StartTime);
    m_endTime.set(source.EndTime);
    m_numValuesPerNode = source.NumValuesPerNode;
    m_returnBounds = source.ReturnBounds != 0;
    return GoodServiceStructs();
}

tagEnumStatusCode ReadRawModifiedDetailsStruct::get(OpcUa_ReadRawModifiedDetails& target) const {
    OpcUa_ReadRawModifiedDetails_Clear(&target);
    target.IsReadModified = m_isReadModified;
    m_startTime.get(target.StartTime);
    m_endTime.get(target.EndTime);
    target.NumValuesPerNode = m_numValuesPerNode;
    target.ReturnBounds = m_returnBounds;
    return GoodServiceStructs();
}
WRAP(ReadRawModifiedDetailsStruct, ReadRawModifiedDetails)

int ReadRawModifiedDetailsStruct::compare(const ReadRawModifiedDetailsStruct* other) const {
    if (other == nullptr) return 1;
    // The flag ranks first, which separates reads of raw values from reads of modified ones before
    // the time range is considered.
    int result = StructCompare::Value(m_isReadModified, other->m_isReadModified);
    if (result == 0) result = CompareDateServiceStructs(m_startTime, other->m_startTime);
    if (result == 0) result = CompareDateServiceStructs(m_endTime, other->m_endTime);
    if (result == 0) result = StructCompare::Value(m_numValuesPerNode, other->m_numValuesPerNode);
    return result != 0 ? result : StructCompare::Value(m_returnBounds, other->m_returnBounds);
}

// ---- ReadValueIdStruct ------------------------------------------------------

void ReadValueIdStruct::clear() {
    /* A part that holds nothing is reset in place, without the call that
     * would free nothing: a new request's record (every item of a Read) is
     * cleared before it is set. */
    if (m_nodeId.m_identifierType != NodeIdStruct::IdentifierNumeric) {
        m_nodeId.clear();
    } else {
        // A numeric identifier lies in the record itself and owns nothing, so two zeros are a
        // complete reset and the identifier type is already the right one.
        m_nodeId.m_namespaceIndex = 0;
        m_nodeId.m_identifier.numeric = 0;
    }
    m_attributeId = 0;
    // The range counts as untouched only when it has no array, no count, no reserved capacity and
    // a good parse status. The last test matters: a text that failed to parse may leave no array,
    // yet its bad status must not carry over to the next item.
    if (m_indexRange.getRangeArray() != nullptr || m_indexRange.getCount() != 0 || m_indexRange.capacity() != 0 ||
        m_indexRange.getParseStatus() != QxStatus(OpcUa_Good))
        m_indexRange.clear();
    // Only the name can hold memory. With no name, resetting the namespace index does all that is
    // needed.
    if (m_dataEncoding.m_name != nullptr)
        m_dataEncoding.clear();
    else
        m_dataEncoding.m_namespaceIndex = 0;
}

tagEnumStatusCode ReadValueIdStruct::set(const ReadValueIdStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    tagEnumStatusCode status = m_nodeId.set(other.m_nodeId);
    if (QxStatusIsBad(status)) return status;
    // Copied without the range check that the stack version makes, so a record keeps whatever id
    // it was given.
    m_attributeId = other.m_attributeId;
    if (QxStatusIsBad(status = m_indexRange.set(other.m_indexRange))) return status;
    return m_dataEncoding.set(other.m_dataEncoding);
}

namespace {
// The attribute ids of OPC UA: NodeId (1) to UserExecutable (22).
bool ValidAttributeId(unsigned int attributeId) { return attributeId >= 1 && attributeId <= 22; }
// A string record without text (the null string), told without a call; a text in place of a record is not.
bool NoText(const OpcUa_String& text) { return text.uReserved == 0 && text.strContent == nullptr; }
}  // namespace

tagEnumStatusCode ReadValueIdStruct::set(const OpcUa_ReadValueId& source) {
    clear();
    // Ids 0 and 23 are refused, 1 and 22 are accepted. The test comes after clear() and before the
    // first field is stored, so a refused item leaves an empty record.
    if (!ValidAttributeId(source.AttributeId)) return QxStatus(OpcUa_BadAttributeIdInvalid);
    /* Most items name a numeric NodeId with no range and no encoding: the
     * cleared fields take those as they are, without the general copies. */
    if (source.NodeId.IdentifierType == OpcUa_IdentifierType_Numeric) {
        // Writes only the index and the number. This relies on the clear() above having left the
        // identifier type numeric.
        m_nodeId.m_namespaceIndex = source.NodeId.NamespaceIndex;
        m_nodeId.m_identifier.numeric = source.NodeId.Identifier.Numeric;
    } else {
        m_nodeId.set(source.NodeId);
    }
    m_attributeId = source.AttributeId;
    // Without a range text the cleared range already means the whole value. What becomes of a
    // given text is not part of this method's status; m_indexRange keeps a parse status of its
    // own.
    if (!NoText(source.IndexRange)) m_indexRange.set(source.IndexRange);
    // The namespace index is taken over even without a name, because the check that follows
    // refuses every index other than 0.
    if (NoText(source.DataEncoding.Name))
        m_dataEncoding.m_namespaceIndex = source.DataEncoding.NamespaceIndex;
    else
        m_dataEncoding.set(source.DataEncoding);
    // The encoding is checked with the fields kept, so the caller can answer per item.
    if (m_dataEncoding.m_namespaceIndex != 0) return QxStatus(OpcUa_BadDataEncodingUnsupported);
    // No encoding was asked for, which is valid for every accepted attribute.
    if (m_dataEncoding.m_name == nullptr) return GoodServiceStructs();
    // Attribute 13 is Value in OPC UA, the one attribute for which an encoding may be named. The
    // order of the tests picks the code: 'Default Binary' in namespace 0 is good for attribute 13
    // and BadDataEncodingInvalid for attribute 1, while namespace 1 is unsupported for both.
    if (m_attributeId != 13) return QxStatus(OpcUa_BadDataEncodingInvalid);
    // The comparison is exact, including case and the space, so 'default binary' is answered as
    // unsupported.
    if (strcmp(m_dataEncoding.m_name, "Default Binary") != 0) return QxStatus(OpcUa_BadDataEncodingUnsupported);
    return GoodServiceStructs();
}

tagEnumStatusCode ReadValueIdStruct::get(OpcUa_ReadValueId& target) const {
    OpcUa_ReadValueId_Clear(&target);
    m_nodeId.get(target.NodeId);
    target.AttributeId = m_attributeId;
    m_indexRange.get(target.IndexRange);
    m_dataEncoding.get(target.DataEncoding);
    return GoodServiceStructs();
}
WRAP(ReadValueIdStruct, ReadValueId)

int ReadValueIdStruct::compare(const ReadValueIdStruct* other) const {
    if (other == nullptr) return 1;
    // Node, attribute, range, encoding. Reads of the same node therefore lie together in a sorted
    // list, grouped by attribute.
    int result = m_nodeId.compare(&other->m_nodeId);
    if (result == 0) result = StructCompare::AsSigned(m_attributeId, other->m_attributeId);
    if (result == 0) result = m_indexRange.compare(&other->m_indexRange);
    return result != 0 ? result : m_dataEncoding.compare(&other->m_dataEncoding);
}

// ---- ViewDescriptionStruct --------------------------------------------------

void ViewDescriptionStruct::clear() {
    m_viewId.clear();
    m_timestamp.clear();
    m_viewVersion = 0;
}

tagEnumStatusCode ViewDescriptionStruct::set(const ViewDescriptionStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    const tagEnumStatusCode status = m_viewId.set(other.m_viewId);
    // The time and the version are copied only after the id, so a failure leaves the record as
    // clear() made it.
    if (QxStatusIsBad(status)) return status;
    m_timestamp = other.m_timestamp;
    m_viewVersion = other.m_viewVersion;
    return GoodServiceStructs();
}

tagEnumStatusCode ViewDescriptionStruct::set(const OpcUa_ViewDescription& source) {
    clear();
    // Out of memory for the view's id: reported, not taken as no view.
    const tagEnumStatusCode status = m_viewId.set(source.ViewId);
    // The time and version below are filled in only for a view whose id was read, so they cannot
    // stand beside a missing id.
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    m_timestamp.set(source.Timestamp);
    m_viewVersion = source.ViewVersion;
    return GoodServiceStructs();
}

tagEnumStatusCode ViewDescriptionStruct::get(OpcUa_ViewDescription& target) const {
    // Frees what target held from earlier use, which is why it has to be an initialised record.
    OpcUa_ViewDescription_Clear(&target);
    m_viewId.get(target.ViewId);
    m_timestamp.get(target.Timestamp);
    target.ViewVersion = m_viewVersion;
    return GoodServiceStructs();
}
WRAP(ViewDescriptionStruct, ViewDescription)

int ViewDescriptionStruct::compare(const ViewDescriptionStruct* other) const {
    if (other == nullptr) return 1;
    // Records of the same view are ranked by timestamp and then by version number.
    int result = m_viewId.compare(&other->m_viewId);
    if (result == 0) result = CompareDateServiceStructs(m_timestamp, other->m_timestamp);
    return result != 0 ? result : StructCompare::Value(m_viewVersion, other->m_viewVersion);
}

// ---- WriteValueStruct -------------------------------------------------------

void WriteValueStruct::clear() {
    m_nodeId.clear();
    m_attributeId = 0;
    m_indexRange.clear();
    m_value.clear();
}

tagEnumStatusCode WriteValueStruct::set(const WriteValueStruct& other) {
    if (&other == this) return GoodServiceStructs();
    clear();
    tagEnumStatusCode status = m_nodeId.set(other.m_nodeId);
    if (QxStatusIsBad(status)) return status;
    m_attributeId = other.m_attributeId;
    // A failing index range ends the copy before the value is taken. The node id and attribute
    // copied so far stay, so the record is not to be written from after a bad status.
    if (QxStatusIsBad(status = m_indexRange.set(other.m_indexRange))) return status;
    return m_value.set(other.m_value);
}

tagEnumStatusCode WriteValueStruct::set(const OpcUa_WriteValue& source) {
    clear();
    // Uses the same limits as a read, 1 to 22. A refused item returns with an empty record, before
    // its node id or value is converted.
    if (!ValidAttributeId(source.AttributeId)) return QxStatus(OpcUa_BadAttributeIdInvalid);
    m_nodeId.set(source.NodeId);
    m_attributeId = source.AttributeId;
    m_indexRange.set(source.IndexRange);
    m_value.set(source.Value, 0);
    return GoodServiceStructs();
}

tagEnumStatusCode WriteValueStruct::get(OpcUa_WriteValue& target, const PreferredLocales& locales) const {
    OpcUa_WriteValue_Clear(&target);
    m_nodeId.get(target.NodeId);
    target.AttributeId = m_attributeId;
    m_indexRange.get(target.IndexRange);
    // The value can hold localized texts, so it is the member that receives the locales.
    m_value.get(target.Value, locales);
    return GoodServiceStructs();
}
WRAP_LOCALES(WriteValueStruct, WriteValue)

int WriteValueStruct::compare(const WriteValueStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_nodeId.compare(&other->m_nodeId);
    if (result == 0) result = StructCompare::AsSigned(m_attributeId, other->m_attributeId);
    if (result == 0) result = m_indexRange.compare(&other->m_indexRange);
    // The value decides last, between writes that go to the same node, attribute and range.
    return result != 0 ? result : m_value.compare(&other->m_value);
}
