// Where the documents of a split definition come from: the file or URL a reference names, what
// may be read, and how a read stays inside the folders and the origin allowed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/definition/local_file_source.hpp"
#include "plugin/definition/same_origin_source.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using plugin::definition::DocumentName;
using plugin::definition::LocalFileSource;
using plugin::definition::Openat2Function;
using plugin::definition::SameOriginSource;
using plugin::definition::SystemOpenat2;
using testsupport::Answer;
using testsupport::LoopbackServer;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// One mebibyte (1 << 20 = 1048576 bytes), far above any file these tests write, so the size bound
// of Read never decides an outcome unless a case sets its own limit.
constexpr std::size_t kNoLimit = 1 << 20;

// Resolves links and dots so that expected ids compare equal to the real paths the source reports,
// even when the temporary folder is itself reached through a link; it throws rather than asserting
// so that it can return a value.
std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) throw std::runtime_error("no real path: " + path);
  return real;
}

// The working directory for one test, put back when it ends.
class WorkingDirectory {
 public:
  // Saves the current directory before changing it; if either step fails it throws, so a test
  // never goes on in the wrong directory.
  explicit WorkingDirectory(const std::string& path) {
    if (::getcwd(previous_, sizeof previous_) == nullptr || ::chdir(path.c_str()) != 0) {
      throw std::runtime_error("cannot work in " + path);
    }
  }
  // EXPECT rather than ASSERT: the destructor records a failed return to the saved directory but
  // still completes.
  ~WorkingDirectory() { EXPECT_EQ(::chdir(previous_), 0); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  // Zero-filled, so the buffer holds a terminated string even before getcwd fills it.
  char previous_[PATH_MAX] = {};
};

// An ASSERT inside a void helper ends only the helper; the failure is recorded and the calling
// test carries on.
void Link(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// Made readable only by the owner, with the failing path shown in the message.
void MakeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }

// What a read gave: the text, or "refused: " and the reason.
std::string Outcome(const support::Expected<std::string>& text) {
  // Folds success and refusal into one string, so a single comparison checks the text or the exact
  // reason.
  return text ? *text : "refused: " + text.error().message;
}

// What a reference names, seen from a document; `error` set: the refusal it gives instead.
struct LocateCase {
  // As written inside the document, fragment and percent escapes included.
  std::string reference;
  std::string id;  // below the temporary folder; "" with no error: left for the service
  // The spelling expected in messages: relative to the working directory when reached through a
  // relative path, otherwise absolute.
  std::string shown;
  // The part after the splitting "#", without the "#" itself; "" when there is none.
  std::string fragment;
  std::string error = "";  // a part of the message
  // The errno the refusal carries; 0 for refusals made by the source's own rules.
  int code = 0;
};

// Locate gives three outcomes: a refusal, an empty optional when the reference is left to another
// source, or the located document with its fragment.
TEST(LocalFileSource, ReferencesNameFilesAndFragments) {
  TempDir dir;
  const std::string real = RealPath(dir.Path());
  dir.WriteFile("api/openapi.yaml", "openapi: 3.0.0\n");
  dir.WriteFile("api/schemas/pet.yaml", "type: object\n");
  dir.WriteFile("api/paths/#Action=X.json", "{}");
  dir.WriteFile("api/paths/a.json", "{}");
  dir.WriteFile("api/paths/#b.json", "{}");
  dir.WriteFile("api/.well-known_openid-configuration_.json", "{}");
  dir.WriteFile("api/.env", "TOKEN=secret\n");
  dir.WriteFile("api/.json", "{}");
  dir.WriteFile("api/.ssh/id.yaml", "key: secret\n");
  Link(".env", dir / "api/to-env.yaml");
  // The temporary folder becomes the working directory, so "api/..." is the relative spelling
  // expected in shown names.
  const WorkingDirectory work(dir.Path());
  // The id is the real path; the other two fields spell the same file as reached from the working
  // directory.
  const DocumentName root{real + "/api/openapi.yaml", "./api/openapi.yaml", "./api/openapi.yaml"};

  // A "#" stays in the path when the file with that name exists ("paths/#b.json#/get" gives file
  // "#b.json" and fragment "/get"), and "%23" decodes to "#" before the lookup; after the split,
  // later "#" stay in the fragment ("/a#b").
  const LocateCase cases[] = {
      {"schemas/pet.yaml", "api/schemas/pet.yaml", "api/schemas/pet.yaml", ""},
      {"./schemas/./pet.yaml#/properties/name", "api/schemas/pet.yaml", "api/schemas/pet.yaml", "/properties/name"},
      {"schemas/../schemas//pet.yaml#", "api/schemas/pet.yaml", "api/schemas/pet.yaml", ""},
      {"../api/schemas/pet.yaml", "api/schemas/pet.yaml", "api/schemas/pet.yaml", ""},
      // A "#" that is part of the file's name, as the split tool names paths.
      {"paths/#Action=X.json", "api/paths/#Action=X.json", "api/paths/#Action=X.json", ""},
      {"paths/%23Action=X.json", "api/paths/#Action=X.json", "api/paths/#Action=X.json", ""},
      {"paths/#b.json#/get", "api/paths/#b.json", "api/paths/#b.json", "/get"},
      {"paths/a.json#/get", "api/paths/a.json", "api/paths/a.json", "/get"},
      {"schemas/pet.yaml#/a#b", "api/schemas/pet.yaml", "api/schemas/pet.yaml", "/a#b"},
      {real + "/api/paths/#Action=X.json", "api/paths/#Action=X.json", real + "/api/paths/#Action=X.json", ""},
      // In a URL, "#" always begins the fragment.
      {"file://" + real + "/api/schemas/pet.yaml#/type", "api/schemas/pet.yaml", real + "/api/schemas/pet.yaml",
       "/type"},
      {".well-known_openid-configuration_.json", "api/.well-known_openid-configuration_.json",
       "api/.well-known_openid-configuration_.json", ""},
      {"https://example.com/pet.yaml#/a", "", "", ""},
      {".env", "", "", "", "it goes through a hidden file or folder"},
      {".json", "", "", "", "it goes through a hidden file or folder"},
      {".ssh/id.yaml", "", "", "", "it goes through a hidden file or folder"},
      {"to-env.yaml", "", "", "", "it goes through a hidden file or folder"},
      {"missing.yaml#/a", "", "", "", "api/missing.yaml: No such file or directory", ENOENT},
      // Without the file system's word on "nowhere", its ".." stays in the message.
      {"./nowhere/./../missing.yaml", "", "", "", "api/nowhere/../missing.yaml: No such file or directory", ENOENT},
      {"schemas/pet.yaml%00.png", "", "", "", "a file name may not hold a NUL character"},
      {"//example.com/pet.yaml", "", "", "", "it names another host"},
  };
  // The definition's folder is api; the working directory (the temporary folder) is the other
  // place reads are allowed.
  LocalFileSource source(dir / "api");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    const auto located = source.Locate(root, c.reference);
    // Expected refusals are matched by a part of the message and by the exact errno.
    if (!c.error.empty()) {
      EXPECT_FALSE(located);
      // Without this guard, error() below would be called on a located result.
      if (located) continue;
      EXPECT_NE(located.error().message.find(c.error), std::string::npos) << located.error().message;
      EXPECT_EQ(located.error().code, c.code);
      continue;
    }
    EXPECT_TRUE(located) << located.error().message;
    if (!located) continue;
    // An https reference yields no value: it is left for another source rather than refused.
    EXPECT_EQ(located->has_value(), !c.id.empty());
    if (!*located || c.id.empty()) continue;
    // Ids are real paths, so the expected path is joined to the real temporary folder.
    EXPECT_EQ((*located)->name.id, real + "/" + c.id);
    EXPECT_EQ((*located)->name.shown, c.shown);
    EXPECT_EQ((*located)->fragment, c.fragment);
  }
}

