// Unpacking SDK archives: the sound case, and hostile or broken archives that must leave the
// target untouched and the archive in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "plugin/commands/unzip.hpp"
#include "support/process_runner.hpp"
#include "unit/plugin_commands/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using plugin::commands::checkSDKNameForUnzip;
using plugin::commands::unzip;
using sdkgen_test::BuildZip;
using sdkgen_test::TempDir;
using sdkgen_test::ZipEntry;

// Every path below `root`, relative, symbolic links listed but not followed.
std::set<std::string> tree(const std::string& root) {
  // Paths come out relative to root, so two snapshots of the same tree compare equal as sets. The
  // iterator is built with default options, so it does not descend through a directory link; such
  // a link is listed as a single path.
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    paths.insert(fs::relative(it->path(), root).string());
  }
  return paths;
}

mode_t permissions(const std::string& path) {
  struct stat info {};
  // lstat reads the link itself, not its target. A file left as a link therefore shows its own
  // mode instead of passing as the target's.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // Masking with 07777 keeps the set-user-ID, set-group-ID and sticky bits as well as rwx. A
  // set-user-ID bit that survived would make the result 04755, not 0755.
  return info.st_mode & 07777;
}

std::string deflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits make zlib write raw deflate with no zlib header or trailer, the form a
  // zip entry with method 8 carries.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives room for the whole output, so a single Z_FINISH call must end the stream.
  // The next check asserts Z_STREAM_END.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(::deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The buffer was sized for the worst case, so it is trimmed to the bytes actually written.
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
    // outside/keep.txt is the marker for writes that escape the target. Tests compare
    // tree(outside()) against this single file.
    dir.WriteFile("outside/keep.txt", "outside");
  }
  std::string target() const { return dir.Path() + "/out"; }
  std::string outside() const { return dir.Path() + "/outside"; }
  // The archive lives inside the target folder, so an entry named petstore.zip could overwrite the
  // archive itself.
  std::string archive() const { return target() + "/petstore.zip"; }
  void writeArchive(const std::vector<ZipEntry>& entries) const {
    dir.WriteFile("out/petstore.zip", BuildZip(entries));
  }

  TempDir dir;
};

TEST_F(UnzipTest, UnpacksASoundArchiveReplacingTheOldSdkFolder) {
  const std::string big(300 * 1024 + 7, 'x');  // several rounds of the copy buffer
  std::string text;
  // 5000 numbered lines repeat heavily, so the deflated data is far smaller than the text. A
  // reader that took the compressed bytes for the file would fail the content check.
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  ZipEntry deflated = ZipEntry::File("petstore/src/Api.kt", deflate(text));
  // The entry was built from the compressed bytes, so method, declared size and CRC are reset to
  // describe the inflated text that unzip must produce and verify.
  deflated.method = 8;
  deflated.size = static_cast<std::uint32_t>(text.size());
  deflated.crc = sdkgen_test::Crc32(text);
  ZipEntry dos = ZipEntry::File("petstore/NOTES.txt", "dos");
  // System 0 (MS-DOS in the zip made-by field) with no Unix mode. The expected 0644 shows the
  // default applied to such entries.
  dos.system = 0;
  dos.unixMode = 0;
  // "./petstore//lib/./x.txt" must normalise to petstore/lib/x.txt: the expected tree holds no "."
  // or empty segments.
  writeArchive({ZipEntry::Directory("petstore/"), ZipEntry::File("petstore/README.md", "# Petstore\n"),
                ZipEntry::File("petstore/gradlew", "#!/bin/sh\n", 0104755), deflated,
                ZipEntry::File("petstore/big.bin", big), ZipEntry::File("petstore/empty", ""),
                ZipEntry::File("./petstore//lib/./x.txt", "x"), dos});
  // What a previous run left is removed first.
  dir.WriteFile("out/petstore/stale.txt", "old");

  // A fixed umask makes the expected modes independent of the runner's own. The old value is
  // restored right after the call.
  const mode_t mask = ::umask(022);
  const auto result = unzip(archive(), target(), "petstore");
  ::umask(mask);
  ASSERT_TRUE(result) << result.error().message;

  // stale.txt is absent and petstore.zip is still present. src and lib appear although only their
  // files are entries, so missing parent folders are created.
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
  // src has no entry of its own; the folder created for it gets 0755 under umask 022.
  EXPECT_EQ(permissions(target() + "/petstore/src"), 0755u);
}

TEST_F(UnzipTest, UmaskNarrowsRecordedPermissions) {
  writeArchive({ZipEntry::File("petstore/run.sh", "x", 0100777)});
  const mode_t mask = ::umask(027);
  const auto result = unzip(archive(), target(), "petstore");
  ::umask(mask);
  ASSERT_TRUE(result) << result.error().message;
  // 0777 with umask 027 gives 0777 & ~027 = 0750.
  EXPECT_EQ(permissions(target() + "/petstore/run.sh"), 0750u);
}

TEST_F(UnzipTest, ASymbolicLinkAtTheSdkFolderIsRemovedAsALink) {
  // An existing petstore that is a link to outside/ must be unlinked, not emptied. Otherwise
  // keep.txt would be deleted through it.
  fs::create_symlink(outside(), target() + "/petstore");
  writeArchive({ZipEntry::File("petstore/a.txt", "a")});
  ASSERT_TRUE(unzip(archive(), target(), "petstore"));
  EXPECT_FALSE(fs::is_symlink(target() + "/petstore"));
  EXPECT_EQ(dir.ReadFile("out/petstore/a.txt"), "a");
  EXPECT_EQ(tree(outside()), std::set<std::string>{"keep.txt"});
}

