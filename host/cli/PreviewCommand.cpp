// `preview`: the settings panel's preview, as the user would see it after
// making the given changes, written to files.

#include "host/app/Document.h"
#include "host/app/SettingsPanel.h"
#include "host/cli/Commands.h"
#include "host/cli/Failure.h"
#include "host/cli/Outputs.h"
#include "host/cli/Platform.h"
#include "host/cli/Session.h"

#include <algorithm>
#include <cstdio>

namespace host::cli {

int runPreview(const PreviewOptions& options)
{
    Session session(options.common);
    std::string extension = fromPath(toPath(options.bitmap).extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!options.bitmap.empty() && extension != ".exr")
        usageError(options.bitmap, "--bitmap writes float OpenEXR; give a file ending in .exr");
    const std::vector<Assignment> assignments = session.assignments(options.settingsFile, options.sets);

    std::string output = options.output;
    if (output.empty())
        output = fromPath(toPath(defaultOutputFolder()) / "panel.png");
    else
        checkOutputFolder(output);
    if (!options.bitmap.empty())
        checkOutputFolder(options.bitmap);

    Document document;
    HxNode& node = document.addVideoPost(session.effect().id);
    apply(node, assignments);

    // Opening the panel builds the preview control, lets the node render on
    // the panel's opening message and draws the area once.
    SettingsPanel panel(node);
    const PanelControl* control = nullptr;
    for (const auto& candidate : panel.controls()) {
        if (panel.canvas(candidate.elementId)) {
            control = &candidate;
            break;
        }
    }
    if (!control)
        workError(session.plugin().path(), "the node's panel shows no preview area");
    const Canvas& canvas = *panel.canvas(control->elementId);

    OutputBatch batch;
    batch.add(output, {canvas.width, canvas.height, 4, canvas.pixels});
    if (!options.bitmap.empty()) {
        // The node's bitmap is reached the way the panel reaches it: the
        // picture the area drew last, which is the processed one unless the
        // preview is off or shows the original.
        const image::Image* drawn = panel.drawnBitmap(control->elementId);
        if (!drawn)
            workError(options.bitmap, "the preview area drew no bitmap");
        batch.add(options.bitmap, *drawn);
    }
    batch.commit();
    if (!options.common.quiet)
        std::printf("preview of %d x %d: %s%s%s\n", canvas.width, canvas.height, output.c_str(),
                    options.bitmap.empty() ? "" : ", bitmap ", options.bitmap.c_str());
    return exitOk;
}

} // namespace host::cli