// A shorter path for messages must not move the folder that a document's references resolve
// against: past a link, ".." goes where the file system takes it.
TEST(LocalFileSource, ReferencesResolveAgainstTheFolderTheFileWasReachedIn) {
  TempDir dir;
  const std::string real = RealPath(dir.Path());
  dir.WriteFile("api/openapi.yaml", "openapi: 3.0.0\n");
  dir.WriteFile("shared/deep/x.yaml", "type: object\n");
  dir.WriteFile("shared/y.yaml", "type: object\n");
  // api/linked leads into shared/deep, so a lexical ".." and the file system's ".." part ways
  // after this link.
  Link("../shared/deep", dir / "api/linked");
  const WorkingDirectory work(dir.Path());
  LocalFileSource source(dir / "api");
  // The spellings carry "./" and "/./" on purpose: they must not change where references resolve.
  const DocumentName root{real + "/api/openapi.yaml", "api/openapi.yaml", "./api/./openapi.yaml"};

  // Reached through the link: the id is the real file under shared/deep, while the shown name
  // keeps the path as written.
  const auto x = source.Locate(root, "./linked/x.yaml");
  ASSERT_TRUE(x && *x) << (x ? "left" : x.error().message);
  EXPECT_EQ((*x)->name.id, real + "/shared/deep/x.yaml");
  EXPECT_EQ((*x)->name.shown, "api/linked/x.yaml");
  // Resolving from x, ".." is taken by the file system from shared/deep to shared; cutting
  // "linked/" from the shown name would have given api/y.yaml instead. The result is outside api
  // but inside the working directory, so it is allowed.
  const auto y = source.Locate((*x)->name, "../y.yaml");
  ASSERT_TRUE(y && *y) << (y ? "left" : y.error().message);
  EXPECT_EQ((*y)->name.id, real + "/shared/y.yaml");
  EXPECT_EQ((*y)->name.shown, real + "/shared/y.yaml");  // "api/y.yaml" would name another file
  // From y, "deep/x.yaml" resolves against shared, reaching the first file again by its real path.
  const auto back = source.Locate((*y)->name, "deep/x.yaml");
  ASSERT_TRUE(back && *back) << (back ? "left" : back.error().message);
  EXPECT_EQ((*back)->name.id, real + "/shared/deep/x.yaml");
}

