/*
 * Answers for attributes 11 and 12 of a View node from two atomic members and passes other
 * attribute numbers on to QxServerBaseNode. A write through setAttribute checks the value's array
 * type and data type, stores it and then calls dataChanged. The two _API setters store the member
 * alone, without that call.
 */
#include "core/server/qxserverview.h"

#include "core/types/datavaluestruct.h"
#include "opcua_statuscodes.h"

namespace {
const unsigned int cContainsNoLoops = 11, cEventNotifierServerView = 12;
}

QxServerView::QxServerView() : QxServerBaseNode(cNodeClass), m_eventNotifier(0), m_containsNoLoops(false) {}

QxServerView::QxServerView(void* twin) : QxServerBaseNode(twin), m_eventNotifier(0), m_containsNoLoops(false) {
    // The base constructor for a twin is given no node class, so it is set here.
    m_nodeClass = cNodeClass;
}

QxServerView::~QxServerView() {}

tagEnumStatusCode QxServerView::getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) {
    const unsigned int id = static_cast<unsigned int>(attributeId);
    // A null out goes to the base as well, even for 11 and 12, so the base picks the status for
    // it.
    if ((id != cContainsNoLoops && id != cEventNotifierServerView) || out == nullptr)
        return QxServerBaseNode::getAttribute_API(attributeId, out);
    out->clear();
    if (id == cContainsNoLoops)
        out->m_value.setBoolean(m_containsNoLoops);
    else
        out->m_value.setUInt8(m_eventNotifier);
    return QxStatus(OpcUa_Good);
}

bool QxServerView::hasAttribute_API(tagEnumAttributeId attributeId) {
    const unsigned int id = static_cast<unsigned int>(attributeId);
    return id == cContainsNoLoops || id == cEventNotifierServerView || QxServerBaseNode::hasAttribute_API(attributeId);
}

tagEnumStatusCode QxServerView::setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value, bool flag) {
    const unsigned int id = static_cast<unsigned int>(attributeId);
    if (id != cContainsNoLoops && id != cEventNotifierServerView) return QxServerBaseNode::setAttribute(attributeId, value, flag);
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const ValueStruct& v = value->m_value;
    // Nothing is converted: an Int32 written to attribute 12 is refused with BadTypeMismatch, and
    // the member keeps its value.
    const unsigned short wanted = id == cContainsNoLoops ? ValueStruct::DataTypeBoolean : ValueStruct::DataTypeByte;
    if (v.getArrayType() != ValueStruct::ArrayTypeScalar || v.getDataType() != wanted)
        return QxStatus(OpcUa_BadTypeMismatch);
    if (id == cContainsNoLoops)
        m_containsNoLoops = v.getBoolean();
    else
        m_eventNotifier = static_cast<unsigned char>(v.getContentWord() & 0xFF);
    // Called after the store, so whoever reads the attribute in response finds the new value.
    dataChanged(attributeId, *value);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerView::setEventNotifier_API(unsigned char eventNotifier) {
    m_eventNotifier = eventNotifier;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerView::setContainsNoLoops_API(bool containsNoLoops) {
    m_containsNoLoops = containsNoLoops;
    return QxStatus(OpcUa_Good);
}
