/* The NodeSet2 export driver: collects the nodes of the chosen namespaces,
 * writes them (after the application's own nodes) into "<target>.temp",
 * then copies that document into the target file with the final namespace
 * and alias tables, which are complete only after the last node. Takes no
 * lock: one thread at a time drives an export (the caller of exportNodes,
 * then the thread that completes the application's transaction). Results
 * are tagEnumModelDesignerStatus values. Hidden from applications. */
#ifndef NODESET2_UANODESET2EXPORTER_H_
#define NODESET2_UANODESET2EXPORTER_H_

#include <libxml/xmlerror.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "api/server/basenode.h"
#include "nodeset2/UANodeSet2Encoder.h"
#include "utils/nalto_sync.h"

namespace Velquin {
namespace Server {
class AddressSpaceRoot;
namespace NodeSet2Export {

class UaNodeSet2Exporter : public Velquin::Base {
public:
    typedef ObjectPointer<EncoderContext> Context;
    typedef UANodeSet2Encoder::References References;
    typedef UANodeSet2Encoder::Extensions Extensions;
    typedef UANodeSet2Encoder::Dimensions Dimensions;
    typedef tagEnumModelDesignerStatus Status;

    static ObjectPointer<UaNodeSet2Exporter> create();
    /* One whole export for root: begins it, hands root's
     * handleExportCustomNodes the application's transaction and waits for
     * its end (waitForEnd with giveUp). */
    static Status run(AddressSpaceRoot& root, const std::vector<std::string>& namespaceUris, const std::string& fileName,
                      const Extensions& extensions, const std::function<bool()>& giveUp);
    // Closes a document still open and deletes the temporary file.
    ~UaNodeSet2Exporter() override;

    void setNamespaces(const std::vector<std::string>& uris) { m_namespaces = uris; }
    void setGlobalExtensions(const Extensions& extensions) { m_extensions = extensions; }
    // The temporary file is the same name followed by ".temp".
    void setOutputFile(const std::string& name);
    const std::vector<std::string>& getNamespaces() const { return m_namespaces; }
    const Extensions& getGlobalExtensions() const { return m_extensions; }
    const std::string& getOutputFile() const { return m_outputFile; }
    const std::string& getTempOutputFile() const { return m_tempOutputFile; }
    Context getContext() const { return m_context; }

    // A new context, the collected nodes, and the temporary document's header.
    Status beginExport();
    // Every collected node not written yet, then the copy into the target file.
    Status exportNodes();

    // ---- one node of the application; 40 outside the exported namespaces, 39 when written already
    Status exportObject(const NodeId& nodeId, const QualifiedName& browseName, unsigned int writeMask,
                        const NodeId& parent, const LocalizedText& displayName, const LocalizedText& description,
                        const References& references, const Extensions& extensions, unsigned char eventNotifier);
    Status exportVariable(const NodeId& nodeId, const QualifiedName& browseName, unsigned int writeMask,
                          const NodeId& parent, const LocalizedText& displayName, const LocalizedText& description,
                          const References& references, const Extensions& extensions, unsigned char accessLevel,
                          int valueRank, const NodeId& dataType, const Dimensions& arrayDimensions,
                          double minimumSamplingInterval, bool historizing, const IValue* value);
    Status exportMethod(const NodeId& nodeId, const QualifiedName& browseName, unsigned int writeMask,
                        const NodeId& parent, const LocalizedText& displayName, const LocalizedText& description,
                        const References& references, const Extensions& extensions, bool executable);
    Status exportObjectType(const NodeId& nodeId, const QualifiedName& browseName, unsigned int writeMask,
                            const LocalizedText& displayName, const LocalizedText& description,
                            const References& references, const Extensions& extensions, bool isAbstract);
    Status exportVariableType(const NodeId& nodeId, const QualifiedName& browseName, unsigned int writeMask,
                              const LocalizedText& displayName, const LocalizedText& description,
                              const References& references, const Extensions& extensions, bool isAbstract,
                              int valueRank, const NodeId& dataType, const Dimensions& arrayDimensions,
                              const IValue* value);
    Status exportReferenceType(const NodeId& nodeId, const QualifiedName& browseName, unsigned int writeMask,
                               const LocalizedText& displayName, const LocalizedText& description,
                               const References& references, const Extensions& extensions, bool isAbstract,
                               bool symmetric, const LocalizedText& inverseName);
    Status exportDataType(const NodeId& nodeId, const QualifiedName& browseName, unsigned int writeMask,
                          const LocalizedText& displayName, const LocalizedText& description,
                          const References& references, const Extensions& extensions, bool isAbstract);
    Status exportView(const NodeId& nodeId, const QualifiedName& browseName, unsigned int writeMask,
                      const NodeId& parent, const LocalizedText& displayName, const LocalizedText& description,
                      const References& references, const Extensions& extensions, bool containsNoLoops,
                      unsigned char eventNotifier);

