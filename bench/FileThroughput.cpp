// halvix-bench-files: halvix-host render end to end on 1920 x 1080 ZIP
// OpenEXR frames, beside the floor that OpenEXR itself sets on the same
// input: one read and the same two writes (the result's RGBA and the
// lights layer's RGB, ZIP, the input's pixel type) on every core.
//
// It writes the synthetic frame as the input, times the floor, then runs
// the built halvix-host on a 10-frame sequence of it and on one frame,
// each as its own process, and the effect alone on the same frame
// (halvix-frametime's defaults on every core), and prints the table with
// the ratios.
#include "Frames.h"
#include "host/image/Parts.h"

#include <CLI/CLI.hpp>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The synthetic frame as an RGBA ZIP OpenEXR in `type` (half or float).
void writeInput(const std::string& path, int width, int height, Imf::PixelType type)
{
    const host::image::Image frame = bench::syntheticFrame(width, height);
    Imf::Header header(width, height);
    header.compression() = Imf::ZIP_COMPRESSION;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    std::vector<float> floats(frame.pixels);
    std::vector<uint16_t> halves(count * 4);
    for (std::size_t i = 0; i < halves.size(); ++i)
        halves[i] = host::image::toHalf(floats[i]);
    const std::size_t size = type == Imf::HALF ? 2 : 4;
    char* base = type == Imf::HALF ? reinterpret_cast<char*>(halves.data()) : reinterpret_cast<char*>(floats.data());
    Imf::FrameBuffer buffer;
    const char* names[] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c) {
        header.channels().insert(names[c], Imf::Channel(type));
        buffer.insert(names[c], Imf::Slice(type, base + c * size, 4 * size, 4 * size * std::size_t(width)));
    }
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(buffer);
    out.writePixels(height);
}

// One read of every channel in its own type, and the two writes.
double floorMilliseconds(const std::string& input, const std::string& folder)
{
    const Clock::time_point start = Clock::now();
    Imf::InputFile in(input.c_str());
    const Imath::Box2i window = in.header().dataWindow();
    const int width = window.max.x - window.min.x + 1, height = window.max.y - window.min.y + 1;
    std::vector<std::vector<char>> planes;
    Imf::FrameBuffer all, rgb;
    for (auto channel = in.header().channels().begin(); channel != in.header().channels().end(); ++channel) {
        const std::size_t size = channel.channel().type == Imf::HALF ? 2 : 4;
        planes.emplace_back(size * std::size_t(width) * std::size_t(height));
        char* origin = planes.back().data() - (window.min.x + std::ptrdiff_t(window.min.y) * width) * size;
        const Imf::Slice slice(channel.channel().type, origin, size, size * std::size_t(width));
        all.insert(channel.name(), slice);
        if (std::string(channel.name()) != "A")
            rgb.insert(channel.name(), slice);
    }
    in.setFrameBuffer(all);
    in.readPixels(window.min.y, window.max.y);

    Imf::OutputFile result((folder + "/floor.exr").c_str(), in.header());
    result.setFrameBuffer(all);
    result.writePixels(height);
    Imf::Header layerHeader = in.header();
    layerHeader.channels() = Imf::ChannelList();
    for (const char* name : {"R", "G", "B"})
        layerHeader.channels().insert(name, in.header().channels()[name]);
    Imf::OutputFile layer((folder + "/floor_lights.exr").c_str(), layerHeader);
    layer.setFrameBuffer(rgb);
    layer.writePixels(height);
    return millisecondsSince(start);
}

