#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <thread>

// A thread that runs tasks one at a time, in the order they came, and a
// check of its owner's every so often while it has nothing else to do.
// run() waits for its task; post() does not, so that any thread may post,
// whatever it holds. With checks paused it sleeps until a task comes.
class TaskThread {
public:
    TaskThread(std::chrono::milliseconds checkPeriod, std::function<void()> check)
        : m_period(checkPeriod), m_check(std::move(check)), m_thread([this] { loop(); })
    {
    }

    // Runs what was posted before, then stops.
    ~TaskThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    TaskThread(const TaskThread &) = delete;
    TaskThread &operator=(const TaskThread &) = delete;

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_all();
    }

    // Any thread, a task of its own included.
    void setChecking(bool checking)
    {
        {
            std::lock_guard lock(m_mutex);
            if (checking && !m_checking)
                m_nextCheck = std::chrono::steady_clock::now() + m_period;
            m_checking = checking;
        }
        m_wake.notify_all();
    }

    template<typename F>
    auto run(F task) -> decltype(task())
    {
        // Shared with the posted task: the waiting caller may return, and
        // drop its hold, while the task is still finishing.
        auto packaged = std::make_shared<std::packaged_task<decltype(task())()>>(std::move(task));
        auto result = packaged->get_future();
        post([packaged] { (*packaged)(); });
        return result.get();
    }

private:
    void loop()
    {
        std::unique_lock lock(m_mutex);
        m_nextCheck = std::chrono::steady_clock::now() + m_period;
        const auto busy = [this] { return m_stopping || !m_tasks.empty(); };
        for (;;) {
            if (m_checking)
                m_wake.wait_until(lock, m_nextCheck, busy);
            else
                m_wake.wait(lock, busy);
            if (!m_tasks.empty()) {
                std::function<void()> task = std::move(m_tasks.front());
                m_tasks.pop_front();
                lock.unlock();
                task();
                lock.lock();
                continue;
            }
            if (m_stopping)
                return;
            if (m_checking && std::chrono::steady_clock::now() >= m_nextCheck) {
                lock.unlock();
                m_check();
                lock.lock();
                m_nextCheck = std::chrono::steady_clock::now() + m_period;
            }
        }
    }

    const std::chrono::milliseconds m_period;
    const std::function<void()> m_check;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    bool m_checking = true;
    std::chrono::steady_clock::time_point m_nextCheck;
    std::thread m_thread; // last: it starts once everything above is ready
};
