#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vtrain
{
/** A fixed set of threads that run one job over a range of items. Item i always runs on worker
    i % threads (worker 0 is the calling thread), so which thread computes what never varies. */
class WorkerPool
{
public:
    explicit WorkerPool (int threads);
    ~WorkerPool();

    WorkerPool (const WorkerPool&) = delete;
    WorkerPool& operator= (const WorkerPool&) = delete;

    int size() const noexcept { return threadCount; }

    /** Runs job (item, worker) for items 0 to count - 1 and returns when all have finished. */
    void forEach (int count, const std::function<void (int, int)>& job);

private:
    void loop (int worker);
    void runShare (int worker);

    int threadCount;
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable wake, finished;
    const std::function<void (int, int)>* current = nullptr;
    int itemCount = 0;
    long long generation = 0;
    int pending = 0;
    bool stopping = false;
};
} // namespace vtrain
