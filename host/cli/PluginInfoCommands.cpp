// `params` and `info`: what the plug-in registers and what its node holds,
// asked of the loaded plug-in itself.

#include "host/app/Document.h"
#include "host/app/Host.h"
#include "host/cli/Commands.h"
#include "host/cli/Enabling.h"
#include "host/cli/Failure.h"
#include "host/cli/Session.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace host::cli {

namespace {

using Table = std::vector<std::vector<std::string>>;

// Aligned columns, or a Markdown table.
void printTable(const Table& table, bool markdown)
{
    // The first row fixes the number of columns, so the table needs at least a header and no row
    // may be longer than it. Widths are counted in bytes.
    std::vector<std::size_t> widths(table.front().size());
    for (const auto& row : table)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    const std::string separator = markdown ? " | " : "  ";
    for (std::size_t r = 0; r < table.size(); ++r) {
        std::string line = markdown ? "| " : "";
        for (std::size_t i = 0; i < table[r].size(); ++i) {
            std::string cell = table[r][i];
            cell.resize(widths[i], ' ');
            line += (i ? separator : "") + cell;
        }
        line += markdown ? " |" : "";
        // Drops the padding of the last column in plain output. A Markdown line ends in '|', so
        // nothing is cut from it.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
        if (markdown && r == 0) {
            std::string rule = "|";
            // Two more dashes than the width cover the blank on either side of a cell: a column 4
            // wide gives six dashes.
            for (std::size_t width : widths)
                rule += std::string(width + 2, '-') + "|";
            std::printf("%s\n", rule.c_str());
        }
    }
}

// The values --set accepts, as the description bounds them.
std::string rangeOf(const ParamSpec& param)
{
    if (param.type != ElementType::integer && param.type != ElementType::real && param.type != ElementType::colour)
        return "-";
    // The accepted names are too long for a column; printCycles lists them below the table.
    if (!param.cycle.empty())
        return "named";
    // A bound left out of the description reads "any", so a minimum of 0 alone gives "0 to any".
    // Integer bounds are cut to whole numbers to print without decimals.
    auto bound = [&](const std::optional<double>& value) {
        if (!value)
            return std::string("any");
        return param.type == ElementType::integer ? std::to_string(static_cast<long long>(*value)) : formatReal(*value);
    };
    return bound(param.min) + " to " + bound(param.max);
}

// Reads the value from the node instead of the description, so the result is a default only while
// nothing has been assigned to that node.
std::string defaultOf(HxNode& node, const ParameterSet& params, const ParamSpec& param)
{
    if (!param.settable())
        return "-";
    if (param.type == ElementType::colour) {
        // A colour takes three consecutive ids, one for each component: param.id, param.id + 1 and
        // param.id + 2.
        std::array<double, 3> colour{};
        for (std::size_t c = 0; c < colour.size(); ++c)
            colour[c] = parameterValue(node, param.id + static_cast<int32_t>(c)).asReal();
        return ParameterSet::formatColour(colour);
    }
    HxValue value = parameterValue(node, param.id);
    std::string text = params.format(param, value.asInt(), value.asReal());
    // Adds the number behind the name, in the same "name (number)" form that printCycles uses.
    if (!param.cycle.empty())
        text += " (" + std::to_string(value.asInt()) + ")";
    return text;
}

// Asks the node's enabling of every element under every combination of
// its switches (written straight into a spare node's settings, so that no
// preview runs), and states each answer as a condition.
std::vector<std::string> enablingOf(Document& document, int32_t type, const ParameterSet& params)
{
    // Both lists run in parallel: the position of a switch in them is also its bit in the row
    // number below.
    std::vector<const ParamSpec*> switches;
    std::vector<std::string> names;
    for (const auto& param : params.all()) {
        if (param.type == ElementType::boolean) {
            switches.push_back(&param);
            names.push_back(param.shortName);
        }
    }
    // Every combination is asked for, so a description with very many
    // switches is not worked out.
    constexpr std::size_t maxSwitches = 12;
    // Twelve switches already make 4096 rows. The "?" is repeated for every parameter because
    // runParams indexes the result by parameter.
    if (switches.size() > maxSwitches)
        return std::vector<std::string>(params.all().size(), "?");
    HxNode& probe = document.addVideoPost(type);
    const uint32_t rows = 1u << switches.size();
    // One truth table for each parameter, with one answer for each combination of switches.
    std::vector<std::vector<bool>> tables(params.all().size(), std::vector<bool>(rows));
    for (uint32_t row = 0; row < rows; ++row) {
        // Bit k of the row is the state of switch k: with two switches, row 2 (binary 10) turns
        // the first off and the second on. All switches are written before any parameter is asked,
        // since an answer may depend on several of them.
        for (std::size_t bit = 0; bit < switches.size(); ++bit)
            probe.settings.entries[switches[bit]->id] = HxValue::ofBool((row >> bit) & 1u);
        for (std::size_t i = 0; i < params.all().size(); ++i)
            tables[i][row] = parameterEnabled(probe, params.all()[i].id);
    }
    // The answers are all in the tables by now, so the spare node can go; `probe` must not be used
    // after this.
    document.remove(probe);
    std::vector<std::string> conditions;
    // Keeps the order of params.all(), so that condition i belongs to parameter i.
    for (const auto& table : tables)
        conditions.push_back(describeCondition(names, table));
    return conditions;
}

// Follows the table with one line for each parameter that has named values, giving the number
// behind each name.
void printCycles(const ParameterSet& params)
{
    for (const auto& param : params.all()) {
        if (param.cycle.empty())
            continue;
        std::string values;
        for (const auto& item : param.cycle)
            values += (values.empty() ? "" : ", ") + item.shortName + " (" + std::to_string(item.value) + ")";
        std::printf("\n%s takes %s.\n", param.shortName.c_str(), values.c_str());
    }
}

} // namespace

