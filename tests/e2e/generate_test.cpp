// generate as the host runs it: the four kinds of location, the upload, the archive on disk,
// --unzip with sound and hostile archives, and every failure ending with status 1 after the
// spinner has stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "e2e/command_fixture.hpp"
#include "support/scoped_mount.hpp"
#include "support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;


// Builds a well-formed archive whose entries all lie under `name/`: a folder entry, a README
// holding "# name\n", a Kotlin source and a gradlew with mode 0100755 (a regular file, rwxr-xr-x).
// Tests compare a saved archive with a second call for the same name, so equal names must give
// equal bytes.
std::string soundArchive(const std::string& name) {
  return BuildZip({ZipEntry::Directory(name + "/"), ZipEntry::File(name + "/README.md", "# " + name + "\n"),
                   ZipEntry::File(name + "/src/Api.kt", "class Api\n"),
                   ZipEntry::File(name + "/gradlew", "#!/bin/sh\n", 0100755)});
}

// Adds helpers on top of CommandTest that script the generator routes on `server` and check what
// the plugin sent there afterwards.
class GenerateTest : public CommandTest {
 protected:
  // A service that accepts the job at `generationPath`, reports it finished at the first poll
  // and serves `archive` for download.
  void scriptJob(const std::string& generationPath, const std::string& archive) {
    // The job's URL points back at the same loopback server, so the download is recorded with the
    // other requests and its headers can be checked.
    server.On("POST", generationPath,
              Answer::Json(201, R"({"job": {"id": "job-1", "url": ")" + server.Url("/download/job-1") + R"("}})"));
    // The status is FINISHED from the start, so a run polls once; expectPolledAndDownloaded
    // asserts exactly one poll.
    server.On("GET", Service("/sdkgen/api/generator/job-1/status"), Answer::Json(200, R"({"status": "FINISHED"})"));
    // Callers whose case fails before or at the download pass an empty archive, or replace this
    // route after scripting the job.
    server.On("GET", "/download/job-1", Answer::Text(200, archive, "application/zip"));
  }

  // generate --unzip into "out", the job serving `archive`, which unpacking refuses: the status
  // and the last words after the spinner.
  void expectUnzipRefused(const std::string& archive) {
    // Only the upload route for android is scripted, so callers must first write petstore.json
    // into the home for the local-file path to be taken.
    scriptJob(Service("/sdkgen/api/generator/upload/android"), archive);
    // With --output out the archive lands at out/petstore.zip and the SDK folder is out/petstore,
    // which the callers inspect after this returns.
    const auto result = Run({"generate", "petstore.json", "--android", "--output", "out", "--unzip"});
    EXPECT_EQ(result.status, 1) << Describe(result);
    // Status 1 comes with "successfully generated": the job and download worked and only the
    // unpacking was refused.
    EXPECT_EQ(AfterSpinner(result.out),
              "FAILED\nThe SDK was successfully generated, but there was an error unzipping the archived file\n\n");
  }

  // The job was polled and downloaded with the session's authorisation.
  void expectPolledAndDownloaded() const {
    // Each ASSERT on the count stops the test before index 0 is read from an empty vector.
    const auto polls = Received("GET", Service("/sdkgen/api/generator/job-1/status"));
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].Header("Authorization"), Authorization());
    const auto downloads = Received("GET", "/download/job-1");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].Header("Authorization"), Authorization());
  }
};

