// halvix-frametime: the time of a whole frame (setData to getResult) for the
// oracle and the engine on one thread and on every core, with the engine's
// peak memory, checking as it goes that the engine's planes and output match
// the oracle's bit for bit.
//
// Each case runs in a child process of its own, so that the ledger's peaks
// and the maximum resident size belong to that case alone.
#include "Frames.h"
#include "GlareMachine.h"
#include "host/services/Bitmaps.h"
#include "host/services/Buffers.h"
#include "host/services/MemoryLedger.h"
#include "host/services/Parallel.h"
#include "host/services/ServiceTable.h"
#include "sdk/Services.h"
#include "tests/support/oracle/OracleGlareMachine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Case {
    const char* name;
    bool preview; // the 400 x 300 preview render of the node, through bitmaps
    int32_t lightsRadius;
    int32_t discEnabled;
    int32_t discRadius;
    int32_t shadowsEnabled;
};

const Case cases[] = {
    {"defaults", false, 8, 0, 0, 0},  {"all", false, 8, 1, 2, 1},    {"lights32", false, 32, 0, 0, 0},
    {"lights64", false, 64, 0, 0, 0}, {"preview", true, 8, 0, 0, 0},
};

template <typename Params> void fillParams(Params& p, const Case& c)
{
    p.lightsEnabled = 1;
    p.lightsRadius = c.lightsRadius;
    p.lightsThreshold = 0.75f;
    p.lightsStrength = 1.0f;
    p.discEnabled = c.discEnabled;
    p.discRadius = c.discRadius;
    p.shadowsEnabled = c.shadowsEnabled;
    p.shadowsRadius = 8;
    p.shadowsThreshold = 0.25f;
    p.shadowsStrength = 0.5f;
}

// The frame as the node runs it, from setData to the output.
template <typename Engine, typename Target> void runFrame(Engine& engine, const Case& c, Target* in, Target* out)
{
    fillParams(engine.getParams(), c);
    engine.setData(in);
    if (c.discEnabled) {
        engine.buildDiscKernel();
        engine.discPass();
    }
    engine.buildLightsKernel();
    engine.lightsPass();
    if (c.shadowsEnabled) {
        engine.buildShadowsKernel();
        engine.shadowsPass();
    }
    engine.combine();
    engine.getResult(out);
}

