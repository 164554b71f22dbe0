/*
 * Lets callers without C++ types read and change core type descriptions through untyped handles.
 * Construct makes a core object and returns its ApiObject address as the handle; the other
 * functions turn a handle back into a typed object with QxFlat::core, or leave that to the QxFlat
 * templates, and then make one core call. Where the handle is resolved in this code, out pointers
 * are filled after it has been accepted, so a refused handle leaves the caller's variables as they
 * were. Lists of objects cross as arrays of handles, converted by AsHandles on the way out and by
 * FromHandles on the way in.
 */
#include "capi/QxDataTypeDescriptionApi.h"

#include <cstring>
#include <new>
#include <vector>

#include "capi/QxApiTrace.h"
#include "capi/QxFlatShapes.h"
#include "capi/QxInit.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qxdictionary.h"
#include "core/types/qxenumeratedvaluedescription.h"
#include "core/types/qxenumerationdatatypedescription.h"
#include "core/types/qxfielddescription.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "opcua_statuscodes.h"

namespace {

template <typename T>
void* Construct(void* twin, bool addReference) {
    if (!QxHandles::libraryRunning()) return nullptr;  // nothing made that no QxExit would take down
    // The nothrow form turns a failed allocation into a null pointer, which the next line answers,
    // instead of an exception leaving through a C function.
    T* object = new (std::nothrow) T(twin);
    if (object == nullptr) return nullptr;
    if (addReference) object->addRef();
    // The conversion to ApiObject has to come before the pointer becomes void*, because a base
    // part may lie at another address than the whole object. AsHandles and GetEnumeratedValue
    // convert the same way, so their handles mean the same address.
    return static_cast<ApiObject*>(object);
}

// A new copy of the object's text; BadOutOfMemory when none can be had.
template <typename T, typename F>
unsigned int GetText(void* handle, char** text, F read) {
    T* object = QxFlat::core<T>(handle);
    if (object == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    if (text == nullptr) return OpcUa_BadInternalError;  // no place for the copy: nothing made, as for a null handle
    // The copy belongs to the caller. If allocString yields null, that null is still written to
    // *text, so the caller does not keep a stale pointer next to BadOutOfMemory.
    char* copy = allocString(read(object));
    *text = copy;
    return copy != nullptr ? OpcUa_Good : OpcUa_BadOutOfMemory;
}

/* The attribute pairs handed out. The core writes the counts before it
 * allocates; a failure must not leave counts over arrays that were never
 * written, so the caller sees 0 and null with the status. */
template <typename T, typename F>
unsigned int GetAttributes(void* handle, uint32_t* nameCount, char*** names, uint32_t* valueCount, char*** values,
                           F handOut) {
    T* object = QxFlat::core<T>(handle);
    if (object == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    if (nameCount == nullptr || names == nullptr || valueCount == nullptr || values == nullptr)
        return OpcUa_BadInvalidArgument;
    // The core writes into locals, and the caller's variables are filled once the status is known.
    unsigned int n = 0, m = 0;
    char** a = nullptr;
    char** b = nullptr;
    const unsigned int status = QxFlat::code(handOut(object, &n, &a, &m, &b));
    // The top bit marks a bad status: 0x80020000 & 0x80000000 is not zero, so counts and arrays
    // are reset. An uncertain status such as 0x40000000 gives zero here and keeps what the core
    // handed out.
    if ((status & 0x80000000u) != 0) {
        n = m = 0;
        a = b = nullptr;
    }
    *nameCount = n;
    *names = a;
    *valueCount = m;
    *values = b;
    return status;
}

// A core list handed out in place as handles (a pointer each, the same size).
template <typename E>
void** AsHandles(E** list, unsigned int count) {
    // The rewrite below puts a void* where an E* stood, which works in place while both have one
    // size.
    static_assert(sizeof(E*) == sizeof(void*), "a handle in each element's place");
    // A null list ends the loop at once whatever the count says, and the function then answers
    // null.
    for (unsigned int i = 0; list != nullptr && i < count; ++i) {
        // The element is read and converted before its slot is overwritten. A null element stays
        // null through the cast.
        void* element = static_cast<ApiObject*>(list[i]);
        // Copying the bytes avoids storing a void* through an lvalue of type E*. A list of 3
        // objects ends as 3 handles in the same 3 slots.
        std::memcpy(&list[i], &element, sizeof element);
    }
    return reinterpret_cast<void**>(list);
}

// The core objects behind a list of handles; false for a null handle among them.
template <typename E>
bool FromHandles(void* const* handles, uint32_t count, std::vector<E*>& objects) {
    // An empty list may come with a null array: count 0 passes and leaves objects empty, while
    // count 2 with a null array is refused.
    if (count > 0 && handles == nullptr) return false;
    objects.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // With handles {a, null, c} the loop stops at index 1 with one object collected. The
        // callers then answer BadInvalidArgument before the core sees the list.
        if (handles[i] == nullptr) return false;
        objects.push_back(QxFlat::core<E>(handles[i]));
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- construction

void* QxStructuredDataTypeDescription_Internal_Construct(void* twin, bool addReference) {
    return Construct<QxStructuredDataTypeDescription>(twin, addReference);
}
void* QxEnumerationDataTypeDescription_Internal_Construct(void* twin, bool addReference) {
    return Construct<QxEnumerationDataTypeDescription>(twin, addReference);
}
void* QxFieldDescription_Internal_Construct(void* twin, bool addReference) {
    return Construct<QxFieldDescription>(twin, addReference);
}
void* QxEnumeratedValueDescription_Internal_Construct(void* twin, bool addReference) {
    return Construct<QxEnumeratedValueDescription>(twin, addReference);
}
void* QxDictionary_Construct(void* twin, bool addReference) { return Construct<QxDictionary>(twin, addReference); }

// ---------------------------------------------------------------- every data type description

unsigned int QxDataTypeDescriptionGetDescriptionType(void* description, uint32_t* kind) {
    return QxFlat::get<QxDataTypeDescription>(description, kind, [](QxDataTypeDescription* d) {
        return static_cast<uint32_t>(d->getDescriptionType_API());
    });
}
unsigned int QxDataTypeDescriptionGetName(void* description, char** text) {
    return GetText<QxDataTypeDescription>(description, text, [](QxDataTypeDescription* d) { return d->getName_API(); });
}
unsigned int QxDataTypeDescriptionGetDocumentation(void* description, char** text) {
    return GetText<QxDataTypeDescription>(description, text,
                                          [](QxDataTypeDescription* d) { return d->getDocumentation_API(); });
}
unsigned int QxDataTypeDescriptionGetVersion(void* description, char** text) {
    return GetText<QxDataTypeDescription>(description, text,
                                          [](QxDataTypeDescription* d) { return d->getVersion_API(); });
}
// The text is captured by pointer and used during this call. The lambda returns the core's result
// to QxFlat::set, unlike the name setters of fields and enumerated values, which answer a fixed
// Good.
unsigned int QxDataTypeDescriptionSetName(void* description, const char* text) {
    return QxFlat::set<QxDataTypeDescription>(description,
                                              [text](QxDataTypeDescription* d) { return d->setName_API(text); });
}
unsigned int QxDataTypeDescriptionSetDocumentation(void* description, const char* text) {
    return QxFlat::set<QxDataTypeDescription>(
        description, [text](QxDataTypeDescription* d) { return d->setDocumentation_API(text); });
}
unsigned int QxDataTypeDescriptionSetVersion(void* description, const char* text) {
    return QxFlat::set<QxDataTypeDescription>(description,
                                              [text](QxDataTypeDescription* d) { return d->setVersion_API(text); });
}

// Writes one getter and one setter from a class and an attribute group: FieldDescription with
// Custom gives QxFieldDescriptionGetCustomAttributes, which calls getCustomAttributes_API through
// GetAttributes, and QxFieldDescriptionSetCustomAttributes, which calls setCustomAttributes_API.
// The setter passes both counts and both arrays to the core as they come. The class and method
// names also go to QxFlat::setter as text, here "QxFieldDescription" and
// "setCustomAttributes_API", so changing a macro argument changes that text too.
#define QX_ATTRIBUTE_FUNCTIONS(Class, Name)                                                                      \
    unsigned int Qx##Class##Get##Name##Attributes(void* object, uint32_t* nameCount, char*** names,                 \
                                               uint32_t* valueCount, char*** values) {                          \
        return GetAttributes<Qx##Class>(object, nameCount, names, valueCount, values,                           \
                                        [](Qx##Class* o, unsigned int* n, char*** a, unsigned int* m,           \
                                           char*** b) { return o->get##Name##Attributes_API(n, a, m, b); });     \
    }                                                                                                           \
    unsigned int Qx##Class##Set##Name##Attributes(void* object, uint32_t nameCount, const char* const* names,       \
                                               uint32_t valueCount, const char* const* values) {                \
        return QxFlat::setter<Qx##Class>("Qx" #Class, "set" #Name "Attributes_API", object, [&](Qx##Class* o) { \
            return o->set##Name##Attributes_API(nameCount, names, valueCount, values);                         \
        });                                                                                                     \
    }
// The prototypes in the header give these functions their C linkage, so a further line here needs
// matching declarations there. Enumerated values have documentation attributes but no custom ones.
QX_ATTRIBUTE_FUNCTIONS(DataTypeDescription, Documentation)
QX_ATTRIBUTE_FUNCTIONS(DataTypeDescription, Custom)
QX_ATTRIBUTE_FUNCTIONS(FieldDescription, Documentation)
QX_ATTRIBUTE_FUNCTIONS(FieldDescription, Custom)
QX_ATTRIBUTE_FUNCTIONS(EnumeratedValueDescription, Documentation)
#undef QX_ATTRIBUTE_FUNCTIONS

// ---------------------------------------------------------------- fields

unsigned int QxFieldDescriptionGetName(void* field, char** text) {
    return GetText<QxFieldDescription>(field, text, [](QxFieldDescription* f) { return f->getName_API(); });
}
unsigned int QxFieldDescriptionGetDocumentation(void* field, char** text) {
    return GetText<QxFieldDescription>(field, text, [](QxFieldDescription* f) { return f->getDocumentation_API(); });
}
// The core setter's outcome is not part of the answer: Good means that the handle resolved and the
// call was made.
unsigned int QxFieldDescriptionSetName(void* field, const char* text) {
    QxFieldDescription* f = QxFlat::core<QxFieldDescription>(field);
    if (f == nullptr) return QxHandles::refusal(field, OpcUa_BadInternalError);
    f->setName_API(text);
    return OpcUa_Good;
}
unsigned int QxFieldDescriptionSetDocumentation(void* field, const char* text) {
    QxFieldDescription* f = QxFlat::core<QxFieldDescription>(field);
    if (f == nullptr) return QxHandles::refusal(field, OpcUa_BadInternalError);
    f->setDocumentation_API(text);
    return OpcUa_Good;
}
unsigned int QxFieldDescriptionGetLength(void* field, uint32_t* length) {
    return QxFlat::get<QxFieldDescription>(field, length, [](QxFieldDescription* f) { return f->getLength_API(); });
}
unsigned int QxFieldDescriptionSetLength(void* field, uint32_t length) {
    return QxFlat::set<QxFieldDescription>(field, [length](QxFieldDescription* f) { return f->setLength_API(length); });
}
unsigned int QxFieldDescriptionGetTypeName(void* field, char** text) {
    return GetText<QxFieldDescription>(field, text, [](QxFieldDescription* f) { return f->getTypeName_API(); });
}
// A null id names no type: refused before the core reads it.
unsigned int QxFieldDescriptionSetType(void* field, const NodeIdStruct* dataTypeId) {
    // The handle is judged first, so a null field with a null id answers the handle's status and
    // not BadInvalidArgument.
    QxFieldDescription* f = QxFlat::core<QxFieldDescription>(field);
    if (f == nullptr) return QxHandles::refusal(field, OpcUa_BadInternalError);
    if (dataTypeId == nullptr) return OpcUa_BadInvalidArgument;
    return QxFlat::code(f->setType_API(*dataTypeId));
}

// ---------------------------------------------------------------- enumerated values

unsigned int QxEnumeratedValueDescriptionGetName(void* value, char** text) {
    return GetText<QxEnumeratedValueDescription>(value, text,
                                                 [](QxEnumeratedValueDescription* v) { return v->getName_API(); });
}
unsigned int QxEnumeratedValueDescriptionGetDocumentation(void* value, char** text) {
    return GetText<QxEnumeratedValueDescription>(
        value, text, [](QxEnumeratedValueDescription* v) { return v->getDocumentation_API(); });
}
// Follows QxFieldDescriptionSetName: the status tells about the handle, and the text goes to the
// core as given, null included.
unsigned int QxEnumeratedValueDescriptionSetName(void* value, const char* text) {
    QxEnumeratedValueDescription* v = QxFlat::core<QxEnumeratedValueDescription>(value);
    if (v == nullptr) return QxHandles::refusal(value, OpcUa_BadInternalError);
    v->setName_API(text);
    return OpcUa_Good;
}
unsigned int QxEnumeratedValueDescriptionSetDocumentation(void* value, const char* text) {
    QxEnumeratedValueDescription* v = QxFlat::core<QxEnumeratedValueDescription>(value);
    if (v == nullptr) return QxHandles::refusal(value, OpcUa_BadInternalError);
    v->setDocumentation_API(text);
    return OpcUa_Good;
}
unsigned int QxEnumeratedValueDescriptionGetValue(void* value, int32_t* number) {
    return QxFlat::get<QxEnumeratedValueDescription>(value, number,
                                                     [](QxEnumeratedValueDescription* v) { return v->getValue_API(); });
}
unsigned int QxEnumeratedValueDescriptionSetValue(void* value, int32_t number) {
    QxEnumeratedValueDescription* v = QxFlat::core<QxEnumeratedValueDescription>(value);
    if (v == nullptr) return QxHandles::refusal(value, OpcUa_BadInternalError);
    v->setValue_API(number);
    return OpcUa_Good;
}

// ---------------------------------------------------------------- fields and values of a description

unsigned int QxStructuredDataTypeDescriptionGetFields(void* description, uint32_t* count, void*** fields) {
    QxApiTrace::entry("StructuredDataTypeDescription", "getFields");
    QxStructuredDataTypeDescription* d = QxFlat::core<QxStructuredDataTypeDescription>(description);
    if (d == nullptr) return QxHandles::refusal(description, OpcUa_BadInternalError);
    // A null count and a null fields have different statuses, and count is looked at first: with
    // both null the answer is BadInternalError. Both are settled before the core call, so no list
    // is made without a place to put it.
    if (count == nullptr) return OpcUa_BadInternalError;
    if (fields == nullptr) return OpcUa_BadInvalidArgument;
    unsigned int n = 0;
    QxFieldDescription** list = nullptr;
    // The list decides what goes out, not the status: if the core reports n = 3 but leaves list
    // null, the caller gets count 0 and null fields. With a list, its 3 elements are rewritten as
    // handles and count is 3.
    const unsigned int status = QxFlat::code(d->getFields_API(&n, &list));
    *count = list != nullptr ? n : 0;
    *fields = AsHandles(list, n);
    return status;
}

unsigned int QxStructuredDataTypeDescriptionSetFields(void* description, uint32_t count, void* const* fields) {
    QxApiTrace::entry("StructuredDataTypeDescription", "setFields");
    QxStructuredDataTypeDescription* d = QxFlat::core<QxStructuredDataTypeDescription>(description);
    if (d == nullptr) return QxHandles::refusal(description, OpcUa_BadInternalError);
    std::vector<QxFieldDescription*> objects;
    // The whole list is converted before the core is called, so a null handle in it leaves the
    // description as it was.
    if (!FromHandles(fields, count, objects)) return OpcUa_BadInvalidArgument;
    // For count 0 the vector is empty and data() may be null or not, so the count alone tells the
    // core that there is nothing to read.
    return QxFlat::code(d->setFields_API(count, objects.data()));
}

unsigned int QxEnumerationDataTypeDescriptionGetEnumeratedValues(void* description, uint32_t* count, void*** values) {
    QxApiTrace::entry("EnumerationDataTypeDescription", "getEnumeratedValues");
    QxEnumerationDataTypeDescription* d = QxFlat::core<QxEnumerationDataTypeDescription>(description);
    if (d == nullptr) return QxHandles::refusal(description, OpcUa_BadInternalError);
    if (count == nullptr) return OpcUa_BadInternalError;
    if (values == nullptr) return OpcUa_BadInvalidArgument;
    unsigned int n = 0;
    QxEnumeratedValueDescription** list = nullptr;
    // n and list start at 0 and null, so a core call that writes neither hands out an empty result
    // with its status.
    const unsigned int status = QxFlat::code(d->getEnumeratedValues_API(&n, &list));
    *count = list != nullptr ? n : 0;
    *values = AsHandles(list, n);
    return status;
}

unsigned int QxEnumerationDataTypeDescriptionSetEnumeratedValues(void* description, uint32_t count,
                                                                 void* const* values) {
    QxApiTrace::entry("EnumerationDataTypeDescription", "setEnumeratedValues");
    QxEnumerationDataTypeDescription* d = QxFlat::core<QxEnumerationDataTypeDescription>(description);
    if (d == nullptr) return QxHandles::refusal(description, OpcUa_BadInternalError);
    std::vector<QxEnumeratedValueDescription*> objects;
    if (!FromHandles(values, count, objects)) return OpcUa_BadInvalidArgument;
    return QxFlat::code(d->setEnumeratedValues_API(count, objects.data()));
}

unsigned int QxEnumerationDataTypeDescriptionIsEnumValue(void* description, int32_t value, bool* result) {
    QxApiTrace::entry("EnumerationDataTypeDescription", "isEnumeValue");
    // Whether the value belongs to the enumeration goes to result; the returned status does not
    // carry it.
    return QxFlat::get<QxEnumerationDataTypeDescription>(
        description, result, [value](QxEnumerationDataTypeDescription* d) { return d->isEnumValue_API(value); });
}

unsigned int QxEnumerationDataTypeDescriptionGetEnumeratedValue(void* description, int32_t value,
                                                                void** valueDescription) {
    QxApiTrace::entry("EnumerationDataTypeDescription", "getEnumeratedValue");
    QxEnumerationDataTypeDescription* d = QxFlat::core<QxEnumerationDataTypeDescription>(description);
    if (d == nullptr) return QxHandles::refusal(description, OpcUa_BadInternalError);
    if (valueDescription == nullptr) return OpcUa_BadInternalError;
    // Starts as null so that a lookup which sets nothing hands out null and not an undefined
    // pointer.
    QxEnumeratedValueDescription* found = nullptr;
    const unsigned int status = QxFlat::code(d->getEnumeratedValueDescription_API(value, &found));
    *valueDescription = found != nullptr ? static_cast<ApiObject*>(found) : nullptr;
    return status;
}
