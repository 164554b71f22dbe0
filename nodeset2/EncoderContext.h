/* The state every writer of the NodeSet2 export shares: the libxml2 text
 * writer of the document being written, the translation of the server's
 * namespace indexes into the file's, and the alias map. Not guarded: one
 * thread at a time writes through a context. Hidden from applications. */
#ifndef NODESET2_ENCODERCONTEXT_H_
#define NODESET2_ENCODERCONTEXT_H_

#include <libxml/xmlwriter.h>

#include <map>
#include <string>

#include "ModelCompiler/MCErrorReport.h"
#include "api/values/nodeid.h"
#include "api/velquinbase.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Export {

class EncoderContext : public Velquin::Base {
public:
    // Server namespace index to file namespace index.
    typedef std::map<unsigned short, unsigned short> NamespaceTranslation;
    // Ordered as NodeId::operator< orders (namespace, identifier type, identifier).
    typedef std::map<Velquin::NodeId, std::string> AliasMap;

    static ObjectPointer<EncoderContext> create();
    // Frees a writer that is still set; never ends its document.
    ~EncoderContext() override;

    xmlTextWriterPtr getWriter() const { return m_writer; }
    // Neither ends nor frees the writer it replaces.
    void setWriter(xmlTextWriterPtr writer) { m_writer = writer; }

    const NamespaceTranslation& getNamespaceTranslationHandle() const { return m_namespaces; }
    const AliasMap& getAliasMapHandle() const { return m_aliases; }

    /* A server namespace without an entry gets the next file index (the
     * number of entries so far); an existing entry stays. */
    void addNamespace(unsigned short serverIndex);
    // The file index of a server namespace, added first when it has none.
    unsigned short translateNamespace(unsigned short serverIndex);

    /* An alias name belongs to one NodeId: a name already held by another
     * NodeId is refused (BadInvalidArgument), the same pair again is Good;
     * a NodeId that already has a name keeps its first one. A name XML 1.0
     * cannot carry is refused (BadInvalidArgument) and noted as unwritable. */
    tagEnumModelDesignerStatus addAlias(const Velquin::NodeId& nodeId, const std::string& name);

    /* A text XML 1.0 cannot carry was refused (why: the text and its first
     * such character, for a message). The last reason stays until
     * clearUnwritable; that any was refused stays for the document: a file
     * without the node, or with the text changed, is not what was exported. */
    void noteUnwritable(const std::string& why) {
        m_unwritable = why;
        m_anyUnwritable = true;
    }
    const std::string& getUnwritable() const { return m_unwritable; }
    void clearUnwritable() { m_unwritable.clear(); }
    bool anyUnwritable() const { return m_anyUnwritable; }
    /* A display text (DisplayName, Description, InverseName) was written
     * with U+FFFD for what XML 1.0 cannot carry; the element names since the
     * last take, handed out once. */
    void noteReplaced(const std::string& element) {
        if (m_replaced.find(element) == std::string::npos) m_replaced += (m_replaced.empty() ? "" : ", ") + element;
    }
    std::string takeReplaced() {
        std::string taken;
        taken.swap(m_replaced);
        return taken;
    }

private:
    EncoderContext() : m_writer(nullptr) {}

    std::string m_unwritable;
    bool m_anyUnwritable = false;
    std::string m_replaced;

    xmlTextWriterPtr m_writer;
    NamespaceTranslation m_namespaces;
    AliasMap m_aliases;
};

}  // namespace NodeSet2Export
}  // namespace Server
}  // namespace Velquin

#endif
