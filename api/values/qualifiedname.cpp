#include "api/values/qualifiedname.h"

namespace Velquin {

// Through the table, so that overrides of the two setters serve this one too.
void QualifiedName::setNameAndIndex(const std::string& name, unsigned short namespaceIndex) {
    setNamespaceIndex(namespaceIndex);
    setName(name);
}

void InnerQualifiedName::setNameAndIndex(const std::string& name, unsigned short namespaceIndex) {
    setNamespaceIndex(namespaceIndex);
    setName(name);
}

}  // namespace Velquin
