#include "scan/journal/run_journal.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/line_ends.hpp"
#include "base/path_text.hpp"
#include "base/platform/owner_only.hpp"
#include "base/user_folders.hpp"

namespace fenwyrd {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// 2 spells each time as seconds and nanoseconds apart (1 as nanoseconds, which some readers of
// JSON cannot hold exactly); readers take both.
constexpr int JOURNAL_VERSION = 2;

// Two lower-case digits for each byte, high half first: the byte 74 (0x4a) becomes "4a".
// bytes_of_hex accepts lower case alone, so the two must change together.
std::string hex_text(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // A plain char may be signed; without the cast a byte from 0x80 up could shift to a negative
    // index into DIGITS.
    const auto byte = static_cast<unsigned char>(c);
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 0x0f];
  }
  return text;
}

// The reverse of hex_text: "4a" gives 4 * 16 + 10 = 74. An odd length or a character outside 0-9
// and a-f gives nothing, while an empty text gives an empty string, which is a valid result.
std::optional<std::string> bytes_of_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// A path kept exactly: as text where it is valid Unicode, otherwise as the hex of its native
// units (bytes, or UTF-16 units on Windows), so that a name of any units comes back as it was.
void put_path(Json& object, const std::string& key, const fs::path& path) {
  // One of the two keys is written, never both, and get_path tells by the key which form it has.
  if (has_exact_text(path)) {
    object[key] = path_display_text(path);
    return;
  }
  // The units are written as they lie in memory, so on Windows, with two bytes to a unit, low byte
  // first, the letter A comes out as "4100".
  const fs::path::string_type& units = path.native();
  object[key + "_hex"] = hex_text(std::string_view(reinterpret_cast<const char*>(units.data()),
                                                   units.size() * sizeof(fs::path::value_type)));
}

// Takes the text form if its key is there, else the hex form. With neither key, or a value that is
// not a string, the JSON library throws, which entry_of passes on to its caller.
fs::path get_path(const Json& object, const std::string& key) {
  if (const auto text = object.find(key); text != object.end())
    return path_from_text(text->get<std::string>());
  const auto bytes = bytes_of_hex(object.at(key + "_hex").get<std::string>());
  if (!bytes) throw std::runtime_error("bad path");
  // Counted in units, not bytes, and the copy below takes its length from this string, so it stays
  // within both buffers: with two-byte units, 6 bytes give 3 units.
  fs::path::string_type units(bytes->size() / sizeof(fs::path::value_type), fs::path::value_type{});
  std::memcpy(units.data(), bytes->data(), units.size() * sizeof(fs::path::value_type));
  return fs::path(std::move(units));
}

Json identity_json(const FileIdentity& identity) {
  return {{"device", identity.device}, {"file_id", identity.file_id}};
}

FileIdentity identity_of(const Json& object) {
  return {object.at("device").get<std::uint64_t>(), object.at("file_id").get<std::uint64_t>()};
}

// One object on one line: an indent of -1 puts in no line breaks, and line breaks within strings
// are escaped, which is what lets read_lines split at '\n'. Bytes that are not valid UTF-8 are
// replaced instead of making dump throw.
std::string line_text(const Json& line) {
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + std::string(LINE_END);
}

// The folder's own name, fit for a file name: the characters Windows refuses are dropped.
std::string folder_name_for_file(const std::string& directory) {
  std::error_code error;
  // Made absolute first, since a relative directory such as "." does not carry the folder's name.
  // If that fails, the directory is used as given.
  fs::path folder = fs::absolute(path_from_text(directory), error);
  if (error) folder = path_from_text(directory);
  std::string name = path_display_text(normalise_path(folder).filename());
  // "a:b" becomes "ab". The cast keeps the bytes of non-ASCII UTF-8 characters, which would be
  // negative as signed chars and be dropped as control characters. Nothing may be left of the
  // name; the constructor allows for that.
  std::erase_if(name, [](char c) {
    return std::string_view("\\/*?:\"<>|").find(c) != std::string_view::npos ||
           static_cast<unsigned char>(c) < 0x20;
  });
  return name;
}

