/*
 * Implements the address space node of a data type: its IsAbstract attribute, its place in the
 * type hierarchy, and the description that ties it to a type dictionary. HasSubtype references
 * added or removed here are also registered as child-to-parent relations, and getEncodeableType
 * climbs from child to parent until it meets an id that decides the built-in type. Attaching a
 * description checks the arguments, builds the helper nodes one by one, then links type,
 * description and dictionary in one locked step; a failure in between takes the inserted nodes out
 * again. Node ids, references and removal are guarded by s_LifeTimeSemaphore, the description link
 * by s_dataTypeLock. Methods here that take both take s_LifeTimeSemaphore first, and new code must
 * keep that order.
 */
#include "core/server/qxserverdatatype.h"

#include <new>
#include <vector>

#include "core/server/qxserveraddressspaceiterator.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdictionaryvariable.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "core/types/enumvaluetypestruct.h"
#include "core/types/qxdictionary.h"
#include "core/types/qxenumerationdatatypedescription.h"
#include "core/types/qxenumeratedvaluedescription.h"
#include "core/types/qxstringtable.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "core/types/valuestruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {
// Numeric ids that the OPC UA standard fixes in namespace 0; Ns0 turns them into node ids. kInt32
// also serves as the built-in type number that Decides answers for enumerations.
const unsigned int kBaseDataType = 24;
const unsigned int kStructure = 22;
const unsigned int kEnumeration = 29;
const unsigned int kInt32 = 6;
const unsigned int kString = 12;
const unsigned int kHasEncoding = 38;
const unsigned int kHasDescription = 39;
const unsigned int kHasTypeDefinition = 40;
const unsigned int kHasSubtype = 45;
const unsigned int kHasProperty = 46;
const unsigned int kHasComponent = 47;
const unsigned int kPropertyType = 68;
const unsigned int kDataTypeDescriptionType = 69;
const unsigned int kDataTypeEncodingType = 76;
const unsigned int kEnumValueType = 7594;
// Marks "no such namespace". NamespaceIndex rejects a table index of 65535 or more, so a real
// index cannot be mistaken for it.
const unsigned short kNoNamespace = 0xFFFF;

