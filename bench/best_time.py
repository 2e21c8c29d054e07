"""The timing the Python benchmarks share: the best wall time of several
runs, since a run is only ever slowed by what else the machine does."""

import time


def best_time(run, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)
