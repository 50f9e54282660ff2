// Documents own video-post nodes (parameters of a node: see
// host/services/NodeParameters.h). Creating a node calls its type's allocate
// then init hooks; freeing it calls destroy.
//
// Node messages the host sends:
//   13 (HX_NODE_MSG_PANEL_OPENED)       when a settings panel opens on the node;
//   22 (HX_NODE_MSG_DOCUMENT_ACTIVATED) to every node of a document when it
//                                       becomes the active document.
#pragma once

#include "host/services/NodeParameters.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace host {

class Document;

} // namespace host

struct HxDocument {
    host::Document* owner = nullptr;
};

namespace host {

class Document {
public:
    Document();
    // Frees every node still owned.
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    HxDocument* handle() { return &record; }

    // Creates a node of the registered video-post type `typeId`. Throws
    // HostError for an unknown type, a null answer of allocate, or an init
    // that answers false (the object is destroyed again then).
    HxNode& addVideoPost(int32_t typeId);
    // The same, then the node's container becomes a copy of `settings`: a
    // render's copy of a node, as hosts copy a scene to render it while the
    // user goes on editing the original.
    HxNode& addVideoPost(int32_t typeId, const HxContainer& settings);
    // Frees the node (destroy hook) and forgets it.
    void remove(HxNode& node);
    const std::vector<std::unique_ptr<HxNode>>& nodes() const { return owned; }

    // Makes this the active document: message 22 to each of its nodes.
    void activate();

private:
    HxDocument record;
    std::vector<std::unique_ptr<HxNode>> owned;
};

// Frees the plug-in objects of every node of every document (the nodes stay,
// without object); the loader calls it before the plug-in is unloaded.
void releaseAllNodes();

} // namespace host
