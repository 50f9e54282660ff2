/*
 * Serves the panel over HTTP. The constructor binds the port, builds the guard from the port that
 * was really bound and registers the routes; run() then listens on a second thread until the
 * caller wants to stop. A request first meets the pre-routing handler, which answers 403 or lets
 * it go on to a route, and the route works on the LivePanel or the RenderJob, both held by
 * reference and so needed as long as the server lives. A helper that returns an empty optional has
 * already written the error answer, so its caller just returns.
 */
#include "host/panel/PanelServer.h"

#include "host/app/Errors.h"
#include "host/cli/Failure.h"
#include "host/image/ImageIO.h"
#include "host/panel/PageFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <httplib.h>
#include <thread>

namespace fs = std::filesystem;

namespace host::panel {

namespace {

// Results are shown side by side in the page; larger frames are averaged
// down to this width for display (the files keep every pixel).
constexpr int pictureWidth = 640;

void sendError(httplib::Response& response, int status, const std::string& message)
{
    response.status = status;
    response.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

void sendJson(httplib::Response& response, const nlohmann::json& body, int status = 200)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// A JSON head and raw data in one answer: the head's length as 4 bytes,
// little-endian, the head padded with spaces to a multiple of 4 bytes (so
// that the data can be read as floats where it starts), then the data.
void sendFramed(httplib::Response& response, const nlohmann::json& head, const void* data, std::size_t size)
{
    std::string text = head.dump();
    // A head of 13 bytes grows to (13 + 3) / 4 * 4 = 16, one of 16 stays as it is. JSON parsers
    // skip the trailing spaces, and with the 4 length bytes in front the data starts at 20, again
    // a multiple of 4.
    text.resize((text.size() + 3) / 4 * 4, ' ');
    // Taken after the padding, so that a reader finds the data at 4 + length without rounding
    // anything itself.
    const auto length = static_cast<uint32_t>(text.size());
    std::string body;
    body.reserve(4 + text.size() + size);
    // Shifting gives the lowest byte first whatever the machine's own byte order: 300 (0x12c) goes
    // out as 2c 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        body += static_cast<char>((length >> shift) & 0xff);
    body += text;
    body.append(static_cast<const char*>(data), size);
    response.set_content(body, "application/octet-stream");
}

// The state travels as the head and the picture as raw bytes behind it, so the pixels need not be
// turned into JSON text.
void sendSnapshot(httplib::Response& response, const Snapshot& snapshot)
{
    nlohmann::json head = snapshot.state;
    sendFramed(response, head, snapshot.rgba.data(), snapshot.rgba.size());
}

// The body as a JSON object; answers 400 itself when it is not one.
std::optional<nlohmann::json> jsonBody(const httplib::Request& request, httplib::Response& response)
{
    // With exceptions switched off, malformed or empty text gives a discarded value instead of a
    // throw, so it ends in the same 400 as valid JSON that is no object, such as [1].
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        sendError(response, 400, "the request body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

std::optional<std::string> stringField(const nlohmann::json& body, const char* name, httplib::Response& response)
{
    // The presence test has to come first: reading a missing key of a const JSON object is
    // undefined. An empty string passes here and is refused later by confine().
    if (!body.contains(name) || !body[name].is_string()) {
        sendError(response, 400, std::string("expected \"") + name + "\": a path inside the panel's folder");
        return std::nullopt;
    }
    return body[name].get<std::string>();
}

// The file a settings request names, as given and confined to the panel's
// folder; answers 400 itself when the body, the field or the path is refused.
struct RequestedFile {
    // Kept for messages and answers, which show the path as the user typed it.
    std::string given;
    // The resolved path from the guard, the one to open.
    fs::path path;
};

// Body, field and path are checked in that order, and the first that fails fills the response. The
// caller must then return without writing to it again.
std::optional<RequestedFile> requestedFile(const RequestGuard& guard, const httplib::Request& request,
                                           httplib::Response& response)
{
    auto body = jsonBody(request, response);
    if (!body)
        return std::nullopt;
    auto given = stringField(*body, "path", response);
    if (!given)
        return std::nullopt;
    std::string why;
    auto file = guard.confine(*given, why);
    if (!file) {
        sendError(response, 400, *given + ": " + why);
        return std::nullopt;
    }
    return RequestedFile{*given, *file};
}

// RGBA for display: the picture averaged down by a whole factor until it is
// at most `pictureWidth` wide.
image::Image forDisplay(const image::Image& picture)
{
    // Rounded up so that the result never exceeds the limit: 1920 wide gives 2559 / 640 = 3 and
    // 640 columns, 1000 gives 1639 / 640 = 2 and 500 columns, 640 or less gives 1.
    const int factor = std::max(1, (picture.width + pictureWidth - 1) / pictureWidth);
    // Truncation drops source columns and rows that fill no whole block: 1921 wide has factor 4
    // and 480 columns, which cover 1920, so the last column is not shown.
    image::Image shown{picture.width / factor, picture.height / factor, 4, {}};
    // A very flat picture would otherwise vanish: 2000 x 3 has factor 4, and 3 / 4 rows is 0. The
    // single row kept then averages just the 3 rows there are, since the loops below stop at the
    // picture's edge.
    shown.width = std::max(shown.width, 1);
    shown.height = std::max(shown.height, 1);
    shown.pixels.assign(static_cast<std::size_t>(shown.width) * shown.height * 4, 0.0f);
    for (int y = 0; y < shown.height; ++y) {
        for (int x = 0; x < shown.width; ++x) {
            float* out = &shown.pixels[(static_cast<std::size_t>(y) * shown.width + x) * 4];
            int count = 0;
            for (int sy = y * factor; sy < std::min(picture.height, (y + 1) * factor); ++sy) {
                for (int sx = x * factor; sx < std::min(picture.width, (x + 1) * factor); ++sx) {
                    const float* in = &picture.pixels[(static_cast<std::size_t>(sy) * picture.width + sx) *
                                                      static_cast<std::size_t>(picture.channels)];
                    // With one channel, all three colours read channel 0 and the picture shows as
                    // grey.
                    for (int c = 0; c < 3; ++c)
                        out[c] += in[std::min(c, picture.channels - 1)];
                    // Pictures without four channels count as opaque: each pixel adds 1, so the
                    // average is 1 again.
                    out[3] += picture.channels == 4 ? in[3] : 1.0f;
                    ++count;
                }
            }
            // Divides by the pixels really summed, which can be fewer than factor * factor in a
            // block cut by the edge. The lower bound of 1 keeps an empty picture from dividing by
            // zero.
            for (int c = 0; c < 4; ++c)
                out[c] /= static_cast<float>(std::max(count, 1));
        }
    }
    return shown;
}

} // namespace

PanelServer::PanelServer(LivePanel& panel, RenderJob& render, int port, const fs::path& root)
    : panel(panel), render(render), server(std::make_unique<httplib::Server>())
{
    // Both ways of binding are brought to one form, the port or -1, because bind_to_port only
    // answers true or false while bind_to_any_port returns the port it chose.
    const int bound =
        port == 0 ? server->bind_to_any_port("127.0.0.1") : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        throw HostError("cannot listen on 127.0.0.1" + (port == 0 ? std::string() : ":" + std::to_string(port)) +
                        " (is the port taken?)");
    // Needs the real port, since the guard compares Host and Origin with it, and must precede
    // routes(), which reads the guard and its token. A root folder that does not exist throws
    // here.
    requestGuard.emplace(bound, makeToken(), root);
    // httplib answers larger bodies with a bare 413; the error handler in routes() adds the text.
    server->set_payload_max_length(maxBodyBytes);
    routes();
}

// Defined here because the header only declares httplib::Server, and the unique_ptr needs the
// complete type to delete it.
PanelServer::~PanelServer() = default;

void PanelServer::run(const std::function<bool()>& stopWanted)
{
    // The server's stop is lost when it comes before the listening starts,
    // so it is repeated until the listening has ended.
    std::atomic<bool> listening{true};
    // The flag is cleared however the listening ends, so the loop below also finishes when the
    // server gives up without being asked to stop.
    std::thread listener([&] {
        server->listen_after_bind();
        listening = false;
    });
    while (listening) {
        if (stopWanted())
            server->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The thread must be joined before it and the flag it refers to go out of scope.
    listener.join();
}

// Called once, from the constructor. The handlers keep `this` and a reference into requestGuard,
// and httplib runs them on its worker threads, so two can run at once; they rely on the locks
// inside LivePanel and RenderJob.
void PanelServer::routes()
{
    const RequestGuard& guard = *requestGuard;
    server->set_pre_routing_handler([&guard](const httplib::Request& request, httplib::Response& response) {
        // Set before the checks, so that refusals carry these headers too.
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("Content-Security-Policy", "default-src 'self'; img-src 'self' blob: data:");
        if (!guard.hostAllowed(request.get_header_value("Host"))) {
            sendError(response, 403, "the Host header must name 127.0.0.1 or localhost with the panel's port");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!guard.pathBelowToken(request.path)) {
            sendError(response, 403, "the URL lacks the panel's token; open the URL the panel printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        // A missing Origin reads as an empty string, which the guard does not accept: a POST
        // without one gets 403, while a GET without one passes. A GET that does carry an Origin
        // must match as well.
        const bool changes = request.method != "GET" && request.method != "HEAD";
        const bool hasOrigin = request.has_header("Origin");
        if ((changes || hasOrigin) && !guard.originAllowed(request.get_header_value("Origin"))) {
            sendError(response, 403, "requests that change the panel must come from the panel's own page");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Also called for errors the routes answered themselves; those have a body and are left alone,
    // so only bare statuses from the library get a text.
    server->set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty())
            sendError(response, response.status,
                      response.status == 413   ? "the request body is larger than 64 KiB"
                      : response.status == 404 ? "no such page or request"
                                               : "refused");
    });
    server->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        try {
            // RequestError derives from std::exception, so it has to be caught first to become a
            // 400 for the user's mistake instead of a 500.
            std::rethrow_exception(error);
        } catch (const RequestError& refused) {
            sendError(response, 400, refused.what());
        } catch (const std::exception& failure) {
            sendError(response, 500, failure.what());
        } catch (...) {
            sendError(response, 500, "unknown failure");
        }
    });

    // The routes are regular expressions; the token consists of hex digits, so it needs no
    // escaping in them.
    const std::string base = "/" + guard.token() + "/";
    server->Get(base + "(index\\.html|panel\\.js|panel\\.css)?",
                [](const httplib::Request& request, httplib::Response& response) {
                    // The group is optional: the bare URL ending in the token's slash leaves it
                    // empty and gets the index page.
                    const std::string name = request.matches[1].length() ? request.matches[1].str() : "index.html";
                    const PageFile* file = pageFile(name);
                    if (file == nullptr)
                        return sendError(response, 404, "no such page file");
                    response.set_content(std::string(file->body), std::string(file->type).c_str());
                });

    server->Get(base + "api/snapshot", [this](const httplib::Request&, httplib::Response& response) {
        sendSnapshot(response, panel.snapshot());
    });

    server->Post(base + "api/change", [this](const httplib::Request& request, httplib::Response& response) {
        if (auto body = jsonBody(request, response))
            sendSnapshot(response, panel.change(*body));
    });

    server->Post(base + "api/settings/save", [this](const httplib::Request& request, httplib::Response& response) {
        const auto requested = requestedFile(*requestGuard, request, response);
        if (!requested)
            return;
        const std::string& path = requested->given;
        const fs::path& file = requested->path;
        // Written beside the target and then renamed over it, so a failed write leaves the old
        // settings whole. For a/look.json this is a/.look.json.saving; the same folder keeps the
        // rename within one file system.
        const fs::path temporary = file.parent_path() / ("." + file.filename().string() + ".saving");
        {
            // The block closes the stream before the rename, which Windows can refuse for an open
            // file.
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << panel.settingsJson().dump(2) << "\n";
            // Catches a failed open as well as a failed write, since either leaves the stream in a
            // failed state. Folders are not created here, unlike for a render's output.
            if (!out.flush())
                return sendError(response, 400, path + ": cannot write the file (does its folder exist?)");
        }
        std::error_code error;
        fs::rename(temporary, file, error);
        if (error) {
            fs::remove(temporary, error);
            return sendError(response, 400, path + ": cannot write the file");
        }
        sendJson(response, {{"saved", path}});
    });

    server->Post(base + "api/settings/load", [this](const httplib::Request& request, httplib::Response& response) {
        const auto requested = requestedFile(*requestGuard, request, response);
        if (!requested)
            return;
        const std::string& path = requested->given;
        const fs::path& file = requested->path;
        // The whole file is parsed before anything is applied, so a file the parser refuses leaves
        // the node as it was.
        std::vector<cli::Assignment> assignments;
        try {
            assignments = render.params().parseSettingsFile(file.u8string());
        } catch (const cli::Failure& failure) {
            return sendError(response, 400, path + ": " + failure.what());
        }
        sendSnapshot(response, panel.apply(assignments));
    });

    server->Get(base + "api/render", [this](const httplib::Request&, httplib::Response& response) {
        nlohmann::json status = render.status();
        status["defaultOutput"] = render.defaultOutput();
        // These are file paths; the page asks for a picture by its key through the picture route
        // instead.
        status.erase("pictures");
        sendJson(response, status);
    });

    server->Post(base + "api/render", [this](const httplib::Request& request, httplib::Response& response) {
        auto body = jsonBody(request, response);
        if (!body)
            return;
        if (!render.hasInput())
            return sendError(response, 400, "the panel was started without an INPUT to render");
        auto output = stringField(*body, "output", response);
        if (!output)
            return;
        std::string why;
        auto file = requestGuard->confine(*output, why);
        if (!file)
            return sendError(response, 400, *output + ": " + why);
        std::error_code error;
        fs::create_directories(file->parent_path(), error);
        if (!render.start(file->u8string(), *output))
            return sendError(response, 409, "a render is running; wait for it to finish");
        // 202 because the render has only begun; its outcome shows in later answers of GET
        // api/render.
        sendJson(response, render.status(), 202);
    });

    server->Get(base + "api/render/picture", [this](const httplib::Request& request, httplib::Response& response) {
        // One copy serves both the test and the lookup, so a render starting in between cannot
        // remove the entry. `which` is only a key into this list, so just the files the last
        // render recorded can be read. While a render runs the list is empty and the answer is
        // 404.
        const nlohmann::json pictures = render.status()["pictures"];
        const std::string which = request.get_param_value("which");
        if (!pictures.contains(which))
            return sendError(response, 404, "the last render wrote no " + which + " picture");
        image::Image shown;
        try {
            shown = forDisplay(image::read(pictures[which].get<std::string>()));
        } catch (const image::ImageError& error) {
            return sendError(response, 500, error.what());
        }
        // The samples go out as the floats they are, four to a pixel.
        sendFramed(response, {{"width", shown.width}, {"height", shown.height}, {"which", which}}, shown.pixels.data(),
                   shown.pixels.size() * sizeof(float));
    });
}

} // namespace host::panel
