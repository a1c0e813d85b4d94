// Seeded benchmark trees and the checks made on a copy after a tool has run over it.
//
//   bench_tree generate M|L|B|B-quarter|B-half|N|P FOLDER   writes a tree (the folder must not exist)
//   bench_tree small FILES PERCENT FOLDER  FILES files of 24-88 bytes, PERCENT of them copies
//   bench_tree manifest FOLDER OUT       one line per file: relative path, tab, SHA-256
//   bench_tree check FOLDER MANIFEST     every path present with its content, nothing added;
//                                        prints the number of distinct inodes
//   bench_tree warm FOLDER               reads every file once, into the page cache
//   bench_tree copy FROM TO              a copy keeping hard links and modification times
//   bench_tree remove FOLDER             removes a tree, several files at once
//
// Every file is named with an extension that the engine's categories match, so that every tool
// sees the same files.

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds reproducible file trees for benchmarks and lists, checks, reads, copies or removes them,
// one command per run of the program. Contents, sizes and places come from fixed seeds through
// SplitMix, so a tree name stands for the same paths and bytes on each run. Folders are created
// before the files in them, because the writing functions do not create parents. Per-file work
// mostly goes through in_parallel, whose workers share an index counter and put their results into
// slots of their own, so the outcome does not depend on thread timing. A manifest taken from one
// tree is what check later compares a tree with.
constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = 1024 * KIB;
const char* const EXTENSIONS[] = {".jpg", ".png", ".heic", ".mp4", ".mov", ".pdf"};

// A small deterministic generator whose whole state is one integer: equal starting states give
// equal sequences, which is what makes the trees repeatable. It needs no locking as long as each
// thread works on an instance of its own.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    // The state moves on before it is mixed, so even a starting state of 0 gives a usable first
    // value. Unsigned overflow wraps, and the sequence relies on that.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to bound - 1; bound must not be 0, since the remainder would be undefined.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
};

// The bytes depend on seed and size alone, so a duplicate is made by asking again with the same
// pair. With one seed and two sizes, the whole 8-byte words that both hold are equal.
std::string content_of(std::uint64_t seed, std::uint64_t size) {
  std::string bytes(size, '\0');
  // Multiplying by an odd number maps different 64-bit seeds to different states, so neighbouring
  // seeds such as 1001 and 1002 do not start from neighbouring states.
  SplitMix random{seed * 0x2545F4914F6CDD1Dull + 1};
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t word = random.next();
    std::memcpy(bytes.data() + at, &word, 8);
  }
  // The last size % 8 bytes take one draw each, of which the low byte is kept: 4,099 bytes are 512
  // words and then 3 single draws.
  for (; at < size; ++at) bytes[at] = static_cast<char>(random.next());
  return bytes;
}

void write_file(const fs::path& path, const std::string& bytes) {
  // O_EXCL makes an existing path an error, so a name used twice cannot silently overwrite an
  // earlier file and leave the tree one file short.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (descriptor < 0) throw std::runtime_error("cannot create " + path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may accept just a part of the buffer, so the loop goes on from the bytes already
    // taken. Empty content skips the loop and leaves an empty file.
    const ssize_t count = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (count <= 0) throw std::runtime_error("cannot write " + path.string());
    done += static_cast<std::size_t>(count);
  }
  ::close(descriptor);
}

// The number alone makes the name unique, so two files may land in one folder without a clash. The
// extension cycles through the six: number 7 gives 7 % 6 = 1, hence f7.png.
std::string file_name(std::uint64_t number) {
  return "f" + std::to_string(number) + EXTENSIONS[number % std::size(EXTENSIONS)];
}

