// sdkgen_archive_bench: the plugin's download and unzip against curl and Info-ZIP, whole
// processes, side by side.
//
//   sdkgen_archive_bench [--runs N] [--mb MB] [--files N] [--cases download,unzip] [--exe PATH]
//                        [--before PATH] [--serve SECONDS]
//
// Writes a generated SDK archive (about MB MiB, N files; sdk_archive_maker.hpp) into a temporary
// folder, serves it on 127.0.0.1 together with the generation service's three answers
// (upload accepted, job finished, archive), and runs in alternating rounds:
//   curl -o              curl -sS -o out/curl.zip URL
//   generate             orvane-sdk-gen generate ./def.json bench --android --output out
//   curl -o + unzip      curl as above, then unzip -q -o out/curl.zip -d out
//   generate --unzip     the generate command above with --unzip
// Between runs the outputs are removed and the file system is synced (not timed), so no run
// pays for the previous one's write-back. Prints, per case, the median, minimum and maximum wall
// time and the median peak resident memory (the larger of the two processes for curl + unzip),
// then the ratios the goals name. --before adds the same generate runs with another build of the
// plugin (an earlier version), in the same rounds. With --serve it only serves for SECONDS and prints the URLs,
// the home and the command lines, for strace or perf by hand.
#include <httplib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "sdk_archive_maker.hpp"
#include "support/process_runner.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

struct Options {
  int runs = 5;
  std::uint64_t megabytes = 150;
  int files = 2000;
  bool download = true;
  bool unzip = true;
  std::string exe = SDKGEN_BENCH_EXE;
  std::string before;
  int serveSeconds = 0;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--runs" && more) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--mb" && more) {
      options.megabytes = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--files" && more) {
      options.files = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--cases" && more) {
      const std::string cases = argv[++i];
      options.download = cases.find("download") != std::string::npos;
      options.unzip = cases.find("unzip") != std::string::npos;
    } else if (arg == "--exe" && more) {
      options.exe = argv[++i];
    } else if (arg == "--before" && more) {
      options.before = argv[++i];
    } else if (arg == "--serve" && more) {
      options.serveSeconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: sdkgen_archive_bench [--runs N] [--mb MB] [--files N] [--cases download,unzip] "
                   "[--exe PATH] [--before PATH] [--serve SECONDS]\n");
      std::exit(2);
    }
  }
  return options;
}

// The service's answers and the archive, held in memory and sent from there by every request.
class Server {
 public:
  explicit Server(const std::string& archivePath) {
    const int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open " + archivePath);
    archive_.resize(static_cast<std::size_t>(fs::file_size(archivePath)));
    std::size_t done = 0;
    while (done < archive_.size()) {
      const ssize_t n = ::read(fd, archive_.data() + done, archive_.size() - done);
      if (n <= 0) throw std::runtime_error("read " + archivePath);
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);

    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
    const std::string service = std::string("/") + build_config::kSdkGenServiceLabel + "/sdkgen/api/generator";
    const std::string job = R"({"job": {"id": "job-1", "url": "http://127.0.0.1:)" + std::to_string(port_) +
                            R"(/download/job-1"}})";
    server_.Post(service + "/upload/android", [job](const httplib::Request&, httplib::Response& response) {
      response.status = 201;
      response.set_content(job, "application/json");
    });
    server_.Get(service + "/job-1/status", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"status": "FINISHED"})", "application/json");
    });
    server_.Get("/download/job-1", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(archive_.size(), "application/zip",
                                    [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      return sink.write(archive_.data() + offset, std::min<std::size_t>(length, 1 << 20));
                                    });
    });
    // Bound and listening already: connections wait in the backlog until the loop accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  std::string archive_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The server runs in a process of its own: a child's peak memory counts its parent's at the
