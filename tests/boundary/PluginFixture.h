// The built plug-in library driven through its entry point, and temporary
// copies of its folder with changed resources.
#pragma once

#include "host/app/SharedLibrary.h"
#include "host/services/Console.h"
#include "host/services/DataTypes.h"
#include "host/services/Registration.h"
#include "host/services/ServiceTable.h"
#include "sdk/hx_api.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace fs = std::filesystem;

inline const std::string pluginFile = HALVIX_PLUGIN_FILE;

// A fresh copy of the plug-in folder (library and res/) per test, removed
// with everything in it.
class PluginCopy {
public:
    PluginCopy()
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "halvix-boundary-" + std::string(test->test_suite_name()) + "-" + test->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder_ = fs::temp_directory_path() / name;
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const fs::path original = fs::path(pluginFile);
        fs::copy_file(original, library());
        fs::copy(original.parent_path() / "res", folder_ / "res", fs::copy_options::recursive);
    }
    ~PluginCopy() { fs::remove_all(folder_); }
    PluginCopy(const PluginCopy&) = delete;
    PluginCopy& operator=(const PluginCopy&) = delete;

    std::string library() const { return (folder_ / fs::path(pluginFile).filename()).string(); }
    fs::path res() const { return folder_ / "res"; }

    void writeStrings(const std::string& json) const { std::ofstream(res() / "strings.json") << json; }

private:
    fs::path folder_;
};

// The library opened by hand, so that each action of c4d_main can be sent on
// its own. TearDown ends every load still open and forgets the registrations.
class EntryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::console().setEcho(false);
        host::console().clear();
        library_ = std::make_unique<host::SharedLibrary>(pluginFile);
        main_ = reinterpret_cast<HxMainFunction>(library_->symbol("c4d_main"));
        ASSERT_NE(main_, nullptr);
        table = *host::serviceTable();
        file.path = pluginFile;
    }

    void TearDown() override
    {
        while (loads_ > 0)
            end();
        host::registry().clear();
        library_.reset();
        host::console().clear();
    }

    int32_t load(const HxHostServices* services, const HxFilename* path)
    {
        ++loads_;
        return main_(HX_ACTION_LOAD, const_cast<HxHostServices*>(services), nullptr, const_cast<HxFilename*>(path));
    }
    int32_t load() { return load(&table, &file); }
    int32_t end()
    {
        --loads_;
        return main_(HX_ACTION_END, nullptr, nullptr, nullptr);
    }
    int32_t message(int32_t id)
    {
        return main_(HX_ACTION_MESSAGE, reinterpret_cast<void*>(static_cast<intptr_t>(id)), nullptr, nullptr);
    }
    int32_t action(int32_t number) { return main_(number, nullptr, nullptr, nullptr); }
    int32_t start() { return action(HX_ACTION_START); }

    HxHostServices table{};
    HxFilename file;

private:
    std::unique_ptr<host::SharedLibrary> library_;
    HxMainFunction main_ = nullptr;
    int loads_ = 0;
};

inline const std::vector<std::string> banner = {"--------------------", "Norvane Glare", " ", "--------------------"};
