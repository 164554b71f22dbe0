/*
 * The attributes of the server's node classes, and the steps of a reference iterator, are read and
 * changed here through void* handles. A function resolves its handle to a core class and runs one
 * core method, with the checks left to a QxFlat template where the signature fits one. get and set
 * are used without trace names, while setter, listGetter and operation are given a class and a
 * method name. The data type description functions, the array dimension getters and the getters
 * that return pointers have steps of their own. The functions keep no state between calls; changes
 * live in the node or iterator.
 */
#include "capi/QxServerNodeClassApi.h"

#include <cstring>

#include "capi/QxFlatShapes.h"
#include "core/server/qxserverdatatype.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxserverreferenceiterator.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervariabletype.h"
#include "core/server/qxserverview.h"
#include "core/types/qxdatatypedescription.h"

namespace {

// Short names for the template arguments and lambda parameters below. The unnamed namespace keeps
// them local, so words as general as Object or Method cannot clash with the same names elsewhere.
typedef QxServerVariable Variable;
typedef QxServerObject Object;
typedef QxServerMethod Method;
typedef QxServerObjectType ObjectType;
typedef QxServerReferenceType ReferenceType;
typedef QxServerDataType DataType;
typedef QxServerView View;
typedef QxServerVariableType VariableType;
typedef QxServerReferenceIterator Iterator;

// Needed because setDataTypeDescription_API takes its ids as non-const pointers. Nothing is
// copied: the core gets the caller's own struct, so a write through the pointer would change what
// the caller passed as const.
NodeIdStruct* mutableIdServerNodeClassApi(const NodeIdStruct* id) { return const_cast<NodeIdStruct*>(id); }

// Shape of the getters that return a pointer instead of a status. Null is the answer to a handle
// that does not resolve, so the caller cannot tell that from a getter which itself returned null.
// The call through the member pointer still dispatches virtually when the getter is virtual.
template <typename T, typename R>
R* handleOfServerNodeClassApi(void* object, R* (T::*getter)()) {
    T* target = QxFlat::core<T>(object);
    return target == nullptr ? nullptr : (target->*getter)();
}

// ArrayDimensions for the caller: both outs written, the count 0 and null on failure.
template <typename T>
unsigned int dimensions(void* object, unsigned int* count, unsigned int** lengths) {
    T* target = QxFlat::core<T>(object);
    if (target == nullptr) return QxHandles::refusal(object, OpcUa_BadInternalError);
    // Both pointers are tested before either is written, so a call with one null out leaves the
    // other untouched. A refused handle returns earlier still, with both outs as they were.
    if (count == nullptr || lengths == nullptr) return OpcUa_BadInternalError;
    *count = 0;
    *lengths = nullptr;
    // The outs were cleared just above so that a core call which fails without writing leaves a
    // count of 0 and a null array, not the caller's old values.
    return QxFlat::code(target->getArrayDimensions_API(count, lengths));
}

}  // namespace

// ---------------------------------------------------------------- Variable

NodeIdStruct* QxSVariableGetDataTypeHandle(void* variable) {
    return handleOfServerNodeClassApi<Variable, NodeIdStruct>(variable, &Variable::getDataTypeHandle_API);
}

unsigned int QxSVariableSetDataType(void* variable, const NodeIdStruct* dataType, bool checkExists) {
    // checkExists is handed on as given; whether the data type has to be known is decided by the
    // core, and its status carries the outcome.
    return QxFlat::set<Variable>(variable, [&](Variable* v) { return v->setDataType_API(dataType, checkExists); });
}

const NodeIdStruct* QxSVariableGetVariableTypeHandle(void* variable) {
    Variable* v = QxFlat::core<Variable>(variable);
    // Same null answer as handleOfServerNodeClassApi, but the pointer goes out as const: the type
    // is changed through QxSVariableSetVariableType, not by writing to the id.
    return v == nullptr ? nullptr : v->getVariableTypeHandle_API();
}

unsigned int QxSVariableSetVariableType(void* variable, const NodeIdStruct* typeDefinition) {
    return QxFlat::set<Variable>(variable, [&](Variable* v) { return v->setVariableType_API(typeDefinition); });
}

