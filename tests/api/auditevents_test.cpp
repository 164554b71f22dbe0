/* The audit event classes over a loaded server: each class's type, default
 * fields and texts, its typed fields, the texts that setters write, the
 * guarded setters, the method call information, and the endpoint and
 * session handlers that raise them at the Server object while audit events
 * are on. */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/server/auditevent.h"
#include "api/server/auditevents.h"
#include "api/server/endpoint.h"
#include "api/server/transactions.h"
#include "api/value.h"
#include "api/values/issuedidentitytoken.h"
#include "api/values/usernameidentitytoken.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxApplicationSettings.h"
#include "core/server/ievent.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/types/servicestructs.h"
#include "opcua_statuscodes.h"
#include "tests/api/loaded_server.h"
#include "tests/api/value_test_support.h"
#include "tests/utils/log_capture.h"

namespace auditevents_test {

using Velquin::ByteString;
using Velquin::DateTime;
using Velquin::INodeId;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::NumericRange;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using Velquin::Value;
using namespace Velquin::Server;

// Statuses are compared as plain unsigned numbers after a cast through Code(). cInvalidArgument is
// what the null-guarded setters in these tests return.
constexpr unsigned int cGood = 0;
constexpr unsigned int cInvalidArgument = 0x80AB0000u;
// Handed to the LoadedServer fixture and expected back as the ServerId of the events, so both
// sides follow when this text changes.
const char* const cUri = "urn:ostrik:test:audit";

// Brings the status enum to the type of the constants above, so gtest compares and prints two
// unsigned values.
unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// An event item on a node that keeps, per event, the text form of each field asked for.
class FieldItem : public QxServerEventMonitoredItem {
public:
    explicit FieldItem(std::vector<std::string> names) : m_names(std::move(names)) {}
    // Takes a copy of the wanted fields while the event is being reported, then passes the event
    // to the base class so that its normal handling still runs and its status goes back to the
    // caller.
    tagEnumStatusCode reportEvent(IEvent* event) override {
        std::map<std::string, Value> fields;
        for (const std::string& name : m_names) {
            QualifiedNameStruct browseName(name.c_str(), 0);
            Value value;
            // The event writes straight into the struct inside value, reached through the intern
            // handle. The returned status is not looked at, so a name gets an entry in the map
            // whether or not the event has that field.
            event->getProperty_API(&browseName, static_cast<ValueStruct*>(value.getInternHandle()));
            fields[name] = value;
        }
        // Stored before the base class is called, so an event counts as seen whatever status the
        // base returns.
        seen.push_back(fields);
        return QxServerEventMonitoredItem::reportEvent(event);
    }
    // One map per reported event, in the order of the reports. The handler test relies on that
    // order when it picks events by index.
    std::vector<std::map<std::string, Value>> seen;

private:
    // Browse names looked up in namespace 0.
    std::vector<std::string> m_names;
};

// Runs the server for a test, switches audit events on and off, and holds at most one watching
// item at a time.
class AuditEvents : public LoadedServer::Fixture {
protected:
    AuditEvents() : LoadedServer::Fixture(cUri) {}
    // The order matters: the item leaves its node before the pointer is dropped, and audit is
    // switched off while the application still exists, before the base class tears the server
    // down. A failed assertion inside audit() returns from audit() alone, so the base teardown is
    // still reached.
    void TearDown() override {
        if (!m_item.isNull()) m_item->disconnectFromNode();
        m_item = nullptr;
        audit(false);
        LoadedServer::Fixture::TearDown();
    }
    // Returns void because the ASSERT macros need that. The application handle is fetched for this
    // one call and given back at its end.
    void audit(bool on) {
        void* application = QxBApplicationGetHandle(true);
        ASSERT_NE(application, nullptr);
        ASSERT_EQ(QxBApplicationSetEnableAuditEvents(application, on), 0u);
        QxBApplicationReleaseHandle(application);
    }
    // Watches the Server object for these fields.
    FieldItem& watchServer(std::vector<std::string> names) {
        // The item is kept in m_item and the caller gets a reference to it, so the reference is
        // good until TearDown clears m_item.
        m_item = KwCmnPointer<FieldItem>(new FieldItem(std::move(names)));
        const NodeId server(0, 2253);
        KwCmnPointer<QxServerBaseNode> node = QxServerAddressSpaceRoot::instance()->getNodeInternal(
            static_cast<const NodeIdStruct*>(server.getInternHandle()));
        // EXPECT instead of ASSERT, since ASSERT cannot be used in a function that returns a
        // value. The test for null below therefore guards the attach itself.
        EXPECT_FALSE(node.isNull());
        if (!node.isNull()) {
            EXPECT_EQ(Code(m_item->attachToNode(node.get())), cGood);
        }
        return *m_item;
    }
    KwCmnPointer<FieldItem> m_item;
};

// A class of the family: made with its standard type (create) or with a type of the caller.
struct AuditClass {
    const char* name;
    // Numeric id of the standard type in namespace 0; 2071 is expected as the text "i=2071".
    unsigned int type;
    std::function<ObjectPointer<AuditEvent>()> create;
    // Gives a bare pointer to a new event, which the caller has to put into an ObjectPointer at
    // once.
    std::function<AuditEvent*(const INodeId*)> make;
    const char* sourceName;
    bool serverSource;        // SourceNode written (else init's, which is the Server object too)
    // Missing is not the same as empty: a missing field holds a value of data type 0, while an
    // empty text would have the string type.
    const char* clientUserId;  // null: missing
    const char* message;
};

// Builds a table row for class C. The class is fixed by the template argument and the lambdas
// capture nothing, so unrelated event classes can share one table through their base AuditEvent.
template <class C>
AuditClass Row(const char* name, unsigned int type, const char* sourceName, bool serverSource,
               const char* clientUserId, const char* message) {
    // In the create lambda, the pointer returned by C::create() lives until the end of the return
    // statement, so the event is still held when the AuditEvent pointer takes it over.
    return {name,
            type,
            [] { return ObjectPointer<AuditEvent>(C::create().get()); },
            [](const INodeId* id) -> AuditEvent* { return new C(id); },
            sourceName,
            serverSource,
            clientUserId,
            message};
}

// The expected defaults per class. The certificate classes have their own source
// "Security/Certificate" but share the user id "System/OpenSecureChannel" with the secure channel
// event. An empty source or message means that the class sets no text of its own by default. A
// class added here is covered by the defaults test without further code.
std::vector<AuditClass> Classes() {
    return {
        Row<AuditSessionEvent>("Session", 2069, "", false, nullptr, ""),
        Row<AuditCreateSessionEvent>("CreateSession", 2071, "Session/CreateSession", true, "System/CreateSession", ""),
        Row<AuditUrlMismatchEvent>("UrlMismatch", 2748, "Session/CreateSession", true, "System/CreateSession", ""),
        Row<AuditActivateSessionEvent>("ActivateSession", 2075, "Session/ActivateSession", true, nullptr, ""),
        Row<AuditCancelEvent>("Cancel", 2078, "Session/Cancel", true, nullptr, ""),
        Row<AuditOpenSecureChannelEvent>("OpenSecureChannel", 2060, "SecureChannel/OpenSecureChannel", true,
                                         "System/OpenSecureChannel", ""),
        Row<AuditCertificateDataMismatchEvent>("CertificateDataMismatch", 2082, "Security/Certificate", true,
                                               "System/OpenSecureChannel", "Invalid certificate data"),
        Row<AuditCertificateExpiredEvent>("CertificateExpired", 2085, "Security/Certificate", true,
                                          "System/OpenSecureChannel", "Certificate is expired"),
        Row<AuditCertificateInvalidEvent>("CertificateInvalid", 2086, "Security/Certificate", true,
                                          "System/OpenSecureChannel", "Invalid certificate"),
        Row<AuditCertificateMismatchEvent>("CertificateMismatch", 2089, "Security/Certificate", true,
                                           "System/OpenSecureChannel", "Certificate mismatch"),
        Row<AuditCertificateRevokedEvent>("CertificateRevoked", 2088, "Security/Certificate", true,
                                          "System/OpenSecureChannel", "Certificate is revoked"),
        Row<AuditCertificateUntrustedEvent>("CertificateUntrusted", 2087, "Security/Certificate", true,
                                            "System/OpenSecureChannel", "Certificate is not trusted"),
        Row<AuditUpdateMethodEvent>("UpdateMethod", 2127, "", false, nullptr, ""),
        Row<AuditConditionAcknowledgeEvent>("ConditionAcknowledge", 8944, "Method/ConditionAcknowledge", false,
                                            nullptr, "Condition acknowledged"),
        Row<AuditConditionCommentEvent>("ConditionComment", 2829, "Method/ConditionComment", false, nullptr,
                                        "Comment added"),
        Row<AuditConditionConfirmEvent>("ConditionConfirm", 8961, "Method/ConditionConfirm", false, nullptr,
                                        "Condition confirmed"),
        Row<AuditConditionEnableEvent>("ConditionEnable", 2803, "", false, nullptr, ""),
        Row<AuditConditionRespondEvent>("ConditionRespond", 8927, "Method/ConditionRespond", false, nullptr,
                                        "Condition response received"),
        Row<AuditConditionShelvingEvent>("ConditionShelving", 11093, "Method/ConditionShelving", false, nullptr,
                                         "Condition shelving state changed"),
        Row<AuditWriteUpdateEvent>("WriteUpdate", 2100, "Attribute/Write", false, nullptr, ""),
    };
}

// The type comes in as a text of its own, apart from the row, because the same row is checked
// twice: once with the standard type and once with the application's subtype.
void ExpectDefaults(const AuditClass& c, AuditEvent& event, const std::string& type) {
    EXPECT_EQ(event.getEventType().toString(), type);
    EXPECT_EQ(event.getSourceName(), c.sourceName);
    // Expected for the whole table, whether the class writes the source node itself or leaves the
    // one from init.
    EXPECT_EQ(event.getSourceNode().toString(), "i=2253");
    EXPECT_EQ(event.getMessage().getText(), c.message);
    EXPECT_EQ(event.getMessage().getLocale(), "");
    EXPECT_EQ(event.getSeverity(), 1);
    EXPECT_EQ(event.getServerId(), cUri);
    // The time must be set, and the two comparisons below need the action and receive times to
    // match it exactly. Three separate readings of the clock could differ and fail here.
    EXPECT_FALSE(event.getTime().isNull());
    EXPECT_EQ(event.getTime().compare(event.getActionTimeStamp()), 0);
    EXPECT_EQ(event.getTime().compare(event.getReceiveTime()), 0);
    // Read as a raw value instead of through getClientUserId(), because a typed getter turns a
    // missing field into its default and would hide the difference between missing and empty.
    const Value user = event.getProperty(QualifiedName("ClientUserId", 0));
    if (c.clientUserId == nullptr) {
        // Data type 0 is the null type, so the field has no value at all.
        EXPECT_EQ(static_cast<unsigned int>(user.getDataType()), 0u);
    } else {
        EXPECT_EQ(user.getString(), c.clientUserId);
    }
    // Status and the entry id are the raiser's to write.
    EXPECT_EQ(static_cast<unsigned int>(event.getProperty(QualifiedName("Status", 0)).getDataType()), 0u);
    EXPECT_EQ(static_cast<unsigned int>(event.getProperty(QualifiedName("ClientAuditEntryId", 0)).getDataType()), 0u);
}

// Every class with its standard type, and with an application subtype that keeps the class's defaults.
TEST_F(AuditEvents, EachClassHasItsTypeDefaultsAndTexts) {
    // An id in the application's namespace. The event must report it as "ns=1;i=7700", while
    // source, message and user id stay those of the row's class.
    const NodeId subtype(1, 7700);
    for (const AuditClass& c : Classes()) {
        // The checks sit in a shared helper, so without this trace a failure would not tell which
        // class it belongs to.
        SCOPED_TRACE(c.name);
        ObjectPointer<AuditEvent> standard = c.create();
        ASSERT_NE(standard.get(), nullptr);
        ExpectDefaults(c, *standard, "i=" + std::to_string(c.type));
        ObjectPointer<AuditEvent> own(c.make(&subtype));
        ExpectDefaults(c, *own, "ns=1;i=7700");
    }
}

// A field written by its setter reads back by its getter and lies under its browse name with its data type.
TEST_F(AuditEvents, TypedFieldsRoundTripUnderTheirNamesAndTypes) {
    // The events are chosen so that between them they offer the setters in the table below. The
    // ObjectPointers must outlive the table, which keeps bare pointers and lambdas that refer to
    // these locals.
    ObjectPointer<AuditCreateSessionEvent> create = AuditCreateSessionEvent::create();
    ObjectPointer<AuditUrlMismatchEvent> mismatch = AuditUrlMismatchEvent::create();
    ObjectPointer<AuditCancelEvent> cancel = AuditCancelEvent::create();
    ObjectPointer<AuditOpenSecureChannelEvent> channel = AuditOpenSecureChannelEvent::create();
    ObjectPointer<AuditCertificateInvalidEvent> certificate = AuditCertificateInvalidEvent::create();
    ObjectPointer<AuditConditionRespondEvent> respond = AuditConditionRespondEvent::create();
    ObjectPointer<AuditConditionShelvingEvent> shelving = AuditConditionShelvingEvent::create();
    ObjectPointer<AuditWriteUpdateEvent> write = AuditWriteUpdateEvent::create();
    const NodeId id(1, 42);
    const ByteString bytes(std::string("\x01\x02\x03"));
    const DateTime when = DateTime::getUtcNow();
    LocalizedText comment("why", "en");
    // One setter and getter pair. The getter's result is turned into text so that fields of
    // different types fit one table.
    struct Field {
        AuditEvent* event;
        const char* name;
        std::function<tagEnumStatusCode()> set;
        std::function<std::string()> get;
        std::string text;
        unsigned int dataType;  // built-in type id of the stored value
    };
    // How the expected texts come about: std::to_string prints six decimals, so 1500.5 becomes
    // "1500.500000"; true becomes "1"; byte strings are compared by length, so three bytes give
    // "3"; the time row holds the result of comparing with the written time, so "0" means equal.
    // The enums for request type and security mode are stored as type 6, Int32, but the attribute
    // id as type 7, UInt32.
    const std::vector<Field> fields = {
        {create.get(), "ActionTimeStamp", [&] { return create->setActionTimeStamp(&when); },
         [&] { return std::to_string(create->getActionTimeStamp().compare(when)); }, "0", 13},
        {create.get(), "Status", [&] { return create->setStatus(true); },
         [&] { return std::to_string(create->getStatus()); }, "1", 1},
        {create.get(), "ServerId", [&] { return create->setServerId("urn:x"); }, [&] { return create->getServerId(); },
         "urn:x", 12},
        {create.get(), "ClientAuditEntryId", [&] { return create->setClientAuditEntryId("e1"); },
         [&] { return create->getClientAuditEntryId(); }, "e1", 12},
        {create.get(), "ClientUserId", [&] { return create->setClientUserId("u1"); },
         [&] { return create->getClientUserId(); }, "u1", 12},
        {create.get(), "SessionId", [&] { return create->setSessionId(&id); },
         [&] { return create->getSessionId().toString(); }, "ns=1;i=42", 17},
        {create.get(), "SecureChannelId", [&] { return create->setSecureChannelId("7"); },
         [&] { return create->getSecureChannelId(); }, "7", 12},
        {create.get(), "ClientCertificate", [&] { return create->setClientCertificate(&bytes); },
         [&] { return std::to_string(create->getClientCertificate().getSize()); }, "3", 15},
        {create.get(), "ClientCertificateThumbprint", [&] { return create->setClientCertificateThumbprint("AB"); },
         [&] { return create->getClientCertificateThumbprint(); }, "AB", 12},
        {create.get(), "RevisedSessionTimeout", [&] { return create->setRevisedSessionTimeout(1500.5); },
         [&] { return std::to_string(create->getRevisedSessionTimeout()); }, "1500.500000", 11},
        {mismatch.get(), "EndpointUrl", [&] { return mismatch->setEndpointUrl("opc.tcp://h:1"); },
         [&] { return mismatch->getEndpointUrl(); }, "opc.tcp://h:1", 12},
        {cancel.get(), "RequestHandle", [&] { return cancel->setRequestHandle(4711); },
         [&] { return std::to_string(cancel->getRequestHandle()); }, "4711", 7},
        {channel.get(), "RequestType", [&] { return channel->setRequestType(1); },
         [&] { return std::to_string(channel->getRequestType()); }, "1", 6},
        {channel.get(), "SecurityPolicyUri", [&] { return channel->setSecurityPolicyUri("uri#None"); },
         [&] { return channel->getSecurityPolicyUri(); }, "uri#None", 12},
        {channel.get(), "SecurityMode",
         [&] { return channel->setSecurityMode(static_cast<tagEnumMessageSecurityMode>(3)); },
         [&] { return std::to_string(static_cast<int>(channel->getSecurityMode())); }, "3", 6},
        {channel.get(), "RequestedLifetime", [&] { return channel->setRequestedLifetime(60000.0); },
         [&] { return std::to_string(channel->getRequestedLifetime()); }, "60000.000000", 11},
        {certificate.get(), "Certificate", [&] { return certificate->setCertificate(&bytes); },
         [&] { return std::to_string(certificate->getCertificate().getSize()); }, "3", 15},
        {respond.get(), "MethodId", [&] { return respond->setMethodId(&id); },
         [&] { return respond->getMethodId().toString(); }, "ns=1;i=42", 17},
        {respond.get(), "Comment", [&] { return respond->setComment(&comment); },
         [&] { return respond->getComment().getLocale() + ":" + respond->getComment().getText(); }, "en:why", 21},
        {respond.get(), "SelectedResponse", [&] { return respond->setSelectedResponse(-2); },
         [&] { return std::to_string(respond->getSelectedResponse()); }, "-2", 6},
        {shelving.get(), "ShelvingTime", [&] { return shelving->setShelvingTime(2.5); },
         [&] { return std::to_string(shelving->getShelvingTime()); }, "2.500000", 11},
        {write.get(), "AttributeId", [&] { return write->setAttributeId(static_cast<tagEnumAttributeId>(13)); },
         [&] { return std::to_string(static_cast<unsigned int>(write->getAttributeId())); }, "13", 7},
    };
    // Three checks per row: the setter succeeds, the getter returns the written value, and the raw
    // property under the browse name has the right type. The last one is needed because a setter
    // and a getter that shared a wrong name would still agree with each other.
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(Code(f.set()), cGood);
        EXPECT_EQ(f.get(), f.text);
        EXPECT_EQ(static_cast<unsigned int>(f.event->getProperty(QualifiedName(f.name, 0)).getDataType()), f.dataType);
    }
    // A null pointer writes an empty value.
    ASSERT_EQ(Code(create->setSessionId(nullptr)), cGood);
    // The table above left ns=1;i=42 in this field, so a null id here shows that the old value was
    // replaced and not kept.
    EXPECT_TRUE(create->getSessionId().isNull());
}

