// The server diagnostics handle over a loaded server application: its cell, its switches and its bounds.
#include <gtest/gtest.h>

#include "api/application.h"
#include "api/pelluxstate.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/server/diagnostics.h"
#include "api/values/nodeid.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerNodeClassApi.h"
#include "opcua_statuscodes.h"
#include "tests/api/loaded_server.h"

namespace serverdiagnostics_test {

using Velquin::ObjectPointer;
using Velquin::Server::Diagnostics;

// Turns the wrapper's status enum into a plain number, so that it compares directly with 0u and
// the OpcUa_ constants and a failed check prints the number.
unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// The base fixture loads the server application and holds it as m_app; each test then fetches the
// diagnostics handle itself, because the cell behind instance() is part of what is tested.
class ServerDiagnostics : public LoadedServer::Fixture {
protected:
    ServerDiagnostics() : LoadedServer::Fixture("urn:ostrik:test:serverdiagnostics") {}
    // Reads the level from the flag's core node and not through Diagnostics, so the tests compare
    // the setter's effect with what the address space really holds.
    static unsigned char enabledFlagAccessLevel() {
        const Velquin::NodeId id(0, 2294u);
        ObjectPointer<Velquin::Server::BaseNode> flag = Velquin::Server::AddressSpaceRoot::instance()->getNode(&id);
        unsigned char level = 0;
        // When the node is not found the level stays 0, which matches neither 1 nor 3, so a check
        // on the result fails instead of passing by accident.
        if (flag.get() != nullptr) QxSVariableGetAccessLevel(flag->getCoreHandle(), &level);
        return level;
    }
};

TEST_F(ServerDiagnostics, InstanceIsOneHandleThatIsTheSingletonsTwin) {
    ObjectPointer<Diagnostics> first = Diagnostics::instance();
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(Diagnostics::instance().get(), first.get());
    EXPECT_EQ(Diagnostics::constInstance().get(), first.get());
    ASSERT_NE(first->getCoreHandle(), nullptr) << "bound to the core singleton";
    // The lookup hands over a reference of its own, which is why the test releases the twin after
    // comparing it.
    Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(first->getCoreHandle(), false));
    EXPECT_EQ(twin, first.get());
    if (twin != nullptr) twin->release();
}

/* A new handle takes the cell and the twin link; the cell's reference to the
 * old handle goes (only the test's own is left), and the old handle's end,
 * later, leaves the new link in place. */
TEST_F(ServerDiagnostics, ANewHandleTakesTheCellAndTheTwinLink) {
    // The test's own reference keeps the old handle alive after the cell lets go of it, so its
    // later calls and its end can be observed one at a time.
    ObjectPointer<Diagnostics> old = Diagnostics::instance();
    ASSERT_NE(old.get(), nullptr);
    void* singleton = old->getCoreHandle();
    // Constructing the handle is all it takes: the constructor itself puts it into the cell and
    // links it to the core singleton.
    ObjectPointer<Diagnostics> fresh(new Diagnostics());
    EXPECT_EQ(Diagnostics::instance().get(), fresh.get());
    EXPECT_EQ(fresh->getCoreHandle(), singleton) << "one core singleton";
    // addRef answers the new count: the test's reference plus the one just added make 2. Had the
    // cell kept its reference, the count would be 3. The release on the next line restores the
    // balance.
    EXPECT_EQ(old->addRef(), 2) << "the cell released the old handle";
    old->release();
    Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(fresh->getCoreHandle(), false));
    EXPECT_EQ(twin, fresh.get());
    if (twin != nullptr) twin->release();
    // The refused call must not reach the singleton either, so the new handle is asked next and
    // still reports disabled.
    EXPECT_EQ(Code(old->setEnabled(true)), OpcUa_BadInvalidArgument) << "the old handle let go of the singleton";
    EXPECT_FALSE(fresh->isEnabled());
    // Drops the last reference, so the old handle ends here. The twin is looked up again
    // afterwards because that end could have cleared a link that now belongs to the new handle.
    old = nullptr;
    twin = static_cast<Velquin::Base*>(QxGetApiHandle(fresh->getCoreHandle(), false));
    EXPECT_EQ(twin, fresh.get()) << "the old handle's end leaves the new link";
    if (twin != nullptr) twin->release();
}

