// sdkgen_bench_pairs: times a command against its reference in alternating pairs (A B, B A, A B,
// ...), so that a change of the machine's load falls on both alike, and prints for each side the
// median, minimum and maximum wall time, the median processor time (user and system, which a busy
// machine inflates less than the wall time) and the peak memory that /usr/bin/time -v reports for
// one further run.
//
// A command is one text. One with shell syntax in it (| & ; < > $ quotes * ? ( ) `) runs through
// /bin/sh -c; any other is split at blanks and started directly, so that a start-up figure is not
// a measurement of the shell.
//
// Output, one line per side, fields separated by tabs:
//   NAME  plugin|reference  MEDIAN_MS  MIN_MS  MAX_MS  PEAK_KIB  RUNS  MEDIAN_CPU_MS

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/process_runner.hpp"
#include "support/temporaries.hpp"

namespace {

constexpr const char* kUsage =
    "usage: sdkgen_bench_pairs --name TEXT [--runs N] [--warmup N] [--prepare SHELL-TEXT] [--log FILE]\n"
    "                          COMMAND REFERENCE\n";

struct Options {
  std::string name;
  int runs = 10;
  int warmup = 1;
  std::string prepare;  // run before every run of either side, not timed
  std::string log = "/dev/null";
  std::string command;
  std::string reference;
};

std::vector<std::string> argvOf(const std::string& command) {
  if (command.find_first_of("|&;<>$'\"*?()`") != std::string::npos) return {"/bin/sh", "-c", command};
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

class Runner {
 public:
  explicit Runner(const std::string& log) : log_(log) {}

  struct Times {
    double wall = -1;  // milliseconds; negative when the command failed
    double cpu = 0;
  };

  // Runs the command to its end, its output written to the log (which then holds the last run's).
  Times Run(const std::vector<std::string>& words) const {
    process::ProcessOptions options;
    options.args.assign(words.begin() + 1, words.end());
    options.inheritEnvironment = true;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    rusage usage{};
    try {
      process::BackgroundProcess command(words[0], options, log_);
      status = command.WaitToEnd(usage);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "sdkgen_bench_pairs: %s\n", error.what());
      return {};
    }
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "sdkgen_bench_pairs: %s failed (status %d); see %s\n", words.back().c_str(), status,
                   log_.c_str());
      return {};
    }
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return {std::chrono::duration<double, std::milli>(end - start).count(), ms(usage.ru_utime) + ms(usage.ru_stime)};
  }

 private:
  std::string log_;
};

bool prepare(const Runner& runner, const Options& options) {
  return options.prepare.empty() || runner.Run({"/bin/sh", "-c", options.prepare}).wall >= 0;
}

// The "Maximum resident set size" that /usr/bin/time -v reports for one run, in KiB.
long peakKib(const Runner& runner, const Options& options, const std::string& command) {
  std::error_code ignored;
  const std::string path =
      (std::filesystem::temp_directory_path(ignored) / support::TemporaryName("sdkgen-bench-time.")).string();
  std::vector<std::string> words = {"/usr/bin/time", "-v", "-o", path};
  for (auto& word : argvOf(command)) words.push_back(word);
  long peak = -1;
  if (prepare(runner, options) && runner.Run(words).wall >= 0) {
    std::ifstream in(path);
    const std::string field = "Maximum resident set size (kbytes): ";
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(field);
      if (at != std::string::npos) peak = std::atol(line.c_str() + at + field.size());
    }
  }
  ::unlink(path.c_str());
  return peak;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const Options& options, const char* side, const std::vector<double>& times,
            const std::vector<double>& cpu, long peak) {
  const auto [low, high] = std::minmax_element(times.begin(), times.end());
  std::printf("%s\t%s\t%.2f\t%.2f\t%.2f\t%ld\t%zu\t%.2f\n", options.name.c_str(), side, median(times), *low, *high,
              peak, times.size(), median(cpu));
}

bool parse(int argc, char** argv, Options& options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--name" && hasValue) {
      options.name = argv[++i];
    } else if (arg == "--runs" && hasValue) {
      options.runs = std::atoi(argv[++i]);
    } else if (arg == "--warmup" && hasValue) {
      options.warmup = std::atoi(argv[++i]);
    } else if (arg == "--prepare" && hasValue) {
      options.prepare = argv[++i];
    } else if (arg == "--log" && hasValue) {
      options.log = argv[++i];
    } else if (arg.starts_with("--")) {
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2 || options.name.empty() || options.runs < 1 || options.warmup < 0) return false;
  options.command = positional[0];
  options.reference = positional[1];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const Runner runner(options.log);
  const std::vector<std::string> sides[2] = {argvOf(options.command), argvOf(options.reference)};
  std::vector<double> times[2];
  std::vector<double> cpu[2];
  for (int pair = -options.warmup; pair < options.runs; ++pair) {
    // Odd pairs run the reference first.
    for (int turn = 0; turn < 2; ++turn) {
      const int side = (pair % 2 != 0) ? 1 - turn : turn;
      if (!prepare(runner, options)) return 1;
      const Runner::Times taken = runner.Run(sides[side]);
      if (taken.wall < 0) return 1;
      if (pair >= 0) {
        times[side].push_back(taken.wall);
        cpu[side].push_back(taken.cpu);
      }
    }
  }
  const long peaks[2] = {peakKib(runner, options, options.command), peakKib(runner, options, options.reference)};
  report(options, "plugin", times[0], cpu[0], peaks[0]);
  report(options, "reference", times[1], cpu[1], peaks[1]);
  return 0;
}
