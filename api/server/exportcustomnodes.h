/* The application's part of a NodeSet2 export: AddressSpaceRoot::exportNodes
 * hands one of these to handleExportCustomNodes. The application may write
 * nodes of its own with the exportCustom* operations (before every node the
 * export collected; a collected node with the same NodeId is then left
 * out) and ends its part with complete, at once or later on any thread;
 * the caller of exportNodes waits until then (the model designer's Export
 * method waits only while its call is not cancelled, then abandons the
 * export). One thread at a time uses a transaction. Results are
 * tagEnumModelDesignerStatus values: 39 for a NodeId written already, 40
 * for a node outside the exported namespaces, 5 after complete or once the
 * export was abandoned. */
#ifndef VELQUIN_SERVER_EXPORTCUSTOMNODES_H_
#define VELQUIN_SERVER_EXPORTCUSTOMNODES_H_

#include <string>
#include <vector>

#include "../common.h"
#include <ostrikua/types.h>
#include "../value.h"
#include "../values/bytestring.h"
#include "../values/localizedtext.h"
#include "../values/nodeid.h"
#include "../values/qualifiedname.h"
#include "../values/referencedescription.h"
#include "../velquinbase.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Export {

class UaNodeSet2Exporter;

class OSTRIK_EXPORT ExportCustomNodesTransaction : public Base {
public:
    typedef std::vector<ReferenceDescription> References;
    typedef std::vector<ByteString> Extensions;

    // Holds a reference to the exporter until destroyed.
    explicit ExportCustomNodesTransaction(UaNodeSet2Exporter* exporter);
    /* A transaction dropped without complete ends the export with
     * BadInvalidState (5): nobody could complete it any more, and the
     * caller of exportNodes would wait for ever. */
    ~ExportCustomNodesTransaction() override;
    ExportCustomNodesTransaction(const ExportCustomNodesTransaction&) = delete;
    ExportCustomNodesTransaction& operator=(const ExportCustomNodesTransaction&) = delete;

    std::vector<std::string> getNamespacesToExport() const;
    /* Ends the application's part: Good writes the collected nodes and the
     * target file and answers that result; a bad status ends the export
     * with it and leaves the target file alone. A second call, or one after
     * the export was abandoned, answers BadInvalidState (5) and writes
     * nothing. */
    tagEnumModelDesignerStatus complete(tagEnumModelDesignerStatus status);

    tagEnumModelDesignerStatus exportCustomObject(const NodeId& nodeId, const NodeId& parentNodeId,
                                                  const QualifiedName& browseName, const LocalizedText& displayName,
                                                  const LocalizedText& description, unsigned int writeMask,
                                                  unsigned char eventNotifier, const References& references,
                                                  const Extensions& extensions);
    tagEnumModelDesignerStatus exportCustomUaMethod(const NodeId& nodeId, const NodeId& parentNodeId,
                                                    const QualifiedName& browseName,
                                                    const LocalizedText& displayName,
                                                    const LocalizedText& description, unsigned int writeMask,
                                                    bool executable, const References& references,
                                                    const Extensions& extensions);
    tagEnumModelDesignerStatus exportCustomUaView(const NodeId& nodeId, const NodeId& parentNodeId,
                                                  const QualifiedName& browseName, const LocalizedText& displayName,
                                                  const LocalizedText& description, unsigned int writeMask,
                                                  unsigned char eventNotifier, bool containsNoLoops,
                                                  const References& references, const Extensions& extensions);
    tagEnumModelDesignerStatus exportCustomVariable(const NodeId& nodeId, const NodeId& parentNodeId,
                                                    const QualifiedName& browseName,
                                                    const LocalizedText& displayName,
                                                    const LocalizedText& description, unsigned int writeMask,
                                                    const NodeId& dataType, int valueRank,
                                                    const std::vector<unsigned int>& arrayDimensions,
                                                    const IValue* value, unsigned char accessLevel,
                                                    double minimumSamplingInterval, bool historizing,
                                                    const References& references, const Extensions& extensions);
    tagEnumModelDesignerStatus exportCustomObjectType(const NodeId& nodeId, const QualifiedName& browseName,
                                                      const LocalizedText& displayName,
                                                      const LocalizedText& description, unsigned int writeMask,
                                                      bool isAbstract, const References& references,
                                                      const Extensions& extensions);
    tagEnumModelDesignerStatus exportCustomDataType(const NodeId& nodeId, const QualifiedName& browseName,
                                                    const LocalizedText& displayName,
                                                    const LocalizedText& description, unsigned int writeMask,
                                                    bool isAbstract, const References& references,
                                                    const Extensions& extensions);
    tagEnumModelDesignerStatus exportCustomReferenceType(const NodeId& nodeId, const QualifiedName& browseName,
                                                         const LocalizedText& displayName,
                                                         const LocalizedText& description, unsigned int writeMask,
                                                         bool isAbstract, bool symmetric,
                                                         const LocalizedText& inverseName,
                                                         const References& references,
                                                         const Extensions& extensions);
    tagEnumModelDesignerStatus exportCustomVariableType(const NodeId& nodeId, const QualifiedName& browseName,
                                                        const LocalizedText& displayName,
                                                        const LocalizedText& description, unsigned int writeMask,
                                                        const NodeId& dataType, int valueRank,
                                                        const std::vector<unsigned int>& arrayDimensions,
                                                        const IValue* value, bool isAbstract,
                                                        const References& references, const Extensions& extensions);

private:
    UaNodeSet2Exporter* m_exporter;  // one reference held
    bool m_completed;
};

}  // namespace NodeSet2Export
}  // namespace Server
}  // namespace Velquin

#endif
