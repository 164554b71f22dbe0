/*
 * Keeps a dictionary's list of data type descriptions in step with its import directives and, for
 * a server dictionary, with the value of its dictionary variable. Adding or removing a description
 * changes the list first, then the imports, then rewrites the variable, all under s_dataTypeLock.
 * These operations call one another while they hold that lock, so it must let the same thread
 * enter again. The namespace URI has to be set before descriptions are added, because they take it
 * on entry and look-ups compare against it. A field's type is also resolved here, by searching the
 * dictionaries of the address space root.
 */
#include "qxdictionary.h"

#include <set>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdatatype.h"
#include "core/server/qxserverdictionaryvariable.h"
#include "qx_statics.h"
#include "qxfielddescription.h"
#include "qxstringtable.h"
#include "qxstructureddatatypedescription.h"

namespace {
tagEnumStatusCode GoodDictionary() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusDictionary(OpcUa_StatusCode code) { return QxStatus(code); }

// Guards the static_casts to QxStructuredDataTypeDescription below, which are valid for no other
// kind of description.
bool IsStructure(const QxDataTypeDescription& d) {
    return static_cast<unsigned int>(d.getDescriptionType()) == QxDataTypeDescription::DescriptionTypeStructure;
}

// The root, made when missing (instance() reads and makes it under the type dependency map's lock).
KwCmnPointer<QxServerAddressSpaceRoot> RootDictionary() { return QxServerAddressSpaceRoot::instance(); }
}  // namespace

const char* const QxDictionary::c_namespaceUa = "http://opcfoundation.org/UA/";
const char* const QxDictionary::c_namespaceOpc = "http://opcfoundation.org/BinarySchema/";
const char* const QxDictionary::c_namespaceXsi = "http://www.w3.org/2001/XMLSchema-instance";

QxDictionary::QxDictionary() : m_serverDictionary(false) { init(); }

QxDictionary::QxDictionary(void* twin) : ApiObject(twin), m_serverDictionary(false) { init(); }

QxDictionary::~QxDictionary() { clear(); }

// Emptying the members also makes the set-once setters usable again, as they take an empty or null
// member to mean "not set yet".
void QxDictionary::init() {
    m_namespaceUri.clear();
    m_dictionaryId.clear();
    // Released outside the list: a description's last reference may go here.
    QxDataTypeDescriptionList descriptions;
    descriptions.swap(m_descriptions);
    m_documentation.clear();
    m_documentationAttributes.clear();
    m_customAttributes.clear();
    m_importDirectives.clear();
    m_serverDictionary = false;
}

void QxDictionary::clear() { init(); }

tagEnumStatusCode QxDictionary::setDictionaryId(const NodeIdStruct& id) {
    if (id.isNull_API()) return StatusDictionary(OpcUa_BadInvalidArgument);
    if (!m_dictionaryId.isNull_API()) return StatusDictionary(OpcUa_BadInvalidState);
    // A failed copy is cleared so that the id still counts as unset and a later call can try
    // again.
    const tagEnumStatusCode status = m_dictionaryId.set(id);
    if (QxStatusIsBad(status)) {
        m_dictionaryId.clear();
        return status;
    }
    // The index given by the caller is dropped, because a dictionary is tied to its namespace by
    // URI. updateServerVariable puts the current index of that URI back in when it needs a real
    // node id.
    m_dictionaryId.m_namespaceIndex = QxDataTypeDescription::NoNamespaceIndex;
    return GoodDictionary();
}

tagEnumStatusCode QxDictionary::setNamespaceUri(const std::string& uri) {
    if (uri.empty()) return StatusDictionary(OpcUa_BadInvalidArgument);
    if (!m_namespaceUri.empty()) return StatusDictionary(OpcUa_BadInvalidState);
    m_namespaceUri = uri;
    return GoodDictionary();
}

tagEnumStatusCode QxDictionary::setDocumentation(const std::string& text) {
    if (!m_documentation.empty()) return StatusDictionary(OpcUa_BadInvalidState);
    m_documentation = text;
    return GoodDictionary();
}

