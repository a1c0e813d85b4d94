#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/path_text.hpp"
#include "scan/ordered_chunks.hpp"
#include "scan/walk/file_categories.hpp"
#include "scan/walk/folder_walk.hpp"
#include "scan/walk/ignore_rules.hpp"
#include "scan/walk/volume_limit.hpp"

namespace fenwyrd {

namespace {

// A folder that was entered, as the folders below it see it on their way up.
struct EnteredFolder {
  FileIdentity identity;
  const EnteredFolder* parent;
};

// The rule files in force in a folder: its own file's rules on top of its parent's.
struct RuleStack {
  RuleLayer layer;
  std::shared_ptr<const RuleStack> parent;
};

// What the walk leaves out besides the kinds it does not take, fixed for the run.
struct WalkRules {
  RuleLayer typed;  // compiled once, as the rules of one more file in the run's folder
  std::optional<std::uint64_t> min_size;
  std::optional<std::uint64_t> max_size;
  bool read_rule_files = true;

  static std::vector<std::string> typed_lines(const ExcludeOptions& exclude) {
    std::vector<std::string> lines;
    for (const auto& typed : exclude.typed_rules)
      lines.insert(lines.end(), typed.lines.begin(), typed.lines.end());
    return lines;
  }
  explicit WalkRules(const ExcludeOptions& exclude)
      : typed("", typed_lines(exclude), true),
        min_size(exclude.min_size),
        max_size(exclude.max_size),
        read_rule_files(exclude.read_rule_files) {}

  bool has_bounds() const { return min_size || max_size; }
  // Paths relative to the run's folder are needed only where a rule may apply.
  bool rules_possible() const { return read_rule_files || !typed.empty(); }
};

// One folder of the walk: listed by whichever thread takes it, taken in walk order by the caller.
struct WalkedFolder {
  std::filesystem::path path;
  const EnteredFolder* parent = nullptr;  // the nearest entered folder above it
  std::vector<std::uint32_t> rank;        // its place among its parent's subfolders, and theirs up
  // What its listing found; a folder left out (not listable, or a way back up) is not entered.
  bool listed = false;
  bool entered = false;
  FileIdentity identity;
  std::uint64_t mount = 0;
  // The parent's mount and its volume's limit, which a folder on the same mount shares.
  std::uint64_t parent_mount = 0;
  VolumeLimit limit = VolumeLimit::none;
  std::vector<std::filesystem::path::string_type> matching;
  std::vector<std::unique_ptr<WalkedFolder>> subfolders;  // in listing order
  std::exception_ptr failure;
  // Below the run's folder, names joined by '/'; empty for the run's folder (and when no rule
  // can apply).
  std::string relative;
  std::shared_ptr<const RuleStack> rules;   // the rule files in force here, none when empty
  std::optional<RuleFileUsed> rule_file;    // its own, when it holds rules
  std::optional<std::string> rule_problem;  // its own that cannot be used: the folder is left out
  std::uint64_t left_out_files = 0;
  std::uint64_t left_out_folders = 0;
};

using FolderStack = std::vector<std::unique_ptr<WalkedFolder>>;

// Folders in walk order: the least rank first.
struct LaterInWalk {
  bool operator()(const WalkedFolder* a, const WalkedFolder* b) const { return a->rank > b->rank; }
};

bool matches(const std::filesystem::path::string_type& name, const std::vector<std::string>& extensions) {
  return name_matches(name_text(name), extensions);
}

bool is_rule_file_name(const std::filesystem::path::string_type& name) {
  const auto text = name_text(name);
  if (text.size() != RULE_FILE_NAME.size()) return false;
  if (!names_compare_without_case()) return text == RULE_FILE_NAME;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != RULE_FILE_NAME[i]) return false;
  }
  return true;
}

// Whether the rules in force in the folder leave its entry out: the typed rules decide first,
// then the nearest rule file with a rule for it.
bool is_left_out(const WalkRules& walk_rules, const WalkedFolder& folder,
                 const std::filesystem::path::string_type& name, bool is_folder) {
  if (walk_rules.typed.empty() && !folder.rules) return false;
  thread_local std::string relative;
  relative.assign(folder.relative);
  if (!relative.empty()) relative += '/';
  relative += name_text(name);
  RuleVerdict verdict = walk_rules.typed.verdict(relative, is_folder);
  for (const RuleStack* stack = folder.rules.get(); verdict == RuleVerdict::no_rule && stack != nullptr;
       stack = stack->parent.get())
    verdict = stack->layer.verdict(relative, is_folder);
  return verdict == RuleVerdict::left_out;
}

