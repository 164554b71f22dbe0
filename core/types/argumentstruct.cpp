/*
 * Copies, compares and converts the description of a method argument: data type, name, value rank,
 * array dimensions and description. Both set() methods clear the object and then copy field by
 * field, while get() builds the stack's record in the stack's own memory. The dimensions are a
 * pointer and a count that change together through releaseArrayDimensions() and
 * copyArrayDimensions(). setValueRank() and setArrayDimensions() each adjust the other value so
 * that rank and dimensions match; both set() methods take the two over as the source has them.
 */
#include "argumentstruct.h"

#include <limits.h>
#include <string.h>

#include "nalto_stringstream.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "structcompare.h"
#include "structhelpers.h"
#include "uahelper.h"
#include "valuestruct.h"

// The default constructor has to run first, because set() begins with clear(), which releases
// whatever the pointers hold.
ArgumentStruct::ArgumentStruct(const ArgumentStruct& other) : ArgumentStruct() { set(other, false); }

ArgumentStruct& ArgumentStruct::operator=(const ArgumentStruct& other) {
    set(other, false);
    return *this;
}

void ArgumentStruct::releaseArrayDimensions() {
    QxFreeMemory(m_arrayDimensions);
    m_arrayDimensions = nullptr;
    m_noOfArrayDimensions = 0;
}

// Releases the old list first, so lengths must not point into m_arrayDimensions, and running out
// of memory leaves no dimensions at all. A count of 0 succeeds with no list. Null lengths leave
// the entries as the allocator initialised them, which setValueRank() uses.
tagEnumStatusCode ArgumentStruct::copyArrayDimensions(unsigned int count, const unsigned int* lengths) {
    releaseArrayDimensions();
    if (count == 0) return QxStatus(OpcUa_Good);
    unsigned int* copy =
        static_cast<unsigned int*>(QxAllocateMemoryInitialized(sizeof(unsigned int) * static_cast<size_t>(count)));
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    if (lengths != nullptr) memcpy(copy, lengths, sizeof(unsigned int) * static_cast<size_t>(count));
    // Assigned only after the allocation has succeeded, so a non-zero count never stands beside a
    // null pointer.
    m_arrayDimensions = copy;
    m_noOfArrayDimensions = count;
    return QxStatus(OpcUa_Good);
}

void ArgumentStruct::clear() {
    m_dataType.clear();
    StructHelpers::ReleaseString(m_name);
    m_valueRank = 0;
    releaseArrayDimensions();
    m_description.clear();
}

// The first differing field decides: with equal types and names, ranks 1 and 2 settle the result
// and the dimensions are not looked at. A null other ranks below any argument.
int ArgumentStruct::compare(const ArgumentStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_dataType.compare(&other->m_dataType);
    if (result == 0) result = NaltoUtil::StringUtils::compare(m_name, other->m_name);
    if (result == 0) result = StructCompare::Value(m_valueRank, other->m_valueRank);
    if (result == 0)
        result = StructCompare::List(m_noOfArrayDimensions, m_arrayDimensions, other->m_noOfArrayDimensions,
                                     other->m_arrayDimensions);
    if (result == 0) result = m_description.compare(&other->m_description);
    return result;
}

tagEnumStatusCode ArgumentStruct::set(const ArgumentStruct& other, bool mergeTexts) {
    // Without this check clear() would destroy the source before it is copied.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = m_dataType.set(other.m_dataType);
    if (QxStatusIsBad(status)) return status;
    status = StructHelpers::CopyString(m_name, other.m_name);
    if (QxStatusIsBad(status)) return status;
    m_valueRank = other.m_valueRank;
    status = copyArrayDimensions(other.m_noOfArrayDimensions, other.m_arrayDimensions);
    if (QxStatusIsBad(status)) return status;
    return m_description.set(other.m_description, mergeTexts);
}

