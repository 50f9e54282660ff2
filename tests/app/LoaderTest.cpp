/*
 * Loads small plug-in libraries through host::PluginHost and checks what they leave behind in the
 * console lines, the registry and the count of live handles. Each test copies a library into a
 * temporary folder, with or without a res folder beside it; constructing the PluginHost then runs
 * the start-up actions and destroying it runs the end. Broken plug-ins are rows of a table run
 * through one parameterised test. Console and registry are shared by the whole process, so the
 * fixture clears the first and the tests rely on PluginHost to empty the second.
 */
#include "host/app/Loader.h"

#include "host/app/Document.h"
#include "host/app/Errors.h"
#include "host/services/Console.h"
#include "host/services/DataTypes.h"
#include "host/services/Registration.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The fake plug-in looks up string 10000 as its type's name and registers the video-post type only
// if it finds one.
const char* const kStrings = R"({ "strings": { "10000": "Fake Effect" } })";
// The name has to agree with the file FakeVP.json and with the description the plug-in registers
// for type 4242.
const char* const kDescription = R"({ "description": "FakeVP",
  "parameters": [ { "id": 10, "symbol": "FAKE_ON", "type": "bool" } ] })";

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // anything loads it. Binary mode keeps each line break a single byte on every platform.
    std::ofstream(path, std::ios::binary) << text;
}

// Copies a fake plug-in into its own folder, with resources unless
// `strings` is null.
std::string installFake(const TempDir& temp, const char* library, const char* strings = kStrings,
                        const char* description = kDescription)
{
    const fs::path dir = temp.path() / "plugin";
    fs::create_directories(dir);
    // The library keeps its own file name, because the error tests look for that name in the
    // message.
    const fs::path file = dir / fs::path(library).filename();
    fs::copy_file(library, file, fs::copy_options::overwrite_existing);
    if (strings != nullptr) {
        writeFile(dir / "res" / "strings.json", strings);
        writeFile(dir / "res" / "description" / "FakeVP.json", description);
    }
    return file.string();
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Echo is a setting of the shared console, so TearDown() turns it back on for the tests
        // that follow.
        host::console().setEcho(false);
        host::console().clear();
    }
    void TearDown() override { host::console().setEcho(true); }

    std::string install(const char* library, const char* strings = kStrings)
    {
        return installFake(temp, library, strings);
    }
    std::vector<std::string> consoleLines() const { return host::console().lines(); }

    TempDir temp;
};

// One way for loading to fail: how to prepare the file, and what the error must say about it.
struct BadPlugin {
    const char* name;
    // A function rather than a path, since the temporary folder exists only while its test runs.
    std::function<std::string(const TempDir&)> make;
    std::vector<std::string> mentions; // the first names the file
    bool endsPlugin;                   // the plug-in got action 1, so it also gets action 3
};

class LoaderErrorTest : public LoaderTest, public ::testing::WithParamInterface<int> {};

// The position in malformed_resources is line and column, both counted from 1. The second line is
// two spaces, "10000" in quotes (columns 3 to 9), a colon and a space, so the bad word starts at
// column 12.
const BadPlugin badPlugins[] = {
    {"missing", [](const TempDir& t) { return t.file("absent.so"); }, {"absent.so", "no such plug-in file"}, false},
    {"folder", [](const TempDir& t) { return t.path().string(); }, {"halvix-host-tests-", "a folder"}, false},
    {"text_file",
     [](const TempDir& t) {
         // The file has a library's name but not its contents, so the load gets past the check
         // that the file exists and fails on opening it.
         writeFile(t.file("text.so"), "not a library\n");
         return t.file("text.so");
     },
     {"text.so", "not a loadable plug-in library"},
     false},
    {"no_entry",
     [](const TempDir& t) { return installFake(t, FAKE_PLUGIN_NOMAIN); },
     {"fake_nomain", "no c4d_main"},
     false},
    {"refusal",
     [](const TempDir& t) { return installFake(t, FAKE_PLUGIN_REFUSE); },
     {"fake_refuse", "refused to load", "answered -3"},
     true},
    {"start_failure",
     [](const TempDir& t) { return installFake(t, FAKE_PLUGIN_STARTFAIL); },
     {"fake_startfail", "failed to start", "action 2 answered 0"},
     true},
    {"malformed_resources",
     [](const TempDir& t) { return installFake(t, FAKE_PLUGIN_OK, "{ \"strings\": {\n  \"10000\": oops } }"); },
     {"res/strings.json:2:12:"},
     true},
    {"invalid_description",
     [](const TempDir& t) {
         // The strings stay valid so that the description is the only fault: "float" is not a
         // known parameter type. The message must lead to the spot by file, index from 0 and
         // symbol.
         return installFake(
             t, FAKE_PLUGIN_OK, kStrings,
             R"({ "description": "FakeVP", "parameters": [ { "id": 10, "symbol": "X", "type": "float" } ] })");
     },
     {"res/description/FakeVP.json", "parameters[0] (X).type", "unknown type \"float\""},
     true},
};