// A file outside the size bounds; one whose size cannot be read is left to step 2.
bool is_outside_bounds(const WalkRules& walk_rules, const std::filesystem::path& file) {
  try {
    const std::uint64_t size = read_status(file).size;
    return (walk_rules.min_size && size < *walk_rules.min_size) ||
           (walk_rules.max_size && size > *walk_rules.max_size);
  } catch (const FileSystemError&) {
    return false;
  }
}

// The folder's own rule file, read once its listing names one, on top of its parent's.
void read_own_rules(WalkedFolder& folder, const std::vector<FolderEntry>& entries) {
  for (const auto& entry : entries) {
    if (!is_rule_file_name(entry.name)) continue;
    const std::filesystem::path file = folder.path / entry.name;
    RuleFileText read = read_rule_file(file);
    if (read.problem) {
      folder.rule_problem = std::move(read.problem);
      return;
    }
    RuleLayer layer(folder.relative, read.lines, false);
    if (layer.empty()) return;
    folder.rules = std::make_shared<const RuleStack>(RuleStack{std::move(layer), folder.rules});
    folder.rule_file = RuleFileUsed{normalise_path(file), std::move(read.lines)};
    return;
  }
}

bool is_below_itself(const FileIdentity& identity, const EnteredFolder* above) {
  for (; above != nullptr; above = above->parent)
    if (above->identity == identity) return true;
  return false;
}

// Lists folders on several threads, each folder as soon as its parent's listing names it, while
// the caller takes them in walk order. Listing one folder after another left all but one core
// waiting on the system for every folder of a large tree.
class FolderLister {
  // Names listed but not yet taken by the caller, beyond which the threads wait: they must not
  // hold a large tree's whole listing at once.
  static constexpr std::size_t MAX_NAMES_AHEAD = 1 << 16;

 public:
  FolderLister(const std::vector<std::string>& extensions, const WalkRules& walk_rules)
      : extensions_(extensions), walk_rules_(walk_rules) {}

  ~FolderLister() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  void add(WalkedFolder& folder) {
    std::lock_guard lock(mutex_);
    queue_.push_back(&folder);
    std::push_heap(queue_.begin(), queue_.end(), LaterInWalk{});
  }

  // Waits until the folder is listed, listing it when no thread has taken it yet. The folders
  // are taken in walk order, so that the one the caller waits for is the first still queued.
  void wait_for(const WalkedFolder& folder) {
    std::unique_lock lock(mutex_);
    while (!folder.listed) {
      if (queue_.empty()) {
        listed_.wait(lock);
        continue;
      }
      WalkedFolder* next = _take_first();
      lock.unlock();
      _list(*next);
      lock.lock();
    }
  }

  // The caller has taken a listed folder: its names no longer count as ahead. Threads held back
  // go on only once half the room is free, not woken for every folder taken.
  void taken(const WalkedFolder& folder) {
    bool resume = false;
    {
      std::lock_guard lock(mutex_);
      names_ahead_ -= names_of(folder);
      resume = held_back_ && names_ahead_ < MAX_NAMES_AHEAD / 2;
      if (resume) held_back_ = false;
    }
    if (resume) queued_.notify_all();
  }

  // Threads only once there is more than one folder: a walk of one folder needs none.
  void start_threads() {
    if (threads_started_) return;
    threads_started_ = true;
    const unsigned count = default_thread_count();
    for (unsigned t = 0; t < count; ++t) {
      try {
        threads_.emplace_back([this] { _work(); });
      } catch (const std::exception&) {
        break;  // the ones made, and the caller, list the rest
      }
    }
  }