NodeIdStruct Ns0(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

// True when the id decides the answer, which is then in type.
bool Decides(const NodeIdStruct& id, unsigned int& type) {
    // Only numeric ids of namespace 0 can name a built-in type; a type from another namespace has
    // to be judged by its ancestors.
    if (id.m_namespaceIndex != 0 || id.getIdentifierType() != NodeIdStruct::IdentifierNumeric) return false;
    const unsigned int number = id.getNumeric();
    // BaseDataType ends the search with 0, the same value getEncodeableType returns when it finds
    // nothing, so its callers cannot tell the two apart.
    if (number == kBaseDataType) {
        type = 0;
        return true;
    }
    // An enumeration value is encoded as Int32, so a type below Enumeration resolves to 6. This
    // test has to come before the general one, which would otherwise judge 29 by supportsDataType.
    if (number == kEnumeration) {
        type = kInt32;
        return true;
    }
    // Structure is a record of no known layout: its subtypes are looked up in the dictionaries.
    if (number == kStructure || number == 0 || number > 0xFFFF) return false;
    // The range test above keeps this cast from wrapping: without it id 65542 would become 6 and
    // pass for Int32.
    if (!ValueStruct::supportsDataType(static_cast<unsigned short>(number))) return false;
    type = number;
    return true;
}

// Returns a counted pointer, so the root stays alive while the caller works with it. It can be
// null, and each caller decides what that means: setNodeId skips its check, while remove_API fails
// with BadInternalError.
KwCmnPointer<QxServerAddressSpaceRoot> Root() { return QxServerAddressSpaceRoot::m_instance; }

// The index of the namespace URI in the server's table, kNoNamespace when it is not there.
unsigned short NamespaceIndex(const std::string& uri) {
    // An absent root, an empty URI, an absent table, a failed lookup and an index out of range all
    // end in kNoNamespace, so callers have a single value to test.
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (root.isNull() || uri.empty()) return kNoNamespace;
    KwCmnPointer<QxStringTable> table = root->getNamespaceTable();
    int index = -1;
    if (table.isNull() || QxStatusIsBad(table->getIndex_API(uri.c_str(), index)) || index < 0 || index >= kNoNamespace)
        return kNoNamespace;
    return static_cast<unsigned short>(index);
}

// Dereferences its argument, so it may be called only once CheckReferenceArguments has ruled out
// null, as both callers do.
bool IsHasSubtype(const NodeIdStruct* referenceTypeId) {
    const NodeIdStruct hasSubtype = Ns0(kHasSubtype);
    return QxServerBaseNode::isOfUAType(*referenceTypeId, &hasSubtype, true);
}

// Shared by addReference and removeReferenceTo. The reference type is tested first, so two null
// arguments give BadReferenceTypeIdInvalid; status is written only when the result is false.
bool CheckReferenceArguments(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId, tagEnumStatusCode& status) {
    if (referenceTypeId == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid node specified as reference type.");
        status = QxStatus(OpcUa_BadReferenceTypeIdInvalid);
        return false;
    }
    if (target == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Invalid node specified as target node.");
        status = QxStatus(OpcUa_BadNodeIdInvalid);
        return false;
    }
    return true;
}

// Takes the description out of every dictionary of the root that holds it; the last removal's status.
tagEnumStatusCode RemoveFromDictionaries(KwCmnPointer<QxDataTypeDescription> description) {
    // Stays Good when there is no root or no dictionary holds the description, so having nothing
    // to remove counts as success. The description comes by value: that reference keeps it alive
    // while the dictionaries give up theirs.
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (root.isNull()) return result;
    for (const KwCmnPointer<QxDictionary>& dictionary : root->getDictionaries())
        if (!dictionary.isNull() && dictionary->hasDataTypeDescription(description))
            result = dictionary->removeDataTypeDescription(description);
    return result;
}

}  // namespace

QxServerDataType::QxServerDataType() : QxServerBaseNode(cNodeClass), m_isAbstract(false) {}

QxServerDataType::QxServerDataType(void* twin) : QxServerBaseNode(twin), m_isAbstract(false) {}

// Lets go of the description only. Taking it out of the dictionaries and dropping the type
// relations is the work of clear().
QxServerDataType::~QxServerDataType() { m_dataTypeDescription = nullptr; }

// Finds the built-in type number by which values of a data type are encoded, or 0 when there is
// none. Example: a type in namespace 2 whose registered parent is Enumeration (29) does not decide
// by itself; the walk steps to 29, and Decides answers 6, Int32.
unsigned int QxServerDataType::getEncodeableType(const NodeIdStruct* dataTypeId) {
    if (dataTypeId == nullptr) return 0;
    // A data type that decides by its own id (a built-in one, mostly) needs no walk and so no lock.
    unsigned int own = 0;
    if (Decides(*dataTypeId, own)) return own;
    // Held for the whole walk, because after the first step current points to an id taken from a
    // map entry.
    NaltoUtil::SyncLock guard(m_typeDependencyMapSync);
    if (g_TypesDependencyMap == nullptr) return 0;
    const NodeIdStruct* current = dataTypeId;
    // A hierarchy with a loop must not hold the walk: no chain is longer than the map.
    for (size_t steps = 0; current != nullptr && steps <= g_TypesDependencyMap->size(); ++steps) {
        unsigned int type = 0;
        // The bound is "<=" because a chain of n entries passes n + 1 ids. With the two entries
        // child to A and A to 29, steps 0 and 1 look at child and A, and only step 2 reaches 29.
        if (Decides(*current, type)) return type;
        const auto parent = g_TypesDependencyMap->find(current);
        if (parent == g_TypesDependencyMap->end()) return 0;
        current = parent->second;
    }
    return 0;
}

