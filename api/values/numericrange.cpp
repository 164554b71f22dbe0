#include "api/values/numericrange.h"
#include "core/types/numericrangestruct.h"

#include "api/stringtransfer.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxValueTypesApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {

/* The operations of both classes, over the flat NumericRange functions
 * (which hold the struct-access lock). An unbound view answers no ranges,
 * capacity 0, "" and BadInternalError from addRange. */
#define VELQUIN_NUMERICRANGE_OPERATIONS(C)                                                               \
    std::vector<std::pair<unsigned int, unsigned int>> C::getRanges() const {                          \
        if (record() == nullptr) return {};                                                            \
        QxLockStructSemaphore();                                                                       \
        std::vector<std::pair<unsigned int, unsigned int>> ranges = record()->getRanges();              \
        QxUnlockStructSemaphore();                                                                     \
        return ranges;                                                                                 \
    }                                                                                                  \
    tagEnumStatusCode C::addRange(unsigned int low, unsigned int high) {                               \
        if (record() == nullptr) return QxStatus(OpcUa_BadInternalError);                              \
        return QxStatus(QxNumericRangeAddRange(record(), low, high));                                  \
    }                                                                                                  \
    tagEnumStatusCode C::addRange(const std::pair<unsigned int, unsigned int>& range) {                \
        return addRange(range.first, range.second);                                                    \
    }                                                                                                  \
    unsigned int C::capacity() const { return QxNumericRangeCapacity(record()); }                      \
    void C::reserve(unsigned int dimensions) { QxNumericRangeReserve(record(), dimensions); }          \
    /* The flat compare answers the order of its second argument against its                        \
     * first: this range goes second. */                                                             \
    int C::compare(const INumericRange* other) const {                                                 \
        if (other == nullptr) return -1;                                                               \
        return QxNumericRangeCompare(static_cast<const NumericRangeStruct*>(other->getInternHandle()), record()); \
    }                                                                                                  \
    std::string C::toString() const {                                                                  \
        if (record() == nullptr) return std::string();                                                 \
        return getStringFromAllocatedMemory(QxNumericRangeToString(record()));                         \
    }

VELQUIN_NUMERICRANGE_OPERATIONS(NumericRange)
VELQUIN_NUMERICRANGE_OPERATIONS(InnerNumericRange)

#undef VELQUIN_NUMERICRANGE_OPERATIONS

}  // namespace Velquin