// The working directory is dir/work and the definition's folder is dir/proj/api, so a file
// elsewhere in proj lies outside both and the message offers proj as the folder to run from.
TEST(LocalFileSource, AFileOutsideNamesTheFolderToRunFrom) {
  TempDir dir;
  const std::string real = RealPath(dir.Path());
  dir.WriteFile("proj/api/openapi.yaml", "openapi: 3.0.0\n");
  dir.WriteFile("proj/shared/x.yaml", "type: object\n");
  dir.WriteFile(".cache/x.yaml", "type: object\n");
  MakeFolder(dir / "work");
  // A link from inside the definition's folder to a file under the hidden .cache folder.
  Link("../../.cache/x.yaml", dir / "proj/api/cached.yaml");
  // home is a link to proj; its real path equals the folder the first case would offer.
  Link(dir / "proj", dir / "home");
  const WorkingDirectory work(dir / "work");
  // Shown as "openapi.yaml" although the working directory is dir/work.
  const DocumentName root{real + "/proj/api/openapi.yaml", "openapi.yaml", real + "/proj/api/openapi.yaml"};
  const std::string outside = "it lies outside the definition's folder and the working directory";
  struct Case {
    std::string reference;
    std::optional<std::string> home;
    std::string message;
  };
  const Case cases[] = {
      {"../shared/x.yaml", std::nullopt, outside + "; run the command from '" + real + "/proj' to allow it"},
      // Neither the file system's root nor the home folder (its real path) is offered.
      {"file:///dev/null", std::nullopt, outside},
      {"../shared/x.yaml", dir / "home", outside},
      // From there the file would be refused all the same.
      {"cached.yaml", std::nullopt, outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    // Puts the environment back after each case, so HOME set here does not leak into the next one.
    ScopedEnv env;
    if (c.home) env.Set("HOME", *c.home);
    // A fresh source for each case, built after that case's HOME is set.
    LocalFileSource source(dir / "proj/api");
    const auto located = source.Locate(root, c.reference);
    // The whole message is compared, so a suggestion where none is wanted fails the case.
    EXPECT_EQ(located ? "located" : located.error().message, c.message);
  }
}

// How Read opens files: the kernel's openat2, or the walk that serves where the kernel lacks it
// (ENOSYS) or a sandbox forbids it (EPERM). Both give the same answers.
struct Opener {
  // Also used as the instantiated test's name and in printed parameters.
  std::string name;
  int refusal;  // 0: the system's openat2
};
// googletest prints a parameter with this overload, so failure messages name the opener instead of
// dumping bytes.
void PrintTo(const Opener& opener, std::ostream* out) { *out << opener.name; }

class LocalReadTest : public ::testing::TestWithParam<Opener> {
 protected:
  // work/.keep only makes the work folder exist; the tests run from there so that neither tree nor
  // outside is under the working directory.
  LocalReadTest() {
    dir.WriteFile("tree/plain.yaml", "plain: 1\n");
    dir.WriteFile("tree/sub/inner.yaml", "inner: 1\n");
    dir.WriteFile("tree/.well-known.json", "{}");
    dir.WriteFile("tree/.env", "TOKEN=secret\n");
    dir.WriteFile("tree/.config/x.yaml", "key: secret\n");
    dir.WriteFile("outside/secret.yaml", "key: secret\n");
    dir.WriteFile("work/.keep", "");
    real = RealPath(dir.Path());
  }

  // Every openat2 call goes through the wrapper, which counts it and, for the walk openers, fails
  // the way the system call does: -1 with errno set to the chosen refusal.
  LocalFileSource Source() {
    const int refusal = GetParam().refusal;
    Openat2Function openat2 = [this, refusal](int folder, const char* path, std::uint64_t flags,
                                              std::uint64_t resolve) {
      ++openat2Calls;
      if (refusal != 0) {
        errno = refusal;
        return -1;
      }
      return SystemOpenat2(folder, path, flags, resolve);
    };
    // The tree is the definition's folder; the lambda captures this, so the count survives copies
    // of the source.
    return LocalFileSource(dir / "tree", openat2);
  }

  // A name as Read receives it, for a path below the tree.
  DocumentName Name(const std::string& below) const {
    // Id and base are real paths, while the shown name is the path below the tree.
    return DocumentName{real + "/tree/" + below, below, real + "/tree/" + below};
  }

  TempDir dir;
  std::string real;
  // Counts calls across the whole test, including every Read made through one source.
  int openat2Calls = 0;
};

TEST_P(LocalReadTest, LinksAreFollowedOnlyWithinTheTree) {
  Link("sub/inner.yaml", dir / "tree/file-link.yaml");
  Link("sub", dir / "tree/folder-link");
  // Each of these links either leaves the tree, is absolute, or touches a hidden name; each must
  // be judged where it leads, not where it sits.
  Link("../outside/secret.yaml", dir / "tree/out-link.yaml");
  Link("..", dir / "tree/up");
  Link(real + "/tree/plain.yaml", dir / "tree/absolute.yaml");
  Link(".config/x.yaml", dir / "tree/hidden-link.yaml");
  // The link's text passes through .config but ends at plain.yaml, and the read is allowed.
  Link(".config/../plain.yaml", dir / "tree/through-hidden.yaml");
  Link("loop.yaml", dir / "tree/loop.yaml");
  // A FIFO with a .yaml name checks that only regular files are read.
  ASSERT_EQ(::mkfifo((dir / "tree/pipe.yaml").c_str(), 0600), 0);
  // Running from work keeps the outside folder out of the working directory, so reads there are
  // judged against the tree alone.
  const WorkingDirectory work(dir / "work");
  struct Case {
    std::string below;
    std::string text;   // read
    std::string error;  // else a part of the refusal
    int code = 0;
    // The "plain.yaml" case with limit 8 is refused with code 0, because the file holds 9 bytes
    // ("plain: 1\n").
    std::size_t limit = kNoLimit;
  };
  const std::string outside = "it lies outside the definition's folder and the working directory";
  const std::string hidden = "it goes through a hidden file or folder";
  const Case cases[] = {
      {"plain.yaml", "plain: 1\n", ""},
      {"file-link.yaml", "inner: 1\n", ""},
      {"folder-link/inner.yaml", "inner: 1\n", ""},
      {"folder-link/../plain.yaml", "plain: 1\n", ""},
      {"through-hidden.yaml", "plain: 1\n", ""},
      {".well-known.json", "{}", ""},
      {"out-link.yaml", "", outside},
      {"up/outside/secret.yaml", "", outside},
      {"../outside/secret.yaml", "", outside},
      // RESOLVE_BENEATH refuses an absolute link even when it lands inside; the walk does too.
      {"absolute.yaml", "", outside},
      {".env", "", hidden},
      {".config/x.yaml", "", hidden},
      {"hidden-link.yaml", "", hidden},
      {"loop.yaml", "", "loop.yaml: Too many levels of symbolic links", ELOOP},
      {"pipe.yaml", "", "'pipe.yaml' is not a regular file"},
      {"sub", "", "'sub' is not a regular file"},
      {"missing.yaml", "", "missing.yaml: No such file or directory", ENOENT},
      {"plain.yaml/x.yaml", "", "plain.yaml/x.yaml: Not a directory", ENOTDIR},
      {"plain.yaml", "", "'plain.yaml' would take the documents brought in beyond the size a bundle may reach", 0, 8},
  };
  // One source serves every case, which is what lets the call count below show whether a refused
  // openat2 is tried again.
  auto source = Source();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.below);
    const auto text = source.Read(Name(c.below), c.limit);
    if (c.error.empty()) {
      EXPECT_EQ(Outcome(text), c.text);
      continue;
    }
    // The refusal prefix is checked first; if the file was read, the message and code below cannot
    // be looked at.
    EXPECT_NE(Outcome(text).find("refused: "), std::string::npos) << Outcome(text);
    if (text) continue;
    EXPECT_NE(text.error().message.find(c.error), std::string::npos) << text.error().message;
    EXPECT_EQ(text.error().code, c.code);
  }
  // An id outside the tree, given directly rather than reached through a link, is refused just the
  // same.
  const auto beyond = source.Read(DocumentName{real + "/outside/secret.yaml", "s", "s"}, kNoLimit);
  EXPECT_EQ(Outcome(beyond), "refused: " + outside);
  // Where openat2 is refused once, it is not asked again; where the kernel has it, it serves.
  if (GetParam().refusal != 0) EXPECT_EQ(openat2Calls, 1);
  // Probes whether this kernel has openat2; only then must the system opener make more than 10
  // calls, one or more for each of the cases above.
  if (const int probe = SystemOpenat2(AT_FDCWD, ".", O_PATH | O_CLOEXEC, 0); probe >= 0) {
    ::close(probe);
    if (GetParam().refusal == 0) EXPECT_GT(openat2Calls, 10);
  }
}

