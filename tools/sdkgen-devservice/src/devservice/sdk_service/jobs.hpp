#pragma once
// Generation jobs. The outcome is worked out when the job is submitted; the job then shows
// NOT_STARTED, VALIDATING_SPEC, RUNNING (skipped when validation fails) and its final state
// on successive status requests, each waiting state for a configurable number of requests.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devservice {

enum class JobOutcome { Finished, ValidationFailed, Failed };

struct JobSubmission {
  std::string owner;  // user GUID; other users do not see the job
  std::string name;
  std::string platform;
  JobOutcome outcome = JobOutcome::Finished;
  std::vector<std::string> messages;  // why it failed
  std::shared_ptr<const std::string> archive;  // Finished: the ZIP bytes, shared with each download
  std::string readme;                 // Finished: the SDK's README
};

struct JobStatus {
  std::string state;
  std::vector<std::string> messages;
};

enum class ArchiveState { Ready, NotReady, Missing };

class JobStore {
 public:
  explicit JobStore(int pollsPerState, std::size_t capacity = 200);

  std::string Add(JobSubmission submission);  // the new job's id
  // Each call counts as one poll.
  std::optional<JobStatus> Poll(const std::string& id, const std::string& owner);
  // The archive, once a status request has reported the job finished.
  ArchiveState Archive(const std::string& id, const std::string& owner, std::shared_ptr<const std::string>& bytes);
  std::optional<std::string> Readme(const std::string& id, const std::string& owner);

 private:
  struct Job {
    JobSubmission submission;
    int polls = 0;
    bool reachedEnd = false;  // its final state has been reported
  };
  std::vector<std::string> states(const Job& job) const;
  Job* find(const std::string& id, const std::string& owner);

  int pollsPerState_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::map<std::string, Job> jobs_;
  std::vector<std::string> order_;  // ids, oldest first
};

}  // namespace devservice