TEST_P(LoaderErrorTest, FailsWithAMessageNamingTheFileAndTheReason)
{
    const BadPlugin& bad = badPlugins[GetParam()];
    const std::string path = bad.make(temp);
    // Counted after the files are prepared, so that the difference is due to the load alone.
    const int64_t handlesBefore = host::liveHandles();
    try {
        host::PluginHost plugin(path);
        // FAIL() returns from the test, so the checks below run only after a LoadError. An
        // exception of another type is not caught here and fails the test as well.
        FAIL() << bad.name << " loaded";
    } catch (const host::LoadError& e) {
        std::string message = e.what();
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
#if defined(_WIN32)
        // Windows names the files with its own separators.
        std::replace(message.begin(), message.end(), '\\', '/');
#endif
        for (const std::string& part : bad.mentions) {
            EXPECT_NE(message.find(part), std::string::npos) << message;
        }
    }
    const std::vector<std::string> lines = consoleLines();
    // Compares two truths, so it also fails when action 3 reaches a plug-in that never got action
    // 1. The test for empty comes first because back() on an empty vector is undefined.
    EXPECT_EQ(!lines.empty() && lines.back() == "action 3", bad.endsPlugin);
    EXPECT_TRUE(host::registry().videoPosts().empty());
    EXPECT_TRUE(host::registry().customGuis().empty());
    EXPECT_EQ(host::liveHandles(), handlesBefore);
}

// The range excludes its end, so the parameters are exactly the table's indexes. The row's name
// becomes part of the test name, and so must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(BadPlugins, LoaderErrorTest, ::testing::Range(0, static_cast<int>(std::size(badPlugins))),
                         [](const auto& info) { return std::string(badPlugins[info.param].name); });

TEST_F(LoaderTest, StartsThePluginAndRegistersWhatItOffers)
{
    const std::string path = install(FAKE_PLUGIN_OK);
    // The inner block ends the plug-in before the second count, which then shows whether its
    // strings, file names and resources were given back.
    const int64_t handlesBefore = host::liveHandles();
    {
        host::PluginHost plugin(path);
        EXPECT_EQ(plugin.loadAnswer(), 1);
        EXPECT_EQ(plugin.resourcesAnswer(), 1);
        EXPECT_EQ(plugin.startAnswer(), 1);
        // The resources message, action 6, has to come before action 2, because the plug-in reads
        // its name from the resources while starting.
        EXPECT_EQ(plugin.startupConsole(), (std::vector<std::string>{"action 1", "action 6", "action 2", "started"}));

        const host::VideoPostType* type = host::registry().videoPost(4242);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->name, "Fake Effect");
        EXPECT_EQ(type->descriptionName, "FakeVP");
        EXPECT_EQ(type->priority, 100);
        ASSERT_NE(type->description, nullptr);
        EXPECT_NE(type->description->find(10), nullptr);

        HxCustomGuiPlugin* gui = host::registry().customGuiBySymbol("FAKE_GUI");
        ASSERT_NE(gui, nullptr);
        EXPECT_EQ(gui->id, 4343);
        EXPECT_EQ(host::registry().customGui(4343), gui);
        // Drops the start-up lines so that the check after the block sees those of the shutdown
        // alone.
        host::console().clear();
    }
    // The host owns the custom GUI object and destroys it after action 3.
    EXPECT_EQ(consoleLines(), (std::vector<std::string>{"action 3", "gui destroyed"}));
    EXPECT_TRUE(host::registry().videoPosts().empty());
    EXPECT_EQ(host::liveHandles(), handlesBefore);
}

TEST_F(LoaderTest, FreesNodesStillAliveBeforeTheEnd)
{
    const std::string path = install(FAKE_PLUGIN_OK);
    // Declared outside the block so that it outlives the plug-in.
    host::Document document;
    {
        host::PluginHost plugin(path);
        HxNode& node = document.addVideoPost(4242);
        EXPECT_NE(node.self, nullptr);
        host::console().clear();
    }
    // The node's destroy hook is code in the plug-in, so it must run before action 3. The node
    // itself stays in the document, with self set to null.
    EXPECT_EQ(consoleLines(), (std::vector<std::string>{"node destroyed", "action 3", "gui destroyed"}));
    ASSERT_EQ(document.nodes().size(), 1u);
    EXPECT_EQ(document.nodes().front()->self, nullptr);
}

// A -1 answer to the resources message does not stop the load. The plug-in finds no name, skips
// the video-post type and still registers its GUI.
TEST_F(LoaderTest, WithoutResourcesStartsWithoutTheVideoPostType)
{
    const std::string path = install(FAKE_PLUGIN_OK, nullptr);
    host::PluginHost plugin(path);
    EXPECT_EQ(plugin.resourcesAnswer(), -1);
    EXPECT_TRUE(host::registry().videoPosts().empty());
    EXPECT_NE(host::registry().customGui(4343), nullptr);
}

TEST_F(LoaderTest, OnePluginAtATime)
{
    const std::string path = install(FAKE_PLUGIN_OK);
    host::PluginHost plugin(path);
    // The refused second load must not disturb the first, whose type is still registered
    // afterwards.
    EXPECT_THROW(host::PluginHost second(path), host::LoadError);
    EXPECT_NE(host::registry().videoPost(4242), nullptr);
}

TEST(DefaultPluginPath, IsBesideTheExecutablesFolder)
{
    const fs::path path = fs::u8path(host::defaultPluginPath());
    const fs::path exeDir = fs::u8path(host::executablePath()).parent_path();
    // Normalising removes the "..": an executable in /a/bin gives /a/plugins/halvix/halvix plus
    // the library suffix.
    EXPECT_EQ(path, (exeDir / ".." / "plugins" / "halvix" / (std::string("halvix") + host::sharedLibrarySuffix()))
                        .lexically_normal());
}

TEST(DocumentTest, UnknownTypeIsAnError)
{
    host::Document document;
    EXPECT_THROW(document.addVideoPost(987654), host::HostError);
}

} // namespace
