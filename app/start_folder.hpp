#pragma once

#include <QString>
#include <QStringList>

namespace fenwyrd {

// The folder named on the window's command line (`fenwyrd [FOLDER]`), as the chooser would put
// it in the entry: made absolute against the working folder and normalised, with native
// separators. Empty when no folder is named. Options are passed over as before (Qt has taken its
// own out of the arguments); "--" ends them. Only the first folder counts. Whether it names a
// folder is left to the start checks, as for typed text.
QString folder_argument(const QStringList& arguments);

}  // namespace fenwyrd
