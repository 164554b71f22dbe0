#include "nodeset2/LiveRecords.h"

#include <mutex>
#include <unordered_map>

namespace ModelDesigner {
namespace NodeSet2Import {

namespace {

struct LiveSet {
    std::mutex lock;
    std::unordered_map<const void*, RecordKind> records;
};

LiveSet& liveSet() {
    // Never destroyed: a record may end after this file's statics (a static record of the application).
    static LiveSet* const set = new LiveSet();
    return *set;
}

}  // namespace

void enterLiveRecord(const void* record, RecordKind kind) noexcept {
    if (record == nullptr) return;
    LiveSet& set = liveSet();
    std::lock_guard<std::mutex> guard(set.lock);
    try {
        set.records[record] = kind;
    } catch (...) {
        // No memory for the entry: the record works for its importer and is refused by the accessors.
    }
}

void leaveLiveRecord(const void* record) noexcept {
    if (record == nullptr) return;
    LiveSet& set = liveSet();
    std::lock_guard<std::mutex> guard(set.lock);
    set.records.erase(record);
}

bool isLiveRecord(const void* record, RecordKind kind) noexcept {
    if (record == nullptr) return false;
    LiveSet& set = liveSet();
    std::lock_guard<std::mutex> guard(set.lock);
    const auto found = set.records.find(record);
    return found != set.records.end() && found->second == kind;
}

}  // namespace NodeSet2Import
}  // namespace ModelDesigner