// 64-bit hash of a block of bytes, word by word.
uint64_t hashBytes(const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t h = 0x243F6A8885A308D3ull ^ bytes;
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    for (; i < bytes; ++i)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// What a run leaves behind: every plane, the scalars and the output pixels.
struct Fingerprint {
    std::vector<std::pair<std::string, uint64_t>> parts;

    void add(const std::string& name, const void* data, std::size_t bytes)
    {
        parts.emplace_back(name, data ? hashBytes(data, bytes) : 0);
    }

    // The names of the parts that differ; empty when identical.
    std::string differences(const Fingerprint& other) const
    {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (i >= other.parts.size() || parts[i].second != other.parts[i].second)
                out += (out.empty() ? "" : ",") + parts[i].first;
        return out;
    }
};

template <typename Engine> Fingerprint fingerprint(const Engine& e, const std::vector<float>& output)
{
    Fingerprint f;
    const std::size_t bytes = static_cast<std::size_t>(e.getWidth()) * e.getHeight() * 3 * sizeof(float);
    f.add("source", e.getSourcePlane(), bytes);
    f.add("bright", e.getBrightPlane(), bytes);
    f.add("lights", e.getLightsPlane(), bytes);
    f.add("mask", e.getMaskPlane(), bytes);
    f.add("result", e.getResultPlane(), bytes);
    f.add("dark", e.getDarkPlane(), bytes);
    f.add("shadows", e.getShadowsPlane(), bytes);
    const auto& box = e.getBrightBox();
    const int32_t b[4] = {box.minX, box.maxX, box.minY, box.maxY};
    f.add("brightBox", b, sizeof b);
    const float scalars[2] = {e.getPeak(), e.getInversePeak()};
    f.add("peak", scalars, sizeof scalars);
    f.add("output", output.data(), output.size() * sizeof(float));
    return f;
}

// The frame's input and output through the host: a render's RGBA buffer, or
// for the preview the node's two bitmaps.
class Frame {
public:
    Frame(const host::image::Image& picture, bool preview) : picture(picture), preview(preview)
    {
        if (preview) {
            sample = host::newBitmap(picture.width, picture.height);
            sample->image = picture;
            processed = host::newBitmap(picture.width, picture.height);
        } else {
            buffer = std::make_unique<host::ImageBuffer>(picture);
        }
    }
    ~Frame()
    {
        if (preview) {
            host::deleteBitmap(sample);
            host::deleteBitmap(processed);
        }
    }

    // Puts the input back: a render's output replaces its input.
    void reset()
    {
        if (!preview)
            buffer->image().pixels = picture.pixels;
    }

    template <typename Engine> void run(Engine& engine, const Case& c)
    {
        if (preview) {
            runFrame(engine, c, sdk::Bitmap::fromHandle(sample), sdk::Bitmap::fromHandle(processed));
        } else {
            runFrame(engine, c, sdk::RenderBuffer::fromHandle(buffer->handle()),
                     sdk::RenderBuffer::fromHandle(buffer->handle()));
        }
    }

    const std::vector<float>& output() const { return preview ? processed->image.pixels : buffer->image().pixels; }

private:
    const host::image::Image& picture;
    bool preview;
    std::unique_ptr<host::ImageBuffer> buffer;
    HxBitmap* sample = nullptr;
    HxBitmap* processed = nullptr;
};

struct Timing {
    double medianMs = 0;
    Fingerprint result;
};

// One untimed frame (first touch of the planes, the pool's start), then
// `repeat` timed frames; the median is reported.
template <typename Engine> Timing timeFrames(Engine& engine, Frame& frame, const Case& c, int repeat)
{
    std::vector<double> ms;
    for (int i = 0; i <= repeat; ++i) {
        frame.reset();
        const auto start = std::chrono::steady_clock::now();
        frame.run(engine, c);
        const auto stop = std::chrono::steady_clock::now();
        if (i > 0)
            ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::sort(ms.begin(), ms.end());
    Timing t;
    t.medianMs = ms[ms.size() / 2];
    t.result = fingerprint(engine, frame.output());
    return t;
}

int64_t engineLedgerPeak()
{
    int64_t bytes = 0;
    for (const char* tag : {"GlareMachine", "GlareMachine_setData", "GlareMachine_process", "GlareMachine_getData"})
        bytes += host::ledger().stats(tag).peakBytes;
    return bytes;
}

double maxRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

struct Options {
    std::vector<std::string> cases;
    int repeat = 3;
    int threads = 0;
    std::string size = "1920x1080";
    std::string image;
    int32_t width = 1920;
    int32_t height = 1080;
};

// Runs one case and prints its row of the table.
int runCase(const Case& c, const Options& options)
{
    sdk::setServices(host::serviceTable());
    host::image::Image picture;
    if (c.preview)
        picture = bench::syntheticFrame(400, 300);
    else if (!options.image.empty())
        picture = bench::loadFrame(options.image);
    else
        picture = bench::syntheticFrame(options.width, options.height);
    const int32_t w = picture.width, h = picture.height;
    Frame frame(picture, c.preview);

    // The engine first, so that the peaks are its own; the node sizes its
    // preview engine with shadow planes, and a render's by its setting.
    GlareMachine engine;
    engine.init(w, h, c.preview ? 1 : c.shadowsEnabled);
    host::setThreadCount(1);
    const Timing single = timeFrames(engine, frame, c, options.repeat);
    host::setThreadCount(options.threads);
    const int threads = host::threadCount();
    const Timing parallel = timeFrames(engine, frame, c, options.repeat);
    const int64_t peak = engineLedgerPeak();
    const double rss = maxRssMb();

    oracle::GlareMachine reference;
    reference.init(w, h, c.preview ? 1 : c.shadowsEnabled);
    const Timing expected = timeFrames(reference, frame, c, options.repeat);

    std::string bits = "identical";
    const std::string d1 = single.result.differences(expected.result);
    const std::string dn = parallel.result.differences(expected.result);
    if (!d1.empty() || !dn.empty()) {
        bits = "DIFFERENT";
        if (!d1.empty())
            bits += " 1t:" + d1;
        if (!dn.empty())
            bits += " " + std::to_string(threads) + "t:" + dn;
    }
    std::printf("%-9s %9s %10.2f %10.2f %10.2f %3d %7.1fx %7.1fx %6.1fx %9.1f %8.1f  %s\n", c.name,
                (std::to_string(w) + "x" + std::to_string(h)).c_str(), expected.medianMs, single.medianMs,
                parallel.medianMs, threads, expected.medianMs / single.medianMs, expected.medianMs / parallel.medianMs,
                single.medianMs / parallel.medianMs, static_cast<double>(peak) / (1024.0 * 1024.0), rss, bits.c_str());
    std::fflush(stdout);
    return bits == "identical" ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    CLI::App app{"Times whole frames of the glare engine against the oracle."};
    std::string caseList;
    app.add_option("--cases", caseList,
                   "comma-separated cases: defaults,all,lights32,lights64,preview (default: all five)");
    app.add_option("--repeat", options.repeat, "timed frames per run; the median is shown")->check(CLI::PositiveNumber);
    app.add_option("--threads", options.threads, "threads of the parallel runs (0: every core)");
    app.add_option("--size", options.size, "size of the synthetic frame, WxH")->default_str("1920x1080");
    app.add_option("image", options.image, "an image file to use instead of the synthetic frame");
    std::string save;
    app.add_option("--save", save, "write the synthetic frame of --size to this file (e.g. frame.exr) and exit");
    CLI11_PARSE(app, argc, argv);

    if (std::sscanf(options.size.c_str(), "%dx%d", &options.width, &options.height) != 2 || options.width <= 0 ||
        options.height <= 0) {
        std::cerr << "halvix-frametime: --size wants WxH, got '" << options.size << "'\n";
        return 2;
    }
    if (!save.empty()) {
        try {
            host::image::write(save, bench::syntheticFrame(options.width, options.height));
        } catch (const std::exception& e) {
            std::cerr << "halvix-frametime: " << e.what() << "\n";
            return 2;
        }
        return 0;
    }
    std::vector<const Case*> chosen;
    std::stringstream names(caseList);
    for (std::string name; std::getline(names, name, ',');) {
        auto it = std::find_if(std::begin(cases), std::end(cases), [&](const Case& c) { return name == c.name; });
        if (it == std::end(cases)) {
            std::cerr << "halvix-frametime: unknown case '" << name << "'\n";
            return 2;
        }
        chosen.push_back(&*it);
    }
    if (chosen.empty())
        for (const Case& c : cases)
            chosen.push_back(&c);

    if (options.image.empty()) {
        const bench::FrameShares shares = bench::measureShares(bench::syntheticFrame(options.width, options.height));
        std::printf("synthetic %dx%d frame: %.1f %% bright (luminance >= 0.75), %.1f %% with a channel above 1, "
                    "%.1f %% dark (luminance <= 0.25)\n",
                    options.width, options.height, 100 * shares.bright, 100 * shares.aboveOne, 100 * shares.dark);
    } else {
        std::printf("frame: %s\n", options.image.c_str());
    }
    std::printf("median of %d frames after one untimed frame; ms per frame; ledger peak = engine tags; "
                "max RSS of the case's process before the oracle ran\n\n",
                options.repeat);
    std::printf("%-9s %9s %10s %10s %10s %3s %8s %8s %7s %9s %8s  %s\n", "case", "size", "oracle", "1 thread",
                "threads", "n", "orc/1t", "orc/nt", "1t/nt", "peak MB", "RSS MB", "bits");
    std::fflush(stdout);

    int failures = 0;
    for (const Case* c : chosen) {
        // A child per case: its ledger and resident size start fresh.
        const pid_t child = fork();
        if (child < 0) {
            std::perror("halvix-frametime: fork");
            return 2;
        }
        if (child == 0) {
            int status = 2;
            try {
                status = runCase(*c, options);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "halvix-frametime: %s: %s\n", c->name, e.what());
            }
            std::fflush(stdout);
            _exit(status);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