TEST_F(ServerDiagnostics, EnabledFlagWritableTogglesCurrentWriteOnly) {
    ObjectPointer<Diagnostics> diagnostics = Diagnostics::instance();
    // Starts from an explicit false, so the result does not depend on the level the flag was
    // loaded with. In an access level, bit 1 is CurrentRead and bit 2 is CurrentWrite: 1 is read
    // only, and 1 + 2 = 3 is both.
    ASSERT_EQ(Code(diagnostics->setEnabledFlagWritable(false)), 0u);
    EXPECT_EQ(enabledFlagAccessLevel(), 1u);
    ASSERT_EQ(Code(diagnostics->setEnabledFlagWritable(true)), 0u);
    EXPECT_EQ(enabledFlagAccessLevel(), 3u);
    ASSERT_EQ(Code(diagnostics->setEnabledFlagWritable(true)), 0u);
    EXPECT_EQ(enabledFlagAccessLevel(), 3u) << "setting it twice keeps the level";
    ASSERT_EQ(Code(diagnostics->setEnabledFlagWritable(false)), 0u);
    EXPECT_EQ(enabledFlagAccessLevel(), 1u);
}

TEST_F(ServerDiagnostics, EnabledFlagWritableWithoutTheVariableIsAnInternalError) {
    const Velquin::NodeId id(0, 2294u);
    ObjectPointer<Velquin::Server::BaseNode> flag = Velquin::Server::AddressSpaceRoot::instance()->getNode(&id);
    ASSERT_NE(flag.get(), nullptr);
    // With the node out of the address space the setter has nothing to change, and it must report
    // that instead of answering Good.
    ASSERT_EQ(Code(flag->remove()), 0u);
    EXPECT_EQ(Code(Diagnostics::instance()->setEnabledFlagWritable(true)), OpcUa_BadInternalError);
}

TEST_F(ServerDiagnostics, IntervalOutsideTheApplicationsBoundsIsRefusedAndTheOldKept) {
    ObjectPointer<Diagnostics> diagnostics = Diagnostics::instance();
    const unsigned int minimum = m_app->getMinDiagnosticsUpdateInterval();
    const unsigned int maximum = m_app->getMaxDiagnosticsUpdateInterval();
    // These guards keep the arithmetic below meaningful: with a minimum of 0, minimum - 1 would
    // wrap to the largest unsigned value, and with a maximum of 0xFFFFFFFF, maximum + 1 would wrap
    // to 0.
    ASSERT_GT(minimum, 0u);
    ASSERT_LT(maximum, 0xFFFFFFFFu);
    // Both bounds belong to the allowed interval. Each is set first and then overstepped by one,
    // so the value read back shows that the refusal kept the earlier one.
    ASSERT_EQ(Code(diagnostics->setUpdateInterval(minimum)), 0u);
    EXPECT_EQ(diagnostics->getUpdateInterval(), minimum);
    EXPECT_EQ(Code(diagnostics->setUpdateInterval(minimum - 1)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(diagnostics->getUpdateInterval(), minimum);
    ASSERT_EQ(Code(diagnostics->setUpdateInterval(maximum)), 0u);
    EXPECT_EQ(Code(diagnostics->setUpdateInterval(maximum + 1)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(diagnostics->getUpdateInterval(), maximum);
}

TEST_F(ServerDiagnostics, EnablingBeforeTheServerStartsIsKeptAndRepeatingItIsGood) {
    ObjectPointer<Diagnostics> diagnostics = Diagnostics::instance();
    ASSERT_FALSE(diagnostics->isEnabled());
    EXPECT_EQ(Code(diagnostics->setEnabled(true)), 0u);
    EXPECT_TRUE(diagnostics->isEnabled());
    EXPECT_EQ(Code(diagnostics->setEnabled(true)), 0u);
    EXPECT_TRUE(diagnostics->isEnabled());
    EXPECT_EQ(Code(diagnostics->setUpdateIntervalWritable(true)), 0u) << "before the variable is made";
    EXPECT_EQ(Code(diagnostics->setEnabled(false)), 0u);
    EXPECT_FALSE(diagnostics->isEnabled());
}

}  // namespace serverdiagnostics_test

// Without a loaded library there is no cell and so no handle.
TEST(ServerDiagnosticsUnloaded, InstanceIsEmpty) {
    // A plain TEST without the fixture, so nothing is loaded here. It holds only while no earlier
    // test in the same process leaves the library loaded.
    EXPECT_EQ(Velquin::PelluxState::diagnosticsCell(), nullptr);
    EXPECT_EQ(Velquin::Server::Diagnostics::instance().get(), nullptr);
}
