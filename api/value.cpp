/*
 * Implements Value and InnerValue over a ValueStruct record and the flat QxValue functions. Value
 * clears its record on destruction, while InnerValue points at a record that somebody else owns;
 * one macro gives both the same methods, built on record(). Simple operations go straight to a
 * flat call, and arrays, matrices and structures pass through ValueHelper. Its getters empty their
 * output vectors, fetch the content, move or copy it into them and free what was handed out. Its
 * setters check arguments and build temporary blocks before one flat call, so a refusal before
 * that call leaves the target as it was.
 */
#include "api/value.h"

#include <algorithm>

#include "api/datatypedescription.h"
#include "api/stringtransfer.h"
#include "api/valueaccess.h"
#include "api/values/innervalue.h"
#include "api/values/nodeid.h"
#include "api/values/numericrange.h"
#include "capi/QxValueApi.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace Velquin {

// Serves getters that return their result directly and so have no status through which to report a
// failure.
void ValueAccess::conversionFailed(const char* text) {
    NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, text);
}

namespace {

const tagEnumStatusCode cOutOfMemory = QxStatus(OpcUa_BadOutOfMemory);

// Bad or Uncertain: the outputs of a getter stay empty.
bool notGood(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0xC0000000u) != 0; }

// A temporary block of the installed allocator, zeroed; released when it goes out of scope.
template <class T>
class TemporaryBlock {
public:
    // The division tests for overflow before the multiplication. With 8-byte elements and a 64-bit
    // size_t the largest count allowed is 2^61 - 1; one more would wrap the byte size to 0 and
    // give a block far too small. Such a count yields null, just as a failed allocation does.
    explicit TemporaryBlock(size_t count)
        : m_data(count > (~static_cast<size_t>(0)) / sizeof(T)
                     ? nullptr
                     : static_cast<T*>(QxAllocateMemoryInitialized(count * sizeof(T)))) {}
    // Frees the block alone. Whatever its elements own or point to must be released by the user of
    // the block beforehand.
    ~TemporaryBlock() { QxFreeMemory(m_data); }
    TemporaryBlock(const TemporaryBlock&) = delete;
    TemporaryBlock& operator=(const TemporaryBlock&) = delete;
    T* get() const { return m_data; }
    // Checks neither the index nor a null block, so users test get() before the first access.
    T& operator[](size_t i) const { return m_data[i]; }

private:
    T* m_data;
};

/* Dimensions whose product exceeds what one value holds: refused before
 * anything is built, so the value keeps its content. */
bool tooManyValues(const std::vector<unsigned int>* dimensions) {
    if (dimensions == nullptr) return false;
    unsigned long long count = 1;
    for (unsigned int d : *dimensions) {
        // The limit is tested after each factor, so the product stops growing once it passes the
        // limit instead of running on towards a wrap. Order matters for a zero: {0, 5} counts 0
        // and is accepted, but a first length above the limit is refused even if a 0 follows.
        count *= d;
        if (count > ValueAccess::cMaxValues) return true;
    }
    return false;
}

uint32_t dimensionCountOf(const std::vector<unsigned int>* dimensions) {
    return dimensions == nullptr ? 0 : static_cast<uint32_t>(dimensions->size());
}
const uint32_t* dimensionLengthsOf(const std::vector<unsigned int>* dimensions) {
    // An empty vector gives null, to go with the count of 0 from dimensionCountOf. The pointer
    // refers to the vector's own storage and holds only while the vector is unchanged.
    return dimensions == nullptr || dimensions->empty() ? nullptr : dimensions->data();
}

// Lengths handed out by a flat getter, dimension 0 first.
void takeDimensions(const uint32_t* lengths, uint32_t count, std::vector<unsigned int>* dimensions) {
    // Appends to the vector, so the callers clear it first. The array forms pass null because they
    // have no dimensions to report.
    if (dimensions == nullptr || lengths == nullptr) return;
    dimensions->reserve(count);
    dimensions->insert(dimensions->end(), lengths, lengths + count);
}

ValueStruct* recordOf(Value& value) { return static_cast<ValueStruct*>(value.getInternHandle()); }
const ValueStruct* recordOf(const Value& value) { return static_cast<const ValueStruct*>(value.getInternHandle()); }

