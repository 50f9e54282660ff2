// The links between one node and the drawing areas that show its preview
// bitmaps. The node owns one PreviewLinks; each area carries a Membership
// that only PreviewLinks reads or writes. Whichever side goes first, the
// other is left with no link to it: a node that goes takes its bitmaps from
// every area that shows one, and an area that goes leaves its node's links.
#pragma once

class PreviewImage;

class PreviewLinks {
public:
    // What an area carries to be linked.
    class Membership {
        friend class PreviewLinks;
        PreviewLinks* owner = nullptr;
        PreviewImage* next = nullptr;
    };

    PreviewLinks() = default;
    ~PreviewLinks();
    PreviewLinks(const PreviewLinks&) = delete;
    PreviewLinks& operator=(const PreviewLinks&) = delete;

    // Makes `area` the one the node shows its preview in (null: none), and
    // takes it from the links of a node that held it before.
    void link(PreviewImage* area);
    // Takes `area` out of whatever links hold it.
    static void unlink(PreviewImage& area);
    // The area linked last, or null.
    PreviewImage* latest() const { return latestArea; }

private:
    void remove(PreviewImage& area);

    PreviewImage* latestArea = nullptr;
    PreviewImage* first = nullptr;
};
