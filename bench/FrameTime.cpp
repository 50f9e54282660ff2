// halvix-frametime: the time of a whole frame (setData to getResult) for the
// oracle and the engine on one thread and on every core, with the engine's
// peak memory, checking as it goes that the engine's planes and output match
// the oracle's bit for bit. With --load K, K processes of its own keep K
// cores busy while it measures.
//
// Each case runs in a child process of its own, so that the ledger's peaks
// and the maximum resident size belong to that case alone.
#include "Frames.h"
#include "GlareMachine.h"
#include "GlareMachine_internal.h"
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
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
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
    int32_t shadowsRadius;
    bool dense; // the synthetic frame with 8 % bright and 44 % dark pixels
};

const Case cases[] = {
    {"defaults", false, 8, 0, 0, 0, 8, false},   {"all", false, 8, 1, 2, 1, 8, false},
    {"lights32", false, 32, 0, 0, 0, 8, false},  {"lights64", false, 64, 0, 0, 0, 8, false},
    {"preview", true, 8, 0, 0, 0, 8, false},     {"lights200", false, 200, 0, 0, 0, 8, true},
    {"lights500", false, 500, 0, 0, 0, 8, true}, {"both500", false, 500, 0, 0, 1, 500, true},
};
// The five run when --cases is not given; the large radii take seconds a
// frame and the oracle hours.
constexpr std::size_t defaultCases = 5;

constexpr bench::FrameMix denseMix{0.11, 0.6};

template <typename Params> void fillParams(Params& p, const Case& c)
{
    p.lightsEnabled = 1;
    p.lightsRadius = c.lightsRadius;
    p.lightsThreshold = 0.75f;
    p.lightsStrength = 1.0f;
    p.discEnabled = c.discEnabled;
    p.discRadius = c.discRadius;
    p.shadowsEnabled = c.shadowsEnabled;
    p.shadowsRadius = c.shadowsRadius;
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
    bool ran = false;
    double bestMs = 0;
    double medianMs = 0;
    Fingerprint result;
};

// Untimed frames for at least half a second, and at least one (first touch
// of the planes, the pool's start, the processor's clock), then `repeat`
// timed frames; the best and the median are reported.
template <typename Engine> Timing timeFrames(Engine& engine, Frame& frame, const Case& c, int repeat)
{
    using Clock = std::chrono::steady_clock;
    const auto warm = Clock::now() + std::chrono::milliseconds(500);
    do {
        frame.reset();
        frame.run(engine, c);
    } while (Clock::now() < warm);
    std::vector<double> ms;
    for (int i = 0; i < repeat; ++i) {
        frame.reset();
        const auto start = Clock::now();
        frame.run(engine, c);
        const auto stop = Clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::sort(ms.begin(), ms.end());
    Timing t;
    t.ran = true;
    t.bestMs = ms.front();
    t.medianMs = ms[ms.size() / 2];
    t.result = fingerprint(engine, frame.output());
    return t;
}

// "best/median" in ms, or "-" for a run left out.
std::string shown(const Timing& t)
{
    if (!t.ran)
        return "-";
    char text[48];
    std::snprintf(text, sizeof text, "%.2f/%.2f", t.bestMs, t.medianMs);
    return text;
}

// K processes that each keep a core busy until stopped; they die with the
// benchmark if it is killed.
class BusyLoad {
public:
    explicit BusyLoad(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child < 0) {
                std::perror("halvix-frametime: fork");
                break;
            }
            if (child == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile uint64_t sink = 0;
                for (;;)
                    sink = sink + 1;
            }
            children.push_back(child);
        }
    }
    ~BusyLoad()
    {
        for (pid_t child : children)
            kill(child, SIGKILL);
        for (pid_t child : children)
            waitpid(child, nullptr, 0);
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::vector<pid_t> children;
};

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
    int load = 0;
    bool oracle = true;
    bool single = true;
    std::string path;
    std::string size = "1920x1080";
    std::string image;
    int32_t width = 1920;
    int32_t height = 1080;
};

