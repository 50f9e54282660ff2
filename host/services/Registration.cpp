/*
 * Keeps what plug-ins register and answers lookups by id, name or resource symbol. The service
 * functions at the end turn the C arguments into strings and the bool results into 1 or 0, and
 * pass each call to the one Registry that registry() returns. A refused registration leaves the
 * maps as they were, and the pointers that lookups return lead into the maps, so they hold until
 * clear(). Descriptions come first: a video post that names one is refused unless it is already
 * registered under the same id.
 */
#include "host/services/Registration.h"

#include "host/services/DataTypes.h"
#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// Copies a plug-in's hook table as far as both sides know it: entries the
// plug-in's (older, smaller) table lacks stay null.
template <typename Table> bool copyTable(const Table* from, Table& to)
{
    // Cleared before the check, so a refused call also leaves an empty table behind.
    to = Table{};
    if (from == nullptr || from->size < static_cast<int32_t>(sizeof(int32_t)))
        return false;
    // The smaller size wins: a table that states 16 bytes fills only the first 16 of a larger
    // Table, and one from a newer, larger layout is cut at sizeof(Table). The check above has
    // ruled out negative sizes, which the cast would turn into huge ones.
    std::memcpy(&to, from, std::min(static_cast<size_t>(from->size), sizeof(Table)));
    // The copy now has the host's full layout, so whether a hook exists is told by a null test,
    // not by the size.
    to.size = static_cast<int32_t>(sizeof(Table));
    return true;
}

} // namespace

// Defined here, where HxCustomGuiPlugin is complete: the header defines it only after Registry,
// and destroying the map of unique_ptr needs the full type.
Registry::Registry() = default;

// The plug-in's objects are destroyed by clear(), while their code is still
// loaded; at exit the library may be gone already.
Registry::~Registry() = default;

bool Registry::registerDescription(int32_t id, const std::string& name, const HxResource* resource)
{
    if (!live(resource))
        return false;
    const auto found = resource->descriptions.find(name);
    if (found == resource->descriptions.end())
        return false;
    // emplace never overwrites: for a taken (id, name) the first description stays and the result
    // is false.
    return descriptionsById.emplace(std::make_pair(id, name), std::make_unique<Description>(found->second)).second;
}

bool Registry::registerVideoPost(int32_t id, const std::string& name, int32_t info, const HxVideoPostHooks* hooks,
                                 const std::string& descriptionName, int32_t diskLevel, int32_t priority)
{
    // Built up locally and moved into the map as the last step, so each early return drops it
    // without a trace.
    VideoPostType type;
    if (videoPostTypes.count(id) != 0 || !copyTable(hooks, type.hooks) || type.hooks.allocate == nullptr ||
        type.hooks.destroy == nullptr)
        return false;
    if (!descriptionName.empty()) {
        // The raw pointer stays good because the Description lives behind a unique_ptr whose entry
        // is removed only by clear().
        type.description = description(id, descriptionName);
        if (type.description == nullptr)
            return false;
    }
    type.id = id;
    type.name = name;
    type.info = info;
    type.descriptionName = descriptionName;
    type.diskLevel = diskLevel;
    type.priority = priority;
    videoPostTypes.emplace(id, std::move(type));
    return true;
}

bool Registry::installLibrary(int32_t id, const void* record, int32_t version, int32_t size)
{
    if (record == nullptr || size < static_cast<int32_t>(sizeof(int32_t)) || installedLibraries.count(id) != 0)
        return false;
    CustomGuiLibrary library;
    library.id = id;
    library.record = record;
    library.version = version;
    library.size = size;
    // At most sizeof(HxCustomGuiMembers) bytes are taken; members beyond a shorter record keep
    // their initial values. The record itself is only pointed to, never owned.
    std::memcpy(&library.members, record, std::min(static_cast<size_t>(size), sizeof(HxCustomGuiMembers)));
    // Only the copy's size changes to the host's layout; library.size keeps what the plug-in
    // passed.
    library.members.size = static_cast<int32_t>(sizeof(HxCustomGuiMembers));
    installedLibraries.emplace(id, library);
    return true;
}

bool Registry::registerCustomGui(const std::string& resourceSymbol, int32_t info, const HxCustomGuiHooks* hooks,
                                 void* object)
{
    auto plugin = std::make_unique<HxCustomGuiPlugin>();
    if (object == nullptr || !copyTable(hooks, plugin->hooks) || plugin->hooks.getId == nullptr)
        return false;
    // The id comes from the plug-in's own hook, so getId runs on the object before the duplicate
    // checks below and even when they then refuse it.
    plugin->id = plugin->hooks.getId(object);
    plugin->resourceSymbol = resourceSymbol;
    plugin->info = info;
    plugin->object = object;
    // Both keys must be free, the id and the symbol. On refusal the object is not destroyed here
    // and stays with the caller.
    if (guiPlugins.count(plugin->id) != 0 || customGuiBySymbol(resourceSymbol) != nullptr)
        return false;
    // Copied out first, so the key does not depend on plugin while emplace takes it over.
    const int32_t id = plugin->id;
    guiPlugins.emplace(id, std::move(plugin));
    return true;
}