// ---------------------------------------------------------------- attributes

tagEnumStatusCode QxServerDataType::getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) {
    // Attribute 8 is IsAbstract, the one attribute this class adds; the others go to the base
    // class. The null check on out below covers only this attribute.
    if (static_cast<unsigned int>(attributeId) != 8) return QxServerBaseNode::getAttribute_API(attributeId, out);
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Cleared first, so that nothing the caller left in out is returned along with the new value.
    out->clear();
    out->m_value.setBoolean(m_isAbstract);
    return QxStatus(OpcUa_Good);
}

bool QxServerDataType::hasAttribute_API(tagEnumAttributeId attributeId) {
    return static_cast<unsigned int>(attributeId) == 8 || QxServerBaseNode::hasAttribute_API(attributeId);
}

tagEnumStatusCode QxServerDataType::setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value,
                                                 bool flag) {
    // The flag is passed on to the base class only; for IsAbstract it has no effect.
    if (static_cast<unsigned int>(attributeId) != 8) return QxServerBaseNode::setAttribute(attributeId, value, flag);
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const ValueStruct& v = value->m_value;
    // Only a single Boolean is accepted. An array of Booleans is a type mismatch as well, even if
    // it holds one element.
    if (v.getArrayType() != ValueStruct::ArrayTypeScalar || v.getDataType() != ValueStruct::DataTypeBoolean)
        return QxStatus(OpcUa_BadTypeMismatch);
    m_isAbstract = v.getBoolean();
    // Called after the member is stored, so that whoever reads the attribute in answer to the
    // notification gets the new value. It is called even when the value did not change.
    dataChanged(attributeId, *value);
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- hierarchy and removal

tagEnumStatusCode QxServerDataType::addReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId,
                                                 bool allowExisting) {
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (!CheckReferenceArguments(target, referenceTypeId, status)) return status;
    // Held over both the reference and the type relation, so that a thread holding this lock does
    // not find one without the other.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    status = QxServerBaseNode::addReference(target, referenceTypeId, allowExisting);
    // Only a HasSubtype reference to another data type touches the type relations. References to
    // an encoding object or a property, as setDataTypeDescription adds them, end here.
    if (QxStatusIsBad(status) || !target->isOfType(ApiClassType_ServerDataType) || !IsHasSubtype(referenceTypeId))
        return status;
    // The target is the child and this node the parent, the direction in which getEncodeableType
    // climbs. When Enumeration gets a HasSubtype reference to a type E, the pair is E, then 29.
    const tagEnumStatusCode registered = registerChildParentTypeRel(target->getNodeId(), m_nodeId);
    return QxStatusIsBad(registered) ? registered : status;
}

tagEnumStatusCode QxServerDataType::removeReferenceTo(QxServerBaseNode* target, NodeIdStruct* referenceTypeId) {
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (!CheckReferenceArguments(target, referenceTypeId, status)) return status;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // Declared after the lock and so released before it: if this is the last reference, the target
    // is destroyed while the lock is still held.
    KwCmnPointer<QxServerBaseNode> keep(target);  // the target may go with its last reference
    status = QxServerBaseNode::removeReferenceTo(target, referenceTypeId);
    // The counterpart of the registration in addReference, with the same child and parent order.
    // It runs only once the base class has removed the reference, so a failed removal leaves the
    // relation in place.
    if (!QxStatusIsBad(status) && target->isOfType(ApiClassType_ServerDataType) && IsHasSubtype(referenceTypeId))
        unregisterChildParentTypeRel(target->getNodeId(), m_nodeId);
    return status;
}