// The core description behind a public one; null for none.
QxStructuredDataTypeDescription* coreOf(const ObjectPointer<const StructuredDataTypeDescription>& description) {
    void* handle = description.get() == nullptr ? nullptr : description->getCoreHandle();
    // The cast goes through ApiObject because a void pointer carries no class: the handle is first
    // read as the base it stands for, and the second cast then applies whatever offset the derived
    // class has.
    return handle == nullptr
               ? nullptr
               : static_cast<QxStructuredDataTypeDescription*>(static_cast<ApiObject*>(handle));
}

bool isStructure(const ValueStruct* value, unsigned char arrayKind) {
    return value != nullptr && value->getDataType() == ValueStruct::DataTypeStructure &&
           value->getArrayType() == arrayKind;
}

/* Handed-out field records become the new Values' own records (nothing is
 * copied again); the emptied shells and the list are freed. */
void takeFields(ValueStruct** list, uint64_t count, std::vector<Value>* out) {
    // A null out means that the fields are unwanted, usually after a failed getter. The loop then
    // still clears and frees the records but builds no Values.
    if (out != nullptr) out->reserve(out->size() + static_cast<size_t>(count));
    for (uint64_t i = 0; list != nullptr && i < count; ++i) {
        // A null entry adds no Value, so later fields move up: a list of {a, null, b} gives two
        // Values.
        if (list[i] == nullptr) continue;
        if (out != nullptr) {
            out->emplace_back();
            // The new Value's empty record lands in list[i] and the field's content in the Value.
            // The clear below therefore touches the empty one, and no content is released twice.
            recordOf(out->back())->swap(*list[i]);
        }
        QxValueClear(list[i]);
        QxFreeMemory(list[i]);
    }
    // Freed for a count of 0 too, since the list itself was handed out along with its entries.
    QxFreeMemory(list);
}

/* The field records of each element, lent for one flat call: a pointer
 * array per element and one array of those, all from the installed
 * allocator. Null when memory runs out. */
class LentFieldLists {
public:
    // The arrays point at the records inside elements and copy none of them. The vectors must
    // therefore stay alive and unchanged for as long as this object is in use.
    explicit LentFieldLists(const std::vector<std::vector<Value>>& elements)
        : m_count(elements.size()), m_lists(m_count), m_counts(m_count), m_complete(false) {
        if (m_lists.get() == nullptr || m_counts.get() == nullptr) return;
        for (size_t e = 0; e < m_count; ++e) {
            const std::vector<Value>& fields = elements[e];
            const ValueStruct** list =
                static_cast<const ValueStruct**>(QxAllocateMemoryInitialized(fields.size() * sizeof(ValueStruct*)));
            // Leaves m_complete false. Lists made so far are already in m_lists and the other
            // slots are still zero, so the destructor, which runs because construction ends
            // normally, frees just what was allocated.
            if (list == nullptr) return;
            for (size_t f = 0; f < fields.size(); ++f) list[f] = recordOf(fields[f]);
            m_lists[e] = list;
            m_counts[e] = fields.size();
        }
        m_complete = true;
    }
    ~LentFieldLists() {
        // Frees the pointer arrays, never the records they point at. The outer block goes
        // afterwards, when m_lists is destroyed, so its entries are still readable here.
        for (size_t e = 0; m_lists.get() != nullptr && e < m_count; ++e) QxFreeMemory(m_lists[e]);
    }
    LentFieldLists(const LentFieldLists&) = delete;
    LentFieldLists& operator=(const LentFieldLists&) = delete;

    bool complete() const { return m_complete; }
    const uint64_t* counts() const { return m_counts.get(); }
    const ValueStruct* const* const* lists() const { return m_lists.get(); }

private:
    // Must stay declared before the two blocks: members are initialized in the order of
    // declaration, and both blocks take their size from it.
    size_t m_count;
    TemporaryBlock<const ValueStruct**> m_lists;
    TemporaryBlock<uint64_t> m_counts;
    bool m_complete;
};

/* Deep copies of whole Values in one block of records, for the flat Value
 * array and matrix setters; released when it goes out of scope. */
class CopiedValues {
public:
    CopiedValues(const Value* values, size_t count) : m_block(count), m_filled(0), m_status(ValueAccess::cGood) {
        if (m_block.get() == nullptr) {
            m_status = cOutOfMemory;
            return;
        }
        // The block comes zeroed, so QxValueSet writes into records without earlier content.
        // m_filled counts the records that need a clear: when the third copy fails it ends at 3,
        // and the destructor clears records 0 to 2.
        for (; m_filled < count; ++m_filled) {
            const tagEnumStatusCode status = QxStatus(QxValueSet(&m_block[m_filled], recordOf(values[m_filled])));
            // Stricter than notGood: any status other than cGood stops the copying here, while
            // copyOut goes on unless the status is Bad or Uncertain.
            if (status != ValueAccess::cGood) {
                ++m_filled;  // a failed copy may hold a part
                m_status = status;
                return;
            }
        }
    }
    ~CopiedValues() {
        // Releases what the copies own before the destructor of m_block frees the memory they lie
        // in. Records never reached are left out.
        for (size_t i = 0; i < m_filled; ++i) QxValueClear(&m_block[i]);
    }
    CopiedValues(const CopiedValues&) = delete;
    CopiedValues& operator=(const CopiedValues&) = delete;

