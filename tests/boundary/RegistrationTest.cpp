// Start-up: the two registrations with their numbers and strings, and the
// banner that follows them.
#include "PluginFixture.h"
#include "host/app/Loader.h"
#include "host/services/MemoryLedger.h"

namespace {

// The actions go out one by one in the order load, resource message, start. The message has to
// come before the start, because without it the start leaves the node type unregistered and still
// answers 1, as the next test shows.
TEST_F(EntryFixture, StartRegistersTheNodeTypeAndTheControlThenPrintsTheBanner)
{
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(message(HX_MSG_LOAD_RESOURCES), 1);
    ASSERT_EQ(start(), 1);

    const host::VideoPostType* type = host::registry().videoPost(1029086);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->name, "Norvane Glare");
    EXPECT_EQ(type->info, 1);
    EXPECT_EQ(type->descriptionName, "VPglare");
    EXPECT_EQ(type->diskLevel, 0);
    EXPECT_EQ(type->priority, 100);
    ASSERT_NE(type->description, nullptr);
    EXPECT_NE(type->description->find(1520), nullptr);
    const HxVideoPostHooks& hooks = type->hooks;
    // The hook table carries its own byte size, which has to match the struct the host was built
    // with.
    EXPECT_EQ(hooks.size, static_cast<int32_t>(sizeof(HxVideoPostHooks)));
    for (const void* hook :
         {(const void*)hooks.allocate, (const void*)hooks.destroy, (const void*)hooks.init, (const void*)hooks.message,
          (const void*)hooks.getDParameter, (const void*)hooks.getDEnabling, (const void*)hooks.setDParameter,
          (const void*)hooks.allocateBuffers, (const void*)hooks.getRenderInfo, (const void*)hooks.execute,
          (const void*)hooks.renderEngineCheck})
        EXPECT_NE(hook, nullptr);

    // The control is reachable by its number and by its resource symbol, and both look-ups must
    // lead to the same object.
    HxCustomGuiPlugin* gui = host::registry().customGui(101011142);
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(gui->resourceSymbol, "VP_GLARE_PREVIEW");
    EXPECT_EQ(gui->info, 0);
    EXPECT_EQ(host::registry().customGuiBySymbol("VP_GLARE_PREVIEW"), gui);
    EXPECT_EQ(gui->hooks.getId(gui->object), 101011142);
    EXPECT_STREQ(gui->hooks.getResourceSym(gui->object), "VP_GLARE_PREVIEW");
    EXPECT_EQ(gui->hooks.getProperties(gui->object), nullptr);
    const int32_t* dataTypes = nullptr;
    // The hook returns the number of entries and hands the array out through the pointer. The
    // assertion on 2 comes first, so that the reads of dataTypes[0] and dataTypes[1] stay within
    // the array.
    ASSERT_EQ(gui->hooks.getResourceDataType(gui->object, &dataTypes), 2);
    ASSERT_NE(dataTypes, nullptr);
    EXPECT_EQ(dataTypes[0], 15);
    EXPECT_EQ(dataTypes[1], 11);

    const host::CustomGuiLibrary* library = host::registry().library(1029094);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->version, 1000);
    EXPECT_EQ(library->size, static_cast<int32_t>(sizeof(HxCustomGuiMembers)));
    EXPECT_NE(library->members.width, nullptr);
    EXPECT_NE(library->members.height, nullptr);
    EXPECT_NE(library->members.redraw, nullptr);
    EXPECT_NE(library->members.setData, nullptr);

    // SetUp cleared the console, so equality with the four banner lines also shows that load and
    // start printed nothing else.
    EXPECT_EQ(host::console().lines(), banner);
}

TEST_F(EntryFixture, WithoutResourcesOnlyTheControlIsRegisteredAndTheBannerStillPrinted)
{
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(host::registry().videoPost(1029086), nullptr);
    EXPECT_NE(host::registry().customGui(101011142), nullptr);
    EXPECT_EQ(host::console().lines(), banner);
}