std::int64_t since_epoch_ns(WallTime time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

// A time as name_sec, seconds since the Unix epoch rounded down, and name_nsec within that
// second: every JSON reader holds each exactly.
void put_time(Json& object, const std::string& name, std::int64_t ns) {
  std::int64_t seconds = ns / NS_PER_SECOND, rest = ns % NS_PER_SECOND;
  if (rest < 0) {
    --seconds;
    rest += NS_PER_SECOND;
  }
  object[name + "_sec"] = seconds;
  object[name + "_nsec"] = rest;
}

// Held at the limits of nanoseconds, as the file system's reading holds times past 2262; every
// count of nanoseconds written comes back exactly.
std::int64_t ns_of(std::int64_t seconds, std::int64_t nanoseconds) {
  constexpr std::int64_t MOST = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t LEAST = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t LEAST_SECONDS = LEAST / NS_PER_SECOND - 1,
                         LEAST_REST = LEAST % NS_PER_SECOND + NS_PER_SECOND;
  if (seconds > MOST / NS_PER_SECOND ||
      (seconds == MOST / NS_PER_SECOND && nanoseconds > MOST % NS_PER_SECOND))
    return MOST;
  if (seconds < LEAST_SECONDS || (seconds == LEAST_SECONDS && nanoseconds < LEAST_REST)) return LEAST;
  // A second less first, so that the least second's product stays within range.
  return seconds < 0 ? (seconds + 1) * NS_PER_SECOND + (nanoseconds - NS_PER_SECOND)
                     : seconds * NS_PER_SECOND + nanoseconds;
}

// A time of either spelling: name_sec and name_nsec, or the first journals' count of nanoseconds.
std::int64_t get_time(const Json& object, const std::string& name, const std::string& first_name) {
  if (const auto seconds = object.find(name + "_sec"); seconds != object.end()) {
    const auto nanoseconds = object.at(name + "_nsec").get<std::int64_t>();
    if (nanoseconds < 0 || nanoseconds >= NS_PER_SECOND) throw std::runtime_error("bad time");
    return ns_of(seconds->get<std::int64_t>(), nanoseconds);
  }
  return object.at(first_name).get<std::int64_t>();
}

// A read may return less than a full block; a count of 0 is what ends the loop.
std::string whole_file(InputFile& input) {
  std::string content;
  char block[65536];
  for (;;) {
    const std::size_t count = input.read(block, sizeof block);
    if (count == 0) return content;
    content.append(block, count);
  }
}

// Enough of each end of a journal for the run's line and for what follows the run's last line
// of a replacement (its end, an undo, a leftover told), each of which is short.
constexpr std::size_t END_BYTES = 65536;

// From offset to the end of the file, or size bytes of it.
std::string bytes_from(PositionedFile& input, std::uint64_t offset, std::size_t size = SIZE_MAX) {
  std::string bytes;
  char block[65536];
  while (bytes.size() < size) {
    // Asks for no more than is still wanted, so the result does not exceed size. A file that ends
    // sooner gives a shorter result, not an error.
    const std::size_t count = input.read_at(block, std::min(sizeof block, size - bytes.size()), offset);
    if (count == 0) break;
    bytes.append(block, count);
    offset += count;
  }
  return bytes;
}

JournalEntry entry_of(const Json& line) {
  JournalEntry entry;
  entry.path = get_path(line, "path");
  const Json& before = line.at("before");
  entry.before.size = before.at("size").get<std::uint64_t>();
  entry.before.identity = identity_of(before);
  entry.before.link_count = before.at("link_count").get<std::uint32_t>();
  entry.before_metadata.modified_ns = get_time(before, "mtime", "modified_ns");
  entry.before_metadata.accessed_ns = get_time(before, "atime", "accessed_ns");
  entry.before_metadata.owner = before.at("owner").get<std::uint32_t>();
  entry.before_metadata.group = before.at("group").get<std::uint32_t>();
  entry.before_metadata.permissions = before.at("permissions").get<std::uint32_t>();
  entry.kept_path = get_path(line, "kept_path");
  entry.kept_identity = identity_of(line.at("kept"));
  const auto digest = bytes_of_hex(line.at("sha256").get<std::string>());
  if (!digest || digest->size() != entry.digest.size()) throw std::runtime_error("bad digest");
  std::copy(digest->begin(), digest->end(), entry.digest.begin());
  if (line.contains("temporary") || line.contains("temporary_hex")) {
    entry.temporary = get_path(line, "temporary");
    // Only a bare name beside the path was ever written.
    if (entry.temporary != entry.temporary.filename() || entry.temporary.empty())
      throw std::runtime_error("bad temporary name");
  }
  return entry;
}

Json entry_line(const char* kind, const JournalEntry& entry) {
  Json line;
  line["kind"] = kind;
  put_path(line, "path", entry.path);
  Json before{{"size", entry.before.size}};
  put_time(before, "mtime", entry.before_metadata.modified_ns);
  put_time(before, "atime", entry.before_metadata.accessed_ns);
  before["owner"] = entry.before_metadata.owner;
  before["group"] = entry.before_metadata.group;
  before["permissions"] = entry.before_metadata.permissions;
  before["device"] = entry.before.identity.device;
  before["file_id"] = entry.before.identity.file_id;
  before["link_count"] = entry.before.link_count;
  line["before"] = std::move(before);
  put_path(line, "kept_path", entry.kept_path);
  line["kept"] = identity_json(entry.kept_identity);
  line["sha256"] = digest_hex_text(entry.digest);
  return line;
}

// After a run killed within a line, the line appended starts on a line of its own, so that it
// is read rather than taken for the rest of the cut one.
void append_line(const fs::path& file, const Json& line) {
  const auto output = OutputFile::open_for_append(file);
  std::string text = line_text(line);
  PositionedFile input(file);
  const std::uint64_t size = input.status().size;
  char last = '\n';
  // The test of size comes first because size - 1 would wrap round for an empty file. After a cut
  // {"kind":"repl the added line end closes that fragment, which later reads count as one
  // unreadable line.
  if (size > 0 && input.read_at(&last, 1, size - 1) == 1 && last != '\n') text.insert(0, LINE_END);
  output->write(text.data(), text.size());
  output->close();
}

}  // namespace

