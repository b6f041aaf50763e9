// The open file, the look-ups and the folder listing that the game files'
// checks, downloads and manifest generation stand on: what each tells of
// files, folders and links, and the error numbers their callers map.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/file_io/file.hpp"
#include "platform/file_io/file_status.hpp"
#include "platform/file_io/folder_listing.hpp"
#include "support/temp_dir.hpp"

namespace vyr::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_all;
using test_support::TempDir;

// The unnamed stream is closed at the end of the statement, so the bytes are in the file when the
// caller goes on. An existing file is replaced.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Reads until read gives 0 or less. A read error therefore ends the loop like the end of the file
// and shows as a text that is too short.
std::string read_to_end(File& f) {
  std::string out;
  // With 3 bytes a call, the 10 bytes of "some bytes" need at least four reads, which shows that
  // each read goes on where the last one stopped.
  char buf[3];  // several reads per file
  int err = 0;
  for (long n; (n = f.read(buf, sizeof buf, err)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(File, OpensReadsWritesAndRefusesLinksWhereAsked) {
  TempDir tmp;
  const fs::path plain = tmp.path() / "plain.bin", link = tmp.path() / "link.bin";
  put(plain, "some bytes");
  fs::create_symlink(plain, link);

  File f = File::open_read(plain);
  ASSERT_TRUE(f.is_open());
  EXPECT_EQ(f.open_error(), 0);
  FileFacts facts;
  // Asks the open file, not the path, and must leave the read position alone: the full text is
  // still read afterwards.
  ASSERT_EQ(f.look_up(facts), 0);
  EXPECT_EQ(facts.kind, FileKind::regular);
  EXPECT_EQ(facts.size, 10u);
  EXPECT_EQ(read_to_end(f), "some bytes");
  EXPECT_EQ(f.close(), 0);

  File through = File::open_read(link);
  ASSERT_TRUE(through.is_open());
  EXPECT_EQ(read_to_end(through), "some bytes");
  // The same link that opened a moment ago is refused now, and with ELOOP, so a caller can tell a
  // link from a missing file, which gives ENOENT.
  File refused = File::open_read(link, Links::not_followed);
  EXPECT_FALSE(refused.is_open());
  EXPECT_EQ(refused.open_error(), ELOOP);
  EXPECT_EQ(File::open_read(tmp.path() / "none").open_error(), ENOENT);

  // A new file is written whole; a link is never written through.
  File made = File::create(tmp.path() / "made.bin");
  ASSERT_TRUE(made.is_open());
  EXPECT_EQ(made.write_all("new"), 0);
  EXPECT_EQ(made.flush(tmp.path() / "made.bin"), 0);
  EXPECT_EQ(made.close(), 0);
  EXPECT_EQ(read_all(tmp.path() / "made.bin"), "new");
  EXPECT_EQ(File::create(link).open_error(), ELOOP);
  // The refused create must not have emptied the link's target either.
  EXPECT_EQ(read_all(plain), "some bytes");

  // A name of its own beside the template, for this user alone until told.
  std::string tmpl = (tmp.path() / ".x.XXXXXX").string();
  // The call writes the chosen name into tmpl in place of the X letters, so from here on tmpl is
  // the path of the new file.
  File unique = File::create_unique(tmpl);
  ASSERT_TRUE(unique.is_open());
  EXPECT_NE(tmpl, (tmp.path() / ".x.XXXXXX").string());
  EXPECT_EQ(fs::status(tmpl).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Done through the open file and then checked by path, which also shows that tmpl names the same
  // file.
  EXPECT_EQ(unique.set_permissions(fs::perms(0644)), 0);
  EXPECT_EQ(fs::status(tmpl).permissions(), fs::perms(0644));
}

TEST(FileStatus, LooksUpResolvesRenamesAndRemoves) {
  TempDir tmp;
  const fs::path plain = tmp.path() / "plain.bin", link = tmp.path() / "link.bin";
  put(plain, "abc");
  fs::create_symlink(plain, link);
  fs::create_directory(tmp.path() / "sub");

  // The same link is looked up twice, followed and not followed. Equal inodes show that the first
  // reached the target, a different one that the second stayed at the link.
  FileFacts of_plain, followed, as_link, of_sub;
  ASSERT_EQ(look_up(plain, of_plain), 0);
  ASSERT_EQ(look_up(link, followed), 0);
  ASSERT_EQ(look_up(link, as_link, Links::not_followed), 0);
  ASSERT_EQ(look_up(tmp.path() / "sub", of_sub), 0);
  EXPECT_EQ(of_plain.kind, FileKind::regular);
  EXPECT_EQ(of_plain.size, 3u);
  EXPECT_EQ(followed.inode, of_plain.inode);
  EXPECT_EQ(followed.mtime_ns, of_plain.mtime_ns);
  EXPECT_EQ(as_link.kind, FileKind::link);
  EXPECT_NE(as_link.inode, of_plain.inode);
  EXPECT_EQ(of_sub.kind, FileKind::folder);
  // The time as the file system stamped it, to the nanosecond.
  EXPECT_EQ(of_plain.mtime_ns, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::file_clock::to_sys(fs::last_write_time(plain)).time_since_epoch())
                                   .count());
  FileFacts none;
  EXPECT_EQ(look_up(tmp.path() / "none", none), ENOENT);
  // A file in the middle of a path gives ENOTDIR, not ENOENT; code that maps only ENOENT to
  // "missing" would not cover it.
  EXPECT_EQ(look_up(plain / "under", none), ENOTDIR);

  std::string resolved;
  ASSERT_EQ(resolve_path((tmp.path() / "sub/../link.bin").string(), resolved), 0);
  // The expected path is made canonical too, because the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(resolved, fs::canonical(plain).string());
  EXPECT_EQ(resolve_path((tmp.path() / "none/x").string(), resolved), ENOENT);

  // From here the order matters: the rename leaves link.bin without a target, and the later checks
  // rely on plain.bin being gone.
  EXPECT_EQ(rename_file(plain, tmp.path() / "moved.bin"), 0);
  EXPECT_FALSE(path_exists(plain));
  EXPECT_FALSE(path_exists(link));  // dangling now
  EXPECT_EQ(rename_file(plain, tmp.path() / "again.bin"), ENOENT);
  EXPECT_EQ(remove_file(tmp.path() / "moved.bin"), 0);
  // Removing a missing file is reported, so a caller that does not mind has to accept ENOENT
  // itself.
  EXPECT_EQ(remove_file(tmp.path() / "moved.bin"), ENOENT);
  EXPECT_GT(file_clock_now_ns(), 0);
}

TEST(FolderListing, GivesEachEntryWithItsKindAndAFilesSize) {
  TempDir tmp;
  put(tmp.path() / "a.bin", "12345");
  put(tmp.path() / "empty.bin", "");
  fs::create_directory(tmp.path() / "sub");
  fs::create_symlink(tmp.path() / "a.bin", tmp.path() / "link.bin");

  struct Seen {
    FileKind kind;
    std::uint64_t size;
    // Tells a size of 0 that was found, as for empty.bin, from a size that was not given, as for
    // the link.
    bool size_known;
  };
  std::map<std::string, Seen> seen;
  FolderListing listing(tmp.path().string());
  // One entry is filled again by each call, so the loop copies the name into a string of its own
  // for the map key.
  FolderListing::Entry e;
  while (listing.next(e)) seen[std::string(e.name)] = {e.kind, e.size, e.size_known};
  // next gives false both at the end and on failure; error() tells the two apart.
  EXPECT_EQ(listing.error(), 0);
  ASSERT_EQ(seen.size(), 4u);  // never "." or ".."
  EXPECT_EQ(seen["a.bin"].kind, FileKind::regular);
  EXPECT_EQ(seen["a.bin"].size, 5u);
  EXPECT_TRUE(seen["a.bin"].size_known);
  EXPECT_TRUE(seen["empty.bin"].size_known);
  EXPECT_EQ(seen["empty.bin"].size, 0u);
  EXPECT_EQ(seen["sub"].kind, FileKind::folder);
  EXPECT_EQ(seen["link.bin"].kind, FileKind::link);  // not followed
  EXPECT_FALSE(seen["link.bin"].size_known);

  FolderListing missing((tmp.path() / "none").string());
  // A folder that cannot be opened shows at the first next, not at construction. No single entry
  // is to blame, so failed_entry() is empty.
  EXPECT_FALSE(missing.next(e));
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_EQ(missing.failed_entry(), "");
  FolderListing a_file((tmp.path() / "a.bin").string());
  EXPECT_FALSE(a_file.next(e));
  EXPECT_EQ(a_file.error(), ENOTDIR);

  // Names looked up in a folder held open, links as themselves.
  FolderHandle held;
  ASSERT_TRUE(held.open(tmp.path().string()));
  FileFacts f;
  ASSERT_EQ(held.look_up("a.bin", f), 0);
  EXPECT_EQ(f.size, 5u);
  ASSERT_EQ(held.look_up("link.bin", f), 0);
  EXPECT_EQ(f.kind, FileKind::link);
  EXPECT_EQ(held.look_up("none", f), ENOENT);
  // The handle was open on the folder until now. A failed open leaves it closed rather than still
  // on the earlier folder.
  EXPECT_FALSE(held.open((tmp.path() / "a.bin").string()));
  EXPECT_FALSE(held.is_open());
}

}  // namespace
}  // namespace vyr::platform
