#include "Document.h"

#include "Errors.h"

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
    if (node.type != nullptr && node.self != nullptr) {
        node.type->hooks.destroy(node.self);
    }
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
    handle_.owner = this;
    std::lock_guard<std::mutex> lock(documentMutex);
    documents.insert(this);
}

Document::~Document()
{
    while (!nodes_.empty()) {
        remove(*nodes_.back());
    }
    std::lock_guard<std::mutex> lock(documentMutex);
    documents.erase(this);
}

HxNode& Document::addVideoPost(int32_t typeId)
{
    const VideoPostType* type = registry().videoPost(typeId);
    if (type == nullptr) {
        throw HostError("no video-post type with id " + std::to_string(typeId) + " is registered");
    }
    auto node = std::make_unique<HxNode>();
    node->type = type;
    node->document = &handle_;
    node->self = type->hooks.allocate();
    if (node->self == nullptr) {
        throw HostError(typeName(*type) + ": the plug-in could not allocate a node (out of memory)");
    }
    trackNode(node.get());
    if (type->hooks.init != nullptr && type->hooks.init(node->self, node.get()) == 0) {
        untrackNode(node.get());
        destroyObject(*node);
        throw HostError(typeName(*type) + ": the node's initialisation failed");
    }
    nodes_.push_back(std::move(node));
    return *nodes_.back();
}

HxNode& Document::addVideoPost(int32_t typeId, const HxContainer& settings)
{
    HxNode& node = addVideoPost(typeId);
    node.settings.entries = settings.entries;
    return node;
}

void Document::remove(HxNode& node)
{
    const auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& n) { return n.get() == &node; });
    if (it == nodes_.end()) {
        return;
    }
    untrackNode(&node);
    destroyObject(node);
    nodes_.erase(it);
}

void Document::activate()
{
    for (const auto& node : nodes_) {
        sendMessage(*node, HX_NODE_MSG_DOCUMENT_ACTIVATED);
    }
}

void releaseAllNodes()
{
    std::lock_guard<std::mutex> lock(documentMutex);
    for (Document* document : documents) {
        for (const auto& node : document->nodes()) {
            untrackNode(node.get());
            destroyObject(*node);
        }
    }
}

} // namespace host
