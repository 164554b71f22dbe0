#include "api/values/historyreadeventresult.h"
#include "core/types/historystructs.h"

namespace Velquin {

/* One view per event when the history data is a body of the event kind;
 * none for no body or a body of data values. */
void HistoryReadEventResult::initMembers() {
    m_eventViews.clear();
    const HistoryDataExtensionObjectStruct& data = record()->m_historyData;
    if (data.m_kind == HistoryDataType_Event && data.m_pData != nullptr) {
        const auto* events = static_cast<HistoryEventStruct*>(data.m_pData);
        if (events->m_events != nullptr) {
            m_eventViews.reserve(events->m_noOfEvents);
            for (unsigned int i = 0; i < events->m_noOfEvents; ++i) {
                m_eventViews.emplace_back();
                m_eventViews.back().initInner(&events->m_events[i]);
            }
        }
    }
    m_continuationPointView.initInner(&record()->m_continuationPoint);
}

unsigned int HistoryReadEventResult::getNumberOfEvents() const { return static_cast<unsigned int>(m_eventViews.size()); }

const IHistoryEventFieldList* HistoryReadEventResult::getEvent(unsigned int index) const {
    return index < m_eventViews.size() ? &m_eventViews[index] : nullptr;
}

}  // namespace Velquin
