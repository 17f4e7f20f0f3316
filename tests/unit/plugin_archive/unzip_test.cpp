// Unpacking SDK archives: the sound case, and hostile or broken archives that must leave the
// target untouched and the archive in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plugin/archive/unzip.hpp"
#include "support/interrupt_cleanup.hpp"
#include "support/scoped_mount.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "support/unique_fd.hpp"
#include "support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using plugin::archive::SdkName;
using plugin::archive::unzip;
using plugin::archive::detail::SwapIntoPlace;
using plugin::archive::detail::SwapMethod;
using testsupport::BuildZip;
using testsupport::Snapshot;
using testsupport::TempDir;
using testsupport::ZipEntry;

// The checked name is kept in a function-local static, made on first use. Dereferencing it relies
// on Check accepting "petstore", which the UnzipName test confirms.
const SdkName& PetstoreName() {
  static const SdkName name = *SdkName::Check("petstore");
  return name;
}

// Every path below `root`, relative, symbolic links listed but not followed.
std::set<std::string> tree(const std::string& root) {
  // recursive_directory_iterator does not follow directory links by default, so a link is listed
  // but whatever it points to is not. A root that does not exist throws and fails the test.
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Paths are relative to the root: for example, <root>/petstore/a.txt is stored as
    // "petstore/a.txt".
    paths.insert(fs::relative(it->path(), root).string());
  }
  return paths;
}

mode_t permissions(const std::string& path) {
  struct stat info {};
  // lstat reads a link's own mode, not its target's. EXPECT is used rather than ASSERT because a
  // function that returns a value cannot use ASSERT.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // The 07777 mask keeps the permission bits and the set-user-ID, set-group-ID and sticky bits,
  // and drops the file type.
  return info.st_mode & 07777;
}

