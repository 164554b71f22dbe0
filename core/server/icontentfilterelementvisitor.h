/* What the content filter walker does at each element it reaches is the
 * business of its visitors. elementStatus is the status of the element being
 * visited; operandStatuses maps an operand's position to its status and holds
 * only the operands that have a problem. */
#ifndef ICONTENTFILTERELEMENTVISITOR_H_
#define ICONTENTFILTERELEMENTVISITOR_H_

#include <map>

#include "qx_types.h"

class ContentFilterStruct;

class IContentFilterElementVisitor {
public:
    virtual ~IContentFilterElementVisitor() {}
    // Before the element's operand elements are walked.
    virtual tagEnumStatusCode beginVisit(const ContentFilterStruct& filter, tagEnumStatusCode& elementStatus,
                                         std::map<unsigned int, tagEnumStatusCode>& operandStatuses) = 0;
    // After them, when nothing is wrong with the element yet.
    virtual tagEnumStatusCode visit(unsigned int index, const ContentFilterStruct& filter,
                                    tagEnumStatusCode& elementStatus,
                                    std::map<unsigned int, tagEnumStatusCode>& operandStatuses) = 0;
};

#endif