tagEnumStatusCode QxServerDataType::setNodeId(const NodeIdStruct& nodeId, bool allowStringIdInNamespace0) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // A fresh node, with a null id and no references, cannot be in use yet, so it skips the search
    // through the address space. Otherwise the id must not change while some node still uses it as
    // its data type. The lock spans both check and change, so no holder of it can add such a node
    // in between.
    if (!m_nodeId.isNull_API() || !m_references.empty()) {
        KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
        QxNodeIdOrderedSet self;
        self.insert(m_nodeId);
        if (!root.isNull() && root->hasNodeWithCondition(UsedDataTypeNodeFilter(&self)))
            return QxStatus(OpcUa_BadInvalidState);
    }
    return QxServerBaseNode::setNodeId(nodeId, allowStringIdInNamespace0);
}

// Refuses with BadInvalidState while a node uses a data type of this branch, whatever removeTree
// says. The ids are collected first because a user of a subtype blocks the removal just as a user
// of this type does. The lock is held until the base class has finished, which keeps the answer of
// the check valid.
tagEnumStatusCode QxServerDataType::remove_API(bool removeTree) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    QxNodeIdOrderedSet branch;
    const tagEnumStatusCode collected = getAllTypeIdsOfBranch(branch);
    if (QxStatusIsBad(collected)) return collected;
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (root.isNull()) return QxStatus(OpcUa_BadInternalError);
    if (root->hasNodeWithCondition(UsedDataTypeNodeFilter(&branch))) return QxStatus(OpcUa_BadInvalidState);
    return QxServerBaseNode::remove_API(removeTree);
}

// Turns an id stored in a description into one for the current namespace table: the identifier is
// copied and the namespace index replaced. A stored id with index 3 whose URI is now at 5 comes
// out with index 5; the stored id is not changed. False means there is nothing to look up, for
// instance a null encoding id.
bool QxServerDataType::Resolve(const NodeIdStruct& stored, unsigned short index, NodeIdStruct& out) {
    if (index == kNoNamespace || stored.isNull_API() || QxStatusIsBad(out.set(stored))) return false;
    out.m_namespaceIndex = index;
    return true;
}

void QxServerDataType::markAdditionalNodesForDeletion() {
    NaltoUtil::SyncLock guard(s_dataTypeLock);
    if (m_dataTypeDescription.isNull()) return;
    const unsigned short index = NamespaceIndex(m_dataTypeDescription->getNamespaceUri());
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (root.isNull() || index == kNoNamespace) return;
    // These are the encoding object and the description variable that setDataTypeDescription
    // created. An id that does not resolve, or whose node is already gone, is skipped, so one
    // missing node does not keep the other from being removed.
    for (const NodeIdStruct* stored :
         {&m_dataTypeDescription->getEncodingId(), &m_dataTypeDescription->getDataTypeDescriptionId()}) {
        NodeIdStruct id;
        if (!Resolve(*stored, index, id)) continue;
        KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&id);
        if (!node.isNull()) node->removeTree_internal();
    }
}

void QxServerDataType::clear() {
    {
        NaltoUtil::SyncLock life(s_LifeTimeSemaphore);
        NaltoUtil::SyncLock types(s_dataTypeLock);
        if (!m_dataTypeDescription.isNull()) {
            // Has to come before the member is set to null, since the dictionaries are searched
            // for this very description.
            RemoveFromDictionaries(m_dataTypeDescription);
            m_dataTypeDescription = nullptr;
        }
    }
    // Runs after the block above has released the two locks taken there.
    removeTypeDependencies();
    QxServerBaseNode::clear();
}

// ---------------------------------------------------------------- descriptions

KwCmnPointer<QxDataTypeDescription> QxServerDataType::getDataTypeDescription() const {
    NaltoUtil::SyncLock guard(s_dataTypeLock);
    return m_dataTypeDescription;
}

void QxServerDataType::getDataTypeDescription_API(void** out) const {
    if (out == nullptr) return;
    KwCmnPointer<QxDataTypeDescription> description = getDataTypeDescription();
    // The local pointer gives its reference back on return, so the caller gets one of its own and
    // has to release it. Without a description, out is set to null.
    if (!description.isNull()) description->addRef();
    *out = description.get();
}

