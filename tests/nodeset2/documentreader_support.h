/* Test helpers of the NodeSet2 document reader: the path of a file of
 * tests/nodeset2/data, and one whole pass over a file with what each record
 * showed while it was current. */
#ifndef TESTS_NODESET2_DOCUMENTREADER_SUPPORT_H_
#define TESTS_NODESET2_DOCUMENTREADER_SUPPORT_H_

#include <functional>
#include <string>
#include <vector>

#include "nodeset2/XmlParser.h"

namespace DocumentReaderSupport {

inline std::string DataFile(const std::string& name) { return OSTRIK_TEST_SOURCE_DIR "/nodeset2/data/" + name; }

struct Pass {
    tagEnumModelDesignerStatus status = ModelDesignerStatus_Good;
    std::vector<unsigned int> kinds;
    std::vector<int> lines;
    std::vector<std::string> nodeIds;  // of node records
    std::vector<size_t> referenceCounts;
    DateTimeStruct lastModified;
    // After the pass's last call, parseNext answered BadInvalidState.
    bool closedAfter = false;
};

/* beginParse, then parseNext until done or a failure (at most 100000
 * records); onRecord sees each record while it is current. */
inline Pass readPass(const std::string& file, unsigned int flags,
                     ModelDesigner::NodeSet2Import::XmlParserContext* context,
                     const std::function<void(const ModelDesigner::NodeSet2Import::XmlParserContext&)>& onRecord =
                         nullptr) {
    using namespace ModelDesigner::NodeSet2Import;
    Pass pass;
    XmlParser parser;
    pass.status = parser.setFile(file);
    if (pass.status != ModelDesignerStatus_Good) return pass;
    bool done = false;
    pass.status = parser.beginParse(context, flags, &done);
    for (int i = 0; pass.status == ModelDesignerStatus_Good && !done && i < 100000; ++i) {
        pass.kinds.push_back(context->elementKind);
        pass.lines.push_back(context->line);
        if ((context->elementKind & XmlElementKindNodes) != 0) {
            pass.nodeIds.push_back(context->nodeId.toString());
            pass.referenceCounts.push_back(context->references.size());
        }
        if (context->elementKind == XmlElementKindLastModified) pass.lastModified = context->lastModified;
        if (onRecord) onRecord(*context);
        pass.status = parser.parseNext(context, &done);
    }
    pass.closedAfter = parser.parseNext(context, &done) == ModelDesignerStatus_BadInvalidState;
    return pass;
}

// The first record of the requested kinds in a file, current while this lives.
class RecordOf {
public:
    RecordOf(const std::string& file, unsigned int kinds) {
        bool done = true;
        status = parser.setFile(file);
        if (status == ModelDesignerStatus_Good) status = parser.beginParse(&context, kinds, &done);
        if (status == ModelDesignerStatus_Good && done) status = ModelDesignerStatus_BadNoMatch;
    }
    RecordOf(const RecordOf&) = delete;
    RecordOf& operator=(const RecordOf&) = delete;

    ModelDesigner::NodeSet2Import::XmlParser parser;
    ModelDesigner::NodeSet2Import::XmlParserContext context;
    tagEnumModelDesignerStatus status = ModelDesignerStatus_Good;
};

}  // namespace DocumentReaderSupport

#endif
