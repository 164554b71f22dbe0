/* The Demo namespace on the object interface: object Demo under Objects
 * with six variables and the method Add (core_server's nodes), and beside
 * them the data access items Level (an AnalogItem) and Mode (a
 * MultiStateItem) and Point, a variable of a structure data type of its own
 * whose binary dictionary the server publishes. */
#include <string>
#include <vector>

#include "object_server.h"

namespace ObjectServer {

// Builds the address space clients see under the Demo object. buildDemoSpace registers the
// namespace first, because its index lands in settings() and goes into the node ids that Demo()
// and Place() make. It then creates the Demo object and hangs the variables, the method, the two
// data access items and the structure variable below it, going on only while the status is not
// bad. held() keeps references to a few of these objects; demoDouble() hands one of them to the
// worker thread, and releaseDemoSpace() drops them once that thread has stopped.
Settings& settings() {
    static Settings s;
    return s;
}

namespace {

using Velquin::DataValue;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using Velquin::Value;
using namespace Velquin::Server;

// Numeric identifiers in namespace 0, used as NodeId(0, n). kDouble serves a second purpose:
// DemoAdd compares it with the built-in type number of an argument, which is 11 for Double as
// well.
enum : unsigned int {
    kObjectsFolder = 85,
    kOrganizes = 35,
    kHasComponent = 47,
    kHasSubtype = 45,
    kHasHistoricalConfiguration = 56,
    kStructure = 22,
    kInt32 = 6,
    kUInt32 = 7,
    kDouble = 11,
    kString = 12,
};
// Bits of the OPC UA AccessLevel: 1 is CurrentRead, 2 is CurrentWrite, 4 is HistoryRead. So 0x03
// is 1 + 2, and 0x05 is 1 + 4, which leaves out the write bit.
constexpr unsigned char kReadWrite = 0x03;
constexpr unsigned char kReadAndHistoryRead = 0x05;

/* Demo.Add: two Doubles in, their sum out; a call with fewer or more
 * arguments, or one that is no Double, is refused as core_server does. */
class DemoAdd : public Method {
public:
    // The outcome of the call travels in the request, not in the return value: each branch past
    // the null check only fills in the request, and the single complete() at the end finishes it.
    // A new branch must therefore fall through to that line rather than return early.
    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction*, MethodCallRequest* request) override {
        if (request == nullptr) return Status(kBadInvalidArgument);
        const std::vector<Value> inputs = request->getInputArguments();
        if (inputs.size() < 2) {
            request->setStatusCode(Status(kBadArgumentsMissing));
        } else if (inputs.size() > 2) {
            request->setStatusCode(Status(kBadTooManyArguments));
        } else {
            // One result per argument, in argument order. The loop does not stop at the first
            // mismatch, so the caller learns about both: a Double followed by a String gives Good,
            // BadTypeMismatch.
            std::vector<tagEnumStatusCode> results;
            bool mismatch = false;
            for (const Value& input : inputs) {
                // The second condition refuses an array of Doubles, whose data type alone would
                // match.
                const bool isDouble = static_cast<unsigned int>(input.getDataType()) == kDouble && input.getArrayType() == 0;
                results.push_back(Status(isDouble ? kGood : kBadTypeMismatch));
                mismatch = mismatch || !isDouble;
            }
            if (mismatch) {
                request->setInputArgumentResults(results);
                request->setStatusCode(Status(kBadInvalidArgument));
            } else {
                // Reached only with exactly two arguments, both single Doubles, so the indexing
                // and getDouble() hold. Inputs 1.5 and 2.25 give the one output 3.75.
                Value sum;
                sum.setDouble(inputs[0].getDouble() + inputs[1].getDouble());
                request->setOutputArguments({sum});
            }
        }
        return request->complete();
    }
};

// The nodes whose overrides the library must reach, and the description Demo.Point's value is built with.
struct Held {
    ObjectPointer<DemoDouble> demoDouble;
    ObjectPointer<DemoAdd> add;
    ObjectPointer<Velquin::StructuredDataTypeDescription> point;
};
// Constructed on the first call. Its pointers are empty until the Add functions below fill them,
// and empty again after releaseDemoSpace().
Held& held() {
    static Held h;
    return h;
}

// The value with the source time now.
DataValue Stamped(const Value& value) {
    DataValue data;
    data.setValue(value);
    data.setSourceTimestamp(Velquin::DateTime::getUtcNow());
    return data;
}

// Sets type, rank and access before the first value. A valueRank of -1 means a scalar and 1 a
// one-dimensional array; length is used only for rank 1, so scalar callers pass 0. For example,
// rank 1 with length 5 sets the array dimensions to {5}.
tagEnumStatusCode Describe(Variable& variable, unsigned int dataType, unsigned char accessLevel, const Value& initial,
                           int valueRank, unsigned int length) {
    tagEnumStatusCode status = variable.setDataType(NodeId(0, dataType));
    if (!IsBad(status)) status = variable.setValueRank(valueRank);
    if (!IsBad(status) && valueRank == 1) status = variable.setArrayDimensions({length});
    if (!IsBad(status)) status = variable.setAccessLevel(accessLevel);
    if (!IsBad(status)) status = variable.setDataValue(Stamped(initial));
    return status;
}

// The name gives both the browse name and the tail of the id: "Int32" becomes Demo.Int32. Place
// links the node below Demo before Describe runs, so a failure in Describe leaves a linked but
// half-described node, and the bad status returned ends the build.
tagEnumStatusCode AddVariable(Object& demo, const std::string& name, unsigned int dataType, unsigned char accessLevel,
                              const Value& initial, int valueRank, unsigned int length) {
    ObjectPointer<Variable> variable = Variable::create();
    if (variable.get() == nullptr) return Status(kBadInternalError);
    tagEnumStatusCode status = Place(*variable, "Demo." + name, name, settings().demoNamespace, &demo, kHasComponent,
                                     nullptr);
    if (!IsBad(status)) status = Describe(*variable, dataType, accessLevel, initial, valueRank, length);
    return status;
}

// Declares a scalar Double (rank -1). This only describes the argument to clients; the check
// itself is in DemoAdd, and the two must change together.
Velquin::Argument DoubleArgument(const char* name, const char* description) {
    Velquin::Argument argument;
    argument.setDataType(NodeId(0, kDouble));
    argument.setName(name);
    argument.setValueRank(-1);
    argument.setDescription(LocalizedText(description, "en"));
    return argument;
}

// Demo.Double with its history configuration (HasHistoricalConfiguration).
tagEnumStatusCode AddDemoDouble(Object& demo) {
    // Created as a DemoDouble rather than through AddVariable, since tick() and the history
    // handlers live in that class. Clients read 0.0 until the worker's first tick.
    ObjectPointer<DemoDouble> variable(new DemoDouble());
    Value zero;
    zero.setDouble(0.0);
    tagEnumStatusCode status = Place(*variable, "Demo.Double", "Double", settings().demoNamespace, &demo,
                                     kHasComponent, nullptr);
    if (!IsBad(status)) status = Describe(*variable, kDouble, kReadAndHistoryRead, zero, -1, 0);
    if (!IsBad(status)) status = variable->setIsHistorizing(true);
    if (IsBad(status)) return status;
    // The node id lies in the Demo namespace, but the browse name is in namespace 0, where the OPC
    // UA standard defines "HA Configuration" and where clients look for it.
    ObjectPointer<HistoricalDataConfiguration> configuration = HistoricalDataConfiguration::create(
        Demo("Demo.Double.HA Configuration"), LocalizedText("HA Configuration", "en"),
        QualifiedName("HA Configuration", 0), ObjectPointer<AggregateConfiguration>());
    if (configuration.get() == nullptr) return Status(kBadInternalError);
    const NodeId hasHistoricalConfiguration(0, kHasHistoricalConfiguration);
    status = variable->addReference(&hasHistoricalConfiguration, configuration.get());
    if (!IsBad(status)) status = configuration->setStepped(false);
    // Plain text for clients that nothing computes. The formula and the 600 repeat what
    // DemoDouble::tick() and kDepth do, and the 100 ms here and in the two intervals below repeat
    // the worker's period in main.cpp, so a change there has to be made here too.
    if (!IsBad(status)) status = configuration->setDefinition("100*sin(2*pi*t/period), every 100 ms, the last 600 kept");
    if (!IsBad(status)) status = configuration->setMinTimeInterval(100.0);
    if (!IsBad(status)) status = configuration->setMaxTimeInterval(100.0);
    // Stored even if a configuration step just failed; releaseDemoSpace() lets it go. After one of
    // the early returns above it stays empty, which is why the worker tests demoDouble() for null.
    held().demoDouble = variable;
    return status;
}

tagEnumStatusCode AddDemoAdd(Object& demo) {
    ObjectPointer<DemoAdd> add(new DemoAdd());
    tagEnumStatusCode status = Place(*add, "Demo.Add", "Add", settings().demoNamespace, &demo, kHasComponent, nullptr);
    // The two argument lists are nodes of their own, so they need ids in the Demo namespace next
    // to the method's.
    const NodeId inputsId = Demo("Demo.Add.InputArguments"), outputsId = Demo("Demo.Add.OutputArguments");
    if (!IsBad(status))
        status = add->setInputArguments(&inputsId, {DoubleArgument("a", "first addend"),
                                                    DoubleArgument("b", "second addend")});
    if (!IsBad(status)) status = add->setOutputArguments(&outputsId, {DoubleArgument("sum", "a + b")});
    held().add = add;
    return status;
}

// Demo.Level: an AnalogItem of Doubles in percent; a write outside [0, 100] is refused.
tagEnumStatusCode AddLevel(Object& demo) {
    // Place is not used here because create() already takes the id and names. The HasComponent
    // reference is added last, so Level appears below Demo only once its range, unit, access level
    // and value are set.
    const NodeId doubleType(0, kDouble);
    const Velquin::Range range(0.0, 100.0);
    ObjectPointer<AnalogItem> level =
        AnalogItem::create(Demo("Demo.Level"), &doubleType, LocalizedText("Level", "en"),
                           QualifiedName("Level", settings().demoNamespace), range);
    if (level.get() == nullptr) return Status(kBadInternalError);
    Velquin::EUInformation percent;
    percent.setNamespaceUri("http://www.opcfoundation.org/UA/units/un/cefact");
    // The unit id packs the characters of the UNECE common code into a number, one byte each: 'P'
    // is 80 and '1' is 49, so 80 * 256 + 49 = 20529.
    percent.setUnitId(20529);  // P1, percent
    percent.setDisplayName(LocalizedText("%", "en"));
    percent.setDescription(LocalizedText("percent", "en"));
    Value initial;
    initial.setDouble(50.0);
    tagEnumStatusCode status = level->setInstrumentRange(range);
    if (!IsBad(status)) status = level->setEngineeringUnits(percent);
    if (!IsBad(status)) status = level->setValueRank(-1);
    if (!IsBad(status)) status = level->setAccessLevel(kReadWrite);
    if (!IsBad(status)) status = level->setDataValue(Stamped(initial));
    const NodeId hasComponent(0, kHasComponent);
    if (!IsBad(status)) status = demo.addReference(&hasComponent, level.get());
    return status;
}

// Demo.Mode: a MultiStateItem with the states Off, Manual and Auto, starting in Off.
tagEnumStatusCode AddMode(Object& demo) {
    const NodeId enumStrings = Demo("Demo.Mode.EnumStrings");
    ObjectPointer<MultiStateItem> mode = MultiStateItem::create(
        Demo("Demo.Mode"), LocalizedText("Mode", "en"), QualifiedName("Mode", settings().demoNamespace), &enumStrings);
    if (mode.get() == nullptr) return Status(kBadInternalError);
    // The order of the list fixes the state numbers: 0 Off, 1 Manual, 2 Auto, as the guide in
    // main.cpp prints them. addState() returns a number instead of a status, so its failure value
    // is turned into one here. The states must exist before setState(0) selects Off.
    for (const char* state : {"Off", "Manual", "Auto"})
        if (mode->addState(LocalizedText(state, "en")) == 0xFFFFFFFFu) return Status(kBadInternalError);
    tagEnumStatusCode status = mode->setState(0);
    if (!IsBad(status)) status = mode->setAccessLevel(kReadWrite);
    const NodeId hasComponent(0, kHasComponent);
    if (!IsBad(status)) status = demo.addReference(&hasComponent, mode.get());
    return status;
}

/* Demo.Point: a variable of the structure Demo.PointType {Number: Int32,
 * Text: String}, whose description the dictionary variable Demo.Dictionary
 * publishes below the OPC Binary type system. */
tagEnumStatusCode AddPoint(Object& demo) {
    // Works in four stages, each needing the one before: the data type node, the dictionary, the
    // description that ties both together, and the variable whose value is built with that
    // description. Each later stage starts by assigning status without a test, so the IsBad return
    // between stages is what keeps an earlier failure from being overwritten.
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    const NodeId typeId = Demo("Demo.PointType"), dictionaryId = Demo("Demo.Dictionary");
    ObjectPointer<DataType> type = DataType::create();
    if (root.get() == nullptr || type.get() == nullptr) return Status(kBadInternalError);
    tagEnumStatusCode status = type->setNodeId(typeId);
    if (!IsBad(status)) status = type->setBrowseName(QualifiedName("PointType", settings().demoNamespace));
    if (!IsBad(status)) status = type->setDisplayName(LocalizedText("PointType", "en"));
    if (!IsBad(status)) status = type->insert();
    const NodeId structureId(0, kStructure), hasSubtype(0, kHasSubtype);
    ObjectPointer<BaseNode> structure = root->getNode(&structureId);
    if (structure.get() == nullptr) return Status(kBadNodeIdUnknown);
    // Clients recognise PointType as a structure by this HasSubtype reference from the standard
    // Structure type.
    if (!IsBad(status)) status = structure->addReference(&hasSubtype, type.get());
    if (IsBad(status)) return status;

    ObjectPointer<DictionaryVariable> dictionary = DictionaryVariable::create();
    if (dictionary.get() == nullptr) return Status(kBadInternalError);
    status = dictionary->setNodeId(dictionaryId);
    if (!IsBad(status)) status = dictionary->setBrowseName(QualifiedName("Demo", settings().demoNamespace));
    if (!IsBad(status)) status = dictionary->setDisplayName(LocalizedText("Demo", "en"));
    if (!IsBad(status)) status = dictionary->registerDictionary();
    if (!IsBad(status)) status = dictionary->addNamespaceUri(Demo("Demo.Dictionary.NamespaceUri"));
    if (IsBad(status)) return status;

    ObjectPointer<Velquin::FieldDescription> number = Velquin::FieldDescription::create();
    ObjectPointer<Velquin::FieldDescription> text = Velquin::FieldDescription::create();
    ObjectPointer<Velquin::StructuredDataTypeDescription> description =
        Velquin::StructuredDataTypeDescription::create();
    if (number.get() == nullptr || text.get() == nullptr || description.get() == nullptr)
        return Status(kBadInternalError);
    status = number->setName("Number");
    if (!IsBad(status)) status = number->setType(NodeId(0, kInt32));
    if (!IsBad(status)) status = number->setLength(1);
    if (!IsBad(status)) status = text->setName("Text");
    if (!IsBad(status)) status = text->setType(NodeId(0, kString));
    if (!IsBad(status)) status = text->setLength(1);
    if (!IsBad(status)) status = description->setName("PointType");
    // The order of the fields matters: a structure is encoded field by field, and the values
    // passed to setStructuredValue below follow the same order, Number then Text.
    if (!IsBad(status)) status = description->setFields({number, text});
    // The dictionary is passed by id only, so it has to be registered by now. The two other ids
    // name the description node and the default binary encoding node.
    if (!IsBad(status))
        status = type->setDataTypeDescription(description, Demo("Demo.PointType.Description"),
                                              Demo("Demo.PointType.DefaultBinary"), dictionaryId, NodeId());
    if (IsBad(status)) return status;

    ObjectPointer<Variable> point = Variable::create();
    if (point.get() == nullptr) return Status(kBadInternalError);
    status = Place(*point, "Demo.Point", "Point", settings().demoNamespace, &demo, kHasComponent, nullptr);
    if (!IsBad(status)) status = point->setDataType(typeId);
    if (!IsBad(status)) status = point->setValueRank(-1);
    if (!IsBad(status)) status = point->setAccessLevel(kReadWrite);
    Value numberValue, textValue, value;
    numberValue.setInt32(7);
    textValue.setString("seven");
    // Yields {Number: 7, Text: "seven"}. The type id is the one set as the variable's data type,
    // so value and declaration agree.
    if (!IsBad(status)) status = value.setStructuredValue(typeId, description, {numberValue, textValue});
    if (!IsBad(status)) status = point->setDataValue(Stamped(value));
    held().point = description;
    return status;
}

}  // namespace