unsigned int QxSVariableGetAccessLevel(void* variable, unsigned char* accessLevel) {
    // The lambda returns the value and QxFlat::get is given the out-pointer, so the lambda does
    // not touch *accessLevel itself. The other calls of get follow this split.
    return QxFlat::get<Variable>(variable, accessLevel, [](Variable* v) { return v->getAccessLevel_API(); });
}

unsigned int QxSVariableGetIsHistorizing(void* variable, bool* historizing) {
    return QxFlat::get<Variable>(variable, historizing, [](Variable* v) { return v->getIsHistorizing_API(); });
}

unsigned int QxSVariableGetMinimumSamplingInterval(void* variable, double* interval) {
    return QxFlat::get<Variable>(variable, interval, [](Variable* v) { return v->getMinimumSamplingInterval_API(); });
}

unsigned int QxSVariableSetMinimumSamplingInterval(void* variable, double interval) {
    return QxFlat::set<Variable>(variable, [&](Variable* v) { return v->setMinimumSamplingInterval_API(interval); });
}

DataValueStruct* QxSVariableGetDataValueHandle(void* variable) {
    return handleOfServerNodeClassApi<Variable, DataValueStruct>(variable, &Variable::getDataValueHandle_API);
}

unsigned int QxSVariableSetDataValue(void* variable, const DataValueStruct* value) {
    // The caller's struct goes to the core by pointer, without a copy or a null test here.
    return QxFlat::set<Variable>(variable, [&](Variable* v) { return v->setDataValue_API(value); });
}

unsigned int QxSVariableSetDataValueWithChangedSemantics(void* variable, const DataValueStruct* value) {
    // Takes the same value as QxSVariableSetDataValue but enters the core by another method, so
    // the two are not interchangeable even for equal values.
    return QxFlat::set<Variable>(variable,
                                 [&](Variable* v) { return v->setDataValueWithChangedSemantics_API(value); });
}

unsigned int QxSVariableGetValueRank(void* variable, int* valueRank) {
    return QxFlat::get<Variable>(variable, valueRank, [](Variable* v) { return v->getValueRank_API(); });
}

unsigned int QxSVariableGetAccessGroupKey(void* variable, unsigned int* key) {
    // The cast fixes the out type to the unsigned int of the flat signature, whatever integer or
    // enum type the core uses for the key.
    return QxFlat::get<Variable>(variable, key,
                                 [](Variable* v) { return static_cast<unsigned int>(v->getAccessGroupKey_API()); });
}

unsigned int QxSVariableGetArrayDimensions(void* variable, unsigned int* count, unsigned int** lengths) {
    // The template argument has to be written out, since the class cannot be deduced from a void*
    // handle.
    return dimensions<Variable>(variable, count, lengths);
}

unsigned int QxSVariableSetDataValueChangeCallbackEnabled(void* variable, bool enabled) {
    return QxFlat::set<Variable>(variable, [&](Variable* v) {
        // The core setter gives no status to pass on, so the lambda supplies Good itself to
        // satisfy QxFlat::set. A bad answer can therefore come from the handling of the handle,
        // but not from this step.
        v->setDataValueChangeCallback_API(enabled);
        return QxStatus(OpcUa_Good);
    });
}

unsigned int QxSVariableGetUserAccessLevel(void* variable, unsigned int userGroupIndex, unsigned char* accessLevel) {
    // Unlike with get, the lambda writes the out value itself and returns 0 as the status. That is
    // why the out-pointer appears twice: as an argument of listGetter and, by capture, as the
    // target of the write. userGroupIndex goes to the core without a range test, and a value
    // outside the range would not show in the 0 returned here.
    return QxFlat::listGetter<Variable>("Variable", "getUserAccessLevel", variable, accessLevel, [&](Variable* v) {
        *accessLevel = v->getUserAccessLevel_API(userGroupIndex);
        return 0u;
    });
}

unsigned int QxSVariableSetAccessLevel(void* variable, unsigned char accessLevel) {
    // setter is given the class and method name that set does without. The names are plain text,
    // so renaming the function does not change them.
    return QxFlat::setter<Variable>("Variable", "setAccessLevel", variable,
                                    [&](Variable* v) { return v->setAccessLevel_API(accessLevel); });
}