tagEnumStatusCode QxDictionary::setDocumentationAttributes(const QxAttributeList& list) {
    if (!m_documentationAttributes.empty()) return StatusDictionary(OpcUa_BadInvalidState);
    if (list.empty()) return StatusDictionary(OpcUa_BadInvalidArgument);
    m_documentationAttributes = list;
    return GoodDictionary();
}

tagEnumStatusCode QxDictionary::setCustomAttributes(const QxAttributeList& list) {
    if (!m_customAttributes.empty()) return StatusDictionary(OpcUa_BadInvalidState);
    if (list.empty()) return StatusDictionary(OpcUa_BadInvalidArgument);
    m_customAttributes = list;
    return GoodDictionary();
}

const QxImportDirectiveList& QxDictionary::getImportDirectives() const {
    { NaltoUtil::SyncLock pass(s_dataTypeLock); }
    return m_importDirectives;
}

// ---- finding -----------------------------------------------------------------

tagEnumStatusCode QxDictionary::find(const NodeIdStruct& id, bool byEncodingId,
                                     KwCmnPointer<const QxStringTable> table,
                                     KwCmnPointer<QxDataTypeDescription>& out) const {
    if (table.isNull()) return StatusDictionary(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_dataTypeLock);
    // A namespace index has a meaning only within the caller's table, so it is turned into a URI
    // first. If index 3 names "urn:a" there and this dictionary is "urn:b", the answer is
    // BadNotFound without a look at the descriptions.
    std::string uri;
    // getEntry_API is not const only because it takes the table's own lock.
    const tagEnumStatusCode status = const_cast<QxStringTable*>(table.get())->getEntry_API(id.m_namespaceIndex, uri);
    if (QxStatusIsBad(status)) {
        out = nullptr;
        return status;
    }
    if (uri != m_namespaceUri) {
        out = nullptr;
        return StatusDictionary(OpcUa_BadNotFound);
    }
    for (const KwCmnPointer<QxDataTypeDescription>& d : m_descriptions) {
        if ((byEncodingId ? d->compareEncodingId(id) : d->compareDataTypeId(id)) == 0) {
            out = d;
            return GoodDictionary();
        }
    }
    out = nullptr;
    return StatusDictionary(OpcUa_BadNotFound);
}

tagEnumStatusCode QxDictionary::getDataTypeDescription(const NodeIdStruct& dataTypeId,
                                                       KwCmnPointer<const QxStringTable> namespaceTable,
                                                       KwCmnPointer<QxDataTypeDescription>& out) const {
    return find(dataTypeId, false, namespaceTable, out);
}

tagEnumStatusCode QxDictionary::getDataTypeDescriptionByEncodingId(const NodeIdStruct& encodingId,
                                                                   KwCmnPointer<const QxStringTable> namespaceTable,
                                                                   KwCmnPointer<QxDataTypeDescription>& out) const {
    return find(encodingId, true, namespaceTable, out);
}

// Compares name and URI, not the object: another description with the same name and namespace
// counts as listed too.
bool QxDictionary::hasDataTypeDescription(KwCmnPointer<QxDataTypeDescription> d) const {
    if (d.isNull()) return false;
    NaltoUtil::SyncLock guard(s_dataTypeLock);
    if (d->getNamespaceUri() != m_namespaceUri) return false;
    const std::string name = d->getName();
    for (const KwCmnPointer<QxDataTypeDescription>& listed : m_descriptions)
        if (listed->getName() == name) return true;
    return false;
}

// ---- adding and removing -------------------------------------------------------