std::string deflate(const std::string& data) {
  z_stream stream{};
  // Window bits of -15 give raw deflate data, with no zlib header or trailer, which is what a zip
  // entry of method 8 holds.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives room for the worst case, so a single Z_FINISH call must reach Z_STREAM_END.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(::deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The buffer is cut back to the bytes actually produced.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

class UnzipTest : public ::testing::Test {
 protected:
  // <dir>/out is the target; <dir>/outside must never be touched.
  void SetUp() override {
    fs::create_directories(target());
    fs::create_directories(outside());
    dir.WriteFile("outside/keep.txt", "outside");
  }
  std::string target() const { return dir.Path() + "/out"; }
  std::string outside() const { return dir.Path() + "/outside"; }
  // The archive lies inside the target, so unpacking runs next to its own archive, which must
  // survive.
  std::string archive() const { return target() + "/petstore.zip"; }
  void writeArchive(const std::vector<ZipEntry>& entries) const {
    dir.WriteFile("out/petstore.zip", BuildZip(entries));
  }

  TempDir dir;
};

TEST_F(UnzipTest, UnpacksASoundArchiveReplacingTheOldSdkFolder) {
  // The size is 300 KiB plus 7 bytes, so the last round of the copy buffer is a partial one.
  const std::string big(300 * 1024 + 7, 'x');  // several rounds of the copy buffer
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  ZipEntry deflated = ZipEntry::File("petstore/src/Api.kt", deflate(text));
  // File stored the compressed bytes, so the method must be set to deflate, and size and CRC must
  // describe the uncompressed text.
  deflated.method = 8;
  deflated.size = static_cast<std::uint32_t>(text.size());
  deflated.crc = testsupport::Crc32(text);
  ZipEntry dos = ZipEntry::File("petstore/NOTES.txt", "dos");
  // System 0 and no recorded Unix mode: the test expects such an entry to be written as an
  // ordinary 0644 file.
  dos.system = 0;
  dos.unixMode = 0;
  // Here 0104755 is a regular file with the set-user-ID bit and 0755. The name
  // ./petstore//lib/./x.txt must reduce to petstore/lib/x.txt. The src and lib folders have no
  // entries of their own and must still be created.
  writeArchive({ZipEntry::Directory("petstore/"), ZipEntry::File("petstore/README.md", "# Petstore\n"),
                ZipEntry::File("petstore/gradlew", "#!/bin/sh\n", 0104755), deflated,
                ZipEntry::File("petstore/big.bin", big), ZipEntry::File("petstore/empty", ""),
                ZipEntry::File("./petstore//lib/./x.txt", "x"), dos});
  // What a previous run left is removed first.
  dir.WriteFile("out/petstore/stale.txt", "old");

  // The umask is fixed so the expected modes do not depend on the environment. It is restored
  // before the first ASSERT, so a failure cannot leave the process's umask changed.
  const mode_t mask = ::umask(022);
  const auto result = unzip(archive(), target(), PetstoreName());
  ::umask(mask);
  ASSERT_TRUE(result) << result.error().message;

  // stale.txt is absent from the expected tree, so the old folder was replaced rather than merged.
  // petstore.zip is present, so the archive stays.
  EXPECT_EQ(tree(target()), (std::set<std::string>{"petstore.zip", "petstore", "petstore/README.md",
                                                   "petstore/gradlew", "petstore/src", "petstore/src/Api.kt",
                                                   "petstore/big.bin", "petstore/empty", "petstore/lib",
                                                   "petstore/lib/x.txt", "petstore/NOTES.txt"}));
  EXPECT_EQ(dir.ReadFile("out/petstore/README.md"), "# Petstore\n");
  EXPECT_EQ(dir.ReadFile("out/petstore/src/Api.kt"), text);
  EXPECT_EQ(dir.ReadFile("out/petstore/big.bin"), big);
  EXPECT_EQ(dir.ReadFile("out/petstore/empty"), "");
  EXPECT_EQ(dir.ReadFile("out/petstore/lib/x.txt"), "x");
  // The set-user-ID bit never survives; permission bits follow the archive, less the umask.
  EXPECT_EQ(permissions(target() + "/petstore/gradlew"), 0755u);
  EXPECT_EQ(permissions(target() + "/petstore/README.md"), 0644u);
  EXPECT_EQ(permissions(target() + "/petstore/NOTES.txt"), 0644u);
  EXPECT_EQ(permissions(target() + "/petstore/src"), 0755u);
}

TEST_F(UnzipTest, UmaskNarrowsRecordedPermissions) {
  // 0777 narrowed by a umask of 027 gives 0750.
  writeArchive({ZipEntry::File("petstore/run.sh", "x", 0100777)});
  const mode_t mask = ::umask(027);
  const auto result = unzip(archive(), target(), PetstoreName());
  ::umask(mask);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(permissions(target() + "/petstore/run.sh"), 0750u);
}

TEST_F(UnzipTest, ASymbolicLinkAtTheSdkFolderIsRemovedAsALink) {
  fs::create_symlink(outside(), target() + "/petstore");
  writeArchive({ZipEntry::File("petstore/a.txt", "a")});
  // The link to outside() is replaced, not followed: outside keeps only its keep.txt.
  ASSERT_TRUE(unzip(archive(), target(), PetstoreName()));
  EXPECT_FALSE(fs::is_symlink(target() + "/petstore"));
  EXPECT_EQ(dir.ReadFile("out/petstore/a.txt"), "a");
  EXPECT_EQ(tree(outside()), std::set<std::string>{"keep.txt"});
}

TEST_F(UnzipTest, HostileOrBrokenArchivesTouchNothing) {
  // Mode 0120777 marks a symbolic link, whose target is the entry's data.
  ZipEntry symlink = ZipEntry::File("petstore/link", "../../outside", 0120777);
  // Mode 0020644 marks a character device, and 0010644 a FIFO.
  ZipEntry device = ZipEntry::File("petstore/dev", "", 0020644);
  ZipEntry fifo = ZipEntry::File("petstore/fifo", "", 0010644);
  ZipEntry encrypted = ZipEntry::File("petstore/secret", "xxxxxxxxxxxxxxxx");
  // Bit 0 of the general-purpose flags marks an encrypted entry.
  encrypted.flags = 1;
  ZipEntry unknownMethod = ZipEntry::File("petstore/odd", "data");
  unknownMethod.method = 77;
  ZipEntry longer = ZipEntry::File("petstore/long", "0123456789");
  // Because the data is stored, it comes out longer than declared: ten bytes against the four that
  // size claims.
  longer.size = 4;  // more bytes come out than the entry declares
  ZipEntry shorter = ZipEntry::File("petstore/short", "0123");
  shorter.size = 10;
  ZipEntry badCrc = ZipEntry::File("petstore/crc", "payload");
  // The CRC of 1 cannot match "payload".
  badCrc.crc = 1;
  const ZipEntry fine = ZipEntry::File("petstore/ok.txt", "ok");
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
  // Most rows pair a sound entry with a bad one, so a refusal cannot be explained by an empty
  // archive. The 150-byte name is the 9 bytes of "petstore/" plus 141 bytes.
  const Case cases[] = {
      {"parent escape", {fine, ZipEntry::File("../evil.txt", "x")}},
      {"escape inside the name", {fine, ZipEntry::File("petstore/../../evil.txt", "x")}},
      {"backslash escape", {fine, ZipEntry::File("..\\evil.txt", "x")}},
      {"backslash escape inside", {fine, ZipEntry::File("petstore\\..\\..\\evil.txt", "x")}},
      {"absolute name", {fine, ZipEntry::File("/tmp/evil.txt", "x")}},
      {"absolute backslash name", {fine, ZipEntry::File("\\evil.txt", "x")}},
      {"drive name", {fine, ZipEntry::File("C:evil.txt", "x")}},
      {"symbolic link", {fine, symlink}},
      {"character device", {fine, device}},
      {"fifo", {fine, fifo}},
      {"encrypted", {fine, encrypted}},
      {"unsupported compression", {fine, unknownMethod}},
      {"longer than declared", {fine, longer}},
      {"shorter than declared", {fine, shorter}},
      {"crc mismatch", {fine, badCrc}},
      {"the same file twice", {fine, ZipEntry::File("petstore/ok.txt", "again")}},
      {"a file where a folder is needed", {fine, ZipEntry::File("petstore/ok.txt/x", "x")}},
      {"a folder where a file is", {ZipEntry::Directory("petstore/d/"), ZipEntry::File("petstore/d", "x")}},
      {"an entry over the archive", {fine, ZipEntry::File("petstore.zip", "x")}},
      {"name of 150 bytes", {fine, ZipEntry::File("petstore/" + std::string(141, 'n'), "x")}},
      // Nothing to unpack would only empty the SDK's folder.
      {"no entry at all", {}},
      {"folders only", {ZipEntry::Directory("petstore/"), ZipEntry::Directory("petstore/src/")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh directory holding a previous SDK, so what one case leaves behind
    // cannot mislead the next.
    TempDir scratch;
    fs::create_directories(scratch.Path() + "/out/petstore");
    scratch.WriteFile("out/petstore/previous.txt", "previous");
    const std::string zip = BuildZip(c.entries);
    scratch.WriteFile("out/petstore.zip", zip);
    const auto before = tree(scratch.Path());

    const auto result = unzip(scratch.Path() + "/out/petstore.zip", scratch.Path() + "/out", PetstoreName());
    EXPECT_FALSE(result);
    // Checks that need the data itself may fail while writing; the others before anything moves.
    const bool failsWhileWriting = std::string(c.what).find("declared") != std::string::npos ||
                                   std::string(c.what) == "crc mismatch";
    if (!failsWhileWriting) {
      EXPECT_EQ(tree(scratch.Path()), before);
    }
    EXPECT_EQ(scratch.ReadFile("out/petstore.zip"), zip);
    // An escaping name relative to out, such as ../evil.txt, would land here in the scratch root.
    EXPECT_FALSE(fs::exists(scratch.Path() + "/evil.txt"));
  }
}

TEST_F(UnzipTest, FileNameLengthLimit) {
  // 149 bytes is still a name; 150 is refused with the message naming the entry.
  const std::string name149 = "petstore/" + std::string(140, 'n');
  writeArchive({ZipEntry::File(name149, "x")});
  ASSERT_TRUE(unzip(archive(), target(), PetstoreName()));
  EXPECT_EQ(dir.ReadFile("out/" + name149), "x");

  const std::string name150 = name149 + "n";
  writeArchive({ZipEntry::File(name150, "x")});
  const auto result = unzip(archive(), target(), PetstoreName());
  ASSERT_FALSE(result);
  // The message leads with the full entry name.
  EXPECT_EQ(result.error().message, name150 + " name is too long");
}

TEST_F(UnzipTest, NeverWritesThroughASymbolicLinkInTheTarget) {
  // Entries beside the SDK folder meet what already stands in the target directory.
  fs::create_symlink(outside() + "/keep.txt", target() + "/README.md");
  writeArchive({ZipEntry::File("README.md", "overwritten")});
  // The first entry would land on the link to keep.txt, and the second would go through the link
  // to the outside folder. Both must fail without changing anything outside.
  EXPECT_FALSE(unzip(archive(), target(), PetstoreName()));
  EXPECT_EQ(dir.ReadFile("outside/keep.txt"), "outside");

  fs::create_symlink(outside(), target() + "/lib");
  writeArchive({ZipEntry::File("lib/evil.txt", "x")});
  EXPECT_FALSE(unzip(archive(), target(), PetstoreName()));
  EXPECT_EQ(tree(outside()), std::set<std::string>{"keep.txt"});
}

TEST_F(UnzipTest, NotAnArchive) {
  dir.WriteFile("out/petstore.zip", "<html>not a zip</html>");
  dir.WriteFile("out/petstore/previous.txt", "previous");
  EXPECT_FALSE(unzip(archive(), target(), PetstoreName()));
  EXPECT_EQ(dir.ReadFile("out/petstore/previous.txt"), "previous");
  // An archive path that does not exist also fails instead of unpacking nothing.
  EXPECT_FALSE(unzip(target() + "/missing.zip", target(), PetstoreName()));
}

// A previous SDK, an archive that fails somewhere, and afterwards: the directory exactly as it
// was (no temporary folder left), whatever the failure.
class UnzipKeepsThePreviousSdk : public ::testing::Test {
 protected:
  // The previous SDK has a nested folder, and the user's own README.md sits beside it. The tests
  // check that both survive any failure.
  void SetUp() override {
    fs::create_directories(scratch.Path() + "/out/petstore/src");
    scratch.WriteFile("out/petstore/previous.txt", "previous");
    scratch.WriteFile("out/petstore/src/Old.kt", "old");
    scratch.WriteFile("out/README.md", "the user's own file");
  }
  std::string target() const { return scratch.Path() + "/out"; }

  // Unpacks `entries` and expects a failure that leaves everything as it was.
  void expectRefusedAndUntouched(const std::vector<ZipEntry>& entries) const {
    const std::string zip = BuildZip(entries);
    scratch.WriteFile("out/petstore.zip", zip);
    const auto before = Snapshot(scratch.Path());
    const auto result = unzip(target() + "/petstore.zip", target(), PetstoreName());
    EXPECT_FALSE(result);
    // The snapshot covers the whole scratch tree, archive included, so any change or leftover
    // shows up here.
    EXPECT_EQ(Snapshot(scratch.Path()), before);
  }

  TempDir scratch;
};

TEST_F(UnzipKeepsThePreviousSdk, WhenWritingFails) {
  std::string big(256 * 1024, 'b');
  ZipEntry longer = ZipEntry::File("petstore/long", "0123456789");
  longer.size = 4;  // more bytes come out than the entry declares
  // This data is deflated, so only inflating reveals that it is shorter than declared.
  ZipEntry shorter = ZipEntry::File("petstore/short", deflate("0123"));  // compressed, so only reading finds out
  shorter.method = 8;
  shorter.size = 10;
  shorter.crc = testsupport::Crc32("0123");
  ZipEntry badCrc = ZipEntry::File("petstore/crc", "payload");
  badCrc.crc = 1;
  const std::vector<ZipEntry> fine = {ZipEntry::Directory("petstore/"), ZipEntry::File("petstore/new.txt", "new"),
                                      ZipEntry::File("petstore/src/New.kt", "new")};
  struct Case {
    const char* what;
    ZipEntry last;       // written after the fine entries
    // Only the last case limits file size: its 256 KiB file is four times the 64 KiB limit.
    rlim_t fileLimit;    // RLIM_INFINITY, or the largest file the "disk" takes
  };
  const Case cases[] = {
      {"crc mismatch", badCrc, RLIM_INFINITY},
      {"longer than declared", longer, RLIM_INFINITY},
      {"shorter than declared", shorter, RLIM_INFINITY},
      {"a folder name the file system refuses", ZipEntry::Directory("petstore/" + std::string(300, 'd') + "/"),
       RLIM_INFINITY},
      {"a file the disk cannot take", ZipEntry::File("petstore/big.bin", big), 64 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ZipEntry> entries = fine;
    entries.push_back(c.last);
    const std::string zip = BuildZip(entries);
    scratch.WriteFile("out/petstore.zip", zip);
    const auto before = Snapshot(scratch.Path());

    // A write beyond the file size limit fails with EFBIG, as one beyond a full disk does.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // With SIGXFSZ ignored, a write past the limit fails and returns instead of killing the test
    // process.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit changes.
    limited.rlim_cur = c.fileLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit and the signal handler are put back right after the call, before anything else
    // writes files.
    const auto result = unzip(target() + "/petstore.zip", target(), PetstoreName());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(result);
    EXPECT_EQ(Snapshot(scratch.Path()), before);
  }
}

TEST_F(UnzipKeepsThePreviousSdk, WhenAnEntryLiesOutsideTheSdkFolder) {
  const ZipEntry fine = ZipEntry::File("petstore/ok.txt", "ok");
  // An entry fails if it lies anywhere outside the SDK's own folder. A name that merely starts
  // with petstore, like petstorex, fails, and so does one that differs only in case, like
  // Petstore. A file named petstore and the target folder "./" fail as well.
  const std::vector<ZipEntry> outside = {
      ZipEntry::File("README.md", "overwritten"),          // the user's file beside the SDK
      ZipEntry::File(".git/hooks/pre-commit", "#!/bin/sh", 0100755),
      ZipEntry::File("other/x.txt", "x"),
      ZipEntry::File("./other.txt", "x"),
      ZipEntry::File("petstore", "a file where the folder goes"),
      ZipEntry::File("petstorex/a.txt", "x"),
      ZipEntry::File("Petstore/a.txt", "x"),
      ZipEntry::Directory("./"),
      ZipEntry::Directory("other/"),
  };
  for (const auto& entry : outside) {
    SCOPED_TRACE(entry.name);
    // Each entry is tried both after and before the sound one, so the refusal cannot depend on
    // their order.
    expectRefusedAndUntouched({fine, entry});
    expectRefusedAndUntouched({entry, fine});
  }
}

TEST_F(UnzipKeepsThePreviousSdk, WhenTheArchiveDoesNotFitTheFreeSpace) {
  struct statvfs space {};
  ASSERT_EQ(::statvfs(target().c_str(), &space), 0);
  // Free space is the blocks available to an unprivileged process multiplied by the fragment size.
  const unsigned long long freeBytes = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
  // Entries that declare close to 4 GiB each, enough of them to exceed the free space; their
  // data is an empty deflate stream, never read.
  constexpr std::uint32_t kDeclared = 0xF0000000u;
  std::vector<ZipEntry> entries;
  // Entries are added until their declared total passes the free space. For example, with 10 GB
  // free, entries of 0xF0000000 = 4026531840 bytes stop at three, declaring 12079595520 bytes in
  // all.
  for (unsigned long long total = 0, i = 0; total <= freeBytes; total += kDeclared, ++i) {
    ZipEntry entry = ZipEntry::File("petstore/part" + std::to_string(i), std::string("\x03\x00", 2));
    entry.method = 8;
    entry.size = kDeclared;
    entries.push_back(entry);
  }
  scratch.WriteFile("out/petstore.zip", BuildZip(entries));
  const auto before = Snapshot(scratch.Path());
  const auto result = unzip(target() + "/petstore.zip", target(), PetstoreName());
  ASSERT_FALSE(result);
  // The refusal must come from comparing the declared sizes with free space, and its message must
  // say so.
  EXPECT_NE(result.error().message.find("free space"), std::string::npos) << result.error().message;
  EXPECT_EQ(Snapshot(scratch.Path()), before);
}

TEST_F(UnzipKeepsThePreviousSdk, TheArchiveOpenedIsTheOneUnpacked) {
  // Another run puts its archive at the same path meanwhile: this run unpacks its own.
  scratch.WriteFile("out/petstore.zip", BuildZip({ZipEntry::File("petstore/run.txt", "first")}));
  // The descriptor is opened before the path is replaced, so it keeps referring to the first
  // archive.
  const support::UniqueFd first(::open((target() + "/petstore.zip").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(first.Valid());
  scratch.WriteFile("replaced.zip", BuildZip({ZipEntry::File("petstore/run.txt", "second")}));
  fs::rename(scratch.Path() + "/replaced.zip", target() + "/petstore.zip");

  // The descriptor overload unpacks whatever file the descriptor refers to, whatever now stands at
  // the path.
  const auto result = unzip(first.Get(), target(), PetstoreName());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(scratch.ReadFile("out/petstore/run.txt"), "first");
  // Only the new SDK folder was added: the user's README.md and the replacing archive still stand.
  EXPECT_EQ(tree(target()), (std::set<std::string>{"README.md", "petstore.zip", "petstore", "petstore/run.txt"}));
}

// Many entries of every size and both methods, spread over folders in no order, as several
// workers write them: each file comes out whole, and one broken entry among them, wherever the
// workers are by then, still leaves everything as it was.
TEST_F(UnzipKeepsThePreviousSdk, ManyEntriesComeOutWholeOrNotAtAll) {
  std::vector<ZipEntry> entries{ZipEntry::Directory("petstore/")};
  std::map<std::string, std::string> expected;
  // A fixed seed makes the pseudo-random contents the same on every run. Each character is one of
  // 16 letters, chosen by four bits of the state.
  std::uint32_t state = 12345;
  for (int i = 0; i < 120; ++i) {
    // File i goes in d(i mod 7)/s(i mod 3). Across 120 files all 21 pairs occur, which gives the 7
    // + 7*3 folders counted below.
    const std::string name =
        "petstore/d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".kt";
    // Empty, small (inflated whole), and beyond the 64 KiB pieces the archive is read in and the
    // 256 KiB inflated whole (inflated as a stream), compressed or not.
    const bool large = i % 40 == 2 || i == 3;
    // Every tenth file is empty. Files 2, 42, 82 and 3 are large, for example 300000 + 977*42 =
    // 341034 bytes for file 42. All others hold 37*i bytes.
    const std::size_t size = i % 10 == 0 ? 0 : large ? 300000 + 977 * static_cast<std::size_t>(i) : 37 * i;
    std::string data(size, '\0');
    for (char& c : data) {
      state = state * 1103515245u + 12345u;
      c = "abcdefghijklmnop"[(state >> 16) & 15];
    }
    ZipEntry entry = ZipEntry::File(name, data, i % 5 == 0 ? 0100755 : 0100644);
    // Even-numbered files are deflated, and their size and CRC describe the uncompressed data.
    // Odd-numbered files stay stored.
    if (i % 2 == 0) {
      entry.data = deflate(data);
      entry.method = 8;
      entry.size = static_cast<std::uint32_t>(size);
      entry.crc = testsupport::Crc32(data);
    }
    entries.push_back(entry);
    expected[name] = data;
  }
  scratch.WriteFile("out/petstore.zip", BuildZip(entries));
  const auto result = unzip(target() + "/petstore.zip", target(), PetstoreName());
  ASSERT_TRUE(result) << result.error().message;
  for (const auto& [name, data] : expected) {
    EXPECT_TRUE(scratch.ReadFile("out/" + name) == data) << name;  // not EXPECT_EQ: 300 KB texts
  }
  // File 0 has i mod 5 = 0 and gets 0755. File 1 gets 0644.
  EXPECT_EQ(permissions(target() + "/petstore/d0/s0/f0.kt"), 0755u);
  EXPECT_EQ(permissions(target() + "/petstore/d1/s1/f1.kt"), 0644u);
  EXPECT_EQ(tree(target() + "/petstore").size(), expected.size() + 7 + 7 * 3);

  // The same archive with one entry broken half-way through it.
  struct Broken {
    std::size_t at;
    std::function<void(ZipEntry&)> breakIt;
  };
  // An index counts the leading folder entry, so entries[43] is file 42, large and deflated.
  // entries[65] is file 64, 2368 bytes and deflated, and entries[63] is file 62, also deflated.
  const Broken broken[] = {
      {63, [](ZipEntry& e) { e.crc = 1; }},  // deflated: for stored data libzip checks the CRC itself
      {43, [](ZipEntry& e) { e.data.replace(100, 400, std::string(400, '\xff')); }},  // a large deflated one
      {43, [](ZipEntry& e) { e.data.resize(e.data.size() / 2); }},
      {43, [](ZipEntry& e) { e.size = *e.size - 1; }},
      {65, [](ZipEntry& e) { e.data.resize(e.data.size() / 2); }},  // a small deflated one
      {65, [](ZipEntry& e) { e.size = *e.size - 1; }},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.at);
    std::vector<ZipEntry> withBroken = entries;
    b.breakIt(withBroken[b.at]);
    expectRefusedAndUntouched(withBroken);
  }
}

TEST(SwapIntoPlace, TheNewFolderTakesThePlaceOfWhateverStoodThere) {
  enum class Before { Nothing, Folder, LinkToAFolder, File };
  // Both swap methods are tried against every kind of thing that can stand at the SDK's name
  // beforehand.
  for (const SwapMethod method : {SwapMethod::Exchange, SwapMethod::MoveAside}) {
    for (const Before before : {Before::Nothing, Before::Folder, Before::LinkToAFolder, Before::File}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(method)) + "/" + std::to_string(static_cast<int>(before)));
      TempDir dir;
      dir.WriteFile("elsewhere/keep.txt", "keep");
      dir.WriteFile("out/.staged/new.txt", "new");
      if (before == Before::Folder) dir.WriteFile("out/petstore/old/old.txt", "old");
      // A link to a folder must itself be replaced. elsewhere/keep.txt shows that nothing was
      // removed through the link.
      if (before == Before::LinkToAFolder) fs::create_directory_symlink(dir.Path() + "/elsewhere", dir.Path() + "/out/petstore");
      if (before == Before::File) dir.WriteFile("out/petstore", "a file");
      const support::UniqueFd out(::open((dir.Path() + "/out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      auto watch = support::WatchForInterrupt(out.Get(), ".staged");
      ASSERT_TRUE(watch);

      const auto result = SwapIntoPlace(out.Get(), ".staged", "petstore", *watch, method);
      ASSERT_TRUE(result) << result.error().message;
      // Only the new folder remains: neither .staged nor any temporary name is left behind.
      EXPECT_EQ(tree(dir.Path() + "/out"), (std::set<std::string>{"petstore", "petstore/new.txt"}));
      EXPECT_EQ(dir.ReadFile("elsewhere/keep.txt"), "keep");
    }
  }
}

TEST(SwapIntoPlace, AFolderMountedInsideThePreviousSdkIsLeftAndReported) {
  for (const SwapMethod method : {SwapMethod::Exchange, SwapMethod::MoveAside}) {
    SCOPED_TRACE(static_cast<int>(method));
    TempDir dir;
    dir.WriteFile("shared/keep.txt", "keep");
    dir.WriteFile("out/.staged/new.txt", "new");
    dir.WriteFile("out/petstore/old.txt", "old");
    fs::create_directories(dir.Path() + "/out/petstore/cache");
    const auto mount = testsupport::ScopedMount::Bind(dir.Path() + "/shared", dir.Path() + "/out/petstore/cache");
    // Bind mounting needs privileges, so without them the test is skipped rather than failed.
    if (!mount) GTEST_SKIP() << "this process may not mount";
    const support::UniqueFd out(::open((dir.Path() + "/out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto watch = support::WatchForInterrupt(out.Get(), ".staged");
    ASSERT_TRUE(watch);

    std::optional<support::Error> leftover;
    // The swap still succeeds. What could not be removed is reported through leftover instead of
    // failing the call.
    const auto result = SwapIntoPlace(out.Get(), ".staged", "petstore", *watch, method, &leftover);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(tree(dir.Path() + "/out/petstore"), std::set<std::string>{"new.txt"});
    EXPECT_EQ(dir.ReadFile("shared/keep.txt"), "keep");
    ASSERT_TRUE(leftover.has_value());
    // EXDEV is the code for the mount inside the old folder. The message names that mount's path
    // under the old folder's temporary hidden name in out.
    EXPECT_EQ(leftover->code, EXDEV);
    // The previous SDK's folder, under the temporary name it has now, with the mount inside.
    const std::string prefix = "remove " + dir.Path() + "/out/.";
    EXPECT_TRUE(leftover->message.starts_with(prefix)) << leftover->message;
    EXPECT_TRUE(leftover->message.ends_with("/cache: another file system is mounted there (left in place)"))
        << leftover->message;
  }
}

TEST(UnzipName, OnlyADirectChildOfTheTargetIsAccepted) {
  // Any single path component other than "." and ".." is accepted, including "...", spaces and
  // non-ASCII letters, and it comes back unchanged from str().
  for (const char* good : {"petstore", "my.sdk", "...", "a b", "ünï"}) {
    const auto checked = SdkName::Check(good);
    ASSERT_TRUE(checked) << good;
    EXPECT_EQ(checked->str(), good);
  }
  // Empty names, "." and "..", names containing a slash or a backslash, and names ending in a
  // slash are all refused.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", "a\\b", "x/"}) {
    const auto result = SdkName::Check(bad);
    ASSERT_FALSE(result) << bad;
    // The error message quotes the refused name in single quotes.
    EXPECT_NE(result.error().message.find(std::string("'") + bad + "'"), std::string::npos) << result.error().message;
  }
}

}  // namespace
