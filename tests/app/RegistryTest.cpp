/*
 * Checks what a host::Registry accepts, refuses and lets go of: descriptions, video-post types,
 * custom GUIs and libraries. Each test works on the fixture's own registry rather than the shared
 * one, with resources that hold a single description. Refused registrations are mixed with
 * accepted ones, so the tests also show that a refusal leaves nothing behind. The order of the
 * calls within a test matters, because many refusals depend on what was registered before.
 */
#include "host/services/DataTypes.h"
#include "host/services/Registration.h"
#include "host/services/ServiceTable.h"

#include <cstddef>
#include <gtest/gtest.h>

namespace {

// Counts GUI destroy calls. It stands outside the fixture because a lambda used as a hook cannot
// capture, and SetUp() sets it back to 0.
int destroyed = 0;

HxVideoPostHooks nodeHooks()
{
    HxVideoPostHooks h{};
    h.size = static_cast<int32_t>(sizeof(HxVideoPostHooks));
    // Returning null does no harm, as no node is created here; registration only needs the hook to
    // be present.
    h.allocate = []() -> void* { return nullptr; };
    h.destroy = [](void*) {};
    return h;
}

HxCustomGuiHooks guiHooks()
{
    HxCustomGuiHooks h{};
    h.size = static_cast<int32_t>(sizeof(HxCustomGuiHooks));
    h.destroy = [](void*) { ++destroyed; };
    // The object is just an int32_t holding the id, so a test picks the id by the variable whose
    // address it registers.
    h.getId = [](void* self) -> int32_t { return *static_cast<int32_t*>(self); };
    return h;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto res = std::make_unique<HxResource>();
        res->descriptions["VPa"].name = "VPa";
        resources = host::adoptResources(std::move(res));
        destroyed = 0;
    }
    void TearDown() override
    {
        // Clears before the resources go, since the descriptions were registered from them.
        registry.clear();
        host::serviceTable()->resourceRelease(&resources);
    }

    host::Registry registry;
    HxResource* resources = nullptr;
};

TEST_F(RegistryTest, DescriptionsComeFromLiveResourcesByName)
{
    EXPECT_TRUE(registry.registerDescription(1, "VPa", resources));
    // The id and the name together make the key: the same pair is refused, while the same name
    // under id 2 is accepted.
    EXPECT_FALSE(registry.registerDescription(1, "VPa", resources));
    EXPECT_TRUE(registry.registerDescription(2, "VPa", resources));
    EXPECT_FALSE(registry.registerDescription(3, "VPb", resources));
    EXPECT_FALSE(registry.registerDescription(3, "VPa", nullptr));
    // Built on the stack and not passed to adoptResources(), so it is not among the live
    // resources, however valid the pointer.
    HxResource stranger;
    EXPECT_FALSE(registry.registerDescription(3, "VPa", &stranger));
    ASSERT_NE(registry.description(1, "VPa"), nullptr);
    EXPECT_EQ(registry.description(1, "VPa")->name, "VPa");
    EXPECT_EQ(registry.description(3, "VPa"), nullptr);
}

TEST_F(RegistryTest, VideoPostTypesNeedHooksAndTheirDescription)
{
    const HxVideoPostHooks hooks = nodeHooks();
    HxVideoPostHooks noAllocator = hooks;
    noAllocator.allocate = nullptr;
    HxVideoPostHooks tooSmall = hooks;
    // Two bytes do not even cover the size field, so no hook lies within the table.
    tooSmall.size = 2;
    // These three name no description, so the hooks alone can be the reason for the refusal.
    EXPECT_FALSE(registry.registerVideoPost(1, "A", 1, nullptr, "", 0, 100));
    EXPECT_FALSE(registry.registerVideoPost(1, "A", 1, &noAllocator, "", 0, 100));
    EXPECT_FALSE(registry.registerVideoPost(1, "A", 1, &tooSmall, "", 0, 100));
    // Refused only because VPa is not yet registered for type 1; the same call succeeds once it
    // is.
    EXPECT_FALSE(registry.registerVideoPost(1, "A", 1, &hooks, "VPa", 0, 100));

    ASSERT_TRUE(registry.registerDescription(1, "VPa", resources));
    EXPECT_TRUE(registry.registerVideoPost(1, "A", 1, &hooks, "VPa", 0, 100));
    EXPECT_FALSE(registry.registerVideoPost(1, "B", 1, &hooks, "", 0, 100));
    // An empty description name is allowed and leaves the type's description null.
    EXPECT_TRUE(registry.registerVideoPost(2, "B", 3, &hooks, "", 1, 50));

    const host::VideoPostType* a = registry.videoPost(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->description, registry.description(1, "VPa"));
    EXPECT_EQ(registry.videoPost(2)->description, nullptr);
    EXPECT_EQ(registry.videoPost(2)->info, 3);
    EXPECT_EQ(registry.videoPosts().size(), 2u);
}

TEST_F(RegistryTest, CustomGuisAreKnownByIdAndSymbolAndDestroyedAtClear)
{
    const HxCustomGuiHooks hooks = guiHooks();
    int32_t first = 11;
    int32_t same = 11;
    int32_t second = 12;
    EXPECT_FALSE(registry.registerCustomGui("G", 0, &hooks, nullptr));
    HxCustomGuiHooks noId = hooks;
    noId.getId = nullptr;
    EXPECT_FALSE(registry.registerCustomGui("G", 0, &noId, &first));
    EXPECT_TRUE(registry.registerCustomGui("G", 0, &hooks, &first));
    // Here the symbol is free but id 11 is taken; the next call has a free id and a taken symbol.
    // The last one then succeeds, so the refused calls reserved neither "H" nor 12.
    EXPECT_FALSE(registry.registerCustomGui("H", 0, &hooks, &same));
    EXPECT_FALSE(registry.registerCustomGui("G", 0, &hooks, &second));
    EXPECT_TRUE(registry.registerCustomGui("H", 0, &hooks, &second));

    HxCustomGuiPlugin* g = registry.customGui(11);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->object, &first);
    EXPECT_EQ(registry.customGuiBySymbol("H"), registry.customGui(12));
    EXPECT_EQ(registry.customGuiBySymbol("X"), nullptr);
    registry.clear();
    // Four objects were offered with good hooks or an address, but just the two accepted are
    // destroyed.
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(registry.customGui(11), nullptr);
}

TEST_F(RegistryTest, LibrariesKeepTheMembersAsFarAsTheRecordReaches)
{
    HxCustomGuiMembers members{};
    members.size = static_cast<int32_t>(sizeof(members));
    members.width = [](void*) -> int32_t { return 400; };
    members.height = [](void*) -> int32_t { return 300; };
    EXPECT_FALSE(registry.installLibrary(7, nullptr, 1000, members.size));
    // The stated size ends where height begins, so width is kept and height reads as null,
    // although the record has both.
    EXPECT_TRUE(registry.installLibrary(7, &members, 1000, static_cast<int32_t>(offsetof(HxCustomGuiMembers, height))));
    // An id can be installed once; the larger size does not extend the first entry.
    EXPECT_FALSE(registry.installLibrary(7, &members, 1000, members.size));

    const host::CustomGuiLibrary* library = registry.library(7);
    ASSERT_NE(library, nullptr);
    // The record is kept as the caller's own pointer, while members is a separate copy cut to the
    // stated size.
    EXPECT_EQ(library->record, &members);
    EXPECT_EQ(library->version, 1000);
    EXPECT_EQ(library->members.width(nullptr), 400);
    EXPECT_EQ(library->members.height, nullptr);
}

} // namespace
