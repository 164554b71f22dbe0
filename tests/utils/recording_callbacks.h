/* Test helper: a common callback table that records its register, unregister
 * and unregister-all calls, with whether the calling thread held the lifetime
 * lock at that moment. Installing it replaces the core's table; destruction
 * installs an empty one. Which slots are filled is chosen per test. */
#ifndef TESTS_UTILS_RECORDING_CALLBACKS_H_
#define TESTS_UTILS_RECORDING_CALLBACKS_H_

#include <mutex>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "qx_statics.h"

struct RecordedUpcall {
    char kind;  // 'R' register, 'U' unregister, 'A' unregister all
    void* object;
    bool heldLifetimeLock;
    bool operator==(const RecordedUpcall& other) const {
        return kind == other.kind && object == other.object && heldLifetimeLock == other.heldLifetimeLock;
    }
};

struct RecordingSlots {
    bool registerSlots = true;  // register and unregister
    bool createSlot = true;
    bool unregisterAll = true;
};

class RecordingCallbacks {
public:
    using Slots = RecordingSlots;

    explicit RecordingCallbacks(Slots slots = Slots()) {
        clear();
        QxCommonCallbackFunctions table = {};
        if (slots.registerSlots) {
            table.m_QxRegisterApiObject = &onRegister;
            table.m_QxUnregisterApiObject = &onUnregister;
        }
        if (slots.createSlot) table.m_QxCreateApiObject = &onCreate;
        if (slots.unregisterAll) table.m_QxUnregisterAll = &onUnregisterAll;
        QxCommonAdvise(&table);
    }
    ~RecordingCallbacks() {
        QxCommonCallbackFunctions empty = {};
        QxCommonAdvise(&empty);
    }
    RecordingCallbacks(const RecordingCallbacks&) = delete;
    RecordingCallbacks& operator=(const RecordingCallbacks&) = delete;

    static std::vector<RecordedUpcall> calls() {
        std::lock_guard<std::mutex> guard(s_mutex);
        return s_calls;
    }
    static void clear() {
        std::lock_guard<std::mutex> guard(s_mutex);
        s_calls.clear();
    }

private:
    static void record(char kind, void* object) {
        const bool held = s_LifeTimeSemaphore != nullptr && s_LifeTimeSemaphore->isOwnedByCurrentThread();
        std::lock_guard<std::mutex> guard(s_mutex);
        s_calls.push_back({kind, object, held});
    }
    static void onRegister(void* object) { record('R', object); }
    static void onUnregister(void* object) { record('U', object); }
    static void onUnregisterAll() { record('A', nullptr); }
    // Only whether the slot is installed matters to the core.
    static void* onCreate(void*, const NodeIdStruct*, const NodeIdStruct*, const ByteStringStruct*) { return nullptr; }

    static inline std::mutex s_mutex;
    static inline std::vector<RecordedUpcall> s_calls;
};

#endif
