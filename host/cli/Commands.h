// The tool's commands. Each answers the process's exit status and reports
// a failure by throwing Failure (see Failure.h).
#pragma once

#include <string>
#include <vector>

namespace host::cli {

struct CommonOptions {
    std::string plugin; // empty: the plug-in installed beside the tool
    bool quiet = false; // no console echo, no summary
};

struct RenderOptions {
    CommonOptions common;
    std::string input;  // empty: the plug-in's sample picture
    std::string output; // empty: out/<input's stem>.exr
    std::vector<std::string> sets;
    std::string settingsFile;
    std::string frames;
    bool multilayer = false;
    std::string maxMemory; // empty: the machine's physical memory
};

struct PreviewOptions {
    CommonOptions common;
    std::vector<std::string> sets;
    std::string settingsFile;
    std::string output; // empty: out/panel.png
    std::string bitmap; // empty: not written
};

struct PanelOptions {
    CommonOptions common;
    std::string input; // empty: no render
    std::string frames;
    std::vector<std::string> sets;
    std::string settingsFile;
    int port = 0; // 0: a free one
    bool open = false;
};

struct ParamsOptions {
    CommonOptions common;
    bool markdown = false;
};

int runRender(const RenderOptions& options);
int runPreview(const PreviewOptions& options);
int runPanel(const PanelOptions& options);
int runParams(const ParamsOptions& options);
int runInfo(const CommonOptions& options);

} // namespace host::cli