    // ---- the end of an export
    void setCustomExportResult(Status status) { m_customResult.store(status); }
    void endExport() { m_end.signal(); }
    // Waits without a time limit; the stored result.
    Status waitForEnd();
    /* Waits for the end; giveUp (may be empty) is asked every
     * cGiveUpSliceMs while the application has not completed its part.
     * When it answers true the export is abandoned: the temporary file is
     * deleted, a later completion writes nothing, and the answer is
     * BadInternalError. Once the application completed its part, the
     * export's own writing is waited for to its end. */
    Status waitForEnd(const std::function<bool()>& giveUp);
    static const unsigned int cGiveUpSliceMs = 50;
    // The completing thread claims the end; false once the waiting caller gave up.
    bool claimEnd();
    bool isAbandoned() const;

    // ---- the document (the context holds one writer at a time)
    Status setupWriter(const std::string& fileName);
    Status tearDownWriter();
    Status writeUaNodeSetStartElement();
    Status writeNamespaceTable();
    Status writeAliasTable(bool force);
    // Copies the temporary document into the target file; the temporary file is deleted in any case.
    Status writeTargetFile();
    // Drops libxml2's messages while a document is open.
    static void customErrorFunction(void* context, const char* format, ...);

    /* The deepest element nesting the copy into the target file follows;
     * deeper content fails the copy (BadInternalError). The export's own
     * documents nest far less: values inside values are bounded too. */
    static const int cMaxCopyDepth = 256;

private:
    UaNodeSet2Exporter();

    Status collectNodes();
    Status checkNamespaces(const NodeId& nodeId) const;
    // Before a node of the application is written: its namespace, the bookkeeping, its data type's alias.
    Status prepare(const NodeId& nodeId, const References& references, const NodeId* dataType);
    // The NodeId into the exported set (39 when there), then the reference types' aliases.
    Status bookkeeping(const NodeId& nodeId, const References& references, Context context);
    Status collectNamespacesAndAliases_Common(const References& references, Context context);
    Status collectNamespacesAndAliases_DataType(const NodeId& dataType, Context context);
    Status exportNode(const ObjectPointer<BaseNode>& node);

    std::set<NodeId> m_exported;
    Context m_context;
    std::vector<ObjectPointer<BaseNode>> m_nodes;
    std::string m_outputFile;
    std::string m_tempOutputFile;
    std::vector<std::string> m_namespaces;
    Extensions m_extensions;
    std::atomic<Status> m_customResult;
    NaltoUtil::Event m_end;
    // Guards m_claimed, m_abandoned and, once an export may be abandoned, m_tempOutputFile's clearing.
    mutable std::mutex m_endLock;
    bool m_claimed = false;
    bool m_abandoned = false;
    // libxml2's generic error handler before setupWriter installed ours.
    xmlGenericErrorFunc m_previousErrorFunc;
    void* m_previousErrorContext;
    bool m_handlerInstalled;
};

}  // namespace NodeSet2Export
}  // namespace Server
}  // namespace Velquin

#endif
