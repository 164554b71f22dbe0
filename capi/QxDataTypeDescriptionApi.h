/* The flat functions of the data type descriptions: construction of the
 * description objects and dictionaries for their public twins, the texts,
 * length, type and value of descriptions, fields and enumerated values, their
 * attribute lists, and the fields and values of structured and enumeration
 * descriptions.
 *
 * Handles are the address of the core object's ApiObject part. A null handle
 * answers BadInternalError (0x80020000). Texts and arrays handed out come
 * from the installed allocator (freed with QxFreeMemory); each description
 * handed out carries one core reference for the receiver. A copy that cannot
 * be made answers BadOutOfMemory: an attribute getter then hands out counts 0
 * and null arrays, never counts over arrays it did not write.
 *
 * Trace: the attribute setters write the error record of a bad status; the
 * field and value list functions, IsEnumValue and GetEnumeratedValue write
 * their entry record first, also for a null handle. No lock of this layer is
 * taken: the core serialises what it shares. */
#ifndef QX_DATA_TYPE_DESCRIPTION_API_H_
#define QX_DATA_TYPE_DESCRIPTION_API_H_

#include <stdbool.h>
#include <stdint.h>

#include "ostrik_export.h"

class NodeIdStruct;

OSTRIK_BEGIN_EXTERN_C

OSTRIK_EXPORT void* QxStructuredDataTypeDescription_Internal_Construct(void* twin, bool addReference);
OSTRIK_EXPORT void* QxEnumerationDataTypeDescription_Internal_Construct(void* twin, bool addReference);
OSTRIK_EXPORT void* QxFieldDescription_Internal_Construct(void* twin, bool addReference);
OSTRIK_EXPORT void* QxEnumeratedValueDescription_Internal_Construct(void* twin, bool addReference);
OSTRIK_EXPORT void* QxDictionary_Construct(void* twin, bool addReference);

OSTRIK_EXPORT unsigned int QxDataTypeDescriptionGetDescriptionType(void* description, uint32_t* kind);
OSTRIK_EXPORT unsigned int QxDataTypeDescriptionGetName(void* description, char** text);
OSTRIK_EXPORT unsigned int QxDataTypeDescriptionGetDocumentation(void* description, char** text);
OSTRIK_EXPORT unsigned int QxDataTypeDescriptionGetVersion(void* description, char** text);
OSTRIK_EXPORT unsigned int QxDataTypeDescriptionSetName(void* description, const char* text);
OSTRIK_EXPORT unsigned int QxDataTypeDescriptionSetDocumentation(void* description, const char* text);
OSTRIK_EXPORT unsigned int QxDataTypeDescriptionSetVersion(void* description, const char* text);
OSTRIK_EXPORT unsigned int QxDataTypeDescriptionGetDocumentationAttributes(void* description, uint32_t* nameCount,
                                                                           char*** names, uint32_t* valueCount,
                                                                           char*** values);
OSTRIK_EXPORT unsigned int QxDataTypeDescriptionGetCustomAttributes(void* description, uint32_t* nameCount,
                                                                    char*** names, uint32_t* valueCount,
                                                                    char*** values);
OSTRIK_EXPORT unsigned int QxDataTypeDescriptionSetDocumentationAttributes(void* description, uint32_t nameCount,
                                                                           const char* const* names,
                                                                           uint32_t valueCount,
                                                                           const char* const* values);
OSTRIK_EXPORT unsigned int QxDataTypeDescriptionSetCustomAttributes(void* description, uint32_t nameCount,
                                                                    const char* const* names, uint32_t valueCount,
                                                                    const char* const* values);

OSTRIK_EXPORT unsigned int QxFieldDescriptionGetName(void* field, char** text);
OSTRIK_EXPORT unsigned int QxFieldDescriptionGetDocumentation(void* field, char** text);
OSTRIK_EXPORT unsigned int QxFieldDescriptionSetName(void* field, const char* text);
OSTRIK_EXPORT unsigned int QxFieldDescriptionSetDocumentation(void* field, const char* text);
OSTRIK_EXPORT unsigned int QxFieldDescriptionGetLength(void* field, uint32_t* length);
OSTRIK_EXPORT unsigned int QxFieldDescriptionSetLength(void* field, uint32_t length);
OSTRIK_EXPORT unsigned int QxFieldDescriptionGetTypeName(void* field, char** text);
OSTRIK_EXPORT unsigned int QxFieldDescriptionSetType(void* field, const NodeIdStruct* dataTypeId);
OSTRIK_EXPORT unsigned int QxFieldDescriptionGetDocumentationAttributes(void* field, uint32_t* nameCount,
                                                                        char*** names, uint32_t* valueCount,
                                                                        char*** values);
OSTRIK_EXPORT unsigned int QxFieldDescriptionGetCustomAttributes(void* field, uint32_t* nameCount, char*** names,
                                                                 uint32_t* valueCount, char*** values);
OSTRIK_EXPORT unsigned int QxFieldDescriptionSetDocumentationAttributes(void* field, uint32_t nameCount,
                                                                        const char* const* names, uint32_t valueCount,
                                                                        const char* const* values);
OSTRIK_EXPORT unsigned int QxFieldDescriptionSetCustomAttributes(void* field, uint32_t nameCount,
                                                                 const char* const* names, uint32_t valueCount,
                                                                 const char* const* values);

OSTRIK_EXPORT unsigned int QxEnumeratedValueDescriptionGetName(void* value, char** text);
OSTRIK_EXPORT unsigned int QxEnumeratedValueDescriptionGetDocumentation(void* value, char** text);
OSTRIK_EXPORT unsigned int QxEnumeratedValueDescriptionSetName(void* value, const char* text);
OSTRIK_EXPORT unsigned int QxEnumeratedValueDescriptionSetDocumentation(void* value, const char* text);
OSTRIK_EXPORT unsigned int QxEnumeratedValueDescriptionGetValue(void* value, int32_t* number);
OSTRIK_EXPORT unsigned int QxEnumeratedValueDescriptionSetValue(void* value, int32_t number);
OSTRIK_EXPORT unsigned int QxEnumeratedValueDescriptionGetDocumentationAttributes(void* value, uint32_t* nameCount,
                                                                                  char*** names, uint32_t* valueCount,
                                                                                  char*** values);
OSTRIK_EXPORT unsigned int QxEnumeratedValueDescriptionSetDocumentationAttributes(void* value, uint32_t nameCount,
                                                                                  const char* const* names,
                                                                                  uint32_t valueCount,
                                                                                  const char* const* values);

OSTRIK_EXPORT unsigned int QxStructuredDataTypeDescriptionGetFields(void* description, uint32_t* count,
                                                                    void*** fields);
OSTRIK_EXPORT unsigned int QxStructuredDataTypeDescriptionSetFields(void* description, uint32_t count,
                                                                    void* const* fields);
OSTRIK_EXPORT unsigned int QxEnumerationDataTypeDescriptionGetEnumeratedValues(void* description, uint32_t* count,
                                                                               void*** values);
OSTRIK_EXPORT unsigned int QxEnumerationDataTypeDescriptionSetEnumeratedValues(void* description, uint32_t count,
                                                                               void* const* values);
OSTRIK_EXPORT unsigned int QxEnumerationDataTypeDescriptionIsEnumValue(void* description, int32_t value,
                                                                       bool* result);
OSTRIK_EXPORT unsigned int QxEnumerationDataTypeDescriptionGetEnumeratedValue(void* description, int32_t value,
                                                                              void** valueDescription);

OSTRIK_END_EXTERN_C

#endif
