// c4d_main: the one export, the load counter, the version check and the
// answers of every action.
#include "PluginFixture.h"

#include <cstdio>
#include <set>
#include <sstream>

namespace {

TEST(Exports, TheLibraryExportsTheEntryPointAlone)
{
    const std::string nm = HALVIX_NM;
    if (nm.empty())
        GTEST_SKIP() << "no nm for this build (cross builds check the exports in scripts/cross.sh)";
    // -D reads the dynamic symbol table and --defined-only leaves out symbols that the library
    // merely imports, so what remains is its exports.
    const std::string command = "'" + nm + "' -D --defined-only '" + pluginFile + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // Lines without all three fields, address, kind and name, are skipped.
        if (fields >> address >> kind >> name)
            names.insert(name);
    }
    // Checks nm's exit status too, so a failed run is reported as such and not as a wrong list of
    // exports.
    ASSERT_EQ(pclose(pipe), 0) << command;
    EXPECT_EQ(names, std::set<std::string>{"c4d_main"});
}

TEST_F(EntryFixture, NestedLoadsKeepThePathUntilTheLastEnd)
{
    // Counts are compared with this starting value, not with 0, since other filename handles may
    // be alive. The outermost load adds one handle, the nested load none, and the last end gives
    // it back.
    const int64_t before = host::liveHandles(host::HandleKind::filename);
    EXPECT_EQ(load(), 1);
    EXPECT_EQ(host::liveHandles(host::HandleKind::filename), before + 1);
    EXPECT_EQ(load(), 1);
    EXPECT_EQ(end(), 1);
    EXPECT_EQ(host::liveHandles(host::HandleKind::filename), before + 1) << "an inner end released the path";
    EXPECT_EQ(end(), 1);
    EXPECT_EQ(host::liveHandles(host::HandleKind::filename), before);
}

TEST_F(EntryFixture, ResourcesSurviveAnInnerEnd)
{
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(message(HX_MSG_LOAD_RESOURCES), 1);
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(end(), 1);
    EXPECT_EQ(start(), 1);
    // The type's name comes from the resources loaded before the inner load and end, so finding it
    // shows that they were kept.
    const host::VideoPostType* type = host::registry().videoPost(1029086);
    ASSERT_NE(type, nullptr) << "the display name was gone after an inner end";
    EXPECT_EQ(type->name, "Norvane Glare");
}

struct Refusal {
    const char* what;
    int32_t version;
    bool withPath;
    int32_t answer;
};

TEST_F(EntryFixture, LoadRefusesAnOldHostAndAMissingPath)
{
    // 13999 is refused, while HX_HOST_VERSION and a version 1000 above it are accepted: the check
    // is a lower bound, not a match.
    const Refusal cases[] = {
        {"host one version too old", 13999, true, HX_ACTION_REFUSED},
        {"no plug-in path", HX_HOST_VERSION, false, HX_ACTION_REFUSED},
        {"current host with a path", HX_HOST_VERSION, true, 1},
        {"newer host", HX_HOST_VERSION + 1000, true, 1},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps the changed version out of the fixture's table.
        HxHostServices services = table;
        services.version = c.version;
        const int64_t before = host::liveHandles(host::HandleKind::filename);
        EXPECT_EQ(load(&services, c.withPath ? &file : nullptr), c.answer);
        // Only an accepted load keeps a copy of the path; a refused one must leave no handle
        // behind.
        EXPECT_EQ(host::liveHandles(host::HandleKind::filename), before + (c.answer == 1 ? 1 : 0));
        // The counter stays raised after a refusal: the end brings it back.
        EXPECT_EQ(end(), 1);
        EXPECT_EQ(host::liveHandles(host::HandleKind::filename), before);
    }
}

TEST_F(EntryFixture, ARefusedLoadIsFollowedByNestedLoadsOnly)
{
    HxHostServices old = table;
    old.version = 13999;
    EXPECT_EQ(load(&old, &file), HX_ACTION_REFUSED);
    // Only the load that raises the counter to 1 looks at the table.
    EXPECT_EQ(load(), 1);
    // The refused load was counted as well, so the counter stands at 2 and takes two ends to reach
    // 0. The load after them is an outermost one again and is checked against the good table.
    EXPECT_EQ(end(), 1);
    EXPECT_EQ(end(), 1);
    EXPECT_EQ(load(), 1);
}

TEST_F(EntryFixture, AnEndWithoutALoadDoesNotUnbalanceTheCounter)
{
    // This end meets a counter of 0 and must leave it there. If it fell to -1, the next load would
    // raise it only to 0, would not count as the first and would keep no path.
    EXPECT_EQ(end(), 1);
    const int64_t before = host::liveHandles(host::HandleKind::filename);
    EXPECT_EQ(load(), 1);
    EXPECT_EQ(host::liveHandles(host::HandleKind::filename), before + 1);
}

TEST_F(EntryFixture, ActionAnswers)
{
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(action(HX_ACTION_QUERY), 5);
    // 5 is the answer to the query, not an action. Sent as one, it gets -1 like any unknown
    // number.
    EXPECT_EQ(action(5), -1);
    EXPECT_EQ(action(0), -1);
    EXPECT_EQ(action(7), -1);
    EXPECT_EQ(action(-1), -1);
    EXPECT_EQ(message(2), -1);
    EXPECT_EQ(message(0), -1);
    EXPECT_EQ(message(HX_MSG_LOAD_RESOURCES), 1);
}

TEST_F(EntryFixture, ResourcesLoadOnceAndLaterRequestsAnswerTheFirstResult)
{
    PluginCopy copy;
    // Must be set before load(), which passes this file on. Pointing it at a copy lets the test
    // delete the res folder without touching the real one.
    file.path = copy.library();
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(message(HX_MSG_LOAD_RESOURCES), 1);
    // With the folder gone a new attempt would fail, so the second 1 can only be the remembered
    // result.
    fs::remove_all(copy.res());
    EXPECT_EQ(message(HX_MSG_LOAD_RESOURCES), 1) << "the resources were loaded again";
}

TEST_F(EntryFixture, AFailedResourceLoadStaysFailed)
{
    PluginCopy copy;
    fs::remove_all(copy.res());
    file.path = copy.library();
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(message(HX_MSG_LOAD_RESOURCES), -1);
    // Puts the folder back, so a new attempt would now succeed. The -1 that follows shows that a
    // failure is remembered as firmly as a success.
    fs::copy(fs::path(pluginFile).parent_path() / "res", copy.res(), fs::copy_options::recursive);
    EXPECT_EQ(message(HX_MSG_LOAD_RESOURCES), -1);
}

TEST_F(EntryFixture, ResourcesLoadAgainAfterACompleteUnload)
{
    PluginCopy copy;
    fs::remove_all(copy.res());
    file.path = copy.library();
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(message(HX_MSG_LOAD_RESOURCES), -1);
    // Brings the counter to 0, which also forgets the failed attempt. The request after the next
    // load therefore reads the folder restored in between.
    ASSERT_EQ(end(), 1);
    fs::copy(fs::path(pluginFile).parent_path() / "res", copy.res(), fs::copy_options::recursive);
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(message(HX_MSG_LOAD_RESOURCES), 1);
}

} // namespace
