// The built plug-in loaded as `halvix-host panel` loads it, with a live
// panel on a node of its effect.
#pragma once

#include "host/cli/Session.h"
#include "host/panel/LivePanel.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>

class PanelTest : public ::testing::Test {
protected:
    PanelTest()
        : session(host::cli::CommonOptions{HALVIX_PLUGIN_FILE, true}),
          panel(session.effect().id, session.params(), [](HxNode&) {})
    {
    }

    // Every settable element's value, by id.
    std::map<int32_t, nlohmann::json> values()
    {
        std::map<int32_t, nlohmann::json> result;
        const host::panel::Snapshot snapshot = panel.snapshot();
        for (const auto& element : snapshot.state["elements"])
            result[element["id"].get<int32_t>()] = element["value"];
        return result;
    }

    const nlohmann::json& element(const host::panel::Snapshot& snapshot, int32_t id)
    {
        for (const auto& element : snapshot.state["elements"]) {
            if (element["id"] == id)
                return element;
        }
        throw std::runtime_error("no element " + std::to_string(id));
    }

    host::cli::Session session;
    host::panel::LivePanel panel;
};
