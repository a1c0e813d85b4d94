/*
 * Maps a front end's choices onto the options of a run, turning checked categories into extensions
 * and filling in the default storage places.
 */
#include "scan/scan_options.hpp"

#include "scan/hash/digest_cache.hpp"
#include "scan/journal/run_journal.hpp"
#include "scan/walk/file_categories.hpp"

namespace fenwyrd {

ScanOptions scan_options_from(const RunChoices& choices) {
  ScanOptions options;
  options.directory = choices.directory;
  options.extensions = selected_extensions(choices.categories);
  options.compare_dates = choices.compare_dates;
  options.show_hash_p = choices.show_hash_p;
  options.show_dup_d = choices.show_dup_d;
  options.journal_folder = default_journal_folder();
  // Otherwise the path stays empty, which means no cache.
  if (choices.use_digest_cache) options.digest_cache = default_digest_cache_file();
  options.preview = choices.preview;
  options.keep_report = choices.keep_report;
  return options;
}

}  // namespace fenwyrd