// Runs work(i) for i in [0, count) on every core.
void in_parallel(std::size_t count, const std::function<void(std::size_t)>& work) {
  // Workers draw the next index when they finish one, so a few large files do not hold up a share
  // fixed in advance. The order in which indices run is therefore not defined, and work must not
  // rely on it.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0 when the number is unknown; at least one thread is needed
  // for the work to happen.
  const unsigned thread_count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < thread_count; ++t)
    threads.emplace_back([&] {
      // fetch_add hands each index to one worker. Each worker stops at its first index that is not
      // below count, so a count of 0 ends them all at once.
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    });
  // Joining before the return keeps the captured references alive for the workers, and lets the
  // caller read what they stored without further locking.
  for (auto& thread : threads) thread.join();
}

// 20,000 small files with about 2,000 duplicate groups, 20 files of 50 MiB, 150 hard links.
void generate_m(const fs::path& root) {
  // All draws from this one generator happen on the calling thread, in a fixed order. Drawing
  // inside the parallel part would make the tree depend on scheduling.
  SplitMix random{1};
  std::vector<fs::path> folders;
  for (int top = 0; top < 20; ++top)
    for (int sub = 0; sub < 10; ++sub) {
      folders.push_back(root / ("album" + std::to_string(top)) / ("roll" + std::to_string(sub)));
      fs::create_directories(folders.back());
    }
  // A file is planned as the two numbers that determine its bytes, so that 20,000 contents need
  // not be in memory together; each worker makes its own just before writing.
  struct Planned {
    std::uint64_t seed, size;
  };
  std::vector<Planned> small;
  std::uint64_t seed = 1000;
  while (small.size() < 6000) {  // about 2,000 groups of 2 to 4 copies
    // 2 to 4 copies, 3 on average, hence about 2,000 groups for 6,000 files. The last group may
    // pass the mark: at 5,999 files, 4 more make 6,003, and the filling loop below adds
    // correspondingly fewer single files.
    const std::uint64_t copies = 2 + random.below(3);
    // The + 1 includes the upper end: sizes run from 1,024 to 65,536 bytes.
    const std::uint64_t size = KIB + random.below(63 * KIB + 1);
    ++seed;
    for (std::uint64_t c = 0; c < copies; ++c) small.push_back({seed, size});
  }
  while (small.size() < 20000) small.push_back({++seed, KIB + random.below(63 * KIB + 1)});
  std::vector<fs::path> paths(small.size());
  for (std::size_t i = 0; i < small.size(); ++i) {
    // j may equal i, which leaves the element in place; drawing from the i + 1 places filled so
    // far lets each one end up anywhere.
    const std::size_t j = random.below(i + 1);  // shuffle, so that copies land in different folders
    std::swap(small[i], small[j]);
  }
  for (std::size_t i = 0; i < small.size(); ++i)
    paths[i] = folders[random.below(folders.size())] / file_name(i);
  in_parallel(small.size(),
              [&](std::size_t i) { write_file(paths[i], content_of(small[i].seed, small[i].size)); });

  // Large files: 5 duplicate pairs, 6 unique, a pair differing in the first byte, one in the last.
  const fs::path videos = root / "videos";
  fs::create_directories(videos);
  // The 20 contents of 50 MiB are held together, about 1,000 MiB, until the clear after writing.
  std::vector<std::pair<std::string, std::string>> large;
  for (int pair = 0; pair < 5; ++pair) {
    // Seeds 500 to 701 stay below those of the small files, which begin at 1001, so the two sets
    // share no seed.
    const std::string bytes = content_of(500 + pair, 50 * MIB);
    large.emplace_back("pair" + std::to_string(pair) + "a.mp4", bytes);
    large.emplace_back("pair" + std::to_string(pair) + "b.mp4", bytes);
  }
  for (int unique = 0; unique < 6; ++unique)
    large.emplace_back("unique" + std::to_string(unique) + ".mov", content_of(600 + unique, 50 * MIB));
  std::string first = content_of(700, 50 * MIB);
  large.emplace_back("first_byte_a.mp4", first);
  // Flipping one bit always changes the byte and keeps the size, so this pair can be told apart by
  // its first byte alone.
  first.front() = static_cast<char>(first.front() ^ 1);
  large.emplace_back("first_byte_b.mp4", first);
  std::string last = content_of(701, 50 * MIB);
  large.emplace_back("last_byte_a.mp4", last);
  last.back() = static_cast<char>(last.back() ^ 1);
  large.emplace_back("last_byte_b.mp4", last);
  in_parallel(large.size(), [&](std::size_t i) { write_file(videos / large[i].first, large[i].second); });
  large.clear();

  // Links are made after the parallel writing, because a hard link needs its target to exist. They
  // add names but no new inode, and keep the target's extension.
  for (int link = 0; link < 150; ++link) {
    const fs::path& target = paths[random.below(paths.size())];
    fs::create_hard_link(target, folders[random.below(folders.size())] /
                                     ("link" + std::to_string(link) + target.extension().string()));
  }
}

