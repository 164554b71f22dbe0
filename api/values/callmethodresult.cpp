/*
 * Turns the input argument results of a call result record into a vector of status codes, with one
 * helper serving both classes so that equal records give equal answers.
 */
#include "api/values/callmethodresult.h"
#include "core/types/servicestructs.h"
#include "qx_types.h"

namespace Velquin {

namespace {

// The record's input argument results in order; none for an unbound view.
std::vector<tagEnumStatusCode> inputArgumentResults(const CallMethodResultStruct* record) {
    std::vector<tagEnumStatusCode> out;
    if (record == nullptr || record->m_inputArgumentResults == nullptr) return out;
    out.reserve(record->m_noOfInputArgumentResults);
    for (unsigned int i = 0; i < record->m_noOfInputArgumentResults; ++i) {
        // Good codes are kept too, so that position i in the vector still belongs to input
        // argument i.
        out.push_back(QxStatus(record->m_inputArgumentResults[i]));
    }
    return out;
}

}  // namespace

std::vector<tagEnumStatusCode> CallMethodResult::getInputArgumentResults() const {
    return inputArgumentResults(record());
}

std::vector<tagEnumStatusCode> InnerCallMethodResult::getInputArgumentResults() const {
    return inputArgumentResults(record());
}

}  // namespace Velquin
