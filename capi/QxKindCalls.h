/* What the generated flat functions of requests, transactions and
 * continuation points share: the core object behind a handle, the status as
 * the flat functions return it, values written into out-parameters, and the
 * hand-out of core objects as handles (the address of their ApiObject part,
 * with the one core reference the core operation added for the caller). */
#ifndef QX_KIND_CALLS_H_
#define QX_KIND_CALLS_H_

#include <cstddef>
#include <cstdint>

#include "capi/QxHandles.h"
#include "core/application/ApiObject.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/types/aggregateconfigurationstruct.h"
#include "opcua_statuscodes.h"

namespace QxKindCalls {

// The live object of class T behind a handle; null for a null, freed or other handle (capi/QxHandles.h).
template <class T>
T* objectOf(void* handle) {
    return QxHandles::as<T>(handle);
}

inline unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }
inline unsigned int code(unsigned int status) { return status; }

inline unsigned char flag(bool value) { return value ? 1 : 0; }

template <class Out, class Value>
unsigned int put(Out* out, Value value) {
    *out = static_cast<Out>(value);
    return OpcUa_Good;
}

// What get writes, handed out as a handle; null on failure.
template <class T>
void* handleOf(T* object) {
    return QxHandles::handleOf(object);
}

template <class Object, class Owner, class T>
unsigned int handOut(void** out, Object* o, tagEnumStatusCode (Owner::*get)(T**)) {
    T* object = nullptr;
    const tagEnumStatusCode status = (o->*get)(&object);
    *out = handleOf(object);
    return code(status);
}

/* The node getters: an out-parameter that holds a handle already answers
 * BadInvalidArgument and stays as it was. */
template <class Object, class Owner, class T>
unsigned int nodeOut(void** out, Object* o, tagEnumStatusCode (Owner::*get)(T**)) {
    if (*out != nullptr) return OpcUa_BadInvalidArgument;
    return handOut(out, o, get);
}
template <class Object, class Owner, class T>
unsigned int nodeOut(void** out, Object* o, tagEnumStatusCode (Owner::*get)(T**) const) {
    if (*out != nullptr) return OpcUa_BadInvalidArgument;
    T* object = nullptr;
    const tagEnumStatusCode status = (o->*get)(&object);
    *out = handleOf(object);
    return code(status);
}

/* A point handed in: null unless the handle is a point of the kinds asked
 * for, so that another object is refused (the core answers a null point with
 * BadInvalidArgument) rather than used as a point. */
inline QxServerHistoryReadContinuationPoint* historyPointOf(void* handle) {
    ApiObject* object = QxHandles::live(handle);
    if (object == nullptr) return nullptr;
    switch (object->getApiObjectType()) {
        case ApiClassType_ServerHistoryReadRawContinuationPoint:
        case ApiClassType_ServerHistoryReadProcessedContinuationPoint:
        case ApiClassType_ServerHistoryReadEventContinuationPoint:
            return objectOf<QxServerHistoryReadContinuationPoint>(handle);
        default:
            return nullptr;
    }
}
inline QxServerBrowseContinuationPoint* browsePointOf(void* handle) {
    ApiObject* object = QxHandles::live(handle);
    if (object == nullptr || object->getApiObjectType() != ApiClassType_ServerBrowseContinuationPoint) return nullptr;
    return objectOf<QxServerBrowseContinuationPoint>(handle);
}

// The opaque context: its buffer (owned by the point) and its length, which the core bounds to 31 bits.
inline unsigned int context(QxServerContinuationPoint* point, const uint8_t** data, uint32_t* length) {
    const unsigned char* bytes = nullptr;
    const unsigned long long n = point->getContext_API(&bytes);
    *data = bytes;
    *length = static_cast<uint32_t>(n);
    return OpcUa_Good;
}

// The core keeps the stack's record; the flat one is the core's record of the same bytes.
static_assert(sizeof(AggregateConfigurationStruct) == sizeof(OpcUa_AggregateConfiguration), "same size");
static_assert(offsetof(AggregateConfigurationStruct, m_useServerCapabilitiesDefaults) ==
                  offsetof(OpcUa_AggregateConfiguration, UseServerCapabilitiesDefaults),
              "same layout");
static_assert(offsetof(AggregateConfigurationStruct, m_treatUncertainAsBad) ==
                  offsetof(OpcUa_AggregateConfiguration, TreatUncertainAsBad),
              "same layout");
static_assert(offsetof(AggregateConfigurationStruct, m_percentDataBad) ==
                  offsetof(OpcUa_AggregateConfiguration, PercentDataBad),
              "same layout");
static_assert(offsetof(AggregateConfigurationStruct, m_percentDataGood) ==
                  offsetof(OpcUa_AggregateConfiguration, PercentDataGood),
              "same layout");
static_assert(offsetof(AggregateConfigurationStruct, m_useSlopedExtrapolation) ==
                  offsetof(OpcUa_AggregateConfiguration, UseSlopedExtrapolation),
              "same layout");

template <class Object>
unsigned int aggregateConfiguration(AggregateConfigurationStruct* out, Object* o) {
    OpcUa_AggregateConfiguration held;
    OpcUa_AggregateConfiguration_Initialize(&held);
    const tagEnumStatusCode status = o->getAggregateConfiguration_API(&held);
    if (QxStatusIsBad(status)) return code(status);
    return code(out->set(held));
}

template <class Object>
unsigned int aggregateConfigurationHandle(AggregateConfigurationStruct** out, Object* o) {
    OpcUa_AggregateConfiguration* held = nullptr;
    const tagEnumStatusCode status = o->getAggregateConfigurationHandle_API(&held);
    *out = reinterpret_cast<AggregateConfigurationStruct*>(held);
    return code(status);
}

}  // namespace QxKindCalls

#endif