TEST_F(AuditEvents, ListFieldsKeepTheirEntries) {
    ObjectPointer<AuditUpdateMethodEvent> method = AuditUpdateMethodEvent::create();
    // Two values of different types, to show that an entry keeps its own type inside the list.
    const std::vector<Value> arguments = {Value(static_cast<short>(-3)), Value(std::string("x"))};
    ASSERT_EQ(Code(method->setInputArguments(arguments)), cGood);
    const std::vector<Value> back = method->getInputArguments();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].getInt16(), -3);
    EXPECT_EQ(back[1].getString(), "x");

    ObjectPointer<AuditActivateSessionEvent> activate = AuditActivateSessionEvent::create();
    Velquin::SignedSoftwareCertificate one;
    ASSERT_EQ(Code(one.setCertificateData(ByteString(std::string("c1")))), cGood);
    // A null entry is skipped, not stored as an empty certificate: three pointers go in and two
    // certificates come out.
    ASSERT_EQ(Code(activate->setClientSoftwareCertificates({&one, nullptr, &one})), cGood);
    const std::vector<Velquin::SignedSoftwareCertificate> certificates = activate->getClientSoftwareCertificates();
    // Asserted before indexing. Entry 1 is then the third pointer of the input, moved up over the
    // null.
    ASSERT_EQ(certificates.size(), 2u);
    // The data "c1" is two bytes long.
    EXPECT_EQ(certificates[1].getCertificateData()->getSize(), 2u);
}

