// A plug-in's resources: its string table and its descriptions, read from
// the JSON files of its res/ folder.
#pragma once

#include "host/services/Handles.h"
#include "sdk/hx_api.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

// A resource file that cannot be used; the message names the file and the
// place ("file:line:column: ..." or "file: at parameters[2].type: ...").
class ResourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A colour holds red, green and blue as reals at its id and the next two,
// which no other element may take.
enum class ElementType { boolean, integer, real, colour, group, custom };

// The ids an element of the type takes: 3 for a colour, else 1.
int32_t idsOf(ElementType type);

// The type's name as resource files write it ("bool", "long", ...).
const char* elementTypeName(ElementType type);

struct CycleEntry {
    int32_t value = 0;
    std::string symbol;
    std::string label;
};

// One element of a description: a parameter, a group, or an element shown
// by a custom GUI. Groups of the "groups" list are elements of type group
// without a symbol.
struct DescriptionElement {
    int32_t id = 0;
    std::string symbol;
    ElementType type = ElementType::group;
    std::string label;
    int32_t group = 0;                    // id of the enclosing group; 0 at the top
    std::optional<double> min, max, step; // of every component of a colour
    std::string unit;
    std::string customGui;         // resource symbol of the custom GUI (custom only)
    std::vector<CycleEntry> cycle; // named values (long only)
};

struct Description {
    std::string name;
    // Groups first, then the parameters, each list in file order.
    std::vector<DescriptionElement> elements;

    const DescriptionElement* find(int32_t id) const;
    const DescriptionElement* findSymbol(const std::string& symbol) const;
};

// Parses a description file's text; `fileName` is for messages only.
// Throws ResourceError on malformed JSON or invalid content.
Description parseDescription(const std::string& text, const std::string& fileName);

// Parses a strings file's text ({"strings": {"10000": "..."}}).
std::map<int32_t, std::string> parseStrings(const std::string& text, const std::string& fileName);

// Reads <pluginDirectory>/res: strings.json and every description/*.json.
// Answers null when there is no res folder (or no directory is given);
// throws ResourceError for a res folder that cannot be used.
std::unique_ptr<HxResource> loadResources(const std::string& pluginDirectory);

// Hands resources out as a handle that its holder gives back with
// resourceRelease (resourceInit does this with what it loads).
HxResource* adoptResources(std::unique_ptr<HxResource> resources);

// The error of the last failed resource initialisation (resourceInit
// answers null then), handed over once and cleared: the loader turns it
// into a load failure.
std::optional<std::string> takeResourceError();

} // namespace host

struct HxResource : host::Registered<host::HandleKind::resource> {
    std::string directory; // the res folder
    std::map<int32_t, std::string> strings;
    std::map<std::string, host::Description> descriptions; // by description name
};
