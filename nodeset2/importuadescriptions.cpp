/*
 * Wraps one parsed record in a view object for its node class, so that a duplicate-node decision
 * can read it. Binding comes first: initInner stores the record pointer, then initMembers hands
 * the id, name, text and value members their handles from the record. Scalars such as masks, ranks
 * and flags are instead fetched through an accessor at each getter call. A view therefore stays
 * tied to its record, which must outlive it and must not move on to another node meanwhile.
 * decideDuplicateNode runs the whole path: public object, view, element text, decision, release.
 */
#include "nodeset2/importuadescriptions.h"

#include <exception>
#include <new>

#include "api/server/basenode.h"
#include "api/upcallframe.h"
#include "api/values/bytestring.h"
#include "capi/QxApiObjectRegistry.h"
#include "core/types/bytestringstruct.h"
#include "nodeset2/MCXmlParserContextAccessors.h"
#include "qx_memory.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Import {

namespace {

// A value getter answers 0 or false when the accessor fails.
template <typename T, typename Out>
T read(tagEnumModelDesignerStatus (*accessor)(const void*, Out*), const void* record) {
    // Out is deduced from the accessor and T is named by the caller, so the cast below turns a
    // nonzero integer flag into true when T is bool.
    Out value = Out();
    // Whatever a failing accessor left in value is dropped. Callers cannot tell this from a stored
    // zero: a value rank of 0 may be either.
    if (accessor(record, &value) != ModelDesignerStatus_Good) return T();
    return static_cast<T>(value);
}

// Copies the dimensions, so the result stays valid after the record is cleared. With a count of 2
// and the values 3 and 4 it yields {3, 4}; a failed accessor or a null array yields an empty list,
// whatever the count says.
std::vector<unsigned int> dimensionsOf(const void* record) {
    unsigned int count = 0;
    unsigned int* dimensions = nullptr;
    if (MCXmlParserContextGetArrayDimensionsHandle(record, &count, &dimensions) != ModelDesignerStatus_Good ||
        dimensions == nullptr)
        return std::vector<unsigned int>();
    return std::vector<unsigned int>(dimensions, dimensions + count);
}

}  // namespace

ImportReferenceDescription::ImportReferenceDescription() : m_reference(nullptr) {}
ImportReferenceDescription::~ImportReferenceDescription() {}

// The pointer is kept, not the reference's content: isForward reads through it later, so the
// reference must live as long as this view.
void ImportReferenceDescription::initInner(void* reference) {
    m_reference = reference;
    m_nodeId.initInner(MCReferenceStructGetNodeIdHandle(reference));
    m_referenceTypeId.initInner(MCReferenceStructGetReferenceTypeHandle(reference));
}

bool ImportReferenceDescription::isForward() const { return read<bool>(MCReferenceStructIsForward, m_reference); }

ImportUANodeDescription::ImportUANodeDescription() : m_parserContext(nullptr) {}
ImportUANodeDescription::~ImportUANodeDescription() {}

// The pointer has to be stored before initMembers runs, because the handles are looked up through
// it.
void ImportUANodeDescription::initInner(void* parserContext) {
    m_parserContext = parserContext;
    initMembers();
}

// Binds what all node classes share. The overrides in the derived views call this first and then
// add the handles of their own class.
void ImportUANodeDescription::initMembers() {
    m_browseName.initInner(MCXmlParserContextGetBrowseNameHandle(m_parserContext));
    m_displayName.initInner(MCXmlParserContextGetDisplayNameHandle(m_parserContext));
    m_nodeId.initInner(MCXmlParserContextGetNodeIdHandle(m_parserContext));
    m_description.initInner(MCXmlParserContextGetDescriptionHandle(m_parserContext));
    // Emptied before the handles are asked for, so that binding again, or a failed request, leaves
    // no view on an earlier record's references.
    m_references.clear();
    unsigned int count = 0;
    ReferenceStruct** handles = nullptr;
    if (MCXmlParserContextGetReferenceHandles(m_parserContext, &count, &handles) != ModelDesignerStatus_Good) return;
    // Growing the list can throw. Catching it here keeps the exception from skipping the release
    // of the handle array below.
    try {
        // Reserved first: the list never moves its views once bound.
        m_references.reserve(count);
        for (unsigned int i = 0; i < count; ++i) {
            m_references.emplace_back();
            m_references.back().initInner(handles[i]);
        }
    } catch (...) {
        // A partly filled list would look complete, so running out of memory gives an empty one;
        // the view's other members stay bound.
        m_references.clear();
    }
    // Frees just the array of pointers. The references it pointed to are still used by the views
    // made above.
    QxFreeMemory(handles);
}