 private:
  void _work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [&] {
        if (names_ahead_ >= MAX_NAMES_AHEAD) held_back_ = true;
        return stopping_ || (!queue_.empty() && !held_back_);
      });
      if (stopping_) return;
      WalkedFolder* next = _take_first();
      lock.unlock();
      _list(*next);
      lock.lock();
    }
  }

  // The first folder queued, in walk order. Under the lock.
  WalkedFolder* _take_first() {
    std::pop_heap(queue_.begin(), queue_.end(), LaterInWalk{});
    WalkedFolder* first = queue_.back();
    queue_.pop_back();
    return first;
  }

  static std::size_t names_of(const WalkedFolder& folder) {
    return folder.matching.size() + folder.subfolders.size();
  }

  void _list(WalkedFolder& folder) {
    std::vector<FolderEntry> entries;
    FolderStack subfolders;
    // Any other failure is the caller's to raise; the folder then has no subfolders to queue.
    const auto fail = [&] {
      folder.failure = std::current_exception();
      folder.entered = false;
      subfolders.clear();
    };
    try {
      try {
        const FolderPlace place = folder_place(folder.path);
        folder.identity = {place.device, place.file_id};
        folder.mount = place.mount;
        // The walk remembers the folders on the way down, so that a bind mount or junction that
        // leads back to an ancestor is not entered again and the walk ends.
        if (!is_below_itself(folder.identity, folder.parent)) {
          entries = list_folder(folder.path);
          folder.entered = true;
        }
      } catch (const FileSystemError&) {
        // a folder that cannot be listed is left out whole
      }
      if (walk_rules_.read_rule_files && !entries.empty()) read_own_rules(folder, entries);
      if (folder.rule_problem) {
        // Nothing of it is taken that its rules may have meant to leave out.
        entries.clear();
        ++folder.left_out_folders;
      }
      for (auto& entry : entries) {
        bool is_folder = entry.kind == EntryKind::folder;
        // The listing tells the kind; only links (and entries of unknown kind) need a status.
        if (entry.kind == EntryKind::symbolic_link || entry.kind == EntryKind::unknown) {
          // Followed only to tell folders from files; a link to a folder is not entered.
          bool leads_to_folder = false;
          try {
            leads_to_folder = read_status(folder.path / entry.name).is_folder;
          } catch (const FileSystemError&) {
            // a broken link counts as a file
          }
          if (leads_to_folder) {
            if (entry.kind == EntryKind::unknown)
              is_folder = true;
            else
              continue;
          }
        }
        if (is_folder) {
          if (is_left_out(walk_rules_, folder, entry.name, true)) {
            ++folder.left_out_folders;
            continue;
          }
          subfolders.push_back(std::make_unique<WalkedFolder>());
          subfolders.back()->path = folder.path / entry.name;
          if (walk_rules_.rules_possible()) {
            subfolders.back()->relative = folder.relative;
            if (!folder.relative.empty()) subfolders.back()->relative += '/';
            subfolders.back()->relative += name_text(entry.name);
          }
          subfolders.back()->rules = folder.rules;
          subfolders.back()->rank = folder.rank;
          subfolders.back()->rank.push_back(static_cast<std::uint32_t>(subfolders.size() - 1));
        } else if (matches(entry.name, extensions_)) {
          // A placeholder is never opened: reading it would download it.
          if (entry.not_on_disk || is_left_out(walk_rules_, folder, entry.name, false) ||
              (walk_rules_.has_bounds() && is_outside_bounds(walk_rules_, folder.path / entry.name))) {
            ++folder.left_out_files;
            continue;
          }
          folder.matching.push_back(std::move(entry.name));
        }
      }
    } catch (...) {
      fail();
    }
    {
      std::lock_guard lock(mutex_);
      try {
        if (folder.entered) {
          entered_.push_back({folder.identity, folder.parent});
          for (auto& subfolder : subfolders) subfolder->parent = &entered_.back();
        }
        // Room first: once one subfolder is queued, the rest must be too.
        queue_.reserve(queue_.size() + subfolders.size());
      } catch (...) {
        fail();
      }
      for (const auto& subfolder : subfolders) {
        queue_.push_back(subfolder.get());
        std::push_heap(queue_.begin(), queue_.end(), LaterInWalk{});
      }
      folder.subfolders = std::move(subfolders);
      folder.listed = true;
      names_ahead_ += names_of(folder);
    }
    queued_.notify_all();
    listed_.notify_all();
  }

  const std::vector<std::string>& extensions_;
  const WalkRules& walk_rules_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable listed_;
  std::vector<WalkedFolder*> queue_;   // a heap: the first in walk order on top
  std::deque<EnteredFolder> entered_;  // never moves, and lives as long as the walk
  std::vector<std::thread> threads_;
  bool threads_started_ = false;
  std::size_t names_ahead_ = 0;
  bool held_back_ = false;  // names_ahead_ reached the limit, and has not fallen to half since
  bool stopping_ = false;
};