    tagEnumStatusCode status() const { return m_status; }
    const ValueStruct* records() const { return m_block.get(); }

private:
    TemporaryBlock<ValueStruct> m_block;
    size_t m_filled;
    tagEnumStatusCode m_status;
};

// Deep copies of count elements into new Values; on a failed copy none are kept.
tagEnumStatusCode copyOut(const ValueStruct* elements, unsigned long long count, std::vector<Value>& out) {
    // Expects an empty vector from the caller, since a failed copy clears the whole of it. Null
    // elements give Good and no Values, whatever the count.
    out.reserve(static_cast<size_t>(count));
    for (unsigned long long i = 0; elements != nullptr && i < count; ++i) {
        out.emplace_back();
        const tagEnumStatusCode status = QxStatus(QxValueSet(recordOf(out.back()), &elements[i]));
        if (notGood(status)) {
            // Drops the Values copied so far, so the caller sees either the full set or nothing.
            out.clear();
            return status;
        }
    }
    return ValueAccess::cGood;
}

// The bytes of a handed-out body become the target's; the record is left empty.
void moveBody(ByteStringStruct& from, ByteString& to) {
    ByteStringStruct* record = static_cast<ByteStringStruct*>(to.getInternHandle());
    // The target's old bytes must go first, because the assignments below overwrite the only
    // pointer to them.
    record->clear();
    record->m_length = from.m_length;
    record->m_pData = from.m_pData;
    // Ownership has passed to the target. Without this reset the later clear of the source would
    // free bytes that the target still uses.
    from.m_length = 0;
    from.m_pData = nullptr;
}

}  // namespace

std::string ValueHelper::toString(const ValueStruct* value) {
    char* text = QxValueToString(value);
    // A null text from the flat function is answered with this fixed wording, which keeps it apart
    // from an empty text.
    if (text == nullptr) return "null string";
    return getStringFromAllocatedMemory(text);
}

std::vector<Value> ValueHelper::getValueArray(const ValueStruct* value) {
    std::vector<Value> elements;
    // The status is not returned in this form: a Bad one becomes an Error record and the caller
    // gets an empty vector, which looks the same as the result for an empty array.
    if (QxStatusIsBad(getValueArray(value, elements))) ValueAccess::conversionFailed("Conversion to Value array failed");
    return elements;
}

tagEnumStatusCode ValueHelper::getValueArray(const ValueStruct* value, std::vector<Value>& elements) {
    // Declared first and therefore destroyed last, after the locals that follow, so the record is
    // read while the guard exists.
    ValueAccess::StructAccess guard;
    // Emptied before the checks, so a refused value cannot leave elements of an earlier call
    // behind.
    elements.clear();
    if (value == nullptr || value->getDataType() != ValueStruct::DataTypeBaseDataType ||
        value->getArrayType() != ValueStruct::ArrayTypeArray)
        return ValueAccess::cInvalidArgument;
    const int length = value->getArrayLength();
    // A negative length counts as 0 and gives an empty result with Good. Cast directly, -1 would
    // become 18446744073709551615 and be taken for a huge count.
    return copyOut(static_cast<const ValueStruct*>(value->getElements()),
                   length < 0 ? 0 : static_cast<unsigned long long>(length), elements);
}

tagEnumStatusCode ValueHelper::setValueArray(ValueStruct* target, const std::vector<Value>& elements) {
    // The count is bounded before any copying, and before it is narrowed to int for the flat call.
    if (target == nullptr || elements.size() > ValueAccess::cMaxValues) return ValueAccess::cInvalidArgument;
    // The flat setter wants one contiguous block of records, while the Values in the vector are
    // whole objects. The copies also mean that a failure among them is answered before the target
    // is touched; they are released on return.
    const CopiedValues copies(elements.data(), elements.size());
    if (copies.status() != ValueAccess::cGood) return copies.status();
    return QxStatus(QxValueSetValueArray(target, copies.records(), static_cast<int>(elements.size())));
}

