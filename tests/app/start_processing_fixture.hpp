#pragma once

#include <filesystem>

#include <QString>

#include "tests/app/window_fixture.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {

// A window over a tree of two copies of one picture, a copy of it under another kind, and a
// document of its own.
class StartProcessingTest : public WindowTest {
 protected:
  StartProcessingTest() {
    tree.write("photos/beach.jpg", seeded_content(3000, 1));
    tree.write("backup/beach copy.jpg", seeded_content(3000, 1));
    tree.write("docs/report.pdf", seeded_content(3000, 2));
    tree.write("notes/beach.txt", seeded_content(3000, 1));
    directory = QString::fromStdString(tree.path().string());
  }

  bool any_link_made() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.path()))
      if (entry.is_regular_file() && link_count(entry.path()) != 1) return true;
    return false;
  }

  TempFolder tree;
  QString directory;
};

}  // namespace fenwyrd::testing