TEST_F(AuditEvents, AFieldNeverWrittenReadsAsItsDefaultWithATraceLine) {
    ObjectPointer<AuditCancelEvent> event = AuditCancelEvent::create();
    {
        // The capture ends with this block, so it covers just the one read of a field that has no
        // value yet.
        LogCapture log;
        ApiTest::traceApi();
        // Status has no default in the event, so the conversion to boolean fails; the getter then
        // answers false and leaves one trace line, which is counted below.
        EXPECT_FALSE(event->getStatus());
        EXPECT_EQ(ApiTest::linesOf(log, "Conversion to boolean failed"), 1);
    }
    ASSERT_EQ(Code(event->setStatus(true)), cGood);
    // Reads true once written, so the false above was the default and not a stored value.
    EXPECT_TRUE(event->getStatus());
    // Never written either, and reads as 0. It is read outside the capture, so it does not disturb
    // the count of trace lines.
    EXPECT_EQ(event->getRequestHandle(), 0u);
}

TEST_F(AuditEvents, SettersThatWriteTextsNameTheChange) {
    ObjectPointer<AuditCertificateDataMismatchEvent> mismatch = AuditCertificateDataMismatchEvent::create();
    // These two setters write the Message along with their own field, replacing the class default
    // "Invalid certificate data".
    ASSERT_EQ(Code(mismatch->setInvalidHostname("evil.example")), cGood);
    EXPECT_EQ(mismatch->getMessage().getText(), "Invalid hostname");
    EXPECT_EQ(mismatch->getInvalidHostname(), "evil.example");
    // A second setter on the same event overwrites the Message again, so the text names the latest
    // change.
    ASSERT_EQ(Code(mismatch->setInvalidUri("urn:evil")), cGood);
    EXPECT_EQ(mismatch->getMessage().getText(), "Invalid Uri");
    EXPECT_EQ(mismatch->getInvalidUri(), "urn:evil");

    // enabled chooses the message and the last part of the source name; byMethod chooses the first
    // part, "Method" or "Internal". For example, enabled false with byMethod true gives
    // "Method/Disable" and "Condition disabled".
    const struct {
        bool enabled, byMethod;
        const char* source;
        const char* message;
    } texts[] = {
        {true, true, "Method/Enable", "Condition enabled"},
        {true, false, "Internal/Enable", "Condition enabled"},
        {false, true, "Method/Disable", "Condition disabled"},
        {false, false, "Internal/Disable", "Condition disabled"},
    };
    for (const auto& t : texts) {
        // A new event per row, so that texts left by the row before cannot satisfy the checks.
        ObjectPointer<AuditConditionEnableEvent> event = AuditConditionEnableEvent::create();
        ASSERT_EQ(Code(event->setEnabledTexts(t.enabled, t.byMethod)), cGood);
        EXPECT_EQ(event->getSourceName(), t.source);
        EXPECT_EQ(event->getMessage().getText(), t.message);
        EXPECT_EQ(event->getMessage().getLocale(), "");
    }
}

