/* The flat functions of the node classes (QxSVariable*, QxSObject*,
 * QxSMethod*, QxSObjectType*, QxSReferenceType*, QxSDataType*, QxSView*,
 * QxSVariableType*) and of the reference iterator (QxSReferenceIterator*).
 *
 * The handle must be a node of the class the family names (or a subclass);
 * it is checked against null only. Untraced accessors answer a null handle
 * or out-pointer with BadInternalError (handle getters with null). Traced
 * setters write the error record "Error result from API call
 * <Class>::<method>() " for a bad status of the core; traced list getters
 * write the entry record "<Class>::<method>(...) " only. Arrays handed out
 * come from the installed allocator; nodes and descriptions carry one core
 * reference. */
#ifndef QX_SERVER_NODE_CLASS_API_H_
#define QX_SERVER_NODE_CLASS_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

class DataValueStruct;
class LocalizedTextStruct;
class NodeIdStruct;
class ReferenceDescriptionStruct;

OSTRIK_BEGIN_EXTERN_C

// ---- Variable ----
OSTRIK_EXPORT NodeIdStruct* QxSVariableGetDataTypeHandle(void* variable);
OSTRIK_EXPORT unsigned int QxSVariableSetDataType(void* variable, const NodeIdStruct* dataType, bool checkExists);
OSTRIK_EXPORT const NodeIdStruct* QxSVariableGetVariableTypeHandle(void* variable);
OSTRIK_EXPORT unsigned int QxSVariableSetVariableType(void* variable, const NodeIdStruct* typeDefinition);
OSTRIK_EXPORT unsigned int QxSVariableGetAccessLevel(void* variable, unsigned char* accessLevel);
OSTRIK_EXPORT unsigned int QxSVariableGetIsHistorizing(void* variable, bool* historizing);
OSTRIK_EXPORT unsigned int QxSVariableGetMinimumSamplingInterval(void* variable, double* interval);
OSTRIK_EXPORT unsigned int QxSVariableSetMinimumSamplingInterval(void* variable, double interval);
OSTRIK_EXPORT DataValueStruct* QxSVariableGetDataValueHandle(void* variable);
OSTRIK_EXPORT unsigned int QxSVariableSetDataValue(void* variable, const DataValueStruct* value);
OSTRIK_EXPORT unsigned int QxSVariableSetDataValueWithChangedSemantics(void* variable, const DataValueStruct* value);
OSTRIK_EXPORT unsigned int QxSVariableGetValueRank(void* variable, int* valueRank);
OSTRIK_EXPORT unsigned int QxSVariableGetAccessGroupKey(void* variable, unsigned int* key);
// Count 0 and null when the variable has none; else a copy from the installed allocator.
OSTRIK_EXPORT unsigned int QxSVariableGetArrayDimensions(void* variable, unsigned int* count, unsigned int** lengths);
OSTRIK_EXPORT unsigned int QxSVariableSetDataValueChangeCallbackEnabled(void* variable, bool enabled);
OSTRIK_EXPORT unsigned int QxSVariableGetUserAccessLevel(void* variable, unsigned int userGroupIndex,
                                                         unsigned char* accessLevel);
OSTRIK_EXPORT unsigned int QxSVariableSetAccessLevel(void* variable, unsigned char accessLevel);
OSTRIK_EXPORT unsigned int QxSVariableSetIsHistorizing(void* variable, bool historizing);
OSTRIK_EXPORT unsigned int QxSVariableSetValueRank(void* variable, int valueRank);
OSTRIK_EXPORT unsigned int QxSVariableSetAccessGroupKey(void* variable, unsigned int key);
OSTRIK_EXPORT unsigned int QxSVariableSetArrayDimensions(void* variable, unsigned int count,
                                                         const unsigned int* lengths);

// ---- Object ----
OSTRIK_EXPORT unsigned int QxSObjectGetEventNotifier(void* object, unsigned char* eventNotifier);
OSTRIK_EXPORT unsigned int QxSObjectSetEventNotifier(void* object, unsigned char eventNotifier);

// ---- Method ----
OSTRIK_EXPORT unsigned int QxSMethodGetExecutable(void* method, bool* executable);
OSTRIK_EXPORT unsigned int QxSMethodGetAccessGroupKey(void* method, unsigned int* key);
OSTRIK_EXPORT unsigned int QxSMethodGetUserExecutable(void* method, unsigned int userGroupIndex, bool* executable);
/* The method's own handling of a Call request (the standard methods'; a
 * plain method completes the request with BadNotImplemented). Entry record
 * "Method::executeRequest(...) "; returns 0 with the status in the last
 * parameter (a null status pointer returns BadInternalError; a null method
 * or request writes BadInternalError and completes nothing). */
OSTRIK_EXPORT unsigned int QxSMethodExecuteRequest(void* method, void* transaction, void* request,
                                                   unsigned int* status);
OSTRIK_EXPORT unsigned int QxSMethodSetExecutable(void* method, bool executable);
OSTRIK_EXPORT unsigned int QxSMethodSetAccessGroupKey(void* method, unsigned int key);