tagEnumStatusCode QxServerDataType::setDataTypeDescription_API(QxDataTypeDescription* description,
                                                               NodeIdStruct* descriptionVariableId,
                                                               NodeIdStruct* encodingId,
                                                               NodeIdStruct* dictionaryVariableId,
                                                               NodeIdStruct* enumValuesId) {
    // All five pointers are required, even for a kind of description that does not use one of the
    // ids. A caller with no encoding or EnumValues node passes a null NodeId, not a null pointer.
    if (description == nullptr || descriptionVariableId == nullptr || encodingId == nullptr ||
        dictionaryVariableId == nullptr || enumValuesId == nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    return setDataTypeDescription(KwCmnPointer<QxDataTypeDescription>(description), *descriptionVariableId,
                                  *encodingId, *dictionaryVariableId, *enumValuesId);
}

// Takes back what setDataTypeDescription has done so far. With attached set, the link from this
// type is dropped as well. The three ids are reset in either case, because the caller may still
// hold the description and it must not name nodes that are about to go. Takes both locks itself
// and releases them before it removes the nodes.
void QxServerDataType::undoDescription(KwCmnPointer<QxDataTypeDescription> description, bool attached,
                                       std::vector<KwCmnPointer<QxServerBaseNode>>& inserted) {
    {
        NaltoUtil::SyncLock life(s_LifeTimeSemaphore);
        NaltoUtil::SyncLock types(s_dataTypeLock);
        if (attached) m_dataTypeDescription = nullptr;
        const NodeIdStruct none;
        description->setDataTypeDescriptionId(none);
        description->setDataTypeId(none);
        description->setEncodingId(none);
    }
    // The latest first: the description variable is a target of the encoding object.
    for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) (*it)->remove_API(true);
    inserted.clear();
}