// Runs one case and prints its row of the table.
int runCase(const Case& c, const Options& options)
{
    sdk::setServices(host::serviceTable());
    if (!options.path.empty()) {
        const glare::VectorPath path = options.path == "avx512" ? glare::VectorPath::avx512
                                       : options.path == "avx2" ? glare::VectorPath::avx2
                                                                : glare::VectorPath::baseline;
        if (!glare::usePath(path)) {
            std::fprintf(stderr, "halvix-frametime: this processor or build has no %s path\n", options.path.c_str());
            return 2;
        }
    }
    host::image::Image picture;
    if (c.preview)
        picture = bench::syntheticFrame(400, 300);
    else if (!options.image.empty())
        picture = bench::loadFrame(options.image);
    else
        picture = bench::syntheticFrame(options.width, options.height, c.dense ? denseMix : bench::FrameMix{});
    const int32_t w = picture.width, h = picture.height;
    Frame frame(picture, c.preview);

    // The engine first, so that the peaks are its own; the node sizes its
    // preview engine with shadow planes, and a render's by its setting.
    GlareMachine engine;
    engine.init(w, h, c.preview ? 1 : c.shadowsEnabled);
    Timing single;
    if (options.single) {
        host::setThreadCount(1);
        single = timeFrames(engine, frame, c, options.repeat);
    }
    host::setThreadCount(options.threads);
    const int threads = host::threadCount();
    const Timing parallel = timeFrames(engine, frame, c, options.repeat);
    const int64_t peak = engineLedgerPeak();
    const double rss = maxRssMb();

    Timing expected;
    if (options.oracle) {
        oracle::GlareMachine reference;
        reference.init(w, h, c.preview ? 1 : c.shadowsEnabled);
        expected = timeFrames(reference, frame, c, options.repeat);
    }

    // Against the oracle; without it, the parallel run against the serial one.
    std::string bits = "identical";
    const Timing& truth = options.oracle ? expected : single;
    if (!truth.ran) {
        bits = "unchecked";
    } else {
        const std::string d1 = options.oracle && single.ran ? single.result.differences(truth.result) : "";
        const std::string dn = parallel.result.differences(truth.result);
        if (!d1.empty() || !dn.empty()) {
            bits = "DIFFERENT";
            if (!d1.empty())
                bits += " 1t:" + d1;
            if (!dn.empty())
                bits += " " + std::to_string(threads) + "t:" + dn;
        }
        if (!options.oracle)
            bits += " (to 1 thread)";
    }
    auto ratio = [](const Timing& a, const Timing& b) {
        char text[16] = "-";
        if (a.ran && b.ran)
            std::snprintf(text, sizeof text, "%.1fx", a.medianMs / b.medianMs);
        return std::string(text);
    };
    std::printf("%-9s %9s %17s %17s %17s %3d %7s %7s %6s %9.1f %8.1f  %s\n", c.name,
                (std::to_string(w) + "x" + std::to_string(h)).c_str(), shown(expected).c_str(), shown(single).c_str(),
                shown(parallel).c_str(), threads, ratio(expected, single).c_str(), ratio(expected, parallel).c_str(),
                ratio(single, parallel).c_str(), static_cast<double>(peak) / (1024.0 * 1024.0), rss, bits.c_str());
    std::fflush(stdout);
    return bits.rfind("identical", 0) == 0 || bits == "unchecked" ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    CLI::App app{"Times whole frames of the glare engine against the oracle."};
    std::string caseList;
    app.add_option("--cases", caseList,
                   "comma-separated cases: defaults,all,lights32,lights64,preview (the default five), "
                   "lights200,lights500,both500");
    app.add_option("--repeat", options.repeat, "timed frames per run; the median is shown")->check(CLI::PositiveNumber);
    app.add_option("--threads", options.threads, "threads of the parallel runs (0: every usable core)");
    app.add_option("--load", options.load, "processes kept busy during the measurement, one core each")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--path", options.path, "the engine's vector path: baseline, avx2 or avx512 (default: the widest)")
        ->check(CLI::IsMember({"baseline", "avx2", "avx512"}));
    app.add_flag("!--no-oracle", options.oracle, "leave out the oracle; the bits are checked against one thread");
    app.add_flag("!--no-single", options.single, "leave out the run on one thread");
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
        for (std::size_t i = 0; i < defaultCases; ++i)
            chosen.push_back(&cases[i]);

    if (options.image.empty()) {
        const bench::FrameShares shares = bench::measureShares(bench::syntheticFrame(options.width, options.height));
        std::printf("synthetic %dx%d frame: %.1f %% bright (luminance >= 0.75), %.1f %% with a channel above 1, "
                    "%.1f %% dark (luminance <= 0.25)\n",
                    options.width, options.height, 100 * shares.bright, 100 * shares.aboveOne, 100 * shares.dark);
        if (std::any_of(chosen.begin(), chosen.end(), [](const Case* c) { return c->dense; })) {
            const bench::FrameShares dense =
                bench::measureShares(bench::syntheticFrame(options.width, options.height, denseMix));
            std::printf("dense frame of the large radii: %.1f %% bright, %.1f %% dark\n", 100 * dense.bright,
                        100 * dense.dark);
        }
    } else {
        std::printf("frame: %s\n", options.image.c_str());
    }
    std::printf("best/median of %d frames after half a second of untimed ones; ms per frame; ratios of medians; "
                "ledger peak = engine tags; max RSS of the case's process before the oracle ran\n",
                options.repeat);
    std::printf("parallel runs: the host's parallel-for on %s; %d busy processes; usable cores %d\n\n",
                std::strcmp(HALVIX_PARALLEL, "tbb") == 0 ? "oneTBB" : "its portable pool", options.load,
                host::usableCores());
    std::printf("%-9s %9s %17s %17s %17s %3s %7s %7s %6s %9s %8s  %s\n", "case", "size", "oracle", "1 thread",
                "threads", "n", "orc/1t", "orc/nt", "1t/nt", "peak MB", "RSS MB", "bits");
    std::fflush(stdout);

    // Started after the frames above were made, stopped when the cases are done.
    BusyLoad load(options.load);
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
