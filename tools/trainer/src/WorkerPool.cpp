/*
 * Spreads items over persistent threads and the calling thread. forEach publishes a job under the
 * lock by raising a generation counter, wakes the workers, runs share 0 itself and blocks until
 * pending drops to zero. Each worker compares the counter with the last value it saw, so a late
 * wake-up still finds the job and a spurious one does not run it twice.
 */
#include "WorkerPool.h"

namespace vtrain
{
WorkerPool::WorkerPool (int threads)
    : threadCount (threads < 1 ? 1 : threads)
{
    for (int w = 1; w < threadCount; ++w)
        this->threads.emplace_back ([this, w] { loop (w); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    wake.notify_all();
    for (auto& t : threads)
        t.join();
}

void WorkerPool::runShare (int worker)
{
    // With 3 workers and 8 items, worker 1 takes items 1, 4 and 7.
    for (int i = worker; i < itemCount; i += threadCount)
        (*current) (i, worker);
}

void WorkerPool::forEach (int count, const std::function<void (int, int)>& job)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        current = &job;
        itemCount = count;
        pending = threadCount - 1;
        ++generation;
    }
    wake.notify_all();
    runShare (0);
    std::unique_lock<std::mutex> guard (lock);
    finished.wait (guard, [this] { return pending == 0; });
    current = nullptr;
}

void WorkerPool::loop (int worker)
{
    long long seen = 0;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> guard (lock);
            wake.wait (guard, [&] { return stopping || generation != seen; });
            if (stopping)
                return;
            seen = generation;
        }
        runShare (worker);
        {
            std::lock_guard<std::mutex> guard (lock);
            --pending;
        }
        finished.notify_one();
    }
}
} // namespace vtrain