// fork, so this process stays small, and the server's work is not the measured processes'.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& archivePath) {
    int portPipe[2];
    int lifePipe[2];
    if (::pipe2(portPipe, O_CLOEXEC) != 0 || ::pipe2(lifePipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(portPipe[0]);
      ::close(lifePipe[1]);
      int port = -1;
      try {
        Server server(archivePath);
        port = server.Port();
        (void)!::write(portPipe[1], &port, sizeof port);
        char byte;
        while (::read(lifePipe[0], &byte, 1) != 0) {  // until this process's parent is gone
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "server: %s\n", error.what());
        (void)!::write(portPipe[1], &port, sizeof port);
      }
      ::_exit(0);
    }
    ::close(portPipe[1]);
    ::close(lifePipe[0]);
    life_ = lifePipe[1];
    if (::read(portPipe[0], &port_, sizeof port_) != sizeof port_ || port_ <= 0) {
      ::close(portPipe[0]);
      throw std::runtime_error("the server did not start");
    }
    ::close(portPipe[0]);
  }
  ~ServerProcess() {
    ::close(life_);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  int life_ = -1;
  int port_ = 0;
};

struct Measure {
  double seconds = 0;
  long peakKiB = 0;
};

// Runs the program to its end in `directory` with `env`, output discarded; throws when it fails.
Measure run(const std::vector<std::string>& argv, const std::string& directory,
            const std::map<std::string, std::string>& env) {
  testsupport::ProcessOptions options;
  options.args.assign(argv.begin() + 1, argv.end());
  options.env = env;
  options.workingDirectory = directory;
  const std::string log = directory + "/.bench-output";

  const auto start = std::chrono::steady_clock::now();
  rusage usage{};
  const int status = testsupport::BackgroundProcess(argv[0], options, log).WaitToEnd(usage);
  Measure measure{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string output;
    if (std::FILE* file = std::fopen(log.c_str(), "r")) {
      char buffer[4096];
      const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
      output.assign(buffer, n);
      std::fclose(file);
    }
    throw std::runtime_error(argv[0] + " failed:\n" + output);
  }
  return measure;
}

