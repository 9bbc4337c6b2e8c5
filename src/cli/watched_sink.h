// The record sink of a program run: its temporary file is watched by the
// InterruptGuard (removed when a signal ends the process), and once the run
// completes it the file joins the run's OutputSet, which puts it in place
// with the run's other files.
#pragma once

#include <memory>
#include <string>

#include "cli/interrupt_guard.h"
#include "cli/output_set.h"
#include "demux/atomic_output.h"
#include "demux/record_sink.h"

class WatchedSink : public RecordSink {
 public:
  // `file` is the sink's own file, opened in programOutputMode(). Watches
  // its temporary file (none: a target written directly) for as long as
  // this sink lives; commit() completes it and hands it to `outputs`.
  WatchedSink(InterruptGuard& guard, OutputSet& outputs, std::unique_ptr<RecordSink> sink,
              const AtomicOutput& file)
      : guard_(guard), outputs_(outputs), sink_(std::move(sink)), file_(file),
        temporaryPath_(file.temporaryPath()) {
    guard_.watchFile(temporaryPath_);
  }
  // Destroys the sink (which removes its file unless committed), then stops
  // watching.
  ~WatchedSink() override {
    sink_.reset();
    guard_.forgetFile(temporaryPath_);
  }
  WatchedSink(const WatchedSink&) = delete;
  WatchedSink& operator=(const WatchedSink&) = delete;

  void write(const char* data, size_t length) override { sink_->write(data, length); }
  void commit() override {
    sink_->commit();
    outputs_.adopt(file_);
  }
  uint64_t bytesWritten() const override { return sink_->bytesWritten(); }

 private:
  InterruptGuard& guard_;
  OutputSet& outputs_;
  std::unique_ptr<RecordSink> sink_;
  const AtomicOutput& file_;  // within sink_
  std::string temporaryPath_;
};
