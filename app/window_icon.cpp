#include "app/window_icon.hpp"

#include <QString>
#include <QtGlobal>

// The pictures sit in a static library, where nothing else would keep their registration.
static void register_window_icons() { Q_INIT_RESOURCE(window_icons); }

namespace fenwyrd {

QIcon window_icon() {
  register_window_icons();
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/%1/fenwyrd.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace fenwyrd
