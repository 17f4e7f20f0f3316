// generate as the host runs it: the four kinds of location, the upload, the archive on disk,
// --unzip with sound and hostile archives, and every failure ending with status 1 after the
// spinner has stopped.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "e2e/command_fixture.hpp"
#include "unit/plugin_commands/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sdkgen_e2e;
using sdkgen_test::BuildZip;
using sdkgen_test::ZipEntry;

const std::string kDefinition = R"({"openapi": "3.0.0", "info": {"title": "Petstore", "version": "1"}, "paths": {}})";

std::string soundArchive(const std::string& name) {
  return BuildZip({ZipEntry::Directory(name + "/"), ZipEntry::File(name + "/README.md", "# " + name + "\n"),
                   ZipEntry::File(name + "/src/Api.kt", "class Api\n"),
                   ZipEntry::File(name + "/gradlew", "#!/bin/sh\n", 0100755)});
}

class GenerateTest : public CommandTest {
 protected:
  // A service that accepts the job at `generationPath`, reports it finished at the first poll
  // and serves `archive` for download.
  void scriptJob(const std::string& generationPath, const std::string& archive) {
    server.On("POST", generationPath,
              Answer::Json(201, R"({"job": {"id": "job-1", "url": ")" + server.Url("/download/job-1") + R"("}})"));
    server.On("GET", Service("/sdkgen/api/generator/job-1/status"), Answer::Json(200, R"({"status": "FINISHED"})"));
    server.On("GET", "/download/job-1", Answer::Text(200, archive, "application/zip"));
  }

  // The job was polled and downloaded with the session's authorisation.
  void expectPolledAndDownloaded() const {
    const auto polls = Received("GET", Service("/sdkgen/api/generator/job-1/status"));
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].Header("Authorization"), Authorization());
    const auto downloads = Received("GET", "/download/job-1");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].Header("Authorization"), Authorization());
  }
};

TEST_F(GenerateTest, FromALocalFile) {
  home.WriteFile("petstore.json", kDefinition);
  home.WriteFile("specs/pet&store.yaml", "openapi: 3.0.0\n");
  fs::create_directories(home.Path() + "/out");
  struct Case {
    std::vector<std::string> args;
    std::string platform;
    std::string name;
    std::string fileName;  // as uploaded
    std::string archive;   // where it lands, relative to the home
  };
  const Case cases[] = {
      {{"generate", "petstore.json", "--android"}, "android", "petstore", "./petstore.json", "petstore.zip"},
      {{"generate", "./specs/pet&store.yaml", "My Pets+1", "ignored", "--swift", "--output", "out"},
       "server_swift", "My Pets+1", "./specs/pet&store.yaml", "out/My Pets+1.zip"},
      {{"generate", home.Path() + "/petstore.json", "--ios", "--android", "--swift"}, "ios_swift", "petstore",
       home.Path() + "/petstore.json", "petstore.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    server.ClearRequests();
    const std::string archive = soundArchive(c.name);
    scriptJob(Service("/sdkgen/api/generator/upload/" + c.platform), archive);

    const auto result = Run(c.args);
    ASSERT_EQ(result.status, 0) << Describe(result);
    EXPECT_TRUE(result.out.starts_with(" | Generating the '" + c.name + "' SDK for the " + c.platform +
                                       " platform. "))
        << result.out;
    EXPECT_EQ(AfterSpinner(result.out), "The '" + c.name + "' SDK has been successfully generated and placed into " +
                                            c.archive + "\nOK\n");
    const auto uploads = Received("POST", Service("/sdkgen/api/generator/upload/" + c.platform));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].Query("name"), c.name);
    EXPECT_EQ(uploads[0].Header("Authorization"), Authorization());
    ASSERT_EQ(uploads[0].parts.size(), 1u);
    EXPECT_EQ(uploads[0].parts[0].name, "file");
    EXPECT_EQ(uploads[0].parts[0].fileName, c.fileName);
    EXPECT_EQ(uploads[0].parts[0].content, home.ReadFile(c.fileName.starts_with("/")
                                                             ? c.fileName.substr(home.Path().size() + 1)
                                                             : c.fileName.substr(2)));
    expectPolledAndDownloaded();
    EXPECT_EQ(home.ReadFile(c.archive), archive);
  }
}

TEST_F(GenerateTest, FromAUrlTheServiceFetches) {
  scriptJob(Service("/sdkgen/api/generator/ios_swift"), soundArchive("petstore"));
  const std::string url = "https://specs.example.com/v1/petstore.yaml?a=1&b=2";
  const auto result = Run({"generate", url, "--ios"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out),
            "The 'petstore' SDK has been successfully generated and placed into petstore.zip\nOK\n");
  const auto posts = Received("POST", Service("/sdkgen/api/generator/ios_swift"));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Header("Authorization"), Authorization());
  const auto body = nlohmann::json::parse(posts[0].body);
  EXPECT_EQ(body.at("name"), "petstore");
  EXPECT_EQ(body.at("swaggerUrl"), url);
  expectPolledAndDownloaded();
}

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
  EXPECT_FALSE(fetches[0].HasHeader("Authorization"));
  const auto posts = Received("POST", Service("/sdkgen/api/generator/swagger/server_swift"));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Header("Content-Type"), "text/x-yaml; charset=utf-8");
  EXPECT_EQ(posts[0].Header("Authorization"), Authorization());
  EXPECT_EQ(posts[0].body, yaml);
}

