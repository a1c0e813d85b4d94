#pragma once

#include <QIcon>

namespace fenwyrd {

// The program's icon from the PNGs built into the program, so the window shows it without an
// installed icon theme or Qt's SVG plugin.
QIcon window_icon();

}  // namespace fenwyrd