// The node type is registered before the control, so it is still in the registry after the failed
// start. Only the control and the banner are missing, and TearDown clears the rest.
TEST_F(EntryFixture, AFailedControlRegistrationPrintsNoBannerAndKeepsNothing)
{
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(message(HX_MSG_LOAD_RESOURCES), 1);
    // Each allocation tagged PreviewGUI is refused, whatever its line or size.
    host::ledger().failWhen([](const std::string& tag, int32_t, std::size_t) { return tag == "PreviewGUI"; });
    const int32_t answer = start();
    // The refusal is lifted before the checks, so that TearDown and later tests run with a working
    // ledger.
    host::ledger().clearFailure();
    EXPECT_EQ(answer, 0);
    EXPECT_NE(host::registry().videoPost(1029086), nullptr);
    EXPECT_EQ(host::registry().customGui(101011142), nullptr);
    EXPECT_TRUE(host::console().lines().empty());
}

TEST_F(EntryFixture, ATakenLibraryIdFailsTheStartBeforeTheControlIsMade)
{
    // The table is static so that it still exists when TearDown clears the registry, which happens
    // after the test body has returned.
    static const HxCustomGuiMembers other{static_cast<int32_t>(sizeof(HxCustomGuiMembers)), nullptr, nullptr, nullptr,
                                          nullptr};
    ASSERT_TRUE(host::registry().installLibrary(1029094, &other, 1, other.size));
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(message(HX_MSG_LOAD_RESOURCES), 1);
    // totalBlocks counts blocks ever served. A control that was made and freed again during the
    // failed start would therefore show here, while a count of live blocks would miss it.
    const int64_t madeBefore = host::ledger().stats("PreviewGUI").totalBlocks;
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(host::ledger().stats("PreviewGUI").totalBlocks, madeBefore);
    EXPECT_EQ(host::registry().customGui(101011142), nullptr);
    EXPECT_TRUE(host::console().lines().empty());
}

TEST_F(EntryFixture, AFailedNodeRegistrationStopsTheStartBeforeTheControl)
{
    PluginCopy copy;
    fs::remove(copy.res() / "description" / "VPglare.json");
    // Only the path given to the load action points at the copy. The running library is still the
    // one SetUp opened, so the copy's folder can go at the end of the body, before TearDown.
    file.path = copy.library();
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(message(HX_MSG_LOAD_RESOURCES), 1);
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(host::registry().videoPost(1029086), nullptr);
    // The library id is free as well, so the start ended before that step and not merely before
    // the control.
    EXPECT_EQ(host::registry().library(1029094), nullptr);
    EXPECT_EQ(host::registry().customGui(101011142), nullptr);
    EXPECT_TRUE(host::console().lines().empty());
}

TEST(Loader, AnEmptyDisplayNameLeavesOnlyTheControlRegistered)
{
    // These tests do not use EntryFixture, so they silence the console themselves.
    host::console().setEcho(false);
    PluginCopy copy;
    copy.writeStrings(R"json({ "strings": { "10000": "" } })json");
    // The host is declared after the copy and so is destroyed first, which means the folder is
    // removed only after the plug-in has been let go.
    host::PluginHost plugin(copy.library());
    EXPECT_EQ(plugin.startAnswer(), 1);
    EXPECT_EQ(host::registry().videoPost(1029086), nullptr);
    EXPECT_NE(host::registry().customGui(101011142), nullptr);
    EXPECT_EQ(plugin.startupConsole(), banner);
}

TEST(Loader, TheNodeTypeTakesItsDisplayNameFromTheStrings)
{
    host::console().setEcho(false);
    PluginCopy copy;
    // writeStrings replaces the whole strings.json of the copy, so 10000 is the only string left
    // in it.
    copy.writeStrings(R"json({ "strings": { "10000": "Glare (test build)" } })json");
    host::PluginHost plugin(copy.library());
    const host::VideoPostType* type = host::registry().videoPost(1029086);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->name, "Glare (test build)");
}

} // namespace