// A path to a file on disk is uploaded as multipart to the "upload/<platform>" route, and the
// archive is saved under the SDK's name.
TEST_F(GenerateTest, FromALocalFile) {
  home.WriteFile("petstore.json", kDefinition);
  home.WriteFile("specs/pet&store.yaml", "openapi: 3.0.0\n");
  // The output folder must already exist;
  // AnOutputFolderThatCannotHoldTheArchiveFailsBeforeAnyRequest shows a missing one fails.
  fs::create_directories(home.Path() + "/out");
  struct Case {
    std::vector<std::string> args;
    std::string platform;
    std::string name;
    std::string fileName;  // as uploaded
    std::string archive;   // where it lands, relative to the home
  };
  // Case 1: no name is given, so it comes from the file's stem, "petstore". Case 2: the second
  // positional is the name, the third is not used, --swift picks "server_swift", and the archive
  // goes to out/My Pets+1.zip. Case 3: an absolute path, and with --ios, --android and --swift all
  // given the platform is ios_swift.
  const Case cases[] = {
      {{"generate", "petstore.json", "--android"}, "android", "petstore", "./petstore.json", "petstore.zip"},
      {{"generate", "./specs/pet&store.yaml", "My Pets+1", "ignored", "--swift", "--output", "out"},
       "server_swift", "My Pets+1", "./specs/pet&store.yaml", "out/My Pets+1.zip"},
      {{"generate", home.Path() + "/petstore.json", "--ios", "--android", "--swift"}, "ios_swift", "petstore",
       home.Path() + "/petstore.json", "petstore.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    // Without clearing, the shared status and download routes would hold earlier cases' requests
    // and the size-1 checks would fail.
    server.ClearRequests();
    const std::string archive = soundArchive(c.name);
    // Re-scripts the same job-1 routes with this case's archive, so the final comparison checks
    // that this case's bytes were served and saved.
    scriptJob(Service("/sdkgen/api/generator/upload/" + c.platform), archive);

    const auto result = Run(c.args);
    ASSERT_EQ(result.status, 0) << Describe(result);
    // Only the start is checked because spinner frames follow the message on the same line.
    EXPECT_TRUE(result.out.starts_with(" | Generating the '" + c.name + "' SDK for the " + c.platform +
                                       " platform. "))
        << result.out;
    // The archive is named relative to the home, as typed with --output, e.g. "out/My Pets+1.zip"
    // for the second case.
    EXPECT_EQ(AfterSpinner(result.out), "The '" + c.name + "' SDK has been successfully generated and placed into " +
                                            c.archive + "\nOK\n");
    const auto uploads = Received("POST", Service("/sdkgen/api/generator/upload/" + c.platform));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].Query("name"), c.name);
    EXPECT_EQ(uploads[0].Header("Authorization"), Authorization());
    // Exactly one part, named "file". Its file name is the location as given, except that a bare
    // relative name gets "./" in front: "petstore.json" is uploaded as "./petstore.json".
    ASSERT_EQ(uploads[0].parts.size(), 1u);
    EXPECT_EQ(uploads[0].parts[0].name, "file");
    EXPECT_EQ(uploads[0].parts[0].fileName, c.fileName);
    // Turns the uploaded file name back into a path under the home. An absolute one drops the home
    // and its slash: home + "/petstore.json" gives "petstore.json". A "./" one drops two
    // characters: "./specs/pet&store.yaml" gives "specs/pet&store.yaml".
    EXPECT_EQ(uploads[0].parts[0].content, home.ReadFile(c.fileName.starts_with("/")
                                                             ? c.fileName.substr(home.Path().size() + 1)
                                                             : c.fileName.substr(2)));
    expectPolledAndDownloaded();
    // The file on disk must equal the served bytes exactly.
    EXPECT_EQ(home.ReadFile(c.archive), archive);
  }
}

// A remote https location is not fetched by the plugin. It is posted as JSON to the platform's
// route without "upload/".
TEST_F(GenerateTest, FromAUrlTheServiceFetches) {
  scriptJob(Service("/sdkgen/api/generator/ios_swift"), soundArchive("petstore"));
  const std::string url = "https://specs.example.com/v1/petstore.yaml?a=1&b=2";
  const auto result = Run({"generate", url, "--ios"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  // The name is taken from the last path segment without its extension or query, so
  // "…/petstore.yaml?a=1&b=2" gives "petstore".
  EXPECT_EQ(AfterSpinner(result.out),
            "The 'petstore' SDK has been successfully generated and placed into petstore.zip\nOK\n");
  const auto posts = Received("POST", Service("/sdkgen/api/generator/ios_swift"));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Header("Authorization"), Authorization());
  const auto body = nlohmann::json::parse(posts[0].body);
  EXPECT_EQ(body.at("name"), "petstore");
  // The URL is passed on unchanged, query string included.
  EXPECT_EQ(body.at("swaggerUrl"), url);
  expectPolledAndDownloaded();
}

// A URL on the local loopback server is fetched by the plugin itself, and its text is posted to
// the "swagger/<platform>" route.
TEST_F(GenerateTest, FromThisMachineTheDefinitionTextIsSent) {
  const std::string yaml = "openapi: 3.0.0\ninfo:\n  title: Swagger\n";
  // An error page of the local server is sent as the definition all the same.
  server.On("GET", "/docs/swagger.yaml", Answer::Text(404, yaml));
  scriptJob(Service("/sdkgen/api/generator/swagger/server_swift"), soundArchive("swagger"));
  const auto result = Run({"generate", server.Url("/docs/swagger.yaml"), "--swift"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out),
            "The 'swagger' SDK has been successfully generated and placed into swagger.zip\nOK\n");
  const auto fetches = Received("GET", "/docs/swagger.yaml");
  ASSERT_EQ(fetches.size(), 1u);
  // The session's token is not sent to the host serving the definition.
  EXPECT_FALSE(fetches[0].HasHeader("Authorization"));
  const auto posts = Received("POST", Service("/sdkgen/api/generator/swagger/server_swift"));
  ASSERT_EQ(posts.size(), 1u);
  // A YAML body goes out with this content type. The name "swagger" comes from the file name
  // swagger.yaml.
  EXPECT_EQ(posts[0].Header("Content-Type"), "text/x-yaml; charset=utf-8");
  EXPECT_EQ(posts[0].Header("Authorization"), Authorization());
  EXPECT_EQ(posts[0].body, yaml);
}

// A bare app name is resolved by listing the space's apps, reading the matching app's env, and
// building an https URL from its route and path.
TEST_F(GenerateTest, FromAnAppOfTheCurrentSpace) {
  // The route serves TLS with the test certificates, on its own port.
  LoopbackServer route(LoopbackServer::Tls{kTls + "/cert.pem", kTls + "/key.pem"});
  route.On("GET", "/openapi.json", Answer::Json(200, kDefinition));
  const std::string routeHost = "127.0.0.1:" + std::to_string(route.Port());
  // Of the two apps, only "myapp" matches, so only app-guid-1's env is read; the check below shows
  // the other's never is.
  server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"),
            Answer::Json(200, AppsJson({{"other", "app-guid-0", "STARTED", "java"},
                                        {"myapp", "app-guid-1", "STARTED", "nodejs_buildpack"}})));
  server.On("GET", Proxy("/v2/apps/app-guid-1/env"), Answer::Json(200, EnvJson(routeHost, "/openapi.json")));
  scriptJob(Service("/sdkgen/api/generator/android"), soundArchive("myapp"));

  const auto result = Run({"generate", "myapp", "--android"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out), "The 'myapp' SDK has been successfully generated and placed into myapp.zip\nOK\n");
  for (const auto& path : {Proxy("/v2/spaces/space-guid-1/apps"), Proxy("/v2/apps/app-guid-1/env")}) {
    const auto requests = Received("GET", path);
    ASSERT_EQ(requests.size(), 1u) << path;
    EXPECT_EQ(requests[0].Header("Authorization"), Authorization());
  }
  EXPECT_TRUE(Received("GET", Proxy("/v2/apps/app-guid-0/env")).empty());
  const auto posts = Received("POST", Service("/sdkgen/api/generator/android"));
  ASSERT_EQ(posts.size(), 1u);
  const auto body = nlohmann::json::parse(posts[0].body);
  EXPECT_EQ(body.at("name"), "myapp");
  EXPECT_EQ(body.at("swaggerUrl"), "https://" + routeHost + "/openapi.json");
  EXPECT_EQ(home.ReadFile("myapp.zip"), soundArchive("myapp"));
}