tagEnumStatusCode QxServerDataType::setDataTypeDescription(KwCmnPointer<QxDataTypeDescription> description,
                                                           const NodeIdStruct& descriptionVariableId,
                                                           const NodeIdStruct& encodingId,
                                                           const NodeIdStruct& dictionaryVariableId,
                                                           const NodeIdStruct& enumValuesId) {
    const unsigned short ns = m_nodeId.m_namespaceIndex;
    // The description variable and the dictionary must share the namespace of this type. The
    // encoding id is tested further down, since only a structure needs it. Everything up to the
    // creation of the first node can return directly, as there is nothing to undo yet.
    if (description.isNull() || descriptionVariableId.m_namespaceIndex != ns ||
        dictionaryVariableId.m_namespaceIndex != ns)
        return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (root.isNull()) return QxStatus(OpcUa_BadInternalError);
    KwCmnPointer<QxServerBaseNode> dictionaryNode = root->getVariable(dictionaryVariableId);
    // A plain variable has no dictionary: look at the class before the cast.
    if (dictionaryNode.isNull() || !dictionaryNode->isOfType(ApiClassType_ServerDictionaryVariable))
        return QxStatus(OpcUa_BadInvalidArgument);
    QxServerDictionaryVariable* dictionaryVariable = dynamic_cast<QxServerDictionaryVariable*>(dictionaryNode.get());
    if (dictionaryVariable == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxDictionary> dictionary = dictionaryVariable->getDictionary();
    if (dictionary.isNull()) return QxStatus(OpcUa_BadInternalError);
    // A type holds at most one description; the old one has to go through
    // removeDataTypeDescription first.
    if (!getDataTypeDescription().isNull()) return QxStatus(OpcUa_BadInvalidState);
    const unsigned int kind = description->getDescriptionType();
    // Doubles as the switch between the two kinds: still null below means a structure, which gets
    // an encoding object, and otherwise an enumeration, which may get an EnumValues variable.
    QxEnumerationDataTypeDescription* enumeration = nullptr;
    if (kind == QxDataTypeDescription::DescriptionTypeStructure) {
        const QxStructuredDataTypeDescription* structure =
            dynamic_cast<const QxStructuredDataTypeDescription*>(description.get());
        if (structure == nullptr) return QxStatus(OpcUa_BadInternalError);
        if (encodingId.m_namespaceIndex != ns || structure->getFields().empty())
            return QxStatus(OpcUa_BadInvalidArgument);
    } else if (kind == QxDataTypeDescription::DescriptionTypeEnumeration) {
        enumeration = dynamic_cast<QxEnumerationDataTypeDescription*>(description.get());
        if (enumeration == nullptr) return QxStatus(OpcUa_BadInternalError);
        if (enumeration->getEnumeratedValues().empty()) return QxStatus(OpcUa_BadInvalidArgument);
    } else {
        return QxStatus(OpcUa_BadInternalError);
    }

    // A browse name may have no text, and a std::string must not be built from a null pointer.
    const std::string browseText = m_browseName.getName() != nullptr ? m_browseName.getName() : "";
    // A description without a name takes over the browse name of the type. The name is written
    // into the description itself, and the copy below becomes the browse name, display name and
    // value of the description variable.
    if (description->getName().empty()) description->setName(browseText);
    const std::string name = description->getName();
    std::vector<KwCmnPointer<QxServerBaseNode>> inserted;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    const DateTimeStruct now = DateTimeStruct::utcNow();

    // The description variable. Each new node is inserted before references
    // point at it, so that a failure leaves no reference to a free node.
    KwCmnPointer<QxServerVariable> descriptionVariable(new (std::nothrow) QxServerVariable());
    if (descriptionVariable.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    // Runs once; a break at this level leads to the common undo after the loop, with status
    // holding the reason.
    do {
        status = descriptionVariable->setNodeId(descriptionVariableId, false);
        if (QxStatusIsBad(status)) break;
        QualifiedNameStruct qualified(name.c_str(), ns);
        descriptionVariable->setBrowseName_API(&qualified);
        LocalizedTextStruct displayName(name);
        descriptionVariable->setDisplayName_API(&displayName);
        LocalizedTextStruct documentation(description->getDocumentation());
        descriptionVariable->setDescription_API(&documentation);
        const NodeIdStruct stringType = Ns0(kString);
        status = descriptionVariable->setDataType(&stringType, false);
        if (QxStatusIsBad(status)) break;
        // A value rank of -1 stands for a scalar, and access level 1 below lets clients read the
        // value but not write it.
        descriptionVariable->setValueRank_API(-1);
        DataValueStruct value;
        // The value is the name of the description, by which a client finds the matching entry in
        // the dictionary.
        status = value.m_value.setString(name.c_str());
        if (QxStatusIsBad(status)) break;
        value.m_sourceTimestamp = now;
        value.m_serverTimestamp = now;
        status = descriptionVariable->setDataValue_API(&value);
        if (QxStatusIsBad(status)) break;
        descriptionVariable->setAccessLevel_API(1);
        status = descriptionVariable->insert_API();
        if (QxStatusIsBad(status)) break;
        // Recorded only after the insert succeeded, so the undo removes just nodes that are in the
        // address space. A node that failed earlier goes away with its last local reference.
        inserted.push_back(KwCmnPointer<QxServerBaseNode>(descriptionVariable.get()));
        const NodeIdStruct descriptionType = Ns0(kDataTypeDescriptionType);
        status = descriptionVariable->setVariableType_API(&descriptionType);
        if (QxStatusIsBad(status)) break;
        const NodeIdStruct hasComponent = Ns0(kHasComponent);
        status = dictionaryVariable->addReference(descriptionVariable.get(), &hasComponent, false);
        if (QxStatusIsBad(status)) break;

        if (enumeration == nullptr) {
            KwCmnPointer<QxServerObject> encoding(new (std::nothrow) QxServerObject());
            if (encoding.isNull()) {
                status = QxStatus(OpcUa_BadOutOfMemory);
                break;
            }
            status = encoding->setNodeId(encodingId, false);
            if (QxStatusIsBad(status)) break;
            QualifiedNameStruct encodingName("Default Binary", 0);
            encoding->setBrowseName_API(&encodingName);
            LocalizedTextStruct encodingText("Default Binary");
            encoding->setDisplayName_API(&encodingText);
            status = encoding->insert_API();
            if (QxStatusIsBad(status)) break;
            inserted.push_back(KwCmnPointer<QxServerBaseNode>(encoding.get()));
            const NodeIdStruct encodingType = Ns0(kDataTypeEncodingType);
            status = encoding->addReference(&encodingType, static_cast<tagEnumReferenceTypeId>(kHasTypeDefinition),
                                            false);
            if (QxStatusIsBad(status)) break;
            const NodeIdStruct hasEncoding = Ns0(kHasEncoding);
            // Goes through the override of this class; the target is an object and not a data
            // type, so no type relation is registered.
            status = addReference(encoding.get(), &hasEncoding, false);
            if (QxStatusIsBad(status)) break;
            const NodeIdStruct hasDescription = Ns0(kHasDescription);
            status = encoding->addReference(descriptionVariable.get(), &hasDescription, false);
            if (QxStatusIsBad(status)) break;
            // An id that does not fit the kind of description is reported and otherwise passed
            // over; it does not make the call fail.
            if (!enumValuesId.isNull_API()) {
                NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                          "Ignoring the EnumValues NodeId (" << enumValuesId.toString()
                                                             << ") for the StructuredDataType \"" << browseText << "\"");
            }
        } else {
            if (!encodingId.isNull_API()) {
                NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                          "Ignoring the Encoding NodeId (" << encodingId.toString()
                                                           << ") for the EnumerationDataType \"" << browseText << "\"");
            }
            // The EnumValues variable is optional: with a null id the enumeration gets only its
            // description variable.
            if (!enumValuesId.isNull_API()) {
                const QxEnumeratedValueMap& values = enumeration->getEnumeratedValues();
                std::vector<EnumValueTypeStruct> entries(values.size());
                size_t i = 0;
                // The map is ordered by value: the array comes out in ascending value order.
                for (const auto& entry : values) {
                    // A value without a description object keeps its place and has no display
                    // name. For the values 0 "Off", 2 (null) and 5 "On", the entries are 0 "Off",
                    // 2 without a name, and 5 "On".
                    entries[i].m_value = entry.first;
                    if (!entry.second.isNull()) {
                        status = entries[i].m_displayName.set(LocalizedTextStruct(entry.second->getName()), false);
                        if (QxStatusIsBad(status)) break;
                    }
                    ++i;
                }
                // The break inside the loop above left only that loop, so the status has to be
                // tested again to reach the undo.
                if (QxStatusIsBad(status)) break;
                KwCmnPointer<QxServerVariable> enumValues(new (std::nothrow) QxServerVariable());
                if (enumValues.isNull()) {
                    status = QxStatus(OpcUa_BadOutOfMemory);
                    break;
                }
                status = enumValues->setNodeId(enumValuesId, false);
                if (QxStatusIsBad(status)) break;
                QualifiedNameStruct enumValuesName("EnumValues", 0);
                enumValues->setBrowseName_API(&enumValuesName);
                LocalizedTextStruct enumValuesText("EnumValues");
                enumValues->setDisplayName_API(&enumValuesText);
                const NodeIdStruct enumValueType = Ns0(kEnumValueType);
                status = enumValues->setDataType(&enumValueType, false);
                if (QxStatusIsBad(status)) break;
                enumValues->setValueRank_API(1);
                DataValueStruct array;
                // The array cannot be empty here, since an enumeration without values was refused
                // at the start.
                status = array.m_value.setEnumValueTypeArray(entries.data(), static_cast<int>(entries.size()), false);
                if (QxStatusIsBad(status)) break;
                array.m_sourceTimestamp = now;
                array.m_serverTimestamp = now;
                status = enumValues->setDataValue_API(&array);
                if (QxStatusIsBad(status)) break;
                enumValues->setAccessLevel_API(1);
                status = enumValues->insert_API();
                if (QxStatusIsBad(status)) break;
                inserted.push_back(KwCmnPointer<QxServerBaseNode>(enumValues.get()));
                const NodeIdStruct propertyType = Ns0(kPropertyType);
                status = enumValues->setVariableType_API(&propertyType);
                if (QxStatusIsBad(status)) break;
                const NodeIdStruct hasProperty = Ns0(kHasProperty);
                status = addReference(enumValues.get(), &hasProperty, false);
                if (QxStatusIsBad(status)) break;
            }
        }

        bool attached = false;
        {
            // The ids are set before the link, and all of it happens under both locks, so
            // getDataTypeDescription cannot hand out a description that lacks its ids. The
            // dictionary comes last and receives a description that is already complete.
            NaltoUtil::SyncLock life(s_LifeTimeSemaphore);
            NaltoUtil::SyncLock types(s_dataTypeLock);
            description->setDataTypeDescriptionId(descriptionVariableId);
            description->setDataTypeId(m_nodeId);
            description->setEncodingId(encodingId);
            m_dataTypeDescription = description;
            attached = true;
            status = dictionary->addDataTypeDescription(description);
        }
        if (!QxStatusIsBad(status)) return QxStatus(OpcUa_Good);
        // Called after the block has ended, because undoDescription takes the two locks itself. It
        // is told that the link was made, so it drops that too.
        undoDescription(description, attached, inserted);
        return status;
    } while (false);
    // Reached only by a break, and so before the link was made: attached is false and the member
    // is left alone.
    undoDescription(description, false, inserted);
    return status;
}

