// The benchmarks' files measured in parallel, one file per thread, so that
// each encoding runs on one core (with the other cores busy too).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace pelorin::bench {

template <typename Result, typename Measure>
std::vector<Result> MeasureFiles(const std::vector<std::string>& paths, unsigned jobs, Measure measure) {
    std::vector<Result> results(paths.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < std::min<std::size_t>(jobs, paths.size()); ++j) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < paths.size();) results[i] = measure(paths[i]);
        });
    }
    for (std::thread& worker : workers) worker.join();
    return results;
}

}  // namespace pelorin::bench
