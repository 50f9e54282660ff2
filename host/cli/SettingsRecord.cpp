/*
 * Reads a node's settable parameters back through their ids and packs them into one line of JSON,
 * whose ordered object keeps the description's order instead of sorting the names.
 */
#include "host/cli/SettingsRecord.h"

#include <nlohmann/json.hpp>

namespace host::cli {

std::string settingsRecord(HxNode& node, const ParameterSet& params)
{
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    for (const ParamSpec& param : params.all()) {
        if (!param.settable())
            continue;
        const HxValue value = parameterValue(node, param.id);
        if (param.type == ElementType::colour) {
            // Red, green and blue at the id and the next two, as an array.
            record[param.shortName] = {parameterValue(node, param.id).asReal(),
                                       parameterValue(node, param.id + 1).asReal(),
                                       parameterValue(node, param.id + 2).asReal()};
        } else if (param.type == ElementType::boolean) {
            record[param.shortName] = value.asInt() != 0;
        } else if (param.type == ElementType::real) {
            record[param.shortName] = value.asReal();
        } else {
            // The number is stored first and replaced by a name when a cycle entry has that value.
            // With entries 0 "off" and 1 "on", 1 becomes "on", while 7 stays the number 7.
            const int32_t number = value.asInt();
            record[param.shortName] = number;
            for (const CycleValue& item : param.cycle)
                if (item.value == number)
                    record[param.shortName] = item.shortName;
        }
    }
    return record.dump();
}

} // namespace host::cli
