/* What every up-call of the object interface shares: the twin of a core
 * object held for the length of the call, and the application's operation
 * run so that no exception leaves the up-call (the core thread that calls it
 * may hold locks further up, and a C caller cannot take an exception). */
#ifndef VELQUIN_UPCALLFRAME_H_
#define VELQUIN_UPCALLFRAME_H_

#include <exception>

#include "api/velquinbase.h"
#include "capi/QxApiObjectRegistry.h"
#include "nalto_log.h"
#include "nalto_stringstream.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace UpcallFrame {

// What the up-call's Error record says happens after an exception.
constexpr const char* cAnsweredUnexpected = "; the call is answered with BadUnexpectedError.";
constexpr const char* cDropped = "; it is dropped.";

/* One reference of the twin that QxGetApiHandle handed out (or made through
 * the Creator), given back when the up-call ends, also while an exception
 * passes. A null core object has no twin. */
class TwinReference {
public:
    explicit TwinReference(void* coreObject, bool releaseCoreRef = false)
        : m_twin(coreObject != nullptr ? static_cast<Base*>(QxGetApiHandle(coreObject, releaseCoreRef)) : nullptr) {}
    ~TwinReference() {
        if (m_twin != nullptr) m_twin->release();
    }
    // The twin as the class the up-call needs; one of another class counts as none.
    template <class T>
    T* as() const {
        return dynamic_cast<T*>(m_twin);
    }
    Base* get() const { return m_twin; }

private:
    TwinReference(const TwinReference&) = delete;
    TwinReference& operator=(const TwinReference&) = delete;
    Base* m_twin;
};

inline void logThrown(const char* upcall, const char* what, const char* consequence) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                  upcall << ": the application's operation threw" << (what != nullptr ? " (" : "")
                         << (what != nullptr ? what : "") << (what != nullptr ? ")" : "") << consequence);
}

/* Runs the body of an up-call; an exception ends it here with an Error
 * record. Answers whether the body ran to its end. */
template <class Body>
bool guarded(const char* upcall, const char* consequence, Body body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        logThrown(upcall, e.what(), consequence);
    } catch (...) {
        logThrown(upcall, nullptr, consequence);
    }
    return false;
}

// The body's status, or BadUnexpectedError (0x80010000) when it threw.
template <class Body>
unsigned int guardedStatus(const char* upcall, Body body) {
    unsigned int status = OpcUa_BadUnexpectedError;
    guarded(upcall, cAnsweredUnexpected, [&] { status = body(); });
    return status;
}

}  // namespace UpcallFrame
}  // namespace Velquin

#endif