const VideoPostType* Registry::videoPost(int32_t id) const
{
    const auto it = videoPostTypes.find(id);
    return it == videoPostTypes.end() ? nullptr : &it->second;
}

std::vector<const VideoPostType*> Registry::videoPosts() const
{
    // Map order makes the list ascend by id. Later registrations do not move map entries, so the
    // pointers outlast them.
    std::vector<const VideoPostType*> all;
    for (const auto& entry : videoPostTypes)
        all.push_back(&entry.second);
    return all;
}

const Description* Registry::description(int32_t id, const std::string& name) const
{
    const auto it = descriptionsById.find(std::make_pair(id, name));
    return it == descriptionsById.end() ? nullptr : it->second.get();
}

HxCustomGuiPlugin* Registry::customGui(int32_t id) const
{
    const auto it = guiPlugins.find(id);
    return it == guiPlugins.end() ? nullptr : it->second.get();
}

// A linear search, as the map is keyed by id; registration refuses a repeated symbol, so at most
// one entry matches.
HxCustomGuiPlugin* Registry::customGuiBySymbol(const std::string& resourceSymbol) const
{
    for (const auto& entry : guiPlugins)
        if (entry.second->resourceSymbol == resourceSymbol)
            return entry.second.get();
    return nullptr;
}

std::vector<HxCustomGuiPlugin*> Registry::customGuis() const
{
    std::vector<HxCustomGuiPlugin*> all;
    for (const auto& entry : guiPlugins)
        all.push_back(entry.second.get());
    return all;
}

const CustomGuiLibrary* Registry::library(int32_t id) const
{
    const auto it = installedLibraries.find(id);
    return it == installedLibraries.end() ? nullptr : &it->second;
}

std::vector<const CustomGuiLibrary*> Registry::libraries() const
{
    std::vector<const CustomGuiLibrary*> all;
    for (const auto& entry : installedLibraries)
        all.push_back(&entry.second);
    return all;
}

void Registry::clear()
{
    // The hooks run while every entry is still in the map; a plug-in without a destroy hook is
    // just forgotten.
    for (auto& entry : guiPlugins) {
        HxCustomGuiPlugin& plugin = *entry.second;
        if (plugin.hooks.destroy != nullptr)
            plugin.hooks.destroy(plugin.object);
    }
    guiPlugins.clear();
    // Video posts go before the descriptions they point to.
    videoPostTypes.clear();
    descriptionsById.clear();
    installedLibraries.clear();
}

Registry& registry()
{
    static Registry instance;
    return instance;
}

namespace {

// A string that is not live becomes empty, which registerVideoPost takes as having no description.
std::string text(const HxString* s) { return live(s) ? s->text : std::string(); }

int32_t registerDescription(int32_t id, const HxString* name, const HxResource* resource)
{
    return live(name) && registry().registerDescription(id, name->text, resource) ? 1 : 0;
}

// The last parameter is accepted but ignored.
int32_t registerVideoPost(int32_t id, const HxString* name, int32_t info, const HxVideoPostHooks* hooks,
                          const HxString* description, int32_t diskLevel, int32_t priority, int32_t)
{
    return live(name) &&
                   registry().registerVideoPost(id, name->text, info, hooks, text(description), diskLevel, priority)
               ? 1
               : 0;
}

int32_t installLibrary(int32_t libraryId, const void* record, int32_t version, int32_t size)
{
    return registry().installLibrary(libraryId, record, version, size) ? 1 : 0;
}

int32_t registerCustomGui(const HxString* resourceSymbol, int32_t info, const HxCustomGuiHooks* hooks, void* object)
{
    return live(resourceSymbol) && registry().registerCustomGui(resourceSymbol->text, info, hooks, object) ? 1 : 0;
}

HxCustomGuiPlugin* customGuiLookup(int32_t id) { return registry().customGui(id); }

} // namespace

void fillRegistrationServices(HxHostServices& table)
{
    table.registerDescription = guarded<registerDescription>;
    table.registerVideoPost = guarded<registerVideoPost>;
    table.installLibrary = guarded<installLibrary>;
    table.registerCustomGui = guarded<registerCustomGui>;
    table.customGuiLookup = guarded<customGuiLookup>;
}

} // namespace host