// Gives the node class as the accessor reports it, the numbering makeImportDescription switches
// on; it is not the parser's element kind. 0 means the accessor failed.
unsigned int ImportUANodeDescription::getNodeClass() const {
    return read<unsigned int>(MCXmlParserContextGetNodeClass, m_parserContext);
}
unsigned int ImportUANodeDescription::getWriteMask() const {
    return read<unsigned int>(MCXmlParserContextGetWriteMask, m_parserContext);
}
unsigned int ImportUANodeDescription::getUserWriteMask() const {
    return read<unsigned int>(MCXmlParserContextGetUserWriteMask, m_parserContext);
}

ImportUAObjectDescription::~ImportUAObjectDescription() {}
void ImportUAObjectDescription::initMembers() {
    ImportUANodeDescription::initMembers();
    m_parentNodeId.initInner(MCXmlParserContextGetParentNodeIdHandle(getInternHandle()));
}
unsigned char ImportUAObjectDescription::getEventNotifier() const {
    return read<unsigned char>(MCXmlParserContextGetEventNotifier, getInternHandle());
}

ImportUAVariableDescription::~ImportUAVariableDescription() {}
// Rank, access levels and sampling interval need no binding here, as their getters go to the
// record at each call.
void ImportUAVariableDescription::initMembers() {
    ImportUANodeDescription::initMembers();
    m_parentNodeId.initInner(MCXmlParserContextGetParentNodeIdHandle(getInternHandle()));
    m_dataType.initInner(MCXmlParserContextGetDataTypeHandle(getInternHandle()));
    m_value.initInner(MCXmlParserContextGetValueHandle(getInternHandle()));
}
int ImportUAVariableDescription::getValueRank() const {
    return read<int>(MCXmlParserContextGetValueRank, getInternHandle());
}
std::vector<unsigned int> ImportUAVariableDescription::getArrayDimensions() const {
    return dimensionsOf(getInternHandle());
}
unsigned char ImportUAVariableDescription::getAccessLevel() const {
    return read<unsigned char>(MCXmlParserContextGetAccessLevel, getInternHandle());
}
unsigned char ImportUAVariableDescription::getUserAccessLevel() const {
    return read<unsigned char>(MCXmlParserContextGetUserAccessLevel, getInternHandle());
}
double ImportUAVariableDescription::getMinimumSamplingInterval() const {
    return read<double>(MCXmlParserContextGetMinimumSamplingInterval, getInternHandle());
}
bool ImportUAVariableDescription::isHistorizing() const {
    return read<bool>(MCXmlParserContextIsHistorizing, getInternHandle());
}

ImportUAMethodDescription::~ImportUAMethodDescription() {}
void ImportUAMethodDescription::initMembers() {
    ImportUANodeDescription::initMembers();
    m_parentNodeId.initInner(MCXmlParserContextGetParentNodeIdHandle(getInternHandle()));
}
bool ImportUAMethodDescription::isExecutable() const {
    return read<bool>(MCXmlParserContextIsExecutable, getInternHandle());
}
bool ImportUAMethodDescription::isUserExecutable() const {
    return read<bool>(MCXmlParserContextIsUserExecutable, getInternHandle());
}

ImportUAViewDescription::~ImportUAViewDescription() {}
void ImportUAViewDescription::initMembers() {
    ImportUANodeDescription::initMembers();
    m_parentNodeId.initInner(MCXmlParserContextGetParentNodeIdHandle(getInternHandle()));
}
bool ImportUAViewDescription::containsNoLoops() const {
    return read<bool>(MCXmlParserContextContainsNoLoops, getInternHandle());
}

// Has no handles beyond the common ones, so there is no initMembers of its own; the abstract flag
// is read on demand.
ImportUAObjectTypeDescription::~ImportUAObjectTypeDescription() {}
bool ImportUAObjectTypeDescription::isAbstract() const {
    return read<bool>(MCXmlParserContextIsAbstract, getInternHandle());
}

ImportUAVariableTypeDescription::~ImportUAVariableTypeDescription() {}
void ImportUAVariableTypeDescription::initMembers() {
    ImportUANodeDescription::initMembers();
    m_dataType.initInner(MCXmlParserContextGetDataTypeHandle(getInternHandle()));
    m_value.initInner(MCXmlParserContextGetValueHandle(getInternHandle()));
}
bool ImportUAVariableTypeDescription::isAbstract() const {
    return read<bool>(MCXmlParserContextIsAbstract, getInternHandle());
}
int ImportUAVariableTypeDescription::getValueRank() const {
    return read<int>(MCXmlParserContextGetValueRank, getInternHandle());
}
std::vector<unsigned int> ImportUAVariableTypeDescription::getArrayDimensions() const {
    return dimensionsOf(getInternHandle());
}

