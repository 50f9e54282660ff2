// The preview control: the custom GUI that shows the node's preview picture
// in the settings panel. PreviewGUI is the one registration object, each
// PreviewCustomGUI one control, and PreviewImage the drawing area inside it.
#pragma once

#include "sdk/Bitmap.h"
#include "sdk/Container.h"
#include "sdk/CustomGuiData.h"
#include "sdk/GeDialog.h"
#include "sdk/GeUserArea.h"
#include "source/PreviewLinks.h"

#include <cstdint>

class PreviewGUI final : public sdk::CustomGuiData {
public:
    int32_t GetId() override;
    HxDialog* Alloc(const sdk::Container& settings) override;
    void Free(HxDialog* dialog, void* userData) override;
    const char* GetResourceSym() override;
    int32_t GetResourceDataType(const int32_t*& table) override;
};

// The drawing area: draws the bitmap the node points it at, 400 x 300.
class PreviewImage final : public sdk::GeUserArea {
public:
    // Links itself to the current node, if there is one.
    PreviewImage();
    // Leaves the links of the node whose bitmap it holds.
    ~PreviewImage() override;

    bool GetMinSize(int32_t& width, int32_t& height) override;
    void DrawMsg(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const sdk::Container& message) override;

    // The bitmap to draw (one of the node's), or null to draw nothing.
    void setBitmap(sdk::Bitmap* picture) { bitmap = picture; }
    PreviewLinks::Membership& membership() { return links; }

private:
    sdk::Bitmap* bitmap = nullptr;
    PreviewLinks::Membership links;
};

class PreviewCustomGUI final : public sdk::iCustomGui {
public:
    PreviewCustomGUI(const sdk::Container& settings, HxCustomGuiPlugin* plugin);
    ~PreviewCustomGUI() override;

    bool CreateLayout() override;
    int32_t CustomGuiWidth() override;
    int32_t CustomGuiHeight() override;
    void CustomGuiRedraw() override;
    bool SetData(const sdk::ValueRef& value) override;

private:
    PreviewImage previewImage;
};

// Installs the control's library and registers the preview custom GUI.
bool registerPreviewGui();
