/*
 * Creates and frees nodes through the hooks of their registered type, and keeps a process-wide set
 * of live documents so that all plug-in objects can be destroyed in one sweep. A node joins its
 * document only after allocate and init have succeeded.
 */
#include "host/app/Document.h"

#include "host/app/Errors.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

namespace host {

namespace {

std::mutex documentMutex;
std::set<Document*> documents;

void destroyObject(HxNode& node)
{
    // Clearing both pointers makes a second call harmless: after the sweep over all documents,
    // removing a node no longer reaches the destroy hook.
    if (node.type != nullptr && node.self != nullptr)
        node.type->hooks.destroy(node.self);
    node.self = nullptr;
    node.type = nullptr;
}

std::string typeName(const VideoPostType& type)
{
    return "video-post type " + std::to_string(type.id) + " (" + type.name + ")";
}

} // namespace

Document::Document()
{
    record.owner = this;
    std::lock_guard<std::mutex> lock(documentMutex);
    documents.insert(this);
}

Document::~Document()
{
    while (!owned.empty())
        remove(*owned.back());
    std::lock_guard<std::mutex> lock(documentMutex);
    documents.erase(this);
}

HxNode& Document::addVideoPost(int32_t typeId)
{
    const VideoPostType* type = registry().videoPost(typeId);
    if (type == nullptr)
        throw HostError("no video-post type with id " + std::to_string(typeId) + " is registered");
    auto node = std::make_unique<HxNode>();
    node->type = type;
    node->document = &record;
    node->self = type->hooks.allocate();
    if (node->self == nullptr)
        throw HostError(typeName(*type) + ": the plug-in could not allocate a node (out of memory)");
    // The node is not in the owned list yet, so its object has to be destroyed here; the node
    // itself goes with the unique_ptr.
    if (type->hooks.init != nullptr && type->hooks.init(node->self, node.get()) == 0) {
        destroyObject(*node);
        throw HostError(typeName(*type) + ": the node's initialisation failed");
    }
    owned.push_back(std::move(node));
    return *owned.back();
}

HxNode& Document::addVideoPost(int32_t typeId, const HxContainer& settings)
{
    HxNode& node = addVideoPost(typeId);
    // Assigned after init has run, so these entries replace whatever init stored in the container.
    node.settings.entries = settings.entries;
    return node;
}

void Document::remove(HxNode& node)
{
    const auto it = std::find_if(owned.begin(), owned.end(), [&](const auto& n) { return n.get() == &node; });
    if (it == owned.end())
        return;
    destroyObject(node);
    owned.erase(it);
}

void Document::activate()
{
    for (const auto& node : owned)
        sendMessage(*node, HX_NODE_MSG_DOCUMENT_ACTIVATED);
}

void releaseAllNodes()
{
    // The destroy hooks run with the mutex held, so they must not create or destroy a Document.
    std::lock_guard<std::mutex> lock(documentMutex);
    for (Document* document : documents) {
        for (const auto& node : document->nodes()) {
            destroyObject(*node);
        }
    }
}

} // namespace host
