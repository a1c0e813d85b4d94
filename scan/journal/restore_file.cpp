/*
 * Turns names that a run made into hard links back into files of their own, or into links of a
 * file already restored. A plan is first measured against the free space by copies_fit, then
 * carried out by restore_planned, which opens the folder of each path and picks a copy or a link
 * for it. Both ways start by checking that the path still names the recorded file. A path that
 * changed comes back as a PathChanged value and a failure as an exception; restore_planned logs
 * either and goes on with the next path.
 */
#include "scan/journal/restore_file.hpp"

#include <cstdio>
#include <map>
#include <memory>

#include "base/path_text.hpp"
#include "scan/replace/replace_with_link.hpp"

namespace fenwyrd {

namespace {

constexpr std::size_t COPY_BLOCK_SIZE = 1 << 20;

// The longest result is 37 characters and the terminator, which fits the 48 bytes. The name has no
// folder part: it is used relative to an opened folder.
std::filesystem::path temporary_name() {
  char name[48];
  std::snprintf(name, sizeof name, ".fenwyrd-restore-%016llx.tmp",
                static_cast<unsigned long long>(random_u64()));
  return name;
}

// The name itself, not a link followed: the run left a hard link there. Nothing when it is
// still what the run left.
std::optional<PathChanged> check_still_linked(const OpenFolder& folder, const std::filesystem::path& path,
                                              const LinkedFile& linked) {
  FileStatus now;
  try {
    now = folder.entry_status(path.filename(), false);
  } catch (const FileSystemError&) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
      return PathChanged{"檔案已不存在"};
    // The name is still there, so its status could not be read for some other reason, and that is
    // a failure rather than a change.
    throw;
  }
  if (now.identity != linked.identity) return PathChanged{"已不是執行時的硬連結 (已被另一個檔案取代)"};
  // A cheap first test: an edit that keeps the size passes here and is met by the digest check in
  // place_copy.
  if (now.size != linked.size) return PathChanged{"檔案大小已變更"};
  return std::nullopt;
}

// The source is read through the path being restored, whose content is that of the kept file. A
// read of zero bytes is the end, so an empty file gives an empty copy.
void copy_content(const OpenFolder& folder, const std::filesystem::path& from, OutputFile& to) {
  const auto input = folder.open_entry(from);
  const auto block = std::make_unique_for_overwrite<char[]>(COPY_BLOCK_SIZE);
  for (;;) {
    const std::size_t count = input->read(block.get(), COPY_BLOCK_SIZE);
    if (count == 0) return;
    to.write(block.get(), count);
  }
}

// Opens the name anew instead of hashing the blocks as they are copied, so what is hashed is what
// the file gives back.
Digest entry_digest(const OpenFolder& folder, const std::filesystem::path& name) {
  const auto input = folder.open_entry(name);
  Sha256 sha256;
  const auto block = std::make_unique_for_overwrite<unsigned char[]>(HASH_BLOCK_SIZE);
  for (;;) {
    const std::size_t count = input->read(block.get(), HASH_BLOCK_SIZE);
    if (count == 0) return sha256.finish();
    sha256.add(block.get(), count);
  }
}

// The part of path below folder, when it lies below it and holds only plain names there. The
// path up to the folder is compared lexically: the journal wrote it as the run reached it.
std::optional<std::filesystem::path> name_below(const std::filesystem::path& path,
                                                const std::filesystem::path& folder) {
  // The prefix grows by whole components until it equals the folder. For /data/photos/a/b.jpg and
  // the folder /data/photos it stops at the third component and leaves a/b.jpg;
  // /data/photos2/b.jpg finds no match.
  const std::filesystem::path wanted = normalise_path(folder);
  std::filesystem::path prefix;
  auto component = path.begin();
  for (; component != path.end(); ++component) {
    prefix /= *component;
    if (normalise_path(prefix) == wanted) break;
  }
  if (component == path.end() || !path.is_absolute()) return std::nullopt;
  std::filesystem::path below;
  for (++component; component != path.end(); ++component) {
    // A ".." could climb out of the folder again after the prefix matched. An empty component
    // comes from a trailing separator, which names no file.
    if (component->empty() || *component == "." || *component == "..") return std::nullopt;
    below /= *component;
  }
  // The path is the folder itself.
  if (below.empty()) return std::nullopt;
  return below;
}

std::string mb_text(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// Rounds up to what the file takes on disk: 5000 bytes in blocks of 4096 need 8192, and an empty
// file needs 0. A block size of zero means no rounding and avoids a division by zero.
std::uint64_t whole_blocks(std::uint64_t size, std::uint64_t block_size) {
  if (block_size == 0) return size;
  return (size + block_size - 1) / block_size * block_size;
}

// Fills the copy, checks it and puts it in the path's place.
RestoreResult place_copy(const OpenFolder& folder, const std::filesystem::path& path,
                         const std::filesystem::path& temporary, OutputFile& copy, const LinkedFile& linked,
                         const Digest& digest, const FileMetadata& metadata) {
  copy_content(folder, path.filename(), copy);
  copy.sync();
  // The copy as it now lies in the file, read back, is what must match the run's digest.
  if (entry_digest(folder, temporary) != digest) return PathChanged{"內容在執行後已被修改"};
  // Comes after the last write, so that no later write can disturb what is set here.
  copy.set_metadata(metadata);
  // Taken from the open file, to be compared with what the path names after the rename.
  const FileIdentity identity = copy.identity();
  copy.close();
  // Checked again at the last moment: a path edited while its copy was made stays as it is.
  if (auto changed = check_still_linked(folder, path, linked)) return *std::move(changed);
  folder.rename_over(temporary, path.filename());
  // The rename went by name, so this confirms that the path now names the very file that was
  // written and checked.
  if (folder.entry_status(path.filename(), false).identity != identity)
    throw FileSystemError("驗證失敗：不是還原的檔案", path);
  return identity;
}

// The path keeps the file it has: the copy goes, closed first.
void discard_copy(std::unique_ptr<OutputFile>& copy, const OpenFolder& folder,
                  const std::filesystem::path& temporary) {
  copy.reset();
  try {
    folder.remove_name(temporary);
  } catch (const FileSystemError&) {
    // the failure or the change that brought us here is the one to report
  }
}

}  // namespace

RestoreResult restore_independent_copy(const OpenFolder& folder, const std::filesystem::path& path,
                                       const LinkedFile& linked, const Digest& digest,
                                       const FileMetadata& metadata) {
  // Checked before anything is created, so a path that changed costs no copy and leaves no
  // temporary file.
  if (auto changed = check_still_linked(folder, path, linked)) return *std::move(changed);

  // create_file gives nothing back when it made no file under that name, and another random name
  // is drawn until one is made.
  std::filesystem::path temporary = temporary_name();
  std::unique_ptr<OutputFile> copy;
  while (!(copy = folder.create_file(temporary))) temporary = temporary_name();
  try {
    RestoreResult result = place_copy(folder, path, temporary, *copy, linked, digest, metadata);
    // A change found during the copy is a normal result, not an exception, so the temporary file
    // has to be removed here as well as in the handler below.
    if (std::holds_alternative<PathChanged>(result)) discard_copy(copy, folder, temporary);
    return result;
  } catch (...) {
    discard_copy(copy, folder, temporary);
    throw;
  }
}

RestoreResult restore_independent_copy(const std::filesystem::path& path, const LinkedFile& linked,
                                       const Digest& digest, const FileMetadata& metadata) {
  // The folder opened here stays open until the whole call has returned.
  return restore_independent_copy(OpenFolder(path.parent_path()), path, linked, digest, metadata);
}

RestoreResult restore_as_link(const OpenFolder& folder, const std::filesystem::path& path,
                              const LinkedFile& linked, const std::filesystem::path& restored_path,
                              const FileIdentity& restored_identity) {
  if (auto changed = check_still_linked(folder, path, linked)) return *std::move(changed);
  // Outcomes a run expects are failures here: the path stays as it was.
  const LinkReplacement replaced =
      replace_with_link(restored_path, restored_identity, path, linked.identity, folder.identity());
  if (replaced.outcome == LinkReplacement::Outcome::link_limit)
    throw FileSystemError(replaced.system_message, replaced.path);
  if (replaced.outcome == LinkReplacement::Outcome::changed_after_comparison)
    throw std::runtime_error(changed_after_comparison_text(replaced.path));
  // The replacement reported no refusal, but success is judged by what the path names now.
  if (folder.entry_status(path.filename(), false).identity != restored_identity)
    throw FileSystemError("驗證失敗：非硬連結", path);
  return restored_identity;
}

RestoreResult restore_as_link(const std::filesystem::path& path, const LinkedFile& linked,
                              const std::filesystem::path& restored_path,
                              const FileIdentity& restored_identity) {
  return restore_as_link(OpenFolder(path.parent_path()), path, linked, restored_path, restored_identity);
}

RestoreFolders::RestoreFolders(const std::filesystem::path& run_folder)
    : confined_(true), run_folder_(run_folder) {
  try {
    opened_ = std::make_unique<OpenFolder>(run_folder);
  } catch (const FileSystemError& failure) {
    // Kept instead of thrown, so that building the object succeeds and open_folder_of can raise it
    // for each path in turn.
    open_failure_ = failure;
  }
}

RestoreFolders::~RestoreFolders() = default;

std::unique_ptr<OpenFolder> RestoreFolders::open_folder_of(const std::filesystem::path& path) const {
  if (!confined_) return std::make_unique<OpenFolder>(path.parent_path());
  const auto below = name_below(path, run_folder_);
  // Tested before the open failure: a path outside the run's folder is refused as such even when
  // that folder cannot be opened.
  if (!below) return nullptr;
  if (open_failure_) throw *open_failure_;
  // For a file directly in the run's folder the part handed over is empty. opened_ is set here,
  // since a failed open has thrown above.
  return opened_->open_below(below->parent_path());
}

void log_outside_run_folder(const std::filesystem::path& path, RunReporter& reporter) {
  reporter.log(path_line("略過", path));
  reporter.log(std::string(OUTSIDE_RUN_FOLDER_TEXT));
}

std::string path_line(const char* tag, const std::filesystem::path& path) {
  return std::string("  - [") + tag + "] " + path_display_text(path);
}

bool copies_fit(const std::vector<PlannedRestore>& plan, RunReporter& reporter) {
  struct Volume {
    std::filesystem::path folder;  // any folder on it
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
    std::uint64_t block_size = 0;
  };
  // Keyed by device, so copies that go to the same volume are added together.
  std::map<std::uint64_t, Volume> volumes;
  for (const auto& restore : plan) {
    // A link takes no space for content; only the first name of its group counts.
    if (restore.link_of) continue;
    auto [volume, added] = volumes.try_emplace(restore.linked.identity.device);
    // The space is asked for once per volume, at its first file. The block size must be known
    // before the sum below uses it.
    if (added) {
      volume->second.folder = restore.path.parent_path();
      const VolumeSpace space = volume_space(volume->second.folder);
      volume->second.available = space.available;
      volume->second.block_size = space.block_size;
    }
    // Rounded file by file, not on the total: two files of 5000 bytes in blocks of 4096 need
    // 16384, not 12288.
    volume->second.needed += whole_blocks(restore.linked.size, volume->second.block_size);
  }
  bool fit = true;
  for (const auto& [device, volume] : volumes) {
    // An exact fit is enough. Past this line needed is the larger, so the unsigned subtraction in
    // the message cannot wrap.
    if (volume.needed <= volume.available) continue;
    fit = false;
    reporter.log("磁碟空間不足，未做任何變更: " + path_display_text(volume.folder) + " 所在的磁碟需要 " +
                 mb_text(volume.needed) + " MB，只有 " + mb_text(volume.available) + " MB 可用，尚缺 " +
                 mb_text(volume.needed - volume.available) + " MB。");
  }
  return fit;
}

RestoreSummary restore_planned(const std::vector<PlannedRestore>& plan, const RestoreFolders& folders,
                               bool show_details, RunReporter& reporter) {
  RestoreSummary summary;
  // Indexed like the plan; an entry stays empty when its path was skipped or failed.
  std::vector<std::optional<FileIdentity>> restored(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // Asked only between paths, so a path once begun is finished.
    if (reporter.stop_request().requested()) {
      summary.stopped = true;
      break;
    }
    const PlannedRestore& restore = plan[i];
    try {
      // Walked again at this moment: a folder swapped for a link since the plan is met here.
      const std::unique_ptr<OpenFolder> folder = folders.open_folder_of(restore.path);
      if (!folder) {
        log_outside_run_folder(restore.path, reporter);
        continue;
      }
      // The first name of a group must come earlier in the plan, or its identity is not known yet.
      // If it was skipped or failed, this path gets a copy of its own instead.
      const bool as_link = restore.link_of && restored[*restore.link_of];
      const RestoreResult result =
          as_link ? restore_as_link(*folder, restore.path, restore.linked, plan[*restore.link_of].path,
                                    *restored[*restore.link_of])
                  : restore_independent_copy(*folder, restore.path, restore.linked, restore.digest,
                                             restore.metadata);
      if (const auto* changed = std::get_if<PathChanged>(&result)) {
        reporter.log(path_line("略過", restore.path) + ": " + changed->reason);
        continue;
      }
      restored[i] = std::get<FileIdentity>(result);
      // Counts content bytes without rounding to blocks, so the sum can be lower than what
      // copies_fit reckoned.
      if (!as_link) summary.space_used += restore.linked.size;
      ++summary.restored;
      if (show_details) reporter.log(path_line("已還原", restore.path));
    } catch (const std::exception& error) {
      // Caught inside the loop, so one path's failure does not keep the rest from being restored.
      reporter.log(path_line("錯誤", restore.path) + ": " + error.what());
    }
  }
  return summary;
}

void log_restore_summary(const RestoreSummary& summary, RunReporter& reporter) {
  reporter.log("已還原 " + std::to_string(summary.restored) + " 個檔案，使用了 " +
               mb_text(summary.space_used) + " MB 的磁碟空間。");
}

// Rethrowing is the way to get at the exception's type and message. The pointer must not be null.
std::string restore_failure_report(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return valid_utf8_text(error.what()) + "\n";
  } catch (...) {
    return "unknown exception\n";
  }
}

}  // namespace fenwyrd