fs::path default_journal_folder() { return data_folder() / PROGRAM_FOLDER_NAME / "runs"; }

RunJournal::RunJournal(const fs::path& journal_folder, const ScanOptions& options, WallTime start_time) {
  std::error_code error;
  fs::create_directories(journal_folder, error);
  if (error) throw FileSystemError(error.message(), journal_folder);
  // Journals name the replaced paths and tell undo what to write: nobody else may read the
  // folder or add to it. One that is not the user's own stays as it is.
  keep_to_owner(journal_folder);
  const std::string name = folder_name_for_file(options.directory);
  const std::string stem = file_name_timestamp_text(start_time) + (name.empty() ? "" : "_" + name);
  // Two runs of one folder within a second: the later one gets a number.
  for (int number = 1;; ++number) {
    const std::string file_name = stem + (number == 1 ? "" : "-" + std::to_string(number));
    file_ = journal_folder / path_from_text(file_name + std::string(JOURNAL_EXTENSION));
    if (fs::exists(fs::symlink_status(file_, error))) continue;
    output_ = OutputFile::create_for_append(file_);
    break;
  }

  Json first;
  first["kind"] = "run";
  first["version"] = JOURNAL_VERSION;
  first["folder"] = valid_utf8_text(options.directory);
  fs::path absolute_folder = fs::absolute(path_from_text(options.directory), error);
  put_path(first, "folder_path", error ? path_from_text(options.directory) : normalise_path(absolute_folder));
  first["options"] = {{"extensions", options.extensions},
                      {"compare_dates", options.compare_dates},
                      {"show_hash_p", options.show_hash_p},
                      {"show_dup_d", options.show_dup_d},
                      {"method", replace_method_word(options.method)}};
  first["start_time"] = full_timestamp_text(start_time);
  put_time(first, "start", since_epoch_ns(start_time));
  try {
    write_line(line_text(first));
  } catch (...) {
    output_.reset();
    fs::remove(file_, error);
    throw;
  }
}

// Does not call finish: a journal dropped without it keeps its lines but has no "end" line, which
// is how a reader knows that the run did not end in order.
RunJournal::~RunJournal() = default;

void RunJournal::write_line(const std::string& line) { output_->write(line.data(), line.size()); }

// Counted after the write, so a line whose write throws is not in the total that finish records.
void RunJournal::record(const JournalEntry& entry) {
  write_line(line_text(entry_line("replacement", entry)));
  ++replacements_;
}

// Clones have a count of their own: it keeps the journal from being removed, and finish does not
// add it to the replacements.
void RunJournal::record_clone(const JournalEntry& entry) {
  write_line(line_text(entry_line("clone", entry)));
  ++clones_;
}

// Holds the same fields as a replacement line plus the temporary name. The count matters to finish
// alone, which keeps a journal that has nothing but announcements.
void RunJournal::announce(const JournalEntry& entry) {
  Json line = entry_line("ahead", entry);
  put_path(line, "temporary", entry.temporary);
  write_line(line_text(line));
  // Counted once written, so that a flush that reads the count after covers the line.
  ++announcements_;
}

void RunJournal::flush_announced() {
  std::unique_lock lock(flush_mutex_);
  const std::size_t wanted = announcements_.load();
  while (announced_flushed_ < wanted) {
    if (flushing_) {
      flushed_.wait(lock);
      continue;
    }
    // Every line counted was written before this flush begins.
    const std::size_t covered = announcements_.load();
    flushing_ = true;
    lock.unlock();
    try {
      output_->sync_data();
    } catch (...) {
      lock.lock();
      flushing_ = false;
      flushed_.notify_all();
      throw;
    }
    lock.lock();
    flushing_ = false;
    announced_flushed_ = std::max(announced_flushed_, covered);
    flushed_.notify_all();
  }
}