// What Locate checked is not what Read trusts: a file changed in between is judged again.
TEST_P(LocalReadTest, AFileReplacedAfterItWasLocatedIsJudgedAgain) {
  // A link or FIFO is put where the located file was, between Locate and Read, and Read must
  // refuse it.
  const WorkingDirectory work(dir / "work");
  struct Case {
    std::string target;  // of the link put in the file's place; "" a FIFO
    std::string error;
  };
  const Case cases[] = {
      {"../outside/secret.yaml", "it lies outside the definition's folder and the working directory"},
      {real + "/outside/secret.yaml", "it lies outside the definition's folder and the working directory"},
      {".env", "it goes through a hidden file or folder"},
      {"", "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // The file is written again in each case, since the previous case removed whatever replaced
    // it.
    const std::string path = dir / "tree/doc.yaml";
    dir.WriteFile("tree/doc.yaml", "type: object\n");
    auto source = Source();
    // The naming document need not exist; only doc.yaml, resolved beside it, is checked.
    const auto located = source.Locate(Name("openapi.yaml"), "doc.yaml");
    ASSERT_TRUE(located && *located) << (located ? "left" : located.error().message);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    if (c.target.empty()) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      Link(c.target, path);
    }
    // Read gets the name Locate produced; the replacement is judged by what is on disk now.
    const auto text = source.Read((*located)->name, kNoLimit);
    EXPECT_NE(Outcome(text).find("refused: "), std::string::npos) << Outcome(text);
    EXPECT_NE(Outcome(text).find(c.error), std::string::npos) << Outcome(text);
    // Removed so the next case can write a plain file at the same path.
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
}

// The third argument names each instantiation, for example
// Openers/LocalReadTest.LinksAreFollowedOnlyWithinTheTree/Openat2.
INSTANTIATE_TEST_SUITE_P(Openers, LocalReadTest,
                         ::testing::Values(Opener{"Openat2", 0}, Opener{"WalkWithoutOpenat2", ENOSYS},
                                           Opener{"WalkWhereOpenat2IsForbidden", EPERM}),
                         [](const ::testing::TestParamInfo<Opener>& info) { return info.param.name; });

// References resolve as URLs against the root; "%23" stays escaped in the id, unlike the local
// source, which decodes it.
TEST(SameOriginSource, ReferencesNameUrlsOfTheOriginAndFragments) {
  LoopbackServer server;
  LoopbackServer other;
  // For a URL the id, shown name and base are all the URL itself.
  const DocumentName root{server.Url("/api/spec.yaml"), server.Url("/api/spec.yaml"), server.Url("/api/spec.yaml")};
  const LocateCase cases[] = {
      {"schemas/pet.yaml#/properties/a", "/api/schemas/pet.yaml", "", "/properties/a"},
      {"../shared/x.json", "/shared/x.json", "", ""},
      {"paths/%23x.json#/get", "/api/paths/%23x.json", "", "/get"},
      {"https://example.com/pet.yaml#/a", "", "", ""},
      {other.Url("/x.yaml"), "", "", "", "it names another origin than the definition's"},
      {"file:///etc/passwd", "", "", "", "a definition fetched from a URL may not refer to local files"},
  };
  // The origin comes from the root's URL.
  SameOriginSource source(root.id);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    const auto located = source.Locate(root, c.reference);
    if (!c.error.empty()) {
      EXPECT_EQ(located ? "located" : located.error().message, c.error);
      continue;
    }
    EXPECT_TRUE(located) << located.error().message;
    if (!located) continue;
    EXPECT_EQ(located->has_value(), !c.id.empty());
    if (!*located || c.id.empty()) continue;
    EXPECT_EQ((*located)->name.id, server.Url(c.id));
    // Both id and base equal the resolved URL, so later relative references resolve against it.
    EXPECT_EQ((*located)->name.base, server.Url(c.id));
    EXPECT_EQ((*located)->fragment, c.fragment);
  }
  // Locate only computes names: no request reaches the server.
  EXPECT_TRUE(server.Requests().empty());
}

