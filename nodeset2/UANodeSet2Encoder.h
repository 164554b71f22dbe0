/* The node element writer of the NodeSet2 export: the attributes, localized
 * names, references, extensions and value of one node element. Stateless
 * static operations on the encoder context; each answers Good,
 * BadInvalidArgument (null context), BadInternalError (translations not
 * available), BadWriterError (a writer call failed) or the result of a
 * called writer. The first failure ends an operation; what was written
 * before it stays. Attributes holding the schema's default are left out.
 * Hidden from applications. */
#ifndef NODESET2_UANODESET2ENCODER_H_
#define NODESET2_UANODESET2ENCODER_H_

#include <string>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "api/value.h"
#include "api/values/bytestring.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "api/values/referencedescription.h"
#include "nodeset2/EncoderContext.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Export {

class UANodeSet2Encoder {
public:
    typedef ObjectPointer<EncoderContext> Context;
    typedef std::vector<Velquin::ReferenceDescription> References;
    typedef std::vector<Velquin::ByteString> Extensions;
    typedef std::vector<unsigned int> Dimensions;

    // ---- attribute writers
    static tagEnumModelDesignerStatus encodeUaNodeAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                             unsigned int writeMask, Context context);
    static tagEnumModelDesignerStatus encodeUaInstanceAttributes(const NodeId& nodeId,
                                                                 const QualifiedName& browseName,
                                                                 unsigned int writeMask, const NodeId& parent,
                                                                 Context context);
    static tagEnumModelDesignerStatus encodeUaObjectAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                               unsigned int writeMask, const NodeId& parent,
                                                               unsigned char eventNotifier, Context context);
    static tagEnumModelDesignerStatus encodeUaMethodAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                               unsigned int writeMask, const NodeId& parent,
                                                               bool executable, Context context);
    static tagEnumModelDesignerStatus encodeUaViewAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                             unsigned int writeMask, const NodeId& parent,
                                                             bool containsNoLoops, unsigned char eventNotifier,
                                                             Context context);
    static tagEnumModelDesignerStatus encodeUaVariableAttributes(
        const NodeId& nodeId, const QualifiedName& browseName, unsigned int writeMask, const NodeId& parent,
        unsigned char accessLevel, int valueRank, const NodeId& dataType, const Dimensions& arrayDimensions,
        double minimumSamplingInterval, bool historizing, Context context);
    static tagEnumModelDesignerStatus encodeUaTypeAttributes(const NodeId& nodeId, const QualifiedName& browseName,
                                                             unsigned int writeMask, bool isAbstract,
                                                             Context context);
    static tagEnumModelDesignerStatus encodeUaReferenceTypeAttributes(const NodeId& nodeId,
                                                                      const QualifiedName& browseName,
                                                                      unsigned int writeMask, bool isAbstract,
                                                                      bool symmetric, Context context);
    static tagEnumModelDesignerStatus encodeUaVariableTypeAttributes(const NodeId& nodeId,
                                                                     const QualifiedName& browseName,
                                                                     unsigned int writeMask, bool isAbstract,
                                                                     int valueRank, const NodeId& dataType,
                                                                     const Dimensions& arrayDimensions,
                                                                     Context context);

    // ---- element writers: "DisplayName", "Description", "References", "Extensions", then the class's own
    static tagEnumModelDesignerStatus encodeUaNodeElements(const LocalizedText& displayName,
                                                           const LocalizedText& description,
                                                           const References& references,
                                                           const Extensions& extensions, Context context);
    static tagEnumModelDesignerStatus encodeUaDataTypeElements(const LocalizedText& displayName,
                                                               const LocalizedText& description,
                                                               const References& references,
                                                               const Extensions& extensions, Context context);
    static tagEnumModelDesignerStatus encodeUaViewElements(const LocalizedText& displayName,
                                                           const LocalizedText& description,
                                                           const References& references,
                                                           const Extensions& extensions, Context context);
    static tagEnumModelDesignerStatus encodeUaReferenceTypeElements(const LocalizedText& displayName,
                                                                    const LocalizedText& description,
                                                                    const References& references,
                                                                    const Extensions& extensions,
                                                                    const LocalizedText& inverseName,
                                                                    Context context);
    static tagEnumModelDesignerStatus encodeUaVariableElements(const LocalizedText& displayName,
                                                               const LocalizedText& description,
                                                               const References& references,
                                                               const Extensions& extensions, const IValue* value,
                                                               Context context);
    static tagEnumModelDesignerStatus encodeUaVariableTypeElements(const LocalizedText& displayName,
                                                                   const LocalizedText& description,
                                                                   const References& references,
                                                                   const Extensions& extensions,
                                                                   const IValue* value, Context context);

    // ---- pieces
    // One element per translation, the empty locale first; empty translations are left out.
    static tagEnumModelDesignerStatus encodeLocalizedTextSequence(const std::string& elementName,
                                                                  const LocalizedText& text, Context context);
    /* "References" with every forward reference and every inverse one but
     * FromState, ToState, HasTypeDefinition and HasModellingRule; nothing
     * when none is left. A target named by namespace URI gets the file
     * index of that namespace; a target on another server (or in a
     * namespace the server does not know) cannot be written as a local
     * NodeId and is left out with one Warning trace record. */
    static tagEnumModelDesignerStatus encodeListOfReferences(const References& references, Context context);
    // "Extensions" with each fragment copied unchanged; nothing for none.
    static tagEnumModelDesignerStatus encodeListOfExtensions(const Extensions& extensions, Context context);
    // The dimensions as "3,4"; nothing for none.
    static tagEnumModelDesignerStatus encodeArrayDimensions(const std::string& attributeName,
                                                            const Dimensions& dimensions, Context context);
    // "Value" with the value's own element; nothing for a null value or the Null data type.
    static tagEnumModelDesignerStatus encodeValue(const IValue* value, Context context);

    // One whole node element per class: "UAObject", "UAVariable", ...
    static tagEnumModelDesignerStatus startNodeElement(const char* name, Context context);
    static tagEnumModelDesignerStatus endNodeElement(Context context);
};

}  // namespace NodeSet2Export
}  // namespace Server
}  // namespace Velquin

#endif