int runParams(const ParamsOptions& options)
{
    CommonOptions common = options.common;
    // Keeps the session's start-up lines out of the output, which may be meant as a Markdown
    // table.
    common.quiet = true;
    Session session(common);
    const ParameterSet& params = session.params();
    Document document;
    // This node is kept apart from the one enablingOf switches about, so its settings still hold
    // the defaults. The reference is used after enablingOf has added and removed its spare node in
    // the same document, so it has to stay valid through both.
    HxNode& node = document.addVideoPost(session.effect().id);
    std::vector<std::string> enabling = enablingOf(document, session.effect().id, params);

    Table table{{"id", "symbol", "name", "type", "range", "default", "enabled when"}};
    for (std::size_t i = 0; i < params.all().size(); ++i) {
        const ParamSpec& param = params.all()[i];
        table.push_back({std::to_string(param.id), param.symbol, param.shortName, elementTypeName(param.type),
                         rangeOf(param), defaultOf(node, params, param), enabling[i]});
    }
    printTable(table, options.markdown);
    printCycles(params);
    return exitOk;
}

int runInfo(const CommonOptions& options)
{
    CommonOptions common = options;
    common.quiet = true; // the start-up lines are printed below instead
    Session session(common);
    std::printf("plug-in %s\n", session.plugin().path().c_str());
    std::printf("  answers: load %d, resources %d, start %d\n", session.plugin().loadAnswer(),
                session.plugin().resourcesAnswer(), session.plugin().startAnswer());

    std::printf("\nconsole at start-up:\n");
    // The session has already started the plug-in here, so its start-up lines are there to print;
    // the bar in front of each makes leading blanks visible.
    for (const auto& line : consoleLines())
        std::printf("  |%s\n", line.c_str());

    std::printf("\nvideo-post types:\n");
    for (const VideoPostType* type : videoPostTypes())
        std::printf("  %d  \"%s\"  description \"%s\", info %d, disk level %d, priority %d\n", type->id,
                    type->name.c_str(), type->descriptionName.c_str(), type->info, type->diskLevel, type->priority);

    std::printf("\ncustom GUIs:\n");
    for (HxCustomGuiPlugin* gui : customGuis()) {
        std::string types;
        for (int32_t type : resourceDataTypes(*gui))
            types += (types.empty() ? "" : ", ") + std::to_string(type);
        std::printf("  %d  \"%s\"  info %d, data types %s\n", gui->id, gui->resourceSymbol.c_str(), gui->info,
                    types.empty() ? "none" : types.c_str());
    }
    std::printf("\ncustom GUI libraries:\n");
    for (const CustomGuiLibrary* library : customGuiLibraries())
        std::printf("  %d  version %d\n", library->id, library->version);

    std::printf("\nparameters of \"%s\" (defaults of a new node):\n", session.effect().descriptionName.c_str());
    const ParameterSet& params = session.params();
    Document document;
    // No assignments are applied to this node, which is what makes defaultOf report defaults.
    HxNode& node = document.addVideoPost(session.effect().id);
    Table table{{"id", "symbol", "type", "default"}};
    for (const auto& param : params.all())
        table.push_back(
            {std::to_string(param.id), param.symbol, elementTypeName(param.type), defaultOf(node, params, param)});
    printTable(table, false);
    return exitOk;
}

} // namespace host::cli