// 32 files of 128 MiB in 8 groups of one size: in each, two copies and two that differ from them
// in one byte in the middle.
void generate_l(const fs::path& root) {
  fs::create_directories(root);
  for (int group = 0; group < 8; ++group) {
    const fs::path folder = root / ("group" + std::to_string(group));
    fs::create_directories(folder);
    // Adding the group number gives each group a size of its own, so files of different groups can
    // be told apart by size.
    std::string bytes = content_of(800 + group, 128 * MIB + group);
    write_file(folder / "copy_a.mp4", bytes);
    write_file(folder / "copy_b.mp4", bytes);
    const std::size_t middle = bytes.size() / 2;
    bytes[middle] = static_cast<char>(bytes[middle] ^ 1);
    write_file(folder / "middle_a.mp4", bytes);
    // The second flip of the same bit restores the copy's content before the next byte is changed.
    // Each middle file thus differs from the copies in one byte, and the two differ from each
    // other in two.
    bytes[middle] = static_cast<char>(bytes[middle] ^ 1);
    bytes[middle + 1] = static_cast<char>(bytes[middle + 1] ^ 1);
    write_file(folder / "middle_b.mp4", bytes);
  }
}

// Identical 4 KiB files in 100 folders: one group.
void generate_one_group(const fs::path& root, std::size_t files) {
  // One buffer serves all the files; the workers just read it, so sharing it is harmless.
  const std::string bytes = content_of(900, 4 * KIB);
  for (int folder = 0; folder < 100; ++folder)
    fs::create_directories(root / ("day" + std::to_string(folder)));
  in_parallel(files, [&](std::size_t i) {
    write_file(root / ("day" + std::to_string(i % 100)) / file_name(i), bytes);
  });
}

// 65,010 files: one group larger than ext4's link limit.
void generate_b(const fs::path& root) { generate_one_group(root, 65010); }
// A quarter and a half of tree B, to show how its time grows with the group.
void generate_b_quarter(const fs::path& root) { generate_one_group(root, 65010 / 4); }
// Integer division: 32,505 files here and 16,252 in the quarter tree.
void generate_b_half(const fs::path& root) { generate_one_group(root, 65010 / 2); }

// 1,000,000 files of 1 to 4 KiB in 10,000 folders; one in ten is a copy of another file.
void generate_n(const fs::path& root) {
  constexpr std::size_t FILES = 1'000'000, FOLDERS = 10'000;
  for (std::size_t folder = 0; folder < FOLDERS; ++folder)
    fs::create_directories(root / ("d" + std::to_string(folder / 100)) /
                           ("e" + std::to_string(folder % 100)));
  in_parallel(FILES, [&](std::size_t i) {
    // A generator per file, started from its index, lets any worker make any file without knowing
    // what was drawn for the others.
    SplitMix random{i + 7};
    // Every tenth file copies the content of an original a few thousand places before it.
    std::uint64_t source = i;
    if (i % 10 == 9 && i > 5000) {
      // For i = 6009 and a draw of 999 the source is 5009, itself a copy, so the next line moves
      // it to 5008. A source is thus always an original, and no chain of copies has to be
      // followed. The test i > 5000 keeps the subtraction from wrapping below 0.
      source = i - 1 - random.below(5000);
      if (source % 10 == 9) --source;
    }
    // The size is the first draw of the source's own stream, so a copy arrives at its original's
    // size without a shared table. An original has source == i and gets its size the same way.
    SplitMix source_random{source + 7};
    const std::uint64_t size = KIB + source_random.below(3 * KIB + 1);
    const std::size_t folder = random.below(FOLDERS);
    write_file(
        root / ("d" + std::to_string(folder / 100)) / ("e" + std::to_string(folder % 100)) / file_name(i),
        content_of(source, size));
  });
}