tagEnumStatusCode ValueHelper::getValueMatrix(const ValueStruct* value, std::vector<unsigned int>& dimensions,
                                              std::vector<Value>& elements) {
    ValueAccess::StructAccess guard;
    dimensions.clear();
    elements.clear();
    if (value == nullptr || value->getDataType() != ValueStruct::DataTypeBaseDataType ||
        value->getArrayType() != ValueStruct::ArrayTypeMatrix || value->getMatrix() == nullptr)
        return ValueAccess::cInvalidArgument;
    const ValueStructMatrix* matrix = value->getMatrix();
    // Without this check the copy of the lengths below would read through a null pointer.
    if (matrix->dimensionCount > 0 && matrix->dimensionLengths == nullptr) return ValueAccess::cInvalidArgument;
    dimensions.reserve(matrix->dimensionCount);
    dimensions.assign(matrix->dimensionLengths, matrix->dimensionLengths + matrix->dimensionCount);
    // Counted in 64 bits: a 32-bit product of stored lengths could wrap below the stored count.
    const unsigned long long count = ValueAccess::matrixCount(dimensions);
    // A product is 0 only if some length is 0, so a count of 0 without one marks dimensions that
    // cannot be used. {2, 0} is a valid empty matrix: its dimensions are kept and no elements
    // follow. As for the width, {70000, 70000} makes 4900000000, which in 32 bits would wrap to
    // 605032704.
    if (count == 0 && !dimensions.empty() && std::find(dimensions.begin(), dimensions.end(), 0u) == dimensions.end()) {
        dimensions.clear();
        return ValueAccess::cInvalidArgument;
    }
    const tagEnumStatusCode status =
        copyOut(static_cast<const ValueStruct*>(matrix->flatElements), count, elements);
    // copyOut has already emptied the elements, so both outputs are empty after a failure.
    if (notGood(status)) dimensions.clear();
    return status;
}

tagEnumStatusCode ValueHelper::setValueMatrix(ValueStruct* target, const std::vector<unsigned int>& dimensions,
                                              const Value* data) {
    const unsigned long long count = ValueAccess::matrixCount(dimensions);
    // A count of 0 is refused, so a matrix with a zero length cannot be set here although
    // getValueMatrix can return one.
    if (target == nullptr || data == nullptr || count == 0) return ValueAccess::cInvalidArgument;
    // Reads as many Values as the product of the dimensions, 6 for {2, 3}. The pointer carries no
    // length, so the caller must supply at least that many.
    const CopiedValues copies(data, static_cast<size_t>(count));
    if (copies.status() != ValueAccess::cGood) return copies.status();
    return QxStatus(QxValueSetValueMatrix(target, copies.records(), static_cast<unsigned int>(dimensions.size()),
                                          dimensions.data()));
}

tagEnumStatusCode ValueHelper::getComplexValueRawArray(const ValueStruct* value, unsigned char arrayKind,
                                                       NodeId& encodingId, std::vector<ByteString>& bodies,
                                                       std::vector<unsigned int>* dimensions) {
    ValueAccess::StructAccess guard;
    bodies.clear();
    if (dimensions != nullptr) dimensions->clear();
    // The outputs start as null and 0, so the clean-up at the end also holds when the getter fails
    // without writing them.
    ByteStringStruct* block = nullptr;
    uint32_t count = 0;
    uint32_t dimensionCount = 0;
    uint32_t* lengths = nullptr;
    // The flat getter always gets somewhere to put a matrix's lengths; the caller may not want them.
    const tagEnumStatusCode status = QxStatus(QxValueGetComplexRawArray(
        value, arrayKind, static_cast<NodeIdStruct*>(encodingId.getInternHandle()), &count, &block, &dimensionCount,
        &lengths));
    // Bad and Uncertain results are not kept: 0x80010000 & 0xC0000000 is 0x80000000, which is not
    // 0. With such a status, bodies and dimensions stay empty.
    if (!notGood(status) && block != nullptr) {
        bodies.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            bodies.emplace_back();
            moveBody(block[i], bodies.back());
        }
        takeDimensions(lengths, dimensionCount, dimensions);
    }
    // Runs on success and failure alike. Bodies that were moved out are already empty records, so
    // the clear releases bytes only where nothing was taken over; then the block itself can be
    // freed.
    for (uint32_t i = 0; block != nullptr && i < count; ++i) block[i].clear();
    QxFreeMemory(block);
    QxFreeMemory(lengths);
    return status;
}

