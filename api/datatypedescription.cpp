/*
 * Lets an application build and read descriptions of its own data types by forwarding each call to
 * the flat Qx functions with the object's core handle. The classes keep no data of their own, so
 * texts, numbers and lists pass between standard containers and the flat side's counted arrays
 * through the helpers at the top. Fields and enumerated values are objects too: setters hand down
 * their core handles, and getters turn the returned core objects back into public twins. An object
 * must have a core attached before these calls can do useful work, which the constructors of the
 * concrete classes attempt. Failures come back as status codes, or as an empty or zero result
 * where a getter has no status to return.
 */
#include "api/datatypedescription.h"

#include "api/stringtransfer.h"
#include "api/values/nodeid.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxDataTypeDescriptionApi.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace Velquin {

namespace {

// These three shapes let one helper serve the same operation on type, field and value
// descriptions. The getter forms return memory that the caller must free with QxFreeMemory.
typedef unsigned int (*TextGetter)(void*, char**);
// Names and values travel as separate arrays, each with its own count; setAttributes passes the
// same count for both.
typedef unsigned int (*AttributeSetter)(void*, uint32_t, const char* const*, uint32_t, const char* const*);
typedef unsigned int (*AttributeGetter)(void*, uint32_t*, char***, uint32_t*, char***);

// The flat getter's copy as a std::string; "" for none or a failed call.
std::string text(TextGetter get, void* handle) {
    // Starts as null so that the failure branch can release whatever the getter left, even if it
    // never wrote the pointer.
    char* copy = nullptr;
    if (QxStatusIsBad(QxStatus(get(handle, &copy)))) {
        QxFreeMemory(copy);
        return std::string();
    }
    // Ownership of the copy passes to getStringFromAllocatedMemory here, so it must not be freed
    // again in this function.
    return getStringFromAllocatedMemory(copy);
}

// The pairs as two arrays of the callers' characters; the flat side copies them.
tagEnumStatusCode setAttributes(AttributeSetter set, void* handle, const AttributeList& attributes) {
    // Splits the list by position: the pairs (a, 1) and (b, 2) become names {a, b} and values {1,
    // 2}, both with count 2. Only the two pointer arrays are allocated; the characters stay in the
    // caller's strings.
    const size_t n = attributes.size();
    // An empty list is still handed down, because its meaning depends on the target: a field
    // clears its attributes, while a type description answers BadInvalidArgument.
    if (n == 0) return QxStatus(set(handle, 0, nullptr, 0, nullptr));
    // Keeps the later cast to 32 bits exact. Without it, 4294967296 entries would be passed on as
    // a count of 0 where size_t has 64 bits.
    if (n > 0xFFFFFFFFu) return QxStatus(OpcUa_BadInvalidArgument);
    const char** names = static_cast<const char**>(QxAllocateMemory(sizeof(char*) * n));
    const char** values = static_cast<const char**>(QxAllocateMemory(sizeof(char*) * n));
    // One allocation may have succeeded while the other failed, so both pointers are released.
    if (names == nullptr || values == nullptr) {
        QxFreeMemory(names);
        QxFreeMemory(values);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // These pointers are borrowed and hold only while the list is unchanged, which is why the
    // setter must copy the texts before it returns. A text with an embedded NUL character ends
    // there for the flat side.
    for (size_t i = 0; i < n; ++i) {
        names[i] = attributes[i].first.c_str();
        values[i] = attributes[i].second.c_str();
    }
    const uint32_t count = static_cast<uint32_t>(n);
    const tagEnumStatusCode status = QxStatus(set(handle, count, names, count, values));
    QxFreeMemory(names);
    QxFreeMemory(values);
    return status;
}

// Frees the texts first and then the array that holds their pointers; a null array skips the loop
// whatever the count is.
void freeTexts(char** texts, uint32_t count) {
    for (uint32_t i = 0; texts != nullptr && i < count; ++i) QxFreeMemory(texts[i]);
    QxFreeMemory(texts);
}

// Joins the two returned arrays into pairs and frees them on every normal path. A null list is
// accepted: the call is still made and its status returned, but no pairs are stored.
tagEnumStatusCode getAttributes(AttributeGetter get, void* handle, AttributeList* attributes) {
    // Emptied before the call so that a failure cannot leave entries of an earlier read behind.
    if (attributes != nullptr) attributes->clear();
    uint32_t nameCount = 0, valueCount = 0;
    char** names = nullptr;
    char** values = nullptr;
    tagEnumStatusCode status = QxStatus(get(handle, &nameCount, &names, &valueCount, &values));
    // Names and values are matched by index, so differing counts make the answer unusable. With 2
    // names and 3 values the list stays empty and BadInternalError replaces the getter's own
    // status.
    if (nameCount != valueCount) {
        status = QxStatus(OpcUa_BadInternalError);
    } else if (!QxStatusIsBad(status) && attributes != nullptr && names != nullptr && values != nullptr) {
        attributes->reserve(nameCount);
        // A null text becomes an empty string, since a std::string must not be built from a null
        // pointer.
        for (uint32_t i = 0; i < nameCount; ++i)
            attributes->emplace_back(names[i] == nullptr ? "" : names[i], values[i] == nullptr ? "" : values[i]);
    }
    // Each array is freed by its own count, because the two may differ when the mismatch branch
    // was taken.
    freeTexts(names, names == nullptr ? 0 : nameCount);
    freeTexts(values, values == nullptr ? 0 : valueCount);
    return status;
}

/* The core handles of the entries, handed to the flat setter. An empty
 * pointer (or one to an object without a core object) is refused before
 * anything is handed down: nothing is stored then. */
template <class T>
tagEnumStatusCode setHandles(unsigned int (*set)(void*, uint32_t, void* const*), void* handle,
                             const std::vector<ObjectPointer<T>>& entries) {
    // As with attributes, an empty list goes down to the flat setter, which decides on the answer,
    // and the size limit keeps the 32-bit count exact.
    const size_t n = entries.size();
    if (n == 0) return QxStatus(set(handle, 0, nullptr));
    if (n > 0xFFFFFFFFu) return QxStatus(OpcUa_BadInvalidArgument);
    // The whole list is checked before the array is allocated, so this return has nothing to free.
    for (const ObjectPointer<T>& entry : entries)
        if (entry.get() == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    void** handles = static_cast<void**>(QxAllocateMemory(sizeof(void*) * n));
    if (handles == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // The caller's pointers keep the twins alive during the call. Only the temporary array is
    // freed afterwards; no core reference is released here.
    for (size_t i = 0; i < n; ++i) handles[i] = entries[i]->getCoreHandle();
    const tagEnumStatusCode status = QxStatus(set(handle, static_cast<uint32_t>(n), handles));
    QxFreeMemory(handles);
    return status;
}

// The twin of a handed-out core object (the core reference that came with it goes back).
template <class T>
ObjectPointer<const T> twinOf(void* core) {
    // The cast goes through Base because the look-up yields an untyped pointer to the twin's base
    // part. The further cast to T is unchecked, so the caller must name the class that matches the
    // kind of core object.
    Base* twin = core == nullptr ? nullptr : static_cast<Base*>(QxGetApiHandle(core, true));
    ObjectPointer<const T> held(static_cast<const T*>(twin));
    // The look-up's reference is given back only after held has taken its own. In the opposite
    // order the twin could be destroyed before the pointer holds it.
    if (twin != nullptr) twin->release();
    return held;
}

// Reads an array of core objects into public pointers, replacing the vector's contents; after a
// failure the vector is empty.
template <class T>
tagEnumStatusCode getTwins(unsigned int (*get)(void*, uint32_t*, void***), void* handle,
                           std::vector<ObjectPointer<const T>>& out) {
    out.clear();
    uint32_t count = 0;
    void** array = nullptr;
    const tagEnumStatusCode status = QxStatus(get(handle, &count, &array));
    if (QxStatusIsBad(status)) {
        // Each handle handed out carries a core reference; none may stay behind.
        for (uint32_t i = 0; array != nullptr && i < count; ++i) QxBRelease(array[i]);
        QxFreeMemory(array);
        return status;
    }
    out.reserve(array == nullptr ? 0 : count);
    // An object without a twin still takes its place as an empty pointer, so positions match the
    // core's order: three fields whose second has no twin give {first, empty, third}. twinOf uses
    // up the core reference of each entry, which leaves only the array to free.
    for (uint32_t i = 0; array != nullptr && i < count; ++i) out.push_back(twinOf<T>(array[i]));
    QxFreeMemory(array);
    return status;
}

}  // namespace

// ---------------------------------------------------------------- DataTypeDescription

DataTypeDescription::DataTypeDescription() {}
DataTypeDescription::~DataTypeDescription() {}

// A failed call resets the result to 0, even if the getter had already written something.
tagEnumDataTypeDescriptionType DataTypeDescription::getDescriptionType() const {
    uint32_t kind = 0;
    if (QxStatusIsBad(QxStatus(QxDataTypeDescriptionGetDescriptionType(getCoreHandle(), &kind)))) kind = 0;
    return static_cast<tagEnumDataTypeDescriptionType>(kind);
}
std::string DataTypeDescription::getName() const { return text(QxDataTypeDescriptionGetName, getCoreHandle()); }
std::string DataTypeDescription::getVersion() const {
    return text(QxDataTypeDescriptionGetVersion, getCoreHandle());
}
std::string DataTypeDescription::getDocumentation() const {
    return text(QxDataTypeDescriptionGetDocumentation, getCoreHandle());
}
// The text is lent to the flat setter only for the length of the call, since the parameter is
// destroyed on return.
tagEnumStatusCode DataTypeDescription::setName(std::string name) {
    return QxStatus(QxDataTypeDescriptionSetName(getCoreHandle(), name.c_str()));
}
tagEnumStatusCode DataTypeDescription::setVersion(std::string version) {
    return QxStatus(QxDataTypeDescriptionSetVersion(getCoreHandle(), version.c_str()));
}
tagEnumStatusCode DataTypeDescription::setDocumentation(std::string documentation) {
    return QxStatus(QxDataTypeDescriptionSetDocumentation(getCoreHandle(), documentation.c_str()));
}
// The list is taken by non-const reference but is only read.
tagEnumStatusCode DataTypeDescription::setDocumentationAttributes(AttributeList& attributes) {
    return setAttributes(QxDataTypeDescriptionSetDocumentationAttributes, getCoreHandle(), attributes);
}
tagEnumStatusCode DataTypeDescription::setCustomAttributes(AttributeList& attributes) {
    return setAttributes(QxDataTypeDescriptionSetCustomAttributes, getCoreHandle(), attributes);
}
tagEnumStatusCode DataTypeDescription::getDocumentationAttributes(AttributeList* attributes) {
    return getAttributes(QxDataTypeDescriptionGetDocumentationAttributes, getCoreHandle(), attributes);
}
tagEnumStatusCode DataTypeDescription::getCustomAttributes(AttributeList* attributes) {
    return getAttributes(QxDataTypeDescriptionGetCustomAttributes, getCoreHandle(), attributes);
}

// ---------------------------------------------------------------- FieldDescription

FieldDescription::FieldDescription() {
    // If no core can be made, the object still exists without one, and the failure shows only in
    // later calls.
    void* core = QxFieldDescription_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}
// Makes no new core object but wraps the given one; a null handle leaves the twin without a core.
FieldDescription::FieldDescription(void* handle) {
    if (handle != nullptr) attachCore(handle);
}
FieldDescription::~FieldDescription() {}
// The returned pointer is not empty even when the core could not be made, so testing it does not
// reveal that failure.
ObjectPointer<FieldDescription> FieldDescription::create() {
    return ObjectPointer<FieldDescription>(new FieldDescription());
}

std::string FieldDescription::getName() const { return text(QxFieldDescriptionGetName, getCoreHandle()); }
tagEnumStatusCode FieldDescription::setName(const std::string& name) {
    return QxStatus(QxFieldDescriptionSetName(getCoreHandle(), name.c_str()));
}
// The result 0 can stand for failure because setLength refuses 0 as a length.
unsigned int FieldDescription::getLength() {
    uint32_t length = 0;
    if (QxStatusIsBad(QxStatus(QxFieldDescriptionGetLength(getCoreHandle(), &length)))) return 0;
    return length;
}
// The number passes unchanged, so 0xFFFFFFFF (-1 as a signed number) marks a variable length,
// while 0xFFFFFFFE (-2) is refused by the flat side.
tagEnumStatusCode FieldDescription::setLength(unsigned int length) {
    return QxStatus(QxFieldDescriptionSetLength(getCoreHandle(), length));
}
std::string FieldDescription::getDocumentation() const {
    return text(QxFieldDescriptionGetDocumentation, getCoreHandle());
}
tagEnumStatusCode FieldDescription::setDocumentation(const std::string& documentation) {
    return QxStatus(QxFieldDescriptionSetDocumentation(getCoreHandle(), documentation.c_str()));
}
tagEnumStatusCode FieldDescription::setDocumentationAttributes(const AttributeList& attributes) {
    return setAttributes(QxFieldDescriptionSetDocumentationAttributes, getCoreHandle(), attributes);
}
tagEnumStatusCode FieldDescription::setCustomAttributes(const AttributeList& attributes) {
    return setAttributes(QxFieldDescriptionSetCustomAttributes, getCoreHandle(), attributes);
}
tagEnumStatusCode FieldDescription::getDocumentationAttributes(AttributeList* attributes) const {
    return getAttributes(QxFieldDescriptionGetDocumentationAttributes, getCoreHandle(), attributes);
}
tagEnumStatusCode FieldDescription::getCustomAttributes(AttributeList* attributes) const {
    return getAttributes(QxFieldDescriptionGetCustomAttributes, getCoreHandle(), attributes);
}
// An empty name means either that no type is set yet or that the call failed; the two cannot be
// told apart here.
std::string FieldDescription::getTypeName() const { return text(QxFieldDescriptionGetTypeName, getCoreHandle()); }
tagEnumStatusCode FieldDescription::setType(const INodeId& dataTypeId) {
    return QxStatus(
        QxFieldDescriptionSetType(getCoreHandle(), static_cast<const NodeIdStruct*>(dataTypeId.getInternHandle())));
}

// ---------------------------------------------------------------- EnumeratedValueDescription

EnumeratedValueDescription::EnumeratedValueDescription() {
    void* core = QxEnumeratedValueDescription_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}
EnumeratedValueDescription::EnumeratedValueDescription(void* handle) {
    if (handle != nullptr) attachCore(handle);
}
EnumeratedValueDescription::~EnumeratedValueDescription() {}
ObjectPointer<EnumeratedValueDescription> EnumeratedValueDescription::create() {
    return ObjectPointer<EnumeratedValueDescription>(new EnumeratedValueDescription());
}

std::string EnumeratedValueDescription::getName() const {
    return text(QxEnumeratedValueDescriptionGetName, getCoreHandle());
}
tagEnumStatusCode EnumeratedValueDescription::setName(const std::string& name) {
    return QxStatus(QxEnumeratedValueDescriptionSetName(getCoreHandle(), name.c_str()));
}
std::string EnumeratedValueDescription::getDocumentation() const {
    return text(QxEnumeratedValueDescriptionGetDocumentation, getCoreHandle());
}
tagEnumStatusCode EnumeratedValueDescription::setDocumentation(const std::string& documentation) {
    return QxStatus(QxEnumeratedValueDescriptionSetDocumentation(getCoreHandle(), documentation.c_str()));
}
// A result of 0 is ambiguous: it may be the value's own number or a failed call.
int EnumeratedValueDescription::getValue() const {
    int32_t value = 0;
    if (QxStatusIsBad(QxStatus(QxEnumeratedValueDescriptionGetValue(getCoreHandle(), &value)))) return 0;
    return value;
}
// Set the number before giving the value to an enumeration. If it was filed under 3 and is then
// changed to 5, getValue answers 5 but the enumeration still finds it under 3.
tagEnumStatusCode EnumeratedValueDescription::setValue(int value) {
    return QxStatus(QxEnumeratedValueDescriptionSetValue(getCoreHandle(), value));
}
tagEnumStatusCode EnumeratedValueDescription::setDocumentationAttributes(const AttributeList& attributes) {
    return setAttributes(QxEnumeratedValueDescriptionSetDocumentationAttributes, getCoreHandle(), attributes);
}
tagEnumStatusCode EnumeratedValueDescription::getDocumentationAttributes(AttributeList* attributes) const {
    return getAttributes(QxEnumeratedValueDescriptionGetDocumentationAttributes, getCoreHandle(), attributes);
}

// ---------------------------------------------------------------- StructuredDataTypeDescription

StructuredDataTypeDescription::StructuredDataTypeDescription() {
    void* core = QxStructuredDataTypeDescription_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}
StructuredDataTypeDescription::StructuredDataTypeDescription(void* handle) {
    if (handle != nullptr) attachCore(handle);
}
StructuredDataTypeDescription::~StructuredDataTypeDescription() {}
ObjectPointer<StructuredDataTypeDescription> StructuredDataTypeDescription::create() {
    return ObjectPointer<StructuredDataTypeDescription>(new StructuredDataTypeDescription());
}

// Give each field its type before this call, since an untyped one makes the flat side refuse the
// whole list.
tagEnumStatusCode StructuredDataTypeDescription::setFields(const std::vector<ObjectPointer<FieldDescription>>& fields) {
    return setHandles(QxStructuredDataTypeDescriptionSetFields, getCoreHandle(), fields);
}
tagEnumStatusCode StructuredDataTypeDescription::getFields(
    std::vector<ObjectPointer<const FieldDescription>>& fields) const {
    return getTwins(QxStructuredDataTypeDescriptionGetFields, getCoreHandle(), fields);
}

// ---------------------------------------------------------------- EnumerationDataTypeDescription

EnumerationDataTypeDescription::EnumerationDataTypeDescription() {
    void* core = QxEnumerationDataTypeDescription_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}
EnumerationDataTypeDescription::EnumerationDataTypeDescription(void* handle) {
    if (handle != nullptr) attachCore(handle);
}
EnumerationDataTypeDescription::~EnumerationDataTypeDescription() {}
ObjectPointer<EnumerationDataTypeDescription> EnumerationDataTypeDescription::create() {
    return ObjectPointer<EnumerationDataTypeDescription>(new EnumerationDataTypeDescription());
}

// Equal numbers collapse into one entry: values numbered 1, 2 and 2 leave two entries, with the
// last one kept for 2.
tagEnumStatusCode EnumerationDataTypeDescription::setEnumeratedValues(
    const std::vector<ObjectPointer<EnumeratedValueDescription>>& values) {
    return setHandles(QxEnumerationDataTypeDescriptionSetEnumeratedValues, getCoreHandle(), values);
}
// The flag is trusted only after a successful call, so false covers both an unknown number and a
// failure.
bool EnumerationDataTypeDescription::isEnumValue(int value) const {
    bool found = false;
    if (QxStatusIsBad(QxStatus(QxEnumerationDataTypeDescriptionIsEnumValue(getCoreHandle(), value, &found))))
        return false;
    return found;
}
tagEnumStatusCode EnumerationDataTypeDescription::getEnumeratedValue(
    int value, ObjectPointer<const EnumeratedValueDescription>& result) const {
    void* core = nullptr;
    const tagEnumStatusCode status =
        QxStatus(QxEnumerationDataTypeDescriptionGetEnumeratedValue(getCoreHandle(), value, &core));
    // Runs whatever the status is: a null core empties result, so no earlier value survives a
    // failed search, and a returned core has its reference used up.
    result = twinOf<EnumeratedValueDescription>(core);
    return status;
}
// The order comes from the core, by filed number, and need not be the order given to
// setEnumeratedValues.
tagEnumStatusCode EnumerationDataTypeDescription::getEnumeratedValues(
    std::vector<ObjectPointer<const EnumeratedValueDescription>>& values) const {
    return getTwins(QxEnumerationDataTypeDescriptionGetEnumeratedValues, getCoreHandle(), values);
}

}  // namespace Velquin
