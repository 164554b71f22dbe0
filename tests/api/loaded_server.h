/* A test fixture: the library loaded and an application initialised as a
 * server, so that the address space root holds the standard model. */
#ifndef TESTS_API_LOADED_SERVER_H_
#define TESTS_API_LOADED_SERVER_H_

#include <gtest/gtest.h>

#include <string>

#include "api/application.h"
#include "api/values/applicationdescription.h"
#include "tests/api/pellux_fixture.h"

namespace LoadedServer {

class Fixture : public PelluxFixture::Loaded {
protected:
    // creator (kept by the caller) makes the application's twins; null: the library's own.
    explicit Fixture(const std::string& uri, Velquin::Creator* creator = nullptr) : m_uri(uri), m_creator(creator) {}
    void SetUp() override {
        load(m_creator);
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri(m_uri);
        ASSERT_EQ(static_cast<unsigned int>(m_app->initialize()), 0u);
    }
    void TearDown() override {
        if (m_app.get() != nullptr) m_app->uninitialize();
        m_app = nullptr;
        unload();
    }
    Velquin::ObjectPointer<Velquin::Application> m_app;

private:
    std::string m_uri;
    Velquin::Creator* m_creator;
};

}  // namespace LoadedServer

#endif
