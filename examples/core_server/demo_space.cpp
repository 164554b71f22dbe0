/* The Demo namespace: object Demo under Objects with six variables and the
 * method Add, and the ticker's change of Demo.Double. */
#include <chrono>
#include <cmath>
#include <string>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxserverobject.h"
#include "core/types/argumentstruct.h"
#include "core/types/datetimestruct.h"
#include "examples/core_server/core_server.h"

namespace CoreServer {

namespace {

// Numeric identifiers of namespace 0, which Standard() turns into NodeIds. kValue alone is an
// attribute id and is cast to tagEnumAttributeId where a variable's value is written.
enum : unsigned int {
    kObjectsFolder = 85,
    kOrganizes = 35,
    kHasComponent = 47,
    kHasProperty = 46,
    kPropertyType = 68,
    kInt32 = 6,
    kUInt32 = 7,
    kDouble = 11,
    kString = 12,
    kArgument = 296,
    kValue = 13,
};

// The static is made on first use and stays empty until buildDemoSpace fills it, so its users test
// isNull() first.
KwCmnPointer<QxServerVariable>& doubleVariable() {
    static KwCmnPointer<QxServerVariable> variable;
    return variable;
}

NodeIdStruct Standard(unsigned int id) {
    NodeIdStruct node;
    node.setNumeric_API(0, id);
    return node;
}

// A node of the Demo namespace named id, with its browse name, entered below parent.
template <class Node>
tagEnumStatusCode Add(const KwCmnPointer<Node>& node, const std::string& id, const std::string& browseName,
                      unsigned short browseNamespace, QxServerBaseNode* parent, unsigned int reference,
                      NodeIdStruct* type) {
    // Each step runs only while the status is not bad, so the first failure skips the rest and is
    // what the caller gets.
    tagEnumStatusCode status = node->m_nodeId.setString_API(settings().demoNamespace, id.c_str());
    QualifiedNameStruct name(browseName.c_str(), browseNamespace);
    if (!QxStatusIsBad(status)) status = node->setBrowseName_API(&name);
    LocalizedTextStruct display(browseName, "en");
    if (!QxStatusIsBad(status)) status = node->setDisplayName_API(&display);
    if (!QxStatusIsBad(status)) status = node->init_API(type);
    // The link to the parent comes last: a node whose id, names or initialisation failed is not
    // entered below it.
    const NodeIdStruct referenceType = Standard(reference);
    if (!QxStatusIsBad(status)) status = parent->addReference(node.get(), &referenceType, false);
    return status;
}

// The name gives both the id ("Demo." + name) and the browse name. A valueRank of -1 is a scalar
// and 1 an array of one dimension; length counts for rank 1 only, so scalars pass 0. In
// accessLevel 0x01 is read and 0x02 write.
tagEnumStatusCode AddVariable(QxServerBaseNode* parent, const std::string& name, unsigned int dataType,
                              unsigned char accessLevel, const ValueStruct& initial, int valueRank,
                              unsigned int length, KwCmnPointer<QxServerVariable>* made = nullptr) {
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    tagEnumStatusCode status = Add(variable, "Demo." + name, name, settings().demoNamespace, parent, kHasComponent,
                                   nullptr);
    const NodeIdStruct type = Standard(dataType);
    if (!QxStatusIsBad(status)) status = variable->setDataType_API(&type, false);
    if (!QxStatusIsBad(status)) status = variable->setValueRank_API(valueRank);
    if (!QxStatusIsBad(status) && valueRank == 1) status = variable->setArrayDimensions_API(1, &length);
    if (!QxStatusIsBad(status)) status = variable->setAccessLevel_API(accessLevel);
    DataValueStruct value;
    value.m_value = initial;
    value.m_sourceTimestamp = DateTimeStruct::utcNow();
    if (!QxStatusIsBad(status)) status = variable->setAttribute_API(static_cast<tagEnumAttributeId>(kValue), &value, true);
    // Handed out whatever the status, so the caller must look at the returned status before using
    // it.
    if (made != nullptr) *made = variable;
    return status;
}

// Describes a scalar Double (rank -1), the same thing add() in demo_add.cpp demands of each input.
ArgumentStruct DoubleArgument(const char* name, const char* description) {
    ArgumentStruct argument;
    argument.m_dataType = Standard(kDouble);
    argument.setName(name);
    argument.setValueRank(-1);
    argument.m_description = LocalizedTextStruct(description, "en");
    return argument;
}

// The property's id lies in the Demo namespace but its browse name in namespace 0, where clients
// look for InputArguments and OutputArguments. The id always begins with "Demo.Add.", so a second
// method would need a prefix of its own.
tagEnumStatusCode AddArguments(QxServerMethod* method, const char* browseName, const ArgumentStruct* arguments,
                               int count) {
    KwCmnPointer<QxServerVariable> property(new QxServerVariable());
    NodeIdStruct type = Standard(kPropertyType);
    tagEnumStatusCode status =
        Add(property, std::string("Demo.Add.") + browseName, browseName, 0, method, kHasProperty, &type);
    const NodeIdStruct dataType = Standard(kArgument);
    if (!QxStatusIsBad(status)) status = property->setDataType_API(&dataType, false);
    if (!QxStatusIsBad(status)) status = property->setValueRank_API(1);
    const unsigned int length = static_cast<unsigned int>(count);
    if (!QxStatusIsBad(status)) status = property->setArrayDimensions_API(1, &length);
    if (!QxStatusIsBad(status)) status = property->setAccessLevel_API(1);
    DataValueStruct value;
    if (!QxStatusIsBad(status)) status = value.m_value.setArgumentArray(arguments, count, false);
    if (!QxStatusIsBad(status))
        status = property->setAttribute_API(static_cast<tagEnumAttributeId>(kValue), &value, true);
    return status;
}

}  // namespace

// Needs the initialised application's address space and must run before buildDemoEvents, which
// looks the Demo object up by the id made here.
tagEnumStatusCode buildDemoSpace() {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return QxStatus(OpcUa_BadInternalError);
    // Stores the namespace index in the settings. Every Demo id is formed with it, here as in
    // handleCall, so it comes before any node.
    tagEnumStatusCode status = root->addNamespace(kDemoNamespaceUri, &settings().demoNamespace);
    if (QxStatusIsBad(status)) return status;
    const NodeIdStruct objectsId = Standard(kObjectsFolder);
    KwCmnPointer<QxServerBaseNode> objects = root->getNodeInternal(&objectsId);
    if (objects.isNull()) return QxStatus(OpcUa_BadNodeIdUnknown);

    KwCmnPointer<QxServerObject> demo(new QxServerObject());
    status = Add(demo, "Demo", "Demo", settings().demoNamespace, objects.get(), kOrganizes, nullptr);
    if (QxStatusIsBad(status)) return status;

    // One value is refilled for each variable in turn; where a setter's status is taken, a failure
    // keeps the node from being made.
    ValueStruct value;
    value.setInt32(0);
    status = AddVariable(demo.get(), "Int32", kInt32, 0x03, value, -1, 0);
    value.setDouble(0.0);
    // Clients may only read this one; tickDemoDouble writes it through the pointer kept here.
    // installHistorySlots later widens the access level by the history bit.
    if (!QxStatusIsBad(status))
        status = AddVariable(demo.get(), "Double", kDouble, 0x01, value, -1, 0, &doubleVariable());
    if (!QxStatusIsBad(status)) status = value.setString("Hello from OstrikUA");
    if (!QxStatusIsBad(status)) status = AddVariable(demo.get(), "String", kString, 0x03, value, -1, 0);
    // The element count stands both in the setter and in the length given to AddVariable, which
    // becomes the array dimension; the two must agree.
    const unsigned int elements[5] = {1, 2, 3, 4, 5};
    if (!QxStatusIsBad(status)) status = value.setUInt32Array(elements, 5);
    if (!QxStatusIsBad(status)) status = AddVariable(demo.get(), "UInt32Array", kUInt32, 0x03, value, 1, 5);
    const int signedElements[3] = {-1, 0, 1};
    if (!QxStatusIsBad(status)) status = value.setInt32Array(signedElements, 3);
    if (!QxStatusIsBad(status)) status = AddVariable(demo.get(), "Int32Array", kInt32, 0x03, value, 1, 3);
    const char* const texts[3] = {"one", "two", "three"};
    if (!QxStatusIsBad(status)) status = value.setStringArray(texts, 3);
    if (!QxStatusIsBad(status)) status = AddVariable(demo.get(), "StringArray", kString, 0x03, value, 1, 3);
    if (QxStatusIsBad(status)) return status;

    // handleCall recognises this method by the id "Demo.Add" before it looks at nodes, so the id
    // must stay the same in both places.
    KwCmnPointer<QxServerMethod> add(new QxServerMethod());
    status = Add(add, "Demo.Add", "Add", settings().demoNamespace, demo.get(), kHasComponent, nullptr);
    // The order is that of the call: a arrives as inputs[0], b as inputs[1], and add() refuses any
    // count but two.
    const ArgumentStruct inputs[2] = {DoubleArgument("a", "first addend"), DoubleArgument("b", "second addend")};
    const ArgumentStruct outputs[1] = {DoubleArgument("sum", "a + b")};
    if (!QxStatusIsBad(status)) status = AddArguments(add.get(), "InputArguments", inputs, 2);
    if (!QxStatusIsBad(status)) status = AddArguments(add.get(), "OutputArguments", outputs, 1);
    return status;
}

KwCmnPointer<QxServerVariable> demoDouble() { return doubleVariable(); }

// Uses the address space root without a null test, so call it only while the application is
// initialised; Serve does so after the start.
tagEnumStatusCode setServiceLevel(unsigned char level) {
    const NodeIdStruct id = Standard(2267);
    KwCmnPointer<QxServerBaseNode> node = QxServerAddressSpaceRoot::instance()->getNodeInternal(&id);
    QxServerVariable* variable = dynamic_cast<QxServerVariable*>(node.get());
    if (variable == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    DataValueStruct value;
    value.m_value.setUInt8(level);
    value.m_sourceTimestamp = DateTimeStruct::utcNow();
    return variable->setDataValue_API(&value);
}

// The phase comes from the system clock rather than the program's start, so a restarted server
// continues the same curve.
void tickDemoDouble() {
    KwCmnPointer<QxServerVariable> variable = doubleVariable();
    if (variable.isNull()) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    DataValueStruct value;
    // A period of 4 s gives 100 at second 1 and -100 at second 3; the default period of 2 pi
    // cancels the factor and leaves 100 * sin(seconds).
    value.m_value.setDouble(100.0 * std::sin(kTwoPi * seconds / settings().sinePeriod));
    // The history selects and resumes by this source time, so each stored value needs one.
    value.m_sourceTimestamp = DateTimeStruct::utcNow();
    variable->setDataValue_API(&value);
}

}  // namespace CoreServer
