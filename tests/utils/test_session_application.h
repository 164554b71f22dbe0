/* Test support: the application's side of the session services, on top of
 * TestServiceApplication's table.
 *
 * Slot 1 accepts anonymous users (user group 7) and the users of a list with
 * their passwords and groups; an unknown user and a wrong password are both
 * refused with BadUserAccessDenied. Slot 2 accepts every session (or refuses
 * it with a chosen status) and may revise the session's timeout. Slot 3
 * completes the deletion at once, or keeps it for the test to complete
 * later. Slots 6 to 8 are recorded.
 *
 * install and uninstall write the application's slot table, which the
 * library's threads read without a lock (an application fills it before it
 * serves): call them while no endpoint serves, i.e. before it opens and
 * after it has closed, never between. */
#ifndef TESTS_UTILS_TEST_SESSION_APPLICATION_H_
#define TESTS_UTILS_TEST_SESSION_APPLICATION_H_

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/types/useridentitytokenstruct.h"
#include "examples/core_server/standin_requests.h"
#include "opcua_statuscodes.h"
#include "utils/test_service_application.h"

class TestSessionApplication {
public:
    struct Notice {
        unsigned int slot;  // 6 created, 7 URL mismatch, 8 activated
        unsigned int status;
        void* session;
        std::string url;
    };
    static constexpr unsigned int AnonymousGroup = 7;

    static void install() {
        TestServiceApplication::install();
        reset();
        s_QxServerCallbacks.m_QxSEndpointAuthenticate = &authenticate;
        s_QxServerCallbacks.m_QxSEndpointOnCreateSession = slot<QxServerEndpoint::OnCreateSessionFunction>(&onCreate);
        s_QxServerCallbacks.m_QxSEndpointOnDeleteSession =
            slot<QxServerEndpoint::HandleDeleteSessionFunction>(&onDelete);
        s_QxServerCallbacks.m_QxSEndpointOnSessionCreated = slot<QxServerEndpoint::OnSessionCreatedFunction>(&created);
        s_QxServerCallbacks.m_QxSEndpointOnUrlMismatch = slot<QxServerEndpoint::OnUrlMismatchFunction>(&mismatch);
        s_QxServerCallbacks.m_QxSEndpointOnSessionActivated =
            slot<QxServerEndpoint::OnSessionActivatedFunction>(&activated);
    }
    static void uninstall() {
        TestServiceApplication::uninstall();
        reset();
    }
    static void reset() {
        std::lock_guard<std::mutex> guard(mutex());
        state() = State();
    }
    static void addUser(const std::string& name, const std::string& password, unsigned int group) {
        std::lock_guard<std::mutex> guard(mutex());
        state().users[name] = {password, group};
    }
    // The create-session slot answers this status; a revision is applied first when not NaN.
    static void setCreateAnswer(unsigned int status, double revisedTimeout = NAN) {
        std::lock_guard<std::mutex> guard(mutex());
        state().createAnswer = status;
        state().revisedTimeout = revisedTimeout;
    }
    static std::vector<Notice> notices() {
        std::lock_guard<std::mutex> guard(mutex());
        return state().notices;
    }
    static unsigned int count(unsigned int slot) {
        unsigned int n = 0;
        for (const Notice& notice : notices()) n += notice.slot == slot ? 1 : 0;
        return n;
    }
    static unsigned int deletions() {
        std::lock_guard<std::mutex> guard(mutex());
        return state().deletions;
    }
    // Slot 3 keeps the deletions from now on, until completeKeptDeletions.
    static void keepDeletions(bool keep) {
        std::lock_guard<std::mutex> guard(mutex());
        state().keepDeletions = keep;
    }
    // Completes the kept deletions, as an application does later on its own thread.
    static void completeKeptDeletions() {
        std::vector<KwCmnPointer<QxServerDeleteSessionRequest>> kept;
        {
            std::lock_guard<std::mutex> guard(mutex());
            kept.swap(state().kept);
        }
        for (const KwCmnPointer<QxServerDeleteSessionRequest>& request : kept) request->complete_API();
    }
    static unsigned int authentications() {
        std::lock_guard<std::mutex> guard(mutex());
        return state().authentications;
    }

private:
    template <class Function>
    static QxServerSlotFunction slot(Function function) {
        return reinterpret_cast<QxServerSlotFunction>(function);
    }
    using User = StandIn::User;
    struct State {
        std::map<std::string, User> users;
        std::vector<Notice> notices;
        unsigned int createAnswer = OpcUa_Good;
        double revisedTimeout = NAN;
        unsigned int deletions = 0;
        bool keepDeletions = false;
        std::vector<KwCmnPointer<QxServerDeleteSessionRequest>> kept;
        unsigned int authentications = 0;
    };
    static State& state() {
        static State s;
        return s;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static void note(unsigned int slot, unsigned int status, void* session, const char* url = nullptr) {
        std::lock_guard<std::mutex> guard(mutex());
        state().notices.push_back({slot, status, session, url != nullptr ? url : ""});
    }
    static unsigned int authenticate(void*, UserIdentityTokenStruct* token, SignatureDataStruct*, void*,
                                     ApplicationDescriptionStruct*, unsigned int* group) {
        std::lock_guard<std::mutex> guard(mutex());
        ++state().authentications;
        return StandIn::authenticate(state().users, AnonymousGroup, token, group);
    }
    static unsigned int onCreate(void*, void* session) {
        unsigned int answer;
        double revised;
        {
            std::lock_guard<std::mutex> guard(mutex());
            answer = state().createAnswer;
            revised = state().revisedTimeout;
        }
        if (!std::isnan(revised)) static_cast<QxServerSession*>(session)->setTimeout_API(revised);
        return answer;
    }
    static void onDelete(void*, void* request) {
        {
            std::lock_guard<std::mutex> guard(mutex());
            ++state().deletions;
            if (state().keepDeletions) {
                state().kept.emplace_back(static_cast<QxServerDeleteSessionRequest*>(request));
                return;
            }
        }
        static_cast<QxServerDeleteSessionRequest*>(request)->complete_API();
    }
    static void created(void*, unsigned int status, const char*, const char*, const ByteStringStruct*, const char*,
                        void* session) {
        note(6, status, session);
    }
    static void mismatch(void*, unsigned int status, const char*, const char*, const ByteStringStruct*, const char*,
                         void* session, const char* url) {
        note(7, status, session, url);
    }
    static void activated(void*, unsigned int status, const NodeIdStruct*, const char*, unsigned int,
                          SignedSoftwareCertificateStruct*, UserIdentityTokenStruct*) {
        note(8, status, nullptr);
    }
};

#endif
