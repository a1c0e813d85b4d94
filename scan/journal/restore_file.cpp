#include "scan/journal/restore_file.hpp"

#include <cstdio>
#include <memory>

#include "scan/replace/replace_with_link.hpp"

namespace fenwyrd {

namespace {

constexpr std::size_t COPY_BLOCK_SIZE = 1 << 20;

std::filesystem::path temporary_name() {
  char name[48];
  std::snprintf(name, sizeof name, ".fenwyrd-restore-%016llx.tmp",
                static_cast<unsigned long long>(random_u64()));
  return name;
}

// The name itself, not a link followed: the run left a hard link there.
void check_still_linked(const OpenFolder& folder, const std::filesystem::path& path,
                        const LinkedFile& linked) {
  FileStatus now;
  try {
    now = folder.entry_status(path.filename(), false);
  } catch (const FileSystemError&) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
      throw PathChanged("檔案已不存在");
    throw;
  }
  if (now.identity != linked.identity) throw PathChanged("已不是執行時的硬連結 (已被另一個檔案取代)");
  if (now.size != linked.size) throw PathChanged("檔案大小已變更");
}

void copy_content(const std::filesystem::path& from, OutputFile& to) {
  InputFile input(from);
  const auto block = std::make_unique_for_overwrite<char[]>(COPY_BLOCK_SIZE);
  for (;;) {
    const std::size_t count = input.read(block.get(), COPY_BLOCK_SIZE);
    if (count == 0) return;
    to.write(block.get(), count);
  }
}

}  // namespace

FileIdentity restore_independent_copy(const std::filesystem::path& path, const LinkedFile& linked,
                                      const Digest& digest, const FileMetadata& metadata) {
  const std::filesystem::path folder_path = path.parent_path();
  const OpenFolder folder(folder_path);
  const std::filesystem::path name = path.filename();
  check_still_linked(folder, path, linked);

  std::filesystem::path temporary = temporary_name();
  std::unique_ptr<OutputFile> copy;
  for (;;) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder_path / temporary, error))) {
      copy = std::make_unique<OutputFile>(folder_path / temporary);
      break;
    }
    temporary = temporary_name();
  }
  try {
    copy_content(path, *copy);
    copy->sync();
    // The copy as it now lies in the file, read back, is what must match the run's digest.
    if (file_digest(folder_path / temporary) != digest) throw PathChanged("內容在執行後已被修改");
    copy->set_metadata(metadata);
    const FileIdentity identity = copy->identity();
    copy->close();
    // Checked again at the last moment: a path edited while its copy was made stays as it is.
    check_still_linked(folder, path, linked);
    folder.rename_over(temporary, name);
    if (folder.entry_status(name, false).identity != identity)
      throw FileSystemError("驗證失敗：不是還原的檔案", path);
    return identity;
  } catch (...) {
    copy.reset();
    try {
      folder.remove_name(temporary);
    } catch (const FileSystemError&) {
      // the failure that brought us here is the one to report
    }
    throw;
  }
}

void restore_as_link(const std::filesystem::path& path, const LinkedFile& linked,
                     const std::filesystem::path& restored_path, const FileIdentity& restored_identity) {
  const OpenFolder folder(path.parent_path());
  check_still_linked(folder, path, linked);
  // Outcomes a run expects are failures here: the path stays as it was.
  const LinkReplacement replaced =
      replace_with_link(restored_path, restored_identity, path, linked.identity, folder.identity());
  if (replaced.outcome == LinkReplacement::Outcome::link_limit)
    throw FileSystemError(replaced.system_message, replaced.path);
  if (replaced.outcome == LinkReplacement::Outcome::changed_after_comparison)
    throw std::runtime_error(changed_after_comparison_text(replaced.path));
  if (read_status(path).identity != restored_identity) throw FileSystemError("驗證失敗：非硬連結", path);
}

}  // namespace fenwyrd
