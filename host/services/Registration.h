// What plug-ins register with the host: video-post types, descriptions,
// custom GUI plug-ins and custom GUI libraries. One registry per process;
// the loader empties it when the plug-in is unloaded.
#pragma once

#include "host/services/Resources.h"
#include "sdk/hx_api.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct VideoPostType {
    int32_t id = 0;
    std::string name; // display name
    int32_t info = 0;
    HxVideoPostHooks hooks{}; // entries the plug-in's table does not reach are null
    std::string descriptionName;
    int32_t diskLevel = 0;
    int32_t priority = 0;
    const Description* description = nullptr; // null without a description
};

struct CustomGuiLibrary {
    int32_t id = 0;
    const void* record = nullptr; // the plug-in's own record, as installed
    HxCustomGuiMembers members{}; // copy of what the record holds, as far as its size reaches
    int32_t version = 0;
    int32_t size = 0;
};

class Registry {
public:
    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Copies description `name` of `resource` under (id, name). False when
    // the resource is null or has no description of that name, or when
    // (id, name) is taken.
    bool registerDescription(int32_t id, const std::string& name, const HxResource* resource);
    // False for a taken id, missing hooks or allocator, or a description
    // name not registered for this id.
    bool registerVideoPost(int32_t id, const std::string& name, int32_t info, const HxVideoPostHooks* hooks,
                           const std::string& descriptionName, int32_t diskLevel, int32_t priority);
    // False for a null record, a size below the table's size field or a taken id.
    bool installLibrary(int32_t id, const void* record, int32_t version, int32_t size);
    // Takes ownership of `object` (registered under its getId answer) on success.
    // False for null hooks or object, a missing getId, or a taken id.
    bool registerCustomGui(const std::string& resourceSymbol, int32_t info, const HxCustomGuiHooks* hooks,
                           void* object);

    const VideoPostType* videoPost(int32_t id) const;
    std::vector<const VideoPostType*> videoPosts() const; // by id
    const Description* description(int32_t id, const std::string& name) const;
    HxCustomGuiPlugin* customGui(int32_t id) const;
    HxCustomGuiPlugin* customGuiBySymbol(const std::string& resourceSymbol) const;
    std::vector<HxCustomGuiPlugin*> customGuis() const; // by id
    const CustomGuiLibrary* library(int32_t id) const;
    std::vector<const CustomGuiLibrary*> libraries() const; // by id

    // Destroys every custom GUI object through its destroy hook (the host
    // owns them), then forgets everything.
    void clear();

private:
    std::map<int32_t, VideoPostType> videoPostTypes;
    std::map<std::pair<int32_t, std::string>, std::unique_ptr<Description>> descriptionsById;
    std::map<int32_t, std::unique_ptr<HxCustomGuiPlugin>> guiPlugins;
    std::map<int32_t, CustomGuiLibrary> installedLibraries;
};

// The registry of the process.
Registry& registry();

} // namespace host

// A registered custom GUI plug-in: the plug-in's object and its hooks.
struct HxCustomGuiPlugin : host::Registered<host::HandleKind::customGui> {
    int32_t id = 0;
    std::string resourceSymbol;
    int32_t info = 0;
    HxCustomGuiHooks hooks{};
    void* object = nullptr;
};
