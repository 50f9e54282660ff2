// The inputs the image fuzz target once failed on, read again through the
// back-end of this build, header, picture and every part: each gives a
// picture or an ImageError naming the file, with no sanitizer report and no
// hang.
#include "host/image/ImageIO.h"
#include "tests/fuzz/ImageInput.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(FoundInputs, ReadWithoutFault)
{
    const fs::path found = fs::path(HALVIX_SOURCE_DIR) / "tests" / "fuzz" / "found" / "image_read";
    const fs::path scratch = fs::temp_directory_path() / "halvix-found-inputs";
    fs::create_directories(scratch);
    int inputs = 0;
    for (const auto& entry : fs::directory_iterator(found)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        if (bytes.empty())
            continue;
        const std::string path =
            (scratch / (entry.path().filename().string() + fuzz::imageExtension(uint8_t(bytes[0])))).string();
        std::ofstream(path, std::ios::binary) << bytes.substr(1);
        const std::function<void()> reads[] = {
            [&] { host::image::readInfo(path); },
            [&] { host::image::read(path); },
            [&] {
                const host::image::FileHeader header = host::image::readHeader(path);
                for (std::size_t index = 0; index < header.parts.size(); ++index)
                    host::image::readPart(path, static_cast<int>(index));
            },
        };
        for (const std::function<void()>& readOnce : reads) {
            try {
                readOnce();
            } catch (const host::image::ImageError& e) {
                EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
            }
        }
        ++inputs;
    }
    fs::remove_all(scratch);
    EXPECT_GT(inputs, 0) << "no inputs in " << found;
}

} // namespace