tagEnumStatusCode QxDictionary::addDataTypeDescription(KwCmnPointer<QxDataTypeDescription> d) {
    if (d.isNull() || d->getName().empty()) return StatusDictionary(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_dataTypeLock);
    const std::string name = d->getName();
    // Names are the key for removal and for hasDataTypeDescription, so a second description of the
    // same name is refused before anything changes.
    for (const KwCmnPointer<QxDataTypeDescription>& listed : m_descriptions)
        if (listed->getName() == name) return StatusDictionary(OpcUa_BadEntryExists);
    m_descriptions.push_back(d);
    // A non-empty URI is what makes the description pass as registered in
    // QxDataTypeDescription::validateDescription.
    d->setNamespaceUri(m_namespaceUri);
    if (IsStructure(*d)) {
        const QxStructuredDataTypeDescription& structure = static_cast<const QxStructuredDataTypeDescription&>(*d);
        // The statuses are ignored because addImportDirective sorts the cases itself: it refuses
        // an empty URI and skips this dictionary's own. In "urn:a", fields of types from "urn:a"
        // and "urn:b" lead to one import, "urn:b".
        for (const KwCmnPointer<QxFieldDescription>& field : structure.getFields())
            addImportDirective(field->getNamespaceUriOfType(), std::string());
    }
    // A bad status from the update does not undo the add; the description stays listed.
    return m_serverDictionary ? updateServerVariable() : GoodDictionary();
}

// Leaves the import directives and the server variable as they were, so a direct caller has to
// bring them up to date.
tagEnumStatusCode QxDictionary::removeDataTypeDescriptionNoUpdate(KwCmnPointer<QxDataTypeDescription> d) {
    if (d.isNull() || d->getName().empty()) return StatusDictionary(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxDataTypeDescription> removed;  // its last reference may go after the lock
    // Must stay below removed: locals are destroyed in reverse order, so this guard goes before
    // that reference does.
    NaltoUtil::SyncLock guard(s_dataTypeLock);
    const std::string name = d->getName();
    for (auto it = m_descriptions.begin(); it != m_descriptions.end(); ++it) {
        if ((*it)->getName() != name) continue;
        removed = *it;
        m_descriptions.erase(it);
        // The erase has made the iterator invalid, so the loop must not go on.
        return GoodDictionary();
    }
    return StatusDictionary(OpcUa_BadNoEntryExists);
}

tagEnumStatusCode QxDictionary::removeDataTypeDescription(KwCmnPointer<QxDataTypeDescription> d) {
    // Held over all three steps, so that generateXml on another thread does not see a list whose
    // imports still belong to the removed description.
    NaltoUtil::SyncLock guard(s_dataTypeLock);
    const tagEnumStatusCode status = removeDataTypeDescriptionNoUpdate(d);
    if (QxStatusIsBad(status)) return status;
    removeUnusedImportDirectives();
    return m_serverDictionary ? updateServerVariable() : GoodDictionary();
}

// Finds the dictionary variable by rebuilding its node id: m_dictionaryId with its placeholder
// index replaced by the one the root's table gives for the URI. The returned status is that of the
// table look-up; a failing updateValue is only logged.
tagEnumStatusCode QxDictionary::updateServerVariable() const {
    KwCmnPointer<QxServerAddressSpaceRoot> root = RootDictionary();
    if (root.isNull()) return StatusDictionary(OpcUa_BadOutOfMemory);
    KwCmnPointer<QxStringTable> table = root->getNamespaceTable();
    // Stays negative when the table does not know the URI, and the id then keeps NoNamespaceIndex.
    // An index of 4 gives an id in namespace 4.
    int index = -1;
    const tagEnumStatusCode status =
        table.isNull() ? StatusDictionary(OpcUa_BadNotFound) : table->getIndex_API(m_namespaceUri.c_str(), index);
    NodeIdStruct variableId;
    if (QxStatusIsBad(variableId.set(m_dictionaryId))) return status;
    variableId.m_namespaceIndex =
        static_cast<unsigned short>(index < 0 ? QxDataTypeDescription::NoNamespaceIndex : index);
    KwCmnPointer<QxServerBaseNode> node = RootDictionary()->getVariable(variableId);
    // A null result covers both a missing node and a node of another class.
    QxServerDictionaryVariable* variable = dynamic_cast<QxServerDictionaryVariable*>(node.get());
    if (variable == nullptr) return status;
    if (QxStatusIsBad(variable->updateValue()))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxDictionary",
                      "Unable to update the value of dictionary variable " << variableId.toString());
    return status;
}

// ---- import directives -----------------------------------------------------------

