#pragma once

#include <QIcon>
#include <QPixmap>

namespace ui {

// The small pictures of the update windows, drawn rather than shipped so the
// windows need no image files.
class TUpdateImages {
public:
    // Row image 0 of the change log: the mark in front of each change line.
    static QIcon ChangeMark();
    // Row images of the wizard's module list: 0 nothing new, 1 an update available.
    static QIcon NoUpdate();
    static QIcon UpdateAvailable();
    // The change log's fixed banner picture.
    static QPixmap Banner();
    // The wizard's picture along its left edge.
    static QPixmap SidePicture(int width, int height);
};

} // namespace ui
