#include "planning/copy.h"

#include <atomic>

#include "planning/failure.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/replacing_file.h"
#include "vesk/immortal.h"
#include "vesk/log/log.h"
#include "vesk/report/report.h"

namespace planning {

namespace {

using vesk::dirty::DirtyProgress;
using vesk::report::Report;
using vesk::report::ReportArgs;

struct PlanningLog {
  vesk::log::Logger log{"planning"};
};

const vesk::log::Logger& planning_log() {
  return vesk::immortal<PlanningLog>().log;
}

// The sink handed to the stores: forwards to the copy's progress record and notes whether a store
// counted into it, in which case the copy stops counting on its own. Stores may call it from
// another thread than the copy's.
class WatchedSink : public vesk::dirty::ProgressSink {
 public:
  explicit WatchedSink(DirtyProgress* target) : target_(target) {}

  std::int64_t done() const override { return target_->done(); }
  void inc_done(std::int64_t n) override {
    used_.store(true);
    target_->inc_done(n);
  }
  void set_done(std::int64_t value) override {
    used_.store(true);
    target_->set_done(value);
  }
  void set_total(std::int64_t value) override {
    used_.store(true);
    target_->set_total(value);
  }

  bool used() const { return used_.load(); }

 private:
  DirtyProgress* target_;
  std::atomic<bool> used_{false};
};

// What one copy works with. `progress` may be null; `sink` is set when it is not.
struct CopyJob {
  const vesk::fs::ItemPtr& origin;
  const vesk::fs::FileRef& target;
  DirtyProgress* progress;
  WatchedSink* sink;
  PlanProcess& process;

  vesk::fs::OpenOptions options() const { return {sink}; }
  // The copy's own counting applies while no store counts into the record itself.
  bool counts_itself() const { return progress && !sink->used(); }
  void complete() const {
    if (progress) progress->complete();
  }
};

// Gets rid of what a copy that stopped half-way wrote. A store that replaces the file only on
// close (the local disk) throws the new content away with the stream and keeps the old file;
// elsewhere the partial file is removed, so that no truncated file stands under the name. Its own
// failures are only logged: the error that stopped the copy is the one that matters.
void discard_partial(vesk::fs::StreamPtr out, const vesk::fs::FileRef& target) {
  if (out->caps().has(vesk::fs::kReplaceOnClose)) return;
  try {
    out->close();
  } catch (const std::exception&) {
    // The copy failed already; what the stream still held is to be thrown away anyway.
  }
  try {
    target.target()->remove();
  } catch (const std::exception&) {
    planning_log().warning("Could not remove the partial copy %s: %s", target.path(),
                           vesk::describe_error(std::current_exception()).text);
  }
}

void copy_blocks(const CopyJob& job, vesk::iterstreams::Stream& in) {
  vesk::fs::StreamPtr out = job.target.open_write(job.options());
  try {
    if (std::optional<vesk::iterstreams::FileAttributes> attributes = in.file_attributes()) {
      out->keep_attributes(*attributes);
    }
    for (;;) {
      vesk::iterstreams::Bytes block = in.read(static_cast<std::int64_t>(kCopyBlockSize));
      if (block.empty()) break;
      out->write(block);
      if (job.counts_itself()) job.progress->inc_done(static_cast<std::int64_t>(block.size()));
      job.process.check_if_cancelled();
    }
    out->close();
    job.complete();
  } catch (...) {
    discard_partial(std::move(out), job.target);
    throw;
  }
}

void copy_content(const CopyJob& job) {
  vesk::fs::StreamPtr in = job.origin->open_read(job.options());
  const vesk::fs::FsPtr& target_fs = job.target.fs();
  if (target_fs->caps().has("write-from-stream")) {
    target_fs->write_from_stream(job.target.path(), *in);
    job.complete();
  } else {
    copy_blocks(job, *in);
  }
}

}  // namespace

void copy_file(const vesk::fs::ItemPtr& origin, const vesk::fs::FileRef& target,
               DirtyProgress* progress, PlanProcess& process) {
  process.set_status(vesk::format("Copy %s", origin->path()));
  WatchedSink sink(progress);
  const CopyJob job{origin, target, progress, progress ? &sink : nullptr, process};

  // Uploads report through these channels (aliased from the storage layer's own channels).
  Report::Registration on_chunk("file_copy", [&job](const ReportArgs& args) {
    job.process.check_if_cancelled();
    if (job.counts_itself()) job.progress->inc_done(vesk::report::arg_int(args, 0));
  });
  Report::Registration on_init("file_copy.init", [&job](const ReportArgs& args) {
    job.process.check_if_cancelled();
    if (!job.counts_itself()) return;
    job.progress->set_done(vesk::report::arg_int(args, 0));
    job.progress->set_total(vesk::report::arg_int(args, 1));
  });
  Report::Registration on_status("status", [&job](const ReportArgs& args) {
    job.process.set_status(vesk::report::arg_text(args, 0));
  });

  try {
    copy_content(job);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (ends_transfer(error)) throw;
    skip_item(process, origin->path(), error);
    // The file is done with as far as the transfer goes: its bytes no longer count as remaining.
    job.complete();
  }
}

}  // namespace planning