TEST_F(UnzipTest, HostileOrBrokenArchivesTouchNothing) {
  // 0120777 is the link file type; the entry's data is the link's target path.
  ZipEntry symlink = ZipEntry::File("petstore/link", "../../outside", 0120777);
  // 0020644 marks a character device and 0010644 a FIFO; neither may be created.
  ZipEntry device = ZipEntry::File("petstore/dev", "", 0020644);
  ZipEntry fifo = ZipEntry::File("petstore/fifo", "", 0010644);
  ZipEntry encrypted = ZipEntry::File("petstore/secret", "xxxxxxxxxxxxxxxx");
  // Bit 0 of the general-purpose flags marks an encrypted entry.
  encrypted.flags = 1;
  ZipEntry unknownMethod = ZipEntry::File("petstore/odd", "data");
  // 77 is neither stored (0) nor deflate (8).
  unknownMethod.method = 77;
  ZipEntry longer = ZipEntry::File("petstore/long", "0123456789");
  longer.size = 4;  // more bytes come out than the entry declares
  ZipEntry shorter = ZipEntry::File("petstore/short", "0123");
  // Four bytes of data against a declared size of 10, the reverse of the case above.
  shorter.size = 10;
  ZipEntry badCrc = ZipEntry::File("petstore/crc", "payload");
  badCrc.crc = 1;
  const ZipEntry fine = ZipEntry::File("petstore/ok.txt", "ok");
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs in its own folder holding a previous SDK folder. A case that removed
    // previous.txt too early would then show in the tree comparison.
    TempDir scratch;
    fs::create_directories(scratch.Path() + "/out/petstore");
    scratch.WriteFile("out/petstore/previous.txt", "previous");
    const std::string zip = BuildZip(c.entries);
    scratch.WriteFile("out/petstore.zip", zip);
    // The snapshot covers the whole scratch folder, including the archive and anything that would
    // appear beside out.
    const auto before = tree(scratch.Path());

    const auto result = unzip(scratch.Path() + "/out/petstore.zip", scratch.Path() + "/out", "petstore");
    EXPECT_FALSE(result);
    // Checks that need the data itself may fail while writing; the others before anything moves.
    const bool failsWhileWriting = std::string(c.what).find("declared") != std::string::npos ||
                                   std::string(c.what) == "crc mismatch";
    if (!failsWhileWriting) {
      EXPECT_EQ(tree(scratch.Path()), before);
    }
    // Whatever the case, the archive's bytes stay as built.
    EXPECT_EQ(scratch.ReadFile("out/petstore.zip"), zip);
    // "../evil.txt" resolved against out lands exactly here.
    EXPECT_FALSE(fs::exists(scratch.Path() + "/evil.txt"));
  }
}

TEST_F(UnzipTest, FileNameLengthLimit) {
  // 149 bytes is still a name; 150 is refused with the message naming the entry.
  const std::string name149 = "petstore/" + std::string(140, 'n');
  writeArchive({ZipEntry::File(name149, "x")});
  ASSERT_TRUE(unzip(archive(), target(), "petstore"));
  EXPECT_EQ(dir.ReadFile("out/" + name149), "x");

  const std::string name150 = name149 + "n";
  writeArchive({ZipEntry::File(name150, "x")});
  const auto result = unzip(archive(), target(), "petstore");
  ASSERT_FALSE(result);
  // The message is the entry's full name followed by the reason, with nothing else around it.
  EXPECT_EQ(result.error().message, name150 + " name is too long");
}

TEST_F(UnzipTest, NeverWritesThroughASymbolicLinkInTheTarget) {
  // Entries beside the SDK folder meet what already stands in the target directory.
  fs::create_symlink(outside() + "/keep.txt", target() + "/README.md");
  // This entry sits beside the SDK folder, where a link already stands. Writing it would overwrite
  // outside/keep.txt through the link.
  writeArchive({ZipEntry::File("README.md", "overwritten")});
  EXPECT_FALSE(unzip(archive(), target(), "petstore"));
  EXPECT_EQ(dir.ReadFile("outside/keep.txt"), "outside");

  // A directory link: an entry below lib/ would land in outside/.
  fs::create_symlink(outside(), target() + "/lib");
  writeArchive({ZipEntry::File("lib/evil.txt", "x")});
  EXPECT_FALSE(unzip(archive(), target(), "petstore"));
  EXPECT_EQ(tree(outside()), std::set<std::string>{"keep.txt"});
}

TEST_F(UnzipTest, NotAnArchive) {
  // Text that is no zip must fail before the previous SDK folder is removed.
  dir.WriteFile("out/petstore.zip", "<html>not a zip</html>");
  dir.WriteFile("out/petstore/previous.txt", "previous");
  EXPECT_FALSE(unzip(archive(), target(), "petstore"));
  EXPECT_EQ(dir.ReadFile("out/petstore/previous.txt"), "previous");
  // A missing archive fails too, rather than leaving a result.
  EXPECT_FALSE(unzip(target() + "/missing.zip", target(), "petstore"));
}

TEST(UnzipName, OnlyADirectChildOfTheTargetIsAccepted) {
  // "..." is an ordinary name, unlike "..". A UTF-8 name with non-ASCII letters is accepted too.
  for (const char* good : {"petstore", "my.sdk", "...", "a b", "ünï"}) {
    EXPECT_TRUE(checkSDKNameForUnzip(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", "a\\b", "x/"}) {
    const auto result = checkSDKNameForUnzip(bad);
    ASSERT_FALSE(result) << bad;
    // The error quotes the rejected name in single quotes. For the empty name the test therefore
    // looks for two adjacent quotes.
    EXPECT_NE(result.error().message.find(std::string("'") + bad + "'"), std::string::npos) << result.error().message;
  }
}

}  // namespace
