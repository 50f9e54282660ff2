// The panel's HTTP server on 127.0.0.1: the page, and the requests that
// read and change the node, save and load settings and start renders. Every
// request passes the RequestGuard first.
#pragma once

#include "host/panel/LivePanel.h"
#include "host/panel/RenderJob.h"
#include "host/panel/RequestGuard.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace host::panel {

// Request bodies larger than this are refused unread.
constexpr std::size_t maxBodyBytes = 64 * 1024;

class PanelServer {
public:
    // Binds 127.0.0.1:`port` (0: a free port); throws HostError when it
    // cannot. File paths of requests are confined to `root`.
    PanelServer(LivePanel& panel, RenderJob& render, int port, const std::filesystem::path& root);
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    const RequestGuard& guard() const { return *requestGuard; }
    std::string url() const { return requestGuard->url(); }

    // Serves until `stopWanted` answers true; it is asked a few times a
    // second.
    void run(const std::function<bool()>& stopWanted);

private:
    void routes();

    LivePanel& panel;
    RenderJob& render;
    std::unique_ptr<httplib::Server> server;
    std::optional<RequestGuard> requestGuard;
};

} // namespace host::panel