// 4,000 files of exactly 1 MiB in 40 folders, one size group; one in ten is a copy of another.
void generate_p(const fs::path& root) {
  constexpr std::size_t FILES = 4000, FOLDERS = 40;
  for (std::size_t folder = 0; folder < FOLDERS; ++folder)
    fs::create_directories(root / ("p" + std::to_string(folder)));
  in_parallel(FILES, [&](std::size_t i) {
    // min keeps the step within the indices before i: for i = 9 the draw is 0 to 8, so source is 0
    // to 8 and the unsigned subtraction cannot wrap.
    const std::uint64_t source = i % 10 == 9 ? i - 1 - SplitMix{i}.below(std::min<std::size_t>(i, 500)) : i;
    write_file(root / ("p" + std::to_string(i % FOLDERS)) / file_name(i), content_of(2000 + source, MIB));
  });
}

// Files of a few bytes, 100 to a folder, of which `percent` in a hundred copy an original a few
// thousand places before them: memory against the share of copies, with little disk.
void generate_small(const fs::path& root, std::size_t files, std::uint64_t percent) {
  const std::size_t folders = std::max<std::size_t>(1, files / 100);
  for (std::size_t folder = 0; folder < folders; ++folder)
    fs::create_directories(root / ("d" + std::to_string(folder / 100)) /
                           ("e" + std::to_string(folder % 100)));
  const auto is_copy = [percent](std::uint64_t i) {
    return i >= 5000 && i * percent / 100 != (i + 1) * percent / 100;
  };
  in_parallel(files, [&](std::size_t i) {
    SplitMix random{i + 11};
    std::uint64_t source = i;
    if (is_copy(i)) {
      source = i - 1 - random.below(4000);
      while (is_copy(source)) --source;
    }
    SplitMix source_random{source + 11};
    const std::uint64_t size = 24 + source_random.below(65);
    const std::size_t folder = random.below(folders);
    write_file(
        root / ("d" + std::to_string(folder / 100)) / ("e" + std::to_string(folder % 100)) / file_name(i),
        content_of(source, size));
  });
}

