/* The pieces of examples/object_server, the Demo server written on the
 * object interface alone (api/ headers, the Velquin classes): the settings
 * the command line fills, the Demo namespace with its nodes, and the
 * history of Demo.Double, which its own Variable class serves. */
#ifndef OSTRIK_EXAMPLES_OBJECT_SERVER_OBJECT_SERVER_H_
#define OSTRIK_EXAMPLES_OBJECT_SERVER_OBJECT_SERVER_H_

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <ostrikua/velquin/velquin.h>

namespace ObjectServer {

const char* const kApplicationUri = "urn:ostrik:core_server";
const char* const kDemoNamespaceUri = "urn:ostrik:core_server:demo";
const char* const kProductName = "OstrikUA object server";
// The user group of anonymous sessions; listed users get group 1.
constexpr unsigned int kAnonymousGroup = 0;
constexpr unsigned int kUserGroup = 1;
constexpr double kTwoPi = 6.283185307179586;

inline bool IsBad(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0x80000000u) != 0; }
inline tagEnumStatusCode Status(unsigned int code) { return static_cast<tagEnumStatusCode>(code); }

enum : unsigned int {
    kGood = 0x00000000u,
    kGoodNoData = 0x00A50000u,
    kBadNoData = 0x809B0000u,
    kBadInvalidArgument = 0x80AB0000u,
    kBadTypeMismatch = 0x80740000u,
    kBadArgumentsMissing = 0x80760000u,
    kBadTooManyArguments = 0x80E50000u,
    kBadAggregateNotSupported = 0x80D50000u,
    kBadContinuationPointInvalid = 0x804A0000u,
    kBadNoContinuationPoints = 0x804B0000u,
    kBadNodeIdUnknown = 0x80340000u,
    kBadInternalError = 0x80020000u,
    kBadUserAccessDenied = 0x801F0000u,
    kBadIdentityTokenInvalid = 0x80200000u,
};

// What the nodes need to know of the command line; filled before the Demo namespace is built.
struct Settings {
    unsigned short demoNamespace = 0;
    // Demo.Double's period in seconds: 100·sin(2π·t/period), t the seconds since 1970.
    double sinePeriod = kTwoPi;
    std::map<std::string, std::string> users;  // name → password
};
Settings& settings();

// The NodeId of that string in the Demo namespace.
Velquin::NodeId Demo(const std::string& id);
// The node named id in the Demo namespace with its browse and display name, initialised, entered below parent.
tagEnumStatusCode Place(Velquin::Server::BaseNode& node, const std::string& id, const std::string& name,
                        unsigned short nameSpace, Velquin::Server::BaseNode* parent, unsigned int reference,
                        const Velquin::INodeId* type);

/* Demo.Double: read-only, a new value every 100 ms (tick), its last minute
 * kept and served to HistoryRead: raw reads in portions with continuation
 * points, processed reads with the Average per interval. */
class DemoDouble : public Velquin::Server::Variable {
public:
    DemoDouble() = default;
    // The next value of the sine of time, through setDataValue; the value is kept for history.
    void tick();
    tagEnumStatusCode handleHistoryReadRawRequest(Velquin::Server::HistoryReadRawTransaction* transaction,
                                                  Velquin::Server::HistoryReadRawRequest* request) override;
    tagEnumStatusCode handleHistoryReadProcessedRequest(Velquin::Server::HistoryReadProcessedTransaction* transaction,
                                                        Velquin::Server::HistoryReadProcessedRequest* request) override;

private:
    // The kept values with source times from 'from' up to 'to' (0: no end).
    std::vector<Velquin::DataValue> valuesBetween(unsigned long long from, unsigned long long to);
    std::mutex m_lock;  // guards m_values; never held across a library call that may call back
    std::deque<Velquin::DataValue> m_values;
};

/* Builds object Demo under Objects in its own namespace (index into
 * settings().demoNamespace) with its variables, the method Add, the data
 * access items Level and Mode and the structure variable Point; the nodes the
 * application overrides stay held here until releaseDemoSpace. */
tagEnumStatusCode buildDemoSpace();
// Demo.Double, null before buildDemoSpace.
DemoDouble* demoDouble();
// Lets go of the held nodes (after the application stopped).
void releaseDemoSpace();

/* Makes Demo an event notifier below the Server object (HasNotifier); the
 * first tick is due 2 s later. After buildDemoSpace, before the worker. */
tagEnumStatusCode buildDemoEvents();
// Reports Demo's next "tick N" when it is due; called by the worker only.
void tickDemoEvents();

/* Demo.LevelAlarm on Demo.Level, Demo.DoubleAlarm on Demo.Double and the
 * off-normal Demo.SwitchAlarm on Demo.Switch (demo_alarms.cpp); after
 * buildDemoEvents, before the start. */
tagEnumStatusCode buildDemoAlarms();
// Lets go of the alarms and their inputs (after the application stopped).
void releaseDemoAlarms();

}  // namespace ObjectServer

#endif