// Reads the namespace index at the time of the call, so it gives usable ids only after
// buildDemoSpace() has registered the namespace. With index 3, "Demo.Level" becomes
// ns=3;s=Demo.Level.
NodeId Demo(const std::string& id) { return NodeId(settings().demoNamespace, id); }

// Identity first, then init(), and the parent's reference last, so a node that failed to
// initialise is never linked. nameSpace applies to the browse name alone; the id is in the Demo
// namespace whatever is passed. A null parent leaves the node without a reference, and reference
// is then unused.
tagEnumStatusCode Place(BaseNode& node, const std::string& id, const std::string& name, unsigned short nameSpace,
                        BaseNode* parent, unsigned int reference, const Velquin::INodeId* type) {
    tagEnumStatusCode status = node.setNodeId(Demo(id));
    if (!IsBad(status)) status = node.setBrowseName(QualifiedName(name, nameSpace));
    if (!IsBad(status)) status = node.setDisplayName(LocalizedText(name, "en"));
    if (!IsBad(status)) status = node.init(type);
    const NodeId referenceType(0, reference);
    if (!IsBad(status) && parent != nullptr) status = parent->addReference(&referenceType, &node);
    return status;
}

// Returns the first bad status and skips the steps after it. Nodes built up to then are not
// removed here; Serve's cleanup releases what held() keeps. The events and alarms are built after
// this because they look up nodes by the index and ids set here.
tagEnumStatusCode buildDemoSpace() {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    if (root.get() == nullptr) return Status(kBadInternalError);
    tagEnumStatusCode status = root->addNamespace(kDemoNamespaceUri, &settings().demoNamespace);
    if (IsBad(status)) return status;
    const NodeId objectsId(0, kObjectsFolder);
    ObjectPointer<BaseNode> objects = root->getNode(&objectsId);
    if (objects.get() == nullptr) return Status(kBadNodeIdUnknown);

    ObjectPointer<Object> demo = Object::create();
    if (demo.get() == nullptr) return Status(kBadInternalError);
    status = Place(*demo, "Demo", "Demo", settings().demoNamespace, objects.get(), kOrganizes, nullptr);
    if (IsBad(status)) return status;

    // One Value is refilled for variable after variable. The status of each later fill guards the
    // AddVariable that follows, so a failed fill cannot publish the previous variable's content
    // under a new name.
    Value value;
    value.setInt32(0);
    status = AddVariable(*demo, "Int32", kInt32, kReadWrite, value, -1, 0);
    if (!IsBad(status)) status = AddDemoDouble(*demo);
    if (!IsBad(status)) status = value.setString("Hello from OstrikUA");
    if (!IsBad(status)) status = AddVariable(*demo, "String", kString, kReadWrite, value, -1, 0);
    if (!IsBad(status)) status = value.setUInt32Array({1, 2, 3, 4, 5});
    // The last argument is the declared array length and must match the number of elements set
    // just above: 5 here, 3 for the two arrays that follow.
    if (!IsBad(status)) status = AddVariable(*demo, "UInt32Array", kUInt32, kReadWrite, value, 1, 5);
    if (!IsBad(status)) status = value.setInt32Array({-1, 0, 1});
    if (!IsBad(status)) status = AddVariable(*demo, "Int32Array", kInt32, kReadWrite, value, 1, 3);
    if (!IsBad(status)) status = value.setStringArray({"one", "two", "three"});
    if (!IsBad(status)) status = AddVariable(*demo, "StringArray", kString, kReadWrite, value, 1, 3);
    if (!IsBad(status)) status = AddDemoAdd(*demo);
    if (!IsBad(status)) status = AddLevel(*demo);
    if (!IsBad(status)) status = AddMode(*demo);
    if (!IsBad(status)) status = AddPoint(*demo);
    return status;
}

// A borrowed pointer, null before the build and after the release. The worker calls this on each
// 100 ms step without a lock, so held() must not change while it runs.
DemoDouble* demoDouble() { return held().demoDouble.get(); }

// Swaps in an empty Held, which drops the three references at once. Serve's cleanup calls it after
// joining the worker and stopping the application, and before uninitialize(); calling it again
// does no harm.
void releaseDemoSpace() { held() = Held(); }

}  // namespace ObjectServer
