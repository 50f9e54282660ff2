#include "Console.h"

#include "DataTypes.h"
#include "ServiceTable.h"

#include <cstdio>

namespace host {

void Console::print(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    if (echo_) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::vector<std::string> Console::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void Console::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

void Console::setEcho(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = on;
}

bool Console::echo() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return echo_;
}

Console& console()
{
    static Console instance;
    return instance;
}

namespace {

void consolePrint(const HxString* line)
{
    if (line != nullptr) {
        console().print(line->text);
    }
}

} // namespace

void fillConsoleServices(HxHostServices& table) { table.consolePrint = consolePrint; }

} // namespace host
