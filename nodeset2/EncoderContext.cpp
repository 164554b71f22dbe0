#include "nodeset2/EncoderContext.h"

#include "nalto_escapedtext.h"
#include "nodeset2/UaEncoderSupport.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Export {

ObjectPointer<EncoderContext> EncoderContext::create() { return ObjectPointer<EncoderContext>(new EncoderContext()); }

EncoderContext::~EncoderContext() {
    if (m_writer != nullptr) xmlFreeTextWriter(m_writer);
}

void EncoderContext::addNamespace(unsigned short serverIndex) {
    // 65536 server indexes at most, so the count of entries before this one fits.
    if (m_namespaces.find(serverIndex) == m_namespaces.end())
        m_namespaces.emplace(serverIndex, static_cast<unsigned short>(m_namespaces.size()));
}

unsigned short EncoderContext::translateNamespace(unsigned short serverIndex) {
    addNamespace(serverIndex);
    return m_namespaces.find(serverIndex)->second;
}

tagEnumModelDesignerStatus EncoderContext::addAlias(const Velquin::NodeId& nodeId, const std::string& name) {
    /* The alias table is written at the end, and a node whose alias is never
     * spelled out in it (a DataType left out as the default, a reference left
     * out) would not check the name: it is checked when it is met. */
    const std::string why = UaEncoderSupport::unwritableReason(name);
    if (!why.empty()) {
        noteUnwritable("the alias of " + NaltoUtil::boundedEscapedText(nodeId.toString(), 200) + ": " + why);
        return ModelDesignerStatus_BadInvalidArgument;
    }
    for (const AliasMap::value_type& entry : m_aliases) {
        if (entry.second == name)
            return entry.first.compare(nodeId) == 0 ? ModelDesignerStatus_Good : ModelDesignerStatus_BadInvalidArgument;
    }
    m_aliases.emplace(nodeId, name);
    return ModelDesignerStatus_Good;
}

}  // namespace NodeSet2Export
}  // namespace Server
}  // namespace Velquin