// The effect's own time per frame: halvix-frametime's "threads" column for
// its defaults.
double effectMilliseconds(const std::string& frametime)
{
    std::FILE* output = popen(("'" + frametime + "' --cases defaults --repeat 3").c_str(), "r");
    if (!output) {
        std::fprintf(stderr, "halvix-bench-files: cannot run %s\n", frametime.c_str());
        std::exit(1);
    }
    double milliseconds = 0.0;
    char line[512];
    while (std::fgets(line, sizeof line, output)) {
        // Columns: case, size, then oracle, one thread and all threads, each
        // "best/median" or "-"; the median of all threads is the effect's time.
        char name[64], size[64], oracle[64], one[64], all[64];
        double best = 0, median = 0;
        if (std::sscanf(line, "%63s %63s %63s %63s %63s", name, size, oracle, one, all) == 5 &&
            std::string(name) == "defaults" && std::sscanf(all, "%lf/%lf", &best, &median) == 2)
            milliseconds = median;
    }
    if (pclose(output) != 0 || milliseconds <= 0.0) {
        std::fprintf(stderr, "halvix-bench-files: no time from %s\n", frametime.c_str());
        std::exit(1);
    }
    return milliseconds;
}

double runMilliseconds(const std::string& command)
{
    const Clock::time_point start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "halvix-bench-files: failed: %s\n", command.c_str());
        std::exit(1);
    }
    return millisecondsSince(start);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"halvix-bench-files: halvix-host render end to end against OpenEXR's own read and writes"};
    std::string type = "half";
    int repeat = 3;
    int frames = 10;
    std::string host = HALVIX_HOST;
    std::string frametime = HALVIX_FRAMETIME;
    app.add_option("--type", type, "Pixel type of the input: half or float")->check(CLI::IsMember({"half", "float"}));
    app.add_option("--repeat", repeat, "Runs of each case; the median is printed")->check(CLI::Range(1, 100));
    app.add_option("--frames", frames, "Frames of the sequence")->check(CLI::Range(2, 1000));
    app.add_option("--host", host, "The halvix-host to run");
    app.add_option("--frametime", frametime, "The halvix-frametime that times the effect alone");
    CLI11_PARSE(app, argc, argv);

    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    Imf::setGlobalThreadCount(cores);
    const fs::path folder = fs::temp_directory_path() / ("halvix-bench-files-" + std::to_string(getpid()));
    fs::create_directories(folder / "out");
    const std::string first = (folder / "shot.0001.exr").string();
    writeInput(first, 1920, 1080, type == "half" ? Imf::HALF : Imf::FLOAT);
    for (int frame = 2; frame <= frames; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "shot.%04d.exr", frame);
        fs::copy_file(first, folder / name);
    }

    std::vector<double> floor, sequence, single, start;
    const std::string run = "cd '" + folder.string() + "' && '" + host + "' render -q ";
    for (int r = 0; r < repeat; ++r) {
        floor.push_back(floorMilliseconds(first, folder.string()));
        sequence.push_back(
            runMilliseconds(run + "shot.####.exr --frames 1-" + std::to_string(frames) + " -o out/glare.####.exr") /
            frames);
        single.push_back(runMilliseconds(run + "shot.0001.exr -o out/single.exr"));
        start.push_back(runMilliseconds("'" + host + "' --version >/dev/null"));
    }
    const double f = median(floor), s = median(sequence), one = median(single), begin = median(start);
    const double effect = effectMilliseconds(frametime);
    std::printf("1920 x 1080 RGBA %s ZIP OpenEXR, %d cores, median of %d runs\n\n", type.c_str(), cores, repeat);
    std::printf("| Case | ms per frame | / floor |\n|---|---|---|\n");
    std::printf("| floor: OpenEXR read + result and lights writes | %.0f | 1.00 |\n", f);
    std::printf("| halvix-host render, %d-frame sequence | %.0f | %.2f |\n", frames, s, s / f);
    std::printf("| halvix-host render, one frame (defaults) | %.0f | %.2f |\n", one, one / f);
    std::printf("| the effect alone (halvix-frametime, defaults) | %.0f | %.2f |\n", effect, effect / f);
    std::printf("| halvix-host start-up alone (--version) | %.0f | %.2f |\n", begin, begin / f);
    std::printf(
        "\ntargets: sequence <= 1.5 x floor = %.0f ms (%s); one frame <= 2 x floor + the effect = %.0f ms (%s)\n",
        1.5 * f, s <= 1.5 * f ? "met" : "missed", 2 * f + effect, one <= 2 * f + effect ? "met" : "missed");
    fs::remove_all(folder);
    return 0;
}