tagEnumStatusCode ValueHelper::setComplexValueRawArray(ValueStruct* target, unsigned char arrayKind,
                                                       const INodeId& encodingId, const std::vector<ByteString>& bodies,
                                                       const std::vector<unsigned int>* dimensions) {
    // No bodies and too many are refused here, so the value keeps its content.
    if (target == nullptr || bodies.empty() || bodies.size() > ValueAccess::cMaxValues ||
        tooManyValues(dimensions))
        return ValueAccess::cInvalidArgument;
    // The flat setter takes an array of pointers to records. The entries point into bodies, so no
    // bytes are copied here, and only the pointer array is freed on return.
    const TemporaryBlock<ByteStringStruct*> records(bodies.size());
    if (records.get() == nullptr) return cOutOfMemory;
    for (size_t i = 0; i < bodies.size(); ++i)
        records[i] = static_cast<ByteStringStruct*>(bodies[i].getInternHandle());
    // The size fits the narrowing to 32 bits because it was held against cMaxValues above. An
    // array passes no dimensions, which arrives as a count of 0 and a null pointer.
    return QxStatus(QxValueSetComplexRawArray(target, arrayKind,
                                              static_cast<const NodeIdStruct*>(encodingId.getInternHandle()),
                                              static_cast<uint32_t>(bodies.size()), records.get(),
                                              dimensionCountOf(dimensions), dimensionLengthsOf(dimensions)));
}

tagEnumStatusCode ValueHelper::getStructuredValue(const ValueStruct* value,
                                                  ObjectPointer<const StructuredDataTypeDescription> description,
                                                  std::vector<Value>& fields) {
    ValueAccess::StructAccess guard;
    fields.clear();
    QxStructuredDataTypeDescription* core = coreOf(description);
    // Needs a description with a core object behind it and a scalar structure. Arrays and matrices
    // of structures go through getStructuredValueArray.
    if (core == nullptr || !isStructure(value, ValueStruct::ArrayTypeScalar)) return ValueAccess::cInvalidArgument;
    uint64_t count = 0;
    ValueStruct** list = nullptr;
    const tagEnumStatusCode status = QxStatus(QxValueGetStructureFields(value, core, &count, &list));
    // Called on failure too, with a null output: whatever the getter did hand out is then freed,
    // and fields stays empty.
    takeFields(list, count, notGood(status) ? nullptr : &fields);
    return status;
}

tagEnumStatusCode ValueHelper::setStructuredValue(ValueStruct* target, const INodeId& dataTypeId,
                                                  ObjectPointer<const StructuredDataTypeDescription> description,
                                                  const std::vector<Value>& fields) {
    ValueAccess::StructAccess guard;
    QxStructuredDataTypeDescription* core = coreOf(description);
    if (core == nullptr) return ValueAccess::cInvalidArgument;
    const TemporaryBlock<const ValueStruct*> records(fields.size());
    if (records.get() == nullptr) return cOutOfMemory;
    // The records are lent for the call below and remain the property of fields. The target is not
    // checked here but goes to the flat function as it is.
    for (size_t i = 0; i < fields.size(); ++i) records[i] = recordOf(fields[i]);
    return QxStatus(QxValueSetStructureFields(target, static_cast<const NodeIdStruct*>(dataTypeId.getInternHandle()),
                                              core, fields.size(), records.get()));
}

tagEnumStatusCode ValueHelper::getStructuredValueArray(const ValueStruct* value, unsigned char arrayKind,
                                                       ObjectPointer<const StructuredDataTypeDescription> description,
                                                       std::vector<std::vector<Value>>& elements,
                                                       std::vector<unsigned int>* dimensions) {
    ValueAccess::StructAccess guard;
    elements.clear();
    if (dimensions != nullptr) dimensions->clear();
    QxStructuredDataTypeDescription* core = coreOf(description);
    // arrayKind must match the stored kind, 1 for an array and 2 for a matrix, so a matrix is not
    // returned as a flat array that has lost its dimensions.
    if (core == nullptr || !isStructure(value, arrayKind)) return ValueAccess::cInvalidArgument;
    uint64_t count = 0;
    uint64_t* counts = nullptr;
    ValueStruct*** lists = nullptr;
    uint32_t dimensionCount = 0;
    uint32_t* lengths = nullptr;
    const tagEnumStatusCode status = QxStatus(QxValueGetStructureFieldsArray(
        value, arrayKind, core, &count, &counts, &lists, &dimensionCount, &lengths));
    // Decides once whether results are kept. The loop below runs either way, because the
    // handed-out records need freeing in both cases.
    const bool keep = !notGood(status) && lists != nullptr;
    if (keep) elements.reserve(static_cast<size_t>(count));
    for (uint64_t e = 0; lists != nullptr && e < count; ++e) {
        // An entry is added even when the element turns out to have no fields, so positions in
        // elements agree with the positions in the value.
        if (keep) elements.emplace_back();
        // Frees the inner list and its records. With no counts array the number of fields is taken
        // as 0, and the list alone is freed.
        takeFields(lists[e], counts == nullptr ? 0 : counts[e], keep ? &elements.back() : nullptr);
    }
    if (keep) takeDimensions(lengths, dimensionCount, dimensions);
    // The outer arrays go last, since the loop reads the inner lists and their counts from them.
    QxFreeMemory(lists);
    QxFreeMemory(counts);
    QxFreeMemory(lengths);
    return status;
}

