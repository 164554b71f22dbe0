/*
 * Copies values and time stamps into a data value record and turns its value into text. Each
 * setter comes as a pair: the reference overload casts to the interface pointer and calls the
 * pointer overload, which checks its argument and the binding before it hands the address of the
 * matching record field to a flat function. The operations are written once as a macro and
 * expanded for both classes, which differ here only in what record() gives them.
 */
#include "api/values/datavalue.h"
#include "core/types/datavaluestruct.h"
#include "qx_types.h"

#include "capi/QxValueApi.h"
#include "capi/QxValueTypesApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {

/* The operations of both classes. The time stamp and value views are bound
 * to the record's fields, so a write through them changes the record; the
 * setters copy into those fields. An unbound view answers BadInternalError
 * and "" from toString. */
#define VELQUIN_DATAVALUE_OPERATIONS(C)                                                                  \
    tagEnumStatusCode C::setValue(const IValue* value) {                                               \
        if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);                               \
        if (record() == nullptr) return QxStatus(OpcUa_BadInternalError);                              \
        return QxStatus(                                                                               \
            QxValueSet(&record()->m_value, static_cast<const ValueStruct*>(value->getInternHandle())));  \
    }                                                                                                  \
    tagEnumStatusCode C::setValue(const Value& value) { return setValue(static_cast<const IValue*>(&value)); } \
    tagEnumStatusCode C::setSourceTimestamp(const IDateTime* time) {                                   \
        if (time == nullptr) return QxStatus(OpcUa_BadInvalidArgument);                                \
        if (record() == nullptr) return QxStatus(OpcUa_BadInternalError);                              \
        return QxStatus(QxDateTimeSet(&record()->m_sourceTimestamp,                                    \
                                      static_cast<const DateTimeStruct*>(time->getInternHandle())));    \
    }                                                                                                  \
    tagEnumStatusCode C::setSourceTimestamp(const DateTime& time) {                                    \
        return setSourceTimestamp(static_cast<const IDateTime*>(&time));                               \
    }                                                                                                  \
    tagEnumStatusCode C::setServerTimestamp(const IDateTime* time) {                                   \
        if (time == nullptr) return QxStatus(OpcUa_BadInvalidArgument);                                \
        if (record() == nullptr) return QxStatus(OpcUa_BadInternalError);                              \
        return QxStatus(QxDateTimeSet(&record()->m_serverTimestamp,                                    \
                                      static_cast<const DateTimeStruct*>(time->getInternHandle())));    \
    }                                                                                                  \
    tagEnumStatusCode C::setServerTimestamp(const DateTime& time) {                                    \
        return setServerTimestamp(static_cast<const IDateTime*>(&time));                               \
    }                                                                                                  \
    std::string C::toString() const {                                                                  \
        const IValue* value = getValue();                                                              \
        return value == nullptr || value->getInternHandle() == nullptr ? std::string() : value->toString(); \
    }

// The setters test the argument before the record, so a null argument answers BadInvalidArgument
// even on an unbound view. Source and server time stamps go to separate fields, and setting one
// leaves the other as it was. The casts from getInternHandle are unchecked: an IValue must hand
// out a ValueStruct and an IDateTime a DateTimeStruct. The toString method covers the value alone,
// without the time stamps, and tests both the view and its handle before asking for text. The
// macro is undefined below, so further expansions have to stand before that line.
VELQUIN_DATAVALUE_OPERATIONS(DataValue)
VELQUIN_DATAVALUE_OPERATIONS(InnerDataValue)

#undef VELQUIN_DATAVALUE_OPERATIONS

}  // namespace Velquin
