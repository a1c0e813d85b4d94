#pragma once

// The four steps of a run, each taking the previous step's result and returning its own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "scan/file_system.hpp"
#include "scan/run_reporter.hpp"

namespace fenwyrd {

// A file that shares a prefilter key with another, with the status it had when compared.
struct Candidate {
  std::filesystem::path path;
  FileStatus status;
};

// Groups of two or more candidates, in the order their keys were first met.
using CandidateGroups = std::vector<std::vector<Candidate>>;

struct DigestGroup {
  std::string digest;
  std::vector<Candidate> files;  // in hashing order
};

// Every digest in the order it was first produced, singletons included.
using DigestGroups = std::vector<DigestGroup>;

struct ReplacementSummary {
  std::uint64_t duplicates_found = 0;
  std::uint64_t space_saved = 0;
};

// Step 1: the normalised paths of the matching files, in walk order.
std::vector<std::filesystem::path> collect_files(const std::filesystem::path& directory,
                                                 const std::vector<std::string>& extensions);

// Step 2: group by size (and whole-second modification time), keeping groups of two or more.
CandidateGroups size_groups(const std::vector<std::filesystem::path>& filepaths, bool compare_dates,
                            RunReporter& reporter);

// Step 3: group the candidates by the SHA-256 of their content.
DigestGroups digest_groups(const CandidateGroups& potential_duplicates, bool show_hash_p,
                           RunReporter& reporter);

// Step 4: replace every file but the first of each digest group by a hard link to the first.
ReplacementSummary replace_duplicates(const DigestGroups& hashes, bool show_dup_d, RunReporter& reporter);

}  // namespace fenwyrd