tagEnumStatusCode QxDictionary::addImportDirective(const std::string& namespaceUri, const std::string& location) {
    if (namespaceUri.empty()) return StatusDictionary(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_dataTypeLock);
    // Types of the own namespace need no import. With a location given, the directive is listed
    // all the same.
    if (namespaceUri == m_namespaceUri && location.empty()) return GoodDictionary();
    // Directives of one namespace stand side by side. From [(A, ""), (B, "b")], adding (A, "")
    // changes nothing, adding (A, "a1") fills in the empty location, and then adding (A, "a2")
    // gives [(A, "a1"), (A, "a2"), (B, "b")].
    auto found = m_importDirectives.begin();
    while (found != m_importDirectives.end() && found->first != namespaceUri) ++found;
    if (found == m_importDirectives.end()) {
        m_importDirectives.emplace_back(namespaceUri, location);
    } else if (location.empty() || found->second == location) {
        // Listed already: nothing to add.
    } else if (found->second.empty()) {
        found->second = location;
    } else {
        auto after = found;
        while (after != m_importDirectives.end() && after->first == namespaceUri) ++after;
        m_importDirectives.insert(after, std::make_pair(namespaceUri, location));
    }
    return GoodDictionary();
}

// Rebuilds the list from the old one, keeping what some structure's field still uses. A directive
// added by hand, with or without a location, is dropped as well if no field uses its namespace.
void QxDictionary::removeUnusedImportDirectives() {
    NaltoUtil::SyncLock guard(s_dataTypeLock);
    QxImportDirectiveList directives;
    directives.swap(m_importDirectives);
    std::set<std::string> used;
    for (const KwCmnPointer<QxDataTypeDescription>& d : m_descriptions) {
        if (!IsStructure(*d)) continue;
        for (const KwCmnPointer<QxFieldDescription>& field :
             static_cast<const QxStructuredDataTypeDescription&>(*d).getFields())
            used.insert(field->getNamespaceUriOfType());
    }
    for (const auto& directive : directives)
        if (used.count(directive.first) != 0) addImportDirective(directive.first, directive.second);
}

// ---- a field's type from a DataType NodeId --------------------------------------

tagEnumStatusCode QxFieldDescription::setType_API(const NodeIdStruct& dataTypeId) {
    const bool numericZero = dataTypeId.m_namespaceIndex == 0 &&
                             dataTypeId.getIdentifierType() == NodeIdStruct::IdentifierNumeric;
    if (numericZero && dataTypeId.getNumeric() == 24) return setType(static_cast<tagEnumDataTypeId>(24));
    // A non-zero answer settles the field as a built-in type, so dictionaries are searched just
    // for ids that map to none.
    const unsigned int builtIn = QxServerDataType::getEncodeableType(&dataTypeId);
    if (builtIn != 0) return setType(static_cast<tagEnumDataTypeId>(builtIn));

    KwCmnPointer<QxServerAddressSpaceRoot> root = RootDictionary();
    if (root.isNull()) return StatusDictionary(OpcUa_BadDataEncodingInvalid);
    KwCmnPointer<const QxStringTable> table(root->getNamespaceTable().get());
    KwCmnPointer<QxStructuredDataTypeDescription> found;
    {
        // Keeps the dictionaries' lists from changing during the search. The block ends before
        // setType is called, and found holds its own reference to the description beyond that
        // point.
        NaltoUtil::SyncLock guard(s_dataTypeLock);
        KwCmnPointer<QxServerAddressSpaceRoot> again = RootDictionary();
        std::vector<KwCmnPointer<QxDictionary>> dictionaries;
        if (!again.isNull()) dictionaries = again->getDictionaries();
        for (const KwCmnPointer<QxDictionary>& dictionary : dictionaries) {
            KwCmnPointer<QxDataTypeDescription> d;
            if (QxStatusIsBad(dictionary->getDataTypeDescription(dataTypeId, table, d)) || d.isNull()) continue;
            // A match that is not a structure is passed over and the search goes on with the next
            // dictionary.
            if (!IsStructure(*d)) continue;
            found = static_cast<QxStructuredDataTypeDescription*>(d.get());
            break;
        }
    }
    // A missing root and an id that no dictionary knows give the caller the same code.
    if (found.isNull()) return StatusDictionary(OpcUa_BadDataEncodingInvalid);
    return setType(found, true);
}
