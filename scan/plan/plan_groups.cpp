#include "scan/plan/plan_groups.hpp"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/path_text.hpp"
#include "base/run_folder.hpp"
#include "scan/replace/owner_rule.hpp"

namespace fenwyrd {

namespace {

struct Refused {
  PlanRefusal refusal;
};

bool digest_from_text(const std::string& text, Digest& digest) {
  if (text.size() != digest.size() * 2) return false;
  const auto value = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = value(text[2 * i]), low = value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

// The identity of each folder that holds a file of the plan, each opened once.
class PlanFolders {
 public:
  explicit PlanFolders(const std::filesystem::path& folder) : folder_(absolute_normal_path(folder)) {
    try {
      root_ = std::make_unique<OpenFolder>(folder);
    } catch (const FileSystemError&) {
      // Every file's turn in step 4 tells that it cannot be reached.
    }
  }

  FileIdentity identity_of(const std::filesystem::path& file, const std::string& member) {
    // Most files share their folder with others, spelled alike: only a new spelling is made
    // absolute and opened.
    const std::filesystem::path spelled = file.parent_path();
    const auto known_spelling = spelled_.find(spelled.native());
    if (known_spelling != spelled_.end()) return known_spelling->second;
    const FileIdentity identity = _identity_below(file, member);
    spelled_.emplace(spelled.native(), identity);
    return identity;
  }

 private:
  FileIdentity _identity_below(const std::filesystem::path& file, const std::string& member) {
    const std::filesystem::path below = absolute_normal_path(file).lexically_relative(folder_).parent_path();
    const auto known = identities_.find(below.native());
    if (known != identities_.end()) return known->second;
    FileIdentity identity;
    if (root_) {
      std::unique_ptr<OpenFolder> opened;
      try {
        opened = root_->open_below(below);
      } catch (const FileSystemError&) {
        identities_.emplace(below.native(), identity);
        return identity;
      }
      if (!opened) throw Refused{{member, "途中經過符號連結或不是一般名稱，不依計畫處理"}};
      identity = opened->identity();
    }
    identities_.emplace(below.native(), identity);
    return identity;
  }

  std::filesystem::path folder_;
  std::unique_ptr<OpenFolder> root_;
  std::unordered_map<std::filesystem::path::string_type, FileIdentity> identities_;
  std::unordered_map<std::filesystem::path::string_type, FileIdentity> spelled_;
};

void add_groups_of(const ReportedGroup& planned, const std::string& where, PlanFolders& folders,
                   DigestGroups& hashes) {
  Digest digest{};
  if (!digest_from_text(planned.digest, digest)) throw Refused{{where + ".digest", "不是 SHA-256"}};
  // Each owner class's files: the first, which the others are linked to, then those the plan links.
  // An apply reads no content, so each file's access time just before it is replaced is the one
  // it had before.
  std::vector<DigestGroup> classes;
  const auto class_of = [&](const FileStatus& status) -> DigestGroup* {
    for (DigestGroup& owner_class : classes)
      if (may_link(owner_class.files.front().status, status)) return &owner_class;
    return nullptr;
  };
  classes.push_back(
      {digest,
       {Candidate{planned.kept, planned.kept_status, folders.identity_of(planned.kept, where + ".kept")}},
       true,
       false});
  for (std::size_t i = 0; i < planned.duplicates.size(); ++i) {
    const ReportedDuplicate& duplicate = planned.duplicates[i];
    DigestGroup* owner_class = class_of(duplicate.status);
    if (owner_class == nullptr) {
      // As in the preview, the first of another owner's copies keeps the content for the later ones.
      classes.push_back({digest, {}, true, false});
      owner_class = &classes.back();
    } else if (!duplicate.link) {
      continue;
    }
    const std::string member = where + ".duplicates[" + std::to_string(i) + "].path";
    owner_class->files.push_back(
        Candidate{duplicate.path, duplicate.status, folders.identity_of(duplicate.path, member)});
  }
  for (DigestGroup& owner_class : classes)
    if (owner_class.files.size() > 1) hashes.push_back(std::move(owner_class));
}

}  // namespace

PlanGroups plan_digest_groups(const RunPlan& plan) {
  PlanGroups planned;
  PlanFolders folders(RunFolder(plan.options.directory).path);
  try {
    for (std::size_t i = 0; i < plan.report.groups.size(); ++i)
      add_groups_of(plan.report.groups[i], "groups[" + std::to_string(i) + "]", folders, planned.hashes);
  } catch (const Refused& refused) {
    planned.hashes.clear();
    planned.refusal = refused.refusal;
  }
  return planned;
}

}  // namespace fenwyrd