TEST_F(AuditEvents, AWriteEventKeepsTheRangeTextAndTheValuesTypes) {
    ObjectPointer<AuditWriteUpdateEvent> event = AuditWriteUpdateEvent::create();
    // A range over two dimensions: elements 1 to 3 of the first and element 2 of the second.
    const NumericRange range(std::string("1:3,2"));
    ASSERT_EQ(Code(event->setIndexRange(&range)), cGood);
    // The event stores the range as its text, data type 12, and getIndexRange() parses it back.
    // Checking the raw property and the getter covers both directions.
    const Value text = event->getProperty(QualifiedName("IndexRange", 0));
    EXPECT_EQ(static_cast<unsigned int>(text.getDataType()), 12u);
    EXPECT_EQ(text.getString(), "1:3,2");
    EXPECT_EQ(event->getIndexRange().compare(range), 0);

    // A short must come back as type 4, Int16. The event stores the written value with its own
    // type, not widened to another number type or turned into text.
    Value small(static_cast<short>(-7));
    ASSERT_EQ(Code(event->setNewValue(&small)), cGood);
    EXPECT_EQ(static_cast<unsigned int>(event->getNewValue().getDataType()), 4u);
    EXPECT_EQ(event->getNewValue().getInt16(), -7);
    Value old(std::string("before"));
    ASSERT_EQ(Code(event->setOldValue(&old)), cGood);
    EXPECT_EQ(event->getOldValue().getString(), "before");

    // Null arguments are refused and leave the fields as they were.
    EXPECT_EQ(Code(event->setIndexRange(nullptr)), cInvalidArgument);
    EXPECT_EQ(Code(event->setNewValue(nullptr)), cInvalidArgument);
    EXPECT_EQ(Code(event->setOldValue(nullptr)), cInvalidArgument);
    EXPECT_EQ(event->getProperty(QualifiedName("IndexRange", 0)).getString(), "1:3,2");
    EXPECT_EQ(event->getNewValue().getInt16(), -7);
    EXPECT_EQ(event->getOldValue().getString(), "before");
}

