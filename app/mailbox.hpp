#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace fenwyrd {

// Hands results from a job's thread to its receiver while the receiver exists, and drops them
// once it is gone: the receiver closes the mailbox before it goes.
class Mailbox {
 public:
  explicit Mailbox(QObject* receiver) : receiver_(receiver) {}
  void post(std::function<void()> action) {
    const std::lock_guard lock(mutex_);
    // Queued: a receiver deleted before the call is delivered takes its posted calls along.
    if (receiver_ != nullptr) QMetaObject::invokeMethod(receiver_, std::move(action), Qt::QueuedConnection);
  }
  void close() {
    const std::lock_guard lock(mutex_);
    receiver_ = nullptr;
  }

 private:
  std::mutex mutex_;
  QObject* receiver_;
};

}  // namespace fenwyrd
