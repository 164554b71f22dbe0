/* The handle sweep: every exported flat function whose first parameter is a
 * handle (the generated list, taken from the export lists and the installed
 * headers) is called with a null handle, a live object of a class no flat
 * function accepts, and the address of a freed object. None may crash, hang
 * or draw a sanitizer report; the refused handles answer BadInvalidArgument
 * (returned, or written as the status), null where the function hands out a
 * pointer, and a null handle its function's own Bad answer. Each function is
 * also called with a live object of every handle class, those it serves
 * among them (HandleSweepServed), and outside the library's run, where every
 * handle is refused with BadInvalidState (LibraryOutsideItsRun).
 *
 * The sweep sees the library only through the installed C headers, as a C
 * program does; the other arguments are zero-filled blocks (an empty record,
 * "", a null out-pointer's target) and zeros, other handles null. A call that
 * runs longer than the watchdog's limit fails the program at once, naming the
 * function, rather than waiting for the test runner's timeout. */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "capi/handle_probes.h"
#include "capi/handle_sweep.gen.h"

namespace handle_sweep_test {

constexpr uint32_t cInvalidArgument = 0x80AB0000u;
constexpr uint32_t cInvalidState = 0x80AF0000u;
constexpr std::chrono::seconds cHangLimit(10);

// The zero-filled blocks passed for the pointer arguments, one per position.
constexpr size_t cPositions = 24;
constexpr size_t cBlockSize = 1024;
struct Blocks {
    alignas(16) unsigned char bytes[cPositions][cBlockSize];
    // Given for every handle but the first (null unless a pass chooses one).
    void* otherHandle = nullptr;
    void clear() { std::memset(bytes, 0, sizeof bytes); }
    // True when some block starts with the status.
    bool holdsStatus(uint32_t status) const {
        for (const auto& block : bytes) {
            uint32_t first = 0;
            std::memcpy(&first, block, sizeof first);
            if (first == status) return true;
        }
        return false;
    }
    // True when some block starts with a Bad status.
    bool holdsBad() const {
        for (const auto& block : bytes) {
            uint32_t first = 0;
            std::memcpy(&first, block, sizeof first);
            if ((first & 0x80000000u) != 0) return true;
        }
        return false;
    }
};

// What a call answered, by the kind of its result.
struct Outcome {
    enum Kind { Status, Pointer, Flag, Other, Nothing } kind = Nothing;
    uint32_t status = 0;
    const void* pointer = nullptr;
    bool flag = false;
};

template <typename T>
T argument(size_t position, void* handle, Blocks& blocks) {
    if constexpr (std::is_same_v<T, void*>) {
        // The handle first; any other handle the chosen one.
        return position == 0 ? handle : blocks.otherHandle;
    } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
        return nullptr;
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(blocks.bytes[position]);
    } else {
        return T{};
    }
}

/* The arguments given with a handle the function serves: inputs an empty
 * record, "" or zero; a number, flag or status written out lands in a
 * zero-filled block; anything else written out (a record, a handed-out
 * pointer) gets a null out-pointer, so nothing is made that the sweep would
 * have to free; counts zero, other handles and callbacks null. */
template <typename T>
T harmless(size_t position, void* handle, Blocks& blocks) {
    if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, void*> &&
                  !std::is_function_v<std::remove_pointer_t<T>>) {
        using Target = std::remove_pointer_t<T>;
        if constexpr (std::is_const_v<Target> || std::is_arithmetic_v<Target> || std::is_enum_v<Target>) {
            return reinterpret_cast<T>(blocks.bytes[position]);
        } else {
            return nullptr;
        }
    } else {
        return argument<T>(position, handle, blocks);
    }
}

template <typename R, typename... A, size_t... I>
Outcome invoke(R (*function)(A...), void* handle, Blocks& blocks, bool served, std::index_sequence<I...>) {
    static_assert(sizeof...(A) <= cPositions, "a block for each argument");
    Outcome outcome;
    if constexpr (std::is_void_v<R>) {
        if (served) {
            function(harmless<A>(I, handle, blocks)...);
        } else {
            function(argument<A>(I, handle, blocks)...);
        }
    } else {
        const R result =
            served ? function(harmless<A>(I, handle, blocks)...) : function(argument<A>(I, handle, blocks)...);
        if constexpr (std::is_same_v<R, uint32_t>) {
            outcome.kind = Outcome::Status;
            outcome.status = result;
        } else if constexpr (std::is_pointer_v<R>) {
            outcome.kind = Outcome::Pointer;
            outcome.pointer = reinterpret_cast<const void*>(result);
        } else if constexpr (std::is_same_v<R, bool>) {
            outcome.kind = Outcome::Flag;
            outcome.flag = result;
        } else {
            outcome.kind = Outcome::Other;
        }
    }
    return outcome;
}