// The secret of a token never reaches the event: a user name's password and an issued token's data are emptied.
TEST_F(AuditEvents, AnActivationEventStoresTheTokenWithoutItsSecret) {
    ObjectPointer<AuditActivateSessionEvent> event = AuditActivateSessionEvent::create();
    Velquin::UserNameIdentityToken user;
    user.setUserName("alice");
    ASSERT_EQ(Code(user.setPassword(ByteString(std::string("s3cret")))), cGood);
    // Holds one kind of token at a time. The test fills it first with a user name token and later
    // with an issued token.
    Velquin::UserIdentityToken token;
    ASSERT_EQ(Code(token.setUserNameIdentityToken(&user)), cGood);
    ASSERT_EQ(Code(event->setUserIdentityToken(&token)), cGood);
    Velquin::UserNameIdentityToken stored;
    ASSERT_EQ(Code(event->getUserIdentityToken().getUserNameIdentityToken(stored)), cGood);
    EXPECT_EQ(stored.getUserName(), "alice");
    // Both forms of no password are accepted: a null pointer or a byte string of length 0. The
    // null test has to come first, before the size is read.
    EXPECT_TRUE(stored.getPassword() == nullptr || stored.getPassword()->getSize() == 0);

    Velquin::IssuedIdentityToken issued;
    ASSERT_EQ(Code(issued.setData(ByteString(std::string("ticket")))), cGood);
    // The same token object is used again, so this also shows that an event which already holds a
    // user name token takes over a token of another kind.
    ASSERT_EQ(Code(token.setIssuedIdentityToken(&issued)), cGood);
    ASSERT_EQ(Code(event->setUserIdentityToken(&token)), cGood);
    Velquin::IssuedIdentityToken storedIssued;
    ASSERT_EQ(Code(event->getUserIdentityToken().getIssuedIdentityToken(storedIssued)), cGood);
    EXPECT_TRUE(storedIssued.getData() == nullptr || storedIssued.getData()->getSize() == 0);
}

