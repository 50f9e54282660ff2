/*
 * Stores printed lines and the echo switch behind one mutex, so that plug-in calls from several
 * threads can share the process-wide console.
 */
#include "host/services/Console.h"

#include "host/services/DataTypes.h"
#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

#include <cstdio>

namespace host {

void Console::print(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex);
    printed.push_back(line);
    // Echoed while the lock is held, so stderr shows the lines in their stored order.
    if (echoing)
        std::fprintf(stderr, "%s\n", line.c_str());
}

std::vector<std::string> Console::lines() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // The copy is made under the lock; callers can walk it while others print.
    return printed;
}

void Console::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    printed.clear();
}

void Console::setEcho(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    echoing = on;
}

bool Console::echo() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return echoing;
}

Console& console()
{
    static Console instance;
    return instance;
}

namespace {

void consolePrint(const HxString* line)
{
    if (live(line))
        console().print(line->text);
}

} // namespace

void fillConsoleServices(HxHostServices& table) { table.consolePrint = guarded<consolePrint>; }

} // namespace host
