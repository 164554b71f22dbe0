#include "nodeset2/XmlParser.h"

namespace ModelDesigner {
namespace NodeSet2Import {

XmlParserContext::XmlParserContext()
    : line(-1),
      elementKind(0),
      models(nullptr),
      modelCount(0),
      extensions(nullptr),
      extensionCount(0),
      writeMask(0),
      userWriteMask(0),
      eventNotifier(0),
      containsNoLoops(false),
      isAbstract(false),
      valueRank(0),
      arrayDimensions(nullptr),
      arrayDimensionCount(0),
      accessLevel(0),
      userAccessLevel(0),
      minimumSamplingInterval(0.0),
      historizing(false),
      symmetric(false),
      executable(false),
      userExecutable(false) {}

XmlParserContext::~XmlParserContext() {}

void XmlParserContext_Init(XmlParserContext*) {}
void XmlParserContext_Clear(XmlParserContext*) {}

tagEnumModelDesignerStatus verifyXmlStartElementNode(xmlTextReaderPtr, const char*, bool*) {
    return ModelDesignerStatus_BadNotImplemented;
}

XmlParser::XmlParser()
    : lastLibXmlErrorStatus(ModelDesignerStatus_Good),
      reader(nullptr),
      parseState(10),
      passFlags(0),
      nodeSetIsEmpty(false),
      elementLine(-1) {}

XmlParser::~XmlParser() {}

tagEnumModelDesignerStatus XmlParser::setFile(const std::string& name) {
    fileName = name;
    fileNameUtf8 = name;
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus XmlParser::beginParse(XmlParserContext*, unsigned int, bool*) {
    return ModelDesignerStatus_BadNotImplemented;
}
tagEnumModelDesignerStatus XmlParser::parseNext(XmlParserContext*, bool*) {
    return ModelDesignerStatus_BadNotImplemented;
}
void XmlParser::clearReader() {}
void XmlParser::clearAliasMap() {}
tagEnumModelDesignerStatus XmlParser::xmlParserErrorToModelDesignerStatus(int) {
    return ModelDesignerStatus_BadInternalError;
}
tagEnumTraceLevel XmlParser::xmlErrorLevelToTraceLevel(int) { return static_cast<tagEnumTraceLevel>(8); }
int XmlParser::fullLine(unsigned int storedLine, int) { return static_cast<int>(storedLine); }

}  // namespace NodeSet2Import
}  // namespace ModelDesigner
