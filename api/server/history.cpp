/*
 * Turns typed accessor calls on history nodes into reads and writes of child property Variables,
 * and builds those nodes on the core's C constructors. A getter passes its browse name, default
 * and a small reader function to property, which reads the Variable's Value attribute; a setter
 * packs its argument into a Value for setProperty, which wraps it in a DataValue. Building a node
 * runs in stages: the default constructor adopts a fresh core node, names and NodeId are set, and
 * init then gives the node its type. createStandard puts an insert of its own before init, so that
 * a taken NodeId is noticed.
 */
#include "api/server/history.h"

#include <new>

#include "api/server/addressspaceroot.h"
#include "api/server/nodetwins.h"
#include "api/server/variable.h"
#include "api/statics.h"
#include "api/value.h"
#include "api/values/datavalue.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerDiagnosticsApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

namespace {

// Tests the top bit of the 32-bit code, which OPC UA sets for bad results. 0x80AF0000
// (BadInvalidState) gives true; 0 (Good) and 0x40000000 (Uncertain) give false, so an uncertain
// result still counts as usable here.
bool badApiServerHistory(tagEnumStatusCode code) { return (static_cast<unsigned int>(code) & 0x80000000u) != 0; }

// OPC UA numbers the Value attribute of a Variable 13.
const tagEnumAttributeId cValueAttributeApiServerHistory = static_cast<tagEnumAttributeId>(13);

/* A property's value read with the value interface's typed getter into
 * answer; its status is dropped, so a missing property, one that is no
 * Variable and a value of another type or kind all leave the default. */
template <class T, class Read>
T property(const BaseNode& node, const char* name, T answer, Read read) {
    ObjectPointer<const Variable> variable = node.getVariable(QualifiedName(name, 0));
    if (variable.get() == nullptr) return answer;
    DataValue value;
    // Both tests are needed: a read can succeed and still carry no value, and the next step
    // dereferences the pointer. The status is tested first, so getValue is only asked after a
    // usable read.
    if (badApiServerHistory(variable->getAttribute(cValueAttributeApiServerHistory, &value)) || value.getValue() == nullptr) return answer;
    // The reader's bool result is not looked at. answer came in by value as the default and still
    // holds it unless the reader wrote to it, so a reader must leave its out argument alone when
    // it fails.
    read(*value.getValue(), answer);
    return answer;
}

// Writes value into the property; one that does not exist is not made: BadInvalidState.
tagEnumStatusCode setProperty(BaseNode& node, const char* name, const Value& value) {
    const QualifiedName browseName(name, 0);
    // The pointer found here serves only as an existence test and is released at once;
    // setPropertyValue below looks the property up again by its browse name.
    if (node.getVariable(browseName).get() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    DataValue dataValue;
    const tagEnumStatusCode set = dataValue.setValue(value);
    // A value that cannot be wrapped ends the call with its own status, before the node is
    // touched.
    if (badApiServerHistory(set)) return set;
    return node.setPropertyValue(browseName, &dataValue);
}

// Builds a Value through one of its setters, passed as a member pointer such as &Value::setInt32,
// so that the setters below stay one expression. The setter named must not be overloaded, or Set
// could not be deduced. Whatever the setter returns is dropped.
template <class Set, class T>
Value valueOfApiServerHistory(Set set, T item) {
    Value value;
    (value.*set)(item);
    return value;
}

// The readers give the typed getters of IValue the common form (value, out) that property calls.
// The type of out must match the type of the default passed along with the reader.
bool readBoolean(const IValue& v, bool& out) { return !badApiServerHistory(v.getBoolean(&out)); }
bool readByte(const IValue& v, unsigned char& out) { return !badApiServerHistory(v.getUInt8(&out)); }
bool readDoubleApiServerHistory(const IValue& v, double& out) { return !badApiServerHistory(v.getDouble(&out)); }
// Reads into a local first, so that a failed getString cannot disturb out, which holds the
// caller's default.
bool readString(const IValue& v, std::string& out) {
    std::string text;
    if (badApiServerHistory(v.getString(text))) return false;
    out = text;
    return true;
}
// Works in two steps like readString: out is assigned only once getDateTime has succeeded.
bool readDateTime(const IValue& v, DateTime& out) {
    DateTime time;
    if (badApiServerHistory(v.getDateTime(time))) return false;
    out = time;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- AggregateConfiguration

AggregateConfiguration::AggregateConfiguration() : Object(true) {
    adoptCore(QxSAggregateConfiguration_Internal_Construct(this, false));
}
// Wraps a core node that exists already, so nothing is constructed or adopted in this body.
AggregateConfiguration::AggregateConfiguration(void* core) : Object(core) {}
AggregateConfiguration::~AggregateConfiguration() {}
ObjectPointer<AggregateConfiguration> AggregateConfiguration::create() {
    // With nothrow, a handle that cannot be allocated comes back as a null pointer instead of an
    // exception, so callers have to test the result.
    return ObjectPointer<AggregateConfiguration>(new (std::nothrow) AggregateConfiguration());
}

bool AggregateConfiguration::getTreatUncertainAsBad() const {
    return property(*this, "TreatUncertainAsBad", false, readBoolean);
}
tagEnumStatusCode AggregateConfiguration::setTreatUncertainAsBad(bool treatUncertainAsBad) {
    return setProperty(*this, "TreatUncertainAsBad", valueOfApiServerHistory(&Value::setBoolean, treatUncertainAsBad));
}
unsigned char AggregateConfiguration::getPercentDataBad() const {
    // The cast fixes the template's T as unsigned char. A plain 0 would make it int, which cannot
    // bind to the unsigned char reference of readByte.
    return property(*this, "PercentDataBad", static_cast<unsigned char>(0), readByte);
}
tagEnumStatusCode AggregateConfiguration::setPercentDataBad(unsigned char percentDataBad) {
    // The byte is passed on as given; nothing here limits it to 100.
    return setProperty(*this, "PercentDataBad", valueOfApiServerHistory(&Value::setUInt8, percentDataBad));
}
unsigned char AggregateConfiguration::getPercentDataGood() const {
    return property(*this, "PercentDataGood", static_cast<unsigned char>(0), readByte);
}
tagEnumStatusCode AggregateConfiguration::setPercentDataGood(unsigned char percentDataGood) {
    return setProperty(*this, "PercentDataGood", valueOfApiServerHistory(&Value::setUInt8, percentDataGood));
}
bool AggregateConfiguration::getUseSlopedExtrapolation() const {
    return property(*this, "UseSlopedExtrapolation", false, readBoolean);
}
tagEnumStatusCode AggregateConfiguration::setUseSlopedExtrapolation(bool useSlopedExtrapolation) {
    return setProperty(*this, "UseSlopedExtrapolation", valueOfApiServerHistory(&Value::setBoolean, useSlopedExtrapolation));
}

// ---------------------------------------------------------------- HistoricalDataConfiguration

HistoricalDataConfiguration::HistoricalDataConfiguration() : Object(true) {
    adoptCore(QxSHistoricalDataConfiguration_Internal_Construct(this, false));
}
HistoricalDataConfiguration::HistoricalDataConfiguration(void* core) : Object(core) {}
// Delegates to the default constructor, so the core node is in place before the first setter runs.
HistoricalDataConfiguration::HistoricalDataConfiguration(const INodeId& nodeId, const ILocalizedText& displayName,
                                                         const IQualifiedName& browseName,
                                                         ObjectPointer<AggregateConfiguration> aggregateConfiguration)
    : HistoricalDataConfiguration() {
    setBrowseName(browseName);
    setDisplayName(displayName);
    setNodeId(nodeId);
    if (aggregateConfiguration.get() != nullptr) {
        // Attached before init, so that init finds the type's component there and builds no second one.
        aggregateConfiguration->setBrowseName(QualifiedName("AggregateConfiguration", 0));
        addReference(Statics::ReferenceTypeId_HasComponent, aggregateConfiguration.get());
    }
    // No type is named here, whereas AggregateFunction passes its type's NodeId to init.
    init(nullptr);
}
HistoricalDataConfiguration::~HistoricalDataConfiguration() {}
ObjectPointer<HistoricalDataConfiguration> HistoricalDataConfiguration::create() {
    return ObjectPointer<HistoricalDataConfiguration>(new (std::nothrow) HistoricalDataConfiguration());
}
ObjectPointer<HistoricalDataConfiguration> HistoricalDataConfiguration::create(
    const INodeId& nodeId, const ILocalizedText& displayName, const IQualifiedName& browseName,
    ObjectPointer<AggregateConfiguration> aggregateConfiguration) {
    return ObjectPointer<HistoricalDataConfiguration>(
        new (std::nothrow) HistoricalDataConfiguration(nodeId, displayName, browseName, aggregateConfiguration));
}

ObjectPointer<AggregateConfiguration> HistoricalDataConfiguration::getAggregateConfiguration() {
    // core starts as null and the status of the core call is not looked at, so a handle without a
    // core node simply passes null on to adopt.
    void* core = nullptr;
    if (getCoreHandle() != nullptr) QxSHistoricalDataConfigurationGetAggregateConfiguration(getCoreHandle(), &core);
    return NodeTwins::adopt<AggregateConfiguration>(core);
}
ObjectPointer<const AggregateConfiguration> HistoricalDataConfiguration::getAggregateConfiguration() const {
    // The cast only selects the other overload, so that the lookup exists once; the result
    // converts to a pointer to const.
    return const_cast<HistoricalDataConfiguration*>(this)->getAggregateConfiguration();
}

bool HistoricalDataConfiguration::getStepped() const { return property(*this, "Stepped", false, readBoolean); }
tagEnumStatusCode HistoricalDataConfiguration::setStepped(bool stepped) {
    return setProperty(*this, "Stepped", valueOfApiServerHistory(&Value::setBoolean, stepped));
}
std::string HistoricalDataConfiguration::getDefinition() const {
    return property(*this, "Definition", std::string(), readString);
}
tagEnumStatusCode HistoricalDataConfiguration::setDefinition(const std::string& definition) {
    // Filled directly: valueOfApiServerHistory takes its item by value and would copy the string
    // once more.
    Value value;
    value.setString(definition);
    return setProperty(*this, "Definition", value);
}
double HistoricalDataConfiguration::getMaxTimeInterval() const {
    return property(*this, "MaxTimeInterval", 0.0, readDoubleApiServerHistory);
}
tagEnumStatusCode HistoricalDataConfiguration::setMaxTimeInterval(double maxTimeInterval) {
    return setProperty(*this, "MaxTimeInterval", valueOfApiServerHistory(&Value::setDouble, maxTimeInterval));
}
double HistoricalDataConfiguration::getMinTimeInterval() const {
    return property(*this, "MinTimeInterval", 0.0, readDoubleApiServerHistory);
}
tagEnumStatusCode HistoricalDataConfiguration::setMinTimeInterval(double minTimeInterval) {
    return setProperty(*this, "MinTimeInterval", valueOfApiServerHistory(&Value::setDouble, minTimeInterval));
}
double HistoricalDataConfiguration::getExceptionDeviation() const {
    return property(*this, "ExceptionDeviation", 0.0, readDoubleApiServerHistory);
}
tagEnumStatusCode HistoricalDataConfiguration::setExceptionDeviation(double exceptionDeviation) {
    return setProperty(*this, "ExceptionDeviation", valueOfApiServerHistory(&Value::setDouble, exceptionDeviation));
}
tagEnumExceptionDeviationFormat HistoricalDataConfiguration::getExceptionDeviationFormat() const {
    // The default 4 makes T an int, which fits the lambda's out argument; the cast to the enum
    // follows after the read. A stored 2 answers 2, a stored 9 comes through as 9, and a missing
    // property or one holding a String answers 4.
    const int format = property(*this, "ExceptionDeviationFormat", 4, [](const IValue& v, int& out) {
        return !badApiServerHistory(v.getInt32(&out));
    });
    return static_cast<tagEnumExceptionDeviationFormat>(format);
}
tagEnumStatusCode HistoricalDataConfiguration::setExceptionDeviationFormat(tagEnumExceptionDeviationFormat format) {
    // Packed as Int32 because the getter asks for exactly that type; a value of another type would
    // read back as 4.
    return setProperty(*this, "ExceptionDeviationFormat", valueOfApiServerHistory(&Value::setInt32, static_cast<int>(format)));
}
DateTime HistoricalDataConfiguration::getStartOfArchive() const {
    return property(*this, "StartOfArchive", DateTime(), readDateTime);
}
tagEnumStatusCode HistoricalDataConfiguration::setStartOfArchive(const IDateTime& startOfArchive) {
    // Passes the address, since setDateTime takes a pointer; T is then a pointer too, and the
    // abstract IDateTime is not copied by the helper.
    return setProperty(*this, "StartOfArchive", valueOfApiServerHistory(&Value::setDateTime, &startOfArchive));
}
DateTime HistoricalDataConfiguration::getStartOfOnlineArchive() const {
    return property(*this, "StartOfOnlineArchive", DateTime(), readDateTime);
}
tagEnumStatusCode HistoricalDataConfiguration::setStartOfOnlineArchive(const IDateTime& startOfOnlineArchive) {
    return setProperty(*this, "StartOfOnlineArchive", valueOfApiServerHistory(&Value::setDateTime, &startOfOnlineArchive));
}

// ---------------------------------------------------------------- AggregateFunction

AggregateFunction::AggregateFunction() : Object(true) {
    adoptCore(QxSAggregateFunction_Internal_Construct(this, false));
}
AggregateFunction::AggregateFunction(void* core) : Object(core) {}
AggregateFunction::AggregateFunction(const INodeId& nodeId, const ILocalizedText& displayName,
                                     const IQualifiedName& browseName, const ILocalizedText& description)
    : AggregateFunction() {
    setNodeId(nodeId);
    setBrowseName(browseName);
    setDisplayName(displayName);
    setDescription(description);
    // Comes last, so that NodeId and names are in place when the node gets its type.
    init(Statics::ObjectTypeId_AggregateFunctionType);
}
AggregateFunction::~AggregateFunction() {}

ObjectPointer<AggregateFunction> AggregateFunction::create() {
    return ObjectPointer<AggregateFunction>(new (std::nothrow) AggregateFunction());
}
ObjectPointer<AggregateFunction> AggregateFunction::create(const INodeId& nodeId, const ILocalizedText& displayName,
                                                           const IQualifiedName& browseName,
                                                           const ILocalizedText& description) {
    return ObjectPointer<AggregateFunction>(new (std::nothrow)
                                                AggregateFunction(nodeId, displayName, browseName, description));
}

// Looks the NodeId up, builds and names the node, claims the NodeId with insert and only then
// gives the node its type. Null stands for several outcomes: no address space root, a NodeId
// already taken, a failed allocation, or a failed insert or init. A caller cannot tell from it
// which one happened.
ObjectPointer<AggregateFunction> AggregateFunction::createStandard(unsigned int identifier, const char* name,
                                                                   const char* description) {
    const NodeId id(static_cast<tagEnumNumericNodeId>(identifier));
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    if (root.get() == nullptr) return ObjectPointer<AggregateFunction>();
    // An early way out that spares building a node for a NodeId already in use. It does not settle
    // the matter; insert does.
    if (root->getNode(&id).get() != nullptr) return ObjectPointer<AggregateFunction>();

    ObjectPointer<AggregateFunction> node(new (std::nothrow) AggregateFunction());
    // Covers two failures: the handle was not allocated, or it exists but got no core node. The
    // null test has to stand first, because the second one goes through the pointer.
    if (node.get() == nullptr || node->getCoreHandle() == nullptr) return ObjectPointer<AggregateFunction>();
    // Has to precede insert, which claims the NodeId set here.
    node->setNodeId(id);
    node->setBrowseName(QualifiedName(name, 0));
    // One name serves twice: as browse name in namespace 0 and as display name with the locale
    // "en".
    node->setDisplayName(LocalizedText(name, "en"));
    node->setDescription(LocalizedText(description, "en"));
    /* The lookup above holds no lock until here: another thread may have
     * made the same node meanwhile. Claiming the NodeId alone first decides
     * the race under the core's lifetime lock, before the node gets any
     * reference: the loser's node never entered the address space, touched
     * no type node, and goes with its handle. init would not tell the loser
     * (it answers for the type reference, not for the insertion). */
    if (badApiServerHistory(node->insert())) return ObjectPointer<AggregateFunction>();
    // Reached only by the call whose insert succeeded. From here on the node is in the address
    // space, so a failure needs an explicit remove, while the earlier returns only let the handle
    // go.
    if (badApiServerHistory(node->init(Statics::ObjectTypeId_AggregateFunctionType))) {
        // Half made (no type reference or members): not left in the address space.
        node->remove(true);
        return ObjectPointer<AggregateFunction>();
    }
    return node;
}

}  // namespace Server
}  // namespace Velquin