tagEnumStatusCode ArgumentStruct::set(const OpcUa_Argument& source) {
    clear();
    m_dataType.set(source.DataType);
    if (QxStatusIsBad(UaHelper::OpcUa_StringToQxString(m_name, &source.Name))) return QxStatus(OpcUa_Bad);
    m_valueRank = source.ValueRank;
    // A count without an array (or a negative one) is no list.
    if (source.NoOfArrayDimensions > 0 && source.ArrayDimensions != nullptr) {
        // The count is known to be positive here, so the cast cannot turn a negative number into a
        // huge one.
        const tagEnumStatusCode status =
            copyArrayDimensions(static_cast<unsigned int>(source.NoOfArrayDimensions), source.ArrayDimensions);
        if (QxStatusIsBad(status)) return status;
    }
    m_description.set(source.Description, 0);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode ArgumentStruct::get(OpcUa_Argument& target, const std::vector<std::string>& preferredLocales) const {
    // Frees what the target holds, so the caller must pass an initialised record, not raw memory.
    OpcUa_Argument_Clear(&target);
    m_dataType.get(target.DataType);
    tagEnumStatusCode status = UaHelper::SetUtf8OpcUa_String(&target.Name, m_name);
    if (!QxStatusIsBad(status)) {
        target.ValueRank = m_valueRank;
        if (m_noOfArrayDimensions > 0) {
            const size_t size = sizeof(OpcUa_UInt32) * static_cast<size_t>(m_noOfArrayDimensions);
            // The stack's allocator takes a 32-bit size and its count is signed, so both limits
            // are tested before the casts. With a 64-bit size_t, 1073741823 dimensions need
            // 4294967292 bytes and pass; one more needs 4294967296 and ends as BadOutOfMemory.
            OpcUa_UInt32* dimensions =
                (size > 0xFFFFFFFFu || m_noOfArrayDimensions > static_cast<unsigned int>(INT_MAX))
                    ? nullptr
                    : static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size)));
            if (dimensions == nullptr) {
                status = QxStatus(OpcUa_BadOutOfMemory);
            } else {
                memcpy(dimensions, m_arrayDimensions, size);
                target.ArrayDimensions = dimensions;
                target.NoOfArrayDimensions = static_cast<OpcUa_Int32>(m_noOfArrayDimensions);
            }
        }
    }
    // Gives back a name already written, so a failed call leaves an empty target and not half a
    // record.
    if (QxStatusIsBad(status)) {
        OpcUa_Argument_Clear(&target);
        return status;
    }
    m_description.get(target.Description, preferredLocales);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode ArgumentStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                                          const std::vector<std::string>& preferredLocales) const {
    // The callback receives an untyped record; the cast must name the same type as the encodeable
    // type passed beside it.
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_Argument_EncodeableType, [&](void* record) {
        return get(*static_cast<OpcUa_Argument*>(record), preferredLocales);
    });
}

tagEnumStatusCode ArgumentStruct::setName(const char* name) {
    // Handing in m_name itself, or null when there is no name, needs no copy.
    if (name == m_name) return QxStatus(OpcUa_Good);
    return StructHelpers::CopyString(m_name, name);
}

tagEnumStatusCode ArgumentStruct::setValueRank(int valueRank) {
    m_valueRank = valueRank;
    // A list that already fits the rank keeps its lengths. Otherwise it is dropped, and a rank of
    // 1 or more gets a new one: rank 2 without dimensions yields two entries.
    if (ValueStruct::valueRankMatchToArrayDimensions(valueRank, m_noOfArrayDimensions)) return QxStatus(OpcUa_Good);
    releaseArrayDimensions();
    if (valueRank < 1) return QxStatus(OpcUa_Good);
    const tagEnumStatusCode status = copyArrayDimensions(static_cast<unsigned int>(valueRank), nullptr);
    // Without a list the requested rank could not be matched, so it falls back to -1, a scalar.
    if (QxStatusIsBad(status)) m_valueRank = -1;
    return status;
}

tagEnumStatusCode ArgumentStruct::setArrayDimensions(unsigned int count, const unsigned int* lengths) {
    // Null is accepted with a count of 0, which removes the list.
    if (count > 0 && lengths == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // The rank is a signed 32-bit number: more dimensions cannot be described.
    if (count > static_cast<unsigned int>(INT_MAX)) return QxStatus(OpcUa_BadInvalidArgument);
    // The lengths may be this argument's own list, which the copy releases first.
    const std::vector<unsigned int> source(lengths, lengths + count);
    const tagEnumStatusCode status = copyArrayDimensions(count, source.data());
    if (QxStatusIsBad(status)) {
        m_valueRank = -1;
        return status;
    }
    // Here the rank follows the list: two lengths beside a rank that does not match make it 2, and
    // an empty list makes it -1. A matching rank is kept.
    if (!ValueStruct::valueRankMatchToArrayDimensions(m_valueRank, count))
        m_valueRank = count > 0 ? static_cast<int>(count) : -1;
    return QxStatus(OpcUa_Good);
}

// Count and pointer are reset first, so a failure leaves the caller with 0 and null. On success
// the copy belongs to the caller, who releases it with QxFreeMemory().
tagEnumStatusCode ArgumentStruct::getArrayDimensions(unsigned int& count, unsigned int*& lengths) const {
    count = 0;
    lengths = nullptr;
    if (m_noOfArrayDimensions == 0) return QxStatus(OpcUa_Good);
    unsigned int* copy = static_cast<unsigned int*>(
        QxAllocateMemoryInitialized(sizeof(unsigned int) * static_cast<size_t>(m_noOfArrayDimensions)));
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    if (m_arrayDimensions != nullptr)
        memcpy(copy, m_arrayDimensions, sizeof(unsigned int) * static_cast<size_t>(m_noOfArrayDimensions));
    lengths = copy;
    count = m_noOfArrayDimensions;
    return QxStatus(OpcUa_Good);
}
