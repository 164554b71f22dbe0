/*
 * Keeps the steps of a relative path as owned records and converts them to and from the stack's
 * structures and the text form. A path owns one array of elements, and copying, converting and
 * comparing it runs item by item through the element's own methods. Text is read in two stages:
 * one element after another is parsed from where the last one stopped, then the separately
 * allocated elements are packed into a single array. A set() clears its target before filling it,
 * except when a record is copied onto itself. Stack records handed to get() must already be
 * initialised, because they are cleared first.
 */
#include "relativepathstruct.h"

#include <string.h>

#include <new>
#include <vector>

#include "core/client/clientsessionnodecache.h"
#include "nalto_log.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "recordarray.h"
#include "structcompare.h"
#include "uahelper.h"

namespace {

// Numeric node ids in namespace 0 of the OPC UA standard: 33 is HierarchicalReferences and 44 is
// Aggregates. The parser puts them in place of '/' and '.', which therefore need no node cache.
const unsigned int kHierarchicalReferences = 33;
const unsigned int kAggregates = 44;

}  // namespace

// ---------------------------------------------------------------- element

RelativePathElementStruct::RelativePathElementStruct(const RelativePathElementStruct& other)
    : RelativePathElementStruct() {
    set(other);
}

RelativePathElementStruct& RelativePathElementStruct::operator=(const RelativePathElementStruct& other) {
    set(other);
    // The status of set() cannot be handed back from an assignment, so a caller that must know
    // whether the copy succeeded calls set() directly.
    return *this;
}

void RelativePathElementStruct::clear() {
    m_referenceTypeId.clear();
    m_isInverse = 0;
    m_includeSubtypes = 0;
    m_targetName.clear();
}

tagEnumStatusCode RelativePathElementStruct::set(const RelativePathElementStruct& other) {
    // Without this check a copy onto itself would lose everything, since clear() would empty the
    // source before it is read.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    const tagEnumStatusCode status = m_referenceTypeId.set(other.m_referenceTypeId);
    if (QxStatusIsBad(status)) return status;
    m_isInverse = other.m_isInverse;
    m_includeSubtypes = other.m_includeSubtypes;
    return m_targetName.set(other.m_targetName);
}

tagEnumStatusCode RelativePathElementStruct::set(const OpcUa_RelativePathElement& source) {
    clear();
    // A reference type or name lost for want of memory would follow another path: reported.
    tagEnumStatusCode status = m_referenceTypeId.set(source.ReferenceTypeId);
    if (!QxStatusIsBad(status)) status = m_targetName.set(source.TargetName);
    // The reference type may already be in place when the name fails. Clearing both keeps an
    // element without its target name from being followed as if it were complete.
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    // Reduced to 0 or 1 because compare() looks at the numbers: a 1 and a 2 are both true, yet
    // would make two equal elements differ.
    m_isInverse = source.IsInverse ? 1 : 0;
    m_includeSubtypes = source.IncludeSubtypes ? 1 : 0;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode RelativePathElementStruct::get(OpcUa_RelativePathElement& target) const {
    // Releases what target still holds before its fields are overwritten, so target has to be a
    // valid record and not raw memory.
    OpcUa_RelativePathElement_Clear(&target);
    m_referenceTypeId.get(target.ReferenceTypeId);
    target.IsInverse = m_isInverse;
    target.IncludeSubtypes = m_includeSubtypes;
    m_targetName.get(target.TargetName);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode RelativePathElementStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    // The lambda receives the new record untyped. Its cast and the encodeable type in this call
    // must name the same stack structure, or get() would write through a wrong layout.
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_RelativePathElement_EncodeableType, [&](void* record) {
        return get(*static_cast<OpcUa_RelativePathElement*>(record));
    });
}

// The first differing member decides, and later ones are then not looked at. Answering 1 for a
// null pointer ranks an existing element above a missing one.
int RelativePathElementStruct::compare(const RelativePathElementStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_referenceTypeId.compare(&other->m_referenceTypeId);
    if (result == 0) result = StructCompare::Value(m_isInverse, other->m_isInverse);
    if (result == 0) result = StructCompare::Value(m_includeSubtypes, other->m_includeSubtypes);
    if (result == 0) result = m_targetName.compare(&other->m_targetName);
    return result;
}