tagEnumStatusCode QxServerDataType::removeDataTypeDescription() {
    // This reference keeps the description alive to the end, while the dictionaries and the member
    // let go of theirs; its ids are still needed to find the nodes.
    KwCmnPointer<QxDataTypeDescription> description = getDataTypeDescription();
    if (description.isNull()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                  "m_dataTypeDescription unkown to the server");
        return QxStatus(OpcUa_BadInvalidState);
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (root.isNull()) return QxStatus(OpcUa_BadInternalError);
    const unsigned short index = NamespaceIndex(description->getNamespaceUri());
    // An unknown namespace is only a warning. Resolve then fails for both ids and the nodes are
    // left alone, but the description is still taken from the dictionaries and from this type.
    if (index == kNoNamespace) {
        NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                  "Namespace of dictionary unkown to the server");
    }
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    {
        // Has to stand before the lock: locals are destroyed in reverse order, so the lock is
        // released first and the twins go after it.
        DeferredTwinRelease deferred;  // twins unregistered here go after the lock
        NaltoUtil::SyncLock life(s_LifeTimeSemaphore);
        const unsigned int classes[] = {QxNodeClass::Object, QxNodeClass::Variable};
        const NodeIdStruct* stored[] = {&description->getEncodingId(), &description->getDataTypeDescriptionId()};
        for (int i = 0; i < 2; ++i) {
            NodeIdStruct id;
            if (!Resolve(*stored[i], index, id)) continue;
            KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&id);
            // The class must match what was created under that id: an object for the encoding at
            // index 0, a variable for the description at index 1. Any other node found under the
            // id is left in place.
            if (!node.isNull() && node->getNodeClass_API() == classes[i]) node->removeTree_internal();
        }
        NaltoUtil::SyncLock types(s_dataTypeLock);
        result = RemoveFromDictionaries(description);
        root->eraseNodesToDelete();
        // Dropped whatever the dictionaries answered; a bad status in result does not mean that
        // the type still has its description.
        m_dataTypeDescription = nullptr;
    }
    return result;
}