// ---- ObjectType ----
OSTRIK_EXPORT unsigned int QxSObjectTypeGetIsAbstract(void* type, bool* isAbstract);
OSTRIK_EXPORT unsigned int QxSObjectTypeGetBaseType(void* type, void** baseType);
OSTRIK_EXPORT unsigned int QxSObjectTypeSetIsAbstract(void* type, bool isAbstract);

// ---- ReferenceType ----
OSTRIK_EXPORT LocalizedTextStruct* QxSReferenceTypeGetInverseNameHandle(void* type);
OSTRIK_EXPORT unsigned int QxSReferenceTypeSetInverseName(void* type, const LocalizedTextStruct* inverseName);
OSTRIK_EXPORT unsigned int QxSReferenceTypeGetIsAbstract(void* type, bool* isAbstract);
OSTRIK_EXPORT unsigned int QxSReferenceTypeGetIsSymmetric(void* type, bool* isSymmetric);
OSTRIK_EXPORT unsigned int QxSReferenceTypeSetIsAbstract(void* type, bool isAbstract);
OSTRIK_EXPORT unsigned int QxSReferenceTypeSetIsSymmetric(void* type, bool isSymmetric);

// ---- DataType ----
OSTRIK_EXPORT unsigned int QxSDataTypeGetIsAbstract(void* type, bool* isAbstract);
OSTRIK_EXPORT unsigned int QxSDataTypeSetIsAbstract(void* type, bool isAbstract);
/* The entry record is written before the handle is tested. Get: 0 with the
 * description (one reference) or null. Set: BadInternalError returned for a
 * null handle, status untouched; else 0 and the core's status in the last
 * parameter. Remove: the core's status. */
OSTRIK_EXPORT unsigned int QxSDataTypeGetDataTypeDescription(void* type, void** description);
OSTRIK_EXPORT unsigned int QxSDataTypeSetDataTypeDescription(void* type, void* description,
                                                             const NodeIdStruct* descriptionId,
                                                             const NodeIdStruct* encodingId,
                                                             const NodeIdStruct* dictionaryId,
                                                             const NodeIdStruct* enumValuesId, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSDataTypeRemoveDataTypeDescription(void* type);

// ---- View ----
OSTRIK_EXPORT unsigned int QxSViewGetEventNotifier(void* view, unsigned char* eventNotifier);
OSTRIK_EXPORT unsigned int QxSViewGetContainsNoLoops(void* view, bool* containsNoLoops);
OSTRIK_EXPORT unsigned int QxSViewSetEventNotifier(void* view, unsigned char eventNotifier);
OSTRIK_EXPORT unsigned int QxSViewSetContainsNoLoops(void* view, bool containsNoLoops);

// ---- VariableType ----
OSTRIK_EXPORT unsigned int QxSVariableTypeGetIsAbstract(void* type, bool* isAbstract);
OSTRIK_EXPORT DataValueStruct* QxSVariableTypeGetDataValueHandle(void* type);
OSTRIK_EXPORT unsigned int QxSVariableTypeSetDataValue(void* type, const DataValueStruct* value);
OSTRIK_EXPORT unsigned int QxSVariableTypeGetValueRank(void* type, int* valueRank);
OSTRIK_EXPORT NodeIdStruct* QxSVariableTypeGetDataTypeHandle(void* type);
OSTRIK_EXPORT unsigned int QxSVariableTypeSetDataType(void* type, const NodeIdStruct* dataType, bool checkExists);
OSTRIK_EXPORT unsigned int QxSVariableTypeGetArrayDimensions(void* type, unsigned int* count, unsigned int** lengths);
OSTRIK_EXPORT unsigned int QxSVariableTypeGetBaseType(void* type, void** baseType);
OSTRIK_EXPORT unsigned int QxSVariableTypeSetIsAbstract(void* type, bool isAbstract);
OSTRIK_EXPORT unsigned int QxSVariableTypeSetValueRank(void* type, int valueRank);
OSTRIK_EXPORT unsigned int QxSVariableTypeSetArrayDimensions(void* type, unsigned int count,
                                                             const unsigned int* lengths);

// ---- ReferenceIterator ----
OSTRIK_EXPORT ReferenceDescriptionStruct* QxSReferenceIteratorGetReferenceDescriptionHandle(void* iterator);
// 0 whatever the copy of the next record answers.
OSTRIK_EXPORT unsigned int QxSReferenceIteratorMoveNext(void* iterator);
OSTRIK_EXPORT unsigned int QxSReferenceIteratorIsEnd(void* iterator, bool* isEnd);

OSTRIK_END_EXTERN_C

namespace QxFlat {
/* Not exported, for the object interface's default BrowseNext: whether an
 * iterator that copies slice by slice could not find where to go on (the
 * references it stopped at were removed). Untraced; a null handle or
 * out-pointer BadInternalError, a refused handle BadInvalidArgument. */
unsigned int referenceIteratorLostItsPlace(void* iterator, bool* lost);
}  // namespace QxFlat

#endif