template <typename R, typename... A>
Outcome call(R (*function)(A...), void* handle, Blocks& blocks, bool served) {
    blocks.clear();
    return invoke(function, handle, blocks, served, std::index_sequence_for<A...>{});
}

struct Entry {
    const char* family;
    const char* name;
    // The value a getter of a value (not a status) answers for any handle it refuses; "" for the others.
    const char* nullValue;
    // served: the arguments for a handle the function may serve (harmless), else the refused handles' ones.
    Outcome (*call)(void* handle, Blocks& blocks, bool served);
};

#define HANDLE_SWEEP_ENTRY(family, function, nullValue) \
    {#family, #function, nullValue, [](void* handle, Blocks& blocks, bool served) { return call(&function, handle, blocks, served); }},
const Entry c_entries[] = {HANDLE_SWEEP_FUNCTIONS(HANDLE_SWEEP_ENTRY)};
#undef HANDLE_SWEEP_ENTRY

/* Fails the program when one call runs past the limit: a hang is named at
 * once instead of stopping the whole program at the runner's timeout. */
class Watchdog {
public:
    Watchdog() : m_thread([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void begin(const char* name) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_name = name;
        m_started = std::chrono::steady_clock::now();
    }
    void end() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_name = nullptr;
    }

private:
    void watch() {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_done) {
            m_wake.wait_for(guard, std::chrono::milliseconds(100));
            if (m_name != nullptr && std::chrono::steady_clock::now() - m_started > cHangLimit) {
                std::fprintf(stderr, "handle sweep: %s still runs after %lld s: a hang\n", m_name,
                             static_cast<long long>(cHangLimit.count()));
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    const char* m_name = nullptr;
    std::chrono::steady_clock::time_point m_started;
    bool m_done = false;
    std::thread m_thread;
};

/* The functions that work on any object of the registry (its references,
 * its twin, its class code, the lifetime lock on its behalf): a live object
 * of any class is theirs, so only the null and the freed handle are swept. */
bool anyClass(const Entry& entry) { return std::strcmp(entry.family, "registry") == 0; }

/* The lifetime lock taken and given back on an object's behalf: the pair
 * never reads the object, so that a holder whose object went meanwhile still
 * gives the lock back; a freed address is theirs too. */
bool lockOnBehalf(const Entry& entry) {
    return std::strcmp(entry.name, "QxEnterUsage") == 0 || std::strcmp(entry.name, "QxLeaveUsage") == 0;
}

// A getter of a value: its null value.
std::string valueAnswer(const Entry& entry, const Outcome& outcome) {
    const uint32_t expected = static_cast<uint32_t>(std::strtoul(entry.nullValue, nullptr, 0));
    return outcome.status == expected ? "" : "answered " + std::to_string(outcome.status);
}

// A refused handle: the refusal returned or written, null handed out, false answered.
std::string refusalAnswer(const Entry& entry, const Outcome& outcome, const Blocks& blocks, uint32_t refusal) {
    if (entry.nullValue[0] != '\0') return valueAnswer(entry, outcome);
    switch (outcome.kind) {
        case Outcome::Status:
            if (outcome.status == refusal) return "";
            if (anyClass(entry) && outcome.status == 0) return "";  // counts and codes of nothing: 0
            if (outcome.status == 0 && blocks.holdsStatus(refusal)) return "";
            return "answered " + std::to_string(outcome.status);
        case Outcome::Pointer:
            return outcome.pointer == nullptr ? "" : "handed out a pointer";
        case Outcome::Flag:
            return outcome.flag ? "answered true" : "";
        default:
            return "";
    }
}

// While the library runs a refused handle is BadInvalidArgument.
std::string refusedAnswer(const Entry& entry, const Outcome& outcome, const Blocks& blocks) {
    return refusalAnswer(entry, outcome, blocks, cInvalidArgument);
}

// A null handle: its own Bad answer (returned or written), or null/false/nothing.
std::string nullAnswer(const Entry& entry, const Outcome& outcome, const Blocks& blocks) {
    if (entry.nullValue[0] != '\0') return valueAnswer(entry, outcome);
    switch (outcome.kind) {
        case Outcome::Status:
            if ((outcome.status & 0x80000000u) != 0) return "";
            if (anyClass(entry) && outcome.status == 0) return "";
            if (outcome.status == 0 && blocks.holdsBad()) return "";
            return "answered Good " + std::to_string(outcome.status);
        case Outcome::Pointer:
            return outcome.pointer == nullptr ? "" : "handed out a pointer";
        default:
            return "";
    }
}

class HandleSweep : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_TRUE(handle_probes::startStatics());
        m_foreign = handle_probes::makeForeign();
        m_freed = handle_probes::freedAddress();
    }
    void TearDown() override {
        handle_probes::dropForeign(m_foreign);
        handle_probes::stopStatics();
    }

    // Every function of the family with the handle; check says what is wrong with an answer.
    template <typename Check>
    void sweep(void* handle, const char* what, bool (*applies)(const Entry&), Check check) {
        if (GetParam() == "registry" && handle == m_foreign) GTEST_SKIP() << "any live object is the registry's";
        Watchdog watchdog;
        Blocks* blocks = new Blocks();
        size_t swept = 0;
        for (const Entry& entry : c_entries) {
            if (GetParam() != entry.family || !applies(entry)) continue;
            watchdog.begin(entry.name);
            const Outcome outcome = entry.call(handle, *blocks, false);
            watchdog.end();
            const std::string fault = check(entry, outcome, *blocks);
            EXPECT_EQ(fault, "") << entry.name << " with " << what;
            ++swept;
        }
        delete blocks;
        EXPECT_GT(swept, 0u) << "no function of the family swept";
    }

    void* m_foreign = nullptr;
    void* m_freed = nullptr;
};

TEST_P(HandleSweep, NullHandleIsAnsweredNotFollowed) {
    sweep(nullptr, "a null handle", [](const Entry&) { return true; }, nullAnswer);
}

TEST_P(HandleSweep, LiveObjectOfAnotherClassIsRefused) {
    sweep(m_foreign, "a live object of another class", [](const Entry& e) { return !anyClass(e); },
          refusedAnswer);
}

TEST_P(HandleSweep, FreedObjectIsRefusedWithoutBeingRead) {
    sweep(m_freed, "a freed object", [](const Entry& e) { return !lockOnBehalf(e); }, refusedAnswer);
}

// The families of the generated list, each its own case so that shards share the sweep.
std::vector<std::string> families() {
    std::vector<std::string> out;
    for (const Entry& entry : c_entries) {
        if (out.empty() || out.back() != entry.family) out.push_back(entry.family);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Families, HandleSweep, testing::ValuesIn(families()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

/* Every handle class the sweep meets, one live object each: what the
 * construct functions and the singleton getters make, as a C program makes
 * them, and the service objects that only a server makes (transactions,
 * requests, continuation points, monitored items). */
using Make = void* (*)(void*, bool);
#define HANDLE_SWEEP_CONSTRUCT(name) {#name, name},
const std::pair<const char*, Make> c_makers[] = {
    HANDLE_SWEEP_CONSTRUCT(QxCMonitoredItem_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxCRedundantMonitoredItem_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxCSession_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxCSubscription_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxCRedundantSubscription_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxCRedundantSession_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSObject_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSMethod_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSObjectType_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSReferenceType_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSDataType_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSView_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSVariableType_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSEndpoint_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSSubscription_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSReadRequest_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSWriteRequest_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSSession_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSReferenceIterator_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSMethodCallRequest_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSBaseEvent_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSCondition_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSStateMachine_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSStateVariable_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSTransitionVariable_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSFiniteStateMachine_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSFiniteStateVariable_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSFiniteTransitionVariable_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSConditionVariable_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSTwoStateVariable_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSAcknowledgeableCondition_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSAlarmCondition_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSShelvedStateMachine_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSConditionEnable_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSConditionDisable_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSState_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSTransition_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSLimitAlarm_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSShelvedStateMachineTimedShelve_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSShelvedStateMachineOneShotShelve_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSShelvedStateMachineUnshelve_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSConditionAddComment_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSAcknowledgeableConditionAcknowledge_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSAcknowledgeableConditionConfirm_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSConditionRefresh_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSExclusiveLimitAlarm_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSExclusiveLimitStateMachine_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSExclusiveLevelAlarm_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSExclusiveDeviationAlarm_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSExclusiveRateOfChangeAlarm_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSDiscreteAlarm_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSOffNormalAlarm_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSTripAlarm_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSNonExclusiveLimitAlarm_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSNonExclusiveLevelAlarm_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSNonExclusiveDeviationAlarm_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSNonExclusiveRateOfChangeAlarm_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSBaseEventNotification_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSHistoricalDataConfiguration_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSAggregateConfiguration_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSAggregateFunction_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSDictionaryVariable_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxSGetMonitoredItems_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxStructuredDataTypeDescription_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxEnumerationDataTypeDescription_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxFieldDescription_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxEnumeratedValueDescription_Internal_Construct)
    HANDLE_SWEEP_CONSTRUCT(QxBStringTable_Internal_Construct)
};
#undef HANDLE_SWEEP_CONSTRUCT

using GetSingleton = void* (*)(bool);
using ReleaseSingleton = void (*)(void*);
struct Singleton {
    const char* name;
    GetSingleton get;
    ReleaseSingleton release;
};
const Singleton c_singletons[] = {
    {"QxBApplicationGetHandle", QxBApplicationGetHandle, QxBApplicationReleaseHandle},
    {"QxSAddressSpaceRootGetHandle", QxSAddressSpaceRootGetHandle, QxSAddressSpaceRootReleaseHandle},
    {"QxSDiagnosticsGetHandle", QxSDiagnosticsGetHandle, QxSDiagnosticsReleaseHandle},
    {"QxBTraceGetHandle", QxBTraceGetHandle, QxBTraceReleaseHandle},
};

// The functions that give back a reference: served by a reference taken for them (see the pairs below).
bool givesReferenceBack(const Entry& entry) {
    for (const Singleton& singleton : c_singletons) {
        if (std::strcmp(entry.name, singleton.name) == 0) return true;
    }
    return std::strstr(entry.name, "ReleaseHandle") != nullptr;
}

struct Live {
    std::string name;
    void* handle;
};

// One live object of every handle class, one reference each, while the library runs.
class Pool {
public:
    Pool() {
        for (const auto& maker : c_makers) add(maker.first, maker.second(nullptr, true));
        add("QxSVariable_Internal_Construct", QxSVariable_Internal_Construct(nullptr, true, 11));
        for (const Singleton& singleton : c_singletons) add(singleton.name, singleton.get(true));
        m_service = handle_probes::makeServiceObjects();
        for (const handle_probes::ServiceObject& object : m_service) m_objects.push_back({object.name, object.handle});
    }
    ~Pool() {
        handle_probes::dropServiceObjects(m_service);
        for (const Singleton& singleton : c_singletons) {
            for (const Live& object : m_objects) {
                if (object.name == singleton.name) singleton.release(object.handle);
            }
        }
        for (size_t i = 0; i < m_made; ++i) QxBRelease(m_objects[i].handle);
    }
    const std::vector<Live>& objects() const { return m_objects; }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

private:
    void add(const char* name, void* handle) {
        EXPECT_NE(handle, nullptr) << name << " made nothing";
        if (handle == nullptr) return;
        m_objects.push_back({name, handle});
        if (std::strstr(name, "GetHandle") == nullptr) m_made = m_objects.size();
    }
    std::vector<Live> m_objects;
    size_t m_made = 0;
    std::vector<handle_probes::ServiceObject> m_service;
};

// A status answered for a served handle: Good, or a status the library knows by name.
std::string servedAnswer(const Entry& entry, const Outcome& outcome) {
    if (entry.nullValue[0] != '\0' || outcome.kind != Outcome::Status || outcome.status == 0) return "";
    if (anyClass(entry)) return "";  // counts and class codes
    if (std::strcmp(QxGetErrorText(outcome.status), "Unknown statuscode") == 0) {
        return "answered an unknown status " + std::to_string(outcome.status);
    }
    return "";
}

/* Every function of the family called with a live object of every handle
 * class (so with each object of the class it serves, and with all the
 * others: a node where a session belongs, a request where a transaction
 * does) and harmless arguments, while the library runs: nothing crashes,
 * hangs or draws a sanitizer report, and the statuses are Good or ones the
 * library names. The reference functions are swept in pairs below. */
class HandleSweepServed : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_EQ(QxInit(nullptr, nullptr, nullptr), 0u); }
    void TearDown() override { EXPECT_EQ(QxExit(), 0u); }
};

TEST_P(HandleSweepServed, EveryClassIsServedOrRefusedCleanly) {
    if (GetParam() == "registry") GTEST_SKIP() << "the reference functions are swept in pairs";
    Watchdog watchdog;
    std::unique_ptr<Blocks> blocks(new Blocks());
    std::unique_ptr<Pool> pool(new Pool());
    for (const Entry& entry : c_entries) {
        if (GetParam() != entry.family || givesReferenceBack(entry)) continue;
        watchdog.begin(entry.name);
        for (const Live& object : pool->objects()) {
            const Outcome outcome = entry.call(object.handle, *blocks, true);
            EXPECT_EQ(servedAnswer(entry, outcome), "") << entry.name << " with " << object.name;
            // An object handed out as the result would carry a reference nobody gives back.
            EXPECT_FALSE(outcome.kind == Outcome::Pointer && handle_probes::isLive(const_cast<void*>(outcome.pointer)))
                << entry.name << " with " << object.name << " handed out an object";
        }
        watchdog.end();
    }
    pool.reset();
}

/* The reference and twin functions over a live object of every class, each
 * taken back by its pair so that the objects end as they began: a reference
 * added and given back, the lifetime lock entered and left, a twin link made
 * and undone; the twin look-ups without a twin or a creator answer null, and
 * the singletons' references are taken by their getters and given back by
 * their ReleaseHandle. */
TEST_F(HandleSweepServed, ReferenceFunctionsServeEveryClassInPairs) {
    Watchdog watchdog;
    std::unique_ptr<Pool> pool(new Pool());
    QxByteString* extension = static_cast<QxByteString*>(std::calloc(1, 64));
    for (const Live& object : pool->objects()) {
        void* const handle = object.handle;
        watchdog.begin(object.name.c_str());
        // The class code (0 for the classes without a public twin, such as the monitored item transactions).
        QxBGetObjectType(handle);
        const uint32_t count = QxBAddRef(handle);
        EXPECT_GE(count, 2u) << object.name;
        EXPECT_EQ(QxBRelease(handle), count - 1) << object.name;
        QxEnterUsage(handle);
        QxLeaveUsage(handle);
        QxRegisterApiObject(handle, nullptr);
        QxUnregisterApiObject(handle);
        EXPECT_EQ(QxGetApiHandle(handle, false), nullptr) << object.name;
        EXPECT_EQ(QxGetApiHandleExtended(handle, false, extension), nullptr) << object.name;
        EXPECT_EQ(QxProtectApiObject(handle), 0u) << object.name;
        uint32_t status = 0;
        EXPECT_EQ(QxReleaseApiRef(handle, &status), 0u) << object.name;
        EXPECT_EQ(status, cInvalidArgument) << object.name << ": no twin to let go";
        EXPECT_EQ(QxBAddRef(handle), count) << object.name << " ends with the references it began with";
        QxBRelease(handle);
        watchdog.end();
    }
    std::free(extension);
    for (const Singleton& singleton : c_singletons) {
        void* handle = singleton.get(true);
        ASSERT_NE(handle, nullptr) << singleton.name;
        singleton.release(handle);
    }
    pool.reset();
}

/* The same with every pointer argument a zero-filled block, out-pointers
 * included, so that the functions that check their out-pointers first get
 * past the check and do their work: getters hand out strings, arrays,
 * records and objects, which the sweep does not know how to free. The
 * application is initialised first, so that the root and the address space
 * are there as in a running server. Every other handle of a call is the
 * same object (a node inserted under itself, a node given as the event to
 * report). Where the
 * build checks for leaks at exit (AddressSanitizer), each family runs in a
 * child process of its own that leaves with _exit, without that check; a
 * crash, a sanitizer report (abort_on_error) or a hang (the watchdog aborts)
 * ends the child and fails the case, and so does an unknown status.
 * ThreadSanitizer checks for no leaks and does not follow a fork of a process
 * with threads: there the family runs in the test's own process. */
#if defined(__SANITIZE_THREAD__)
constexpr bool cInAChild = false;
#else
constexpr bool cInAChild = true;
#endif

/* The application initialised through the flat functions, as a server's
 * start does: the root, the address space and its standard nodes exist for
 * the functions that work on them. False when it could not be. */
bool initializeApplication() {
    void* application = QxBApplicationGetHandle(true);
    QxApplicationDescription* description = QxBApplicationGetDescriptionHandle(application);
    uint32_t status = 0xFFFFFFFFu;
    const bool done = description != nullptr &&
                      QxBApplicationDescriptionSetApplicationUri(description, "urn:test:handlesweep") == 0 &&
                      QxBApplicationInitialize(application, description, &status) == 0 && status == 0;
    QxBApplicationReleaseHandle(application);
    if (!done) std::printf("the application was not initialised: %u\n", status);
    return done;
}

// True when some status was not one the library names; the objects handed out are left.
bool sweepWithOutPointers(const std::string& family) {
    bool failed = !initializeApplication();
    Watchdog watchdog;
    std::unique_ptr<Blocks> blocks(new Blocks());
    std::unique_ptr<Pool> pool(new Pool());
    for (const Entry& entry : c_entries) {
        if (family != entry.family || givesReferenceBack(entry)) continue;
        for (const Live& object : pool->objects()) {
            watchdog.begin(entry.name);
            blocks->otherHandle = object.handle;
            const Outcome outcome = entry.call(object.handle, *blocks, false);
            watchdog.end();
            const std::string fault = servedAnswer(entry, outcome);
            if (!fault.empty()) {
                std::printf("%s with %s: %s\n", entry.name, object.name.c_str(), fault.c_str());
                failed = true;
            }
        }
    }
    return failed;
}

TEST_P(HandleSweepServed, EveryClassIsServedWithItsOutPointers) {
    if (GetParam() == "registry") GTEST_SKIP() << "the reference functions are swept in pairs";
    if (!cInAChild) {
        EXPECT_FALSE(sweepWithOutPointers(GetParam())) << "an unknown status, see above";
        return;
    }
    // The child starts the library anew.
    ASSERT_EQ(QxExit(), 0u);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool failed = QxInit(nullptr, nullptr, nullptr) != 0 || sweepWithOutPointers(GetParam());
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(failed ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "an unknown status, see above";
    ASSERT_EQ(QxInit(nullptr, nullptr, nullptr), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, HandleSweepServed, testing::ValuesIn(families()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

/* The library's own objects given where another kind belongs, as a C program
 * can: a node as a server session, a client subscription as a client session. */
TEST(HandleKinds, AnObjectOfTheLibraryWhereAnotherKindBelongsIsRefused) {
    ASSERT_TRUE(handle_probes::startStatics());
    void* node = QxSObject_Internal_Construct(nullptr, true);
    void* subscription = QxCSubscription_Internal_Construct(nullptr, true);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(subscription, nullptr);

    QxNodeId* id = static_cast<QxNodeId*>(std::calloc(1, 256));
    EXPECT_EQ(QxSSessionGetId(node, id), cInvalidArgument);
    std::free(id);
    EXPECT_EQ(QxCSessionSetName(subscription, "a name"), cInvalidArgument);
    uint32_t status = 0;
    EXPECT_EQ(QxCSessionConnect(node, false, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);

    EXPECT_EQ(QxBRelease(node), 0u);
    EXPECT_EQ(QxBRelease(subscription), 0u);
    handle_probes::stopStatics();
}

/* Outside QxInit..QxExit the locks and singletons the objects lean on do not
 * exist: a function with a handle answers BadInvalidState (written where the
 * function writes its status), whatever the handle, and a construct function
 * makes nothing (LeakSanitizer would report an object made and never freed).
 * The handles are a null one and the address of an object that is gone. */
struct OutsideCase {
    const char* name;
    uint32_t (*call)(void* handle);
};

const OutsideCase c_outside[] = {
    {"QxSBaseNodeGetUserData",
     [](void* node) {
         void* data = nullptr;
         return QxSBaseNodeGetUserData(node, &data);
     }},
    {"QxSSessionGetId",
     [](void* session) {
         QxNodeId* id = static_cast<QxNodeId*>(std::calloc(1, 256));
         const uint32_t status = QxSSessionGetId(session, id);
         std::free(id);
         return status;
     }},
    {"QxCSessionSetName", [](void* session) { return QxCSessionSetName(session, "a name"); }},
    {"QxCSessionConnect",
     [](void* session) {
         uint32_t status = 0;
         const uint32_t answer = QxCSessionConnect(session, false, &status);
         return answer != 0 ? answer : status;
     }},
    {"QxBApplicationStart",
     [](void* application) {
         uint32_t status = 0;
         const uint32_t answer = QxBApplicationStart(application, &status);
         return answer != 0 ? answer : status;
     }},
};

using Construct = void* (*)(void*, bool);
const std::pair<const char*, Construct> c_constructs[] = {
    {"QxSObject_Internal_Construct", QxSObject_Internal_Construct},
    {"QxSSession_Internal_Construct", QxSSession_Internal_Construct},
    {"QxCSession_Internal_Construct", QxCSession_Internal_Construct},
    {"QxCSubscription_Internal_Construct", QxCSubscription_Internal_Construct},
    {"QxStructuredDataTypeDescription_Internal_Construct", QxStructuredDataTypeDescription_Internal_Construct},
    {"QxBStringTable_Internal_Construct", QxBStringTable_Internal_Construct},
};

void expectRefusedOutside(const char* when, void* gone) {
    for (const OutsideCase& entry : c_outside) {
        for (void* handle : {static_cast<void*>(nullptr), gone}) {
            EXPECT_EQ(entry.call(handle), cInvalidState)
                << entry.name << " " << when << (handle == nullptr ? " with a null handle" : " with a gone one");
        }
    }
    for (const auto& construct : c_constructs) {
        for (bool addReference : {false, true}) {
            EXPECT_EQ(construct.second(nullptr, addReference), nullptr) << construct.first << " " << when;
        }
    }
    EXPECT_EQ(QxBApplicationGetHandle(true), nullptr) << when;
}

TEST(LibraryOutsideItsRun, FunctionsRefuseAndConstructsMakeNothing) {
    void* gone = handle_probes::freedAddress();
    expectRefusedOutside("before QxInit", gone);

    ASSERT_EQ(QxInit(nullptr, nullptr, nullptr), 0u);
    // While it runs the same handles get their usual answers and objects are made.
    EXPECT_EQ(QxCSessionSetName(gone, "a name"), cInvalidArgument);
    void* node = QxSObject_Internal_Construct(nullptr, true);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(QxBRelease(node), 0u);
    EXPECT_EQ(QxExit(), 0u);

    expectRefusedOutside("after QxExit", gone);
}

/* Every function of the generated list with a null handle and a gone one,
 * and every construct and singleton getter, before QxInit and after QxExit:
 * the refusal is BadInvalidState and nothing is made (LeakSanitizer reports
 * an object made and never freed). */
void sweepOutside(const char* when, void* gone) {
    Watchdog watchdog;
    std::unique_ptr<Blocks> blocks(new Blocks());
    for (const Entry& entry : c_entries) {
        for (void* handle : {static_cast<void*>(nullptr), gone}) {
            if (handle == gone && lockOnBehalf(entry)) continue;
            watchdog.begin(entry.name);
            const Outcome outcome = entry.call(handle, *blocks, false);
            watchdog.end();
            EXPECT_EQ(refusalAnswer(entry, outcome, *blocks, cInvalidState), "")
                << entry.name << " " << when << (handle == nullptr ? " with a null handle" : " with a gone one");
        }
    }
    for (const auto& maker : c_makers) {
        for (bool addReference : {false, true}) {
            EXPECT_EQ(maker.second(nullptr, addReference), nullptr) << maker.first << " " << when;
        }
    }
    EXPECT_EQ(QxSVariable_Internal_Construct(nullptr, true, 11), nullptr) << when;
    for (const Singleton& singleton : c_singletons) {
        EXPECT_EQ(singleton.get(true), nullptr) << singleton.name << " " << when;
    }
}

TEST(LibraryOutsideItsRun, EveryHandleFunctionRefusesAndNothingIsMade) {
    void* gone = handle_probes::freedAddress();
    sweepOutside("before QxInit", gone);
    ASSERT_EQ(QxInit(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(QxExit(), 0u);
    sweepOutside("after QxExit", gone);
}

TEST(HandleSweepList, CoversTheHandleFunctionsOfEveryFamily) {
    // The list comes from the export lists: the families with handles are all there.
    const std::vector<std::string> found = families();
    for (const char* family : {"application", "basenode", "clientsession", "clientsubscription", "conditions",
                               "eventproperties", "nodeclass", "registry", "sessions", "transactions"}) {
        EXPECT_NE(std::find(found.begin(), found.end(), family), found.end()) << family;
    }
}

}  // namespace handle_sweep_test