unsigned int QxSVariableSetIsHistorizing(void* variable, bool historizing) {
    return QxFlat::setter<Variable>("Variable", "setIsHistorizing", variable,
                                    [&](Variable* v) { return v->setIsHistorizing_API(historizing); });
}

unsigned int QxSVariableSetValueRank(void* variable, int valueRank) {
    return QxFlat::setter<Variable>("Variable", "setValueRank", variable,
                                    [&](Variable* v) { return v->setValueRank_API(valueRank); });
}

unsigned int QxSVariableSetAccessGroupKey(void* variable, unsigned int key) {
    return QxFlat::setter<Variable>("Variable", "setAccessGroupKey", variable,
                                    [&](Variable* v) { return v->setAccessGroupKey_API(key); });
}

unsigned int QxSVariableSetArrayDimensions(void* variable, unsigned int count, const unsigned int* lengths) {
    return QxFlat::setter<Variable>("Variable", "setArrayDimensions", variable, [&](Variable* v) {
        // A count without an array is refused before the core could read from null: count 2 with
        // null lengths gives BadInvalidArgument, while count 0 with null lengths passes and
        // reaches the core as an empty list. The test sits in the lambda, so its answer takes the
        // same way out as a core status. Both returns must have one type for the lambda's return
        // type to be deduced, hence the QxStatus wrapper.
        if (count != 0 && lengths == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        return v->setArrayDimensions_API(count, lengths);
    });
}

// ---------------------------------------------------------------- Object

unsigned int QxSObjectGetEventNotifier(void* object, unsigned char* eventNotifier) {
    return QxFlat::get<Object>(object, eventNotifier, [](Object* o) { return o->getEventNotifier_API(); });
}

unsigned int QxSObjectSetEventNotifier(void* object, unsigned char eventNotifier) {
    // The byte is passed on whole; no bit of it is tested or masked here.
    return QxFlat::setter<Object>("Object", "setEventNotifier", object,
                                  [&](Object* o) { return o->setEventNotifier_API(eventNotifier); });
}

// ---------------------------------------------------------------- Method

unsigned int QxSMethodGetExecutable(void* method, bool* executable) {
    return QxFlat::get<Method>(method, executable, [](Method* m) { return m->getExecutable_API(); });
}

unsigned int QxSMethodGetAccessGroupKey(void* method, unsigned int* key) {
    // Converted to unsigned int for the same reason as the variable's key: the flat type must not
    // depend on the core's.
    return QxFlat::get<Method>(method, key,
                               [](Method* m) { return static_cast<unsigned int>(m->getAccessGroupKey_API()); });
}

unsigned int QxSMethodGetUserExecutable(void* method, unsigned int userGroupIndex, bool* executable) {
    // The lambda writes *executable itself and answers 0, so a user group that may not run the
    // method shows as false in the out value and not as a bad status.
    return QxFlat::listGetter<Method>("Method", "getUserExecutable", method, executable, [&](Method* m) {
        *executable = m->getUserExecutable_API(userGroupIndex);
        return 0u;
    });
}

unsigned int QxSMethodExecuteRequest(void* method, void* transaction, void* request, unsigned int* status) {
    return QxFlat::operation<Method>("Method", "executeRequest", method, status, [&](Method* m) {
        // Tested inside the lambda, so a missing request is answered after the method handle has
        // been resolved, and the code goes the same way as the core's own status.
        if (request == nullptr) return QxStatus(OpcUa_BadInternalError);
        return m->executeRequest_API(QxFlat::core<QxServerMethodCallTransaction>(transaction),
                                     QxFlat::core<QxServerMethodCallRequest>(request));
    });
}

unsigned int QxSMethodSetExecutable(void* method, bool executable) {
    return QxFlat::setter<Method>("Method", "setExecutable", method,
                                  [&](Method* m) { return m->setExecutable_API(executable); });
}

unsigned int QxSMethodSetAccessGroupKey(void* method, unsigned int key) {
    return QxFlat::setter<Method>("Method", "setAccessGroupKey", method,
                                  [&](Method* m) { return m->setAccessGroupKey_API(key); });
}

// ---------------------------------------------------------------- ObjectType

unsigned int QxSObjectTypeGetIsAbstract(void* type, bool* isAbstract) {
    return QxFlat::get<ObjectType>(type, isAbstract, [](ObjectType* t) { return t->getIsAbstract_API(); });
}

unsigned int QxSObjectTypeGetBaseType(void* type, void** baseType) {
    // The core's pointer goes through QxFlat::handle before it is given out, which turns it into
    // the void* form that the flat functions exchange. The 0 returned says nothing about whether a
    // base type was found; the caller has to look at *baseType.
    return QxFlat::listGetter<ObjectType>("ObjectType", "getBaseType", type, baseType, [&](ObjectType* t) {
        *baseType = QxFlat::handle(t->getBaseType_API());
        return 0u;
    });
}

unsigned int QxSObjectTypeSetIsAbstract(void* type, bool isAbstract) {
    return QxFlat::setter<ObjectType>("ObjectType", "setIsAbstract", type,
                                      [&](ObjectType* t) { return t->setIsAbstract_API(isAbstract); });
}

// ---------------------------------------------------------------- ReferenceType

LocalizedTextStruct* QxSReferenceTypeGetInverseNameHandle(void* type) {
    // The pointer comes from the core's getter and no copy is made here, so this is not a text for
    // the caller to free.
    return handleOfServerNodeClassApi<ReferenceType, LocalizedTextStruct>(type, &ReferenceType::getInverseNameHandle_API);
}

unsigned int QxSReferenceTypeSetInverseName(void* type, const LocalizedTextStruct* inverseName) {
    // The whole LocalizedTextStruct is replaced through the core setter, whose status is the
    // answer; it is not edited in place.
    return QxFlat::set<ReferenceType>(type, [&](ReferenceType* t) { return t->setInverseName_API(inverseName); });
}

unsigned int QxSReferenceTypeGetIsAbstract(void* type, bool* isAbstract) {
    return QxFlat::get<ReferenceType>(type, isAbstract, [](ReferenceType* t) { return t->getIsAbstract_API(); });
}

unsigned int QxSReferenceTypeGetIsSymmetric(void* type, bool* isSymmetric) {
    return QxFlat::get<ReferenceType>(type, isSymmetric, [](ReferenceType* t) { return t->getIsSymmetric_API(); });
}

unsigned int QxSReferenceTypeSetIsAbstract(void* type, bool isAbstract) {
    return QxFlat::setter<ReferenceType>("ReferenceType", "setIsAbstract", type,
                                         [&](ReferenceType* t) { return t->setIsAbstract_API(isAbstract); });
}

unsigned int QxSReferenceTypeSetIsSymmetric(void* type, bool isSymmetric) {
    return QxFlat::setter<ReferenceType>("ReferenceType", "setIsSymmetric", type,
                                         [&](ReferenceType* t) { return t->setIsSymmetric_API(isSymmetric); });
}

// ---------------------------------------------------------------- DataType

unsigned int QxSDataTypeGetIsAbstract(void* type, bool* isAbstract) {
    return QxFlat::get<DataType>(type, isAbstract, [](DataType* t) { return t->getIsAbstract_API(); });
}

unsigned int QxSDataTypeSetIsAbstract(void* type, bool isAbstract) {
    return QxFlat::setter<DataType>("DataType", "setIsAbstract", type,
                                    [&](DataType* t) { return t->setIsAbstract_API(isAbstract); });
}

unsigned int QxSDataTypeGetDataTypeDescription(void* type, void** description) {
    QxApiTrace::entry("DataType", "getDataTypeDescription");
    DataType* t = QxFlat::core<DataType>(type);
    if (t == nullptr) return QxHandles::refusal(type, OpcUa_BadInternalError);
    if (description == nullptr) return OpcUa_BadInternalError;
    // The core writes into a local first. If it writes nothing, *description becomes null and does
    // not keep what the caller had there.
    void* out = nullptr;
    t->getDataTypeDescription_API(&out);
    *description = out;
    // 0 means that the call was made, so a caller tells a missing description by the null in
    // *description.
    return 0;
}

unsigned int QxSDataTypeSetDataTypeDescription(void* type, void* description, const NodeIdStruct* descriptionId,
                                               const NodeIdStruct* encodingId, const NodeIdStruct* dictionaryId,
                                               const NodeIdStruct* enumValuesId, unsigned int* status) {
    // Here a refused handle is returned and not written into *status, unlike in the endpoint
    // functions with a status parameter. A caller therefore checks the return value first: if it
    // is nonzero, *status was not written. After a return of 0, *status holds the core's outcome,
    // passed through setterResult.
    QxApiTrace::entry("DataType", "setDataTypeDescription");
    DataType* t = QxFlat::core<DataType>(type);
    if (t == nullptr) return QxHandles::refusal(type, OpcUa_BadInternalError);
    if (status == nullptr) return OpcUa_BadInternalError;
    *status = QxApiTrace::setterResult(
        "DataType", "setDataTypeDescription",
        QxFlat::code(t->setDataTypeDescription_API(QxFlat::core<QxDataTypeDescription>(description),
                                                   mutableIdServerNodeClassApi(descriptionId), mutableIdServerNodeClassApi(encodingId),
                                                   mutableIdServerNodeClassApi(dictionaryId), mutableIdServerNodeClassApi(enumValuesId))));
    return 0;
}

unsigned int QxSDataTypeRemoveDataTypeDescription(void* type) {
    QxApiTrace::entry("DataType", "removeDataTypeDescription");
    DataType* t = QxFlat::core<DataType>(type);
    if (t == nullptr) return QxHandles::refusal(type, OpcUa_BadInternalError);
    // There is no out-parameter, so the core's status is itself the return value. An entry record
    // is made above, but the outcome is not passed to the trace here.
    return QxFlat::code(t->removeDataTypeDescription());
}

// ---------------------------------------------------------------- View

unsigned int QxSViewGetEventNotifier(void* view, unsigned char* eventNotifier) {
    // The view has its own event notifier next to the object's. The two share a shape but not a
    // core method, so a change to one does not reach the other.
    return QxFlat::get<View>(view, eventNotifier, [](View* v) { return v->getEventNotifier_API(); });
}

unsigned int QxSViewGetContainsNoLoops(void* view, bool* containsNoLoops) {
    return QxFlat::get<View>(view, containsNoLoops, [](View* v) { return v->getContainsNoLoops_API(); });
}

unsigned int QxSViewSetEventNotifier(void* view, unsigned char eventNotifier) {
    return QxFlat::setter<View>("View", "setEventNotifier", view,
                                [&](View* v) { return v->setEventNotifier_API(eventNotifier); });
}

unsigned int QxSViewSetContainsNoLoops(void* view, bool containsNoLoops) {
    // The flag is stored as the caller states it; nothing here walks the view to see whether it
    // holds.
    return QxFlat::setter<View>("View", "setContainsNoLoops", view,
                                [&](View* v) { return v->setContainsNoLoops_API(containsNoLoops); });
}

// ---------------------------------------------------------------- VariableType

unsigned int QxSVariableTypeGetIsAbstract(void* type, bool* isAbstract) {
    return QxFlat::get<VariableType>(type, isAbstract, [](VariableType* t) { return t->getIsAbstract_API(); });
}

DataValueStruct* QxSVariableTypeGetDataValueHandle(void* type) {
    // Resolved as a VariableType, so this is the value held by the type node, apart from the value
    // of a variable of that type.
    return handleOfServerNodeClassApi<VariableType, DataValueStruct>(type, &VariableType::getDataValueHandle_API);
}

unsigned int QxSVariableTypeSetDataValue(void* type, const DataValueStruct* value) {
    return QxFlat::set<VariableType>(type, [&](VariableType* t) { return t->setDataValue_API(value); });
}

unsigned int QxSVariableTypeGetValueRank(void* type, int* valueRank) {
    return QxFlat::get<VariableType>(type, valueRank, [](VariableType* t) { return t->getValueRank_API(); });
}

NodeIdStruct* QxSVariableTypeGetDataTypeHandle(void* type) {
    return handleOfServerNodeClassApi<VariableType, NodeIdStruct>(type, &VariableType::getDataTypeHandle_API);
}

unsigned int QxSVariableTypeSetDataType(void* type, const NodeIdStruct* dataType, bool checkExists) {
    // Mirrors QxSVariableSetDataType, with checkExists left to the core here too.
    return QxFlat::set<VariableType>(type,
                                     [&](VariableType* t) { return t->setDataType_API(dataType, checkExists); });
}

unsigned int QxSVariableTypeGetArrayDimensions(void* type, unsigned int* count, unsigned int** lengths) {
    return dimensions<VariableType>(type, count, lengths);
}

unsigned int QxSVariableTypeGetBaseType(void* type, void** baseType) {
    // Follows QxSObjectTypeGetBaseType step for step, so a change in how base types are handed out
    // has to be made in both.
    return QxFlat::listGetter<VariableType>("VariableType", "getBaseType", type, baseType, [&](VariableType* t) {
        *baseType = QxFlat::handle(t->getBaseType_API());
        return 0u;
    });
}

unsigned int QxSVariableTypeSetIsAbstract(void* type, bool isAbstract) {
    return QxFlat::setter<VariableType>("VariableType", "setIsAbstract", type,
                                        [&](VariableType* t) { return t->setIsAbstract_API(isAbstract); });
}

unsigned int QxSVariableTypeSetValueRank(void* type, int valueRank) {
    return QxFlat::setter<VariableType>("VariableType", "setValueRank", type,
                                        [&](VariableType* t) { return t->setValueRank_API(valueRank); });
}

unsigned int QxSVariableTypeSetArrayDimensions(void* type, unsigned int count, const unsigned int* lengths) {
    return QxFlat::setter<VariableType>("VariableType", "setArrayDimensions", type, [&](VariableType* t) {
        // The same rule as for a variable: a count of 0 may come with null lengths, any other
        // count may not.
        if (count != 0 && lengths == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        // The cast is needed here and not for a variable because this core method takes a
        // non-const pointer. The array is still the caller's, so the core must only read it.
        return t->setArrayDimensions_API(count, const_cast<unsigned int*>(lengths));
    });
}

// ---------------------------------------------------------------- ReferenceIterator

ReferenceDescriptionStruct* QxSReferenceIteratorGetReferenceDescriptionHandle(void* iterator) {
    // The description belongs to the iterator's core object and is given out by pointer, so it
    // should be read before the iterator is moved on.
    return handleOfServerNodeClassApi<Iterator, ReferenceDescriptionStruct>(iterator, &Iterator::getReferenceDescriptionHandle_API);
}

unsigned int QxSReferenceIteratorMoveNext(void* iterator) {
    // moveNext has no out value, yet listGetter expects an out-pointer. The iterator is passed a
    // second time to fill that place, since it is non-null whenever the handle is.
    return QxFlat::listGetter<Iterator>("ReferenceIterator", "moveNext", iterator, iterator, [](Iterator* i) {
        i->moveNext_API();
        // The answer is 0 even when the step reaches the end, so a loop has to ask
        // QxSReferenceIteratorIsEnd and cannot rely on this return value.
        return 0u;
    });
}

unsigned int QxSReferenceIteratorIsEnd(void* iterator, bool* isEnd) {
    // The end is reported through *isEnd alone. A nonzero return is not an end but a call that was
    // not carried out, so a loop that tests just *isEnd could read a value that was not written.
    return QxFlat::listGetter<Iterator>("ReferenceIterator", "isEnd", iterator, isEnd, [&](Iterator* i) {
        *isEnd = i->isEnd_API();
        return 0u;
    });
}

// Defined as a member of QxFlat and not as a QxS function, so it is reached by its qualified C++
// name. It uses get, without trace names, and leaves the iterator's position to the core, which it
// only asks.
unsigned int QxFlat::referenceIteratorLostItsPlace(void* iterator, bool* lost) {
    return QxFlat::get<Iterator>(iterator, lost, [](Iterator* i) { return i->hasLostItsPlace(); });
}
