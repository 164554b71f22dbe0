#include "nodeset2/EncoderContext.h"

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