// Reads the step sign first, then the optional target name. The local offset is added to position
// only on success, so the caller can advance by it; for '/' alone it grows by 1 and the target
// name stays empty.
tagEnumStatusCode RelativePathElementStruct::parse(const char* text, RelativePathElementStruct& out,
                                                   unsigned int& position, void* nodeCache) {
    out.clear();
    if (text == nullptr || text[0] == '\0') return QxStatus(OpcUa_Bad);
    const size_t length = strlen(text);
    size_t at = 0;  // what this element consumed so far
    // Subtypes count unless '#' is met, and the direction is forward unless '!' is met. The 1 has
    // to be written after clear(), which sets the flag to 0.
    out.m_includeSubtypes = 1;
    out.m_isInverse = 0;
    NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, "Parse [ " << text << " ]");
    // Shared way out for the failures below. It empties out, which may already hold a reference
    // type, and sets position to 0 whatever it was on entry.
    auto refuse = [&](tagEnumStatusCode status) {
        out.clear();
        position = 0;
        return status;
    };
    switch (text[0]) {
    case '/':
        out.m_referenceTypeId.setNumeric_API(0, kHierarchicalReferences);
        at += 1;
        NALTO_LOG(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "Browse along Hierarchical references.");
        break;
    case '.':
        out.m_referenceTypeId.setNumeric_API(0, kAggregates);
        at += 1;
        NALTO_LOG(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "Browse along Aggregates references.");
        break;
    case '<': {
        at += 1;
        // One mark at most is taken here: '<#Name>' moves the offset to 2 and turns subtypes off,
        // '<!Name>' moves it to 2 and turns the direction round, and '<Name>' leaves it at 1.
        if (text[1] == '#') {
            out.m_includeSubtypes = 0;
            NALTO_LOG(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "Do not include reference subtypes.");
            at += 1;
        } else if (text[1] == '!') {
            out.m_isInverse = 1;
            NALTO_LOG(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "Use inverse references.");
            at += 1;
        }
        QualifiedNameStruct referenceName;
        unsigned int consumed = 0;
        const tagEnumStatusCode status = QualifiedNameStruct::parse(text + at, true, referenceName, consumed);
        if (QxStatusIsBad(status)) return refuse(status);
        const ClientSessionNodeCache* cache = static_cast<const ClientSessionNodeCache*>(nodeCache);
        // A name can be turned into a node id only through the session's cache. With no cache the
        // answer is the same BadNoMatch as for an unknown name, so '<HasChild>x' fails where '/x'
        // can still be read.
        if (cache == nullptr || QxStatusIsBad(cache->findNode(referenceName, out.m_referenceTypeId)))
            return refuse(QxStatus(OpcUa_BadNoMatch));
        NALTO_LOG(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core,
                  "Browse along " << out.m_referenceTypeId.toString() << " references.");
        at += consumed;
        break;
    }
    default:
        return refuse(QxStatus(OpcUa_BadInvalidArgument));
    }
    // The text may end right after the reference part. This is a valid element without a target
    // name, and the name parser is not called on an empty rest.
    if (at >= length) {
        position += static_cast<unsigned int>(at);
        return QxStatus(OpcUa_Good);
    }
    unsigned int consumed = 0;
    const tagEnumStatusCode status = QualifiedNameStruct::parse(text + at, false, out.m_targetName, consumed);
    if (QxStatusIsBad(status)) return refuse(status);
    NALTO_LOG(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core,
              "Target node browse name: " << out.m_targetName.toString());
    position += static_cast<unsigned int>(at + consumed);
    return status;
}

// ---------------------------------------------------------------- path

RelativePathStruct::RelativePathStruct(const RelativePathStruct& other) : RelativePathStruct() { set(other); }

RelativePathStruct& RelativePathStruct::operator=(const RelativePathStruct& other) {
    set(other);
    return *this;
}

// The set() methods return straight after clear() when the source is empty, so they depend on
// Delete also resetting the pointer and the count.
void RelativePathStruct::clear() { RecordArray::Delete(m_elements, m_noOfElements); }

