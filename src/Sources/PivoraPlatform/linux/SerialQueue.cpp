#include "PivoraPlatform/SerialQueue.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "PivoraPlatform/RunLoop.hpp"

namespace pivora::platform {

namespace {

thread_local const void* currentQueue = nullptr;

void nameThisThread(const std::string& label) {
    // Linux keeps 15 characters of a thread name.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

void applyQualityOfService(QualityOfService qos) {
    int nice = qos == QualityOfService::background ? 10 : qos == QualityOfService::utility ? 4 : 0;
    // A thread's nice value is per thread on Linux; failure only leaves the default priority.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

}  // namespace

struct SerialQueue::Impl {
    std::string label;
    QualityOfService qos;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Block> ready;
    std::map<std::uint64_t, Block> delayed;  // by number, until the run loop says they are due
    std::uint64_t nextDelayed = 0;
    bool stopping = false;
    std::thread worker;

    void submitDelayed(std::uint64_t number) {
        {
            std::lock_guard lock(mutex);
            auto found = delayed.find(number);
            if (found == delayed.end()) return;  // dropped by the destructor
            ready.push_back(std::move(found->second));
            delayed.erase(found);
        }
        cv.notify_one();
    }

    void loop() {
        nameThisThread(label);
        applyQualityOfService(qos);
        currentQueue = this;
        std::unique_lock lock(mutex);
        for (;;) {
            if (!ready.empty()) {
                Block block = std::move(ready.front());
                ready.pop_front();
                lock.unlock();
                block();
                block = nullptr;  // release captures before taking the lock again
                lock.lock();
                continue;
            }
            if (stopping) break;
            cv.wait(lock);
        }
        currentQueue = nullptr;
    }
};

SerialQueue::SerialQueue(std::string label, QualityOfService qos)
    : impl_(std::make_shared<Impl>()) {
    impl_->label = std::move(label);
    impl_->qos = qos;
    impl_->worker = std::thread([impl = impl_] { impl->loop(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        impl_->delayed.clear();
    }
    impl_->cv.notify_all();
    if (impl_->worker.get_id() == std::this_thread::get_id()) {
        // The last owner let go inside one of the queue's own blocks: the thread finishes the
        // blocks already submitted and ends by itself.
        impl_->worker.detach();
    } else {
        impl_->worker.join();
    }
}

const std::string& SerialQueue::label() const {
    return impl_->label;
}

void SerialQueue::async(Block block) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->ready.push_back(std::move(block));
    }
    impl_->cv.notify_one();
}

void SerialQueue::sync(const Block& block) {
    if (isCurrent()) {
        std::fprintf(stderr, "SerialQueue::sync called on %s from its own thread\n",
                     impl_->label.c_str());
        std::abort();
    }
    std::promise<void> done;
    async([&] {
        block();
        done.set_value();
    });
    done.get_future().wait();
}

void SerialQueue::asyncAfter(std::chrono::nanoseconds delay, Block block) {
    std::uint64_t number;
    {
        std::lock_guard lock(impl_->mutex);
        number = impl_->nextDelayed++;
        impl_->delayed.emplace(number, std::move(block));
    }
    // The run loop holds only the number, so a dropped block releases what it captured at once.
    RunLoop::main().postAfter(delay, [weak = std::weak_ptr<Impl>(impl_), number] {
        if (auto impl = weak.lock()) impl->submitDelayed(number);
    });
}

bool SerialQueue::isCurrent() const {
    return currentQueue == impl_.get();
}

void runConcurrently(QualityOfService qos, std::function<void()> block) {
    std::thread([qos, block = std::move(block)]() mutable {
        applyQualityOfService(qos);
        block();
    }).detach();
}

}  // namespace pivora::platform