// Removes what a run left in `out` and writes back everything dirty, outside the timing.
void reset(const std::string& out) {
  for (const auto& entry : fs::directory_iterator(out)) fs::remove_all(entry.path());
  const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

struct Summary {
  double median = 0, min = 0, max = 0;
  long peakKiB = 0;
};

Summary summarise(std::vector<Measure> measures) {
  std::sort(measures.begin(), measures.end(), [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
  Summary summary;
  const std::size_t n = measures.size();
  summary.median =
      n % 2 == 1 ? measures[n / 2].seconds : (measures[n / 2 - 1].seconds + measures[n / 2].seconds) / 2;
  summary.min = measures.front().seconds;
  summary.max = measures.back().seconds;
  std::vector<long> peaks;
  for (const auto& m : measures) peaks.push_back(m.peakKiB);
  std::sort(peaks.begin(), peaks.end());
  summary.peakKiB = peaks[n / 2];
  return summary;
}

std::string which(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (::access((dir + name).c_str(), X_OK) == 0) return dir + name;
  }
  throw std::runtime_error(name + " not found");
}

}  // namespace

int main(int argc, char** argv) try {
  const Options options = parse(argc, argv);
  testsupport::TempHome home;
  const std::string out = home.Path() + "/out";
  fs::create_directories(out);
  home.WriteFile("def.json", R"({"openapi": "3.0.0", "info": {"title": "Bench", "version": "1"}, "paths": {}})");

  sdkgen_bench::ArchiveShape shape;
  shape.compressedBytes = options.megabytes << 20;
  shape.files = options.files;
  const auto made = std::chrono::steady_clock::now();
  const std::string archivePath = home.Path() + "/served.zip";
  const auto facts = sdkgen_bench::WriteSdkArchive(archivePath, shape);
  std::printf("archive: %.1f MiB, %d entries, %.1f MiB unpacked (made in %.1f s)\n",
              static_cast<double>(facts.archiveBytes) / (1 << 20), facts.entries,
              static_cast<double>(facts.unpackedBytes) / (1 << 20),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());

  const ServerProcess service(archivePath);
  testsupport::CfSession session;
  session.target = service.Url("/api");
  home.LogIn(session);
  const auto env = home.Environment();
  const std::string url = service.Url("/download/job-1");
  const std::string curl = which("curl");
  const std::string unzipTool = which("unzip");
  const std::vector<std::string> curlArgs{curl, "-sS", "-o", "out/curl.zip", url};
  const std::vector<std::string> unzipArgs{unzipTool, "-q", "-o", "out/curl.zip", "-d", "out"};
  const std::vector<std::string> generate{options.exe, "generate", "./def.json", "bench", "--android", "--output", "out"};
  std::vector<std::string> generateUnzip = generate;
  generateUnzip.push_back("--unzip");
  std::vector<std::string> generateBefore = generate;
  std::vector<std::string> generateUnzipBefore = generateUnzip;
  generateBefore[0] = generateUnzipBefore[0] = options.before;

  if (options.serveSeconds > 0) {
    std::printf("archive URL: %s\nhome: %s (run the commands there, with HOME and NIMBRA_HOME set to it)\n",
                url.c_str(), home.Path().c_str());
    std::printf("  HOME=%s NIMBRA_HOME=%s %s generate ./def.json bench --android --output out [--unzip]\n",
                home.Path().c_str(), home.Path().c_str(), options.exe.c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(options.serveSeconds));
    return 0;
  }

  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> commands;
    std::vector<Measure> measures;
  };
  std::vector<Case> cases;
  if (options.download) {
    cases.push_back({"curl -o", {curlArgs}, {}});
    cases.push_back({"generate", {generate}, {}});
    if (!options.before.empty()) cases.push_back({"generate (before)", {generateBefore}, {}});
  }
  if (options.unzip) {
    cases.push_back({"curl -o + unzip", {curlArgs, unzipArgs}, {}});
    cases.push_back({"generate --unzip", {generateUnzip}, {}});
    if (!options.before.empty()) cases.push_back({"gen. --unzip (before)", {generateUnzipBefore}, {}});
  }
  reset(out);
  for (int round = 0; round < options.runs; ++round) {
    // Each round starts with another case, so no case always follows the same one.
    for (std::size_t i = 0; i < cases.size(); ++i) {
      Case& c = cases[(i + static_cast<std::size_t>(round)) % cases.size()];
      Measure total;
      for (const auto& command : c.commands) {
        const Measure one = run(command, home.Path(), env);
        total.seconds += one.seconds;
        total.peakKiB = std::max(total.peakKiB, one.peakKiB);
      }
      c.measures.push_back(total);
      reset(out);
    }
  }

  double loads[3] = {};
  if (::getloadavg(loads, 3) < 0) loads[0] = -1;
  std::printf("%d runs each, alternating; load average %.2f; times in seconds\n", options.runs, loads[0]);
  std::printf("%-22s %8s %8s %8s %10s\n", "case", "median", "min", "max", "peak MiB");
  std::map<std::string, double> medians;
  for (const Case& c : cases) {
    const Summary s = summarise(c.measures);
    medians[c.name] = s.median;
    std::printf("%-22s %8.3f %8.3f %8.3f %10.1f\n", c.name, s.median, s.min, s.max,
                static_cast<double>(s.peakKiB) / 1024);
  }
  if (options.download) {
    std::printf("generate / curl -o: %.2fx (goal 1.2x)\n", medians["generate"] / medians["curl -o"]);
    if (!options.before.empty()) {
      std::printf("  before: %.2fx\n", medians["generate (before)"] / medians["curl -o"]);
    }
  }
  if (options.unzip) {
    std::printf("generate --unzip / (curl -o + unzip): %.2fx (goal 0.5x)\n",
                medians["generate --unzip"] / medians["curl -o + unzip"]);
    if (!options.before.empty()) {
      std::printf("  before: %.2fx\n", medians["gen. --unzip (before)"] / medians["curl -o + unzip"]);
    }
  }
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "sdkgen_archive_bench: %s\n", error.what());
  return 1;
}
