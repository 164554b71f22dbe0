#include <gtest/gtest.h>

#include "core/application/ApiObject.h"

namespace {

class Probe : public ApiObject {
public:
    explicit Probe(bool& deleted) : m_deleted(deleted) {}
    ~Probe() override { m_deleted = true; }
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_Trace; }

private:
    bool& m_deleted;
};

}  // namespace

TEST(ApiObject, CoreReferencesCountAndTheLastReleaseDeletes) {
    bool deleted = false;
    ApiObject* object = new Probe(deleted);
    EXPECT_EQ(object->getRefCount(), 0);
    EXPECT_EQ(object->addCoreRef(), 1);
    EXPECT_EQ(object->addCoreRef(), 2);
    EXPECT_EQ(object->releaseCoreRef(), 1);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(object->releaseCoreRef(), 0);
    EXPECT_TRUE(deleted);
}

TEST(ApiObject, KeepsTheTwinAndHasNoClassOfItsOwn) {
    bool deleted = false;
    KwCmnPointer<Probe> object(new Probe(deleted));
    EXPECT_EQ(object->getApiObject(), nullptr);
    int twin = 0;
    object->setApiObject(&twin);
    EXPECT_EQ(object->getApiObject(), &twin);
    EXPECT_EQ(object->getApiObjectType(), 7u);
    for (unsigned int code : {0u, 7u, 11u, 131u}) EXPECT_FALSE(object->isOfType(static_cast<tagEnumApiClassType>(code)));
}