// The information of a method call, from a transaction with or without session.
TEST_F(AuditEvents, MethodAuditInformationComesFromTheCallAndItsTransaction) {
    // Built on the core classes without a session. The text "entry-9" is the audit entry id that
    // the event must pick up further down.
    KwCmnPointer<QxServerMethodCallTransaction> core(
        new QxServerMethodCallTransaction(nullptr, nullptr, nullptr, 1, "entry-9", 0, 0));
    CallMethodRequestStruct call;
    // The object id must end up as the event's SourceNode and the method id as its MethodId. They
    // differ, 500 and 501, so that a mix-up would show.
    call.m_objectId.setNumeric_API(1, 500);
    call.m_methodId.setNumeric_API(1, 501);
    KwCmnPointer<QxServerMethodCallRequest> coreRequest(new QxServerMethodCallRequest(core.get(), call));
    // Added before the API object is asked for, so that getRequests() finds exactly this one
    // request.
    core->addRequest(coreRequest.get());
    // The API object belonging to the core transaction. It comes back as a general base pointer,
    // hence the dynamic_cast below, which gives null for another class.
    Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(static_cast<ApiObject*>(core.get()), false));
    ObjectPointer<MethodCallTransaction> transaction(dynamic_cast<MethodCallTransaction*>(twin));
    // Gives back the reference from QxGetApiHandle after the ObjectPointer has taken hold of the
    // object. It stands before the assertion, so it is also released when the cast yields null.
    if (twin != nullptr) twin->release();
    ASSERT_NE(transaction.get(), nullptr);
    std::vector<ObjectPointer<MethodCallRequest>> requests = transaction->getRequests();
    ASSERT_EQ(requests.size(), 1u);

    ObjectPointer<AuditConditionCommentEvent> event = AuditConditionCommentEvent::create();
    EXPECT_EQ(Code(event->setMethodAuditInformation(nullptr, transaction.get(), true)), cInvalidArgument);
    EXPECT_EQ(Code(event->setMethodAuditInformation(requests[0].get(), nullptr, true)), cInvalidArgument);
    // Status is among the fields that a successful call writes, so its null type shows that the
    // two refused calls wrote nothing there.
    EXPECT_EQ(static_cast<unsigned int>(event->getProperty(QualifiedName("Status", 0)).getDataType()), 0u);

    ASSERT_EQ(Code(event->setMethodAuditInformation(requests[0].get(), transaction.get(), false)), cGood);
    EXPECT_EQ(event->getClientAuditEntryId(), "entry-9");
    // No session: no user, and the field is there, empty.
    EXPECT_EQ(static_cast<unsigned int>(event->getProperty(QualifiedName("ClientUserId", 0)).getDataType()), 12u);
    EXPECT_EQ(event->getClientUserId(), "");
    // The called object replaces the default source node, the Server object i=2253.
    EXPECT_EQ(event->getSourceNode().toString(), "ns=1;i=500");
    EXPECT_EQ(event->getMethodId().toString(), "ns=1;i=501");
    // The call struct was given no input arguments, so the list is empty.
    EXPECT_EQ(event->getInputArguments().size(), 0u);
    EXPECT_FALSE(event->getStatus());
    // Nothing in this test answers the call, so the transaction is completed by hand with a bad
    // status.
    core->complete_API(QxStatus(OpcUa_BadShutdown));
}