void RunJournal::finish(WallTime end_time, bool stopped) {
  // A line written ahead whose replacement was not verified may still name a path that was
  // renamed: the journal stays, so that undo can look.
  if (replacements_ == 0 && announcements_ == 0 && clones_ == 0) {
    output_.reset();
    remove_file(file_);
    return;
  }
  Json end{
      {"kind", "end"}, {"end_time", full_timestamp_text(end_time)}, {"replacements", replacements_.load()}};
  if (clones_ != 0) end["clones"] = clones_.load();
  if (stopped) end["stopped"] = true;
  write_line(line_text(end));
  output_->sync();
  output_->close();
}

std::size_t RunJournal::replacements() const { return replacements_; }

// Takes in the lines of content; the first of them is the run's line while first_line is set.
void read_lines(std::string_view content, bool with_entries, bool& first_line, JournalContents& journal) {
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    const bool cut = end == std::string::npos;  // the last line, without its line end
    if (cut) end = content.size();
    std::string_view text = content.substr(start, end - start);
    if (text.ends_with('\r')) text.remove_suffix(1);
    start = end + 1;
    if (text.empty()) continue;
    // Replacement lines are only counted for a summary, without taking them apart.
    static constexpr std::string_view REPLACEMENT_START = "{\"kind\":\"replacement\",";
    static constexpr std::string_view AHEAD_START = "{\"kind\":\"ahead\",";
    if (!with_entries && !first_line && !cut && text.starts_with(REPLACEMENT_START)) {
      ++journal.replacements;
      continue;
    }
    if (!with_entries && !first_line && !cut && text.starts_with(AHEAD_START)) {
      ++journal.announcements;
      continue;
    }
    const Json line = Json::parse(text, nullptr, false);
    if (first_line) {
      if (!line.is_object() || line.value("kind", "") != "run" || !line.contains("folder"))
        throw std::runtime_error("不是執行的還原紀錄: " + path_display_text(journal.file));
      journal.folder = line["folder"].is_string() ? line["folder"].get<std::string>() : "";
      journal.start_time = line.value("start_time", "");
      try {
        journal.folder_path = get_path(line, "folder_path");
      } catch (const std::exception&) {
        // without it, no recorded path is taken to lie in the run's folder
      }
      try {
        journal.start_ns = get_time(line, "start", "start_ns");
      } catch (const std::exception&) {
        // without it, the journal sorts by its name among those of the same start
      }
      if (const auto options = line.find("options"); options != line.end() && options->is_object())
        if (const auto method = options->find("method"); method != options->end() && method->is_string())
          journal.method = replace_method_of(method->get<std::string>()).value_or(ReplaceMethod::link);
      first_line = false;
      continue;
    }
    const std::string kind = line.is_object() ? line.value("kind", "") : "";
    try {
      if (kind == "replacement") {
        JournalEntry entry = entry_of(line);
        ++journal.replacements;
        if (with_entries) journal.entries.push_back(std::move(entry));
      } else if (kind == "ahead") {
        JournalEntry entry = entry_of(line);
        if (entry.temporary.empty()) throw std::runtime_error("no temporary name");
        ++journal.announcements;
        if (with_entries) journal.announced.push_back(std::move(entry));
      } else if (kind == "clone") {
        entry_of(line);
        ++journal.clones;
      } else if (kind == "end") {
        journal.ended_in_order = true;
        journal.stopped = line.contains("stopped") && line["stopped"] == true;
      } else if (kind == "leftover_told")
        journal.leftover_told = true;
      else if (kind == "undo")
        journal.undone_time = line.value("time", "");
      else if (!cut)
        ++journal.unreadable_lines;
    } catch (const std::exception&) {
      if (!cut) ++journal.unreadable_lines;
    }
  }
}

JournalContents read_journal(const fs::path& file, bool with_entries) {
  InputFile input(file);
  JournalContents journal;
  // Of the file read, not of whatever the name leads to by now.
  journal.writable_by_others = others_may_write(input.status());
  const std::string content = whole_file(input);
  journal.file = file;
  journal.name = path_display_text(file.stem());
  bool first_line = true;
  read_lines(content, with_entries, first_line, journal);
  if (first_line) throw std::runtime_error("不是執行的還原紀錄: " + path_display_text(file));
  return journal;
}