tagEnumStatusCode ValueHelper::setStructuredValueArray(ValueStruct* target, unsigned char arrayKind,
                                                       const INodeId& dataTypeId,
                                                       ObjectPointer<const StructuredDataTypeDescription> description,
                                                       const std::vector<std::vector<Value>>& elements,
                                                       const std::vector<unsigned int>* dimensions) {
    ValueAccess::StructAccess guard;
    QxStructuredDataTypeDescription* core = coreOf(description);
    // A matrix whose dimensions are too large is refused before any list is built. For an array
    // dimensions is null, which passes this test.
    if (core == nullptr || tooManyValues(dimensions)) return ValueAccess::cInvalidArgument;
    const LentFieldLists lent(elements);
    // An incomplete set must not reach the flat setter: its later entries would be null lists with
    // counts of 0.
    if (!lent.complete()) return cOutOfMemory;
    return QxStatus(QxValueSetStructureFieldsArray(
        target, arrayKind, static_cast<const NodeIdStruct*>(dataTypeId.getInternHandle()), core, elements.size(),
        lent.counts(), lent.lists(), dimensionCountOf(dimensions), dimensionLengthsOf(dimensions)));
}

IValue::~IValue() {}

Value::Value() {}
// A null source leaves the new Value empty, the same as the default constructor.
Value::Value(const IValue* other) {
    if (other != nullptr) set(other);
}
Value::Value(const Value& other) : IValue() { set(&other); }
// Releases the content, not the record itself, which is part of this object.
Value::~Value() { QxValueClear(record()); }
// The three assignments end in the pointer form below, which holds the test for self-assignment.
Value& Value::operator=(const Value& other) { return *this = static_cast<const IValue*>(&other); }
Value& Value::operator=(const IValue& other) { return *this = &other; }
Value& Value::operator=(const IValue* other) {
    // Compares records and not object addresses, because an InnerValue may be a view of this very
    // Value. Such a source is another object with the same record, and the copy is skipped. A null
    // source is skipped too and leaves the content as it is, whereas set answers cInvalidArgument.
    if (other != nullptr && other->getInternHandle() != record()) set(other);
    return *this;
}
void Value::clear() { QxValueClear(record()); }
bool Value::areEqual(const Value& first, const Value& second) {
    return QxValueAreEqual(first.record(), second.record());
}

// The view is unbound until initInner is called, and record() is null until then.
InnerValue::InnerValue() : m_record(nullptr) {}
// A view leaves the record to its owner.
InnerValue::~InnerValue() { clear(); }
// Binds without copying and without clearing a record bound earlier. The view does not own the
// record, so the owner must keep it alive for as long as the view is used.
void InnerValue::initInner(void* record) { m_record = static_cast<ValueStruct*>(record); }
// Does nothing, unlike Value::clear: the content belongs to the owner, and a view going out of
// scope must not empty it.
void InnerValue::clear() {}

namespace {
// Takes the source through the interface, so either an owning Value or a view can be passed to the
// macro's methods below.
const ValueStruct* recordOf(const IValue& value) { return static_cast<const ValueStruct*>(value.getInternHandle()); }
ValueStruct* writableRecordOf(IValue& value) { return static_cast<ValueStruct*>(value.getInternHandle()); }
// Calls through the pointer unchecked; getSubset and setSubset therefore refuse a null range
// before they come here.
const NumericRangeStruct* recordOf(const INumericRange* range) {
    return static_cast<const NumericRangeStruct*>(range->getInternHandle());
}
}  // namespace

