/* The example server's pieces: the Demo namespace and the stand-in
 * application's slot handlers, each group in a file of its own that
 * registers itself with one line:
 *
 *   CORE_SERVER_SLOTS(installHistoryReadSlots);
 *
 * where installHistoryReadSlots(QxServerCallbackFunctions&) fills its slots.
 * main.cpp runs every registered installer before it hands the table to the
 * library, so a new service's slots need no edit anywhere else. */
#ifndef OSTRIK_EXAMPLES_CORE_SERVER_CORE_SERVER_H_
#define OSTRIK_EXAMPLES_CORE_SERVER_CORE_SERVER_H_

#include <map>
#include <string>

#include "capi/QxCallbackTables.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxservervariable.h"
#include "examples/core_server/standin_requests.h"

namespace CoreServer {

const char* const kApplicationUri = "urn:ostrik:core_server";
const char* const kDemoNamespaceUri = "urn:ostrik:core_server:demo";
// The user group of anonymous sessions; listed users get group 1.
constexpr unsigned int kAnonymousGroup = 0;
constexpr unsigned int kUserGroup = 1;

constexpr double kTwoPi = 6.283185307179586;

// What the slot handlers need to know of the running server; filled before the table is installed.
struct Settings {
    unsigned short demoNamespace = 0;
    // Demo.Double's period in seconds: 100·sin(2π·t/period), t the seconds since 1970 (2π: 100·sin t).
    double sinePeriod = kTwoPi;
    std::map<std::string, StandIn::User> users;
};
Settings& settings();

using SlotInstaller = void (*)(QxServerCallbackFunctions& table);
// Remembers an installer; the answer only serves the static registration.
bool registerSlots(SlotInstaller installer);
// Runs every registered installer on the table.
void installSlots(QxServerCallbackFunctions& table);

/* Builds object Demo under Objects in its own namespace (its index in
 * settings().demoNamespace): Demo.Int32, Demo.Double (read-only), Demo.String,
 * Demo.UInt32Array, Demo.Int32Array, Demo.StringArray and method Demo.Add with
 * its argument descriptions. */
tagEnumStatusCode buildDemoSpace();
// The variable the ticker changes every 100 ms.
KwCmnPointer<QxServerVariable> demoDouble();
// Demo.Double's next value (a sine of time), stored through the value-change path.
// Sets the Server's ServiceLevel (i=2267), which redundant clients read to choose their primary.
tagEnumStatusCode setServiceLevel(unsigned char level);
void tickDemoDouble();

/* Builds Demo.DoubleAlarm below Demo, an ExclusiveLevelAlarm with source
 * Demo.Double (HasCondition from it) and the limits LowLow -95, Low -80,
 * High 80 and HighHigh 95, whose LimitState the stand-in application moves
 * as Demo.Double crosses them, and which it raises when Demo.Double goes
 * beyond 80 or -80 (condition_slots.cpp). */
tagEnumStatusCode buildDemoAlarm();
// Enables the alarm; after the slot table is installed (the library tells slot 30).
tagEnumStatusCode enableDemoAlarm();
enum class AlarmAnswer { Acknowledge, Confirm };
/* Acknowledge or Confirm called on the alarm (the Call slot hands it over):
 * EventId and comment checked, then AckedState (ConfirmedState) switched
 * true and the alarm reported; sets the request's status (BadEventIdUnknown
 * unless the EventId is the alarm's last one; BadConditionBranchAlreadyAcked
 * or BadConditionBranchAlreadyConfirmed when it is so already). The caller
 * completes the request. */
void answerDemoAlarm(QxServerMethodCallRequest* request, AlarmAnswer answer);
/* TimedShelve (one Duration), OneShotShelve or Unshelve called on the
 * alarm's ShelvingState: handed to its shelving machine, whose status the
 * request gets. The caller completes the request. */
void shelveDemoAlarm(QxServerMethodCallRequest* request, QxServerBaseNode* method);

// Makes Demo an event notifier below the Server object (HasNotifier).
tagEnumStatusCode buildDemoEvents();
// Every 2 s (called more often): Demo reports "tick N", Severity 100 on odd ticks and 700 on even ones.
void tickDemoEvents();

}  // namespace CoreServer

#define CORE_SERVER_SLOTS(installer) \
    [[maybe_unused]] static const bool installer##_registered = CoreServer::registerSlots(&installer)

#endif
