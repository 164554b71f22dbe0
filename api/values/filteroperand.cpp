/*
 * Reads and writes the single operand that a filter operand record holds: a kind in m_kind and an
 * untyped pointer in m_pOperand. The typed getters share getOperand, which checks the kind, binds
 * a temporary view to the held record and lets the caller's object copy from it. The typed setters
 * share setOperand, which passes the operand's record to the flat setter for its kind. A macro
 * pairs each kind with its types and setter, for the owning class and the view class alike.
 */
#include "api/values/filteroperand.h"

#include "capi/QxFields.h"
#include "opcua_statuscodes.h"

namespace Velquin {

namespace {

/* Copies the held operand into out when the holder holds the kind; another
 * kind (or none) is BadInvalidState and out stays as it was. */
template <typename View, typename Record, typename Out>
tagEnumStatusCode getOperand(const FilterOperandStruct* holder, tagEnumFilterOperand kind, Out& out) {
    // A view bound to no record ends here, with a status distinct from that of a wrong kind.
    if (holder == nullptr) return QxStatus(OpcUa_BadInternalError);
    // This test is what makes the cast below valid, since the pointer itself does not tell its
    // type. A holder of FilterOperand_Element asked for a literal operand stops here with
    // BadInvalidState.
    if (holder->m_kind != kind || holder->m_pOperand == nullptr) return QxStatus(OpcUa_BadInvalidState);
    View view;
    // Binds the view to the held record, so nothing is copied until out.set runs. Record must be
    // the type that belongs to kind; the caller has to pair them correctly.
    view.initInner(static_cast<Record*>(holder->m_pOperand));
    return out.set(&view);
}

// The flat kind setter's status; a null operand changes nothing.
template <typename Record, typename Operand>
tagEnumStatusCode setOperand(FilterOperandStruct* holder, const Operand* operand,
                             uint32_t (*setter)(FilterOperandStruct*, const Record*, unsigned int*)) {
    // Must precede the getInternHandle call below, which needs an object.
    if (operand == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Starts as bad, so a setter that returns without writing a status is not taken for a success.
    unsigned int status = OpcUa_BadInternalError;
    // The outcome is taken from the status argument, not from the return value. The holder may be
    // null here, for an unbound view, and is left to the setter to judge.
    setter(holder, static_cast<const Record*>(operand->getInternHandle()), &status);
    return QxStatus(status);
}

}  // namespace

// In each getter the view type, record type and kind constant must name the same operand, as
// nothing checks the match at run time. The trailing backslashes join the lines into one, so a
// line comment inside the macro would swallow the rest of it.
#define VELQUIN_FILTEROPERAND_OPERATIONS(C)                                                                   \
    tagEnumFilterOperand C::getType() const {                                                                 \
        return record() == nullptr ? FilterOperand_Invalid : record()->m_kind;                              \
    }                                                                                                         \
    tagEnumStatusCode C::getLiteralOperand(LiteralOperand& operand) const {                                   \
        return getOperand<InnerLiteralOperand, LiteralOperandStruct>(record(), FilterOperand_Literal, operand); \
    }                                                                                                         \
    tagEnumStatusCode C::setLiteralOperand(const ILiteralOperand* operand) {                                  \
        return setOperand(record(), operand, &QxBFilterOperandSetLiteralOperand);                            \
    }                                                                                                         \
    tagEnumStatusCode C::getElementOperand(ElementOperand& operand) const {                                   \
        return getOperand<InnerElementOperand, ElementOperandStruct>(record(), FilterOperand_Element, operand); \
    }                                                                                                         \
    tagEnumStatusCode C::setElementOperand(const IElementOperand* operand) {                                  \
        return setOperand(record(), operand, &QxBFilterOperandSetElementOperand);                            \
    }                                                                                                         \
    tagEnumStatusCode C::getAttributeOperand(AttributeOperand& operand) const {                               \
        return getOperand<InnerAttributeOperand, AttributeOperandStruct>(record(), FilterOperand_Attribute,   \
                                                                         operand);                           \
    }                                                                                                         \
    tagEnumStatusCode C::setAttributeOperand(const IAttributeOperand* operand) {                              \
        return setOperand(record(), operand, &QxBFilterOperandSetAttributeOperand);                          \
    }                                                                                                         \
    tagEnumStatusCode C::getSimpleAttributeOperand(SimpleAttributeOperand& operand) const {                   \
        return getOperand<InnerSimpleAttributeOperand, SimpleAttributeOperandStruct>(                        \
            record(), FilterOperand_SimpleAttribute, operand);                                               \
    }                                                                                                         \
    tagEnumStatusCode C::setSimpleAttributeOperand(const ISimpleAttributeOperand* operand) {                  \
        return setOperand(record(), operand, &QxBFilterOperandSetSimpleAttributeOperand);                    \
    }

// Both expansions have the same bodies; only the record() they call belongs to the respective
// class. Without a record getType answers FilterOperand_Invalid.
VELQUIN_FILTEROPERAND_OPERATIONS(FilterOperand)
VELQUIN_FILTEROPERAND_OPERATIONS(InnerFilterOperand)

}  // namespace Velquin