/* The slots around the typed family, the same in the owning class and the
 * view; record() is null for an unbound view, which the flat functions
 * refuse (BadInvalidArgument) and compare orders first (-1). */
#define VELQUIN_VALUE_COMMON(C)                                                                            \
    tagEnumDataTypeId C::getDataType() const {                                                           \
        return static_cast<tagEnumDataTypeId>(record() == nullptr ? 0 : record()->getDataType());         \
    }                                                                                                    \
    unsigned char C::getArrayType() const { return record() == nullptr ? 0 : record()->getArrayType(); } \
    tagEnumStatusCode C::getSubset(IValue& target, const INumericRange* range) const {                   \
        if (range == nullptr) return ValueAccess::cInvalidArgument;                                      \
        return QxStatus(QxValueGetSubset(record(), writableRecordOf(target), recordOf(range)));          \
    }                                                                                                    \
    tagEnumStatusCode C::setSubset(const IValue& source, const INumericRange* range) {                   \
        if (range == nullptr) return ValueAccess::cInvalidArgument;                                      \
        return QxStatus(QxValueSetSubset(record(), recordOf(source), recordOf(range)));                  \
    }                                                                                                    \
    unsigned int C::canCastTo(tagEnumDataTypeId type) const {                                            \
        return QxValueCastHelperCanCast(static_cast<uint16_t>(type), static_cast<uint16_t>(getDataType())); \
    }                                                                                                    \
    tagEnumStatusCode C::castTo(tagEnumDataTypeId type, IValue& target) const {                          \
        return QxStatus(QxValueCastHelperCast(static_cast<uint16_t>(type), writableRecordOf(target), record())); \
    }                                                                                                    \
    tagEnumStatusCode C::getStructuredValue(ObjectPointer<const StructuredDataTypeDescription> description, \
                                            std::vector<Value>& fields) const {                          \
        return ValueHelper::getStructuredValue(record(), description, fields);                           \
    }                                                                                                    \
    tagEnumStatusCode C::setStructuredValue(const INodeId& dataTypeId,                                   \
                                            ObjectPointer<const StructuredDataTypeDescription> description, \
                                            const std::vector<Value>& fields) {                          \
        return ValueHelper::setStructuredValue(record(), dataTypeId, description, fields);               \
    }                                                                                                    \
    tagEnumStatusCode C::getStructuredValueArray(ObjectPointer<const StructuredDataTypeDescription> description, \
                                                 std::vector<std::vector<Value>>& fields) const {        \
        return ValueHelper::getStructuredValueArray(record(), 1, description, fields, nullptr);          \
    }                                                                                                    \
    tagEnumStatusCode C::setStructuredValueArray(const INodeId& dataTypeId,                              \
                                                 ObjectPointer<const StructuredDataTypeDescription> description, \
                                                 const std::vector<std::vector<Value>>& fields) {        \
        return ValueHelper::setStructuredValueArray(record(), 1, dataTypeId, description, fields, nullptr);   \
    }                                                                                                    \
    tagEnumStatusCode C::getStructuredValueMatrix(ObjectPointer<const StructuredDataTypeDescription> description, \
                                                  std::vector<unsigned int>& dimensions,                 \
                                                  std::vector<std::vector<Value>>& fields) const {       \
        return ValueHelper::getStructuredValueArray(record(), 2, description, fields, &dimensions);      \
    }                                                                                                    \
    tagEnumStatusCode C::setStructuredValueMatrix(const INodeId& dataTypeId,                             \
                                                  ObjectPointer<const StructuredDataTypeDescription> description, \
                                                  const std::vector<unsigned int>& dimensions,           \
                                                  const std::vector<std::vector<Value>>& fields) {       \
        if (dimensions.empty()) return ValueAccess::cInvalidArgument;                                    \
        return ValueHelper::setStructuredValueArray(record(), 2, dataTypeId, description, fields, &dimensions); \
    }                                                                                                    \
    tagEnumStatusCode C::getComplexValueRaw(NodeId& dataTypeId, ByteString& body) const {              \
        ValueAccess::StructAccess guard;                                                                 \
        /* Emptied here too: the flat getter leaves them as they are for an unbound view. */            \
        static_cast<NodeIdStruct*>(dataTypeId.getInternHandle())->clear();                               \
        static_cast<ByteStringStruct*>(body.getInternHandle())->clear();                                 \
        return QxStatus(QxValueGetComplexRaw(record(), static_cast<NodeIdStruct*>(dataTypeId.getInternHandle()), \
                                             static_cast<ByteStringStruct*>(body.getInternHandle())));   \
    }                                                                                                    \
    tagEnumStatusCode C::setComplexValueRaw(const INodeId& dataTypeId, const IByteString& body) {        \
        return QxStatus(QxValueSetComplexRaw(record(),                                                   \
                                             static_cast<const NodeIdStruct*>(dataTypeId.getInternHandle()), \
                                             static_cast<const ByteStringStruct*>(body.getInternHandle()))); \
    }                                                                                                    \
    tagEnumStatusCode C::getComplexValueRawArray(NodeId& dataTypeId, std::vector<ByteString>& bodies) const { \
        return ValueHelper::getComplexValueRawArray(static_cast<const ValueStruct*>(getInternHandle()), 1,    \
                                                    dataTypeId, bodies, nullptr);                        \
    }                                                                                                    \
    tagEnumStatusCode C::setComplexValueRawArray(const INodeId& dataTypeId, const std::vector<ByteString>& bodies) { \
        return ValueHelper::setComplexValueRawArray(static_cast<ValueStruct*>(getInternHandle()), 1, dataTypeId, \
                                                    bodies, nullptr);                                    \
    }                                                                                                    \
    tagEnumStatusCode C::getComplexValueRawMatrix(NodeId& dataTypeId, std::vector<unsigned int>& dimensions, \
                                                  std::vector<ByteString>& bodies) const {               \
        return ValueHelper::getComplexValueRawArray(static_cast<const ValueStruct*>(getInternHandle()), 2,    \
                                                    dataTypeId, bodies, &dimensions);                    \
    }                                                                                                    \
    tagEnumStatusCode C::setComplexValueRawMatrix(const INodeId& dataTypeId, const std::vector<unsigned int>& dimensions, \
                                                  const std::vector<ByteString>& bodies) {               \
        if (dimensions.empty()) return ValueAccess::cInvalidArgument;                                    \
        return ValueHelper::setComplexValueRawArray(static_cast<ValueStruct*>(getInternHandle()), 2, dataTypeId, \
                                                    bodies, &dimensions);                                \
    }                                                                                                    \
    std::vector<Value> C::getValueArray() const { return ValueHelper::getValueArray(record()); }         \
    tagEnumStatusCode C::getValueArray(std::vector<Value>& values) const {                               \
        return ValueHelper::getValueArray(record(), values);                                             \
    }                                                                                                    \
    tagEnumStatusCode C::setValueArray(const std::vector<Value>& values) {                               \
        return ValueHelper::setValueArray(record(), values);                                             \
    }                                                                                                    \
    tagEnumStatusCode C::getValueMatrix(std::vector<unsigned int>& dimensions, std::vector<Value>& values) const { \
        return ValueHelper::getValueMatrix(record(), dimensions, values);                                \
    }                                                                                                    \
    tagEnumStatusCode C::setValueMatrix(const std::vector<unsigned int>& dimensions, const Value* values) { \
        return ValueHelper::setValueMatrix(record(), dimensions, values);                                \
    }                                                                                                    \
    std::string C::toString() const { return ValueHelper::toString(record()); }                          \
    tagEnumStatusCode C::set(const IValue* other) {                                                      \
        if (other == nullptr) return ValueAccess::cInvalidArgument;                                      \
        return QxStatus(QxValueSet(record(), recordOf(*other)));                                         \
    }                                                                                                    \
    tagEnumStatusCode C::set(const IValue& other) { return set(&other); }                                \
    int C::compare(const IValue* other) const {                                                          \
        if (other == nullptr) return -1;                                                                 \
        return QxValueCompare(record(), recordOf(*other));                                               \
    }                                                                                                    \
    int C::compare(const IValue& other) const { return compare(&other); }                                \
    bool C::operator==(const IValue& other) { return compare(other) == 0; }                              \
    bool C::operator!=(const IValue& other) { return compare(other) != 0; }                              \
    void* C::getInternHandle() const { return record(); }

// Both classes get the same bodies. The literals 1 and 2 passed to ValueHelper are the array kinds
// for array and matrix. Matrix setters refuse empty dimensions up front, because the helper would
// otherwise pass none on, as it does for an array. compare answers -1 for a null pointer, while ==
// and != take references and test compare for 0. canCastTo asks about the type stored at the
// moment, which is 0 for an unbound view. A new method that belongs in both classes goes into the
// macro.
VELQUIN_VALUE_COMMON(Value)
VELQUIN_VALUE_COMMON(InnerValue)

#undef VELQUIN_VALUE_COMMON

}  // namespace Velquin