TEST(SameOriginSource, RedirectsAreFollowedWithinTheOriginOnly) {
  LoopbackServer server;
  LoopbackServer other;
  server.On("GET", "/api/plain.yaml", Answer::Text(200, "a: 1\n"));
  server.On("GET", "/api/moved.yaml", Answer::Redirect(302, "/api/plain.yaml"));
  // A relative redirect resolves against /api/relative.yaml; the fragment it carries does not
  // change what is read.
  server.On("GET", "/api/relative.yaml", Answer::Redirect(308, "plain.yaml#/ignored"));
  server.On("GET", "/api/away.yaml", Answer::Redirect(302, other.Url("/x.yaml")));
  // Same port under the host name "localhost": it is refused below, so the origin is compared by
  // the URL as written, not by the machine it reaches.
  server.On("GET", "/api/by-name.yaml",
            Answer::Redirect(301, "http://localhost:" + std::to_string(server.Port()) + "/api/plain.yaml"));
  server.On("GET", "/api/to-file.yaml", Answer::Redirect(307, "file:///etc/passwd"));
  server.On("GET", "/api/gone.yaml", Answer::Text(404, "not found"));
  server.On("GET", "/api/broken.yaml", Answer::Text(500, "oops"));
  // Each answer redirects to the same path with "left" one lower until it reaches 0.
  server.OnCall("GET", "/api/hop", [](const testsupport::RecordedRequest& r) {
    const int left = std::stoi(r.Query("left"));
    return left == 0 ? Answer::Text(200, "arrived") : Answer::Redirect(302, "hop?left=" + std::to_string(left - 1));
  });
  other.On("GET", "/x.yaml", Answer::Text(200, "x: 1\n"));
  struct Case {
    std::string path;
    std::string text;
    std::string error = "";  // the whole refusal
    int code = 0;
  };
  // hop?left=10 takes 10 redirects and 11 requests and arrives; hop?left=11 is refused once an
  // 11th redirect would be followed, also after 11 requests, which is what gives 11u + 11u below.
  const Case cases[] = {
      {"/api/plain.yaml", "a: 1\n"},
      {"/api/moved.yaml", "a: 1\n"},
      {"/api/relative.yaml", "a: 1\n"},
      {"/api/hop?left=10", "arrived"},
      {"/api/away.yaml", "",
       "'" + server.Url("/api/away.yaml") + "' redirects to '" + other.Url("/x.yaml") +
           "', outside the definition's origin"},
      {"/api/by-name.yaml", "",
       "'" + server.Url("/api/by-name.yaml") + "' redirects to 'http://localhost:" + std::to_string(server.Port()) +
           "/api/plain.yaml', outside the definition's origin"},
      {"/api/to-file.yaml", "",
       "'" + server.Url("/api/to-file.yaml") + "' redirects to 'file:///etc/passwd', outside the definition's origin"},
      {"/api/hop?left=11", "", "'" + server.Url("/api/hop?left=11") + "' redirects more than 10 times"},
      {"/api/gone.yaml", "", "'" + server.Url("/api/gone.yaml") + "' answered with status 404", ENOENT},
      {"/api/broken.yaml", "", "'" + server.Url("/api/broken.yaml") + "' answered with status 500"},
  };
  // One source reads every case, built with no bound given on requests.
  SameOriginSource source(server.Url("/api/spec.yaml"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = server.Url(c.path);
    const auto text = source.Read(DocumentName{url, url, url}, kNoLimit);
    EXPECT_EQ(Outcome(text), c.error.empty() ? c.text : "refused: " + c.error);
    // Only 404 maps to ENOENT; a 500 and the refused redirects carry code 0.
    if (!text) EXPECT_EQ(text.error().code, c.code);
  }
  // The other server was never asked: a redirect out of the origin is refused, not followed.
  EXPECT_TRUE(other.Requests().empty());
  EXPECT_EQ(server.Requests("GET", "/api/hop").size(), 11u + 11u);
}

TEST(SameOriginSource, RequestsAreBoundedRedirectsIncluded) {
  LoopbackServer server;
  server.On("GET", "/api/plain.yaml", Answer::Text(200, "a: 1\n"));
  server.On("GET", "/api/moved.yaml", Answer::Redirect(302, "/api/plain.yaml"));
  const auto read = [&](SameOriginSource& source, const std::string& path) {
    const std::string url = server.Url(path);
    return source.Read(DocumentName{url, url, url}, kNoLimit);
  };
  // A bound of 3 requests for everything this source reads: moved.yaml takes 2 (redirect and
  // target) and plain.yaml 1, so a further read exceeds 3.
  SameOriginSource source(server.Url("/api/spec.yaml"), 3);
  EXPECT_TRUE(read(source, "/api/moved.yaml"));
  EXPECT_TRUE(read(source, "/api/plain.yaml"));
  const auto refused = read(source, "/api/plain.yaml");
  EXPECT_EQ(Outcome(refused), "refused: the definition's documents would take more than 3 requests");
  // The refused read sent nothing; the count is still 3.
  EXPECT_EQ(server.Requests().size(), 3u);

  // The bound holds within one document's redirects too.
  SameOriginSource oneRequest(server.Url("/api/spec.yaml"), 1);
  // moved.yaml needs 2 requests; after the first the bound is reached, so the redirect is not
  // followed. The server's count runs across both sources, hence 4.
  EXPECT_FALSE(read(oneRequest, "/api/moved.yaml"));
  EXPECT_EQ(server.Requests().size(), 4u);
}

}  // namespace