// With --unzip and no --output, petstore/ in the home is replaced as a whole. The archive is not
// left behind and the definition stays.
TEST_F(GenerateTest, UnzipIntoTheCurrentDirectoryReplacesTheSdkFolder) {
  home.WriteFile("petstore.json", kDefinition);
  // A leftover from an older SDK; its absence afterwards shows the folder was replaced, not merged
  // into.
  home.WriteFile("petstore/stale.txt", "from an older run");
  scriptJob(Service("/sdkgen/api/generator/upload/android"), soundArchive("petstore"));
  const auto result = Run({"generate", "petstore.json", "--android", "--unzip"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out),
            "The 'petstore' SDK has been successfully unzipped into the current directory.\nOK\n");
  EXPECT_EQ(home.ReadFile("petstore/README.md"), "# petstore\n");
  EXPECT_EQ(home.ReadFile("petstore/src/Api.kt"), "class Api\n");
  EXPECT_FALSE(home.Exists("petstore/stale.txt"));
  EXPECT_FALSE(home.Exists("petstore.zip"));
  EXPECT_TRUE(home.Exists("petstore.json"));
}

// "sdks.zip" is a folder here, so the name must be taken as the output directory and not as the
// archive's file name.
TEST_F(GenerateTest, UnzipIntoTheOutputDirectory) {
  home.WriteFile("petstore.json", kDefinition);
  home.WriteFile("sdks.zip/petstore/stale.txt", "old");  // a folder whose own name holds ".zip"
  // A file beside the SDK's folder: only sdks.zip/petstore is replaced, and keep.txt must survive.
  home.WriteFile("sdks.zip/keep.txt", "keep");
  scriptJob(Service("/sdkgen/api/generator/upload/android"), soundArchive("petstore"));
  const auto result = Run({"generate", "petstore.json", "--android", "--output", "sdks.zip", "--unzip"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  // An explicit output is quoted in backticks, unlike the wording for the current directory.
  EXPECT_EQ(AfterSpinner(result.out), "The 'petstore' SDK has been successfully unzipped into `sdks.zip`\nOK\n");
  EXPECT_EQ(home.ReadFile("sdks.zip/petstore/README.md"), "# petstore\n");
  EXPECT_FALSE(home.Exists("sdks.zip/petstore/stale.txt"));
  EXPECT_EQ(home.ReadFile("sdks.zip/keep.txt"), "keep");
  EXPECT_FALSE(home.Exists("sdks.zip/petstore.zip"));
}

// Each case pairs a harmless entry with one that unpacking must refuse. The whole unzip is
// refused: not even the harmless entry lands, the previous SDK stays, and the downloaded archive
// is kept.
TEST_F(GenerateTest, HostileArchiveWritesNothingAndKeepsTheArchive) {
  home.WriteFile("petstore.json", kDefinition);
  const ZipEntry fine = ZipEntry::File("petstore/README.md", "fine");
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
  // The 150-byte name is "petstore/" (9 bytes) plus 141 'n'. Mode 0120777 makes the entry a
  // symbolic link whose target is its content, "../..".
  const Case cases[] = {
      {"parent escape", {fine, ZipEntry::File("../escaped.txt", "x")}},
      {"absolute name", {fine, ZipEntry::File(home.Path() + "/escaped.txt", "x")}},
      {"symbolic link", {fine, ZipEntry::File("petstore/link", "../..", 0120777)}},
      {"150-byte name", {fine, ZipEntry::File("petstore/" + std::string(141, 'n'), "x")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.ClearRequests();
    // Written before every case, so each starts with the previous SDK in place whatever the case
    // before left.
    home.WriteFile("out/petstore/previous.txt", "previous");
    const std::string archive = BuildZip(c.entries);
    expectUnzipRefused(archive);
    // A refused archive is still kept whole on disk.
    EXPECT_EQ(home.ReadFile("out/petstore.zip"), archive);
    EXPECT_EQ(home.ReadFile("out/petstore/previous.txt"), "previous");
    EXPECT_FALSE(home.Exists("out/petstore/README.md"));
    EXPECT_FALSE(home.Exists("escaped.txt"));
    EXPECT_FALSE(home.Exists("out/petstore/link"));
  }
}

// Every refusal must leave out/ byte for byte as it was. The only new file is the kept archive,
// found by comparing snapshots taken before and after.
TEST_F(GenerateTest, AnArchiveThatFailsKeepsThePreviousSdkExactlyAsItWas) {
  home.WriteFile("petstore.json", kDefinition);
  ZipEntry badCrc = ZipEntry::File("petstore/src/Api.kt", "class Api\n");
  // Stores 7 as this entry's checksum in place of the one computed from its content, for the CRC
  // mismatch case.
  badCrc.crc = 7;
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
  const Case cases[] = {
      // found only once the entry has been written in full
      {"CRC mismatch", {ZipEntry::File("petstore/README.md", "new"), badCrc}},
      // beside the SDK's folder: the user's own files
      {"entry beside the SDK", {ZipEntry::File("petstore/README.md", "new"), ZipEntry::File("notes.txt", "x")}},
      {"hook of the user's repository",
       {ZipEntry::File("petstore/README.md", "new"), ZipEntry::File(".git/hooks/pre-commit", "#!/bin/sh\n", 0100755)}},
      // nothing to unpack: it would only have emptied the SDK's folder
      {"no entry at all", {}},
      {"folders only", {ZipEntry::Directory("petstore/"), ZipEntry::Directory("petstore/src/")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.ClearRequests();
    home.WriteFile("out/petstore/previous.txt", "previous");
    // The user's own files beside the SDK folder. The "beside" and "hook" cases would overwrite
    // them if their entries were unpacked.
    home.WriteFile("out/notes.txt", "the user's notes");
    home.WriteFile("out/.git/HEAD", "ref: refs/heads/main\n");
    // Without this removal, `before` would hold an archive and would differ from `after` once the
    // new one is erased.
    fs::remove(home.Path() + "/out/petstore.zip");  // the previous case's
    const auto before = Snapshot(home.Path() + "/out");
    const std::string archive = BuildZip(c.entries);
    expectUnzipRefused(archive);
    auto after = Snapshot(home.Path() + "/out");
    // operator[] yields an empty string if the archive is missing, so this check fails rather than
    // throws. The archive is then erased so the rest can be compared whole.
    EXPECT_EQ(after["petstore.zip"], archive);
    after.erase("petstore.zip");
    EXPECT_EQ(after, before);
  }
}

// A bind mount puts shared/ inside the previous SDK's folder. Replacing that folder must not
// delete through the mount: the run succeeds with a warning, and shared/keep.txt survives.
TEST_F(GenerateTest, AFolderMountedInsideThePreviousSdkIsNeverEmptied) {
  home.WriteFile("petstore.json", kDefinition);
  home.WriteFile("shared/keep.txt", "the user's shared files");
  home.WriteFile("out/petstore/old.txt", "old");
  fs::create_directories(home.Path() + "/out/petstore/cache");
  const auto mount = ScopedMount::Bind(home.Path() + "/shared", home.Path() + "/out/petstore/cache");
  // Bind gives a falsy value when the mount cannot be made, e.g. without the needed privilege.
  if (!mount) GTEST_SKIP() << "this process may not mount";
  scriptJob(Service("/sdkgen/api/generator/upload/android"), soundArchive("petstore"));

  const auto result = Run({"generate", "petstore.json", "--android", "--output", "out", "--unzip"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  const std::string shown = AfterSpinner(result.out);
  // The path in the warning lies under out/.petstore.unzip-<suffix>, not out/petstore. Its suffix
  // varies, so only the parts around it are checked.
  const std::string said = "The 'petstore' SDK has been successfully unzipped into `out`\n"
                           "The previous SDK could not be removed entirely:\nremove " +
                           home.Path() + "/out/.petstore.unzip-";
  EXPECT_TRUE(shown.starts_with(said)) << shown;
  EXPECT_TRUE(shown.ends_with("/cache: another file system is mounted there (left in place)\nOK\n")) << shown;
  EXPECT_EQ(home.ReadFile("shared/keep.txt"), "the user's shared files");
  EXPECT_EQ(home.ReadFile("out/petstore/README.md"), "# petstore\n");
  // The new SDK is in place and the old file is gone, even though part of the old tree could not
  // be removed.
  EXPECT_FALSE(home.Exists("out/petstore/old.txt"));
}

// Each answer delivers less than the whole archive: 10 bytes short after a close with no length,
// or a Content-Length 10 short of the archive. Either way the ZIP end record, which sits at the
// file's end, is incomplete.
TEST_F(GenerateTest, ADownloadThatIsNoWholeArchiveKeepsThePreviousOne) {
  home.WriteFile("petstore.json", kDefinition);
  const std::string archive = soundArchive("petstore");
  Answer shortLength;  // the bytes beyond the announced length are never read
  // A raw answer is sent as written: status line, one header, then the whole archive, of which
  // only the announced length counts.
  shortLength.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(archive.size() - 10) + "\r\n\r\n" + archive;
  // (The client tests hold the whole table of such answers.)
  const struct {
    const char* what;
    Answer answer;
  } cases[] = {
      {"closed without a length", Answer::CloseWithoutLength(archive.substr(0, archive.size() - 10))},
      {"a length shorter than the archive", shortLength},
  };
  for (const auto& c : cases) {
    // With or without --unzip, the failure must happen before the previous archive or SDK is
    // touched.
    for (const bool unzipToo : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (unzipToo ? " --unzip" : ""));
      home.WriteFile("out/petstore.zip", "the previous archive");
      home.WriteFile("out/petstore/previous.txt", "previous");
      // Scripts the job, then replaces its download route with this case's short answer.
      scriptJob(Service("/sdkgen/api/generator/upload/android"), "");
      server.On("GET", "/download/job-1", c.answer);
      std::vector<std::string> args{"generate", "petstore.json", "--android", "--output", "out"};
      if (unzipToo) args.push_back("--unzip");
      const auto result = Run(args);
      EXPECT_EQ(result.status, 1) << Describe(result);
      EXPECT_EQ(AfterSpinner(result.out),
                "FAILED\nAn unexpected error occurred.\nError: [the downloaded archive is broken: it has no ZIP "
                "end record at its end]\n\n");
      EXPECT_EQ(home.ReadFile("out/petstore.zip"), "the previous archive");
      // Snapshot shows folders as "<dir>" and files by content, so this also proves no temporary
      // file is left in out/.
      EXPECT_EQ(Snapshot(home.Path() + "/out"),
                (std::map<std::string, std::string>{{"petstore", "<dir>"},
                                                    {"petstore.zip", "the previous archive"},
                                                    {"petstore/previous.txt", "previous"}}));
    }
  }
}

// --unzip is refused when the definition lies inside the folder it would replace. Paths are
// compared after resolving "..", a linked folder, a linked file, and an --output with or without a
// trailing slash.
TEST_F(GenerateTest, ADefinitionInsideTheSdkFolderIsRefusedBeforeAnythingIsSent) {
  home.WriteFile("petstore/petstore.json", kDefinition);
  home.WriteFile("petstore/notes.txt", "the user's notes");
  home.WriteFile("out/petstore/petstore.json", kDefinition);
  // "linked" is a folder link to petstore/, and "spec.json" a file link into it, so neither path
  // names petstore/ directly.
  fs::create_directory_symlink(home.Path() + "/petstore", home.Path() + "/linked");
  fs::create_symlink(home.Path() + "/petstore/petstore.json", home.Path() + "/spec.json");
  struct Case {
    std::vector<std::string> args;  // after "generate"
    std::string shown;              // the definition as shown
    std::string folder;             // the folder as shown
  };
  // "./out/../petstore/petstore.json" takes the name "petstore" and resolves into ./petstore.
  // "spec.json" with the name "petstore" resolves through its link, and is shown as "./spec.json".
  // With --output out the folder is shown as "out/petstore", without "./".
  const Case cases[] = {
      {{"./petstore/petstore.json"}, "./petstore/petstore.json", "./petstore"},
      {{"./out/../petstore/petstore.json"}, "./out/../petstore/petstore.json", "./petstore"},
      {{home.Path() + "/linked/petstore.json"}, home.Path() + "/linked/petstore.json", "./petstore"},
      {{"spec.json", "petstore"}, "./spec.json", "./petstore"},  // a link to a file inside
      {{"./out/petstore/petstore.json", "--output", "out"}, "./out/petstore/petstore.json", "out/petstore"},
      {{"./out/petstore/petstore.json", "--output", "out/"}, "./out/petstore/petstore.json", "out/petstore"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"generate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--android", "--unzip"});
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = Run(args);
    EXPECT_EQ(result.status, 1) << Describe(result);
    EXPECT_EQ(result.out, "FAILED\nThe OpenAPI definition '" + c.shown + "' lies inside '" + c.folder +
                              "', which --unzip replaces.\nUse --output to unzip into another directory, or give "
                              "another SDK name.\n\n");
  }
  // Requests are never cleared in the loop, so this proves no case sent anything.
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(home.ReadFile("petstore/notes.txt"), "the user's notes");
  EXPECT_EQ(home.ReadFile("out/petstore/petstore.json"), kDefinition);

  // Elsewhere, or under another SDK name, it goes ahead.
  scriptJob(Service("/sdkgen/api/generator/upload/android"), soundArchive("other"));
  // Under the name "other" the folder to replace is ./other, which does not hold the definition.
  const auto result = Run({"generate", "./petstore/petstore.json", "other", "--android", "--unzip"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(home.ReadFile("other/README.md"), "# other\n");
  EXPECT_EQ(home.ReadFile("petstore/petstore.json"), kDefinition);
}

// Two runs unzip into the same home at once. Both report success, and the final petstore/ is
// exactly one run's tree.
TEST_F(GenerateTest, TwoRunsAtOnceEachSucceedWholeAndLeaveOneSdk) {
  home.WriteFile("petstore.json", kDefinition);
  home.WriteFile("petstore/previous.txt", "previous");
  // Two distinct SDKs, each with a large file first and many small ones, so that the runs are
  // still unpacking when the other one starts.
  std::map<std::string, std::set<std::string>> trees;
  std::map<std::string, std::string> archives;
  for (const std::string run : {"1", "2"}) {
    // Each run has its own subfolder, so a mixture would show both run1 and run2 paths.
    const std::string folder = "petstore/run" + run;
    std::vector<ZipEntry> entries{ZipEntry::File("petstore/README.md", "# run " + run + "\n"),
                                  ZerosEntry(folder + "/blob.bin", 64)};
    std::set<std::string>& tree = trees[run];
    // Every path the walk below should find, folders included, written with the "petstore/" prefix
    // it adds.
    tree = {"petstore", "petstore/README.md", folder, folder + "/blob.bin"};
    for (int i = 0; i < 300; ++i) {
      const std::string name = folder + "/File" + std::to_string(i) + ".kt";
      // 300 files of 100 bytes, the letter cycling by i % 26: File27.kt holds 100 'b'.
      entries.push_back(ZipEntry::File(name, std::string(100, 'a' + static_cast<char>(i % 26))));
      tree.insert(name);
    }
    archives[run] = BuildZip(entries);
  }
  const std::string upload = Service("/sdkgen/api/generator/upload/android");
  // Two answers for the upload route, so the runs get distinct jobs with distinct download URLs.
  server.On("POST", upload,
            {Answer::Json(201, R"({"job": {"id": "job-1", "url": ")" + server.Url("/download/job-1") + R"("}})"),
             Answer::Json(201, R"({"job": {"id": "job-2", "url": ")" + server.Url("/download/job-2") + R"("}})")});
  for (const std::string run : {"1", "2"}) {
    server.On("GET", Service("/sdkgen/api/generator/job-" + run + "/status"),
              Answer::Json(200, R"({"status": "FINISHED"})"));
  }
  // Both archives are served at the same moment, once both runs ask for them.
  std::mutex mutex;
  std::condition_variable bothAsked;
  int asked = 0;
  for (const std::string run : {"1", "2"}) {
    // Each handler counts its request, wakes the other, and waits until both have asked. The
    // 20-second limit stops a lone request from blocking forever; `asked` then stays 1 and the
    // check below fails. `run` is captured by value, so each handler serves its own archive.
    server.OnCall("GET", "/download/job-" + run, [&, run](const testsupport::RecordedRequest&) {
      std::unique_lock lock(mutex);
      ++asked;
      bothAsked.notify_all();
      bothAsked.wait_for(lock, std::chrono::seconds(20), [&] { return asked == 2; });
      return Answer::Text(200, archives[run], "application/zip");
    });
  }

  ProcessResult results[2];
  // Run is called from two threads at once; results are read only after both joins.
  std::thread first([&] { results[0] = Run({"generate", "petstore.json", "--android", "--unzip"}); });
  std::thread second([&] { results[1] = Run({"generate", "petstore.json", "--android", "--unzip"}); });
  first.join();
  second.join();

  for (const auto& result : results) {
    EXPECT_EQ(result.status, 0) << Describe(result);
    EXPECT_EQ(AfterSpinner(result.out),
              "The 'petstore' SDK has been successfully unzipped into the current directory.\nOK\n");
  }
  // Read after both joins, so both handlers have returned.
  EXPECT_EQ(asked, 2);
  std::set<std::string> unpacked;
  for (auto it = fs::recursive_directory_iterator(home.Path() + "/petstore"); it != fs::recursive_directory_iterator();
       ++it) {
    // Each path relative to petstore/, prefixed again so it matches the form used in `trees`.
    unpacked.insert("petstore/" + fs::relative(it->path(), home.Path() + "/petstore").string());
  }
  unpacked.insert("petstore");
  // The README picks which tree to expect, and the whole-tree comparison then catches any mixture.
  const std::string winner = home.ReadFile("petstore/README.md") == "# run 1\n" ? "1" : "2";
  EXPECT_EQ(unpacked, trees[winner]);  // one whole SDK, no mixture
  // No archive and nothing temporary left beside it.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(home.Path())) names.insert(entry.path().filename().string());
  // Apart from .cf and .nimbra, which this test never writes, only the SDK and the definition
  // remain: no archive and no temporary.
  EXPECT_EQ(names, (std::set<std::string>{".cf", ".nimbra", "petstore", "petstore.json"}));
}

// Names that cannot be a single folder under the output are refused before any request. "keep/.."
// would name the home itself, and keep/keep.txt must survive.
TEST_F(GenerateTest, SdkNameThatIsNoFolderIsRefusedBeforeAnythingIsSent) {
  home.WriteFile("petstore.json", kDefinition);
  home.WriteFile("keep/keep.txt", "keep");
  // An empty string is passed as a real argument and is refused like the others.
  for (const std::string name : {"..", ".", "", "keep/..", "a/b", "a\\b"}) {
    SCOPED_TRACE(name);
    const auto result = Run({"generate", "petstore.json", name, "--android", "--unzip"});
    EXPECT_EQ(result.status, 1) << Describe(result);
    EXPECT_EQ(result.out, "FAILED\nThe SDK name '" + name +
                              "' cannot be used to unzip the SDK.\nUse a name that is not empty, '.' or '..' and holds "
                              "no '/' or '\\'.\n\n");
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(home.ReadFile("keep/keep.txt"), "keep");
  EXPECT_TRUE(home.Exists("petstore.json"));
}

TEST_F(GenerateTest, NoSdkNameFromTheLocation) {
  // No name can be taken from this location: the run fails before any request and asks for one.
  const auto result = Run({"generate", "specs.yaml/petstore", "--android"});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_EQ(result.out,
            "FAILED\nUnable to derive an SDK name from 'specs.yaml/petstore'.\nGive the SDK name after the location.\n\n");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(GenerateTest, EveryFailureStopsTheSpinnerFirstAndEndsWithStatus1) {
  home.WriteFile("petstore.json", kDefinition);
  const std::string upload = Service("/sdkgen/api/generator/upload/android");
  const std::string status = Service("/sdkgen/api/generator/job-1/status");
  // The server is destroyed when the lambda returns, so its URL names a local port that no longer
  // answers.
  const std::string closedPort = [] {
    LoopbackServer closed;
    return closed.Url("/swagger.json");
  }();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void()> script;
    std::string message;
    bool prefixOnly = false;  // the rest is an operating-system or transport text
  };
  const std::vector<Case> cases = {
      {"generation refused",
       {"petstore.json", "--android"},
       [&] { server.On("POST", upload, Answer::Json(401, R"({"message": "Bad token"})")); },
       "Unable to generate the SDK\nError: Bad token"},
      {"definition rejected",
       {"petstore.json", "--android"},
       [&] {
         // The error fields are shown in the order code, field, message, resource, inside braces
         // in a list: "[{c f m r}]".
         server.On("POST", upload,
                     Answer::Json(400, R"({"message": "bad", "errors": [{"code": "c", "field": "f", "message": "m",
                                  "resource": "r"}]})"));
       },
       "There was an error parsing the OpenAPI:\nbad\nList of errors returned:\n[{c f m r}]"},
      {"job failed",
       {"petstore.json", "--android"},
       [&] {
         // The job is accepted, then its status route is replaced to report the failure.
         scriptJob(upload, "");
         server.On("GET", status,
                     Answer::Json(200, R"({"status": "FAILED", "messages": [{"message": "a"}, {"message": "b"}]})"));
       },
       "Generation Failed.\n[{a} {b}]"},
      {"job unknown",
       {"petstore.json", "--android"},
       [&] {
         scriptJob(upload, "");
         server.On("GET", status, Answer::Json(404, "{}"));
       },
       "SDKJob job-1 does not exist."},
      {"download gone",
       {"petstore.json", "--android"},
       [&] {
         // The download's 404 yields the "Job does not exist" text with an empty list of
         // additional errors.
         scriptJob(upload, "");
         server.On("GET", "/download/job-1", Answer::Text(404, "gone"));
       },
       "An SDK Generator error occurred. `Job does not exist`\nAdditional Errors:\n[]"},
      {"output directory missing",
       {"petstore.json", "--android", "--output", "missing"},
       [&] { scriptJob(upload, soundArchive("petstore")); },
       "Unable to save the SDK file 'missing/petstore.zip':\n",
       true},
      {"file unreadable",
       {"./missing.json", "--android"},
       [] {},
       "Unable to retrieve the OpenAPI definition from local file './missing.json':\n",
       true},
      {"local URL unreachable",
       {closedPort, "--android"},
       [] {},
       "Unable to retrieve the Swagger definition from URL '" + closedPort + "':\n",
       true},
      {"local URL of no known kind",
       {server.Url("/spec"), "--android"},
       [&] { server.On("GET", "/spec", Answer::Text(200, "a: [unclosed")); },
       "Unable to determine type of Swagger"},
      {"app not in the space",
       {"myapp", "--android"},
       [&] {
         // The only app is "MyApp", so the lookup of "myapp" fails: names are matched
         // case-sensitively.
         server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"),
                     Answer::Json(200, AppsJson({{"MyApp", "g1", "STARTED", ""}})));
       },
       "myapp does not exist in this space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.ClearRequests();
    c.script();
    std::vector<std::string> args{"generate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = Run(args);
    EXPECT_EQ(result.status, 1) << Describe(result);
    // FAILED never shares a line with a spinner frame.
    ASSERT_NE(result.out.find(kSpinnerCleared), std::string::npos) << result.out;
    const std::string shown = AfterSpinner(result.out);
    if (c.prefixOnly) {
      EXPECT_TRUE(shown.starts_with("FAILED\n" + c.message)) << shown;
      EXPECT_TRUE(shown.ends_with("\n\n")) << shown;
    } else {
      EXPECT_EQ(shown, "FAILED\n" + c.message + "\n\n");
    }
    // Reset the routes this case scripted for the next one.
    server.On("POST", upload, Answer::Text(500, "unscripted"));
    server.On("GET", status, Answer::Json(200, R"({"status": "FINISHED"})"));
    server.On("GET", "/download/job-1", Answer::Text(200, "", "application/zip"));
    // The archive's temporary file, made before the job was asked for, goes with the failure.
    for (const auto& entry : fs::directory_iterator(home.Path())) {
      // The temporary name starts with ".petstore.zip.tmp-" in the home, where the archive would
      // have gone.
      EXPECT_FALSE(entry.path().filename().string().starts_with(".petstore.zip.tmp-")) << entry.path();
    }
  }
  // The failing --output case must not have created the folder.
  EXPECT_FALSE(home.Exists("missing"));
}

TEST_F(GenerateTest, AnOutputFolderThatCannotHoldTheArchiveFailsBeforeAnyRequest) {
  home.WriteFile("petstore.json", kDefinition);
  home.WriteFile("a-file", "not a folder");
  // Scripted so that a run which did reach the service would succeed, and the status check would
  // fail.
  scriptJob(Service("/sdkgen/api/generator/upload/android"), soundArchive("petstore"));
  const struct {
    const char* output;
    const char* message;  // the start of what follows FAILED
  } cases[] = {
      {"missing", "Unable to save the SDK file 'missing/petstore.zip':\n"},
      {"a-file", "Unable to save the SDK file 'a-file/petstore.zip':\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    server.ClearRequests();
    // The output is checked before the upload: a missing folder or a plain file fails with no
    // request sent.
    const auto result = Run({"generate", "petstore.json", "--android", "--output", c.output});
    EXPECT_EQ(result.status, 1) << Describe(result);
    EXPECT_TRUE(AfterSpinner(result.out).starts_with(std::string("FAILED\n") + c.message)) << result.out;
    EXPECT_TRUE(server.Requests().empty());
  }
  EXPECT_FALSE(home.Exists("missing"));
  // The plain file named as output is left untouched.
  EXPECT_EQ(home.ReadFile("a-file"), "not a folder");
}

TEST_F(GenerateTest, ColoursWhenAsked) {
  home.WriteFile("petstore.json", kDefinition);
  scriptJob(Service("/sdkgen/api/generator/upload/android"), soundArchive("petstore"));
  // ESC[1;34m…ESC[0m marks the SDK name and archive path in bold blue, and ESC[1;32m marks OK in
  // bold green; ESC is written as the octal escape \33.
  const auto result = Run({"generate", "petstore.json", "--android"}, /*colour=*/true);
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(result.out.starts_with(" | Generating the '\33[1;34mpetstore\33[0m' SDK for the android platform. "))
      << result.out;
  EXPECT_EQ(AfterSpinner(result.out),
            "The '\33[1;34mpetstore\33[0m' SDK has been successfully generated and placed into "
            "\33[1;34mpetstore.zip\33[0m\n\33[1;32mOK\33[0m\n");
}

}  // namespace
