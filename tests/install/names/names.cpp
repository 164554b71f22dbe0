// Names in place of numbers, as a C++ application writes them: the object
// interface's names in namespace Velquin (status codes, enumeration values,
// security policy URIs, the NodeIds of namespace 0), compiled -Wall -Wextra
// -pedantic -Werror and without a cast. Prints "names: Good" when every
// name has the value, the type and the text that the library gives it.
#include <cstdio>
#include <cstring>
#include <string>

#include <ostrikua/velquin/velquin.h>

namespace {

static_assert(Velquin::StatusCode::BadNodeIdUnknown == 0x80340000u, "a status code keeps its value");
static_assert(Velquin::DataTypeId::Double == 11u && Velquin::NodeIds::Double == 11u, "a data type's id is its NodeId");
static_assert((Velquin::AccessLevel::CurrentRead | Velquin::AccessLevel::CurrentWrite) == 3, "access bits combine");

int failures = 0;

void Expect(bool ok, const char* what) {
    if (!ok) {
        std::printf("wrong: %s\n", what);
        ++failures;
    }
}

bool Named(const char* text, const char* expected) { return text != nullptr && std::strcmp(text, expected) == 0; }

// A status code's kind, from a switch over its names.
const char* Kind(tagEnumStatusCode status) {
    switch (status) {
    case Velquin::StatusCode::Good:
        return "good";
    case Velquin::StatusCode::BadNodeIdUnknown:
    case Velquin::StatusCode::BadNodeIdInvalid:
        return "no such node";
    default:
        return "other";
    }
}

void Check() {
    using namespace Velquin;
    // Each name is the value the library's own table names so.
    Expect(Named(getEnumStatusCodeString(StatusCode::BadNodeIdUnknown), "BadNodeIdUnknown"), "StatusCode");
    Expect(Named(getEnumStatusCodeString(StatusCode::GoodDependendValueChanged), "GoodDependendValueChanged"),
           "the library's own spelling of a status code");
    Expect(Named(getEnumAttributeIdString(AttributeId::Value), "Value"), "AttributeId");
    Expect(Named(getEnumNodeClassString(NodeClass::Variable), "Variable"), "NodeClass");
    Expect(Named(getEnumMessageSecurityModeString(MessageSecurityMode::SignAndEncrypt), "SignAndEncrypt"),
           "MessageSecurityMode");
    Expect(Named(getEnumUserTokenTypeString(UserTokenType::UserName), "USERNAME_1"), "UserTokenType");
    Expect(Named(getEnumMonitoringModeString(MonitoringMode::Reporting), "Reporting"), "MonitoringMode");
    Expect(Named(getEnumTimestampsToReturnString(TimestampsToReturn::Both), "Both"), "TimestampsToReturn");
    Expect(Named(getEnumAccessLevelString(AccessLevel::HistoryRead), "HistoryRead"), "AccessLevel");
    Expect(Named(getEnumTraceLevelString(TraceLevel::Warning), "Warning"), "TraceLevel");
    Expect(Named(getEnumTraceGroupString(TraceGroup::User1), "User1"), "TraceGroup");
    Expect(Named(getEnumServerStateString(ServerState::NoConfiguration), "No Configuration"), "ServerState");
    Expect(Named(getEnumApplicationTypeString(ApplicationType::Both), "Both"), "ApplicationType");
    Expect(std::string(SecurityPolicyUri::None) == "http://opcfoundation.org/UA/SecurityPolicy#None", "SecurityPolicyUri");
    Expect(NodeId(NodeIds::ObjectsFolder).toString() == "i=85", "NodeIds::ObjectsFolder is i=85");
    Expect(NodeId(NodeIds::Server).toString() == "i=2253", "NodeIds::Server is i=2253");
    Expect(NodeId(NodeIds::Server_ServerStatus_CurrentTime).toString() == "i=2258", "a node below another");
    Expect(std::string(Kind(NodeId::parse("ns=1;s=Motor").getIdentifierType() == IdentifierType::String
                                ? StatusCode::Good
                                : StatusCode::BadNodeIdInvalid)) == "good",
           "IdentifierType");
    // The application's own records: a user group at a level the masks pass.
    ObjectPointer<Trace> trace = Trace::instance();
    Expect(trace->enableTraceLevel(TraceGroup::User1, TraceLevel::InfoAndHigher) == StatusCode::Good, "enable User1");
    Expect(trace->writeLine(TraceLevel::Info, TraceGroup::User1, "named", "names.cpp") == StatusCode::Good,
           "write a User1 record");
}

}  // namespace

int main() {
    if (Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr) != Velquin::StatusCode::Good) return 1;
    Check();
    Expect(Velquin::unloadPellux() == Velquin::StatusCode::Good, "unloadPellux");
    if (failures != 0) return 1;
    std::printf("names: Good\n");
    return 0;
}