// The endpoint's and session's own handlers raise their events at the Server object only while audit is on.
TEST_F(AuditEvents, TheHandlersRaiseTheirEventsAtTheServerObjectWhileAuditIsOn) {
    // The list must name each field that is checked below. The checks use operator[] on the map,
    // which would silently insert an empty value for a name that was not asked for.
    FieldItem& item = watchServer({"EventType", "SourceName", "Status", "ClientAuditEntryId", "ClientUserId",
                                   "SecureChannelId", "UserIdentityToken", "Certificate", "Message", "ServerId",
                                   "EndpointUrl", "RequestType", "SecurityMode"});
    ObjectPointer<Endpoint> endpoint = Endpoint::create();
    ASSERT_NE(endpoint.get(), nullptr);
    Velquin::UserNameIdentityToken user;
    user.setUserName("alice");
    ASSERT_EQ(Code(user.setPassword(ByteString(std::string("s3cret")))), cGood);
    Velquin::UserIdentityToken token;
    ASSERT_EQ(Code(token.setUserNameIdentityToken(&user)), cGood);
    const NodeId sessionId(1, 42);
    const ByteString certificate(std::string("cert"));
    // Run once with audit off and once with audit on. The order of the five calls fixes the order
    // of the seen events, and with it the expected table and the indexes used further down.
    const auto raiseAll = [&] {
        endpoint->onSecureChannelOpened(static_cast<tagEnumStatusCode>(0), "9", nullptr, "",
                                        static_cast<tagEnumOpenRequest>(0), "uri#None",
                                        static_cast<tagEnumMessageSecurityMode>(1), 60000.0);
        endpoint->onSessionCreated(static_cast<tagEnumStatusCode>(0), "a-create", "9", nullptr, "", nullptr);
        // A bad status, so this event must carry Status false. The user id is expected to come
        // from the token, "alice", in place of the missing class default.
        endpoint->onSessionActivated(static_cast<tagEnumStatusCode>(OpcUa_BadUserAccessDenied), "a-activate",
                                     &sessionId, {}, &token);
        endpoint->onUrlMismatch(static_cast<tagEnumStatusCode>(0), "a-url", "9", nullptr, "", nullptr,
                                "opc.tcp://elsewhere:1");
        // A host name refusal must arrive as the data mismatch event, type 2082. This handler
        // takes no audit entry id.
        endpoint->onInvalidCertificate(static_cast<tagEnumStatusCode>(OpcUa_BadCertificateHostNameInvalid),
                                       certificate, "uri#None", static_cast<tagEnumMessageSecurityMode>(1));
    };
    raiseAll();
    // The item is already attached here, so an empty list means that nothing was raised, not that
    // nobody was watching.
    EXPECT_EQ(item.seen.size(), 0u);

    audit(true);
    raiseAll();
    // Asserted, not just expected, because the code below indexes five entries.
    ASSERT_EQ(item.seen.size(), 5u);
    // Status is true for the calls with status 0 and false for the two with bad codes. The entry
    // is empty for the channel and certificate calls, which pass none. Except for "alice", the
    // user ids are the defaults of the event classes.
    const struct {
        const char* type;
        const char* source;
        bool status;
        const char* entry;
        const char* user;
    } expected[] = {
        {"i=2060", "SecureChannel/OpenSecureChannel", true, "", "System/OpenSecureChannel"},
        {"i=2071", "Session/CreateSession", true, "a-create", "System/CreateSession"},
        {"i=2075", "Session/ActivateSession", false, "a-activate", "alice"},
        {"i=2748", "Session/CreateSession", true, "a-url", "System/CreateSession"},
        {"i=2082", "Security/Certificate", false, "", "System/OpenSecureChannel"},
    };
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].type);
        // Not const, because operator[] on a std::map may insert.
        std::map<std::string, Value>& f = item.seen[i];
        EXPECT_EQ(f["EventType"].getNodeId().toString(), expected[i].type);
        EXPECT_EQ(f["SourceName"].getString(), expected[i].source);
        EXPECT_EQ(f["Status"].getBoolean(), expected[i].status);
        EXPECT_EQ(f["ClientAuditEntryId"].getString(), expected[i].entry);
        EXPECT_EQ(f["ClientUserId"].getString(), expected[i].user);
        EXPECT_EQ(f["ServerId"].getString(), cUri);
    }
    EXPECT_EQ(item.seen[0]["SecureChannelId"].getString(), "9");
    EXPECT_EQ(item.seen[0]["SecurityMode"].getInt32(), 1);
    EXPECT_EQ(item.seen[3]["EndpointUrl"].getString(), "opc.tcp://elsewhere:1");
    // The text "cert" handed to the handler is four bytes long.
    EXPECT_EQ(item.seen[4]["Certificate"].getByteString().getSize(), 4u);
    // The default text of the class, the same one as in the table of classes.
    EXPECT_EQ(item.seen[4]["Message"].getLocalizedText().getText(), "Invalid certificate data");
    // What a subscriber receives of the user's token: the name, never the password.
    Velquin::UserNameIdentityToken delivered;
    // Index 2 is the activation. The token is read from the item's own copy of the field, taken
    // when the event was reported, and not from the event object.
    ASSERT_EQ(Code(item.seen[2]["UserIdentityToken"].getUserIdentityToken().getUserNameIdentityToken(delivered)),
              cGood);
    EXPECT_EQ(delivered.getUserName(), "alice");
    EXPECT_TRUE(delivered.getPassword() == nullptr || delivered.getPassword()->getSize() == 0);
}

