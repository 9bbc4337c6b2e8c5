// A record sink whose temporary file the InterruptGuard removes when a
// signal ends the process before the commit.
#pragma once

#include <memory>
#include <string>

#include "cli/interrupt_guard.h"
#include "demux/record_sink.h"

class WatchedSink : public RecordSink {
 public:
  // Watches `temporaryPath` (empty: a target written directly, nothing to
  // remove) for as long as this sink lives.
  WatchedSink(InterruptGuard& guard, std::unique_ptr<RecordSink> sink, std::string temporaryPath)
      : guard_(guard), sink_(std::move(sink)), temporaryPath_(std::move(temporaryPath)) {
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
  void commit() override { sink_->commit(); }
  uint64_t bytesWritten() const override { return sink_->bytesWritten(); }

 private:
  InterruptGuard& guard_;
  std::unique_ptr<RecordSink> sink_;
  std::string temporaryPath_;
};