ImportUAReferenceTypeDescription::~ImportUAReferenceTypeDescription() {}
void ImportUAReferenceTypeDescription::initMembers() {
    ImportUANodeDescription::initMembers();
    m_inverseName.initInner(MCXmlParserContextGetInverseNameHandle(getInternHandle()));
}
bool ImportUAReferenceTypeDescription::isAbstract() const {
    return read<bool>(MCXmlParserContextIsAbstract, getInternHandle());
}
bool ImportUAReferenceTypeDescription::isSymmetric() const {
    return read<bool>(MCXmlParserContextIsSymmetric, getInternHandle());
}

ImportUADataTypeDescription::~ImportUADataTypeDescription() {}
bool ImportUADataTypeDescription::isAbstract() const {
    return read<bool>(MCXmlParserContextIsAbstract, getInternHandle());
}

// The cases are the OPC UA NodeClass values, one bit each, and differ from the element kind bits:
// an object type is 8 here but 0x200 as an element kind. A combined mask such as 3 matches no case
// and gives null.
ImportUANodeDescription* makeImportDescription(unsigned int nodeClass, void* parserContext) {
    ImportUANodeDescription* made = nullptr;
    switch (nodeClass) {
    case 1: made = new (std::nothrow) ImportUAObjectDescription(); break;
    case 2: made = new (std::nothrow) ImportUAVariableDescription(); break;
    case 4: made = new (std::nothrow) ImportUAMethodDescription(); break;
    case 8: made = new (std::nothrow) ImportUAObjectTypeDescription(); break;
    case 16: made = new (std::nothrow) ImportUAVariableTypeDescription(); break;
    case 32: made = new (std::nothrow) ImportUAReferenceTypeDescription(); break;
    case 64: made = new (std::nothrow) ImportUADataTypeDescription(); break;
    case 128: made = new (std::nothrow) ImportUAViewDescription(); break;
    default: return nullptr;
    }
    // Binding follows construction, so a view is never handed out unbound. A failed allocation
    // skips it and returns null, which callers see just as they see an unknown class.
    if (made != nullptr) made->initInner(parserContext);
    return made;
}

unsigned int decideDuplicateNode(const char* upcall, void* existingCoreNode, void* parsedRecord,
                                 ByteStringStruct* xmlElement, unsigned int fallback, const DuplicateDecision& decide) {
    // Set before anything can throw; it changes only when decide returns normally. With a fallback
    // of 2 and a decide that throws, the result is 2.
    unsigned int answer = fallback;
    // The handle is held until the release at the end. Without an existing node twin stays null,
    // and the decision still runs with a null node pointer.
    Base* twin = existingCoreNode == nullptr ? nullptr : static_cast<Base*>(QxGetApiHandle(existingCoreNode, false));
    ImportUANodeDescription* description = nullptr;
    try {
        unsigned int nodeClass = 0;
        // When the class cannot be read, description stays null and decide is still asked, so a
        // decision maker has to check it before use.
        if (MCXmlParserContextGetNodeClass(parsedRecord, &nodeClass) == ModelDesignerStatus_Good)
            description = makeImportDescription(nodeClass, parsedRecord);
        // Stays empty when the element text is missing or has no length; decide gets an empty byte
        // string then.
        ByteString text;
        if (xmlElement != nullptr && xmlElement->m_length > 0 && xmlElement->m_pData != nullptr)
            text.init(xmlElement->m_length, xmlElement->m_pData);
        // The cast gives null when the public object is not a BaseNode, so decide must allow for a
        // null node even if a core node exists.
        if (decide) answer = decide(ObjectPointer<BaseNode>(dynamic_cast<BaseNode*>(twin)), description, text);
    } catch (const std::exception& e) {
        UpcallFrame::logThrown(upcall, e.what(), UpcallFrame::cDropped);
    } catch (...) {
        UpcallFrame::logThrown(upcall, nullptr, UpcallFrame::cDropped);
    }
    // Placed after the handlers so that it runs on the normal and the throwing path alike. This
    // also means decide must not keep the description pointer beyond its call.
    delete description;
    if (twin != nullptr) twin->release();
    return answer;
}

}  // namespace NodeSet2Import
}  // namespace Server
}  // namespace Velquin