TEST_F(AuditEvents, ACertificateRefusalPicksTheMatchingCertificateEventClass) {
    // Problems of the issuer's certificate share the class of the same problem in the certificate
    // itself: both time statuses give 2085 and both usage statuses 2089. An unknown revocation
    // state counts as revoked, 2088. Host name and URI both give 2082. The general statuses for an
    // invalid certificate and for failed security checks give 2086.
    const struct {
        unsigned int status;
        unsigned int type;
    } cases[] = {
        {OpcUa_BadCertificateTimeInvalid, 2085},      {OpcUa_BadCertificateIssuerTimeInvalid, 2085},
        {OpcUa_BadCertificateHostNameInvalid, 2082},  {OpcUa_BadCertificateUriInvalid, 2082},
        {OpcUa_BadCertificateUntrusted, 2087},        {OpcUa_BadCertificateRevoked, 2088},
        {OpcUa_BadCertificateIssuerRevoked, 2088},    {OpcUa_BadCertificateRevocationUnknown, 2088},
        {OpcUa_BadCertificateUseNotAllowed, 2089},    {OpcUa_BadCertificateIssuerUseNotAllowed, 2089},
        {OpcUa_BadCertificateInvalid, 2086},          {OpcUa_BadSecurityChecksFailed, 2086},
    };
    for (const auto& c : cases) {
        // Returned as the common certificate base class, so the class that was picked is
        // recognised by its event type.
        ObjectPointer<AuditCertificateEvent> event =
            Audit::certificateEvent(static_cast<tagEnumStatusCode>(c.status));
        ASSERT_NE(event.get(), nullptr);
        // The status is printed in hex on failure, the usual form of these codes, since the loop
        // sets no trace.
        EXPECT_EQ(event->getEventType().toString(), "i=" + std::to_string(c.type)) << std::hex << c.status;
    }
}

}  // namespace auditevents_test
