/*
 * Walks the address space with an explicit stack of frames and answers two questions about single
 * nodes. The constructor pushes the start node; each moveNext resumes the reference scan of the
 * top frame, pushes the first target not yet visited and returns, or pops frames until one has
 * such a target. The current node is therefore the one in the top frame, and an empty stack is the
 * end. The two filters are independent of the walk and keep only a pointer to the caller's set,
 * which must outlive them.
 */
#include "core/server/qxserveraddressspaceiterator.h"

#include <new>

#include "core/server/qxserverreferencetype.h"
#include "core/server/qxservervariabletype.h"
#include "core/types/argumentstruct.h"
#include "core/types/datavaluestruct.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

const NodeIdStruct& HierarchicalId() {
    // Built on the first call and shared afterwards; the language makes this initialisation
    // thread-safe.
    static const NodeIdStruct id = [] {
        NodeIdStruct number;
        number.setNumeric_API(0, QxIds::HierarchicalReferences);
        return number;
    }();
    return id;
}

}  // namespace

QxServerAddressSpaceIterator::QxServerAddressSpaceIterator(KwCmnPointer<QxServerBaseNode> start) {
    if (!start.isNull()) {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        push(start);
    }
}

QxServerAddressSpaceIterator::~QxServerAddressSpaceIterator() {
    // The stack owns its frames through raw pointers, so those left by a walk that was given up
    // early are freed here.
    while (!m_frames.empty()) {
        delete m_frames.back();
        m_frames.pop_back();
    }
    m_visited.clear();
}

bool QxServerAddressSpaceIterator::push(const KwCmnPointer<QxServerBaseNode>& node) {
    StackFrame* frame = new (std::nothrow) StackFrame();
    if (frame == nullptr) return false;
    frame->node = node;
    frame->references = node->getReferences();
    // The position points into this frame's own copy of the references, so it is set after the
    // copy is made, and frames are handled by pointer so that they are not copied.
    frame->position = frame->references.begin();
    m_frames.push_back(frame);
    // The set compares addresses. Because it also holds a reference, a visited node cannot be
    // freed and its address cannot turn up again as a different node during the walk.
    m_visited.insert(node);
    return true;
}

KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceIterator::getNode() const {
    if (m_frames.empty()) return KwCmnPointer<QxServerBaseNode>();
    return m_frames.back()->node;
}

void QxServerAddressSpaceIterator::moveNext() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // Example: Root refers to A and B, and both refer to C. The walk yields Root, A, C; the next
    // call pops C and A, goes on in Root's frame and yields B; the one after finds C visited, pops
    // B and Root and is at the end.
    while (!m_frames.empty()) {
        StackFrame* top = m_frames.back();
        while (top->position != top->references.end()) {
            const NodeReference* reference = top->position->second.get();
            // Advanced before the tests, so that a return to this frame starts with the next
            // reference and not with the one just followed.
            ++top->position;
            // Inverse entries have the other node as source; a reference removed since the copy has none.
            if (reference->m_sourceNode != top->node.get() || reference->m_targetNode.isNull()) continue;
            if (reference->m_referenceType.isNull() ||
                !reference->m_referenceType->isOfUAType(&HierarchicalId(), true))
                continue;
            const KwCmnPointer<QxServerBaseNode> target = reference->m_targetNode;
            // Keeps a node with several parents from being yielded twice and stops the walk from
            // circling in a loop of references.
            if (m_visited.count(target) != 0) continue;
            if (push(target)) return;
        }
        delete top;
        m_frames.pop_back();
    }
}

bool UsedReferenceTypeNodeFilter::filter(const KwCmnPointer<QxServerBaseNode>& node) const {
    if (m_referenceTypes == nullptr || node.isNull()) return false;
    const ReferenceMultimap& references = node->getReferences();
    for (const NodeIdStruct& type : *m_referenceTypes) {
        // The key is made for the forward direction, so a node that is only the target of such a
        // reference does not count.
        const NodeIdStruct key = QxReferenceKey(type, false);
        if (references.find(key) != references.end()) return true;
    }
    return false;
}

bool UsedDataTypeNodeFilter::filter(const KwCmnPointer<QxServerBaseNode>& node) const {
    if (m_dataTypes == nullptr || node.isNull()) return false;
    const unsigned int nodeClass = node->getNodeClass_API();
    if (nodeClass == QxNodeClass::VariableType) {
        const QxServerVariableType* type = dynamic_cast<const QxServerVariableType*>(node.get());
        return type != nullptr && m_dataTypes->count(*type->getDataTypeId()) != 0;
    }
    if (nodeClass != QxNodeClass::Variable) return false;
    DataValueStruct value;
    // Attribute 13 is the Value and 14, read below, the DataType. An argument list has the
    // DataType Argument itself, so a type such as Int32 used by one of its arguments shows only in
    // the value. A value that cannot be read, or that holds something else, leaves the decision to
    // the DataType.
    if (!QxStatusIsBad(node->getAttribute_API(static_cast<tagEnumAttributeId>(13), &value)) &&
        value.m_value.getDataType() == ValueStruct::DataTypeArgument) {
        const ValueStruct& v = value.m_value;
        if (v.getArrayType() == ValueStruct::ArrayTypeScalar) {
            const ArgumentStruct* argument = static_cast<const ArgumentStruct*>(v.getScalarRecord());
            if (argument != nullptr && m_dataTypes->count(argument->m_dataType) != 0) return true;
        } else if (v.getArrayType() == ValueStruct::ArrayTypeArray) {
            const ArgumentStruct* arguments = static_cast<const ArgumentStruct*>(v.getElements());
            for (int i = 0; arguments != nullptr && i < v.getArrayLength(); ++i)
                if (m_dataTypes->count(arguments[i].m_dataType) != 0) return true;
        }
    }
    DataValueStruct dataType;
    if (QxStatusIsBad(node->getAttribute_API(static_cast<tagEnumAttributeId>(14), &dataType))) return false;
    const ValueStruct& v = dataType.m_value;
    // The record is cast to a NodeId below, so any other shape or an empty record must be turned
    // away first.
    if (v.getArrayType() != ValueStruct::ArrayTypeScalar || v.getDataType() != ValueStruct::DataTypeNodeId ||
        v.getScalarRecord() == nullptr)
        return false;
    return m_dataTypes->count(*static_cast<const NodeIdStruct*>(v.getScalarRecord())) != 0;
}
