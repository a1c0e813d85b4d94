#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <QMetaObject>
#include <QObject>

namespace fenwyrd {

// Hands results from a job's thread to its receiver while the receiver exists, and drops them
// once it is gone: the receiver closes the mailbox before it goes. Made with std::make_shared.
class Mailbox : public std::enable_shared_from_this<Mailbox> {
 public:
  explicit Mailbox(QObject* receiver) : receiver_(receiver) {}
  void post(std::function<void()> action) {
    const std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) return;
    actions_.push_back(std::move(action));
    // The actions pass under this lock, where the thread sanitizer sees them go, and one queued
    // call takes them all. Queued: a receiver deleted before the call is delivered takes it along,
    // and a mailbox gone by then delivers nothing.
    if (actions_.size() == 1)
      QMetaObject::invokeMethod(
          receiver_,
          [mailbox = weak_from_this()] {
            if (const auto held = mailbox.lock()) held->_deliver();
          },
          Qt::QueuedConnection);
  }
  void close() {
    const std::lock_guard lock(mutex_);
    receiver_ = nullptr;
  }

 private:
  void _deliver() {
    std::vector<std::function<void()>> taken;
    {
      const std::lock_guard lock(mutex_);
      taken.swap(actions_);
    }
    for (auto& action : taken) action();
  }

  std::mutex mutex_;
  QObject* receiver_;
  std::vector<std::function<void()>> actions_;
};

}  // namespace fenwyrd
