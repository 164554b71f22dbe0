#include "api/values/historyreaddataresult.h"
#include "core/types/historystructs.h"

namespace Velquin {

/* One view per data value when the history data is a body of the data
 * kind; none for no body or a body of events. */
void HistoryReadDataResult::initMembers() {
    m_valueViews.clear();
    const HistoryDataExtensionObjectStruct& data = record()->m_historyData;
    if (data.m_kind == HistoryDataType_Data && data.m_pData != nullptr) {
        const auto* values = static_cast<HistoryDataStruct*>(data.m_pData);
        if (values->m_dataValues != nullptr) {
            m_valueViews.reserve(values->m_noOfDataValues);
            for (unsigned int i = 0; i < values->m_noOfDataValues; ++i) {
                m_valueViews.emplace_back();
                m_valueViews.back().initInner(&values->m_dataValues[i]);
            }
        }
    }
    m_continuationPointView.initInner(&record()->m_continuationPoint);
}

unsigned int HistoryReadDataResult::getNumberOfValues() const { return static_cast<unsigned int>(m_valueViews.size()); }

const IDataValue* HistoryReadDataResult::getValue(unsigned int index) const {
    return index < m_valueViews.size() ? &m_valueViews[index] : nullptr;
}

}  // namespace Velquin