// Folders not yet taken are let go one at a time: a deep tree must not exhaust the call stack.
struct PendingFolders {
  FolderStack folders;
  ~PendingFolders() {
    while (!folders.empty()) {
      const std::unique_ptr<WalkedFolder> folder = std::move(folders.back());
      folders.pop_back();
      for (auto& subfolder : folder->subfolders) folders.push_back(std::move(subfolder));
    }
  }
};

// What each mount the walk meets allows, asked of it once, when the walk first meets it.
class MountLimits {
 public:
  MountLimits(const LimitedVolumeNotice& notice, ReplaceMethod method) : notice_(notice), method_(method) {}

  // The folder's limit: its parent's on the same mount, or its own mount's. A mount met first
  // here is named when limited, unless it holds the run's own folder, which the start refuses (a
  // preview tells it through each duplicate).
  void settle(WalkedFolder& folder, bool is_run_folder) {
    if (!is_run_folder && folder.mount == folder.parent_mount) return;
    const auto [known, first] = limits_.try_emplace(folder.mount, VolumeLimit::none);
    if (first) {
      known->second = volume_limit_of(volume_abilities(folder.path), method_);
      // Where blocks cannot be shared, step 4 names the volume once and tells each clone so.
      if (method_ == ReplaceMethod::clone && known->second == VolumeLimit::no_hard_links)
        known->second = VolumeLimit::none;
      if (known->second != VolumeLimit::none && !is_run_folder && notice_)
        notice_(folder.path, known->second);
    }
    folder.limit = known->second;
  }

 private:
  const LimitedVolumeNotice& notice_;
  ReplaceMethod method_;
  std::unordered_map<std::uint64_t, VolumeLimit> limits_;
};

}  // namespace

FileList collect_file_list(const std::filesystem::path& directory, const std::vector<std::string>& extensions,
                           const LimitedVolumeNotice& on_limited_volume, ReplaceMethod method,
                           const ExcludeOptions& exclude, WalkExclusions* exclusions,
                           const StopRequest& stop) {
  FileList filepaths;
  const WalkRules walk_rules(exclude);
  WalkExclusions left_out;
  left_out.in_force = !walk_rules.typed.empty() || walk_rules.has_bounds();
  // An explicit stack: a tree nested thousands of folders deep must not exhaust the call stack.
  PendingFolders pending;
  pending.folders.push_back(std::make_unique<WalkedFolder>());
  pending.folders.back()->path = directory;
  // Declared after the folders it lists, so that its threads end before the folders go.
  FolderLister lister(extensions, walk_rules);
  lister.add(*pending.folders.back());
  MountLimits mount_limits(on_limited_volume, method);
  bool is_run_folder = true;
  while (!pending.folders.empty() && !stop.requested()) {
    const std::unique_ptr<WalkedFolder> folder = std::move(pending.folders.back());
    pending.folders.pop_back();
    lister.wait_for(*folder);
    lister.taken(*folder);
    if (folder->failure) std::rethrow_exception(folder->failure);
    if (!folder->entered) continue;
    left_out.files += folder->left_out_files;
    left_out.folders += folder->left_out_folders;
    if (folder->rule_file) left_out.rule_files.push_back(std::move(*folder->rule_file));
    if (folder->rule_problem) left_out.problems.push_back(std::move(*folder->rule_problem));
    mount_limits.settle(*folder, std::exchange(is_run_folder, false));
    if (!folder->matching.empty()) {
      filepaths.add_folder(normalise_path(folder->path), folder->identity, folder->limit);
      for (const auto& name : folder->matching) filepaths.add_file(name);
    }
    if (!folder->subfolders.empty()) lister.start_threads();
    for (auto it = folder->subfolders.rbegin(); it != folder->subfolders.rend(); ++it) {
      (*it)->parent_mount = folder->mount;
      (*it)->limit = folder->limit;
      pending.folders.push_back(std::move(*it));
    }
  }
  left_out.in_force = left_out.in_force || !left_out.rule_files.empty();
  if (exclusions != nullptr) *exclusions = std::move(left_out);
  return filepaths;
}

}  // namespace fenwyrd
