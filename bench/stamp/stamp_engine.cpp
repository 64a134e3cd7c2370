// Engine for bench/setup_vs_makeself.sh: writes the wall-clock time at
// which it started (microseconds since the epoch) to the file named by
// BENCH_STAMP, so the script can tell how long a setup took to reach it.
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const char* path = std::getenv("BENCH_STAMP");
    if (path == nullptr) return 1;
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return 1;
    std::fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    return std::fclose(f) == 0 ? 0 : 1;
}
