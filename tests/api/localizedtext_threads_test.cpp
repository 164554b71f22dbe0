// Translations of LocalizedText objects changed from several threads on shared text ids.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "api/values/localizedtext.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"

namespace localizedtext_threads_test {

using namespace Velquin;

// The statics up as QxInit makes them: the struct lock and the localized text manager with its own lock.
class LocalizedTextThreads : public StackTest::Fixture {
protected:
    void SetUp() override {
        QxServerAddressSpaceRoot::m_instance = nullptr;
        ASSERT_EQ(code(::Statics::init()), OpcUa_Good);
    }
    void TearDown() override {
        QxServerAddressSpaceRoot::destroy();
        QxServerAddressSpaceRoot::m_instance = nullptr;
        ::Statics::uninit();
    }
};

/* One thread keeps moving a text that a core record holds (seen through a
 * view) between translation sets while others copy it, read it, change their
 * copies and drop them: every copy is whole, no thread sees another's
 * change, and every set made on the way is released at the end. The view's
 * reads of the record's text id must take the struct lock the writer holds;
 * run under ThreadSanitizer. */
TEST_F(LocalizedTextThreads, SharedIdsChangedFromSeveralThreads) {
    LocalizedText held("base", "en");
    InnerLocalizedText shared;
    shared.initInner(static_cast<LocalizedTextStruct*>(held.getInternHandle()));
    const size_t idsBefore = QxLocalizedTextManager::instance()->getTextIdCount();
    std::atomic<int> faults{0};
    std::atomic<bool> readersDone{false};
    std::thread writer([&] {
        for (int i = 0; !readersDone.load() || i < 50; ++i) {
            if (code(shared.defineTranslation("moving", "fr")) != OpcUa_Good) ++faults;
            if (code(shared.removeTranslation("fr")) != OpcUa_Good) ++faults;
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            const std::string locale = "de-" + std::to_string(t);
            for (int i = 0; i < 100; ++i) {
                LocalizedText mine;
                if (code(mine.set(&shared)) != OpcUa_Good) ++faults;
                if (shared.getText() != "base") ++faults;
                std::vector<std::string> texts, locales;
                if (code(mine.getAllTranslations(texts, locales)) != OpcUa_Good || texts.empty()) ++faults;
                if (code(mine.defineTranslation(std::to_string(i % 3), locale)) != OpcUa_Good) ++faults;
                LocalizedText copy(mine);
                if (copy != mine) ++faults;
                copy.setText("only");
                if (code(copy.getAllTranslations(texts, locales)) != OpcUa_Good || texts.size() != 1) ++faults;
                if (code(mine.removeTranslation(locale)) != OpcUa_Good) ++faults;
                if (code(mine.clear()) != OpcUa_Good) ++faults;
            }
        });
    }
    for (std::thread& r : readers) r.join();
    readersDone = true;
    writer.join();
    EXPECT_EQ(faults.load(), 0);
    std::vector<std::string> texts, locales;
    EXPECT_EQ(code(held.getAllTranslations(texts, locales)), OpcUa_Good);
    EXPECT_EQ(texts, std::vector<std::string>{"base"});
    EXPECT_EQ(locales, std::vector<std::string>{"en"});
    EXPECT_EQ(QxLocalizedTextManager::instance()->getTextIdCount(), idsBefore);
}

}  // namespace localizedtext_threads_test
