#include "core/server/qxserverdictionaryvariable.h"

#include <new>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/qxdictionary.h"

namespace {
const unsigned int kVariable = 2;
}

QxServerDictionaryVariable::QxServerDictionaryVariable()
    : QxServerBaseNode(kVariable), m_dictionary(new (std::nothrow) QxDictionary()) {}

QxServerDictionaryVariable::~QxServerDictionaryVariable() {}

tagEnumStatusCode QxServerDictionaryVariable::initialize(const NodeIdStruct& nodeId, const std::string& namespaceUri) {
    if (m_dictionary.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    // Through setNodeId: a variable the node index holds already is filed again under the new NodeId.
    tagEnumStatusCode status = setNodeId(nodeId, true);
    if (QxStatusIsBad(status)) return status;
    m_dictionary->clear();
    status = m_dictionary->setDictionaryId(nodeId);
    if (QxStatusIsBad(status)) return status;
    status = m_dictionary->setNamespaceUri(namespaceUri);
    if (QxStatusIsBad(status)) return status;
    m_dictionary->setIsServerDictionary(true);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    // Initialised again, the variable is in the index and its dictionary registered already.
    if (root->getNodeInternal(&m_nodeId).get() != this) {
        status = root->addNode(this);
        if (QxStatusIsBad(status)) return status;
    }
    status = root->addDictionary(m_dictionary);
    return static_cast<unsigned int>(status) == OpcUa_BadEntryExists ? QxStatus(OpcUa_Good) : status;
}

tagEnumStatusCode QxServerDictionaryVariable::updateValue() {
    if (m_dictionary.isNull()) return QxStatus(OpcUa_BadInvalidState);
    ByteStringStruct xml;
    tagEnumStatusCode status = m_dictionary->generateXml(&xml);
    if (QxStatusIsBad(status)) return status;
    DataValueStruct value;
    status = value.m_value.setByteString(xml.m_length, xml.m_pData);
    if (QxStatusIsBad(status)) return status;
    value.m_statusCode = QxStatus(OpcUa_Good);
    value.m_sourceTimestamp = DateTimeStruct::utcNow();
    value.m_serverTimestamp = value.m_sourceTimestamp;
    return setDataValue_API(&value);
}

tagEnumStatusCode QxServerDictionaryVariable::setDataValue_API(const DataValueStruct* value) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(m_valueSync);
    return m_dataValue.set(*value);
}

tagEnumStatusCode QxServerDictionaryVariable::getDataValue(DataValueStruct& out) const {
    NaltoUtil::SyncLock guard(m_valueSync);
    return out.set(m_dataValue);
}
