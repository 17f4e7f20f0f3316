/*
 * Keeps submitted generation jobs in memory, keyed by random hex ids and visible only to the
 * submitting user, and replays each job's fixed state sequence as it is polled. Add stores a job
 * whose outcome is already decided. Poll advances a per-job counter and records when the final
 * state has been shown, and Archive hands out the ZIP only after that. One mutex guards the job
 * map and the insertion order used to evict the oldest job once capacity is exceeded.
 */
#include "devservice/sdk_service/jobs.hpp"

#include <algorithm>

#include "devservice/platform/tokens.hpp"

namespace devservice {

// A negative polls-per-state is clamped to 0, which jumps straight to the final state; a zero
// capacity becomes 1.
JobStore::JobStore(int pollsPerState, std::size_t capacity)
    : pollsPerState_(std::max(0, pollsPerState)), capacity_(std::max<std::size_t>(1, capacity)) {}

std::vector<std::string> JobStore::states(const Job& job) const {
  switch (job.submission.outcome) {
    case JobOutcome::Finished: return {"NOT_STARTED", "VALIDATING_SPEC", "RUNNING", "FINISHED"};
    case JobOutcome::Failed: return {"NOT_STARTED", "VALIDATING_SPEC", "RUNNING", "FAILED"};
    case JobOutcome::ValidationFailed: break;
  }
  return {"NOT_STARTED", "VALIDATING_SPEC", "VALIDATION_FAILED"};
}

// Another user's job is reported exactly like a missing one; callers must already hold the mutex.
JobStore::Job* JobStore::find(const std::string& id, const std::string& owner) {
  auto found = jobs_.find(id);
  if (found == jobs_.end() || found->second.submission.owner != owner) return nullptr;
  return &found->second;
}

std::string JobStore::Add(JobSubmission submission) {
  // 12 random bytes give a 24-character id, made before the lock is taken.
  std::string id = RandomHex(12);
  const std::lock_guard lock(mutex_);
  jobs_[id] = Job{std::move(submission), 0, false};
  order_.push_back(id);
  // Evicts oldest first: with capacity 200, the 201st Add drops the first job.
  while (order_.size() > capacity_) {
    jobs_.erase(order_.front());
    order_.erase(order_.begin());
  }
  return id;
}

std::optional<JobStatus> JobStore::Poll(const std::string& id, const std::string& owner) {
  const std::lock_guard lock(mutex_);
  Job* job = find(id, owner);
  if (job == nullptr) return std::nullopt;
  const auto sequence = states(*job);
  const std::size_t last = sequence.size() - 1;
  // With pollsPerState 2 and a finished job, polls 0–1 show NOT_STARTED, 2–3 VALIDATING_SPEC and
  // 4–5 RUNNING; the 7th call shows FINISHED and the counter stops growing.
  const std::size_t index =
      pollsPerState_ == 0 ? last : std::min<std::size_t>(static_cast<std::size_t>(job->polls / pollsPerState_), last);
  if (index < last) {
    ++job->polls;
  } else {
    job->reachedEnd = true;  // the final state stays
  }
  JobStatus status{sequence[index], {}};
  if (sequence[index] == "NOT_STARTED") {
    status.messages = {"The job is queued"};
  } else if (sequence[index] == "VALIDATING_SPEC") {
    status.messages = {"Validating the OpenAPI definition"};
  } else if (sequence[index] == "RUNNING") {
    status.messages = {"Generating the " + job->submission.platform + " SDK " + job->submission.name};
  } else if (sequence[index] == "FINISHED") {
    status.messages = {"The SDK is ready for download"};
  } else {
    // FAILED and VALIDATION_FAILED repeat the reasons recorded at submission.
    status.messages = job->submission.messages;
  }
  return status;
}

ArchiveState JobStore::Archive(const std::string& id, const std::string& owner,
                               std::shared_ptr<const std::string>& bytes) {
  const std::lock_guard lock(mutex_);
  Job* job = find(id, owner);
  if (job == nullptr || job->submission.outcome != JobOutcome::Finished) return ArchiveState::Missing;
  // A finished job not yet polled to its final state answers NotReady; bytes is set only on Ready.
  if (!job->reachedEnd) return ArchiveState::NotReady;
  bytes = job->submission.archive;
  return ArchiveState::Ready;
}

std::optional<std::string> JobStore::Readme(const std::string& id, const std::string& owner) {
  const std::lock_guard lock(mutex_);
  Job* job = find(id, owner);
  if (job == nullptr || job->submission.outcome != JobOutcome::Finished) return std::nullopt;
  return job->submission.readme;
}

}  // namespace devservice