// Sorting makes the result independent of the order in which the file system lists its entries, so
// equal trees give manifests with equal line order.
std::vector<fs::path> files_below(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Returns 64 lowercase hex digits, or the word missing when the file cannot be opened; check uses
// the same word for a path that is absent or not a regular file.
std::string sha256_of(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return "missing";
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  // One buffer per thread, reused for the next file, saves a 1 MiB allocation per file and keeps
  // threads out of each other's data.
  static thread_local std::vector<unsigned char> block(1 * MIB);
  for (;;) {
    const ssize_t count = ::read(descriptor, block.data(), block.size());
    if (count <= 0) break;
    EVP_DigestUpdate(context, block.data(), static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  unsigned char digest[32];
  EVP_DigestFinal_ex(context, digest, nullptr);
  EVP_MD_CTX_free(context);
  char text[65];
  // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands at
  // text[64], hence 65 characters.
  for (int i = 0; i < 32; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

int manifest(const fs::path& root, const fs::path& out) {
  const auto files = files_below(root);
  // Sized before the workers start, so that each stores into its own element and the vector never
  // moves. Writing follows in list order once all are done.
  std::vector<std::string> digests(files.size());
  in_parallel(files.size(), [&](std::size_t i) { digests[i] = sha256_of(files[i]); });
  std::ofstream stream(out);
  for (std::size_t i = 0; i < files.size(); ++i)
    stream << files[i].lexically_relative(root).string() << '\t' << digests[i] << '\n';
  return 0;
}

// Returns 0 when the tree matches and 1 when it does not; main uses 2 for errors and wrong usage.
int check(const fs::path& root, const fs::path& manifest_path) {
  std::vector<std::string> names, expected;
  std::ifstream stream(manifest_path);
  for (std::string line; std::getline(stream, line);) {
    const auto tab = line.find('\t');
    names.push_back(line.substr(0, tab));
    expected.push_back(line.substr(tab + 1));
  }
  std::vector<std::string> found(names.size());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> inodes(names.size());
  in_parallel(names.size(), [&](std::size_t i) {
    const fs::path path = root / names[i];
    struct stat info {};
    // lstat does not follow links, so a symbolic link put in a file's place counts as missing even
    // if its target has the right content.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      found[i] = "missing";
      return;
    }
    // The device belongs to the key because inode numbers are unique only within one file system.
    inodes[i] = {info.st_dev, info.st_ino};
    found[i] = sha256_of(path);
  });
  int problems = 0;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (found[i] != expected[i] && problems++ < 10)
      std::cerr << (found[i] == "missing" ? "missing: " : "changed: ") << names[i] << '\n';
  const auto present = files_below(root);
  // Names that are gone were found above, so the count is what reveals additions. One file removed
  // and another added leaves the count equal, but the removed one is still reported.
  if (present.size() != names.size()) {
    std::cerr << "the tree holds " << present.size() << " files, the manifest " << names.size() << '\n';
    ++problems;
  }
  if (problems > 0) {
    std::cerr << problems << " problems\n";
    return 1;
  }
  std::sort(inodes.begin(), inodes.end());
  // unique only drops neighbouring equals, hence the sort. Three paths of which two are hard links
  // to one file print 2.
  std::cout << (std::unique(inodes.begin(), inodes.end()) - inodes.begin()) << '\n';
  return 0;
}

// A batch of paths at a time: a list of every path of ten million files would take gigabytes.
int warm(const fs::path& root) {
  std::vector<std::string> files;
  const auto read_all = [&files] {
    in_parallel(files.size(), [&](std::size_t i) {
      const int descriptor = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (descriptor < 0) return;
      static thread_local std::vector<char> block(1 * MIB);
      while (::read(descriptor, block.data(), block.size()) > 0) {
      }
      ::close(descriptor);
    });
    files.clear();
  };
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    files.push_back(entry.path().string());
    if (files.size() == 100000) read_all();
  }
  read_all();
  return 0;
}

struct CopiedFile {
  fs::path from, to;
};

void copy_content(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::runtime_error("cannot read " + from.string());
  // Taken before the first read, so the access time kept for the copy is not the one this reading
  // may cause.
  struct stat info {};
  ::fstat(in, &info);
  // The mask drops the file type bits from st_mode and keeps the permissions, which the process's
  // umask may still narrow.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
  if (out < 0) throw std::runtime_error("cannot create " + to.string());
  static thread_local std::vector<char> block(1 * MIB);
  for (ssize_t count; (count = ::read(in, block.data(), block.size())) > 0;)
    if (::write(out, block.data(), static_cast<std::size_t>(count)) != count)
      throw std::runtime_error("cannot write " + to.string());
  // Set after the last write, since writing would move the modification time again.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  ::futimens(out, times);
  ::close(out);
  ::close(in);
}

// Works in three passes: folders are created and inodes noted, then each inode's first path is
// copied in parallel, then the other paths are linked to that copy. The last must wait for the
// second, because its targets have to exist.
int copy_tree(const fs::path& from, const fs::path& to) {
  if (fs::exists(to)) throw std::runtime_error(to.string() + " exists already");
  fs::create_directories(to);
  std::vector<CopiedFile> files;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> first_of_inode;
  std::vector<std::size_t> link_targets;  // index of the first file, per file that is a link
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / entry.path().lexically_relative(from);
    if (entry.is_directory()) {
      // The iterator gives a folder before its contents, so the parent of each later target is
      // there.
      fs::create_directory(target);
      continue;
    }
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    // files.size() is the index this file is about to get, so the lookup has to come before the
    // push_back. If paths a and b share an inode and c does not, link_targets becomes SIZE_MAX, 0,
    // SIZE_MAX.
    const auto [found, added] = first_of_inode.try_emplace({info.st_dev, info.st_ino}, files.size());
    files.push_back({entry.path(), target});
    link_targets.push_back(added ? SIZE_MAX : found->second);
  }
  in_parallel(files.size(), [&](std::size_t i) {
    if (link_targets[i] == SIZE_MAX) copy_content(files[i].from, files[i].to);
  });
  for (std::size_t i = 0; i < files.size(); ++i)
    if (link_targets[i] != SIZE_MAX) fs::create_hard_link(files[link_targets[i]].to, files[i].to);
  return 0;
}

int remove_tree(const fs::path& root) {
  if (!fs::exists(root)) return 0;
  std::vector<std::string> files;
  const auto unlink_all = [&files] {
    in_parallel(files.size(), [&](std::size_t i) { ::unlink(files[i].c_str()); });
    files.clear();
  };
  // Names already met are unlinked while the walk goes on, a batch at a time, as warm reads them.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory() && !entry.is_symlink()) continue;
    files.push_back(entry.path().string());
    if (files.size() == 100000) unlink_all();
  }
  unlink_all();
  fs::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    if (arguments.size() == 3 && arguments[0] == "generate") {
      const fs::path root = arguments[2];
      if (fs::exists(root)) throw std::runtime_error(root.string() + " exists already");
      const std::map<std::string, void (*)(const fs::path&)> generators = {{"M", generate_m},
                                                                           {"L", generate_l},
                                                                           {"B", generate_b},
                                                                           {"B-quarter", generate_b_quarter},
                                                                           {"B-half", generate_b_half},
                                                                           {"N", generate_n},
                                                                           {"P", generate_p}};
      const auto generator = generators.find(arguments[1]);
      if (generator == generators.end()) throw std::runtime_error("unknown tree " + arguments[1]);
      generator->second(root);
      return 0;
    }
    if (arguments.size() == 4 && arguments[0] == "small") {
      if (fs::exists(arguments[3])) throw std::runtime_error(arguments[3] + " exists already");
      generate_small(arguments[3], std::stoull(arguments[1]), std::stoull(arguments[2]));
      return 0;
    }
    if (arguments.size() == 3 && arguments[0] == "manifest") return manifest(arguments[1], arguments[2]);
    if (arguments.size() == 3 && arguments[0] == "check") return check(arguments[1], arguments[2]);
    if (arguments.size() == 2 && arguments[0] == "warm") return warm(arguments[1]);
    if (arguments.size() == 3 && arguments[0] == "copy") return copy_tree(arguments[1], arguments[2]);
    if (arguments.size() == 2 && arguments[0] == "remove") return remove_tree(arguments[1]);
  } catch (const std::exception& error) {
    std::cerr << "bench_tree: " << error.what() << '\n';
    return 2;
  }
  std::cerr << "usage: bench_tree generate M|L|B|B-quarter|B-half|N|P FOLDER | small FILES PERCENT FOLDER | "
               "manifest FOLDER OUT | check "
               "FOLDER MANIFEST | "
               "warm FOLDER | copy FROM TO | remove FOLDER\n";
  return 2;
}