tagEnumStatusCode RelativePathStruct::set(const RelativePathStruct& other) {
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    if (other.m_noOfElements == 0 || other.m_elements == nullptr) return QxStatus(OpcUa_Good);
    RelativePathElementStruct* elements = RecordArray::New<RelativePathElementStruct>(other.m_noOfElements);
    if (elements == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    m_elements = elements;
    // The count covers the whole array so that clear releases every element.
    m_noOfElements = other.m_noOfElements;
    for (unsigned int i = 0; i < other.m_noOfElements; ++i) {
        const tagEnumStatusCode status = m_elements[i].set(other.m_elements[i]);
        // An element that fails takes the whole path with it, since a path with a missing step
        // would lead to another node.
        if (QxStatusIsBad(status)) {
            clear();
            return status;
        }
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode RelativePathStruct::addElement(const RelativePathElementStruct* element) {
    if (element == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // The element may be one of this path's own, which the growth moves.
    RelativePathElementStruct copy;
    tagEnumStatusCode status = copy.set(*element);
    if (QxStatusIsBad(status)) return status;
    // The copy is made before the array grows, so a failing copy leaves the list alone. Grow also
    // raises the count, which makes the new slot the last one: index 2 when there were two
    // elements.
    status = RecordArray::Grow(m_elements, m_noOfElements);
    if (QxStatusIsBad(status)) return status;
    return m_elements[m_noOfElements - 1].set(copy);
}

tagEnumStatusCode RelativePathStruct::set(const OpcUa_RelativePath& source) {
    clear();
    // The stack's count is signed and may be -1 for a null array. It has to be caught before the
    // cast below, which would turn -1 into a huge size.
    if (source.NoOfElements <= 0 || source.Elements == nullptr) return QxStatus(OpcUa_Good);
    RelativePathElementStruct* elements =
        RecordArray::New<RelativePathElementStruct>(static_cast<size_t>(source.NoOfElements));
    if (elements == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    m_elements = elements;
    m_noOfElements = static_cast<unsigned int>(source.NoOfElements);
    for (unsigned int i = 0; i < m_noOfElements; ++i) {
        const tagEnumStatusCode status = m_elements[i].set(source.Elements[i]);
        if (QxStatusIsBad(status)) {
            clear();
            return status;
        }
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode RelativePathStruct::get(OpcUa_RelativePath& target) const {
    OpcUa_RelativePath_Clear(&target);
    if (m_noOfElements == 0) return QxStatus(OpcUa_Good);
    const size_t size = sizeof(OpcUa_RelativePathElement) * static_cast<size_t>(m_noOfElements);
    // The allocator takes a 32-bit size and the stack's count is a signed 32-bit number. A list
    // beyond either limit is treated as out of memory instead of being cut by a cast.
    OpcUa_RelativePathElement* elements =
        (size > 0xFFFFFFFFu || m_noOfElements > 0x7FFFFFFFu)
            ? nullptr
            : static_cast<OpcUa_RelativePathElement*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size)));
    if (elements == nullptr) {
        OpcUa_RelativePath_Clear(&target);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // The new memory is raw, and each element's get() begins by clearing its record. Without this
    // step that would release pointers that were never set.
    for (unsigned int i = 0; i < m_noOfElements; ++i) OpcUa_RelativePathElement_Initialize(&elements[i]);
    target.Elements = elements;
    for (unsigned int i = 0; i < m_noOfElements; ++i) {
        m_elements[i].get(elements[i]);
        // The count follows the records already filled, so target describes no more elements than
        // have been converted.
        target.NoOfElements = static_cast<OpcUa_Int32>(i + 1);
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode RelativePathStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_RelativePath_EncodeableType,
                                    [&](void* record) { return get(*static_cast<OpcUa_RelativePath*>(record)); });
}

int RelativePathStruct::compare(const RelativePathStruct* other) const {
    if (other == nullptr) return 1;
    return RecordArray::Compare(m_noOfElements, m_elements, other->m_noOfElements, other->m_elements);
}

// Collects the elements as separate allocations because their number is known only at the end of
// the text. out receives the array in the last step, so a failure on the way leaves it empty.
tagEnumStatusCode RelativePathStruct::parse(const char* text, RelativePathStruct& out, void* nodeCache) {
    out.clear();
    if (text == nullptr || text[0] == '\0') return QxStatus(OpcUa_BadInvalidArgument);
    const size_t length = strlen(text);
    std::vector<RelativePathElementStruct*> parsed;
    auto release = [&]() {
        for (RelativePathElementStruct* element : parsed) {
            unsigned int one = 1;
            RecordArray::Delete(element, one);
        }
        parsed.clear();
    };
    size_t consumed = 0;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    // The loop ends because a successful element consumes at least its one-character sign.
    // position starts at 0 for each element and so is the length of that element alone.
    while (consumed < length) {
        RelativePathElementStruct* element = RecordArray::New<RelativePathElementStruct>(1);
        if (element == nullptr) {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Failed to allocated memory for new RelativePathElementStruct");
            release();
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        unsigned int position = 0;
        status = RelativePathElementStruct::parse(text + consumed, *element, position, nodeCache);
        if (QxStatusIsBad(status)) {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Error at parsing RelativePathElement: " << (text + consumed));
            unsigned int one = 1;
            RecordArray::Delete(element, one);
            release();
            return status;
        }
        consumed += position;
        parsed.push_back(element);
    }
    RelativePathElementStruct* elements = RecordArray::New<RelativePathElementStruct>(parsed.size());
    if (elements == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Failed to allocated memory for new RelativePathElementStruct array.");
        release();
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    for (size_t i = 0; i < parsed.size(); ++i) {
        // Moves the element by its bytes: the empty target is destroyed first, and the source's
        // memory is then freed without running its destructor. Whatever the element owns thus has
        // one owner and is released once. This holds only while the members keep no pointers into
        // themselves.
        elements[i].~RelativePathElementStruct();
        memcpy(static_cast<void*>(&elements[i]), static_cast<const void*>(parsed[i]),
               sizeof(RelativePathElementStruct));
        QxFreeMemory(parsed[i]);
    }
    out.m_elements = elements;
    out.m_noOfElements = static_cast<unsigned int>(parsed.size());
    return status;
}