TEST_F(GenerateTest, FromAnAppOfTheCurrentSpace) {
  LoopbackServer route(LoopbackServer::Tls{kTls + "/cert.pem", kTls + "/key.pem"});
  route.On("GET", "/openapi.json", Answer::Json(200, kDefinition));
  const std::string routeHost = "127.0.0.1:" + std::to_string(route.Port());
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

TEST_F(GenerateTest, UnzipIntoTheCurrentDirectoryReplacesTheSdkFolder) {
  home.WriteFile("petstore.json", kDefinition);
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

TEST_F(GenerateTest, UnzipIntoTheOutputDirectory) {
  home.WriteFile("petstore.json", kDefinition);
  home.WriteFile("sdks.zip/petstore/stale.txt", "old");  // a folder whose own name holds ".zip"
  home.WriteFile("sdks.zip/keep.txt", "keep");
  scriptJob(Service("/sdkgen/api/generator/upload/android"), soundArchive("petstore"));
  const auto result = Run({"generate", "petstore.json", "--android", "--output", "sdks.zip", "--unzip"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out), "The 'petstore' SDK has been successfully unzipped into `sdks.zip`\nOK\n");
  EXPECT_EQ(home.ReadFile("sdks.zip/petstore/README.md"), "# petstore\n");
  EXPECT_FALSE(home.Exists("sdks.zip/petstore/stale.txt"));
  EXPECT_EQ(home.ReadFile("sdks.zip/keep.txt"), "keep");
  EXPECT_FALSE(home.Exists("sdks.zip/petstore.zip"));
}

TEST_F(GenerateTest, HostileArchiveWritesNothingAndKeepsTheArchive) {
  home.WriteFile("petstore.json", kDefinition);
  const ZipEntry fine = ZipEntry::File("petstore/README.md", "fine");
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
  const Case cases[] = {
      {"parent escape", {fine, ZipEntry::File("../escaped.txt", "x")}},
      {"absolute name", {fine, ZipEntry::File(home.Path() + "/escaped.txt", "x")}},
      {"symbolic link", {fine, ZipEntry::File("petstore/link", "../..", 0120777)}},
      {"150-byte name", {fine, ZipEntry::File("petstore/" + std::string(141, 'n'), "x")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.ClearRequests();
    home.WriteFile("out/petstore/previous.txt", "previous");
    const std::string archive = BuildZip(c.entries);
    scriptJob(Service("/sdkgen/api/generator/upload/android"), archive);

    const auto result = Run({"generate", "petstore.json", "--android", "--output", "out", "--unzip"});
    EXPECT_EQ(result.status, 1) << Describe(result);
    EXPECT_EQ(AfterSpinner(result.out),
              "FAILED\nThe SDK was successfully generated, but there was an error unzipping the archived file\n\n");
    EXPECT_EQ(home.ReadFile("out/petstore.zip"), archive);
    EXPECT_EQ(home.ReadFile("out/petstore/previous.txt"), "previous");
    EXPECT_FALSE(home.Exists("out/petstore/README.md"));
    EXPECT_FALSE(home.Exists("escaped.txt"));
    EXPECT_FALSE(home.Exists("out/petstore/link"));
  }
}

TEST_F(GenerateTest, SdkNameThatIsNoFolderIsRefusedBeforeAnythingIsSent) {
  home.WriteFile("petstore.json", kDefinition);
  home.WriteFile("keep/keep.txt", "keep");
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
         server.On("POST", upload,
                     Answer::Json(400, R"({"message": "bad", "errors": [{"code": "c", "field": "f", "message": "m",
                                  "resource": "r"}]})"));
       },
       "There was an error parsing the OpenAPI:\nbad\nList of errors returned:\n[{c f m r}]"},
      {"job failed",
       {"petstore.json", "--android"},
       [&] {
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
  }
  EXPECT_FALSE(home.Exists("missing"));
}

TEST_F(GenerateTest, ColoursWhenAsked) {
  home.WriteFile("petstore.json", kDefinition);
  scriptJob(Service("/sdkgen/api/generator/upload/android"), soundArchive("petstore"));
  const auto result = Run({"generate", "petstore.json", "--android"}, /*colour=*/true);
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(result.out.starts_with(" | Generating the '\33[1;34mpetstore\33[0m' SDK for the android platform. "))
      << result.out;
  EXPECT_EQ(AfterSpinner(result.out),
            "The '\33[1;34mpetstore\33[0m' SDK has been successfully generated and placed into "
            "\33[1;34mpetstore.zip\33[0m\n\33[1;32mOK\33[0m\n");
}

}  // namespace