// Reads a large journal by its first line and its last 65536 bytes, without entries. Counts then
// cover those parts alone, which middle_unread tells the caller.
JournalContents read_journal_ends(const fs::path& file) {
  PositionedFile input(file);
  JournalContents journal;
  const FileStatus status = input.status();
  journal.writable_by_others = others_may_write(status);
  journal.file = file;
  journal.name = path_display_text(file.stem());
  bool first_line = true;
  std::string head;
  // Above 131072 bytes the two ends cannot overlap, so no line is counted twice. A smaller file
  // leaves head empty, finds no line end in it and is read whole below.
  if (status.size > 2 * END_BYTES) head = bytes_from(input, 0, END_BYTES);
  const std::size_t first_end = head.find('\n');
  if (first_end == std::string::npos) {
    // Short enough, or a first line longer than the end read: read whole.
    read_lines(bytes_from(input, 0), false, first_line, journal);
  } else {
    // The line end is included; without it read_lines would take the run's line for a cut one.
    read_lines(std::string_view(head).substr(0, first_end + 1), false, first_line, journal);
    // For 200000 bytes this starts at 134464, most likely within a line. Everything up to the
    // first line end is dropped, even if the tail happens to begin exactly at a line.
    const std::string tail = bytes_from(input, status.size - END_BYTES);
    // The line the tail begins within is left out whole.
    if (const std::size_t cut = tail.find('\n'); cut != std::string::npos)
      read_lines(std::string_view(tail).substr(cut + 1), false, first_line, journal);
    journal.middle_unread = true;
  }
  if (first_line) throw std::runtime_error("不是執行的還原紀錄: " + path_display_text(file));
  return journal;
}

namespace {

// Lists the journals that read accepts, oldest first. A folder that cannot be listed gives an
// empty list, the same as one without journals.
std::vector<JournalContents> journals_in(const fs::path& journal_folder,
                                         const std::function<JournalContents(const fs::path&)>& read) {
  std::vector<JournalContents> journals;
  std::vector<FolderEntry> entries;
  try {
    entries = list_folder(journal_folder);
  } catch (const FileSystemError&) {
    return {};
  }
  for (const auto& entry : entries) {
    const fs::path file = journal_folder / entry.name;
    if (entry.kind == EntryKind::folder || file.extension() != fs::path(JOURNAL_EXTENSION)) continue;
    try {
      journals.push_back(read(file));
    } catch (const std::exception&) {
      // not a journal, or one that cannot be read: not listed
    }
  }
  // The name settles equal start times, so the order does not depend on how the folder was listed.
  // find_journal takes the last element as the latest run.
  std::sort(journals.begin(), journals.end(), [](const JournalContents& a, const JournalContents& b) {
    return a.start_ns != b.start_ns ? a.start_ns < b.start_ns : a.name < b.name;
  });
  return journals;
}

}  // namespace

std::vector<JournalContents> list_journals(const fs::path& journal_folder) {
  return journals_in(journal_folder, [](const fs::path& file) { return read_journal(file, false); });
}

std::vector<JournalContents> list_journal_ends(const fs::path& journal_folder) {
  return journals_in(journal_folder, [](const fs::path& file) { return read_journal_ends(file); });
}

// Takes "last", a path, or a bare name with or without the extension. "last" is tested first, so a
// journal file of that very name has to be given with its folder.
std::optional<fs::path> find_journal(const fs::path& journal_folder, const std::string& run) {
  std::error_code error;
  if (run == "last") {
    const auto journals = list_journals(journal_folder);
    if (journals.empty()) return std::nullopt;
    return journals.back().file;
  }
  const fs::path given = path_from_text(run);
  // A run given with a folder is used as that path and is not looked for below journal_folder; a
  // bare name is looked for there and not in the current folder.
  if (given.has_parent_path() && fs::is_regular_file(given, error)) return given;
  for (const fs::path& candidate :
       {journal_folder / given, journal_folder / path_from_text(run + std::string(JOURNAL_EXTENSION))})
    if (!given.has_parent_path() && fs::is_regular_file(candidate, error)) return candidate;
  return std::nullopt;
}

// Adds a line at each call; read_lines keeps the time of the last one, and does not read restored
// back.
void record_undo(const fs::path& file, WallTime time, std::size_t restored) {
  append_line(file, Json{{"kind", "undo"}, {"time", full_timestamp_text(time)}, {"restored", restored}});
}

// read_lines takes from this line that it is there, not its time, so a second one changes nothing.
void record_leftover_told(const fs::path& file, WallTime time) {
  append_line(file, Json{{"kind", "leftover_told"}, {"time", full_timestamp_text(time)}});
}

}  // namespace fenwyrd
