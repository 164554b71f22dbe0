/* How value objects and the flat interface's records cross between the
 * client classes and the flat client functions. Not installed.
 *
 * Inputs are lent: an array of records copied bitwise from the caller's
 * value objects shares their contents and owns none of them, so it is only
 * freed, never cleared. Outputs are taken over: a value object's empty
 * record takes the contents of a record that the flat interface allocated,
 * and the record is left empty. The core's records own no memory by their
 * own address, so they move bitwise. */
#ifndef VELQUIN_CLIENT_RECORDTRANSFER_H_
#define VELQUIN_CLIENT_RECORDTRANSFER_H_

#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "api/values/bytestring.h"
#include "api/values/stringtable.h"
#include "api/velquinbase.h"
#include "capi/QxApiObjectRegistry.h"
#include "core/types/bytestringstruct.h"
#include "qx_memory.h"

namespace Velquin {
namespace Transfer {

// An array whose count came without the array has no elements.
template <class T>
unsigned int countOf(unsigned int count, const T* array) {
    return array != nullptr ? count : 0;
}

// The record becomes the empty record, its contents released.
template <class Record>
void reset(Record& record) {
    record.~Record();
    new (&record) Record();
}

template <class Record>
void resetAll(unsigned int count, Record* records) {
    for (unsigned int i = 0; i < countOf(count, records); ++i) reset(records[i]);
}

// The target (an empty record of a value object) takes the source's contents; the source is left empty.
template <class Record>
void takeOver(Record& target, Record& source) {
    target.~Record();
    memcpy(static_cast<void*>(&target), static_cast<const void*>(&source), sizeof(Record));
    new (&source) Record();
}

// The views of a value object bound again to its record; classes without views have nothing to bind.
template <class Value>
auto rebind(Value& value, int) -> decltype(value.initMembers(), void()) {
    value.initMembers();
}
template <class Value>
void rebind(Value&, long) {}

/* Appends one value object per record of the array, in order, each taking
 * over its record. Reserved first: no element moves while it fills. */
template <class Value, class Record>
void takeAll(std::vector<Value>& values, unsigned int count, Record* records) {
    const unsigned int n = countOf(count, records);
    values.reserve(values.size() + n);
    for (unsigned int i = 0; i < n; ++i) {
        values.emplace_back();
        takeOver(*static_cast<Record*>(values.back().getInternHandle()), records[i]);
        rebind(values.back(), 0);
    }
}

// An array the flat interface handed out: its records cleared, then the array freed.
template <class Record>
void dropArray(unsigned int count, Record* records) {
    for (unsigned int i = 0; records != nullptr && i < count; ++i) records[i].~Record();
    QxFreeMemory(records);
}

// takeAll, then the emptied array freed.
template <class Value, class Record>
void takeArray(std::vector<Value>& values, unsigned int count, Record* records) {
    takeAll(values, count, records);
    dropArray(count, records);
}

template <class Status>
void takeStatuses(std::vector<Status>& out, unsigned int count, unsigned int* codes) {
    const unsigned int n = countOf(count, codes);
    out.reserve(n);
    for (unsigned int i = 0; i < n; ++i) out.push_back(static_cast<Status>(codes[i]));
    QxFreeMemory(codes);
}

/* One array from the installed allocator, lent to one flat call and freed
 * after it (its elements are never cleared: they point into the caller's
 * objects); ok() false when a non-empty array could not be had. */
template <class Element>
class LentArray {
public:
    template <class Source, class Fill>
    LentArray(const std::vector<Source>& sources, Fill fill) : m_count(static_cast<unsigned int>(sources.size())) {
        if (m_count == 0) return;
        m_array = static_cast<Element*>(QxAllocateMemory(m_count * sizeof(Element)));
        if (m_array == nullptr) return;
        for (unsigned int i = 0; i < m_count; ++i) fill(m_array[i], sources[i]);
    }
    ~LentArray() { QxFreeMemory(m_array); }
    LentArray(const LentArray&) = delete;
    LentArray& operator=(const LentArray&) = delete;
    bool ok() const { return m_count == 0 || m_array != nullptr; }
    unsigned int count() const { return m_count; }
    Element* get() const { return m_array; }

private:
    unsigned int m_count;
    Element* m_array = nullptr;
};

// The records of a vector of value objects, copied bitwise.
template <class Record>
class RecordArray : public LentArray<Record> {
public:
    template <class Value>
    explicit RecordArray(const std::vector<Value>& values)
        : LentArray<Record>(values, [](Record& slot, const Value& value) {
              memcpy(static_cast<void*>(&slot), value.getInternHandle(), sizeof(Record));
          }) {}
};

// Pointers to the records of a vector of value objects.
template <class Record>
class PointerArray : public LentArray<const Record*> {
public:
    template <class Value>
    explicit PointerArray(const std::vector<Value>& values)
        : LentArray<const Record*>(values, [](const Record*& slot, const Value& value) {
              slot = static_cast<const Record*>(value.getInternHandle());
          }) {}
};

// Pointers to the characters of each text.
class TextArray : public LentArray<const char*> {
public:
    explicit TextArray(const std::vector<std::string>& texts)
        : LentArray<const char*>(texts, [](const char*& slot, const std::string& text) { slot = text.c_str(); }) {}
};

/* The core handles of a vector of public objects (ObjectPointers or plain
 * pointers), a null object giving no handle in its slot. */
class HandleArray : public LentArray<void*> {
public:
    template <class Items>
    explicit HandleArray(const Items& items)
        : LentArray<void*>(items, [](void*& slot, const typename Items::value_type& item) {
              const Base* object = item;
              slot = object != nullptr ? object->getCoreHandle() : nullptr;
          }) {}
};

/* Deep copies of byte strings, for a flat function that keeps what it is
 * given beyond the caller's objects; released with the array. */
class ByteStringCopies {
public:
    explicit ByteStringCopies(const std::vector<ByteString>& values);
    ~ByteStringCopies();
    ByteStringCopies(const ByteStringCopies&) = delete;
    ByteStringCopies& operator=(const ByteStringCopies&) = delete;
    bool ok() const { return m_ok; }
    unsigned int count() const { return m_count; }
    ByteStringStruct* get() const { return m_array; }

private:
    unsigned int m_count;
    ByteStringStruct* m_array = nullptr;
    bool m_ok = true;
};

/* The public twin of a core object that the flat interface handed out with
 * one core reference, which the look-up drops; null for no object, for an
 * object without twin and for a twin of another class. */
template <class Twin>
ObjectPointer<Twin> twinOf(void* coreObject) {
    if (coreObject == nullptr) return ObjectPointer<Twin>();
    Base* twin = static_cast<Base*>(QxGetApiHandle(coreObject, true));
    ObjectPointer<Twin> out(dynamic_cast<Twin*>(twin));
    // The look-up's own reference: the answer holds one now (or none for a stranger).
    if (twin != nullptr) twin->release();
    return out;
}

/* The twins of a counted array of core objects that list(core, &count,
 * &array) hands out, each with one core reference; empty when the listing
 * fails. */
template <class Twin, class List>
std::vector<ObjectPointer<Twin>> twinsOf(void* core, List list) {
    std::vector<ObjectPointer<Twin>> out;
    if (core == nullptr) return out;
    unsigned int count = 0;
    void** array = nullptr;
    const unsigned int status = list(core, &count, &array);
    if ((status & 0x80000000u) == 0 && array != nullptr) {
        out.reserve(count);
        for (unsigned int i = 0; i < count; ++i) out.push_back(twinOf<Twin>(array[i]));
    }
    QxFreeMemory(array);
    return out;
}

/* A long form's string table: a new, empty table replaces what the caller
 * held; its core table, or none when no table could be made. */
inline void* newServiceTable(ObjectPointer<StringTable>& table) {
    table = StringTable::create();
    return table.get() != nullptr ? table->getCoreHandle() : nullptr;
}

}  // namespace Transfer
}  // namespace Velquin

#endif
