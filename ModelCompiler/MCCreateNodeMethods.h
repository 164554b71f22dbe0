/* The model designer's methods that create and change nodes, and the
 * checks they share. */
#ifndef MODELCOMPILER_MCCREATENODEMETHODS_H_
#define MODELCOMPILER_MCCREATENODEMETHODS_H_

#include <string>

#include "ModelCompiler/ModelCompilerRoot.h"
#include "api/values/bytestring.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

// 0 when the index is below the size of the server's namespace table, else 16.
unsigned int isNamespaceIndexValid(unsigned short namespaceIndex);

/* Whether an extension entry is a well-formed XML fragment (the inner XML
 * of one element): parsed without network access, entity expansion or a
 * document type. */
bool isWellFormedXmlFragment(const ByteString& fragment);

// Reads the extensions of one node; writes no LastAction line.
class GetExtensionsMethod : public ModelDesignerMethod {
public:
    explicit GetExtensionsMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    unsigned int missingArgumentsStatus() const override;
    bool writesLastAction() const override { return false; }
    // An unknown node: 18, before the application is asked.
    void check(Call& call) override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

// Replaces the extensions of one node; an entry that is not well-formed XML refuses the call.
class SetExtensionsMethod : public ModelDesignerMethod {
public:
    explicit SetExtensionsMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    unsigned int missingArgumentsStatus() const override;
    bool acceptsArgument(size_t index, const Value& value) const override;
    // An unknown node: 18, before the application is asked.
    void check(Call& call) override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin

#endif
